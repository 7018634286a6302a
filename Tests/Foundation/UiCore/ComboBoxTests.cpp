// Combo boxes through the real input manager and popup layer: the selection's clamping and its
// events as items come and go, sizes of the box and its list, where the list opens, the list's
// rows, keys and presses, and closing it from the box, from the list, from outside and by
// destroying the box while the list is open.
#include "ControlScene.h"
#include "MarkupSupport.h"

#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/PopupLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace combobox_test {

using uitest::New;

// One combo box in a live scene, with a recorder on its selection event. Each case below builds a
// fresh one, so events and popups of an earlier case cannot leak into it. The default three items
// make a list 3 x 28 + 8 = 92 high.
struct Combo
{
    // At (10, top) 120 x 30 with the items given; the mono font at 14 px advances 7 a glyph.
    explicit Combo(std::vector<const char8_t*> items = {u8"One", u8"Two", u8"Three"}, float top = 10)
    {
        box = New<ComboBox>();
        for (const char8_t* item : items)
            box->AddItem(item);
        // Subscribed after the items are added, so the record starts with a filled box. The
        // handler captures this, so a Combo must stay where it was built: a copy or a move would
        // leave the handler writing to the old object.
        box->SelectionChanged.Add([this](ComboBox* b, int i) {
            EXPECT_EQ(b, box.Get());
            events.push_back(i);
        });
        scene.Place(box, 10, top, 120, 30);
    }
    PopupLayer& Layer() { return *scene.root->GetPopupLayer(); }
    // A null peek counts as zero popups, so Layer() is used only when there is a layer to
    // dereference.
    uint64_t Popups() { return scene.root->PeekPopupLayer() ? Layer().PopupCount() : 0; }
    // The list's left, top, width and height in the root after a frame.
    core::Rectangle ListBounds()
    {
        // The list gets its place during a frame, so one has to run before the bounds are read.
        // With no list the empty rectangle makes a comparison fail instead of dereferencing null.
        scene.Frame();
        return box->Dropdown() ? box->Dropdown()->Bounds() : core::Rectangle{};
    }
    bool Key(KeyCode key)
    {
        // The key goes through the scene's input to the focused view, so focus has to be on the
        // box first. The result says whether the key was handled.
        scene.Focus(box.Get());
        return scene.Key(key);
    }
    bool ListKey(KeyCode key)
    {
        // Calls the list's handler directly, past the input manager and focus. Dropdown() must not
        // be null here, so the box has to be opened first.
        KeyEventArgs e;
        e.key = key;
        box->Dropdown()->OnKeyDown(e);
        return e.handled;
    }

    // Declared first and so destroyed last: the fixture's reference to the box goes while the
    // scene still exists.
    uitest::ControlScene scene;
    core::RefPtr<ComboBox> box;
    std::vector<int> events;
};

TEST(UiComboBox, SelectionIsClampedAndAnnouncedOncePerChange)
{
    struct Case
    {
        std::vector<int> sets;
        int expected;
        std::vector<int> events;
    };
    // Three items allow -1 to 2. Setting 10 twice clamps to 2 both times, so the second set
    // changes nothing and stays silent. -5 clamps to -1, which is already the index of a new box,
    // so no event follows; after a selection of 1 it does raise one, and the further -1 does not.
    const Case cases[] = {
        {{10, 10}, 2, {2}},
        {{-5, -5}, -1, {}},
        {{1, -5, -1}, -1, {1, -1}},
        {{0, 2, 1}, 1, {0, 2, 1}},
    };
    for (const Case& c : cases)
    {
        Combo t;
        for (int i : c.sets)
            t.box->SetSelectedIndex(i);
        EXPECT_EQ(t.box->SelectedIndex(), c.expected);
        EXPECT_EQ(t.events, c.events);
    }
    // The empty vector is passed explicitly, because leaving the argument out would give the three
    // default items. With nothing to select, index 3 ends at -1.
    Combo empty(std::vector<const char8_t*>{});
    empty.box->SetSelectedIndex(3);
    EXPECT_EQ(empty.box->SelectedIndex(), -1);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_TRUE(empty.box->SelectedText().IsEmpty());
}

TEST(UiComboBox, RemovingItemsKeepsTheSelectedItemOrAnnouncesTheNewIndex)
{
    struct Case
    {
        const char* name;
        int select;
        int remove; // -10 clears
        int expected;
        const char8_t* text;
        std::vector<int> events;
    };
    // The event follows the selected item, not the number. With C selected at 2, removing item 0
    // moves it to 1 silently, as C is still selected. Removing item 2 itself leaves the index at 2
    // but D is now there, so 2 is announced again. Removing the selected last item, 4, falls back
    // to 3.
    const Case cases[] = {
        {"before the selection", 2, 0, 1, u8"C", {}},
        {"after the selection", 2, 4, 2, u8"C", {}},
        {"out of range", 2, 5, 2, u8"C", {}},
        {"negative", 2, -1, 2, u8"C", {}},
        {"the selected item", 2, 2, 2, u8"D", {2}},
        {"the selected last item", 4, 4, 3, u8"D", {3}},
        {"without a selection", -1, 0, -1, u8"", {}},
        {"clear", 2, -10, -1, u8"", {-1}},
        {"clear without a selection", -1, -10, -1, u8"", {}},
    };
    for (const Case& c : cases)
    {
        Combo t({u8"A", u8"B", u8"C", u8"D", u8"E"});
        t.box->SetSelectedIndex(c.select);
        // Drops the event of the selection just made, so the comparison sees those of the removal
        // alone.
        t.events.clear();
        // -10 stands for a clear because -1 is needed as a case of its own: a negative index that
        // RemoveItem must ignore.
        if (c.remove == -10)
            t.box->ClearItems();
        else
            t.box->RemoveItem(c.remove);
        EXPECT_EQ(t.box->SelectedIndex(), c.expected) << c.name;
        EXPECT_EQ(t.box->SelectedText(), core::StringView(c.text)) << c.name;
        EXPECT_EQ(t.events, c.events) << c.name;
    }
}

TEST(UiComboBox, TheBoxAndItsListMeasureTheirContent)
{
    Combo t;
    // Its own measure, not the fixed size it is placed with. "Three": 5 glyphs of 7; the line is
    // 1.25 x 14.
    t.box->OnMeasure({});
    EXPECT_EQ(t.box->MeasuredSize(), (core::Float2{24 + 16 + 35, 17.5f + 12}));
    // Nothing is selected, so the width follows the longest item and not the text shown: 9 glyphs
    // of 7 are 63.
    t.box->AddItem(u8"Seventeen");
    t.box->OnMeasure({});
    EXPECT_EQ(t.box->MeasuredSize().x, 24 + 16 + 63);

    // Without a font the text adds no width, and the line counts as 14 high instead of 17.5.
    uitest::ControlScene noFont(false);
    core::RefPtr<ComboBox> plain = New<ComboBox>();
    plain->AddItem(u8"One");
    noFont.Place(plain, 0, 0, 60, 30);
    plain->OnMeasure({});
    EXPECT_EQ(plain->MeasuredSize(), (core::Float2{24 + 16, 14 + 12}));

    // The list: rows of 28 between insets of 4, at least 100 and as wide as the box.
    ComboBoxDropdown narrow(plain.Get());
    // These lists are built on the stack and never opened, which is enough for measuring and for
    // finding rows. The first belongs to a box 60 wide, so the minimum of 100 wins; the second
    // takes the 120 of its box, and its four rows give 4 x 28 + 8 = 120.
    narrow.Measure({});
    EXPECT_EQ(narrow.MeasuredSize(), (core::Float2{100, 28 + 8}));
    ComboBoxDropdown wide(t.box.Get());
    wide.Measure({});
    EXPECT_EQ(wide.MeasuredSize(), (core::Float2{120, 4 * 28 + 8}));
    // Row i covers 4 + 28i up to but not including 32 + 28i, so 31.9 is still row 0 and 32 is row
    // 1. The four rows end at 4 + 4 x 28 = 116, which already belongs to the bottom inset.
    const std::pair<float, int> rows[] = {{3.9f, -1}, {4, 0}, {31.9f, 0}, {32, 1}, {115.9f, 3}, {116, -1}, {-1, -1}};
    for (const auto& [y, index] : rows)
        EXPECT_EQ(wide.GetIndexAt(y), index) << y;
    // Without an owner the list has no items to count, so a y of 10, row 0 a moment ago, now finds
    // nothing. A list that outlives its box is in this state.
    wide.ClearOwner();
    EXPECT_EQ(wide.GetIndexAt(10), -1);
}

TEST(UiComboBox, TheListOpensBelowOrAboveTheBox)
{
    struct Case
    {
        const char* name;
        float top;
        core::Rectangle list;
    };
    // The list keeps a gap of 2 from the box: 10 + 30 + 2 = 42. At 176 it starts at 208 and ends
    // at 300, the last position that fits. At 250 it would end at 374, so it goes above instead:
    // 250 - 2 - 92 = 156.
    const Case cases[] = {
        {"below", 10, {10, 42, 120, 92}},
        {"exactly fits below", 176, {10, 208, 120, 92}},
        {"above", 250, {10, 156, 120, 92}}, // its bottom 2 above the box's top
    };
    for (const Case& c : cases)
    {
        Combo t({u8"One", u8"Two", u8"Three"}, c.top);
        // There is no release here: the press alone opens the list.
        t.scene.Down(20, c.top + 10);
        ASSERT_TRUE(t.box->IsOpen()) << c.name;
        EXPECT_EQ(t.ListBounds(), c.list) << c.name;
        EXPECT_EQ(t.Popups(), 1u) << c.name;
        EXPECT_TRUE(t.box->Dropdown()->HasClass(u8"contextmenu")) << c.name;
    }

    // A box without items, or a disabled one, stays closed.
    Combo empty(std::vector<const char8_t*>{});
    empty.scene.Down(20, 20);
    EXPECT_FALSE(empty.box->IsOpen());
    EXPECT_EQ(empty.Popups(), 0u);
    Combo disabled;
    disabled.box->SetEnabled(false);
    disabled.scene.Down(20, 20);
    // OnActivate is called directly as well, since it opens the list without a press; being
    // disabled must stop both routes.
    disabled.box->OnActivate();
    EXPECT_FALSE(disabled.box->IsOpen());
}

TEST(UiComboBox, ClosingFromTheBoxTakesTheListOffTheScreen)
{
    enum class Close
    {
        Escape,
        PressOnBox,
        CloseDropdown,
        PressOutside,
    };
    for (Close how : {Close::Escape, Close::PressOnBox, Close::CloseDropdown, Close::PressOutside})
    {
        Combo t;
        t.scene.Down(20, 20);
        t.scene.Up(20, 20);
        ASSERT_EQ(t.Popups(), 1u);
        switch (how)
        {
        case Close::Escape: EXPECT_TRUE(t.Key(KeyCode::Escape)); break;
        case Close::PressOnBox: t.scene.Down(20, 20); break;
        case Close::CloseDropdown: t.box->CloseDropdown(); break;
        // The point is outside the box, which spans 10 to 130 by 10 to 40, and outside the list
        // below it, which ends at y 134.
        case Close::PressOutside: t.scene.Down(300, 250); break;
        }
        // IsOpen has to be false at once. The layer's count and Dropdown() are read only after a
        // frame, as the close may still be pending until then.
        EXPECT_FALSE(t.box->IsOpen()) << int(how);
        t.scene.Frame();
        EXPECT_EQ(t.Popups(), 0u) << int(how);
        EXPECT_EQ(t.box->Dropdown(), nullptr) << int(how);

        // Opening again shows one list, also before the old one's close has run.
        t.box->OpenDropdown();
        // No frame runs between these calls, so the first list's close can still be pending when
        // the second one opens. That close must not take the new list with it, hence the same
        // count before and after the frame.
        t.box->CloseDropdown();
        t.box->OpenDropdown();
        EXPECT_EQ(t.Popups(), 1u) << int(how);
        t.scene.Frame();
        EXPECT_EQ(t.Popups(), 1u) << int(how);
        EXPECT_TRUE(t.box->IsOpen()) << int(how);
    }
    // Escape on a closed box is left to the ancestors.
    Combo t;
    EXPECT_FALSE(t.Key(KeyCode::Escape));
}

TEST(UiComboBox, DestroyingTheBoxClosesItsOpenList)
{
    Combo t;
    t.box->OpenDropdown();
    t.scene.Frame();
    // This reference keeps the list alive past its box, so that its owner can still be checked
    // afterwards.
    core::RefPtr<ComboBoxDropdown> list(t.box->Dropdown());
    ASSERT_TRUE(list);
    // The stage and the fixture each hold a reference; the box is destroyed when the second one
    // goes. Its list has to leave the layer right then, without waiting for a frame.
    t.scene.stage->RemoveView(t.box.Get());
    t.box = nullptr;
    EXPECT_EQ(t.Popups(), 0u);
    EXPECT_EQ(list->Owner(), nullptr);
    t.scene.Frame();
    KeyEventArgs e;
    e.key = KeyCode::Return;
    list->OnKeyDown(e); // nothing to pick any more
}

TEST(UiComboBox, AHandlerMayDestroyTheBoxWhileTheListPicks)
{
    Combo t;
    t.box->OpenDropdown();
    t.scene.Frame();
    core::RefPtr<ComboBoxDropdown> list(t.box->Dropdown());
    // Added after the fixture's own handler, which compares its argument with box and so has to
    // run before box is cleared here.
    t.box->SelectionChanged.Add([&t](ComboBox*, int) {
        t.scene.stage->RemoveView(t.box.Get());
        t.box = nullptr;
    });
    // The list's top is at 42, so this is y 5 inside it, in row 0, which covers 4 to 32. The box
    // dies inside the event this press raises, so the list must not use its owner once the event
    // returns.
    t.scene.Down(20, 42 + 5);
    EXPECT_EQ(t.box, nullptr);
    EXPECT_EQ(t.events, (std::vector<int>{0}));
    EXPECT_EQ(list->Owner(), nullptr);
    EXPECT_EQ(t.Popups(), 0u);
    t.scene.Frame();
}

TEST(UiComboBox, ListKeysMoveTheHoverAndPick)
{
    struct Case
    {
        const char* name;
        std::vector<KeyCode> keys;
        int hovered;
        int selected;
        bool open;
    };
    // The hover starts at -1 and stops at both ends instead of wrapping: four downs go 0, 1, 2, 2.
    // Return without a hover is still handled but neither picks nor closes. Escape closes without
    // selecting and leaves the hover where it was.
    const Case cases[] = {
        {"up without a hover jumps to the last", {KeyCode::Up}, 2, -1, true},
        {"down stops at the last", {KeyCode::Down, KeyCode::Down, KeyCode::Down, KeyCode::Down}, 2, -1, true},
        {"up stops at the first", {KeyCode::Down, KeyCode::Up, KeyCode::Up}, 0, -1, true},
        {"enter without a hover", {KeyCode::Return}, -1, -1, true},
        {"enter picks", {KeyCode::Down, KeyCode::Down, KeyCode::Return}, 1, 1, false},
        {"escape", {KeyCode::Down, KeyCode::Escape}, 0, -1, false},
    };
    for (const Case& c : cases)
    {
        Combo t;
        t.box->OpenDropdown();
        for (KeyCode key : c.keys)
            EXPECT_TRUE(t.ListKey(key)) << c.name;
        // Read before the next frame, because after a close Dropdown() is null once a frame has
        // run.
        EXPECT_EQ(t.box->Dropdown()->HoveredIndex(), c.hovered) << c.name;
        EXPECT_EQ(t.box->SelectedIndex(), c.selected) << c.name;
        EXPECT_EQ(t.box->IsOpen(), c.open) << c.name;
        t.scene.Frame();
        EXPECT_EQ(t.Popups(), c.open ? 1u : 0u) << c.name;
        EXPECT_EQ(t.events, c.selected >= 0 ? std::vector<int>{c.selected} : std::vector<int>{}) << c.name;
    }
}

TEST(UiComboBox, ListPressesPickARowOnly)
{
    // The list opens at (10, 42): rows start 4 below its top.
    struct Case
    {
        const char* name;
        float y; // in the list
        bool taken;
        int selected;
    };
    // The rows cover 4 to 88 of the list's 92. So 5 is row 0, 33 is row 1 (32 to 60), and 2 and 90
    // fall in the insets. A press there is not handled, yet it is not a press outside either: the
    // list stays open.
    const Case cases[] = {
        {"top inset", 2, false, -1},
        {"first row", 5, true, 0},
        {"second row", 33, true, 1},
        {"bottom inset", 90, false, -1},
    };
    for (const Case& c : cases)
    {
        Combo t;
        t.box->OpenDropdown();
        t.scene.Frame();
        t.scene.Move(20, 42 + c.y);
        t.scene.Down(20, 42 + c.y);
        EXPECT_EQ(t.scene.Input().MouseRecord().handled, c.taken) << c.name;
        EXPECT_EQ(t.box->SelectedIndex(), c.selected) << c.name;
        EXPECT_EQ(t.box->IsOpen(), !c.taken) << c.name;
        t.scene.Frame();
        EXPECT_EQ(t.Popups(), c.taken ? 0u : 1u) << c.name;
    }
}

TEST(UiComboBox, BoxKeysOpenAndStepTheSelection)
{
    struct Case
    {
        const char* name;
        int start;
        KeyCode key;
        bool taken;
        int selected;
        bool open;
    };
    // Up and Down step the selection with the list closed and do not open it. At either end the
    // index stays but the key is still taken, so it does not travel on to an ancestor. Left is not
    // taken.
    const Case cases[] = {
        {"down from none", -1, KeyCode::Down, true, 0, false},
        {"down at the last", 2, KeyCode::Down, true, 2, false},
        {"up at the first", 0, KeyCode::Up, true, 0, false},
        {"up", 2, KeyCode::Up, true, 1, false},
        {"enter opens", 0, KeyCode::Return, true, 0, true},
        {"space opens", 0, KeyCode::Space, true, 0, true},
        {"other keys", 0, KeyCode::Left, false, 0, false},
    };
    for (const Case& c : cases)
    {
        Combo t;
        t.box->SetSelectedIndex(c.start);
        KeyEventArgs e;
        e.key = c.key;
        t.box->OnKeyDown(e);
        EXPECT_EQ(e.handled, c.taken) << c.name;
        EXPECT_EQ(t.box->SelectedIndex(), c.selected) << c.name;
        EXPECT_EQ(t.box->IsOpen(), c.open) << c.name;
    }
}

TEST(UiComboBox, TheBoxShowsTheSelectionAndTheListEveryItem)
{
    Combo t;
    t.scene.Frame();
    EXPECT_TRUE(t.scene.fonts.log.glyphs.empty()) << "nothing selected, no text";
    // The first frame logged no glyphs, so the log read below holds the text of the second frame
    // alone.
    t.box->SetSelectedIndex(1);
    t.box->OpenDropdown();
    t.scene.Frame();
    struct Drawn
    {
        std::string text;
        float x, baseline;
        bool operator==(const Drawn&) const = default;
    };
    std::vector<Drawn> lines;
    for (const uitest::DrawnLine& line : t.scene.fonts.log.Lines())
        lines.push_back({line.text, line.x, line.baseline});
    // The box's text 8 in, centred on its 30 (line 17.5, ascent 14); the list's rows 12 in, 28
    // apart from 4 down.
    const float boxBaseline = (30 - 17.5f) / 2 + 14;
    // Positions are local to each view: neither the box's origin (10, 10) nor the list's (10, 42)
    // is in them. The box's baseline is 6.25 + 14 = 20.25, the first row's 4 + 5.25 + 14 = 23.25.
    const float rowBaseline = 4 + (28 - 17.5f) / 2 + 14;
    const std::vector<Drawn> expected = {{"Two", 8, boxBaseline},
                                         {"One", 12, rowBaseline},
                                         {"Two", 12, rowBaseline + 28},
                                         {"Three", 12, rowBaseline + 56}};
    // Stops the test on a different count, since the loop indexes both vectors by the size of one.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i << " " << lines[i].text << " " << lines[i].x << " " << lines[i].baseline;
}

TEST(UiComboBox, MarkupAndSheetsKnowTheType)
{
    MarkupLoader::Initialize();
    core::Array<core::String> messages;
    core::RefPtr<View> view =
        MarkupLoader::LoadFromString(core::DefaultAllocator(), u8"<ComboBox><Label/></ComboBox>", nullptr, &messages);
    // A child that is not allowed costs one message, not the load: the box itself still comes
    // back.
    ASSERT_NE(core::Cast<ComboBox>(view.Get()), nullptr);
    EXPECT_EQ(uitest::Lines(messages), (std::vector<std::string>{"<Label> dropped: <ComboBox> holds no children"}));
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"ComboBox"), &ComboBox::StaticType());
}

} // namespace combobox_test
} // namespace foundation::ui
