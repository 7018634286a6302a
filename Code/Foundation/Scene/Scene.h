// Scene: one game world. A table of entities addressed by generation-tagged handles, each with a
// Guid, a name, an own and an effective active flag, a place in a parent/child hierarchy and a
// transform; the scene systems and component managers that give the entities behaviour; the
// variable update with its phases and the fixed steps; and the links to the manager that owns it.
//
// Entities: slots are never removed, only reused (last freed, first reused), and a slot's
// generation grows at every reuse, so a handle to a destroyed entity never names its successor.
// Every operation tolerates null and stale handles: queries answer neutral values (null handle,
// identity transform or matrix, zero Guid, empty name, false) and mutators do nothing. Every
// structural change raises Revision(); a refused change leaves it as it was. Destroying an entity
// destroys its subtree, children first; inside Update() the destruction waits for the end of the
// update, everywhere else it happens at once.
//
// Ids: every live entity's Guid maps to its handle. An id already held by a live entity is never
// given to a second one: CreateEntity(id, name) refuses it with a Warning, CreateEntity(name)
// draws another. The scene's id generator starts from the same seed in every scene, so the ids
// drawn for new entities repeat from scene to scene. A destroyed entity's entry leaves the map a
// few destructions later; until then it names a dead handle, which every lookup treats as absent.
//
// Transforms: each entity has a local transform relative to its parent and a cached world matrix
// (row vectors, world = local x parent world), rebuilt for stale trees by UpdateTransforms() once
// per update; readers of a stale entity get a freshly composed matrix. Marking an entity dirty
// marks its subtree and every ancestor's tree that was clean.
//
// Systems are allocated from the scene's allocator and destroyed, first added first, when the
// scene goes; every container uses the default allocator. Walks of the hierarchy keep no stack per
// level, so arbitrarily deep trees are safe. Main thread only; the process-wide serial counter and
// the set of live scenes (IsLive, locked) are the shared state.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Time/FixedStepper.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/Scene/System.h"

#include <cstdint>
#include <utility>

namespace foundation::messaging {
class EventBus;
} // namespace foundation::messaging

namespace foundation::scene {

class ComponentManagerBase;

namespace detail {
// Both halves mixed with the murmur3 finaliser: every id bit reaches every slot bit in a few
// cycles. The table is never stored, so its hash is free to favour speed.
struct EntityIdHash
{
    static constexpr bool kFinalised = true; // the map uses the mix as it is

    uint64_t operator()(const core::Guid& id) const noexcept
    {
        return core::MurmurFinalize64(id.high ^ core::MurmurFinalize64(id.low));
    }
};
} // namespace detail

class Scene
{
public:
    // What handle checks and activity queries read, 8 bytes a slot: readers that visit many
    // entities (extraction, the transform passes) test them without touching the names and ids.
    struct EntitySlot
    {
        uint32_t generation = 0; // raised (wrapping) each time the slot is handed out
        uint8_t active = 0;
        uint8_t effectivelyActive = 0; // own flag AND every ancestor's, as last refreshed
        uint8_t alive = 0;
    };
    struct EntityIdentity
    {
        core::Guid id;
        core::String name;
    };
    // One slot's cached world matrix on a cache line of its own.
    struct alignas(64) WorldMatrix
    {
        core::Float4x4 matrix;
    };

    // What the dirty-marking walk reads and writes comes first and close together (20 bytes), so
    // that it mostly lies within one cache line of the record; the other links follow.
    struct TransformData
    {
        EntityHandle firstChild;
        EntityHandle nextSibling;
        uint8_t dirty = 0;
        uint8_t updatedThisFrame = 0;
        EntityHandle parent;
        EntityHandle lastChild;
        EntityHandle previousSibling;
        core::Transform local;
        core::Float4x4 previousWorld; // the world matrix before the last update that touched it
    };

    // Records that no manager or system of the scene could read when they were loaded; kept so
    // they can be written back or read once the missing manager or system appears.
    struct UnresolvedComponent
    {
        core::Guid owner;
        core::String typeId;
        core::Array<uint8_t> payload;
        uint8_t encoding = 0; // the stream encoding the payload was captured from
    };
    struct UnresolvedSettings
    {
        core::String systemId;
        core::Array<uint8_t> payload;
        uint8_t encoding = 0;
    };

    Scene(core::IAllocator& allocator, core::StringView name);
    // Destroys the members in reverse order without calling any system hook.
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // ---- identity ---------------------------------------------------------------------------
    // Atomically raises the process-wide counter and returns the new value (the first scene's
    // serial is 1).
    static uint64_t NextSerial() noexcept;
    // Whether `scene` is the address of a scene constructed and not yet destroyed. Values that
    // hold a raw scene pointer (script facades) test it before every use. Any thread.
    static bool IsLive(const Scene* scene) noexcept;
    // Whether `scene` is live and is still the scene that had `serial` when the value was made; a
    // later scene allocated at the same address has another serial. Any thread.
    static bool IsLive(const Scene* scene, uint64_t serial) noexcept;
    uint64_t Serial() const noexcept { return m_serial; }
    core::StringView Name() const noexcept { return m_name; }
    void SetName(core::StringView name) { m_name = core::String(name); }
    core::IAllocator& Allocator() const noexcept { return m_allocator; }
    uint32_t EntityCount() const noexcept { return m_entityCount; }
    uint64_t Revision() const noexcept { return m_revision; }
    // As stored, not validated.
    EntityHandle GetFirstRoot() const noexcept { return m_firstRoot; }
    EntityHandle FirstRoot() const noexcept { return m_firstRoot; }

    // ---- entities ---------------------------------------------------------------------------
    // A new root entity with a fresh id.
    EntityHandle CreateEntity(core::StringView name = {});
    // A new root entity with the given id (loaders). Null, with a Warning naming the id, when a
    // live entity already has it.
    EntityHandle CreateEntity(const core::Guid& id, core::StringView name);
    // As above, but a taken id is refused quietly (null, nothing logged): for loaders that report
    // duplicates in their own words.
    EntityHandle TryCreateEntity(const core::Guid& id, core::StringView name);
    // Makes room for `count` more entities than are alive, so creating them grows no table.
    // Nothing observable changes.
    void ReserveEntities(uint32_t count);
    void DestroyEntity(EntityHandle entity);
    [[gnu::always_inline]] bool IsValid(EntityHandle entity) const noexcept
    {
        if (entity.index >= m_slots.Size()) // the null index is above any slot count
            return false;
        const EntitySlot& slot = m_slots.Data()[entity.index];
        return slot.alive && slot.generation == entity.generation;
    }
    // Null when no live entity has the id (a stale map entry is dropped on the way).
    EntityHandle FindEntity(const core::Guid& id);
    core::Guid GetEntityId(EntityHandle entity) const;
    // Valid until the name changes or the entity is destroyed.
    core::StringView GetEntityName(EntityHandle entity) const;
    // Raises the revision even when the text is unchanged.
    void SetEntityName(EntityHandle entity, core::StringView name);
    bool IsActive(EntityHandle entity) const;
    [[gnu::always_inline]] bool IsEffectivelyActive(EntityHandle entity) const noexcept
    {
        return IsValid(entity) && m_slots.Data()[entity.index].effectivelyActive;
    }
    // Systems hear about the entity itself only, not about descendants whose effective flag moved.
    void SetActive(EntityHandle entity, bool active);
    // Names compare byte for byte. The first live entity in slot order with the name.
    EntityHandle FindEntityByName(core::StringView name) const;
    // The first child in sibling order; a null parent searches the roots.
    EntityHandle FindChildByName(EntityHandle parent, core::StringView name) const;
    // "/"-separated names from the roots; empty segments are skipped; no segment gives null.
    EntityHandle FindEntityByPath(core::StringView path) const;

    // ---- hierarchy --------------------------------------------------------------------------
    // The stored links, not validated further.
    EntityHandle GetParent(EntityHandle entity) const;
    EntityHandle GetFirstChild(EntityHandle entity) const;
    EntityHandle GetNextSibling(EntityHandle entity) const;
    uint32_t GetChildCount(EntityHandle entity) const;
    // True when `ancestor` is `entity` or on its parent chain.
    bool IsDescendantOf(EntityHandle entity, EntityHandle ancestor) const;
    // Appends `entity` to the children of `parent` (null: the roots). Refused, revision unchanged,
    // when either handle is stale or the move would put the entity under itself.
    void SetParent(EntityHandle entity, EntityHandle parent) { SetParent(entity, parent, false); }
    // With keepWorldTransform the entity keeps its world placement under the new parent.
    void SetParent(EntityHandle entity, EntityHandle parent, bool keepWorldTransform);
    // One parent link of a batch given to LinkLoadedEntities.
    struct ParentLink
    {
        EntityHandle child;
        EntityHandle parent;
    };
    // For loaders that link many entities they just created: each link, in order, as
    // SetParent(child, parent) takes it, with cycles refused through one pass over the whole batch
    // instead of a walk to the root per link, so that a chain a million deep links in linear time.
    // The child of a link must be a root at its turn (a loader's fresh entity is); a link whose
    // child is not, or whose handles are stale, or that would put the child under itself, is
    // refused as SetParent refuses it.
    void LinkLoadedEntities(core::Span<const ParentLink> links);
    // Puts `entity` directly before `sibling`, under `sibling`'s parent; refused as SetParent.
    void MoveBefore(EntityHandle entity, EntityHandle sibling) { MoveBefore(entity, sibling, false); }
    void MoveBefore(EntityHandle entity, EntityHandle sibling, bool keepWorldTransform);

    // ---- transforms -------------------------------------------------------------------------
    void SetLocalTransform(EntityHandle entity, const core::Transform& local);
    void SetLocalPosition(EntityHandle entity, core::Float3 position);
    // Inline: replication copies the local transforms of thousands of entities each fixed step.
    [[gnu::always_inline]] core::Transform GetLocalTransform(EntityHandle entity) const
    {
        return IsValid(entity) ? m_transforms.Data()[entity.index].local : core::Transform();
    }
    // The cached world matrix, or a freshly composed one while the entity is dirty (identity for a
    // stale handle). Inline: the cached case is a read of the dense per-slot matrix array, which
    // per-entity loops (extraction) run for thousands of entities a frame.
    [[gnu::always_inline]] core::Float4x4 GetWorldMatrix(EntityHandle entity) const
    {
        if (IsValid(entity) && !m_dirtyFlags.Data()[entity.index])
            return m_worlds.Data()[entity.index].matrix;
        return StaleWorldMatrix(entity);
    }
    // Starts fetching what GetWorldMatrix and IsEffectivelyActive read for the entity, for loops
    // that visit many entities and know which come next. Only the handle's index is used.
    void PrefetchEntityState(EntityHandle entity) const noexcept
    {
        if (entity.index < m_worlds.Size())
        {
            __builtin_prefetch(m_slots.Data() + entity.index);
            __builtin_prefetch(m_worlds.Data() + entity.index);
        }
    }
    core::Float3 GetWorldPosition(EntityHandle entity) const;
    // As cached; never recomposed.
    core::Float4x4 GetPrevWorldMatrix(EntityHandle entity) const;
    // local(entity) x local(parent) x ... x local(root), ignoring every cache.
    core::Float4x4 ComposeWorldMatrix(EntityHandle entity) const;
    bool IsTransformUpdatedThisFrame(EntityHandle entity) const;
    // Slot indices recomputed by the last UpdateTransforms, parents before their children.
    core::Span<const uint32_t> TransformsUpdatedThisFrame() const noexcept
    {
        return core::Span<const uint32_t>(m_transformsUpdated.Data(), m_transformsUpdated.Size());
    }
    // Marks the entity's subtree, and walks up marking each clean ancestor with its subtree. Only
    // the handle's index is used.
    void MarkDirty(EntityHandle entity);
    void UpdateTransforms();
    // Sets the local transform so that the world matrix becomes `world` under the current parent.
    void ApplyWorldAsLocal(EntityHandle entity, const core::Float4x4& world);

    // ---- systems ----------------------------------------------------------------------------
    // Creates the system from the scene's allocator, enters it under T's type id (replacing an
    // earlier entry of the same type, which stays in the lists), inserts it into the system order
    // and calls its OnSceneCreate. Null when the allocation fails.
    template <typename T, typename... Args>
    T* AddSystem(Args&&... args)
    {
        T* system = m_allocator.New<T>(std::forward<Args>(args)...);
        if (!system)
            return nullptr;
        RegisterSystem(core::TypeOf<T>().id, core::UniquePtr<SceneSystem>(system, &m_allocator));
        return system;
    }
    template <typename T>
    T* GetSystem() const
    {
        return static_cast<T*>(FindSystem(core::TypeOf<T>().id));
    }
    SceneSystem* FindSystem(uint64_t typeId) const;
    // Destroys the system registered under the id, without hooks; false when none.
    bool RemoveSystem(uint64_t typeId);
    // In system order: ascending UpdateOrder(), ties in the order added.
    core::Span<SceneSystem* const> Systems() const noexcept
    {
        return core::Span<SceneSystem* const>(m_orderedSystems.Data(), m_orderedSystems.Size());
    }
    ComponentManagerBase* FindManagerBySerializationId(core::StringView id) const;
    ComponentManagerBase* FindManagerByComponentType(const core::TypeInfo& componentType) const;
    // A Variant that finds the entity's component of that type at each use (null once it or the
    // scene is gone); empty when the scene has no manager of the type.
    core::Variant MakeComponentRef(EntityHandle entity, const core::TypeInfo& componentType);

    void AddUnresolvedComponent(UnresolvedComponent record);
    core::Span<const UnresolvedComponent> UnresolvedComponents() const noexcept
    {
        return core::Span<const UnresolvedComponent>(m_unresolvedComponents.Data(), m_unresolvedComponents.Size());
    }
    // Moves every record of the type id to the end of `out`, last stored first; the others keep
    // their order.
    void TakeUnresolvedComponents(core::StringView typeId, core::Array<UnresolvedComponent>& out);
    void ClearUnresolvedComponents() { m_unresolvedComponents.Clear(); }
    void AddUnresolvedSettings(UnresolvedSettings record);
    core::Span<const UnresolvedSettings> UnresolvedSettingsRecords() const noexcept
    {
        return core::Span<const UnresolvedSettings>(m_unresolvedSettings.Data(), m_unresolvedSettings.Size());
    }
    // Moves the first record of the system id into `out`; false when none.
    bool TakeUnresolvedSettings(core::StringView systemId, UnresolvedSettings& out);

    // ---- update -----------------------------------------------------------------------------
    // The accumulated time is kept.
    void SetFixedTiming(float step, uint32_t maxSteps) noexcept { m_fixedStepper.SetTiming(step, maxSteps); }
    float FixedTimeStep() const noexcept { return m_fixedStepper.Step(); }
    // The fraction of a step left after the last AdvanceTime, for interpolation.
    float FixedAlpha() const noexcept { return m_fixedAlpha; }
    // Runs the fixed steps due for `dt` (already scaled) and returns how many ran. Entities
    // destroyed in a step go at once.
    uint32_t AdvanceTime(float dt);
    // One fixed step on the eligible systems, without the stepper.
    void FixedUpdate(float step);
    // Pending component initialisation, phases 1-4, the transform update, phase 6, then the
    // destructions requested during the update.
    void Update(float dt);
    void InitializePendingComponents();
    void RunPhase(ScenePhase phase, float dt);
    void Start();
    void Stop();
    bool IsStarted() const noexcept { return m_started; }
    // True inside Update(), where destruction waits for the end of the update.
    bool IsUpdating() const noexcept { return m_updating; }
    bool SimulationEnabled() const noexcept { return m_simulationEnabled; }
    void SetSimulationEnabled(bool enabled) noexcept { m_simulationEnabled = enabled; }
    // Negative scales are stored as 0.
    void SetTimeScale(float scale) noexcept { m_timeScale = scale < 0.0f ? 0.0f : scale; }
    float TimeScale() const noexcept { return m_timeScale; }

    // ---- links set by the owning manager ------------------------------------------------------
    void SetEventBus(messaging::EventBus* bus) noexcept { m_eventBus = bus; }
    // The bus the scene's systems publish on; may be null.
    messaging::EventBus* Events() const noexcept { return m_eventBus; }
    // Opaque key of the game instance the scene belongs to.
    void SetRun(const void* run) noexcept { m_run = run; }
    const void* Run() const noexcept { return m_run; }

private:
    // Pops the free stack or appends a slot; fills the slot and links the entity as the last root.
    EntityHandle CreateEntityInternal(const core::Guid& id, core::StringView name);
    void DestroyEntityImmediate(EntityHandle entity);
    // Clears one entity whose children are gone: unlink, notify, drop the id, free the slot.
    void DestroyLeaf(EntityHandle entity);
    void ProcessPendingDestroys();
    // Erases the queued ids whose map entries still name the destroyed entity.
    void EraseDestroyedIds();
    void RefreshEffectiveActive(EntityHandle entity);
    // Unlinks from the sibling list (or the roots); the entity's own children stay.
    void RemoveFromParent(EntityHandle entity);
    void AppendToList(EntityHandle entity, EntityHandle& first, EntityHandle& last);
    // True when `ancestor` is `start` or above it.
    bool HasAncestor(EntityHandle start, EntityHandle ancestor) const;
    bool SetParentPlain(EntityHandle entity, EntityHandle parent);
    // SetParentPlain once the link is known to be valid and acyclic.
    void LinkUnder(EntityHandle entity, EntityHandle parent);
    bool MoveBeforePlain(EntityHandle entity, EntityHandle sibling);
    // Runs `plain` keeping the world placement when asked and when it took effect.
    template <typename Plain>
    void Restructure(EntityHandle entity, bool keepWorldTransform, Plain&& plain);
    // Sets the dirty flag of a clean record, with its mirror and the counters.
    void SetDirty(uint32_t index) noexcept;
    // Sets the dirty flag over the subtree of `root`, not entering subtrees already dirty.
    void MarkSubtreeDirty(uint32_t root);
    // Recomputes the subtree of `root` top-down from `parentWorld`, listing each entity at
    // `written` in the updated list (which advances).
    void UpdateSubtree(uint32_t root, const core::Float4x4& parentWorld, uint64_t& written);

    // GetWorldMatrix for a dirty entity or a stale handle.
    core::Float4x4 StaleWorldMatrix(EntityHandle entity) const;

    void RegisterSystem(uint64_t typeId, core::UniquePtr<SceneSystem> system);
    void InsertSortedSystem(SceneSystem* system);
    bool IsEligible(const SceneSystem& system) const;

    core::IAllocator& m_allocator;
    core::String m_name;
    uint64_t m_serial;
    // Element i of each of these belongs to slot i.
    core::Array<EntitySlot> m_slots;
    core::Array<EntityIdentity> m_identities;
    core::Array<TransformData> m_transforms;
    // The cached world matrices, apart from the records so that readers of many entities' matrices
    // read one line each; rewritten by UpdateTransforms, identity for a free slot.
    core::Array<WorldMatrix> m_worlds;
    core::Array<uint32_t> m_freeSlots;       // a stack
    core::HashMap<core::Guid, EntityHandle, detail::EntityIdHash> m_ids;
    core::Array<uint32_t> m_transformsUpdated;
    // Where dirty trees may start: every index MarkSubtreeDirty began at since the last update, so
    // UpdateTransforms visits those instead of every slot. m_dirtyCount counts the dirty records;
    // when the candidates leave some unreached (or overflowed), the full slot scan finds them.
    core::Array<uint32_t> m_dirtyRoots;
    uint64_t m_dirtyCount = 0;
    bool m_dirtyRootsOverflow = false;
    // Element i mirrors m_transforms[i].dirty, one byte per slot: checks of scattered entities
    // (MarkDirty on an entity already dirty, the slot scan for unlisted trees) then read a dense
    // 1-byte array instead of a 200-byte record each.
    core::Array<uint8_t> m_dirtyFlags;
    // Records with updatedThisFrame set and dirty clear: the only ones whose flag and previous world
    // matrix the next UpdateTransforms must see to. While it is 0 every listed entity is dirty (and
    // about to be recomputed) or reset, so the pass over the list is skipped.
    uint64_t m_listedClean = 0;
    core::Array<uint32_t> m_markQueue; // MarkSubtreeDirty's work list: room for one entry per slot
    // RefreshEffectiveActive's work list (slot index << 1 | inherited flag), kept for its storage.
    core::Array<uint64_t> m_activeWalk;
    EntityHandle m_firstRoot;
    EntityHandle m_lastRoot;
    core::Random m_idGenerator{core::Random::kDefaultSeed, core::Random::kDefaultStream};
    // The generator's next id, drawn one creation early so that its map lookup is fetched ahead.
    core::Guid m_nextId{core::Guid::Generate(m_idGenerator)};
    // Ids of destroyed entities still to be erased from the map, a few at a time: their map
    // entries are fetched when the entity goes and erased once several are in cache, instead of
    // each destruction waiting on its own lookup. Until then an entry names a dead handle, which
    // every reader of the map already treats as absent.
    struct PendingIdErasure
    {
        core::Guid id;
        EntityHandle entity;
    };
    static constexpr uint64_t kIdErasureBatch = 16;
    core::Array<PendingIdErasure> m_idErasures;
    uint32_t m_entityCount = 0;
    uint64_t m_revision = 0;
    messaging::EventBus* m_eventBus = nullptr;
    const void* m_run = nullptr;
    core::Array<core::UniquePtr<SceneSystem>> m_ownedSystems;
    core::HashMap<uint64_t, SceneSystem*> m_systemsByType;
    core::Array<SceneSystem*> m_orderedSystems;
    core::Array<UnresolvedComponent> m_unresolvedComponents;
    core::Array<UnresolvedSettings> m_unresolvedSettings;
    core::Array<EntityHandle> m_pendingDestroys;
    bool m_updating = false;
    bool m_started = false;
    bool m_simulationEnabled = true;
    float m_timeScale = 1.0f;
    core::FixedStepper m_fixedStepper{1.0f / 60.0f, 4};
    float m_fixedAlpha = 0.0f;
};

} // namespace foundation::scene
