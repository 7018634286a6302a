/*
 * Keeps a list of key bindings and runs the one that fits a key press. TryDispatch searches the
 * scoped shortcuts first, from the focused view's position in the tree, and then the global ones,
 * comparing keys through Matches and Normalize. The array's references keep the shortcuts
 * registered, and Run adds one of its own for the length of the action.
 */
#include "Foundation/UiCore/Shortcut.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIContext.h"

namespace foundation::ui {

core::TypeInfo const& Shortcut::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Shortcut>("Shortcut", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

KeyModifiers Shortcut::Normalize(KeyModifiers modifiers) noexcept
{
    uint32_t m = uint32_t(modifiers);
    // Setting either bit of a pair sets both: 0x41 becomes 0xC3, the same as 0x82 does. The final
    // mask drops bits outside the pairs, so they cannot prevent a match.
    for (uint32_t group : {0x3u, 0xC0u, 0x300u, 0xC00u})
        if (m & group)
            m |= group;
    return KeyModifiers(m & 0xFC3u);
}

bool Shortcut::Matches(KeyCode k, KeyModifiers m) const noexcept
{
    return k == key && Normalize(modifiers) == Normalize(m);
}

void ShortcutManager::Add(core::RefPtr<Shortcut> shortcut)
{
    if (shortcut)
        m_shortcuts.PushBack(static_cast<core::RefPtr<Shortcut>&&>(shortcut));
}

Shortcut* ShortcutManager::AddGlobal(KeyCode key, KeyModifiers modifiers, core::Function<void()> action)
{
    return AddScoped(key, modifiers, static_cast<core::Function<void()>&&>(action), nullptr);
}

Shortcut* ShortcutManager::AddScoped(KeyCode key, KeyModifiers modifiers, core::Function<void()> action,
                                     View* scope)
{
    core::RefPtr<Shortcut> shortcut =
        core::MakeRef<Shortcut>(*m_allocator, key, modifiers, static_cast<core::Function<void()>&&>(action), scope);
    // Taken before the move below, which leaves the local reference empty.
    Shortcut* raw = shortcut.Get();
    m_shortcuts.PushBack(static_cast<core::RefPtr<Shortcut>&&>(shortcut));
    return raw;
}

void ShortcutManager::Remove(Shortcut* shortcut)
{
    for (uint64_t i = 0; i < m_shortcuts.Size(); ++i)
        if (m_shortcuts[i].Get() == shortcut)
        {
            m_shortcuts.RemoveAt(i);
            return;
        }
}

void ShortcutManager::RemoveScopedTo(const View* scope)
{
    // A null scope marks global shortcuts, which would otherwise all be removed here.
    if (!scope)
        return;
    // Going backwards means the entry moved into a gap has already been checked. The last entry is
    // only popped, never moved onto itself.
    for (uint64_t i = m_shortcuts.Size(); i-- > 0;)
    {
        if (m_shortcuts[i]->scope != scope)
            continue;
        if (i + 1 != m_shortcuts.Size())
            m_shortcuts[i] = static_cast<core::RefPtr<Shortcut>&&>(m_shortcuts.Back());
        m_shortcuts.PopBack();
    }
}

void ShortcutManager::Clear() { m_shortcuts.Clear(); }

bool ShortcutManager::IsInScope(const View* view, const View* scope) noexcept
{
    for (const View* v = view; v; v = v->Parent())
        if (v == scope)
            return true;
    return false;
}

void ShortcutManager::Run(Shortcut* shortcut)
{
    // The list's reference may go while the action runs (it may remove itself or clear the list).
    const core::RefPtr<Shortcut> running(shortcut);
    running->action();
}

bool ShortcutManager::TryDispatch(KeyCode key, KeyModifiers modifiers)
{
    // Without a context or a focused view, only global shortcuts can run.
    const View* focused = m_context ? m_context->GetFocusManager()->FocusedView() : nullptr;
    if (focused)
        for (const core::RefPtr<Shortcut>& s : m_shortcuts)
        {
            // A hidden or disabled panel's shortcuts must not fire its controls.
            if (s->enabled && s->scope && s->Matches(key, modifiers) && IsInScope(focused, s->scope) &&
                s->scope->IsEffectivelyVisible() && s->scope->IsEffectivelyEnabled())
            {
                // Returns straight after the action, which may have changed the list this loop is
                // walking.
                Run(s.Get());
                return true;
            }
        }
    for (const core::RefPtr<Shortcut>& s : m_shortcuts)
        if (s->enabled && !s->scope && s->Matches(key, modifiers))
        {
            Run(s.Get());
            return true;
        }
    return false;
}

} // namespace foundation::ui
