// Test support of the lavapipe frame tests that keep one offscreen target for the whole test: an
// RGBA8 target of a fixed size, its read-back buffer, a graphics command pool with the encoder of
// the last frame and a fence counting the frames submitted. Nothing is made when the machine has
// no Vulkan device.
#pragma once

#include "Foundation/Render/RenderFrame.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace foundation::render::test {

class FrameReadBackTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    // A suite's own SetUp calls this once `device` is there, and returns when it failed.
    void MakeReadBackTarget(uint32_t width, uint32_t height)
    {
        targetWidth = width;
        targetHeight = height;
        rhi::TextureDesc targetDesc;
        targetDesc.format = rhi::TextureFormat::RGBA8Unorm;
        targetDesc.width = width;
        targetDesc.height = height;
        targetDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(targetDesc, target), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(target, {}, targetView), rhi::kStatusOk);
        rhi::BufferDesc readDesc;
        readDesc.size = width * height * 4;
        readDesc.usage = rhi::BufferUsage::CopyDst;
        readDesc.memory = rhi::MemoryLocation::GpuToCpu;
        ASSERT_EQ(device->CreateBuffer(readDesc, readBack), rhi::kStatusOk);
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
        ASSERT_EQ(device->CreateFence(0, fence), rhi::kStatusOk);
    }

    // A suite's own TearDown calls this while `device` is there, before what its frames drew with
    // goes.
    void DestroyReadBackTarget()
    {
        device->WaitIdle();
        if (pool)
            pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        device->DestroyBuffer(readBack);
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
    }

    // Gives the last frame's encoder back and makes the next one.
    void NextEncoder()
    {
        if (encoder)
            pool->DestroyEncoder(encoder);
        EXPECT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
    }

    // A view of `settings` drawn into the whole target, which starts undefined and ends ready to be
    // copied out.
    void AddTargetView(RenderFrame& frame, const ExtractedScene& scene, const ViewCamera& camera, ViewSettings settings)
    {
        settings.target.texture = target;
        settings.target.initialState = rhi::ResourceState::Undefined;
        settings.target.finalState = rhi::ResourceState::CopySource;
        frame.AddView(scene, camera, settings, targetView, rhi::TextureFormat::RGBA8Unorm, targetWidth, targetHeight);
    }

    // Once the frame has ended: copies the target out, submits the encoder's work, waits for it and
    // puts the target's texels into `pixels` (left alone when the buffer cannot be mapped).
    void SubmitAndReadBack(std::vector<uint8_t>& pixels)
    {
        rhi::BufferTextureCopyRegion region;
        region.width = targetWidth;
        region.height = targetHeight;
        region.depth = 1;
        encoder->CopyTextureToBuffer(target, readBack, region);
        encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
        rhi::CommandBuffer* commands = encoder->Finish();
        EXPECT_NE(commands, nullptr);
        rhi::CommandBuffer* const list[] = {commands};
        ++fenceValue;
        EXPECT_EQ(device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, fenceValue), rhi::kStatusOk);
        EXPECT_TRUE(fence->Wait(fenceValue, rhi::kNoTimeout));
        if (const auto* mapped = static_cast<const uint8_t*>(readBack->Map()))
            pixels.assign(mapped, mapped + targetWidth * targetHeight * 4);
    }

    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    rhi::Texture* target = nullptr;
    rhi::TextureView* targetView = nullptr;
    rhi::Buffer* readBack = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    rhi::Fence* fence = nullptr;
    uint64_t fenceValue = 0;
};

} // namespace foundation::render::test
