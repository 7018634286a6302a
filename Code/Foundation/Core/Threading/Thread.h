// Thread: one owned operating-system thread running a callable. Move-only.
//
// A Thread is joinable from a successful start until Join or Detach, and must be joined or detached
// before it is destroyed or overwritten; either omission is reported as a contract violation and,
// when the report returns, settled by detaching the old thread. The callable is moved into a block
// from DefaultAllocator() that the new thread destroys and frees after the call. A start that fails
// (no memory, no thread) leaves the Thread not joinable; check IsJoinable.
//
// A Thread object belongs to the thread that created it; CurrentId may be called from any thread.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/SysThread.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace foundation::core {

class Thread
{
public:
    Thread() noexcept = default;

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Thread>>>
    explicit Thread(F&& callable)
    {
        using Callable = std::decay_t<F>;
        IAllocator& allocator = DefaultAllocator();
        void* block = allocator.Allocate(sizeof(Callable), alignof(Callable));
        if (!block)
            return;
        ::new (block) Callable(std::forward<F>(callable));
        m_handle = sys::ThreadCreate(&Thread::ThreadEntry<Callable>, block);
        if (m_handle == 0)
        {
            static_cast<Callable*>(block)->~Callable();
            allocator.Free(block);
            return;
        }
        m_joinable = true;
    }

    Thread(Thread&& other) noexcept
        : m_handle(std::exchange(other.m_handle, 0)), m_joinable(std::exchange(other.m_joinable, false))
    {
    }

    Thread& operator=(Thread&& other) noexcept
    {
        if (this == &other)
            return *this;
        CORE_ASSERT_MSG(!m_joinable, "Thread overwritten while still joinable");
        // Dropping the handle alone would leak the thread's resources until the process ends.
        Detach();
        m_handle = std::exchange(other.m_handle, 0);
        m_joinable = std::exchange(other.m_joinable, false);
        return *this;
    }

    ~Thread()
    {
        if (m_joinable)
        {
            CORE_ASSERT_MSG(false, "Thread destroyed while still joinable; call Join or Detach");
            Detach();
        }
    }

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool IsJoinable() const noexcept { return m_joinable; }

    // Waits for the thread to end; nothing when not joinable.
    void Join()
    {
        if (!m_joinable)
            return;
        sys::ThreadJoin(m_handle);
        m_joinable = false;
    }

    // Lets the thread run on unowned; nothing when not joinable.
    void Detach()
    {
        if (!m_joinable)
            return;
        sys::ThreadDetach(m_handle);
        m_joinable = false;
    }

    static uint64_t CurrentId() { return sys::CurrentThreadId(); }

    // Runs on the new thread: invokes the callable, then destroys it and frees its block.
    template <typename Callable>
    static void ThreadEntry(void* block)
    {
        auto* callable = static_cast<Callable*>(block);
        (*callable)();
        callable->~Callable();
        DefaultAllocator().Free(block);
    }

private:
    uint64_t m_handle = 0;
    bool m_joinable = false;
};

} // namespace foundation::core
