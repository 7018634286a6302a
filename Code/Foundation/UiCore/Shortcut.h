// Keyboard shortcuts of a UI context: a key with modifiers bound to an action, global or scoped to
// a view subtree. The input manager offers the manager each key press the focused view and focus
// navigation did not take; shortcuts scoped to an ancestor-or-self of the focused view win over
// global ones, registration order decides within each, and left and right modifier keys are
// interchangeable. A scope that is not effectively visible and enabled takes nothing.
//
// The manager owns one reference to each shortcut; the action of a running shortcut stays alive
// until it returns, even when it removes its own or every shortcut. Owned by its UIContext, which
// drops the shortcuts scoped to a view as it leaves. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/InputTypes.h"

namespace foundation::ui {

class UIContext;
class View;

class Shortcut : public core::Object
{
public:
    // A null scope makes the shortcut global.
    Shortcut(KeyCode key, KeyModifiers modifiers, core::Function<void()> action, View* scope) noexcept
        : key(key), modifiers(modifiers), action(static_cast<core::Function<void()>&&>(action)), scope(scope)
    {
    }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // The same key and, after Normalize, exactly the same modifier groups.
    bool Matches(KeyCode key, KeyModifiers modifiers) const noexcept;
    // Both bits of every group that has one set; nothing outside the four groups.
    static KeyModifiers Normalize(KeyModifiers modifiers) noexcept;

    KeyCode key;
    KeyModifiers modifiers;
    core::String text; // descriptive only
    core::Function<void()> action;
    View* scope; // not owned
    bool enabled = true;
};

class ShortcutManager
{
public:
    ShortcutManager(UIContext* context, core::IAllocator& allocator) noexcept
        : m_context(context), m_allocator(&allocator), m_shortcuts(allocator)
    {
    }
    ShortcutManager(const ShortcutManager&) = delete;
    ShortcutManager& operator=(const ShortcutManager&) = delete;

    void Add(core::RefPtr<Shortcut> shortcut);
    // The returned pointer is not owning; it stays valid while registered.
    Shortcut* AddGlobal(KeyCode key, KeyModifiers modifiers, core::Function<void()> action);
    Shortcut* AddScoped(KeyCode key, KeyModifiers modifiers, core::Function<void()> action, View* scope);
    // The first entry that is this shortcut; the others keep their order.
    void Remove(Shortcut* shortcut);
    // Every entry with this scope; the last entry fills each freed place.
    void RemoveScopedTo(const View* scope);
    void Clear();
    uint64_t Count() const noexcept { return m_shortcuts.Size(); }

    // Runs at most one action: the first matching scoped one, else the first matching global one.
    bool TryDispatch(KeyCode key, KeyModifiers modifiers);
    // True when `view` is the scope or lies inside it.
    static bool IsInScope(const View* view, const View* scope) noexcept;

private:
    void Run(Shortcut* shortcut);

    UIContext* m_context;
    core::IAllocator* m_allocator;
    core::Array<core::RefPtr<Shortcut>> m_shortcuts;
};

} // namespace foundation::ui
