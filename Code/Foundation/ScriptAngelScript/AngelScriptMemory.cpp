/*
 * Allocates the script library's memory with a header before each block, which lets its size be
 * counted against the account current on the allocating thread. ScopedMemoryAccount selects that
 * account; with none selected, blocks are neither counted nor limited. An account outlives its
 * owner's release until its last counted block is freed. A separate per-thread tally adds up
 * library work in bytes.
 */
#include "Foundation/ScriptAngelScript/AngelScriptMemory.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace foundation::script {

struct AngelScriptMemoryAccount
{
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> budget{0};
    // The owner's hold plus one per live block counted to the account.
    std::atomic<uint64_t> holds{1};
};

namespace {

// Keeps the block after it at the alignment malloc gives.
struct alignas(alignof(std::max_align_t)) BlockHeader
{
    // Null for a block made with no account current. Freeing goes by this field, whatever account
    // is current by then.
    AngelScriptMemoryAccount* account;
    uint64_t size;
};

thread_local AngelScriptMemoryAccount* t_account = nullptr;
thread_local uint64_t t_libraryWork = 0;

void Drop(AngelScriptMemoryAccount* account) noexcept
{
    if (account && account->holds.fetch_sub(1) == 1)
        delete account;
}

void* CountingAlloc(size_t size)
{
    AngelScriptMemoryAccount* account = t_account;
    if (account)
    {
        const uint64_t held = account->bytes.load();
        // The first test keeps the subtraction from wrapping. With a budget of 100 and 80 held, 20
        // more bytes pass (80 > 80 is false) and 21 fail (80 > 79).
        if (size > account->budget.load() || held > account->budget.load() - size)
            return nullptr; // the library reports this as out of memory inside the script
    }
    void* raw = std::malloc(sizeof(BlockHeader) + size);
    if (!raw)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->account = account;
    header->size = size;
    if (account)
    {
        account->bytes.fetch_add(size);
        account->holds.fetch_add(1);
    }
    return header + 1;
}

void CountingFree(void* block)
{
    if (!block)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (AngelScriptMemoryAccount* account = header->account)
    {
        // Comes before Drop, which may delete the account.
        account->bytes.fetch_sub(header->size);
        Drop(account);
    }
    std::free(header);
}

// The array add-on's buffers: it copies every element into each new one, so their sizes are work.
void* ChargedAlloc(size_t size)
{
    t_libraryWork += size;
    return CountingAlloc(size);
}

} // namespace

// Must run before the library allocates: CountingFree steps back to a header that blocks from
// another allocator lack.
void InstallCountingMemoryFunctions() noexcept
{
    (void)AngelScript::asSetGlobalMemoryFunctions(&CountingAlloc, &CountingFree);
    AngelScript::CScriptArray::SetMemoryFunctions(&ChargedAlloc, &CountingFree);
}

AngelScriptMemoryAccount* NewMemoryAccount(uint64_t budget) noexcept
{
    auto* account = new (std::nothrow) AngelScriptMemoryAccount();
    if (account)
        account->budget.store(budget);
    return account;
}

void ReleaseMemoryAccount(AngelScriptMemoryAccount* account) noexcept { Drop(account); }

// A budget below the bytes already held frees nothing; new blocks are refused until enough are
// freed.
void SetMemoryBudget(AngelScriptMemoryAccount* account, uint64_t budget) noexcept
{
    if (account)
        account->budget.store(budget);
}

uint64_t MemoryAccountBytes(AngelScriptMemoryAccount const* account) noexcept
{
    return account ? account->bytes.load() : 0;
}

// Nothing here resets the total, so work is measured as the difference of two readings.
uint64_t LibraryWorkOnThread() noexcept { return t_libraryWork; }

void ChargeLibraryWork(uint64_t bytes) noexcept { t_libraryWork += bytes; }

void FreeCountedBlock(void* block) noexcept { CountingFree(block); }

ScopedMemoryAccount::ScopedMemoryAccount(AngelScriptMemoryAccount* account) noexcept : m_previous(t_account)
{
    t_account = account;
}

// Putting the previous account back lets scopes nest, if they end in reverse order on one thread.
ScopedMemoryAccount::~ScopedMemoryAccount() { t_account = m_previous; }

} // namespace foundation::script
