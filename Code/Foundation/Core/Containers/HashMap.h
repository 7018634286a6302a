// HashMap: the engine's associative container. Open addressing with linear probing over a
// power-of-two table of at least 16 slots, with one state byte per slot in an array of its own
// (empty, deleted, or full with seven bits of the key's hash) so that a probe reads the states of
// 16 slots at once and compares only the keys whose bits match. Before every insertion the table
// is rebuilt when (size + tombstones + 1) would reach three quarters of the slots, to the smallest
// power of two at least max(16, 2 x size + 2); more than a quarter of the slots therefore stay
// empty and every probe ends. HashSet is a map whose value is a byte that is always 0.
//
// A key's home slot and state bits come from a finalising mix of its whole hash (HashMapSlotMix),
// never from the hash's low bits alone: texts hash with FNV-1a, whose low bits depend only on the
// low bits of the bytes, so keys sharing a home slot would otherwise be cheap to make from
// outside. Hashes that already are such a mix (H::kFinalised: integers, pointers) are used as they
// are. Nothing is seeded, so slots, and with them iteration order, are the same in every run.
//
// Iteration visits full slots in slot order, which the hashes and the capacity decide. The map
// owns its entries, frees through the allocator it holds (the default one unless given), allocates
// nothing before its first insertion and never shrinks except through Destroy or destruction.
// Allocation failure during a rebuild is a contract violation; with a handler that continues the
// old table stays and the insertion is dropped when the table has no room. Not synchronised.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/HashMapGroup.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

// What a HashMap takes a key's home slot (the low bits) and state bits (the top seven) from, for
// hash functors that do not declare kFinalised.
constexpr uint64_t HashMapSlotMix(uint64_t hash) noexcept { return MurmurFinalize64(hash); }

template <typename K, typename V, typename H = Hash<K>>
class HashMap
{
public:
    struct Entry
    {
        K key;
        V value;
    };

    HashMap() noexcept : m_allocator(&DefaultAllocator()) {}
    explicit HashMap(IAllocator& allocator) noexcept : m_allocator(&allocator) {}
    // Takes the source's allocator and capacity; slot positions are kept.
    HashMap(const HashMap& other) : m_allocator(other.m_allocator) { CopyFrom(other); }
    HashMap(HashMap&& other) noexcept { Steal(other); }
    ~HashMap() { Destroy(); }

    // Keeps this map's allocator.
    HashMap& operator=(const HashMap& other)
    {
        if (this != &other)
        {
            Destroy();
            CopyFrom(other);
        }
        return *this;
    }
    // Takes the source's storage and allocator; the source is left empty and usable.
    HashMap& operator=(HashMap&& other) noexcept
    {
        if (this != &other)
        {
            Destroy();
            Steal(other);
        }
        return *this;
    }

    // The stored value for `key` after assigning `value` (or inserting both).
    V& InsertOrAssign(const K& key, const V& value) { return Insert(key, value); }
    V& InsertOrAssign(const K& key, V&& value) { return Insert(key, std::move(value)); }

    V* Find(const K& key) noexcept
    {
        const int64_t index = FindIndex(key);
        return index < 0 ? nullptr : &m_entries[index].value;
    }
    const V* Find(const K& key) const noexcept
    {
        const int64_t index = FindIndex(key);
        return index < 0 ? nullptr : &m_entries[index].value;
    }
    bool Contains(const K& key) const noexcept { return FindIndex(key) >= 0; }

    // The slot holding `key`, or -1 (also when nothing was ever allocated).
    int64_t FindIndex(const K& key) const noexcept
    {
        if (m_capacity == 0)
            return -1;
        const uint64_t mixed = MixedHash(key);
        const uint8_t full = detail::FullSlotState(mixed);
        const uint64_t mask = m_capacity - 1;
        uint64_t p = mixed & mask;
        // Most keys sit in their home slot: one state byte and one key settle those without
        // reading the window. A key is stored once, so this is the slot the window would find.
        if (m_states[p] == full && m_entries[p].key == key)
            return static_cast<int64_t>(p);
        for (;;)
        {
            const detail::ProbeWindow window(m_states + p);
            const uint32_t empty = window.Empty();
            // Slots past the first empty one belong to other probes.
            for (uint32_t match = detail::BitsBefore(window.Matching(full), empty); match != 0; match &= match - 1)
            {
                const uint64_t slot = (p + static_cast<uint64_t>(__builtin_ctz(match))) & mask;
                if (m_entries[slot].key == key)
                    return static_cast<int64_t>(slot);
            }
            if (empty != 0)
                return -1;
            p = (p + detail::ProbeWindow::kWidth) & mask;
        }
    }

    // Starts fetching what a lookup of `key` reads first (the states and the entry at its home
    // slot), so that a lookup made a little later finds them in cache. Changes nothing.
    void Prefetch(const K& key) const noexcept
    {
        if (m_capacity == 0)
            return;
        const uint64_t home = MixedHash(key) & (m_capacity - 1);
        PrefetchLine(m_states + home);
        PrefetchLine(m_entries + home);
    }

    // Whether the key was present; its slot becomes a tombstone.
    bool Remove(const K& key) noexcept
    {
        const int64_t index = FindIndex(key);
        if (index < 0)
            return false;
        m_entries[index].~Entry();
        SetState(static_cast<uint64_t>(index), detail::kSlotDeleted);
        --m_size;
        ++m_tombstones;
        return true;
    }

    // Destroys every entry; capacity and storage stay.
    void Clear() noexcept
    {
        DestroyEntries();
        if (m_capacity != 0)
            std::memset(m_states, detail::kSlotEmpty, m_capacity + kCloned);
        m_size = 0;
        m_tombstones = 0;
    }

    // Clear, then release the storage.
    void Destroy() noexcept
    {
        if (m_capacity == 0)
            return;
        Clear();
        m_allocator->Free(m_entries);
        m_allocator->Free(m_states);
        m_entries = nullptr;
        m_states = nullptr;
        m_capacity = 0;
    }

    // Makes room for `count` more keys than are held, so inserting them rebuilds nothing; a table
    // already large enough is left as it is.
    void Reserve(uint64_t count)
    {
        const uint64_t filled = m_size + m_tombstones + count;
        uint64_t slots = 16;
        while (filled * 4 + 4 >= slots * 3)
            slots *= 2;
        if (slots > m_capacity)
            Rehash(slots);
    }

    // Rebuilds with n slots (a power of two >= 16). A table too small for the entries is widened
    // to the next power of two that keeps a quarter of it empty.
    void Rehash(uint64_t n)
    {
        CORE_ASSERT(IsPowerOfTwo(n) && n >= 16);
        uint64_t slots = 16;
        while (slots < n || m_size * 4 + 4 >= slots * 3)
            slots *= 2;
        Entry* const oldEntries = m_entries;
        uint8_t* const oldStates = m_states;
        const uint64_t oldCapacity = m_capacity;
        m_entries = static_cast<Entry*>(m_allocator->Allocate(slots * sizeof(Entry), alignof(Entry)));
        m_states = static_cast<uint8_t*>(m_allocator->Allocate(slots + kCloned, 1));
        CORE_ASSERT_MSG(m_entries != nullptr && m_states != nullptr, "HashMap allocation failed");
        if (!m_entries || !m_states)
        {
            m_allocator->Free(m_entries);
            m_allocator->Free(m_states);
            m_entries = oldEntries;
            m_states = oldStates;
            return;
        }
        std::memset(m_states, detail::kSlotEmpty, slots + kCloned);
        m_capacity = slots;
        m_tombstones = 0;
        const uint64_t mask = slots - 1;
        for (uint64_t i = 0; i < oldCapacity; ++i)
        {
            if (!detail::IsFullSlot(oldStates[i]))
                continue;
            const uint64_t mixed = MixedHash(oldEntries[i].key);
            // The new table has no deleted slots: the first slot that is not full is empty.
            uint64_t p = mixed & mask;
            for (;;)
            {
                const uint32_t empty = detail::ProbeWindow(m_states + p).Empty();
                if (empty != 0)
                {
                    p = (p + static_cast<uint64_t>(__builtin_ctz(empty))) & mask;
                    break;
                }
                p = (p + detail::ProbeWindow::kWidth) & mask;
            }
            ::new (static_cast<void*>(m_entries + p)) Entry(std::move(oldEntries[i]));
            oldEntries[i].~Entry();
            SetState(p, detail::FullSlotState(mixed));
        }
        if (oldCapacity != 0)
        {
            m_allocator->Free(oldEntries);
            m_allocator->Free(oldStates);
        }
    }

    uint64_t Size() const noexcept { return m_size; }
    bool IsEmpty() const noexcept { return m_size == 0; }
    uint64_t Capacity() const noexcept { return m_capacity; }
    uint64_t TombstoneCount() const noexcept { return m_tombstones; }
    IAllocator& Allocator() const noexcept { return *m_allocator; }

    template <typename E>
    class Iterator
    {
    public:
        Iterator(E* entries, const uint8_t* states, uint64_t index, uint64_t capacity) noexcept
            : m_entries(entries), m_states(states), m_index(index), m_capacity(capacity)
        {
            SkipFree();
        }
        E& operator*() const noexcept { return m_entries[m_index]; }
        E* operator->() const noexcept { return m_entries + m_index; }
        Iterator& operator++() noexcept
        {
            ++m_index;
            SkipFree();
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return m_index == other.m_index; }
        bool operator!=(const Iterator& other) const noexcept { return m_index != other.m_index; }

    private:
        void SkipFree() noexcept
        {
            while (m_index < m_capacity && !detail::IsFullSlot(m_states[m_index]))
                ++m_index;
        }
        E* m_entries;
        const uint8_t* m_states;
        uint64_t m_index;
        uint64_t m_capacity;
    };

    Iterator<Entry> begin() noexcept { return {m_entries, m_states, 0, m_capacity}; }
    Iterator<Entry> end() noexcept { return {m_entries, m_states, m_capacity, m_capacity}; }
    Iterator<const Entry> begin() const noexcept { return {m_entries, m_states, 0, m_capacity}; }
    Iterator<const Entry> end() const noexcept { return {m_entries, m_states, m_capacity, m_capacity}; }

private:
    static constexpr uint64_t kCloned = detail::ProbeWindow::kCloned;

    // GCC 12 drops a pair of __builtin_prefetch calls behind an early return as if they did
    // nothing; a volatile asm stays where it is written.
    static void PrefetchLine(const void* p) noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
        __builtin_prefetch(p);
#endif
    }

    static uint64_t MixedHash(const K& key) noexcept
    {
        if constexpr (detail::IsFinalisedHash<H>::value)
            return H{}(key);
        else
            return HashMapSlotMix(H{}(key));
    }

    // Writes a slot's state and, for the first slots, its copy past the end (the slot's own byte
    // again for the others), so windows read across the wrap.
    void SetState(uint64_t slot, uint8_t state) noexcept
    {
        m_states[slot] = state;
        m_states[((slot - kCloned) & (m_capacity - 1)) + kCloned] = state;
    }

    bool NeedsGrowth() const noexcept { return m_capacity == 0 || (m_size + m_tombstones) * 4 + 4 >= m_capacity * 3; }

    bool Holds(const void* p) const noexcept
    {
        const auto* bytes = static_cast<const unsigned char*>(p);
        const auto* first = reinterpret_cast<const unsigned char*>(m_entries);
        return m_capacity != 0 && bytes >= first && bytes < first + m_capacity * sizeof(Entry);
    }

    // Most insertions find the key, or room for it, in the window at its home slot of a table
    // that needs no rebuild and holds no tombstone before that room: those are settled here,
    // inline in the caller, and every other one goes out of line. Both place a key exactly where
    // the full probe below would.
    template <typename U>
    [[gnu::always_inline]] V& Insert(const K& key, U&& value)
    {
        const uint64_t capacity = m_capacity;
        if (capacity != 0 && (m_size + m_tombstones) * 4 + 4 < capacity * 3) [[likely]]
        {
            const uint64_t mixed = MixedHash(key);
            const uint8_t full = detail::FullSlotState(mixed);
            const uint64_t mask = capacity - 1;
            const uint64_t p = mixed & mask;
            uint8_t* const states = m_states;
            Entry* const entries = m_entries;
            const detail::ProbeWindow window(states + p);
            const uint32_t empty = window.Empty();
            if (empty != 0 && (m_tombstones == 0 || detail::BitsBefore(window.Matching(detail::kSlotDeleted), empty) == 0)) [[likely]]
            {
                for (uint32_t match = detail::BitsBefore(window.Matching(full), empty); match != 0; match &= match - 1)
                {
                    Entry& candidate = entries[(p + static_cast<uint64_t>(__builtin_ctz(match))) & mask];
                    if (candidate.key == key)
                    {
                        candidate.value = std::forward<U>(value);
                        return candidate.value;
                    }
                }
                const uint64_t slot = (p + static_cast<uint64_t>(__builtin_ctz(empty))) & mask;
                ::new (static_cast<void*>(entries + slot)) Entry{key, std::forward<U>(value)};
                states[slot] = full;
                states[((slot - kCloned) & mask) + kCloned] = full;
                ++m_size;
                return entries[slot].value;
            }
        }
        return InsertSlow(key, std::forward<U>(value));
    }

    template <typename U>
    [[gnu::noinline]] V& InsertSlow(const K& key, U&& value)
    {
        if (NeedsGrowth())
        {
            // The key or value may live in this table: copy them out before it is rebuilt.
            if (Holds(&key) || Holds(&value))
            {
                K keyCopy(key);
                V valueCopy(std::forward<U>(value));
                return InsertSlow(keyCopy, std::move(valueCopy)); // still needs the rebuild
            }
            Rehash(m_capacity == 0 ? 16 : NextCapacity());
            // After a failed rebuild, go on only while the table keeps an empty slot.
            if (m_capacity == 0 || (m_size + m_tombstones) + 2 > m_capacity)
                return detail::ContractScratch<V>();
        }
        const uint64_t mixed = MixedHash(key);
        const uint8_t full = detail::FullSlotState(mixed);
        const uint64_t mask = m_capacity - 1;
        uint64_t p = mixed & mask;
        uint64_t reuse = UINT64_MAX;
        for (;;)
        {
            const detail::ProbeWindow window(m_states + p);
            const uint32_t empty = window.Empty();
            for (uint32_t match = detail::BitsBefore(window.Matching(full), empty); match != 0; match &= match - 1)
            {
                const uint64_t slot = (p + static_cast<uint64_t>(__builtin_ctz(match))) & mask;
                if (m_entries[slot].key == key)
                {
                    m_entries[slot].value = std::forward<U>(value);
                    return m_entries[slot].value;
                }
            }
            // A new key goes to the first deleted slot on its probe, else to the empty one.
            if (reuse == UINT64_MAX && m_tombstones != 0)
            {
                const uint32_t deleted = detail::BitsBefore(window.Matching(detail::kSlotDeleted), empty);
                if (deleted != 0)
                    reuse = (p + static_cast<uint64_t>(__builtin_ctz(deleted))) & mask;
            }
            if (empty != 0)
            {
                p = (p + static_cast<uint64_t>(__builtin_ctz(empty))) & mask;
                break;
            }
            p = (p + detail::ProbeWindow::kWidth) & mask;
        }
        if (reuse != UINT64_MAX)
        {
            p = reuse;
            --m_tombstones;
        }
        ::new (static_cast<void*>(m_entries + p)) Entry{key, std::forward<U>(value)};
        SetState(p, full);
        ++m_size;
        return m_entries[p].value;
    }

    uint64_t NextCapacity() const noexcept
    {
        const uint64_t wanted = m_size * 2 + 2;
        uint64_t slots = 16;
        while (slots < wanted)
            slots *= 2;
        return slots;
    }

    void DestroyEntries() noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<Entry>)
        {
            for (uint64_t i = 0; i < m_capacity; ++i)
            {
                if (detail::IsFullSlot(m_states[i]))
                    m_entries[i].~Entry();
            }
        }
    }

    // Into an empty map: the same capacity and slot positions as the source.
    void CopyFrom(const HashMap& other)
    {
        if (other.m_capacity == 0)
            return;
        Rehash(other.m_capacity);
        if (m_capacity != other.m_capacity)
            return; // the allocation failed and was reported
        std::memcpy(m_states, other.m_states, m_capacity + kCloned);
        for (uint64_t i = 0; i < m_capacity; ++i)
        {
            if (detail::IsFullSlot(m_states[i]))
                ::new (static_cast<void*>(m_entries + i)) Entry(other.m_entries[i]);
        }
        m_size = other.m_size;
        m_tombstones = other.m_tombstones;
    }

    void Steal(HashMap& other) noexcept
    {
        m_entries = other.m_entries;
        m_states = other.m_states;
        m_size = other.m_size;
        m_tombstones = other.m_tombstones;
        m_capacity = other.m_capacity;
        m_allocator = other.m_allocator;
        other.m_entries = nullptr;
        other.m_states = nullptr;
        other.m_size = 0;
        other.m_tombstones = 0;
        other.m_capacity = 0;
    }

    Entry* m_entries = nullptr;
    uint8_t* m_states = nullptr;
    uint64_t m_size = 0;
    uint64_t m_tombstones = 0;
    uint64_t m_capacity = 0;
    IAllocator* m_allocator;
};

// A set of keys: a HashMap whose value is a byte that is always 0.
template <typename K, typename H = Hash<K>>
class HashSet
{
    using Map = HashMap<K, uint8_t, H>;

public:
    HashSet() noexcept = default;
    explicit HashSet(IAllocator& allocator) noexcept : m_map(allocator) {}

    // Whether the key was new.
    bool Insert(const K& key)
    {
        const uint64_t before = m_map.Size();
        m_map.InsertOrAssign(key, uint8_t(0));
        return m_map.Size() != before;
    }
    bool Contains(const K& key) const noexcept { return m_map.Contains(key); }
    bool Remove(const K& key) noexcept { return m_map.Remove(key); }
    void Clear() noexcept { m_map.Clear(); }
    void Destroy() noexcept { m_map.Destroy(); }

    uint64_t Size() const noexcept { return m_map.Size(); }
    bool IsEmpty() const noexcept { return m_map.IsEmpty(); }
    uint64_t Capacity() const noexcept { return m_map.Capacity(); }

    // Yields the keys in slot order.
    class Iterator
    {
    public:
        explicit Iterator(typename Map::template Iterator<const typename Map::Entry> inner) noexcept : m_inner(inner) {}
        const K& operator*() const noexcept { return m_inner->key; }
        Iterator& operator++() noexcept
        {
            ++m_inner;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return m_inner != other.m_inner; }
        bool operator==(const Iterator& other) const noexcept { return m_inner == other.m_inner; }

    private:
        typename Map::template Iterator<const typename Map::Entry> m_inner;
    };
    Iterator begin() const noexcept { return Iterator(m_map.begin()); }
    Iterator end() const noexcept { return Iterator(m_map.end()); }

private:
    Map m_map;
};

} // namespace foundation::core
