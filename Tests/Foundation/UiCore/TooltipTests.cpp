// Tooltips through the real context, input routing and popup layer, on a simulated clock: the rest
// before a tooltip opens and the time it stays, the owner search up the tree, presses, placement
// with its flips and clamps, providers, and a tooltip outliving its owner or its context.
#include "InputSupport.h"

#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/TooltipManager.h"
#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::New;
using uitest::Placed;

namespace {

// Builds its tooltip content itself; null while `content` is null.
class ProvidingView : public View, public ITooltipProvider
{
public:
    ITooltipProvider* AsTooltipProvider() override { return this; }
    core::RefPtr<View> GetTooltipContent() override
    {
        ++asked;
        return content;
    }

    core::RefPtr<View> content;
    int asked = 0;
};

// A root of 800 x 600 with a group of placed views: "owner" with tooltip text and a child
// "plain" without any, "other" with its own text, and a provider.
struct TooltipScene
{
    explicit TooltipScene(float width = 800, float height = 600)
    {
        root = uitest::NewRoot(context, width, height);
        content = New<ViewGroup>();
        root->AddView(content.Get());
        owner = New<ViewGroup>();
        owner->SetTooltipText(u8"Saves the game");
        content->AddView(owner.Get(), Placed(100, 100, 200, 100));
        plain = New<View>();
        owner->AddView(plain.Get(), Placed(10, 10, 50, 50));
        other = New<View>();
        other->SetTooltipText(u8"Loads a game");
        content->AddView(other.Get(), Placed(400, 100, 100, 50));
        provider = New<ProvidingView>();
        content->AddView(provider.Get(), Placed(100, 300, 100, 50));
        Frame(0.0f);
    }
    ~TooltipScene() { context.RemoveRootView(root.Get()); }

    TooltipManager& Tips() { return *context.Tooltips(); }
    InputManager& Input() { return *context.GetInputManager(); }
    PopupLayer& Layer() { return *root->GetPopupLayer(); }
    void Frame(float dt)
    {
        context.BeginFrame(dt);
        context.UpdateRootView(root.Get());
    }
    void Move(float x, float y) { Input().ProcessMouseMove(x, y); }
    void Press(float x, float y)
    {
        Input().ProcessMouseDown(MouseButton::Left, x, y, 1.0f);
        Input().ProcessMouseUp(MouseButton::Left, x, y);
    }
    // The tooltip's entry position in the layer; (-1, -1) when it is not open.
    core::Float2 Shown()
    {
        for (uint64_t i = 0; i < Layer().PopupCount(); ++i)
            if (Layer().EntryAt(i).view.Get() == Tips().GetTooltipView())
                return {Layer().EntryAt(i).x, Layer().EntryAt(i).y};
        return {-1, -1};
    }
    bool Open() { return Tips().IsVisible() && Shown().x >= 0.0f; }

    UIContext context{core::DefaultAllocator()};
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> content;
    core::RefPtr<ViewGroup> owner;
    core::RefPtr<View> plain;
    core::RefPtr<View> other;
    core::RefPtr<ProvidingView> provider;
};

// A view of a fixed content size, as tooltip content of a known size.
core::RefPtr<View> Block(float width, float height) { return New<uitest::ContentView>(core::Float2{width, height}); }

} // namespace

TEST(UiTooltips, OpensAfterTheRestAndClosesAfterTheDisplayTime)
{
    struct Step
    {
        float dt;
        bool open;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"0.49 s is too short", {{0.49f, false}, {0.0f, false}}},
        {"0.5 s at once is enough", {{0.5f, true}}},
        {"two quarters reach the delay exactly", {{0.25f, false}, {0.25f, true}}},
        {"open for 5.0 s, then open again 0.5 s later",
         {{0.5f, true}, {2.5f, true}, {2.0f, true}, {0.49f, true}, {0.01f, false}, {0.25f, false}, {0.25f, true}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TooltipScene s;
        s.Move(150, 150);
        EXPECT_EQ(s.Tips().Target(), s.owner->Id());
        for (uint64_t i = 0; i < c.steps.size(); ++i)
        {
            s.Frame(c.steps[i].dt);
            EXPECT_EQ(s.Open(), c.steps[i].open) << "after step " << i;
        }
    }

    // Once open the display time counts and the rest does not; closing resets the rest.
    TooltipScene s;
    s.Move(150, 150);
    s.Frame(0.5f);
    s.Frame(1.0f);
    EXPECT_FLOAT_EQ(s.Tips().ShownTime(), 1.0f);
    EXPECT_FLOAT_EQ(s.Tips().HoverTime(), 0.5f);
    s.Frame(4.0f);
    EXPECT_FALSE(s.Tips().IsVisible());
    EXPECT_EQ(s.Tips().HoverTime(), 0.0f);
    EXPECT_EQ(s.Tips().Target(), s.owner->Id());
    EXPECT_EQ(s.Layer().PopupCount(), 0u);
}

TEST(UiTooltips, TheOwnerIsTheNearestViewWithATooltip)
{
    TooltipScene s;
    // Nothing: idle, and time passes without effect.
    s.Move(700, 500);
    s.Frame(1.0f);
    EXPECT_FALSE(s.Tips().Target().IsValid());
    EXPECT_FALSE(s.Tips().IsVisible());

    // The owner, then its child without text: the same target, the rest goes on.
    s.Move(250, 150);
    s.Frame(0.25f);
    s.Move(120, 120);
    EXPECT_EQ(s.Input().HoveredId(), s.plain->Id());
    EXPECT_EQ(s.Tips().Target(), s.owner->Id());
    EXPECT_FLOAT_EQ(s.Tips().HoverTime(), 0.25f);
    s.Frame(0.25f);
    EXPECT_TRUE(s.Open());
    auto* label = core::Cast<Label>(s.Tips().GetTooltipView()->Content());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->Text.Value().GetView() == core::StringView(u8"Saves the game"));

    // Another owner closes it and starts over, with the same tooltip view and a new label.
    TooltipView* view = s.Tips().GetTooltipView();
    s.Move(450, 120);
    EXPECT_FALSE(s.Tips().IsVisible());
    EXPECT_EQ(s.Layer().PopupCount(), 0u);
    EXPECT_EQ(s.Tips().Target(), s.other->Id());
    EXPECT_EQ(s.Tips().HoverTime(), 0.0f);
    s.Frame(0.5f);
    EXPECT_TRUE(s.Open());
    EXPECT_EQ(s.Tips().GetTooltipView(), view);
    label = core::Cast<Label>(view->Content());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->Text.Value().GetView() == core::StringView(u8"Loads a game"));
    EXPECT_EQ(view->ChildCount(), 1u);

    // Leaving the UI closes it.
    s.Input().ClearHover();
    EXPECT_FALSE(s.Tips().IsVisible());
    EXPECT_FALSE(s.Tips().Target().IsValid());
    EXPECT_EQ(s.Layer().PopupCount(), 0u);
}

TEST(UiTooltips, PressesCloseAPlainTooltipButNotAnInteractiveOnePressedInside)
{
    struct Case
    {
        const char* name;
        bool interactive;
        core::Float2 press;
        // The pointer moves to the press point first.
        bool moveFirst;
        bool staysOpen;
        // Closed with the owner still under the pointer: open again after a further rest.
        bool reopens;
    };
    // The owner is at (100, 100, 200, 100); with the pointer at (150, 150) its tooltip opens at
    // (162, 157), 40 x 28, over the owner.
    const Case cases[] = {
        {"plain, press on the owner", false, {150, 150}, true, false, true},
        {"plain, press on the tooltip", false, {170, 165}, true, false, true},
        {"plain, press elsewhere", false, {700, 500}, false, false, false},
        {"interactive, press inside it", true, {170, 165}, true, true, false},
        {"interactive, press on the owner", true, {150, 150}, true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TooltipScene s;
        s.provider->SetTooltipInteractive(c.interactive);
        s.provider->SetTooltipPlacement(int32_t(TooltipPlacement::AtPointer));
        s.provider->content = Block(24, 20);
        s.provider->SetLayout(Placed(100, 100, 200, 100));
        s.Frame(0.0f);
        s.Move(150, 150);
        s.Frame(0.5f);
        ASSERT_TRUE(s.Open());
        EXPECT_EQ(s.Shown(), (core::Float2{162, 157}));
        s.Frame(0.0f);
        EXPECT_EQ(s.Tips().GetTooltipView()->Bounds(), (core::Rectangle{162, 157, 40, 28}));
        EXPECT_EQ(s.Tips().GetTooltipView()->IsHitTestVisible(), c.interactive);
        EXPECT_EQ(s.Tips().GetTooltipView()->IsHitTestSelf(), c.interactive);

        if (c.moveFirst)
            s.Move(c.press.x, c.press.y);
        EXPECT_TRUE(s.Open());
        // Only an interactive tooltip takes the pointer; a plain one leaves the owner hovered.
        if (c.press.x == 170)
        {
            View* hovered = s.context.GetViewById(s.Input().HoveredId());
            EXPECT_EQ(s.Tips().IsTooltipOrDescendant(hovered), c.interactive);
            EXPECT_EQ(hovered == s.provider.Get(), !c.interactive);
        }
        s.Press(c.press.x, c.press.y);
        EXPECT_EQ(s.Open(), c.staysOpen);
        if (c.reopens)
        {
            EXPECT_EQ(s.Tips().HoverTime(), 0.0f);
            s.Frame(0.49f);
            EXPECT_FALSE(s.Open());
            s.Frame(0.01f);
            EXPECT_TRUE(s.Open());
        }
        if (c.staysOpen)
        {
            s.Frame(1.0f);
            EXPECT_FLOAT_EQ(s.Tips().ShownTime(), 1.0f);
        }
    }
}

TEST(UiTooltips, PlacementFlipsAtTheEdgesAndClampsIntoTheRoot)
{
    struct Case
    {
        const char* name;
        TooltipPlacement placement;
        core::Rectangle anchor;
        core::Float2 size;
        core::Float2 expected;
    };
    const core::Rectangle bounds{0, 0, 800, 600};
    const Case cases[] = {
        {"below", TooltipPlacement::Below, {100, 100, 50, 20}, {80, 30}, {100, 120}},
        {"below at the bottom: above", TooltipPlacement::Below, {100, 560, 50, 20}, {80, 30}, {100, 530}},
        {"below, exactly fitting", TooltipPlacement::Below, {100, 550, 50, 20}, {80, 30}, {100, 570}},
        {"above", TooltipPlacement::Above, {100, 100, 50, 20}, {80, 30}, {100, 70}},
        {"above at the top: below", TooltipPlacement::Above, {100, 10, 50, 20}, {80, 30}, {100, 30}},
        {"right", TooltipPlacement::Right, {100, 100, 50, 20}, {80, 30}, {150, 100}},
        {"right at the right edge: left", TooltipPlacement::Right, {700, 100, 50, 20}, {80, 30}, {620, 100}},
        {"left", TooltipPlacement::Left, {100, 100, 50, 20}, {80, 30}, {20, 100}},
        {"left at the left edge: right", TooltipPlacement::Left, {40, 100, 50, 20}, {80, 30}, {90, 100}},
        {"below near the right edge: shifted in", TooltipPlacement::Below, {780, 100, 20, 20}, {80, 30}, {720, 120}},
        {"wider than the root: x = 0", TooltipPlacement::Below, {300, 100, 50, 20}, {900, 30}, {0, 120}},
        {"taller than the root: y = 0", TooltipPlacement::Right, {100, 100, 50, 20}, {80, 700}, {150, 0}},
        {"at the pointer", TooltipPlacement::AtPointer, {112, 106, 0, 1}, {60, 40}, {112, 107}},
        {"at the pointer near the bottom: above it", TooltipPlacement::AtPointer, {112, 586, 0, 1}, {60, 40}, {112, 546}},
        {"an unknown placement", TooltipPlacement(7), {100, 100, 50, 20}, {80, 30}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TooltipManager::PositionTooltip(c.placement, c.anchor.x, c.anchor.y, c.anchor.width, c.anchor.height,
                                                  c.size, bounds),
                  c.expected)
            << c.name;
    // Bounds off the origin clamp to their own edges.
    EXPECT_EQ(TooltipManager::PositionTooltip(TooltipPlacement::Below, 0, 0, 10, 10, {30, 30}, {50, 60, 100, 100}),
              (core::Float2{50, 60}));
}

TEST(UiTooltips, ShownTooltipsArePlacedByTheirOwnersPlacement)
{
    struct Case
    {
        const char* name;
        TooltipPlacement placement;
        core::Rectangle owner;
        core::Float2 pointer;
        core::Float2 expected;
    };
    // The content is 44 x 32, so the tooltip is 60 x 40.
    const Case cases[] = {
        {"below", TooltipPlacement::Below, {100, 100, 100, 50}, {150, 120}, {100, 150}},
        {"below at the bottom edge: above", TooltipPlacement::Below, {100, 560, 100, 40}, {150, 580}, {100, 520}},
        {"right near the right edge: left", TooltipPlacement::Right, {720, 100, 60, 50}, {750, 120}, {660, 100}},
        {"at the pointer (100, 100)", TooltipPlacement::AtPointer, {50, 50, 100, 100}, {100, 100}, {112, 107}},
        {"at the pointer near the bottom", TooltipPlacement::AtPointer, {50, 500, 100, 100}, {100, 580}, {112, 546}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TooltipScene s;
        s.provider->content = Block(44, 32);
        s.provider->SetTooltipPlacement(int32_t(c.placement));
        s.provider->SetLayout(Placed(c.owner.x, c.owner.y, c.owner.width, c.owner.height));
        s.Frame(0.0f);
        s.Move(c.pointer.x, c.pointer.y);
        ASSERT_EQ(s.Tips().Target(), s.provider->Id());
        s.Frame(0.5f);
        EXPECT_EQ(s.Shown(), c.expected);
        EXPECT_EQ(s.Tips().GetTooltipView()->MeasuredSize(), (core::Float2{60, 40}));
    }

    // Wider than the root: at x = 0.
    TooltipScene s(300, 200);
    s.provider->content = Block(400, 20);
    s.provider->SetLayout(Placed(100, 50, 50, 20));
    s.Frame(0.0f);
    s.Move(110, 60);
    s.Frame(0.5f);
    EXPECT_EQ(s.Shown(), (core::Float2{0, 70}));
    EXPECT_EQ(s.Tips().GetTooltipView()->MeasuredSize(), (core::Float2{300, 28}));
}

TEST(UiTooltips, AProviderWithoutContentShowsNothing)
{
    TooltipScene s;
    // The provider wins over text.
    s.provider->SetTooltipText(u8"never shown");
    s.Move(150, 320);
    ASSERT_EQ(s.Tips().Target(), s.provider->Id());
    for (int i = 0; i < 4; ++i)
        s.Frame(0.5f);
    EXPECT_FALSE(s.Tips().IsVisible());
    EXPECT_EQ(s.root->PeekPopupLayer() ? s.Layer().PopupCount() : 0u, 0u);
    EXPECT_EQ(s.provider->asked, 4);

    // Asked again every frame: content given later shows at once.
    s.provider->content = Block(10, 10);
    s.Frame(0.016f);
    EXPECT_TRUE(s.Open());
    EXPECT_EQ(s.Tips().GetTooltipView()->Content(), s.provider->content.Get());
    // Text that became empty shows nothing either.
    s.Move(450, 120);
    s.other->SetTooltipText({});
    s.Frame(1.0f);
    EXPECT_FALSE(s.Tips().IsVisible());
}

TEST(UiTooltips, OwnersThatGoAwayLeaveNoTooltipBehind)
{
    // Pending: the target is forgotten.
    {
        TooltipScene s;
        s.Move(450, 120);
        s.content->RemoveView(s.other.Get());
        EXPECT_FALSE(s.Tips().Target().IsValid());
        s.Frame(1.0f);
        EXPECT_FALSE(s.Tips().IsVisible());
    }
    // Open: it closes with the next frame, though the pointer rests where the owner was.
    {
        TooltipScene s;
        s.Move(450, 120);
        s.Frame(0.5f);
        ASSERT_TRUE(s.Open());
        s.content->RemoveView(s.other.Get());
        s.Frame(0.016f);
        EXPECT_FALSE(s.Tips().IsVisible());
        EXPECT_EQ(s.Layer().PopupCount(), 0u);
    }
    // Without an input root nothing opens.
    {
        TooltipScene s;
        s.Move(450, 120);
        s.context.SetActiveInputRoot(nullptr);
        s.Frame(1.0f);
        EXPECT_FALSE(s.Tips().IsVisible());
        EXPECT_EQ(s.root->PeekPopupLayer() ? s.Layer().PopupCount() : 0u, 0u);
    }
}

TEST(UiTooltips, AContextDestroyedWithATooltipOpenLeavesTheLayerClean)
{
    // The host takes its root out of the context first, as it must; the root outlives the context
    // with the tooltip still in its layer until the manager goes.
    core::RefPtr<RootView> root;
    {
        UIContext context(core::DefaultAllocator());
        root = uitest::NewRoot(context, 400, 300);
        core::RefPtr<View> owner = New<View>();
        owner->SetTooltipText(u8"tip");
        root->AddView(owner.Get());
        context.UpdateRootView(root.Get());
        context.GetInputManager()->ProcessMouseMove(10, 10);
        context.BeginFrame(0.5f);
        ASSERT_TRUE(context.Tooltips()->IsVisible());
        ASSERT_EQ(root->GetPopupLayer()->PopupCount(), 1u);
        context.RemoveRootView(root.Get());
        EXPECT_EQ(context.Tooltips()->GetTooltipView()->Context(), nullptr);
    }
    EXPECT_EQ(root->GetPopupLayer()->PopupCount(), 0u);
    root = nullptr;
}
