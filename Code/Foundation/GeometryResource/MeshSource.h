// The cooked form of meshes: StaticMeshSource and SkinnedMeshSource, one record per mesh asset with
// the vertex and skinning streams as raw blobs in their GPU layouts, the indices, the sub-mesh table
// as parallel arrays and the levels of detail; filling meshes from them and writing them from meshes.
//
// Cooked assets come from outside the player (games, mods): a record whose level-0 draw list would
// make the GPU read out of range is refused whole, while inconsistent level arrays only reduce the
// mesh to level 0. Nothing here logs; the factories name the refused asset (MeshFactory.h).
//
// Threads: a record is read and used by one thread at a time; filling touches only the record and
// the mesh, so it runs on resource workers.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Geometry/Mesh.h"

#include <cstdint>

namespace foundation::geometry {

// Keys in serialized order: "name", "vertexBlob", "indexData", "subStart", "subCount",
// "subMaterial", "subPrim", "lodCount", "lodStart", "lodIndexCount", "lodCoverage".
class StaticMeshSource : public core::ISerializable
{
public:
    void Serialize(core::ISerializer& s) override { SerializeStatic(s); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "StaticMeshSource" in "rtti::geometry", base ISerializable, data version 5.
    static core::TypeInfo const& StaticType() noexcept;

    // The keys of this record, written or read in order.
    void SerializeStatic(core::ISerializer& s);

    // Why the level-0 sub-meshes or the indices cannot be drawn safely, or null when they can:
    // "subCount" and "subStart" of different lengths, a negative start or count, a range past the
    // index data, or (with vertices) an index not below the vertex count.
    const char* Fault() const noexcept;
    // Fills the mesh: name, vertices (vertexBlob size / 52, extra bytes ignored), indices in the
    // mesh's own index format, level-0 sub-meshes (missing materials and primitives 0), the levels
    // when every level array is consistent (otherwise level 0 only), then the bounds.
    // InvalidArgument, leaving the mesh as it was, when Fault() names a fault.
    core::Status FillStatic(StaticMesh& mesh) const;
    // The reverse, for the tools that write cooked meshes: 16-bit indices are widened, lodCount 0
    // is written as 1.
    static void FromMesh(const StaticMesh& mesh, StaticMeshSource& record);

    core::String name;
    core::Array<uint8_t> vertexBlob; // consecutive 52-byte StaticMeshVertex records
    core::Array<uint32_t> indexData;
    core::Array<int32_t> subStart;
    core::Array<int32_t> subCount; // one per subStart entry
    core::Array<int32_t> subMaterial; // missing entries mean 0
    core::Array<uint8_t> subPrim;     // missing entries mean 0
    uint32_t lodCount = 1;
    core::Array<int32_t> lodStart; // levels 1 to lodCount - 1, level after level
    core::Array<int32_t> lodIndexCount;
    core::Array<float> lodCoverage; // lodCount entries
};

// All keys of StaticMeshSource, then "skinningBlob" and "skeletonIndex". Reading fails the payload
// with InvalidArgument when the skinning blob is not exactly 24 bytes per vertex.
class SkinnedMeshSource final : public StaticMeshSource
{
public:
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SkinnedMeshSource" in "rtti::geometry", base StaticMeshSource, data version 4.
    static core::TypeInfo const& StaticType() noexcept;

    // FillStatic, then the skinning stream (skinningBlob size / 24 entries) and the skeleton index.
    core::Status FillSkinned(SkinnedMesh& mesh) const;
    static void FromMesh(const SkinnedMesh& mesh, SkinnedMeshSource& record);

    core::Array<uint8_t> skinningBlob; // consecutive 24-byte VertexSkinning records
    int32_t skeletonIndex = -1;
};

} // namespace foundation::geometry
