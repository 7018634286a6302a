// Prefab spawning: turning a prefab asset (a scene stream with exactly one root entity) into new
// entities of a scene, registered as a live prefab instance with the baselines later edits are
// compared against.
//
// The per-scene PrefabSpawnSystem is the run-time entry point (script facades, network spawns);
// scene loading, rebuild and revert call SpawnPrefab directly with the ids an instance already
// had. Payloads are outside input: a wrong header or several roots fail the spawn with an Error
// in "Scene" and leave the scene as it was; nesting is one level per call, so a prefab that
// (directly or through others) nests itself cannot recurse. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/Scene/System.h"
#include "Foundation/SceneResource/SceneStream.h"

namespace foundation::content {
class IContentDatabase;
} // namespace foundation::content

namespace foundation::resource {
class ResourceManager;
} // namespace foundation::resource

namespace foundation::scene {

class Scene;
class ComponentManagerBase;

// Returns the scene stream of a prefab asset by id, or null.
using PrefabPayloadLoader = core::Function<core::UniquePtr<core::IStream>(const core::Guid&)>;

class PrefabSpawnSystem final : public SceneSystem
{
public:
    ~PrefabSpawnSystem() override;
    void OnSceneCreate(Scene& scene) override;

    void SetSource(content::IContentDatabase* database, resource::ResourceManager* resources);
    bool HasSource() const noexcept { return m_database != nullptr; }

    // The instance root placed at `position`/`rotation` under `parent` (its scale stays as the
    // prefab has it), or null.
    EntityHandle Spawn(const core::Guid& prefab, const core::Float3& position, const core::Quaternion& rotation,
                       EntityHandle parent);
    // Null, without a log line, for a missing database, the zero id, an unknown asset or an asset
    // without a "scene" stream. The new entities' resources are bound when `resources` is set.
    static EntityHandle SpawnInto(Scene& scene, content::IContentDatabase* database,
                                  resource::ResourceManager* resources, const core::Guid& prefab, EntityHandle parent);

private:
    Scene* m_scene = nullptr;
    content::IContentDatabase* m_database = nullptr;
    resource::ResourceManager* m_resources = nullptr;
};

// Adds the scene's PrefabSpawnSystem (owned by the scene) and returns it.
PrefabSpawnSystem* AddPrefabSpawnSceneManagers(Scene& scene);

// Spawns the prefab document in `payload` under `parent` (null: a scene root). `liveIds` names the
// new entities by their document ids where the scene has no such entity yet; `loadPayload` serves
// the documents of nested prefabs; `nestedOverrides` are the saved records of this instance's
// nested instances; nested instances are spawned only when `spawnNested` is set. The root, or null.
EntityHandle SpawnPrefab(Scene& scene, core::IStream& payload, const core::Guid& prefab, EntityHandle parent,
                         const core::HashMap<core::Guid, core::Guid>* liveIds, const PrefabPayloadLoader* loadPayload,
                         const core::Array<const PendingPrefabInstance*>* nestedOverrides, bool spawnNested);

namespace detail {

// A respawned root that must come back directly before the entity `nextSibling` (zero: anywhere).
struct SiblingOrderFix
{
    core::Guid entity;
    core::Guid nextSibling;
};

// Rewrites the entity references inside the entity's component of the manager from the state's
// member src ids to their live ids.
void RemapOverrideEntityRefs(ComponentManagerBase& manager, EntityHandle entity, const PrefabInstanceState& state);

} // namespace detail

} // namespace foundation::scene
