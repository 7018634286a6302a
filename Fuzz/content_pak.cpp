// Arbitrary bytes as the files of a packed game's content: a list of records (u8 name length, name,
// u16 little-endian data length, data), built into a pak archive, mounted, scanned as a content
// database of ".xasset" envelopes, and then every asset is looked up by path and id and read
// with its side data. A game's pak is outside input: hostile names, envelopes and payloads must end
// in failed lookups and reads, never a crash, a hang or a huge allocation.
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstddef>
#include <cstdint>

using namespace foundation;
using namespace foundation::core;

namespace {

// The payload type the seeds' envelopes name.
class Note final : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer& s) override
    {
        s.Key("text");
        s.Text(text);
        s.Key("count");
        s.Scalar(&count, ScalarKind::I32);
    }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = MakeTypeInfo<Note>("Note", "fuzz", &ISerializable::StaticType(), 1);
        return s_record;
    }
    String text;
    int32_t count = 0;
};

struct Registries
{
    Registries()
    {
        types.Register(Note::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<Note>(serializables);
    }
    TypeRegistry types;
    SerializableRegistry serializables;
};

void ReadAll(IStream& stream)
{
    uint8_t chunk[256];
    while (stream.Read(chunk, sizeof(chunk)) > 0)
    {
    }
}

void Visit(content::ContentDatabase& db, content::Group& group, uint32_t depth)
{
    if (depth > 64)
        return;
    for (content::Instance* instance : group.Instances())
    {
        const String path = instance->Path();
        db.GetInstance(path.GetView());
        db.GetInstance(instance->Id());
        instance->ReadObject();
        for (StringView name : {StringView(u8"scene"), StringView(u8"mesh"), StringView(u8"")})
        {
            if (UniquePtr<IStream> data = instance->ReadData(name))
                ReadAll(*data);
        }
    }
    for (content::Group* child : group.Groups())
        Visit(db, *child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfs::PakBuilder builder;
    size_t at = 0;
    while (at < size)
    {
        const size_t nameLength = data[at++];
        if (size - at < nameLength + 2)
            break;
        const StringView name(reinterpret_cast<const char8_t*>(data + at), nameLength);
        at += nameLength;
        const size_t dataLength = static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        const size_t taken = dataLength < size - at ? dataLength : size - at;
        builder.Add(name, Span<const std::byte>(reinterpret_cast<const std::byte*>(data + at), taken));
        at += taken;
    }

    // One scratch file per process, removed after every input: the fuzzer may end the process
    // without running static destructors.
    static const String path = Format(u8"/tmp/fuzz_content_pak-{}.pak", sys::ProcessId());
    if (builder.Write(path.GetView()).IsOk())
    {
        static Registries registries;
        vfs::PakFileSystem pak(path, DefaultAllocator());
        if (pak.IsValid())
        {
            content::ContentDatabase db(DefaultAllocator(), pak, xml::XmlSerializerFactory(), u8".xasset",
                                        registries.serializables, registries.types);
            Visit(db, db.RootGroup(), 0);
        }
    }
    sys::FileDelete(reinterpret_cast<const char*>(path.CStr()));
    return 0;
}
