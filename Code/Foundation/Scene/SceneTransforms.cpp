// Scene transforms: local transforms, cached world matrices and their once-per-update rebuild.
#include "Foundation/Scene/Scene.h"

namespace foundation::scene {

using core::Float4x4;
using core::Transform;

void Scene::SetLocalTransform(EntityHandle entity, const Transform& local)
{
    if (!IsValid(entity))
        return;
    m_transforms[entity.index].local = local;
    MarkDirty(entity);
}

void Scene::SetLocalPosition(EntityHandle entity, core::Float3 position)
{
    if (!IsValid(entity))
        return;
    m_transforms[entity.index].local.position = position;
    MarkDirty(entity);
}

Transform Scene::GetLocalTransform(EntityHandle entity) const
{
    return IsValid(entity) ? m_transforms[entity.index].local : Transform();
}

Float4x4 Scene::GetWorldMatrix(EntityHandle entity) const
{
    if (!IsValid(entity))
        return Float4x4::Identity();
    const TransformData& record = m_transforms[entity.index];
    return record.dirty ? ComposeWorldMatrix(entity) : record.world;
}

core::Float3 Scene::GetWorldPosition(EntityHandle entity) const
{
    if (!IsValid(entity))
        return {0.0f, 0.0f, 0.0f};
    const Float4x4 world = GetWorldMatrix(entity);
    return {world.m[3][0], world.m[3][1], world.m[3][2]};
}

Float4x4 Scene::GetPrevWorldMatrix(EntityHandle entity) const
{
    return IsValid(entity) ? m_transforms[entity.index].previousWorld : Float4x4::Identity();
}

Float4x4 Scene::ComposeWorldMatrix(EntityHandle entity) const
{
    Float4x4 result = Float4x4::Identity();
    // A link to an entity that is gone ends the walk with the product so far.
    for (EntityHandle current = entity; current.index < m_slots.Size();)
    {
        const EntitySlot& slot = m_slots[current.index];
        if (!slot.alive || slot.generation != current.generation)
            break;
        const TransformData& record = m_transforms[current.index];
        result = result * record.local.ToMatrix();
        current = record.parent;
    }
    return result;
}

bool Scene::IsTransformUpdatedThisFrame(EntityHandle entity) const
{
    return IsValid(entity) && m_transforms[entity.index].updatedThisFrame;
}

void Scene::MarkDirty(EntityHandle entity)
{
    // Each ancestor that was still clean becomes dirty with its whole subtree; the first one found
    // dirty already has a dirty subtree, so the walk stops there.
    for (uint32_t index = entity.index; index < m_transforms.Size();)
    {
        TransformData& record = m_transforms[index];
        if (record.dirty)
            return;
        MarkSubtreeDirty(index);
        if (record.parent.IsNull())
            return;
        index = record.parent.index;
    }
}

void Scene::MarkSubtreeDirty(uint32_t root)
{
    m_transforms[root].dirty = 1;
    EntityHandle current = m_transforms[root].firstChild;
    if (!IsValid(current))
        return;
    while (!current.IsNull())
    {
        TransformData& record = m_transforms[current.index];
        if (!record.nextSibling.IsNull())
            __builtin_prefetch(&m_transforms.Data()[record.nextSibling.index]);
        const bool enter = !record.dirty;
        record.dirty = 1;
        current = NextInSubtree(current, root, enter);
    }
}

void Scene::UpdateTransforms()
{
    const uint64_t count = m_transforms.Size();
    if (count == 0)
        return;
    const uint64_t listed = m_transformsUpdated.Size();
    const uint32_t* indices = m_transformsUpdated.Data();
    for (uint64_t i = 0; i < listed; ++i)
    {
        // The list follows the hierarchy, not memory: fetch a few records ahead.
        constexpr uint64_t kAhead = 8;
        if (i + kAhead < listed && indices[i + kAhead] < count)
            __builtin_prefetch(&m_transforms.Data()[indices[i + kAhead]]);
        const uint32_t index = indices[i];
        if (index >= count)
            continue;
        TransformData& record = m_transforms[index];
        record.updatedThisFrame = 0;
        if (!record.dirty && m_slots[index].alive)
            record.previousWorld = record.world;
    }
    m_transformsUpdated.Clear();
    for (uint64_t i = 0; i < count; ++i)
    {
        const TransformData& record = m_transforms[i];
        if (!record.dirty || !m_slots[i].alive)
            continue;
        if (record.parent.IsNull())
            UpdateSubtree(static_cast<uint32_t>(i), Float4x4::Identity());
        else if (!m_transforms[record.parent.index].dirty)
            UpdateSubtree(static_cast<uint32_t>(i), m_transforms[record.parent.index].world);
        // A dirty parent's own pass reaches this entity.
    }
}

void Scene::UpdateSubtree(uint32_t root, const Float4x4& parentWorld)
{
    // Pre-order, so every parent's new matrix is in place before its children read it. Children
    // are recomputed whether or not they were dirty.
    TransformData* base = m_transforms.Data();
    EntityHandle current{root, m_slots[root].generation};
    while (!current.IsNull())
    {
        TransformData& record = base[current.index];
        // The walk reaches the siblings after this subtree; fetch their records early.
        if (!record.nextSibling.IsNull())
            __builtin_prefetch(&base[record.nextSibling.index]);
        const Float4x4& parent = current.index == root ? parentWorld : base[record.parent.index].world;
        record.previousWorld = record.world;
        record.world = record.local.ToMatrix() * parent;
        record.dirty = 0;
        record.updatedThisFrame = 1;
        m_transformsUpdated.PushBack(current.index);
        current = NextInSubtree(current, root, true);
    }
}

void Scene::ApplyWorldAsLocal(EntityHandle entity, const Float4x4& world)
{
    const TransformData& record = m_transforms[entity.index];
    const Float4x4 local = record.parent.IsNull() ? world : world * core::Inverse(ComposeWorldMatrix(record.parent));
    if (IsValid(entity))
        m_transforms[entity.index].local = Transform::FromMatrix(local);
    MarkDirty(entity);
}

} // namespace foundation::scene
