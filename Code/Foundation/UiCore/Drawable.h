// Drawables: reference-counted, shared painters of a rectangle, the values of background-like
// style properties, icons and images. The eight basic kinds live here: flat colour, rounded
// rectangle, linear gradient, inset, layers, state list, image and nine-slice.
//
// Views draw one through the non-virtual Draw(context, rect, state), which applies the context's
// draw blend (cross-fades of a changing background or control state) and ends in the virtual
// DrawState. Drawables are immutable after construction apart from StateListDrawable::Set,
// LayerDrawable::AddLayer and ImageDrawable's public radii. Images are borrowed: they must outlive
// the frame that draws them. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Style/StyleProperty.h"
#include "Foundation/UiCore/Thickness.h"
#include "Foundation/Vg/Shapes.h"

#include <cstdint>

namespace foundation::ui {

class UIDrawContext;

// (x + l, y + t, w - l - r, h - t - b), the size at least 0.
constexpr core::Rectangle InsetRect(const core::Rectangle& r, const Thickness& t) noexcept
{
    const float w = r.width - t.left - t.right;
    const float h = r.height - t.top - t.bottom;
    return {r.x + t.left, r.y + t.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}

class Drawable : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Drawable" in "rtti::ui", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // Paints into `rect` (logical units of the context's vector state).
    virtual void Draw(UIDrawContext& context, const core::Rectangle& rect) = 0;
    // The natural size, for drawables that have one.
    virtual core::Optional<core::Float2> IntrinsicSize() const { return {}; }
    // Space the drawable's own frame takes inside the rectangle; views pad their content by it.
    virtual Thickness DrawablePadding() const { return {}; }
    // The look for a control state; most drawables have one look.
    virtual void DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState) { Draw(context, rect); }

    // What views call: applies the context's draw blend, then DrawState.
    void Draw(UIDrawContext& context, const core::Rectangle& rect, ControlState state);
};

class ColorDrawable final : public Drawable
{
public:
    explicit ColorDrawable(core::Color color) noexcept : m_color(color) {}

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;

    core::Color GetColor() const noexcept { return m_color; }
    void SetColor(core::Color color) noexcept { m_color = color; }

private:
    core::Color m_color;
};

// A fill and a border stroked inside the rectangle, with per-corner radii.
class RoundedRectDrawable final : public Drawable
{
public:
    RoundedRectDrawable(core::Color fill, float radius, core::Color border, float borderWidth) noexcept
        : m_fill(fill), m_border(border), m_borderWidth(borderWidth), m_radii(radius)
    {
    }
    RoundedRectDrawable(core::Color fill, vg::CornerRadii radii, core::Color border, float borderWidth) noexcept
        : m_fill(fill), m_border(border), m_borderWidth(borderWidth), m_radii(radii)
    {
    }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    Thickness DrawablePadding() const override { return Thickness(m_borderWidth); }

    core::Color Fill() const noexcept { return m_fill; }
    core::Color Border() const noexcept { return m_border; }
    float BorderWidth() const noexcept { return m_borderWidth; }
    vg::CornerRadii Radii() const noexcept { return m_radii; }
    // For a container that squares the corners where its parts join, around one drawing.
    void SetRadii(vg::CornerRadii radii) noexcept { m_radii = radii; }

private:
    core::Color m_fill;
    core::Color m_border;
    float m_borderWidth;
    vg::CornerRadii m_radii;
};

enum class GradientDirection : uint32_t
{
    TopToBottom = 0,
    LeftToRight = 1,
    TopLeftToBottomRight = 2,
    TopRightToBottomLeft = 3,
};

class GradientDrawable : public Drawable
{
public:
    GradientDrawable(core::Color start, core::Color end, GradientDirection direction) noexcept
        : m_start(start), m_end(end), m_direction(direction)
    {
    }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;

    // The gradient axis over `rect`, start then end; both (0, 0) for an unknown direction.
    static void Axis(GradientDirection direction, const core::Rectangle& rect, core::Float2& start,
                     core::Float2& end) noexcept;

private:
    core::Color m_start;
    core::Color m_end;
    GradientDirection m_direction;
};

class InsetDrawable : public Drawable
{
public:
    InsetDrawable(core::RefPtr<Drawable> inner, Thickness inset) noexcept
        : m_inner(static_cast<core::RefPtr<Drawable>&&>(inner)), m_inset(inset)
    {
    }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    void DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state) override;
    Thickness DrawablePadding() const override { return m_inset; }

    Drawable* Inner() const noexcept { return m_inner.Get(); }
    core::Rectangle InsetBounds(const core::Rectangle& rect) const noexcept { return InsetRect(rect, m_inset); }

private:
    core::RefPtr<Drawable> m_inner;
    Thickness m_inset;
};

class LayerDrawable : public Drawable
{
public:
    struct Layer
    {
        core::RefPtr<Drawable> drawable;
        Thickness inset;
    };

    LayerDrawable() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    void DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state) override;

    void AddLayer(core::RefPtr<Drawable> drawable, Thickness inset);
    const core::Array<Layer>& Layers() const noexcept { return m_layers; }
    static core::Rectangle LayerBounds(const core::Rectangle& rect, const Thickness& inset) noexcept
    {
        return InsetRect(rect, inset);
    }

private:
    core::Array<Layer> m_layers;
};

// One drawable per control state, with a fallback order for states that have no entry.
class StateListDrawable : public Drawable
{
public:
    StateListDrawable() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    void DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state) override;

    // Inserts or replaces the entry for exactly `state`.
    void Set(ControlState state, core::RefPtr<Drawable> drawable);
    // The entry for `state`; else, for disabled with hover, pressed or focused, the entry without
    // those three; else the entry after stripping focused, pressed, hover, then indeterminate,
    // checked, disabled one at a time; else the entry for 0; else null. Interaction bits go first
    // so that a hovered checked box keeps its checked look.
    Drawable* Get(ControlState state) const noexcept;
    // How many states have an entry of their own.
    uint64_t EntryCount() const noexcept { return m_entries.Size(); }

private:
    Drawable* Find(uint32_t key) const noexcept;

    core::HashMap<uint32_t, core::RefPtr<Drawable>> m_entries;
};

class ImageDrawable : public Drawable
{
public:
    ImageDrawable(const image::ImageData* image, core::Color tint) noexcept : m_image(image), m_tint(tint) {}

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    core::Optional<core::Float2> IntrinsicSize() const override;

    const image::ImageData* Image() const noexcept { return m_image; }

    // Set by the style sheet's image function.
    vg::CornerRadii radii;

private:
    const image::ImageData* m_image;
    core::Color m_tint;
};

class NineSliceDrawable : public Drawable
{
public:
    NineSliceDrawable(const image::ImageData* image, image::NineSlice slice, core::Color tint) noexcept
        : m_image(image), m_slice(slice), m_tint(tint)
    {
    }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    Thickness DrawablePadding() const override;
    core::Optional<core::Float2> IntrinsicSize() const override;

    // How far the image reaches past the rectangle on each side; zero after construction.
    Thickness Outset() const noexcept { return m_outset; }

private:
    const image::ImageData* m_image;
    image::NineSlice m_slice;
    Thickness m_outset;
    core::Color m_tint;
};

} // namespace foundation::ui
