// The render graph on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on: what the barriers do to real images, the layouts the backend
// records for them, the values shaders read back, and transient creation on a real device.
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GraphTestSupport.h"
#include "Support/FileTestSupport.h"

#include "Shaders/fill_image.comp.h"
#include "Shaders/read_image.comp.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::rendergraph {
namespace {

using namespace foundation::rhi;
using rhi::vulkan::VkTextureImpl;

// Runs compute and render passes through the graph on a real device and checks the barriers, the
// image layouts and the memory that result. The tests that submit work declare their passes,
// compile so that the transients exist, build bind groups on them, and then record through an
// encoder that notes each barrier group before passing it on. Execute callbacks save the backend's
// layout record as it stands in the middle of a frame, and the assertions follow once the queue is
// idle. The remaining tests stop at allocation: one drives a graph resource directly, the other
// only compiles.
constexpr uint32_t kTargetSize = 16;

// Hands every call to the backend's encoder and keeps the barrier groups it passed on.
class ForwardingEncoder final : public CommandEncoder
{
public:
    // Keeps a reference, so the wrapped encoder has to outlive this object.
    explicit ForwardingEncoder(CommandEncoder& inner) : m_inner(inner) {}

    // The pass encoder returned is the backend's own, so commands inside a pass do not go through
    // this class. Only calls made between passes do.
    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override { return m_inner.BeginRenderPass(desc); }
    ComputePassEncoder* BeginComputePass(core::StringView label) override { return m_inner.BeginComputePass(label); }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override
    {
        return m_inner.CreateRenderBundleEncoder(desc);
    }
    void Barrier(const BarrierGroup& group) override
    {
        // Copies both lists, so the record stays valid after the caller's barrier arrays are gone.
        barriers.push_back({{group.buffers.begin(), group.buffers.end()}, {group.textures.begin(), group.textures.end()}});
        m_inner.Barrier(group);
    }
// Covers the calls that return nothing and need no record. The parameter and argument lists come
// in their own parentheses so that their commas do not split the macro's arguments.
#define RG_FORWARD(name, params, args) \
    void name params override { m_inner.name args; }
    RG_FORWARD(CopyBufferToBuffer, (Buffer * src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset, uint64_t size),
               (src, srcOffset, dst, dstOffset, size))
    RG_FORWARD(CopyBufferToTexture, (Buffer * src, Texture* dst, const BufferTextureCopyRegion& region), (src, dst, region))
    RG_FORWARD(CopyTextureToBuffer, (Texture * src, Buffer* dst, const BufferTextureCopyRegion& region), (src, dst, region))
    RG_FORWARD(CopyTextureToTexture, (Texture * src, Texture* dst, const TextureCopyRegion& region), (src, dst, region))
    RG_FORWARD(Blit, (Texture * src, Texture* dst), (src, dst))
    RG_FORWARD(GenerateMipmaps, (Texture * texture), (texture))
    RG_FORWARD(ResolveTexture, (Texture * src, Texture* dst), (src, dst))
    RG_FORWARD(ResetQuerySet, (QuerySet * set, uint32_t first, uint32_t count), (set, first, count))
    RG_FORWARD(WriteTimestamp, (QuerySet * set, uint32_t index), (set, index))
    RG_FORWARD(ResolveQuerySet, (QuerySet * set, uint32_t first, uint32_t count, Buffer* dst, uint64_t dstOffset),
               (set, first, count, dst, dstOffset))
    RG_FORWARD(BeginDebugLabel, (StringView name, float r, float g, float b, float a), (name, r, g, b, a))
    RG_FORWARD(EndDebugLabel, (), ())
    RG_FORWARD(InsertDebugLabel, (StringView name, float r, float g, float b, float a), (name, r, g, b, a))
#undef RG_FORWARD
    CommandBuffer* Finish() override { return m_inner.Finish(); }

    // One entry per Barrier call, in call order. Tests index it to tell which pass a barrier came
    // before.
    std::vector<test::BarrierCall> barriers;

private:
    CommandEncoder& m_inner;
};

class GraphVulkanTest : public vulkan::testing_support::VulkanRecordingTest
{
protected:
    // What the tests made goes before the buffers and the pool the recording fixture holds.
    void TearDown() override
    {
        if (device)
        {
            // Nothing may be in use on the GPU when it is destroyed. Users then go before what
            // they refer to: pipelines before their layouts, bind groups before their group
            // layouts and the views they bind.
            device->WaitIdle();
            for (ComputePipeline*& pipeline : pipelines)
                device->DestroyComputePipeline(pipeline);
            for (PipelineLayout*& layout : layouts)
                device->DestroyPipelineLayout(layout);
            for (BindGroup*& group : groups)
                device->DestroyBindGroup(group);
            for (BindGroupLayout*& layout : groupLayouts)
                device->DestroyBindGroupLayout(layout);
            for (TextureView*& view : views)
                device->DestroyTextureView(view);
        }
        VulkanRecordingTest::TearDown();
    }

    // A compute pipeline over one bind group of the given entries.
    ComputePipeline* Pipeline(const uint32_t* words, size_t bytes, std::vector<BindGroupLayoutEntry> entries,
                              BindGroupLayout*& groupLayout)
    {
        // The group layout is also handed back to the caller, who needs it to create matching bind
        // groups. The fixture still destroys it.
        EXPECT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries.data(), entries.size())},
                                                groupLayout),
                  kStatusOk);
        groupLayouts.push_back(groupLayout);
        PipelineLayout* layout = nullptr;
        EXPECT_EQ(device->CreatePipelineLayout({Span<BindGroupLayout* const>(&groupLayout, 1)}, layout), kStatusOk);
        layouts.push_back(layout);
        ShaderModule* module = Module(words, bytes);
        ComputePipelineDesc desc;
        desc.layout = layout;
        desc.module = module;
        desc.entryPoint = u8"main";
        ComputePipeline* pipeline = nullptr;
        EXPECT_EQ(device->CreateComputePipeline(desc, pipeline), kStatusOk);
        // The pipeline keeps what it needs from the module, so the module can go straight away.
        device->DestroyShaderModule(module);
        pipelines.push_back(pipeline);
        return pipeline;
    }

    // Creates a bind group that lives until teardown, because the commands using it are recorded
    // and run after this returns.
    BindGroup* Group(BindGroupLayout* layout, std::vector<BindGroupEntry> entries)
    {
        BindGroup* group = nullptr;
        EXPECT_EQ(device->CreateBindGroup({layout, Span<const BindGroupEntry>(entries.data(), entries.size())}, group),
                  kStatusOk);
        groups.push_back(group);
        return group;
    }

    // The format here has to agree with the RGBA8Unorm transients that the tests bind to this
    // entry.
    static BindGroupLayoutEntry StorageImage()
    {
        BindGroupLayoutEntry entry;
        entry.binding = 0;
        entry.visibility = ShaderStage::Compute;
        entry.type = BindingType::StorageTexture;
        entry.storageFormat = TextureFormat::RGBA8Unorm;
        return entry;
    }

    ComputePipeline* FillPipeline(BindGroupLayout*& layout)
    {
        return Pipeline(k_fill_image_comp, sizeof(k_fill_image_comp), {StorageImage()}, layout);
    }

    // Records the graph's frame into a fresh encoder, lets `after` add commands, submits and waits.
    template <typename After>
    void RecordAndSubmit(RenderGraph& graph, ForwardingEncoder*& forwarding, After&& after)
    {
        // An ASSERT failure returns from this function only, so the calling test carries on to its
        // own checks.
        CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        ForwardingEncoder wrapper(*encoder);
        // Points at a local object and is cleared again at the end. Callers read the barriers from
        // the fixture's copy instead.
        forwarding = &wrapper;
        test::RecordFrame(graph, wrapper);
        // Gets the backend's encoder, not the wrapper, so barriers added here do not show up in
        // the recorded list.
        after(*encoder);
        CommandBuffer* commands = encoder->Finish();
        ASSERT_NE(commands, nullptr);
        CommandBuffer* const list[] = {commands};
        EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
        // The encoder's commands have to finish before it is destroyed, and callers map buffers as
        // soon as this returns.
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        recorded = wrapper.barriers;
        forwarding = nullptr;
    }

    std::vector<ComputePipeline*> pipelines;
    std::vector<PipelineLayout*> layouts;
    std::vector<BindGroup*> groups;
    std::vector<BindGroupLayout*> groupLayouts;
    std::vector<TextureView*> views;
    // Replaced by each RecordAndSubmit call, so it holds the barriers of the latest frame only.
    std::vector<test::BarrierCall> recorded;
};

TEST_F(GraphVulkanTest, AStorageImageWrittenByOnePassIsSampledByTheNextWithTheRightValues)
{
    BindGroupLayout* fillLayout = nullptr;
    BindGroupLayout* readLayout = nullptr;
    ComputePipeline* fill = FillPipeline(fillLayout);
    ComputePipeline* read =
        Pipeline(k_read_image_comp, sizeof(k_read_image_comp),
                 {BindGroupLayoutEntry::SampledTexture(0, ShaderStage::Compute),
                  BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4)},
                 readLayout);
    ASSERT_TRUE(fill && read);
    BufferDesc outDesc;
    // One 32-bit word per texel: 16 * 16 * 4 = 1024 bytes, in memory the CPU can map.
    outDesc.size = kTargetSize * kTargetSize * 4;
    outDesc.usage = BufferUsage::Storage;
    outDesc.memory = MemoryLocation::GpuToCpu;
    Buffer* out = nullptr;
    ASSERT_EQ(device->CreateBuffer(outDesc, out), kStatusOk);
    // Hands the buffer to the recording fixture, which releases it in its own teardown. It
    // therefore outlives the graph that imports it.
    buffers.push_back(out);

    {
        RenderGraph graph(core::DefaultAllocator(), device);
        graph.BeginFrame(0);
        RGTextureDesc desc(TextureFormat::RGBA8Unorm, kTargetSize, kTargetSize);
        desc.usage = TextureUsage::Storage;
        const RGHandle image = graph.CreateTransient(u8"image", desc);
        const RGHandle texels = graph.ImportBuffer(u8"texels", out);
        // Still null when the passes are declared. The callbacks capture these by reference and
        // run only during recording, by which time the real groups have been assigned.
        BindGroup* fillGroup = nullptr;
        BindGroup* readGroup = nullptr;
        VkImageLayout layoutWhileFilling = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImageLayout layoutWhileReading = VK_IMAGE_LAYOUT_UNDEFINED;
        graph.AddComputePass(u8"fill", [&](PassBuilder& pass) {
            pass.WriteStorage(image).SetComputeExecute([&](ComputePassEncoder& compute) {
                layoutWhileFilling = static_cast<VkTextureImpl*>(graph.GetTexture(image))->layout;
                compute.SetPipeline(fill);
                compute.SetBindGroup(0, fillGroup, {});
                // 16 / 8 = 2 groups each way, so the 8 has to agree with the group size in the
                // shader for every texel to be written.
                compute.Dispatch(kTargetSize / 8, kTargetSize / 8, 1);
            });
        });
        graph.AddComputePass(u8"read", [&](PassBuilder& pass) {
            // No later pass reads the buffer, so the pass is marked to keep it, and the fill pass
            // it depends on, from being culled.
            pass.ReadTexture(image).WriteStorage(texels).HasSideEffects().SetComputeExecute(
                [&](ComputePassEncoder& compute) {
                    layoutWhileReading = static_cast<VkTextureImpl*>(graph.GetTexture(image))->layout;
                    compute.SetPipeline(read);
                    compute.SetBindGroup(0, readGroup, {});
                    compute.Dispatch(kTargetSize / 8, kTargetSize / 8, 1);
                });
        });
        // Compile returns false when all is well. It has to come before the bind groups, because
        // it creates the transient and the view they point at.
        ASSERT_FALSE(graph.Compile());
        ASSERT_NE(graph.GetTextureView(image), nullptr);
        fillGroup = Group(fillLayout, {BindGroupEntry::TextureEntry(graph.GetTextureView(image))});
        readGroup = Group(readLayout, {BindGroupEntry::TextureEntry(graph.GetTextureView(image)),
                                       BindGroupEntry::BufferEntry(out, 0, outDesc.size)});
        ForwardingEncoder* encoder = nullptr;
        RecordAndSubmit(graph, encoder, [&](CommandEncoder& inner) {
            // Ends the shader's write to the buffer so that the CPU can read it. The graph knows
            // of no use after the read pass, so the test adds this itself.
            inner.TransitionBuffer(out, ResourceState::StorageWrite, ResourceState::General);
        });
        // Vulkan requires the general layout for storage writes, while sampling uses the read-only
        // one. The two values were saved inside the callbacks because the record changes as
        // recording moves on.
        EXPECT_EQ(layoutWhileFilling, VK_IMAGE_LAYOUT_GENERAL);
        EXPECT_EQ(layoutWhileReading, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // One barrier call ahead of each pass: the first prepares the image for writing, the
        // second turns the finished write into a shader read.
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].textures[0].after, ResourceState::StorageWrite);
        EXPECT_EQ(recorded[1].textures[0].before, ResourceState::StorageWrite);
        EXPECT_EQ(recorded[1].textures[0].after, ResourceState::ShaderRead);
    }

    const auto* words = static_cast<const uint32_t*>(out->Map());
    ASSERT_NE(words, nullptr);
    int wrong = 0;
    for (uint32_t y = 0; y < kTargetSize; ++y)
        for (uint32_t x = 0; x < kTargetSize; ++x)
        {
            // Rows are packed without padding, so texel (3, 5) is word 5 * 16 + 3 = 83.
            const uint32_t texel = words[y * kTargetSize + x];
            const uint32_t blue = (texel >> 16) & 0xFF;
            // Red holds x, green y, and alpha is full. Blue may be 127 or 128, the neighbours of
            // 127.5, which is one half in 8 bits. Texel (3, 5) therefore reads 0xFF7F0503 or
            // 0xFF800503.
            wrong += ((texel & 0xFF) != x || ((texel >> 8) & 0xFF) != y || (blue != 127 && blue != 128) ||
                      (texel >> 24) != 255)
                         ? 1
                         : 0;
        }
    EXPECT_EQ(wrong, 0) << "first texel " << std::hex << words[0] << ", last " << words[kTargetSize * kTargetSize - 1];
}

TEST_F(GraphVulkanTest, AStorageWriteOfOneMipIsMendedByOneBarrierAndTheLayoutRecordsAgree)
{
    BindGroupLayout* fillLayout = nullptr;
    ComputePipeline* fill = FillPipeline(fillLayout);
    ASSERT_TRUE(fill);
    RenderGraph graph(core::DefaultAllocator(), device);
    graph.BeginFrame(0);
    RGTextureDesc desc(TextureFormat::RGBA8Unorm, kTargetSize, kTargetSize);
    // Levels of 16, 8, 4 and 2 texels a side, so the level written below, mip 2, is 4 by 4.
    desc.mipLevels = 4;
    desc.usage = TextureUsage::Storage;
    const RGHandle image = graph.CreateTransient(u8"chain", desc);
    BindGroup* mip2Group = nullptr;
    bool splitWhileWriting = false;
    VkImageLayout mip2WhileWriting = VK_IMAGE_LAYOUT_UNDEFINED, mip1WhileWriting = VK_IMAGE_LAYOUT_UNDEFINED;
    // Puts the whole chain into the shader-read state first, so that the next pass has to split
    // it. It has no execute callback and no output, hence NeverCull.
    graph.AddPass(u8"sample", RGPassType::Render, [&](PassBuilder& pass) { pass.ReadTexture(image).NeverCull(); });
    graph.AddComputePass(u8"mip2", [&](PassBuilder& pass) {
        pass.WriteStorage(image, RGSubresourceRange::Mip(2)).NeverCull().SetComputeExecute([&](ComputePassEncoder& c) {
            const auto* texture = static_cast<VkTextureImpl*>(graph.GetTexture(image));
            // In the middle of the frame the levels differ: mip 2 is being written in the general
            // layout while mip 1 stays readable. One layout for the whole texture could not
            // describe that.
            splitWhileWriting = texture->hasSubresourceLayouts();
            mip2WhileWriting = texture->getSubresourceLayout(2, 0);
            mip1WhileWriting = texture->getSubresourceLayout(1, 0);
            c.SetPipeline(fill);
            c.SetBindGroup(0, mip2Group, {});
            c.Dispatch(1, 1, 1);
        });
    });
    graph.AddPass(u8"whole", RGPassType::Render, [&](PassBuilder& pass) { pass.ReadTexture(image).NeverCull(); });
    ASSERT_FALSE(graph.Compile());
    TextureViewDesc viewDesc;
    // The shader writes to the first level of the view it is given, so the view has to start at
    // mip 2.
    viewDesc.baseMipLevel = 2;
    TextureView* mip2 = nullptr;
    ASSERT_EQ(device->CreateTextureView(graph.GetTexture(image), viewDesc, mip2), kStatusOk);
    views.push_back(mip2);
    mip2Group = Group(fillLayout, {BindGroupEntry::TextureEntry(mip2)});

    ForwardingEncoder* encoder = nullptr;
    RecordAndSubmit(graph, encoder, [](CommandEncoder&) {});

    EXPECT_TRUE(splitWhileWriting);
    EXPECT_EQ(mip2WhileWriting, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(mip1WhileWriting, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Whole image to shader read, mip 2 to storage write, then mip 2 back to shader read.
    ASSERT_EQ(recorded.size(), 3u);
    ASSERT_EQ(recorded[2].textures.size(), 1u);
    // The barrier has to name mip 2 alone. Its old state, storage write, would be untrue of the
    // other three levels, which never left shader read.
    const TextureBarrier& mend = recorded[2].textures[0];
    EXPECT_EQ(mend.before, ResourceState::StorageWrite);
    EXPECT_EQ(mend.after, ResourceState::ShaderRead);
    EXPECT_EQ(mend.baseMipLevel, 2u);
    EXPECT_EQ(mend.mipLevelCount, 1u);
    EXPECT_EQ(mend.baseArrayLayer, 0u);
    EXPECT_EQ(mend.arrayLayerCount, 1u);
    const auto* texture = static_cast<VkTextureImpl*>(graph.GetTexture(image));
    // With all levels alike again, the backend's record and the graph's tracker must both fall
    // back to a single state. If they disagreed, the next barrier would start from the wrong
    // layout.
    EXPECT_FALSE(texture->hasSubresourceLayouts());
    EXPECT_EQ(texture->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const SubresourceStateTracker* tracker = graph.Solver().GetTextureTracker(graph.GetTexture(image));
    ASSERT_NE(tracker, nullptr);
    EXPECT_TRUE(tracker->IsUniform());
    EXPECT_EQ(tracker->UniformState(), ResourceState::ShaderRead);
}

TEST_F(GraphVulkanTest, DepthStencilTransientsGetADepthOnlyViewAndDepthOnlyFormatsDoNot)
{
    struct Row
    {
        TextureFormat format;
        bool depthOnly;
    };
    for (const Row row : {Row{TextureFormat::Depth24PlusStencil8, true}, Row{TextureFormat::Depth32Float, false}})
    {
        // Used without a graph, so the test itself has to allocate and release it.
        RenderGraphResource resource(u8"depth", RGResourceType::Texture, RGResourceLifetime::Transient);
        resource.textureDesc = RGTextureDesc(row.format, 32, 32);
        ASSERT_EQ(resource.AllocateTexture(*device), 0) << int(row.format);
        EXPECT_NE(resource.view, nullptr);
        // A Vulkan descriptor may read only one aspect of a depth-stencil image, so the combined
        // format needs a second view for depth. A format with depth alone can use its main view.
        EXPECT_EQ(resource.depthOnlyView != nullptr, row.depthOnly) << int(row.format);
        EXPECT_EQ(resource.initialState, ResourceState::Undefined);
        resource.ReleaseTransient(*device);
        EXPECT_EQ(resource.texture, nullptr);
    }
}

TEST_F(GraphVulkanTest, ATransientTheDeviceRefusesIsReportedOncePerCompile)
{
    ::test::LogRecorder log;
    RenderGraph graph(core::DefaultAllocator(), device);
    // One past the device's limit, so creation is refused whatever the hardware: a limit of 16384
    // gives 16385.
    const uint32_t tooWide = device->features.maxTextureDimension2D + 1;
    for (int frame = 0; frame < 2; ++frame)
    {
        graph.BeginFrame(frame);
        const RGHandle fine = graph.CreateTransient(u8"fine", {TextureFormat::RGBA8Unorm, 8, 8});
        const RGHandle huge = graph.CreateTransient(u8"huge", {TextureFormat::RGBA8Unorm, tooWide, 2});
        const RGHandle wider = graph.CreateTransient(u8"wider", {TextureFormat::RGBA8Unorm, tooWide + 1, 2});
        graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& pass) {
            pass.SetColorTarget(0, fine).SetColorTarget(1, huge).SetColorTarget(2, wider).NeverCull();
        });
        // A refused transient does not fail the compile. It is left with a null texture, and the
        // others in the frame are still allocated.
        EXPECT_FALSE(graph.Compile());
        EXPECT_NE(graph.GetTexture(fine), nullptr);
        EXPECT_EQ(graph.GetTexture(huge), nullptr);
        // Gives the small texture back to the pool, where the second frame finds it.
        graph.EndFrame();
    }
    // In frame 0 all three textures have to be created and two are refused, hence 2/3. In frame 1
    // the small one comes from the pool, so only two creations are tried and both fail: 2/2 with
    // one pool hit.
    const std::string expected = "transient alloc FAILED 2/3 (poolHit=0); first fail 'huge' " +
                                 std::to_string(tooWide) + "x2";
    // The second frame reuses the slots last freed first, so "wider" now comes first in slot order.
    const std::string second = "transient alloc FAILED 2/2 (poolHit=1); first fail 'wider' " +
                               std::to_string(tooWide + 1) + "x2";
    std::vector<std::string> warnings;
    // Other parts of the engine may log during the refused creations, so only the graph's own
    // category counts.
    for (const auto& entry : log.entries)
        if (entry.category == "RenderGraph")
            warnings.push_back(entry.message);
    // Comparing the whole list also proves that each compile gives one message, although two
    // textures fail in it.
    EXPECT_EQ(warnings, (std::vector<std::string>{expected, second}));
}

} // namespace
} // namespace foundation::rendergraph
