// Arbitrary bytes read as a versioned payload through the binary serializer. The payload type
// visits every kind of transfer (scalars, texts, Guids, bulk and struct arrays, a framed region
// with its raw remainder), so a corrupt count, length or region size anywhere must end in a failed
// serializer, never in a large allocation or a read past the end. A payload that reads cleanly is
// written again and must read cleanly a second time.
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation::core;

namespace {

constexpr uint64_t kPayloadId = 0x9e3779b97f4a7c15;
constexpr uint64_t kBaseId = 0xc2b2ae3d27d4eb4f;
constexpr SerializedDataVersion kExpected[] = {{kPayloadId, 3}, {kBaseId, 1}};
constexpr uint32_t kMinDataVersion = 2;

struct Entry
{
    uint16_t slot = 0;
    String label;
};

void Serialize(ISerializer& s, Entry& entry)
{
    s.BeginObject();
    s.Key("slot");
    s.Scalar(&entry.slot, ScalarKind::U16);
    s.Key("label");
    s.Text(entry.label);
    s.EndObject();
}

struct Payload
{
    bool enabled = false;
    int64_t stamp = 0;
    double scale = 0.0;
    String name;
    Guid id;
    Array<float> samples;
    Array<bool> flags;
    Array<String> tags;
    Array<Guid> refs;
    Array<Entry> entries;
    uint32_t framedValue = 0;
    Array<uint8_t> remainder;
};

void SerializePayload(BinarySerializer& s, Payload& p)
{
    VersionHeader(s, kExpected, 2, kMinDataVersion);
    s.Scalar(&p.enabled, ScalarKind::Bool);
    s.Scalar(&p.stamp, ScalarKind::I64);
    s.Scalar(&p.scale, ScalarKind::F64);
    s.Text(p.name);
    s.GuidValue(p.id);
    Serialize(s, p.samples);
    Serialize(s, p.flags);
    Serialize(s, p.tags);
    Serialize(s, p.refs);
    if (s.Version() >= 3)
        Serialize(s, p.entries);
    s.BeginFramedRegion();
    s.Scalar(&p.framedValue, ScalarKind::U32);
    s.BeginFramedRegion();
    s.RawRemainder(p.remainder);
    s.EndFramedRegion();
    s.EndFramedRegion();
    s.PopVersionScope();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryStream input(DefaultAllocator());
    input.Write(data, static_cast<int64_t>(size));
    input.Seek(0, sys::SeekOrigin::Begin);
    Payload payload;
    BinarySerializer reader(input, SerializeMode::Read);
    SerializePayload(reader, payload);
    if (!reader.IsOk())
        return 0;
    for (uint64_t i = 0; i < payload.flags.Size(); ++i)
    {
        uint8_t byte;
        __builtin_memcpy(&byte, &payload.flags[i], 1);
        if (byte > 1)
            std::abort();
    }

    MemoryStream output(DefaultAllocator());
    {
        BinarySerializer writer(output, SerializeMode::Write);
        SerializePayload(writer, payload);
        if (!writer.IsOk())
            std::abort();
    }
    output.Seek(0, sys::SeekOrigin::Begin);
    Payload again;
    BinarySerializer rereader(output, SerializeMode::Read);
    SerializePayload(rereader, again);
    // Writing always uses the current layout, which the second read must accept whole.
    if (!rereader.IsOk() || again.name.Size() != payload.name.Size() || again.samples.Size() != payload.samples.Size())
        std::abort();
    return 0;
}
