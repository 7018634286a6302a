// UniquePtr: sole ownership of one object together with the allocator that frees it. It owns the
// object only when both the pointer and the allocator are set; with a null allocator it is a plain
// non-owning pointer. Move-only. Not synchronised.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <type_traits>

namespace foundation::core {

template <typename T>
class UniquePtr
{
public:
    UniquePtr() noexcept = default;
    UniquePtr(std::nullptr_t) noexcept {}
    // `object` must have been allocated from `allocator` (for example by allocator.New<T>()).
    UniquePtr(T* object, IAllocator* allocator) noexcept : m_object(object), m_allocator(allocator) {}
    UniquePtr(UniquePtr&& other) noexcept : m_object(other.m_object), m_allocator(other.m_allocator)
    {
        other.m_object = nullptr;
    }
    // A pointer to a derived class converts to its base (the base's destructor must be virtual).
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniquePtr(UniquePtr<U>&& other) noexcept : m_object(other.Release()), m_allocator(other.Allocator())
    {
    }
    UniquePtr(const UniquePtr&) = delete;
    UniquePtr& operator=(const UniquePtr&) = delete;
    ~UniquePtr() { Reset(); }

    UniquePtr& operator=(UniquePtr&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_object = other.m_object;
            m_allocator = other.m_allocator;
            other.m_object = nullptr;
        }
        return *this;
    }

    // Destroys and frees the object when owned; the pointer always ends null, the allocator stays.
    void Reset() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        if (object && m_allocator)
            m_allocator->Delete(object);
    }

    // Gives up ownership without destroying; the caller frees through Allocator().
    T* Release() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* Get() const noexcept { return m_object; }
    IAllocator* Allocator() const noexcept { return m_allocator; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return m_object == nullptr; }

private:
    T* m_object = nullptr;
    IAllocator* m_allocator = nullptr;
};

} // namespace foundation::core
