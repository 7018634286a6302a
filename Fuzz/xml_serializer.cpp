// Arbitrary bytes read through the XML serializer's read context as a small versioned record that
// visits every kind of value (keyed and unkeyed scalars, texts, a blob, an array of objects, the
// raw remainder). Whatever the input, reading must end in a status, never a crash or a huge
// allocation from a claimed count. A record that reads cleanly is written again and must read
// cleanly a second time with every value the same.
#include "Foundation/Xml/XmlSerializer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;
using namespace foundation::core;

namespace {

constexpr uint64_t kRecordId = 0x51ed270b27eb7c43;
constexpr SerializedDataVersion kExpected[] = {{kRecordId, 2}};

struct Item
{
    int16_t slot = 0;
    String label;
};

void Serialize(ISerializer& s, Item& item)
{
    s.BeginObject();
    s.Key("slot");
    s.Scalar(&item.slot, ScalarKind::I16);
    s.Key("label");
    s.Text(item.label);
    s.EndObject();
}

struct Record
{
    bool enabled = false;
    uint8_t level = 0;
    int64_t stamp = 0;
    double scale = 0;
    String name;
    uint8_t hash[4] = {};
    Array<Item> items;
    Array<uint32_t> ids;
    Array<uint8_t> rest;
};

void SerializeRecord(ISerializer& s, Record& r)
{
    VersionHeader(s, kExpected, 1, 1);
    s.Key("payload");
    s.BeginObject();
    s.Key("enabled");
    s.Scalar(&r.enabled, ScalarKind::Bool);
    s.Key("level");
    s.Scalar(&r.level, ScalarKind::U8);
    s.Scalar(&r.stamp, ScalarKind::I64);
    s.Key("scale");
    s.Scalar(&r.scale, ScalarKind::F64);
    s.Key("name");
    s.Text(r.name);
    s.Key("hash");
    s.Blob(r.hash, sizeof(r.hash));
    s.Key("items");
    Serialize(s, r.items);
    s.Key("ids");
    Serialize(s, r.ids);
    s.RawRemainder(r.rest);
    s.EndObject();
    s.PopVersionScope();
}

UniquePtr<SerializerContext> Reader(const void* data, int64_t size, MemoryStream& stream)
{
    stream.Write(data, size);
    stream.Seek(0, sys::SeekOrigin::Begin);
    return xml::XmlSerializerFactory()(stream, SerializeMode::Read);
}

bool SameText(const String& a, const String& b) { return a.GetView() == b.GetView(); }

// Every value that went through the writer must come back as it was; a NaN only as some NaN.
bool SameValues(const Record& a, const Record& b)
{
    const bool sameScale =
        (std::isnan(a.scale) && std::isnan(b.scale)) || std::memcmp(&a.scale, &b.scale, sizeof(a.scale)) == 0;
    if (a.enabled != b.enabled || a.level != b.level || a.stamp != b.stamp || !sameScale ||
        !SameText(a.name, b.name) || std::memcmp(a.hash, b.hash, sizeof(a.hash)) != 0 ||
        a.items.Size() != b.items.Size() || a.ids.Size() != b.ids.Size())
        return false;
    for (uint64_t i = 0; i < a.items.Size(); ++i)
        if (a.items[i].slot != b.items[i].slot || !SameText(a.items[i].label, b.items[i].label))
            return false;
    for (uint64_t i = 0; i < a.ids.Size(); ++i)
        if (a.ids[i] != b.ids[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryStream input(DefaultAllocator());
    auto reader = Reader(data, static_cast<int64_t>(size), input);
    if (!reader)
        return 0;
    Record record;
    SerializeRecord(*reader->GetSerializer(), record);
    String message;
    reader->GetSerializer()->DescribeFailure(message);
    if (!reader->GetSerializer()->IsOk())
        return 0;

    MemoryStream output(DefaultAllocator());
    auto writer = xml::XmlSerializerFactory()(output, SerializeMode::Write);
    SerializeRecord(*writer->GetSerializer(), record);
    if (!writer->GetSerializer()->IsOk() || !writer->Flush(output).IsOk())
        std::abort();

    MemoryStream copy(DefaultAllocator());
    auto rereader = Reader(output.Bytes().Data(), static_cast<int64_t>(output.Bytes().Size()), copy);
    Record again;
    SerializeRecord(*rereader->GetSerializer(), again);
    if (!rereader->GetSerializer()->IsOk() || !SameValues(again, record))
        std::abort();
    return 0;
}
