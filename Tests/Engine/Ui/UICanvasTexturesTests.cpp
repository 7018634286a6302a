// Render-texture canvases and world panels drawn into targets of their own on a recording null
// device: the sizes their textures and sprites get (script-written sizes included), what each frame
// creates, transitions, clears and draws, the device waits around resizes and removals, failures,
// a canvas and a panel on one entity, the sprite a panel adds and takes away again (and which no
// scene writer keeps), and the sprite axes the panel's hit test relies on.
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UIInput.h"
#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneSnapshot.h"

#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Ui/UiShaderPack.h"
#include "Foundation/VgRenderer/VgRecordingDevice.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

// The recording lists name the RHI's types unqualified: the encoder is written among them.
namespace foundation::rhi::canvas_test {

// An encoder that keeps the texture barriers and the passes begun (or refuses to begin them).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CanvasEncoder final : public CommandEncoder
{
public:
    struct Transition
    {
        const Texture* texture;
        uint32_t before, after;
        bool operator==(const Transition&) const = default;
    };

    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override
    {
        passes.push_back(desc);
        return failPasses ? nullptr : &pass;
    }
    ComputePassEncoder* BeginComputePass(StringView) override { return nullptr; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc&) override { return nullptr; }
#define CANVAS_ENCODER_RECORD(name, params, args) \
    void name params override { Record args; }
    RHI_COMMAND_ENCODER_RECORDING(CANVAS_ENCODER_RECORD)
#undef CANVAS_ENCODER_RECORD
    CommandBuffer* Finish() override { return nullptr; }

    void Forget()
    {
        transitions.clear();
        passes.clear();
        pass.calls.clear();
    }
    // The transitions of one texture, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Of(const Texture* texture) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Transition& t : transitions)
            if (t.texture == texture)
                out.emplace_back(t.before, t.after);
        return out;
    }

    std::vector<Transition> transitions;
    std::vector<RenderPassDesc> passes;
    vgrtest::RecordingPass pass;
    bool failPasses = false;

private:
    void Record(const BarrierGroup& group)
    {
        for (const TextureBarrier& barrier : group.textures)
            transitions.push_back({barrier.texture, uint32_t(barrier.before), uint32_t(barrier.after)});
    }
    template <typename... Args>
    void Record(Args&&...)
    {
    }
};
#pragma GCC diagnostic pop

} // namespace foundation::rhi::canvas_test

namespace {

namespace core = foundation::core;
namespace fr = foundation::render;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace render = engine::render;
namespace rhi = foundation::rhi;
namespace ui = engine::ui;
using CanvasTargetKind = ui::UISubsystem::RenderState::CanvasTargetKind;

// The null device, remembering the textures and views it makes and, in order, its waits and the
// destructions of canvas textures and views; it can refuse textures by label and offer or deny 4
// samples.
class CanvasDevice final : public rhi::null::NullDevice
{
public:
    struct Made
    {
        std::string label;
        rhi::TextureDesc desc;
    };

    CanvasDevice() : NullDevice(core::DefaultAllocator()) {}

    bool SupportsSampleCount(uint32_t count) override { return count <= 1 || (count == 4 && offersMsaa); }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        const std::string label(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size());
        if (refused.count(label) != 0)
        {
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        const int status = NullDevice::CreateTexture(desc, out);
        made.push_back({label, desc});
        labels[out] = label;
        return status;
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        const int status = NullDevice::CreateTextureView(texture, desc, out);
        viewLabels[out] = labels[texture];
        viewFormats[out] = desc.format;
        return status;
    }
    void DestroyTexture(rhi::Texture*& texture) override
    {
        if (onDestroy)
            onDestroy();
        if (labels[texture].rfind("UICanvas", 0) == 0)
            events.push_back("texture " + labels[texture]);
        NullDevice::DestroyTexture(texture);
    }
    void DestroyTextureView(rhi::TextureView*& view) override
    {
        if (onDestroy)
            onDestroy();
        if (viewLabels[view].rfind("UICanvas", 0) == 0)
            events.push_back("view " + viewLabels[view]);
        NullDevice::DestroyTextureView(view);
    }
    void WaitIdle() override { events.push_back("wait"); }

    // Canvas textures made so far, by label.
    std::vector<std::string> CanvasLabels() const
    {
        std::vector<std::string> out;
        for (const Made& m : made)
            if (m.label.rfind("UICanvas", 0) == 0)
                out.push_back(m.label);
        return out;
    }
    const Made* Last(const std::string& label) const
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (it->label == label)
                return &*it;
        return nullptr;
    }
    void Forget()
    {
        made.clear();
        events.clear();
    }

    bool offersMsaa = true;
    std::set<std::string> refused;
    std::vector<Made> made;
    std::vector<std::string> events;
    std::map<const rhi::Texture*, std::string> labels;
    std::map<const rhi::TextureView*, std::string> viewLabels;
    std::map<const rhi::TextureView*, rhi::TextureFormat> viewFormats;
    std::function<void()> onDestroy;
};

using foundation::rhi::canvas_test::CanvasEncoder;

// Something visible: a filled panel with a label.
constexpr const char8_t* kSign =
    u8"<Panel style=\"background: #1d2733\"><Label font-size=\"16\" text=\"Courtyard\"/></Panel>";

core::RefPtr<fui::UIDocument> Document(const char8_t* markup)
{
    core::RefPtr<fui::UIDocument> document = core::MakeRef<fui::UIDocument>(core::DefaultAllocator());
    document->SetMarkup(markup);
    return document;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// A UI subsystem drawn on the canvas device, and a scene with the UI and render managers that has
// reached the systems-ready stage. The scene goes before the subsystem whose allocator holds its
// views.
struct TextureRig
{
    TextureRig()
    {
        files.files["Shaders/shaders.dpak"] = uitest::UiShaderPackOf(uitest::kAllUiShaders);
        render::AddRenderSceneManagers(scene);
        ui::AddUISceneManagers(scene);
        ui.OnInit();
        ui.EnsureRenderReady(device, 2);
        ui.OnSystemsReady(scene);
    }
    ~TextureRig() { Shutdown(); }
    void Shutdown()
    {
        if (shut)
            return;
        shut = true;
        ui.OnDestroying(scene);
        ui.OnShutdown();
    }

    // One UI frame and its canvas textures, recorded afresh.
    void Frame()
    {
        encoder.Forget();
        device.Forget();
        ui.BeginFrame(1.0f / 60.0f);
        ui.RenderCanvasTextures(encoder, 0);
    }

    ui::UICanvasComponent& AddCanvas(fs::EntityHandle entity, uint32_t width, uint32_t height)
    {
        ui::UICanvasComponent& canvas = *scene.GetSystem<ui::UICanvasComponentManager>()->Add(entity);
        canvas.document.SetDirect(sign);
        canvas.renderMode = ui::CanvasRenderMode::RenderTexture;
        canvas.renderTextureWidth = width;
        canvas.renderTextureHeight = height;
        return canvas;
    }
    // An entity whose sprite and decal show its canvas.
    fs::EntityHandle ShownCanvas(uint32_t width, uint32_t height)
    {
        const fs::EntityHandle entity = scene.CreateEntity();
        AddSprite(entity);
        AddDecal(entity);
        AddCanvas(entity, width, height);
        return entity;
    }
    ui::UICanvasComponent& Canvas(fs::EntityHandle entity)
    {
        return *scene.GetSystem<ui::UICanvasComponentManager>()->Get(entity);
    }
    ui::UIWorldPanelComponent& AddPanel(fs::EntityHandle entity, core::Float2 meters, float pixelsPerMeter)
    {
        ui::UIWorldPanelComponent& panel = *scene.GetSystem<ui::UIWorldPanelComponentManager>()->Add(entity);
        panel.document.SetDirect(sign);
        panel.sizeMeters = meters;
        panel.pixelsPerMeter = pixelsPerMeter;
        return panel;
    }
    ui::UIWorldPanelComponent& Panel(fs::EntityHandle entity)
    {
        return *scene.GetSystem<ui::UIWorldPanelComponentManager>()->Get(entity);
    }
    render::SpriteComponent* Sprite(fs::EntityHandle entity)
    {
        return scene.GetSystem<render::SpriteComponentManager>()->Get(entity);
    }
    render::DecalComponent* Decal(fs::EntityHandle entity)
    {
        return scene.GetSystem<render::DecalComponentManager>()->Get(entity);
    }
    render::SpriteComponent& AddSprite(fs::EntityHandle entity)
    {
        return *scene.GetSystem<render::SpriteComponentManager>()->Add(entity);
    }
    render::DecalComponent& AddDecal(fs::EntityHandle entity)
    {
        return *scene.GetSystem<render::DecalComponentManager>()->Add(entity);
    }
    uint64_t TargetCount() const { return ui.GetRenderState()->canvasTargets.Size(); }
    const ui::UISubsystem::RenderState::CanvasTarget* Target(fs::EntityHandle entity, CanvasTargetKind kind) const
    {
        for (const auto& target : ui.GetRenderState()->canvasTargets)
            if (target.entity == entity && target.kind == kind)
                return &target;
        return nullptr;
    }
    uint64_t Waits() const
    {
        uint64_t waits = 0;
        for (const std::string& event : device.events)
            waits += event == "wait" ? 1 : 0;
        return waits;
    }
    uint64_t Draws() const { return encoder.pass.Named("DrawIndexed").size(); }

    test::MemoryFileSystem files;
    CanvasDevice device;
    CanvasEncoder encoder;
    ui::UISubsystem ui{core::DefaultAllocator(), files};
    fs::Scene scene{core::DefaultAllocator(), u8"textures"};
    core::RefPtr<fui::UIDocument> sign = Document(kSign);
    bool shut = false;
};

// Canvas sizes are clamped to 1 to 4096 pixels (or the device's smaller limit); a panel's content is
// its metres at no less than one pixel per metre, 16 to 2044 pixels per axis (16 for an axis that is
// negative or not finite), inside a 2-pixel border, and its sprite covers the border too.
TEST(UICanvasTextures, TextureAndSpriteSizesFollowTheComponentsWithinTheirBounds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct CanvasCase
    {
        const char* name;
        uint32_t width, height, deviceLimit;
        uint32_t textureW, textureH;
    };
    const CanvasCase canvases[] = {
        {"0 x 300", 0, 300, 8192, 1, 300},
        {"100000 wide", 100000, 20, 8192, 4096, 20},
        {"past a device limit of 2048", 3000, 2048, 2048, 2048, 2048},
    };
    for (const CanvasCase& c : canvases)
    {
        SCOPED_TRACE(c.name);
        TextureRig rig;
        rig.device.features.maxTextureDimension2D = c.deviceLimit;
        rig.AddCanvas(rig.scene.CreateEntity(), c.width, c.height);
        rig.Frame();
        const CanvasDevice::Made* colour = rig.device.Last("UICanvasTexture");
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->desc.width, c.textureW);
        EXPECT_EQ(colour->desc.height, c.textureH);
        const std::vector<vgrtest::PassCall> viewports = rig.encoder.pass.Named("SetViewport");
        ASSERT_FALSE(viewports.empty());
        EXPECT_EQ(viewports[0].c, int64_t(c.textureW));
        EXPECT_EQ(viewports[0].d, int64_t(c.textureH));
    }

    struct PanelCase
    {
        const char* name;
        core::Float2 meters;
        float pixelsPerMeter;
        uint32_t contentW, contentH;
        float spriteW, spriteH;
    };
    const PanelCase panels[] = {
        {"(1, 0.5) at 0.5 px/m", {1.0f, 0.5f}, 0.5f, 16, 16, 1.25f, 0.625f},
        {"(3, 2) at 1000 px/m", {3.0f, 2.0f}, 1000.0f, 2044, 2000, 3.0f * 2048 / 2044, 2.0f * 2004 / 2000},
        {"(1.6, 0.9) at 200 px/m", {1.6f, 0.9f}, 200.0f, 320, 180, 1.6f * 324 / 320, 0.9f * 184 / 180},
        // The unusable axes take the size their 16 pixels cover at the panel's density.
        {"NaN and -5 m", {nan, -5.0f}, 200.0f, 16, 16, 0.1f, 0.1f},
        {"infinite metres, NaN density", {inf, 20.0f}, nan, 16, 20, 20.0f, 20.0f * 24 / 20},
        {"metres past any texture", {1e30f, 1.0f}, 1e30f, 2044, 2044, 1e30f * 2048 / 2044, 2048.0f / 2044},
    };
    for (const PanelCase& c : panels)
    {
        SCOPED_TRACE(c.name);
        TextureRig rig;
        const fs::EntityHandle entity = rig.scene.CreateEntity();
        rig.AddPanel(entity, c.meters, c.pixelsPerMeter);
        rig.Frame();
        const CanvasDevice::Made* colour = rig.device.Last("UICanvasTexture");
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->desc.width, c.contentW + 4);
        EXPECT_EQ(colour->desc.height, c.contentH + 4);
        const std::vector<vgrtest::PassCall> viewports = rig.encoder.pass.Named("SetViewport");
        ASSERT_FALSE(viewports.empty());
        EXPECT_EQ(viewports[0].a, 2);
        EXPECT_EQ(viewports[0].b, 2);
        EXPECT_EQ(viewports[0].c, int64_t(c.contentW));
        EXPECT_EQ(viewports[0].d, int64_t(c.contentH));
        const render::SpriteComponent* sprite = rig.Sprite(entity);
        ASSERT_NE(sprite, nullptr);
        EXPECT_FLOAT_EQ(sprite->size.x, c.spriteW);
        EXPECT_FLOAT_EQ(sprite->size.y, c.spriteH);
    }
}

// The first draw of a multisampled canvas: the colour texture from undefined to render target, the
// multisample texture once, the stencil at every draw; a cleared pass into the multisample view
// resolved into the colour view (stencil cleared and discarded); then shader-readable. Later draws
// start from shader-readable.
TEST(UICanvasTextures, ACanvasIsDrawnMultisampledWithStencilAndLeftShaderReadable)
{
    TextureRig rig;
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.AddCanvas(entity, 256, 128);
    rig.Frame();
    EXPECT_EQ(rig.device.CanvasLabels(),
              (std::vector<std::string>{"UICanvasTexture", "UICanvasMsaa", "UICanvasStencil"}));
    const CanvasDevice::Made* msaa = rig.device.Last("UICanvasMsaa");
    const CanvasDevice::Made* stencil = rig.device.Last("UICanvasStencil");
    ASSERT_TRUE(msaa && stencil);
    EXPECT_EQ(msaa->desc.sampleCount, 4u);
    EXPECT_EQ(msaa->desc.usage, rhi::TextureUsage::RenderTarget);
    EXPECT_EQ(stencil->desc.sampleCount, 4u);
    EXPECT_EQ(stencil->desc.format, rig.ui.GetRenderState()->stencilFormat);
    EXPECT_EQ(rig.device.Last("UICanvasTexture")->desc.format, rhi::TextureFormat::RGBA8UnormSrgb);

    const auto* target = rig.Target(entity, CanvasTargetKind::Canvas);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->sampleCount, 4u);
    EXPECT_EQ(rig.device.viewFormats[target->colorView], rhi::TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(rig.encoder.Of(target->colorTexture), (Pairs{{0, 32}, {32, 8}}));
    EXPECT_EQ(rig.encoder.Of(target->msaaTexture), (Pairs{{0, 32}}));
    EXPECT_EQ(rig.encoder.Of(target->stencilTexture), (Pairs{{0, 64}}));
    ASSERT_EQ(rig.encoder.passes.size(), 1u);
    const rhi::RenderPassDesc& pass = rig.encoder.passes[0];
    EXPECT_EQ(pass.colorAttachmentCount, 1u);
    EXPECT_EQ(pass.colorAttachments[0].view, target->msaaView);
    EXPECT_EQ(pass.colorAttachments[0].resolveTarget, target->colorView);
    EXPECT_EQ(pass.colorAttachments[0].loadOp, rhi::LoadOp::Clear);
    EXPECT_EQ(pass.colorAttachments[0].storeOp, rhi::StoreOp::Discard);
    EXPECT_EQ(pass.colorAttachments[0].clearColor.a, 0.0f);
    ASSERT_TRUE(pass.hasDepthStencil);
    EXPECT_EQ(pass.depthStencilAttachment.view, target->stencilView);
    EXPECT_EQ(pass.depthStencilAttachment.stencilLoadOp, rhi::LoadOp::Clear);
    EXPECT_EQ(pass.depthStencilAttachment.stencilStoreOp, rhi::StoreOp::Discard);
    EXPECT_EQ(pass.depthStencilAttachment.clearDepth, 1.0f);
    EXPECT_GT(rig.Draws(), 0u);
    EXPECT_EQ(rig.encoder.pass.Named("End").size(), 1u);

    rig.Frame();
    EXPECT_TRUE(rig.device.made.empty());
    EXPECT_EQ(rig.Waits(), 0u);
    EXPECT_EQ(rig.encoder.Of(target->colorTexture), (Pairs{{8, 32}, {32, 8}}));
    EXPECT_TRUE(rig.encoder.Of(target->msaaTexture).empty());
    EXPECT_EQ(rig.encoder.Of(target->stencilTexture), (Pairs{{0, 64}}));

    // A second call in the same UI frame does nothing.
    rig.encoder.Forget();
    rig.ui.RenderCanvasTextures(rig.encoder, 0);
    EXPECT_TRUE(rig.encoder.transitions.empty());
    EXPECT_TRUE(rig.encoder.passes.empty());
}

// Without 4 samples (not offered, or the multisample texture refused) the canvas draws straight into
// its colour texture, stored, with a single-sampled stencil; a pass that cannot begin still leaves
// the colour texture shader-readable.
TEST(UICanvasTextures, TheSingleSampledPathAndAPassThatCannotBegin)
{
    struct Case
    {
        const char* name;
        bool offered;
        const char* refused;
    };
    const Case cases[] = {{"4 samples not offered", false, ""}, {"multisample texture refused", true, "UICanvasMsaa"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureRig rig;
        rig.device.offersMsaa = c.offered;
        rig.device.refused.insert(c.refused);
        const fs::EntityHandle entity = rig.scene.CreateEntity();
        rig.AddCanvas(entity, 64, 64);
        rig.Frame();
        EXPECT_EQ(rig.device.CanvasLabels(), (std::vector<std::string>{"UICanvasTexture", "UICanvasStencil"}));
        EXPECT_EQ(rig.device.Last("UICanvasStencil")->desc.sampleCount, 1u);
        const auto* target = rig.Target(entity, CanvasTargetKind::Canvas);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->sampleCount, 1u);
        EXPECT_EQ(target->msaaTexture, nullptr);
        ASSERT_EQ(rig.encoder.passes.size(), 1u);
        EXPECT_EQ(rig.encoder.passes[0].colorAttachments[0].view, target->colorView);
        EXPECT_EQ(rig.encoder.passes[0].colorAttachments[0].resolveTarget, nullptr);
        EXPECT_EQ(rig.encoder.passes[0].colorAttachments[0].storeOp, rhi::StoreOp::Store);
        EXPECT_GT(rig.Draws(), 0u);

        rig.encoder.failPasses = true;
        rig.Frame();
        EXPECT_EQ(rig.encoder.passes.size(), 1u);
        EXPECT_EQ(rig.Draws(), 0u);
        EXPECT_EQ(rig.encoder.Of(target->colorTexture), (Pairs{{8, 32}, {32, 8}}));
        EXPECT_EQ(target->colorState, 8u);
    }
}

// A canvas hidden from the start keeps its texture on the sprite and decal and is cleared once (so
// the view handed out is readable) but never drawn; hidden after a draw it is not touched at all.
// A panel whose entity goes inactive hides its sprite and is not redrawn.
TEST(UICanvasTextures, HiddenCanvasesAndInactivePanelsKeepTheirTexturesUndrawn)
{
    TextureRig rig;
    const fs::EntityHandle screen = rig.scene.CreateEntity();
    rig.AddSprite(screen);
    rig.AddDecal(screen);
    rig.AddCanvas(screen, 128, 128).visible = false;
    rig.Frame();
    const auto* target = rig.Target(screen, CanvasTargetKind::Canvas);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(rig.Sprite(screen)->overrideView, target->colorView);
    EXPECT_EQ(rig.Decal(screen)->overrideView, target->colorView);
    EXPECT_EQ(rig.ui.CanvasRenderTextureView(rig.scene, screen), target->colorView);
    EXPECT_EQ(rig.encoder.Of(target->colorTexture), (Pairs{{0, 32}, {32, 8}}));
    ASSERT_EQ(rig.encoder.passes.size(), 1u);
    EXPECT_EQ(rig.encoder.passes[0].colorAttachments[0].loadOp, rhi::LoadOp::Clear);
    EXPECT_FALSE(rig.encoder.passes[0].hasDepthStencil);
    EXPECT_EQ(rig.Draws(), 0u);
    rig.Frame();
    EXPECT_TRUE(rig.encoder.transitions.empty());
    EXPECT_EQ(rig.Sprite(screen)->overrideView, target->colorView);

    rig.Canvas(screen).visible = true;
    rig.Frame();
    EXPECT_GT(rig.Draws(), 0u);
    rig.Canvas(screen).visible = false;
    rig.Frame();
    EXPECT_TRUE(rig.encoder.passes.empty());
    EXPECT_EQ(rig.Sprite(screen)->overrideView, target->colorView);

    const fs::EntityHandle sign = rig.scene.CreateEntity();
    rig.AddPanel(sign, {1.0f, 0.5f}, 100.0f);
    rig.Frame();
    ASSERT_NE(rig.Sprite(sign), nullptr);
    EXPECT_TRUE(rig.Sprite(sign)->visible);
    EXPECT_TRUE(rig.Sprite(sign)->worldUi);
    EXPECT_EQ(uint32_t(rig.Sprite(sign)->orientation), 3u);
    EXPECT_EQ(rig.encoder.passes.size(), 1u);
    rig.scene.SetActive(sign, false);
    rig.Frame();
    EXPECT_FALSE(rig.Sprite(sign)->visible);
    EXPECT_TRUE(rig.encoder.passes.empty());
    EXPECT_EQ(rig.Sprite(sign)->overrideView, rig.Target(sign, CanvasTargetKind::WorldPanel)->colorView);
    // Hidden by its own flag, the same.
    rig.scene.SetActive(sign, true);
    rig.Panel(sign).visible = false;
    rig.Frame();
    EXPECT_FALSE(rig.Sprite(sign)->visible);
    EXPECT_TRUE(rig.encoder.passes.empty());

    // A panel made on an inactive entity is still cleared once.
    const fs::EntityHandle stored = rig.scene.CreateEntity();
    rig.scene.SetActive(stored, false);
    rig.AddPanel(stored, {1.0f, 1.0f}, 32.0f);
    rig.Frame();
    ASSERT_EQ(rig.encoder.passes.size(), 1u);
    EXPECT_EQ(rig.Draws(), 0u);
    EXPECT_EQ(rig.Target(stored, CanvasTargetKind::WorldPanel)->colorState, 8u);
}

// A new width: one device wait, the three textures destroyed (each view before its texture) and made
// anew, and the sprite and decal shown the new colour view; steady frames wait for nothing and
// make nothing.
TEST(UICanvasTextures, AResizeWaitsOnceAndRemakesTheThreeTextures)
{
    TextureRig rig;
    const fs::EntityHandle entity = rig.ShownCanvas(200, 100);
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.Waits(), 0u);
    EXPECT_TRUE(rig.device.made.empty());

    rig.Canvas(entity).renderTextureWidth = 300;
    rig.Frame();
    EXPECT_EQ(rig.device.events,
              (std::vector<std::string>{"wait", "view UICanvasTexture", "texture UICanvasTexture", "view UICanvasStencil",
                                        "texture UICanvasStencil", "view UICanvasMsaa", "texture UICanvasMsaa"}));
    EXPECT_EQ(rig.device.CanvasLabels(),
              (std::vector<std::string>{"UICanvasTexture", "UICanvasMsaa", "UICanvasStencil"}));
    EXPECT_EQ(rig.device.Last("UICanvasTexture")->desc.width, 300u);
    const auto* target = rig.Target(entity, CanvasTargetKind::Canvas);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(rig.Canvas(entity).targetView, target->colorView);
    EXPECT_EQ(rig.Canvas(entity).targetTexture, target->colorTexture);
    EXPECT_EQ(rig.Sprite(entity)->overrideView, target->colorView);
    EXPECT_EQ(rig.Decal(entity)->overrideView, target->colorView);
    EXPECT_EQ(rig.encoder.Of(target->colorTexture), (Pairs{{0, 32}, {32, 8}}));
    EXPECT_EQ(rig.encoder.Of(target->msaaTexture), (Pairs{{0, 32}}));
}

// A removed canvas: the next frame its sprite and decal let go of its view before its textures go,
// after a device wait; a canvas that leaves render-texture mode goes the same way. The UI's own
// destruction frees what remains after one wait.
TEST(UICanvasTextures, ARemovedCanvasLetsGoOfItsViewBeforeItsTexturesGo)
{
    TextureRig rig;
    const fs::EntityHandle entity = rig.ShownCanvas(64, 64);
    rig.Frame();
    ASSERT_NE(rig.Sprite(entity)->overrideView, nullptr);

    bool heldAtDestruction = false;
    rig.device.onDestroy = [&] {
        heldAtDestruction = heldAtDestruction || rig.Sprite(entity)->overrideView || rig.Decal(entity)->overrideView;
    };
    rig.scene.GetSystem<ui::UICanvasComponentManager>()->RemoveComponent(entity);
    rig.Frame();
    EXPECT_FALSE(heldAtDestruction);
    EXPECT_EQ(rig.Sprite(entity)->overrideView, nullptr);
    EXPECT_EQ(rig.Decal(entity)->overrideView, nullptr);
    ASSERT_FALSE(rig.device.events.empty());
    EXPECT_EQ(rig.device.events[0], "wait");
    EXPECT_EQ(rig.device.events.size(), 7u);
    EXPECT_EQ(rig.TargetCount(), 0u);
    EXPECT_EQ(rig.ui.CanvasRenderTextureView(rig.scene, entity), nullptr);
    rig.device.onDestroy = nullptr;

    rig.AddCanvas(entity, 64, 64);
    rig.Frame();
    EXPECT_EQ(rig.TargetCount(), 1u);
    rig.Canvas(entity).renderMode = ui::CanvasRenderMode::ScreenOverlay;
    rig.Frame();
    EXPECT_EQ(rig.TargetCount(), 0u);
    EXPECT_EQ(rig.Sprite(entity)->overrideView, nullptr);
    EXPECT_EQ(rig.ui.CanvasRenderTextureView(rig.scene, entity), nullptr);

    rig.Canvas(entity).renderMode = ui::CanvasRenderMode::RenderTexture;
    rig.Frame();
    ASSERT_EQ(rig.TargetCount(), 1u);
    rig.device.Forget();
    rig.Shutdown();
    EXPECT_EQ(rig.device.events.size(), 7u);
    EXPECT_EQ(rig.Waits(), 1u);
}

// A colour texture (or its view) that cannot be made leaves the canvas without a target, clears the
// override that showed its old texture, and is tried again next frame.
TEST(UICanvasTextures, AFailedColourTextureLeavesNoTargetAndIsRetried)
{
    TextureRig rig;
    const fs::EntityHandle entity = rig.ShownCanvas(64, 64);
    rig.Frame();
    ASSERT_NE(rig.Decal(entity)->overrideView, nullptr);

    rig.device.refused.insert("UICanvasTexture");
    rig.Canvas(entity).renderTextureHeight = 65;
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).targetTexture, nullptr);
    EXPECT_EQ(rig.Canvas(entity).targetView, nullptr);
    EXPECT_EQ(rig.Sprite(entity)->overrideView, nullptr);
    EXPECT_EQ(rig.Decal(entity)->overrideView, nullptr);
    EXPECT_TRUE(rig.encoder.passes.empty());
    EXPECT_EQ(rig.TargetCount(), 0u);
    rig.Frame();
    EXPECT_EQ(rig.Waits(), 0u);
    EXPECT_EQ(rig.TargetCount(), 0u);

    rig.device.refused.clear();
    rig.Frame();
    EXPECT_NE(rig.Canvas(entity).targetView, nullptr);
    EXPECT_EQ(rig.Sprite(entity)->overrideView, rig.Canvas(entity).targetView);
}

// A canvas and a world panel on one entity each keep a target of their own: sizes as their own
// components say, no waits and nothing made in steady frames.
TEST(UICanvasTextures, ACanvasAndAPanelOnOneEntityKeepTargetsOfTheirOwn)
{
    TextureRig rig;
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.AddCanvas(entity, 300, 200);
    rig.AddPanel(entity, {1.0f, 1.0f}, 100.0f);
    rig.Frame();
    ASSERT_EQ(rig.TargetCount(), 2u);
    const auto* canvas = rig.Target(entity, CanvasTargetKind::Canvas);
    const auto* panel = rig.Target(entity, CanvasTargetKind::WorldPanel);
    ASSERT_TRUE(canvas && panel);
    EXPECT_EQ(canvas->width, 300u);
    EXPECT_EQ(panel->width, 104u);
    EXPECT_NE(canvas->colorTexture, panel->colorTexture);
    for (int frame = 0; frame < 3; ++frame)
    {
        rig.Frame();
        EXPECT_EQ(rig.Waits(), 0u);
        EXPECT_TRUE(rig.device.made.empty());
        EXPECT_EQ(rig.encoder.passes.size(), 2u);
    }
}

// A world panel adds a sprite of its own, marked UI-owned, which no scene stream or snapshot holds;
// the frame after the panel goes the sprite goes too. A sprite the entity had already stays, only
// letting go of the panel's view.
TEST(UICanvasTextures, APanelsOwnSpriteGoesWithItAndIsNeverWritten)
{
    TextureRig rig;
    render::RegisterRenderComponentReflection();
    ui::RegisterUIComponentReflection();
    const fs::EntityHandle sign = rig.scene.CreateEntity(u8"sign");
    rig.AddPanel(sign, {1.0f, 0.5f}, 100.0f);
    const fs::EntityHandle lamp = rig.scene.CreateEntity(u8"lamp");
    rig.AddSprite(lamp).size = core::Float2(0.25f, 0.25f);
    rig.AddPanel(lamp, {0.5f, 0.5f}, 100.0f);
    rig.Frame();
    ASSERT_NE(rig.Sprite(sign), nullptr);
    EXPECT_TRUE(rig.Sprite(sign)->uiOwned);
    EXPECT_FALSE(rig.Sprite(lamp)->uiOwned);

    for (const auto encoding : {fs::detail::SceneStreamEncoding::Xml, fs::detail::SceneStreamEncoding::Binary})
    {
        fs::Scene read(core::DefaultAllocator(), u8"read");
        render::AddRenderSceneManagers(read);
        ui::AddUISceneManagers(read);
        ASSERT_EQ(test::ReadScene(test::SceneBytes(rig.scene, encoding), read), core::ErrorCode::Ok);
        EXPECT_EQ(read.GetSystem<render::SpriteComponentManager>()->ComponentCount(), 1u);
        EXPECT_EQ(read.GetSystem<ui::UIWorldPanelComponentManager>()->ComponentCount(), 2u);
    }
    core::UniquePtr<fs::SceneSnapshot> snapshot = fs::SceneSnapshot::Capture(rig.scene);
    ASSERT_NE(snapshot, nullptr);
    fs::Scene restored(core::DefaultAllocator(), u8"restored");
    render::AddRenderSceneManagers(restored);
    ui::AddUISceneManagers(restored);
    ASSERT_EQ(snapshot->Restore(restored, nullptr), core::ErrorCode::Ok);
    EXPECT_EQ(restored.GetSystem<render::SpriteComponentManager>()->ComponentCount(), 1u);
    EXPECT_EQ(restored.GetSystem<ui::UIWorldPanelComponentManager>()->ComponentCount(), 2u);

    auto* panels = rig.scene.GetSystem<ui::UIWorldPanelComponentManager>();
    panels->RemoveComponent(sign);
    panels->RemoveComponent(lamp);
    rig.Frame();
    EXPECT_EQ(rig.Sprite(sign), nullptr);
    ASSERT_NE(rig.Sprite(lamp), nullptr);
    EXPECT_EQ(rig.Sprite(lamp)->overrideView, nullptr);
    EXPECT_EQ(rig.TargetCount(), 0u);
}

// A panel's sprite is drawn along its entity's world X and Y axes, which is where the panel's hit
// test looks for it: a ray through a corner of the content, inside the border, lands on that corner
// of the panel's texture point space.
TEST(UICanvasTextures, APanelSpriteLiesAlongItsEntitysAxesWhereItsHitTestLooks)
{
    TextureRig rig;
    const fs::EntityHandle sign = rig.scene.CreateEntity();
    core::Transform turned;
    turned.position = core::Float3(1.0f, 2.0f, -3.0f);
    turned.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.7f);
    turned.scale = core::Float3(2.0f, 2.0f, 2.0f);
    rig.scene.SetLocalTransform(sign, turned);
    rig.scene.UpdateTransforms();
    const core::Float2 meters(1.6f, 0.9f);
    rig.AddPanel(sign, meters, 200.0f);
    rig.Frame();

    fr::ExtractedScene extracted(core::DefaultAllocator());
    render::ExtractSpritesInto(rig.scene, extracted, 1);
    ASSERT_EQ(extracted.Size(), 1u);
    const auto& sprite = static_cast<const fr::SpriteRenderData&>(*extracted.Items()[0]);
    EXPECT_EQ(sprite.orientation, 3u);
    const core::Float4x4 world = rig.scene.GetWorldMatrix(sign);
    const float right[3] = {sprite.rightAxis.x, sprite.rightAxis.y, sprite.rightAxis.z};
    const float up[3] = {sprite.upAxis.x, sprite.upAxis.y, sprite.upAxis.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(right[axis], world.m[0][axis] / 2.0f, 1e-5f);
        EXPECT_NEAR(up[axis], world.m[1][axis] / 2.0f, 1e-5f);
    }
    // The content's top-left corner, a hair inside, seen head-on from in front of the panel.
    const core::Float3 centre(world.m[3][0], world.m[3][1], world.m[3][2]);
    const core::Float3 normal = core::Cross(sprite.rightAxis, sprite.upAxis);
    const core::Float3 corner =
        centre - sprite.rightAxis * (0.5f * meters.x - 0.001f) + sprite.upAxis * (0.5f * meters.y - 0.001f);
    const ui::PanelRayHit hit = ui::RayHitsPanel(corner + normal * 2.0f, normal * -1.0f, world, meters);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.uv.x, 0.0f, 0.01f);
    EXPECT_NEAR(hit.uv.y, 0.0f, 0.01f);
    // That corner is drawn 2 pixels into the 324 x 184 texture, which the sprite spans: the
    // content's edge in the sprite is the panel's edge in the hit test.
    EXPECT_NEAR(sprite.size.x * (0.5f - 2.0f / 324.0f), 0.5f * meters.x, 1e-5f);
    EXPECT_NEAR(sprite.size.y * (0.5f - 2.0f / 184.0f), 0.5f * meters.y, 1e-5f);
}

} // namespace
