// The shadow system on a null device: the cascade texture's layers and its growth (retired or
// destroyed at once, one generation bump), the atlas made once, the imports; the frame's caster
// lists with their moving spheres, the static caster signature, the cascade fitting, and which
// views of a frame get cascades.
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/RenderGraph/Resource.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

using test::CountingDevice;

// A texture holds four cascade layers per view, with the view count held between one and four: 0
// views still give 4 layers, 2 give 8, and 7 give the same 16 as 4.
TEST(ShadowSystemTest, CascadeLayersFollowTheViewCount)
{
    struct LayerCase
    {
        uint32_t views;
        uint32_t layers;
    };
    for (const LayerCase& c : {LayerCase{0, 4}, LayerCase{1, 4}, LayerCase{2, 8}, LayerCase{4, 16}, LayerCase{7, 16}})
    {
        CountingDevice device;
        ShadowSystem shadows(device, 2);
        // Frame index 3 with two frames in flight wraps to slot 1 (3 % 2), so the checks below
        // expect layers in slot 1 and none in slot 0.
        EXPECT_NE(shadows.PrepareFrame(3, c.views), nullptr) << c.views;
        EXPECT_EQ(shadows.CascadeLayers(1), c.layers) << c.views;
        EXPECT_EQ(shadows.CascadeLayers(0), 0u) << c.views;
        // Preparing the slot again with the same view count hands back the existing view and
        // leaves the generation at 1, so callers may repeat the call within a frame.
        EXPECT_EQ(shadows.SampleView(1), shadows.PrepareFrame(1, c.views)) << c.views;
        EXPECT_EQ(shadows.Generation(), 1u) << c.views;
    }
    CountingDevice device;
    // The number of frames in flight is held in range at both ends: 0 becomes 1, which also keeps
    // the wrap of a frame index from dividing by zero, and 20 becomes the maximum.
    EXPECT_EQ(ShadowSystem(device, 0).FramesInFlight(), 1u);
    EXPECT_EQ(ShadowSystem(device, 20).FramesInFlight(), ShadowSystem::kMaxFramesInFlight);
}

// Whoever caches the shadow views can compare Generation() to learn that they were replaced. One
// growth has to count as one step, even though a texture and two views change together.
TEST(ShadowSystemTest, GrowingRetiresTheOldTextureOnceAndBumpsTheGenerationOnce)
{
    for (const bool withQueue : {true, false})
    {
        CountingDevice device;
        // Declared outside the inner scope so that the queue outlives the shadow system that holds
        // a pointer to it.
        GpuRetireQueue retire;
        retire.Initialize(&device, 2);
        {
            ShadowSystem shadows(device, 2);
            if (withQueue)
                shadows.SetRetireQueue(&retire);
            ASSERT_NE(shadows.PrepareFrame(0, 1), nullptr);
            EXPECT_EQ(shadows.Generation(), 1u);
            // Going from one view to two needs 8 layers where slot 0 has 4, so the texture is
            // replaced and the generation goes from 1 to 2.
            ASSERT_NE(shadows.PrepareFrame(0, 2), nullptr);
            EXPECT_EQ(shadows.Generation(), 2u) << withQueue;
            EXPECT_EQ(shadows.CascadeLayers(0), 8u);
            // The old texture and its two views wait for the frames in flight, or went at once.
            EXPECT_EQ(retire.PendingCount(), withQueue ? 3u : 0u);
            // With a queue the old and the new texture are both alive here. Without one the old
            // texture is already destroyed and only the new one counts.
            EXPECT_EQ(device.liveTextures, withQueue ? 2 : 1);
            // Fewer views keep the bigger texture.
            ASSERT_NE(shadows.PrepareFrame(0, 1), nullptr);
            EXPECT_EQ(shadows.Generation(), 2u);
            // The atlas is made once per slot.
            ASSERT_NE(shadows.PrepareAtlas(0), nullptr);
            // Frame index 2 wraps to slot 0, so both calls must return the same view. The
            // generation then stands at 3: two cascade textures and one atlas, with nothing added
            // by the repeated calls.
            ASSERT_EQ(shadows.PrepareAtlas(2), shadows.PrepareAtlas(0));
            EXPECT_EQ(shadows.Generation(), 3u);
        }
        // The shadow system is gone by now, so flushing the queue releases what is still waiting.
        // Counting before the flush would still see the retired texture and its views.
        retire.Flush();
        EXPECT_EQ(device.liveTextures, 0) << withQueue;
        EXPECT_EQ(device.liveViews, 0) << withQueue;
    }
}

TEST(ShadowSystemTest, ImportsNameTheTexturesAndCarryTheirState)
{
    CountingDevice device;
    ShadowSystem shadows(device, 2);
    rendergraph::RenderGraph graph(core::DefaultAllocator(), &device, rendergraph::RenderGraphConfig{2});
    // Importing before the slot has been prepared gives an invalid handle instead of an empty
    // resource, so a caller has to test the handle before using it in a pass.
    EXPECT_FALSE(shadows.ImportTarget(graph, 0).IsValid());
    EXPECT_FALSE(shadows.ImportAtlas(graph, 0).IsValid());
    ASSERT_NE(shadows.PrepareFrame(0, 1), nullptr);
    ASSERT_NE(shadows.PrepareAtlas(0), nullptr);
    const rendergraph::RGHandle map = shadows.ImportTarget(graph, 0);
    const rendergraph::RGHandle atlas = shadows.ImportAtlas(graph, 0);
    ASSERT_TRUE(map.IsValid());
    ASSERT_TRUE(atlas.IsValid());
    // The names are part of the contract: other tests here look for "shadow.map" among the graph's
    // resources to tell whether a map was imported.
    EXPECT_TRUE(graph.Resources()[map.Index()]->name == core::StringView(u8"shadow.map"));
    EXPECT_TRUE(graph.Resources()[atlas.Index()]->name == core::StringView(u8"shadow.atlas"));
    EXPECT_FALSE(shadows.ImportTarget(graph, 1).IsValid()) << "slot 1 has no texture yet";
}

// Drives BuildShadowCasterList without recording a frame. The same RenderFrame and context serve
// successive calls, which is what lets a build compare casters with those of the build before.
struct CasterFixture
{
    CasterFixture() : scene(core::DefaultAllocator()), context(core::DefaultAllocator())
    {
        // Built in the constructor body from device and registry, which are declared ahead of it
        // and therefore are constructed earlier and destroyed later.
        frame = std::make_unique<RenderFrame>(core::DefaultAllocator(), device, registry, 2);
    }
    // The record lives in the scene's arena, and the returned pointer lets a test change fields
    // after the record was added, as long as that happens before the list is built.
    MeshRenderData* Add(uint64_t entity, core::Float3 centre, uint16_t category = category::kOpaque)
    {
        auto* data = scene.Arena().New<MeshRenderData>();
        data->category = category;
        data->entity = entity;
        data->boundsCenter = centre;
        data->boundsRadius = 1.0f;
        scene.AddExternal(data);
        return data;
    }
    // A new frame of the scene: the records are rebuilt from `centres` (entity i + 1 at centre i).
    void Frame(const std::vector<core::Float3>& centres, bool staticLocal)
    {
        // Reset drops the local shadow casters along with the mesh records, so the static light
        // has to be added again for every frame that wants one.
        scene.Reset();
        if (staticLocal)
        {
            LocalShadowCaster caster;
            // The cached flag marks a light as static. One such light in the scene is enough to
            // turn on the tracking of moved casters.
            caster.cached = 1;
            scene.AddLocalShadowCaster(caster);
        }
        // Entity ids come from the position in the list, so the same index in two frames means the
        // same caster, and a shorter list means that the last entities disappeared.
        for (size_t i = 0; i < centres.size(); ++i)
            Add(i + 1, centres[i]);
        frame->BuildShadowCasterList(scene, context);
    }

    CountingDevice device;
    RendererRegistry registry;
    std::unique_ptr<RenderFrame> frame;
    ExtractedScene scene;
    RenderFrame::SceneShadowCtx context;
};

// Casters are matched by entity between builds. A new one pushes one sphere, a moved one pushes
// two, and a vanished one pushes its last place, so that static shadows there can be redrawn.
TEST(ShadowCasterListTest, OnlyChangedCastersPushMovingSpheres)
{
    CasterFixture f;
    struct Step
    {
        const char* name;
        std::vector<core::Float3> centres;
        uint64_t moving;
        uint64_t spheres;
    };
    // The steps build on each other and their order matters. In the third, entity 1 moves from y =
    // 0 to y = 1 and gives two spheres. In the fourth, entity 2 is missing and counts as one
    // moving caster with one sphere.
    const Step steps[] = {
        {"two casters appear", {{0, 0, 0}, {5, 0, 0}}, 2, 2},
        {"nothing moved", {{0, 0, 0}, {5, 0, 0}}, 0, 0},
        {"the first moved", {{0, 1, 0}, {5, 0, 0}}, 1, 2},
        {"the second went", {{0, 1, 0}}, 1, 1},
    };
    for (const Step& step : steps)
    {
        f.Frame(step.centres, true);
        EXPECT_EQ(f.context.movingCasterCount, step.moving) << step.name;
        EXPECT_EQ(f.context.movingSpheres.Size(), step.spheres) << step.name;
        EXPECT_EQ(f.context.casterDraws.Size(), step.centres.size()) << step.name;
        EXPECT_EQ(f.context.casterSpheres.Size(), step.centres.size()) << step.name;
    }
    // A moved caster pushes where it is, then where it was.
    f.Frame({{0, 0, 0}, {5, 0, 0}}, true);
    f.Frame({{0, 2, 0}, {5, 0, 0}}, true);
    ASSERT_EQ(f.context.movingSpheres.Size(), 2u);
    EXPECT_EQ(f.context.movingSpheres[0].y, 2.0f);
    EXPECT_EQ(f.context.movingSpheres[1].y, 0.0f);
}

// Tracking costs a lookup per caster and is only needed to refresh static tiles. Without a static
// light the move from y = 0 to y = 3 goes unnoticed and neither set of bounds is filled.
TEST(ShadowCasterListTest, WithoutStaticLocalCastersOnlySkinnedMeshesMove)
{
    CasterFixture f;
    f.Frame({{0, 0, 0}}, false);
    f.Frame({{0, 3, 0}}, false);
    EXPECT_EQ(f.context.movingCasterCount, 0u);
    EXPECT_EQ(f.context.casterBounds[0].Size() + f.context.casterBounds[1].Size(), 0u);

    // The record refers to this array instead of holding the matrices, so the array has to stay
    // alive until the list is built.
    const core::Float4x4 bones[1];
    MeshRenderData* skinned = f.Add(9, {1, 1, 1});
    skinned->bones = bones;
    skinned->boneCount = 1;
    f.Add(10, {2, 2, 2}, category::kTransparent);
    MeshRenderData* hidden = f.Add(11, {3, 3, 3});
    hidden->castShadows = 0;
    // The scene was not reset, so entity 1 from the last Frame call is still there. Together with
    // the skinned mesh that makes two draws, and only the skinned one counts as moving.
    f.frame->BuildShadowCasterList(f.scene, f.context);
    EXPECT_EQ(f.context.movingCasterCount, 1u);
    // Transparent and non-casting records are no casters.
    EXPECT_EQ(f.context.casterDraws.Size(), 2u);
}

// The records are added in the reverse of the expected order, so a build that merely kept
// insertion order would fail.
TEST(ShadowCasterListTest, CastersAreSortedByCategoryThenState)
{
    CasterFixture f;
    f.scene.Reset();
    MeshRenderData* masked = f.Add(1, {0, 0, 0}, category::kMasked);
    masked->stateKey = 1;
    MeshRenderData* late = f.Add(2, {1, 0, 0});
    // Only the low 24 bits of the state key take part in sorting: 0x1000005 counts as 5. It
    // therefore sorts after state 2, and its full sort key is 5 shifted left by 24, with opaque
    // adding nothing above.
    late->stateKey = 0x1000005;
    MeshRenderData* early = f.Add(3, {2, 0, 0});
    early->stateKey = 2;
    f.frame->BuildShadowCasterList(f.scene, f.context);
    ASSERT_EQ(f.context.casterDraws.Size(), 3u);
    EXPECT_EQ(f.context.casterDraws[0].data, early);
    EXPECT_EQ(f.context.casterDraws[1].data, late);
    // The masked record has the lowest state key, 1, and still comes last, because the category
    // outranks the state.
    EXPECT_EQ(f.context.casterDraws[2].data, masked);
    EXPECT_EQ(f.context.casterDraws[1].key, 5ull << 24);
    // The spheres follow the sorted order of the draws, so one index serves both arrays. Entry 0
    // is the early record with its centre at x = 2.
    EXPECT_EQ(f.context.casterSpheres[0].x, 2.0f);
}

// The signature tells whether static lights changed between frames. Null gives 0, while a scene
// without static lights gives the hash's start value, so the two cases stay distinct.
TEST(ShadowCasterListTest, TheStaticSignatureHashesOnlyStaticCasters)
{
    ExtractedScene scene(core::DefaultAllocator());
    EXPECT_EQ(RenderFrame::StaticCasterSignature(nullptr), 0u);
    EXPECT_EQ(RenderFrame::StaticCasterSignature(&scene), 0xcbf29ce484222325ull);
    LocalShadowCaster dynamic;
    dynamic.position = {1, 2, 3};
    scene.AddLocalShadowCaster(dynamic);
    // A dynamic light leaves the signature untouched. If it were hashed, a moving lamp would
    // invalidate the tiles of static lights.
    EXPECT_EQ(RenderFrame::StaticCasterSignature(&scene), 0xcbf29ce484222325ull);
    LocalShadowCaster still = dynamic;
    still.cached = 1;
    still.range = 4.0f;
    scene.AddLocalShadowCaster(still);
    const uint64_t first = RenderFrame::StaticCasterSignature(&scene);
    EXPECT_NE(first, 0xcbf29ce484222325ull);
    scene.Reset();
    still.position.x += 0.0001f; // below a millimetre
    // The scene now holds only the shifted light, without the dynamic one from before. The equal
    // signature shows both that tiny shifts are ignored and that dynamic lights play no part.
    scene.AddLocalShadowCaster(still);
    EXPECT_EQ(RenderFrame::StaticCasterSignature(&scene), first);
    scene.Reset();
    still.range = 5.0f;
    scene.AddLocalShadowCaster(still);
    EXPECT_NE(RenderFrame::StaticCasterSignature(&scene), first);
}

// The near plane of 0.1 in the projection enters the expected splits below, and the position
// repeats the eye point of the view matrix. Change these values together.
ViewCamera CascadeCamera()
{
    ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({0, 2, 5}, {0, 0, 0}, {0, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.5f, 0.1f, 200.0f);
    camera.position = {0, 2, 5};
    camera.far = 200.0f;
    return camera;
}

// Lambda blends even splits (0) with logarithmic ones (1). With near 0.1 and distance 100.1, the
// even splits are 25 apart: 25.1, 50.1, 75.1, 100.1. The logarithmic ones multiply by the fourth
// root of 1001, giving about 0.56, 3.2, 17.8 and 100.1.
TEST(CascadeTest, SplitsFollowLambdaAndTheDistance)
{
    struct SplitCase
    {
        float distance;
        float lambda;
        float splits[4];
    };
    const float logFar = 100.1f;
    const SplitCase cases[] = {
        {0.5f, 0.5f, {0, 0, 0, 1.1f}},
        {100.1f, 0.0f, {25.1f, 50.1f, 75.1f, 100.1f}},
        {logFar, 1.0f,
         {0.1f * std::pow(logFar / 0.1f, 0.25f), 0.1f * std::pow(logFar / 0.1f, 0.5f),
          0.1f * std::pow(logFar / 0.1f, 0.75f), logFar}},
    };
    for (const SplitCase& c : cases)
    {
        const CascadeSet set = ComputeCascades(CascadeCamera(), {0.3f, -1.0f, 0.2f}, c.distance, 1024, c.lambda);
        EXPECT_EQ(set.valid, 1);
        // For the distance 0.5 only the last split is compared. It comes out as 1.1, one unit past
        // the near plane, so the cascades keep a usable depth range; the zeros in that case are
        // placeholders.
        for (uint32_t k = c.distance < 1.1f ? 3 : 0; k < 4; ++k)
            EXPECT_NEAR(set.splitFar[k], c.splits[k], 1e-3f * c.splits[k]) << c.distance << " " << k;
        for (uint32_t k = 0; k < 4; ++k)
        {
            EXPECT_GT(set.texelWorldSize[k], 0.0f);
            // The world origin lands on a whole texel.
            const float vx = set.viewProj[k].m[3][0] * 512.0f;
            const float vy = set.viewProj[k].m[3][1] * 512.0f;
            EXPECT_NEAR(vx, std::round(vx), 2e-2f) << k;
            EXPECT_NEAR(vy, std::round(vy), 2e-2f) << k;
        }
        EXPECT_EQ(set.fadeDistance, 40.0f);
        EXPECT_EQ(set.depthBias, 0.0009f);
    }
}

// The second direction is not exactly vertical: its normalised y is about 0.995. The switch of the
// up vector therefore has to cover a range near the Y axis, and both upward and downward
// directions.
TEST(CascadeTest, ALightAlongYUsesZAsUp)
{
    for (const core::Float3 direction : {core::Float3{0, -1, 0}, core::Float3{0.1f, 1, 0}})
    {
        const CascadeSet set = ComputeCascades(CascadeCamera(), direction, 50.0f, 1024, 0.5f);
        // With (0, 1, 0) as up the light's view would be degenerate: zero rows and no depth range.
        for (uint32_t k = 0; k < 4; ++k)
        {
            const core::Float4x4& m = set.viewProj[k];
            float rowX = 0.0f;
            for (int r = 0; r < 3; ++r)
                rowX += std::fabs(m.m[r][0]);
            EXPECT_GT(rowX, 1e-4f) << k;
            EXPECT_FALSE(std::isnan(m.m[3][2])) << k;
        }
    }
}

// A complete frame setup with a sun, one caster and a shadow system. Tests call Begin, then
// AddView for each view, then End, and read the results from the frame afterwards.
struct ShadowFrameFixture
{
    ShadowFrameFixture() : scene(core::DefaultAllocator()), shadows(device, 2)
    {
        registry.Register(&renderer);
        frame = std::make_unique<RenderFrame>(core::DefaultAllocator(), device, registry, 2, nullptr, nullptr,
                                              &shadows);
        DirectionalShadow sun;
        sun.enabled = 1;
        sun.direction = {0.3f, -1.0f, 0.2f};
        scene.SetDirectionalShadow(sun);
        auto* data = scene.Arena().New<MeshRenderData>();
        data->boundsRadius = 1.0f;
        scene.AddExternal(data);
    }
    ~ShadowFrameFixture()
    {
        // The frame goes first because it was given the views and textures released below; the
        // device is a member and outlives this body.
        frame.reset();
        for (rhi::TextureView*& view : views)
            device.DestroyTextureView(view);
        for (rhi::Texture*& texture : textures)
            device.DestroyTexture(texture);
    }
    void AddView(bool renderTexture)
    {
        rhi::TextureDesc desc;
        desc.width = 8;
        desc.height = 8;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        // A failed ASSERT leaves only AddView, not the calling test, which would then run on with
        // a view too few.
        ASSERT_EQ(device.CreateTexture(desc, texture), rhi::kStatusOk);
        ASSERT_EQ(device.CreateTextureView(texture, {}, view), rhi::kStatusOk);
        textures.push_back(texture);
        views.push_back(view);
        ViewSettings settings;
        settings.target.texture = texture;
        // The initial state is what tells the two kinds of view apart: ShaderRead stands for a
        // camera that renders into a texture, Undefined for the window.
        settings.target.initialState = renderTexture ? rhi::ResourceState::ShaderRead : rhi::ResourceState::Undefined;
        frame->AddView(scene, CascadeCamera(), settings, view, rhi::TextureFormat::RGBA8Unorm, 8, 8);
    }
    uint32_t CascadePasses() const
    {
        uint32_t count = 0;
        for (const rendergraph::RenderGraphPass* pass : frame->Graph().Passes())
            count += pass->name == core::StringView(u8"shadow.cascade") ? 1 : 0;
        return count;
    }

    CountingDevice device;
    RendererRegistry registry;
    test::TestRenderer renderer;
    ExtractedScene scene;
    ShadowSystem shadows;
    std::unique_ptr<RenderFrame> frame;
    std::vector<rhi::Texture*> textures;
    std::vector<rhi::TextureView*> views;
    test::FrameTestEncoder encoder;
};

// At most four views get cascades. Window views are served first whatever their position, and the
// remaining places go to the cameras in the order they were added.
TEST(ShadowFrameTest, TheWindowsViewTakesCascadesBeforeRenderTextureCameras)
{
    struct ViewCase
    {
        const char* name;
        std::vector<bool> renderTexture; // per view in the order added
        std::vector<uint8_t> hasCascades;
    };
    const ViewCase cases[] = {
        {"four cameras, then the window", {true, true, true, true, false}, {1, 1, 1, 0, 1}},
        {"five window views", {false, false, false, false, false}, {1, 1, 1, 1, 0}},
    };
    for (const ViewCase& c : cases)
    {
        ShadowFrameFixture f;
        f.frame->Begin(f.encoder, 0);
        for (const bool renderTexture : c.renderTexture)
            f.AddView(renderTexture);
        f.frame->End();
        const core::Span<const RenderFrame::ViewShadowDebug> info = f.frame->ViewShadowInfo();
        ASSERT_EQ(info.Size(), c.hasCascades.size()) << c.name;
        for (size_t v = 0; v < info.Size(); ++v)
        {
            EXPECT_EQ(info[v].hasCascades, c.hasCascades[v]) << c.name << " view " << v;
            // The map is bound even for the view without cascades, since the scene's other views
            // have filled one.
            EXPECT_EQ(info[v].mapBound, 1) << c.name << " view " << v;
        }
        // Four views with four cascades each make 16 passes. The fifth view adds neither passes
        // nor layers.
        EXPECT_EQ(f.CascadePasses(), 16u) << c.name;
        EXPECT_EQ(f.shadows.CascadeLayers(0), 16u) << c.name;
        // Five views share one scene, and its single mesh is counted once, not once per view.
        EXPECT_EQ(f.frame->ShadowCasterCount(&f.scene), 1u) << c.name;
    }
}

TEST(ShadowFrameTest, WithoutASunNothingIsImportedAndRenderersGetNoMap)
{
    ShadowFrameFixture f;
    // Replaces the fixture's sun with a default one, which is not enabled. It has to happen before
    // AddView.
    f.scene.SetDirectionalShadow(DirectionalShadow{});
    f.frame->Begin(f.encoder, 0);
    f.AddView(false);
    f.frame->End();
    EXPECT_EQ(f.CascadePasses(), 0u);
    for (const rendergraph::RenderGraphResource* resource : f.frame->Graph().Resources())
        EXPECT_FALSE(resource->name == core::StringView(u8"shadow.map"));
    ASSERT_EQ(f.frame->ViewShadowInfo().Size(), 1u);
    EXPECT_EQ(f.frame->ViewShadowInfo()[0].mapBound, 0);
    // The generation stays at 0 because no shadow texture was made at all, so a scene without a
    // sun costs no memory for one.
    EXPECT_EQ(f.shadows.Generation(), 0u);
    bool nullMap = false;
    for (const std::string& line : f.renderer.log)
        nullMap = nullMap || line == "SetShadowMap:" + test::Ptr(nullptr) + ":0";
    EXPECT_TRUE(nullMap);
}

// The outer angle is half the cone. The projection opens to twice that plus a margin of 0.05, here
// 1.05 rad.
LocalShadowCaster Spot(core::Float3 position, bool isStatic)
{
    LocalShadowCaster caster;
    caster.type = 2;
    caster.position = position;
    caster.direction = {0, -1, 0};
    caster.range = 8.0f;
    caster.outerAngle = 0.5f;
    caster.cached = isStatic ? 1 : 0;
    caster.normalBias = 1.0f;
    caster.depthBias = 0.002f;
    return caster;
}

// A point light takes six entries, one per cube face, where a spot takes one.
LocalShadowCaster Point(core::Float3 position, bool isStatic)
{
    LocalShadowCaster caster = Spot(position, isStatic);
    caster.type = 1;
    return caster;
}

// One frame of the fixture's scene through one window view.
void RunFrame(ShadowFrameFixture& f, uint32_t frameIndex)
{
    f.frame->Begin(f.encoder, frameIndex);
    f.AddView(false);
    f.frame->End();
}

// An atlas layer has 4 x 4 tiles, and a light gets tiles for all of its faces or for none. Entries
// are still written for lights without a tile, with a uvScale of 0 to mark them.
TEST(LocalShadowTest, TilesRunOutPerLayerAndEntriesStopAt64)
{
    struct TileCase
    {
        const char* name;
        std::vector<LocalShadowCaster> casters;
        uint64_t entries;
        uint64_t dynamicTiles;
        std::vector<uint32_t> unassigned; // entry indices without a tile
    };
    std::vector<LocalShadowCaster> seventeen(17, Spot({0, 3, 0}, false));
    std::vector<LocalShadowCaster> crossing(15, Spot({0, 3, 0}, false));
    // Fifteen spots leave one tile, too few for six faces, so entries 15 to 20 stay without. The
    // spot behind them becomes entry 21 and takes that tile, which brings the dynamic count to 16.
    crossing.push_back(Point({0, 3, 0}, false));
    crossing.push_back(Spot({0, 3, 0}, false));
    std::vector<LocalShadowCaster> many;
    // Even indices are static and odd ones dynamic, so each kind fills its own layer. Two dynamic
    // point lights use 12 tiles and a third would need 18. Entries stop at 64, in the middle of a
    // light's six faces.
    for (int i = 0; i < 40; ++i)
        many.push_back(Point({0, 3, 0}, i % 2 == 0));
    const TileCase cases[] = {
        {"seventeen spots", seventeen, 17, 16, {16}},
        {"a point light crossing tile 16", crossing, 22, 16, {15, 16, 17, 18, 19, 20}},
        {"forty point lights", many, 64, 12, {}},
    };
    for (const TileCase& c : cases)
    {
        ShadowFrameFixture f;
        for (const LocalShadowCaster& caster : c.casters)
            f.scene.AddLocalShadowCaster(caster);
        RunFrame(f, 0);
        const core::Span<const GpuLocalShadow> entries = f.frame->LocalShadowEntries();
        EXPECT_EQ(entries.Size(), c.entries) << c.name;
        EXPECT_EQ(f.frame->DynamicTiles().Size(), c.dynamicTiles) << c.name;
        for (const uint32_t index : c.unassigned)
        {
            ASSERT_LT(index, entries.Size()) << c.name;
            EXPECT_EQ(entries[index].uvScale.x, 0.0f) << c.name << " entry " << index;
        }
        // Six unassigned entries occur only in the crossing case. Its last tile is number 15,
        // column 3 and row 3, hence both offsets are 0.75.
        if (c.unassigned.size() == 6)
        {
            // The spot after the point light still takes the last tile.
            EXPECT_EQ(entries[21].uvScale.x, 0.25f);
            EXPECT_EQ(entries[21].uvOffset.x, 0.75f);
            EXPECT_EQ(entries[21].uvOffset.y, 0.75f);
        }
    }
}

// Entries follow the order of the casters: 0 to 5 are the point light's faces, 6 is the spot.
// Static tiles go to layer 1 and dynamic ones to layer 0, so both lights start at their layer's
// first tile.
TEST(LocalShadowTest, RecordsOfASpotAndAPointLight)
{
    ShadowFrameFixture f;
    f.scene.AddLocalShadowCaster(Point({1, 2, 3}, true));
    f.scene.AddLocalShadowCaster(Spot({0, 3, 0}, false));
    RunFrame(f, 0);
    const core::Span<const GpuLocalShadow> entries = f.frame->LocalShadowEntries();
    ASSERT_EQ(entries.Size(), 7u);
    for (uint32_t face = 0; face < 6; ++face)
    {
        EXPECT_EQ(entries[face].layer, 1.0f);
        // Tiles fill row by row, four to a row: face 3 sits at (0.75, 0) and face 5 at (0.25,
        // 0.25).
        EXPECT_EQ(entries[face].uvOffset.x, float(face % 4) * 0.25f);
        EXPECT_EQ(entries[face].uvOffset.y, float(face / 4) * 0.25f);
        // The bias is the width of the view at distance one divided by 512: 2 * tan(1.745 / 2) is
        // about 2.3827. The light's own normalBias of 1 leaves it unscaled.
        EXPECT_FLOAT_EQ(entries[face].normalBias, 2.3827105f / 512.0f);
        EXPECT_EQ(entries[face].depthBias, 0.002f);
    }
    // Face 0 looks down +X: a point on that axis lands in the tile's centre.
    const core::Float4x4& m = entries[0].viewProj;
    // Three units from the light at (1, 2, 3) along +X. Vectors multiply from the left, so x and w
    // are read from columns 0 and 3 of the matrix.
    const core::Float3 p{4, 2, 3};
    const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    EXPECT_NEAR(x / w, 0.0f, 1e-5f);
    EXPECT_GT(w, 0.0f);
    // The point's projection spans 1.745 rad: x / w = 1 at tan(1.745 / 2) off the axis.
    const core::Float3 edge{4, 2, 3 - 3 * std::tan(1.745f / 2.0f)};
    const float ex = edge.x * m.m[0][0] + edge.y * m.m[1][0] + edge.z * m.m[2][0] + m.m[3][0];
    const float ew = edge.x * m.m[0][3] + edge.y * m.m[1][3] + edge.z * m.m[2][3] + m.m[3][3];
    EXPECT_NEAR(std::fabs(ex / ew), 1.0f, 1e-3f);
    const GpuLocalShadow& spot = entries[6];
    EXPECT_EQ(spot.layer, 0.0f);
    EXPECT_EQ(spot.uvOffset.x, 0.0f);
    EXPECT_EQ(spot.uvScale.y, 0.25f);
    EXPECT_FLOAT_EQ(spot.normalBias, 2.0f * std::tan((2.0f * 0.5f + 0.05f) / 2.0f) / 512.0f);
    EXPECT_EQ(f.frame->DynamicTiles().Size(), 1u);
    // On the first frame the point light's six static faces are all drawn. The spot is listed
    // under the dynamic tiles instead.
    EXPECT_EQ(f.frame->RedrawDraws().Size(), 6u);
}

// Each frame slot has its own atlas, so a change has to be drawn once into both before the tiles
// settle. The steps run in sequence on one frame object and depend on the ones before.
TEST(LocalShadowTest, StaticTilesRedrawOncePerFrameSlotAfterAChange)
{
    ShadowFrameFixture f;
    f.scene.SetDirectionalShadow(DirectionalShadow{});
    f.scene.AddLocalShadowCaster(Spot({0, 3, 0}, true));
    auto* mover = f.scene.Arena().New<MeshRenderData>();
    mover->entity = 5;
    mover->boundsCenter = {50, 0, 0};
    mover->boundsRadius = 1.0f;
    f.scene.AddExternal(mover);
    auto* far = f.scene.Arena().New<MeshRenderData>();
    far->entity = 6;
    far->boundsCenter = {100, 0, 0};
    far->boundsRadius = 1.0f;
    f.scene.AddExternal(far);

    struct Step
    {
        const char* name;
        core::Float3 moverAt;
        core::Float3 farAt;
        float range;
        uint64_t redraws;
    };
    const Step steps[] = {
        {"the light appears", {50, 0, 0}, {100, 0, 0}, 8.0f, 1},
        {"the second frame slot", {50, 0, 0}, {100, 0, 0}, 8.0f, 1},
        {"nothing changed", {50, 0, 0}, {100, 0, 0}, 8.0f, 0},
        {"a caster far away moved", {50, 0, 0}, {90, 0, 0}, 8.0f, 0},
        {"a caster moved into range", {0, 0.5f, 0}, {90, 0, 0}, 8.0f, 1},
        {"the frame after it moved", {0, 0.5f, 0}, {90, 0, 0}, 8.0f, 1},
        {"the second slot after", {0, 0.5f, 0}, {90, 0, 0}, 8.0f, 1},
        {"settled", {0, 0.5f, 0}, {90, 0, 0}, 8.0f, 0},
        {"the range changed by 1/1000", {0, 0.5f, 0}, {90, 0, 0}, 8.001f, 1},
        {"the range change, second slot", {0, 0.5f, 0}, {90, 0, 0}, 8.001f, 1},
        {"settled again", {0, 0.5f, 0}, {90, 0, 0}, 8.001f, 0},
    };
    uint32_t frameIndex = 0;
    for (const Step& step : steps)
    {
        // The records are edited in place and the scene is not reset, so the pointers stay valid
        // and the entities keep their identity from step to step.
        mover->boundsCenter = step.moverAt;
        far->boundsCenter = step.farAt;
        LocalShadowCaster light = Spot({0, 3, 0}, true);
        light.range = step.range;
        // The caster list is the scene's; rebuilding it keeps the records.
        const_cast<LocalShadowCaster&>(f.scene.LocalShadowCasters()[0]) = light;
        RunFrame(f, frameIndex++);
        EXPECT_EQ(f.frame->RedrawDraws().Size(), step.redraws) << step.name;
        EXPECT_TRUE(f.frame->DynamicTiles().IsEmpty()) << step.name;
    }
}

} // namespace
} // namespace foundation::render
