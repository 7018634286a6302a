// What the RHI tests make and record on any device: buffers, RGBA8 textures, a read-back copy of a
// square texture, and a submission waited for.
#pragma once

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"

#include <gtest/gtest.h>

namespace foundation::rhi::testing_support {

inline Buffer* CreateTestBuffer(Device& device, uint64_t size, BufferUsage usage, MemoryLocation memory)
{
    BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = memory;
    Buffer* buffer = nullptr;
    EXPECT_EQ(device.CreateBuffer(desc, buffer), kStatusOk);
    return buffer;
}

inline Texture* CreateRgba8Texture(Device& device, uint32_t width, uint32_t height, uint32_t mips, TextureUsage usage)
{
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = width;
    desc.height = height;
    desc.mipLevels = mips;
    desc.usage = usage;
    Texture* texture = nullptr;
    EXPECT_EQ(device.CreateTexture(desc, texture), kStatusOk);
    return texture;
}

// Records a copy of the whole square texture into the read-back buffer, visible to the host.
inline void RecordCopyOut(CommandEncoder* encoder, Texture* texture, ResourceState state, Buffer* readBack,
    uint32_t size)
{
    encoder->TransitionTexture(texture, state, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = size;
    region.height = size;
    region.depth = 1;
    encoder->CopyTextureToBuffer(texture, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
}

// Finishes, submits and waits for the work, then gives the encoder back to its pool.
inline void SubmitAndWaitFor(Queue& queue, CommandPool& pool, CommandEncoder*& encoder)
{
    CommandBuffer* commandBuffer = encoder->Finish();
    ASSERT_NE(commandBuffer, nullptr);
    CommandBuffer* const list[] = {commandBuffer};
    EXPECT_EQ(queue.Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
    queue.WaitIdle();
    pool.DestroyEncoder(encoder);
}

} // namespace foundation::rhi::testing_support
