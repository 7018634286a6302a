// The terrain renderer's resources and pipelines on a recording null device, with the terrain
// shaders compiled from the data root: what Initialize makes (levels, layouts, samplers, default
// textures), the pipeline table, and when pipelines are reused, replaced and set aside.
#include "TerrainRecordingDevice.h"

#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace terrain_test;
using engine::terrain::TerrainRenderer;
using Format = rhi::TextureFormat;

// The fixture builds a renderer on the recording device but does not initialize it, so each test
// chooses when Initialize runs and can set up the device to fail first. GoogleTest makes a new
// fixture object for each test, so recorded buffers, layouts and pipelines do not carry over from
// one test to the next.
class TerrainRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        // The empty u8 literal joins with the macro's literal at compile time and turns the path
        // into UTF-8 text.
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        // A fatal failure here makes GoogleTest skip the test body, so no test dereferences a
        // renderer that was not made. TearDown still runs, and resetting null pointers there does
        // nothing.
        ASSERT_TRUE(host->Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        renderer = std::make_unique<TerrainRenderer>(device, *host->System(), 2);
    }
    void TearDown() override
    {
        // The order matters. Destroying the renderer first lets it hand over what it still holds,
        // and the flush then destroys pipelines waiting in the retire queue, so the live count
        // below sees the final state. The host goes last because the renderer was built on a
        // reference to its shader system.
        renderer.reset();
        // One test initializes this queue and the others leave it as constructed, so Flush has to
        // cope with both.
        retire.Flush();
        EXPECT_EQ(device.Live(), 0) << "the renderer left objects behind";
        host.reset();
    }

    // Members are destroyed in reverse order, so the device declared first outlives everything
    // that refers to it. The file system likewise outlives the host, and the retire queue outlives
    // the renderer that may hold a pointer to it.
    RecordingDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    render::GpuRetireQueue retire;
    std::unique_ptr<TerrainRenderer> renderer;
};

TEST_F(TerrainRendererTest, InitializeMakesTheGridLevelsLayoutsAndSamplers)
{
    // Initialize returns 0 on success and 1 on failure. The assert stops the test because the
    // checks below read through the objects it makes.
    ASSERT_EQ(renderer->Initialize(), 0);
    // 8450 is 2 x 65 x 65. A side of 64 cells has 65 vertices, and the buffer holds twice that
    // grid.
    EXPECT_EQ(renderer->GridVertexCount(), 8450u);
    rhi::Buffer* vertices = renderer->GridVertices();
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(device.buffers[vertices], "terrain.grid.verts");
    // Each vertex is one Float3 of 12 bytes, so the buffer takes 8450 x 12 = 101400 bytes.
    EXPECT_EQ(vertices->desc.size, 8450u * 12);
    EXPECT_EQ(vertices->desc.usage, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex);
    EXPECT_EQ(vertices->desc.memory, rhi::MemoryLocation::CpuToGpu);
    core::Array<core::Float3> grid;
    terrain::BuildChunkGridVertices(grid);
    // The CPU-visible memory lets the test compare the uploaded bytes with a freshly built grid,
    // which ties the renderer to the shared builder rather than to a copied table.
    EXPECT_EQ(std::memcmp(vertices->Map(), grid.Data(), 8450 * 12), 0);

    const uint32_t counts[7] = {27648, 7680, 2304, 768, 288, 120, 54};
    // Level n has 64 >> n cells per side and six indices per cell: level 0 gives 64 x 64 x 6 =
    // 24576, level 6 gives 6. The total in counts adds 48 indices per cell of side length, so
    // level 0 has 24576 + 48 x 64 = 27648 and level 6 has 6 + 48 = 54.
    const uint32_t surfaces[7] = {24576, 6144, 1536, 384, 96, 24, 6};
    core::Array<uint32_t> indices;
    for (uint32_t lod = 0; lod < 7; ++lod)
    {
        SCOPED_TRACE(lod);
        const TerrainRenderer::LodMesh& level = renderer->Level(lod);
        EXPECT_EQ(level.indexCount, counts[lod]);
        EXPECT_EQ(level.surfaceCount, surfaces[lod]);
        ASSERT_NE(level.indexBuffer, nullptr);
        EXPECT_EQ(device.buffers[level.indexBuffer], "terrain.grid.indices");
        EXPECT_EQ(level.indexBuffer->desc.usage, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index);
        terrain::BuildChunkGridIndices(lod, indices);
        // Indices are 32-bit, so level 0 takes 27648 x 4 = 110592 bytes. The sizes must agree
        // before the memcmp below, which would otherwise read past the shorter of the two.
        ASSERT_EQ(level.indexBuffer->desc.size, indices.Size() * 4);
        EXPECT_EQ(std::memcmp(level.indexBuffer->Map(), indices.Data(), indices.Size() * 4), 0);
    }

    // Five bind-group layouts in order: view, chunk, height, height-hole, material.
    using Type = rhi::BindingType;
    using Dim = rhi::TextureViewDimension;
    using Sample = rhi::TextureSampleType;
    const rhi::ShaderStage both = rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment;
    const rhi::ShaderStage fs = rhi::ShaderStage::Fragment;
    // The dim and sample fields count for sampled textures alone. Rows for buffers and samplers
    // carry D2 and Float as filler, and the loop below does not compare them.
    struct Entry
    {
        uint32_t binding;
        Type type;
        rhi::ShaderStage stages;
        Dim dim;
        Sample sample;
        bool dynamic;
    };
    // Binding numbers repeat within a group because samplers are numbered apart from textures and
    // buffers. In the material group, textures and the storage buffer share 0 to 11 while the
    // sampler starts again at 0. The order of the entries matters too, since they are compared by
    // position.
    const std::vector<std::vector<Entry>> expected = {
        {{0, Type::UniformBuffer, both, Dim::D2, Sample::Float, true},
         {1, Type::SampledTexture, fs, Dim::D2Array, Sample::Depth, false},
         {0, Type::ComparisonSampler, fs, Dim::D2, Sample::Float, false}},
        {{0, Type::UniformBuffer, both, Dim::D2, Sample::Float, true}},
        {{0, Type::SampledTexture, both, Dim::D2, Sample::Uint, false}},
        {{0, Type::SampledTexture, both, Dim::D2, Sample::Uint, false},
         {1, Type::SampledTexture, fs, Dim::D2, Sample::Float, false},
         {0, Type::Sampler, fs, Dim::D2, Sample::Float, false}},
        {{0, Type::SampledTexture, fs, Dim::D2, Sample::Uint, false},
         {1, Type::SampledTexture, fs, Dim::D2, Sample::UnfilterableFloat, false},
         {2, Type::SampledTexture, fs, Dim::D2, Sample::Float, false},
         {3, Type::SampledTexture, fs, Dim::D2Array, Sample::Float, false},
         {4, Type::ReadOnlyStorageBuffer, fs, Dim::D2, Sample::Float, false},
         {5, Type::SampledTexture, fs, Dim::D2, Sample::Float, false},
         {6, Type::SampledTexture, fs, Dim::D2Array, Sample::Float, false},
         {7, Type::SampledTexture, fs, Dim::D2, Sample::Float, false},
         {8, Type::SampledTexture, fs, Dim::D2Array, Sample::Float, false},
         {9, Type::SampledTexture, fs, Dim::D2, Sample::Float, false},
         {10, Type::SampledTexture, fs, Dim::D2Array, Sample::Float, false},
         {11, Type::SampledTexture, fs, Dim::D2Array, Sample::Float, false},
         {0, Type::Sampler, fs, Dim::D2, Sample::Float, false}},
    };
    // The device's layouts are compared by index, so Initialize must create them in exactly this
    // order and create no others.
    ASSERT_EQ(device.layouts.size(), expected.size());
    for (size_t l = 0; l < expected.size(); ++l)
    {
        ASSERT_EQ(device.layouts[l].size(), expected[l].size()) << "layout " << l;
        for (size_t e = 0; e < expected[l].size(); ++e)
        {
            SCOPED_TRACE(testing::Message() << "layout " << l << " entry " << e);
            const rhi::BindGroupLayoutEntry& got = device.layouts[l][e];
            const Entry& want = expected[l][e];
            EXPECT_EQ(got.binding, want.binding);
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.visibility, want.stages);
            EXPECT_EQ(got.hasDynamicOffset, want.dynamic);
            if (got.type == Type::SampledTexture)
            {
                EXPECT_EQ(got.viewDimension, want.dim);
                EXPECT_EQ(got.sampleType, want.sample);
            }
            if (got.type == Type::ReadOnlyStorageBuffer)
            {
                EXPECT_EQ(got.structureStride, 4u);
            }
            if (got.type == Type::Sampler)
            {
                EXPECT_FALSE(got.nonFiltering);
            }
        }
    }

    struct SamplerRow
    {
        const char* label;
        rhi::MipmapFilterMode mip;
        rhi::AddressMode address;
        bool compares;
    };
    // Rows follow creation order. The shadow sampler is the one with a compare function, and the
    // albedo sampler is the one that repeats and blends between mips.
    const SamplerRow samplers[] = {
        {"terrain.shadowSampler", rhi::MipmapFilterMode::Nearest, rhi::AddressMode::ClampToEdge, true},
        {"terrain.holeSampler", rhi::MipmapFilterMode::Nearest, rhi::AddressMode::ClampToEdge, false},
        {"terrain.albedoSampler", rhi::MipmapFilterMode::Linear, rhi::AddressMode::Repeat, false},
    };
    ASSERT_EQ(device.samplers.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(samplers[i].label);
        const rhi::SamplerDesc& got = device.samplers[i];
        EXPECT_EQ(Text(got.label), samplers[i].label);
        EXPECT_EQ(got.minFilter, rhi::FilterMode::Linear);
        EXPECT_EQ(got.magFilter, rhi::FilterMode::Linear);
        EXPECT_EQ(got.mipmapFilter, samplers[i].mip);
        for (rhi::AddressMode mode : {got.addressModeU, got.addressModeV, got.addressModeW})
            EXPECT_EQ(mode, samplers[i].address);
        EXPECT_EQ(got.lodMinClamp, 0.0f);
        // The upper clamp lies far above the mip count of any real texture, so it does not limit
        // which mip is sampled.
        EXPECT_EQ(got.lodMaxClamp, 1000.0f);
        EXPECT_EQ(got.mipLodBias, 0.0f);
        EXPECT_EQ(got.maxAnisotropy, 1);
        EXPECT_EQ(got.compare.HasValue(), samplers[i].compares);
        if (samplers[i].compares)
        {
            // With GreaterEqual the test passes where the reference depth is at least the stored
            // one. This fits the pipelines' depth tests, where larger depth values win.
            EXPECT_EQ(*got.compare, rhi::CompareFunction::GreaterEqual);
        }
    }
}

TEST_F(TerrainRendererTest, DefaultTexturesHoldTheirOneTexelAndTheShadowStandIn)
{
    ASSERT_EQ(renderer->Initialize(), 0);
    const std::vector<RecordingBatch::Write>& writes = device.queue.batch.writes;
    // The count is asserted first because the loop below indexes writes by texture number. The
    // shadow texture is not among them: it has no CopyDst usage and receives no upload.
    ASSERT_EQ(writes.size(), size_t(TerrainRenderer::kDefaultTextureCount));
    // The uploads share one submitted batch, and the queue's created and destroyed counts must
    // balance once Initialize returns.
    EXPECT_EQ(device.queue.batch.submits, 1);
    EXPECT_EQ(device.queue.created, device.queue.destroyed);
    struct Row
    {
        const char* label;
        Format format;
        bool array;
        std::vector<uint8_t> texel;
    };
    // Row order must match the DefaultTexture enumeration, because one index selects the
    // enumerator, the row and the recorded write. A new default texture needs a row at the same
    // position. In the flat normals, 128 decodes to 128 / 255 x 2 - 1, about 0.004, and 255
    // decodes to 1, so the vector points almost exactly along z.
    const Row rows[] = {
        {"terrain.white", Format::RGBA8Unorm, false, {255, 255, 255, 255}},
        {"terrain.zeroWeights", Format::RGBA8Unorm, false, {0, 0, 0, 0}},
        {"terrain.zeroIndices", Format::RGBA8Uint, false, {0, 0, 0, 0}},
        {"terrain.whiteArray", Format::RGBA8Unorm, true, {255, 255, 255, 255}},
        {"terrain.flatNormal", Format::RGBA8Unorm, false, {128, 128, 255, 255}},
        {"terrain.flatNormalArray", Format::RGBA8Unorm, true, {128, 128, 255, 255}},
        {"terrain.defaultOrm", Format::RGBA8Unorm, false, {255, 255, 0, 255}},
        {"terrain.defaultOrmArray", Format::RGBA8Unorm, true, {255, 255, 0, 255}},
        {"terrain.midHeight", Format::RGBA8Unorm, false, {128, 128, 128, 255}},
        {"terrain.midHeightArray", Format::RGBA8Unorm, true, {128, 128, 128, 255}},
        {"terrain.opaqueMaskArray", Format::RGBA8Unorm, true, {255, 255, 255, 255}},
    };
    for (uint32_t i = 0; i < TerrainRenderer::kDefaultTextureCount; ++i)
    {
        SCOPED_TRACE(rows[i].label);
        const auto which = TerrainRenderer::DefaultTexture(i);
        const rhi::Texture* texture = renderer->DefaultTextureObject(which);
        const rhi::TextureView* view = renderer->DefaultView(which);
        ASSERT_TRUE(texture && view);
        EXPECT_EQ(device.textures[texture], rows[i].label);
        EXPECT_EQ(texture->desc.format, rows[i].format);
        EXPECT_EQ(texture->desc.width, 1u);
        EXPECT_EQ(texture->desc.height, 1u);
        EXPECT_EQ(texture->desc.mipLevels, 1u);
        // CopySrc is there so that a texel can be copied back out, which the Vulkan test relies
        // on.
        EXPECT_EQ(texture->desc.usage,
                  rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled | rhi::TextureUsage::CopySrc);
        // An array texture has a single layer, yet its view must still be D2Array: the bind-group
        // layouts fix the view dimension, and a plain D2 view would not match an array slot.
        EXPECT_EQ(view->desc.dimension, rows[i].array ? rhi::TextureViewDimension::D2Array : rhi::TextureViewDimension::D2);
        EXPECT_EQ(view->desc.arrayLayerCount, 1u);
        EXPECT_EQ(writes[i].texture, texture);
        EXPECT_EQ(writes[i].bytes, rows[i].texel);
        // One texel of four 8-bit channels makes a row of 4 bytes.
        EXPECT_EQ(writes[i].layout.bytesPerRow, 4u);
        EXPECT_EQ(writes[i].extent.width, 1u);
        EXPECT_EQ(writes[i].extent.height, 1u);
        EXPECT_EQ(writes[i].extent.depth, 1u);
    }
    rhi::Buffer* scales = renderer->DummyTileScales();
    ASSERT_NE(scales, nullptr);
    EXPECT_EQ(device.buffers[scales], "terrain.dummyTileScales");
    EXPECT_EQ(scales->desc.size, 4u);
    EXPECT_EQ(scales->desc.usage, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead);
    // Starting from zero means the check for 1.0 cannot pass unless the buffer really supplies the
    // value.
    float one = 0.0f;
    std::memcpy(&one, scales->Map(), 4);
    EXPECT_EQ(one, 1.0f);
    const rhi::Texture* shadow = renderer->DummyShadow();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(device.textures[shadow], "terrain.dummyShadow");
    EXPECT_EQ(shadow->desc.format, Format::Depth32Float);
    EXPECT_EQ(shadow->desc.usage, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled);
    ASSERT_NE(renderer->ShadowView(), nullptr);
    // The view has to fit binding 1 of the view layout, which expects a depth texture seen as a 2D
    // array.
    EXPECT_EQ(renderer->ShadowView()->desc.dimension, rhi::TextureViewDimension::D2Array);
    EXPECT_EQ(renderer->ShadowView()->desc.aspect, rhi::TextureAspect::DepthOnly);
}

TEST_F(TerrainRendererTest, WithoutATransferBatchOrWithARefusalInitializeFails)
{
    // With no transfer batch to be had, Initialize gets as far as the uploads and must report
    // failure.
    device.queue.batches = false;
    EXPECT_EQ(renderer->Initialize(), 1);
    // Shutdown must release whatever a failed Initialize had already made. TearDown later destroys
    // the same renderer, so destruction after Shutdown must be harmless as well.
    renderer->Shutdown();
    EXPECT_EQ(device.Live(), 0);
    // Batches are restored so that the refused kind is the sole cause of failure in the loop.
    device.queue.batches = true;
    for (const RecordingDevice::Kind refused :
         {RecordingDevice::kBindGroupLayout, RecordingDevice::kPipelineLayout, RecordingDevice::kBuffer,
          RecordingDevice::kSampler, RecordingDevice::kTexture, RecordingDevice::kView})
    {
        device.refuse = refused;
        // No Shutdown is called here, so the destructor has to clean up the partly built renderer.
        // Anything it left would show in TearDown's live count.
        TerrainRenderer other(device, *host->System(), 2);
        EXPECT_EQ(other.Initialize(), 1) << refused;
    }
    device.refuse = RecordingDevice::kKinds;
}

TEST_F(TerrainRendererTest, ThePipelineTable)
{
    ASSERT_EQ(renderer->Initialize(), 0);
    const Format color = Format::RGBA16Float;
    const Format depth = Format::Depth32Float;
    struct Row
    {
        rhi::RenderPipeline* pipeline;
        const char* label;
        bool fragment;
        std::vector<Format> targets;
        rhi::CompareFunction compare;
        int32_t bias;
        float slope;
    };
    // The caller's colour format sets the first target; the other four are fixed by the renderer
    // and are not passed in.
    const std::vector<Format> forward = {color, Format::RG16Float, Format::RG16Float, Format::RG8Unorm, Format::RGBA8Unorm};
    using C = rhi::CompareFunction;
    // The eight pipelines occupy separate slots, so making one does not replace another and the
    // stored pointers stay valid for the checks. For depth pipelines the first flag selects the
    // biased shadow variant and the second selects holes. Larger depth is nearer here, so the
    // negative biases push casters away from the light. The main pass accepts equal depth, which
    // lets it draw over a surface the depth pass has already laid down.
    const Row rows[] = {
        {renderer->EnsurePipeline(color, false), "terrain", true, forward, C::GreaterEqual, 0, 0.0f},
        {renderer->EnsurePipeline(color, true), "terrain.holes", true, forward, C::GreaterEqual, 0, 0.0f},
        {renderer->EnsureDepthPipeline(depth, false, false), "terrain.depth", false, {}, C::Greater, 0, 0.0f},
        {renderer->EnsureDepthPipeline(depth, true, false), "terrain.depth", false, {}, C::Greater, -50, -1.5f},
        {renderer->EnsureDepthPipeline(depth, false, true), "terrain.depth.holes", true, {}, C::Greater, 0, 0.0f},
        {renderer->EnsureDepthPipeline(depth, true, true), "terrain.depth.holes", true, {}, C::Greater, -50, -1.5f},
        {renderer->EnsurePickPipeline(Format::RG32Uint, depth, false), "terrain.pick", true, {Format::RG32Uint},
         C::Greater, 0, 0.0f},
        {renderer->EnsurePickPipeline(Format::RG32Uint, depth, true), "terrain.pick.holes", true, {Format::RG32Uint},
         C::Greater, 0, 0.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        ASSERT_NE(row.pipeline, nullptr);
        const RecordingDevice::Pipeline& made = device.pipelines[row.pipeline];
        EXPECT_EQ(made.label, row.label);
        EXPECT_EQ(made.hasFragment, row.fragment);
        ASSERT_EQ(made.targets.size(), row.targets.size());
        for (size_t t = 0; t < row.targets.size(); ++t)
        {
            EXPECT_EQ(made.targets[t].format, row.targets[t]) << t;
            EXPECT_EQ(made.targets[t].writeMask, rhi::ColorWriteMask::All) << t;
            EXPECT_FALSE(made.targets[t].blendEnable) << t;
        }
        // EnsurePipeline takes no depth format, so the main rows also prove that the renderer
        // itself uses Depth32Float.
        EXPECT_EQ(made.depth.format, depth);
        EXPECT_TRUE(made.depth.depthTest);
        EXPECT_TRUE(made.depth.depthWrite);
        EXPECT_EQ(made.depth.depthCompare, row.compare);
        EXPECT_EQ(made.depth.depthBias, row.bias);
        EXPECT_EQ(made.depth.depthBiasSlopeScale, row.slope);
        EXPECT_FALSE(made.depth.stencilEnable);
        EXPECT_EQ(made.depth.stencilReadMask, 0xFF);
        EXPECT_EQ(made.depth.stencilWriteMask, 0xFF);
        EXPECT_EQ(made.rasterizer.cullMode, rhi::CullMode::Back);
        EXPECT_EQ(made.rasterizer.frontFace, rhi::FrontFace::Ccw);
        EXPECT_TRUE(made.rasterizer.depthClip);
        EXPECT_EQ(made.topology, rhi::PrimitiveTopology::TriangleList);
        EXPECT_EQ(made.vertexStride, 12u);
        EXPECT_EQ(made.samples, 1u);
    }
    // Main pipelines take their own layouts; depth and pick share the depth ones.
    const auto layoutOf = [&](size_t i) { return device.pipelines[rows[i].pipeline].layout; };
    // Indices refer to the rows above: 0 and 1 are main, 2 to 5 depth, 6 and 7 pick. Odd and even
    // do not mean holes throughout: the depth rows with holes are 4 and 5.
    EXPECT_NE(layoutOf(0), layoutOf(1));
    EXPECT_EQ(layoutOf(2), layoutOf(3));
    EXPECT_EQ(layoutOf(2), layoutOf(6));
    EXPECT_EQ(layoutOf(4), layoutOf(5));
    EXPECT_EQ(layoutOf(4), layoutOf(7));
    EXPECT_NE(layoutOf(2), layoutOf(4));
}

TEST_F(TerrainRendererTest, PipelinesAreReusedPerKeyAndSetAsideWhenTheFormatSamplesOrShaderChange)
{
    ASSERT_EQ(renderer->Initialize(), 0);
    const Format color = Format::RGBA16Float;
    rhi::RenderPipeline* main = renderer->EnsurePipeline(color, false);
    ASSERT_NE(main, nullptr);
    // Asking again with the same format, hole flag and sample count must return the cached
    // pipeline.
    EXPECT_EQ(renderer->EnsurePipeline(color, false), main);
    // A multisampled forward pass needs a pipeline of its own sample count.
    rhi::RenderPipeline* msaa = renderer->EnsurePipeline(color, false, 4);
    ASSERT_NE(msaa, nullptr);
    EXPECT_NE(msaa, main);
    EXPECT_EQ(device.pipelines[msaa].samples, 4u);
    // A slot keeps its latest pipeline and nothing older, so alternating between sample counts
    // would rebuild on each switch.
    EXPECT_EQ(renderer->Pipeline(TerrainRenderer::kMain).sampleCount, 4u);
    // Without a retire queue what was replaced waits for Shutdown.
    EXPECT_EQ(renderer->SetAsideCount(), 1u);
    rhi::RenderPipeline* other = renderer->EnsurePipeline(Format::BGRA8Unorm, false, 4);
    // The replaced pipeline is still alive while set aside, so the new one cannot reuse its
    // address and comparing pointers is meaningful.
    EXPECT_NE(other, msaa);
    EXPECT_EQ(renderer->SetAsideCount(), 2u);

    // With one, a shader change sends the old pipeline there.
    retire.Initialize(&device, 2);
    // From here on replaced pipelines go to the queue. The two set aside earlier stay with the
    // renderer, which is why SetAsideCount is still 2 at the end.
    renderer->SetRetireQueue(&retire);
    rhi::RenderPipeline* depth = renderer->EnsureDepthPipeline(Format::Depth32Float, false, false);
    rhi::RenderPipeline* caster = renderer->EnsureDepthPipeline(Format::Depth32Float, true, false);
    rhi::RenderPipeline* casterHoles = renderer->EnsureDepthPipeline(Format::Depth32Float, true, true);
    ASSERT_TRUE(depth && caster && casterHoles);
    // Invalidation alone replaces nothing; the rebuild happens at the next Ensure call for an
    // affected slot. Of the pipelines made here, just the shadow caster without holes depends on
    // this shader, so the next three calls must return their old pointers.
    host->System()->InvalidateShader(u8"terrain_depth");
    EXPECT_EQ(renderer->EnsureDepthPipeline(Format::Depth32Float, false, false), depth);
    EXPECT_EQ(renderer->EnsureDepthPipeline(Format::Depth32Float, true, true), casterHoles);
    EXPECT_EQ(renderer->EnsurePipeline(Format::BGRA8Unorm, false, 4), other);
    rhi::RenderPipeline* newCaster = renderer->EnsureDepthPipeline(Format::Depth32Float, true, false);
    ASSERT_NE(newCaster, nullptr);
    EXPECT_EQ(renderer->Pipeline(TerrainRenderer::kDepthShadow).pipeline, newCaster);
    // The three unchanged calls queued nothing, so the old caster is the one pending entry.
    EXPECT_EQ(retire.PendingCount(), 1u);

    host->System()->InvalidateShader(u8"terrain");
    rhi::RenderPipeline* rebuilt = renderer->EnsurePipeline(Format::BGRA8Unorm, false, 4);
    ASSERT_NE(rebuilt, nullptr);
    // The slot records the shader version it was built from, which must equal the shader system's
    // current one after a rebuild.
    EXPECT_EQ(renderer->Pipeline(TerrainRenderer::kMain).shaderVersion, host->System()->Version(u8"terrain"));
    // The old main pipeline joins the old caster, making two.
    EXPECT_EQ(retire.PendingCount(), 2u);
    EXPECT_EQ(renderer->EnsureDepthPipeline(Format::Depth32Float, true, false), newCaster);
    EXPECT_EQ(renderer->SetAsideCount(), 2u);
    // Wait for the device before flushing, since Flush destroys the pending pipelines and none may
    // still be in use.
    device.WaitIdle();
    retire.Flush();
}

} // namespace
