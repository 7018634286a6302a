// The popup layer: presses outside popups, the shared modal backdrop, hit testing under a modal
// popup, closing owners with their nested popups, focus scopes (saved focus, presses and Tab kept
// inside), placement by position, by placer and by the positioner, and the layer's life with its
// root and context.
#include "InputSupport.h"
#include "Support/AssertCapture.h"

#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/PopupPositioner.h"
#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::Placed;
using uitest::ProbeGroup;
using uitest::ProbeView;

namespace {

// The name is copied by pointer and length, so it needs no terminator. A null view gives "-", the
// same mark that Open() and the case tables use for "nothing".
std::string NameOf(const View* v)
{
    return v ? std::string(reinterpret_cast<const char*>(v->Name().Data()), v->Name().Size()) : "-";
}

// Fixing both axes lets a test work out a popup's rectangle from its position alone: Sized(100,
// 80) shown at (50, 50) covers x 50 to 150 and y 50 to 130.
LayoutStyle Sized(float width, float height)
{
    LayoutStyle l;
    l.width.Set(SizeSpec::Fixed(width));
    l.height.Set(SizeSpec::Fixed(height));
    return l;
}

// Logs the popups it is told about; its view is whatever the test says.
struct Owner : IPopupOwner
{
    // The log and the view are borrowed, so both have to outlive whatever calls are made on the
    // owner.
    Owner(Log* log, const char* name, View* view) : log(log), name(name), view(view) {}
    // Writes one line per call, such as "opener.closed(menu)", so comparing the whole log checks
    // the closing order as well as the number of notifications.
    void OnPopupClosed(View* popup) override { log->push_back(name + ".closed(" + NameOf(popup) + ")"); }
    // This view decides the nesting: when it lies inside another popup, closing that popup closes
    // this owner's popup too.
    View* OwnerView() override { return view; }

    Log* log;
    std::string name;
    View* view;
};

// A 400 x 300 root at DPI 1 whose content (a probe filling it) lies under the popup layer.
struct PopupStage
{
    // The content gets a name because the press cases identify the receiving view by name. Asking
    // for the layer here creates it, so a test starts with an empty layer already in the tree.
    PopupStage()
    {
        root = uitest::NewRoot(context, 400, 300);
        content = New<ProbeView>(&log, "content");
        content->SetName(u8"content");
        root->AddView(content.Get(), Placed(0, 0, 400, 300));
        layer = root->GetPopupLayer();
    }
    // Runs before the members are released, so the root leaves the context while both still exist.
    // The check covers a root that has already been removed.
    ~PopupStage()
    {
        if (root->Context())
            context.RemoveRootView(root.Get());
    }

    // A w x h probe group popup; kept alive by the stage.
    ProbeGroup* Popup(const char* name, float w = 100, float h = 80)
    {
        core::RefPtr<ProbeGroup> p = New<ProbeGroup>(&log, name);
        p->SetName(core::StringView(reinterpret_cast<const char8_t*>(name)));
        p->SetLayout(Sized(w, h));
        // The layer drops its hold on a popup when it closes. This reference keeps the returned
        // raw pointer valid, so tests can inspect a closed popup or show it again.
        views.push_back(p);
        return p.Get();
    }
    // Adds a 20 x 20 view that both a press and Tab can focus. The local reference ends with the
    // call, so the parent group is what keeps the returned pointer alive.
    ProbeView* Button(const char* name, ViewGroup* into, float x, float y)
    {
        core::RefPtr<ProbeView> b = New<ProbeView>(&log, name);
        b->SetName(core::StringView(reinterpret_cast<const char8_t*>(name)));
        b->SetFocusable(true);
        b->SetTabStop(true);
        into->AddView(b.Get(), Placed(x, y, 20, 20));
        return b.Get();
    }
    // Popups get their bounds from layout, so this has to run between showing or moving a popup
    // and any hit test or bounds check.
    void Frame()
    {
        context.BeginFrame(0.016f);
        context.UpdateRootView(root.Get());
    }
    // Lays out first, so hit testing sees current bounds, and moves the clock on a full second so
    // that two presses do not count as a double click. The result is that of the button going
    // down; the release is sent regardless, so no button stays held.
    bool Press(float x, float y, MouseButton button = MouseButton::Left)
    {
        Frame();
        clock += 1.0f;
        const bool taken = context.GetInputManager()->ProcessMouseDown(button, x, y, clock);
        context.GetInputManager()->ProcessMouseUp(button, x, y);
        return taken;
    }
    // Joins the names in entry order, lowest popup first, for example "menu submenu". With no
    // popup open it gives "-".
    std::string Open() const
    {
        std::string s;
        for (uint64_t i = 0; i < layer->PopupCount(); ++i)
            s += (s.empty() ? "" : " ") + NameOf(layer->EntryAt(i).view.Get());
        return s.empty() ? "-" : s;
    }
    // Matches the start of a line: rfind at position 0 succeeds only for a prefix. "button.Down"
    // therefore finds the entry whatever details the probe wrote after it.
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l.rfind(line, 0) == 0)
                return true;
        return false;
    }
    FocusManager& Focus() { return *context.GetFocusManager(); }

    // Declaration order matters because members are destroyed in reverse. The log comes first
    // since the probes hold its address, and the context precedes the root so that it is still
    // there when the root is released.
    Log log;
    UIContext context{core::DefaultAllocator()};
    core::RefPtr<RootView> root;
    core::RefPtr<ProbeView> content;
    PopupLayer* layer = nullptr;
    std::vector<core::RefPtr<View>> views;
    float clock = 0.0f;
};

// One popup to open before the press, with its rectangle in root units and the two flags the press
// rule depends on.
struct Shown
{
    const char* name;
    float x, y, w, h;
    bool clickOutside;
    bool modal;
};

struct PressCase
{
    const char* name;
    std::vector<Shown> popups;
    float x, y;
    MouseButton button;
    // Compared with Open(), so the names stand in entry order with single spaces between them.
    const char* openAfter;
    const char* receiver; // the view whose OnMouseDown the press reached, "-" for none
};

TEST(UiPopupLayer, PressesWithPopupsOpen)
{
    // The rectangles are chosen to separate the cases. The menu covers (50, 50) to (150, 130) and
    // the second menu (60, 100) to (160, 180), so a press at (55, 55) is on the first but outside
    // the second: the second closes and the press is consumed.
    const Shown menu{"menu", 50, 50, 100, 80, true, false};
    const Shown submenu{"submenu", 150, 60, 100, 80, false, false};
    const Shown tooltip{"tooltip", 300, 10, 80, 20, false, false};
    const Shown second{"second", 60, 100, 100, 80, true, false};
    const PressCase cases[] = {
        {"outside a menu: closed, the primary press consumed", {menu}, 300, 200, MouseButton::Left, "-", "-"},
        {"outside a menu with another button: closed, passed on", {menu}, 300, 200, MouseButton::Right, "-",
         "content"},
        {"inside the menu: kept", {menu}, 60, 60, MouseButton::Left, "menu", "menu"},
        {"on a menu whose submenu has no flag: nothing closes", {menu, submenu}, 60, 60, MouseButton::Left,
         "menu submenu", "menu"},
        {"outside a menu under a tooltip: the tooltip stays", {menu, tooltip}, 300, 200, MouseButton::Left, "tooltip",
         "-"},
        {"on a lower menu: only those above close", {menu, second}, 55, 55, MouseButton::Left, "menu", "-"},
        {"on a popup without the flag above a menu: the menu stays", {menu, tooltip}, 310, 15, MouseButton::Left,
         "menu tooltip", "tooltip"},
    };
    for (const PressCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PopupStage s;
        // The owner is null, so whatever closes does so by the press rule and not through nesting.
        // The four trailing flags are: close on an outside press, modal, the extra value the entry
        // carries, and focus scope.
        for (const Shown& p : c.popups)
            s.layer->ShowPopup(s.Popup(p.name, p.w, p.h), nullptr, p.x, p.y, p.clickOutside, p.modal, false, false);
        // Drops anything logged while the popups were being shown, so the search below sees just
        // the press.
        s.log.clear();
        s.Press(c.x, c.y, c.button);
        EXPECT_EQ(s.Open(), c.openAfter);
        std::string receiver = "-";
        // Takes the text before the first dot of a line holding ".Down@T", so a "menu.Down@T"
        // entry gives "menu". If no line matches, the receiver stays "-".
        for (const std::string& l : s.log)
            if (l.find(".Down@T") != std::string::npos)
                receiver = l.substr(0, l.find('.'));
        EXPECT_EQ(receiver, c.receiver);
    }
}

TEST(UiPopupLayer, ConsumedPressReportsTakenWithoutFocusOrDispatch)
{
    PopupStage s;
    // The button covers (300, 200) to (320, 220), well clear of the menu, so the press at (305,
    // 205) would reach it if the menu did not consume it.
    ProbeView* button = s.Button("button", s.root.Get(), 300, 200);
    s.layer->ShowPopup(s.Popup("menu"), nullptr, 50, 50, true, false, false, false);
    // The input manager is called directly here so the state between press and release can be
    // checked, which means the layout that Press() would do has to be done by hand.
    s.Frame();
    EXPECT_TRUE(s.context.GetInputManager()->ProcessMouseDown(MouseButton::Left, 305, 205, 1.0f));
    EXPECT_EQ(s.Focus().FocusedView(), nullptr) << "a consumed press moves no focus";
    EXPECT_FALSE(s.context.GetInputManager()->PressedId().IsValid());
    EXPECT_FALSE(s.Logged("button.Down"));
    // Ends the consumed press before the next one begins, so the second press starts with no
    // button held.
    s.context.GetInputManager()->ProcessMouseUp(MouseButton::Left, 305, 205);
    EXPECT_TRUE(s.Press(305, 205)) << "with the menu gone the press reaches the button";
    EXPECT_EQ(s.Focus().FocusedView(), button);
}

TEST(UiPopupLayer, ModalPopupsShareOneBackdrop)
{
    PopupStage s;
    ProbeGroup* first = s.Popup("first");
    ProbeGroup* second = s.Popup("second");
    EXPECT_EQ(s.layer->Backdrop(), nullptr) << "made on first need";
    // A popup that is not modal must not create the backdrop, which is why it is shown before the
    // first modal one.
    s.layer->ShowPopup(s.Popup("tooltip"), nullptr, 0, 0, false, false, false, false);
    EXPECT_EQ(s.layer->Backdrop(), nullptr);
    s.layer->ShowPopup(first, nullptr, 10, 10, false, true, false, false);
    ModalBackdrop* backdrop = s.layer->Backdrop();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->Parent(), s.layer);
    EXPECT_EQ(backdrop->Colour().a, 0.47058824f);
    s.layer->ShowPopup(second, nullptr, 20, 20, false, true, false, false);
    // Three popups are open at this point and the count is still 1: popups are kept as entries and
    // not counted as children, so the backdrop is the one child.
    EXPECT_EQ(s.layer->ChildCount(), 1u) << "one backdrop for both";
    EXPECT_EQ(s.layer->TopmostModalPopup(), second);

    // Closing the lower modal popup first checks that the backdrop stays for as long as another
    // modal popup needs it.
    s.layer->ClosePopup(first);
    EXPECT_EQ(s.layer->ChildCount(), 1u);
    EXPECT_EQ(s.layer->TopmostModalPopup(), second);
    s.layer->ClosePopup(second);
    EXPECT_EQ(s.layer->ChildCount(), 0u);
    // The backdrop is detached but not destroyed. Reading it through the old pointer relies on the
    // layer still holding it.
    EXPECT_EQ(backdrop->Parent(), nullptr);
    EXPECT_FALSE(s.layer->HasModalPopup());

    s.layer->ShowPopup(first, nullptr, 10, 10, false, true, false, false);
    EXPECT_EQ(s.layer->Backdrop(), backdrop) << "kept for the layer's life";
    EXPECT_EQ(backdrop->Parent(), s.layer);
    // The backdrop gets its size from layout, so a frame has to pass before it covers the whole
    // 400 x 300 layer.
    s.Frame();
    EXPECT_EQ(backdrop->Bounds().width, 400.0f);
    EXPECT_EQ(backdrop->Bounds().height, 300.0f);
}

TEST(UiPopupLayer, HitTestsReturnTheLayerOnlyUnderAModalPopup)
{
    PopupStage s;
    ProbeGroup* tooltip = s.Popup("tooltip");
    s.layer->ShowPopup(tooltip, nullptr, 10, 10, false, false, false, false);
    s.Frame();
    // The tooltip covers (10, 10) to (110, 90). Outside it the layer must answer null, otherwise
    // it would hide the content beneath it from the root's hit test.
    EXPECT_EQ(s.layer->HitTest({300, 200}), nullptr);
    EXPECT_EQ(s.root->HitTest({300, 200}), s.content.Get()) << "falls through to the content";
    EXPECT_EQ(s.root->HitTest({20, 20}), tooltip);

    ProbeGroup* dialog = s.Popup("dialog");
    // The dialog covers (200, 150) to (300, 230), so (250, 180) is inside it while (390, 20)
    // misses both popups and shows what the layer itself answers.
    s.layer->ShowPopup(dialog, nullptr, 200, 150, false, true, false, false);
    s.Frame();
    EXPECT_EQ(s.layer->HitTest({250, 180}), dialog);
    EXPECT_EQ(s.layer->HitTest({390, 20}), s.layer);
    EXPECT_EQ(s.root->HitTest({390, 20}), s.layer);
    EXPECT_EQ(s.root->HitTest({20, 20}), tooltip) << "popups still answer under their own rect";

    // Behind the dialog the content hears nothing; the press ends at the layer.
    s.log.clear();
    // The press counts as taken although no popup was hit, because the hit test ended at the
    // layer.
    EXPECT_TRUE(s.Press(390, 20));
    EXPECT_FALSE(s.Logged("content.Down"));
    s.layer->ClosePopup(dialog);
    s.Frame();
    EXPECT_EQ(s.root->HitTest({390, 20}), s.content.Get());
}

TEST(UiPopupLayer, ClosingAnOwnerClosesItsNestedPopupsFirst)
{
    PopupStage s;
    ProbeGroup* menu = s.Popup("menu");
    ProbeGroup* submenu = s.Popup("submenu");
    ProbeGroup* deeper = s.Popup("deeper");
    ProbeView* item = s.Button("item", menu, 0, 0);
    // The three owners form a chain: the content opens the menu, a view inside the menu opens the
    // submenu, and the submenu opens the deeper one. Each link is found through OwnerView().
    Owner opener(&s.log, "opener", s.content.Get());
    Owner menuOwner(&s.log, "menuOwner", item); // a view inside the menu
    Owner subOwner(&s.log, "subOwner", submenu);
    s.layer->ShowPopup(menu, &opener, 10, 10, true, false, true, true);
    s.layer->ShowPopup(submenu, &menuOwner, 110, 10, false, false, false, true);
    s.layer->ShowPopup(deeper, &subOwner, 210, 10, false, false, false, true);
    EXPECT_TRUE(s.layer->EntryAt(0).extra) << "carried as given";
    EXPECT_FALSE(s.layer->EntryAt(1).extra);
    s.log.clear();

    // Closing works from the far end of the chain: before an owner is told about its popup, the
    // popups nested in that popup have closed. The menu's own notice therefore comes last.
    s.layer->ClosePopup(menu);
    EXPECT_EQ(s.log, (Log{"subOwner.closed(deeper)", "menuOwner.closed(submenu)", "opener.closed(menu)"}));
    EXPECT_EQ(s.Open(), "-");
    // Checks each level for a full exit: no parent, no context, and an id that no longer resolves.
    // The stage's references keep these pointers usable after the close.
    for (View* v : {static_cast<View*>(menu), static_cast<View*>(submenu), static_cast<View*>(deeper)})
    {
        EXPECT_EQ(v->Parent(), nullptr);
        EXPECT_EQ(v->Context(), nullptr);
        EXPECT_EQ(s.context.GetViewById(v->Id()), nullptr);
    }
    EXPECT_EQ(item->Context(), nullptr) << "the popup's subtree leaves the context too";

    // Closing what the content owns, by the content.
    s.layer->ShowPopup(menu, &opener, 10, 10, true, false, true, true);
    s.layer->ShowPopup(submenu, &menuOwner, 110, 10, false, false, false, true);
    s.log.clear();
    // The opener's view is the content, a descendant of the root, so passing the root reaches the
    // menu, and the submenu closes ahead of it as before.
    s.layer->CloseDependentPopups(s.root.Get());
    EXPECT_EQ(s.log, (Log{"menuOwner.closed(submenu)", "opener.closed(menu)"}));

    // Closing or moving what is not open does nothing.
    s.layer->ClosePopup(menu);
    s.layer->UpdatePopupPosition(menu, 1, 1);
    s.layer->ClosePopup(nullptr);
    // The log still holds the two earlier lines, so none of the three calls told an owner
    // anything.
    EXPECT_EQ(s.log.size(), 2u);
}

TEST(UiPopupLayer, OwnershipLoopsCloseOnce)
{
    PopupStage s;
    ProbeGroup* self = s.Popup("self");
    ProbeGroup* a = s.Popup("a");
    ProbeGroup* b = s.Popup("b");
    // The first popup is owned by itself, while a and b own each other. A close that followed
    // owners without noting what is already closing would not end.
    Owner selfOwner(&s.log, "selfOwner", self);
    Owner ownsB(&s.log, "inA", a);
    Owner ownsA(&s.log, "inB", b);
    s.layer->ShowPopup(self, &selfOwner, 0, 0, false, false, false, false);
    s.layer->ShowPopup(a, &ownsA, 0, 0, false, false, false, false);
    s.layer->ShowPopup(b, &ownsB, 0, 0, false, false, false, false);
    s.log.clear();
    s.layer->ClosePopup(self);
    EXPECT_EQ(s.log, (Log{"selfOwner.closed(self)"}));
    s.layer->ClosePopup(a);
    // Closing a first closes b, whose owner view is a. That in turn leads back to a, which is
    // already closing, so a is reported once and last.
    EXPECT_EQ(s.log, (Log{"selfOwner.closed(self)", "inA.closed(b)", "inB.closed(a)"}));
    EXPECT_EQ(s.layer->PopupCount(), 0u);
}

TEST(UiPopupLayer, FocusScopeGivesFocusBackWithItsSource)
{
    // Both sources are tried because restoring the view alone is not enough: the way it got the
    // focus has to come back as well.
    for (FocusSource source : {FocusSource::Keyboard, FocusSource::Pointer})
    {
        SCOPED_TRACE(int(source));
        PopupStage s;
        ProbeView* button = s.Button("button", s.root.Get(), 10, 10);
        s.Focus().SetFocus(button, source);
        ProbeGroup* dialog = s.Popup("dialog");
        s.layer->ShowPopup(dialog, nullptr, 100, 100, false, true, false, true);
        EXPECT_EQ(s.Focus().FocusedView(), nullptr) << "saved and cleared";
        EXPECT_EQ(s.Focus().FocusStackDepth(), 1u);
        // The entry remembers the focused view by id, and closing the popup resolves it back to
        // the button.
        EXPECT_EQ(s.layer->EntryAt(0).savedFocus.focused, button->Id());
        EXPECT_TRUE(s.Logged("button.Lost"));
        s.layer->ClosePopup(dialog);
        EXPECT_EQ(s.Focus().FocusedView(), button);
        EXPECT_EQ(s.Focus().Source(), source);
        EXPECT_EQ(s.Focus().FocusStackDepth(), 0u);
    }

    // A popup without the flag leaves the focus alone.
    PopupStage s;
    ProbeView* button = s.Button("button", s.root.Get(), 10, 10);
    s.Focus().SetFocus(button, FocusSource::Keyboard);
    s.layer->ShowPopup(s.Popup("tooltip"), nullptr, 100, 100, false, false, false, false);
    EXPECT_EQ(s.Focus().FocusedView(), button);
}

TEST(UiPopupLayer, PressesAndTabStayInsideAFocusScopePopup)
{
    PopupStage s;
    ProbeView* behind = s.Button("behind", s.root.Get(), 10, 10);
    // The dialog covers (100, 100) to (300, 200). With the buttons' offsets added, "yes" starts at
    // (120, 160) and "no" at (220, 160), so the press at (225, 165) lands on "no".
    ProbeGroup* dialog = s.Popup("dialog", 200, 100);
    ProbeView* yes = s.Button("yes", dialog, 20, 60);
    ProbeView* no = s.Button("no", dialog, 120, 60);
    s.layer->ShowPopup(dialog, nullptr, 100, 100, false, true, false, true);

    // Behind the dialog: the first focusable view inside it takes the focus.
    s.Press(15, 15);
    EXPECT_EQ(NameOf(s.Focus().FocusedView()), "yes");
    EXPECT_EQ(s.Focus().Source(), FocusSource::Unspecified);
    s.Focus().SetFocus(no, FocusSource::Keyboard);
    s.Press(15, 15);
    EXPECT_EQ(s.Focus().FocusedView(), no) << "focus already inside stays where it is";
    s.Press(225, 165);
    EXPECT_EQ(s.Focus().FocusedView(), no) << "a press inside follows the ordinary rule";
    EXPECT_EQ(s.Focus().Source(), FocusSource::Pointer);

    // Tab cycles inside the dialog only.
    std::vector<std::string> order;
    // Focus starts on "no", the last stop, so the first Tab already has to wrap to "yes". The
    // third shows the wrap again.
    for (int i = 0; i < 3; ++i)
    {
        s.context.GetInputManager()->ProcessKeyDown(KeyCode::Tab, KeyModifiers::None, false, 0);
        order.push_back(NameOf(s.Focus().FocusedView()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"yes", "no", "yes"}));
    EXPECT_EQ(s.Focus().GetFocusRoot(), dialog);
    (void)yes;

    // Without focusable content the popup itself takes the focus.
    ProbeGroup* bare = s.Popup("bare");
    // Opens a second focus scope above the dialog. The press at (15, 15) lies outside both, and
    // the focus goes to the upper one.
    s.layer->ShowPopup(bare, nullptr, 0, 200, false, false, false, true);
    s.Press(15, 15);
    EXPECT_EQ(s.Focus().FocusedView(), bare);
    EXPECT_EQ(s.Focus().Source(), FocusSource::Unspecified);

    // Ends both scopes at once. The focus root returns to the root view, and the press that was
    // held back before now reaches the button behind.
    s.layer->CloseAllPopups();
    EXPECT_EQ(s.Focus().GetFocusRoot(), s.root.Get());
    s.Press(15, 15);
    EXPECT_EQ(s.Focus().FocusedView(), behind);
}

TEST(UiPopupLayer, LayoutCutsAtTheBottomEdge)
{
    PopupStage s;
    ProbeGroup* low = s.Popup("low", 100, 100);
    ProbeGroup* below = s.Popup("below", 100, 100);
    // At y 260 a popup 100 high would end at 360, so it is cut to the 40 left above 300. The one
    // at 320 starts beyond the edge and gets 0, not a negative height.
    s.layer->ShowPopup(low, nullptr, 30, 260, false, false, false, false);
    s.layer->ShowPopup(below, nullptr, 30, 320, false, false, false, false);
    s.Frame();
    EXPECT_EQ(s.layer->Bounds().width, 400.0f);
    EXPECT_EQ(s.layer->Bounds().height, 300.0f);
    EXPECT_EQ(low->Bounds().x, 30.0f);
    EXPECT_EQ(low->Bounds().y, 260.0f);
    EXPECT_EQ(low->Width(), 100.0f);
    EXPECT_EQ(low->Height(), 40.0f);
    EXPECT_EQ(below->Height(), 0.0f);
    // At y 150 the popup ends at 250 and fits, so it regains its full height: the cut is worked
    // out anew in each layout and does not alter the wanted size.
    s.layer->UpdatePopupPosition(low, 30, 150);
    s.Frame();
    EXPECT_EQ(low->Height(), 100.0f);
}

struct PlacerCase
{
    const char* name;
    std::vector<core::Float2> proposals; // repeated from the last one; an empty list gives no value
    int stopAfter;                       // no value from this attempt on
    core::Float2 expected;
    int calls;
};

TEST(UiPopupLayer, PlacerProposals)
{
    // A 100 x 80 popup fits up to (300, 220) in the 400 x 300 layer. So (350, 10) and (380, 250)
    // are turned down and (250, 200) is accepted, while (390, 290) followed by no value is clamped
    // to (300, 220).
    const PlacerCase cases[] = {
        {"always (-10, -10): the 16th proposal clamped to (0, 0)", {{-10, -10}}, 99, {0, 0}, 16},
        {"the first that fits wins", {{350, 10}, {380, 250}, {250, 200}, {0, 0}}, 99, {250, 200}, 3},
        {"no value takes the previous proposal, clamped", {{390, 290}}, 1, {300, 220}, 2},
        {"no value at once: (0, 0)", {{50, 50}}, 0, {0, 0}, 1},
    };
    for (const PlacerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PopupStage s;
        // The placer runs inside ShowPopup and the results are read straight after it, so the
        // layer is laid out beforehand.
        s.Frame();
        int calls = 0;
        ProbeGroup* popup = s.Popup("placed", 100, 80);
        s.layer->ShowPopup(
            popup, nullptr,
            [&](int attempt) -> core::Optional<core::Float2> {
                // Attempts are numbered from 0 without gaps, so the counter has to match the
                // argument on every call.
                EXPECT_EQ(attempt, calls);
                ++calls;
                if (attempt >= c.stopAfter)
                    return {};
                // The index stops at the last proposal, so a list of one repeats it for as many
                // attempts as are made. A stopAfter of 99 lies beyond the limit of 16 and has no
                // effect.
                return c.proposals[std::min<size_t>(size_t(attempt), c.proposals.size() - 1)];
            },
            true, false, false, false);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(s.layer->EntryAt(0).x, c.expected.x);
        EXPECT_EQ(s.layer->EntryAt(0).y, c.expected.y);
    }
}

TEST(UiPopupLayer, AnEmptyPlacerIsAContractViolation)
{
    PopupStage s;
    ::test::ScopedAssertCapture asserts;
    ProbeGroup* popup = s.Popup("placed");
    // The violation is captured and the call goes on: the popup still opens, at x 0, as with a
    // placer that gives no value. One captured assert means one call.
    s.layer->ShowPopup(popup, nullptr, core::Function<core::Optional<core::Float2>(int)>(), false, false, false,
                       false);
    EXPECT_EQ(asserts.Count(), 1);
    EXPECT_EQ(asserts.Last().message, "Called an empty Function");
    EXPECT_EQ(s.Open(), "placed");
    EXPECT_EQ(s.layer->EntryAt(0).x, 0.0f);
}

struct PositionCase
{
    const char* name;
    // A plain function pointer lets one table cover the placements that share this signature.
    // Center takes no anchor, so it is checked apart.
    core::Float2 (*place)(const core::Rectangle&, core::Float2, const core::Rectangle&);
    core::Rectangle anchor;
    core::Float2 size;
    core::Float2 expected;
};

TEST(UiPopupLayer, PositionerPlacements)
{
    const core::Rectangle bounds{0, 0, 400, 300};
    // Anchors are x, y, width, height. For the flipped BestFit row, 350 + 100 passes 400, so x
    // becomes 300; 280 + 50 passes 300, so y becomes 260 - 50 = 210. A submenu keeps a gap of 2:
    // 100 + 80 + 2 = 182, or on the left 40 - 100 - 2 = -62.
    const PositionCase cases[] = {
        {"BestFit below, left aligned", PopupPositioner::BestFit, {50, 40, 80, 20}, {100, 50}, {50, 60}},
        {"BestFit exactly at the edges does not overflow", PopupPositioner::BestFit, {300, 230, 80, 20}, {100, 50},
         {300, 250}},
        {"BestFit shifted left and flipped above", PopupPositioner::BestFit, {350, 260, 40, 20}, {100, 50},
         {300, 210}},
        {"BestFit never above or left of the bounds", PopupPositioner::BestFit, {10, 20, 40, 20}, {500, 290}, {0, 0}},
        {"Below neither flips nor clamps y", PopupPositioner::Below, {350, 280, 40, 20}, {100, 50}, {300, 300}},
        {"Above, not above the bounds", PopupPositioner::Above, {50, 30, 40, 20}, {100, 50}, {50, 0}},
        {"Above", PopupPositioner::Above, {50, 130, 40, 20}, {100, 50}, {50, 80}},
        {"Submenu to the right", PopupPositioner::Submenu, {100, 40, 80, 20}, {100, 50}, {182, 40}},
        {"Submenu flips left unclamped", PopupPositioner::Submenu, {40, 40, 300, 20}, {100, 50}, {-62, 40}},
        {"Submenu pushed up from the bottom", PopupPositioner::Submenu, {100, 280, 80, 20}, {100, 50}, {182, 250}},
        {"Submenu never above the bounds", PopupPositioner::Submenu, {100, 40, 80, 20}, {100, 400}, {182, 0}},
    };
    for (const PositionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const core::Float2 p = c.place(c.anchor, c.size, bounds);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
    // The origin of the bounds counts: 20 + (400 - 100) / 2 = 170 and 10 + (300 - 50) / 2 = 135.
    const core::Float2 centre = PopupPositioner::Center({100, 50}, {20, 10, 400, 300});
    EXPECT_EQ(centre.x, 170.0f);
    EXPECT_EQ(centre.y, 135.0f);
}

TEST(UiPopupLayer, TheLayerIsTheRootsTopmostChild)
{
    PopupStage s;
    EXPECT_EQ(s.root->GetPopupLayer(), s.layer) << "made once";
    EXPECT_EQ(s.root->PeekPopupLayer(), s.layer);
    EXPECT_EQ(s.layer->Parent(), s.root.Get());
    EXPECT_TRUE(core::IsSameOrDerived(s.layer->GetType(), ViewGroup::StaticType()));
    // Added after the layer already exists, so a plain append would put this view on top. The
    // layer must remain the last child.
    s.root->AddView(New<View>().Get());
    EXPECT_EQ(s.root->GetChildAt(s.root->ChildCount() - 1), s.layer);
    EXPECT_EQ(s.layer->Context(), &s.context);
}

// Fills its rectangle with one colour.
class Swatch : public View
{
public:
    void OnDraw(UIDrawContext& context) override
    {
        // Paints from its own origin, so where the vertices end up shows the position the layer
        // gave it.
        context.VG().FillRect({0, 0, Width(), Height()}, core::Color{0.2f, 0.6f, 0.9f, 1.0f});
    }
};

TEST(UiPopupLayer, DrawsAtTheEntryWithOnlyThePopupsOpacity)
{
    PopupStage s;
    core::RefPtr<Swatch> swatch = New<Swatch>();
    swatch->SetLayout(Sized(40, 30));
    s.layer->ShowPopup(swatch.Get(), nullptr, 25, 35, false, false, false, false);
    // Lays out and clears before drawing, so each batch holds exactly one frame and can be
    // compared with another.
    auto draw = [&](vg::VGContext& vgc) {
        s.Frame();
        vgc.Clear();
        s.context.DrawRootView(s.root.Get(), vgc);
    };
    vg::VGContext plain;
    draw(plain);
    ASSERT_FALSE(plain.GetBatch().vertices.IsEmpty());
    // Starts far beyond any vertex, so the minimum over the batch gives the top left corner of
    // what was drawn.
    float left = 1e9f, top = 1e9f;
    for (const vg::VGVertex& v : plain.GetBatch().vertices)
    {
        left = std::min(left, v.position.x);
        top = std::min(top, v.position.y);
    }
    EXPECT_NEAR(left, 25.0f, 1.0f);
    EXPECT_NEAR(top, 35.0f, 1.0f);

    // Its render transform plays no part while it floats in the layer.
    swatch->SetTranslation({50, 50});
    swatch->SetRenderScale({2, 2});
    swatch->SetRotation(0.5f);
    vg::VGContext transformed;
    draw(transformed);
    // Comparing whole batches shows that translation, scale and rotation are all left out, not
    // merely that the corner stayed put.
    uitest::ExpectSameBatch(transformed.GetBatch(), plain.GetBatch(), "transformed popup");

    swatch->SetOpacity(0.5f);
    vg::VGContext faded;
    draw(faded);
    // Equal vertex counts make the comparison of the first vertices meaningful. Only the alpha is
    // expected to change, to half.
    ASSERT_EQ(faded.GetBatch().vertices.Size(), plain.GetBatch().vertices.Size());
    EXPECT_FLOAT_EQ(faded.GetBatch().vertices[0].color.a, plain.GetBatch().vertices[0].color.a * 0.5f);
}

// A popup belongs to its root's tree: it leaves the context with the root and comes back with it,
// so a host that removes its root, destroys the context and then releases the root leaves no
// popup pointing at the dead context.
TEST(UiPopupLayer, PopupsFollowTheirRootInAndOutOfTheContext)
{
    // Declared outside the block so that the root, with its popup still open, outlives the
    // context.
    core::RefPtr<RootView> root;
    core::RefPtr<ProbeGroup> menu = New<ProbeGroup>(nullptr, "menu");
    core::RefPtr<View> item = New<View>();
    menu->AddView(item.Get());
    {
        UIContext context(core::DefaultAllocator());
        root = uitest::NewRoot(context, 400, 300);
        PopupLayer* layer = root->GetPopupLayer();
        layer->ShowPopup(menu.Get(), nullptr, 10, 10, true, true, false, false);
        EXPECT_EQ(menu->Context(), &context);
        EXPECT_EQ(context.GetViewById(item->Id()), item.Get());
        context.RemoveRootView(root.Get());
        EXPECT_EQ(menu->Context(), nullptr);
        EXPECT_EQ(item->Context(), nullptr);
        EXPECT_EQ(context.GetViewById(menu->Id()), nullptr);
        // Adding the root again brings the open popup and its child back into the context without
        // another ShowPopup.
        context.AddRootView(root.Get());
        EXPECT_EQ(menu->Context(), &context);
        EXPECT_EQ(item->Context(), &context);
        context.RemoveRootView(root.Get());
    }
    // Releases the root after the context is gone. The menu survives through the test's own
    // reference and must end up detached.
    root = nullptr; // the layer goes with its open popup
    EXPECT_EQ(menu->Parent(), nullptr);
    EXPECT_EQ(menu->Context(), nullptr);
}

TEST(UiPopupLayer, DestroyingTheLayerTellsNoOwner)
{
    Log log;
    core::RefPtr<ProbeGroup> popup = New<ProbeGroup>(&log, "popup");
    UIContext context(core::DefaultAllocator());
    {
        core::RefPtr<RootView> root = uitest::NewRoot(context, 400, 300);
        core::RefPtr<ProbeView> button = New<ProbeView>(&log, "button");
        button->SetFocusable(true);
        root->AddView(button.Get());
        context.GetFocusManager()->SetFocus(button.Get(), FocusSource::Keyboard);
        // Declared after the root, so it is destroyed before it. The layer then goes away holding
        // a pointer to a dead owner, which it must not call.
        Owner owner(&log, "owner", root.Get());
        root->GetPopupLayer()->ShowPopup(popup.Get(), &owner, 0, 0, false, false, false, true);
        context.RemoveRootView(root.Get());
        // Clears what the setup and the removal logged, so any line found later was written while
        // the root was being destroyed.
        log.clear();
    }
    EXPECT_TRUE(log.empty()) << "owners are not told and focus is not restored";
    EXPECT_EQ(popup->Parent(), nullptr);
    EXPECT_EQ(context.GetViewById(popup->Id()), nullptr);
}

} // namespace
