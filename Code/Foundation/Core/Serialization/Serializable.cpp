#include "Foundation/Core/Serialization/Serializable.h"

#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::core {

TypeInfo const& ISerializable::StaticType() noexcept
{
    static const TypeInfo s_record =
        MakeTypeInfo<ISerializable>("ISerializable", "rtti::core", &Object::StaticType(), 0);
    return s_record;
}

void BeginVersionedPayload(ISerializer& s, TypeInfo const& type)
{
    constexpr uint32_t kMaxEntries = 16;
    SerializedDataVersion expected[kMaxEntries];
    uint32_t count = 0;
    expected[count++] = SerializedDataVersion{type.id, type.dataVersion};
    for (TypeInfo const* base = type.base; base && count < kMaxEntries; base = base->base)
    {
        if (base->dataVersion != 0)
            expected[count++] = SerializedDataVersion{base->id, base->dataVersion};
    }
    VersionHeader(s, expected, count, type.minDataVersion);
}

void SerializeVersionedPayload(ISerializer& s, TypeInfo const& type, ISerializable& object)
{
    BeginVersionedPayload(s, type);
    s.Key("payload");
    s.BeginObject();
    object.Serialize(s);
    s.EndObject();
    s.PopVersionScope();
}

} // namespace foundation::core
