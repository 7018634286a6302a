// Resources, bindings, pipelines, fences and query sets on each backend's device, reached only
// through the rhi:: interfaces.
#include "Foundation/RhiVulkan/TrianglePipeline.h"
#include "Support/RhiDeviceFixture.h"

#include "Shaders/fill.comp.h"
#include "Shaders/triangle.frag.h"
#include "Shaders/triangle.vert.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::rhi::testing_support {
namespace {

// Runs the same checks against each backend the fixture is instantiated for, using the fixture's
// device and queue. Each test creates its objects, tries valid and refused descriptors, and then
// destroys the objects, users before the things they use. Where Vulkan and WebGPU differ, the test
// branches on the backend's name and states both outcomes, as with invalid shader code and
// pipeline cache data. Descriptors are often changed and used again, so later steps inherit the
// fields set earlier.
TEST_P(RhiDeviceTest, BuffersMapByLocation)
{
    BufferDesc desc;
    desc.size = 256;
    desc.usage = BufferUsage::CopySrc | BufferUsage::Uniform;
    desc.memory = MemoryLocation::CpuToGpu;
    desc.label = u8"upload";
    Buffer* upload = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, upload), kStatusOk);
    auto* bytes = static_cast<uint8_t*>(upload->Map());
    ASSERT_NE(bytes, nullptr);
    // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. As 7 is odd, the 256
    // values are all different, so shifted or repeated bytes would be caught.
    for (int i = 0; i < 256; ++i)
        bytes[i] = uint8_t(i * 7);
    upload->Unmap();
    auto* again = static_cast<uint8_t*>(upload->Map());
    // The same address is expected after Unmap and a second Map, along with the same contents.
    EXPECT_EQ(again, bytes);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(again[i], uint8_t(i * 7));

    desc.memory = MemoryLocation::GpuToCpu;
    desc.usage = BufferUsage::CopyDst;
    Buffer* readback = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, readback), kStatusOk);
    EXPECT_NE(readback->Map(), nullptr);
    readback->Unmap();

    // Only the memory location changes; size 256 and CopyDst stay from the read-back buffer. Here
    // Map must give null, so data for such a buffer has to travel through a copy.
    desc.memory = MemoryLocation::GpuOnly;
    Buffer* gpuOnly = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, gpuOnly), kStatusOk);
    EXPECT_EQ(gpuOnly->Map(), nullptr);

    desc.size = 0;
    Buffer* empty = nullptr;
    // A size of zero is refused on these backends. The test asks only for some failure, not for
    // one particular status, and for a null output.
    EXPECT_NE(device->CreateBuffer(desc, empty), kStatusOk);
    EXPECT_EQ(empty, nullptr);
    device->DestroyBuffer(upload);
    device->DestroyBuffer(readback);
    device->DestroyBuffer(gpuOnly);
    EXPECT_EQ(upload, nullptr);
}

TEST_P(RhiDeviceTest, TextureViewedAndBoundWithASampler)
{
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = 256;
    desc.height = 64;
    // For a 256 by 64 texture a full chain has nine levels, 256 down to 1. Eight stop at 2 by 1,
    // and the view's base level 3 is 32 by 8.
    desc.mipLevels = 8;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
    desc.label = u8"albedo";
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    TextureViewDesc viewDesc;
    viewDesc.baseMipLevel = 3;
    viewDesc.mipLevelCount = 0;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, viewDesc, view), kStatusOk);
    EXPECT_EQ(view->texture, texture);
    EXPECT_EQ(view->desc.baseMipLevel, 3u);

    SamplerDesc samplerDesc;
    samplerDesc.addressModeU = AddressMode::ClampToEdge;
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(samplerDesc, sampler), kStatusOk);

    // Texture and sampler both use number 2 and the layout is still accepted, so a number has to
    // be unique only within its kind of resource.
    const BindGroupLayoutEntry entries[] = {
        BindGroupLayoutEntry::SampledTexture(2, ShaderStage::Fragment),
        BindGroupLayoutEntry::Sampler(2, ShaderStage::Fragment),
    };
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, layout), kStatusOk);
    // The group entries carry no binding number, so they are listed in the same order as the
    // layout's entries: texture first, then sampler.
    const BindGroupEntry groupEntries[] = {BindGroupEntry::TextureEntry(view), BindGroupEntry::SamplerEntry(sampler)};
    BindGroup* group = nullptr;
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = {groupEntries, 2};
    ASSERT_EQ(device->CreateBindGroup(groupDesc, group), kStatusOk);
    EXPECT_EQ(group->Layout(), layout);

    // A missing resource is refused instead of leaving a binding for the shader to read.
    const BindGroupEntry withNull[] = {BindGroupEntry::TextureEntry(nullptr), BindGroupEntry::SamplerEntry(sampler)};
    groupDesc.entries = {withNull, 2};
    BindGroup* refused = nullptr;
    EXPECT_EQ(device->CreateBindGroup(groupDesc, refused), kStatusInvalidArgument);
    EXPECT_EQ(refused, nullptr);
    // One entry for a layout with two is refused, so a group cannot be left partly filled.
    groupDesc.entries = {groupEntries, 1};
    EXPECT_EQ(device->CreateBindGroup(groupDesc, refused), kStatusInvalidArgument);
    groupDesc.layout = nullptr;
    EXPECT_EQ(device->CreateBindGroup(groupDesc, refused), kStatusInvalidArgument);

    // The group goes first because it refers to the layout, the view and the sampler; the view
    // goes before its texture.
    device->DestroyBindGroup(group);
    device->DestroyBindGroupLayout(layout);
    device->DestroySampler(sampler);
    device->DestroyTextureView(view);
    device->DestroyTexture(texture);
}

TEST_P(RhiDeviceTest, TexturesOutsideTheDeviceLimitsAreRefusedBeforeTheDriverSeesThem)
{
    const uint32_t limit = features.maxTextureDimension2D;
    const uint32_t layers = features.maxTextureArrayLayers;
    struct Row
    {
        uint32_t width, height, arrayLayers;
    };
    // Each row breaks a single rule and keeps the other sides small: one past the width, height or
    // layer limit, then a zero width and a zero height. A failure therefore points to one check.
    // The limits come from the device's features, so the rows adapt to the backend.
    const Row rows[] = {{limit + 1, 4, 1}, {4, limit + 1, 1}, {4, 4, layers + 1}, {0, 4, 1}, {4, 0, 1}};
    for (const Row& row : rows)
    {
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = row.width;
        desc.height = row.height;
        desc.arrayLayers = row.arrayLayers;
        desc.usage = TextureUsage::Sampled;
        // A non-null dummy shows that the refusal really writes null to the output. It must not be
        // dereferenced or destroyed.
        Texture* texture = reinterpret_cast<Texture*>(1);
        EXPECT_EQ(device->CreateTexture(desc, texture), kStatusInvalidArgument) << row.width << "x" << row.height;
        EXPECT_EQ(texture, nullptr);
    }
    // At the limit itself the texture is made.
    TextureDesc edge;
    // One byte per texel and a height of 1 keep the texture to about as many bytes as the limit,
    // so a large limit does not cost much memory.
    edge.format = TextureFormat::R8Unorm;
    edge.width = limit;
    edge.height = 1;
    edge.usage = TextureUsage::Sampled;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(edge, texture), kStatusOk);
    device->DestroyTexture(texture);
    EXPECT_TRUE(LoggedOwn("CreateTexture: "));
}

TEST_P(RhiDeviceTest, GraphicsAndComputePipelinesFromSpirv)
{
    // sizeof gives the size of the array in bytes, not in 32-bit words; the invalid module below
    // is described the same way.
    ShaderModule* vertex = Module(k_triangle_vert, sizeof(k_triangle_vert));
    ShaderModule* fragment = Module(k_triangle_frag, sizeof(k_triangle_frag));
    ShaderModule* compute = Module(k_fill_comp, sizeof(k_fill_comp));
    ASSERT_TRUE(vertex && fragment && compute);
    // Bytes that are not SPIR-V are refused on Vulkan; WebGPU takes them as WGSL text, which its
    // library compiles and reports on.
    const uint32_t notSpirv[2] = {0x12345678u, 0};
    ShaderModule* bad = nullptr;
    if (IsBackend(Named(), "WebGpu"))
    {
        // Emptying the log first makes sure that the single line counted below comes from this
        // module and not from earlier work.
        TakeLog();
        // On WebGPU creation reports success and hands back an object even though the text does
        // not parse; the error appears only in the log. The object must still be destroyed.
        ASSERT_EQ(device->CreateShaderModule({notSpirv, sizeof(notSpirv)}, bad), kStatusOk);
        const std::vector<LoggedLine> lines = TakeLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].second.find("Error while parsing WGSL"), std::string::npos) << lines[0].second;
        device->DestroyShaderModule(bad);
    }
    else
        EXPECT_EQ(device->CreateShaderModule({notSpirv, sizeof(notSpirv)}, bad), kStatusInvalidArgument);

    const BindGroupLayoutEntry drawEntries[] = {BindGroupLayoutEntry::SampledTexture(2, ShaderStage::Fragment),
                                                BindGroupLayoutEntry::Sampler(2, ShaderStage::Fragment)};
    BindGroupLayout* drawGroup = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(drawEntries, 2)}, drawGroup), kStatusOk);
    PipelineLayout* drawLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout({Span<BindGroupLayout* const>(&drawGroup, 1)}, drawLayout), kStatusOk);

    PipelineCache* cache = nullptr;
    ASSERT_EQ(device->CreatePipelineCache({}, cache), kStatusOk);

    TrianglePipelineDesc triangle(drawLayout, vertex, fragment);
    // target and desc are references into the helper, so the changes below alter the pipeline
    // description in place. The helper has to outlive both CreateRenderPipeline calls that use it.
    ColorTargetState& target = triangle.target;
    target.blendEnable = true;
    // The colour factors weigh the source by its alpha and the target by the rest: an alpha of
    // 0.25 gives 0.25 and 0.75.
    target.srcColor = BlendFactor::SrcAlpha;
    target.dstColor = BlendFactor::OneMinusSrcAlpha;
    target.srcAlpha = BlendFactor::One;
    RenderPipelineDesc& desc = triangle.desc;
    // The topology is passed as a raw number and not as a named value; creation must still succeed
    // with it.
    desc.topology = PrimitiveTopology(7);
    desc.hasDepthStencil = true;
    desc.depthStencil.format = TextureFormat::Depth32Float;
    desc.depthStencil.depthTest = true;
    desc.depthStencil.depthWrite = true;
    desc.depthStencil.depthCompare = CompareFunction::Less;
    desc.depthStencil.depthBiasSlopeScale = 0.5f;
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.rasterizer.depthClip = true;
    desc.cache = cache;
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(desc, pipeline), kStatusOk);
    EXPECT_EQ(pipeline->layout, drawLayout);

    // Four samples: the mask covers them all.
    desc.multisample.sampleCount = 4;
    RenderPipeline* multisampled = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(desc, multisampled), kStatusOk);
    device->DestroyRenderPipeline(multisampled);

    // This change spoils the shared description, so it comes after the two pipelines that need a
    // vertex module.
    desc.vertex.module = nullptr;
    RenderPipeline* refused = nullptr;
    EXPECT_EQ(device->CreateRenderPipeline(desc, refused), kStatusInvalidArgument);

    const BindGroupLayoutEntry computeEntry = BindGroupLayoutEntry::StorageBuffer(2, ShaderStage::Compute, false, 4);
    BindGroupLayout* computeGroup = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(&computeEntry, 1)}, computeGroup),
              kStatusOk);
    PipelineLayout* computeLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout({Span<BindGroupLayout* const>(&computeGroup, 1)}, computeLayout), kStatusOk);
    ComputePipelineDesc computeDesc;
    computeDesc.layout = computeLayout;
    computeDesc.module = compute;
    computeDesc.entryPoint = u8"main";
    computeDesc.cache = cache;
    ComputePipeline* computePipeline = nullptr;
    ASSERT_EQ(device->CreateComputePipeline(computeDesc, computePipeline), kStatusOk);

    // Vulkan serialises its driver's cache; WebGPU's library keeps none of its own, so the cache
    // is empty there and hands out nothing.
    const uint64_t size = cache->GetDataSize();
    if (IsBackend(Named(), "WebGpu"))
        EXPECT_EQ(size, 0u);
    else
    {
        // More than one byte is required so that size - 1 below is still a non-empty buffer.
        ASSERT_GT(size, 1u);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(cache->GetData({data.data(), size}), kStatusOk);
        // A buffer one byte short must be reported as a failure, so a caller cannot mistake
        // cut-off cache data for a complete copy.
        EXPECT_EQ(cache->GetData({data.data(), size - 1}), kStatusBackendFailure);
    }

    device->DestroyComputePipeline(computePipeline);
    device->DestroyPipelineLayout(computeLayout);
    device->DestroyBindGroupLayout(computeGroup);
    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineCache(cache);
    device->DestroyPipelineLayout(drawLayout);
    device->DestroyBindGroupLayout(drawGroup);
    device->DestroyShaderModule(vertex);
    device->DestroyShaderModule(fragment);
    device->DestroyShaderModule(compute);
}

TEST_P(RhiDeviceTest, TimelineFencesAndQuerySets)
{
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(5, fence), kStatusOk);
    EXPECT_EQ(fence->CompletedValue(), 5u);
    EXPECT_TRUE(fence->Wait(5, 0));
    // Nothing has signalled 6 yet, so the wait has to run out and return false. This differs from
    // a fence that moves forward by being waited on.
    EXPECT_FALSE(fence->Wait(6, 1000));
    // A submit without command buffers still signals. The value jumps from 5 to 9, as timeline
    // values need only increase, not follow one another.
    ASSERT_EQ(queue->Submit({}, fence, 9), kStatusOk);
    EXPECT_TRUE(fence->Wait(9, kNoTimeout));
    EXPECT_EQ(fence->CompletedValue(), 9u);
    // Timestamp query sets exist on WebGPU only where the library also writes them on encoders,
    // which the software device does not offer.
    QuerySet* queries = nullptr;
    const int status = device->CreateQuerySet({QueryType::Timestamp, 4, {}}, queries);
    if (IsBackend(Named(), "Vulkan"))
    {
        EXPECT_EQ(status, kStatusOk);
    }
    // The status is checked only on Vulkan, so elsewhere the set may or may not exist; the pointer
    // decides whether there is something to destroy.
    if (queries != nullptr)
        device->DestroyQuerySet(queries);
    // Occlusion sets, unlike timestamp sets, are required on each backend that runs this test.
    QuerySet* occlusion = nullptr;
    ASSERT_EQ(device->CreateQuerySet({QueryType::Occlusion, 4, {}}, occlusion), kStatusOk);
    device->DestroyQuerySet(occlusion);
    device->DestroyFence(fence);
}

} // namespace
} // namespace foundation::rhi::testing_support
