// SpinLock: a one-byte busy-wait lock for critical sections of a few instructions.
//
// It never sleeps, yields or backs off and has no fairness: hold it only around work that cannot
// block (the reflection layer holds it around one table look-up). Zero-initialised means free, so a
// SpinLock with static storage needs no constructor to run. Any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>

namespace foundation::core {

class SpinLock
{
public:
    constexpr SpinLock() noexcept = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Test-and-test-and-set: one exchange, then plain loads until the byte reads free.
    void Lock() noexcept
    {
        while (m_state.exchange(1, std::memory_order_seq_cst) != 0)
        {
            while (m_state.load(std::memory_order_relaxed) != 0)
            {
            }
        }
    }
    bool TryLock() noexcept { return m_state.exchange(1, std::memory_order_seq_cst) == 0; }
    void Unlock() noexcept { m_state.store(0, std::memory_order_release); }

private:
    std::atomic<uint8_t> m_state{0}; // 0 free, 1 held
};

static_assert(sizeof(SpinLock) == 1);

} // namespace foundation::core
