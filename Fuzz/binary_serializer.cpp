// Arbitrary bytes read as a versioned payload of a registered type through the binary serializer.
// The payload type visits every kind of transfer (scalars, texts, Guids, bulk and struct arrays, a framed region
// with its raw remainder, a type holding an array of itself, regions nested as deep as the data
// says), so a corrupt count, length, region size or nesting anywhere must end in a failed
// serializer, never in a large allocation, a read past the end or an exhausted stack. The same bytes are also read
// through a stream that cannot tell its size (a pipe or socket), where no count can be checked up
// front; both reads must agree on whether the payload is sound. A payload that reads cleanly is
// written again and must read cleanly a second time.
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation::core;

namespace fuzz_binary {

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

// Holds an array of itself: a stream decides how deep it goes.
struct Tree
{
    Array<Tree> children;
};

void Serialize(ISerializer& s, Tree& tree) { foundation::core::Serialize(s, tree.children); }

// Versioned chain: Payload (4, accepts 2) <- PayloadBase (1) <- ISerializable.
class PayloadBase : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer&) override {}
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record =
            MakeTypeInfo<PayloadBase>("PayloadBase", "fuzz", &ISerializable::StaticType(), 1);
        return s_record;
    }
};

class Payload final : public PayloadBase
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = [] {
            TypeInfo info = MakeTypeInfo<Payload>("Payload", "fuzz", &PayloadBase::StaticType(), 4);
            info.minDataVersion = 2;
            return info;
        }();
        return s_record;
    }

    void Serialize(ISerializer& s) override
    {
        s.Scalar(&enabled, ScalarKind::Bool);
        s.Scalar(&stamp, ScalarKind::I64);
        s.Scalar(&scale, ScalarKind::F64);
        s.Text(name);
        s.GuidValue(id);
        foundation::core::Serialize(s, samples);
        foundation::core::Serialize(s, flags);
        foundation::core::Serialize(s, tags);
        foundation::core::Serialize(s, refs);
        if (s.Version() >= 3)
            foundation::core::Serialize(s, entries);
        if (s.Version() >= 4)
            foundation::core::Serialize(s, forest);
    }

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
    Array<Tree> forest;
    uint32_t framedValue = 0;
    Array<uint8_t> remainder;
    Array<uint16_t> links;  // one value per nested region of the chain
};

// Level `index` of the chain: an object holding a region that holds the level's value, whether a
// deeper level follows, and that level.
void SerializeLink(BinarySerializer& s, Array<uint16_t>& links, uint64_t index)
{
    s.BeginObject();
    s.BeginFramedRegion();
    uint16_t value = s.IsWriting() ? links[index] : 0;
    s.Scalar(&value, ScalarKind::U16);
    bool deeper = s.IsWriting() && index + 1 < links.Size();
    s.Scalar(&deeper, ScalarKind::Bool);
    if (s.IsReading() && s.IsOk())
        links.PushBack(value);
    if (deeper && s.IsOk())
        SerializeLink(s, links, index + 1);
    s.EndFramedRegion();
    s.EndObject();
}

// The whole payload as a stream holds it: header, body, then a framed region with a nested one.
void SerializePayload(BinarySerializer& s, Payload& p)
{
    BeginVersionedPayload(s, *p.GetType());
    p.Serialize(s);
    s.BeginFramedRegion();
    s.Scalar(&p.framedValue, ScalarKind::U32);
    s.BeginFramedRegion();
    s.RawRemainder(p.remainder);
    s.EndFramedRegion();
    s.EndFramedRegion();
    if (s.Version() >= 4)
    {
        bool any = s.IsWriting() && p.links.Size() != 0;
        s.Scalar(&any, ScalarKind::Bool);
        if (any && s.IsOk())
            SerializeLink(s, p.links, 0);
    }
    s.PopVersionScope();
}

RefPtr<Payload> CreatePayload()
{
    static const bool s_registered = [] {
        RegisterSerializable<Payload>(GlobalSerializableRegistry());
        return true;
    }();
    (void)s_registered;
    RefPtr<ISerializable> made = GlobalSerializableRegistry().Create(Payload::StaticType().id);
    return RefPtr<Payload>(static_cast<Payload*>(made.Get()));
}

// The input as a pipe or socket offers it: bytes in order, but no size and no position.
class PipeView final : public IStream
{
public:
    explicit PipeView(IStream& inner) : m_inner(inner) {}
    int64_t Read(void* destination, int64_t size) override { return m_inner.Read(destination, size); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, sys::SeekOrigin) override { return -1; }
    int64_t Tell() const override { return -1; }
    int64_t Size() const override { return -1; }
    bool IsValid() const override { return m_inner.IsValid(); }

private:
    IStream& m_inner;
};

} // namespace fuzz_binary

using namespace fuzz_binary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryStream input(DefaultAllocator());
    input.Write(data, static_cast<int64_t>(size));
    input.Seek(0, sys::SeekOrigin::Begin);
    RefPtr<Payload> made = CreatePayload();
    Payload& payload = *made;
    BinarySerializer reader(input, SerializeMode::Read);
    SerializePayload(reader, payload);

    input.Seek(0, sys::SeekOrigin::Begin);
    PipeView pipe(input);
    RefPtr<Payload> piped = CreatePayload();
    BinarySerializer pipeReader(pipe, SerializeMode::Read);
    SerializePayload(pipeReader, *piped);
    if (pipeReader.IsOk() != reader.IsOk())
        std::abort();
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
    RefPtr<Payload> again = CreatePayload();
    BinarySerializer rereader(output, SerializeMode::Read);
    SerializePayload(rereader, *again);
    // Writing always uses the current layout, which the second read must accept whole.
    if (!rereader.IsOk() || again->name.Size() != payload.name.Size() || again->samples.Size() != payload.samples.Size() ||
        again->forest.Size() != payload.forest.Size() || again->links.Size() != payload.links.Size())
        std::abort();
    return 0;
}
