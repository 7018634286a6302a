// The terrain subsystem in a context with the scene and render subsystems on a recording null
// device: when it makes and registers the terrain renderer, which scenes' managers it hooks up as
// render-data providers, what a renderer that fails to initialise leaves behind, and what scene
// destruction and shutdown do to the managers' GPU objects.
#include "TerrainRecordingDevice.h"

#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainRenderer.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace terrain_test;
namespace et = engine::terrain;
namespace fs = foundation::scene;
using et::TerrainComponentManager;

core::RefPtr<terrain::TerrainResource> SmallTerrain()
{
    auto field = core::MakeRef<heightfield::Heightfield>(core::DefaultAllocator(), 65, core::Float2{64, 64}, 0.0f, 4.0f);
    auto terrain = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    terrain->heightfield.SetDirect(field);
    return terrain;
}

// A context with the scene subsystem, optionally the render subsystem (whose shader host finds the
// compiler library), and the terrain subsystem.
struct TerrainContext
{
    explicit TerrainContext(bool withRender = true)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
        {
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 2, files);
            render->ShaderHostSetup().SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        }
        terrain = context.AddSubsystem<et::TerrainSubsystem>();
    }
    ~TerrainContext()
    {
        if (started)
            context.Shutdown();
    }
    void Start()
    {
        context.Startup();
        started = true;
    }
    // A new scene, with the terrain manager unless told otherwise, reported ready as the registry does.
    fs::Scene& Scene(const char8_t* name, bool withManager = true)
    {
        owned.push_back(std::make_unique<fs::Scene>(core::DefaultAllocator(), name));
        fs::Scene& scene = *owned.back();
        if (withManager)
            scene.AddSystem<TerrainComponentManager>();
        scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, scene);
        return scene;
    }
    void Destroy(fs::Scene& scene) { scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, scene); }
    static TerrainComponentManager* ManagerOf(fs::Scene& scene) { return scene.GetSystem<TerrainComponentManager>(); }
    // The scene's records after one extraction by its manager.
    static uint64_t Extract(fs::Scene& scene)
    {
        foundation::render::ExtractedScene extracted(core::DefaultAllocator());
        ManagerOf(scene)->ExtractRenderData(extracted);
        return extracted.Size();
    }
    static void AddTerrain(fs::Scene& scene)
    {
        ManagerOf(scene)->Add(scene.CreateEntity(u8"ground"))->terrain.SetDirect(SmallTerrain());
    }
    std::vector<const TerrainComponentManager*> Hooked() const
    {
        std::vector<const TerrainComponentManager*> out;
        for (const TerrainComponentManager* manager : terrain->Managers())
            out.push_back(manager);
        return out;
    }
    bool IsProvider(fs::Scene& scene) const
    {
        for (const auto& entry : render->Providers())
            if (entry.scene == &scene && entry.provider == ManagerOf(scene))
                return true;
        return false;
    }

    RecordingDevice device;
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    et::TerrainSubsystem* terrain = nullptr;
    bool started = false;
    std::vector<std::unique_ptr<fs::Scene>> owned;
};

} // namespace

TEST(TerrainSubsystem, UpdatesAtTheDefaultOrderAndRegistersTheComponentAtInit)
{
    TerrainContext c(false);
    EXPECT_EQ(c.terrain->UpdateOrder(), 0);
    c.Start();
    EXPECT_STREQ(core::TypeOf<et::TerrainComponent>().name, "TerrainComponent");
    EXPECT_EQ(core::TypeOf<et::TerrainComponent>().dataVersion, 2u);
}

// The renderer stands and is registered once the context is ready; every scene that becomes ready
// afterwards and has a terrain manager is hooked up, in order, and extracts for that renderer.
TEST(TerrainSubsystem, WithADeviceTheRendererIsMadeAtReadyAndNewScenesBecomeProviders)
{
    TerrainContext c;
    fs::Scene& early = c.Scene(u8"before ready");
    c.Start();
    ASSERT_NE(c.render->Shaders(), nullptr);
    et::TerrainRenderer* renderer = c.terrain->Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(renderer->ViewLayout(), nullptr) << "initialised";
    EXPECT_NE(c.terrain->RendererId(), 0);
    EXPECT_EQ(c.terrain->RendererId(), renderer->RendererId());

    fs::Scene& a = c.Scene(u8"a");
    fs::Scene& bare = c.Scene(u8"no terrain manager", false);
    fs::Scene& b = c.Scene(u8"b");
    EXPECT_EQ(c.Hooked(), (std::vector<const TerrainComponentManager*>{c.ManagerOf(a), c.ManagerOf(b)}));
    EXPECT_TRUE(c.IsProvider(a));
    EXPECT_TRUE(c.IsProvider(b));
    EXPECT_FALSE(c.IsProvider(early));
    for (const auto& entry : c.render->Providers())
        EXPECT_NE(entry.scene, &bare);
    EXPECT_EQ(c.terrain->Renderer(), renderer) << "made once";

    TerrainComponentManager& manager = *c.ManagerOf(a);
    EXPECT_EQ(manager.Device(), &c.device);
    EXPECT_EQ(manager.RendererId(), c.terrain->RendererId());
    c.AddTerrain(a);
    foundation::render::ExtractedScene extracted(core::DefaultAllocator());
    manager.ExtractRenderData(extracted);
    ASSERT_EQ(extracted.Size(), 1u);
    EXPECT_EQ(extracted.Items()[0]->rendererId, c.terrain->RendererId());
    c.AddTerrain(early);
    EXPECT_EQ(c.Extract(early), 0u) << "a scene ready before the subsystem is not hooked up";
}

// A device that refuses one of the renderer's bind-group layouts fails Initialize: the renderer is
// destroyed with what it made, nothing is registered or extracted, and each later scene tries again
// until one succeeds.
TEST(TerrainSubsystem, ARendererThatFailsToInitialiseIsDestroyedAndALaterSceneTriesAgain)
{
    TerrainContext c;
    c.device.refusedLayout = "terrain.heightLayout";
    c.Start();
    EXPECT_EQ(c.device.layoutRefusals, 1);
    EXPECT_EQ(c.terrain->Renderer(), nullptr);
    EXPECT_EQ(c.terrain->RendererId(), 0);
    const int64_t live = c.device.Live();

    fs::Scene& missed = c.Scene(u8"while failing");
    EXPECT_EQ(c.device.layoutRefusals, 2) << "tried again";
    EXPECT_EQ(c.device.Live(), live) << "a failed try leaves nothing behind";
    EXPECT_EQ(c.terrain->Renderer(), nullptr);
    EXPECT_TRUE(c.Hooked().empty());
    EXPECT_FALSE(c.IsProvider(missed));
    EXPECT_EQ(c.ManagerOf(missed)->Device(), nullptr);
    c.AddTerrain(missed);
    EXPECT_EQ(c.Extract(missed), 0u);

    c.device.refusedLayout.clear();
    fs::Scene& later = c.Scene(u8"later");
    ASSERT_NE(c.terrain->Renderer(), nullptr);
    EXPECT_NE(c.terrain->RendererId(), 0);
    EXPECT_TRUE(c.IsProvider(later));
    c.AddTerrain(later);
    EXPECT_EQ(c.Extract(later), 1u);
    EXPECT_EQ(c.Extract(missed), 0u) << "scenes made while it was missing stay without terrain render data";
}

TEST(TerrainSubsystem, WithoutARenderSubsystemNothingIsMade)
{
    TerrainContext c(false);
    c.Start();
    c.terrain->EnsureRenderer();
    fs::Scene& scene = c.Scene(u8"scene");
    EXPECT_EQ(c.terrain->Renderer(), nullptr);
    EXPECT_EQ(c.terrain->RendererId(), 0);
    EXPECT_TRUE(c.Hooked().empty());
    EXPECT_EQ(c.ManagerOf(scene)->Device(), nullptr);
    EXPECT_EQ(c.device.Live(), 0);
}

// Destroying a scene gives up its manager's GPU objects and unhooks it, the others keeping their
// order; a scene that was never hooked changes nothing.
TEST(TerrainSubsystem, DestroyingASceneRemovesItsManagerAndKeepsTheOthersOrder)
{
    TerrainContext c;
    c.Start();
    fs::Scene& a = c.Scene(u8"a");
    fs::Scene& b = c.Scene(u8"b");
    fs::Scene& d = c.Scene(u8"d");
    c.AddTerrain(b);
    ASSERT_EQ(c.Extract(b), 1u);
    EXPECT_EQ(c.ManagerOf(b)->HeightTextureCount(), 1u);

    c.Destroy(b);
    EXPECT_EQ(c.Hooked(), (std::vector<const TerrainComponentManager*>{c.ManagerOf(a), c.ManagerOf(d)}));
    EXPECT_EQ(c.ManagerOf(b)->Device(), nullptr);
    EXPECT_EQ(c.ManagerOf(b)->HeightTextureCount(), 0u);
    EXPECT_FALSE(c.IsProvider(b));
    EXPECT_EQ(c.Extract(b), 0u);
    c.Destroy(b);
    fs::Scene& bare = c.Scene(u8"bare", false);
    c.Destroy(bare);
    EXPECT_EQ(c.Hooked(), (std::vector<const TerrainComponentManager*>{c.ManagerOf(a), c.ManagerOf(d)}));
}

// Shutdown clears every hooked manager while the render subsystem's retire queue still runs, and
// with the subsystems gone no GPU object is left on the device.
TEST(TerrainSubsystem, ShutdownWithTwoScenesClearsEveryManagerAndLeavesNoGpuObject)
{
    {
        TerrainContext c;
        c.Start();
        const int64_t beforeScenes = c.device.Live();
        fs::Scene& a = c.Scene(u8"a");
        fs::Scene& b = c.Scene(u8"b");
        c.AddTerrain(a);
        c.AddTerrain(b);
        ASSERT_EQ(c.Extract(a), 1u);
        ASSERT_EQ(c.Extract(b), 1u);
        EXPECT_GT(c.device.Live(), beforeScenes);

        c.context.Shutdown();
        c.started = false;
        EXPECT_TRUE(c.Hooked().empty());
        for (fs::Scene* scene : {&a, &b})
        {
            EXPECT_EQ(c.ManagerOf(*scene)->Device(), nullptr);
            EXPECT_EQ(c.ManagerOf(*scene)->HeightTextureCount(), 0u);
            EXPECT_EQ(c.Extract(*scene), 0u);
        }
        EXPECT_EQ(c.device.made["terrain.height"], 2);
        c.owned.clear();
        c.context.Dispose();
        EXPECT_EQ(c.device.Live(), 0) << "nothing the subsystems or the managers made is left";
    }
}
