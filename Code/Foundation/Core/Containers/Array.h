// Array: growable contiguous storage on a given allocator, the workhorse container of the engine.
//
// Growth: appending grows only when full, to 8 slots when empty and to twice the size otherwise;
// Resize and ReserveForGrowth grow to max(requested, 1.5 x capacity); Reserve and copies allocate
// exactly what is asked. The storage never shrinks except when released as a whole (Destroy,
// destruction, move assignment). The array owns its elements and storage and always frees through
// the allocator it holds: copies take the source's allocator, copy assignment keeps its own, moves
// take the source's. Index and size errors and allocation failure are contract violations; with a
// handler that continues, the operation does nothing. Not synchronised.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

template <typename T>
class Array
{
public:
    using ValueType = T;

    Array() noexcept : m_allocator(&DefaultAllocator()) {}
    explicit Array(IAllocator& allocator) noexcept : m_allocator(&allocator) {}
    Array(const Array& other) : m_allocator(other.m_allocator)
    {
        if (other.m_size == 0)
            return;
        Reserve(other.m_size);
        CopyFrom(other);
    }
    Array(Array&& other) noexcept
        : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_allocator(other.m_allocator)
    {
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
    }
    ~Array() { Destroy(); }

    // Takes over storage of `capacity` slots that `allocator` gave out, or will take back through
    // Free, whose first `size` elements are built: the array frees it through `allocator` as if it
    // had allocated it. One allocator can so hand out many arrays' storage from one block without
    // a call per array.
    static Array Adopt(IAllocator& allocator, T* data, uint64_t size, uint64_t capacity) noexcept
    {
        CORE_ASSERT(size <= capacity && (data != nullptr || capacity == 0));
        Array array(allocator);
        array.m_data = data;
        array.m_size = size;
        array.m_capacity = capacity;
        return array;
    }

    Array& operator=(const Array& other)
    {
        if (this == &other)
            return *this;
        Clear();
        Reserve(other.m_size);
        CopyFrom(other);
        return *this;
    }
    Array& operator=(Array&& other) noexcept
    {
        if (this == &other)
            return *this;
        Destroy();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_allocator = other.m_allocator;
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
        return *this;
    }

    // Destroys the elements in index order and releases the storage.
    void Destroy() noexcept
    {
        Clear();
        if (m_data)
            m_allocator->Free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

    // Destroys the elements in index order; the storage stays.
    void Clear() noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            for (uint64_t i = 0; i < m_size; ++i)
                m_data[i].~T();
        }
        m_size = 0;
    }

    T& operator[](uint64_t index)
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return detail::ContractScratch<T>();
        return m_data[index];
    }
    const T& operator[](uint64_t index) const
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return detail::ContractScratch<T>();
        return m_data[index];
    }
    T& Back()
    {
        CORE_ASSERT(m_size > 0);
        if (m_size == 0)
            return detail::ContractScratch<T>();
        return m_data[m_size - 1];
    }
    const T& Back() const
    {
        CORE_ASSERT(m_size > 0);
        if (m_size == 0)
            return detail::ContractScratch<T>();
        return m_data[m_size - 1];
    }

    T& PushBack(const T& value) { return EmplaceBack(value); }
    T& PushBack(T&& value) { return EmplaceBack(std::move(value)); }
    // Appends a value-initialised element built where it stays, growing as PushBack does. A
    // temporary pushed instead is written in small stores and then copied in wide loads, which the
    // processor cannot serve from the pending stores; for large records that stall is most of the
    // cost of adding one.
    T& EmplaceBack()
    {
        EnsureCapacityForOne();
        if (m_size == m_capacity)
            return Overflow(); // the allocation failed and was reported
        ::new (static_cast<void*>(m_data + m_size)) T();
        return m_data[m_size++];
    }
    // Appends an element built in place from the arguments (an aggregate's members in order), so
    // that nothing is first value-initialised and then overwritten. The arguments may refer to
    // elements of this array: on growth the element is built before the old storage goes.
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    T& EmplaceBack(Args&&... args)
    {
        if (m_size == m_capacity)
        {
            const uint64_t grown = m_size == 0 ? 8 : m_size * 2;
            if (grown <= m_capacity)
                return Overflow();
            if (!Reserve(grown, [&](T* slot) { ConstructAt(slot, std::forward<Args>(args)...); }))
                return Overflow();
            return m_data[m_size++];
        }
        ConstructAt(m_data + m_size, std::forward<Args>(args)...);
        return m_data[m_size++];
    }

    // Builds an element from its constructor's arguments or, for an aggregate, from its members in
    // order. Compilers without parenthesised aggregate initialisation need the braces for the latter.
    template <typename... Args>
    static void ConstructAt(T* slot, Args&&... args)
    {
        if constexpr (std::is_constructible_v<T, Args&&...>)
            ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        else
            ::new (static_cast<void*>(slot)) T{std::forward<Args>(args)...};
    }

    // Reserves the append capacity when full (8 when empty, else twice the size).
    void EnsureCapacityForOne()
    {
        if (m_size != m_capacity)
            return;
        const uint64_t grown = m_size == 0 ? 8 : m_size * 2;
        if (grown > m_capacity)
            Reserve(grown);
    }

    T& Insert(uint64_t index, const T& value)
    {
        CORE_ASSERT(index <= m_size);
        return InsertAt(index, value);
    }
    T& Insert(uint64_t index, T&& value)
    {
        CORE_ASSERT(index <= m_size);
        return InsertAt(index, std::move(value));
    }

    // Keeps the order of the remaining elements.
    void RemoveAt(uint64_t index)
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return;
        for (uint64_t i = index; i + 1 < m_size; ++i)
            m_data[i] = std::move(m_data[i + 1]);
        PopLast();
    }

    // Moves the last element into the gap; order is not kept.
    void RemoveAtSwap(uint64_t index)
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return;
        if (index != m_size - 1)
            m_data[index] = std::move(m_data[m_size - 1]);
        PopLast();
    }

    void PopBack()
    {
        CORE_ASSERT(m_size > 0);
        if (m_size == 0)
            return;
        PopLast();
    }

    // Exactly n slots when the capacity is below n.
    void Reserve(uint64_t n)
    {
        Reserve(n, [](T*) {});
    }

    // max(n, 1.5 x capacity) when the capacity is below n.
    void ReserveForGrowth(uint64_t n)
    {
        if (m_capacity >= n)
            return;
        const uint64_t grown = m_capacity + m_capacity / 2;
        Reserve(n > grown ? n : grown);
    }

    // New elements are value-initialised (zero for arithmetic and pointer types).
    void Resize(uint64_t n) { ResizeWith(n, [](T* slot) { ::new (static_cast<void*>(slot)) T(); }); }
    void Resize(uint64_t n, const T& value)
    {
        ResizeWith(n, [&value](T* slot) { ::new (static_cast<void*>(slot)) T(value); });
    }

    // As Resize, but new elements are left as the storage holds them: for plain records (byte-like
    // ones, or ones whose only constructor work is member defaults) the caller writes over at once,
    // so that they are not cleared first.
    void ResizeForOverwrite(uint64_t n)
    {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                      "only elements that need no construction may be left unwritten");
        ResizeWith(n, [](T*) {});
    }

    T* Data() noexcept { return m_data; }
    const T* Data() const noexcept { return m_data; }
    uint64_t Size() const noexcept { return m_size; }
    uint64_t Capacity() const noexcept { return m_capacity; }
    bool IsEmpty() const noexcept { return m_size == 0; }
    IAllocator& Allocator() const noexcept { return *m_allocator; }

    T* begin() noexcept { return m_data; }
    T* end() noexcept { return m_data + m_size; }
    const T* begin() const noexcept { return m_data; }
    const T* end() const noexcept { return m_data + m_size; }

private:
    void CopyFrom(const Array& other)
    {
        if (m_capacity < other.m_size)
            return; // the allocation failed and was reported
        // Poses and matrix caches are copied whole every frame: one block copy for plain records
        // instead of an element loop that reloads its bounds after each store.
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (other.m_size > 0)
                std::memcpy(static_cast<void*>(m_data), other.m_data, other.m_size * sizeof(T));
        }
        else
        {
            for (uint64_t i = 0; i < other.m_size; ++i)
                ::new (static_cast<void*>(m_data + i)) T(other.m_data[i]);
        }
        m_size = other.m_size;
    }

    // Allocates n slots, lets `place` construct into slot size of the new storage (before the
    // old storage goes, so it may read an element), relocates the elements and frees the old.
    template <typename Place>
    bool Reserve(uint64_t n, Place&& place)
    {
        if (m_capacity >= n)
            return true;
        // A byte count that would wrap is an allocation that cannot succeed.
        T* newData = n <= UINT64_MAX / sizeof(T)
                         ? static_cast<T*>(m_allocator->Allocate(n * sizeof(T), alignof(T)))
                         : nullptr;
        CORE_ASSERT_MSG(newData != nullptr, "Array allocation failed");
        if (!newData)
            return false;
        place(newData + m_size);
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (m_size != 0)
                std::memcpy(static_cast<void*>(newData), static_cast<const void*>(m_data), m_size * sizeof(T));
        }
        else
        {
            for (uint64_t i = 0; i < m_size; ++i)
            {
                ::new (static_cast<void*>(newData + i)) T(std::move(m_data[i]));
                m_data[i].~T();
            }
        }
        if (m_data)
            m_allocator->Free(m_data);
        m_data = newData;
        m_capacity = n;
        return true;
    }

    template <typename U>
    T& InsertAt(uint64_t index, U&& value)
    {
        if (index > m_size)
            return Overflow();
        if (index == m_size)
            return EmplaceBack(std::forward<U>(value));
        // Take the value first: it may be an element that the shifting below moves or overwrites.
        T taken(std::forward<U>(value));
        EnsureCapacityForOne();
        if (m_size == m_capacity)
            return Overflow();
        ::new (static_cast<void*>(m_data + m_size)) T(std::move(m_data[m_size - 1]));
        for (uint64_t i = m_size - 1; i > index; --i)
            m_data[i] = std::move(m_data[i - 1]);
        m_data[index] = std::move(taken);
        ++m_size;
        return m_data[index];
    }

    template <typename Init>
    void ResizeWith(uint64_t n, Init&& init)
    {
        if (n < m_size)
        {
            if constexpr (!std::is_trivially_destructible_v<T>)
            {
                for (uint64_t i = n; i < m_size; ++i)
                    m_data[i].~T();
            }
            m_size = n;
            return;
        }
        if (m_capacity < n)
            ReserveForGrowth(n);
        if (m_capacity < n)
            return; // the allocation failed and was reported
        // Locals, so that byte-sized elements (which may alias the members) still compile to
        // one block fill.
        T* const data = m_data;
        for (uint64_t i = m_size; i < n; ++i)
            init(data + i);
        m_size = n;
    }

    void PopLast() noexcept
    {
        --m_size;
        m_data[m_size].~T();
    }

    // After a reported failure that the handler let continue.
    T& Overflow() noexcept { return detail::ContractScratch<T>(); }

    T* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    IAllocator* m_allocator;
};

} // namespace foundation::core
