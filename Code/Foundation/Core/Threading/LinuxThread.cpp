/*
 * Maps the engine's C-style thread, mutex and condition functions onto pthreads. Handles are
 * pthread_t values widened to 64 bits, and callers lend raw storage that is cast to the pthread
 * types. A new thread gets its entry function and argument through a heap record that passes from
 * ThreadCreate to PthreadTrampoline.
 */
#include "Foundation/Core/Threading/SysThread.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>

namespace foundation::core::sys {

static_assert(sizeof(pthread_t) <= sizeof(uint64_t));
// SysThread.h reserves this storage without naming the pthread types, so a platform whose sizes
// differ must fail here and not overrun the caller's buffer.
static_assert(sizeof(pthread_mutex_t) == kMutexStorageSize && alignof(pthread_mutex_t) <= kSyncStorageAlign);
static_assert(sizeof(pthread_cond_t) == kCondStorageSize && alignof(pthread_cond_t) <= kSyncStorageAlign);

namespace {

struct StartRecord
{
    ThreadEntryFn entry;
    void* argument;
};

void* PthreadTrampoline(void* raw)
{
    auto* record = static_cast<StartRecord*>(raw);
    ThreadEntryFn entry = record->entry;
    void* argument = record->argument;
    // Both fields are copied out first, so the record is gone before entry runs, however long that
    // takes.
    std::free(record);
    entry(argument);
    return nullptr;
}

pthread_mutex_t* AsMutex(void* storage) { return static_cast<pthread_mutex_t*>(storage); }
pthread_cond_t* AsCond(void* storage) { return static_cast<pthread_cond_t*>(storage); }

} // namespace

uint64_t ThreadCreate(ThreadEntryFn entry, void* argument)
{
    // On the heap because ThreadCreate may return before the new thread reads the record.
    auto* record = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (!record)
        return 0;
    record->entry = entry;
    record->argument = argument;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &PthreadTrampoline, record) != 0)
    {
        // No trampoline will run, so the record is freed here; argument stays the caller's to
        // release.
        std::free(record);
        return 0;
    }
    return static_cast<uint64_t>(thread);
}

int ThreadJoin(uint64_t handle) { return pthread_join(static_cast<pthread_t>(handle), nullptr); }
int ThreadDetach(uint64_t handle) { return pthread_detach(static_cast<pthread_t>(handle)); }
uint64_t CurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }
int ThreadYield() { return sched_yield(); }

int MutexInit(void* storage) { return pthread_mutex_init(AsMutex(storage), nullptr); }
int MutexDestroy(void* storage) { return pthread_mutex_destroy(AsMutex(storage)); }
int MutexLock(void* storage) { return pthread_mutex_lock(AsMutex(storage)); }
int MutexUnlock(void* storage) { return pthread_mutex_unlock(AsMutex(storage)); }
// Every non-zero code, not just "busy", reads as false.
bool MutexTryLock(void* storage) { return pthread_mutex_trylock(AsMutex(storage)) == 0; }

int CondInit(void* storage) { return pthread_cond_init(AsCond(storage), nullptr); }
int CondDestroy(void* storage) { return pthread_cond_destroy(AsCond(storage)); }
int CondSignal(void* storage) { return pthread_cond_signal(AsCond(storage)); }
int CondBroadcast(void* storage) { return pthread_cond_broadcast(AsCond(storage)); }
int CondWait(void* condStorage, void* mutexStorage)
{
    // Waits may end without a signal, so callers must recheck their condition in a loop.
    return pthread_cond_wait(AsCond(condStorage), AsMutex(mutexStorage));
}

} // namespace foundation::core::sys
