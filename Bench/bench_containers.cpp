// The engine's HashMap and Array against the containers a user would otherwise pick, measured
// side by side in one run. Case names are <Container>/<Operation>/<KeyKind> so that ratios can be
// read pair by pair from --benchmark_format=json. Every map case works on 1M keys.
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Text/String.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace foundation::core;

namespace {

// Times hash maps on inserting, finding and erasing keys, and growable arrays on appending and
// iterating numbers. KeySource generates one repeatable set of numbers, Keys converts them to a
// map's key type, and the templated cases reach each container through a thin wrapper with a
// common interface. Key generation stays outside the timed loops. main registers the cases by
// container and key kind before it runs them.
constexpr uint64_t kKeyCount = 1'000'000;

// Advances the caller's state by an odd constant and mixes the sum with reversible steps, so an
// output does not repeat until the 64-bit state has gone full circle.
uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Present keys (hits) and a disjoint set of absent keys (misses), as raw 64-bit numbers.
struct KeySource
{
    std::vector<uint64_t> hits;
    std::vector<uint64_t> misses;
    KeySource()
    {
        // The fixed seed gives the same keys in the same order to each container and each run.
        uint64_t state = 42;
        for (uint64_t i = 0; i < kKeyCount; ++i)
        {
            const uint64_t v = SplitMix(state);
            // Clearing the lowest bit makes a hit even and setting it makes a miss odd, so no
            // number can be in both sets: 13 gives the hit 12 and the miss 13.
            hits.push_back(v & ~1ull);
            misses.push_back(v | 1ull);
        }
    }
    static const KeySource& Get()
    {
        static const KeySource source;
        return source;
    }
};

// Short text keys ("k" and up to 11 decimal digits), inline in every string type measured.
void ShortText(uint64_t v, char* out, uint64_t& size)
{
    // The longest text is "k", 11 digits and the terminator, 13 bytes of the 16. The divisor is
    // even, so the remainder keeps the number's parity and the text misses stay absent from the
    // hits. Different numbers can share a remainder, so text keys may repeat.
    size = static_cast<uint64_t>(std::snprintf(out, 16, "k%llu", static_cast<unsigned long long>(v % 100000000000ull)));
}

// Declared without a general body, so a key type that lacks a specialization fails to link.
template <typename Key>
Key MakeKey(uint64_t v);
template <>
uint64_t MakeKey<uint64_t>(uint64_t v)
{
    return v;
}
template <>
std::string MakeKey<std::string>(uint64_t v)
{
    char text[16];
    uint64_t size = 0;
    ShortText(v, text, size);
    return std::string(text, size);
}
template <>
String MakeKey<String>(uint64_t v)
{
    char text[16];
    uint64_t size = 0;
    ShortText(v, text, size);
    return String(StringView(reinterpret_cast<const char8_t*>(text), size));
}

// Keeps the order of the numbers, so the value stored under keys[i] is i.
template <typename Key>
std::vector<Key> Keys(const std::vector<uint64_t>& numbers)
{
    std::vector<Key> keys;
    keys.reserve(numbers.size());
    for (uint64_t v : numbers)
        keys.push_back(MakeKey<Key>(v));
    return keys;
}

// One interface over the three maps.
template <typename K>
struct EngineMap
{
    using Key = K;
    HashMap<K, uint64_t> map;
    // A repeated key overwrites the value, the same rule insert_or_assign gives the peers.
    void Insert(const K& key, uint64_t value) { map.InsertOrAssign(key, value); }
    const uint64_t* Find(const K& key) const { return map.Find(key); }
    bool Erase(const K& key) { return map.Remove(key); }
};

// The peers share one interface shape.
template <typename Container>
struct PeerMap
{
    using Key = typename Container::key_type;
    Container map;
    void Insert(const Key& key, uint64_t value) { map.insert_or_assign(key, value); }
    // Turns the iterator into a pointer, null for an absent key, to match the engine map. The
    // pointer must not be kept across a change to the map.
    const uint64_t* Find(const Key& key) const
    {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
    bool Erase(const Key& key) { return map.erase(key) != 0; }
};

template <typename K>
using StdMap = PeerMap<std::unordered_map<K, uint64_t>>;
template <typename K>
using AbslMap = PeerMap<absl::flat_hash_map<K, uint64_t>>;

// Nothing is reserved up front, so growth and rehashing are part of what Insert measures.
template <typename Map>
void Fill(Map& map, const std::vector<typename Map::Key>& keys)
{
    for (uint64_t i = 0; i < keys.size(); ++i)
        map.Insert(keys[i], i);
}

template <typename Map>
void Insert(benchmark::State& state)
{
    const auto keys = Keys<typename Map::Key>(KeySource::Get().hits);
    for (auto _ : state)
    {
        // The map lives on the heap so that it can be destroyed at a chosen point, while the timer
        // is paused; an automatic one would be destroyed inside the timing.
        auto map = std::make_unique<Map>();
        Fill(*map, keys);
        benchmark::DoNotOptimize(map->Find(keys[0]));
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Map>
void Find(benchmark::State& state, bool hits)
{
    const auto present = Keys<typename Map::Key>(KeySource::Get().hits);
    Map map;
    Fill(map, present);
    auto probes = hits ? present : Keys<typename Map::Key>(KeySource::Get().misses);
    // Probing in insertion order would favour maps whose nodes were allocated one after another.
    // The fixed seed gives the same permutation for each container.
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
    for (auto _ : state)
    {
        uint64_t sum = 0;
        for (const auto& key : probes)
        {
            const uint64_t* value = map.Find(key);
            // An absent key adds 1, so a full pass over the misses sums to 1,000,000, and both
            // outcomes feed a result the optimizer must keep.
            sum += value ? *value : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * probes.size());
}

template <typename Map>
void Erase(benchmark::State& state)
{
    const auto keys = Keys<typename Map::Key>(KeySource::Get().hits);
    for (auto _ : state)
    {
        // Erasing empties the map, so a new one is filled for each iteration with the timer
        // stopped.
        state.PauseTiming();
        auto map = std::make_unique<Map>();
        Fill(*map, keys);
        state.ResumeTiming();
        uint64_t erased = 0;
        for (const auto& key : keys)
            erased += map->Erase(key);
        benchmark::DoNotOptimize(erased);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Map>
void RegisterMap(const std::string& container, const std::string& keyKind)
{
    // "HashMap" and "U64" become names such as "HashMap/FindHit/U64".
    const std::string suffix = "/" + keyKind;
    benchmark::RegisterBenchmark((container + "/Insert" + suffix).c_str(), Insert<Map>)->Unit(benchmark::kMillisecond);
    // Find takes a second argument, so a lambda fixes it to give the one-argument function that
    // registration expects.
    benchmark::RegisterBenchmark((container + "/FindHit" + suffix).c_str(),
                                 [](benchmark::State& s) { Find<Map>(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((container + "/FindMiss" + suffix).c_str(),
                                 [](benchmark::State& s) { Find<Map>(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((container + "/Erase" + suffix).c_str(), Erase<Map>)->Unit(benchmark::kMillisecond);
}

// One interface over the two growable arrays.
struct EngineArray
{
    Array<uint64_t> items;
    void Append(uint64_t v) { items.PushBack(v); }
    // Iterate walks the wrapper with a range-based for, which needs begin and end.
    const uint64_t* begin() const { return items.begin(); }
    const uint64_t* end() const { return items.end(); }
};
struct StdArray
{
    std::vector<uint64_t> items;
    void Append(uint64_t v) { items.push_back(v); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};

template <typename A>
void Append(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The array starts empty without a reservation and dies at the end of the iteration, so
        // regrowth and the final release are both timed.
        A array;
        for (uint64_t i = 0; i < kKeyCount; ++i)
            array.Append(i);
        benchmark::DoNotOptimize(array.begin());
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

template <typename A>
void Iterate(benchmark::State& state)
{
    // Filled once before the loop, so the timing covers reading alone.
    A array;
    for (uint64_t v : KeySource::Get().hits)
        array.Append(v);
    for (auto _ : state)
    {
        uint64_t sum = 0;
        for (uint64_t v : array)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

template <typename A>
void RegisterArray(const std::string& container)
{
    benchmark::RegisterBenchmark((container + "/Append/U64").c_str(), Append<A>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((container + "/Iterate/U64").c_str(), Iterate<A>)->Unit(benchmark::kMillisecond);
}

} // namespace

// Written out instead of using BENCHMARK_MAIN, because the templated cases are registered at run
// time.
int main(int argc, char** argv)
{
    RegisterMap<EngineMap<uint64_t>>("HashMap", "U64");
    RegisterMap<StdMap<uint64_t>>("StdUnorderedMap", "U64");
    RegisterMap<AbslMap<uint64_t>>("AbslFlatHashMap", "U64");
    RegisterMap<EngineMap<String>>("HashMap", "String");
    RegisterMap<StdMap<std::string>>("StdUnorderedMap", "String");
    RegisterMap<AbslMap<std::string>>("AbslFlatHashMap", "String");
    RegisterArray<EngineArray>("Array");
    RegisterArray<StdArray>("StdVector");

    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv. Any argument left over ends the program
    // with code 1 before a case has run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
