// TerrainVegetationComponentManager (scene system "terrainVegetation"): stores a scene's
// TerrainVegetationComponents and turns their layers into instanced mesh draws on the terrain they
// stand on.
//
// Every layer is cut into one instance set per chunk of its terrain's heightfield. Procedural
// layers fill a set through the scatter, prop layers sort their hand-placed transforms into it.
// Sets live in a cache per (entity, layer key) and are rebuilt only when something they were built
// from changed: the heightfield, splat weights or mask (unique id and edit version, narrowed to
// the chunks pending dirty regions touch), the placed transforms (a hash), or the placement rules
// (LayerScatterHash; a change there, a new heightfield, owner or mesh resets the whole cache).
// Built sets are composed with the terrain entity's world matrix; moving the terrain re-composes
// without rebuilding and bumps each set's version.
//
// There is no per-frame update: all work happens in ExtractRenderData, once per extracted scene,
// which builds at most BuildBudget() procedural sets (prop sets always build), thins sets with
// distance from the view origin and appends one MultiMeshRenderData per drawn set. The records
// point at the cached world instances, valid until the next call of this manager. A cache that an
// extraction does not touch (its layer, component or entity is gone) is evicted at its end; hidden
// components and those without a usable terrain keep theirs.
//
// The same sets feed physics: CollectStaticCapsules (the IStaticColliderSource facet) builds every
// dirty set of each layer with a collision radius, hidden ones included, within the budgets below,
// and hands one upright capsule per instance; physics takes them once at scene start, so later edits
// do not move them.
//
// Bounds on scene-file values: maxInstancesPerChunk is taken as at most kMaxInstancesPerChunk, and
// the manager holds at most kMaxWorldInstances instances, of which at most kMaxSolidInstances in
// layers with a collision radius (each of those is a static capsule for physics, which costs far
// more to build than a drawn instance); a set whose build could pass either (its layer's density x
// chunk area, bounded by the per-chunk cap, checked before it is scattered) or did stays unbuilt
// with a warning once per layer and budget. Transforms that are not finite are dropped.
//
// Threads: main thread only; nothing is locked.
#pragma once

#include "Engine/Vegetation/VegetationComponents.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/Vegetation/ScatterLayer.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}
namespace foundation::render {
class ExtractedScene;
}

namespace engine::vegetation {

using foundation::heightfield::Heightfield;
using foundation::heightfield::HeightfieldRegion;
using foundation::scene::EntityHandle;
using foundation::terrain::SplatWeights;
using foundation::terrain::TerrainChunk;

// Binds, for each procedural layer and then each prop layer, its mesh and every material with a
// non-nil Guid, then the component's mask.
void ResolveResources(foundation::resource::ResourceManager& resources, TerrainVegetationComponent& component);

class TerrainVegetationComponentManager final
    : public foundation::scene::SerializableComponentManager<TerrainVegetationComponent>,
      public foundation::render::IRenderDataProvider,
      public foundation::scene::IStaticColliderSource
{
public:
    static constexpr uint32_t kDefaultBuildBudget = 4;
    // Bit 31 of a layer key marks a prop layer.
    static constexpr uint32_t kPropLayerBit = 0x80000000u;
    // The vegetation entity and this many - 1 ancestors are searched for the terrain.
    static constexpr uint32_t kTerrainSearchDepth = 64;
    static constexpr uint32_t kMaxInstancesPerChunk = 65536;
    static constexpr uint64_t kMaxWorldInstances = 4194304;
    // Instances of solid layers (collision radius above 0), within kMaxWorldInstances: sixteen
    // chunks of the per-chunk maximum, whose capsules physics makes into bodies well within a
    // second at scene start.
    static constexpr uint64_t kMaxSolidInstances = 262144;
    // A trunk outside these bounds (or not finite) is not handed to physics.
    static constexpr float kMaxCapsuleRadius = 1000.0f;
    static constexpr float kMaxCapsuleHeight = 10000.0f;

    struct ChunkSet
    {
        uint64_t seed = 0;    // the scatter's seed; also the set key towards the mesh renderer
        uint32_t version = 0; // moves at every composition
        bool built = false;
        bool dirty = true;
        core::Array<core::Float4x4> worldInstances; // composed with the cache's transform
        core::Array<core::Float4x4> localInstances; // terrain-local, as built
        core::AABB localBounds = core::AABB::Empty();
        core::Float3 worldCenter;
        float worldRadius = 0.0f;
    };

    struct LayerCache
    {
        core::Guid ownerId;
        uint32_t layerKey = 0;
        uint64_t heightfieldUid = 0;
        uint64_t heightfieldVersion = 0;
        uint64_t weightsUid = 0;
        uint64_t weightsVersion = 0;
        uint64_t maskUid = 0;
        uint64_t maskVersion = 0;
        uint64_t instancesHash = 0; // prop layers only
        // Where and when instancesHash was taken: the transforms are hashed again only when their
        // storage moved, their count changed or the store handed out write access since.
        const core::Float4x4* instancesData = nullptr;
        uint64_t instancesCount = 0;
        uint64_t instancesSerial = 0;
        uint64_t scatterHash = 0;
        uint64_t meshUid = 0;
        core::Float4x4 transform = core::Float4x4::Identity();
        bool hasTransform = false;
        uint32_t chunksPerSide = 0;
        core::Array<TerrainChunk> chunks;
        core::Array<ChunkSet> sets; // parallel to chunks
        bool used = false;
        bool overBudgetLogged = false;
        bool meshMissingLogged = false;
        bool instanceBudgetLogged = false; // the manager-wide instance budget, since the last reset
        bool solidBudgetLogged = false;    // the manager-wide solid budget, since the last reset
        // The layer had a collision radius when its sets were built: they count towards the solid
        // budget. A change resets the cache, so every held set agrees with it.
        bool solid = false;
        core::Array<core::RefPtr<Material>> materials;
    };

    TerrainVegetationComponentManager();
    ~TerrainVegetationComponentManager() override;
    TerrainVegetationComponentManager(const TerrainVegetationComponentManager&) = delete;
    TerrainVegetationComponentManager& operator=(const TerrainVegetationComponentManager&) = delete;

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }

    // Every way to write a component (a mutable pointer or span, a reflection instance, an add,
    // a removal, a record read) moves WriteSerial(), so that an extraction hashes a prop layer's
    // transforms again only after a possible write instead of every time. Binding references and
    // initialising components touch no transforms and leave it. A writer that keeps a mutable
    // pointer across extractions asks for it again before writing.
    uint64_t WriteSerial() const noexcept { return m_writeSerial; }
    TerrainVegetationComponent* Add(EntityHandle entity)
    {
        ++m_writeSerial;
        return SerializableComponentManager::Add(entity);
    }
    TerrainVegetationComponent* Get(EntityHandle entity)
    {
        ++m_writeSerial;
        return SerializableComponentManager::Get(entity);
    }
    const TerrainVegetationComponent* Get(EntityHandle entity) const
    {
        return SerializableComponentManager::Get(entity);
    }
    core::Span<TerrainVegetationComponent> Components() noexcept
    {
        ++m_writeSerial;
        return SerializableComponentManager::Components();
    }
    core::Span<const TerrainVegetationComponent> Components() const noexcept
    {
        return core::Span<const TerrainVegetationComponent>(m_components.Data(), m_components.Size());
    }
    core::Instance GetComponentInstance(EntityHandle entity) override
    {
        ++m_writeSerial;
        return SerializableComponentManager::GetComponentInstance(entity);
    }
    bool AddDefaultComponent(EntityHandle entity) override
    {
        ++m_writeSerial;
        return SerializableComponentManager::AddDefaultComponent(entity);
    }
    void RemoveComponent(EntityHandle entity) override
    {
        ++m_writeSerial;
        SerializableComponentManager::RemoveComponent(entity);
    }
    bool ReadComponentFields(core::ISerializer& serializer, EntityHandle entity) override
    {
        ++m_writeSerial;
        return SerializableComponentManager::ReadComponentFields(serializer, entity);
    }
    bool IsSimulationOnly() const override { return false; }
    int32_t UpdateOrder() const override { return 0; }

    // Builds within the budget and emits the scene's vegetation draws; nothing before OnSceneCreate.
    void ExtractRenderData(foundation::render::ExtractedScene& scene) override;

    foundation::scene::IStaticColliderSource* AsStaticColliderSource() override { return this; }
    // One upright capsule per instance of every layer with a collision radius, hidden ones
    // included, with every dirty set built first (no budget, no distance). False while content it
    // depends on is not loaded yet; the caller then drops what was appended and asks again.
    bool CollectStaticCapsules(foundation::scene::Scene& scene,
                               core::Array<foundation::scene::StaticCapsule>& capsules) override;

    // Tools' interface; nothing in the player calls these.
    void SetBuildBudget(uint32_t budget) noexcept { m_buildBudget = budget; }
    uint32_t BuildBudget() const noexcept { return m_buildBudget; }
    uint64_t BuildCount() const noexcept { return m_buildCount; }
    // Procedural sets scattered, kept or refused afterwards for the budget.
    uint64_t ScatterCount() const noexcept { return m_scatterCount; }
    // Built sets holding at least one world instance.
    uint64_t BuiltSetCount() const noexcept;
    // World instances of all built sets.
    uint64_t InstanceCount() const noexcept;
    // Appended unless empty; narrows the next extraction's rebuild after a version change.
    void InvalidateRegion(const HeightfieldRegion& region);
    // A footprint in normalised heightfield coordinates (u along x, v along z) as a sample region
    // of a heightfield of `size` samples per side; nothing for size < 2, an inverted or non-finite
    // footprint, or an empty region.
    void InvalidateFootprint(float minU, float minV, float maxU, float maxV, int32_t size);

    // The handle's 64 bits, then the key's four bytes (lowest first) folded in by FNV-1a 64 steps.
    static uint64_t CacheKey(EntityHandle entity, uint32_t layerKey) noexcept;
    // FNV-1a 64 over the owner id (high half first, each half lowest byte first), the layer key,
    // the column and the row; 0 becomes 1.
    static uint64_t SetSeed(const core::Guid& ownerId, uint32_t layerKey, int32_t column, int32_t row) noexcept;
    // FNV-1a 64 from 0x9e3779b97f4a7c15 over the count's 8 bytes and the transforms' bytes.
    static uint64_t InstancesHash(core::Span<const core::Float4x4> transforms) noexcept;

    // The instance budget; scenes keep kMaxWorldInstances, tests lower it to reach it cheaply.
    void SetInstanceLimit(uint64_t limit) noexcept { m_instanceLimit = limit; }
    uint64_t InstanceLimit() const noexcept { return m_instanceLimit; }
    // The solid budget, the same way; scenes keep kMaxSolidInstances.
    void SetSolidInstanceLimit(uint64_t limit) noexcept { m_solidLimit = limit; }
    uint64_t SolidInstanceLimit() const noexcept { return m_solidLimit; }

    // For tests and benchmarks.
    const LayerCache* FindCache(EntityHandle entity, uint32_t layerKey) const noexcept;
    uint64_t CacheCount() const noexcept { return m_caches.Size(); }
    core::Span<const HeightfieldRegion> DirtyRegions() const noexcept { return m_dirtyRegions; }
    // World instances held by all sets, built or being built (the budget's measure).
    uint64_t HeldInstances() const noexcept { return m_heldInstances; }
    // The part of them in solid layers (the solid budget's measure).
    uint64_t HeldSolidInstances() const noexcept { return m_heldSolid; }
    // Bytes of the caches' own arrays (capacities) and records, without the map's table.
    uint64_t HeldBytes() const noexcept;

private:
    // What one layer is prepared and extracted from.
    struct LayerSource
    {
        EntityHandle entity;
        core::Guid ownerId;
        uint32_t layerKey = 0;
        const VegetationLayerBase* layer = nullptr;
        ScatterLayer scatter;
        bool prop = false;
        core::Span<const core::Float4x4> transforms;
        const Heightfield* heightfield = nullptr;
        const SplatWeights* weights = nullptr;
        const VegetationMask* mask = nullptr;
        core::Float4x4 terrainWorld;
    };

    LayerCache& CacheFor(EntityHandle entity, uint32_t layerKey);
    void ResetCache(LayerCache& cache, const Heightfield& heightfield, const core::Guid& ownerId, uint32_t layerKey);
    static void DirtyAll(LayerCache& cache) noexcept;
    static void Compose(const LayerCache& cache, ChunkSet& set) noexcept;
    // False when the build would pass the instance budget: the set is then left empty and unbuilt.
    // A procedural set is checked with the most its scatter can place before it is scattered, and
    // again with what it placed.
    bool BuildSet(LayerCache& cache, uint32_t setIndex, const LayerSource& source, const core::AABB& meshBounds);
    enum class Budget : uint8_t
    {
        None,  // within both
        Scene, // kMaxWorldInstances (InstanceLimit)
        Solid, // kMaxSolidInstances (SolidInstanceLimit)
    };
    // The budget that `count` instances in place of the set's would pass.
    Budget OverBudget(const LayerCache& cache, const ChunkSet& set, uint64_t count) const noexcept;
    // Empties the set and leaves it unbuilt until its sources change; warns once per layer and
    // budget; false.
    bool RefuseOverBudget(LayerCache& cache, ChunkSet& set, Budget budget);
    // The held counts as one set of `cache` goes from `before` to `after` instances.
    void MoveHeld(const LayerCache& cache, uint64_t before, uint64_t after) noexcept;
    LayerCache* PrepareLayer(const LayerSource& source, const StaticMesh*& mesh);
    void ExtractLayer(foundation::render::ExtractedScene& scene, const LayerSource& source, uint32_t& budget);
    // Chunk bounds of the chunks a height edit touched (all without pending regions).
    void RefreshChunkBounds(LayerCache& cache, const Heightfield& heightfield);
    void ReleaseSets(LayerCache& cache) noexcept;
    void MarkComponentUsed(EntityHandle entity, const TerrainVegetationComponent& component);

    foundation::scene::Scene* m_scene = nullptr;
    uint32_t m_buildBudget = kDefaultBuildBudget;
    uint64_t m_buildCount = 0;
    uint64_t m_scatterCount = 0;
    // Starts above every cache's instancesSerial, so a new cache hashes once.
    uint64_t m_writeSerial = 1;
    core::HashMap<uint64_t, LayerCache> m_caches;
    core::Array<HeightfieldRegion> m_dirtyRegions;
    uint64_t m_heldInstances = 0;
    uint64_t m_instanceLimit = kMaxWorldInstances;
    uint64_t m_heldSolid = 0;
    uint64_t m_solidLimit = kMaxSolidInstances;
    // Scratch kept across calls so a steady extraction allocates nothing.
    core::Array<uint32_t> m_touched;
    core::Array<uint64_t> m_evict;
};

} // namespace engine::vegetation
