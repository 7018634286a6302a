/*
 * Turns a type's base chain into the list of versions a payload must carry, and places the
 * object's own Serialize between that header and the closing of the version scope, so version
 * queries made inside Serialize answer for this payload.
 */
#include "Foundation/Core/Serialization/Serializable.h"

#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::core {

TypeInfo const& ISerializable::StaticType() noexcept
{
    static const TypeInfo s_record =
        MakeTypeInfo<ISerializable>("ISerializable", "rtti::core", &Object::StaticType(), 0);
    return s_record;
}

uint32_t VersionedPayloadEntries(TypeInfo const& type, SerializedDataVersion (&entries)[kMaxVersionEntries])
{
    uint32_t count = 0;
    entries[count++] = SerializedDataVersion{type.id, type.dataVersion};
    for (TypeInfo const* base = type.base; base && count < kMaxVersionEntries; base = base->base)
    {
        // Own version 3 over bases at 0 and 2 gives two entries. Giving a base its first non-zero
        // version lengthens the list, so payloads stored before that are refused by the count
        // check.
        if (base->dataVersion != 0)
            entries[count++] = SerializedDataVersion{base->id, base->dataVersion};
    }
    return count;
}

void BeginVersionedPayload(ISerializer& s, TypeInfo const& type)
{
    SerializedDataVersion expected[kMaxVersionEntries];
    const uint32_t count = VersionedPayloadEntries(type, expected);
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
