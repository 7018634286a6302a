// Arbitrary bytes loaded as a settings document, the first byte choosing the form (even: XML, odd:
// binary). A settings file is whatever the user's disk holds, so loading must end in a status,
// never a crash, a hang or a huge allocation from a claimed count. A document that loads cleanly is
// saved again, and what was saved must load cleanly with the same sections, known and unknown.
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Settings/SaveValues.h"
#include "Foundation/Settings/Settings.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::core;
using foundation::settings::SaveValues;
using foundation::settings::Settings;

namespace {

// A second known section kind beside the save values, with a versioned payload.
class VideoMode final : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer& s) override
    {
        s.Key("width");
        s.Scalar(&width, ScalarKind::U32);
        s.Key("scale");
        s.Scalar(&scale, ScalarKind::F32);
        s.Key("device");
        s.Text(device);
    }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record =
            MakeTypeInfo<VideoMode>("VideoMode", "fuzz::settings", &ISerializable::StaticType(), 2);
        return s_record;
    }
    uint32_t width = 0;
    float scale = 0;
    String device;
};

struct Registries
{
    Registries()
    {
        types.Register(VideoMode::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<VideoMode>(serializables);
        types.Register(SaveValues::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<SaveValues>(serializables);
    }
    TypeRegistry types;
    SerializableRegistry serializables;
};

Registries& Known()
{
    static Registries registries;
    return registries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const SerializerContextFactory factory =
        (data[0] & 1) == 0 ? xml::XmlSerializerFactory() : BinarySerializerFactory();
    MemoryStream input(DefaultAllocator());
    input.Write(data + 1, static_cast<int64_t>(size - 1));
    input.Seek(0, sys::SeekOrigin::Begin);

    Settings loaded(DefaultAllocator());
    if (!loaded.Load(input, factory, Known().types, Known().serializables).IsOk())
        return 0;

    MemoryStream saved(DefaultAllocator());
    if (!loaded.Save(saved, factory).IsOk())
        std::abort();
    saved.Seek(0, sys::SeekOrigin::Begin);
    Settings again(DefaultAllocator());
    if (!again.Load(saved, factory, Known().types, Known().serializables).IsOk() ||
        again.SectionCount() != loaded.SectionCount() || again.UnknownSectionCount() != loaded.UnknownSectionCount())
        std::abort();
    return 0;
}
