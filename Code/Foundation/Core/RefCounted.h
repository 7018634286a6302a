// Shared ownership: RefCounted is the base of objects that several owners share; MakeRef places a
// control block and the object in one allocation from a given IAllocator; RefPtr holds one strong
// reference. The object is destroyed when the last strong reference goes (on whichever thread drops
// it) and its memory is returned once the control block is no longer held.
//
// The control block reaches the object's RefCounted base constructor through a thread-local
// hand-over slot, so derived constructors need not pass it along. The slot names the address of
// the object MakeRef is constructing, and only that object takes it: any other RefCounted built
// earlier on the same thread (by a base constructor, say) starts without a control block.
//
// A RefCounted made without MakeRef (a member, on the stack, with IAllocator::New) has no control
// block: counting it is a contract violation, and its owner destroys it directly.
//
// Counts change only by atomic read-modify-write, so references may be added and dropped on any
// thread; a RefPtr object itself is not synchronised. No lock anywhere.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

// At the start of every MakeRef allocation; the object follows at the next multiple of its alignment.
struct RefControl
{
    std::atomic<int32_t> strong;   // strong references; 1 when MakeRef returns
    std::atomic<int32_t> weak;     // holders of this block; 1 on behalf of all strong references
    IAllocator* allocator;         // the allocator the whole block came from
    void (*destroy)(void* object); // runs the object's destructor without freeing
    void* object;                  // the object's address
    void* memory;                  // the start of the allocation, handed back to the allocator
};

class RefCounted;
template <typename T>
class RefPtr;
template <typename T, typename... Args>
RefPtr<T> MakeRef(IAllocator& allocator, Args&&... args);

namespace detail {

// This thread's control block awaiting its object; null except while MakeRef constructs one.
RefControl*& PendingRefControl() noexcept;
// The RefCounted base address that may take PendingRefControl(); null together with it.
const RefCounted*& PendingRefObject() noexcept;

} // namespace detail

class RefCounted
{
public:
    RefCounted() noexcept { TakePendingControl(); }
    // A copy is a new object: it never shares the source's control block.
    RefCounted(const RefCounted&) noexcept { TakePendingControl(); }
    RefCounted& operator=(const RefCounted&) noexcept { return *this; }
    virtual ~RefCounted() = default;

    void AddRef() const noexcept
    {
        CORE_ASSERT(m_control != nullptr);
        if (!m_control)
            return;
        m_control->strong.fetch_add(1);
    }

    // Destroys the object when this drops the last strong reference, then frees the block when
    // nothing else holds it. The object must not be used by the caller afterwards.
    void Release() const noexcept
    {
        CORE_ASSERT(m_control != nullptr);
        RefControl* control = m_control; // read before the object may be destroyed
        if (!control)
            return;
        if (control->strong.fetch_sub(1) != 1)
            return;
        control->destroy(control->object);
        if (control->weak.fetch_sub(1) == 1 && control->allocator)
            control->allocator->Free(control->memory);
    }

    int32_t RefCount() const noexcept
    {
        CORE_ASSERT(m_control != nullptr);
        return m_control ? m_control->strong.load() : 0;
    }

    // The allocator this object lives in; objects allocate their own children from it.
    IAllocator& MemoryAllocator() const noexcept
    {
        CORE_ASSERT(m_control != nullptr && m_control->allocator != nullptr);
        if (!m_control || !m_control->allocator)
            return DefaultAllocator();
        return *m_control->allocator;
    }

    RefControl* Control() const noexcept { return m_control; }

private:
    template <typename T, typename... Args>
    friend RefPtr<T> MakeRef(IAllocator& allocator, Args&&... args);

    void TakePendingControl() noexcept
    {
        if (detail::PendingRefObject() != this)
            return;
        m_control = detail::PendingRefControl();
        detail::PendingRefControl() = nullptr;
        detail::PendingRefObject() = nullptr;
    }

    RefControl* m_control = nullptr;
};

// One strong reference to a T (null allowed); one pointer wide.
template <typename T>
class RefPtr
{
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}
    // Adds a reference: the object must have been made by MakeRef (it carries its own count).
    explicit RefPtr(T* object) noexcept : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    RefPtr(const RefPtr& other) noexcept : RefPtr(other.m_object) {}
    RefPtr(RefPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& other) noexcept : RefPtr(other.Get())
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(RefPtr<U>&& other) noexcept : m_object(other.Detach())
    {
    }
    ~RefPtr()
    {
        if (m_object)
            m_object->Release();
    }

    // Adds the new reference before dropping the old one, so self-assignment is harmless.
    RefPtr& operator=(const RefPtr& other) noexcept
    {
        Assign(other.m_object);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    RefPtr& operator=(std::nullptr_t) noexcept
    {
        Assign(nullptr);
        return *this;
    }

    T* Get() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return m_object == nullptr; }
    template <typename U>
    bool operator==(const RefPtr<U>& other) const noexcept
    {
        return m_object == other.Get();
    }

    // Gives up the reference without releasing it.
    T* Detach() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    template <typename U, typename... Args>
    friend RefPtr<U> MakeRef(IAllocator& allocator, Args&&... args);

    struct AdoptTag
    {
    };
    RefPtr(T* object, AdoptTag) noexcept : m_object(object) {}

    void Assign(T* object) noexcept
    {
        if (object)
            object->AddRef();
        T* old = m_object;
        m_object = object;
        if (old)
            old->Release();
    }

    T* m_object = nullptr;
};

// Makes a T in one block from `allocator` (control block first) and returns the first strong
// reference; null, with nothing constructed, when the allocator is exhausted.
template <typename T, typename... Args>
RefPtr<T> MakeRef(IAllocator& allocator, Args&&... args)
{
    static_assert(std::is_base_of_v<RefCounted, T>, "MakeRef makes RefCounted objects");
    constexpr uint64_t objectOffset = (sizeof(RefControl) + alignof(T) - 1) / alignof(T) * alignof(T);
    constexpr uint64_t blockAlignment = alignof(T) > alignof(RefControl) ? alignof(T) : alignof(RefControl);

    void* memory = allocator.Allocate(objectOffset + sizeof(T), blockAlignment);
    if (!memory)
        return RefPtr<T>();
    RefControl* control = ::new (memory) RefControl{{1}, {1}, &allocator, nullptr, nullptr, memory};
    T* place = reinterpret_cast<T*>(static_cast<unsigned char*>(memory) + objectOffset);

    // The base subobject that may take the slot: the one inside the object being made.
    const RefCounted* expectedBase = place;
    const RefCounted* savedObject = detail::PendingRefObject();
    RefControl* savedControl = detail::PendingRefControl();
    detail::PendingRefControl() = control;
    detail::PendingRefObject() = expectedBase;
    T* object = ::new (static_cast<void*>(place)) T(std::forward<Args>(args)...);
    detail::PendingRefControl() = savedControl;
    detail::PendingRefObject() = savedObject;

    control->object = object;
    control->destroy = [](void* p) { static_cast<T*>(p)->~T(); };
    static_cast<RefCounted*>(object)->m_control = control;
    return RefPtr<T>(object, typename RefPtr<T>::AdoptTag{});
}

} // namespace foundation::core
