// Shared by the mesh resource tests, the mesh_asset fuzz target and its seeds: the test meshes, a
// content database over an in-memory file system in either encoding, and byte-exact comparisons of
// meshes and records together with the invariants every loaded mesh must satisfy.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/GeometryResource/MeshFactory.h"
#include "Foundation/Vfs/IFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace meshfixture {

using namespace foundation;
using geometry::SkinnedMesh;
using geometry::SkinnedMeshSource;
using geometry::StaticMesh;
using geometry::StaticMeshSource;
using geometry::StaticMeshVertex;
using geometry::SubMesh;

using MemoryFileSystem = test::MemoryFileSystem;

// A content database of ".xasset" envelopes in one encoding, with the mesh record types registered.
struct MeshWorld
{
    explicit MeshWorld(bool binary)
    {
        geometry::RegisterGeometryResourceTypes();
        types.Register(StaticMeshSource::StaticType(), core::kRuntimeTypeDomain);
        types.Register(SkinnedMeshSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<StaticMeshSource>(serializables);
        core::RegisterSerializable<SkinnedMeshSource>(serializables);
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), fs, binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory(),
            u8".xasset", serializables, types);
    }

    // A new asset holding `record` (its envelope written), or null when the write fails.
    content::Instance* Add(const std::string& name, StaticMeshSource& record)
    {
        ++next;
        const core::Guid id(0x6e5f000000000000ull | next, 0x8000000000000000ull | next);
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(
            id, core::StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()), *record.GetType());
        if (!instance || !instance->WriteObject(record).IsOk())
            return nullptr;
        return instance;
    }
    // The envelope file of an asset.
    std::vector<uint8_t>& EnvelopeOf(const content::Instance& instance)
    {
        return fs.files[MemoryFileSystem::Key(instance.EnvelopePath().GetView())];
    }

    MemoryFileSystem fs;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<content::ContentDatabase> db;
    uint64_t next = 0;
};

inline StaticMeshVertex Vertex(float x, float y, float z, float u, float v, uint32_t color)
{
    StaticMeshVertex vertex;
    vertex.position = {x, y, z};
    vertex.normal = {0.0f, 0.0f, 1.0f};
    vertex.uv = {u, v};
    vertex.color = color;
    vertex.tangent = {1.0f, 0.0f, 0.0f, -1.0f};
    return vertex;
}

// A quad of two triangles with two sub-meshes and three levels of detail.
inline void FillQuad(StaticMesh& mesh)
{
    mesh.name = core::String(u8"quad");
    mesh.vertices.PushBack(Vertex(0, 0, 0, 0, 0, 0xff0000ffu));
    mesh.vertices.PushBack(Vertex(2, 0, 0, 1, 0, 0xff00ff00u));
    mesh.vertices.PushBack(Vertex(0, 3, 0, 0, 1, 0xffff0000u));
    mesh.vertices.PushBack(Vertex(2, 3, -1, 1, 1, 0x80808080u));
    mesh.indices.Resize(6);
    mesh.indices.AddTriangle(0, 1, 2);
    mesh.indices.AddTriangle(2, 1, 3);
    mesh.subMeshes.PushBack(SubMesh{0, 3, 1, 0});
    mesh.subMeshes.PushBack(SubMesh{3, 3, 2, 4});
    mesh.lodCount = 3;
    mesh.lodSubMeshes.PushBack(SubMesh{0, 3, 1, 0});
    mesh.lodSubMeshes.PushBack(SubMesh{3, 0, 2, 4});
    mesh.lodSubMeshes.PushBack(SubMesh{0, 0, 1, 0});
    mesh.lodSubMeshes.PushBack(SubMesh{0, 3, 2, 4});
    mesh.lodCoverage.PushBack(1.0f);
    mesh.lodCoverage.PushBack(0.5f);
    mesh.lodCoverage.PushBack(0.25f);
    mesh.CalculateBounds();
}

// A skinned triangle on skeleton 2.
inline void FillSkinnedTriangle(SkinnedMesh& mesh)
{
    mesh.name = core::String(u8"arm");
    mesh.vertices.PushBack(Vertex(0, 0, 0, 0, 0, 0xffffffffu));
    mesh.vertices.PushBack(Vertex(1, 0, 0, 1, 0, 0xffffffffu));
    mesh.vertices.PushBack(Vertex(0, 1, 0, 0, 1, 0xffffffffu));
    mesh.indices.Resize(3);
    mesh.indices.AddTriangle(0, 1, 2);
    mesh.subMeshes.PushBack(SubMesh{0, 3, 0, 0});
    for (uint16_t i = 0; i < 3; ++i)
    {
        geometry::VertexSkinning skin;
        skin.joints[0] = i;
        skin.joints[1] = uint16_t(i + 300);
        skin.weights[0] = 0.75f;
        skin.weights[1] = 0.25f;
        mesh.skinning.PushBack(skin);
    }
    mesh.skeletonIndex = 2;
    mesh.CalculateBounds();
}

template <typename T>
bool SameBytes(const core::Array<T>& a, const core::Array<T>& b)
{
    return a.Size() == b.Size() &&
           (a.IsEmpty() || std::memcmp(static_cast<const void*>(a.Data()), static_cast<const void*>(b.Data()),
                                       a.Size() * sizeof(T)) == 0);
}

// Bit for bit, except that any NaN equals any NaN: the text encoding keeps no NaN payloads.
inline bool SameFloats(const core::Array<float>& a, const core::Array<float>& b)
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (!(a[i] != a[i] && b[i] != b[i]) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return false;
    return true;
}

inline bool SameSubMeshes(const core::Array<SubMesh>& a, const core::Array<SubMesh>& b)
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (a[i].start != b[i].start || a[i].count != b[i].count || a[i].material != b[i].material ||
            a[i].primitive != b[i].primitive)
            return false;
    return true;
}

// Everything but the uid, byte for byte (the bounds included).
inline bool SameMesh(const StaticMesh& a, const StaticMesh& b)
{
    if (a.name != b.name || !SameBytes(a.vertices, b.vertices) || a.IndexCount() != b.IndexCount() ||
        a.indices.GetFormat() != b.indices.GetFormat() || !SameSubMeshes(a.subMeshes, b.subMeshes) ||
        std::memcmp(&a.bounds, &b.bounds, sizeof(a.bounds)) != 0 || a.lodCount != b.lodCount ||
        !SameSubMeshes(a.lodSubMeshes, b.lodSubMeshes) || !SameFloats(a.lodCoverage, b.lodCoverage) ||
        a.IsSkinned() != b.IsSkinned())
        return false;
    if (a.IndexCount() != 0 && std::memcmp(a.indices.RawData(), b.indices.RawData(), a.indices.DataSize()) != 0)
        return false;
    // IsSkinned rather than a cast: the compiler sees through it for meshes known to be static.
    if (!a.IsSkinned())
        return true;
    const auto& sa = static_cast<const SkinnedMesh&>(a);
    const auto& sb = static_cast<const SkinnedMesh&>(b);
    return SameBytes(sa.skinning, sb.skinning) && sa.skeletonIndex == sb.skeletonIndex;
}

inline bool SameRecord(const StaticMeshSource& a, const StaticMeshSource& b)
{
    if (a.name != b.name || !SameBytes(a.vertexBlob, b.vertexBlob) || !SameBytes(a.indexData, b.indexData) ||
        !SameBytes(a.subStart, b.subStart) || !SameBytes(a.subCount, b.subCount) ||
        !SameBytes(a.subMaterial, b.subMaterial) || !SameBytes(a.subPrim, b.subPrim) || a.lodCount != b.lodCount ||
        !SameBytes(a.lodStart, b.lodStart) || !SameBytes(a.lodIndexCount, b.lodIndexCount) ||
        !SameFloats(a.lodCoverage, b.lodCoverage) || a.GetType() != b.GetType())
        return false;
    const auto* sa = core::Cast<SkinnedMeshSource>(&a);
    const auto* sb = core::Cast<SkinnedMeshSource>(&b);
    return !sa || (sb && SameBytes(sa->skinningBlob, sb->skinningBlob) && sa->skeletonIndex == sb->skeletonIndex);
}

inline bool RangesInside(const core::Array<SubMesh>& subs, uint64_t indexCount)
{
    for (const SubMesh& sub : subs)
        if (sub.start < 0 || sub.count < 0 || uint64_t(sub.start) + uint64_t(sub.count) > indexCount)
            return false;
    return true;
}

// What the GPU and the renderer may rely on in every mesh a factory returns: every draw range
// inside the indices, every index inside the vertices, the levels consistent, one skinning entry
// per vertex.
inline bool InvariantsHold(const StaticMesh& mesh)
{
    if (!RangesInside(mesh.subMeshes, mesh.IndexCount()) || !RangesInside(mesh.lodSubMeshes, mesh.IndexCount()))
        return false;
    if (mesh.VertexCount() != 0)
        for (uint32_t i = 0; i < mesh.IndexCount(); ++i)
            if (mesh.indices.Get(i) >= mesh.VertexCount())
                return false;
    if (mesh.lodCount == 0)
        return false;
    if (mesh.lodCount == 1 && (!mesh.lodSubMeshes.IsEmpty() || !mesh.lodCoverage.IsEmpty()))
        return false;
    if (mesh.lodCount > 1 && (mesh.lodCoverage.Size() != mesh.lodCount ||
                              mesh.lodSubMeshes.Size() != mesh.subMeshes.Size() * (mesh.lodCount - 1)))
        return false;
    return !mesh.IsSkinned() || mesh.SkinningStream().Size() == mesh.VertexCount();
}

} // namespace meshfixture
