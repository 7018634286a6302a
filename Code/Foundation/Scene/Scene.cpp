// Scene identity, the entity table and the hierarchy.
#include "Foundation/Scene/Scene.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Threading/Mutex.h"

#include <atomic>

namespace foundation::scene {

using core::Guid;
using core::StringView;

namespace {

std::atomic<uint64_t> g_sceneSerial{0};

// The addresses of every scene alive now. Scenes are few, so a scan beats hashing. The set is
// made during the first scene's construction, so it outlives every scene, static ones included.
struct LiveScenes
{
    core::Mutex mutex;
    core::Array<const Scene*> scenes;

    static LiveScenes& Get()
    {
        static LiveScenes s_live;
        return s_live;
    }
    void Add(const Scene* scene)
    {
        mutex.Lock();
        scenes.PushBack(scene);
        mutex.Unlock();
    }
    void Remove(const Scene* scene)
    {
        mutex.Lock();
        for (uint64_t i = 0; i < scenes.Size(); ++i)
            if (scenes[i] == scene)
            {
                scenes[i] = scenes.Back();
                scenes.PopBack();
                break;
            }
        mutex.Unlock();
    }
    // The serial is read under the lock, so the scene cannot go between the test and the read.
    bool Contains(const Scene* scene, const uint64_t* serial = nullptr)
    {
        mutex.Lock();
        bool found = false;
        for (const Scene* live : scenes)
            found = found || live == scene;
        if (found && serial)
            found = scene->Serial() == *serial;
        mutex.Unlock();
        return found;
    }
};

} // namespace

Scene::Scene(core::IAllocator& allocator, StringView name)
    : m_allocator(allocator), m_name(name), m_serial(NextSerial())
{
    LiveScenes::Get().Add(this);
}

Scene::~Scene()
{
    LiveScenes::Get().Remove(this);
    // Members go in reverse declaration order: pending destroys are dropped, then the unresolved
    // records and system lists, then the systems themselves (first added first) and the entity
    // tables. No hook runs.
}

uint64_t Scene::NextSerial() noexcept
{
    return g_sceneSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Scene::IsLive(const Scene* scene) noexcept
{
    return scene && LiveScenes::Get().Contains(scene);
}

bool Scene::IsLive(const Scene* scene, uint64_t serial) noexcept
{
    return scene && LiveScenes::Get().Contains(scene, &serial);
}

// ---- entities -------------------------------------------------------------------------------

EntityHandle Scene::CreateEntity(StringView name)
{
    for (;;)
    {
        const Guid id = m_nextId;
        m_nextId = Guid::Generate(m_idGenerator);
        m_ids.Prefetch(m_nextId);
        const EntityHandle* existing = m_ids.Find(id);
        // A stale entry is overwritten by the new entity's own.
        if (!existing || !IsValid(*existing))
            return CreateEntityInternal(id, name);
    }
}

EntityHandle Scene::CreateEntity(const Guid& id, StringView name)
{
    const EntityHandle entity = TryCreateEntity(id, name);
    if (entity.IsNull())
        core::Logf(core::LogLevel::Warning, u8"Scene", u8"entity id {} is already in use; the entity is not created",
                   id);
    return entity;
}

EntityHandle Scene::TryCreateEntity(const Guid& id, StringView name)
{
    // Two live entities under one id would leave one of them unreachable by id, and destroying
    // either would lose the other's entry.
    const EntityHandle* existing = m_ids.Find(id);
    if (existing && IsValid(*existing))
        return {};
    return CreateEntityInternal(id, name);
}

void Scene::ReserveEntities(uint32_t count)
{
    // Free slots are taken first, so only the rest needs new ones.
    const uint64_t fresh = count > m_freeSlots.Size() ? count - m_freeSlots.Size() : 0;
    const uint64_t slots = m_slots.Size() + fresh;
    m_slots.Reserve(slots);
    m_identities.Reserve(slots);
    m_transforms.Reserve(slots);
    m_worlds.Reserve(slots);
    m_dirtyFlags.Reserve(slots);
    m_dirtyRoots.Reserve(slots); // new entities take their first transform one at a time
    m_ids.Reserve(count);
}

EntityHandle Scene::CreateEntityInternal(const Guid& id, StringView name)
{
    uint32_t index;
    if (!m_freeSlots.IsEmpty())
    {
        // Freed slots had their transform record reset when their entity went.
        index = m_freeSlots.Back();
        m_freeSlots.PopBack();
        // Entities are often created in runs: fetch the slot the next one will take.
        if (!m_freeSlots.IsEmpty())
        {
            const uint32_t next = m_freeSlots.Back();
            __builtin_prefetch(m_slots.Data() + next, 1);
            __builtin_prefetch(m_transforms.Data() + next, 1);
        }
    }
    else
    {
        index = static_cast<uint32_t>(m_slots.Size());
        m_slots.EmplaceBack();
        m_identities.EmplaceBack();
        m_transforms.EmplaceBack();
        m_worlds.EmplaceBack();
        m_dirtyFlags.PushBack(0);
    }
    EntitySlot& slot = m_slots[index];
    ++slot.generation;
    slot.alive = 1;
    slot.active = 1;
    slot.effectivelyActive = 1;
    EntityIdentity& identity = m_identities[index];
    identity.id = id;
    // A free slot's name is empty already.
    if (!name.IsEmpty())
        identity.name.Append(name);
    ++m_entityCount;
    ++m_revision;
    const EntityHandle handle{index, slot.generation};
    m_ids.InsertOrAssign(id, handle);
    AppendToList(handle, m_firstRoot, m_lastRoot);
    return handle;
}

void Scene::DestroyEntity(EntityHandle entity)
{
    if (!IsValid(entity))
        return;
    if (m_updating)
    {
        m_pendingDestroys.PushBack(entity);
        return;
    }
    DestroyEntityImmediate(entity);
}

void Scene::DestroyEntityImmediate(EntityHandle entity)
{
    // Post-order without a stack: go down first children to a leaf, destroy it (which unlinks it,
    // so its parent's first child becomes its next sibling) and continue from the parent. Children
    // thus go before parents, siblings in sibling order, and `entity` last.
    EntityHandle current = entity;
    for (;;)
    {
        for (EntityHandle child = m_transforms[current.index].firstChild; IsValid(child);
             child = m_transforms[current.index].firstChild)
            current = child;
        const EntityHandle parent = m_transforms[current.index].parent;
        const bool last = current == entity;
        DestroyLeaf(current);
        // A system hook may have destroyed the parent meanwhile; nothing is left to walk then.
        if (last || !IsValid(parent))
            return;
        current = parent;
    }
}

void Scene::DestroyLeaf(EntityHandle entity)
{
    RemoveFromParent(entity);
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
        m_orderedSystems[i]->OnEntityDestroyed(entity);
    EntitySlot& slot = m_slots[entity.index];
    EntityIdentity& identity = m_identities[entity.index];
    m_ids.Prefetch(identity.id);
    m_idErasures.PushBack({identity.id, entity});
    if (m_idErasures.Size() >= kIdErasureBatch)
        EraseDestroyedIds();
    slot.alive = 0;
    slot.active = 0;
    slot.effectivelyActive = 0;
    // Emptied with its heap buffer freed; an inline empty name is left as it is.
    if (!identity.name.IsEmpty() || !identity.name.IsInline())
        identity.name = core::String();
    identity.id = Guid();
    m_freeSlots.PushBack(entity.index);
    --m_entityCount;
    ++m_revision;
    TransformData& record = m_transforms[entity.index];
    m_dirtyCount -= record.dirty;
    m_listedClean -= record.updatedThisFrame && !record.dirty;
    m_dirtyFlags[entity.index] = 0;
    record = TransformData{};
    m_worlds[entity.index] = WorldMatrix{};
}

void Scene::EraseDestroyedIds()
{
    for (const PendingIdErasure& erasure : m_idErasures)
    {
        // The id may have been taken over by a later entity with the same id; its entry stays.
        if (const EntityHandle* mapped = m_ids.Find(erasure.id); mapped && *mapped == erasure.entity)
            m_ids.Remove(erasure.id);
    }
    m_idErasures.Clear();
    // Entities come and go all game long, each leaving a tombstone in the linear-probing map;
    // clearing them out before they reach a quarter of the table keeps probe runs short.
    if (m_ids.TombstoneCount() * 4 > m_ids.Capacity())
        m_ids.Rehash(m_ids.Capacity());
}

void Scene::ProcessPendingDestroys()
{
    const core::Array<EntityHandle> pending(std::move(m_pendingDestroys));
    for (const EntityHandle entity : pending)
    {
        if (IsValid(entity))
            DestroyEntityImmediate(entity);
    }
}

EntityHandle Scene::FindEntity(const Guid& id)
{
    const EntityHandle* mapped = m_ids.Find(id);
    if (!mapped)
        return {};
    if (!IsValid(*mapped))
    {
        m_ids.Remove(id);
        return {};
    }
    return *mapped;
}

Guid Scene::GetEntityId(EntityHandle entity) const
{
    return IsValid(entity) ? m_identities[entity.index].id : Guid();
}

StringView Scene::GetEntityName(EntityHandle entity) const
{
    return IsValid(entity) ? m_identities[entity.index].name.GetView() : StringView();
}

void Scene::SetEntityName(EntityHandle entity, StringView name)
{
    if (!IsValid(entity))
        return;
    m_identities[entity.index].name = core::String(name);
    ++m_revision;
}

bool Scene::IsActive(EntityHandle entity) const
{
    return IsValid(entity) && m_slots[entity.index].active;
}

void Scene::SetActive(EntityHandle entity, bool active)
{
    if (!IsValid(entity) || bool(m_slots[entity.index].active) == active)
        return;
    m_slots[entity.index].active = active ? 1 : 0;
    RefreshEffectiveActive(entity);
    ++m_revision;
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
        m_orderedSystems[i]->OnEntityActiveChanged(entity, active);
}

void Scene::RefreshEffectiveActive(EntityHandle entity)
{
    if (!IsValid(entity))
        return;
    const EntityHandle parent = m_transforms[entity.index].parent;
    const bool inherited = parent.IsNull() ? true : IsValid(parent) && m_slots[parent.index].effectivelyActive;
    EntitySlot& slot = m_slots[entity.index];
    const bool effective = inherited && slot.active;
    // Every descendant's flag follows from this one's, so when it stays, so do theirs (a new
    // entity placed under an active parent is the common case).
    if (bool(slot.effectivelyActive) == effective)
        return;
    slot.effectivelyActive = effective ? 1 : 0;
    // Pending nodes: slot index << 1 | the inherited value.
    m_activeWalk.Clear();
    for (EntityHandle child = m_transforms[entity.index].firstChild; !child.IsNull();
         child = m_transforms[child.index].nextSibling)
        m_activeWalk.PushBack(uint64_t(child.index) << 1 | uint64_t(effective));
    while (!m_activeWalk.IsEmpty())
    {
        const uint64_t node = m_activeWalk.Back();
        m_activeWalk.PopBack();
        const uint32_t index = uint32_t(node >> 1);
        EntitySlot& current = m_slots[index];
        const bool value = (node & 1) != 0 && current.active;
        // An inactive node that already shows the right value shields its whole subtree.
        if (!current.active && bool(current.effectivelyActive) == value)
            continue;
        current.effectivelyActive = value ? 1 : 0;
        for (EntityHandle child = m_transforms[index].firstChild; !child.IsNull();
             child = m_transforms[child.index].nextSibling)
            m_activeWalk.PushBack(uint64_t(child.index) << 1 | uint64_t(value));
    }
}

EntityHandle Scene::FindEntityByName(StringView name) const
{
    for (uint64_t i = 0; i < m_slots.Size(); ++i)
    {
        const EntitySlot& slot = m_slots[i];
        if (slot.alive && m_identities[i].name.GetView() == name)
            return {static_cast<uint32_t>(i), slot.generation};
    }
    return {};
}

EntityHandle Scene::FindChildByName(EntityHandle parent, StringView name) const
{
    EntityHandle child;
    if (parent.IsNull())
        child = m_firstRoot;
    else if (IsValid(parent))
        child = m_transforms[parent.index].firstChild;
    for (; IsValid(child); child = m_transforms[child.index].nextSibling)
    {
        if (m_identities[child.index].name.GetView() == name)
            return child;
    }
    return {};
}

EntityHandle Scene::FindEntityByPath(StringView path) const
{
    EntityHandle current;
    bool any = false;
    uint64_t start = 0;
    while (start <= path.Size())
    {
        uint64_t end = start;
        while (end < path.Size() && path[end] != u8'/')
            ++end;
        if (end > start)
        {
            current = FindChildByName(current, path.SubStr(start, end - start));
            if (current.IsNull())
                return {};
            any = true;
        }
        start = end + 1;
    }
    return any ? current : EntityHandle();
}

// ---- hierarchy ------------------------------------------------------------------------------

EntityHandle Scene::GetParent(EntityHandle entity) const
{
    return IsValid(entity) ? m_transforms[entity.index].parent : EntityHandle();
}

EntityHandle Scene::GetFirstChild(EntityHandle entity) const
{
    return IsValid(entity) ? m_transforms[entity.index].firstChild : EntityHandle();
}

EntityHandle Scene::GetNextSibling(EntityHandle entity) const
{
    return IsValid(entity) ? m_transforms[entity.index].nextSibling : EntityHandle();
}

uint32_t Scene::GetChildCount(EntityHandle entity) const
{
    if (!IsValid(entity))
        return 0;
    uint32_t count = 0;
    for (EntityHandle child = m_transforms[entity.index].firstChild; IsValid(child);
         child = m_transforms[child.index].nextSibling)
        ++count;
    return count;
}

bool Scene::IsDescendantOf(EntityHandle entity, EntityHandle ancestor) const
{
    return HasAncestor(entity, ancestor);
}

bool Scene::HasAncestor(EntityHandle start, EntityHandle ancestor) const
{
    for (EntityHandle current = start; IsValid(current); current = m_transforms[current.index].parent)
    {
        if (current == ancestor)
            return true;
    }
    return false;
}

bool Scene::SetParentPlain(EntityHandle entity, EntityHandle parent)
{
    if (!IsValid(entity) || (!parent.IsNull() && !IsValid(parent)))
        return false;
    // Refuses the entity itself as parent and any of its descendants (a cycle).
    if (!parent.IsNull() && HasAncestor(parent, entity))
        return false;
    LinkUnder(entity, parent);
    return true;
}

void Scene::LinkUnder(EntityHandle entity, EntityHandle parent)
{
    RemoveFromParent(entity);
    m_transforms[entity.index].parent = parent;
    if (parent.IsNull())
        AppendToList(entity, m_firstRoot, m_lastRoot);
    else
        AppendToList(entity, m_transforms[parent.index].firstChild, m_transforms[parent.index].lastChild);
    MarkDirty(entity);
    RefreshEffectiveActive(entity);
    ++m_revision;
}

void Scene::LinkLoadedEntities(core::Span<const ParentLink> links)
{
    if (links.Size() == 0)
        return;
    // Trees as disjoint sets over slot indices: each set knows its tree's root. Links only hang
    // roots under other trees, so trees only merge and the sets stay exact. A link is a cycle
    // exactly when the parent's tree is rooted at the child itself. A slot enters the sets the
    // first time a link names it, with every ancestor up to one already entered, so each slot is
    // walked once however deep the trees are.
    constexpr uint32_t kOutside = UINT32_MAX;
    core::Array<uint32_t> set;  // per slot: the next slot towards its set's representative
    core::Array<uint32_t> top;  // per representative: its tree's root
    set.Resize(m_slots.Size(), kOutside);
    top.ResizeForOverwrite(m_slots.Size());
    core::Array<uint32_t> path;
    const auto find = [&set](uint32_t index) {
        while (set[index] != index)
        {
            set[index] = set[set[index]]; // path halving
            index = set[index];
        }
        return index;
    };
    const auto enter = [&](uint32_t index) {
        path.Clear();
        uint32_t at = index;
        while (set[at] == kOutside)
        {
            path.PushBack(at);
            const EntityHandle up = m_transforms[at].parent;
            if (!IsValid(up))
                break;
            at = up.index;
        }
        uint32_t representative = 0;
        if (set[at] == kOutside)
        {
            // `at` is a tree root met for the first time: it starts the set.
            set[at] = at;
            top[at] = at;
            representative = at;
        }
        else
        {
            representative = find(at);
        }
        for (uint32_t entered : path)
            set[entered] = representative;
        return representative;
    };
    for (const ParentLink& link : links)
    {
        const EntityHandle child = link.child;
        const EntityHandle parent = link.parent;
        if (!IsValid(child) || (!parent.IsNull() && !IsValid(parent)) || !m_transforms[child.index].parent.IsNull())
            continue;
        if (parent.IsNull())
        {
            LinkUnder(child, parent);
            continue;
        }
        const uint32_t under = enter(parent.index);
        if (top[under] == child.index)
            continue; // the parent is the child or below it
        const uint32_t moved = enter(child.index);
        set[moved] = under;
        LinkUnder(child, parent);
    }
}

bool Scene::MoveBeforePlain(EntityHandle entity, EntityHandle sibling)
{
    if (!IsValid(entity) || !IsValid(sibling) || entity == sibling)
        return false;
    if (m_transforms[sibling.index].previousSibling == entity)
        return false;
    const EntityHandle parent = m_transforms[sibling.index].parent;
    if (!parent.IsNull() && HasAncestor(parent, entity))
        return false;
    RemoveFromParent(entity);
    TransformData& moved = m_transforms[entity.index];
    TransformData& next = m_transforms[sibling.index];
    const EntityHandle previous = next.previousSibling;
    moved.parent = parent;
    moved.nextSibling = sibling;
    moved.previousSibling = previous;
    if (!previous.IsNull())
        m_transforms[previous.index].nextSibling = entity;
    else if (parent.IsNull())
        m_firstRoot = entity;
    else
        m_transforms[parent.index].firstChild = entity;
    next.previousSibling = entity;
    MarkDirty(entity);
    RefreshEffectiveActive(entity);
    ++m_revision;
    return true;
}

template <typename Plain>
void Scene::Restructure(EntityHandle entity, bool keepWorldTransform, Plain&& plain)
{
    if (!keepWorldTransform)
    {
        plain();
        return;
    }
    if (!IsValid(entity))
        return;
    const core::Float4x4 world = ComposeWorldMatrix(entity);
    if (plain())
        ApplyWorldAsLocal(entity, world);
}

void Scene::SetParent(EntityHandle entity, EntityHandle parent, bool keepWorldTransform)
{
    Restructure(entity, keepWorldTransform, [&] { return SetParentPlain(entity, parent); });
}

void Scene::MoveBefore(EntityHandle entity, EntityHandle sibling, bool keepWorldTransform)
{
    Restructure(entity, keepWorldTransform, [&] { return MoveBeforePlain(entity, sibling); });
}

void Scene::RemoveFromParent(EntityHandle entity)
{
    TransformData& record = m_transforms[entity.index];
    if (!record.previousSibling.IsNull())
        m_transforms[record.previousSibling.index].nextSibling = record.nextSibling;
    if (!record.nextSibling.IsNull())
        m_transforms[record.nextSibling.index].previousSibling = record.previousSibling;
    EntityHandle* first = &m_firstRoot;
    EntityHandle* last = &m_lastRoot;
    if (!record.parent.IsNull())
    {
        first = &m_transforms[record.parent.index].firstChild;
        last = &m_transforms[record.parent.index].lastChild;
    }
    if (*first == entity)
        *first = record.nextSibling;
    if (*last == entity)
        *last = record.previousSibling;
    record.parent = {};
    record.nextSibling = {};
    record.previousSibling = {};
}

void Scene::AppendToList(EntityHandle entity, EntityHandle& first, EntityHandle& last)
{
    TransformData& record = m_transforms[entity.index];
    record.nextSibling = {};
    record.previousSibling = last;
    if (first.IsNull())
        first = entity;
    else
        m_transforms[last.index].nextSibling = entity;
    last = entity;
}

// ---- serialization of references ------------------------------------------------------------

void Serialize(core::ISerializer& serializer, EntityRef& ref)
{
    Guid id = ref.Id();
    serializer.GuidValue(id);
    ref = EntityRef(id);
}

} // namespace foundation::scene
