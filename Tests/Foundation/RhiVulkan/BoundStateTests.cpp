// The render encoders' memory of what is bound: a draw loop that sets its whole state for every
// draw records only the binds that change something (an indexed draw reaching a range further on
// in the bound vertex and index buffers through its vertex offset and first index, unless its
// vertex stage reads the vertex index), and an object made where a destroyed one was is bound as
// the new object it is. Real pipelines, groups and buffers of the fixture's device are
// recorded against a table of command functions that only logs, so each case sees exactly which
// binds reached the command buffer.

#include "Foundation/RhiVulkan/Passes.h"

#include "VulkanFixture.h"

#include "Shaders/numbered.vert.h"
#include "Shaders/solid.frag.h"
#include "Shaders/triangle.vert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

std::vector<std::string> g_binds;

void VKAPI_CALL LogBindPipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline)
{
    g_binds.emplace_back("pipeline");
}
void VKAPI_CALL LogBindSets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t first, uint32_t,
                            const VkDescriptorSet*, uint32_t offsetCount, const uint32_t* offsets)
{
    std::string text = "set" + std::to_string(first);
    for (uint32_t i = 0; i < offsetCount; ++i)
        text += "@" + std::to_string(offsets[i]);
    g_binds.push_back(text);
}
void VKAPI_CALL LogBindVertexBuffers(VkCommandBuffer, uint32_t first, uint32_t, const VkBuffer*,
                                     const VkDeviceSize* offsets)
{
    g_binds.push_back("vertex" + std::to_string(first) + "@" + std::to_string(offsets[0]));
}
void VKAPI_CALL LogBindIndexBuffer(VkCommandBuffer, VkBuffer, VkDeviceSize offset, VkIndexType type)
{
    g_binds.push_back("index@" + std::to_string(offset) + (type == VK_INDEX_TYPE_UINT32 ? "/32" : "/16"));
}
void VKAPI_CALL IgnoreBeginRendering(VkCommandBuffer, const VkRenderingInfo*) {}
void VKAPI_CALL IgnoreEndRendering(VkCommandBuffer) {}
void VKAPI_CALL IgnoreExecuteCommands(VkCommandBuffer, uint32_t, const VkCommandBuffer*) {}
void VKAPI_CALL IgnoreDrawIndexed(VkCommandBuffer, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {}
void VKAPI_CALL LogDrawIndexed(VkCommandBuffer, uint32_t, uint32_t, uint32_t firstIndex, int32_t vertexOffset, uint32_t)
{
    g_binds.push_back("draw@" + std::to_string(firstIndex) + "/" + std::to_string(vertexOffset));
}
void VKAPI_CALL LogDrawIndexedIndirect(VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t, uint32_t)
{
    g_binds.emplace_back("indirect");
}

class BoundStateTest : public testing_support::VulkanRecordingTest
{
protected:
    void SetUp() override
    {
        VulkanRecordingTest::SetUp();
        if (!device)
            return;
        functions.CmdBindPipeline = LogBindPipeline;
        functions.CmdBindDescriptorSets = LogBindSets;
        functions.CmdBindVertexBuffers = LogBindVertexBuffers;
        functions.CmdBindIndexBuffer = LogBindIndexBuffer;
        functions.CmdBeginRendering = IgnoreBeginRendering;
        functions.CmdEndRendering = IgnoreEndRendering;
        functions.CmdExecuteCommands = IgnoreExecuteCommands;
        functions.CmdDrawIndexed = IgnoreDrawIndexed;
        g_binds.clear();

        vertex = Module(k_triangle_vert, sizeof(k_triangle_vert));
        fragment = Module(k_solid_frag, sizeof(k_solid_frag));
        BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex);
        entry.hasDynamicOffset = true;
        ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(&entry, 1)}, groupLayout),
                  kStatusOk);
        uniforms = MakeBuffer(4096, BufferUsage::Uniform, MemoryLocation::CpuToGpu);
        MakeGroup();
        // Two layouts of the same shape are still two layouts: sets bound with one are not
        // assumed bound for the other.
        for (PipelineLayout*& layout : layouts)
            MakeLayout(layout);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(CreateTrianglePipeline(layouts[i == 2 ? 1 : 0], vertex, fragment, pipelines[i]), kStatusOk);
        vertices = MakeBuffer(1024, BufferUsage::Vertex, MemoryLocation::CpuToGpu);
        indices = MakeBuffer(1024, BufferUsage::Index, MemoryLocation::CpuToGpu);
    }

    void MakeGroup()
    {
        const BindGroupEntry groupEntry = BindGroupEntry::BufferEntry(uniforms, 0, 256);
        BindGroupDesc groupDesc;
        groupDesc.layout = groupLayout;
        groupDesc.entries = {&groupEntry, 1};
        ASSERT_EQ(device->CreateBindGroup(groupDesc, group), kStatusOk);
    }

    void MakeLayout(PipelineLayout*& layout)
    {
        PushConstantRange range;
        range.stages = ShaderStage::Fragment;
        range.size = 16;
        PipelineLayoutDesc layoutDesc;
        layoutDesc.bindGroupLayouts = {&groupLayout, 1};
        layoutDesc.pushConstantRanges = {&range, 1};
        ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    }

    // Destroys `buffer` and makes one like it, which the allocator and the driver may well put
    // where the old one was.
    void RemakeBuffer(Buffer*& buffer, BufferUsage usage)
    {
        for (Buffer*& owned : buffers)
            if (owned == buffer)
                device->DestroyBuffer(owned);
        buffer = MakeBuffer(1024, usage, MemoryLocation::CpuToGpu);
    }

    void TearDown() override
    {
        if (device)
        {
            for (RenderPipeline* pipeline : pipelines)
                device->DestroyRenderPipeline(pipeline);
            for (PipelineLayout* layout : layouts)
                device->DestroyPipelineLayout(layout);
            device->DestroyBindGroup(group);
            device->DestroyBindGroupLayout(groupLayout);
            device->DestroyShaderModule(vertex);
            device->DestroyShaderModule(fragment);
        }
        VulkanRecordingTest::TearDown();
    }

    // One draw that sets its whole state, as the draw loops do.
    template <typename Encoder>
    void DrawAll(Encoder& encoder, const uint32_t& offset)
    {
        encoder.SetPipeline(pipelines[0]);
        encoder.SetBindGroup(0, group, {&offset, 1});
        encoder.SetVertexBuffer(0, vertices, 0);
        encoder.SetIndexBuffer(indices, IndexFormat::Uint16, 0);
        encoder.DrawIndexed(3, 1, 0, 0, 0);
    }

    // Never dereferenced: the logging functions take the place of the driver.
    VkCommandBuffer FakeCommandBuffer() const { return reinterpret_cast<VkCommandBuffer>(uintptr_t(0x1000)); }

    VkCommandFunctions functions;
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    BindGroupLayout* groupLayout = nullptr;
    BindGroup* group = nullptr;
    Buffer* uniforms = nullptr;
    PipelineLayout* layouts[2] = {};
    RenderPipeline* pipelines[3] = {}; // 0 and 1 on the first layout, 2 on the second
    Buffer* vertices = nullptr;
    Buffer* indices = nullptr;
};

TEST_F(BoundStateTest, ABundleRecordsOnlyTheBindsThatChangeSomething)
{
    functions.CmdDrawIndexed = LogDrawIndexed;
    functions.CmdDrawIndexedIndirect = LogDrawIndexedIndirect;
    ShaderModule* numbered = Module(k_numbered_vert, sizeof(k_numbered_vert));
    RenderPipeline* readsVertexIndex = nullptr;
    ASSERT_EQ(CreateTrianglePipeline(layouts[0], numbered, fragment, readsVertexIndex), kStatusOk);
    VkRenderBundleEncoderImpl encoder(FakeCommandBuffer(), &functions);
    const uint32_t at256 = 256;
    const uint32_t at512 = 512;
    // The triangle pipeline reads one stream of 8-byte vertices.
    auto draw = [&](uint32_t firstIndex = 0) { encoder.DrawIndexed(3, 1, firstIndex, 0, 0); };
    struct Step
    {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> recorded;
    };
    const std::vector<Step> steps = {
        {"first pipeline", [&] { encoder.SetPipeline(pipelines[0]); }, {"pipeline"}},
        {"same pipeline again", [&] { encoder.SetPipeline(pipelines[0]); }, {}},
        {"group at 256", [&] { encoder.SetBindGroup(0, group, {&at256, 1}); }, {"set0@256"}},
        {"group at 256 again", [&] { encoder.SetBindGroup(0, group, {&at256, 1}); }, {}},
        {"group at another offset", [&] { encoder.SetBindGroup(0, group, {&at512, 1}); }, {"set0@512"}},
        {"null group", [&] { encoder.SetBindGroup(0, nullptr, {}); }, {}},
        {"a vertex buffer waits for a draw", [&] { encoder.SetVertexBuffer(0, vertices, 0); }, {}},
        {"the draw binds it", [&] { draw(); }, {"vertex0@0", "draw@0/0"}},
        {"vertex buffer again",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 0);
             draw();
         },
         {"draw@0/0"}},
        {"eight vertices on: reached through the vertex offset",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 64);
             draw();
         },
         {"draw@0/8"}},
        {"an offset between vertices is bound, as early as whole vertices allow",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 68);
             draw();
         },
         {"vertex0@4", "draw@0/8"}},
        {"an offset before the bound one is bound",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 0);
             draw();
         },
         {"vertex0@0", "draw@0/0"}},
        {"a slot the pipeline does not read is left for a draw that reads it",
         [&] {
             encoder.SetVertexBuffer(1, vertices, 64);
             draw();
         },
         {"draw@0/0"}},
        {"an index buffer is bound from its start",
         [&] {
             encoder.SetIndexBuffer(indices, IndexFormat::Uint16, 0);
             draw();
         },
         {"index@0/16", "draw@0/0"}},
        {"index buffer again",
         [&] {
             encoder.SetIndexBuffer(indices, IndexFormat::Uint16, 0);
             draw();
         },
         {"draw@0/0"}},
        {"index buffer, other format",
         [&] {
             encoder.SetIndexBuffer(indices, IndexFormat::Uint32, 0);
             draw();
         },
         {"index@0/32", "draw@0/0"}},
        {"index buffer, other offset: reached through the first index",
         [&] {
             encoder.SetIndexBuffer(indices, IndexFormat::Uint32, 12);
             draw(2);
         },
         {"draw@5/0"}},
        {"an indirect draw gets the offset itself bound", [&] { encoder.DrawIndexedIndirect(indices, 0, 1, 0); },
         {"index@12/32", "indirect"}},
        {"the next draw keeps that binding", [&] { draw(); }, {"draw@0/0"}},
        {"other pipeline, same layout", [&] { encoder.SetPipeline(pipelines[1]); }, {"pipeline"}},
        {"its group is still bound", [&] { encoder.SetBindGroup(0, group, {&at512, 1}); }, {}},
        {"pipeline on another layout", [&] { encoder.SetPipeline(pipelines[2]); }, {"pipeline"}},
        {"the group is bound again for it", [&] { encoder.SetBindGroup(0, group, {&at512, 1}); }, {"set0@512"}},
        {"vertex buffers outlive pipelines",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 64);
             draw();
         },
         {"draw@0/8"}},
        {"back to the first pipeline", [&] { encoder.SetPipeline(pipelines[0]); }, {"pipeline"}},
        {"its layout came back: the group again", [&] { encoder.SetBindGroup(0, group, {&at512, 1}); },
         {"set0@512"}},
        // Its vertex offset would change the vertex index it reads: the stream is bound as asked.
        {"a vertex stage that reads the vertex index",
         [&] {
             encoder.SetPipeline(readsVertexIndex);
             draw();
         },
         {"pipeline", "vertex0@64", "draw@0/0"}},
        {"and again for another offset",
         [&] {
             encoder.SetVertexBuffer(0, vertices, 128);
             draw();
         },
         {"vertex0@128", "draw@0/0"}},
    };
    for (const Step& step : steps)
    {
        g_binds.clear();
        step.call();
        EXPECT_EQ(g_binds, step.recorded) << step.what;
    }
    device->DestroyRenderPipeline(readsVertexIndex);
    device->DestroyShaderModule(numbered);
}

TEST_F(BoundStateTest, APassForgetsItsBindingsAtItsStartAndAfterBundlesRan)
{
    VkRenderPassEncoderImpl pass(FakeCommandBuffer(), &functions);
    const uint32_t offset = 256;
    auto drawAll = [&] { DrawAll(pass, offset); };
    const std::vector<std::string> everything = {"pipeline", "set0@256", "vertex0@0", "index@0/16"};

    RenderPassDesc desc;
    pass.begin(desc);
    g_binds.clear();
    drawAll();
    EXPECT_EQ(g_binds, everything);
    g_binds.clear();
    drawAll();
    EXPECT_TRUE(g_binds.empty());

    // The command buffer's bindings are undefined once secondary command buffers ran in it.
    VkRenderBundleImpl bundle(FakeCommandBuffer());
    RenderBundle* const bundles[] = {&bundle};
    pass.ExecuteBundles({bundles, 1});
    g_binds.clear();
    drawAll();
    EXPECT_EQ(g_binds, everything);
    pass.End();

    pass.begin(desc);
    g_binds.clear();
    drawAll();
    EXPECT_EQ(g_binds, everything);
    pass.End();
}

TEST_F(BoundStateTest, AnObjectMadeWhereADestroyedOneWasIsBoundAgain)
{
    // Between two draws of one bundle the bound object goes and its successor comes, as when a
    // pass replaces a cached group in the middle of recording: the successor's handle or address
    // may be the old one's, and the command buffer must not be left on the destroyed object.
    VkRenderBundleEncoderImpl encoder(FakeCommandBuffer(), &functions);
    const uint32_t offset = 256;
    auto drawAll = [&] { DrawAll(encoder, offset); };
    struct Case
    {
        const char* what;
        std::function<void()> remake;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {"bind group",
         [&] {
             device->DestroyBindGroup(group);
             MakeGroup();
         },
         {"set0@256"}},
        {"vertex buffer", [&] { RemakeBuffer(vertices, BufferUsage::Vertex); }, {"vertex0@0"}},
        {"index buffer", [&] { RemakeBuffer(indices, BufferUsage::Index); }, {"index@0/16"}},
        // A new pipeline on the same layout keeps the sets bound with that layout.
        {"pipeline",
         [&] {
             device->DestroyRenderPipeline(pipelines[0]);
             ASSERT_EQ(CreateTrianglePipeline(layouts[0], vertex, fragment, pipelines[0]), kStatusOk);
         },
         {"pipeline"}},
        {"pipeline layout with its pipeline",
         [&] {
             device->DestroyRenderPipeline(pipelines[0]);
             device->DestroyRenderPipeline(pipelines[1]);
             device->DestroyPipelineLayout(layouts[0]);
             MakeLayout(layouts[0]);
             for (int i = 0; i < 2; ++i)
                 ASSERT_EQ(CreateTrianglePipeline(layouts[0], vertex, fragment, pipelines[i]), kStatusOk);
         },
         {"pipeline", "set0@256"}},
    };
    for (const Case& c : cases)
    {
        drawAll();
        g_binds.clear();
        drawAll();
        ASSERT_TRUE(g_binds.empty()) << c.what << ": nothing changed yet";
        c.remake();
        drawAll();
        EXPECT_EQ(g_binds, c.recorded) << c.what;
    }
}

} // namespace
} // namespace foundation::rhi::vulkan
