// Model manifests read through both encodings and loaded by the model factory: every listed asset
// bound, albedo textures wired into the materials, nodes and bounds copied; what fails to load
// leaves holes, never a failed model. Older manifests read at version 2 and are refused below it.
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/ModelResource/ModelFixture.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace foundation;
using model::ModelManifestSource;
using model::ModelNode;
using model::ModelResource;
using model_fixture::ModelWorld;

// The parameter picks the envelope encoding, true for binary and false for XML, and goes straight
// to the ModelWorld constructor, so each test below has to hold for both encodings with the same
// expectations.
class ModelAssets : public ::testing::TestWithParam<bool>
{
};

TEST_P(ModelAssets, AManifestBindsItsMeshesAndMaterialsAndWiresTheAlbedo)
{
    ModelWorld world(GetParam());
    content::Instance* quad = world.AddMesh("quad", false);
    content::Instance* arm = world.AddMesh("arm", true);
    content::Instance* checker = world.AddTexture("checker");
    // Both materials are made from this one record, so any difference between them after the load
    // comes from the albedo entry the manifest pairs with each.
    materials::MaterialSource plain = material_fixture::UnlitRecord(u8"plain");
    content::Instance* painted = world.AddMaterial("painted", plain);
    content::Instance* untextured = world.AddMaterial("untextured", plain);
    ASSERT_TRUE(quad && arm && checker && painted && untextured);

    // The fixture's manifest starts with two meshes and one material. The additions below leave
    // the parallel lists uneven on purpose: four mesh ids against two "meshSkinned" entries, and
    // three material ids against two albedo ids.
    ModelManifestSource manifest = model_fixture::Manifest(quad->Id(), arm->Id(), painted->Id(), checker->Id());
    manifest.meshGuids.PushBack(core::Guid(7, 7)); // no such mesh
    manifest.meshGuids.PushBack(arm->Id());        // no "meshSkinned" entry: bound as static
    manifest.materialGuids.PushBack(untextured->Id()); // nil albedo
    manifest.materialAlbedo.PushBack(core::Guid());
    manifest.materialGuids.PushBack(core::Guid(8, 8)); // no such material
    content::Instance* asset = world.assets.Add("model", manifest);
    ASSERT_NE(asset, nullptr);

    // Captures what is logged while the load meets the two ids that name no asset; the entries
    // themselves are not checked.
    test::LogRecorder quiet;
    ModelResource* model = world.BindModel(*asset);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->meshes.Size(), 4u);
    // Index 2 is left out because its id names no asset. The hole keeps its place, so index 3 is
    // still the second use of the arm and mesh indices stored in nodes keep their meaning.
    ASSERT_TRUE(model->meshes[0] && model->meshes[1] && model->meshes[3]);
    EXPECT_FALSE(model->meshes[0]->IsSkinned());
    EXPECT_TRUE(model->meshes[1]->IsSkinned());
    EXPECT_FALSE(model->meshes[2]);
    // These lists are copied at their manifest length and not padded to the four meshes, so a
    // reader that indexes them by mesh has to check the size first.
    EXPECT_EQ(model->meshSkinned.Size(), 2u);
    EXPECT_EQ(model->meshMaterial.Size(), 2u);

    ASSERT_EQ(model->materials.Size(), 3u);
    materials::Material* material = model->materials[0].Get();
    ASSERT_NE(material, nullptr);
    // Binding the same id again gives the object the model already uses, which is what lets the
    // checks below compare pointers. The handle returned here is a temporary; the raw pointer
    // stays valid after it because the model holds its own handle in albedoTextures.
    auto* texture = core::Cast<texture::Texture>(world.manager->Bind(texture::Texture::StaticType(), checker->Id())->Get());
    ASSERT_NE(texture, nullptr);
    const int64_t albedo = material->GetPropertyIndex(u8"AlbedoMap");
    // The index is signed and has to be checked before the cast below, where a negative value
    // would turn into a huge unsigned one. It also serves for the second material, which has the
    // same property layout.
    ASSERT_GE(albedo, 0);
    EXPECT_EQ(material->GetDefaultTexture(uint64_t(albedo)), texture->View());
    // Three materials but one texture: neither the nil albedo nor the absent entry adds an
    // element, so this list cannot be indexed by material.
    ASSERT_EQ(model->albedoTextures.Size(), 1u);
    EXPECT_EQ(model->albedoTextures[0]->Get(), texture);
    ASSERT_NE(model->materials[1].Get(), nullptr);
    EXPECT_EQ(model->materials[1].Get()->GetDefaultTexture(uint64_t(albedo)), nullptr);
    // A material that fails to load keeps its handle while its object is null, so callers must
    // test Get() and not the handle alone.
    EXPECT_EQ(model->materials[2].Get(), nullptr);
    EXPECT_TRUE(model->materials[2].Handle());

    EXPECT_FALSE(model->skeleton);
    ASSERT_EQ(model->nodes.Size(), 2u);
    EXPECT_TRUE(model->nodes[1].name == core::StringView(u8"arm"));
    EXPECT_EQ(model->nodes[1].parent, 0);
    EXPECT_FLOAT_EQ(model->nodes[1].t.z, 3.0f);
    EXPECT_FLOAT_EQ(model->nodes[1].r.y, 0.7071068f);
    EXPECT_FLOAT_EQ(model->nodes[1].s.x, 2.0f);
    EXPECT_EQ(model->nodes[1].mesh, 1);
    EXPECT_FLOAT_EQ(model->bounds.min.x, -1.0f);
    EXPECT_FLOAT_EQ(model->bounds.max.y, 3.0f);
}

TEST_P(ModelAssets, EveryManifestKeyReadsBackAndNodesStartFromTheirDefaults)
{
    const ModelNode node;
    EXPECT_EQ(node.parent, -1);
    EXPECT_EQ(node.mesh, -1);
    EXPECT_FLOAT_EQ(node.s.y, 1.0f);
    EXPECT_FLOAT_EQ(node.r.w, 1.0f);
    EXPECT_FLOAT_EQ(node.t.x, 0.0f);
    EXPECT_EQ(ModelManifestSource().skeletonParentNode, -2);

    ModelWorld world(GetParam());
    // None of these ids names an asset in this world. That is enough here, because ReadObject only
    // decodes the record and nothing is bound.
    ModelManifestSource manifest = model_fixture::Manifest(core::Guid(1, 1), core::Guid(1, 2), core::Guid(1, 3),
                                                           core::Guid(1, 4));
    // The fixture leaves these three keys at their defaults, so they are filled here to have a
    // value to compare after the round trip.
    manifest.collisionGuids.PushBack(core::Guid(2, 1));
    manifest.animationGuids.PushBack(core::Guid(2, 2));
    manifest.skeletonGuid = core::Guid(2, 3);
    content::Instance* asset = world.assets.Add("manifest", manifest);
    ASSERT_NE(asset, nullptr);
    const core::RefPtr<core::ISerializable> read = asset->ReadObject();
    const auto* back = core::Cast<ModelManifestSource>(read.Get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->meshGuids.Size(), 2u);
    EXPECT_EQ(back->meshSkinned[1], 1u);
    ASSERT_EQ(back->meshMaterialSlots.Size(), 1u);
    EXPECT_EQ(back->meshMaterialSlots[0].slots.Size(), 2u);
    EXPECT_TRUE(back->collisionGuids[0] == core::Guid(2, 1));
    EXPECT_TRUE(back->materialAlbedo[0] == core::Guid(1, 4));
    EXPECT_TRUE(back->skeletonGuid == core::Guid(2, 3));
    EXPECT_EQ(back->skeletonParentNode, 1);
    EXPECT_TRUE(back->animationGuids[0] == core::Guid(2, 2));
    ASSERT_EQ(back->nodes.Size(), 2u);
    // The root node sets only its name and mesh, so its parent of -1 and scale of 1 show that
    // untouched defaults survive the round trip as well.
    EXPECT_EQ(back->nodes[0].parent, -1);
    EXPECT_FLOAT_EQ(back->nodes[0].s.z, 1.0f);
    EXPECT_FLOAT_EQ(back->nodes[1].r.w, 0.7071068f);
    EXPECT_FLOAT_EQ(back->boundsMax.x, 2.0f);
}

// The instantiation covers every TEST_P of the fixture, including the one defined after it, and
// the generator ends the test names in Binary or Xml.
INSTANTIATE_TEST_SUITE_P(Encodings, ModelAssets, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Xml"; });

TEST_P(ModelAssets, AManifestGetsTheCookedSkeletonAndClipsItNames)
{
    ModelWorld world(GetParam());
    animation::SkeletonFactory skeletons{core::DefaultAllocator()};
    animation::AnimationClipFactory clips{core::DefaultAllocator()};
    // Both factories have to be registered before BindModel, since loading the model binds the
    // skeleton and the clips through this manager.
    world.manager->AddFactory(&skeletons);
    world.manager->AddFactory(&clips);
    animation::Skeleton arm(2);
    arm.Bones()[1].parent = 0;
    arm.Bones()[1].name = u8"forearm";
    animation::SkeletonSource skeletonRecord;
    animation::SkeletonSource::FromSkeleton(arm, skeletonRecord);
    animation::AnimationClip wave(u8"wave", 1.5f, true);
    // One key on bone 1 creates a single rotation track, the one counted after the load.
    wave.GetOrCreateRotationTrack(1)->keys.PushBack({0.0f, core::Quaternion::Identity, {}, {}});
    animation::AnimationClipSource clipRecord;
    animation::AnimationClipSource::FromClip(wave, clipRecord);
    content::Instance* skeleton = world.assets.Add("arm-skeleton", skeletonRecord);
    content::Instance* clip = world.assets.Add("wave", clipRecord);
    ASSERT_TRUE(skeleton && clip);

    // No meshes, materials or nodes are listed: a manifest with only a skeleton and clips still
    // loads.
    ModelManifestSource manifest;
    manifest.skeletonGuid = skeleton->Id();
    manifest.animationGuids.PushBack(clip->Id());
    manifest.animationGuids.PushBack(core::Guid(9, 9)); // no such clip
    content::Instance* asset = world.assets.Add("model", manifest);
    ASSERT_NE(asset, nullptr);
    test::LogRecorder quiet;
    ModelResource* model = world.BindModel(*asset);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->skeleton);
    auto* bound = core::Cast<animation::Skeleton>(model->skeleton->Get());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->FindBone(u8"forearm"), 1);
    ASSERT_EQ(model->animations.Size(), 2u);
    auto* boundClip = model->animations[0] ? core::Cast<animation::AnimationClip>(model->animations[0]->Get()) : nullptr;
    ASSERT_NE(boundClip, nullptr);
    EXPECT_EQ(boundClip->duration, 1.5f);
    EXPECT_EQ(boundClip->RotationTracks().Size(), 1u);
    // Either form of hole is accepted, a null handle or a handle without an object; only the
    // list's size and order are fixed.
    EXPECT_TRUE(!model->animations[1] || model->animations[1]->Get() == nullptr);
}

TEST(ModelManifestVersions, VersionTwoReadsWithoutTheSkeletonNodeAndVersionOneIsRefused)
{
    EXPECT_EQ(ModelManifestSource::StaticType().dataVersion, 3u);
    EXPECT_EQ(ModelManifestSource::StaticType().minDataVersion, 2u);
    // XML is required because ManifestAtVersion edits the envelope as text.
    ModelWorld world(false);
    ModelManifestSource manifest = model_fixture::Manifest(core::Guid(1, 1), core::Guid(1, 2), core::Guid(1, 3),
                                                           core::Guid());
    content::Instance* asset = world.assets.Add("old", manifest);
    ASSERT_NE(asset, nullptr);
    const std::vector<uint8_t> current = world.assets.Envelope(*asset);
    const std::string path = texture_fixture::MemoryFileSystem::Key(asset->EnvelopePath().GetView());

    const std::vector<uint8_t> two = model_fixture::ManifestAtVersion(current, 2);
    // An empty result would mean the version tag was not found; passing here also shows that the
    // version 1 rewrite below finds it.
    ASSERT_FALSE(two.empty());
    // Swaps the bytes stored under the asset's path, so the same instance reads the older record
    // on its next ReadObject.
    world.assets.fs.files[path] = std::make_shared<const std::vector<uint8_t>>(two);
    const core::RefPtr<core::ISerializable> read = asset->ReadObject();
    const auto* back = core::Cast<ModelManifestSource>(read.Get());
    ASSERT_NE(back, nullptr);
    // The fixture wrote 1 here. The rewrite removes that key, so -2 can only be the default of a
    // fresh record.
    EXPECT_EQ(back->skeletonParentNode, -2);
    EXPECT_EQ(back->nodes.Size(), 2u);

    world.assets.fs.files[path] = std::make_shared<const std::vector<uint8_t>>(model_fixture::ManifestAtVersion(current, 1));
    test::LogRecorder quiet;
    EXPECT_FALSE(asset->ReadObject());
    // A manifest that cannot be read gives no model at all, unlike an asset missing from its
    // lists, which only leaves a hole.
    EXPECT_EQ(world.BindModel(*asset), nullptr);
}

TEST(ModelRegistration, RegistersTheSkeletonAndClipRecordsAManifestNames)
{
    // Called here so the test also passes when run alone; the ModelWorld constructor makes the
    // same call for every world, so it has to tolerate repeats.
    model::RegisterModelResourceTypes();
    for (const core::TypeInfo* type : {&animation::SkeletonSource::StaticType(), &animation::AnimationClipSource::StaticType()})
    {
        // Comparing addresses shows that the id leads to this very TypeInfo and not to another
        // type with the same id. The serializable registry is checked separately, since reading a
        // record also needs an object created from its id.
        EXPECT_EQ(core::GlobalTypeRegistry().FindById(type->id), type);
        EXPECT_TRUE(core::GlobalSerializableRegistry().Create(type->id));
    }
    EXPECT_NE(core::GlobalTypeRegistry().FindById(animation::Skeleton::StaticType().id), nullptr);
}

} // namespace
