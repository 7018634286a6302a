// Drawables: shared paintable objects that styles hand to views (backgrounds, state lists). Kept
// alive by the style values and sheets that hold them; UI thread only.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

namespace foundation::ui {

class Drawable : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Drawable" in "rtti::ui", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// One flat colour over the whole rectangle.
class ColorDrawable : public Drawable
{
public:
    explicit ColorDrawable(core::Color color) noexcept : m_color(color) {}

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    core::Color GetColor() const noexcept { return m_color; }
    void SetColor(core::Color color) noexcept { m_color = color; }

private:
    core::Color m_color;
};

} // namespace foundation::ui
