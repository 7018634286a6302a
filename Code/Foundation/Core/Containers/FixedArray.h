// FixedArray: up to Capacity elements in inline storage, with the count of live elements. Never
// allocates; Add beyond Capacity is a contract violation (and then adds nothing). Not synchronised.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Span.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

template <typename T, uint64_t Capacity>
class FixedArray
{
    static_assert(Capacity > 0, "a FixedArray holds at least one slot");

public:
    // The empty body leaves the slots unwritten, even for FixedArray{}, where a defaulted
    // constructor would have the whole storage zeroed first.
    FixedArray() noexcept {}
    FixedArray(const FixedArray& other)
    {
        for (const T& value : other)
            Emplace(value);
    }
    // The source keeps its count and its moved-from elements until it is cleared, assigned or
    // destroyed; it does not become empty.
    FixedArray(FixedArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        for (T& value : other)
            Emplace(std::move(value));
    }
    FixedArray& operator=(const FixedArray& other)
    {
        // Clearing first would otherwise empty the source on self-assignment.
        if (this != &other)
        {
            Clear();
            for (const T& value : other)
                Emplace(value);
        }
        return *this;
    }
    FixedArray& operator=(FixedArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (this != &other)
        {
            Clear();
            for (T& value : other)
                Emplace(std::move(value));
        }
        return *this;
    }
    ~FixedArray() { Clear(); }

    // The assert reports a full array; Emplace tests again, so the element is dropped if the
    // handler continues.
    void Add(const T& value)
    {
        CORE_ASSERT(count < Capacity);
        Emplace(value);
    }
    void Add(T&& value)
    {
        CORE_ASSERT(count < Capacity);
        Emplace(std::move(value));
    }

    void Clear() noexcept
    {
        for (uint64_t i = 0; i < count; ++i)
            Slot(i)->~T();
        count = 0;
    }

    // Bounded by the live count, not by Capacity: with 3 elements in 8 slots, index 5 is refused
    // and yields the scratch object.
    T& operator[](uint64_t index)
    {
        CORE_ASSERT(index < count);
        if (index >= count)
            return detail::ContractScratch<T>();
        return *Slot(index);
    }
    const T& operator[](uint64_t index) const
    {
        CORE_ASSERT(index < count);
        if (index >= count)
            return detail::ContractScratch<T>();
        return *Slot(index);
    }

    // Not null for an empty array, so test Size or IsEmpty instead.
    T* Data() noexcept { return Slot(0); }
    const T* Data() const noexcept { return Slot(0); }
    uint64_t Size() const noexcept { return count; }
    static constexpr uint64_t MaxSize() noexcept { return Capacity; }
    bool IsEmpty() const noexcept { return count == 0; }
    bool IsFull() const noexcept { return count == Capacity; }

    T* begin() noexcept { return Slot(0); }
    T* end() noexcept { return Slot(0) + count; }
    const T* begin() const noexcept { return Slot(0); }
    const T* end() const noexcept { return Slot(0) + count; }

private:
    // Slots 0 to count - 1 hold built elements and the rest are raw bytes. The count rises only
    // after construction, which keeps Clear from destroying an unbuilt slot.
    template <typename U>
    void Emplace(U&& value)
    {
        if (count >= Capacity)
            return;
        ::new (static_cast<void*>(Slot(count))) T(std::forward<U>(value));
        ++count;
    }

    T* Slot(uint64_t index) noexcept { return std::launder(reinterpret_cast<T*>(m_slots)) + index; }
    const T* Slot(uint64_t index) const noexcept
    {
        return std::launder(reinterpret_cast<const T*>(m_slots)) + index;
    }

    // Raw bytes rather than a T array, so T needs no default constructor and unused slots cost no
    // construction. A 12-byte T with Capacity 4 takes 48 bytes here.
    alignas(T) unsigned char m_slots[sizeof(T) * Capacity];
    uint64_t count = 0; // named so that the contract check reads "count < Capacity"
};

} // namespace foundation::core
