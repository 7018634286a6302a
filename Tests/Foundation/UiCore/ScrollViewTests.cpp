// The scroll view: geometry per placement, the wheel's axis rules and momentum, panning, keys,
// ScrollToView, the bars it lays out over its content, and its type and markup records.
#include "ControlScene.h"

#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace foundation::ui {
namespace scroll_view_test {

using uitest::New;
using SBV = ScrollBarVisibility;

// A scroll view of 300 x 300 at the stage's origin over one content view of the given size.
struct ScrollScene
{
    // The bar modes and placement are set before the view enters the scene, so its first layout
    // already uses them. The tests read geometry straight after construction.
    ScrollScene(float contentW, float contentH, SBV vertical = SBV::Auto, SBV horizontal = SBV::Auto,
                ScrollBarPlacement placement = ScrollBarPlacement::Overlay)
        : scene(false)
    {
        view = New<ScrollView>();
        view->VerticalScrollBarVisibility.SetValue(vertical);
        view->HorizontalScrollBarVisibility.SetValue(horizontal);
        view->ScrollBarPlacement.SetValue(placement);
        content = New<uitest::ContentView>(core::Float2{contentW, contentH});
        view->AddView(content.Get());
        scene.Place(view, 0, 0, 300, 300);
    }
    // Runs layout again. A changed offset shows in ScrollY at once, but the content's Bounds
    // follow only after this.
    void Layout() { scene.context.UpdateRootView(scene.root.Get()); }
    // Calls the handler directly, without hit testing or routing, and returns whether the view
    // claimed the event.
    bool Wheel(float dx, float dy, KeyModifiers modifiers = KeyModifiers::None)
    {
        MouseWheelEventArgs e;
        e.deltaX = dx;
        e.deltaY = dy;
        e.modifiers = modifiers;
        view->OnMouseWheel(e);
        return e.handled;
    }
    // Like Wheel, goes straight to the handler, so the view needs no focus.
    bool Key(KeyCode key)
    {
        KeyEventArgs e;
        e.key = key;
        view->OnKeyDown(e);
        return e.handled;
    }

    uitest::ControlScene scene;
    core::RefPtr<ScrollView> view;
    core::RefPtr<uitest::ContentView> content;
};

TEST(UiScrollView, GeometryAndTheVerticalBar)
{
    ScrollScene s(200, 1000);
    EXPECT_EQ(s.view->ContentHeight(), 1000.0f);
    EXPECT_EQ(s.view->ContentWidth(), 200.0f);
    // Content less viewport: 1000 - 300 = 700. Across, 200 fits in 300, so the next limit is 0
    // rather than negative.
    EXPECT_EQ(s.view->MaxScrollY(), 700.0f);
    EXPECT_EQ(s.view->MaxScrollX(), 0.0f);
    EXPECT_TRUE(s.view->NeedsVBar());
    EXPECT_FALSE(s.view->NeedsHBar());
    ScrollBar* bar = s.view->VerticalBar();
    EXPECT_EQ(bar->GetVisibility(), Visibility::Visible);
    EXPECT_EQ(s.view->HorizontalBar()->GetVisibility(), Visibility::Gone);
    EXPECT_EQ(bar->MaxValue(), 700.0f);
    EXPECT_EQ(bar->ViewportSize(), 300.0f);
    // The viewport's share of the whole content: 300 / (700 + 300).
    EXPECT_FLOAT_EQ(bar->ThumbRatio(), 0.3f);
    EXPECT_EQ(bar->Parent(), s.view.Get());
    EXPECT_TRUE(bar->IsAttached());
    // The bar is 10 thick and sits at the right edge: 300 - 10.
    EXPECT_EQ(bar->Bounds().x, 290.0f);
    EXPECT_EQ(bar->Bounds().height, 300.0f);
    // The bars come after the children and are hit over the content.
    EXPECT_EQ(s.view->VisualChildCount(), 3u);
    EXPECT_EQ(s.view->GetVisualChild(0), s.content.Get());
    EXPECT_EQ(s.view->GetVisualChild(1), bar);
    EXPECT_EQ(s.view->GetVisualChild(2), s.view->HorizontalBar());
    // An index past the last bar gives null instead of failing.
    EXPECT_EQ(s.view->GetVisualChild(3), nullptr);
    // x = 295 falls within the bar's 290 to 300, where the overlaid bar wins over the content
    // beneath.
    EXPECT_EQ(s.view->HitTest({295, 100}), bar);
    // Dragging the bar moves the content.
    bar->SetValue(350);
    EXPECT_EQ(s.view->ScrollY(), 350.0f);
    // The offset has changed already; this layout moves the content to -350.
    s.Layout();
    EXPECT_EQ(s.content->Bounds().y, -350.0f);
}

TEST(UiScrollView, PlacementDecidesTheViewport)
{
    struct Case
    {
        ScrollBarPlacement placement;
        float viewportW;
        float maxScrollY;
    } cases[] = {
        {ScrollBarPlacement::Overlay, 300, 700},
        {ScrollBarPlacement::Inset, 290, 700},
        {ScrollBarPlacement(7), 300, 700}, // unknown values behave as Overlay
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.placement));
        // The vertical bar is forced visible, so the Inset row has to give up 10 of its width: 300
        // - 10 = 290.
        ScrollScene s(100, 1000, SBV::Visible, SBV::Auto, c.placement);
        EXPECT_EQ(s.view->ViewportWidth(), c.viewportW);
        // The content is 100 wide and fits, so the Auto horizontal bar takes no height in any row.
        EXPECT_EQ(s.view->ViewportHeight(), 300.0f);
        EXPECT_EQ(s.view->MaxScrollY(), c.maxScrollY);
        EXPECT_EQ(s.content->Bounds().width, c.viewportW); // children stretch to the viewport
    }
    // A horizontal bar in Inset placement takes its thickness from the viewport's height.
    ScrollScene wide(1000, 100, SBV::Auto, SBV::Visible, ScrollBarPlacement::Inset);
    EXPECT_EQ(wide.view->ViewportHeight(), 290.0f);
    // The content is only 100 high, so no vertical bar narrows the viewport and the limit is 1000
    // - 300.
    EXPECT_EQ(wide.view->MaxScrollX(), 700.0f);
    EXPECT_EQ(wide.view->HorizontalBar()->Bounds().y, 290.0f);
}

TEST(UiScrollView, WheelNotchAndItsCoast)
{
    ScrollScene s(200, 1000);
    s.view->SetScrollY(200);
    // Sent through the input manager, so this also covers finding the view under the pointer at
    // 100, 100.
    EXPECT_TRUE(s.scene.context.GetInputManager()->ProcessMouseWheel(100, 100, 0, 1, KeyModifiers::None));
    // One notch moves the offset by 40 at once, against the sign of the delta: 200 - 40.
    EXPECT_EQ(s.view->ScrollY(), 160.0f);
    EXPECT_EQ(s.view->Momentum().velocityY, -120.0f);
    // At 60 frames a second: 120 / 60 per frame, shrinking by a tenth each frame, sums to 20.
    for (int frame = 0; frame < 600 && s.view->Momentum().IsActive(); ++frame)
        s.scene.Frame(1.0f / 60.0f);
    // The loop stops after 600 frames at the latest, so a coast that never ended would fail here
    // instead of hanging the test.
    EXPECT_FALSE(s.view->Momentum().IsActive());
    // 160 less the 20 of the coast. The tolerance is there because a coast that shrinks by a tenth
    // each frame is cut off before its full sum.
    EXPECT_NEAR(s.view->ScrollY(), 140.0f, 0.5f);
}

TEST(UiScrollView, WheelAxisRules)
{
    // One row per wheel rule. In scrollX and scrollY, 200 means "unchanged from the start" and not
    // a literal offset; any other number is compared as it stands.
    struct Case
    {
        const char* name;
        float contentW, contentH;
        SBV vertical, horizontal;
        float dx, dy;
        KeyModifiers modifiers;
        bool handled;
        float scrollX, scrollY;
        float velocityX, velocityY;
    } cases[] = {
        {"vertical", 200, 1000, SBV::Auto, SBV::Auto, 0, 1, KeyModifiers::None, true, 200, 160, 0, -120},
        {"Shift turns it horizontal", 1000, 1000, SBV::Auto, SBV::Visible, 0, 1, KeyModifiers::LeftShift, true, 160, 200, -120, 0},
        {"either Shift key", 1000, 1000, SBV::Auto, SBV::Visible, 0, -1, KeyModifiers::RightShift, true, 240, 200, 120, 0},
        {"disabled vertical mode turns it horizontal", 1000, 100, SBV::Disabled, SBV::Visible, 0, 1, KeyModifiers::None, true, 160, 0, -120, 0},
        {"both deltas: horizontal only", 1000, 1000, SBV::Auto, SBV::Visible, 1, 1, KeyModifiers::None, true, 160, 200, -120, 0},
        {"fitting content: unhandled", 100, 100, SBV::Auto, SBV::Auto, 0, 1, KeyModifiers::None, false, 0, 0, 0, 0},
        {"disabled horizontal mode ignores a horizontal delta", 200, 1000, SBV::Auto, SBV::Disabled, 1, 0, KeyModifiers::None, false, 0, 200, 0, 0},
        {"at the top the velocity is still set", 200, 1000, SBV::Auto, SBV::Auto, 0, 10, KeyModifiers::None, true, 200, 0, 0, -1200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new scene for each row, so neither offset nor velocity carries over.
        ScrollScene s(c.contentW, c.contentH, c.vertical, c.horizontal);
        // Each axis clamps by itself: with content 200 wide and 1000 high the start is 0, 200.
        s.view->ScrollTo(200, 200);
        const float startX = s.view->ScrollX(), startY = s.view->ScrollY();
        EXPECT_EQ(s.Wheel(c.dx, c.dy, c.modifiers), c.handled);
        // Swaps the marker 200 for the real start. In the first row startX is 0, so the listed 200
        // checks that x stayed at 0.
        EXPECT_EQ(s.view->ScrollX(), c.scrollX == 200 ? startX : c.scrollX);
        EXPECT_EQ(s.view->ScrollY(), c.scrollY == 200 ? startY : c.scrollY);
        EXPECT_EQ(s.view->Momentum().velocityX, c.velocityX);
        // The velocity is 120 per notch and is not cut by the clamp: ten notches at the top give
        // -1200 although the offset stops at 0.
        EXPECT_EQ(s.view->Momentum().velocityY, c.velocityY);
    }
}

TEST(UiScrollView, KeysScrollAndAreTakenEvenWithoutMovement)
{
    ScrollScene s(200, 1000);
    // The steps run in order on one view, each starting where the last ended. A page is 270, nine
    // tenths of the 300 viewport, and an arrow is 40: 0, 270, 310, 270. After End, Down stays
    // clamped at 700 and PageUp gives 700 - 270 = 430.
    struct Step
    {
        KeyCode key;
        bool handled;
        float scrollY;
    } steps[] = {
        {KeyCode::PageDown, true, 270}, {KeyCode::Down, true, 310}, {KeyCode::Up, true, 270},
        {KeyCode::End, true, 700},      {KeyCode::Down, true, 700}, {KeyCode::PageUp, true, 430},
        {KeyCode::Home, true, 0},       {KeyCode::Up, true, 0},     {KeyCode::Left, false, 0},
        {KeyCode::Right, false, 0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(int(step.key));
        EXPECT_EQ(s.Key(step.key), step.handled);
        EXPECT_EQ(s.view->ScrollY(), step.scrollY);
    }
    // Content that fits: the keys are still taken, nothing moves.
    ScrollScene fits(100, 100);
    EXPECT_TRUE(fits.Key(KeyCode::Down));
    EXPECT_TRUE(fits.Key(KeyCode::End));
    EXPECT_EQ(fits.view->ScrollY(), 0.0f);
    // Home and End stop a coast; the arrows keep it.
    s.view->Momentum().velocityY = 500;
    s.Key(KeyCode::Down);
    EXPECT_TRUE(s.view->Momentum().IsActive());
    s.Key(KeyCode::End);
    EXPECT_FALSE(s.view->Momentum().IsActive());
}

TEST(UiScrollView, PanWithVelocity)
{
    ScrollScene s(200, 1000);
    // Gives the press below a running coast to stop.
    s.view->Momentum().velocityY = 300;
    s.scene.Down(150, 150);
    EXPECT_TRUE(s.view->IsPanning());
    EXPECT_FALSE(s.view->Momentum().IsActive()); // a press stops the coast
    // The view holds the capture while panning; the release further down must give it up.
    EXPECT_EQ(s.scene.context.GetFocusManager()->CapturedView(), s.view.Get());
    // A move of a pixel or less waits; the next one takes the whole distance since.
    s.scene.Move(150, 149);
    // The pointer has moved by just 1, so the offset waits.
    EXPECT_EQ(s.view->ScrollY(), 0.0f);
    s.scene.Move(150, 140);
    // Measured from the press, 150 - 140 = 10, so the pixel held back is not lost. Dragging up
    // scrolls down.
    EXPECT_EQ(s.view->ScrollY(), 10.0f);
    // The move of 10 is taken as one frame's worth at 60 a second: 10 * 60.
    EXPECT_EQ(s.view->Momentum().velocityY, 600.0f);
    EXPECT_EQ(s.view->Momentum().velocityX, 0.0f);
    s.scene.Up(150, 140);
    EXPECT_FALSE(s.view->IsPanning());
    EXPECT_FALSE(s.scene.context.GetFocusManager()->HasCapture());
    s.scene.Frame(1.0f / 60.0f);
    // One frame of coasting adds 600 / 60 = 10 to the 10 already panned.
    EXPECT_EQ(s.view->ScrollY(), 20.0f); // the coast goes on after the release

    // Content that fits does not pan.
    ScrollScene fits(100, 100);
    fits.scene.Down(50, 50);
    EXPECT_FALSE(fits.view->IsPanning());
}

TEST(UiScrollView, ScrollToView)
{
    uitest::ControlScene scene(false);
    core::RefPtr<ScrollView> view = New<ScrollView>();
    core::RefPtr<ViewGroup> content = New<ViewGroup>();
    LayoutStyle size;
    // Narrower than the 300 viewport, so only the vertical offset matters here.
    size.width.Set(SizeSpec::Fixed(280));
    size.height.Set(SizeSpec::Fixed(1000));
    view->AddView(content.Get(), size);
    core::RefPtr<View> below = New<View>();
    content->AddView(below.Get(), uitest::Placed(0, 600, 50, 40));
    core::RefPtr<View> above = New<View>();
    content->AddView(above.Get(), uitest::Placed(0, 100, 50, 40));
    scene.Place(view, 0, 0, 300, 300);
    core::RefPtr<View> outside = New<View>();
    // A sibling of the scroll view, not a descendant, for the call that must be ignored.
    scene.Place(outside, 310, 0, 50, 50);

    // Neither a view outside the content nor null may move the offset or crash.
    view->ScrollToView(outside.Get());
    view->ScrollToView(nullptr);
    EXPECT_EQ(view->ScrollY(), 0.0f);
    // Bottom edges aligned.
    view->ScrollToView(below.Get());
    // The target ends at 600 + 40 = 640, and 640 - 300 puts that edge at the bottom of the
    // viewport.
    EXPECT_EQ(view->ScrollY(), 340.0f);
    // Arranges the content at the new offset before the next calls look at where the targets are.
    scene.context.UpdateRootView(scene.root.Get());
    // Already visible: nothing moves.
    view->ScrollToView(below.Get());
    EXPECT_EQ(view->ScrollY(), 340.0f);
    // Above the viewport: top edges aligned.
    view->ScrollToView(above.Get());
    // The viewport covers 340 to 640 and the target starts at 100, so the offset drops to 100.
    EXPECT_EQ(view->ScrollY(), 100.0f);
    // The scroll view is not part of its own content, so asking for itself changes nothing.
    view->ScrollToView(view.Get());
    EXPECT_EQ(view->ScrollY(), 100.0f);
}

TEST(UiScrollView, OffsetsClampAndBadThicknessIsRefused)
{
    ScrollScene s(200, 1000);
    s.view->SetScrollY(5000);
    EXPECT_EQ(s.view->ScrollY(), 700.0f);
    // NaN is ignored and the last good offset stays; it is neither stored nor turned into 0.
    s.view->SetScrollY(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.view->ScrollY(), 700.0f);
    s.view->ScrollBy(0, -100);
    EXPECT_EQ(s.view->ScrollY(), 600.0f);
    s.view->ScrollToTop();
    EXPECT_EQ(s.view->ScrollY(), 0.0f);
    s.view->ScrollToBottom();
    EXPECT_EQ(s.view->ScrollY(), 700.0f);
    // Each bad value leaves the earlier 10 in place. A clamp would have turned -1 into 0, so this
    // tells refusal from clamping.
    for (float bad : {-1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        s.view->ScrollBarThickness.SetValue(bad);
        EXPECT_EQ(s.view->ScrollBarThickness.Value(), 10.0f);
    }
    // Shrinking content pulls the offset back into range on the next layout.
    s.content = New<uitest::ContentView>(core::Float2{200, 400});
    // The offset is still 700 from ScrollToBottom when the taller content is replaced.
    s.view->RemoveAllViews();
    s.view->AddView(s.content.Get());
    s.Layout();
    // The new limit is 400 - 300 = 100, and the layout brings 700 down to it.
    EXPECT_EQ(s.view->ScrollY(), 100.0f);
}

TEST(UiScrollView, UnboundedRoomTakesTheContentSize)
{
    // Measured on its own, without a scene or a root, so only the constraints decide the size.
    core::RefPtr<ScrollView> view = New<ScrollView>();
    view->AddView(New<uitest::ContentView>(core::Float2{120, 800}).Get());
    // Default constraints set no upper bound, so there is no viewport to fill and the content's
    // own size is taken.
    view->Measure(BoxConstraints{});
    EXPECT_EQ(view->MeasuredSize().x, 120.0f);
    EXPECT_EQ(view->MeasuredSize().y, 800.0f);
    // With bounds the view fills them whatever the content: 300 although the content is 120 wide,
    // 200 although it is 800 high.
    view->Measure(BoxConstraints{0, 300, 0, 200});
    EXPECT_EQ(view->MeasuredSize().x, 300.0f);
    EXPECT_EQ(view->MeasuredSize().y, 200.0f);
}

TEST(UiScrollView, TypeAndMarkupRecords)
{
    EXPECT_STREQ(ScrollView::StaticType().name, "ScrollView");
    EXPECT_STREQ(ScrollView::StaticType().ns, "rtti::ui");
    EXPECT_EQ(ScrollView::StaticType().base, &ViewGroup::StaticType());
    // Registration has to come before the lookup by name below.
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"ScrollView"), &ScrollView::StaticType());
    // The loader is initialised first so that the registry can create the view by its markup name.
    MarkupLoader::Initialize();
    core::RefPtr<View> made = MarkupRegistry::CreateView(u8"ScrollView", core::DefaultAllocator());
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &ScrollView::StaticType());
}

} // namespace scroll_view_test
} // namespace foundation::ui
