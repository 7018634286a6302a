// Mutex: a plain, non-recursive lock whose platform mutex lives inside the object (no allocation).
//
// Locking it twice on one thread deadlocks; only the holder may unlock it. Any thread may use it.
// The results of the platform calls are returned; no caller in the engine acts on them.
#pragma once

#include "Foundation/Core/Threading/SysThread.h"

namespace foundation::core {

class Mutex
{
public:
    Mutex() { sys::MutexInit(m_storage); }
    ~Mutex() { sys::MutexDestroy(m_storage); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int Lock() { return sys::MutexLock(m_storage); }
    // True when the lock was taken; returns at once when another thread holds it.
    bool TryLock() { return sys::MutexTryLock(m_storage); }
    int Unlock() { return sys::MutexUnlock(m_storage); }

    // The address of the stored platform mutex (for ConditionVariable).
    void* NativeHandle() { return m_storage; }

private:
    alignas(sys::kSyncStorageAlign) unsigned char m_storage[sys::kMutexStorageSize];
};

} // namespace foundation::core
