#pragma once

// ISerializable: the reflected base of classes whose objects are created by type id while reading
// (asset payloads, settings sections, polymorphic array elements) and then filled through their one
// Serialize. BeginVersionedPayload frames every persistent payload with the type's data versions.
//
// Threads: an object is serialized by one thread at a time.

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Serialization/ISerializer.h"

namespace foundation::core {

class ISerializable : public Object
{
public:
    ~ISerializable() override = default;
    TypeInfo const* GetType() const override { return &StaticType(); }
    // Reads or writes this object's values; the same function serves both directions.
    virtual void Serialize(ISerializer& s) = 0;
    // "ISerializable" in "rtti::core", base Object, data version 0.
    static TypeInfo const& StaticType() noexcept;
};

// Writes, or reads and checks, the "dataVersions" header of a payload of `type`: the type's own
// (id, dataVersion) first, then each base with a non-zero data version, at most 16 entries in all.
// Reading accepts the own version when it equals the type's dataVersion, or lies in
// [minDataVersion, dataVersion) when minDataVersion is not 0; base versions must match exactly;
// anything else is FailPayload(NotSupported). A version scope is opened in every case: the caller
// runs the type's Serialize and then PopVersionScope on the same serializer.
void BeginVersionedPayload(ISerializer& s, TypeInfo const& type);

// Most entries a payload header holds.
inline constexpr uint32_t kMaxVersionEntries = 16;
// The entries BeginVersionedPayload writes for `type`, in order, into `entries`; their number.
uint32_t VersionedPayloadEntries(TypeInfo const& type, SerializedDataVersion (&entries)[kMaxVersionEntries]);

// The whole persistent payload of `object` as `type`: the version header above, then the object's
// values in an object under the key "payload", and the scope closed again. Asset envelopes and
// settings sections share this shape.
void SerializeVersionedPayload(ISerializer& s, TypeInfo const& type, ISerializable& object);

} // namespace foundation::core
