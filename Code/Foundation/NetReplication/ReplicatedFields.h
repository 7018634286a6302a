// Replicated fields: which reflected properties of a type travel in replicated state, and how one
// value of each is packed into a BitWriter and unpacked from a BitReader.
//
// A property travels when its reflection record carries an attribute named exactly
// "net.replicated" (its value is ignored) and its type is one of the fifteen field types: bool,
// f32, f64, i8, u8, i16, u16, i32, u32, i64, u64, Float2, Float3, Float4 and Quaternion. Values
// travel at their natural width, least significant bit first (WireStream.h), one after the other
// with no alignment; 64-bit values go low 32 bits first, an f64 as its IEEE 754 bit pattern, vectors
// and quaternions component by component in storage order (x, y, z, w). The wire carries no names,
// tags or counts: both ends derive the same ordered list from the same reflection data, and the
// receiver reads each value by the type its own record gives. Every value is fixed-size, so
// nothing here allocates from what the wire says.
//
// A state payload is a server's word about an object, so a reader treats it as outside input: it
// stops at the first value that runs out of input or is not finite (a NaN or infinity in a float,
// a double, or any component of a vector or quaternion) and assigns nothing from there on.
//
// Threads: main thread only. The replicated-property list cache (one process-wide map from a type
// record to its list) has no lock; every caller, and so every first fill of it, runs on the main
// thread. Nothing here knows entities, peers or the transport.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>

namespace foundation::net {

// The attribute name that marks a property for replication.
inline constexpr const char* kReplicatedAttribute = "net.replicated";

// True when `type` is the record of one of the fifteen field types; false for null and all others.
bool IsFieldTypeSupported(const core::TypeInfo* type) noexcept;

// The property carries "net.replicated" and its type is a field type.
bool IsReplicated(const core::PropertyInfo& property) noexcept;

// The replicated properties of `type`, in the order of its property list. Built on first call and
// cached for the life of the process under the record's address: a type registered after its
// first query keeps the list computed then. A marked property of any other type is left out with
// one Warning ("Net") when the list is built. The span stays valid for the life of the process.
core::Span<const core::PropertyInfo* const> ReplicatedProperties(const core::TypeInfo& type);

// Writes `value` by its type; false, and nothing written, when it holds no field type (an empty
// Variant included).
bool WriteFieldValue(BitWriter& writer, const core::Variant& value);

// Reads one value of `type` into `out`, which then holds exactly that type (an i8 stays an i8).
// False, with `out` and the reader untouched, when the type is not a field type. A read past the
// end still returns true: the caller tests reader.Ok(). The value is taken as it came, so it may
// be a NaN or an infinity; IsFiniteFieldValue tells.
bool ReadFieldValue(BitReader& reader, const core::TypeInfo* type, core::Variant& out);

// False when `value` holds an f32 or f64 that is not finite, or a vector or quaternion with such a
// component; true for everything else.
bool IsFiniteFieldValue(const core::Variant& value) noexcept;

// Writes the state payload of `object` (each replicated property's value through its getter, in
// list order) and returns how many values were written; 0 when the instance has no type or object,
// or its type no replicated property.
uint64_t WriteReplicatedState(BitWriter& writer, const core::Instance& object);

// Reads a state payload into `object`, property by property through the setters; a read-only
// property's value is consumed but not assigned. Stops at the first property whose value runs out
// of input, is not finite, or whose type cannot be read: that property and the rest keep their
// values, and the count of properties before it is returned. Returns the list's length when all
// were read; 0 when the instance has no type or object, or its type no replicated property.
uint64_t ReadReplicatedState(BitReader& reader, const core::Instance& object);

} // namespace foundation::net
