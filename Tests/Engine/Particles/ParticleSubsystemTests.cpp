// The particle subsystem in a context with the scene and render subsystems on a null device: when it
// makes and registers the renderer, which scenes' managers it connects and with which renderer ids,
// what a renderer that fails to initialise leaves for the scenes made meanwhile, particles without a
// render subsystem, and shutdown: the renderer is waited for, unregistered and gone before the render
// subsystem renders again.
#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleRenderData.h"
#include "Engine/Particles/ParticleRenderer.h"
#include "Engine/Particles/ParticleSubsystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace ep = engine::particles;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;
namespace particles = foundation::particles;
using ep::ParticleEffectComponentManager;

// Refuses the renderer's first layout while told to, and counts waits for idle.
class SubsystemTestDevice final : public rhi::null::NullDevice
{
public:
    SubsystemTestDevice() : NullDevice(core::DefaultAllocator()) {}
    int CreateBindGroupLayout(const rhi::BindGroupLayoutDesc& desc, rhi::BindGroupLayout*& out) override
    {
        if (refuse && std::string(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size()) ==
                          "particle.viewLayout")
        {
            ++refusals;
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        return NullDevice::CreateBindGroupLayout(desc, out);
    }
    void WaitIdle() override { ++waits; }
    bool refuse = false;
    int refusals = 0;
    int waits = 0;
};

// An effect of one system holding `n` long-lived particles and emitting nothing.
void HoldParticles(particles::ParticleEffect& effect, int n)
{
    particles::ParticleSystem& system = *effect.AddSystem(n, 1);
    system.emitter.isEmitting = false;
    particles::ParticleStreamContainer& s = system.Streams();
    s.aliveCount = n;
    for (int i = 0; i < n; ++i)
    {
        (*s.Positions())[i] = core::Float3(float(i), 0.0f, -float(i) - 1.0f);
        (*s.Lifetimes())[i] = 1.0e6f;
    }
}

// A context with the scene subsystem, optionally the render subsystem (whose shader host finds the
// compiler library and the engine's shaders), and the particle subsystem.
struct ParticleContext
{
    explicit ParticleContext(bool withRender = true)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
        {
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 2, files);
            render->ShaderHostSetup().SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        }
        subsystem = context.AddSubsystem<ep::ParticleSubsystem>();
    }
    ~ParticleContext()
    {
        if (started)
            context.Shutdown();
        if (target)
        {
            device.DestroyTextureView(target);
            device.DestroyTexture(image);
        }
    }
    void Start()
    {
        context.Startup();
        started = true;
    }
    // A new scene, with the particle manager unless told otherwise, reported ready as the registry does.
    fs::Scene& Scene(const char8_t* name, bool withManager = true)
    {
        owned.push_back(std::make_unique<fs::Scene>(core::DefaultAllocator(), name));
        fs::Scene& scene = *owned.back();
        if (withManager)
            scene.AddSystem<ParticleEffectComponentManager>();
        scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, scene);
        return scene;
    }
    void Destroy(fs::Scene& scene) { scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, scene); }
    static ParticleEffectComponentManager* ManagerOf(fs::Scene& scene)
    {
        return scene.GetSystem<ParticleEffectComponentManager>();
    }
    // Gives the scene an entity playing a three-particle effect.
    void AddParticles(fs::Scene& scene)
    {
        effects.push_back(std::make_unique<particles::ParticleEffect>(u8"fx"));
        HoldParticles(*effects.back(), 3);
        ManagerOf(scene)->Add(scene.CreateEntity(u8"fx"))->SetEffect(*effects.back());
    }
    // The renderer ids of the scene's records after one extraction by its manager.
    static std::vector<uint16_t> Extract(fs::Scene& scene)
    {
        foundation::render::ExtractedScene extracted(core::DefaultAllocator());
        ManagerOf(scene)->ExtractRenderData(extracted);
        std::vector<uint16_t> ids;
        for (uint64_t i = 0; i < extracted.Size(); ++i)
            ids.push_back(extracted.Items()[i]->rendererId);
        return ids;
    }
    bool IsProvider(fs::Scene& scene) const
    {
        if (!render)
            return false;
        for (const auto& entry : render->Providers())
            if (entry.scene == &scene && entry.provider == ManagerOf(scene))
                return true;
        return false;
    }
    // One frame of one view of `scene` into a small target.
    void Frame(fs::Scene& scene)
    {
        if (!target)
        {
            rhi::TextureDesc desc;
            desc.width = 8;
            desc.height = 4;
            desc.format = rhi::TextureFormat::BGRA8Unorm;
            desc.usage = rhi::TextureUsage::RenderTarget;
            ASSERT_EQ(device.CreateTexture(desc, image), 0);
            ASSERT_EQ(device.CreateTextureView(image, {}, target), 0);
        }
        foundation::rendergraph::test::RecordingEncoder encoder;
        render->BeginRendering(encoder, frames++ % 2);
        render->RenderScene(scene, target, rhi::TextureFormat::BGRA8Unorm, 8, 4, {}, nullptr, {}, nullptr, nullptr,
                            nullptr, {});
        render->EndRendering();
    }

    SubsystemTestDevice device;
    foundation::vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    ep::ParticleSubsystem* subsystem = nullptr;
    bool started = false;
    std::vector<std::unique_ptr<particles::ParticleEffect>> effects;
    std::vector<std::unique_ptr<fs::Scene>> owned;
    rhi::Texture* image = nullptr;
    rhi::TextureView* target = nullptr;
    uint32_t frames = 0;
};

} // namespace

TEST(ParticleSubsystem, RegistersTheComponentAtInit)
{
    ParticleContext c(false);
    c.Start();
    EXPECT_STREQ(core::TypeOf<ep::ParticleEffectComponent>().name, "ParticleEffectComponent");
}

// The renderer stands and is registered once the context is ready; every scene that becomes ready
// between OnReady and OnShutdown and has a particle manager is connected, and its billboards carry
// the particle renderer's id. Scenes made before or after are left alone.
TEST(ParticleSubsystem, WithADeviceTheRendererIsMadeAtReadyAndScenesBetweenReadyAndShutdownAreConnected)
{
    ParticleContext c;
    fs::Scene& early = c.Scene(u8"before ready");
    c.Start();
    ASSERT_NE(c.render->Shaders(), nullptr);
    ep::ParticleRenderer* renderer = c.subsystem->Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(c.subsystem->RendererId(), 0) << "0 is the mesh renderer's";
    EXPECT_EQ(c.subsystem->RendererId(), renderer->RendererId());

    fs::Scene& a = c.Scene(u8"a");
    fs::Scene& bare = c.Scene(u8"no particle manager", false);
    fs::Scene& b = c.Scene(u8"b");
    EXPECT_EQ(c.subsystem->Renderer(), renderer) << "made once";
    EXPECT_TRUE(c.IsProvider(a));
    EXPECT_TRUE(c.IsProvider(b));
    EXPECT_FALSE(c.IsProvider(early));
    for (const auto& entry : c.render->Providers())
        EXPECT_NE(entry.scene, &bare);
    EXPECT_EQ(c.ManagerOf(a)->BillboardRendererId(), c.subsystem->RendererId());
    EXPECT_EQ(c.ManagerOf(a)->MeshRendererId(), c.render->MeshRendererId());

    c.AddParticles(a);
    EXPECT_EQ(c.Extract(a), std::vector<uint16_t>{c.subsystem->RendererId()});
    c.AddParticles(early);
    EXPECT_EQ(c.ManagerOf(early)->BillboardRendererId(), ep::kNoRendererId);
    EXPECT_TRUE(c.Extract(early).empty()) << "a scene ready before the subsystem is not connected";

    c.context.Shutdown();
    c.started = false;
    fs::Scene& late = c.Scene(u8"after shutdown");
    EXPECT_FALSE(c.IsProvider(late));
    EXPECT_EQ(c.ManagerOf(late)->BillboardRendererId(), ep::kNoRendererId);
}

// A device that refuses the renderer's first layout fails Initialize: the renderer is discarded and
// each later scene tries again. Scenes connected meanwhile are providers whose billboards reach no
// renderer (never the mesh renderer at id 0), and draw them once a renderer finally stands.
TEST(ParticleSubsystem, AFailedInitializeRetriesAtTheNextSceneAndScenesConnectedMeanwhileGetTheRealIds)
{
    ParticleContext c;
    c.device.refuse = true;
    c.Start();
    EXPECT_EQ(c.device.refusals, 1);
    EXPECT_EQ(c.subsystem->Renderer(), nullptr);
    EXPECT_EQ(c.subsystem->RendererId(), 0);

    fs::Scene& missed = c.Scene(u8"while failing");
    EXPECT_EQ(c.device.refusals, 2) << "tried again";
    EXPECT_EQ(c.subsystem->Renderer(), nullptr);
    EXPECT_TRUE(c.IsProvider(missed));
    EXPECT_EQ(c.ManagerOf(missed)->BillboardRendererId(), ep::kNoRendererId);
    c.AddParticles(missed);
    EXPECT_TRUE(c.Extract(missed).empty());

    // A scene destroyed while failing is forgotten and not touched when the renderer stands.
    fs::Scene& gone = c.Scene(u8"destroyed while failing");
    c.Destroy(gone);
    c.owned.pop_back();

    c.device.refuse = false;
    fs::Scene& later = c.Scene(u8"later");
    ASSERT_NE(c.subsystem->Renderer(), nullptr);
    const uint16_t id = c.subsystem->RendererId();
    EXPECT_NE(id, 0);
    EXPECT_EQ(c.ManagerOf(later)->BillboardRendererId(), id);
    EXPECT_EQ(c.ManagerOf(missed)->BillboardRendererId(), id);
    EXPECT_EQ(c.Extract(missed), std::vector<uint16_t>{id}) << "the earlier scene draws once the renderer exists";
    EXPECT_EQ(c.subsystem->Managers().Size(), 2u);
}

TEST(ParticleSubsystem, WithoutARenderSubsystemParticlesSimulateButAreNotDrawn)
{
    ParticleContext c(false);
    c.Start();
    c.subsystem->EnsureRenderer();
    fs::Scene& scene = c.Scene(u8"scene");
    EXPECT_EQ(c.subsystem->Renderer(), nullptr);
    EXPECT_TRUE(c.subsystem->Managers().IsEmpty());
    EXPECT_EQ(c.ManagerOf(scene)->BillboardRendererId(), ep::kNoRendererId);

    particles::ParticleEffect effect(u8"fountain");
    particles::ParticleSystem& system = *effect.AddSystem(64, 7);
    system.emitter.spawnRate = 60.0f;
    core::RefPtr<particles::LifetimeInitializer> lifetime =
        core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
    lifetime->lifetime.min = 5.0f;
    lifetime->lifetime.max = 5.0f;
    system.AddInitializer(lifetime);
    const fs::EntityHandle entity = scene.CreateEntity(u8"fx");
    c.ManagerOf(scene)->Add(entity)->SetEffect(effect);
    for (int i = 0; i < 30; ++i)
        scene.Update(1.0f / 60.0f);
    ASSERT_NE(c.ManagerOf(scene)->Get(entity)->Instance(), nullptr);
    EXPECT_GT(system.AliveCount(), 0) << "simulated";
    EXPECT_TRUE(c.Extract(scene).empty()) << "not drawn";
}

// Shutdown waits for the device before the renderer goes, takes it out of the render subsystem and
// the billboard id out of the managers, so a frame rendered afterwards reaches nothing that is gone
// (under ASan a dangling renderer would fault here).
TEST(ParticleSubsystem, PrepareShutdownWaitsUnregistersAndDestroysTheRendererBeforeLaterFrames)
{
    ParticleContext c;
    c.Start();
    fs::Scene& scene = c.Scene(u8"scene");
    c.AddParticles(scene);
    ASSERT_NE(c.subsystem->Renderer(), nullptr);
    const uint16_t id = c.subsystem->RendererId();
    c.Frame(scene);

    const int waits = c.device.waits;
    c.subsystem->PrepareShutdown();
    EXPECT_GT(c.device.waits, waits) << "waited for the device";
    EXPECT_EQ(c.subsystem->Renderer(), nullptr);
    EXPECT_EQ(c.subsystem->RendererId(), 0);
    EXPECT_EQ(c.ManagerOf(scene)->BillboardRendererId(), ep::kNoRendererId);
    EXPECT_TRUE(c.Extract(scene).empty());
    c.Frame(scene);

    // No renderer comes back for scenes made now, and the id is not handed out again.
    fs::Scene& after = c.Scene(u8"after prepare");
    EXPECT_EQ(c.subsystem->Renderer(), nullptr);
    EXPECT_EQ(c.ManagerOf(after)->BillboardRendererId(), ep::kNoRendererId);
    c.subsystem->PrepareShutdown(); // repeating changes nothing
    struct Probe final : foundation::render::Renderer
    {
        core::Span<const uint16_t> SupportedCategories() const override { return {}; }
        void Resolve(const foundation::render::RenderRecordContext&, core::Span<const foundation::render::DrawItem>,
                     core::Array<foundation::render::ResolvedDraw>&) override
        {
        }
    } probe;
    EXPECT_EQ(c.render->RegisterRenderer(probe), uint32_t(id) + 1);
    c.Frame(scene);
    c.render->UnregisterRenderer(probe.RendererId());
}
