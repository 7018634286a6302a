// Whole frames of the frame renderer on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on: one view whose test renderer draws a
// triangle through EmitDraw into an offscreen target, read back at known pixels; the parallel
// bundle path against the serial one; and a multisampled view without a resolve pass.
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "FrameReadBackTest.h"

#include "FrameShaders/frame_flat.frag.h"
#include "FrameShaders/frame_triangle.vert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
using namespace foundation::rhi;

constexpr uint32_t kSize = 32;

// Draws `drawsPerItem` copies of one flat triangle per item, with a pipeline made for the sample
// count and depth format the record context names. A `flat` one draws transparent items into the
// colour alone and says it draws the same without depth, as sprites do.
class TriangleRenderer final : public render::Renderer
{
public:
    TriangleRenderer(Device& device, PipelineLayout* layout, ShaderModule* vertex, ShaderModule* fragment,
                     Buffer* indices)
        : m_device(device), m_layout(layout), m_vertex(vertex), m_fragment(fragment), m_indices(indices)
    {
    }
    ~TriangleRenderer()
    {
        for (RenderPipeline*& pipeline : m_pipelines)
            m_device.DestroyRenderPipeline(pipeline);
    }

    core::Span<const uint16_t> SupportedCategories() const override { return {m_categories, 2}; }
    bool DrawsWithoutDepth() const override { return flat; }
    void Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                 core::Array<render::ResolvedDraw>& out) override
    {
        sampleCounts.push_back(context.sampleCount);
        depthFormats.push_back(context.depthFormat);
        RenderPipeline* pipeline = Pipeline(context);
        for (uint64_t i = 0; i < items.Size(); ++i)
            for (uint32_t k = 0; k < drawsPerItem; ++k)
            {
                render::ResolvedDraw draw;
                draw.pipeline = pipeline;
                draw.indexBuffer = m_indices;
                draw.indexFormat = IndexFormat::Uint16;
                draw.indexCount = 3;
                draw.instanceCount = 1;
                out.PushBack(draw);
            }
    }

    uint32_t drawsPerItem = 1;
    bool flat = false;
    std::vector<uint8_t> sampleCounts;
    std::vector<TextureFormat> depthFormats;

private:
    RenderPipeline* Pipeline(const render::RenderRecordContext& context)
    {
        ColorTargetState targets[5];
        const TextureFormat formats[5] = {context.colorFormat, TextureFormat::RG16Float, TextureFormat::RG16Float,
                                          TextureFormat::RG8Unorm, TextureFormat::RGBA8Unorm};
        for (int i = 0; i < 5; ++i)
        {
            targets[i].format = formats[i];
            targets[i].writeMask = ColorWriteMask::All;
        }
        RenderPipelineDesc desc;
        desc.layout = m_layout;
        desc.vertex = {m_vertex, u8"main", ShaderStage::Vertex};
        desc.hasFragment = true;
        desc.fragment = {m_fragment, u8"main", ShaderStage::Fragment};
        desc.colorTargets = {targets, flat ? 1u : 5u};
        desc.topology = PrimitiveTopology::TriangleList;
        desc.hasDepthStencil = context.depthFormat != TextureFormat::Undefined;
        desc.depthStencil.format = context.depthFormat;
        desc.multisample = {context.sampleCount, 0xFFFFFFFFu, false};
        RenderPipeline* pipeline = nullptr;
        EXPECT_EQ(m_device.CreateRenderPipeline(desc, pipeline), kStatusOk);
        m_pipelines.push_back(pipeline);
        return pipeline;
    }

    Device& m_device;
    PipelineLayout* m_layout;
    ShaderModule* m_vertex;
    ShaderModule* m_fragment;
    Buffer* m_indices;
    std::vector<RenderPipeline*> m_pipelines;
    const uint16_t m_categories[2] = {render::category::kOpaque, render::category::kTransparent};
};

class RenderFrameVulkanTest : public render::test::FrameReadBackTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        ASSERT_EQ(device->CreatePipelineLayout({}, layout), kStatusOk);
        vertex = Module(k_frame_triangle_vert, sizeof k_frame_triangle_vert);
        fragment = Module(k_frame_flat_frag, sizeof k_frame_flat_frag);
        BufferDesc indexDesc;
        indexDesc.size = 8;
        indexDesc.usage = BufferUsage::Index;
        indexDesc.memory = MemoryLocation::CpuToGpu;
        ASSERT_EQ(device->CreateBuffer(indexDesc, indices), kStatusOk);
        const uint16_t values[4] = {0, 1, 2, 0};
        std::memcpy(indices->Map(), values, sizeof values);
        indices->Unmap();

        MakeReadBackTarget(kSize, kSize);
    }

    void TearDown() override
    {
        if (device)
        {
            DestroyReadBackTarget();
            device->DestroyBuffer(indices);
            device->DestroyShaderModule(vertex);
            device->DestroyShaderModule(fragment);
            device->DestroyPipelineLayout(layout);
        }
        VulkanTest::TearDown();
    }

    // Renders one frame of one view and returns the target's pixels.
    // A `flat` renderer's item is transparent; `depthFormats` gets the formats it recorded for.
    std::vector<uint8_t> RenderOnce(uint32_t drawsPerItem, core::JobSystem* jobs, render::ViewSettings settings,
                                    std::vector<uint8_t>* sampleCounts = nullptr, uint32_t* workerSlots = nullptr,
                                    bool flat = false, std::vector<TextureFormat>* depthFormats = nullptr)
    {
        TriangleRenderer renderer(*device, layout, vertex, fragment, indices);
        renderer.drawsPerItem = drawsPerItem;
        renderer.flat = flat;
        render::RendererRegistry registry;
        registry.Register(&renderer);
        render::ExtractedScene scene(core::DefaultAllocator());
        auto* data = scene.Arena().New<render::RenderData>();
        data->category = flat ? render::category::kTransparent : render::category::kOpaque;
        data->rendererId = renderer.RendererId();
        scene.AddExternal(data);

        std::vector<uint8_t> pixels;
        {
            render::RenderFrame frame(core::DefaultAllocator(), *device, registry, 2);
            frame.Forward().SetJobSystem(jobs);
            NextEncoder();
            frame.Begin(*encoder, 0);
            settings.clearColor = core::Color(0.2f, 0.4f, 0.6f, 1.0f);
            AddTargetView(frame, scene, render::ViewCamera{}, settings);
            frame.End();
            SubmitAndReadBack(pixels);
            if (workerSlots)
                *workerSlots = frame.Forward().WorkerSlots();
            device->WaitIdle();
        }
        if (sampleCounts)
            *sampleCounts = renderer.sampleCounts;
        if (depthFormats)
            *depthFormats = renderer.depthFormats;
        return pixels;
    }

    static const uint8_t* Pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        return pixels.data() + (y * kSize + x) * 4;
    }

    PipelineLayout* layout = nullptr;
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    Buffer* indices = nullptr;
};

TEST_F(RenderFrameVulkanTest, OneViewDrawsItsTriangleOverTheClearColour)
{
    if (!device)
        return;
    const std::vector<uint8_t> pixels = RenderOnce(1, nullptr, {});
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize * 4));
    const uint8_t* corner = Pixel(pixels, 0, 0);
    EXPECT_NEAR(corner[0], 51, 1);
    EXPECT_NEAR(corner[1], 102, 1);
    EXPECT_NEAR(corner[2], 153, 1);
    const uint8_t* centre = Pixel(pixels, kSize / 2, kSize / 2);
    EXPECT_EQ(centre[0], 255);
    EXPECT_NEAR(centre[1], 128, 1);
    EXPECT_EQ(centre[2], 0);
}

TEST_F(RenderFrameVulkanTest, ParallelBundlesDrawWhatTheSerialPathDraws)
{
    if (!device)
        return;
    const std::vector<uint8_t> serial = RenderOnce(300, nullptr, {});
    core::JobSystem jobs(core::DefaultAllocator(), 1);
    uint32_t slots = 0;
    const std::vector<uint8_t> parallel = RenderOnce(300, &jobs, {}, nullptr, &slots);
    EXPECT_EQ(slots, 2u);
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_TRUE(serial == parallel);
    EXPECT_EQ(Pixel(parallel, kSize / 2, kSize / 2)[0], 255);
}

TEST_F(RenderFrameVulkanTest, MultisamplingWithoutAResolveRendersSingleSampled)
{
    if (!device)
        return;
    render::ViewSettings settings;
    settings.msaaSamples = 4;
    std::vector<uint8_t> samples;
    const std::vector<uint8_t> pixels = RenderOnce(1, nullptr, settings, &samples);
    EXPECT_EQ(samples, std::vector<uint8_t>{1});
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(Pixel(pixels, kSize / 2, kSize / 2)[0], 255);
}

// A view whose only renderer draws the same without depth is drawn with no depth target: the
// renderer records for the depth format Undefined (pipelines without depth state, which the
// validation layer holds to the passes), on the serial and the parallel bundle path alike, and
// the triangle still covers the clear colour.
TEST_F(RenderFrameVulkanTest, DrawsThatNeedNoDepthAreDrawnWithoutADepthTarget)
{
    if (!device)
        return;
    std::vector<TextureFormat> formats;
    const std::vector<uint8_t> serial = RenderOnce(1, nullptr, {}, nullptr, nullptr, true, &formats);
    EXPECT_EQ(formats, std::vector<TextureFormat>{TextureFormat::Undefined});
    ASSERT_EQ(serial.size(), size_t(kSize * kSize * 4));
    EXPECT_NEAR(Pixel(serial, 0, 0)[2], 153, 1);
    EXPECT_EQ(Pixel(serial, kSize / 2, kSize / 2)[0], 255);
    EXPECT_NEAR(Pixel(serial, kSize / 2, kSize / 2)[1], 128, 1);

    core::JobSystem jobs(core::DefaultAllocator(), 1);
    uint32_t slots = 0;
    const std::vector<uint8_t> parallel = RenderOnce(300, &jobs, {}, nullptr, &slots, true, &formats);
    EXPECT_EQ(slots, 2u);
    EXPECT_EQ(formats, std::vector<TextureFormat>{TextureFormat::Undefined});
    EXPECT_TRUE(serial == parallel);

    // The same renderer among depth-tested draws records for the frame's depth format.
    const std::vector<uint8_t> tested = RenderOnce(1, nullptr, {}, nullptr, nullptr, false, &formats);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_NE(formats[0], TextureFormat::Undefined);
    EXPECT_EQ(Pixel(tested, kSize / 2, kSize / 2)[0], 255);
}

} // namespace
