// Arbitrary bytes as the envelope of a mesh asset, the first byte choosing the encoding (odd:
// binary, even: XML), built by both mesh factories. Cooked meshes ship with games and mods and go
// to the GPU as they are, so building must end in a mesh or a null product, never a crash, a hang
// or an allocation sized by a claimed count; every mesh that loads must keep its draw ranges inside
// its indices and its indices inside its vertices, and the record written back from it must build
// the same mesh and write the same record again.
#include "../Tests/Foundation/GeometryResource/MeshFixture.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace meshfixture;

namespace {

using fuzz::Check;

template <typename Factory>
void BuildAndWriteBack(MeshWorld& world, content::Instance& asset)
{
    Factory factory(core::DefaultAllocator());
    core::RefPtr<core::Object> built = factory.BuildMesh(asset);
    if (!built)
        return;
    const StaticMesh* mesh = core::Cast<StaticMesh>(built.Get());
    Check(mesh != nullptr);
    Check(InvariantsHold(*mesh));
    if constexpr (std::is_same_v<Factory, geometry::SkinnedMeshFactory>)
        Check(mesh->IsSkinned());

    SkinnedMeshSource skinnedRecord;
    StaticMeshSource staticRecord;
    StaticMeshSource& record = mesh->IsSkinned() ? skinnedRecord : staticRecord;
    if (mesh->IsSkinned())
        SkinnedMeshSource::FromMesh(*core::Cast<SkinnedMesh>(mesh), skinnedRecord);
    else
        StaticMeshSource::FromMesh(*mesh, staticRecord);
    content::Instance* again = world.Add("again" + std::to_string(world.next), record);
    Check(again != nullptr);
    core::RefPtr<core::Object> rebuilt = factory.BuildMesh(*again);
    const StaticMesh* second = core::Cast<StaticMesh>(rebuilt.Get());
    Check(second != nullptr && SameMesh(*mesh, *second));

    SkinnedMeshSource skinnedAgain;
    StaticMeshSource staticAgain;
    StaticMeshSource& recordAgain = second->IsSkinned() ? skinnedAgain : staticAgain;
    if (second->IsSkinned())
        SkinnedMeshSource::FromMesh(*core::Cast<SkinnedMesh>(second), skinnedAgain);
    else
        StaticMeshSource::FromMesh(*second, staticAgain);
    Check(SameRecord(record, recordAgain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    MeshWorld world((data[0] & 1) != 0);
    content::Instance* asset =
        world.db->RootGroup().CreateInstanceWithId(core::Guid(1, 1), u8"fuzz", StaticMeshSource::StaticType());
    Check(asset != nullptr);
    world.EnvelopeOf(*asset).assign(data + 1, data + size);
    BuildAndWriteBack<geometry::StaticMeshFactory>(world, *asset);
    BuildAndWriteBack<geometry::SkinnedMeshFactory>(world, *asset);
    return 0;
}
