/*
 * Chooses which reflected properties of a type replicate and turns their values into bits and
 * back. ReplicatedProperties builds a type's list once and keeps it in a process-wide cache;
 * WriteReplicatedState and ReadReplicatedState both walk that list, so the two ends agree on order
 * without tags on the wire. Each value passes as a Variant between the property's getter or setter
 * and WriteFieldValue or ReadFieldValue. On reading, a value is assigned only after its type, the
 * reader's state and its finiteness have been checked.
 */
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/NetReplication/ReplicatedFields.h"

#include <cmath>
#include <cstring>

namespace foundation::net {

namespace {

using core::TypeInfo;
using core::TypeOf;
using core::Variant;

// Compares the text, not the pointers, and takes a null name as no match.
bool NameIs(const char* name, const char* wanted) noexcept
{
    return name && std::strcmp(name, wanted) == 0;
}

// Looks at names only and stops at the first match, so a repeated attribute makes no difference.
bool HasReplicatedAttribute(const core::PropertyInfo& property) noexcept
{
    for (uint32_t i = 0; i < property.attributeCount; ++i)
        if (NameIs(property.attributes[i].name, kReplicatedAttribute))
            return true;
    return false;
}

// One process-wide map, filled lazily on the main thread and destroyed at exit; entries are never
// removed, and an Array keeps its element block when the map moves it, so spans stay valid.
using PropertyList = core::Array<const core::PropertyInfo*>;
core::HashMap<const TypeInfo*, PropertyList>& ListCache()
{
    // Built at the first call rather than at program start, so it does not depend on the order in
    // which other statics are set up.
    static core::HashMap<const TypeInfo*, PropertyList> s_cache;
    return s_cache;
}

// Unchecked cast: the caller must have tested value.Is<T>() first. The reference is into the
// Variant and ends with it.
template <typename T>
const T& Held(const Variant& value) noexcept
{
    return *static_cast<const T*>(value.Data());
}

// T must be trivially copyable and no larger than 8 bytes, since sizeof(T) bytes are read from
// bits. Copying the bytes avoids the undefined behaviour of reading a double through an integer
// pointer.
template <typename T>
T BitCast(uint64_t bits) noexcept
{
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The reverse of BitCast: 1.0 becomes 0x3FF0000000000000 and comes back as 1.0. Starting from zero
// gives a T smaller than 8 bytes defined upper bytes.
template <typename T>
uint64_t BitsOf(T value) noexcept
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

// For float only. A double must not go through it: 1e300 is finite but does not fit a float, so
// IsFiniteFieldValue calls std::isfinite on doubles directly.
bool Finite(float value) noexcept { return std::isfinite(value); }

} // namespace

// The list must match the branches of WriteFieldValue and ReadFieldValue. A type added here alone
// would enter the property lists, yet nothing would be written for it and reading would stop
// there.
bool IsFieldTypeSupported(const TypeInfo* type) noexcept
{
    if (!type)
        return false;
    return type == &TypeOf<bool>() || type == &TypeOf<float>() || type == &TypeOf<double>() ||
           type == &TypeOf<int8_t>() || type == &TypeOf<uint8_t>() || type == &TypeOf<int16_t>() ||
           type == &TypeOf<uint16_t>() || type == &TypeOf<int32_t>() || type == &TypeOf<uint32_t>() ||
           type == &TypeOf<int64_t>() || type == &TypeOf<uint64_t>() || type == &TypeOf<core::Float2>() ||
           type == &TypeOf<core::Float3>() || type == &TypeOf<core::Float4>() || type == &TypeOf<core::Quaternion>();
}

bool IsReplicated(const core::PropertyInfo& property) noexcept
{
    return HasReplicatedAttribute(property) && IsFieldTypeSupported(property.type);
}

core::Span<const core::PropertyInfo* const> ReplicatedProperties(const TypeInfo& type)
{
    auto& cache = ListCache();
    // An empty list is cached as well, so a type with no replicated property is scanned once and
    // its warnings are logged once.
    if (const PropertyList* found = cache.Find(&type))
        return core::Span<const core::PropertyInfo* const>(found->Data(), found->Size());

    PropertyList list;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& property = type.properties[i];
        // An unmarked property is passed over silently; only a marked one of an unsupported type
        // earns the warning below.
        if (!HasReplicatedAttribute(property))
            continue;
        // Stores the address of the entry in type.properties, so that table has to stay in place
        // for as long as the list is cached.
        if (IsFieldTypeSupported(property.type))
            list.PushBack(&property);
        else
            core::Logf(core::LogLevel::Warning, u8"Net",
                       u8"replicated field '{}' on '{}' has an unsupported type - excluded from replication",
                       property.name ? property.name : "", type.name ? type.name : "");
    }
    // The cast moves the list into the map, so `list` must not be used afterwards and the span is
    // taken from the stored copy.
    const PropertyList& stored = cache.InsertOrAssign(&type, static_cast<PropertyList&&>(list));
    return core::Span<const core::PropertyInfo* const>(stored.Data(), stored.Size());
}

bool WriteFieldValue(BitWriter& writer, const Variant& value)
{
    // Dispatches on the type the Variant really holds. Signed values go out as the unsigned type
    // of the same width, which keeps their bits: an int8_t of -1 is sent as 255, and
    // ReadFieldValue casts it back to -1.
    if (value.Is<bool>())
        writer.WriteBool(Held<bool>(value));
    else if (value.Is<float>())
        writer.WriteFloat(Held<float>(value));
    else if (value.Is<double>())
        writer.WriteU64(BitsOf(Held<double>(value)));
    else if (value.Is<int8_t>())
        writer.WriteU8(static_cast<uint8_t>(Held<int8_t>(value)));
    else if (value.Is<uint8_t>())
        writer.WriteU8(Held<uint8_t>(value));
    else if (value.Is<int16_t>())
        writer.WriteU16(static_cast<uint16_t>(Held<int16_t>(value)));
    else if (value.Is<uint16_t>())
        writer.WriteU16(Held<uint16_t>(value));
    else if (value.Is<int32_t>())
        writer.WriteI32(Held<int32_t>(value));
    else if (value.Is<uint32_t>())
        writer.WriteU32(Held<uint32_t>(value));
    else if (value.Is<int64_t>())
        writer.WriteU64(static_cast<uint64_t>(Held<int64_t>(value)));
    else if (value.Is<uint64_t>())
        writer.WriteU64(Held<uint64_t>(value));
    else if (value.Is<core::Float2>())
    {
        // The component order here and in the branches below has to be the one ReadFieldValue
        // uses, since nothing on the wire names a component.
        const core::Float2& v = Held<core::Float2>(value);
        writer.WriteFloat(v.x);
        writer.WriteFloat(v.y);
    }
    else if (value.Is<core::Float3>())
    {
        const core::Float3& v = Held<core::Float3>(value);
        writer.WriteFloat(v.x);
        writer.WriteFloat(v.y);
        writer.WriteFloat(v.z);
    }
    else if (value.Is<core::Float4>())
    {
        const core::Float4& v = Held<core::Float4>(value);
        writer.WriteFloat(v.x);
        writer.WriteFloat(v.y);
        writer.WriteFloat(v.z);
        writer.WriteFloat(v.w);
    }
    else if (value.Is<core::Quaternion>())
    {
        const core::Quaternion& q = Held<core::Quaternion>(value);
        writer.WriteFloat(q.x);
        writer.WriteFloat(q.y);
        writer.WriteFloat(q.z);
        writer.WriteFloat(q.w);
    }
    else
        return false;
    return true;
}

// Dispatches on the record's address, because there is no value yet to ask. Each branch must
// consume as many bits as WriteFieldValue wrote for that type, or the values after it are read
// from the wrong place.
bool ReadFieldValue(BitReader& reader, const TypeInfo* type, Variant& out)
{
    if (!type)
        return false;
    if (type == &TypeOf<bool>())
        out = Variant::From(reader.ReadBool());
    else if (type == &TypeOf<float>())
        out = Variant::From(reader.ReadFloat());
    else if (type == &TypeOf<double>())
        out = Variant::From(BitCast<double>(reader.ReadU64()));
    else if (type == &TypeOf<int8_t>())
        out = Variant::From(static_cast<int8_t>(reader.ReadU8()));
    else if (type == &TypeOf<uint8_t>())
        out = Variant::From(reader.ReadU8());
    else if (type == &TypeOf<int16_t>())
        out = Variant::From(static_cast<int16_t>(reader.ReadU16()));
    else if (type == &TypeOf<uint16_t>())
        out = Variant::From(reader.ReadU16());
    else if (type == &TypeOf<int32_t>())
        out = Variant::From(reader.ReadI32());
    else if (type == &TypeOf<uint32_t>())
        out = Variant::From(reader.ReadU32());
    else if (type == &TypeOf<int64_t>())
        out = Variant::From(static_cast<int64_t>(reader.ReadU64()));
    else if (type == &TypeOf<uint64_t>())
        out = Variant::From(reader.ReadU64());
    else if (type == &TypeOf<core::Float2>())
    {
        // One statement per component fixes the order of the reads. As arguments of a single
        // constructor call they could be evaluated in any order, and x and y might swap.
        core::Float2 v;
        v.x = reader.ReadFloat();
        v.y = reader.ReadFloat();
        out = Variant::From(v);
    }
    else if (type == &TypeOf<core::Float3>())
    {
        core::Float3 v;
        v.x = reader.ReadFloat();
        v.y = reader.ReadFloat();
        v.z = reader.ReadFloat();
        out = Variant::From(v);
    }
    else if (type == &TypeOf<core::Float4>())
    {
        core::Float4 v;
        v.x = reader.ReadFloat();
        v.y = reader.ReadFloat();
        v.z = reader.ReadFloat();
        v.w = reader.ReadFloat();
        out = Variant::From(v);
    }
    else if (type == &TypeOf<core::Quaternion>())
    {
        core::Quaternion q;
        q.x = reader.ReadFloat();
        q.y = reader.ReadFloat();
        q.z = reader.ReadFloat();
        q.w = reader.ReadFloat();
        out = Variant::From(q);
    }
    else
        return false;
    return true;
}

bool IsFiniteFieldValue(const Variant& value) noexcept
{
    if (value.Is<float>())
        return Finite(Held<float>(value));
    if (value.Is<double>())
        return std::isfinite(Held<double>(value));
    if (value.Is<core::Float2>())
    {
        const core::Float2& v = Held<core::Float2>(value);
        return Finite(v.x) && Finite(v.y);
    }
    if (value.Is<core::Float3>())
    {
        const core::Float3& v = Held<core::Float3>(value);
        return Finite(v.x) && Finite(v.y) && Finite(v.z);
    }
    if (value.Is<core::Float4>())
    {
        const core::Float4& v = Held<core::Float4>(value);
        return Finite(v.x) && Finite(v.y) && Finite(v.z) && Finite(v.w);
    }
    if (value.Is<core::Quaternion>())
    {
        const core::Quaternion& q = Held<core::Quaternion>(value);
        return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w);
    }
    // Bools, integers, an empty Variant and other types have no NaN or infinity to find, so they
    // pass.
    return true;
}

uint64_t WriteReplicatedState(BitWriter& writer, const core::Instance& object)
{
    if (!object.Type() || object.IsEmpty())
        return 0;
    uint64_t written = 0;
    for (const core::PropertyInfo* property : ReplicatedProperties(*object.Type()))
    {
        Variant value = property->get(object);
        // A getter whose Variant holds no field type adds neither bits nor count. The reader
        // expects a value for each listed property, so the payload is complete only when the
        // returned count equals the list's length.
        if (WriteFieldValue(writer, value))
            ++written;
    }
    return written;
}

uint64_t ReadReplicatedState(BitReader& reader, const core::Instance& object)
{
    if (!object.Type() || object.IsEmpty())
        return 0;
    const core::Span<const core::PropertyInfo* const> properties = ReplicatedProperties(*object.Type());
    // Values are assigned as they are read and not rolled back. If the second of three properties
    // is cut short, the first already has its new value, the other two keep theirs, and 1 is
    // returned.
    for (uint64_t i = 0; i < properties.Size(); ++i)
    {
        const core::PropertyInfo& property = *properties[i];
        Variant value;
        // A value that is not finite is refused like a truncated one: assigning it would carry a
        // NaN into transforms and everything derived from them.
        if (!ReadFieldValue(reader, property.type, value) || !reader.Ok() || !IsFiniteFieldValue(value))
            return i;
        // The value has been read by now even if it is not assigned. Passing over a read-only
        // int32_t without reading it would make the next property start on its 32 bits.
        if (!core::HasFlag(property.flags, core::PropertyFlags::ReadOnly))
            (void)property.set(object, value);
    }
    // Counts read-only properties too, so a caller can compare it with the list's length to tell a
    // full read from one that stopped early.
    return properties.Size();
}

} // namespace foundation::net
