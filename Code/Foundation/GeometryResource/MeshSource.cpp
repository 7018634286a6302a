/*
 * Converts meshes to and from flat asset records. FromMesh copies a mesh into the record's arrays
 * and the serialize methods move them through a serializer by key; on the way back Fault checks
 * the record and FillStatic or FillSkinned rebuilds the mesh. Vertices and skinning travel as the
 * raw bytes of their structs, so changing either layout changes the stored data. Bounds and the
 * highest joint are not stored but computed while filling.
 */
#include "Foundation/GeometryResource/MeshSource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <cstring>

namespace foundation::geometry {

using namespace core;

namespace {

constexpr uint64_t kVertexBytes = sizeof(StaticMeshVertex);
constexpr uint64_t kSkinningBytes = sizeof(VertexSkinning);

// The largest index in one pass without a branch per element: two vectors of four running maxima
// (the compilers' vector extension, SSE2 on every x86-64), so checking 3 million indices runs at
// the speed of reading them.
uint32_t MaxIndex(const uint32_t* values, uint64_t count) noexcept
{
    typedef uint32_t Lanes __attribute__((vector_size(16)));
    Lanes a = {0, 0, 0, 0};
    Lanes b = {0, 0, 0, 0};
    uint64_t i = 0;
    // With 11 values, one round takes 8 and the scalar loop below takes the other 3.
    for (; i + 8 <= count; i += 8)
    {
        Lanes x, y;
        // Copied with memcpy because the values need only 4-byte alignment, while a read through a
        // Lanes pointer would assume 16.
        std::memcpy(&x, values + i, sizeof(x));
        std::memcpy(&y, values + i + 4, sizeof(y));
        a = x > a ? x : a;
        b = y > b ? y : b;
    }
    a = b > a ? b : a;
    uint32_t m = 0;
    for (int lane = 0; lane < 4; ++lane)
        m = a[lane] > m ? a[lane] : m;
    for (; i < count; ++i)
        m = values[i] > m ? values[i] : m;
    return m;
}

// Whether every range [start, start + count) lies inside `indexCount` indices. The sum is taken in
// 64 bits: two i32 near 2^31 must not wrap back below the limit.
bool RangesInside(const Array<int32_t>& starts, const Array<int32_t>& counts, uint64_t indexCount) noexcept
{
    // The counts must be at least as long as the starts, which both callers check first. Negative
    // values are refused before the cast to unsigned. A range may end exactly at the limit: start
    // 6 and count 3 fit in 9 indices.
    for (uint64_t i = 0; i < starts.Size(); ++i)
        if (starts[i] < 0 || counts[i] < 0 || uint64_t(int64_t(starts[i]) + int64_t(counts[i])) > indexCount)
            return false;
    return true;
}

// Element by element into reserved storage: the element types have default values, and a
// resize would write them all just before the copy overwrites them. Each slot's defaults are
// dead stores under the copy, which the compiler drops.
template <typename T, typename Visit>
void CopyBytes(Array<T>& out, const Array<uint8_t>& bytes, uint64_t count, Visit&& visit)
{
    // Cleared first, so a failed allocation leaves the array empty instead of holding old
    // elements.
    out.Clear();
    out.Reserve(count);
    if (out.Capacity() < count)
        return; // the allocation failed and was reported
    const uint8_t* in = bytes.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        T& slot = out.EmplaceBack();
        std::memcpy(static_cast<void*>(&slot), in + i * sizeof(T), sizeof(T));
        visit(slot);
    }
}

template <typename T>
void CopyToBlob(Array<uint8_t>& blob, const Array<T>& elements)
{
    const uint64_t size = elements.Size() * sizeof(T);
    blob.Clear();
    blob.ResizeForOverwrite(size);
    if (blob.Size() == size && size != 0)
        std::memcpy(blob.Data(), static_cast<const void*>(elements.Data()), size);
}

} // namespace

TypeInfo const& StaticMeshSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<StaticMeshSource>("StaticMeshSource", "rtti::geometry", ISerializable::StaticType(), 5).Build();
    return s_type.info;
}

TypeInfo const& SkinnedMeshSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<SkinnedMeshSource>("SkinnedMeshSource", "rtti::geometry", StaticMeshSource::StaticType(), 4)
            .Build();
    return s_type.info;
}

void StaticMeshSource::SerializeStatic(ISerializer& s)
{
    s.Key("name");
    s.Text(name);
    KeyedArray(s, "vertexBlob", vertexBlob);
    KeyedArray(s, "indexData", indexData);
    KeyedArray(s, "subStart", subStart);
    KeyedArray(s, "subCount", subCount);
    KeyedArray(s, "subMaterial", subMaterial);
    KeyedArray(s, "subPrim", subPrim);
    KeyedScalar(s, "lodCount", lodCount);
    KeyedArray(s, "lodStart", lodStart);
    KeyedArray(s, "lodIndexCount", lodIndexCount);
    KeyedArray(s, "lodCoverage", lodCoverage);
}

void SkinnedMeshSource::Serialize(ISerializer& s)
{
    SerializeStatic(s);
    KeyedArray(s, "skinningBlob", skinningBlob);
    KeyedScalar(s, "skeletonIndex", skeletonIndex);
    // Checked on reading only, and only while the payload is good, so an earlier failure is not
    // reported over. Whole vertices count: 156 vertex bytes are 3 vertices and need exactly 72
    // skinning bytes.
    if (s.Mode() == SerializeMode::Read && s.IsPayloadOk() &&
        skinningBlob.Size() != (vertexBlob.Size() / kVertexBytes) * kSkinningBytes)
        s.FailPayload(ErrorCode::InvalidArgument);
}

// Null for a usable record, else a constant text for the first problem found. The length test
// comes first because the later ones read subCount at every subStart position. Levels of detail
// are not judged here: FillStatic drops an unusable set instead of refusing the mesh.
const char* StaticMeshSource::Fault() const noexcept
{
    // One sub-mesh per "subStart" entry: counts past them are never read, missing ones are a fault.
    if (subCount.Size() < subStart.Size())
        return "\"subCount\" has fewer entries than \"subStart\"";
    for (uint64_t i = 0; i < subStart.Size(); ++i)
        if (subStart[i] < 0 || subCount[i] < 0)
            return "a sub-mesh start or count is negative";
    if (!RangesInside(subStart, subCount, indexData.Size()))
        return "a sub-mesh reaches past the index data";
    const uint64_t vertexCount = vertexBlob.Size() / kVertexBytes;
    if (vertexCount == 0 && !indexData.IsEmpty())
        return "it has indices but no vertices";
    // The whole index list is checked, not just the sub-mesh ranges, so it also covers the
    // level-of-detail ranges into the same list. With 4 vertices, index 3 passes and 4 is refused.
    if (!indexData.IsEmpty() && MaxIndex(indexData.Data(), indexData.Size()) >= vertexCount)
        return "an index is not below the vertex count";
    return nullptr;
}

Status StaticMeshSource::FillStatic(StaticMesh& mesh) const
{
    // Comes before any write, so a refused record leaves the mesh as it was.
    if (Fault())
        return Status(ErrorCode::InvalidArgument);

    mesh.name = name;
    // The bounds are gathered while the vertices pass by: the same box CalculateBounds makes,
    // without a second walk over the vertices.
    AABB box = AABB::Empty();
    CopyBytes(mesh.vertices, vertexBlob, vertexBlob.Size() / kVertexBytes,
              [&box](const StaticMeshVertex& v) { box.Expand(v.position); });
    mesh.bounds = mesh.vertices.IsEmpty() ? AABB{} : box;
    mesh.indices.Assign(Span<const uint32_t>(indexData.Data(), indexData.Size()));

    mesh.subMeshes.Clear();
    mesh.subMeshes.Reserve(subStart.Size());
    // Missing materials and primitives become 0; unlike missing counts, they do not refuse the
    // record.
    for (uint64_t i = 0; i < subStart.Size(); ++i)
        mesh.subMeshes.PushBack(SubMesh{subStart[i], subCount[i], i < subMaterial.Size() ? subMaterial[i] : 0,
                                        i < subPrim.Size() ? subPrim[i] : uint8_t(0)});

    mesh.lodCount = 1;
    mesh.lodSubMeshes.Clear();
    mesh.lodCoverage.Clear();
    const uint64_t n = mesh.subMeshes.Size();
    const uint64_t levels = lodCount;
    // Levels are taken all or none. With 2 sub-meshes and 3 levels there must be 4 starts, 4
    // counts and 3 coverages. Testing levels >= 2 first keeps levels - 1 from wrapping, and the
    // equal lengths are needed before RangesInside reads both arrays.
    if (levels >= 2 && n >= 1 && lodStart.Size() == n * (levels - 1) && lodIndexCount.Size() == lodStart.Size() &&
        lodCoverage.Size() == levels && RangesInside(lodStart, lodIndexCount, indexData.Size()))
    {
        mesh.lodCount = lodCount;
        mesh.lodCoverage = lodCoverage;
        mesh.lodSubMeshes.Reserve(lodStart.Size());
        for (uint64_t j = 0; j < lodStart.Size(); ++j)
        {
            // Entries run level after level in sub-mesh order, so with 2 sub-meshes entry 3 takes
            // the material and primitive of sub-mesh 1.
            const SubMesh& base = mesh.subMeshes[j % n];
            mesh.lodSubMeshes.PushBack(SubMesh{lodStart[j], lodIndexCount[j], base.material, base.primitive});
        }
    }
    return Status();
}

Status SkinnedMeshSource::FillSkinned(SkinnedMesh& mesh) const
{
    const Status filled = FillStatic(mesh);
    if (!filled.IsOk())
        return filled;
    CopyBytes(mesh.skinning, skinningBlob, skinningBlob.Size() / kSkinningBytes, [](const VertexSkinning&) {});
    mesh.skeletonIndex = skeletonIndex;
    mesh.RecordHighestJoint();
    return Status();
}

void StaticMeshSource::FromMesh(const StaticMesh& mesh, StaticMeshSource& record)
{
    record.name = mesh.name;
    CopyToBlob(record.vertexBlob, mesh.vertices);
    const uint32_t indexCount = mesh.IndexCount();
    record.indexData.Clear();
    record.indexData.Resize(indexCount);
    // Get widens 16-bit indices, so the record holds 32-bit values whatever the mesh's format. The
    // second bound stops the loop if the resize fell short.
    for (uint32_t i = 0; i < indexCount && i < record.indexData.Size(); ++i)
        record.indexData[i] = mesh.indices.Get(i);
    record.subStart.Clear();
    record.subCount.Clear();
    record.subMaterial.Clear();
    record.subPrim.Clear();
    for (const SubMesh& sub : mesh.subMeshes)
    {
        record.subStart.PushBack(sub.start);
        record.subCount.PushBack(sub.count);
        record.subMaterial.PushBack(sub.material);
        record.subPrim.PushBack(sub.primitive);
    }
    record.lodCount = mesh.lodCount == 0 ? 1 : mesh.lodCount;
    record.lodStart.Clear();
    record.lodIndexCount.Clear();
    // Only the ranges are stored: FillStatic takes each level's material and primitive from level
    // 0, so values that differ there are not kept.
    for (const SubMesh& sub : mesh.lodSubMeshes)
    {
        record.lodStart.PushBack(sub.start);
        record.lodIndexCount.PushBack(sub.count);
    }
    record.lodCoverage = mesh.lodCoverage;
}

void SkinnedMeshSource::FromMesh(const SkinnedMesh& mesh, SkinnedMeshSource& record)
{
    StaticMeshSource::FromMesh(mesh, record);
    CopyToBlob(record.skinningBlob, mesh.skinning);
    record.skeletonIndex = mesh.skeletonIndex;
}

} // namespace foundation::geometry
