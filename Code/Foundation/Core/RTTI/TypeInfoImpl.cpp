/*
 * Gives each nonzero signature id one long-lived TypeInfo record and answers identity and ancestry
 * questions about types. A lookup takes the spin lock and probes the index. A hit returns the
 * stored record, while a miss takes the next pool record, copies the caller's initial values into
 * it and may then double the index. The ancestry test needs neither lock nor index, since it only
 * follows base pointers.
 */
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/SpinLock.h"

#include <cstring>

namespace foundation::core {
namespace {

// Interning index: open addressing over (signature id, record), key 0 free, the id itself the
// hash, linear probing by +1. Kept at most half full. Records live in blocks chained newest first;
// nothing is ever freed or moved, so addresses stay valid until exit (the blocks stay reachable
// from these statics).
struct SlotEntry
{
    uint64_t signatureId = 0;
    TypeInfo* record = nullptr;
};

constexpr uint64_t kStaticIndexSlots = 16384;
constexpr uint32_t kRecordsPerBlock = 4096;

struct RecordBlock
{
    RecordBlock* next = nullptr;
    TypeInfo records[kRecordsPerBlock];
};

// Constant initialization makes this state usable from other files' static initializers, whatever
// order those run in.
constinit SpinLock g_slotLock;
constinit SlotEntry g_staticIndex[kStaticIndexSlots];
constinit SlotEntry* g_index = g_staticIndex;
constinit uint64_t g_indexCapacity = kStaticIndexSlots;
constinit uint64_t g_indexUsed = 0;
constinit RecordBlock g_staticBlock;
constinit RecordBlock* g_currentBlock = &g_staticBlock;
constinit uint32_t g_blockUsed = 0;

constinit uint64_t g_reflectionGeneration = 1;

// Returns the slot holding the id, or the free slot where it belongs. The mask works only for
// power-of-two capacities, and the loop ends on an absent id only if some slot is free.
SlotEntry* ProbeFor(SlotEntry* index, uint64_t capacity, uint64_t signatureId) noexcept
{
    uint64_t mask = capacity - 1;
    for (uint64_t slot = signatureId & mask;; slot = (slot + 1) & mask)
    {
        if (index[slot].signatureId == signatureId || index[slot].signatureId == 0)
            return &index[slot];
    }
}

TypeInfo* NextPoolRecord() noexcept
{
    // The static block serves the first 4096 records; the 4097th request chains a new block and
    // takes its record 0.
    if (g_blockUsed == kRecordsPerBlock)
    {
        void* memory = DefaultAllocator().Allocate(sizeof(RecordBlock), 8);
        CORE_ASSERT_MSG(memory != nullptr, "type record pool allocation failed");
        if (!memory)
            return nullptr;
        std::memset(memory, 0, sizeof(RecordBlock));
        auto* block = static_cast<RecordBlock*>(memory);
        for (TypeInfo& record : block->records)
            ::new (&record) TypeInfo();
        block->next = g_currentBlock;
        g_currentBlock = block;
        g_blockUsed = 0;
    }
    return &g_currentBlock->records[g_blockUsed++];
}

// Doubles the index; false (and the old index kept) when the allocation fails.
bool GrowIndex() noexcept
{
    uint64_t capacity = g_indexCapacity * 2;
    void* memory = DefaultAllocator().Allocate(capacity * sizeof(SlotEntry), alignof(SlotEntry));
    CORE_ASSERT_MSG(memory != nullptr, "type record index allocation failed");
    if (!memory)
        return false;
    std::memset(memory, 0, capacity * sizeof(SlotEntry));
    auto* index = static_cast<SlotEntry*>(memory);
    // Entries must be probed again because the wider mask moves them: id 16385 starts at slot 1 of
    // 16384, but at slot 16385 of 32768.
    for (uint64_t i = 0; i < g_indexCapacity; ++i)
    {
        if (g_index[i].signatureId != 0)
            *ProbeFor(index, capacity, g_index[i].signatureId) = g_index[i];
    }
    if (g_index != g_staticIndex)
        DefaultAllocator().Free(g_index);
    g_index = index;
    g_indexCapacity = capacity;
    return true;
}

} // namespace

namespace detail {

TypeInfo* TypeInfoSlot(uint64_t signatureId, TypeInfo const& initial) noexcept
{
    CORE_ASSERT_MSG(signatureId != 0, "signature ids are never 0");
    if (signatureId == 0)
        return nullptr; // 0 marks free index slots
    g_slotLock.Lock();
    SlotEntry* entry = ProbeFor(g_index, g_indexCapacity, signatureId);
    if (entry->signatureId == signatureId)
    {
        // A repeated registration refreshes only size and alignment; the other fields keep their
        // first values.
        entry->record->size = initial.size;
        entry->record->alignment = initial.alignment;
        TypeInfo* existing = entry->record;
        g_slotLock.Unlock();
        return existing;
    }
    // On failure the entry stays free, so a later call with this id can try again.
    TypeInfo* record = NextPoolRecord();
    if (record)
    {
        *record = initial;
        *entry = {signatureId, record};
        uint64_t usedBefore = g_indexUsed++;
        // With 16384 slots, the 8193rd record triggers growth (2 * 8192 + 2 = 16386). Growing
        // comes last because it may free the array that entry points into.
        if (g_indexCapacity < 2 * usedBefore + 2)
            GrowIndex();
    }
    g_slotLock.Unlock();
    return record;
}

bool SameTypeId(TypeInfo const* held, TypeInfo const& wanted) noexcept { return held && held->id == wanted.id; }

} // namespace detail

uint64_t& ReflectionMutationGenerationRef() noexcept { return g_reflectionGeneration; }

TypeInfo const& Object::StaticType() noexcept
{
    static const TypeInfo s_record = MakeTypeInfo<Object>("Object", "rtti::core", nullptr, 0);
    return s_record;
}

bool IsSameOrDerived(TypeInfo const* type, TypeInfo const& target) noexcept
{
    for (; type; type = type->base)
    {
        // Comparing ids also matches a type described by two separate records, which the address
        // test alone would miss.
        if (type == &target || type->id == target.id)
            return true;
    }
    return false;
}

} // namespace foundation::core
