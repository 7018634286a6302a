// Binary serializer throughput against memcpy of the same bytes, case by case: the same <Case>
// name moves the same bytes in both families. Bytes per second is the encoded size.
//   Float3Array     1M Float3 as one bulk scalar array (3M floats)
//   Float3Elements  1M Float3, three F32 scalars each
//   Records         100k small records: u32 id, a 16-byte text, f32 value
// Cereal/* moves the same records through cereal's binary archives (a std::vector of std::string
// records, as a C++ developer would write them) over a memory buffer reused across iterations.
// The Cold cases read into (or copy into) a destination made fresh for every iteration, as a
// first read of an asset does; the others reuse one destination that already has its capacity.
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <benchmark/benchmark.h>
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

using namespace foundation::core;

namespace {

constexpr uint32_t kVectors = 1000000;
constexpr uint32_t kRecords = 100000;

struct Record
{
    uint32_t id = 0;
    String name;
    float value = 0.0f;
};

void Serialize(ISerializer& s, Record& r)
{
    s.BeginObject();
    s.Key("id");
    s.Scalar(&r.id, ScalarKind::U32);
    s.Key("name");
    s.Text(r.name);
    s.Key("value");
    s.Scalar(&r.value, ScalarKind::F32);
    s.EndObject();
}

Array<float> MakeFloats()
{
    Array<float> floats;
    floats.Resize(uint64_t(kVectors) * 3);
    for (uint64_t i = 0; i < floats.Size(); ++i)
        floats[i] = static_cast<float>(i) * 0.5f;
    return floats;
}

Array<Float3> MakeVectors()
{
    Array<Float3> vectors;
    vectors.Resize(kVectors);
    for (uint32_t i = 0; i < kVectors; ++i)
        vectors[i] = Float3{float(i), float(i) + 1.0f, float(i) + 2.0f};
    return vectors;
}

Array<Record> MakeRecords()
{
    Array<Record> records;
    records.Reserve(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i)
        records.PushBack(Record{i, String(u8"record-name-0001"), float(i)});
    return records;
}

void VisitVectors(ISerializer& s, Array<Float3>& vectors)
{
    uint32_t count = static_cast<uint32_t>(vectors.Size());
    s.BeginArray(count);
    if (s.Mode() == SerializeMode::Read)
        vectors.Resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        s.Scalar(&vectors[i].x, ScalarKind::F32);
        s.Scalar(&vectors[i].y, ScalarKind::F32);
        s.Scalar(&vectors[i].z, ScalarKind::F32);
    }
    s.EndArray();
}

// The binary encoding of `values`, as the read and memcpy cases start from it.
template <typename T, typename Visit>
void Encode(MemoryStream& stream, Array<T>& values, Visit visit)
{
    BinarySerializer writer(stream, SerializeMode::Write);
    visit(writer, values);
}

template <typename T, typename Visit>
void WriteCase(benchmark::State& state, Array<T> values, Visit visit)
{
    MemoryStream stream(DefaultAllocator());
    for (auto _ : state)
    {
        stream.Clear();
        Encode(stream, values, visit);
        benchmark::DoNotOptimize(stream.Bytes().Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.Size());
}

// `cold`: a destination made fresh for every iteration, as a first read of an asset has.
template <typename T, typename Visit>
void ReadCase(benchmark::State& state, Array<T> values, Visit visit, bool cold = false)
{
    MemoryStream stream(DefaultAllocator());
    Encode(stream, values, visit);
    Array<T> kept;
    for (auto _ : state)
    {
        Array<T> fresh;
        Array<T>& back = cold ? fresh : kept;
        stream.Seek(0, sys::SeekOrigin::Begin);
        BinarySerializer reader(stream, SerializeMode::Read);
        visit(reader, back);
        if (!reader.IsOk())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.Data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.Size());
}

// memcpy of as many bytes as the binary encoding of the case holds; `cold` as for ReadCase (the
// fresh destination is not cleared, as a read's is not).
template <typename T, typename Visit>
void MemcpyCase(benchmark::State& state, Array<T> values, Visit visit, bool cold = false)
{
    MemoryStream stream(DefaultAllocator());
    Encode(stream, values, visit);
    Array<uint8_t> kept;
    kept.Resize(static_cast<uint64_t>(stream.Size()));
    for (auto _ : state)
    {
        Array<uint8_t> fresh;
        if (cold)
            fresh.ResizeForOverwrite(static_cast<uint64_t>(stream.Size()));
        Array<uint8_t>& target = cold ? fresh : kept;
        std::memcpy(target.Data(), stream.Bytes().Data(), target.Size());
        benchmark::DoNotOptimize(target.Data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.Size());
}

auto kFloatArray = [](ISerializer& s, Array<float>& v) { Serialize(s, v); };
auto kVectorElements = [](ISerializer& s, Array<Float3>& v) { VisitVectors(s, v); };
auto kRecordArray = [](ISerializer& s, Array<Record>& v) { Serialize(s, v); };

void Binary_WriteFloat3Array(benchmark::State& state) { WriteCase(state, MakeFloats(), kFloatArray); }
void Binary_ReadFloat3Array(benchmark::State& state) { ReadCase(state, MakeFloats(), kFloatArray); }
void Memcpy_Float3Array(benchmark::State& state) { MemcpyCase(state, MakeFloats(), kFloatArray); }
void Binary_ReadFloat3ArrayCold(benchmark::State& state) { ReadCase(state, MakeFloats(), kFloatArray, true); }
void Memcpy_Float3ArrayCold(benchmark::State& state) { MemcpyCase(state, MakeFloats(), kFloatArray, true); }
void Binary_WriteFloat3Elements(benchmark::State& state) { WriteCase(state, MakeVectors(), kVectorElements); }
void Binary_ReadFloat3Elements(benchmark::State& state) { ReadCase(state, MakeVectors(), kVectorElements); }
void Memcpy_Float3Elements(benchmark::State& state) { MemcpyCase(state, MakeVectors(), kVectorElements); }
void Binary_WriteRecords(benchmark::State& state) { WriteCase(state, MakeRecords(), kRecordArray); }
void Binary_ReadRecords(benchmark::State& state) { ReadCase(state, MakeRecords(), kRecordArray); }
void Memcpy_Records(benchmark::State& state) { MemcpyCase(state, MakeRecords(), kRecordArray); }

struct CerealRecord
{
    uint32_t id = 0;
    std::string name;
    float value = 0.0f;

    template <typename Archive>
    void serialize(Archive& archive)
    {
        archive(id, name, value);
    }
};

std::vector<CerealRecord> MakeCerealRecords()
{
    std::vector<CerealRecord> records;
    records.reserve(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i)
        records.push_back(CerealRecord{i, "record-name-0001", float(i)});
    return records;
}

// A growable memory buffer behind a std::ostream, as MemoryStream is behind ours: cleared between
// iterations, its capacity kept.
class VectorOutBuf final : public std::streambuf
{
public:
    void Clear() { bytes.clear(); }
    std::vector<char> bytes;

protected:
    std::streamsize xsputn(const char* source, std::streamsize count) override
    {
        bytes.insert(bytes.end(), source, source + count);
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            bytes.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
};

// Reads a block of memory in place behind a std::istream.
class MemoryInBuf final : public std::streambuf
{
public:
    void Reset(std::vector<char>& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

void Cereal_WriteRecords(benchmark::State& state)
{
    const std::vector<CerealRecord> records = MakeCerealRecords();
    VectorOutBuf buffer;
    std::ostream out(&buffer);
    for (auto _ : state)
    {
        buffer.Clear();
        {
            cereal::BinaryOutputArchive archive(out);
            archive(records);
        }
        benchmark::DoNotOptimize(buffer.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.bytes.size()));
}

void Cereal_ReadRecords(benchmark::State& state)
{
    VectorOutBuf encoded;
    {
        std::ostream out(&encoded);
        cereal::BinaryOutputArchive archive(out);
        std::vector<CerealRecord> records = MakeCerealRecords();
        archive(records);
    }
    MemoryInBuf buffer;
    std::istream in(&buffer);
    std::vector<CerealRecord> kept;
    for (auto _ : state)
    {
        buffer.Reset(encoded.bytes);
        in.clear();
        {
            cereal::BinaryInputArchive archive(in);
            archive(kept);
        }
        if (kept.size() != kRecords)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(kept.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(encoded.bytes.size()));
}

} // namespace

BENCHMARK(Binary_WriteFloat3Array)->Name("Binary/WriteFloat3Array")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_ReadFloat3Array)->Name("Binary/ReadFloat3Array")->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy_Float3Array)->Name("Memcpy/Float3Array")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_ReadFloat3ArrayCold)->Name("Binary/ReadFloat3ArrayCold")->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy_Float3ArrayCold)->Name("Memcpy/Float3ArrayCold")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_WriteFloat3Elements)->Name("Binary/WriteFloat3Elements")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_ReadFloat3Elements)->Name("Binary/ReadFloat3Elements")->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy_Float3Elements)->Name("Memcpy/Float3Elements")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_WriteRecords)->Name("Binary/WriteRecords")->Unit(benchmark::kMillisecond);
BENCHMARK(Binary_ReadRecords)->Name("Binary/ReadRecords")->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy_Records)->Name("Memcpy/Records")->Unit(benchmark::kMillisecond);
BENCHMARK(Cereal_WriteRecords)->Name("Cereal/WriteRecords")->Unit(benchmark::kMillisecond);
BENCHMARK(Cereal_ReadRecords)->Name("Cereal/ReadRecords")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
