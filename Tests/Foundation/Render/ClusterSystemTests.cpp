// The cluster system on a null device with a ledger of live objects and the real "cluster_build"
// shader from the data root: grid sizes and storage per viewport, the light cap, the depth slicing
// (with the far distances that would break it), view slots, buffer reuse across views, every
// failure path giving an invalid binding, and the frame renderer's choice of cluster slots when
// render-texture views come before the window's view.
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/Views.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "FrameTestSupport.h"
#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;

std::string ClusterName(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

struct ClusterRig
{
    explicit ClusterRig(uint32_t framesInFlight = 2)
    {
        host.SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        EXPECT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        clusters = std::make_unique<ClusterSystem>(device, *host.System(), framesInFlight);
    }
    ~ClusterRig()
    {
        clusters.reset();
        host.Shutdown();
    }

    // A view of `scene` over a `width` x `height` target with the camera's far distance.
    RenderView& View(uint32_t width, uint32_t height, float far = 100.0f)
    {
        ViewCamera camera;
        camera.projection = core::Float4x4::Identity();
        camera.projection.m[3][3] = 0.0f;
        camera.far = far;
        view.Bind(&scene, camera, ViewSettings{}, nullptr, rhi::TextureFormat::RGBA8Unorm, width, height);
        return view;
    }
    uint32_t BuildPasses() const
    {
        uint32_t n = 0;
        for (const rg::RenderGraphPass* pass : graph.Passes())
            n += ClusterName(pass->name) == "cluster.build" ? 1 : 0;
        return n;
    }

    mesh_test::LedgerDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    std::unique_ptr<ClusterSystem> clusters;
    ExtractedScene scene{core::DefaultAllocator()};
    RenderView view;
    rg::RenderGraph graph{core::DefaultAllocator(), &device, rg::RenderGraphConfig{2}};
};

class ClusterSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(rig.clusters->Initialize(), 0);
        rig.clusters->PrepareFrame(0);
        ASSERT_TRUE(rig.clusters->FrameReady());
    }
    ClusterSystem& C() { return *rig.clusters; }

    ClusterRig rig;
};

TEST_F(ClusterSystemTest, GridAndStoragePerViewport)
{
    struct Case
    {
        uint32_t width, height, tilesX, tilesY;
    };
    const Case cases[] = {{1920, 1080, 120, 68}, {1, 1, 1, 1}, {16, 16, 1, 1}, {17, 33, 2, 3}, {1280, 720, 80, 45}};
    uint32_t viewSlot = 0;
    for (const Case& c : cases)
    {
        const ClusterBinding binding = C().DeclareBuild(rig.graph, rig.View(c.width, c.height), 0, viewSlot);
        ASSERT_TRUE(binding.Valid()) << c.width << "x" << c.height;
        EXPECT_EQ(binding.tilesX, c.tilesX);
        EXPECT_EQ(binding.tilesY, c.tilesY);
        EXPECT_EQ(binding.slices, 24u);
        EXPECT_EQ(binding.tileSize, 16u);
        const uint64_t clusters = uint64_t(c.tilesX) * c.tilesY * 24;
        const uint32_t slot = viewSlot * 2;
        EXPECT_EQ(C().OffsetsSize(slot), clusters * 8);
        EXPECT_EQ(C().IndicesSize(slot), clusters * 256);
        EXPECT_EQ(C().LastParams().tilesX, c.tilesX);
        EXPECT_EQ(C().LastParams().tilesY, c.tilesY);
        EXPECT_TRUE(binding.offsetsHandle.IsValid() && binding.indicesHandle.IsValid());
        ++viewSlot;
    }
    EXPECT_EQ(rig.device.BufferSizes("cluster.offsets").size(), std::size(cases));
    EXPECT_EQ(rig.BuildPasses(), std::size(cases));
    EXPECT_EQ(C().OffsetsSize(0), 120ull * 68 * 24 * 8);
    EXPECT_EQ(C().IndicesSize(0), 120ull * 68 * 24 * 256);
}

TEST_F(ClusterSystemTest, UploadsAtMost256LightsPerView)
{
    for (const uint32_t lights : {0u, 1u, 256u, 300u})
    {
        rig.scene.Reset();
        for (uint32_t i = 0; i < lights; ++i)
        {
            GpuLight light;
            light.type = 1.0f;
            light.range = float(i + 1);
            rig.scene.AddLight(light);
        }
        const ClusterBinding binding = C().DeclareBuild(rig.graph, rig.View(64, 64), 0, 0);
        ASSERT_TRUE(binding.Valid()) << lights;
        EXPECT_EQ(C().LastParams().lightCount, lights < 256 ? lights : 256u);
    }
}

TEST_F(ClusterSystemTest, DepthSlicingStaysFiniteAndInRangeForEveryFar)
{
    struct Case
    {
        float cameraFar, gridFar;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{0.0f, 1000.0f}, {-5.0f, 1000.0f}, {nan, 1000.0f}, {0.05f, 0.2f},
                          {0.1f, 0.2f},    {0.2f, 0.2f},     {50.0f, 50.0f}};
    for (const Case& c : cases)
    {
        const ClusterBinding binding = C().DeclareBuild(rig.graph, rig.View(64, 64, c.cameraFar), 0, 0);
        ASSERT_TRUE(binding.Valid()) << c.cameraFar;
        EXPECT_EQ(binding.far, c.gridFar) << c.cameraFar;
        const float scale = 24.0f / std::log(c.gridFar / 0.1f);
        EXPECT_FLOAT_EQ(binding.sliceScale, scale) << c.cameraFar;
        EXPECT_FLOAT_EQ(binding.sliceBias, 2.3025851f * scale) << c.cameraFar;
        EXPECT_TRUE(std::isfinite(binding.sliceScale) && binding.sliceScale > 0.0f) << c.cameraFar;
        EXPECT_EQ(C().LastParams().far, binding.far);
        EXPECT_EQ(C().LastParams().sliceScale, binding.sliceScale);
        // The shader's slice of a depth between near and far lands inside the grid.
        for (const float t : {0.0f, 0.25f, 0.5f, 0.999f})
        {
            const float depth = 0.1f + t * (binding.far - 0.1f);
            const float slice = std::floor(std::log(depth) * binding.sliceScale + binding.sliceBias);
            EXPECT_GE(slice, 0.0f) << c.cameraFar << " depth " << depth;
            EXPECT_LT(slice, 24.0f) << c.cameraFar << " depth " << depth;
        }
    }
    EXPECT_FLOAT_EQ(ClusterSystem::SliceScale(ClusterSystem::GridFar(0.0f)), 24.0f / std::log(10000.0f));
}

TEST_F(ClusterSystemTest, OnlyViewSlotsBelowEightGetClusters)
{
    EXPECT_TRUE(C().DeclareBuild(rig.graph, rig.View(64, 64), 0, 7).Valid());
    EXPECT_FALSE(C().DeclareBuild(rig.graph, rig.View(64, 64), 0, 8).Valid());
    EXPECT_FALSE(C().DeclareBuild(rig.graph, rig.View(64, 64), 0, 1000).Valid());
    EXPECT_EQ(rig.BuildPasses(), 1u);
    // Slot = view slot x frames in flight + frame index mod frames in flight.
    EXPECT_EQ(C().OffsetsSize(7 * 2), 4ull * 4 * 24 * 8);
}

TEST_F(ClusterSystemTest, ASmallerViewInTheSameSlotKeepsTheBuffersAndGeneration)
{
    const ClusterBinding large = C().DeclareBuild(rig.graph, rig.View(1920, 1080), 0, 0);
    ASSERT_TRUE(large.Valid());
    const ClusterBinding small = C().DeclareBuild(rig.graph, rig.View(640, 360), 0, 0);
    ASSERT_TRUE(small.Valid());
    EXPECT_EQ(small.offsets, large.offsets);
    EXPECT_EQ(small.indices, large.indices);
    EXPECT_EQ(small.generation, large.generation);
    EXPECT_EQ(C().OffsetsSize(0), 120ull * 68 * 24 * 8);
    const int groups = rig.device.bindGroupsCreated;
    // The next frame in another frame slot has storage of its own.
    C().FinishFrame();
    C().PrepareFrame(1);
    const ClusterBinding other = C().DeclareBuild(rig.graph, rig.View(640, 360), 1, 0);
    ASSERT_TRUE(other.Valid());
    EXPECT_NE(other.offsets, large.offsets);
    // Back in frame slot 0 the group is reused; a larger view grows the slot.
    C().FinishFrame();
    C().PrepareFrame(2);
    EXPECT_TRUE(C().DeclareBuild(rig.graph, rig.View(1920, 1080), 2, 0).Valid());
    EXPECT_EQ(rig.device.bindGroupsCreated, groups + 1);
    const ClusterBinding grown = C().DeclareBuild(rig.graph, rig.View(2560, 1440), 2, 0);
    ASSERT_TRUE(grown.Valid());
    EXPECT_EQ(grown.generation, large.generation + 1);
    EXPECT_EQ(C().OffsetsSize(0), 160ull * 90 * 24 * 8);
    // Without a retire queue the old buffers were destroyed after a device wait.
    EXPECT_EQ(rig.device.BufferSizes("cluster.offsets").size(), 2u);
}

TEST(ClusterSystem, EveryFailureGivesAnInvalidBinding)
{
    {
        // No PrepareFrame: the rings are not open.
        ClusterRig rig;
        ASSERT_EQ(rig.clusters->Initialize(), 0);
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 0).Valid());
    }
    {
        // A view without pixels.
        ClusterRig rig;
        ASSERT_EQ(rig.clusters->Initialize(), 0);
        rig.clusters->PrepareFrame(0);
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(0, 64), 0, 0).Valid());
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 0), 0, 0).Valid());
    }
    {
        // Storage or the group refused.
        for (const bool buffers : {true, false})
        {
            ClusterRig rig;
            ASSERT_EQ(rig.clusters->Initialize(), 0);
            rig.clusters->PrepareFrame(0);
            (buffers ? rig.device.refuseBuffers : rig.device.refuseBindGroups) = true;
            EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 0).Valid()) << buffers;
            EXPECT_EQ(rig.BuildPasses(), 0u);
        }
    }
    {
        // A frame's rings hold eight views of 256 lights; a ninth build finds no room.
        ClusterRig rig;
        ASSERT_EQ(rig.clusters->Initialize(), 0);
        rig.clusters->PrepareFrame(0);
        for (uint32_t i = 0; i < 300; ++i)
            rig.scene.AddLight(GpuLight{});
        for (uint32_t view = 0; view < 8; ++view)
            EXPECT_TRUE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, view).Valid()) << view;
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 0).Valid());
        EXPECT_EQ(rig.BuildPasses(), 8u);
    }
    {
        // The rings cannot be made: the frame is not ready.
        ClusterRig rig;
        ASSERT_EQ(rig.clusters->Initialize(), 0);
        rig.device.refuseBuffers = true;
        rig.clusters->PrepareFrame(0);
        EXPECT_FALSE(rig.clusters->FrameReady());
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 0).Valid());
    }
    {
        // No shader: Initialize fails and nothing is built.
        ClusterRig rig;
        rig.host.System()->SetSourceProvider(nullptr);
        rig.host.System()->RegisterSource(u8"cluster_build", shaders::ShaderStage::Compute, u8"not a shader");
        EXPECT_EQ(rig.clusters->Initialize(), 1);
        rig.clusters->PrepareFrame(0);
        EXPECT_FALSE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 0).Valid());
    }
    {
        // The pipeline layout refused.
        ClusterRig rig;
        rig.device.refusePipelineLayouts = true;
        EXPECT_EQ(rig.clusters->Initialize(), 1);
    }
}

TEST(ClusterSystem, ShutdownLeavesNothingAlive)
{
    ClusterRig rig;
    ASSERT_EQ(rig.clusters->Initialize(), 0);
    rig.clusters->PrepareFrame(0);
    ASSERT_TRUE(rig.clusters->DeclareBuild(rig.graph, rig.View(64, 64), 0, 3).Valid());
    rig.clusters->FinishFrame();
    rig.clusters.reset();
    for (const char* kind : {"bindGroup", "bindGroupLayout", "pipelineLayout"})
        EXPECT_EQ(rig.device.Count(kind), 0) << kind;
    EXPECT_EQ(rig.device.Count("buffer", "cluster.offsets"), 0);
    EXPECT_EQ(rig.device.Count("buffer", "cluster.indices"), 0);
    EXPECT_EQ(rig.device.Count("buffer", "cluster.params"), 0);
    EXPECT_EQ(rig.device.Count("buffer", "cluster.lights"), 0);
}

// Render-texture cameras are added before the window's view; with nine of them the window's view
// must still get clusters, and the render-texture views past the eighth slot get none.
TEST(ClusterSystem, TheWindowViewTakesClusterSlotsBeforeRenderTextureViews)
{
    ClusterRig rig;
    ASSERT_EQ(rig.clusters->Initialize(), 0);
    RendererRegistry registry;
    test::TestRenderer renderer;
    registry.Register(&renderer);
    RenderFrame frame(core::DefaultAllocator(), rig.device, registry, 2, rig.clusters.get());
    rhi::TextureDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* target = nullptr;
    ASSERT_EQ(rig.device.CreateTexture(desc, texture), rhi::kStatusOk);
    ASSERT_EQ(rig.device.CreateTextureView(texture, {}, target), rhi::kStatusOk);
    auto* data = rig.scene.Arena().New<RenderData>();
    data->category = category::kOpaque;
    rig.scene.AddExternal(data);

    test::FrameTestEncoder encoder;
    frame.Begin(encoder, 0);
    ViewSettings renderTexture;
    renderTexture.target = TargetState{texture, rhi::ResourceState::ShaderRead, rhi::ResourceState::ShaderRead};
    for (int i = 0; i < 9; ++i)
        ASSERT_NE(frame.AddView(rig.scene, ViewCamera{}, renderTexture, target, rhi::TextureFormat::RGBA8Unorm, 64, 64),
                  nullptr);
    ViewSettings window;
    window.target.texture = texture;
    ASSERT_NE(frame.AddView(rig.scene, ViewCamera{}, window, target, rhi::TextureFormat::RGBA8Unorm, 64, 64), nullptr);
    frame.End();

    // Every resolve of a view carries its view index as the slot; the clustered ones are the
    // window's view (index 9) and the first seven render-texture views.
    std::set<uint32_t> clustered;
    for (const RenderRecordContext& context : renderer.contexts)
        if (context.clusters.Valid())
            clustered.insert(context.viewSlot);
    EXPECT_EQ(clustered, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 9}));
    uint32_t builds = 0;
    for (const rg::RenderGraphPass* pass : frame.Graph().Passes())
        builds += ClusterName(pass->name) == "cluster.build" ? 1 : 0;
    EXPECT_EQ(builds, 8u);

    rig.device.DestroyTextureView(target);
    rig.device.DestroyTexture(texture);
}

} // namespace
} // namespace foundation::render
