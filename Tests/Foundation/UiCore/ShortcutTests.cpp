/*
 * Checks which shortcut runs for a key press, how modifiers are compared, and what removing
 * shortcuts does, even from inside a running action. ShortcutScene builds a small view tree in a
 * context; its probe views and the actions made by Logs write to one shared log, so a test can
 * read both what ran and in which order. Key presses enter either through the input manager, where
 * the focused view sees them first, or straight through TryDispatch. The focused view decides
 * whether a scoped shortcut applies, so tests set the focus before pressing.
 */
#include "InputSupport.h"

#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::Placed;
using uitest::ProbeView;

namespace {

constexpr KeyModifiers kCtrl = KeyModifiers::LeftCtrl;

// root > panel > inside, and outside beside the panel; the last two focusable.
struct ShortcutScene
{
    ShortcutScene()
    {
        root = uitest::NewRoot(context, 200, 200);
        panel = New<ViewGroup>();
        root->AddView(panel.Get());
        inside = New<ProbeView>(&log, "inside");
        outside = New<ProbeView>(&log, "outside");
        panel->AddView(inside.Get(), Placed(0, 0, 20, 20));
        root->AddView(outside.Get());
        context.UpdateRootView(root.Get());
    }
    // Takes the root out while the members are still alive; they are destroyed after this body has
    // run.
    ~ShortcutScene() { context.RemoveRootView(root.Get()); }
    ShortcutManager& Shortcuts() { return *context.GetShortcuts(); }
    // The action keeps the scene's address and the bare `what` pointer, so pass string literals
    // and run it while the scene exists.
    core::Function<void()> Logs(const char* what)
    {
        return [this, what] { log.push_back(what); };
    }

    // Declared first and therefore destroyed last, after the log and the view references.
    UIContext context{core::DefaultAllocator()};
    Log log;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> panel;
    core::RefPtr<ProbeView> inside;
    core::RefPtr<ProbeView> outside;
};

} // namespace

TEST(UiShortcuts, ModifierGroupsAreNormalisedAndMustMatchExactly)
{
    struct Case
    {
        KeyModifiers registered, pressed;
        bool matches;
    };
    const Case cases[] = {
        {KeyModifiers::LeftCtrl, KeyModifiers::RightCtrl, true},
        {KeyModifiers::LeftCtrl, KeyModifiers::Ctrl, true},
        {KeyModifiers::Ctrl | KeyModifiers::LeftShift, KeyModifiers::RightCtrl | KeyModifiers::RightShift, true},
        {KeyModifiers::LeftCtrl, KeyModifiers::LeftCtrl | KeyModifiers::LeftShift, false},
        {KeyModifiers::LeftCtrl, KeyModifiers::None, false},
        {KeyModifiers::None, KeyModifiers(0x1000), true}, // bits outside the groups are ignored
    };
    for (const Case& c : cases)
    {
        const Shortcut s(KeyCode::S, c.registered, [] {}, nullptr);
        EXPECT_EQ(s.Matches(KeyCode::S, c.pressed), c.matches) << uint32_t(c.registered) << " " << uint32_t(c.pressed);
        // The same modifiers with another key must fail, so a match cannot come from the modifiers
        // alone.
        EXPECT_FALSE(s.Matches(KeyCode::A, c.pressed));
    }
    // One side of a group widens to the whole group: RightAlt gives Alt and LeftGui gives Gui,
    // while the extra bits vanish.
    EXPECT_EQ(Shortcut::Normalize(KeyModifiers::RightAlt | KeyModifiers::LeftGui | KeyModifiers(0x30)),
              KeyModifiers::Alt | KeyModifiers::Gui);
}

TEST(UiShortcuts, ScopedShortcutsWinInsideTheirScopeAndGlobalOnesElsewhere)
{
    ShortcutScene s;
    s.Shortcuts().AddGlobal(KeyCode::S, kCtrl, s.Logs("global"));
    // Registered after a global one for the same keys, so its win inside the panel cannot come
    // from registration order. The second global below must not run at all: the earlier one takes
    // the press.
    s.Shortcuts().AddScoped(KeyCode::S, kCtrl, s.Logs("scoped"), s.panel.Get());
    s.Shortcuts().AddGlobal(KeyCode::S, kCtrl, s.Logs("second global"));
    Shortcut* off = s.Shortcuts().AddGlobal(KeyCode::D, kCtrl, s.Logs("disabled"));
    s.Shortcuts().AddGlobal(KeyCode::D, kCtrl, s.Logs("after the disabled"));
    // A disabled shortcut is passed over and does not use up the key, which lets the next one for
    // Ctrl+D run.
    off->enabled = false;
    InputManager& input = *s.context.GetInputManager();

    struct Case
    {
        View* focus;
        KeyCode key;
        KeyModifiers modifiers;
        const char* ran; // null: nothing
    };
    const Case cases[] = {
        {s.inside.Get(), KeyCode::S, KeyModifiers::RightCtrl, "scoped"},
        {s.outside.Get(), KeyCode::S, kCtrl, "global"},
        {nullptr, KeyCode::S, kCtrl, "global"},
        {nullptr, KeyCode::D, kCtrl, "after the disabled"},
        {nullptr, KeyCode::S, kCtrl | KeyModifiers::LeftShift, nullptr},
    };
    for (const Case& c : cases)
    {
        // Focus changes before the log is cleared, so whatever the views note about it stays out
        // of the comparison.
        s.context.GetFocusManager()->SetFocus(c.focus, FocusSource::Keyboard);
        s.log.clear();
        // The press counts as handled exactly when a shortcut ran.
        EXPECT_EQ(input.ProcessKeyDown(c.key, c.modifiers, false, 0), c.ran != nullptr);
        const std::string ran = c.ran ? c.ran : "";
        // The focused view sees the key first (and left it unhandled).
        const Log expected = c.focus == s.inside.Get()   ? Log{"inside.KeyDown@T", ran}
                             : c.focus == s.outside.Get() ? Log{"outside.KeyDown@T", ran}
                             : c.ran                      ? Log{ran}
                                                          : Log{};
        EXPECT_EQ(s.log, expected) << ran;
    }

    // A scope that is hidden or disabled takes nothing: the global shortcut runs.
    s.context.GetFocusManager()->SetFocus(s.inside.Get(), FocusSource::Keyboard);
    for (int state = 0; state < 2; ++state)
    {
        // State 0 is a disabled but visible panel, state 1 an enabled but hidden one, so each
        // condition is tested by itself.
        s.panel->SetEnabled(state != 0);
        s.panel->SetVisibility(state == 0 ? Visibility::Visible : Visibility::Hidden);
        s.log.clear();
        EXPECT_TRUE(s.Shortcuts().TryDispatch(KeyCode::S, kCtrl));
        EXPECT_EQ(s.log, Log{"global"}) << state;
    }
}

TEST(UiShortcuts, RemovalKeepsOrderOrFillsFromTheBackAndFollowsTheScopeOut)
{
    ShortcutScene s;
    ShortcutManager& m = s.Shortcuts();
    Shortcut* a = m.AddGlobal(KeyCode::A, kCtrl, s.Logs("a"));
    Shortcut* b = m.AddGlobal(KeyCode::A, kCtrl, s.Logs("b"));
    m.AddGlobal(KeyCode::A, kCtrl, s.Logs("c"));
    m.Remove(b);
    m.Remove(b); // not registered any more: nothing
    EXPECT_EQ(m.Count(), 2u);
    // With b gone, a is still ahead of c and runs; once a is removed too, c answers the same keys.
    m.TryDispatch(KeyCode::A, kCtrl);
    m.Remove(a);
    m.TryDispatch(KeyCode::A, kCtrl);
    EXPECT_EQ(s.log, (Log{"a", "c"})) << "the first and the third, in order";

    // Identical shortcuts are not merged: c, these three and z make 5, and dropping the scope
    // leaves c and z.
    for (int i = 0; i < 3; ++i)
        m.AddScoped(KeyCode::B, kCtrl, s.Logs("scoped"), s.inside.Get());
    m.AddGlobal(KeyCode::Z, kCtrl, s.Logs("z"));
    EXPECT_EQ(m.Count(), 5u);
    m.RemoveScopedTo(s.inside.Get());
    EXPECT_EQ(m.Count(), 2u);
    m.AddScoped(KeyCode::B, kCtrl, s.Logs("scoped"), s.outside.Get());
    // The scene's own reference keeps the view alive here, so it is leaving the tree that removes
    // the shortcut, not the view's destruction.
    s.root->RemoveView(s.outside.Get());
    EXPECT_EQ(m.Count(), 2u) << "a view leaving the context takes its shortcuts along";
}

TEST(UiShortcuts, AnActionMayRemoveItsOwnOrEveryShortcutWhileItRuns)
{
    ShortcutScene s;
    ShortcutManager& m = s.Shortcuts();
    std::string trace;
    Shortcut* self = nullptr;
    // The action's captures live in the shortcut; they are read after the removal on purpose.
    const std::string tag = "self-removed";
    // `self` is captured by reference because it is assigned only after the lambda has been built;
    // a copy would hold null.
    self = m.AddGlobal(KeyCode::R, kCtrl, [&m, &self, &trace, tag] {
        m.Remove(self);
        trace += tag;
    });
    EXPECT_TRUE(m.TryDispatch(KeyCode::R, kCtrl));
    EXPECT_EQ(trace, tag);
    EXPECT_EQ(m.Count(), 0u);

    // A second shortcut, so that Clear has more to remove than the one being run.
    m.AddGlobal(KeyCode::A, kCtrl, [] {});
    m.AddGlobal(KeyCode::C, kCtrl, [&m, &trace, tag] {
        m.Clear();
        trace += "+" + tag;
    });
    EXPECT_TRUE(m.TryDispatch(KeyCode::C, kCtrl));
    EXPECT_EQ(trace, tag + "+" + tag);
    EXPECT_EQ(m.Count(), 0u);
    EXPECT_FALSE(m.TryDispatch(KeyCode::C, kCtrl));
}
