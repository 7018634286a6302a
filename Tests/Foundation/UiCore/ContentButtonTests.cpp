// Content buttons, icon buttons and drawable views: sizes with and without content, centring of a
// content larger than its button, the icon's size in tight constraints, its tint while drawn and
// afterwards, an icon whose creator let it go, and where a drawable view paints with and without
// keeping the aspect.
#include "ControlScene.h"

#include "Support/LiveBytesAllocator.h"

#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/SvgDrawable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace content_button_test {

using uitest::New;
using uitest::Utf8;

// The fill is red because no tint used below is red, so an icon drawn without its tint would
// differ in colour from the reference.
constexpr const char8_t* kIcon = u8R"(<svg width="24" height="24"><rect x="2" y="2" width="20" height="20" fill="#ff0000"/></svg>)";

// Records where it was drawn: the device position of its origin.
class PlacedProbe : public View
{
public:
    void OnDraw(UIDrawContext& context) override { drawnAt = context.VG().TransformPoint({0, 0}); }
    // Starts at a point no case expects, so a probe that was never drawn fails the comparison.
    core::Float2 drawnAt{-1, -1};
};

// A drawable with an optional natural size that records its rectangle and state.
class SizedDrawable : public Drawable
{
public:
    // An empty size means the drawable has no natural size, which a view has to treat differently
    // from a size of zero.
    explicit SizedDrawable(core::Optional<core::Float2> size = {}) : m_size(size) {}
    core::Optional<core::Float2> IntrinsicSize() const override { return m_size; }
    void Draw(UIDrawContext&, const core::Rectangle& r) override { rect = r; }
    void DrawState(UIDrawContext& context, const core::Rectangle& r, ControlState s) override
    {
        // Forwards to Draw so that the rectangle is recorded on this route too. The state is
        // recorded here alone: if it is still Indeterminate after a frame, DrawState was not
        // called.
        state = s;
        Draw(context, r);
    }
    core::Rectangle rect{-1, -1, -1, -1};
    ControlState state = ControlState::Indeterminate;

private:
    core::Optional<core::Float2> m_size;
};

TEST(UiContentButton, WithoutContentItIsItsChromeAndDrawsOnlyItsBackground)
{
    uitest::ControlScene scene;
    const core::RefPtr<ContentButton> button = New<ContentButton>();
    scene.stage->AddView(button.Get());
    button->Measure({});
    // No content leaves the padding: 12 on the left and right, 8 above and below.
    EXPECT_EQ(button->MeasuredSize().x, 24.0f);
    EXPECT_EQ(button->MeasuredSize().y, 16.0f);

    // Taken off the stage again so that Place can add it with a fixed size.
    scene.stage->RemoveView(button.Get());
    scene.Place(button, 0, 0, 60, 30);
    const vg::VGBatch& drawn = scene.Frame();
    // The expected batch is drawn by hand into a context of its own. The button sits at the origin
    // and the scale is 1, so its local rectangle can be used without a transform.
    vg::VGContext expected;
    UIDrawContext context(expected, 1.0f, nullptr);
    button->DrawButtonBackground(context, {0, 0, 60, 30}, ControlState::None);
    uitest::ExpectSameBatch(drawn, expected.GetBatch(), "background only");
}

TEST(UiContentButton, ContentIsMeasuredInsideThePaddingAndCentredEvenWhenItOverhangs)
{
    struct Case
    {
        const char* name;
        core::Float2 content; // fixed size of the content
        core::Rectangle placed;
    };
    // A 100 x 40 button at (10, 20): the box inside the 12 / 8 padding is 76 x 24.
    const Case cases[] = {
        {"smaller", {40, 10}, {12 + 18, 8 + 7, 40, 10}},
        {"larger on both axes", {200, 60}, {-50, -10, 200, 60}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        const core::RefPtr<PlacedProbe> probe = New<PlacedProbe>();
        // Fixed sizes let the probe exceed the 76 x 24 it is offered; the overhanging case depends
        // on that.
        LayoutStyle fixed;
        fixed.width.Set(SizeSpec::Fixed(c.content.x));
        fixed.height.Set(SizeSpec::Fixed(c.content.y));
        probe->SetLayout(fixed);
        const core::RefPtr<ContentButton> button = New<ContentButton>(core::RefPtr<View>(probe));
        scene.Place(button, 10, 20, 100, 40);
        EXPECT_EQ(probe->Context(), &scene.context) << c.name << ": attached through the button";
        EXPECT_TRUE(probe->Bounds() == c.placed)
            << c.name << ": at (" << probe->Bounds().x << ", " << probe->Bounds().y << ")";
        // How far the content sticks out on each side. For the 200 wide one, left is 50 and right
        // is -50 + 200 - 100 = 50.
        const float left = -probe->Bounds().x, right = probe->Bounds().x + c.content.x - 100;
        if (c.content.x > 100)
        {
            EXPECT_EQ(left, right) << c.name << ": overhangs both sides equally";
        }
        // The bounds above are there after Place; the frame is needed for the drawn position,
        // which adds the button's own (10, 20). The larger content lands at 10 - 50 = -40 and 20 -
        // 10 = 10.
        scene.Frame();
        EXPECT_EQ(probe->drawnAt.x, 10 + c.placed.x) << c.name;
        EXPECT_EQ(probe->drawnAt.y, 20 + c.placed.y) << c.name;
    }
    // Measured on its own, the button is its content plus the padding.
    uitest::ControlScene scene;
    const core::RefPtr<ContentButton> button = New<ContentButton>(New<uitest::ContentView>(core::Float2{30, 10}));
    scene.stage->AddView(button.Get());
    button->Measure({});
    // 30 + 2 x 12 = 54 wide and 10 + 2 x 8 = 26 high.
    EXPECT_EQ(button->MeasuredSize().x, 54.0f);
    EXPECT_EQ(button->MeasuredSize().y, 26.0f);
    // Replacing the content releases the old one from the context.
    View* old = button->Content();
    // Holds the old content alive across the replacement; without it the pointer could dangle when
    // its context is read below.
    const core::RefPtr<View> keep(old);
    button->SetContentChild(New<View>());
    EXPECT_EQ(old->Context(), nullptr);
    EXPECT_NE(button->ContentChild(), old);
}

TEST(UiIconButton, ItsContentIsTheSizeWithinTheConstraints)
{
    uitest::ControlScene scene;
    // The icon is null on purpose: the content size comes from the 20 given here, not from a
    // drawable.
    const core::RefPtr<IconButton> button = New<IconButton>(core::RefPtr<SVGDrawable>(), 20.0f);
    scene.stage->AddView(button.Get());
    // The constraints are minimum and maximum width, then minimum and maximum height. Each axis is
    // clamped on its own, so 20 drops to 16 on both axes here, while the next call raises the
    // width to 24 and leaves the height at 20.
    const core::Float2 tight = button->OnMeasureContent({0, 16, 0, 16});
    EXPECT_EQ(tight.x, 16.0f);
    EXPECT_EQ(tight.y, 16.0f);
    const core::Float2 wide = button->OnMeasureContent({24, 100, 0, 100});
    EXPECT_EQ(wide.x, 24.0f) << "raised to the minimum";
    EXPECT_EQ(wide.y, 20.0f);
    button->Measure({});
    EXPECT_EQ(button->MeasuredSize().x, 26.0f) << "padding 3 around";
    // The new size shows at the next Measure: 10 + 2 x 3 = 16.
    button->SetSize(10.0f);
    button->Measure({});
    EXPECT_EQ(button->MeasuredSize().y, 16.0f);
}

TEST(UiIconButton, DrawsTheIconInTheTextColourAndLeavesItsTintAsItWas)
{
    // The expected text colour is written out here instead of being read from the button, so a
    // wrong colour in the button cannot confirm itself.
    const core::Color text{220.0f / 255.0f, 225.0f / 255.0f, 235.0f / 255.0f, 1.0f};
    const core::Color green{0, 1, 0, 1};
    struct Case
    {
        const char* name;
        bool enabled;
        core::Optional<core::Color> ownTint;
        core::Color drawnTint;
    };
    // The icon's own tint must not show in the button: the green icon is drawn in the same
    // disabled text colour as the untinted one.
    const Case cases[] = {
        {"enabled", true, {}, text},
        {"disabled", false, {}, Palette::ComputeDisabled(text)},
        {"disabled, the icon tinted green elsewhere", false, green, Palette::ComputeDisabled(text)},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        const core::RefPtr<SVGDrawable> icon = SVGDrawable::FromString(core::DefaultAllocator(), kIcon);
        ASSERT_TRUE(icon);
        icon->tint = c.ownTint;
        IconButton* button = scene.Place(New<IconButton>(icon, 20.0f), 0, 0, 26, 26);
        button->SetEnabled(c.enabled);
        const vg::VGBatch& drawn = scene.Frame();

        vg::VGContext expected;
        UIDrawContext context(expected, 1.0f, nullptr);
        const ControlState state = c.enabled ? ControlState::None : ControlState::Disabled;
        button->DrawButtonBackground(context, {0, 0, 26, 26}, state);
        // A second drawable made from the same markup, with the expected tint given at creation,
        // so the reference does not depend on how the button applies its tint. It is drawn after
        // the background, as the batch keeps the order, and in the 20 x 20 that the padding of 3
        // leaves of 26.
        const core::RefPtr<SVGDrawable> reference = SVGDrawable::FromString(core::DefaultAllocator(), kIcon, c.drawnTint);
        reference->Draw(context, {3, 3, 20, 20}, state);
        uitest::ExpectSameBatch(drawn, expected.GetBatch(), c.name);

        // A drawable can be shared, so the button may tint it only for its own draw; other holders
        // must find it as they left it. Presence is compared first, then the value, so that an
        // empty tint is not dereferenced.
        EXPECT_EQ(bool(icon->tint), bool(c.ownTint)) << c.name << ": the icon's own tint is back";
        if (c.ownTint && icon->tint)
        {
            EXPECT_TRUE(*icon->tint == *c.ownTint) << c.name;
        }
    }
    // Without an icon only the background.
    uitest::ControlScene scene;
    IconButton* bare = scene.Place(New<IconButton>(), 0, 0, 26, 26);
    const vg::VGBatch& drawn = scene.Frame();
    vg::VGContext expected;
    UIDrawContext context(expected, 1.0f, nullptr);
    bare->DrawButtonBackground(context, {0, 0, 26, 26}, ControlState::None);
    uitest::ExpectSameBatch(drawn, expected.GetBatch(), "no icon");
}

TEST(UiIconButton, ShowsAnIconWhoseCreatorLetItGo)
{
    // Declared outside the inner block because it has to outlive the icon and the scene that use
    // its memory.
    test::LiveBytesAllocator live;
    {
        uitest::ControlScene scene;
        core::RefPtr<SVGDrawable> icon = SVGDrawable::FromString(live, kIcon);
        ASSERT_TRUE(icon);
        IconButton* button = scene.Place(New<IconButton>(icon, 20.0f), 0, 0, 26, 26);
        // From here on the button's reference is what keeps the icon alive.
        icon = nullptr;
        ASSERT_NE(button->Icon(), nullptr);
        // Counts the vertices of the background alone. A frame with more than these must have
        // drawn the icon as well.
        const uint64_t background = [&] {
            vg::VGContext only;
            UIDrawContext context(only, 1.0f, nullptr);
            button->DrawButtonBackground(context, {0, 0, 26, 26}, ControlState::None);
            return only.GetBatch().vertices.Size();
        }();
        EXPECT_GT(scene.Frame().vertices.Size(), background) << "the icon is drawn";
        EXPECT_GT(live.live, 0u) << "the button keeps it";
        // Drops the last reference, so the icon's memory comes back at once, without another
        // frame.
        button->SetIcon(nullptr);
        EXPECT_EQ(live.live, 0u) << "released with the button's reference";
    }
}

TEST(UiDrawableView, MeasuresByExplicitThenIntrinsicSize)
{
    struct Case
    {
        const char* name;
        core::Optional<core::Float2> intrinsic;
        core::Optional<float> width;
        core::Optional<float> height;
        bool withDrawable;
        core::Float2 measured;
    };
    // Each axis is settled on its own: the explicit size if set, else the intrinsic one, else 0,
    // and the result is then clamped. So an explicit width of 50 over 32 x 16 gives 50 x 16,
    // without scaling the height to match, and an intrinsic 500 ends at the maximum of 200.
    const Case cases[] = {
        {"intrinsic", core::Float2{32, 16}, {}, {}, true, {32, 16}},
        {"explicit width over intrinsic", core::Float2{32, 16}, 50.0f, {}, true, {50, 16}},
        {"both explicit", core::Float2{32, 16}, 50.0f, 40.0f, true, {50, 40}},
        {"no intrinsic size", {}, {}, 12.0f, true, {0, 12}},
        {"no drawable", {}, 50.0f, {}, false, {50, 0}},
        {"clamped", core::Float2{500, 16}, {}, {}, true, {200, 16}},
    };
    for (const Case& c : cases)
    {
        const core::RefPtr<DrawableView> view = New<DrawableView>();
        if (c.withDrawable)
            view->SetDrawable(New<SizedDrawable>(c.intrinsic));
        view->SetExplicitWidth(c.width);
        view->SetExplicitHeight(c.height);
        view->Measure({0, 200, 0, 200});
        EXPECT_EQ(view->MeasuredSize().x, c.measured.x) << c.name;
        EXPECT_EQ(view->MeasuredSize().y, c.measured.y) << c.name;
    }
    // The constructor's sizes must act like the two setters, here with a drawable that has no size
    // of its own.
    const core::RefPtr<DrawableView> both = New<DrawableView>(New<SizedDrawable>(), 30.0f, 20.0f);
    both->Measure({});
    EXPECT_EQ(both->MeasuredSize().x, 30.0f);
    EXPECT_EQ(both->MeasuredSize().y, 20.0f);
}

TEST(UiDrawableView, KeepAspectFitsAndCentresWhenBothSizesAreKnown)
{
    struct Case
    {
        const char* name;
        core::Optional<core::Float2> intrinsic;
        bool keepAspect;
        core::Rectangle drawn;
    };
    // The scale is the smaller of the two ratios, and it may enlarge. 32 x 32 in 100 x 50:
    // min(3.125, 1.5625) gives 50 x 50, with 25 left on each side. 64 x 16: min(1.5625, 3.125)
    // gives 100 x 25, with 12.5 above and below. With the aspect off, or without a natural size,
    // the drawable fills the view.
    const Case cases[] = {
        {"square in a wide view", core::Float2{32, 32}, true, {25, 0, 50, 50}},
        {"wide in a square-ish view", core::Float2{64, 16}, true, {0, 12.5f, 100, 25}},
        {"keep aspect off", core::Float2{32, 32}, false, {0, 0, 100, 50}},
        {"no size known", {}, true, {0, 0, 100, 50}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        // The test keeps its own typed reference to read the recorded rectangle and state after
        // the frame.
        const core::RefPtr<SizedDrawable> drawable = New<SizedDrawable>(c.intrinsic);
        DrawableView* view = scene.Place(New<DrawableView>(core::RefPtr<Drawable>(drawable)), 0, 0, 100, 50);
        view->SetKeepAspect(c.keepAspect);
        scene.Frame();
        EXPECT_TRUE(drawable->rect == c.drawn) << c.name << ": (" << drawable->rect.x << ", " << drawable->rect.y
                                               << ", " << drawable->rect.width << ", " << drawable->rect.height << ")";
        EXPECT_EQ(drawable->state, ControlState::None) << c.name;
    }
    uitest::ControlScene scene;
    const core::RefPtr<SizedDrawable> drawable = New<SizedDrawable>();
    DrawableView* view = scene.Place(New<DrawableView>(core::RefPtr<Drawable>(drawable)), 0, 0, 100, 50);
    // The probe starts as Indeterminate, so Disabled below can only have come from the view's
    // draw.
    view->SetEnabled(false);
    scene.Frame();
    EXPECT_EQ(drawable->state, ControlState::Disabled) << "in the view's control state";
}

} // namespace content_button_test
} // namespace foundation::ui
