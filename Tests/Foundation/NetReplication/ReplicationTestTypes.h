// Reflected types for the replication tests: one with a replicated property of every field type,
// a pose, and types that show what stays out of a replicated-property list.
#pragma once

#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/NetReplication/ReplicatedFields.h"

#include <cstdint>

namespace replication_test {

namespace core = foundation::core;

// Supplies small structs and their reflection records, so that tests can put replicated properties
// through known shapes. A struct holds plain data with fixed defaults, and RegisterTypes describes
// it to the reflection system, marking the fields that replicate with kReplicatedAttribute. The
// marking exists only in that description, so a field added to a struct takes no part in
// reflection until it gets a property there too. Tests that look these types up by reflection need
// RegisterTypes to have run first.
struct AllFields
{
    // The scalars cover bool, both float widths and the signed and unsigned integers from 8 to 64
    // bits. They start at zero, so a value that arrives is told apart from one left alone as long
    // as the test sends something other than zero.
    bool flag = false;
    float f32 = 0.0f;
    double f64 = 0.0;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    // The compound types hold two, three and four components, and the quaternion comes as a type
    // of its own beside Float4.
    core::Float2 f2;
    core::Float3 f3;
    core::Float4 f4;
    core::Quaternion q;
};

// The smallest type here with nothing but compound fields; both of them are replicated.
struct Pose
{
    core::Float3 position;
    core::Quaternion rotation;
};

// A replicated text (never travels) between two floats, one of them replicated.
struct Labelled
{
    // Replicated, and carries another attribute ahead of the replicated one, so a search that
    // stops at the first attribute would miss it.
    float speed = 0.0f;
    // Marked as replicated like speed, so it is the field's type and not a missing mark that keeps
    // it out.
    core::String label;
    // Has no attribute, which checks that the mark on the property before it does not carry over.
    float hidden = 0.0f;
};

// The first replicated property is read-only.
struct Guarded
{
    // Starts at 7 while count starts at 0, so the two fields can be told apart and an overwrite
    // with a zeroed value would show.
    uint32_t serial = 7;
    // Writable and placed after the read-only field, so code that handles serial wrongly can also
    // be seen to disturb the field that follows.
    uint32_t count = 0;
};

// No replicated property: attributes of other names, one without a name.
struct Unmarked
{
    // Both fields carry attributes in the registration below, so an empty result has to come from
    // comparing names and not from finding no attributes.
    float a = 0.0f;
    int32_t b = 0;
};

// What a component of a moving entity holds: blended and stepped fields, and a read-only one.
struct Mover
{
    core::Float3 position;
    core::Quaternion rotation;
    // A bool has no value between its two states, so it can't be blended like the position.
    bool visible = false;
    int32_t frame = 0;
    double clock = 0.0;
    // Registered as read-only although it is marked as replicated, so the two settings meet on one
    // property. It comes last, after the writable fields.
    float locked = 0.0f;
};

// Builds the records in function-local statics: the first call constructs them, later calls do
// nothing, and they live until the program ends. Tests can therefore call it repeatedly and in
// whatever order they run. Being inline, it shares one set of statics between the source files
// that include it.
inline void RegisterTypes()
{
    // An attribute belongs to the property named just before it, so the mark is repeated after
    // each field. The chain follows the order of the struct's members; keep the two in step when
    // adding a field type.
    static const core::TypeData s_all = core::TypeBuilder<AllFields>("AllFields", "replication_test")
                                            .Property<&AllFields::flag>("flag")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::f32>("f32")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::f64>("f64")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::i8>("i8")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::u8>("u8")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::i16>("i16")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::u16>("u16")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::i32>("i32")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::u32>("u32")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::i64>("i64")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::u64>("u64")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::f2>("f2")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::f3>("f3")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::f4>("f4")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .Property<&AllFields::q>("q")
                                            .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                            .BuildInPlace();
    static const core::TypeData s_pose = core::TypeBuilder<Pose>("Pose", "replication_test")
                                             .Property<&Pose::position>("position")
                                             .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                             .Property<&Pose::rotation>("rotation")
                                             .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                             .BuildInPlace();
    // The order inside the chain matters: the text attribute "label" on speed comes before the
    // replicated mark, and it shares its name with the property label, so attribute names and
    // property names must be looked up separately.
    static const core::TypeData s_labelled = core::TypeBuilder<Labelled>("Labelled", "replication_test")
                                                 .Property<&Labelled::speed>("speed")
                                                 .PropAttribute("label", core::String(u8"Speed"))
                                                 .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                                 .Property<&Labelled::label>("label")
                                                 .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                                 .Property<&Labelled::hidden>("hidden")
                                                 .BuildInPlace();
    // The flag is given with the property and the mark follows as an attribute, so being read-only
    // does not remove serial's mark. Code that goes through the properties has to look at both.
    static const core::TypeData s_guarded = core::TypeBuilder<Guarded>("Guarded", "replication_test")
                                                .Property<&Guarded::serial>("serial", core::PropertyFlags::ReadOnly)
                                                .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                                .Property<&Guarded::count>("count")
                                                .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                                .BuildInPlace();
    // The names are near misses: "net.replicate" is a leading part of "net.replicated.not", so
    // matching by prefix instead of by the whole name can be caught. The null name checks that a
    // search tests the pointer before comparing text.
    static const core::TypeData s_unmarked = core::TypeBuilder<Unmarked>("Unmarked", "replication_test")
                                                 .Property<&Unmarked::a>("a")
                                                 .PropAttribute("net.replicate", true)
                                                 .PropAttribute(nullptr, true)
                                                 .Property<&Unmarked::b>("b")
                                                 .PropAttribute("net.replicated.not", true)
                                                 .BuildInPlace();
    // All six properties are marked, and locked alone is read-only, so what sets it apart from the
    // other float data is the flag and not a missing mark.
    static const core::TypeData s_mover = core::TypeBuilder<Mover>("Mover", "replication_test")
                                              .Property<&Mover::position>("position")
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .Property<&Mover::rotation>("rotation")
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .Property<&Mover::visible>("visible")
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .Property<&Mover::frame>("frame")
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .Property<&Mover::clock>("clock")
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .Property<&Mover::locked>("locked", core::PropertyFlags::ReadOnly)
                                              .PropAttribute(foundation::net::kReplicatedAttribute, true)
                                              .BuildInPlace();
}

} // namespace replication_test
