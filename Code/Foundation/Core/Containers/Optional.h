// Optional: a value that may be absent (a presence flag, then inline storage for one T). Reading an
// absent value is the caller's error and is not checked. Not synchronised.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

template <typename T>
class Optional
{
public:
    Optional() noexcept {}
    Optional(const T& value) { Emplace(value); }
    Optional(T&& value) { Emplace(std::move(value)); }
    Optional(const Optional& other)
    {
        if (other.m_hasValue)
            Emplace(*other.Ptr());
    }
    // A moved-from source still holds its (moved-from) value.
    Optional(Optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.m_hasValue)
            Emplace(std::move(*other.Ptr()));
    }
    ~Optional() { Reset(); }

    Optional& operator=(const Optional& other)
    {
        if (this != &other)
        {
            Reset();
            if (other.m_hasValue)
                Emplace(*other.Ptr());
        }
        return *this;
    }
    Optional& operator=(Optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (this != &other)
        {
            Reset();
            if (other.m_hasValue)
                Emplace(std::move(*other.Ptr()));
        }
        return *this;
    }

    // Destroys the value if present.
    void Reset() noexcept
    {
        if (m_hasValue)
        {
            Ptr()->~T();
            m_hasValue = false;
        }
    }

    bool HasValue() const noexcept { return m_hasValue; }
    explicit operator bool() const noexcept { return m_hasValue; }

    T& Value() noexcept { return *Ptr(); }
    const T& Value() const noexcept { return *Ptr(); }
    T& operator*() noexcept { return *Ptr(); }
    const T& operator*() const noexcept { return *Ptr(); }
    T* operator->() noexcept { return Ptr(); }
    const T* operator->() const noexcept { return Ptr(); }

private:
    template <typename U>
    void Emplace(U&& value)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<U>(value));
        m_hasValue = true;
    }
    T* Ptr() noexcept { return std::launder(reinterpret_cast<T*>(m_storage)); }
    const T* Ptr() const noexcept { return std::launder(reinterpret_cast<const T*>(m_storage)); }

    bool m_hasValue = false;
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace foundation::core
