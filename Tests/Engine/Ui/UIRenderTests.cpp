// The game UI's drawing on the null device, over an in-memory data root whose shader pack holds
// the vector shaders (or some of them): how screen tiers are fitted into the output, billboard
// placement and scale, when stencil fills are on, how renderers are made, shared, begun and
// retried, what an empty draw or a missing shader does, and that destroying the drawing waits for
// the device.
#include "Engine/Ui/UIRender.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Scene/Manager.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Shaders/Pack.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiResource/UIResource.h"

#include "Engine/Ui/UiShaderPack.h"
#include "Foundation/VgRenderer/VgRecordingDevice.h"
#include "Support/FileTestSupport.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;
using engine::ui::BillboardPlacement;
using engine::ui::ScreenTier;
using engine::ui::UISubsystem;
using foundation::render::SceneOverlayView;
using foundation::render::ScreenOverlayView;

constexpr const char* kNoShaders = "no shader compiler and no shader pack - game UI will not render";

// The null device, counting its waits and able to refuse every pipeline.
class UiDevice final : public rhi::null::NullDevice
{
public:
    UiDevice() : NullDevice(core::DefaultAllocator()) {}
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        if (failPipelines)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        return NullDevice::CreateRenderPipeline(desc, out);
    }
    void WaitIdle() override { ++waits; }

    bool failPipelines = false;
    int waits = 0;
};

// A view that fills its bounds, so a root holding one draws something.
class Box final : public fui::View
{
public:
    explicit Box(fui::SizeSpec w = fui::SizeSpec::Fill(), fui::SizeSpec h = fui::SizeSpec::Fill())
    {
        fui::LayoutStyle layout = Layout();
        layout.width.Set(w);
        layout.height.Set(h);
        SetLayout(layout);
    }
    void OnDraw(fui::UIDrawContext& context) override
    {
        context.VG().FillRect(core::Rectangle(0.0f, 0.0f, Width(), Height()), core::Color(0.2f, 0.6f, 0.9f, 1.0f));
    }
};

template <typename T, typename... Args>
core::RefPtr<T> New(Args&&... args)
{
    return core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
}

using Variant = uitest::ShaderVariant;
const std::vector<Variant>& kAllVariants = uitest::kAllUiShaders;

// A UI subsystem over a data root holding a pack of `variants` (none: no "Shaders" at all), made
// ready on the null device with two frames in flight.
struct DrawRig
{
    explicit DrawRig(const std::vector<Variant>& variants = kAllVariants)
    {
        if (!variants.empty())
            files.files["Shaders/shaders.dpak"] = uitest::UiShaderPackOf(variants);
        ui.OnInit();
        ui.EnsureRenderReady(device, 2);
    }
    ~DrawRig() { ui.OnShutdown(); }

    // One UI frame: its screen overlay into a w x h target.
    void ScreenFrame(uint32_t w, uint32_t h, rhi::TextureFormat depthStencil = rhi::TextureFormat::Undefined)
    {
        ui.BeginFrame(1.0f / 60.0f);
        ScreenOverlayView view;
        view.width = w;
        view.height = h;
        view.colorFormat = rhi::TextureFormat::BGRA8Unorm;
        view.depthStencilFormat = depthStencil;
        ui.Render(pass, view);
    }
    UISubsystem::RenderState& State() { return *ui.GetRenderState(); }
    std::vector<vgrtest::PassCall> Viewports() const { return pass.Named("SetViewport"); }

    test::MemoryFileSystem files;
    UiDevice device;
    UISubsystem ui{core::DefaultAllocator(), files};
    vgrtest::RecordingPass pass;
};

// A screen tier is laid out at its virtual resolution and drawn into the fitted rectangle: the
// letterbox case keeps the aspect with bars, Stretch fills the output with a per-axis scale and
// still lays out at the virtual width, and a point of the output maps back the same way.
TEST(UIRender, ScreenTiersAreFittedIntoTheOutput)
{
    struct Case
    {
        const char* name;
        uint32_t virtualW, virtualH;
        core::FitMode fit;
        uint32_t outW, outH;
        int64_t x, y, w, h; // the viewport drawn into
        float dpi;
        float layoutW, layoutH; // the root's laid-out size, UI units
        core::Float2 outputPoint, contentPoint;
    };
    const Case cases[] = {
        {"letterbox", 1920, 1080, core::FitMode::Letterbox, 1280, 1024, 0, 152, 1280, 720, 2.0f / 3.0f, 1920, 1080,
         {640, 152}, {960, 0}},
        {"stretch", 1920, 1080, core::FitMode::Stretch, 1000, 1080, 0, 0, 1000, 1080, 1.0f, 1920, 1080, {500, 540},
         {960, 540}},
        {"stretch both axes", 1920, 1080, core::FitMode::Stretch, 1000, 540, 0, 0, 1000, 540, 0.5f, 1920, 1080,
         {250, 270}, {480, 540}},
        {"no resolution", 0, 0, core::FitMode::Letterbox, 800, 600, 0, 0, 800, 600, 1.0f, 800, 600, {10, 20},
         {10, 20}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawRig rig;
        rig.ui.SetScreenResolution(c.virtualW, c.virtualH, c.fit);
        rig.ui.PushScreenOverlay(New<Box>());
        rig.ScreenFrame(c.outW, c.outH);
        const std::vector<vgrtest::PassCall> viewports = rig.Viewports();
        ASSERT_EQ(viewports.size(), 1u);
        EXPECT_EQ(viewports[0].a, c.x);
        EXPECT_EQ(viewports[0].b, c.y);
        EXPECT_EQ(viewports[0].c, c.w);
        EXPECT_EQ(viewports[0].d, c.h);
        fui::RootView& root = *rig.ui.ScreenRoot();
        EXPECT_FLOAT_EQ(root.DpiScale(), c.dpi);
        EXPECT_FLOAT_EQ(root.Width(), c.layoutW);
        EXPECT_FLOAT_EQ(root.Height(), c.layoutH);
        // The box fills the root, so the draw list spans the whole viewport, in its pixels.
        const foundation::vg::VGBatch& batch = rig.State().vg.Batch();
        float maxX = 0.0f, maxY = 0.0f;
        for (const foundation::vg::VGVertex& v : batch.vertices)
        {
            maxX = std::fmax(maxX, v.position.x);
            maxY = std::fmax(maxY, v.position.y);
        }
        EXPECT_NEAR(maxX, float(c.w), 1.0f);
        EXPECT_NEAR(maxY, float(c.h), 1.0f);
        core::Float2 content;
        ASSERT_TRUE(UISubsystem::ScreenPointToContent(rig.ui.SharedTier(), c.outputPoint, content));
        EXPECT_NEAR(content.x, c.contentPoint.x, 1e-3f);
        EXPECT_NEAR(content.y, c.contentPoint.y, 1e-3f);
    }
}

// A point in a letterbox bar is on no content.
TEST(UIRender, AScreenPointInALetterboxBarMapsToNoContent)
{
    DrawRig rig;
    rig.ui.SetScreenResolution(1920, 1080, core::FitMode::Letterbox);
    rig.ScreenFrame(1280, 1024);
    core::Float2 content(-1.0f, -1.0f);
    EXPECT_FALSE(UISubsystem::ScreenPointToContent(rig.ui.SharedTier(), core::Float2(640, 100), content));
    EXPECT_EQ(content.x, -1.0f);
}

// A camera at the origin looking down -z: clip = (x, y, z, -z) in row vectors.
core::Float4x4 LookDownMinusZ()
{
    core::Float4x4 m;
    m.m[2][3] = -1.0f;
    m.m[3][3] = 0.0f;
    return m;
}

// A billboard's bottom centre sits on its anchor, out of sight behind the camera, and a distance
// billboard is scaled by reference distance over distance within its bounds.
TEST(UIRender, BillboardsArePlacedAndScaledForTheView)
{
    struct Case
    {
        const char* name;
        core::Float3 translation;
        float worldScale;
        BillboardPlacement billboard;
        float left, top, scale;
    };
    BillboardPlacement distance;
    distance.scaleMode = 1;
    distance.referenceDistance = 10.0f;
    distance.minScale = 0.5f;
    distance.maxScale = 1.5f;
    BillboardPlacement screen;
    screen.offset = core::Float3(0.0f, 1.0f, 0.0f);
    BillboardPlacement cylindrical = screen;
    cylindrical.orientation = 1;
    // Viewport 400 x 200, view 40 x 20: on the optical axis left = 200 - 20, top = 100 - 20.
    const Case cases[] = {
        {"behind the camera", {0, 0, 5}, 1.0f, BillboardPlacement{}, -10000.0f, -10000.0f, 1.0f},
        {"ahead, fixed", {0, 0, -5}, 1.0f, BillboardPlacement{}, 180.0f, 80.0f, 1.0f},
        {"distance 5 m", {0, 0, -5}, 1.0f, distance, 180.0f, 80.0f, 1.5f},
        {"distance 40 m", {0, 0, -40}, 1.0f, distance, 180.0f, 80.0f, 0.5f},
        {"distance 0 m", {0, 0, 0}, 1.0f, distance, -10000.0f, -10000.0f, 1.5f},
        // y = 1 at 5 m is 0.2 of the half height up; the screen offset is scaled with the entity.
        {"screen offset, scaled", {0, 0, -5}, 2.0f, screen, 180.0f, 100.0f - 0.4f * 100.0f - 20.0f, 1.0f},
        {"cylindrical offset", {0, 0, -5}, 2.0f, cylindrical, 180.0f, 100.0f - 0.2f * 100.0f - 20.0f, 1.0f},
    };
    SceneOverlayView view;
    view.viewProj = LookDownMinusZ();
    view.viewportWidth = 400;
    view.viewportHeight = 200;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // As in a scene UI root: the billboards lie in an absolute content layer.
        core::RefPtr<fui::RootView> root = New<fui::RootView>();
        core::RefPtr<fui::AbsoluteLayout> layer = New<fui::AbsoluteLayout>();
        core::RefPtr<Box> box = New<Box>(fui::SizeSpec::Fixed(40), fui::SizeSpec::Fixed(20));
        root->AddView(layer.Get());
        layer->AddView(box.Get());
        root->SetPhysicalSize(core::Float2(400, 200));
        root->Measure(fui::BoxConstraints::Exact(400, 200));
        root->Layout(0, 0, 400, 200);
        ASSERT_EQ(box->Width(), 40.0f);
        core::Float4x4 world;
        world.m[0][0] = world.m[1][1] = world.m[2][2] = c.worldScale;
        world.m[3][0] = c.translation.x;
        world.m[3][1] = c.translation.y;
        world.m[3][2] = c.translation.z;
        UISubsystem::PlaceBillboard(*box, world, c.billboard, view);
        EXPECT_TRUE(box->Layout().left.declared);
        EXPECT_NEAR(box->Layout().left.value, c.left, 1e-3f);
        EXPECT_NEAR(box->Layout().top.value, c.top, 1e-3f);
        EXPECT_FLOAT_EQ(box->RenderScale().x, c.scale);
        EXPECT_FLOAT_EQ(box->RenderScale().y, c.scale);
        EXPECT_EQ(box->Pivot().x, 0.5f);
        EXPECT_EQ(box->Pivot().y, 1.0f);
    }
}

// Stencil fills are on only when the pass's depth-stencil format is the UI's own; each kind of
// target gets its renderer.
TEST(UIRender, StencilFillsOnlyWithTheUisOwnStencilFormat)
{
    DrawRig rig;
    const rhi::TextureFormat own = rig.State().stencilFormat;
    ASSERT_NE(own, rhi::TextureFormat::Undefined);
    struct Case
    {
        const char* name;
        rhi::TextureFormat depthStencil;
        bool stencil;
    };
    const Case cases[] = {
        {"no depth-stencil", rhi::TextureFormat::Undefined, false},
        {"the UI's own", own, true},
        {"another format", own == rhi::TextureFormat::Stencil8 ? rhi::TextureFormat::Depth32FloatStencil8
                                                                : rhi::TextureFormat::Stencil8,
         false},
    };
    rig.ui.PushScreenOverlay(New<Box>());
    std::set<bool> seen;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.ScreenFrame(320, 240, c.depthStencil);
        seen.insert(c.stencil);
        ASSERT_EQ(rig.State().renderers.Size(), seen.size());
        bool found = false;
        for (const UISubsystem::RenderState::FormatRenderer& r : rig.State().renderers)
            found = found || (r.stencil == c.stencil && r.frameToken == rig.ui.FrameNumber());
        EXPECT_TRUE(found);
    }
}

// One renderer per colour format, stencil and sample count, shared by every draw of its kind and
// begun once per UI frame: a second draw in the same frame appends to the frame's buffers, the
// next frame starts them again.
TEST(UIRender, RenderersAreSharedAndBegunOncePerFrame)
{
    DrawRig rig;
    fs::SceneManager manager{core::DefaultAllocator()};
    fs::Scene& scene = *manager.CreateScene(u8"s", true);
    rig.ui.OnSystemsReady(scene);
    rig.ui.FindSceneUI(scene)->contentLayer->AddView(New<Box>(fui::SizeSpec::Fixed(50), fui::SizeSpec::Fixed(30)).Get());
    rig.ui.PushScreenOverlay(New<Box>());

    SceneOverlayView sceneView;
    sceneView.sceneKey = &scene;
    sceneView.viewportX = 10;
    sceneView.viewportY = 20;
    sceneView.viewportWidth = 300;
    sceneView.viewportHeight = 200;
    sceneView.colorFormat = rhi::TextureFormat::BGRA8Unorm;
    std::vector<int64_t> offsets;
    for (int frame = 0; frame < 2; ++frame)
    {
        rig.pass.calls.clear();
        rig.ScreenFrame(640, 480);
        rig.ui.Render(rig.pass, sceneView);
        for (const vgrtest::PassCall& call : rig.pass.Named("SetVertexBuffer"))
            offsets.push_back(call.b);
        const std::vector<vgrtest::PassCall> viewports = rig.Viewports();
        ASSERT_EQ(viewports.size(), 2u);
        EXPECT_EQ(viewports[1].a, 10);
        EXPECT_EQ(viewports[1].b, 20);
        EXPECT_EQ(viewports[1].c, 300);
        EXPECT_EQ(viewports[1].d, 200);
    }
    EXPECT_EQ(rig.State().renderers.Size(), 1u);
    // Input finds the scene's UI where it was drawn.
    const engine::ui::SceneUI& record = *rig.ui.FindSceneUI(scene);
    EXPECT_EQ(record.viewportX, 10.0f);
    EXPECT_EQ(record.viewportY, 20.0f);
    EXPECT_EQ(record.root->PhysicalSize(), core::Float2(300, 200));
    ASSERT_EQ(offsets.size(), 4u);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_GT(offsets[1], 0);
    EXPECT_EQ(offsets[2], 0);
    EXPECT_EQ(offsets[3], offsets[1]);

    // Another colour format is another kind of target.
    sceneView.colorFormat = rhi::TextureFormat::RGBA8UnormSrgb;
    rig.ui.Render(rig.pass, sceneView);
    EXPECT_EQ(rig.State().renderers.Size(), 2u);
    rig.ui.OnDestroying(scene);
    manager.Clear();
}

// A second EnsureRenderReady changes nothing, not even the frames-in-flight count; an empty draw
// list makes no renderer and records nothing; a zero-sized view draws nothing.
TEST(UIRender, ReadyOnceAndNothingDrawnWithoutContent)
{
    DrawRig rig;
    UISubsystem::RenderState& state = rig.State();
    rhi::ShaderModule* const vertex = state.modules[UISubsystem::RenderState::kVertex];
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(state.framesInFlight, 2u);
    EXPECT_TRUE(state.vg.PerPixelGradients());
    UiDevice other;
    rig.ui.EnsureRenderReady(other, 3);
    EXPECT_EQ(rig.ui.GetRenderState(), &state);
    EXPECT_EQ(state.device, &rig.device);
    EXPECT_EQ(state.framesInFlight, 2u);
    EXPECT_EQ(state.modules[UISubsystem::RenderState::kVertex], vertex);

    rig.ScreenFrame(640, 480);
    EXPECT_EQ(state.renderers.Size(), 0u);
    EXPECT_TRUE(rig.pass.calls.empty());

    rig.ui.PushScreenOverlay(New<Box>());
    rig.ScreenFrame(0, 480);
    rig.ScreenFrame(640, 0);
    EXPECT_EQ(state.renderers.Size(), 0u);
    EXPECT_TRUE(rig.pass.calls.empty());
}

// Missing shaders: without the "vg" pixel stage no renderer is made; without either gradient,
// per-pixel gradients stay off (the shader system says once which stage the game did not cook);
// without any shaders at all one Error is logged however many frames follow.
TEST(UIRender, MissingShadersDrawNothing)
{
    struct Case
    {
        const char* name;
        std::vector<Variant> variants;
        bool renderer;
        bool perPixelGradients;
        std::vector<std::string> lines;
    };
    std::vector<Variant> noPixel = kAllVariants;
    noPixel.erase(noPixel.begin() + 1);
    std::vector<Variant> noConic = kAllVariants;
    noConic.erase(noConic.begin() + 3);
    const Case cases[] = {
        {"all shaders", kAllVariants, true, true, {}},
        {"no vg pixel stage", noPixel, false, true,
         {"Shaders: the cooked shader pack holds no pixel stage of 'vg': the game did not cook it"}},
        {"no conic gradient", noConic, true, false,
         {"Shaders: the cooked shader pack holds no pixel stage of 'vg_grad_conic': the game did not cook it"}},
        {"no Shaders folder", {}, false, false, {std::string("UI: ") + kNoShaders}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::LogRecorder log;
        {
            DrawRig rig(c.variants);
            rig.ui.PushScreenOverlay(New<Box>());
            for (int i = 0; i < 10; ++i)
                rig.ScreenFrame(320, 240);
            EXPECT_EQ(rig.State().renderers.Size(), c.renderer ? 1u : 0u);
            EXPECT_EQ(rig.Viewports().size(), c.renderer ? 10u : 0u);
            EXPECT_EQ(rig.State().vg.PerPixelGradients(), c.perPixelGradients);
        }
        std::vector<std::string> errors;
        for (const test::LogRecorder::Entry& entry : log.entries)
            if (entry.level >= core::LogLevel::Warning)
                errors.push_back(entry.category + ": " + entry.message);
        EXPECT_EQ(errors, c.lines);
    }
}

// A renderer that fails to initialise is dropped for that draw and made again at the next one.
TEST(UIRender, AFailedRendererIsTriedAgainNextDraw)
{
    DrawRig rig;
    rig.ui.PushScreenOverlay(New<Box>());
    rig.device.failPipelines = true;
    rig.ScreenFrame(320, 240);
    EXPECT_EQ(rig.State().renderers.Size(), 0u);
    EXPECT_TRUE(rig.Viewports().empty());
    rig.device.failPipelines = false;
    rig.ScreenFrame(320, 240);
    EXPECT_EQ(rig.State().renderers.Size(), 1u);
    EXPECT_EQ(rig.Viewports().size(), 1u);
}

// Destroying the drawing waits for the device once, canvas targets or not; a subsystem never made
// ready waits for nothing.
TEST(UIRender, DestroyingTheDrawingWaitsForTheDeviceOnce)
{
    {
        DrawRig rig;
        rig.ui.PushScreenOverlay(New<Box>());
        rig.ScreenFrame(320, 240);
        EXPECT_EQ(rig.device.waits, 0);
        rig.ui.OnShutdown();
        EXPECT_EQ(rig.device.waits, 1);
        EXPECT_EQ(rig.ui.GetRenderState(), nullptr);
        EXPECT_FALSE(rig.ui.RenderReady());
    }
    test::MemoryFileSystem files;
    UiDevice device;
    {
        UISubsystem ui(core::DefaultAllocator(), files);
        ui.OnInit();
        ui.OnShutdown();
    }
    EXPECT_EQ(device.waits, 0);
}

// Previews: empty or broken markup gives none; a built one is a root of the context until
// destroyed; drawing one needs a target and a size, and draws into a pass of its own that loads
// the target.
TEST(UIRender, PreviewsAreRootsDrawnIntoTheirTarget)
{
    DrawRig rig;
    fui::UIDocument empty;
    EXPECT_EQ(rig.ui.CreatePreview(empty), nullptr);
    fui::UIDocument broken;
    broken.markup = core::String(u8"<NoSuchView/>");
    EXPECT_EQ(rig.ui.CreatePreview(broken), nullptr);
    fui::UIDocument document;
    document.markup = core::String(u8"<Panel width=\"match\" height=\"match\" style=\"background: #336699\"/>");
    core::RefPtr<fui::RootView> root = rig.ui.CreatePreview(document);
    ASSERT_NE(root, nullptr);
    const uint64_t roots = rig.ui.Context().RootViewCount();
    EXPECT_EQ(rig.ui.Context().GetRootView(roots - 1), root.Get());

    rhi::null::NullCommandEncoder encoder;
    rhi::null::NullTextureView target;
    rig.ui.BeginFrame(0.0f);
    rig.ui.RenderPreview(*root, encoder, nullptr, rhi::TextureFormat::BGRA8Unorm, 64, 64, 0);
    rig.ui.RenderPreview(*root, encoder, &target, rhi::TextureFormat::BGRA8Unorm, 0, 64, 0);
    EXPECT_EQ(rig.State().renderers.Size(), 0u);
    rig.ui.RenderPreview(*root, encoder, &target, rhi::TextureFormat::BGRA8Unorm, 64, 32, 0);
    EXPECT_EQ(rig.State().renderers.Size(), 1u);
    EXPECT_FLOAT_EQ(root->Width(), 64.0f);
    EXPECT_FLOAT_EQ(root->Height(), 32.0f);

    rig.ui.DestroyPreview(root.Get());
    EXPECT_EQ(rig.ui.Context().RootViewCount(), roots - 1);
    rig.ui.DestroyPreview(nullptr);
}

} // namespace
