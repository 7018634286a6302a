// The C-style thread layer: thin wrappers over the platform's thread library, the only code in the
// engine that calls it. Thread, Mutex, SpinLock and ConditionVariable are built on these.
//
// Handles are unsigned 64-bit (0 = none). Mutex and condition storage is caller-owned memory of
// kMutexStorageSize / kCondStorageSize bytes aligned to kSyncStorageAlign. Results other than the
// ones named are the thread library's integer codes, 0 for success. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace foundation::core::sys {

inline constexpr size_t kMutexStorageSize = 40;
inline constexpr size_t kCondStorageSize = 48;
inline constexpr size_t kSyncStorageAlign = 8;

using ThreadEntryFn = void (*)(void* argument);

// Starts `entry(argument)` on a new thread with default attributes; 0 when the start record cannot be
// allocated or the thread cannot be created.
uint64_t ThreadCreate(ThreadEntryFn entry, void* argument);
int ThreadJoin(uint64_t handle);
int ThreadDetach(uint64_t handle);
// The calling thread's handle; comparable with handles taken on other threads.
uint64_t CurrentThreadId();
int ThreadYield();

int MutexInit(void* storage);
int MutexDestroy(void* storage);
int MutexLock(void* storage);
int MutexUnlock(void* storage);
// True when the lock was taken; never blocks.
bool MutexTryLock(void* storage);

int CondInit(void* storage);
int CondDestroy(void* storage);
int CondSignal(void* storage);
int CondBroadcast(void* storage);
// The caller holds the mutex; it is released while waiting and held again on return.
int CondWait(void* condStorage, void* mutexStorage);

} // namespace foundation::core::sys
