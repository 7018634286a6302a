// Scene transforms: local transforms, cached world matrices and their once-per-update rebuild.
#include "Foundation/Scene/Scene.h"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace foundation::scene {

using core::Float4x4;
using core::Transform;

namespace {

// out = local.ToMatrix() * parent, written in place, for a parent whose fourth column is
// (0, 0, 0, 1), which every world matrix is (a product of affine local matrices). The local
// matrix's rows 0-2 end in 0 and its row 3 in 1, so those terms are left out: each row is
// l0*p0 + l1*p1 + l2*p2 (+ p3 for row 3), summed in the scalar product's order, four columns at a
// time. The result equals the scalar product exactly, up to the sign of a zero the dropped
// zero terms would have turned positive.
inline void ComposeLocalWithParent(const Transform& local, const Float4x4& parent, Float4x4& out) noexcept
{
#if defined(__SSE2__)
    const float x = local.rotation.x, y = local.rotation.y, z = local.rotation.z, w = local.rotation.w;
    const __m128 p0 = _mm_loadu_ps(parent.m[0]);
    const __m128 p1 = _mm_loadu_ps(parent.m[1]);
    const __m128 p2 = _mm_loadu_ps(parent.m[2]);
    const __m128 p3 = _mm_loadu_ps(parent.m[3]);
    const auto row = [&](float l0, float l1, float l2) {
        __m128 r = _mm_mul_ps(_mm_set1_ps(l0), p0);
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(l1), p1));
        return _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(l2), p2));
    };
    _mm_storeu_ps(out.m[0], row((1.0f - 2.0f * (y * y + z * z)) * local.scale.x, 2.0f * (x * y + w * z) * local.scale.x,
                                2.0f * (x * z - w * y) * local.scale.x));
    _mm_storeu_ps(out.m[1], row(2.0f * (x * y - w * z) * local.scale.y, (1.0f - 2.0f * (x * x + z * z)) * local.scale.y,
                                2.0f * (y * z + w * x) * local.scale.y));
    _mm_storeu_ps(out.m[2], row(2.0f * (x * z + w * y) * local.scale.z, 2.0f * (y * z - w * x) * local.scale.z,
                                (1.0f - 2.0f * (x * x + y * y)) * local.scale.z));
    _mm_storeu_ps(out.m[3], _mm_add_ps(row(local.position.x, local.position.y, local.position.z), p3));
#else
    out = local.ToMatrix() * parent;
#endif
}

// The start of an entity's transform record and its world matrix, which the visit reads first.
inline void PrefetchRecord(const Scene::TransformData* record, const Scene::WorldMatrix* world) noexcept
{
    __builtin_prefetch(record);
    __builtin_prefetch(world);
}

} // namespace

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

Float4x4 Scene::StaleWorldMatrix(EntityHandle entity) const
{
    return IsValid(entity) ? ComposeWorldMatrix(entity) : Float4x4::Identity();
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
    const uint64_t count = m_transforms.Size();
    for (uint32_t index = entity.index; index < count;)
    {
        if (m_dirtyFlags.Data()[index])
            return;
        MarkSubtreeDirty(index);
        const EntityHandle parent = m_transforms.Data()[index].parent;
        if (parent.IsNull())
            return;
        index = parent.index;
    }
}

inline void Scene::SetDirty(uint32_t index) noexcept
{
    TransformData& record = m_transforms.Data()[index];
    ++m_dirtyCount;
    m_listedClean -= record.updatedThisFrame;
    record.dirty = 1;
    m_dirtyFlags.Data()[index] = 1;
}

void Scene::MarkSubtreeDirty(uint32_t root)
{
    if (!m_dirtyFlags.Data()[root])
        SetDirty(root);
    if (m_dirtyRoots.Size() < m_transforms.Size())
        m_dirtyRoots.PushBack(root);
    else
        m_dirtyRootsOverflow = true;
    const EntityHandle first = m_transforms[root].firstChild;
    if (!IsValid(first))
        return;
    // Breadth first over child lists: each queued handle starts a sibling list still to mark, and
    // a list's member is read once, for its flag, its next sibling and its own list. The queue is
    // known ahead of the walk, so records are fetched well before they are needed, where a
    // depth-first walk would wait on every step down. Each entity starts at most one list, so the
    // queue never outgrows the slot count.
    // The queue's storage is kept at the slot count (its size is that room, not what is queued).
    TransformData* base = m_transforms.Data();
    uint8_t* dirty = m_dirtyFlags.Data();
    if (m_markQueue.Size() < m_transforms.Size())
        m_markQueue.Resize(m_transforms.Size());
    uint32_t* queue = m_markQueue.Data();
    const uint64_t room = m_markQueue.Size();
    uint64_t queued = 0;
    queue[queued++] = first.index;
    for (uint64_t head = 0; head < queued; ++head)
    {
        // The list 16 ahead gets its first member fetched; by 8 ahead that member has arrived
        // and names the second, which is fetched then.
        constexpr uint64_t kAhead = 16;
        if (head + kAhead < queued)
            __builtin_prefetch(&base[queue[head + kAhead]]);
        if (head + kAhead / 2 < queued)
        {
            const uint32_t second = base[queue[head + kAhead / 2]].nextSibling.index;
            if (second != EntityHandle::kNullIndex)
                __builtin_prefetch(&base[second]);
        }
        for (uint32_t index = queue[head]; index != EntityHandle::kNullIndex;)
        {
            const TransformData& record = base[index];
            if (!dirty[index])
            {
                SetDirty(index);
                if (!record.firstChild.IsNull() && queued < room)
                    queue[queued++] = record.firstChild.index;
            }
            index = record.nextSibling.index;
        }
    }
}

void Scene::UpdateTransforms()
{
    const uint64_t count = m_transforms.Size();
    if (count == 0)
        return;
    // Entities recomputed last time that are dirty now are recomputed again below, which sets
    // their flag and previous matrix anyway; only the clean ones need the pass.
    if (m_listedClean != 0)
    {
        const uint64_t listed = m_transformsUpdated.Size();
        const uint32_t* indices = m_transformsUpdated.Data();
        TransformData* base = m_transforms.Data();
        for (uint64_t i = 0; i < listed; ++i)
        {
            // The list follows the hierarchy, not memory: fetch a few records ahead.
            constexpr uint64_t kAhead = 8;
            if (i + kAhead < listed && indices[i + kAhead] < count)
                __builtin_prefetch(&base[indices[i + kAhead]]);
            const uint32_t index = indices[i];
            if (index >= count)
                continue;
            TransformData& record = base[index];
            record.updatedThisFrame = 0;
            if (!record.dirty && m_slots.Data()[index].alive)
                record.previousWorld = m_worlds.Data()[index].matrix;
        }
        m_listedClean = 0;
    }
    m_transformsUpdated.Clear();
    if (m_dirtyCount == 0)
    {
        m_dirtyRoots.Clear();
        m_dirtyRootsOverflow = false;
        return;
    }

    // The trees to rebuild start at dirty entities under no parent or a clean one, visited in
    // ascending slot order; a dirty parent's own pass reaches its children.
    // Every dirty entity is recomputed once (a dirty entity's subtree is dirty), so the list gets
    // room for that many up front and is cut to what was written at the end.
    m_transformsUpdated.Resize(m_dirtyCount);
    uint64_t written = 0;
    const uint8_t* dirty = m_dirtyFlags.Data();
    auto visit = [this, dirty, &written](uint64_t i) {
        if (!dirty[i] || !m_slots.Data()[i].alive)
            return;
        const TransformData& record = m_transforms.Data()[i];
        if (record.parent.IsNull())
            UpdateSubtree(static_cast<uint32_t>(i), Float4x4::Identity(), written);
        else if (!dirty[record.parent.index])
            UpdateSubtree(static_cast<uint32_t>(i), m_worlds.Data()[record.parent.index].matrix, written);
    };
    if (!m_dirtyRootsOverflow)
    {
        uint32_t* roots = m_dirtyRoots.Data();
        const uint64_t listedRoots = m_dirtyRoots.Size();
        std::sort(roots, roots + listedRoots);
        for (uint64_t i = 0; i < listedRoots && m_dirtyCount != 0; ++i)
            if (roots[i] < count && (i == 0 || roots[i] != roots[i - 1]))
                visit(roots[i]);
    }
    m_dirtyRoots.Clear();
    m_dirtyRootsOverflow = false;
    // A dirty tree whose start was not listed (an already dirty entity moved under a clean
    // parent, say) is still found here.
    for (uint64_t i = 0; i < count && m_dirtyCount != 0; ++i)
        visit(i);
    m_transformsUpdated.Resize(written);
}

void Scene::UpdateSubtree(uint32_t root, const Float4x4& parentWorld, uint64_t& written)
{
    // Pre-order, so every parent's new matrix is in place before its children read it. Children
    // are recomputed whether or not they were dirty. Links of live entities always name live
    // entities (they are cut when an entity goes), so the walk tests them for null and range only.
    const uint64_t count = m_transforms.Size();
    TransformData* base = m_transforms.Data();
    WorldMatrix* worlds = m_worlds.Data();
    uint8_t* dirty = m_dirtyFlags.Data();
    uint32_t* listed = m_transformsUpdated.Data();
    uint64_t room = m_transformsUpdated.Size();
    // Locals for the counters, so that the byte stores of the flags do not make them reload.
    uint64_t at = written;
    uint64_t cleaned = 0;
    uint64_t listedClean = 0;
    const auto Finish = [&](uint64_t listedCount, uint64_t cleanedCount, uint64_t cleanCount) {
        written = listedCount;
        m_dirtyCount -= cleanedCount;
        m_listedClean += cleanCount;
    };
    uint32_t index = root;
    for (;;)
    {
        TransformData& record = base[index];
        // The next visit is the first child or, for a leaf, most often the next sibling: fetch both
        // records while this one is composed.
        const uint32_t child = record.firstChild.index;
        if (child < count)
            PrefetchRecord(base + child, worlds + child);
        if (record.nextSibling.index < count)
            PrefetchRecord(base + record.nextSibling.index, worlds + record.nextSibling.index);
        const Float4x4& parent = index == root ? parentWorld : worlds[record.parent.index].matrix;
        Float4x4& world = worlds[index].matrix;
        record.previousWorld = world;
        ComposeLocalWithParent(record.local, parent, world);
        listedClean += !(record.updatedThisFrame && !record.dirty);
        cleaned += record.dirty;
        record.dirty = 0;
        dirty[index] = 0;
        record.updatedThisFrame = 1;
        if (at < room)
        {
            listed[at] = index;
        }
        else
        {
            m_transformsUpdated.PushBack(index);
            listed = m_transformsUpdated.Data();
            room = m_transformsUpdated.Size();
        }
        ++at;
        if (child < count)
        {
            index = child;
            continue;
        }
        // Up to the nearest ancestor, within the subtree, with a next sibling.
        for (uint32_t step = index;;)
        {
            if (step == root)
            {
                Finish(at, cleaned, listedClean);
                return;
            }
            const TransformData& up = base[step];
            if (up.nextSibling.index < count)
            {
                index = up.nextSibling.index;
                break;
            }
            step = up.parent.index;
            if (step >= count)
            {
                Finish(at, cleaned, listedClean);
                return;
            }
        }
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
