// The retire-queue and uniform-ring scenarios, written once over any device so that the null
// device and the Vulkan device run the same cases. `live` reports the device's live object count,
// or -1 where the device cannot count.
#pragma once

#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace foundation::render::test {

inline rhi::Buffer* MakeUniformBuffer(rhi::Device& device, uint64_t size = 256)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = rhi::BufferUsage::Uniform;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = u8"test.buffer";
    rhi::Buffer* buffer = nullptr;
    EXPECT_EQ(device.CreateBuffer(desc, buffer), rhi::kStatusOk);
    return buffer;
}

inline void RunRetireDelayScenario(rhi::Device& device, const std::function<int()>& live)
{
    struct Case
    {
        int32_t framesInFlight;
        int32_t delay;
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 3}, Case{3, 4}})
    {
        GpuRetireQueue queue;
        queue.Initialize(&device, c.framesInFlight);
        EXPECT_EQ(queue.Delay(), c.delay) << c.framesInFlight;
        const int before = live();
        queue.Retire(MakeUniformBuffer(device));
        queue.Retire(static_cast<rhi::Buffer*>(nullptr));
        queue.Retire(static_cast<rhi::BindGroup*>(nullptr));
        EXPECT_EQ(queue.PendingCount(), 1u);
        for (int32_t tick = 1; tick < c.delay; ++tick)
        {
            queue.Tick();
            EXPECT_EQ(queue.PendingCount(), 1u) << "survives tick " << tick << " of " << c.delay;
            if (before >= 0)
            {
                EXPECT_EQ(live(), before + 1);
            }
        }
        queue.Tick();
        EXPECT_EQ(queue.PendingCount(), 0u) << "gone on tick " << c.delay;
        if (before >= 0)
        {
            EXPECT_EQ(live(), before);
        }
    }

    // Entries keep their order and each leaves on its own tick; Flush takes the rest at once.
    GpuRetireQueue queue;
    queue.Initialize(&device, 2);
    const int start = live();
    queue.Retire(MakeUniformBuffer(device));
    queue.Tick();
    queue.Retire(MakeUniformBuffer(device));
    queue.Retire(MakeUniformBuffer(device));
    queue.Tick();
    queue.Tick(); // the first one's third tick
    EXPECT_EQ(queue.PendingCount(), 2u);
    queue.Flush();
    EXPECT_EQ(queue.PendingCount(), 0u);
    if (start >= 0)
    {
        EXPECT_EQ(live(), start);
    }
}

inline void RunUniformRingScenario(rhi::Device& device, const std::function<int()>& live)
{
    const int start = live();
    GpuRetireQueue queue;
    queue.Initialize(&device, 2);
    {
        DynamicUniformRing ring(device, 2, 256, rhi::BufferUsage::Uniform, u8"test.ring");
        EXPECT_EQ(ring.Buffer(), nullptr);
        ring.SetRetireQueue(&queue);
        ASSERT_TRUE(ring.Reserve(4));
        EXPECT_EQ(ring.Generation(), 1u);
        EXPECT_EQ(ring.ByteCapacity(), 2u * 4u * 256u);

        // Frame index 5 with two frames in flight is region 1: slots 4 to 7.
        ring.BeginFrame(5);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const DynamicUniformRing::Allocation a = ring.Allocate();
            ASSERT_EQ(a.ok, 1);
            EXPECT_EQ(a.slot, 4 + k);
            EXPECT_EQ(a.offset, (4 + k) * 256u);
            ASSERT_NE(a.data, nullptr);
            std::memset(a.data, int(k + 1), 256);
        }
        const DynamicUniformRing::Allocation fifth = ring.Allocate();
        EXPECT_EQ(fifth.ok, 0);
        EXPECT_EQ(fifth.data, nullptr);
        EXPECT_EQ(fifth.slot, 0u);
        EXPECT_TRUE(ring.IsMappedThisFrame());
        ring.EndFrame();
        EXPECT_FALSE(ring.IsMappedThisFrame());
        EXPECT_EQ(ring.Allocate().ok, 0) << "no frame open";

        // Ranges: zero fails; three with two left fails and takes nothing.
        ring.BeginFrame(0);
        EXPECT_EQ(ring.AllocateRange(0).ok, 0);
        EXPECT_EQ(ring.AllocateRange(2).slot, 0u);
        EXPECT_EQ(ring.AllocateRange(3).ok, 0);
        EXPECT_EQ(ring.FrameAllocatedSlots(), 2u);
        EXPECT_EQ(ring.AllocateRange(2).slot, 2u);
        ring.EndFrame();

        // A smaller request keeps buffer and generation.
        rhi::Buffer* first = ring.Buffer();
        EXPECT_TRUE(ring.Reserve(2));
        EXPECT_EQ(ring.Buffer(), first);
        EXPECT_EQ(ring.Generation(), 1u);

        // Growing while frames are in flight retires the old buffer: it outlives the delay.
        const int beforeGrow = live();
        ring.BeginFrame(1);
        EXPECT_EQ(ring.Allocate().ok, 1);
        ring.EndFrame();
        ASSERT_TRUE(ring.Reserve(16));
        EXPECT_NE(ring.Buffer(), nullptr);
        EXPECT_EQ(ring.Generation(), 2u);
        EXPECT_EQ(ring.SlotsPerFrame(), 16u);
        EXPECT_EQ(queue.PendingCount(), 1u);
        if (beforeGrow >= 0)
        {
            EXPECT_EQ(live(), beforeGrow + 1) << "old and new buffer both alive";
        }
        queue.Tick();
        queue.Tick();
        EXPECT_EQ(queue.PendingCount(), 1u);
        if (beforeGrow >= 0)
        {
            EXPECT_EQ(live(), beforeGrow + 1);
        }
        queue.Tick();
        EXPECT_EQ(queue.PendingCount(), 0u);
        if (beforeGrow >= 0)
        {
            EXPECT_EQ(live(), beforeGrow);
        }

        ring.BeginFrame(2);
        const DynamicUniformRing::Allocation a = ring.Allocate();
        EXPECT_EQ(a.slot, 0u);
        ring.EndFrame();
    }
    queue.Flush();
    if (start >= 0)
    {
        EXPECT_EQ(live(), start) << "nothing of the helpers left after Flush";
    }
}

} // namespace foundation::render::test
