/*
 * Runs whole frames of RenderFrame on a counting device with a logging test renderer, and checks
 * what the frame declared, recorded and executed. A test fills an ExtractedScene with items, calls
 * Begin, adds views and calls End; after that the graph's passes and resources, the renderer's log
 * and the encoder's log hold the results. Those results belong to the latest frame, so a test
 * reads the graph before it begins another one. The fixture owns the device, the registry, the
 * scenes and two 64x64 targets, and takes them down in a fixed order. The last tests cover the
 * profiling report and the choice of the overlay stencil format.
 */
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/RenderGraph/Resource.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
using render::test::CountingDevice;
using render::test::FrameTestEncoder;
using render::test::TestRenderer;

std::string Name(core::StringView text)
{
    // The length is passed explicitly, so the view needs no terminator. The cast only changes the
    // character type, and the bytes are copied into the result.
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

struct ISceneOverlayStub final : render::ISceneOverlay
{
    void Render(rhi::RenderPassEncoder&, const render::SceneOverlayView& view) override
    {
        // The count shows how many views reached the overlay, and the copied view can be checked
        // after the frame has ended.
        ++calls;
        last = view;
    }
    int calls = 0;
    render::SceneOverlayView last;
};

struct FrameFixture
{
    // The renderer is registered before any frame begins. An item added without a renderer id goes
    // to this first renderer, which the tests rely on when they read its log and contexts.
    FrameFixture() : scene(core::DefaultAllocator()), other(core::DefaultAllocator())
    {
        registry.Register(&renderer);
        frame = std::make_unique<render::RenderFrame>(core::DefaultAllocator(), device, registry, 2);
        target = MakeTarget(64, 64);
        secondTarget = MakeTarget(64, 64);
    }
    ~FrameFixture()
    {
        // The frame goes first, while the device, the registry and the target textures it worked
        // with still exist.
        frame.reset();
        // Views are destroyed before the textures they were created from.
        for (rhi::TextureView*& view : views)
            device.DestroyTextureView(view);
        for (rhi::Texture*& texture : textures)
            device.DestroyTexture(texture);
    }
    // Creates a texture with a view and records both for the destructor, so the caller must not
    // destroy them. The checks are EXPECT because ASSERT can't be used in a function that returns
    // a value.
    rhi::TextureView* MakeTarget(uint32_t width, uint32_t height)
    {
        rhi::TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        EXPECT_EQ(device.CreateTexture(desc, texture), rhi::kStatusOk);
        EXPECT_EQ(device.CreateTextureView(texture, {}, view), rhi::kStatusOk);
        textures.push_back(texture);
        views.push_back(view);
        return view;
    }
    // The item lives in the scene's arena, so nothing here deletes it and the returned pointer is
    // good only as long as that scene. The caller may still change the item, for example its
    // rendererId, before a view is added.
    static render::RenderData* Add(render::ExtractedScene& into, uint16_t category)
    {
        auto* data = into.Arena().New<render::RenderData>();
        data->category = category;
        into.AddExternal(data);
        return data;
    }
    render::RenderView* View(render::ExtractedScene& of, rhi::TextureView* into, render::ViewSettings settings = {})
    {
        // The settings must name the same texture as the view passed beside them, so this
        // overwrites whatever the caller set. A null view gives a null texture, which is how a
        // test adds a view without a target.
        settings.target.texture = into ? into->texture : nullptr;
        // The view is 64x64 whatever the target is, which matches the two targets made in the
        // constructor.
        return frame->AddView(of, render::ViewCamera{}, settings, into, rhi::TextureFormat::RGBA8Unorm, 64, 64);
    }
    // Names come in declaration order, which can differ from the order of execution. They are
    // copied, so they outlast the graph's next reset.
    std::vector<std::string> PassNames()
    {
        std::vector<std::string> names;
        for (const rg::RenderGraphPass* pass : frame->Graph().Passes())
            names.push_back(Name(pass->name));
        return names;
    }
    std::vector<std::string> ResourceNames()
    {
        std::vector<std::string> names;
        // Empty entries in the resource list are skipped, so positions in the result need not
        // match the graph's own indices.
        for (const rg::RenderGraphResource* resource : frame->Graph().Resources())
            if (resource)
                names.push_back(Name(resource->name));
        return names;
    }
    std::vector<std::string> Log(const char* prefix)
    {
        std::vector<std::string> lines;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test: "PrepareFrame" keeps "PrepareFrame:4:0" and drops "FinishFrame".
        for (const std::string& line : renderer.log)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so the device, declared first, outlives everything
    // below it.
    CountingDevice device;
    render::RendererRegistry registry;
    TestRenderer renderer;
    std::unique_ptr<render::RenderFrame> frame;
    render::ExtractedScene scene;
    render::ExtractedScene other;
    std::vector<rhi::Texture*> textures;
    std::vector<rhi::TextureView*> views;
    rhi::TextureView* target = nullptr;
    rhi::TextureView* secondTarget = nullptr;
    FrameTestEncoder encoder;
};

TEST(RenderFrame, HistorySlots)
{
    FrameFixture f;
    f.frame->Begin(f.encoder, 0);
    bool isNew = false;
    // Keys 100 to 107 fill the eight slots in order, so key 100 + v sits in slot v.
    for (uint32_t v = 0; v < 8; ++v)
    {
        EXPECT_EQ(f.frame->HistorySlotFor(100 + v, v, isNew), v);
        EXPECT_TRUE(isNew);
    }
    // Every slot was used this frame: the ninth takes viewIndex mod 8 and is new.
    EXPECT_EQ(f.frame->HistorySlotFor(200, 8, isNew), 0u);
    EXPECT_TRUE(isNew);
    // The key decides, not the view index: key 200 took slot 0 at index 8 and finds it again at
    // index 3, with its history intact.
    EXPECT_EQ(f.frame->HistorySlotFor(200, 3, isNew), 0u);
    EXPECT_FALSE(isNew);
    f.frame->End();

    // Next frame: keys 101..107 come back; a new key takes the least recently used slot, which is
    // the one whose key (200) was not asked for in this frame... every slot is one frame old, so the
    // last of the equally old slots wins.
    f.frame->Begin(f.encoder, 1);
    // The loop asks for keys 101 to 106. That leaves slot 0 (key 200) and slot 7 (key 107)
    // untouched in this frame and equally old, so the next new key has to choose between them.
    for (uint32_t v = 1; v < 7; ++v)
        EXPECT_EQ(f.frame->HistorySlotFor(100 + v, v, isNew), v);
    EXPECT_EQ(f.frame->HistorySlotFor(300, 0, isNew), 7u);
    EXPECT_TRUE(isNew);
    // Slots 1 to 6 were found again and slot 7 has just gone to key 300, so slot 0 is the one left
    // from the previous frame.
    EXPECT_EQ(f.frame->HistorySlotFor(301, 0, isNew), 0u);
    f.frame->End();

    // Unkeyed views share history across frames at the same index.
    FrameFixture g;
    g.frame->Begin(g.encoder, 0);
    // Key 0 means the view has no key of its own, and the view index 5 then identifies it.
    const uint32_t slot = g.frame->HistorySlotFor(0, 5, isNew);
    EXPECT_TRUE(isNew);
    g.frame->End();
    g.frame->Begin(g.encoder, 1);
    EXPECT_EQ(g.frame->HistorySlotFor(0, 5, isNew), slot);
    EXPECT_FALSE(isNew);
    // Another index without a key is another identity: it gets a slot of its own and starts with
    // no history.
    EXPECT_NE(g.frame->HistorySlotFor(0, 4, isNew), slot);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(g.frame->HistorySlotFor(render::RenderFrame::kUnkeyedHistory | 5, 0, isNew), slot)
        << "the unkeyed key is the reserved pattern or-ed with the index";
    g.frame->End();
}

TEST(RenderFrame, AFrameWithoutViewsNotifiesExecutesAndRollsOver)
{
    FrameFixture f;
    // Starting from 7 shows that CullStats writes both values, even before the first frame.
    uint32_t culled = 7, total = 7;
    f.frame->CullStats(culled, total);
    EXPECT_EQ(culled, 0u);
    EXPECT_EQ(total, 0u);
    f.frame->Begin(f.encoder, 1);
    f.frame->End();
    // The renderer hears the whole sequence even without views, with null maps and zero counts, so
    // nothing from an earlier frame stays set. "PrepareFrame:0:1" is zero views and the index 1
    // given to Begin.
    EXPECT_EQ(f.renderer.log,
              (std::vector<std::string>{"SetShadowMap:null:0", "SetShadowAtlas:null:0:0", "SetCaptureFacePasses:0",
                                        "SetPickPasses:0", "SetShadowCasterDraws:0", "SetProbes:null:null:0",
                                        "PrepareFrame:0:1", "UploadLocalShadows:0:1", "FinishFrame"}));
    EXPECT_EQ(f.frame->Graph().PassCount(), 0u);
    EXPECT_TRUE(f.encoder.log.empty());

    // End without Begin does nothing.
    f.renderer.log.clear();
    // The earlier End closed the frame. The log was cleared just before, so any notification from
    // this call would show up.
    f.frame->End();
    EXPECT_TRUE(f.renderer.log.empty());
}

TEST(RenderFrame, ViewsOfOneSceneShareAContextAndTargetsAreImportedOnce)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kOpaque);
    FrameFixture::Add(f.other, render::category::kOpaque);
    f.frame->Begin(f.encoder, 0);
    // Four views over two scenes and two targets: the first two share scene and target, the third
    // differs in both, and the last has no target.
    f.View(f.scene, f.target);
    f.View(f.scene, f.target);
    f.View(f.other, f.secondTarget);
    f.View(f.scene, nullptr); // no target: declares nothing, takes no history
    f.frame->End();
    const std::string a = "UploadSkinning:" + render::test::Ptr(&f.scene);
    const std::string b = "UploadSkinning:" + render::test::Ptr(&f.other);
    // The skinning upload runs once per scene, in the order the scenes first appeared, although
    // three of the four views use the first scene.
    EXPECT_EQ(f.Log("UploadSkinning"), (std::vector<std::string>{a, b}));
    // The count of 4 includes the view without a target, which is still a view of the frame even
    // though it declares no passes.
    EXPECT_EQ(f.Log("PrepareFrame"), std::vector<std::string>{"PrepareFrame:4:0"});

    const std::vector<std::string> resources = f.ResourceNames();
    // The colour is imported once per distinct target, giving two, while depth is made anew for
    // each of the three views that have a target.
    EXPECT_EQ(std::count(resources.begin(), resources.end(), "forward.color"), 2);
    EXPECT_EQ(std::count(resources.begin(), resources.end(), "forward.depth"), 3);
    const std::vector<std::string> passes = f.PassNames();
    EXPECT_EQ(std::count(passes.begin(), passes.end(), "forward"), 3);

    // The second view into the first target loads what the first drew.
    std::vector<const rg::RenderGraphPass*> forward;
    for (const rg::RenderGraphPass* pass : f.frame->Graph().Passes())
        if (Name(pass->name) == "forward")
            forward.push_back(pass);
    ASSERT_EQ(forward.size(), 3u);
    // The load operation depends on the target's earlier use in the frame. The first use clears,
    // the second view into the same target must load or it would wipe the first view's picture,
    // and the third view clears because its target is still fresh.
    EXPECT_EQ(forward[0]->colorTargets[0].loadOp, rhi::LoadOp::Clear);
    EXPECT_EQ(forward[1]->colorTargets[0].loadOp, rhi::LoadOp::Load);
    EXPECT_EQ(forward[2]->colorTargets[0].loadOp, rhi::LoadOp::Clear);
    EXPECT_EQ(forward[1]->depth.depthLoadOp, rhi::LoadOp::Load) << "the depth prepass result stays";

    // Three history slots were taken by the three views with targets.
    f.frame->Begin(f.encoder, 1);
    bool isNew = false;
    // The first three views took slots 0 to 2. Index 3 belonged to the view without a target, so
    // had that view taken a slot, isNew would be false here.
    EXPECT_EQ(f.frame->HistorySlotFor(0, 3, isNew), 3u);
    EXPECT_TRUE(isNew);
    f.frame->End();

    // A transient made in several views is listed once.
    core::Array<render::DebugResourceInfo> rows;
    // The list starts with a stale row, so the empty result below also proves that collecting
    // replaces the old contents instead of appending.
    rows.PushBack(render::DebugResourceInfo{});
    f.frame->CollectDebugResources(rows);
    std::vector<std::string> listed;
    for (const render::DebugResourceInfo& row : rows)
        listed.push_back(Name(row.name.GetView()));
    // The second frame declared nothing; the first frame's graph is gone with its Begin.
    EXPECT_TRUE(listed.empty());
}

TEST(RenderFrame, CollectsEachTransientOnce)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kOpaque); // a depth-tested draw: the views have depth
    f.frame->Begin(f.encoder, 0);
    f.View(f.scene, f.target);
    f.View(f.scene, f.secondTarget);
    f.frame->End();
    core::Array<render::DebugResourceInfo> rows;
    f.frame->CollectDebugResources(rows);
    std::vector<std::string> listed;
    for (const render::DebugResourceInfo& row : rows)
        listed.push_back(Name(row.name.GetView()));
    // Both views make transients with these five names, and each name is listed once.
    // "forward.color" is absent because it is an imported target, not a transient.
    EXPECT_EQ(listed, (std::vector<std::string>{"forward.depth", "forward.normal", "forward.velocity",
                                                "forward.material", "forward.albedo"}));
    ASSERT_EQ(rows.Size(), 5u);
    // Rows keep the order of declaration, so row 0 is the depth target and row 1 a colour one.
    EXPECT_EQ(rows[0].isDepth, 1);
    EXPECT_EQ(rows[1].isDepth, 0);
    EXPECT_EQ(rows[0].width, 64u);
    EXPECT_EQ(rows[0].sampleCount, 1);
    uint32_t culled = 0, total = 0;
    f.frame->CullStats(culled, total);
    EXPECT_EQ(culled, 0u);
}

TEST(RenderFrame, DeclaresTheStraightChainInOrder)
{
    FrameFixture f;
    // One item per category, so that the opaque, transparent and world UI passes all have
    // something to draw.
    FrameFixture::Add(f.scene, render::category::kOpaque);
    FrameFixture::Add(f.scene, render::category::kTransparent);
    FrameFixture::Add(f.scene, render::category::kWorldUi);
    ISceneOverlayStub overlay;
    core::Array<render::ISceneOverlay*> overlays;
    overlays.PushBack(&overlay);
    // The overlays are set before Begin, so they are in place when the views declare their passes.
    f.frame->SetSceneOverlays(&overlays);
    f.frame->Begin(f.encoder, 0);
    render::ViewSettings scaled;
    scaled.sceneSize = render::SceneSize(32, 32);
    f.View(f.scene, f.target);
    // The second view copies the 32x32 scene size and turns overlays off. The first view keeps the
    // default settings, so the two differ in both size and overlays.
    render::ViewSettings noOverlays = scaled;
    noOverlays.sceneOverlays = 0;
    f.View(f.scene, f.secondTarget, noOverlays);
    f.frame->End();
    // The view with overlays has one resource more, "scene.overlay.ds", which comes after its
    // surface targets. The second view repeats the other six.
    EXPECT_EQ(f.ResourceNames(),
              (std::vector<std::string>{"forward.color", "forward.depth", "forward.normal", "forward.velocity",
                                        "forward.material", "forward.albedo", "scene.overlay.ds", "forward.color",
                                        "forward.depth", "forward.normal", "forward.velocity", "forward.material",
                                        "forward.albedo"}));
    EXPECT_EQ(f.PassNames(), (std::vector<std::string>{"depth.prepass", "forward", "transparent", "worldui",
                                                       "scene.overlay", "depth.prepass", "forward", "transparent",
                                                       "worldui"}));
    // Every pass executed, each running its renderers' bundles (the graph may interleave the views,
    // which share nothing).
    std::vector<std::string> executed = f.encoder.log;
    // A pass with draws runs one bundle. The prepass has none here because the test renderer gives
    // no depth-only draws unless depthDraws is set, and the overlay draws straight into its pass.
    std::vector<std::string> expected = {"pass:depth.prepass", "end", "pass:forward", "bundles:1", "end",
                                         "pass:transparent", "bundles:1", "end", "pass:worldui", "bundles:1", "end",
                                         "pass:scene.overlay", "end", "pass:depth.prepass", "end", "pass:forward",
                                         "bundles:1", "end", "pass:transparent", "bundles:1", "end", "pass:worldui",
                                         "bundles:1", "end"};
    // Sorting both sides compares which entries occur and how often, but not their order. The
    // declaration order was already checked through PassNames.
    std::sort(executed.begin(), executed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(executed, expected);
    // One call for two views: the view with sceneOverlays at 0 never reaches the overlay.
    EXPECT_EQ(overlay.calls, 1);
    EXPECT_EQ(overlay.last.width, 64u);
    EXPECT_EQ(overlay.last.colorFormat, rhi::TextureFormat::RGBA8Unorm);
    // This is the first format PickStencilFormat tries, and the device here accepts it.
    EXPECT_EQ(overlay.last.depthStencilFormat, rhi::TextureFormat::Depth24PlusStencil8);
    // The scaled view renders at its scene size.
    for (const rg::RenderGraphResource* resource : f.frame->Graph().Resources())
    {
        // Both views use this name for their own texture, so either size is accepted: 64 for the
        // unscaled view and 32 for the scaled one.
        if (Name(resource->name) == "forward.albedo")
        {
            EXPECT_TRUE(resource->textureDesc.width == 64 || resource->textureDesc.width == 32);
        }
    }

    // End twice declares nothing the second time.
    const uint32_t passes = f.frame->Graph().PassCount();
    f.encoder.log.clear();
    f.frame->End();
    EXPECT_EQ(f.frame->Graph().PassCount(), passes);
    EXPECT_TRUE(f.encoder.log.empty());
}

// Without a tonemap nothing after the forward pass reads the surface targets: a view with no
// opaque draw gets none, and its forward pass only clears the colour.
TEST(RenderFrame, OnlyTransparentItemsStillClearTheColourTarget)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kTransparent);
    f.frame->Begin(f.encoder, 0);
    f.View(f.scene, f.target);
    f.frame->End();
    EXPECT_EQ(f.PassNames(), (std::vector<std::string>{"depth.prepass", "forward", "transparent"}))
        << "no world UI without an item of that affinity";
    // The forward pass has no bundle between its begin and end. It still has to run, since the
    // transparent pass draws over the colour it clears.
    EXPECT_EQ(f.encoder.log, (std::vector<std::string>{"pass:depth.prepass", "end", "pass:forward", "end",
                                                       "pass:transparent", "bundles:1", "end"}));
    // Index 1 is the forward pass, as the list of names checked above shows.
    const rg::RenderGraphPass& forward = *f.frame->Graph().Passes()[1];
    ASSERT_EQ(forward.colorTargets.Size(), 1u);
    EXPECT_EQ(forward.colorTargets[0].loadOp, rhi::LoadOp::Clear);
    for (const rg::RenderGraphResource* resource : f.frame->Graph().Resources())
    {
        ASSERT_NE(resource, nullptr);
        const std::string name(reinterpret_cast<const char*>(resource->name.Data()), resource->name.Size());
        for (const char* surface : {"forward.normal", "forward.velocity", "forward.material", "forward.albedo"})
            EXPECT_NE(name, surface);
    }

    // DeclarePostTonemapUI itself says no.
    const render::RenderView& view = *f.frame->Views().At(0);
    EXPECT_FALSE(f.frame->Forward().DeclarePostTonemapUI(view, f.registry, f.frame->Graph(), 0, 0, {}, {},
                                                          rhi::TextureFormat::RGBA8Unorm, core::Float4x4::Identity(),
                                                          core::Float4x4::Identity()));
}

// A view whose draws all come from renderers that draw the same without depth (sprites) has no
// depth target: no "forward.depth", no depth prepass, no depth attachment in its passes, and its
// renderers record for the depth format Undefined. One draw of another renderer, or a pass of the
// chain that reads depth (here a named debug view), brings the depth back.
TEST(RenderFrame, ViewsWithoutDepthTestedDrawsDeclareNoDepthTarget)
{
    const struct
    {
        // The three flags choose the content of the view, and the last column says whether depth
        // is expected.
        const char* name;
        bool flatItem, testedItem, debugView, depth;
    } kCases[] = {
        {"only draws without depth", true, false, false, false},
        {"no draws at all (the sky alone)", false, false, false, false},
        {"a depth-tested draw among them", true, true, false, true},
        {"a named debug view", true, false, true, true},
    };
    for (const auto& c : kCases)
    {
        FrameFixture f;
        // The fixture's renderer now reports that it draws the same without depth, while the
        // second renderer keeps the default and counts as depth-tested.
        f.renderer.withoutDepth = true;
        TestRenderer tested;
        f.registry.Register(&tested);
        if (c.flatItem)
            FrameFixture::Add(f.scene, render::category::kTransparent);
        // The category is the same as that of the flat item, so the renderer alone decides whether
        // the view needs depth.
        if (c.testedItem)
            FrameFixture::Add(f.scene, render::category::kTransparent)->rendererId = tested.RendererId();
        render::ViewSettings settings;
        if (c.debugView)
            settings.debugView.name = core::String(u8"forward.normal");
        f.frame->Begin(f.encoder, 0);
        f.View(f.scene, f.target, settings);
        f.frame->End();

        const std::vector<std::string> resources = f.ResourceNames();
        const std::vector<std::string> passes = f.PassNames();
        EXPECT_EQ(std::count(resources.begin(), resources.end(), "forward.depth"), c.depth ? 1 : 0) << c.name;
        EXPECT_EQ(std::count(passes.begin(), passes.end(), "depth.prepass"), c.depth ? 1 : 0) << c.name;
        for (const rg::RenderGraphPass* pass : f.frame->Graph().Passes())
        {
            if (Name(pass->name) == "forward" || Name(pass->name) == "transparent")
            {
                // Both passes must agree with the view: a pipeline recorded for one depth format
                // can't be used in a pass with another.
                EXPECT_EQ(pass->depth.hasDepth, c.depth) << c.name << ": " << Name(pass->name);
            }
        }
        // In the mixed case the flat renderer also records for the real depth format, because its
        // draws share the pass with the depth-tested ones.
        const rhi::TextureFormat expected = c.depth ? f.frame->Forward().DepthFormat() : rhi::TextureFormat::Undefined;
        for (const render::RenderRecordContext& context : f.renderer.contexts)
            EXPECT_EQ(context.depthFormat, expected) << c.name;
        // With a flat item the renderer must have recorded something, otherwise the loop above
        // would pass without checking anything.
        if (c.flatItem)
        {
            EXPECT_FALSE(f.renderer.contexts.empty()) << c.name;
        }
    }
}

// The declare methods are called directly on the view, so the check covers their own handling of
// an empty size. The scene has transparent and world UI items, so a lack of items is not the
// reason that no pass appears.
TEST(RenderFrame, AViewOfWidthZeroDeclaresNoForwardPasses)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kTransparent);
    FrameFixture::Add(f.scene, render::category::kWorldUi);
    f.frame->Begin(f.encoder, 0);
    render::RenderView* view =
        f.frame->AddView(f.scene, render::ViewCamera{}, {}, f.target, rhi::TextureFormat::RGBA8Unorm, 0, 64);
    ASSERT_NE(view, nullptr);
    // The count is taken after AddView, so the comparison below measures just the three direct
    // calls.
    const uint32_t before = f.frame->Graph().PassCount();
    render::ForwardPass& forward = f.frame->Forward();
    forward.DeclarePass(*view, f.registry, f.frame->Graph(), 0, 0, {}, {}, true, rhi::TextureFormat::RGBA8Unorm, {}, {},
                        {}, {}, core::Float4x4::Identity(), {}, {}, {}, {}, {}, rhi::LoadOp::Clear, {}, {}, false, 0,
                        0);
    forward.DeclareTransparent(*view, f.registry, f.frame->Graph(), 0, 0, {}, {}, rhi::TextureFormat::RGBA8Unorm,
                               core::Float4x4::Identity(), core::Float4x4::Identity(), {}, {}, {}, {}, {}, 0, 0);
    EXPECT_FALSE(forward.DeclarePostTonemapUI(*view, f.registry, f.frame->Graph(), 0, 0, {}, {},
                                              rhi::TextureFormat::RGBA8Unorm, core::Float4x4::Identity(),
                                              core::Float4x4::Identity()));
    EXPECT_EQ(f.frame->Graph().PassCount(), before);
    f.frame->End();
}

TEST(RenderFrame, MultisamplingWithoutAResolveStaysSingleSampled)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kOpaque);
    // Without this the renderer would give the prepass no draws, and the depth-only call checked
    // at the end would not be followed by a recording.
    f.renderer.depthDraws = true;
    f.frame->Begin(f.encoder, 0);
    render::ViewSettings settings;
    settings.msaaSamples = 4;
    f.View(f.scene, f.target, settings);
    f.frame->End();
    // The view asked for 4 samples, but with nothing to resolve them the frame falls back to 1.
    // Targets and pipelines must both follow that value, since their sample counts have to match.
    EXPECT_EQ(f.frame->ViewSamples(0), 1);
    for (const rg::RenderGraphResource* resource : f.frame->Graph().Resources())
    {
        // Imported targets are left out, because their description comes from their owner and not
        // from the view's sample count.
        if (resource->lifetime == rg::RGResourceLifetime::Transient)
        {
            EXPECT_EQ(resource->textureDesc.sampleCount, 1u) << Name(resource->name);
        }
    }
    const std::vector<std::string> passes = f.PassNames();
    EXPECT_EQ(std::count(passes.begin(), passes.end(), "msaa.colorResolve"), 0);
    ASSERT_FALSE(f.renderer.contexts.empty());
    for (const render::RenderRecordContext& context : f.renderer.contexts)
        EXPECT_EQ(context.sampleCount, 1);
    // The depth prepass asked for depth-only draws of the opaque item, with its flag set.
    EXPECT_EQ(f.renderer.Resolves(), (std::vector<std::string>{"ResolveDepthOnly:1", "Resolve:1"}));
    // The contexts follow the order of the resolve calls: the prepass first, then the forward
    // pass.
    EXPECT_EQ(f.renderer.contexts[0].isDepthPrepass, 1);
    EXPECT_EQ(f.renderer.contexts[1].isDepthPrepass, 0);
}

TEST(RenderFrame, PickThunkRecordsWithTheViewsIndex)
{
    FrameFixture f;
    FrameFixture::Add(f.scene, render::category::kOpaque);
    FrameFixture::Add(f.scene, render::category::kTransparent);
    f.renderer.pickDraws = true;
    f.frame->Begin(f.encoder, 0);
    f.View(f.scene, f.target);
    // The second view gets index 1, which differs from the fallback of 0, so the two cases can be
    // told apart.
    render::RenderView* second = f.View(f.scene, f.target);
    render::RenderView stranger;
    // This view is bound by hand instead of through AddView, so the frame's pool doesn't know it
    // and its draw list has to be built here.
    stranger.Bind(&f.scene, render::ViewCamera{}, {}, nullptr, rhi::TextureFormat::RGBA8Unorm, 8, 8);
    core::Array<render::DrawItem> scratch;
    stranger.BuildDrawList(scratch, false);

    FrameTestEncoder pickEncoder;
    rhi::RenderPassEncoder& pass = *pickEncoder.BeginRenderPass({});
    alignas(16) const unsigned char rect[64] = {};
    const auto& anyRect = *reinterpret_cast<const render::PickRect*>(rect);
    // A null frame or a null view makes the thunk return without recording. The check works
    // because End has not run yet, so no normal pass has added contexts either.
    render::RenderFrame::RecordPickIdsThunk(nullptr, pass, core::Float4x4::Identity(), anyRect, second);
    render::RenderFrame::RecordPickIdsThunk(f.frame.get(), pass, core::Float4x4::Identity(), anyRect, nullptr);
    EXPECT_TRUE(f.renderer.contexts.empty());

    render::RenderFrame::RecordPickIdsThunk(f.frame.get(), pass, core::Float4x4::Identity(), anyRect, second);
    // The scene's opaque and transparent items form separate runs, and each run is resolved with
    // its own context.
    ASSERT_EQ(f.renderer.contexts.size(), 2u) << "one run per category";
    EXPECT_EQ(f.renderer.contexts[0].viewSlot, 1u);
    EXPECT_EQ(f.renderer.contexts[0].colorFormat, rhi::TextureFormat::RG32Uint);
    EXPECT_EQ(f.renderer.contexts[0].motionVectors, 0);
    render::RenderFrame::RecordPickIdsThunk(f.frame.get(), pass, core::Float4x4::Identity(), anyRect, &stranger);
    EXPECT_EQ(f.renderer.contexts.back().viewSlot, 0u) << "a view not in the pool records as index 0";
    // Two recorded calls with two runs each make 4 draws; the two calls with a null argument added
    // none.
    EXPECT_EQ(std::count(pickEncoder.log.begin(), pickEncoder.log.end(), "draw"), 4);
    // End comes last because it records the views' normal passes, which would add to the contexts
    // counted above.
    f.frame->End();
}

} // namespace

namespace {

TEST(RenderFrame, ProfileReportsNameTheFramesPasses)
{
    FrameFixture f;
    // Profiling is enabled before Begin so that the frame's passes are measured.
    f.frame->EnableGpuProfiling();
    ASSERT_NE(f.frame->Graph().GpuProfiler(), nullptr);
    FrameFixture::Add(f.scene, render::category::kOpaque);
    f.frame->Begin(f.encoder, 0);
    f.View(f.scene, f.target);
    f.frame->End();
    core::String report;
    f.frame->ReadGpuProfile(report);
    const std::string text = Name(report.GetView());
    EXPECT_NE(text.find("=== CPU by pass name"), std::string::npos) << text;
    // The two leading spaces and the line break match a whole line, so a longer name that merely
    // starts with "forward" would not count.
    EXPECT_NE(text.find("  forward\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  depth.prepass\n"), std::string::npos) << text;
    // The search returns the first occurrence, so this holds only if the pass is also listed ahead
    // of the CPU section.
    EXPECT_LT(text.find("depth.prepass"), text.find("=== CPU by pass name")) << "the GPU times come first";
}

} // namespace

namespace {

// A null device that makes no depth-stencil texture of the refused formats.
class StencilRefusingDevice final : public rhi::null::NullDevice
{
public:
    StencilRefusingDevice() : NullDevice(core::DefaultAllocator()) {}
    // A refused format fails with a null texture whatever the rest of the description says, and
    // other formats go on to the null device. That lets a test choose which candidates fail.
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        for (const rhi::TextureFormat format : refused)
            if (desc.format == format)
            {
                out = nullptr;
                return 2;
            }
        return NullDevice::CreateTexture(desc, out);
    }
    // Empty by default, so a new device refuses nothing.
    std::vector<rhi::TextureFormat> refused;
};

} // namespace

// The overlays' depth-stencil format is the first one the device actually makes an attachment
// of, stencil alone last; the frame renderer asks the same function.
TEST(RenderFrame, TheOverlayStencilFormatIsTheFirstTheDeviceMakes)
{
    using F = rhi::TextureFormat;
    // Each row refuses one more candidate than the row before, which reveals the order of
    // preference. With the first two refused the choice is Stencil8, and with all three refused it
    // is Undefined.
    const struct
    {
        std::vector<F> refused;
        F picked;
    } kCases[] = {
        {{}, F::Depth24PlusStencil8},
        {{F::Depth24PlusStencil8}, F::Depth32FloatStencil8},
        {{F::Depth24PlusStencil8, F::Depth32FloatStencil8}, F::Stencil8},
        {{F::Depth24PlusStencil8, F::Depth32FloatStencil8, F::Stencil8}, F::Undefined},
    };
    for (const auto& c : kCases)
    {
        StencilRefusingDevice device;
        device.refused = c.refused;
        // The number of refused formats differs from row to row, so it identifies the failing row
        // in the message.
        EXPECT_EQ(render::PickStencilFormat(device), c.picked) << c.refused.size();
    }
}
