// The drawables: the geometry each emits (against the vector calls it stands for), their paddings
// and intrinsic sizes, the state-list fallback order, and the cross-fades of the draw blend.
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/Vg/Fills.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace foundation::ui {
namespace {

using uitest::New;

// Both colours are opaque and differ in every channel, so a fill and a border that changed places
// would show in the vertex colours.
const core::Color kFill{0.2f, 0.4f, 0.8f, 1.0f};
const core::Color kBorder{0.9f, 0.9f, 0.1f, 1.0f};

// What a drawable was asked to draw, with the opacity the vector context had then.
struct DrawRecord
{
    core::Rectangle rect;
    uint32_t state = 0;
    float opacity = 1.0f;
    // True when the record came through DrawState, false when it came through the Draw that takes
    // no state. In that second case `state` is logged as 0, so this flag is what tells it from a
    // DrawState with None.
    bool stateForm = false;
    // Only compared by address, to tell apart several drawables that write to one log.
    const void* who = nullptr;
};

// Emits no geometry; it logs what it was asked to draw. It overrides both the stateless Draw and
// DrawState, which the base's three-argument Draw reaches, so the log shows which route a
// container or a fade took.
class RecordingDrawable : public Drawable
{
public:
    // The log is borrowed, so it has to outlive the drawable; the tests declare the vector first
    // for that reason. Several drawables may share one log, which then gives their drawing order.
    explicit RecordingDrawable(std::vector<DrawRecord>* log) : m_log(log) {}
    void Draw(UIDrawContext& context, const core::Rectangle& rect) override
    {
        m_log->push_back({rect, 0, context.VG().Opacity(), false, this});
    }
    using Drawable::Draw;
    void DrawState(UIDrawContext& context, const core::Rectangle& rect, ControlState state) override
    {
        m_log->push_back({rect, uint32_t(state), context.VG().Opacity(), true, this});
    }

private:
    std::vector<DrawRecord>* m_log;
};

// The batch of one drawable's draw, and the batch of the vector calls it should make.
void ExpectDrawsLike(Drawable& drawable, const core::Rectangle& rect, const std::function<void(vg::VGContext&)>& calls,
                     const char* what)
{
    // Each side draws into a context of its own, so both batches start empty and no opacity or
    // other state passes from one to the other.
    vg::VGContext actual;
    UIDrawContext context(actual, 1.0f, nullptr);
    drawable.Draw(context, rect, ControlState::None);
    vg::VGContext expected;
    calls(expected);
    uitest::ExpectSameBatch(actual.GetBatch(), expected.GetBatch(), what);
}

TEST(UiDrawable, EachKindEmitsTheVectorCallsItStandsFor)
{
    // Red is at full strength and only alpha is 0, so it is the alpha that decides that nothing is
    // emitted.
    ColorDrawable clear(core::Color{1, 0, 0, 0});
    vg::VGContext probe;
    UIDrawContext probeContext(probe, 1.0f, nullptr);
    clear.Draw(probeContext, {0, 0, 10, 10}, ControlState::None);
    EXPECT_TRUE(probe.GetBatch().IsEmpty()) << "a transparent colour emits no geometry";

    ColorDrawable solid(kFill);
    ExpectDrawsLike(solid, {1, 2, 30, 40}, [](vg::VGContext& v) { v.FillRect({1, 2, 30, 40}, kFill); }, "colour");

    RoundedRectDrawable square(kFill, 0.0f, kBorder, 2.0f);
    ExpectDrawsLike(square, {0, 0, 100, 40},
                    [](vg::VGContext& v) {
                        v.FillRect({0, 0, 100, 40}, kFill);
                        // The stroke runs along a path moved in by half its width. With width 2
                        // the rectangle 0, 0, 100, 40 becomes 1, 1, 98, 38, and the stroke's outer
                        // edge falls back on the drawable's own edge.
                        v.StrokeRect({1, 1, 98, 38}, kBorder, 2.0f);
                    },
                    "square corners: the stroke lies inside");

    RoundedRectDrawable rounded(kFill, 6.0f, kBorder, 2.0f);
    ExpectDrawsLike(rounded, {0, 0, 100, 40},
                    [](vg::VGContext& v) {
                        v.FillRoundedRect({0, 0, 100, 40}, vg::CornerRadii(6.0f), kFill);
                        // The stroke's path lies 1 inside the fill's edge, so its radius shrinks
                        // by the same half width, 6 - 1 = 5, and both arcs keep the same centre.
                        v.StrokeRoundedRect({1, 1, 98, 38}, vg::CornerRadii(5.0f), kBorder, 2.0f);
                    },
                    "radius 6 strokes with radius 5");

    // The border colour is still opaque here, so the zero width alone has to suppress the stroke.
    RoundedRectDrawable noBorder(kFill, 6.0f, kBorder, 0.0f);
    ExpectDrawsLike(noBorder, {0, 0, 50, 20},
                    [](vg::VGContext& v) { v.FillRoundedRect({0, 0, 50, 20}, vg::CornerRadii(6.0f), kFill); },
                    "no border width, no stroke");

    GradientDrawable gradient(kFill, kBorder, GradientDirection::TopRightToBottomLeft);
    ExpectDrawsLike(gradient, {0, 0, 10, 20},
                    [](vg::VGContext& v) {
                        // The axis joins opposite corners of the 10 x 20 rectangle: the first
                        // colour sits at the top right (10, 0), the second at the bottom left (0,
                        // 20).
                        vg::VGLinearGradientFill fill({10, 0}, {0, 20});
                        fill.AddStop(0, kFill);
                        fill.AddStop(1, kBorder);
                        vg::PathBuilder b;
                        b.MoveTo(0, 0);
                        b.LineTo(10, 0);
                        b.LineTo(10, 20);
                        b.LineTo(0, 20);
                        b.Close();
                        v.FillPath(b.ToPath(), fill, vg::FillRule::EvenOdd, true);
                    },
                    "gradient from (10, 0) to (0, 20)");
}

TEST(UiDrawable, GradientAxesFollowTheDirection)
{
    struct Case
    {
        GradientDirection direction;
        core::Float2 start, end;
    };
    // Off the origin and not square, so an axis that left out the position or mixed up width and
    // height would miss. The right edge is 2 + 10 = 12 and the bottom 3 + 20 = 23.
    const core::Rectangle r{2, 3, 10, 20};
    // The straight directions move along one coordinate only and the diagonals along both. The
    // value 7 is none of the directions listed before it, and Axis answers it with two zero
    // points.
    const Case cases[] = {
        {GradientDirection::TopToBottom, {2, 3}, {2, 23}},
        {GradientDirection::LeftToRight, {2, 3}, {12, 3}},
        {GradientDirection::TopLeftToBottomRight, {2, 3}, {12, 23}},
        {GradientDirection::TopRightToBottomLeft, {12, 3}, {2, 23}},
        {GradientDirection(7), {0, 0}, {0, 0}},
    };
    for (const Case& c : cases)
    {
        // Both points start at -1, a value no case expects, so the zeros of the last case prove
        // that Axis wrote them.
        core::Float2 s{-1, -1}, e{-1, -1};
        GradientDrawable::Axis(c.direction, r, s, e);
        EXPECT_TRUE(s == c.start && e == c.end) << "direction " << uint32_t(c.direction);
    }
}

TEST(UiDrawable, PaddingsIntrinsicSizesAndInsetRectangles)
{
    std::vector<DrawRecord> log;
    const core::RefPtr<RecordingDrawable> inner = New<RecordingDrawable>(&log);
    // The content does not matter: the drawables that hold this image are only asked for padding
    // and size in this test, never drawn.
    const uint8_t pixels[32 * 32 * 4] = {};
    const image::ImageDataRef image(32, 32, image::PixelFormat::RGBA8, pixels, sizeof(pixels));

    InsetDrawable inset(inner, Thickness(4));
    NineSliceDrawable nine(&image, image::NineSlice{8, 8, 8, 8}, core::Color::White);
    // The padding comes from the slices and the size from the image, so without an image the
    // padding of 8 stays and only the size is gone.
    NineSliceDrawable nineWithout(nullptr, image::NineSlice{8, 8, 8, 8}, core::Color::White);
    ImageDrawable picture(&image, core::Color::White);
    ImageDrawable pictureWithout(nullptr, core::Color::White);
    RoundedRectDrawable framed(kFill, 4.0f, kBorder, 2.0f);
    ColorDrawable plain(kFill);

    struct Case
    {
        const char* what;
        const Drawable* drawable;
        Thickness padding;
        bool hasSize;
        core::Float2 size;
    };
    // The border width of 2 becomes the rounded rectangle's padding, while its radius of 4 adds
    // nothing. An image drawable has a size but no padding.
    const Case cases[] = {
        {"inset", &inset, Thickness(4), false, {}},
        {"nine-slice", &nine, Thickness(8), true, {32, 32}},
        {"nine-slice without image", &nineWithout, Thickness(8), false, {}},
        {"image", &picture, Thickness(0), true, {32, 32}},
        {"image without image", &pictureWithout, Thickness(0), false, {}},
        {"rounded rectangle", &framed, Thickness(2), false, {}},
        {"colour", &plain, Thickness(0), false, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(c.drawable->DrawablePadding() == c.padding) << c.what;
        const core::Optional<core::Float2> size = c.drawable->IntrinsicSize();
        // An assertion that stops the test, because the next step dereferences the optional and
        // may do so only when it holds a value.
        ASSERT_EQ(size.HasValue(), c.hasSize) << c.what;
        if (c.hasSize)
        {
            EXPECT_TRUE(*size == c.size) << c.what;
        }
    }

    vg::VGContext v;
    UIDrawContext context(v, 1.0f, nullptr);
    // An inset of 4 on each side leaves 6 - 8 = -2 in both directions, which is clamped to 0,
    // while the position still moves to (4, 4). The inner drawable is still called with the empty
    // rectangle.
    inset.Draw(context, {0, 0, 6, 6}, ControlState::Hover);
    LayerDrawable layers;
    // The thickness reads left, top, right, bottom. From 10, 10, 20, 20 the layer gets x 10 + 1, y
    // 10 + 2, width 20 - 1 - 3 = 16 and height 20 - 2 - 4 = 14.
    layers.AddLayer(inner, Thickness(1, 2, 3, 4));
    // The null layer stands between two real ones, so the log shows that the layers after it are
    // still drawn: one record from the inset and two from the layers.
    layers.AddLayer(nullptr, Thickness(0));
    layers.AddLayer(inner, Thickness(0));
    layers.Draw(context, {10, 10, 20, 20}, ControlState::Pressed);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].rect == core::Rectangle(4, 4, 0, 0)) << "negative inset results clamp to zero size";
    EXPECT_EQ(log[0].state, uint32_t(ControlState::Hover)) << "insets pass the state on";
    EXPECT_TRUE(log[1].rect == core::Rectangle(11, 12, 16, 14));
    EXPECT_TRUE(log[2].rect == core::Rectangle(10, 10, 20, 20)) << "a null layer is skipped";
    EXPECT_EQ(log[2].state, uint32_t(ControlState::Pressed));

    // Missing images draw nothing.
    vg::VGContext empty;
    UIDrawContext emptyContext(empty, 1.0f, nullptr);
    nineWithout.Draw(emptyContext, {0, 0, 10, 10}, ControlState::None);
    pictureWithout.Draw(emptyContext, {0, 0, 10, 10}, ControlState::None);
    EXPECT_TRUE(empty.GetBatch().IsEmpty());
}

// Get looks for the exact state, then drops bits one after another until an entry matches. Hover,
// pressed and focused go first, then indeterminate, then checked, with disabled kept longer than
// those; when no entry is left to try the result is null.
TEST(UiDrawable, StateListPicksInteractionBitsOffBeforeSemanticOnes)
{
    // All share one colour on purpose: the cases compare pointers, so the look of an entry plays
    // no part.
    const core::RefPtr<Drawable> normal = New<ColorDrawable>(kFill);
    const core::RefPtr<Drawable> hover = New<ColorDrawable>(kFill);
    const core::RefPtr<Drawable> disabled = New<ColorDrawable>(kFill);
    const core::RefPtr<Drawable> checked = New<ColorDrawable>(kFill);

    StateListDrawable button;
    button.Set(ControlState::None, normal);
    button.Set(ControlState::Hover, hover);
    button.Set(ControlState::Disabled, disabled);
    StateListDrawable toggle;
    toggle.Set(ControlState::None, normal);
    toggle.Set(ControlState::Checked, checked);
    // Without an entry for None the search has nothing to end on, so a state that lacks the
    // checked bit gives null.
    StateListDrawable onlyChecked;
    onlyChecked.Set(ControlState::Checked, checked);

    using S = ControlState;
    struct Case
    {
        const char* what;
        const StateListDrawable* list;
        ControlState state;
        const Drawable* expected;
    };
    // Two cases show the order. Hover and pressed drops pressed first, or the hover entry would be
    // missed. Checked and disabled drops checked first, finds no disabled entry and ends at
    // normal; dropping disabled first would have found the checked look.
    const Case cases[] = {
        {"exact", &button, S::Hover, hover.Get()},
        {"disabled look wins over hover", &button, S::Disabled | S::Hover, disabled.Get()},
        {"hover|pressed falls back to hover", &button, S::Hover | S::Pressed, hover.Get()},
        {"focused falls back to normal", &button, S::Focused, normal.Get()},
        {"a hovered checked box keeps its checked look", &toggle, S::Checked | S::Hover, checked.Get()},
        {"pressed and focused checked", &toggle, S::Checked | S::Pressed | S::Focused, checked.Get()},
        {"checked|indeterminate strips indeterminate first", &toggle, S::Checked | S::Indeterminate, checked.Get()},
        {"checked goes before disabled", &toggle, S::Checked | S::Disabled, normal.Get()},
        {"only checked, state 0", &onlyChecked, S::None, nullptr},
        {"only checked, checked|hover", &onlyChecked, S::Checked | S::Hover, checked.Get()},
        {"only checked, hover", &onlyChecked, S::Hover, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.list->Get(c.state), c.expected) << c.what;

    // Replacing an entry keeps one entry for the state.
    const core::RefPtr<Drawable> other = New<ColorDrawable>(kBorder);
    // If Set added a second entry for Hover, a search from the front would still return the old
    // one.
    button.Set(ControlState::Hover, other);
    EXPECT_EQ(button.Get(ControlState::Hover), other.Get());
}

TEST(UiDrawable, StateListDrawsTheChosenEntry)
{
    std::vector<DrawRecord> log;
    const core::RefPtr<RecordingDrawable> normal = New<RecordingDrawable>(&log);
    const core::RefPtr<RecordingDrawable> hover = New<RecordingDrawable>(&log);
    StateListDrawable list;
    list.Set(ControlState::None, normal);
    list.Set(ControlState::Hover, hover);
    vg::VGContext v;
    UIDrawContext context(v, 1.0f, nullptr);
    list.Draw(context, {0, 0, 5, 5}, ControlState::Hover | ControlState::Pressed);
    // Without a state the list uses its None entry.
    list.Draw(context, {0, 0, 5, 5});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, hover.Get());
    // An entry is therefore not told which state selected it.
    EXPECT_FALSE(log[0].stateForm) << "the chosen entry is drawn with its plain Draw";
    EXPECT_EQ(log[1].who, normal.Get());
}

TEST(UiDrawable, BlendCrossFadesDrawablesAndStates)
{
    std::vector<DrawRecord> log;
    const core::RefPtr<RecordingDrawable> a = New<RecordingDrawable>(&log);
    const core::RefPtr<RecordingDrawable> b = New<RecordingDrawable>(&log);
    vg::VGContext v;
    UIDrawContext context(v, 1.0f, nullptr);
    const core::Rectangle r{0, 0, 10, 10};

    DrawBlend fade;
    fade.fromDrawable = a.Get();
    fade.toDrawable = b.Get();
    fade.drawableBlend = 0.25f;
    context.SetBlend(fade);
    // Drawing the target side starts the fade: a goes down at full opacity, then b at 0.25, which
    // for opaque looks gives 0.75 a + 0.25 b. Drawing them at 0.75 and 0.25 instead would cover
    // only 1 - 0.25 * 0.75 = 0.8125 and let the background through.
    b->Draw(context, r, ControlState::Hover);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, a.Get());
    EXPECT_FLOAT_EQ(log[0].opacity, 1.0f) << "the old drawable at full opacity";
    EXPECT_EQ(log[1].who, b.Get());
    EXPECT_FLOAT_EQ(log[1].opacity, 0.25f) << "the new one over it at 0.25";
    EXPECT_EQ(log[1].state, uint32_t(ControlState::Hover));
    EXPECT_FLOAT_EQ(v.Opacity(), 1.0f);
    EXPECT_EQ(context.Blend().fromDrawable, a.Get()) << "the caller's blend is back";

    // A drawable that is neither side of the fade draws once.
    log.clear();
    // Here `a` is the fade's fromDrawable and the fade is still set. Drawing the old side by
    // itself starts no cross-fade, so there is a single record.
    a->Draw(context, r, ControlState::None);
    ASSERT_EQ(log.size(), 1u);

    // A state fade draws the old state's look, then the new one's over it.
    log.clear();
    // A fresh blend names no drawables, so setting it ends the fade between a and b. The state
    // fade then draws one drawable twice, once for each state.
    DrawBlend states;
    states.stateBlendActive = true;
    states.fromState = ControlState::None;
    states.toState = ControlState::Hover;
    states.stateBlend = 0.25f;
    context.SetBlend(states);
    a->Draw(context, r, ControlState::Hover);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].state, 0u);
    EXPECT_FLOAT_EQ(log[0].opacity, 1.0f);
    EXPECT_EQ(log[1].state, uint32_t(ControlState::Hover));
    EXPECT_FLOAT_EQ(log[1].opacity, 0.25f);

    // Drawing for a state other than the fade's target draws once.
    log.clear();
    a->Draw(context, r, ControlState::Pressed);
    EXPECT_EQ(log.size(), 1u);
}

TEST(UiDrawable, TypeRecordsDeriveFromDrawable)
{
    const core::TypeInfo* types[] = {&ColorDrawable::StaticType(),   &RoundedRectDrawable::StaticType(),
                                     &GradientDrawable::StaticType(), &InsetDrawable::StaticType(),
                                     &LayerDrawable::StaticType(),    &StateListDrawable::StaticType(),
                                     &ImageDrawable::StaticType(),    &NineSliceDrawable::StaticType()};
    for (const core::TypeInfo* type : types)
    {
        EXPECT_TRUE(core::IsSameOrDerived(type, Drawable::StaticType()));
        // IsSameOrDerived also holds for Drawable itself, so a class that had no record of its own
        // and handed out the base's would pass the check above; this one catches it.
        EXPECT_NE(type, &Drawable::StaticType());
    }
    const core::RefPtr<Drawable> d = New<GradientDrawable>(kFill, kBorder, GradientDirection::LeftToRight);
    // Asked through a base pointer, the object has to report its own class and not the pointer's.
    EXPECT_EQ(d->GetType(), &GradientDrawable::StaticType());
}

} // namespace
} // namespace foundation::ui
