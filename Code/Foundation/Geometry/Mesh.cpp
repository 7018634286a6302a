/*
 * Hands out mesh uids, empties meshes for refilling, answers draw-list and triangle queries, and
 * computes bounds and the highest joint. The queries read the public arrays as they stand, while
 * bounds and highestJoint are stored results that go stale when positions or joints change, until
 * they are computed again. A mesh without indices is read as consecutive vertex triples.
 */
#include "Foundation/Geometry/Mesh.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <atomic>
#include <mutex>

namespace foundation::geometry {

using namespace core;

namespace {

// The last uid handed out, 0 before the first mesh. Relaxed order is enough because the counter
// publishes no other data; only the add itself has to be atomic.
std::atomic<uint64_t> g_lastUid{0};

uint8_t UnitByte(float c) noexcept
{
    // Written so that NaN lands on 0 like a negative value.
    const float clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    // Truncates rather than rounds: 0.5 gives 127, and only an input of 1 or more gives 255.
    return uint8_t(clamped * 255.0f);
}

} // namespace

TypeInfo const& StaticMesh::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<StaticMesh>("StaticMesh", "rtti::geometry", Object::StaticType()).Build();
    return s_type.info;
}

TypeInfo const& SkinnedMesh::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<SkinnedMesh>("SkinnedMesh", "rtti::geometry", StaticMesh::StaticType()).Build();
    return s_type.info;
}

uint64_t StaticMesh::NextUid() noexcept { return g_lastUid.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t StaticMesh::PackColor(Float4 color) noexcept
{
    return Color32(UnitByte(color.x), UnitByte(color.y), UnitByte(color.z), UnitByte(color.w)).ToU32();
}

void StaticMesh::ClearForReload()
{
    ++m_contentRevision;
    name.Clear();
    vertices.Clear();
    indices.Clear();
    subMeshes.Clear();
    bounds = AABB::Empty();
    lodCount = 1;
    lodSubMeshes.Clear();
    lodCoverage.Clear();
}

void SkinnedMesh::ClearForReload()
{
    StaticMesh::ClearForReload();
    skinning.Clear();
    skeletonIndex = -1;
    highestJoint = -1;
}

void SkinnedMesh::RecordHighestJoint() noexcept
{
    int32_t highest = -1;
    // A vertex left at its defaults names joint 0, so a non-empty stream gives at least 0.
    for (const VertexSkinning& vertex : skinning)
        for (uint16_t joint : vertex.joints)
            highest = joint > highest ? int32_t(joint) : highest;
    highestJoint = highest;
}

Span<const SubMesh> StaticMesh::SubMeshesForLod(uint32_t level) const noexcept
{
    const Span<const SubMesh> base(subMeshes.Data(), subMeshes.Size());
    const uint64_t n = subMeshes.Size();
    if (level == 0 || lodCount < 2 || n == 0)
        return base;
    const uint64_t effective = level < lodCount - 1 ? level : lodCount - 1;
    // Level 1 sits at offset 0, since level 0 lives in subMeshes. With 2 sub-meshes and lodCount
    // 3, level 5 is held to 2 and start is 2, so entries 2 and 3 are returned.
    const uint64_t start = (effective - 1) * n;
    if (lodSubMeshes.Size() < start + n)
        return base;
    return Span<const SubMesh>(lodSubMeshes.Data() + start, n);
}

uint32_t StaticMesh::TriangleCount() const noexcept
{
    return IndexCount() != 0 ? IndexCount() / 3 : VertexCount() / 3;
}

uint32_t StaticMesh::Corner(uint32_t triangle, uint32_t corner) const noexcept
{
    const uint32_t k = triangle * 3 + corner;
    return IndexCount() != 0 ? indices.Get(k) : k;
}

void StaticMesh::CalculateBounds() noexcept
{
    if (vertices.IsEmpty())
    {
        bounds = AABB{};
        return;
    }
    // A local box: the loop stays in registers instead of writing the member every vertex.
    AABB box = AABB::Empty();
    for (const StaticMeshVertex& v : vertices)
        box.Expand(v.position);
    bounds = box;
}

void RegisterGeometryTypes()
{
    static std::once_flag s_once;
    // Concurrent callers wait for the first to finish, so both types are registered on return.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(StaticMesh::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SkinnedMesh::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::geometry
