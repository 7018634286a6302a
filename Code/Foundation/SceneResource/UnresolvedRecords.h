// Unresolved records: the second chance for component and settings records that a scene kept
// because no manager or system of theirs existed when the records were read.
//
// When the missing manager or system appears (a native game module contributes it), these read
// the kept records into the scene: an XML record is parsed again inside a "<root>" element and
// read under the key "data"; a binary record is a component blob. A record is taken out of the
// scene whatever happens to it; one whose owner entity is gone, or whose text no longer parses
// (a Warning in "Scene"), is dropped. Main thread only.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::scene {

class Scene;
class SceneSystem;
class ComponentManagerBase;

namespace detail {

// How a record's payload was captured.
enum class SceneStreamEncoding : uint8_t
{
    Binary = 0,
    Xml = 1,
};

// A component blob: what a writing binary serializer produces for the manager's WriteComponent
// of the entity (versioned payload, then the fields). Clears `out` first; an entity without the
// component gives an empty blob. A failed write leaves `out` empty and reports the code.
core::ErrorCode ComponentToBlob(ComponentManagerBase& manager, EntityHandle entity, core::Array<uint8_t>& out);
// Reads a blob into the entity's component through the manager's ReadComponent. An empty, short or
// damaged blob reports its failure, and an entity that had no component is left without one.
core::ErrorCode ComponentFromBlob(ComponentManagerBase& manager, EntityHandle entity, core::Span<const uint8_t> blob);

// The two functions above for many blobs in a row: one stream and one serializer carry every blob,
// so after the first few a blob costs no allocation. Same results as the one-shot functions.
class ComponentBlobWriter
{
public:
    ComponentBlobWriter();
    core::ErrorCode Write(ComponentManagerBase& manager, EntityHandle entity, core::Array<uint8_t>& out);

private:
    core::MemoryStream m_stream;
    core::BinarySerializer m_serializer;
};

// Blobs of one type in a row all open with the same payload header. Once a type comes twice in a
// row, a blob that opens with exactly the bytes its writer puts there has the header checked by a
// comparison and its fields read past it; any other header is read and checked in full.
class ComponentBlobReader
{
public:
    ComponentBlobReader();
    core::ErrorCode Read(ComponentManagerBase& manager, EntityHandle entity, core::Span<const uint8_t> blob);

private:
    void LearnHeader(const core::TypeInfo& type);

    core::MemoryStream m_stream;
    core::BinarySerializer m_serializer;
    const core::TypeInfo* m_lastType = nullptr;
    core::Array<uint8_t> m_header; // the last type's header as written; empty until learnt
    core::SerializedDataVersion m_headerEntries[core::kMaxVersionEntries];
    uint32_t m_headerEntryCount = 0;
};

} // namespace detail

// Every kept component record of the manager's serialization type id.
void ResolveUnresolvedComponents(Scene& scene, ComponentManagerBase& manager);
// The first kept settings record of the system's settings id, when the system has settings.
void ResolveUnresolvedSettings(Scene& scene, SceneSystem& system);
// Both of the above for every system of the scene, in system order; then, for every live prefab
// instance (those whose root is gone are dropped first), the carried overrides whose component
// type now has a manager are applied to their members, entity references remapped to the live
// members, and leave the carried list.
void ResolveAllUnresolvedRecords(Scene& scene);

} // namespace foundation::scene
