/*
 * Pins the hash functions, then the tables that use them: slot choice, probing, tombstones,
 * rebuilds, copies, moves and refused allocations. FindIndex tells which slot a key occupies, so
 * tests can assert exact layouts, and SlotHash cancels the map's own mixing so that small numbers
 * can be aimed at slots. CountingAllocator sees an allocated table as two live blocks, entries and
 * states. Many expected numbers rest on one rule: a table is rebuilt before full slots and
 * tombstones together reach three quarters of its capacity.
 */
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Text/String.h"

#include "ContainersTestSupport.h"
#include "Support/AssertCapture.h"
#include "Support/HashFloodKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace foundation::core;
using test::CountingAllocator;

namespace {

// Finds the factor that undoes a multiplication by odd, using Newton's iteration. The argument
// must be odd, since an even number has no inverse modulo a power of two. For 3, the first step
// gives 3 x (2 - 9) = -21, and 3 x -21 = -63, which is 1 modulo 64: six bits are right.
constexpr uint64_t InverseModTwo64(uint64_t odd)
{
    uint64_t x = odd; // right in the low 3 bits; each step doubles the right bits
    // The right bits go 3, 6, 12, 24, 48, 96, so five steps are the fewest that cover all 64.
    for (int i = 0; i < 5; ++i)
        x *= 2 - odd * x;
    return x;
}

// The value the map's slot mix turns into `mixed` (the murmur3 finaliser run backwards; x ^= x >> 33
// undoes itself).
constexpr uint64_t Unmixed(uint64_t mixed)
{
    uint64_t x = mixed;
    x ^= x >> 33;
    // The finaliser multiplies by this constant last, so its inverse has to be applied first.
    x *= InverseModTwo64(0xc4ceb9fe1a85ec53ull);
    x ^= x >> 33;
    x *= InverseModTwo64(0xff51afd7ed558ccdull);
    x ^= x >> 33;
    return x;
}
// Proves the inversion at compile time; if the map's mix changes, this stops the build before the
// slot tests mislead.
static_assert(HashMapSlotMix(Unmixed(0x0123456789abcdefull)) == 0x0123456789abcdefull);

// Places key k at slot k & (capacity - 1), so a test can aim keys at chosen slots.
struct SlotHash
{
    uint64_t operator()(uint64_t key) const noexcept { return Unmixed(key); }
};

// Every text collides.
struct CollidingHash
{
    uint64_t operator()(const String&) const noexcept { return 7; }
};

using SlotMap = HashMap<uint64_t, int, SlotHash>;

// prefix + the decimal digits of i
String NumberedKey(const char8_t* prefix, int i)
{
    String key(prefix);
    // Enough for the ten digits of the largest int. i must not be negative, as its remainders
    // would fall below the character 0.
    char8_t digits[12];
    int n = 0;
    // The body runs before the test so that 0 still yields one digit.
    do
        digits[n++] = char8_t(u8'0' + i % 10);
    while ((i /= 10) != 0);
    // The digits were produced lowest first, so 120 is stored as 0, 2, 1 and has to be appended
    // from the back.
    while (n > 0)
        key.Append(&digits[--n], 1);
    return key;
}

String ToString(const std::string& text) { return String(StringView(reinterpret_cast<const char8_t*>(text.data()), text.size())); }

// The longest stretch of consecutive full slots once every key is in: the longest probe an absent
// key's lookup can take.
uint64_t LongestFullRun(const HashMap<String, int>& map, const std::vector<String>& keys)
{
    // Each key must be in the map and listed once: an absent key would add -1, and a duplicate
    // would break a run.
    std::vector<int64_t> slots;
    for (const String& key : keys)
        slots.push_back(map.FindIndex(key));
    std::sort(slots.begin(), slots.end());
    uint64_t longest = 0;
    uint64_t run = 0;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        // Sorted slots 3, 4, 5, 9 give runs of 1, 2, 3, 1, so the longest is 3.
        run = (i > 0 && slots[i] == slots[i - 1] + 1) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

TEST(HashTest, FunctionsAndKnownValues)
{
    // Text hashes are FNV-1a 64 over the bytes, and with no bytes the result is the algorithm's
    // start value.
    EXPECT_EQ(Hash<String>{}(String()), 0xcbf29ce484222325ull);
    EXPECT_EQ(Hash<String>{}(String(u8"a")), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Hash<String>{}(String(u8"foobar")), 0x85944171f73967e8ull);
    EXPECT_EQ(Hash<StringView>{}(StringView(u8"foobar")), 0x85944171f73967e8ull);

    // The integer mix consists of shifts, xors and multiplications, which all keep 0 at 0.
    EXPECT_EQ(Hash<uint64_t>{}(0), 0u);
    EXPECT_EQ(Hash<int64_t>{}(0), 0u);
    EXPECT_NE(Hash<uint64_t>{}(1), 1u);
    // Sign extension decides which values of different integer types hash alike.
    EXPECT_EQ(Hash<int8_t>{}(-1), Hash<int64_t>{}(-1));
    EXPECT_EQ(Hash<int32_t>{}(-5), Hash<int64_t>{}(-5));
    // The unsigned value widens to 0x00000000ffffffff, while the signed -1 widens to 64 one bits.
    EXPECT_NE(Hash<uint32_t>{}(0xffffffffu), Hash<int32_t>{}(-1));
    EXPECT_EQ(Hash<uint32_t>{}(0xffffffffu), Hash<int64_t>{}(0xffffffffll));
    int object = 0;
    EXPECT_EQ(Hash<int*>{}(&object), Hash<uintptr_t>{}(reinterpret_cast<uintptr_t>(&object)));

    EXPECT_EQ(StringHash("foobar").value, 0x85944171f73967e8ull);
    EXPECT_EQ(StringHash("foobar"), StringHash(StringView(u8"foobar")));
    // The length cuts the text after three characters, so the rest must not affect the hash.
    EXPECT_EQ(StringHash("foo-bar", 3), StringHash("foo"));
    EXPECT_EQ(StringHash(), StringHash(""));
    EXPECT_FALSE(StringHash("topic.a") == StringHash("topic.b"));
}

TEST(HashTest, GuidHashesItsSixteenBytesAndKeysAMapByDefault)
{
    const Guid id(0x0123456789abcdefull, 0xfedcba9876543210ull);
    // FNV-1a 64 of ef cd ab 89 67 45 23 01 10 32 54 76 98 ba dc fe
    EXPECT_EQ(Hash<Guid>{}(id), 0x39fcac3441a3eee5ull);
    // The high half comes first, and each half is taken from its lowest byte up.
    const unsigned char bytes[16] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,
                                     0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    EXPECT_EQ(Hash<Guid>{}(id), Fnv1a64(bytes, sizeof(bytes)));
    EXPECT_EQ(Hash<Guid>{}(Guid()), Fnv1a64(std::vector<unsigned char>(16, 0).data(), 16));

    HashMap<Guid, int> map;
    for (uint64_t i = 0; i < 100; ++i)
        map.InsertOrAssign(Guid(i, ~i), int(i));
    // This id is already present from the loop, so the value is replaced and the size stays at
    // 100.
    map.InsertOrAssign(Guid(7, ~7ull), -7);
    EXPECT_EQ(map.Size(), 100u);
    EXPECT_EQ(*map.Find(Guid(7, ~7ull)), -7);
    EXPECT_EQ(*map.Find(Guid(99, ~99ull)), 99);
    EXPECT_EQ(map.Find(Guid(7, 7)), nullptr); // one half equal is not the same id
}

// Texts whose FNV-1a hashes agree in the low 24 bits spread over the table like any others.
TEST(HashMapTest, KeysCollidingInTheLowHashBitsDoNotShareSlots)
{
    const uint64_t count = 1 << 14;
    std::vector<String> crafted;
    for (const std::string& name : test::CraftedFloodNames(count))
        crafted.push_back(ToString(name));
    std::vector<String> random;
    for (const std::string& name : test::RandomFloodNames(count))
        random.push_back(ToString(name));
    // Checks the test's own premise: without shared low bits, the short runs measured below would
    // prove nothing.
    for (const String& key : crafted)
        ASSERT_EQ(Hash<String>{}(key) & test::kFloodLowMask, Hash<String>{}(crafted[0]) & test::kFloodLowMask);

    HashMap<String, int> craftedMap;
    HashMap<String, int> randomMap;
    for (uint64_t i = 0; i < count; ++i)
    {
        craftedMap.InsertOrAssign(crafted[i], int(i));
        randomMap.InsertOrAssign(random[i], int(i));
    }
    ASSERT_EQ(craftedMap.Size(), count);
    // The two runs can only be compared at equal capacity. Both tables last double at size 12,287,
    // to 32,768 slots, so 16,384 keys fill half of them.
    ASSERT_EQ(craftedMap.Capacity(), randomMap.Capacity());
    for (uint64_t i = 0; i < count; ++i)
        ASSERT_EQ(*craftedMap.Find(crafted[i]), int(i));
    EXPECT_EQ(craftedMap.Find(random[0]), nullptr);
    // Sharing one home slot would make a single run of all 16,384 keys; spread keys at half load
    // make runs of a few dozen.
    const uint64_t craftedRun = LongestFullRun(craftedMap, crafted);
    const uint64_t randomRun = LongestFullRun(randomMap, random);
    EXPECT_LT(craftedRun, 200u) << "random keys: " << randomRun;
    EXPECT_LT(randomRun, 200u);
}

// Nothing is seeded: a text's home slot follows from its stored hash alone, in every run.
TEST(HashMapTest, HomeSlotsFollowFromTheHashAlone)
{
    HashMap<String, int> map;
    map.InsertOrAssign(String(u8"foobar"), 1);
    // A first insertion makes 16 slots, so the home slot is the low four bits of the mixed hash,
    // and a lone key is never pushed off it.
    EXPECT_EQ(uint64_t(map.FindIndex(String(u8"foobar"))), HashMapSlotMix(0x85944171f73967e8ull) & 15);
    HashMap<uint64_t, int> numbers; // integer hashes already are the finaliser: used as they are
    numbers.InsertOrAssign(12345, 1);
    EXPECT_EQ(uint64_t(numbers.FindIndex(12345)), Hash<uint64_t>{}(12345) & 15);
}

TEST(HashMapTest, GrowsAtTheThreeQuarterPoint)
{
    CountingAllocator heap;
    HashMap<uint64_t, int> map(heap);
    // Lookups must work on a map that has no table yet, and must not allocate one.
    EXPECT_EQ(map.FindIndex(3), -1);
    EXPECT_EQ(map.Find(3), nullptr);
    EXPECT_EQ(heap.allocations, 0);

    map.InsertOrAssign(0, 0);
    EXPECT_EQ(map.Capacity(), 16u);
    EXPECT_EQ(heap.allocations, 2); // entries and states
    // The last of these keys arrives at size 10, where 10 x 4 + 4 = 44 is still below 48, so the
    // table stays at 16 slots.
    for (uint64_t k = 1; k < 11; ++k)
        map.InsertOrAssign(k, int(k));
    EXPECT_EQ(map.Size(), 11u);
    EXPECT_EQ(map.Capacity(), 16u);
    map.InsertOrAssign(11, 11); // 11 x 4 + 4 = 48 >= 48
    EXPECT_EQ(map.Capacity(), 32u);
    // The rebuild took two new blocks and must have freed the two old ones.
    EXPECT_EQ(heap.Live(), 2);

    // (size before the insertion, capacity after) at each rebuild: the threshold size is
    // 3/4 x capacity - 1, the new capacity the smallest power of two >= 2 x size + 2.
    std::vector<std::pair<uint64_t, uint64_t>> rebuilds;
    // Keys 0 to k - 1 are already in, so k is also the size before the insertion.
    for (uint64_t k = 12; k < 200; ++k)
    {
        const uint64_t before = map.Capacity();
        map.InsertOrAssign(k, int(k));
        if (map.Capacity() != before)
            rebuilds.emplace_back(k, map.Capacity());
    }
    // At 32 slots the limit is met at size 23, as 23 x 4 + 4 = 96 = 32 x 3. The new table needs at
    // least 2 x 23 + 2 = 48 slots, which rounds up to 64.
    EXPECT_EQ(rebuilds, (std::vector<std::pair<uint64_t, uint64_t>>{{23, 64}, {47, 128}, {95, 256}, {191, 512}}));
    for (uint64_t k = 0; k < 200; ++k)
        ASSERT_EQ(*map.Find(k), int(k));
    EXPECT_EQ(map.Find(200), nullptr);
    EXPECT_EQ(heap.Live(), 2);
}

TEST(HashMapTest, AssigningAnExistingKeyChangesNoCount)
{
    HashMap<String, String> map;
    map.InsertOrAssign(String(u8"k"), String(u8"one"));
    // Removing a key that is not there must leave no tombstone; the count of 1 below comes from
    // "gone" alone.
    map.Remove(String(u8"absent"));
    map.InsertOrAssign(String(u8"gone"), String(u8"x"));
    map.Remove(String(u8"gone"));
    ASSERT_EQ(map.Size(), 1u);
    ASSERT_EQ(map.TombstoneCount(), 1u);
    // The existing entry is overwritten where it is, so the tombstone is neither used up nor added
    // to.
    String& value = map.InsertOrAssign(String(u8"k"), String(u8"two"));
    EXPECT_EQ(value, u8"two");
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map.TombstoneCount(), 1u);
}

TEST(HashMapTest, InsertionReusesTheFirstTombstoneOnItsProbe)
{
    SlotMap map;
    map.InsertOrAssign(1, 10);
    map.InsertOrAssign(17, 170); // collides with 1, lands in slot 2
    EXPECT_EQ(map.FindIndex(17), 2);
    EXPECT_TRUE(map.Remove(1));
    // The second removal finds nothing and must not count another tombstone.
    EXPECT_FALSE(map.Remove(1));
    EXPECT_EQ(map.TombstoneCount(), 1u);
    EXPECT_EQ(*map.Find(17), 170); // the probe skips the tombstone

    // The probe may not stop at the deleted slot, because 33 could be stored further on and would
    // then be entered twice. Only the empty slot 3 proves it absent, and then slot 1 is reused.
    map.InsertOrAssign(33, 330); // probes slot 1 (deleted), slot 2 (17), slot 3 (empty)
    EXPECT_EQ(map.FindIndex(33), 1);
    EXPECT_EQ(map.TombstoneCount(), 0u);
    EXPECT_EQ(map.Size(), 2u);
}

TEST(HashMapTest, TombstoneChurnRebuildsAndLookupsEnd)
{
    // Each round removes one key and adds another, so the size stays at 2 while deleted slots pile
    // up. If they did not count towards the limit, the empty slots would run out and a lookup of
    // an absent key would have nowhere to stop.
    SlotMap map;
    map.InsertOrAssign(0, 0);
    map.InsertOrAssign(1, 1);
    uint64_t rebuilds = 0;
    uint64_t last = 1;
    for (uint64_t k = 2; k < 200; ++k)
    {
        const uint64_t before = map.TombstoneCount();
        map.Remove(last);
        map.InsertOrAssign(k, int(k)); // a key one slot further on: never reuses the tombstone
        // The capacity does not change here, so a falling tombstone count is the sign of a
        // rebuild.
        if (map.TombstoneCount() < before)
            ++rebuilds;
        last = k;
        ASSERT_EQ(map.Capacity(), 16u) << "size 2 rebuilds at 16 slots";
        // With two entries this allows at most 9 tombstones: (2 + 9) x 4 = 44 < 48.
        ASSERT_LT((map.Size() + map.TombstoneCount()) * 4, map.Capacity() * 3);
        ASSERT_EQ(map.Find(1000 + k), nullptr); // an absent key's probe ends
    }
    EXPECT_GT(rebuilds, 0u);
    EXPECT_EQ(map.Size(), 2u);
    EXPECT_EQ(*map.Find(0), 0);
    EXPECT_EQ(*map.Find(199), 199);
}

TEST(HashMapTest, CollidingTextsStayDistinctKeys)
{
    // With equal hashes the keys share one probe path, so only comparing the texts can tell them
    // apart.
    HashMap<String, int, CollidingHash> map;
    map.InsertOrAssign(String(u8"ab"), 1);
    map.InsertOrAssign(String(u8"ba"), 2);
    map.InsertOrAssign(String(u8"abc"), 3);
    EXPECT_EQ(map.Size(), 3u);
    EXPECT_EQ(*map.Find(String(u8"ab")), 1);
    EXPECT_EQ(*map.Find(String(u8"ba")), 2);
    EXPECT_EQ(*map.Find(String(u8"abc")), 3);
    // This text hashes to 7 as well, so the lookup passes all three entries before it reaches an
    // empty slot.
    EXPECT_EQ(map.Find(String(u8"a")), nullptr);
}

TEST(HashMapTest, IteratesFullSlotsInSlotOrder)
{
    SlotMap map;
    // The insertion order differs from the slot order, and removing 14 leaves a tombstone that
    // iteration must skip.
    for (uint64_t k : {9u, 3u, 14u, 5u})
        map.InsertOrAssign(k, int(k) * 10);
    map.Remove(14);
    std::vector<uint64_t> keys;
    for (const auto& entry : map)
    {
        keys.push_back(entry.key);
        EXPECT_EQ(entry.value, int(entry.key) * 10);
    }
    EXPECT_EQ(keys, (std::vector<uint64_t>{3, 5, 9}));
    for (auto& entry : map)
        entry.value = 1;
    EXPECT_EQ(*map.Find(9), 1);
}

TEST(HashMapTest, ClearKeepsTheTableDestroyReleasesIt)
{
    CountingAllocator heap;
    HashMap<String, int> map(heap);
    for (int i = 0; i < 20; ++i)
        map.InsertOrAssign(NumberedKey(u8"key-that-goes-to-the-heap-", i), i);
    map.InsertOrAssign(String(u8"short"), 1);
    const uint64_t capacity = map.Capacity();
    map.Clear();
    EXPECT_EQ(map.Capacity(), capacity);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.Find(String(u8"short")), nullptr);
    EXPECT_EQ(heap.Live(), 2); // the table only: every key's text was freed
    // Unlike Clear, this gives both blocks back, and lookups then behave as on a map that never
    // allocated.
    map.Destroy();
    EXPECT_EQ(map.Capacity(), 0u);
    EXPECT_EQ(map.FindIndex(String(u8"short")), -1);
    EXPECT_EQ(heap.Live(), 0);
}

TEST(HashMapTest, KeyOrValueFromTheSameTableSurvivesTheRebuild)
{
    HashMap<String, String> map;
    // Eleven entries is the most that 16 slots hold, so the next new key triggers a rebuild.
    for (int i = 0; i < 11; ++i)
        map.InsertOrAssign(NumberedKey(u8"key ", i), String(u8"a value long enough to live on the heap"));
    ASSERT_EQ(map.Capacity(), 16u);
    const auto& first = *map.begin();
    // first.value lies inside the table being replaced, so it has to be read before the old
    // entries are destroyed.
    String& copied = map.InsertOrAssign(String(u8"new"), first.value); // rebuilds to 32 slots
    EXPECT_EQ(map.Capacity(), 32u);
    EXPECT_EQ(copied, u8"a value long enough to live on the heap");
}

TEST(HashMapTest, CopyMoveAndAllocators)
{
    CountingAllocator source;
    CountingAllocator target;
    HashMap<uint64_t, String> map(source);
    for (uint64_t k = 0; k < 5; ++k)
        map.InsertOrAssign(k, String(u8"v"));
    map.Remove(2);

    // A copy-constructed map takes over the source's allocator, whereas copy assignment below
    // keeps the one the target already has.
    HashMap<uint64_t, String> copy(map);
    EXPECT_EQ(&copy.Allocator(), &source);
    EXPECT_EQ(copy.Size(), 4u);
    EXPECT_EQ(copy.FindIndex(3), map.FindIndex(3));

    HashMap<uint64_t, String> assigned(target);
    assigned.InsertOrAssign(9, String(u8"w"));
    // The old contents are replaced rather than merged, so key 9 disappears.
    assigned = map;
    EXPECT_EQ(&assigned.Allocator(), &target);
    EXPECT_EQ(assigned.Find(9), nullptr);
    EXPECT_NE(assigned.Find(4), nullptr);

    HashMap<uint64_t, String> moved(std::move(map));
    EXPECT_EQ(map.Capacity(), 0u);
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(moved.Size(), 4u);
    // A moved-from map has no table but remains usable: this insertion allocates a new one.
    map.InsertOrAssign(7, String(u8"again"));
    EXPECT_EQ(map.Size(), 1u);

    // Move assignment adopts the table together with its allocator, since the blocks must be freed
    // by the one that made them. The table assigned held before goes back to target.
    assigned = std::move(moved);
    EXPECT_EQ(&assigned.Allocator(), &source);
    EXPECT_EQ(target.Live(), 0);
}

TEST(HashMapTest, RehashKeepsEntriesAndNeverGoesBelowWhatFits)
{
    SlotMap map;
    for (uint64_t k = 0; k < 40; ++k)
        map.InsertOrAssign(k, int(k));
    map.Rehash(256);
    EXPECT_EQ(map.Capacity(), 256u);
    // 32 slots would be too few as well, as 40 x 4 = 160 exceeds 32 x 3 = 96; with 64 slots the
    // limit is 192.
    map.Rehash(16); // 40 entries cannot keep a quarter of 16 slots empty
    EXPECT_EQ(map.Capacity(), 64u);
    for (uint64_t k = 0; k < 40; ++k)
        ASSERT_EQ(*map.Find(k), int(k));
    EXPECT_EQ(map.Find(40), nullptr);
}

TEST(HashMapTest, AllocationFailureIsReportedAndKeepsTheTable)
{
    test::ScopedAssertCapture capture;
    CountingAllocator heap;
    HashMap<uint64_t, int> map(heap);
    heap.refuse = true;
    // With no table to fall back on, the key cannot be stored, and the map stays empty after one
    // report.
    map.InsertOrAssign(1, 1);
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "m_entries != nullptr && m_states != nullptr");
    EXPECT_EQ(capture.Last().message, "HashMap allocation failed");
    EXPECT_EQ(capture.Last().function, "Rehash");
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.Capacity(), 0u);

    heap.refuse = false;
    for (uint64_t k = 0; k < 11; ++k)
        map.InsertOrAssign(k, int(k));
    heap.refuse = true;
    map.InsertOrAssign(11, 11); // the rebuild fails; the 16-slot table still has room
    EXPECT_EQ(capture.Count(), 2);
    EXPECT_EQ(map.Capacity(), 16u);
    for (uint64_t k = 0; k < 12; ++k)
        ASSERT_EQ(*map.Find(k), int(k));
    // These 28 keys compete for 4 free slots while growth is still refused. One slot has to stay
    // empty, because the lookup of 1000 below ends only there.
    for (uint64_t k = 12; k < 40; ++k)
        map.InsertOrAssign(k, int(k));
    EXPECT_LT(map.Size(), 16u); // never fills the last empty slot
    EXPECT_EQ(map.Find(1000), nullptr);
    heap.refuse = false;
}

TEST(HashSetTest, MembershipWithAByteValue)
{
    // An 8-byte key and a 1-byte value are padded to 16, which leaves no room for another 64-bit
    // field in the entry.
    static_assert(sizeof(HashMap<uint64_t, uint8_t>::Entry) == 16);
    HashSet<String> set;
    EXPECT_TRUE(set.Insert(String(u8"a")));
    // Insert returns false when the key was already a member.
    EXPECT_FALSE(set.Insert(String(u8"a")));
    EXPECT_TRUE(set.Insert(String(u8"b")));
    EXPECT_TRUE(set.Contains(String(u8"a")));
    EXPECT_TRUE(set.Remove(String(u8"a")));
    EXPECT_FALSE(set.Contains(String(u8"a")));
    int count = 0;
    for (const String& key : set)
    {
        EXPECT_EQ(key, u8"b");
        ++count;
    }
    // Without this count the loop would also pass on a set that yields nothing.
    EXPECT_EQ(count, 1);
    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    // Clearing keeps the 16 slots made by the first insertion.
    EXPECT_EQ(set.Capacity(), 16u);
}
