// The recording lists: an encoder defined entirely by expanding them (as every backend does), and
// the barrier shapes of the whole-resource transitions.
#include "Foundation/Rhi/Rhi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation::rhi;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation logs its name and hands its arguments on, as a forwarding wrapper would.
#define RECORD_NAME(name, params, args) \
    void name params override           \
    {                                   \
        calls.push_back(#name);         \
        Capture args;                   \
    }

// An encoder that records instead of encoding. Its recording methods come from expanding the
// operation list with RECORD_NAME, so the list is checked at compile time: an entry whose
// signature matches no virtual method of CommandEncoder fails on override, and a pure virtual
// method left out would keep the class abstract.
class RecordingEncoder final : public CommandEncoder
{
public:
    // The four methods written by hand return an object, so they do not fit the macro, which
    // generates void methods. Null is enough because the tests below never call them.
    RenderPassEncoder* BeginRenderPass(const RenderPassDesc&) override { return nullptr; }
    ComputePassEncoder* BeginComputePass(foundation::core::StringView) override { return nullptr; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc&) override { return nullptr; }
    CommandBuffer* Finish() override { return nullptr; }
    // Both params and args carry their own parentheses, so each entry becomes a complete method
    // that logs its name and then calls Capture with its arguments.
    RHI_COMMAND_ENCODER_RECORDING(RECORD_NAME)

    template <typename... T>
    void Capture(const T&...)
    {
    }
    // Being a non-template, this overload wins over the empty template when the argument is a
    // BarrierGroup. It copies the barriers because the group only refers to them, and they need
    // not outlive the call that built them. Each call replaces the previous group, so only the
    // last one is kept, while calls keeps growing.
    void Capture(const BarrierGroup& group)
    {
        buffers.assign(group.buffers.begin(), group.buffers.end());
        textures.assign(group.textures.begin(), group.textures.end());
        memory = group.memory.Size();
    }

    std::vector<std::string> calls;
    std::vector<BufferBarrier> buffers;
    std::vector<TextureBarrier> textures;
    // Number of memory barriers in the last group; their contents are not kept.
    uint64_t memory = 0;
};
#undef RECORD_NAME
#pragma GCC diagnostic pop

TEST(RhiCommandListTest, ListsHoldEveryRecordingOperationInSlotOrder)
{
    std::vector<std::string> names;
// Reduces each entry to its name and ignores the parameters, so a list expands to a run of
// push_back statements in list order. Adding, removing or moving an operation then fails the
// comparison.
#define NAME(name, params, args) names.push_back(#name);
    RHI_COMMAND_ENCODER_RECORDING(NAME)
    EXPECT_EQ(names, (std::vector<std::string>{"Barrier", "CopyBufferToBuffer", "CopyBufferToTexture",
                                                "CopyTextureToBuffer", "CopyTextureToTexture", "Blit",
                                                "GenerateMipmaps", "ResolveTexture", "ResetQuerySet",
                                                "WriteTimestamp", "ResolveQuerySet", "BeginDebugLabel",
                                                "EndDebugLabel", "InsertDebugLabel"}));
    // NAME appends, so the vector is emptied before each list.
    names.clear();
    RHI_RENDER_COMMAND_RECORDING(NAME)
    EXPECT_EQ(names, (std::vector<std::string>{"SetPipeline", "SetBindGroup", "SetPushConstants", "SetVertexBuffer",
                                                "SetIndexBuffer", "Draw", "DrawIndexed", "DrawIndirect",
                                                "DrawIndexedIndirect"}));
    names.clear();
    RHI_RENDER_PASS_RECORDING(NAME)
    EXPECT_EQ(names, (std::vector<std::string>{"SetViewport", "SetScissor", "SetBlendConstant",
                                                "SetStencilReference", "ExecuteBundles", "WriteTimestamp",
                                                "BeginOcclusionQuery", "EndOcclusionQuery", "End"}));
    names.clear();
    RHI_COMPUTE_PASS_RECORDING(NAME)
    EXPECT_EQ(names, (std::vector<std::string>{"SetPipeline", "SetBindGroup", "SetPushConstants", "Dispatch",
                                                "DispatchIndirect", "ComputeBarrier", "WriteTimestamp", "End"}));
    names.clear();
    // For this list and the ray tracing one only the number of entries is checked, so a rename or
    // reorder there goes unnoticed.
    RHI_MESH_SHADER_RECORDING(NAME)
    EXPECT_EQ(names.size(), 4u);
    names.clear();
    RHI_RAY_TRACING_RECORDING(NAME)
    EXPECT_EQ(names.size(), 6u);
#undef NAME
}

TEST(RhiCommandListTest, TransitionTextureRecordsOneWholeTextureBarrier)
{
    RecordingEncoder encoder;
    // A made-up address that is only stored and compared, never dereferenced by the recorder.
    auto* texture = reinterpret_cast<Texture*>(0x1000);
    encoder.TransitionTexture(texture, ResourceState::Undefined, ResourceState::RenderTarget);
    // TransitionTexture is not overridden here; it reaches the recorder through the virtual
    // Barrier, and comparing the whole vector shows that it does so exactly once.
    ASSERT_EQ(encoder.calls, std::vector<std::string>{"Barrier"});
    // Has to stop the test on failure, because textures[0] is read below.
    ASSERT_EQ(encoder.textures.size(), 1u);
    EXPECT_TRUE(encoder.buffers.empty());
    EXPECT_EQ(encoder.memory, 0u);
    const TextureBarrier& b = encoder.textures[0];
    EXPECT_EQ(b.texture, texture);
    EXPECT_EQ(b.before, ResourceState::Undefined);
    EXPECT_EQ(b.after, ResourceState::RenderTarget);
    EXPECT_EQ(b.baseMipLevel, 0u);
    // Base 0 with a count of all ones is how the barrier covers the whole texture, without asking
    // it for its real number of mips or layers.
    EXPECT_EQ(b.mipLevelCount, 0xFFFFFFFFu);
    EXPECT_EQ(b.baseArrayLayer, 0u);
    EXPECT_EQ(b.arrayLayerCount, 0xFFFFFFFFu);
}

TEST(RhiCommandListTest, TransitionBufferRecordsOneWholeBufferBarrier)
{
    RecordingEncoder encoder;
    auto* buffer = reinterpret_cast<Buffer*>(0x2000);
    encoder.TransitionBuffer(buffer, ResourceState::CopyDest, ResourceState::VertexBuffer);
    ASSERT_EQ(encoder.buffers.size(), 1u);
    EXPECT_TRUE(encoder.textures.empty());
    EXPECT_EQ(encoder.memory, 0u);
    const BufferBarrier& b = encoder.buffers[0];
    EXPECT_EQ(b.buffer, buffer);
    EXPECT_EQ(b.before, ResourceState::CopyDest);
    EXPECT_EQ(b.after, ResourceState::VertexBuffer);
    EXPECT_EQ(b.offset, 0u);
    // All 64 bits set, starting from offset 0: the whole buffer, not a byte length taken from it.
    EXPECT_EQ(b.size, ~uint64_t(0));
}

} // namespace
