// CPU meshes: the fixed 52-byte vertex that goes to the GPU unchanged, the per-vertex skinning
// record of the second vertex stream, sub-meshes (an index range with a material slot), and the
// reference-counted StaticMesh and SkinnedMesh that hold them together with levels of detail and
// bounds. Normal and tangent generation for procedural and imported meshes lives here too.
//
// Not here: loading from cooked assets (GeometryResource), GPU upload (the renderer's mesh cache,
// which keys its pools by the mesh uid).
//
// Ownership and threads: a mesh is filled once after construction, on whichever thread builds it
// (resource workers do), and is read-only for its users afterwards, read without locks. The uid
// never changes. NextUid is the only shared state and is atomic.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Color32.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Geometry/IndexBuffer.h"

#include <cstddef>
#include <cstdint>

namespace foundation::geometry {

using core::Float2;
using core::Float3;
using core::Float4;

// The engine's one mesh vertex; the pipelines' "mesh" vertex layout describes exactly these bytes
// (shader locations 0 to 4 in field order), so the layout is pinned below.
struct StaticMeshVertex
{
    Float3 position{0.0f, 0.0f, 0.0f};
    Float3 normal{0.0f, 1.0f, 0.0f};
    Float2 uv{0.0f, 0.0f};
    uint32_t color = 0xFFFFFFFFu;         // a packed Color32: r in the low byte; opaque white
    Float4 tangent{1.0f, 0.0f, 0.0f, 1.0f}; // direction, then handedness (+1 or -1) in w
};

static_assert(sizeof(StaticMeshVertex) == 52, "the vertex stride the pipelines use");
static_assert(offsetof(StaticMeshVertex, position) == 0);
static_assert(offsetof(StaticMeshVertex, normal) == 12);
static_assert(offsetof(StaticMeshVertex, uv) == 24);
static_assert(offsetof(StaticMeshVertex, color) == 32);
static_assert(offsetof(StaticMeshVertex, tangent) == 36);

// One per vertex of a skinned mesh: the second vertex stream, uploaded unchanged.
//
// Joint indices are four u16 in bytes 0 to 7, joint j at bytes 2j and 2j + 1 (little-endian). The
// pipelines bind those 8 bytes as two u32 (location 6), so the skinning shader unpacks joint 0 from
// the low half of the first u32, joint 1 from its high half, joints 2 and 3 likewise from the
// second; the asset cooker writes the same packing. Weights are four f32 at bytes 8 to 23
// (location 7), in the order of the joints.
struct VertexSkinning
{
    uint16_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
};

static_assert(sizeof(VertexSkinning) == 24, "the skinning stream stride the pipelines use");
static_assert(offsetof(VertexSkinning, joints) == 0);
static_assert(offsetof(VertexSkinning, weights) == 8);

// One draw: `count` indices from `start` with one material slot. The primitive kind is the
// renderer's to interpret; the mesh only carries it.
struct SubMesh
{
    int32_t start = 0;
    int32_t count = 0;
    int32_t material = 0;
    uint8_t primitive = 0;
};

class StaticMesh : public core::Object
{
public:
    StaticMesh() noexcept : m_uid(NextUid()) {}
    ~StaticMesh() override = default;
    StaticMesh(const StaticMesh&) = delete;
    StaticMesh& operator=(const StaticMesh&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    virtual bool IsSkinned() const noexcept { return false; }
    // The second vertex stream; empty for a static mesh.
    virtual core::Span<const VertexSkinning> SkinningStream() const noexcept { return {}; }
    // Empties the mesh in place for refilling: name, vertices, indices, sub-meshes and levels go,
    // bounds become the empty box and lodCount 1; the uid and every allocation stay.
    virtual void ClearForReload();

    // "StaticMesh" in "rtti::geometry", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    uint64_t Uid() const noexcept { return m_uid; }
    // Moves on at every ClearForReload, so a copy of the contents (the renderer's GPU upload)
    // made before a reload is known to be stale even though the uid stays.
    uint32_t ContentRevision() const noexcept { return m_contentRevision; }
    uint32_t VertexCount() const noexcept { return uint32_t(vertices.Size()); }
    uint32_t IndexCount() const noexcept { return indices.Count(); }
    // Null without vertices.
    const StaticMeshVertex* VertexData() const noexcept { return vertices.IsEmpty() ? nullptr : vertices.Data(); }
    uint32_t VertexDataSize() const noexcept { return uint32_t(vertices.Size() * sizeof(StaticMeshVertex)); }

    // The draw list of a level: level 0 (or any level of a mesh without usable levels) is the
    // sub-mesh list; a level past the last answers the last; a LOD list too short for the level
    // answers level 0.
    core::Span<const SubMesh> SubMeshesForLod(uint32_t level) const noexcept;
    // Indices / 3 when the mesh has indices, else vertices / 3.
    uint32_t TriangleCount() const noexcept;
    // The vertex at corner `corner` (0 to 2) of a triangle: through the index buffer when there
    // are indices, else triangle x 3 + corner itself.
    uint32_t Corner(uint32_t triangle, uint32_t corner) const noexcept;
    // The zero box without vertices, else the box around every position.
    void CalculateBounds() noexcept;

    // Area-weighted vertex normals from the triangles; a vertex no triangle gives a direction keeps
    // (0, 1, 0). Nothing with fewer than 3 corners.
    void GenerateNormals();
    // Tangent frames from positions, unit normals and uvs, handedness in w; vertices without a
    // texture direction get DefaultTangent of their normal. Nothing with fewer than 3 corners.
    void GenerateTangents();
    // The same over outside vertices and a 32-bit index list (size / 3 triangles).
    static void GenerateTangents(core::Span<StaticMeshVertex> vertices, core::Span<const uint32_t> indices);
    // A unit vector perpendicular to the normal, chosen without any texture mapping.
    static Float3 DefaultTangent(Float3 normal) noexcept;

    // Process-wide and atomic; the first mesh gets 1.
    static uint64_t NextUid() noexcept;
    // Each channel truncate(clamp(c, 0, 1) x 255), r in the low byte.
    static uint32_t PackColor(Float4 color) noexcept;
    static uint32_t PackColor(core::Color32 color) noexcept { return color.ToU32(); }

    core::String name;
    core::Array<StaticMeshVertex> vertices;
    IndexBuffer indices{IndexBuffer::Format::Uint32};
    core::Array<SubMesh> subMeshes; // level 0
    core::AABB bounds = core::AABB::Empty();
    uint32_t lodCount = 1; // levels including level 0
    // Levels 1 to lodCount - 1, level after level, each as long as subMeshes and in its order.
    core::Array<SubMesh> lodSubMeshes;
    core::Array<float> lodCoverage; // one screen coverage per level

private:
    uint64_t m_uid;
    uint32_t m_contentRevision = 0;
};

class SkinnedMesh final : public StaticMesh
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    bool IsSkinned() const noexcept override { return true; }
    core::Span<const VertexSkinning> SkinningStream() const noexcept override
    {
        return core::Span<const VertexSkinning>(skinning.Data(), skinning.Size());
    }
    // As the base, plus an empty stream, skeleton index -1 and no highest joint.
    void ClearForReload() override;

    // "SkinnedMesh" in "rtti::geometry", base StaticMesh.
    static core::TypeInfo const& StaticType() noexcept;

    // Null when the stream is empty.
    const VertexSkinning* SkinningData() const noexcept { return skinning.IsEmpty() ? nullptr : skinning.Data(); }
    uint32_t SkinningDataSize() const noexcept { return uint32_t(skinning.Size() * sizeof(VertexSkinning)); }

    // Sets highestJoint from the stream; whoever fills the stream calls it.
    void RecordHighestJoint() noexcept;

    core::Array<VertexSkinning> skinning; // one per vertex
    int32_t skeletonIndex = -1;           // -1: no skeleton node given
    // The highest joint index any vertex names (its weight aside), -1 without a stream: a
    // palette of fewer matrices would make the shader read past it.
    int32_t highestJoint = -1;
};

// Both mesh types in the run-time domain of the global type registry; once per process.
void RegisterGeometryTypes();

} // namespace foundation::geometry
