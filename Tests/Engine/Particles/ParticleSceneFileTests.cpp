// A scene file holding particle effect components, through both encodings of the scene stream, and
// a loaded record that names a real effect asset playing after the bind. The particle record fuzz
// target's seeds "effects.xml" and "effects.bin" are this scene as written (rewritten when
// ENGINE_WRITE_PARTICLE_SEEDS is set).
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "ParticleWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace particle_world;
using fs::detail::SceneStreamEncoding;

// Fixed ids let the test find both entities again in the scene it reads back, and keep the written
// bytes the same from run to run, which the comparison with the seed files needs.
constexpr core::Guid kTorchId{0x9a7ull, 0x1ull};
constexpr core::Guid kPlainId{0x9a7ull, 0x2ull};

// Fills an empty scene with one component that overrides its fields and one left at its defaults,
// so the reader is checked on both. The managers are added first because the lookup after them is
// dereferenced without a null check.
void BuildParticleScene(fs::Scene& scene, const core::Guid& asset)
{
    ep::AddParticleSceneManagers(scene);
    ep::ParticleEffectComponentManager& manager = *scene.GetSystem<ep::ParticleEffectComponentManager>();
    ep::ParticleEffectComponent& torch = *manager.Add(scene.CreateEntity(kTorchId, u8"torch"));
    torch.effectAsset.SetAssetGuid(asset);
    torch.mesh.SetAssetGuid(core::Guid(0x9a7, 0x10));
    torch.material.SetAssetGuid(core::Guid(0x9a7, 0x11));
    torch.meshScale = 0.25f;
    torch.lightIntensity = 2.0f;
    torch.lightRange = 12.5f;
    torch.visible = false;
    manager.Add(scene.CreateEntity(kPlainId, u8"plain"));
}

// Returns the bytes of the named seed on disk. A file that can't be opened gives an empty string,
// which then fails the caller's comparison instead of passing unnoticed.
std::string SeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/particle_component_records/" + name;
    // Only the variable's presence counts, so even a value of 0 rewrites the seed. The temporary
    // stream closes at the end of the statement, so the read below sees the complete file.
    if (std::getenv("ENGINE_WRITE_PARTICLE_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ParticleSceneFile, ComponentsRoundTripThroughBothEncodingsAndPlayOnceBound)
{
    ParticleWorld world;
    const core::Guid asset = world.AddEmitter("sparks");
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildParticleScene(original, asset);
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = test::SceneBytes(original, encoding);
        EXPECT_EQ(SeedFile(binary ? "effects.bin" : "effects.xml", written), written);

        fs::Scene read{core::DefaultAllocator(), u8"read"};
        ep::AddParticleSceneManagers(read);
        ASSERT_EQ(test::ReadScene(written, read), core::ErrorCode::Ok);
        // Writing the read scene again must give the same bytes, which also covers fields not
        // checked one by one below, such as the mesh id.
        EXPECT_EQ(test::SceneBytes(read, encoding), written);
        ep::ParticleEffectComponentManager& manager = *read.GetSystem<ep::ParticleEffectComponentManager>();
        ASSERT_EQ(manager.ComponentCount(), 2u);
        ep::ParticleEffectComponent& torch = *manager.Get(read.FindEntity(kTorchId));
        EXPECT_TRUE(torch.effectAsset.AssetGuid() == asset);
        EXPECT_TRUE(torch.material.AssetGuid() == core::Guid(0x9a7, 0x11));
        EXPECT_EQ(torch.meshScale, 0.25f);
        EXPECT_EQ(torch.lightIntensity, 2.0f);
        EXPECT_EQ(torch.lightRange, 12.5f);
        EXPECT_FALSE(torch.visible);
        // Nothing was set on this component, so these are the defaults after a round trip: nil
        // asset, intensity 4, visible.
        const ep::ParticleEffectComponent& plain = *manager.Get(read.FindEntity(kPlainId));
        EXPECT_TRUE(plain.effectAsset.AssetGuid().IsNil());
        EXPECT_EQ(plain.lightIntensity, 4.0f);
        EXPECT_TRUE(plain.visible);

        // Unbound, nothing plays; after the bind the alive count grows frame by frame.
        read.Update(1.0f / 60.0f);
        EXPECT_EQ(torch.Instance(), nullptr);
        manager.ResolveResources(*world.resources);
        // Sixty steps of 1/60 make one simulated second. A missing effect counts as 0, so one that
        // never starts fails the final check. The torch was read with visible false, so this also
        // shows that a hidden component keeps simulating.
        int last = 0;
        for (int frame = 0; frame < 60; ++frame)
        {
            read.Update(1.0f / 60.0f);
            const int alive = torch.OwnedEffect() ? torch.OwnedEffect()->GetSystem(0)->AliveCount() : 0;
            EXPECT_GE(alive, last);
            last = alive;
        }
        EXPECT_GT(last, 30);
        EXPECT_EQ(plain.Instance(), nullptr);
    }
}
