/*
 * Checks the engine's rendering on a null device and a logging one: which factories the render
 * domain offers, which camera a scene is drawn from, and what the subsystem does with settings,
 * targets and overlays. The two tests that render follow the same order: construct the subsystem,
 * Init, then BeginRendering, RenderScene for each view and EndRendering per frame, and Shutdown
 * last. One of them reads back the barriers and render passes that its encoder recorded and
 * compares them with the states the caller named. Scenes get their managers from
 * AddRenderSceneManagers before they are queried or rendered.
 */
#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;

TEST(RenderDomain, RecordNamesSevenResourceModulesWithTheirFactoryCounts)
{
    const engine::domain::DomainModule& domain = render::RenderDomain();
    // A second call must give the same object, so a reference or pointer to the record can be
    // kept.
    EXPECT_EQ(&domain, &render::RenderDomain());
    EXPECT_TRUE(domain.HasScene());
    // Modules are compared by index, so their order in the domain counts as well as their names.
    // The factory counts add up to 2+1+1+1+1+1+2 = 9.
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"geometry", 2}, {"model", 1}, {"materials", 1}, {"texture", 1}, {"image", 1}, {"shaders", 1}, {"render.profiles", 2}};
    // Stops the test on a mismatch, because the loop below indexes both lists up to
    // expected.size().
    ASSERT_EQ(domain.resources.Size(), expected.size());
    for (uint64_t i = 0; i < expected.size(); ++i)
    {
        const auto* module = domain.resources[i];
        // The name is a UTF-8 view with its own length, so the string is built from pointer and
        // size, not from a terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(module->name.Data()), module->name.Size()), expected[i].first);
        EXPECT_EQ(module->factoryCount, expected[i].second);
    }
    // Without services: the meshes, models, materials, images and both profiles are made; textures
    // and shaders wait for a device and a shader system.
    foundation::resource::ResourceFactorySet set;
    foundation::resource::NoResourceServices services;
    set.Create(domain.resources, core::DefaultAllocator(), services);
    // Made and skipped together account for all nine factories: 7 + 2.
    EXPECT_EQ(set.Count(), 7u);
    EXPECT_EQ(set.Skipped().Size(), 2u);
    // Empties the set while services still exists; at the end of the scope services, declared
    // later, would be destroyed first.
    set.Clear();
}

TEST(RenderCameras, PrimaryCameraIsTheFirstActiveScreenCamera)
{
    fs::Scene scene(core::DefaultAllocator(), u8"cameras");
    render::AddRenderSceneManagers(scene);
    auto* cameras = scene.GetSystem<render::CameraComponentManager>();
    ASSERT_NE(cameras, nullptr);
    render::ViewCamera view;
    core::Color clear;
    // With no camera in the scene the call reports failure through its result.
    EXPECT_FALSE(render::ExtractPrimaryCamera(scene, view, &clear, 1.0f));

    const fs::EntityHandle toTexture = scene.CreateEntity(u8"rt");
    // A target asset makes this a camera that draws into a texture, so it must not count as a
    // screen camera.
    cameras->Add(toTexture)->target.SetAssetGuid(core::Guid{1, 2});
    EXPECT_FALSE(render::ExtractPrimaryCamera(scene, view, &clear, 1.0f)); // only a render-texture camera

    const fs::EntityHandle hidden = scene.CreateEntity(u8"hidden");
    cameras->Add(hidden)->clearColor = core::Color(1, 0, 0, 1);
    // The inactive camera is added before the active one, so picking by order alone would return
    // its red: clear.r would be 1 and not about 0.214.
    scene.SetActive(hidden, false);
    const fs::EntityHandle shown = scene.CreateEntity(u8"shown");
    cameras->Add(shown)->clearColor = core::Color(0.5f, 0.0f, 1.0f, 0.25f);
    ASSERT_TRUE(render::ExtractPrimaryCamera(scene, view, &clear, 0.0f));
    // The sRGB curve gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214. It leaves 0 and 1 where they
    // are, and alpha is not converted, so 0.25 comes back unchanged.
    EXPECT_NEAR(clear.r, 0.214f, 1e-3f); // sRGB 0.5 made linear
    EXPECT_FLOAT_EQ(clear.g, 0.0f);
    EXPECT_FLOAT_EQ(clear.b, 1.0f);
    EXPECT_FLOAT_EQ(clear.a, 0.25f);
}

TEST(RenderSubsystem, SettingsAndTheFrameRoadOnTheNullDevice)
{
    auto created = foundation::graphics::CreateNullGraphicsDevice(2);
    ASSERT_TRUE(created.HasValue());
    // The device is borrowed from created, which is declared first and therefore outlives the
    // subsystem and the pool.
    auto& device = *created.Value()->Raw();
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    // Zero frames in flight is asked for here and raised to one.
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 0, files);
    EXPECT_EQ(subsystem.FramesInFlight(), 1u);
    EXPECT_EQ(subsystem.UpdateOrder(), 1000);
    EXPECT_FALSE(subsystem.IsReady());
    subsystem.SetTime(3.0f);
    // Setting the time does not count as overriding the settings; setting the sample count below
    // does, even though 0 is stored as 1.
    EXPECT_FALSE(subsystem.SettingsOverride());
    subsystem.SetMsaaSamples(0);
    EXPECT_EQ(subsystem.MsaaSamples(), 1u);
    EXPECT_TRUE(subsystem.SettingsOverride());
    EXPECT_TRUE(subsystem.SupportsMsaaSamples(1));
    EXPECT_FALSE(subsystem.SupportsMsaaSamples(4));

    subsystem.Init();
    ASSERT_TRUE(subsystem.IsReady());
    foundation::rhi::CommandPool* pool = nullptr;
    // The device calls return a status, with 0 for success, and hand the object back through the
    // reference.
    ASSERT_EQ(device.CreateCommandPool(foundation::rhi::QueueType::Graphics, pool), 0);
    foundation::rhi::CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), 0);
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    subsystem.BeginRendering(*encoder, 0);
    const render::TargetState state;
    subsystem.RenderScene(scene, nullptr, foundation::rhi::TextureFormat::Undefined, 4, 4, {}, nullptr, state, nullptr,
                          nullptr, nullptr, {}); // no target: no view
    subsystem.EndRendering();
    // The frame is counted by the Begin/End pair, not by what was drawn: one frame, zero views.
    EXPECT_EQ(subsystem.FrameCounter(), 1u);
    EXPECT_EQ(subsystem.LastViewCount(), 0u);
    subsystem.Shutdown();
    EXPECT_FALSE(subsystem.IsReady());
    device.DestroyCommandPool(pool);
}

TEST(RenderSubsystem, EachTargetIsClearedByOneGraphPassFromTheStatesTheCallerGave)
{
    namespace rhi = foundation::rhi;
    struct Case
    {
        const char* what;
        bool passTexture; // the caller names the texture (a swap-chain image comes without)
        // The state the caller says the target is in when the frame starts, followed by the state
        // it must be left in.
        rhi::ResourceState initial;
        rhi::ResourceState final;
        // Listed in the order they must be recorded; a target that starts and ends as RenderTarget
        // needs none.
        std::vector<std::pair<rhi::ResourceState, rhi::ResourceState>> barriers; // state changes of the target
    };
    const Case cases[] = {
        // The image's recorded state is Undefined, yet it arrives as a render target.
        {"back buffer", false, rhi::ResourceState::RenderTarget, rhi::ResourceState::RenderTarget, {}},
        {"texture read by shaders before and after", true, rhi::ResourceState::ShaderRead,
         rhi::ResourceState::ShaderRead,
         {{rhi::ResourceState::ShaderRead, rhi::ResourceState::RenderTarget},
          {rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead}}},
    };
    for (const Case& c : cases)
    {
        // Device and subsystem are new for each case, so no resource state carries over from the
        // one before.
        foundation::rendergraph::test::LoggingDevice device;
        foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
        render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 2, files);
        subsystem.Init();
        ASSERT_TRUE(subsystem.IsReady()) << c.what;
        ASSERT_NE(subsystem.Graph(), nullptr);
        EXPECT_EQ(subsystem.Graph()->FrameSlotCount(), 2);
        rhi::TextureDesc desc;
        desc.width = 8;
        desc.height = 4;
        desc.format = rhi::TextureFormat::BGRA8Unorm;
        desc.usage = rhi::TextureUsage::RenderTarget;
        rhi::Texture* image = nullptr;
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(device.CreateTexture(desc, image), 0);
        ASSERT_EQ(device.CreateTextureView(image, {}, view), 0);
        // Pins the premise of both cases: the state recorded on the image differs from the one the
        // caller names, so a barrier built from the record would start at Undefined and fail the
        // check in the loop.
        ASSERT_EQ(image->state, rhi::ResourceState::Undefined);
        render::TargetState state;
        state.texture = c.passTexture ? image : nullptr;
        state.initialState = c.initial;
        state.finalState = c.final;
        fs::Scene scene(core::DefaultAllocator(), u8"s");
        render::AddRenderSceneManagers(scene);
        // Three frames over two slots use indices 0, 1, 0, so the first slot is also tested when
        // reused.
        for (uint32_t frame = 0; frame < 3; ++frame)
        {
            // A new encoder per frame keeps the recorded barriers and passes to that frame alone;
            // the expected lists must hold for every frame, not just the first.
            foundation::rendergraph::test::RecordingEncoder encoder;
            subsystem.BeginRendering(encoder, frame % 2);
            for (int v = 0; v < 2; ++v) // the second view of the same target loads what the first drew
                subsystem.RenderScene(scene, view, desc.format, 8, 4, {}, nullptr, state, nullptr, nullptr, nullptr, {});
            subsystem.EndRendering();
            EXPECT_EQ(subsystem.LastViewCount(), 2u);
            std::vector<std::pair<rhi::ResourceState, rhi::ResourceState>> barriers;
            for (const rhi::TextureBarrier& b : encoder.AllTextureBarriers())
                if (b.texture == image && b.before != b.after) // not the write-after-write ones between passes
                {
                    EXPECT_NE(b.before, rhi::ResourceState::Undefined) << c.what;
                    barriers.emplace_back(b.before, b.after);
                }
            EXPECT_EQ(barriers, c.barriers) << c.what;
            // Two views are drawn but one clear is expected: a second one would wipe out what the
            // first view drew.
            int clears = 0;
            for (const rhi::RenderPassDesc& pass : encoder.renderPasses)
                if (pass.colorAttachmentCount > 0 && pass.colorAttachments[0].view == view &&
                    pass.colorAttachments[0].loadOp == rhi::LoadOp::Clear)
                {
                    ++clears;
                    // The scene has no camera to supply a clear colour, so the subsystem's default
                    // is expected.
                    EXPECT_FLOAT_EQ(pass.colorAttachments[0].clearColor.b, render::RenderSubsystem::kDefaultClear.b);
                }
            EXPECT_EQ(clears, 1) << c.what;
        }
        EXPECT_EQ(subsystem.Graph()->OutputWidth(), 8u);

        // Timing is on from OnInit, so the report shows the frame's passes; the empty scene draws
        // nothing that needs depth, so it has no depth prepass.
        foundation::rendergraph::test::RecordingEncoder encoder;
        // The loop ended on slot 0, so slot 1 continues the alternation.
        subsystem.BeginRendering(encoder, 1);
        subsystem.RenderScene(scene, view, desc.format, 8, 4, {}, nullptr, state, nullptr, nullptr, nullptr, {});
        subsystem.EndRendering();
        core::String report;
        subsystem.BuildGpuProfileReport(report);
        const std::string text(reinterpret_cast<const char*>(report.Data()), report.Size());
        EXPECT_NE(text.find("=== GPU Pass Timing ==="), std::string::npos) << text;
        // The leading spaces and the newline make this match the end of a row, so a longer pass
        // name that merely begins with forward would not satisfy it.
        EXPECT_NE(text.find("  forward\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("depth.prepass"), std::string::npos) << text;
        // The subsystem is shut down before the target it drew to is destroyed, and the view goes
        // before its texture.
        subsystem.Shutdown();
        device.DestroyTextureView(view);
        device.DestroyTexture(image);
    }
}

namespace {

// Stands in for a real overlay: it draws nothing and reports the order it was built with.
struct OrderedOverlay final : render::IScreenOverlay
{
    explicit OrderedOverlay(int32_t o) : order(o) {}
    int32_t OverlayOrder() const override { return order; }
    void Render(foundation::rhi::RenderPassEncoder&, const render::ScreenOverlayView&) override {}
    int32_t order;
};

} // namespace

TEST(RenderSubsystem, ScreenOverlaysRegisterOnceAndUnregisterOnlyWhatIsThere)
{
    auto created = foundation::graphics::CreateNullGraphicsDevice(1);
    ASSERT_TRUE(created.HasValue());
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), *created.Value()->Raw(), 1, files);
    // a and c share order 5, which shows that overlays are told apart by address and not by order.
    OrderedOverlay a(5), b(1), c(5), d(0);
    for (render::IScreenOverlay* o : {static_cast<render::IScreenOverlay*>(&a), static_cast<render::IScreenOverlay*>(&b),
                                      static_cast<render::IScreenOverlay*>(&c), static_cast<render::IScreenOverlay*>(&d),
                                      static_cast<render::IScreenOverlay*>(&a)})
        subsystem.RegisterOverlay(o);
    // Five calls register four overlays, since a is passed twice.
    EXPECT_EQ(subsystem.ScreenOverlayCount(), 4u);
    subsystem.UnregisterOverlay(&b);
    // Removing b again changes nothing: the count goes from 4 to 3, not to 2.
    subsystem.UnregisterOverlay(&b);
    EXPECT_EQ(subsystem.ScreenOverlayCount(), 3u);
}
