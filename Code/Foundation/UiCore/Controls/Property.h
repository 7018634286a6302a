// Property<T>: an observable control setting. SetValue stores a value that differs from the
// current one, tells the listeners of Changed, then the owning view; a SetValue made while a change
// is being delivered (by a listener or the owner) is ignored. A control may give a property a
// coercion that corrects or refuses each value before it is compared and stored, so that every
// listener sees the value the property holds. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/PropertyOwner.h"

#include <utility>

namespace foundation::ui {

namespace detail {

// The change test: exact comparison (a float NaN never equals), texts by their bytes, optionals
// equal when both are empty or both hold equal values; records compare with their own ==.
template <typename T>
bool PropertyValuesEqual(const T& a, const T& b)
{
    return a == b;
}
inline bool PropertyValuesEqual(const core::String& a, const core::String& b) { return a.GetView() == b.GetView(); }
template <typename T>
bool PropertyValuesEqual(const core::Optional<T>& a, const core::Optional<T>& b)
{
    if (!a || !b)
        return !a && !b;
    return PropertyValuesEqual(*a, *b);
}

} // namespace detail

template <typename T>
class Property
{
public:
    Property() = default;
    // An initial value is taken without notification.
    explicit Property(T initial) : m_value(std::move(initial)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // Once, by the owning control: whom to notify and what it must redo.
    void Bind(IPropertyOwner* owner, InvalidationKind kind) noexcept
    {
        m_owner = owner;
        m_kind = kind;
    }

    // The owner's rule for the values it accepts (a range clamp): it may correct the value in place,
    // or return false to refuse it, when nothing changes and nobody is told. Called with the bound
    // owner, before the change test; an initial value does not pass through it.
    using Coercion = bool (*)(IPropertyOwner& owner, T& value);
    void SetCoercion(Coercion coercion) noexcept { m_coercion = coercion; }

    const T& Value() const noexcept { return m_value; }
    InvalidationKind Kind() const noexcept { return m_kind; }
    // True while a change is being delivered, when every further SetValue is ignored.
    bool IsChanging() const noexcept { return m_changing; }

    void SetValue(T value)
    {
        if (m_changing || !Coerce(value) || detail::PropertyValuesEqual(value, m_value))
            return;
        Deliver(std::move(value));
    }

    // For a control that knows the new value differs (a check box inverting itself): the same
    // delivery without the change test, still ignored during a change.
    void SetChangedValue(T value)
    {
        if (m_changing || !Coerce(value))
            return;
        Deliver(std::move(value));
    }

    Event<void(T)> Changed;

private:
    bool Coerce(T& value) { return !m_coercion || !m_owner || m_coercion(*m_owner, value); }

    void Deliver(T&& value)
    {
        m_changing = true;
        m_value = std::move(value);
        Changed.Invoke(m_value);
        if (m_owner)
            m_owner->OnPropertyChanged(m_kind);
        m_changing = false;
    }

    // The pointers first, so a small value and the flags share one word.
    IPropertyOwner* m_owner = nullptr;
    Coercion m_coercion = nullptr;
    T m_value{};
    bool m_changing = false;
    InvalidationKind m_kind = InvalidationKind::Layout;
};

} // namespace foundation::ui
