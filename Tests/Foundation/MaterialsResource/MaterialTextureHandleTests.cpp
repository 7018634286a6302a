// Materials keep the handles of their textures: a texture still loading when the material is built
// takes its slot once it is ready (and instances built before rebuild their bind groups), and a
// loaded texture stays valid while the material lives, even when its asset is unloaded.
#include "Foundation/MaterialsResource/MaterialAssetFixture.h"

#include "Foundation/Materials/System.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation;
using material_fixture::MaterialWorld;
using material_fixture::UnlitRecord;
using materials::Material;
using materials::MaterialSource;

// The texture entry of the last bind group: the uniform buffer, then AlbedoMap, then MainSampler.
rhi::TextureView* AlbedoEntry(const material_fixture::BindRecordingDevice& device)
{
    return device.lastEntries.size() == 3 ? device.lastEntries[1].textureView : nullptr;
}

TEST(MaterialTextureHandles, ATextureStillLoadingTakesItsSlotInTheNextPreparedFrame)
{
    core::JobSystem jobs(core::DefaultAllocator(), 2);
    MaterialWorld world(true, &jobs);
    content::Instance* checker = world.AddTexture("checker");
    MaterialSource record = UnlitRecord(u8"late");
    record.textureSlots.PushBack(core::String(u8"AlbedoMap"));
    record.textureIds.PushBack(checker->Id());
    content::Instance* asset = world.AddMaterial("late", record);

    materials::MaterialSystem system;
    ASSERT_EQ(system.Initialize(world.device), 0);
    {
        Material* material = nullptr;
        {
            resource::AsyncBindScope async(*world.manager);
            material = world.Bind(*asset);
        }
        ASSERT_NE(material, nullptr);
        EXPECT_TRUE(material->HasPendingTextures());
        materials::MaterialInstance instance(material);
        ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
        EXPECT_EQ(AlbedoEntry(world.device), system.WhiteTexture());

        const core::RefPtr<resource::ResourceHandle> texture =
            world.manager->Bind(texture::Texture::StaticType(), checker->Id());
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                world.manager->Pump(1.0);
                return texture->State() == resource::ResourceState::Ready;
            },
            "the texture's asynchronous build"));
        const int groups = world.device.groups;
        ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
        EXPECT_EQ(world.device.groups, groups + 1);
        EXPECT_FALSE(material->HasPendingTextures());
        EXPECT_EQ(AlbedoEntry(world.device), core::Cast<texture::Texture>(texture->Get())->View());
        // Clean again: the per-draw road builds nothing more.
        ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
        EXPECT_EQ(world.device.groups, groups + 1);

        // A default set after the instance exists (as the model factory sets "AlbedoMap") is seen too.
        material->SetDefaultTexture(u8"AlbedoMap", system.BlackTexture());
        ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
        EXPECT_EQ(AlbedoEntry(world.device), system.BlackTexture());
        system.ReleaseInstance(&instance);
    }
    system.Shutdown();
}

TEST(MaterialTextureHandles, AMaterialKeepsItsTextureAliveUntilBothAreReleased)
{
    MaterialWorld world;
    content::Instance* checker = world.AddTexture("checker");
    MaterialSource record = UnlitRecord(u8"held");
    record.textureSlots.PushBack(core::String(u8"AlbedoMap"));
    record.textureIds.PushBack(checker->Id());
    content::Instance* asset = world.AddMaterial("held", record);
    const int before = world.device.liveViews;

    core::RefPtr<Material> material(world.Bind(*asset));
    ASSERT_TRUE(material);
    rhi::TextureView* view = material->GetDefaultTexture(1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(world.device.liveViews, before + 1);

    // Unloading the texture asset leaves the material's view valid.
    ASSERT_TRUE(world.manager->Flush(checker->Id()));
    world.handles.clear();
    EXPECT_EQ(world.device.liveViews, before + 1);
    ASSERT_NE(material->HeldTexture(1), nullptr);
    EXPECT_EQ(core::Cast<texture::Texture>(material->HeldTexture(1))->View(), view);

    // Releasing the material's asset too frees the texture.
    ASSERT_TRUE(world.manager->Flush(asset->Id()));
    material = core::RefPtr<Material>();
    EXPECT_EQ(world.device.liveViews, before);
}

} // namespace
