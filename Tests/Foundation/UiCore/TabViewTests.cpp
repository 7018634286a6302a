// Tab views through the real input manager: the selection and its events as tabs come and go,
// presses on tabs and close boxes (and on a disabled view), the arrow keys at the ends, tab and
// strip sizes with and without a font, the four placements, and the strip's wheel scroll and
// following of the selection.
#include "ControlScene.h"
#include "MarkupSupport.h"

#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::ui {
namespace tabview_test {

using uitest::New;

// A tab view in a scene, with its events recorded in order. Contents stay in the vector after
// their tabs are removed, so an index into it keeps naming the same tab while the view's own
// indices shift.
struct Tabs
{
    // The default closable index of -1 matches no tab, so none gets a close box.
    explicit Tabs(int count, bool withFonts = true, int closable = -1) : scene(withFonts)
    {
        view = New<TabView>();
        // Subscribed before the first tab is added, so the selection that adding it causes is
        // recorded too. The handlers capture this, so the fixture must stay where it was built.
        view->SelectionChanged.Add([this](TabView* v, int i) {
            EXPECT_EQ(v, view.Get());
            selections.push_back(i);
        });
        // Only records the request. Nothing here removes the tab, which lets the tests see that
        // the view does not do so itself.
        view->TabCloseRequested.Add([this](TabView*, int i) { closes.push_back(i); });
        for (int i = 0; i < count; ++i)
            Add(i == closable);
        // The view sits at (10, 10) in the scene, so a point given in the view's coordinates needs
        // 10 added on each axis before it is sent as input.
        scene.Place(view, 10, 10, 300, 100);
    }
    // Titles "T0", "T1", ...; the tab's index names its content too.
    void Add(bool closable)
    {
        const int i = int(contents.size());
        // The vector keeps its own reference, so a content can still be inspected after its tab
        // has gone.
        contents.push_back(New<uitest::ContentView>(core::Float2{20.0f, 20.0f}));
        const std::string title = "T" + std::to_string(i);
        view->AddTab(core::StringView(reinterpret_cast<const char8_t*>(title.data()), title.size()),
                     contents.back().Get(), closable);
    }
    // The indices of the contents still in the view that are visible.
    std::vector<int> Visible() const
    {
        std::vector<int> shown;
        // Both conditions matter: a removed content has no place in the view whatever its
        // visibility says, and a content still in the view may be hidden.
        for (size_t i = 0; i < contents.size(); ++i)
            if (contents[i]->Parent() == view.Get() && contents[i]->GetVisibility() == Visibility::Visible)
                shown.push_back(int(i));
        return shown;
    }
    // Runs the update that brings tab rectangles and strip scroll up to date after a change; tests
    // call it before reading either.
    void Layout() { scene.context.UpdateRootView(scene.root.Get()); }

    // Declared first, so it is destroyed last, after the references below have been released.
    uitest::ControlScene scene;
    core::RefPtr<TabView> view;
    std::vector<core::RefPtr<uitest::ContentView>> contents;
    std::vector<int> selections;
    std::vector<int> closes;
};

TEST(UiTabView, TheFirstTabIsSelectedOnceAndOnlyItsContentShows)
{
    Tabs t(3);
    EXPECT_EQ(t.view->SelectedIndex(), 0);
    // Three tabs are added but only the first raises the event; later additions leave the
    // selection alone.
    EXPECT_EQ(t.selections, (std::vector<int>{0}));
    EXPECT_EQ(t.Visible(), (std::vector<int>{0}));
    // In the view's coordinates: the strip takes 28 of the 100 height and leaves 72 for the
    // content.
    EXPECT_EQ(t.contents[0]->Bounds(), (core::Rectangle{0, 28, 300, 72}));
    // A tab without content is refused with -1 and leaves the count unchanged.
    EXPECT_EQ(t.view->AddTab(u8"none", nullptr), -1);
    EXPECT_EQ(t.view->TabCount(), 3);
}

TEST(UiTabView, RemovingATabKeepsTheSelectionOnTheSameTabOrAnnouncesTheNewOne)
{
    struct Case
    {
        const char* name;
        int select;
        // Removed one after another, each index counted against the tabs left at that moment.
        std::vector<int> removals;
        int expected;
        int expectedContent; // -1 for none
        // Only what the removals raise. An index that shifts while the same tab stays selected
        // raises nothing.
        std::vector<int> events;
    };
    // Removing selected tab 2 of five keeps index 2, which now names content 3, and announces it.
    // For the last row, selection 2 slides silently to 1 and 0 over two removals; the third
    // removes the selected tab and announces 0, the fourth does so again, and the fifth announces
    // -1.
    const Case cases[] = {
        {"before the selection", 2, {0}, 1, 2, {}},
        {"after the selection", 2, {4}, 2, 2, {}},
        {"out of range", 2, {-1, 5}, 2, 2, {}},
        {"the selected tab", 2, {2}, 2, 3, {2}},
        {"the selected last tab", 4, {4}, 3, 3, {3}},
        {"every tab", 2, {0, 0, 0, 0, 0}, -1, -1, {0, 0, -1}},
    };
    for (const Case& c : cases)
    {
        Tabs t(5);
        t.view->SetSelectedIndex(c.select);
        // Drops the events of building the view and of choosing the starting tab.
        t.selections.clear();
        for (int i : c.removals)
            t.view->RemoveTab(i);
        EXPECT_EQ(t.view->SelectedIndex(), c.expected) << c.name;
        EXPECT_EQ(t.selections, c.events) << c.name;
        std::vector<int> shown;
        if (c.expectedContent >= 0)
            shown.push_back(c.expectedContent);
        EXPECT_EQ(t.Visible(), shown) << c.name;
        // TabAt is only called with a valid index, so the emptied view is skipped.
        if (c.expected >= 0)
        {
            EXPECT_EQ(t.view->TabAt(c.expected).content, t.contents[size_t(c.expectedContent)].Get()) << c.name;
        }
    }
}

TEST(UiTabView, PressesSelectTabsOrAskToCloseThem)
{
    // Mono font at 14: "T0" is 14 wide, so tab 0 is 50 (the minimum) and the closable tab 1 is
    // 14 + 24 + 16 = 54, at x 50; its close box spans x 88..100 and y 8..20.
    struct Case
    {
        const char* name;
        float x, y;
        bool enabled;
        bool taken;
        int selected;
        std::vector<int> closes;
    };
    // The close box includes its left and top edges, since (88, 8) asks to close while x 87.5 and
    // y 21 select the tab. Asking to close leaves the selection at 0. Presses past the tabs, on
    // the content or on a disabled view are not taken.
    const Case cases[] = {
        {"first tab", 20, 14, true, true, 0, {}},
        {"second tab", 60, 14, true, true, 1, {}},
        {"close box", 94, 14, true, true, 0, {1}},
        {"close box corner", 88, 8, true, true, 0, {1}},
        {"left of the close box", 87.5f, 14, true, true, 1, {}},
        {"below the close box", 94, 21, true, true, 1, {}},
        {"strip past the tabs", 200, 14, true, false, 0, {}},
        {"content", 60, 40, true, false, 0, {}},
        {"disabled tab", 60, 14, false, false, 0, {}},
        {"disabled close box", 94, 14, false, false, 0, {}},
    };
    for (const Case& c : cases)
    {
        Tabs t(3, true, 1);
        // Pins down the layout that the press points assume, so a change in tab widths stops here
        // instead of showing up as puzzling presses.
        ASSERT_EQ(t.view->TabRects()[1], (core::Rectangle{50, 0, 54, 28}));
        t.view->SetEnabled(c.enabled);
        t.scene.Down(10 + c.x, 10 + c.y);
        EXPECT_EQ(t.scene.Input().MouseRecord().handled, c.taken) << c.name;
        EXPECT_EQ(t.view->SelectedIndex(), c.selected) << c.name;
        EXPECT_EQ(t.closes, c.closes) << c.name;
        // The count stays at 3 even after a close request: removing the tab is left to whoever
        // handles the event.
        EXPECT_EQ(t.view->TabCount(), 3) << c.name;
    }

    // Hover follows the pointer over the tabs only.
    Tabs t(3);
    // Scene (70, 20) is (60, 10) in the view, inside tab 1, which spans 50 to 100. The second move
    // lands at y 50, on the content, and clears the hover.
    t.scene.Move(70, 20);
    EXPECT_EQ(t.view->HoveredTabIndex(), 1);
    t.scene.Move(70, 60);
    EXPECT_EQ(t.view->HoveredTabIndex(), -1);
}

TEST(UiTabView, AHandlerMayDestroyTheViewItHears)
{
    for (const float x : {60.0f, 94.0f}) // a tab, then its close box
    {
        Tabs t(3, true, 1);
        // Removes the view from the stage and drops the fixture's reference while the event is
        // still being raised, so the code raising it cannot count on the view existing once the
        // handler returns.
        auto drop = [&t](TabView*, int) {
            t.scene.stage->RemoveView(t.view.Get());
            t.view = nullptr;
        };
        t.view->SelectionChanged.Add(drop);
        t.view->TabCloseRequested.Add(drop);
        // Scene y 20 is 10 in the view, which lies in both the tab and the close box (8 to 20).
        // One handler serves both events: x 60 raises the selection, x 94 the close request.
        t.scene.Down(10 + x, 20);
        EXPECT_EQ(t.view, nullptr) << x;
        // A full frame afterwards exercises whatever input or layout state might still refer to
        // the removed view.
        t.scene.Frame();
    }
}

TEST(UiTabView, ArrowKeysMoveTheSelectionAndAreTakenAtTheEnds)
{
    struct Case
    {
        int count, start;
        KeyCode key;
        bool taken;
        int selected;
    };
    // At either end the key is taken but the selection stays put, without wrapping round. Up is
    // left alone with the default placement, and a view without tabs takes nothing and stays at
    // -1.
    const Case cases[] = {
        {3, 0, KeyCode::Left, true, 0},  {3, 2, KeyCode::Right, true, 2}, {3, 0, KeyCode::Right, true, 1},
        {3, 2, KeyCode::Left, true, 1},  {3, 1, KeyCode::Up, false, 1},   {0, -1, KeyCode::Right, false, -1},
    };
    for (const Case& c : cases)
    {
        Tabs t(c.count);
        t.view->SetSelectedIndex(c.start);
        KeyEventArgs e;
        e.key = c.key;
        // Called directly, so the result does not depend on which view has the focus.
        t.view->OnKeyDown(e);
        EXPECT_EQ(e.handled, c.taken) << c.count << " " << c.start << " " << int(c.key);
        EXPECT_EQ(t.view->SelectedIndex(), c.selected) << c.count << " " << c.start << " " << int(c.key);
    }
}

TEST(UiTabView, TabWidthsFollowTheTitlesWithAMinimum)
{
    struct Case
    {
        const char* name;
        bool withFonts;
        bool closable;
        // A width is the title plus 24, plus 16 for a close box, and at least 50: "abc" gives 30 +
        // 24 = 54, or 70 when closable, while "a" gives 34 and is raised to 50. Without a font
        // there is nothing to measure, so a tab is 80, or 96 when closable.
        float first, second;
    };
    // At 20 px a mono glyph is 10 wide: "abc" 30, "a" 10.
    const Case cases[] = {
        {"titles", true, false, 54, 50},
        {"closable titles", true, true, 70, 50},
        {"no font", false, false, 80, 80},
        {"no font closable", false, true, 96, 80},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene(c.withFonts);
        core::RefPtr<TabView> view = New<TabView>();
        view->SetStyle(StyleProperty::FontSize, 20.0f);
        core::RefPtr<View> a = New<View>();
        core::RefPtr<View> b = New<View>();
        view->AddTab(u8"abc", a.Get(), c.closable);
        view->AddTab(u8"a", b.Get());
        scene.Place(view, 0, 0, 300, 100);
        ASSERT_EQ(view->TabRects().Size(), 2u) << c.name;
        EXPECT_EQ(view->TabRects()[0], (core::Rectangle{0, 0, c.first, 28})) << c.name;
        // The second tab starts where the first ends, so its x follows the first one's width.
        EXPECT_EQ(view->TabRects()[1], (core::Rectangle{c.first, 0, c.second, 28})) << c.name;
    }
}

TEST(UiTabView, PlacementsPutTheStripOnTheirEdge)
{
    struct Case
    {
        TabPlacement placement;
        bool withFonts;
        // All in the view's coordinates. On the left or right the strip is as wide as its widest
        // tab and the tabs stack 28 high, so the second starts at y 28 and the content keeps 300 -
        // 54 = 246.
        core::Rectangle strip, content, secondTab;
    };
    // "abc" at 20 px: a vertical strip is 30 + 24 wide, 100 without a font.
    const Case cases[] = {
        {TabPlacement::Top, true, {0, 0, 300, 28}, {0, 28, 300, 72}, {54, 0, 50, 28}},
        {TabPlacement::Bottom, true, {0, 72, 300, 28}, {0, 0, 300, 72}, {54, 72, 50, 28}},
        {TabPlacement::Left, true, {0, 0, 54, 100}, {54, 0, 246, 100}, {0, 28, 54, 28}},
        {TabPlacement::Right, true, {246, 0, 54, 100}, {0, 0, 246, 100}, {246, 28, 54, 28}},
        {TabPlacement::Left, false, {0, 0, 100, 100}, {100, 0, 200, 100}, {0, 28, 100, 28}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene(c.withFonts);
        core::RefPtr<TabView> view = New<TabView>();
        view->SetStyle(StyleProperty::FontSize, 20.0f);
        view->Placement.SetValue(c.placement);
        core::RefPtr<View> a = New<View>();
        core::RefPtr<View> b = New<View>();
        view->AddTab(u8"abc", a.Get());
        view->AddTab(u8"a", b.Get());
        scene.Place(view, 0, 0, 300, 100);
        const int p = int(c.placement);
        EXPECT_EQ(view->StripRect(), c.strip) << p;
        EXPECT_EQ(view->ContentRect(), c.content) << p;
        EXPECT_EQ(view->TabRects()[1], c.secondTab) << p;
        EXPECT_EQ(a->Bounds(), c.content) << p;
        scene.Frame(); // draws every region without complaint
    }

    // Corners facing the content (tab) or the strip (content) are squared.
    TabView view;
    // Four different radii, so a corner that is swapped or dropped cannot go unnoticed.
    const vg::CornerRadii r{1, 2, 3, 4};
    const struct
    {
        // Tab and content split the corners between them: under each placement every corner is
        // kept by exactly one of the two and is 0 in the other.
        TabPlacement placement;
        vg::CornerRadii tab, content;
    } masks[] = {
        {TabPlacement::Top, {1, 2, 0, 0}, {0, 0, 3, 4}},
        {TabPlacement::Bottom, {0, 0, 3, 4}, {1, 2, 0, 0}},
        {TabPlacement::Left, {1, 0, 0, 4}, {0, 2, 3, 0}},
        {TabPlacement::Right, {0, 2, 3, 0}, {1, 0, 0, 4}},
    };
    for (const auto& m : masks)
    {
        view.Placement.SetValue(m.placement);
        const vg::CornerRadii tab = view.MaskRadiiForTab(r);
        const vg::CornerRadii content = view.MaskRadiiForContent(r);
        EXPECT_TRUE(tab.topLeft == m.tab.topLeft && tab.topRight == m.tab.topRight &&
                    tab.bottomRight == m.tab.bottomRight && tab.bottomLeft == m.tab.bottomLeft)
            << int(m.placement);
        EXPECT_TRUE(content.topLeft == m.content.topLeft && content.topRight == m.content.topRight &&
                    content.bottomRight == m.content.bottomRight && content.bottomLeft == m.content.bottomLeft)
            << int(m.placement);
    }
}

TEST(UiTabView, TheWheelScrollsAnOverflowingStripWithinItsBounds)
{
    // Six 80-wide tabs in 300: 480 long, at most 180 of scroll.
    struct Case
    {
        const char* name;
        int tabs;
        float y;
        std::vector<core::Float2> deltas; // (x, y) per turn
        // Whether the last turn was taken. An overflowing strip takes a turn even when it is
        // already at its limit and cannot move further.
        bool taken;
        // One unit of wheel moves the strip by 40, clamped to 0 and 180: a turn of -10 asks for
        // 400 and stops at 180, and one unit back from there gives 140.
        float scroll;
    };
    const Case cases[] = {
        {"one turn", 6, 20, {{0, -1}}, true, 40},
        {"never below 0", 6, 20, {{0, 1}}, true, 0},
        {"never past the end", 6, 20, {{0, -10}}, true, 180},
        {"back from the end", 6, 20, {{0, -10}, {0, 1}}, true, 140},
        {"horizontal when vertical is 0", 6, 20, {{-2, 0}}, true, 80},
        {"no delta", 6, 20, {{0, 0}}, false, 0},
        {"over the content", 6, 60, {{0, -1}}, false, 0},
        {"tabs that fit", 3, 20, {{0, -1}}, false, 0},
    };
    for (const Case& c : cases)
    {
        // Built without fonts, which makes each tab exactly 80 wide; three of them take 240 and
        // fit in 300.
        Tabs t(c.tabs, false);
        bool taken = false;
        for (const core::Float2& d : c.deltas)
        {
            // These are scene coordinates: y 20 is 10 in the view, on the strip, and y 60 is 50,
            // on the content.
            t.scene.Input().ProcessMouseWheel(100, c.y, d.x, d.y, KeyModifiers::None);
            taken = t.scene.Input().WheelRecord().handled;
            t.Layout();
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(t.view->StripScroll(), c.scroll) << c.name;
        // Tab rectangles already include the scroll, so the first one starts at minus the scroll
        // and hit tests need no further offset.
        EXPECT_EQ(t.view->TabRects()[0].x, -c.scroll) << c.name;
    }
}

// The strip moves only as far as it must. Tab 5 spans 400 to 480 and needs scroll 180, which
// already shows tab 4. Tab 1 starts at 80, left of the visible part, so the scroll drops to 80.
// Tab 3 then fits, and tab 4, ending at 400, needs 100.
TEST(UiTabView, TheSelectedTabIsScrolledFullyIntoView)
{
    Tabs t(6, false);
    EXPECT_TRUE(t.view->StripOverflows());
    const struct
    {
        // The steps run on one view and each starts from the scroll the last one left, so their
        // order is part of the expectation: tab 4 gives 180 once and 100 later.
        int select;
        float scroll;
    } steps[] = {{5, 180}, {4, 180}, {1, 80}, {3, 80}, {4, 100}, {0, 0}};
    for (const auto& s : steps)
    {
        t.view->SetSelectedIndex(s.select);
        t.Layout();
        EXPECT_EQ(t.view->StripScroll(), s.scroll) << s.select;
    }
}

// Each glyph drawn, as its character and pen x.
std::vector<std::pair<char, float>> Glyphs(const uitest::ControlScene& scene)
{
    // Read from the log kept by the scene's fonts, in the order the glyphs were drawn. Narrowing
    // to char is enough for the ASCII titles and the close mark.
    std::vector<std::pair<char, float>> drawn;
    for (const uitest::DrawnGlyph& g : scene.fonts.log.glyphs)
        drawn.push_back({char(g.codepoint), g.x});
    return drawn;
}

TEST(UiTabView, TitlesAndCloseMarksAreDrawnInTheirTabs)
{
    // Tabs at 0 (50 wide), 50 (54, closable) and 104; titles 8 in, the "x" centred in the 12-wide
    // close box 4 from the tab's right edge.
    Tabs t(3, true, 1);
    t.scene.Frame();
    // Mono glyphs advance by 7, so a title in the tab at 50 starts at 58 and continues at 65. The
    // close box spans 88 to 100, and a 7-wide mark centred on 94 starts at 90.5.
    const std::vector<std::pair<char, float>> expected = {{'T', 8},  {'0', 15},   {'T', 58},
                                                          {'1', 65}, {'x', 90.5f}, {'T', 112}, {'2', 119}};
    EXPECT_EQ(Glyphs(t.scene), expected);

    // Scrolled, the titles move with their tabs.
    Tabs s(8, true);
    s.view->SetSelectedIndex(7);
    s.scene.Frame();
    EXPECT_EQ(s.view->StripScroll(), 100.0f); // eight 50-wide tabs in 300
    // The first title is still drawn after scrolling out to the left, at 8 - 100 = -92.
    EXPECT_EQ(Glyphs(s.scene).front().second, 8.0f - s.view->StripScroll());
}

TEST(UiTabView, MarkupMakesEachChildATabTitledByItsName)
{
    MarkupLoader::Initialize();
    core::Array<core::String> messages;
    core::RefPtr<View> view = MarkupLoader::LoadFromString(
        core::DefaultAllocator(), u8"<TabView><Label name='General'/><Flex name='Audio'><Label/></Flex><Label/></TabView>",
        nullptr, &messages);
    // The loader returns a plain View; the cast gives null if the root turned out to be some other
    // type.
    TabView* tabs = core::Cast<TabView>(view.Get());
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(messages.IsEmpty());
    // Only direct children become tabs: the Label inside the Flex belongs to that tab's content
    // and adds none.
    ASSERT_EQ(tabs->TabCount(), 3);
    EXPECT_EQ(tabs->TabAt(0).title.GetView(), core::StringView(u8"General"));
    EXPECT_EQ(tabs->TabAt(1).title.GetView(), core::StringView(u8"Audio"));
    // A child without a name still gets its tab, with an empty title.
    EXPECT_TRUE(tabs->TabAt(2).title.IsEmpty());
    EXPECT_EQ(tabs->SelectedIndex(), 0);
    EXPECT_EQ(tabs->TabAt(0).content->GetVisibility(), Visibility::Visible);
    // Content that is not selected is Gone, not merely invisible.
    EXPECT_EQ(tabs->TabAt(1).content->GetVisibility(), Visibility::Gone);

    // The type registry is filled separately from the markup loader, so the built-in types have to
    // be registered before one is resolved by name.
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"TabView"), &TabView::StaticType());
}

} // namespace tabview_test
} // namespace foundation::ui
