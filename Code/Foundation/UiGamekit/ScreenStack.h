// The stack of full-screen UI screens on one RootView: a main menu, an options screen pushed over
// it, a pause menu over the game's HUD. It decides which stacked screens stay visible (an opaque
// screen hides those below) and which take the pointer (modal and opaque screens catch presses on
// their empty areas), plays the screens' transitions as view animations, saves the keyboard focus
// at each push and gives it back when the screen above leaves, focuses the new top screen's default
// view, and calls the screens' lifecycle hooks. While it covers the screens below, the top screen
// is also the root's focus scope, so Tab and the arrows stay inside it.
//
// Every change of the root's children runs at once when the context is idle and is queued on its
// MutationQueue inside a frame phase (layout, drawing, the animation update, where a transition's
// completion fires); Count and Top change at once. A popped screen no longer counts but stays in
// the root, still drawn, until its exit transition ends.
//
// Owned by its user; it keeps every stacked screen alive and never owns the root, which must
// outlive it. Queued work and running transitions that outlive the stack do nothing. UI thread
// only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include <cstdint>

namespace foundation::ui {
class UIContext;
}

namespace foundation::ui::gamekit {

class ScreenStack
{
public:
    ScreenStack() noexcept;
    ~ScreenStack();
    ScreenStack(const ScreenStack&) = delete;
    ScreenStack& operator=(const ScreenStack&) = delete;

    // Screens already stacked are not moved to the new root.
    void Attach(RootView* root) noexcept { m_root = root; }
    RootView* Root() const noexcept { return m_root; }

    // Nothing without a root, for a null screen, or for a screen already on the stack.
    void Push(core::RefPtr<UIScreen> screen);
    // Takes the top off at once and lets it leave through its exit transition; then the focus saved
    // at its push comes back. Nothing on an empty stack.
    void Pop();
    // The top screen leaves at once, without transition, focus restoring or OnShown; then Push,
    // the new screen taking over the focus saved at the replaced one's push. Nothing when the
    // screen is already stacked below the top.
    void Replace(core::RefPtr<UIScreen> screen);
    // Every screen leaves, top first, without transitions, focus restoring or visibility changes.
    void Clear();
    // Pops when at least two screens are stacked: "back" never removes the last screen.
    bool HandleBack();

    UIScreen* Top() const noexcept { return m_entries.IsEmpty() ? nullptr : m_entries.Back().screen.Get(); }
    uint64_t Count() const noexcept { return m_entries.Size(); }

    // Focuses the top screen's default view by name, else its first focusable view, with
    // `source`; false when nothing was focused (or there is no top screen, root or context).
    bool FocusDefault(FocusSource source);

    // The root's context and its focus manager; null without them.
    UIContext* Ctx() const noexcept;
    FocusManager* Focus() const noexcept;
    // No root, no context, or the context is idle.
    bool SafeToMutateNow() const noexcept;
    // Runs `action` now when that is safe, else at the next drain of the context's MutationQueue.
    void RunStructural(core::Function<void()> action);
    // From the top down: visible until a screen that hides those below has been passed, hidden
    // after it.
    void RecomputeVisibility();
    // Starts the animation of `desc` on the screen (entering or leaving) and runs `done`, when set,
    // when it completes; at once when nothing is animated.
    void PlayTransition(UIScreen* screen, const TransitionDesc& desc, bool entering, core::Function<void()> done);

private:
    struct Entry
    {
        core::RefPtr<UIScreen> screen;
        FocusManager::SavedFocus savedFocus;
    };
    // What queued work and transition completions hold instead of the stack: it forgets the stack
    // when the stack is destroyed.
    struct Link : core::RefCounted
    {
        ScreenStack* stack = nullptr;
    };

    bool IsStacked(const UIScreen* screen) const noexcept;
    void Append(Entry entry);
    Entry TakeTop();
    // The top screen confines Tab and arrow moves while it shields input.
    void UpdateFocusScope() noexcept;
    // Structurally: the screen leaves the root and hears OnExit.
    void RemoveAtOnce(core::RefPtr<UIScreen> screen);

    RootView* m_root = nullptr;
    core::Array<Entry> m_entries;
    core::RefPtr<Link> m_link;
};

} // namespace foundation::ui::gamekit
