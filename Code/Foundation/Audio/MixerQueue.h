// The mixer's command ring: one producer (the main thread) and one consumer (the renderer), a fixed
// number of trivially copyable slots allocated once, no lock. Push fails when full and Pop when
// empty; neither ever waits or allocates.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace foundation::audio::detail {

template <typename T>
class SpscQueue
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // `capacity` slots (at least 2, rounded up to a power of two); check IsValid for the allocation.
    SpscQueue(core::IAllocator& allocator, uint32_t capacity) : m_allocator(allocator)
    {
        uint32_t size = 2;
        while (size < capacity && size < (1u << 30))
            size <<= 1;
        m_slots = static_cast<T*>(allocator.Allocate(sizeof(T) * size, alignof(T)));
        m_mask = m_slots ? size - 1 : 0;
    }
    ~SpscQueue() { m_allocator.Free(m_slots); }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    bool IsValid() const noexcept { return m_slots != nullptr; }

    bool Push(const T& value) noexcept
    {
        const uint32_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) > m_mask)
            return false;
        m_slots[tail & m_mask] = value;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool Pop(T& value) noexcept
    {
        const uint32_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return false;
        value = m_slots[head & m_mask];
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    core::IAllocator& m_allocator;
    T* m_slots = nullptr;
    uint32_t m_mask = 0;
    alignas(64) std::atomic<uint32_t> m_head{0};
    alignas(64) std::atomic<uint32_t> m_tail{0};
};

} // namespace foundation::audio::detail
