// The scene stream: the serialized form of a whole scene (name, entities with hierarchy and local
// transforms, the components of every serializable manager, system settings and prefab records),
// read and written by one function through the two-way serializer contract. XML and binary carry
// the same sequence of keys; they differ only in the component, settings and prefab operation
// record forms. A reader tells them apart by the first non-blank byte.
//
// Every stream is outside input: element counts are bounded by what the input still holds (the
// binary serializer checks counts against the bytes left, every loop ends at the first serializer
// failure) and prefab arrays by kMaxPrefabRecordEntries; nothing is reserved from a stored count.
//
// Records read from "prefabInstances" wait in the scene's pending list until they are spawned
// (ResolveScenePrefabs) and are written back unchanged while they wait; so do the entities the
// user hung under their members, as scene roots that remember their parent. Live instances are written
// as references plus their differences (their members are left out of the entity and component
// lists), or with their complete state in snapshots. The two lists live in a record store
// attached to the scene as a scene system, so they go with the scene. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/SceneResource/UnresolvedRecords.h"
#include "Foundation/Xml/Document.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
class Serializer;
class BinarySerializer;
} // namespace foundation::core

namespace foundation::xml {
class XmlSerializer;
} // namespace foundation::xml

namespace foundation::scene {

class Scene;
class ComponentManagerBase;

// How prefab instances travel: as references plus differences (scene assets) or with their
// complete state and baselines (snapshots).
enum class ScenePrefabMode : uint8_t
{
    Referenced = 0,
    Expanded = 1,
};

enum class PrefabComponentOpKind : uint8_t
{
    Changed = 0,
    Added = 1,
    Removed = 2,
};

// One component difference of an instance; `blob` is a component blob, empty for Removed.
struct PendingPrefabComponentOp
{
    core::Guid src;
    core::String typeId;
    uint8_t op = 0;
    core::Array<uint8_t> blob;
};

struct PrefabComponentBaseline
{
    core::Guid src;
    core::String typeId;
    core::Array<uint8_t> blob;
};

// A live instance with its baselines.
struct PrefabInstanceState
{
    core::Guid prefab;
    core::Guid root;
    core::Array<core::Guid> src;
    core::Array<core::Guid> live;
    core::Array<core::Transform> memberTransforms;
    core::Array<PrefabComponentBaseline> baselines;
    core::Array<PendingPrefabComponentOp> carriedOps;
    core::Guid owner;
    core::Guid nestedSrcRoot;
    core::Array<core::Guid> dependencies;
    // What each member looked like besides its transform and components, index-aligned with `src`
    // where present (states read from snapshots have none): an instance record has no room for
    // these, so a member that differs here is warned about when its record is made.
    core::Array<core::String> memberNames;
    core::Array<uint8_t> memberActive;
    core::Array<core::Guid> memberParents; // the parent's live id
};

// One instance described as its prefab plus its differences, waiting to be spawned.
struct PendingPrefabInstance
{
    core::Guid prefab;
    core::Guid parent;
    core::Transform transform;
    core::Array<core::Guid> src;
    core::Array<core::Guid> live;
    core::Array<core::Guid> destroyed;
    core::Array<core::Guid> transformOverrideSrc;
    core::Array<core::Transform> transformOverrides;
    core::Array<PendingPrefabComponentOp> componentOps;
    core::Guid rootLive;
    core::Guid owner;
    core::Guid nestedSrcRoot;
    core::Guid nextSibling;
    bool placement = true;
};

// The scene's prefab lists, in insertion order. Adding creates the store on first use.
void AddPrefabInstance(Scene& scene, core::UniquePtr<PrefabInstanceState> state);
core::Span<const core::UniquePtr<PrefabInstanceState>> PrefabInstances(Scene& scene);
PrefabInstanceState* FindPrefabInstanceByRoot(Scene& scene, const core::Guid& root);
void ClearPrefabInstances(Scene& scene);
// Removes and destroys the state whose root id is `root`; false when none.
bool RemovePrefabInstance(Scene& scene, const core::Guid& root);
uint64_t PrefabInstanceCount(Scene& scene);
// Destroys the states whose root entity is gone; the survivors keep their order.
void PrunePrefabInstances(Scene& scene);
void AddPendingPrefabInstance(Scene& scene, core::UniquePtr<PendingPrefabInstance> pending);
uint64_t PendingPrefabInstanceCount(Scene& scene);
void ForEachPendingPrefabInstance(Scene& scene, const core::Function<void(PendingPrefabInstance&)>& visit);
// Moves the whole pending list out; the scene's list is empty afterwards.
core::Array<core::UniquePtr<PendingPrefabInstance>> TakePendingPrefabInstances(Scene& scene);

// An entity read without its parent: the stored parent is not in the scene yet, as a member of a
// pending instance is not until that instance is spawned. Kept while instances are pending and
// written back with the stored parent, so a save before resolution keeps the link.
struct OrphanLink
{
    core::Guid child;
    core::Guid parent;
};
// Moves the orphans out, in the order they were read.
core::Array<OrphanLink> TakeOrphanLinks(Scene& scene);
void AddOrphanLinks(Scene& scene, core::Array<OrphanLink> links);

// Reads the stream into the scene when the serializer reads (adding to what the scene holds),
// writes the scene when it writes. `encoding` names the serializer's encoding. The outcome is the
// serializer's state.
void SerializeScene(core::ISerializer& serializer, Scene& scene, ScenePrefabMode prefabMode, bool withSystemSettings,
                    detail::SceneStreamEncoding encoding);

namespace detail {

inline constexpr uint32_t kSceneStreamMagic = 0xD5C35CEEu;
inline constexpr uint32_t kSceneStreamVersion = 3;
inline constexpr uint32_t kMaxPrefabRecordEntries = 0x100000u;
inline constexpr uint8_t kPrefabWireExpanded2 = 3;
inline constexpr uint8_t kPrefabWireReferenced3 = 4;

void WriteSceneStreamHeader(core::ISerializer& serializer);
// The version after a little-endian magic at the stream's position; 0 (stream back where it
// started) when the magic is not there, 0 where the stream stands when the version is cut off.
uint32_t ReadSceneStreamVersion(core::IStream& stream);

void SerializeGuid(core::ISerializer& serializer, const char* key, core::Guid& guid);

// One element of "entities" as stored.
struct SceneEntityRecord
{
    core::Guid id;
    core::String name;
    bool active = true;
    core::Guid parent;
    core::Transform local;
};
void ReadEntityRecord(core::ISerializer& serializer, SceneEntityRecord& record);
// The encoding the first non-blank byte at the stream's position shows; the stream is put back.
SceneStreamEncoding DetectSceneStreamEncoding(core::IStream& stream);
void SerializeTransform(core::ISerializer& serializer, core::Transform& transform);
void WriteComponentRecord(core::ISerializer& serializer, Scene& scene, ComponentManagerBase& manager,
                          EntityHandle entity, bool xml);
// The same record under another owner id (a prefab document names entities by its own ids).
void WriteComponentRecord(core::ISerializer& serializer, Scene& scene, ComponentManagerBase& manager,
                          EntityHandle entity, bool xml, const core::Guid& owner);
void WritePrefabRecord(core::ISerializer& serializer, Scene& scene, PendingPrefabInstance& record, bool xml);
void ReadPrefabRecord(core::ISerializer& serializer, Scene& scene, PendingPrefabInstance& record, bool xml);

// Opens a stream in the encoding its first non-blank byte shows ('<' is XML, anything else binary).
class SceneStreamReader
{
public:
    SceneStreamReader();
    ~SceneStreamReader();
    SceneStreamReader(const SceneStreamReader&) = delete;
    SceneStreamReader& operator=(const SceneStreamReader&) = delete;

    // Owned by the reader; null when an XML stream cannot be read whole or does not parse.
    core::Serializer* Open(core::IStream& stream);
    SceneStreamEncoding Encoding() const noexcept { return m_encoding; }

private:
    // A reader of the parsed document.
    core::Serializer* OpenXml(core::IAllocator& allocator);

    SceneStreamEncoding m_encoding = SceneStreamEncoding::Binary;
    xml::XmlDocument m_document;
    core::UniquePtr<xml::XmlSerializer> m_xml;
    core::UniquePtr<core::BinarySerializer> m_binary;
};

} // namespace detail

} // namespace foundation::scene
