// ConditionVariable: the platform condition variable stored inside the object (no allocation).
//
// Wait must be called with the mutex held. Wake-ups without a notification happen, and
// notifications sent while nobody waits are lost: waiters re-check a condition guarded by the same
// mutex, in a loop. Any thread may use it.
#pragma once

#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Core/Threading/SysThread.h"

namespace foundation::core {

class ConditionVariable
{
public:
    ConditionVariable() { sys::CondInit(m_storage); }
    ~ConditionVariable() { sys::CondDestroy(m_storage); }
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Atomically releases `mutex` (held by the caller), sleeps, and holds it again on return.
    int Wait(Mutex& mutex) { return sys::CondWait(m_storage, mutex.NativeHandle()); }
    int NotifyOne() { return sys::CondSignal(m_storage); }
    int NotifyAll() { return sys::CondBroadcast(m_storage); }

private:
    alignas(sys::kSyncStorageAlign) unsigned char m_storage[sys::kCondStorageSize];
};

} // namespace foundation::core
