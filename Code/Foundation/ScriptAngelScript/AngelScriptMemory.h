// The library's memory, counted per engine while its scripts run. Every block the library
// allocates carries a small header naming the account it was counted to (none outside scripts),
// so frees always settle with the right account, even after its manager has gone.
//
// Threads: the account current on a thread is thread-local; counts are atomic, since the library
// may free blocks from any thread it runs on.
#pragma once

#include <cstdint>

namespace foundation::script {

struct AngelScriptMemoryAccount;

// Makes the library and its array add-on allocate through the counting functions; once, before
// their first allocation.
void InstallCountingMemoryFunctions() noexcept;

// A new account of `budget` bytes held once by the caller; null when out of memory.
AngelScriptMemoryAccount* NewMemoryAccount(uint64_t budget) noexcept;
void ReleaseMemoryAccount(AngelScriptMemoryAccount* account) noexcept;
void SetMemoryBudget(AngelScriptMemoryAccount* account, uint64_t budget) noexcept;
uint64_t MemoryAccountBytes(AngelScriptMemoryAccount const* account) noexcept;

// Library work done on this thread so far, in bytes: the sizes of the buffers the array add-on
// asked for plus what the script string type scanned or copied. A single library call (growing an array
// element by element, building a long text) may cost far more than a statement; entries charge the
// growth of this figure to their instruction budget.
uint64_t LibraryWorkOnThread() noexcept;
void ChargeLibraryWork(uint64_t bytes) noexcept;
// Charges work a library call is about to do and checks the running entry's budget and deadline
// at once: false when they cannot pay for it, and then the entry is ending with the budget's text
// at the calling line and the call must do nothing. True outside entries.
bool SpendLibraryWorkUpFront(uint64_t bytes) noexcept;
// Frees a block the counting functions gave the library or its add-ons; null is allowed.
void FreeCountedBlock(void* block) noexcept;

// Library allocations on this thread count against `account` (null: against none) while it lives;
// past the budget they fail. Scopes nest.
class ScopedMemoryAccount
{
public:
    explicit ScopedMemoryAccount(AngelScriptMemoryAccount* account) noexcept;
    ~ScopedMemoryAccount();
    ScopedMemoryAccount(const ScopedMemoryAccount&) = delete;
    ScopedMemoryAccount& operator=(const ScopedMemoryAccount&) = delete;

private:
    AngelScriptMemoryAccount* m_previous;
};

} // namespace foundation::script
