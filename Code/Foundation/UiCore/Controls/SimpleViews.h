// Three plain building blocks of screens: `Spacer`, an invisible view of a fixed size;
// `Separator`, a thin horizontal or vertical line in the "border-color" style; and `ColorView`, a
// rectangle of one colour that consults no style. UI thread only.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

enum class Orientation : uint32_t
{
    Horizontal = 0,
    Vertical = 1,
};

class Spacer : public View
{
public:
    Spacer();
    // Both taken without notification.
    Spacer(float width, float height);
    ~Spacer() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Spacer" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnMeasure(const BoxConstraints& constraints) override;

    Property<float> SpacerWidth;
    Property<float> SpacerHeight;

private:
    void BindProperties();
};

class Separator : public View
{
public:
    Separator();
    explicit Separator(ui::Orientation orientation);
    ~Separator() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Separator" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // Fills the whole bounds with "border-color", default (80, 80, 90).
    void OnDraw(UIDrawContext& context) override;
    // `Thickness` across; along, the bounded maximum, or 100 when unbounded.
    void OnMeasure(const BoxConstraints& constraints) override;

    Property<ui::Orientation> Orientation;
    Property<float> Thickness{1.0f};

private:
    void BindProperties();
};

class ColorView : public View
{
public:
    // White, no preferred size.
    ColorView();
    explicit ColorView(core::Color color);
    ColorView(core::Color color, float width, float height);
    ~ColorView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ColorView" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // The preferred size, negative values as 0.
    void OnMeasure(const BoxConstraints& constraints) override;

    Property<core::Color> Color{core::Color::White};
    Property<float> PreferredWidth;
    Property<float> PreferredHeight;

private:
    void BindProperties();
};

} // namespace foundation::ui
