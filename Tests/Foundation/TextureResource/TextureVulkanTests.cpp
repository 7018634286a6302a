// Cooked and render textures on the machine's Vulkan device (lavapipe in CI) with the validation
// layer on: what loads through the resource manager reads back byte for byte, render textures
// start as zeros, a render graph samples an imported texture from its recorded state, and a
// texture released while a submitted frame still samples it is destroyed only once that is done.

#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/TextureResource/TextureAssetFixture.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RenderGraph/PassBuilder.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TextureResource/TextureFactory.h"
#include "Support/FileTestSupport.h"

#include "LevelShaders/read_level.comp.h"
#include "Shaders/read_image.comp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

using namespace texture_fixture;

// The graph and release tests dispatch kShaderWidth / 8 groups per side with no rounding up, 16 /
// 8 = 2, so the value has to stay a multiple of 8.
constexpr uint32_t kShaderWidth = 16; // the read-back shader's texture width

// Two ways back from the GPU: CopyBack uses a transfer and suits other formats, SampleBack reads
// through a shader and so covers views and sampling too. Both submit their own work and wait for
// the queue before mapping. The helpers check with EXPECT because gtest's ASSERT cannot be used in
// a function that returns a value, so they carry on after a failed call.
class TextureVulkan : public testing_support::VulkanRecordingTest
{
protected:
    // The bytes of one level of one layer of a copyable texture, copied out after a move to CopySource.
    std::vector<uint8_t> CopyBack(Texture* texture, const texture::TextureWrite& level)
    {
        // The buffer holds exactly one level, laid out by the level's own row pitch and row count,
        // so the result can be compared with a blob slice of the same size.
        BufferDesc desc;
        desc.size = level.size;
        desc.usage = BufferUsage::CopyDst;
        desc.memory = MemoryLocation::GpuToCpu;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        // The move starts from the state recorded on the texture, so the caller need not say which
        // state it is in. The later transition leaves it in ShaderRead whatever it started as.
        encoder->TransitionTexture(texture, texture->state, ResourceState::CopySource);
        BufferTextureCopyRegion region;
        region.bytesPerRow = level.layout.bytesPerRow;
        region.rowsPerImage = level.layout.rowsPerImage;
        region.mipLevel = level.mipLevel;
        region.arrayLayer = level.arrayLayer;
        region.width = level.extent.width;
        region.height = level.extent.height;
        region.depth = 1;
        encoder->CopyTextureToBuffer(texture, buffer, region);
        encoder->TransitionTexture(texture, ResourceState::CopySource, ResourceState::ShaderRead);
        encoder->TransitionBuffer(buffer, ResourceState::CopyDest, ResourceState::General);
        CommandBuffer* commands = encoder->Finish();
        CommandBuffer* const list[] = {commands};
        EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
        // Until the queue is idle the GPU may still be writing the buffer and using the encoder's
        // commands, so mapping and destroying both come after this.
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        const auto* bytes = static_cast<const uint8_t*>(buffer->Map());
        // Copied into a vector because the mapped pointer is no use once the buffer is unmapped
        // and destroyed.
        std::vector<uint8_t> out(bytes, bytes + level.size);
        buffer->Unmap();
        device->DestroyBuffer(buffer);
        return out;
    }

    // The bytes of each level of an RGBA8 texture, fetched by a compute shader through a 2D array
    // view of all its levels and layers.
    std::vector<std::vector<uint8_t>> SampleBack(Texture* texture, const std::vector<texture::TextureWrite>& levels)
    {
        // The pipeline and the view are made once and shared; each level then gets its own buffer,
        // bind group and submission. The result keeps the order of the input, so out[k] holds the
        // bytes of levels[k].
        BindGroupLayout* groupLayout = nullptr;
        // The bind groups made below list their resources in this same order: the texture first,
        // then the buffer.
        const BindGroupLayoutEntry entries[] = {
            BindGroupLayoutEntry::SampledTexture(0, ShaderStage::Compute, TextureViewDimension::D2Array),
            BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4)};
        EXPECT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, groupLayout), kStatusOk);
        // 16 bytes are the four int32 constants set before each dispatch.
        const PushConstantRange range{ShaderStage::Compute, 0, 16};
        PipelineLayout* layout = nullptr;
        PipelineLayoutDesc layoutDesc;
        layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
        layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&range, 1);
        EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
        ShaderModule* module = Module(k_read_level_comp, sizeof(k_read_level_comp));
        ComputePipelineDesc desc;
        desc.layout = layout;
        desc.module = module;
        desc.entryPoint = u8"main";
        ComputePipeline* pipeline = nullptr;
        EXPECT_EQ(device->CreateComputePipeline(desc, pipeline), kStatusOk);
        // Vulkan lets a shader module go as soon as the pipelines made from it exist.
        device->DestroyShaderModule(module);
        TextureViewDesc viewDesc;
        // Viewing as a 2D array lets one shader address cube faces and array layers alike by layer
        // index. The view spans the full mip and layer counts, since the shader picks its level
        // from the push constants.
        viewDesc.dimension = TextureViewDimension::D2Array;
        viewDesc.mipLevelCount = texture->desc.mipLevels;
        viewDesc.arrayLayerCount = texture->desc.arrayLayers;
        TextureView* view = nullptr;
        EXPECT_EQ(device->CreateTextureView(texture, viewDesc, view), kStatusOk);

        std::vector<std::vector<uint8_t>> out;
        for (const texture::TextureWrite& level : levels)
        {
            Buffer* buffer = StorageOut(level.size);
            BindGroup* group = nullptr;
            const BindGroupEntry bound[] = {BindGroupEntry::TextureEntry(view),
                                            BindGroupEntry::BufferEntry(buffer, 0, level.size)};
            EXPECT_EQ(device->CreateBindGroup({groupLayout, Span<const BindGroupEntry>(bound, 2)}, group), kStatusOk);
            CommandEncoder* encoder = nullptr;
            EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
            ComputePassEncoder* compute = encoder->BeginComputePass(u8"read level");
            compute->SetPipeline(pipeline);
            compute->SetBindGroup(0, group, {});
            // The shader gets the mip, the layer, then the level's width and height, which change
            // from one level to the next while the view stays the same.
            const int32_t constants[4] = {int32_t(level.mipLevel), int32_t(level.arrayLayer),
                                          int32_t(level.extent.width), int32_t(level.extent.height)};
            compute->SetPushConstants(ShaderStage::Compute, 0, sizeof(constants), constants);
            // Rounded up so that small levels still get a group: a side of 4 gives (4 + 7) / 8 =
            // 1, where plain division would give 0 and leave the buffer unwritten. A side of 256
            // gives 263 / 8 = 32.
            compute->Dispatch((level.extent.width + 7) / 8, (level.extent.height + 7) / 8, 1);
            compute->End();
            encoder->TransitionBuffer(buffer, ResourceState::StorageWrite, ResourceState::General);
            CommandBuffer* commands = encoder->Finish();
            CommandBuffer* const list[] = {commands};
            EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
            // Waiting inside the loop lets this level's buffer and bind group be destroyed before
            // the next level is recorded.
            queue->WaitIdle();
            pool->DestroyEncoder(encoder);
            const auto* bytes = static_cast<const uint8_t*>(buffer->Map());
            out.emplace_back(bytes, bytes + level.size);
            buffer->Unmap();
            device->DestroyBindGroup(group);
            device->DestroyBuffer(buffer);
        }
        // Reached after the last submission has finished, so nothing on the GPU still uses the
        // shared objects. They go in the reverse of their creation order.
        device->DestroyTextureView(view);
        device->DestroyComputePipeline(pipeline);
        device->DestroyPipelineLayout(layout);
        device->DestroyBindGroupLayout(groupLayout);
        return out;
    }

    // Every level and layer the record has, as planned over an unbounded blob of a 2D array.
    static std::vector<texture::TextureWrite> EveryLevel(const texture::TextureResource& record)
    {
        // Works on a copy with the shape cleared and the layer count written out, so a cube is
        // planned as a plain array of its faces. With UINT64_MAX as the blob size no level is left
        // out for lack of data: two levels of six layers give 12 writes.
        texture::TextureResource all = record;
        all.shape = 0;
        all.depthOrArrayLayers = record.Layers();
        core::Array<texture::TextureWrite> writes;
        texture::EnumerateTextureWrites(all, UINT64_MAX, writes);
        return std::vector<texture::TextureWrite>(writes.begin(), writes.end());
    }

    // An empty handle gives null, so a test can assert on the result instead of dereferencing a
    // missing product.
    static texture::Texture* TextureOf(const core::RefPtr<resource::ResourceHandle>& handle)
    {
        return handle ? core::Cast<texture::Texture>(handle->Get()) : nullptr;
    }

    // A compute pipeline that copies level 0 of a sampled 16-wide RGBA8 texture into a buffer.
    struct ReadPipeline
    {
        // Plain pointers with no destructor behind them: whoever calls MakeReadPipeline must hand
        // the struct to Destroy.
        BindGroupLayout* groupLayout = nullptr;
        PipelineLayout* layout = nullptr;
        ComputePipeline* pipeline = nullptr;
    };
    // Unlike the pipeline in SampleBack this one takes no push constants, so its texture size is
    // fixed by the shader and must be kShaderWidth.
    ReadPipeline MakeReadPipeline()
    {
        ReadPipeline p;
        const BindGroupLayoutEntry entries[] = {BindGroupLayoutEntry::SampledTexture(0, ShaderStage::Compute),
                                                BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4)};
        EXPECT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, p.groupLayout),
                  kStatusOk);
        EXPECT_EQ(device->CreatePipelineLayout({Span<BindGroupLayout* const>(&p.groupLayout, 1)}, p.layout), kStatusOk);
        ShaderModule* module = Module(k_read_image_comp, sizeof(k_read_image_comp));
        ComputePipelineDesc desc;
        desc.layout = p.layout;
        desc.module = module;
        desc.entryPoint = u8"main";
        EXPECT_EQ(device->CreateComputePipeline(desc, p.pipeline), kStatusOk);
        device->DestroyShaderModule(module);
        return p;
    }
    // Call this only once the work using the pipeline has finished; it does not wait by itself.
    void Destroy(ReadPipeline& p)
    {
        device->DestroyComputePipeline(p.pipeline);
        device->DestroyPipelineLayout(p.layout);
        device->DestroyBindGroupLayout(p.groupLayout);
    }
    // GpuToCpu memory lets the CPU map what the shader wrote without a second copy. The caller
    // owns the buffer and destroys it after the GPU is done.
    Buffer* StorageOut(uint64_t size)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = BufferUsage::Storage;
        desc.memory = MemoryLocation::GpuToCpu;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        return buffer;
    }
};

// Stores three records with pattern blobs, loads them all through the manager, then compares each
// level and layer as a shader sees it with the slice of the blob it came from.
TEST_F(TextureVulkan, CookedTexturesLoadedThroughBindAsyncReadBackLevelByLevelAndFaceByFace)
{
    AssetWorld world;
    // The first record has a full mip chain: 256 halves to 1 in nine levels.
    const texture::TextureResource records[] = {
        Record(256, 256, 9),
        // A cube whose further levels the blob lacks: they read back as zeros.
        Record(32, 32, 3, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube),
        // Six oblong layers: an array that must not be made cube-compatible.
        Record(16, 8, 2, TextureFormat::RGBA8Unorm, 0, 6),
    };
    // Kept for the whole test, because the expected bytes are cut from these blobs after loading.
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<core::Guid> ids;
    for (const auto& record : records)
    {
        blobs.push_back(PatternBlob(record));
        // The name is built before the id is pushed, so the instances are called Texture0,
        // Texture1 and Texture2.
        content::Instance* instance = world.Add("Texture" + std::to_string(ids.size()), const_cast<texture::TextureResource&>(record),
                                                u8"data", &blobs.back());
        ASSERT_NE(instance, nullptr);
        ids.push_back(instance->Id());
    }

    // The factory and the job system are declared outside the inner block so that they outlive the
    // manager, which holds pointers to both.
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    core::JobSystem jobs(core::DefaultAllocator(), 2);
    {
        resource::ResourceManager manager(core::DefaultAllocator(), *world.db, &jobs);
        manager.AddFactory(&factory);
        // Declared after the manager, so the handles are released before it is destroyed.
        std::vector<core::RefPtr<resource::ResourceHandle>> handles;
        for (const core::Guid& id : ids)
            handles.push_back(manager.BindAsync(texture::Texture::StaticType(), id));
        // Expects all three loads to count as pending until the manager is waited on, even though
        // a job system is there to run them.
        EXPECT_EQ(manager.PendingCount(), ids.size());
        EXPECT_EQ(manager.WaitAll(), 0u);

        for (size_t i = 0; i < ids.size(); ++i)
        {
            SCOPED_TRACE(i);
            texture::Texture* product = TextureOf(handles[i]);
            ASSERT_NE(product, nullptr);
            // SampleBack binds the texture without a transition of its own, so it relies on the
            // factory having left it in ShaderRead.
            EXPECT_EQ(product->GpuTexture()->state, ResourceState::ShaderRead);
            core::Array<texture::TextureWrite> planned;
            // Two plans of the same record: this one is limited by the real blob size and says
            // where the data lies, while EveryLevel lists what the texture must contain whether or
            // not the blob has it.
            texture::EnumerateTextureWrites(records[i], blobs[i].size(), planned);
            const std::vector<texture::TextureWrite> levels = EveryLevel(records[i]);
            // Guards against a short plan, which would make the loop below pass with levels
            // unchecked: 9 x 1 for the first record, 2 x 6 = 12 for the oblong array.
            ASSERT_EQ(levels.size(), size_t(records[i].mipLevels) * records[i].Layers());
            const std::vector<std::vector<uint8_t>> sampled = SampleBack(product->GpuTexture(), levels);
            ASSERT_EQ(sampled.size(), levels.size());
            for (size_t k = 0; k < levels.size(); ++k)
            {
                const texture::TextureWrite& level = levels[k];
                SCOPED_TRACE("mip " + std::to_string(level.mipLevel) + " layer " + std::to_string(level.arrayLayer));
                // Stays null when the blob holds nothing for this mip and layer; such a level is
                // expected to be zeros, not leftover memory.
                const texture::TextureWrite* source = nullptr;
                for (const texture::TextureWrite& write : planned)
                    if (write.mipLevel == level.mipLevel && write.arrayLayer == level.arrayLayer)
                        source = &write;
                const std::vector<uint8_t> expected =
                    source ? std::vector<uint8_t>(blobs[i].begin() + source->sourceOffset,
                                                  blobs[i].begin() + source->sourceOffset + source->size)
                           : std::vector<uint8_t>(level.size, 0);
                EXPECT_EQ(sampled[k], expected);
            }
        }
    }
}

// The factory gets no pixel data here, so the zeros must come from its own clearing of the image.
TEST_F(TextureVulkan, ARenderTextureReadsBackAsZeros)
{
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    texture::RenderTextureResource record;
    record.width = 48;
    record.height = 20;
    record.format = uint32_t(TextureFormat::RGBA16Float);
    core::RefPtr<texture::Texture> product = factory.BuildRenderTexture(record);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->GpuTexture()->state, ResourceState::ShaderRead);
    texture::TextureWrite level;
    // RGBA16Float takes 8 bytes a texel, so a row is 48 * 8 = 384 bytes and the level 384 * 20 =
    // 7680. SampleBack is for RGBA8 textures, hence the plain copy below.
    level.size = 48 * 20 * 8;
    level.layout.bytesPerRow = 48 * 8;
    level.layout.rowsPerImage = 20;
    level.extent = {48, 20, 1};
    EXPECT_EQ(CopyBack(product->GpuTexture(), level), std::vector<uint8_t>(level.size, 0));
}

// The import names no state, so the graph has to take the texture's starting state from the
// texture itself.
TEST_F(TextureVulkan, ACookedTextureImportedWithoutAStateIsSampledWithItsTexels)
{
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    const texture::TextureResource record = Record(kShaderWidth, kShaderWidth, 2);
    const std::vector<uint8_t> blob = PatternBlob(record);
    // BuildTexture takes its data as a core::Array, while the fixture's blob is a std::vector.
    core::Array<uint8_t> texels;
    for (uint8_t b : blob)
        texels.PushBack(b);
    core::RefPtr<texture::Texture> product = factory.BuildTexture(record, texels);
    ASSERT_TRUE(product);
    ASSERT_EQ(product->GpuTexture()->state, ResourceState::ShaderRead);

    ReadPipeline read = MakeReadPipeline();
    // 16 * 16 * 4 = 1024 bytes, level 0 alone. The record has a second level, which this shader
    // does not read.
    const uint64_t outBytes = kShaderWidth * kShaderWidth * 4;
    Buffer* out = StorageOut(outBytes);
    BindGroup* group = nullptr;
    const BindGroupEntry entries[] = {BindGroupEntry::TextureEntry(product->View()),
                                      BindGroupEntry::BufferEntry(out, 0, outBytes)};
    ASSERT_EQ(device->CreateBindGroup({read.groupLayout, Span<const BindGroupEntry>(entries, 2)}, group), kStatusOk);
    {
        // The graph lives in its own block so that it is gone before the buffer and the texture it
        // imported are destroyed.
        rendergraph::RenderGraph graph(core::DefaultAllocator(), device);
        graph.BeginFrame(0);
        const rendergraph::RGHandle cooked = graph.ImportTarget(u8"cooked", product->GpuTexture(), product->View());
        const rendergraph::RGHandle words = graph.ImportBuffer(u8"words", out);
        // The declared read and write tell the graph which states the pass needs; no transition is
        // recorded by hand for the texture. No other pass consumes the buffer, so the pass is
        // marked as having side effects to keep it from being dropped.
        graph.AddComputePass(u8"read", [&](rendergraph::PassBuilder& pass) {
            pass.ReadTexture(cooked).WriteStorage(words).HasSideEffects().SetComputeExecute(
                [&](ComputePassEncoder& compute) {
                    // The callback captures by reference, which holds because Execute runs while
                    // the pipeline and the bind group are still in scope.
                    compute.SetPipeline(read.pipeline);
                    compute.SetBindGroup(0, group, {});
                    compute.Dispatch(kShaderWidth / 8, kShaderWidth / 8, 1);
                });
        });
        CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        ASSERT_EQ(graph.Execute(encoder), 0);
        // Starts from StorageWrite, the state the pass declared for the buffer.
        encoder->TransitionBuffer(out, ResourceState::StorageWrite, ResourceState::General);
        CommandBuffer* commands = encoder->Finish();
        CommandBuffer* const list[] = {commands};
        EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        // The frame is closed after the queue has gone idle, so nothing the graph used is still in
        // flight.
        graph.EndFrame();
    }
    const auto* bytes = static_cast<const uint8_t*>(out->Map());
    // The blob is cut to its first 1024 bytes, which relies on level 0 coming first in it.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + outBytes), std::vector<uint8_t>(blob.begin(), blob.begin() + outBytes));
    out->Unmap();
    device->DestroyBindGroup(group);
    device->DestroyBuffer(out);
    Destroy(read);
}

// Submits a dispatch that samples the texture, drops the last reference at once, and only then
// waits. A texture destroyed too early would show up as wrong texels or as a validation error.
TEST_F(TextureVulkan, ATextureReleasedWhileASubmittedFrameSamplesItIsDestroyedAfterTheFrame)
{
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    const texture::TextureResource record = Record(kShaderWidth, kShaderWidth, 1);
    const std::vector<uint8_t> blob = PatternBlob(record);
    core::Array<uint8_t> texels;
    for (uint8_t b : blob)
        texels.PushBack(b);
    core::RefPtr<texture::Texture> product = factory.BuildTexture(record, texels);
    ASSERT_TRUE(product);

    ReadPipeline read = MakeReadPipeline();
    const uint64_t outBytes = kShaderWidth * kShaderWidth * 4;
    Buffer* out = StorageOut(outBytes);
    BindGroup* group = nullptr;
    const BindGroupEntry entries[] = {BindGroupEntry::TextureEntry(product->View()),
                                      BindGroupEntry::BufferEntry(out, 0, outBytes)};
    ASSERT_EQ(device->CreateBindGroup({read.groupLayout, Span<const BindGroupEntry>(entries, 2)}, group), kStatusOk);
    Fence* fence = nullptr;
    // The fence starts at 0 and the submission signals 1, so waiting for 1 means this frame has
    // finished.
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    ComputePassEncoder* compute = encoder->BeginComputePass(u8"sample");
    compute->SetPipeline(read.pipeline);
    compute->SetBindGroup(0, group, {});
    compute->Dispatch(kShaderWidth / 8, kShaderWidth / 8, 1);
    compute->End();
    encoder->TransitionBuffer(out, ResourceState::StorageWrite, ResourceState::General);
    CommandBuffer* commands = encoder->Finish();
    CommandBuffer* const list[] = {commands};
    // Submitted with a fence and no idle wait, so the GPU may still be sampling when the product
    // is released on the next statement.
    ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1), fence, 1), kStatusOk);

    // No wait of ours: the product's destruction must wait for the frame itself.
    product = nullptr;
    // Needed even after the release: the output buffer, the encoder and the bind group belong to
    // the test, and reading or destroying them must wait for the frame.
    EXPECT_TRUE(fence->Wait(1, kNoTimeout));
    const auto* bytes = static_cast<const uint8_t*>(out->Map());
    // The record has one level, so the whole blob is compared, 1024 bytes, with no cut.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + outBytes), blob);
    out->Unmap();
    pool->DestroyEncoder(encoder);
    device->DestroyFence(fence);
    device->DestroyBindGroup(group);
    device->DestroyBuffer(out);
    Destroy(read);
}

// Three records that break different rules: 12 levels where a side of 256 allows 9, a format value
// of 200, and a cube whose faces are not square. Each must give a null product and one log entry.
TEST_F(TextureVulkan, ABadRecordIsRefusedWithAWarningBeforeVulkanSeesIt)
{
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    // Set up before the calls so that it catches their log entries.
    test::LogRecorder log;
    EXPECT_FALSE(factory.BuildTexture(Record(256, 256, 12), core::Array<uint8_t>(), u8"Textures/TooDeep"));
    EXPECT_FALSE(factory.BuildTexture(Record(4, 4, 1, TextureFormat(200)), core::Array<uint8_t>(), u8"Textures/Odd"));
    EXPECT_FALSE(factory.BuildTexture(Record(64, 32, 1, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube),
                                      core::Array<uint8_t>(), u8"Textures/Oblong"));
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_NE(log.entries[0].message.find("'Textures/TooDeep'"), std::string::npos);
    // The validation layer's silence is checked by the fixture.
}

// Each side and the layer count within the device's limits, the whole past what it can hold: the
// record is refused before any image is made or memory asked for.
TEST_F(TextureVulkan, ATextureLargerThanTheDeviceHoldsIsRefusedBeforeVulkanSeesIt)
{
    // A limit of 0 would make the size check in the loop meaningless, as every case would count as
    // too large.
    const uint64_t limit = device->features.maxTextureBytes;
    ASSERT_NE(limit, 0u);
    // Capped at the device's own limits, so a refusal can only be down to the total size and not
    // to one side or the layer count.
    const uint32_t side = std::min(16384u, device->features.maxTextureDimension2D);
    const uint32_t layers = std::min(2048u, device->features.maxTextureArrayLayers);
    // At full size the first case is 16384 * 16384 * 16 bytes = 4 GiB and the second 8192 * 8192 *
    // 2048 * 4 = 512 GiB. The sides are halved in the second because the layers supply the bulk.
    const struct
    {
        const char8_t* name;
        texture::TextureResource record;
    } kCases[] = {
        {u8"Textures/HugeFloat", Record(side, side, 1, TextureFormat::RGBA32Float)},
        {u8"Textures/ManyLayers", Record(side / 2, side / 2, 1, TextureFormat::RGBA8Unorm, 0, layers)},
    };
    texture::TextureFactory factory(core::DefaultAllocator(), *device);
    int refused = 0;
    for (const auto& c : kCases)
    {
        // The cast comes first so that the whole product is computed in 64 bits; 4 GiB is already
        // one past what 32 bits can hold.
        const uint64_t bytes = uint64_t(c.record.width) * c.record.height * c.record.Layers() *
                               (c.record.Format() == TextureFormat::RGBA32Float ? 16 : 4);
        if (bytes <= limit)
            continue; // a device that holds it
        // A fresh recorder for each case, so the count of one entry below belongs to this record
        // alone.
        test::LogRecorder log;
        EXPECT_FALSE(factory.BuildTexture(c.record, core::Array<uint8_t>(), c.name));
        ++refused;
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_NE(log.entries[0].message.find(test::Std(c.name)), std::string::npos) << log.entries[0].message;
        // The warning must state the total in bytes as a plain decimal, so 4294967296 for the
        // first case at full size.
        EXPECT_NE(log.entries[0].message.find(std::to_string(bytes)), std::string::npos) << log.entries[0].message;
    }
    // Without this the test would pass with nothing checked on a device where both cases were
    // skipped.
    EXPECT_GT(refused, 0); // 512 GiB of layers is past every device
}

} // namespace
} // namespace foundation::rhi::vulkan
