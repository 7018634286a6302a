// The render subsystem's start-up, global settings and frame road on stand-in devices: the scene
// cache shared by a scene's views, the choice of post settings, sample counts and history keys,
// the debug buffers, and the overlay registries with the screen overlay pass.
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;
namespace fr = foundation::render;

namespace {

// Answers sample-count questions as told and counts waits.
class SampleDevice final : public rhi::null::NullDevice
{
public:
    SampleDevice() : NullDevice(core::DefaultAllocator()) {}
    // The ceiling starts at 1, so a test that wants multisampling has to raise it before Init; the
    // ceiling test sets 8 and reads the same 8 back from MsaaCeiling.
    uint32_t MaxColorDepthSampleCount() const override { return ceiling; }
    // Counts of 0 and 1 are supported whatever the set holds. A search that halves its way down
    // therefore ends at 1 even when the set is empty.
    bool SupportsSampleCount(uint32_t count) override { return count <= 1 || supported.count(count) != 0; }
    // Nothing is waited for. The counter lets a test show that asking an unstarted subsystem
    // questions does not stall the device.
    void WaitIdle() override { ++waits; }
    uint32_t ceiling = 1;
    std::set<uint32_t> supported;
    int waits = 0;
};

// Counts its calls and leaves one light in the scene, so a later view can tell it ran.
struct CountingProvider final : fr::IRenderDataProvider
{
    // The count shows how often a scene was extracted, and the light shows that the extracted
    // scene carries what was added here. One call and one light seen from two views together prove
    // the sharing.
    void ExtractRenderData(fr::ExtractedScene& scene) override
    {
        ++calls;
        scene.AddLight(fr::GpuLight{});
    }
    int calls = 0;
};

// A started subsystem with an encoder to render into and one target.
struct Road
{
    // The subsystem works on this device and these files by reference, so both are declared before
    // it: members are destroyed in reverse order, and the subsystem must go first.
    foundation::rendergraph::test::LoggingDevice device;
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    // Two frames in flight. The tests pass 0 and 1 in turn as the frame index, and a pick result
    // needs a third frame before it can be read.
    render::RenderSubsystem subsystem{core::DefaultAllocator(), device, 2, files};
    rhi::Texture* image = nullptr;
    rhi::TextureView* view = nullptr;

    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. A failed start therefore does not stop the test by itself; tests that depend
    // on it assert IsReady first.
    Road()
    {
        subsystem.Init();
        rhi::TextureDesc desc;
        // The 8 by 4 size matches what View passes to RenderScene. Change both together, along
        // with the half-width viewport in the history key test.
        desc.width = 8;
        desc.height = 4;
        desc.format = rhi::TextureFormat::BGRA8Unorm;
        desc.usage = rhi::TextureUsage::RenderTarget;
        EXPECT_EQ(device.CreateTexture(desc, image), 0);
        EXPECT_EQ(device.CreateTextureView(image, {}, view), 0);
    }
    ~Road()
    {
        // The subsystem is shut down while its device and target still exist. The view is then
        // destroyed before the texture it was made from.
        subsystem.Shutdown();
        device.DestroyTextureView(view);
        device.DestroyTexture(image);
    }
    // Call it between BeginRendering and EndRendering. Each call that is accepted adds one view to
    // the frame, and Added reads them back in call order. The key is an address used as an
    // identity: history, picking and the per-view debug buffer all go by it.
    void View(fs::Scene& scene, const render::CameraOverride* camera = nullptr,
              const render::ViewPostOverride* post = nullptr, const void* key = nullptr,
              render::ViewportRect viewport = {})
    {
        subsystem.RenderScene(scene, view, rhi::TextureFormat::BGRA8Unorm, 8, 4, viewport, camera, {}, post, key,
                              nullptr, {});
    }
    // The index must be below the number of views added in the current frame, since the result is
    // dereferenced unchecked. The tests read it before EndRendering.
    const fr::RenderView& Added(uint32_t index) const { return *subsystem.Frame()->Views().At(index); }
};

// Two cameras from here differ just in x, so the x of an extracted scene's view origin tells whose
// camera was used.
render::CameraOverride CameraAt(float x)
{
    render::CameraOverride camera;
    camera.camera.position = {x, 0.0f, 0.0f};
    // Perspective: the identity projection of a scene without a camera counts as orthographic.
    camera.camera.projection.m[2][3] = -1.0f;
    // This goes together with the -1 above. The post settings test puts the pair back to 0 and 1
    // to turn the same camera into an orthographic one.
    camera.camera.projection.m[3][3] = 0.0f;
    camera.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
    return camera;
}

} // namespace

TEST(RenderSubsystemStart, DefaultsBeforeAndAfterStart)
{
    SampleDevice device;
    // The device can do 8 samples from the outset, so the refusal of 4 samples before Init comes
    // from the subsystem not being started and not from the device.
    device.ceiling = 8;
    device.supported = {2, 4, 8};
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 0, files);
    // Zero frames in flight was asked for in the constructor; the subsystem raises it to 1.
    EXPECT_EQ(subsystem.FramesInFlight(), 1u);
    EXPECT_EQ(subsystem.MeshRendererId(), 0u);
    // Counts 0 and 1 both mean no multisampling, which needs no resolve pass, so they are accepted
    // even before start.
    for (uint32_t n : {0u, 1u})
        EXPECT_TRUE(subsystem.SupportsMsaaSamples(n)) << n;
    EXPECT_FALSE(subsystem.SupportsMsaaSamples(4));
    // The string is filled beforehand so that a report left alone can be told from one that was
    // cleared.
    core::String report(u8"kept");
    subsystem.BuildGpuProfileReport(report);
    // The text is UTF-8 in its own character type, hence the cast. Passing the size avoids relying
    // on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.Data()), report.Size()), "kept");
    EXPECT_EQ(device.waits, 0);

    // The recorder has to exist before Init, because the line looked for below is written during
    // start-up.
    test::LogRecorder log;
    subsystem.Init();
    ASSERT_TRUE(subsystem.IsReady());
    ASSERT_NE(subsystem.Meshes(), nullptr);
    EXPECT_EQ(subsystem.MeshRendererId(), 0u);
    // The sprite renderer comes second, so scenes' sprite records go to renderer 1.
    ASSERT_NE(subsystem.Sprites(), nullptr);
    EXPECT_EQ(subsystem.Sprites()->RendererId(), 1u);
    bool msaaLine = false;
    // Start-up may log other lines too, so the test asks whether the exact line occurs at all and
    // not where it stands.
    for (const auto& entry : log.entries)
        msaaLine = msaaLine || (entry.level == core::LogLevel::Info &&
                                entry.message == "scene-pass MSAA: resolve-pass=ok device-ceiling=8x");
    EXPECT_TRUE(msaaLine);
    EXPECT_EQ(subsystem.RetireQueue().Device(), &device);
    // With the resolve pass made the device's ceiling counts, and 4 is within it.
    EXPECT_EQ(subsystem.MsaaCeiling(), 8u);
    EXPECT_TRUE(subsystem.SupportsMsaaSamples(4));
    // 16 is above the ceiling of 8, so it is refused.
    EXPECT_FALSE(subsystem.SupportsMsaaSamples(16));
    subsystem.Shutdown();
    EXPECT_FALSE(subsystem.IsReady());
    EXPECT_EQ(subsystem.Shaders(), nullptr);
}

namespace {

// A device that cannot lay out multisampled inputs, so the resolve pass cannot be made.
class NoMultisampledInputsDevice final : public rhi::null::NullDevice
{
public:
    NoMultisampledInputsDevice() : NullDevice(core::DefaultAllocator()) {}
    // The ceiling of 4 and the yes to every count leave the missing resolve pass as the reason for
    // ending up at 1.
    uint32_t MaxColorDepthSampleCount() const override { return 4; }
    bool SupportsSampleCount(uint32_t) override { return true; }
    // Non-zero means failure. Just the layouts with a multisampled entry fail, and the others go
    // on to the null device, so the rest of start-up succeeds and the subsystem still becomes
    // ready.
    int CreateBindGroupLayout(const rhi::BindGroupLayoutDesc& desc, rhi::BindGroupLayout*& out) override
    {
        for (const rhi::BindGroupLayoutEntry& entry : desc.entries)
            if (entry.multisampled)
                return 1;
        return NullDevice::CreateBindGroupLayout(desc, out);
    }
};

} // namespace

TEST(RenderSubsystemStart, WithoutAResolvePassScenesStaySingleSampled)
{
    NoMultisampledInputsDevice device;
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 2, files);
    test::LogRecorder log;
    subsystem.Init();
    ASSERT_TRUE(subsystem.IsReady());
    // The line gives 1x although the device reports 4: the figure logged is the ceiling the
    // subsystem will use, already lowered because the resolve pass could not be made.
    bool failedLine = false;
    for (const auto& entry : log.entries)
        failedLine = failedLine || (entry.level == core::LogLevel::Info &&
                                    entry.message == "scene-pass MSAA: resolve-pass=FAILED device-ceiling=1x");
    EXPECT_TRUE(failedLine);
    // A failed resolve pass is not a failed start. The subsystem stays ready and merely keeps to
    // one sample, so a request for 4 is refused even though the device would take it.
    EXPECT_EQ(subsystem.MsaaCeiling(), 1u);
    EXPECT_FALSE(subsystem.SupportsMsaaSamples(4));
    subsystem.Shutdown();
}

TEST(RenderSubsystemStart, AShaderHostThatCannotStartIsAnErrorAndLeavesTheSubsystemNotReady)
{
    SampleDevice device;
    test::TempTree tree; // neither shader sources nor a cooked pack
    foundation::vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    // Both ways of getting shaders are closed: the compiler library path leads nowhere and the
    // empty tree holds no pack. The path must be set before Init, which is when the host starts.
    subsystem.ShaderHostSetup().SetCompilerLibraryPath(u8"/nonexistent/libshadercompiler.so");
    test::LogRecorder log;
    subsystem.Init();
    EXPECT_FALSE(subsystem.IsReady());
    // The parts that come after the shader host are not made, so callers must expect null from
    // these getters whenever IsReady is false.
    EXPECT_EQ(subsystem.Materials(), nullptr);
    EXPECT_EQ(subsystem.Meshes(), nullptr);
    bool reported = false;
    for (const auto& entry : log.entries)
        reported = reported || (entry.level == core::LogLevel::Error &&
                                entry.message == "RenderSubsystem: shader system failed to start - nothing will render");
    EXPECT_TRUE(reported);
    // Shutdown must also cope with a start that stopped halfway.
    subsystem.Shutdown();
}

namespace {

class WgslDevice final : public rhi::null::NullDevice
{
public:
    WgslDevice() : NullDevice(core::DefaultAllocator()) {}
    rhi::ShaderFormat PreferredShaderFormat() const override { return rhi::ShaderFormat::Wgsl; }
};

// Where RecordRhiLine puts its lines. The recorder does not check the pointer, so it must be set
// for as long as that function is installed as the log sink.
std::vector<std::string>* g_rhiLines = nullptr;

bool RecordRhiLine(void*, bool, const char* text)
{
    g_rhiLines->push_back(text);
    return true;
}

} // namespace

TEST(RenderSubsystemStart, ADeviceWantingWgslWithoutAPackIsTold)
{
    WgslDevice device;
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    std::vector<std::string> lines;
    // The order matters at both ends: the vector is in place before the sink is installed, and the
    // sink is removed before the pointer is cleared. Otherwise a line logged in between would be
    // written through null.
    g_rhiLines = &lines;
    rhi::SetLogSink(&RecordRhiLine, nullptr);
    subsystem.Init();
    rhi::SetLogSink(nullptr, nullptr);
    g_rhiLines = nullptr;
    // Both lines must appear, in this order and once each. The first names the shader source
    // chosen, the second says why that choice cannot work on this device.
    const std::vector<std::string> expected = {
        "RenderSubsystem: using runtime shader compiler (WGSL)",
        "RenderSubsystem: the device wants WGSL but there is no cooked shader pack - the runtime compiler cannot "
        "produce WGSL, so NOTHING will render. Cook a WGSL Shaders/shaders.dpak into the data root and set "
        "OPTION_USE_SHADER_PACK=1."};
    // Other parts write to the same sink, so just the lines that begin with the subsystem's prefix
    // are compared. Calling rfind with position 0 tests the start of the line without searching
    // the rest.
    std::vector<std::string> ours;
    for (const std::string& line : lines)
        if (line.rfind("RenderSubsystem:", 0) == 0)
            ours.push_back(line);
    EXPECT_EQ(ours, expected);
    subsystem.Shutdown();
}

TEST(RenderSubsystemStart, SettersThatLeaveTheOverrideAloneAndThoseThatSetIt)
{
    // Each setter gets a subsystem of its own, since once the override is on it would hide what
    // the next setter does. Init is not called: the setters have to work before start.
    auto run = [](const std::function<void(render::RenderSubsystem&)>& set) {
        SampleDevice device;
        foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
        render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
        set(subsystem);
        return subsystem.SettingsOverride();
    };
    // These adjust how frames are made or inspected and are not post settings, so the scene's own
    // settings stay in charge after them. The text in each pair is there for the failure message.
    const std::vector<std::pair<const char*, std::function<void(render::RenderSubsystem&)>>> untouched = {
        {"time", [](auto& s) { s.SetTime(2.0f); }},
        {"AO debug", [](auto& s) { s.SetAoDebug(3); }},
        {"instance sharing", [](auto& s) { s.SetInstanceSharing(false); }},
        {"view culling", [](auto& s) { s.SetViewCulling(false); }},
        {"TAA motion scale", [](auto& s) { s.SetTaaMotionScale(0.5f); }},
    };
    for (const auto& [what, set] : untouched)
        EXPECT_FALSE(run(set)) << what;
    // Calling any of these hands post settings over to the global values. That holds for switching
    // off as well: SetBloomEnabled(false) and SetMsaaSamples(0) both count as an override.
    const std::vector<std::pair<const char*, std::function<void(render::RenderSubsystem&)>>> setting = {
        {"exposure", [](auto& s) { s.SetExposure(2.0f); }},
        {"bloom", [](auto& s) { s.SetBloomEnabled(false); }},
        {"AO mode", [](auto& s) { s.SetAoMode(render::AoMode::Gtao); }},
        {"AO strength", [](auto& s) { s.SetAoStrength(0.1f); }},
        {"AO radius", [](auto& s) { s.SetAoRadius(0.1f); }},
        {"AO intensity", [](auto& s) { s.SetAoIntensity(0.1f); }},
        {"SSR", [](auto& s) { s.SetSsrEnabled(true); }},
        {"MSAA", [](auto& s) { s.SetMsaaSamples(0); }},
        {"FXAA", [](auto& s) { s.SetFxaaEnabled(true); }},
        {"FXAA subpixel", [](auto& s) { s.SetFxaaSubpixel(0.5f); }},
        {"TAA", [](auto& s) { s.SetTaaEnabled(true); }},
        {"TAA blend", [](auto& s) { s.SetTaaBlend(0.5f); }},
        {"TAA gamma", [](auto& s) { s.SetTaaGamma(0.5f); }},
        {"bloom intensity", [](auto& s) { s.SetBloomIntensity(0.5f); }},
        {"bloom threshold", [](auto& s) { s.SetBloomThreshold(0.5f); }},
    };
    for (const auto& [what, set] : setting)
        EXPECT_TRUE(run(set)) << what;
}

TEST(RenderSubsystemStart, SceneSystemsAreInstalledInTheirOrder)
{
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    // One test per system type, listed in the expected order. A system's position in this list is
    // the number recorded for it below.
    const std::vector<std::function<bool(fs::SceneSystem*)>> kinds = {
        [](fs::SceneSystem* s) { return dynamic_cast<render::MeshComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::InstancedMeshComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::SpriteComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::DecalComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::CameraComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::LightComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::ReflectionProbeComponentManager*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::EnvironmentSystem*>(s) != nullptr; },
        [](fs::SceneSystem* s) { return dynamic_cast<render::PostProcessSystem*>(s) != nullptr; },
    };
    // A system that matches no kind adds nothing, so extra ones would not fail the test, while a
    // missing, repeated or misplaced one changes the sequence.
    std::vector<size_t> seen;
    for (fs::SceneSystem* system : scene.Systems())
        for (size_t k = 0; k < kinds.size(); ++k)
            if (kinds[k](system))
                seen.push_back(k);
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RenderSubsystemRoad, EachSceneIsExtractedOncePerFrameAndSharedByItsViews)
{
    Road road;
    ASSERT_TRUE(road.subsystem.IsReady());
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    CountingProvider provider;
    // Registered for a scene that is not rendered. Its count must stay at 0, which shows that
    // providers run for their own scene only.
    CountingProvider elsewhere;
    fs::Scene other(core::DefaultAllocator(), u8"o");
    road.subsystem.RegisterProvider(scene, provider);
    road.subsystem.RegisterProvider(other, elsewhere);

    foundation::rendergraph::test::RecordingEncoder encoder;
    road.subsystem.BeginRendering(encoder, 0);
    // The positions 1 and 5 are told apart below: the shared extraction must keep the 1 of the
    // view that came first, though the second view looks from 5.
    const render::CameraOverride first = CameraAt(1.0f);
    const render::CameraOverride second = CameraAt(5.0f);
    road.View(scene, &first);
    road.View(scene, &second);
    ASSERT_EQ(road.subsystem.LastViewCount(), 2u);
    EXPECT_EQ(provider.calls, 1);
    EXPECT_EQ(elsewhere.calls, 0);
    const fr::ExtractedScene* shared = road.Added(0).Scene();
    EXPECT_EQ(road.Added(1).Scene(), shared);
    EXPECT_FLOAT_EQ(shared->ViewOrigin().x, 1.0f); // the first view's camera
    EXPECT_EQ(shared->Lights().Size(), 1u);        // the provider's record, seen by both views
    EXPECT_EQ(shared->SceneSerial(), scene.Serial());
    road.subsystem.EndRendering();

    // Sharing ends with the frame. The same scene is extracted afresh here, so the provider's
    // count goes from 1 to 2 and the origin now follows the camera at 5.
    road.subsystem.BeginRendering(encoder, 1);
    road.View(scene, &second);
    EXPECT_EQ(provider.calls, 2);
    EXPECT_FLOAT_EQ(road.Added(0).Scene()->ViewOrigin().x, 5.0f);
    road.subsystem.EndRendering();

    // A destroyed scene's providers go; the others stay.
    road.subsystem.OnDestroying(scene);
    ASSERT_EQ(road.subsystem.Providers().Size(), 1u);
    EXPECT_EQ(road.subsystem.Providers()[0].provider, &elsewhere);
}

namespace {

// Counts the per-frame broadcasts it receives into a counter that outlives it.
class BroadcastCountingRenderer final : public fr::Renderer
{
public:
    // The counter lives in the test and not in the renderer, so it can still be read after the
    // renderer has been deleted.
    explicit BroadcastCountingRenderer(int& frames) : m_frames(&frames) {}
    // With no categories claimed and a Resolve that adds nothing, this renderer contributes no
    // draws; what the test watches is the FinishFrame call.
    core::Span<const uint16_t> SupportedCategories() const override { return {}; }
    void Resolve(const fr::RenderRecordContext&, core::Span<const fr::DrawItem>, core::Array<fr::ResolvedDraw>&) override
    {
    }
    void FinishFrame() override { ++*m_frames; }

private:
    int* m_frames;
};

} // namespace

TEST(RenderSubsystemRoad, AnUnregisteredRendererIsNotReachedByLaterFramesAndItsIdIsNotReused)
{
    Road road;
    ASSERT_TRUE(road.subsystem.IsReady());
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    foundation::rendergraph::test::RecordingEncoder encoder;
    const auto frame = [&](uint64_t index) {
        road.subsystem.BeginRendering(encoder, index);
        road.View(scene);
        road.subsystem.EndRendering();
    };

    int frames = 0;
    // Allocated by hand so the test can end its life between two frames, while the subsystem goes
    // on running.
    auto* renderer = new BroadcastCountingRenderer(frames);
    const uint32_t id = road.subsystem.RegisterRenderer(*renderer);
    EXPECT_GT(id, road.subsystem.MeshRendererId());
    frame(0);
    // The count is just required to be above zero, so the test does not fix how many times
    // FinishFrame comes per frame. What matters is that the number stops growing.
    const int seen = frames;
    ASSERT_GT(seen, 0);

    // Unregistering has to come before the delete, because the subsystem reaches the renderer
    // through the reference it was given.
    road.subsystem.UnregisterRenderer(id);
    road.subsystem.UnregisterRenderer(id); // a second call changes nothing
    // An id that was not handed out here is ignored, like the repeated one above.
    road.subsystem.UnregisterRenderer(0x12345u);
    delete renderer; // under ASan a later frame reaching it would fault
    frame(1);
    EXPECT_EQ(frames, seen);

    int laterFrames = 0;
    BroadcastCountingRenderer later(laterFrames);
    // The freed id is skipped. If it were given out again, anything still holding the old id would
    // silently reach the new renderer.
    EXPECT_EQ(road.subsystem.RegisterRenderer(later), id + 1);
    frame(2);
    EXPECT_GT(laterFrames, 0);
    ASSERT_NE(road.subsystem.Meshes(), nullptr);
    // Taking a renderer out does not shift the others: the mesh renderer keeps id 0.
    EXPECT_EQ(road.subsystem.MeshRendererId(), 0u);
}

TEST(RenderSubsystemRoad, PostSettingsComeFromTheOverrideOrTheSceneThenTheView)
{
    Road road;
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    // This is a reference into the scene's post system, so the lines below change the scene's
    // settings in place.
    render::PostProcessSettings& post = scene.GetSystem<render::PostProcessSystem>()->Post();
    post.ssgiEnabled = true;
    post.autoExposure = true;
    post.exposureEV = 1.0f;
    post.aaMode = render::AaMode::TAA;
    foundation::rendergraph::test::RecordingEncoder encoder;
    const render::CameraOverride camera = CameraAt(0.0f);

    road.subsystem.BeginRendering(encoder, 0);
    road.View(scene, &camera);
    // No global setter has been called yet, so the scene's values count. Its exposure is given in
    // stops and reaches the view as a factor: 1 stop becomes 2.0.
    const fr::ViewSettings& fromScene = road.Added(0).Settings();
    EXPECT_EQ(fromScene.ssgiEnabled, 1);
    EXPECT_EQ(fromScene.autoExposure, 1);
    EXPECT_FLOAT_EQ(fromScene.exposure, 2.0f);
    EXPECT_EQ(fromScene.taaEnabled, 1);
    EXPECT_EQ(fromScene.motionVectors, 1);
    road.subsystem.EndRendering();

    // The first setter switches the override on, and from then on the scene's post settings are
    // replaced as a whole and not merged. That is why SSGI, auto exposure and TAA, all still set
    // in the scene, read 0 in the next view.
    road.subsystem.SetMsaaSamples(4);
    road.subsystem.SetExposure(0.5f);
    road.subsystem.BeginRendering(encoder, 1);
    road.View(scene, &camera);
    // The view's own override is applied last, on top of whichever settings were chosen. Switching
    // all effects off leaves culling on; culling has its own switch, tried in the view after this
    // one.
    render::ViewPostOverride allOff;
    allOff.allOff = 1;
    road.View(scene, &camera, &allOff);
    render::ViewPostOverride noCulling;
    noCulling.noCulling = 1;
    road.View(scene, &camera, &noCulling);
    render::CameraOverride ortho = CameraAt(0.0f);
    // These two entries undo what CameraAt set, so the projection counts as orthographic again.
    ortho.camera.projection.m[2][3] = 0.0f;
    ortho.camera.projection.m[3][3] = 1.0f;
    // Changed in the middle of a frame on purpose. Settings are fixed when a view is added, so the
    // first view must still read TAA as 0 below while the last one reads 1.
    road.subsystem.SetTaaEnabled(true);
    road.subsystem.SetSsrEnabled(true);
    road.subsystem.SetAoMode(render::AoMode::Gtao);
    // The same global settings go to an orthographic and then to a perspective camera, so the
    // differences below can only come from the projection.
    road.View(scene, &ortho);
    road.View(scene, &camera);

    const fr::ViewSettings& global = road.Added(0).Settings();
    EXPECT_EQ(global.ssgiEnabled, 0);
    EXPECT_EQ(global.autoExposure, 0);
    EXPECT_EQ(global.gradingLut, nullptr);
    // The global exposure is taken as a factor: 0.5 arrives as 0.5, with no conversion from stops.
    EXPECT_FLOAT_EQ(global.exposure, 0.5f);
    EXPECT_EQ(global.taaEnabled, 0);
    EXPECT_EQ(global.msaaSamples, 1); // no resolve pass: the ceiling is 1
    EXPECT_EQ(global.cullEnabled, 1);
    const fr::ViewSettings& off = road.Added(1).Settings();
    EXPECT_EQ(off.bloomEnabled, 0);
    EXPECT_EQ(off.cullEnabled, 1);
    EXPECT_EQ(road.Added(2).Settings().cullEnabled, 0);
    // AO, SSR and TAA were all asked for globally just before this view was added, yet an
    // orthographic view gets none of them.
    const fr::ViewSettings& orthographic = road.Added(3).Settings();
    EXPECT_EQ(orthographic.aoMode, render::AoMode::Off);
    EXPECT_EQ(orthographic.ssrEnabled, 0);
    EXPECT_EQ(orthographic.taaEnabled, 0);
    const fr::ViewSettings& perspective = road.Added(4).Settings();
    EXPECT_EQ(perspective.aoMode, render::AoMode::Gtao);
    EXPECT_EQ(perspective.taaEnabled, 1);
    road.subsystem.EndRendering();
}

TEST(RenderSubsystemRoad, SampleCountsFallBackToWhatTheDeviceSupports)
{
    struct Case
    {
        const char* what;
        uint32_t requested;
        uint32_t ceiling;
        std::set<uint32_t> supported;
        uint32_t expected;
    };
    // Each request is first cut to the ceiling, then halved until the device supports it. So 8
    // under a ceiling of 4 gives 4; 8 with just 2 supported goes 8, 4, 2; 3 is halved to 1 and not
    // rounded to 2; with nothing supported 8 runs down to 1. A request of 0 also gives 1.
    const Case cases[] = {
        {"above the ceiling", 8, 4, {2, 4}, 4},
        {"halved to a supported count", 8, 8, {2}, 2},
        {"an unsupported 3", 3, 8, {2, 4, 8}, 1},
        {"none asked", 0, 8, {2, 4, 8}, 1},
        {"nothing supported", 8, 8, {}, 1},
    };
    for (const Case& c : cases)
    {
        SampleDevice device;
        device.supported = c.supported;
        // The ceiling is an argument. The device's own stays at 1 throughout and does not hold the
        // results down.
        EXPECT_EQ(render::RenderSubsystem::FallbackSamples(device, c.requested, c.ceiling), c.expected) << c.what;
    }
}

TEST(RenderSubsystemRoad, HistoryKeysTellViewsApartAndAreNeverZero)
{
    Road road;
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    foundation::rendergraph::test::RecordingEncoder encoder;
    road.subsystem.BeginRendering(encoder, 0);
    // The keys are told apart by address; both values are 0 and play no part.
    int keyA = 0, keyB = 0;
    road.View(scene, nullptr, nullptr, &keyA);
    road.View(scene, nullptr, nullptr, &keyB);
    // The same key with the right half of the target: a split screen may use one key for both
    // halves, and their histories must not mix.
    road.View(scene, nullptr, nullptr, &keyA, render::ViewportRect{4, 0, 4, 4});
    road.View(scene, nullptr, nullptr, &keyA);
    const uint64_t a = road.Added(0).Settings().historyKey;
    EXPECT_NE(a, road.Added(1).Settings().historyKey);
    EXPECT_NE(a, road.Added(2).Settings().historyKey);
    // Same scene, key and viewport give the same history key. This is what lets a view find its
    // own history again.
    EXPECT_EQ(a, road.Added(3).Settings().historyKey);
    EXPECT_EQ(road.Added(0).Settings().pickKey, &keyA);
    road.subsystem.EndRendering();

    // The last word equal to the hash so far zeroes the product.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t w : {uint64_t(7), uint64_t(0), uint64_t(9)})
        h = (h ^ w) * 0x100000001b3ull;
    // The two 32-bit arguments form one 64-bit word, high half first. Equal to the running hash,
    // it makes the xor 0 and so the product 0, and the function must answer 1 instead. The casts
    // go through uint32_t to keep the bits unchanged.
    EXPECT_EQ(render::RenderSubsystem::HistoryKey(7, 0, 9, int32_t(uint32_t(h >> 32)), int32_t(uint32_t(h))), 1u);
}

TEST(RenderSubsystemRoad, DebugBuffersStayPutWhileKeysAreAddedAndEmptyAtTheEndOfTheFrame)
{
    Road road;
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    static int keys[101];
    // The reference is kept while a hundred more keys are added. Callers may hold on to it, so
    // growing the collection must not move a buffer that already exists.
    fr::debug::DebugDraw& a = road.subsystem.DebugView(&keys[0]);
    for (int i = 1; i <= 100; ++i)
        road.subsystem.DebugView(&keys[i]);
    // Drawn through the reference obtained before the growth, so a moved buffer would show up here
    // or in the address check that follows.
    a.DrawLine({0, 0, 0}, {1, 0, 0}, core::Color(1, 0, 0, 1));
    EXPECT_EQ(&road.subsystem.DebugView(&keys[0]), &a);
    fr::debug::DebugDraw& sceneBuffer = road.subsystem.DebugScene(scene);
    sceneBuffer.DrawLine({0, 0, 0}, {0, 1, 0}, core::Color(0, 1, 0, 1));
    road.subsystem.DebugGlobal().DrawLine({0, 0, 0}, {0, 0, 1}, core::Color(0, 0, 1, 1));

    foundation::rendergraph::test::RecordingEncoder encoder;
    road.subsystem.BeginRendering(encoder, 0);
    road.View(scene, nullptr, nullptr, &keys[0]);
    // A view without a key gets no per-view list at all, which the null check below confirms.
    road.View(scene, nullptr, nullptr, nullptr);
    const auto* viewList = static_cast<const fr::debug::DebugDraw*>(road.Added(0).DebugViewList());
    ASSERT_EQ(viewList, &a);
    EXPECT_TRUE(viewList->HasAnyDraws());
    EXPECT_EQ(road.Added(0).DebugScene(), &sceneBuffer);
    EXPECT_EQ(road.Added(1).DebugViewList(), nullptr);
    road.subsystem.EndRendering();
    // The buffers are emptied but not removed at the end of the frame, so the references taken
    // earlier are still good here.
    EXPECT_FALSE(a.HasAnyDraws());
    EXPECT_FALSE(sceneBuffer.HasAnyDraws());
    EXPECT_FALSE(road.subsystem.DebugGlobal().HasAnyDraws());
}

TEST(RenderSubsystemRoad, NotReadyTheRoadDoesNothingButStillEmptiesTheDebugBuffers)
{
    SampleDevice device;
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    fs::Scene scene(core::DefaultAllocator(), u8"s");
    // Init is deliberately left out in this test. Something is drawn first, so there is a line for
    // EndRendering to clear.
    subsystem.DebugScreen().DrawLine({0, 0, 0}, {1, 0, 0}, core::Color(1, 0, 0, 1));
    foundation::rendergraph::test::RecordingEncoder encoder;
    subsystem.BeginRendering(encoder, 0);
    // The null target is no matter, as the call returns before using it.
    subsystem.RenderScene(scene, nullptr, rhi::TextureFormat::BGRA8Unorm, 8, 4, {}, nullptr, {}, nullptr, nullptr,
                          nullptr, {});
    subsystem.EndRendering();
    EXPECT_TRUE(encoder.calls.empty());
    EXPECT_EQ(subsystem.FrameCounter(), 0u);
    // Code that draws debug lines each frame does not know whether rendering works. Without this
    // clearing its lines would pile up for as long as the subsystem is not ready.
    EXPECT_FALSE(subsystem.DebugScreen().HasAnyDraws());
}

namespace {

template <typename Base, typename View>
struct Ordered final : Base
{
    // The order is fixed at construction and decides the place in the registry: lower numbers come
    // first.
    explicit Ordered(int32_t o) : order(o) {}
    int32_t OverlayOrder() const override { return order; }
    void Render(rhi::RenderPassEncoder&, const View& view) override
    {
        ++draws;
        // The view is copied, so a test can look at it after the pass is over.
        last = view;
    }
    int32_t order;
    int draws = 0;
    View last;
};
using SceneOverlay = Ordered<fr::ISceneOverlay, fr::SceneOverlayView>;
using ScreenOverlay = Ordered<fr::IScreenOverlay, fr::ScreenOverlayView>;

template <typename Overlay, typename Span>
std::vector<const void*> Listed(const Span& list)
{
    // Addresses are compared without their types. This relies on an interface pointer and the
    // address of the whole object being the same, which holds here while Ordered has a single
    // base.
    std::vector<const void*> out;
    for (auto* o : list)
        out.push_back(o);
    return out;
}

} // namespace

TEST(RenderSubsystemOverlays, BothRegistriesKeepOrderAndIgnoreRepeatsAndStrangers)
{
    SampleDevice device;
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    // The orders are 5, 1, 5, 0. Sorted upwards, with equal orders kept in the sequence they were
    // registered, that gives sd, sb, sa, sc. The second sa is ignored and does not move behind sc,
    // and null is ignored too.
    SceneOverlay sa(5), sb(1), sc(5), sd(0), stranger(2);
    for (fr::ISceneOverlay* o : std::initializer_list<fr::ISceneOverlay*>{&sa, &sb, &sc, &sd, &sa, nullptr})
        subsystem.RegisterOverlay(o);
    EXPECT_EQ(Listed<SceneOverlay>(subsystem.SceneOverlays()), (std::vector<const void*>{&sd, &sb, &sa, &sc}));
    // Removing an overlay that was not registered changes nothing.
    subsystem.UnregisterOverlay(&stranger);
    EXPECT_EQ(subsystem.SceneOverlays().Size(), 4u);
    subsystem.UnregisterOverlay(&sb);
    EXPECT_EQ(Listed<SceneOverlay>(subsystem.SceneOverlays()), (std::vector<const void*>{&sd, &sa, &sc}));

    ScreenOverlay a(5), b(1), c(5), d(0);
    // The loop variable has the interface type, which selects the RegisterOverlay overload for
    // screen overlays. The repeated c must not be listed twice.
    for (fr::IScreenOverlay* o : std::initializer_list<fr::IScreenOverlay*>{&a, &b, &c, &d, &c})
        subsystem.RegisterOverlay(o);
    EXPECT_EQ(Listed<ScreenOverlay>(subsystem.ScreenOverlays()), (std::vector<const void*>{&d, &b, &a, &c}));
}

TEST(RenderSubsystemOverlays, TheScreenPassMakesItsDepthStencilOnDemandAndRemakesItOnResize)
{
    Road road;
    foundation::rendergraph::test::RecordingEncoder encoder;
    // Counting textures before the first call shows that an empty registry costs no memory either,
    // beyond recording nothing.
    const uint32_t madeBefore = road.device.texturesCreated;
    road.subsystem.RenderOverlays(encoder, road.view, rhi::TextureFormat::BGRA8Unorm, 8, 4, 0);
    EXPECT_TRUE(encoder.calls.empty()); // no overlays
    EXPECT_EQ(road.subsystem.OverlayDepthStencil(), nullptr);
    EXPECT_EQ(road.device.texturesCreated, madeBefore);

    ScreenOverlay first(1), second(0);
    road.subsystem.RegisterOverlay(&first);
    road.subsystem.RegisterOverlay(&second);
    // A missing target, a zero width and a zero height each end the call before a pass is begun.
    for (const auto& [target, w, h] : {std::tuple{(rhi::TextureView*)nullptr, 8u, 4u}, std::tuple{road.view, 0u, 4u},
                                       std::tuple{road.view, 8u, 0u}})
        road.subsystem.RenderOverlays(encoder, target, rhi::TextureFormat::BGRA8Unorm, w, h, 0);
    EXPECT_TRUE(encoder.calls.empty());

    // The last argument is the frame index, and the overlays receive it in their view.
    road.subsystem.RenderOverlays(encoder, road.view, rhi::TextureFormat::BGRA8Unorm, 8, 4, 1);
    rhi::Texture* depth = road.subsystem.OverlayDepthStencil();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->desc.width, 8u);
    EXPECT_EQ(first.draws, 1);
    EXPECT_EQ(second.draws, 1);
    // Overlays have to build pipelines that match the pass they are drawn in, so the view tells
    // them the depth-stencil format.
    EXPECT_NE(first.last.depthStencilFormat, rhi::TextureFormat::Undefined);
    EXPECT_EQ(first.last.frameIndex, 1u);
    // Both overlays are drawn in one pass and share its depth-stencil.
    ASSERT_EQ(encoder.renderPasses.size(), 1u);
    const rhi::RenderPassDesc& pass = encoder.renderPasses[0];
    // The colour is loaded because the overlays go on top of the finished image; clearing would
    // wipe it. The depth starts at the far value of 1 and is discarded, as it serves this pass
    // alone.
    EXPECT_EQ(pass.colorAttachments[0].loadOp, rhi::LoadOp::Load);
    ASSERT_TRUE(pass.hasDepthStencil);
    EXPECT_FLOAT_EQ(pass.depthStencilAttachment.clearDepth, 1.0f);
    EXPECT_EQ(pass.depthStencilAttachment.depthStoreOp, rhi::StoreOp::Discard);

    // Resources replaced on a resize go to the retire queue, since frames still in flight may be
    // using them. The number is taken first because the queue may already hold entries.
    const uint64_t retiredBefore = road.subsystem.RetireQueue().PendingCount();
    road.subsystem.RenderOverlays(encoder, road.view, rhi::TextureFormat::BGRA8Unorm, 8, 4, 0);
    EXPECT_EQ(road.subsystem.OverlayDepthStencil(), depth); // same size: kept
    // The target view is the same as before; the size passed in is what decides that a new
    // depth-stencil is needed.
    road.subsystem.RenderOverlays(encoder, road.view, rhi::TextureFormat::BGRA8Unorm, 16, 8, 1);
    ASSERT_NE(road.subsystem.OverlayDepthStencil(), nullptr);
    EXPECT_EQ(road.subsystem.OverlayDepthStencil()->desc.width, 16u);
    EXPECT_EQ(road.subsystem.RetireQueue().PendingCount(), retiredBefore + 2); // the old view and texture
    // The overlays are declared after the road and so are destroyed before it. They are taken out
    // here so the subsystem holds no pointers to them when it shuts down.
    road.subsystem.UnregisterOverlay(&first);
    road.subsystem.UnregisterOverlay(&second);
}

TEST(RenderSubsystemStart, InAContextADestroyedSceneTakesItsProvidersAndDebugBufferAlong)
{
    foundation::rendergraph::test::LoggingDevice device;
    foundation::vfs::NativeFileSystem files(u8"/tmp", core::DefaultAllocator());
    foundation::runtime::Context context(core::DefaultAllocator());
    auto* scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
    auto* subsystem = context.AddSubsystem<render::RenderSubsystem>(core::DefaultAllocator(), device, 1, files);
    ASSERT_NE(scenes, nullptr);
    ASSERT_NE(subsystem, nullptr);
    context.Startup();
    EXPECT_TRUE(subsystem->IsReady());
    fs::Scene scene(core::DefaultAllocator(), u8"gone");
    fs::Scene kept(core::DefaultAllocator(), u8"kept");
    CountingProvider provider;
    // One provider is registered twice for the dying scene and once for the other. Entries are
    // removed by scene, so both of the first go and the third stays, although the provider is the
    // same.
    subsystem->RegisterProvider(scene, provider);
    subsystem->RegisterProvider(kept, provider);
    subsystem->RegisterProvider(scene, provider);
    // This reference must not be used after the notification below, because the buffer goes away
    // with its scene. The check further down asks for the buffer again.
    fr::debug::DebugDraw& before = subsystem->DebugScene(scene);
    before.DrawLine({0, 0, 0}, {1, 0, 0}, core::Color(1, 0, 0, 1));
    // The notification goes through the scene registry and not straight to the render subsystem,
    // so it also proves that the subsystem signed up as an observer when the context started.
    scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, scene);
    ASSERT_EQ(subsystem->Providers().Size(), 1u);
    EXPECT_EQ(subsystem->Providers()[0].scene, &kept);
    EXPECT_FALSE(subsystem->DebugScene(scene).HasAnyDraws()); // a fresh, empty buffer
    // Shutdown leaves the provider list as it is. The one entry left is what shows whether the
    // subsystem still reacts to the notification that follows.
    context.Shutdown();
    EXPECT_FALSE(subsystem->IsReady());
    // No longer an observer: a scene destroyed now leaves the list alone.
    scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, kept);
    EXPECT_EQ(subsystem->Providers().Size(), 1u);
}

// Picking goes through a pick system made on the first request with a key; a view with that key
// records the request, which is read back once the frames in flight have turned over, and a
// request no view serves finishes unresolved instead of waiting for ever.
TEST(RenderSubsystemRoad, PickRequestsAreServedByTheViewOfTheirKeyOrExpire)
{
    Road road;
    ASSERT_TRUE(road.subsystem.IsReady());
    fr::PickResult result;
    // A request without a key gets id 0, which stands for no request, and does not create the pick
    // system.
    EXPECT_EQ(road.subsystem.RequestPick(nullptr, 0, 0, 2, 2), 0u);
    EXPECT_EQ(road.subsystem.Picks(), nullptr);
    // Asking for results and cancelling must work while there is no pick system yet, as callers do
    // not know whether one was made.
    EXPECT_FALSE(road.subsystem.TryTakePickResult(1, result));
    EXPECT_FALSE(road.subsystem.IsPickPending(1));
    road.subsystem.CancelPicks(nullptr);

    fs::Scene scene(core::DefaultAllocator(), u8"s");
    render::AddRenderSceneManagers(scene);
    int key = 0;
    int unused = 0;
    const uint32_t served = road.subsystem.RequestPick(&key, 1, 1, 2, 2);
    // No view is rendered with this key, so the request can end only by expiring.
    const uint32_t orphan = road.subsystem.RequestPick(&unused, 0, 0, 2, 2);
    ASSERT_NE(road.subsystem.Picks(), nullptr);
    EXPECT_NE(served, 0u);
    EXPECT_NE(orphan, served);
    foundation::rendergraph::test::RecordingEncoder encoder;
    const render::CameraOverride camera = CameraAt(1.0f);
    // The first frame records the pick. With two frames in flight, the third frame comes back to
    // index 0, and by then the readback of the first can be taken.
    for (uint32_t frame = 0; frame < 3; ++frame)
    {
        road.subsystem.BeginRendering(encoder, frame % 2);
        road.View(scene, &camera, nullptr, &key);
        road.subsystem.EndRendering();
        if (frame == 0)
        {
            // The request has left the waiting list because a view took it up, but it remains
            // pending for the caller until its result has been read back.
            EXPECT_EQ(road.subsystem.Picks()->PendingCount(&key), 0u);
            EXPECT_TRUE(road.subsystem.IsPickPending(served));
        }
    }
    ASSERT_TRUE(road.subsystem.TryTakePickResult(served, result));
    // Resolved with no hits means the pick ran and found nothing, which is different from the
    // unresolved result of the expired request below.
    EXPECT_EQ(result.resolved, 1);
    EXPECT_EQ(result.hits.Size(), 0u); // the null device's readback holds zeros
    EXPECT_TRUE(road.subsystem.IsPickPending(orphan));
    // These frames add no views, so it is the passing of frames that ages a waiting request. The
    // orphan was still pending after 3 frames and must have been given up by the 33rd; the exact
    // limit is left open.
    for (uint32_t frame = 3; frame < 33; ++frame)
    {
        road.subsystem.BeginRendering(encoder, frame % 2);
        road.subsystem.EndRendering();
    }
    EXPECT_FALSE(road.subsystem.IsPickPending(orphan));
    // An expired request still hands out a result, marked unresolved, so a caller that polls for
    // it comes to an end.
    ASSERT_TRUE(road.subsystem.TryTakePickResult(orphan, result));
    EXPECT_EQ(result.resolved, 0);
    const uint32_t cancelled = road.subsystem.RequestPick(&unused, 0, 0, 2, 2);
    // Cancelling takes effect at once, without a frame being rendered in between.
    road.subsystem.CancelPicks(&unused);
    EXPECT_FALSE(road.subsystem.IsPickPending(cancelled));
}
