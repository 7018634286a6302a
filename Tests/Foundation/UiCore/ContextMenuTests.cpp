// Context menus through the real input routing and popup layer: sizes and placement, highlight by
// pointer, keyboard and wheel, submenus, choosing an item, and presses outside an open menu.
#include "InputSupport.h"

#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Support/VgReferenceRaster.h"
#include "Support/VgTextSheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::ProbeView;

namespace {

// A root with a probe filling it (the content behind the menus) and a focusable probe button.
struct MenuScene
{
    MenuScene(float width = 1000, float height = 600)
    {
        root = uitest::NewRoot(context, width, height);
        content = New<uitest::ProbeGroup>(&log, "content");
        root->AddView(content.Get());
        button = New<ProbeView>(&log, "button");
        button->SetFocusable(true);
        content->AddView(button.Get(), uitest::Placed(10, 10, 60, 30));
        menu = New<ContextMenu>();
        context.UpdateRootView(root.Get());
    }
    ~MenuScene() { context.RemoveRootView(root.Get()); }
    InputManager& Input() { return *context.GetInputManager(); }
    PopupLayer& Layer() { return *root->GetPopupLayer(); }
    View* Focused() { return context.GetFocusManager()->FocusedView(); }
    void Frame()
    {
        context.BeginFrame(0.016f);
        context.UpdateRootView(root.Get());
    }
    bool Key(KeyCode key) { return Input().ProcessKeyDown(key, KeyModifiers::None, false, 1.0f); }
    // Cut, Copy, a separator, More (a submenu of One and Two), Paste.
    void BuildEditMenu()
    {
        menu->AddItem(u8"Cut", [this] { log.push_back("action.Cut"); });
        menu->AddItem(u8"Copy", [this] { log.push_back("action.Copy"); });
        menu->AddSeparator();
        MenuItem* more = menu->AddSubmenu(u8"More");
        more->submenu->AddItem(u8"One", [this] { log.push_back("action.One"); });
        more->submenu->AddItem(u8"Two", [this] { log.push_back("action.Two"); });
        menu->AddItem(u8"Paste", [this] { log.push_back("action.Paste"); });
    }
    ContextMenu* Sub() { return menu->ItemAt(3)->submenu.Get(); }

    UIContext context{core::DefaultAllocator()};
    Log log;
    core::RefPtr<RootView> root;
    core::RefPtr<uitest::ProbeGroup> content;
    core::RefPtr<ProbeView> button;
    core::RefPtr<ContextMenu> menu;
};

} // namespace

TEST(UiContextMenu, ItemsSeparatorsAndTextSizeTheMenu)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    MenuScene s;
    s.context.SetFontService(&fonts.service);
    s.menu->AddItem(u8"Cut", {});
    s.menu->AddItem(u8"Copy", {});
    s.menu->AddSeparator();
    s.menu->AddItem(u8"Paste", {});
    s.menu->Show(&s.context, 100, 100, nullptr);
    s.Frame();
    EXPECT_EQ(s.menu->Bounds(), (core::Rectangle{100, 100, 150, 100}));
    EXPECT_EQ(s.menu->ContentHeight(), 100.0f);
    EXPECT_EQ(s.menu->GetItemY(3), 68.0f);
    EXPECT_EQ(s.menu->ItemAt(4), nullptr);
    EXPECT_EQ(s.menu->ItemAt(-1), nullptr);
    EXPECT_TRUE(s.menu->ItemAt(2)->separator);
    const std::pair<float, int32_t> rows[] = {{3.9f, -1}, {4, 0}, {31.9f, 0}, {32, 1}, {60, -1}, {67.9f, -1},
                                              {68, 3},    {95.9f, 3}, {96, -1}};
    for (const auto& [y, index] : rows)
        EXPECT_EQ(s.menu->GetItemIndexAt(y), index) << y;

    // A long text widens the menu to its width + 40; an empty menu is 8 high.
    const char8_t* longText = u8"Paste without formatting, keeping the links";
    s.menu->AddItem(longText, {});
    s.Frame();
    fonts::CachedFont* roboto = s.context.FontService()->GetFont(u8"Roboto", 14);
    const float textWidth = vg::VGContext::MeasureTextWidth(longText, roboto->font);
    EXPECT_GT(textWidth, 150.0f);
    EXPECT_FLOAT_EQ(s.menu->MeasuredSize().x, textWidth + 40.0f);
    s.menu->ClearItems();
    s.Frame();
    EXPECT_EQ(s.menu->MeasuredSize(), (core::Float2{150, 8}));
}

TEST(UiContextMenu, OpensLeftOfOrAboveThePointWhenItWouldNotFit)
{
    struct Case
    {
        float rootWidth, rootHeight, x, y;
        core::Rectangle expected;
    };
    const Case cases[] = {
        {1000, 600, 900, 100, {750, 100, 150, 100}}, // 900 + 150 > 1000
        {120, 600, 100, 100, {0, 100, 120, 100}},    // measured 120 wide, 100 - 120 clamped to 0
        {1000, 600, 100, 550, {100, 450, 150, 100}}, // above the point
        {1000, 600, 850, 500, {850, 500, 150, 100}}, // exactly fits
    };
    for (const Case& c : cases)
    {
        MenuScene s(c.rootWidth, c.rootHeight);
        int openings = 0;
        // The opening callback rebuilds the items before each showing.
        s.menu->SetOpeningCallback([&](ContextMenu& menu) {
            ++openings;
            menu.ClearItems();
            menu.AddItem(u8"Cut", {});
            menu.AddItem(u8"Copy", {});
            menu.AddSeparator();
            menu.AddItem(u8"Paste", {});
        });
        s.menu->Show(&s.context, c.x, c.y, nullptr);
        s.Frame();
        EXPECT_EQ(s.menu->Bounds(), c.expected) << c.x << ", " << c.y;
        EXPECT_EQ(s.Focused(), s.menu.Get());
        ASSERT_EQ(s.Layer().PopupCount(), 1u);
        const PopupEntry& entry = s.Layer().EntryAt(0);
        EXPECT_TRUE(entry.closeOnClickOutside && entry.focusScope && entry.extra && !entry.modal);
        s.menu->CloseEntireChain();
        s.Frame();
        s.menu->Show(&s.context, c.x, c.y, nullptr);
        EXPECT_EQ(openings, 2);
        EXPECT_EQ(s.menu->ItemCount(), 4);
    }
}

TEST(UiContextMenu, UpAndDownSkipSeparatorsAndWrap)
{
    struct Case
    {
        int32_t from;
        KeyCode key;
        int32_t to;
    };
    // 0 separator, 1 A, 2 B (disabled: still reachable by the keyboard), 3 separator, 4 C.
    const Case cases[] = {
        {-1, KeyCode::Down, 1}, {-1, KeyCode::Up, 4}, {1, KeyCode::Down, 2}, {2, KeyCode::Down, 4},
        {4, KeyCode::Down, 1},  {1, KeyCode::Up, 4},  {4, KeyCode::Up, 2},
    };
    for (const Case& c : cases)
    {
        MenuScene s;
        s.menu->AddSeparator();
        s.menu->AddItem(u8"A", {});
        s.menu->AddItem(u8"B", {}, false);
        s.menu->AddSeparator();
        s.menu->AddItem(u8"C", {});
        s.menu->Show(&s.context, 100, 100, nullptr);
        s.Frame();
        for (int i = 0; s.menu->HoveredIndex() != c.from && i < 8; ++i)
            s.menu->MoveFocusNext();
        ASSERT_EQ(s.menu->HoveredIndex(), c.from);
        EXPECT_TRUE(s.Key(c.key));
        EXPECT_EQ(s.menu->HoveredIndex(), c.to) << c.from << " " << int(c.key);
    }
}

TEST(UiContextMenu, DisabledItemsTakeEnterButNotAPress)
{
    MenuScene s;
    int runs = 0;
    s.menu->AddItem(u8"Off", [&] { ++runs; }, false);
    s.menu->Show(&s.context, 100, 100, nullptr);
    s.Frame();
    s.menu->MoveFocusNext();
    EXPECT_TRUE(s.Key(KeyCode::Return));
    EXPECT_EQ(runs, 0);
    s.Frame();
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
    // A press on it is not handled: it bubbles on to the layer and the root, whose probe is not on
    // the menu's parent chain, so nothing logs and the menu stays open.
    MouseEventArgs press;
    press.Set(20, 10, MouseButton::Left, 1, 1.0f, KeyModifiers::None);
    s.menu->OnMouseDown(press);
    EXPECT_FALSE(press.handled);
    s.Input().ProcessMouseDown(MouseButton::Left, 120, 110, 1.0f);
    EXPECT_FALSE(s.Input().MouseRecord().handled);
    EXPECT_EQ(runs, 0);
    s.Frame();
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
    // Keys other than the six are left alone.
    EXPECT_FALSE(s.Key(KeyCode::A));
}

TEST(UiContextMenu, HoverOpensASubmenuBesideItsItemAndANeighbourClosesIt)
{
    MenuScene s;
    s.BuildEditMenu();
    s.menu->Show(&s.context, 100, 100, nullptr);
    s.Frame();
    s.Input().ProcessMouseMove(120, 100 + 4 + 28 + 28 + 8 + 10);
    EXPECT_EQ(s.menu->HoveredIndex(), 3);
    ASSERT_EQ(s.menu->OpenSubmenu(), s.Sub());
    ASSERT_EQ(s.Layer().PopupCount(), 2u);
    // Right of the menu with a gap of 2, its top on the item's.
    EXPECT_EQ(s.Layer().EntryAt(1).x, 100 + 150 + 2);
    EXPECT_EQ(s.Layer().EntryAt(1).y, 100 + 68);
    EXPECT_EQ(s.Layer().EntryAt(1).owner, s.menu.Get());
    EXPECT_FALSE(s.Layer().EntryAt(1).closeOnClickOutside);
    EXPECT_TRUE(s.Layer().EntryAt(1).focusScope);
    s.Frame();
    // Into the submenu: the parent keeps its highlight.
    s.Input().ProcessMouseMove(260, 100 + 68 + 4 + 28 + 5);
    EXPECT_EQ(s.Sub()->HoveredIndex(), 1);
    EXPECT_EQ(s.menu->HoveredIndex(), 3);
    // Back to a neighbour.
    s.Input().ProcessMouseMove(120, 100 + 4 + 28 + 10);
    EXPECT_EQ(s.menu->HoveredIndex(), 1);
    EXPECT_EQ(s.menu->OpenSubmenu(), nullptr);
    EXPECT_EQ(s.Layer().PopupCount(), 1u);

    // Without room on the right it opens on the left.
    MenuScene narrow(400, 600);
    narrow.BuildEditMenu();
    narrow.menu->Show(&narrow.context, 200, 100, nullptr);
    narrow.Frame();
    narrow.menu->OpenSubmenuAt(3);
    ASSERT_EQ(narrow.Layer().PopupCount(), 2u);
    EXPECT_EQ(narrow.Layer().EntryAt(1).x, 200 - 150 - 2);
    // Opening again replaces what is open; so does showing an open menu again.
    narrow.menu->OpenSubmenuAt(3);
    EXPECT_EQ(narrow.Layer().PopupCount(), 2u);
    narrow.menu->Show(&narrow.context, 200, 100, nullptr);
    EXPECT_EQ(narrow.Layer().PopupCount(), 1u);
    EXPECT_EQ(narrow.menu->OpenSubmenu(), nullptr);
    narrow.Frame();
    narrow.menu->OpenSubmenuAt(3);
    EXPECT_EQ(narrow.Layer().PopupCount(), 2u);
    // Items without a submenu open nothing.
    narrow.menu->CloseOpenSubmenu();
    narrow.menu->OpenSubmenuAt(0);
    narrow.menu->OpenSubmenuAt(9);
    EXPECT_EQ(narrow.Layer().PopupCount(), 1u);
}

TEST(UiContextMenu, RightEntersASubmenuAndLeftOrEscapeComeBack)
{
    for (const KeyCode back : {KeyCode::Left, KeyCode::Escape})
    {
        MenuScene s;
        s.BuildEditMenu();
        s.menu->Show(&s.context, 100, 100, nullptr);
        s.Frame();
        for (int i = 0; i < 3; ++i)
            s.Key(KeyCode::Down);
        ASSERT_EQ(s.menu->HoveredIndex(), 3);
        EXPECT_TRUE(s.Key(KeyCode::Right));
        ASSERT_EQ(s.menu->OpenSubmenu(), s.Sub());
        EXPECT_EQ(s.Focused(), s.Sub());
        EXPECT_EQ(s.Sub()->HoveredIndex(), 0);
        s.Frame();
        EXPECT_TRUE(s.Key(back));
        // Queued: it closes at the next frame, and only the submenu does.
        EXPECT_EQ(s.Layer().PopupCount(), 2u);
        s.Frame();
        EXPECT_EQ(s.Layer().PopupCount(), 1u);
        EXPECT_EQ(s.menu->OpenSubmenu(), nullptr);
        EXPECT_EQ(s.Focused(), s.menu.Get());
        // Left in the top-level menu does nothing; Escape closes it.
        EXPECT_TRUE(s.Key(KeyCode::Left));
        s.Frame();
        EXPECT_EQ(s.Layer().PopupCount(), 1u);
        EXPECT_TRUE(s.Key(KeyCode::Escape));
        s.Frame();
        EXPECT_EQ(s.Layer().PopupCount(), 0u);
    }
}

TEST(UiContextMenu, ChoosingASubmenuItemRunsItOnceAndClosesBothMenus)
{
    for (const bool byKey : {false, true})
    {
        MenuScene s;
        s.BuildEditMenu();
        s.context.GetFocusManager()->SetFocus(s.button.Get(), FocusSource::Pointer);
        s.menu->Show(&s.context, 100, 100, nullptr);
        s.Frame();
        s.Input().ProcessMouseMove(120, 100 + 68 + 10);
        ASSERT_EQ(s.Layer().PopupCount(), 2u);
        s.Frame();
        s.log.clear();
        if (byKey)
        {
            s.context.GetFocusManager()->SetFocus(s.Sub(), FocusSource::Keyboard);
            s.Key(KeyCode::Down);
            s.Key(KeyCode::Down);
            EXPECT_TRUE(s.Key(KeyCode::Return));
        }
        else
        {
            EXPECT_TRUE(s.Input().ProcessMouseDown(MouseButton::Left, 260, 100 + 68 + 4 + 28 + 5, 2.0f));
            s.Input().ProcessMouseUp(MouseButton::Left, 260, 100 + 68 + 4 + 28 + 5);
        }
        // The submenu goes at once, the top-level menu at the next frame.
        EXPECT_EQ(s.Layer().PopupCount(), 1u) << byKey;
        s.Frame();
        EXPECT_EQ(s.Layer().PopupCount(), 0u) << byKey;
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "action.Two"), 1) << byKey;
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "button.Gained"), 1) << "focus comes back";
        EXPECT_EQ(s.Focused(), s.button.Get());
    }
}

TEST(UiContextMenu, AnActionMayRebuildItsOwnMenu)
{
    MenuScene s;
    int runs = 0;
    s.menu->AddItem(u8"Rebuild", [&] {
        ++runs;
        s.menu->ClearItems();
        s.menu->AddItem(u8"Fresh", {});
    });
    s.menu->Show(&s.context, 100, 100, nullptr);
    s.Frame();
    EXPECT_TRUE(s.Input().ProcessMouseDown(MouseButton::Left, 120, 110, 1.0f));
    s.Frame();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(s.menu->ItemCount(), 1);
    EXPECT_EQ(s.Layer().PopupCount(), 0u);
}

TEST(UiContextMenu, ThirtyItemsInA400HighRootScrollByTheWheel)
{
    MenuScene s(600, 400);
    for (int i = 0; i < 30; ++i)
        s.menu->AddItem(u8"Item", {});
    s.menu->Show(&s.context, 10, 0, nullptr);
    s.Frame();
    EXPECT_EQ(s.menu->Height(), 400.0f);
    EXPECT_EQ(s.menu->ContentHeight(), 4 + 30 * 28 + 4);
    EXPECT_EQ(s.menu->MaxScrollY(), 448.0f);
    // The down arrow's tip region, in the text colour while there is more below.
    auto downArrowShows = [&] {
        vg::VGContext vgc;
        s.context.DrawRootView(s.root.Get(), vgc);
        vgtest::VgReferenceRaster raster(600, 400);
        raster.Clear({0, 0, 0, 1});
        raster.Draw(vgc.GetBatch());
        return raster.At(85, 395)[0] > 150;
    };
    EXPECT_TRUE(downArrowShows());
    const float expected[] = {40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 448, 448};
    for (const float scroll : expected)
    {
        EXPECT_TRUE(s.Input().ProcessMouseWheel(50, 200, 0, -1, KeyModifiers::None));
        EXPECT_EQ(s.menu->ScrollOffset(), scroll);
    }
    // The pointer's item follows the scroll.
    EXPECT_EQ(s.menu->HoveredIndex(), s.menu->GetItemIndexAt(200));
    EXPECT_FALSE(downArrowShows());
    s.Input().ProcessMouseWheel(50, 200, 0, 2, KeyModifiers::None);
    EXPECT_EQ(s.menu->ScrollOffset(), 368.0f);
    EXPECT_TRUE(downArrowShows());
    // The keyboard scrolls the highlight into view: wrapping to the top scrolls back to 0.
    for (int i = 0; i < 30 && s.menu->HoveredIndex() != 29; ++i)
        s.Key(KeyCode::Down);
    EXPECT_EQ(s.menu->ScrollOffset(), 448.0f);
    s.Key(KeyCode::Down);
    EXPECT_EQ(s.menu->HoveredIndex(), 0);
    EXPECT_EQ(s.menu->ScrollOffset(), 0.0f);
    s.Key(KeyCode::Up);
    EXPECT_EQ(s.menu->HoveredIndex(), 29);
    EXPECT_EQ(s.menu->ScrollOffset(), 448.0f);

    // A menu that fits ignores the wheel.
    MenuScene small;
    small.menu->AddItem(u8"One", {});
    small.menu->Show(&small.context, 10, 0, nullptr);
    small.Frame();
    small.log.clear();
    small.Input().ProcessMouseWheel(50, 10, 0, -1, KeyModifiers::None);
    EXPECT_EQ(small.menu->ScrollOffset(), 0.0f);
    EXPECT_FALSE(small.Input().WheelRecord().handled);
}

// Pointer routing with a context menu open: a press outside closes the menu and its submenu; the
// primary button's press is consumed, another button's goes on to the view under the pointer.
TEST(UiContextMenu, APressOutsideClosesTheMenuAndOnlyThePrimaryIsConsumed)
{
    struct Case
    {
        MouseButton button;
        bool taken;
        Log expected;
    };
    const Case cases[] = {
        {MouseButton::Left, true, {}},
        {MouseButton::Right, true,
         {"button.Gained", "content.DownCapture@C(20,20)", "button.Down@T(10,10)", "content.Down@B(20,20)"}},
    };
    for (const Case& c : cases)
    {
        MenuScene s;
        s.BuildEditMenu();
        s.menu->Show(&s.context, 300, 200, nullptr);
        s.Frame();
        s.menu->OpenSubmenuAt(3);
        ASSERT_EQ(s.Layer().PopupCount(), 2u);
        s.Frame();
        s.Input().ProcessMouseMove(20, 20);
        s.log.clear();
        EXPECT_EQ(s.Input().ProcessMouseDown(c.button, 20, 20, 1.0f), c.taken);
        EXPECT_EQ(s.Layer().PopupCount(), 0u);
        Log calls;
        for (const std::string& line : s.log)
            if (line.find("Enter") == std::string::npos && line.find("Leave") == std::string::npos)
                calls.push_back(line);
        EXPECT_EQ(calls, c.expected) << int(c.button);
        EXPECT_EQ(s.Input().PressedId(), c.button == MouseButton::Left ? ViewId{} : s.button->Id());
    }
}
