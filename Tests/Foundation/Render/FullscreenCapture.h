// Test support of the full-screen pass tests: a render pass encoder that keeps what a full-screen
// draw records (its bind groups, its fragment push block and the three-vertex draws).
#pragma once

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::render::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Keeps the traces of a full-screen draw in plain members that a test reads once the code under
// test has recorded into the pass. Bind groups pile up in call order, while the push block holds
// the last push only. The remaining pass commands are swallowed by empty overrides.
#define CAPTURE_IGNORE(name, params, args) \
    void name params override {}

// Keeps what a full-screen draw records.
class CapturePass final : public render::test::QuietRenderCommands<rhi::RenderPassEncoder>
{
public:
    void SetBindGroup(uint32_t, rhi::BindGroup* group, core::Span<const uint32_t>) override { groups.push_back(group); }
    void SetPushConstants(rhi::ShaderStage stages, uint32_t offset, uint32_t size, const void* data) override
    {
        // A push that breaks one of these two rules fails the running test, but its bytes are
        // stored all the same.
        EXPECT_EQ(stages, rhi::ShaderStage::Fragment);
        EXPECT_EQ(offset, 0u);
        block.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    void Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t, uint32_t) override
    {
        // Adds 1 for a single triangle drawn once; a draw of 6 vertices leaves the count as it is.
        draws += vertexCount == 3 && instanceCount == 1;
    }
    CAPTURE_IGNORE(SetViewport, (float x, float y, float width, float height, float minDepth, float maxDepth), ())
    CAPTURE_IGNORE(SetScissor, (int32_t x, int32_t y, uint32_t width, uint32_t height), ())
    CAPTURE_IGNORE(SetBlendConstant, (float r, float g, float b, float a), ())
    CAPTURE_IGNORE(SetStencilReference, (uint32_t reference), ())
    CAPTURE_IGNORE(ExecuteBundles, (core::Span<rhi::RenderBundle* const> bundles), ())
    CAPTURE_IGNORE(WriteTimestamp, (rhi::QuerySet * set, uint32_t index), ())
    CAPTURE_IGNORE(BeginOcclusionQuery, (rhi::QuerySet * set, uint32_t index), ())
    CAPTURE_IGNORE(EndOcclusionQuery, (rhi::QuerySet * set, uint32_t index), ())
    CAPTURE_IGNORE(End, (), ())

    float At(uint32_t offset) const
    {
        // Remains the answer when the four bytes would reach past the block: of 16 bytes, offset
        // 12 is read and offset 13 is not.
        float value = -12345.0f;
        if (offset + 4 <= block.size())
            std::memcpy(&value, block.data() + offset, 4);
        return value;
    }

    std::vector<uint8_t> block;
    std::vector<rhi::BindGroup*> groups;
    int draws = 0;
};
#undef CAPTURE_IGNORE
#pragma GCC diagnostic pop

} // namespace foundation::render::test
