/*
 * Draws the boxes, gradients and images of controls, and the wrappers that inset, stack or choose
 * other drawables by control state. The Draw that takes a state is the entry point: with no blend
 * active it tries DrawThroughRun and otherwise calls DrawState, and with one active it may lay two
 * looks over each other. Wrappers pass the state on by calling that same Draw on their children.
 * The context carries what the calls share, namely the current blend and the recorded runs, whose
 * slots are matched by the order of drawing.
 */
#include "Foundation/UiCore/Drawable.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/ViewDrawRecording.h"
#include "Foundation/Vg/Fills.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// Each T gets its own static record, built on the first call; the name passed in later calls is
// ignored.
template <typename T>
core::TypeInfo const& DrawableTypeRecord(const char* name)
{
    static const core::TypeData s_type = core::TypeBuilder<T>(name, "rtti::ui", Drawable::StaticType()).Build();
    return s_type.info;
}

// Restores the caller's blend however the draw below it ends.
class DrawBlendScope
{
public:
    DrawBlendScope(UIDrawContext& context, const DrawBlend& blend) noexcept
        : m_context(context), m_previous(context.SetBlend(blend))
    {
    }
    ~DrawBlendScope() { m_context.SetBlend(m_previous); }
    DrawBlendScope(const DrawBlendScope&) = delete;
    DrawBlendScope& operator=(const DrawBlendScope&) = delete;

private:
    UIDrawContext& m_context;
    DrawBlend m_previous;
};

} // namespace

core::TypeInfo const& Drawable::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Drawable>("Drawable", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}
core::TypeInfo const& ColorDrawable::StaticType() noexcept { return DrawableTypeRecord<ColorDrawable>("ColorDrawable"); }
core::TypeInfo const& RoundedRectDrawable::StaticType() noexcept
{
    return DrawableTypeRecord<RoundedRectDrawable>("RoundedRectDrawable");
}
core::TypeInfo const& GradientDrawable::StaticType() noexcept
{
    return DrawableTypeRecord<GradientDrawable>("GradientDrawable");
}
core::TypeInfo const& InsetDrawable::StaticType() noexcept { return DrawableTypeRecord<InsetDrawable>("InsetDrawable"); }
core::TypeInfo const& LayerDrawable::StaticType() noexcept { return DrawableTypeRecord<LayerDrawable>("LayerDrawable"); }
core::TypeInfo const& StateListDrawable::StaticType() noexcept
{
    return DrawableTypeRecord<StateListDrawable>("StateListDrawable");
}
core::TypeInfo const& ImageDrawable::StaticType() noexcept { return DrawableTypeRecord<ImageDrawable>("ImageDrawable"); }
core::TypeInfo const& NineSliceDrawable::StaticType() noexcept
{
    return DrawableTypeRecord<NineSliceDrawable>("NineSliceDrawable");
}

namespace {

// The key of a drawable whose drawing is fixed by its parameters (the two kinds are final, so the
// type record names the exact class); false for every other drawable.
bool FixedDrawableKey(const Drawable& drawable, const core::Rectangle& rect, ControlState state,
                      DrawableKey& key) noexcept
{
    const core::TypeInfo* type = drawable.GetType();
    if (type == &RoundedRectDrawable::StaticType())
    {
        const auto& d = static_cast<const RoundedRectDrawable&>(drawable);
        // The leading number tells the two kinds apart: a rounded rectangle with no border and no
        // radii could otherwise match a plain colour of the same fill. Rectangle and state belong
        // to the key, so a moved or resized box counts as a different drawing.
        key = DrawableKey{1, d.Fill(), d.Border(), d.BorderWidth(), d.Radii(), rect, state};
        return true;
    }
    if (type == &ColorDrawable::StaticType())
    {
        key = DrawableKey{2, static_cast<const ColorDrawable&>(drawable).GetColor(), {}, 0.0f, {}, rect, state};
        return true;
    }
    return false;
}

} // namespace

// True means the drawable has been drawn, whether replayed, recorded or plain; false means nothing
// was drawn and the caller must do it. A key seen for the first time in a slot is drawn plainly,
// the second time in a row it is recorded, and from the third it is replayed. A key that changes
// on every draw, as in a resize, is therefore never recorded.
bool DrawThroughRun(DrawableRuns& runs, Drawable& drawable, UIDrawContext& context, const core::Rectangle& rect,
                    ControlState state)
{
    vg::VGContext& vg = context.VG();
    DrawableKey key;
    // The slot is taken after these tests, so a drawable that cannot be recorded does not use one
    // up. A draw inside another recording is refused as well, which keeps recordings from nesting.
    if (runs.next >= DrawableRuns::kSlots || vg.IsRecording() || !FixedDrawableKey(drawable, rect, state, key))
        return false;
    DrawableRun& slot = runs.slots[runs.next++];
    // If the replay fails, the key still equals the previous one, so the code below tries to
    // record it again straight away.
    if (slot.run.IsValid() && slot.recorded == key && vg.Replay(slot.run))
        return true;
    const bool settled = slot.hasPrevious && slot.previous == key;
    slot.previous = key;
    slot.hasPrevious = true;
    if (!settled || !vg.BeginRecording(slot.run))
    {
        // The old run shows another key or could not be renewed. Marking it invalid is enough,
        // since the recorded key is compared only for a valid run.
        slot.run.Invalidate();
        drawable.DrawState(context, rect, state);
        return true;
    }
    drawable.DrawState(context, rect, state);
    vg.EndRecording(slot.run);
    slot.recorded = key;
    return true;
}

void Drawable::Draw(UIDrawContext& context, const core::Rectangle& rect, ControlState state)
{
    const DrawBlend b = context.Blend();
    if (!b.IsActive())
    {
        DrawableRuns* runs = context.CurrentDrawableRuns();
        if (!runs || !DrawThroughRun(*runs, *this, context, rect, state))
            DrawState(context, rect, state);
        return;
    }
    // Nested drawables draw plainly unless a step below hands part of the blend on.
    DrawBlendScope plain(context, DrawBlend{});
    // A cross-fade between two drawables concerns just the one being faded to; others drawn under
    // the same blend skip this branch.
    if (b.fromDrawable && b.fromDrawable != this && b.toDrawable == this)
    {
        DrawBlend stateOnly = b;
        // Clearing the drawable part keeps the nested Draw of this same object from entering this
        // branch again without end, while a state blend still applies to both looks.
        stateOnly.fromDrawable = nullptr;
        stateOnly.toDrawable = nullptr;
        stateOnly.drawableBlend = 1.0f;
        context.SetBlend(stateOnly);
        b.fromDrawable->Draw(context, rect, state);
        context.SetBlend(stateOnly);
        // The old look lies beneath at full strength and the new one over it: at a blend of 0.25,
        // opaque looks mix to three quarters old and one quarter new.
        context.VG().PushOpacity(b.drawableBlend);
        Draw(context, rect, state);
        context.VG().PopOpacity();
    }
    else if (b.stateBlendActive && state == b.toState && b.fromState != state)
    {
        // The same layering for two states of one drawable. Children reached through DrawState see
        // the neutral blend, so they do not fade a second time.
        DrawState(context, rect, b.fromState);
        context.VG().PushOpacity(b.stateBlend);
        DrawState(context, rect, state);
        context.VG().PopOpacity();
    }
    else
    {
        // The blend is about another drawable or another state, so this one shows the requested
        // state at once.
        DrawState(context, rect, state);
    }
}

void ColorDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    if (m_color.a > 0.0f)
        context.VG().FillRect(rect, m_color);
}

void RoundedRectDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    vg::VGContext& vg = context.VG();
    const float bw = m_borderWidth;
    // A stroke is centred on its outline, so the outline moves in by half the width: a 100 x 40
    // box at the origin with a border of 2 is stroked along (1, 1, 98, 38). A border wider than
    // the box gives a size of 0 rather than a negative one.
    const float half = bw * 0.5f;
    // The stroke lies inside the rectangle.
    const core::Rectangle stroke{rect.x + half, rect.y + half, std::max(0.0f, rect.width - bw),
                                 std::max(0.0f, rect.height - bw)};
    const bool drawBorder = m_border.a > 0.0f && bw > 0.0f;
    const bool rounded = m_radii.topLeft != 0.0f || m_radii.topRight != 0.0f || m_radii.bottomRight != 0.0f ||
                         m_radii.bottomLeft != 0.0f;
    if (rounded)
    {
        // The fill covers the whole rectangle and goes first, so a translucent border shows the
        // fill under it.
        if (m_fill.a > 0.0f)
            vg.FillRoundedRect(rect, m_radii, m_fill);
        if (drawBorder)
        {
            // The outline runs half a border inside the edge, so its corners shrink by as much to
            // stay parallel to the fill: radius 6 with border 2 gives 5, and radius 0.5 gives 0.
            const vg::CornerRadii inner{std::max(m_radii.topLeft - half, 0.0f), std::max(m_radii.topRight - half, 0.0f),
                                        std::max(m_radii.bottomRight - half, 0.0f),
                                        std::max(m_radii.bottomLeft - half, 0.0f)};
            vg.StrokeRoundedRect(stroke, inner, m_border, bw);
        }
        return;
    }
    if (m_fill.a > 0.0f)
        vg.FillRect(rect, m_fill);
    if (drawBorder)
        vg.StrokeRect(stroke, m_border, bw);
}

// The axis is in the same coordinates as the rectangle, so the gradient moves and stretches with
// it. For (10, 20, 100, 50), TopRightToBottomLeft runs from (110, 20) to (10, 70).
void GradientDrawable::Axis(GradientDirection direction, const core::Rectangle& r, core::Float2& start,
                            core::Float2& end) noexcept
{
    switch (direction)
    {
    case GradientDirection::TopToBottom:
        start = {r.x, r.y};
        end = {r.x, r.y + r.height};
        return;
    case GradientDirection::LeftToRight:
        start = {r.x, r.y};
        end = {r.x + r.width, r.y};
        return;
    case GradientDirection::TopLeftToBottomRight:
        start = {r.x, r.y};
        end = {r.x + r.width, r.y + r.height};
        return;
    case GradientDirection::TopRightToBottomLeft:
        start = {r.x + r.width, r.y};
        end = {r.x, r.y + r.height};
        return;
    }
    // Reached for a value that no case handles; start and end coincide, so there is no axis.
    start = end = {0.0f, 0.0f};
}

void GradientDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    core::Float2 start, end;
    Axis(m_direction, rect, start, end);
    vg::VGLinearGradientFill fill(start, end);
    fill.AddStop(0.0f, m_start);
    fill.AddStop(1.0f, m_end);
    // One closed outline that does not cross itself, so the even-odd rule fills its whole inside.
    vg::PathBuilder builder;
    builder.MoveTo(rect.x, rect.y);
    builder.LineTo(rect.x + rect.width, rect.y);
    builder.LineTo(rect.x + rect.width, rect.y + rect.height);
    builder.LineTo(rect.x, rect.y + rect.height);
    builder.Close();
    context.VG().FillPath(builder.ToPath(), fill, vg::FillRule::EvenOdd, true);
}

void InsetDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    if (m_inner)
        m_inner->Draw(context, InsetBounds(rect));
}

void InsetDrawable::DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state)
{
    if (m_inner)
        m_inner->Draw(context, InsetBounds(rect), state);
}

void LayerDrawable::AddLayer(core::RefPtr<Drawable> drawable, Thickness inset)
{
    m_layers.PushBack(Layer{static_cast<core::RefPtr<Drawable>&&>(drawable), inset});
}

void LayerDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    // Layers are painted in the order they were added, the first at the bottom. Each inset is
    // taken from the full rectangle, not from the layer before.
    for (Layer& layer : m_layers)
        if (layer.drawable)
            layer.drawable->Draw(context, LayerBounds(rect, layer.inset));
}

void LayerDrawable::DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state)
{
    for (Layer& layer : m_layers)
        if (layer.drawable)
            layer.drawable->Draw(context, LayerBounds(rect, layer.inset), state);
}

void StateListDrawable::Set(ControlState state, core::RefPtr<Drawable> drawable)
{
    // Setting a state again replaces its drawable. A null one counts as no entry, because Find
    // returns null for both.
    m_entries.InsertOrAssign(uint32_t(state), static_cast<core::RefPtr<Drawable>&&>(drawable));
}

Drawable* StateListDrawable::Find(uint32_t key) const noexcept
{
    const core::RefPtr<Drawable>* found = m_entries.Find(key);
    return found ? found->Get() : nullptr;
}

Drawable* StateListDrawable::Get(ControlState state) const noexcept
{
    constexpr uint32_t kHover = uint32_t(ControlState::Hover);
    constexpr uint32_t kPressed = uint32_t(ControlState::Pressed);
    constexpr uint32_t kFocused = uint32_t(ControlState::Focused);
    constexpr uint32_t kDisabled = uint32_t(ControlState::Disabled);
    constexpr uint32_t kChecked = uint32_t(ControlState::Checked);
    constexpr uint32_t kIndeterminate = uint32_t(ControlState::Indeterminate);
    constexpr uint32_t kInteraction = kHover | kPressed | kFocused;

    uint32_t key = uint32_t(state);
    // An entry for the exact combination wins over the fallbacks below.
    if (Drawable* exact = Find(key))
        return exact;
    // Disabled goes before interaction: for Disabled, Hover and Focused together, the loop alone
    // would drop Focused and settle on a Disabled and Hover entry, while this step tries plain
    // Disabled first.
    if ((key & kDisabled) != 0 && (key & kInteraction) != 0)
        if (Drawable* disabled = Find(key & ~kInteraction))
            return disabled;
    // Interaction bits first, then the semantic ones, so that the checked look outlives hover.
    for (const uint32_t bit : {kFocused, kPressed, kHover, kIndeterminate, kChecked, kDisabled})
    {
        if ((key & bit) == 0)
            continue;
        // Bits stay cleared, so each lookup is less specific than the last. With entries for
        // Checked and None, the state Checked, Hover and Pressed loses Pressed, then Hover, and
        // finds Checked.
        key &= ~bit;
        if (Drawable* found = Find(key))
            return found;
    }
    // The last resort is the None entry; it may be null, and then the callers draw nothing.
    return Find(0);
}

void StateListDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    if (Drawable* normal = Get(ControlState::None))
        normal->Draw(context, rect);
}

void StateListDrawable::DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state)
{
    if (Drawable* chosen = Get(state))
        chosen->Draw(context, rect);
}

void ImageDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    if (!m_image)
        return;
    // The whole image is stretched to the rectangle, so its proportions are not kept.
    context.VG().DrawImageRounded(m_image, rect, {0.0f, 0.0f, float(m_image->Width()), float(m_image->Height())},
                                  radii, m_tint);
}

core::Optional<core::Float2> ImageDrawable::IntrinsicSize() const
{
    if (!m_image)
        return {};
    return core::Float2{float(m_image->Width()), float(m_image->Height())};
}

void NineSliceDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    if (!m_image)
        return;
    // The outset lets the image reach beyond the given bounds: (10, 10, 100, 40) with 4 on all
    // sides is drawn at (6, 6, 108, 48).
    const core::Rectangle grown{rect.x - m_outset.left, rect.y - m_outset.top,
                                rect.width + m_outset.left + m_outset.right,
                                rect.height + m_outset.top + m_outset.bottom};
    context.VG().DrawNineSlice(m_image, grown, {0.0f, 0.0f, float(m_image->Width()), float(m_image->Height())},
                               m_slice, m_tint);
}

Thickness NineSliceDrawable::DrawablePadding() const
{
    // The outset part of a border slice lies outside the bounds, so content needs room for just
    // the rest: a slice of 12 with an outset of 4 leaves 8, and a slice of 3 leaves 0.
    return {std::max(float(m_slice.left) - m_outset.left, 0.0f), std::max(float(m_slice.top) - m_outset.top, 0.0f),
            std::max(float(m_slice.right) - m_outset.right, 0.0f),
            std::max(float(m_slice.bottom) - m_outset.bottom, 0.0f)};
}

core::Optional<core::Float2> NineSliceDrawable::IntrinsicSize() const
{
    if (!m_image)
        return {};
    // Undoes the growth in Draw: an image 32 wide with outsets of 4 reports 24, and drawn at 24 it
    // covers 32 again.
    return core::Float2{float(m_image->Width()) - m_outset.left - m_outset.right,
                        float(m_image->Height()) - m_outset.top - m_outset.bottom};
}

} // namespace foundation::ui
