/*
 * Checks deferred destruction, the per-frame uniform ring, the chunked buffer pool and the bind
 * group cache without a real GPU. The first three run on a device that counts its live objects, so
 * a leak or an early destroy shows up as a wrong number. Two tests only pass that count to the
 * shared scenarios; the others cover failure paths, overflow, alignment and entries held without a
 * device. The cache test needs no device at all and works on pointer values alone.
 */
#include "Foundation/Render/GpuResources.h"

#include "FrameTestSupport.h"
#include "GpuResourceScenarios.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
using render::test::CountingDevice;

TEST(GpuRetireQueue, DelaysOnTheNullDevice)
{
    CountingDevice device;
    render::test::RunRetireDelayScenario(device, [&] { return device.Live(); });
    // The scenario compares with its own starting count; this checks the absolute count once its
    // queues and ring are gone.
    EXPECT_EQ(device.Live(), 0);
}

TEST(GpuRetireQueue, RetiresEveryKindAndKeepsEntriesWithoutADevice)
{
    CountingDevice device;
    rhi::Texture* texture = nullptr;
    rhi::TextureDesc textureDesc;
    textureDesc.width = textureDesc.height = 4;
    ASSERT_EQ(device.CreateTexture(textureDesc, texture), rhi::kStatusOk);
    rhi::TextureView* view = nullptr;
    ASSERT_EQ(device.CreateTextureView(texture, {}, view), rhi::kStatusOk);
    rhi::BindGroup* group = nullptr;
    ASSERT_EQ(device.CreateBindGroup({}, group), rhi::kStatusOk);
    rhi::Sampler* sampler = nullptr;
    ASSERT_EQ(device.CreateSampler({}, sampler), rhi::kStatusOk);
    rhi::RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device.CreateRenderPipeline({}, pipeline), rhi::kStatusOk);
    EXPECT_EQ(device.Live(), 5);

    // Without a device Tick does nothing, not even count down.
    render::GpuRetireQueue unbound;
    // The view goes in ahead of the texture it was made from, so a queue that destroys its entries
    // in order never leaves a view on a dead texture.
    unbound.Retire(view);
    unbound.Retire(texture);
    unbound.Retire(group);
    unbound.Retire(sampler);
    unbound.Retire(pipeline);
    for (int i = 0; i < 5; ++i)
        unbound.Tick();
    EXPECT_EQ(unbound.PendingCount(), 5u);
    EXPECT_EQ(device.Live(), 5);

    // Both queues now hold the same five pointers. Only this one has a device, so each object is
    // still destroyed exactly once.
    render::GpuRetireQueue queue;
    // One frame in flight gives a delay of 2: the first Tick must leave all five alive and the
    // second must destroy them.
    queue.Initialize(&device, 1);
    queue.Retire(view);
    queue.Retire(texture);
    queue.Retire(group);
    queue.Retire(sampler);
    queue.Retire(pipeline);
    queue.Tick();
    EXPECT_EQ(device.Live(), 5);
    queue.Tick();
    EXPECT_EQ(device.Live(), 0);
    EXPECT_EQ(queue.PendingCount(), 0u);

    // The objects behind these entries are already gone through the other queue, so the pointers
    // must be dropped without being used.
    unbound.Flush(); // only forgets them
    EXPECT_EQ(unbound.PendingCount(), 0u);
}

TEST(DynamicUniformRing, SlotsRangesAndGrowthOnTheNullDevice)
{
    CountingDevice device;
    render::test::RunUniformRingScenario(device, [&] { return device.Live(); });
    EXPECT_EQ(device.Live(), 0);
}

TEST(DynamicUniformRing, FailuresLeaveNoBuffer)
{
    CountingDevice device;
    {
        render::DynamicUniformRing ring(device, 0, 64, rhi::BufferUsage::Uniform, u8"test.ring");
        // A refused creation must leave the ring without a buffer but still usable: a frame can
        // open and close, and Allocate reports failure.
        device.refuseBuffers = true;
        EXPECT_FALSE(ring.Reserve(4));
        EXPECT_EQ(ring.Buffer(), nullptr);
        ring.BeginFrame(0);
        EXPECT_EQ(ring.Allocate().ok, 0);
        ring.EndFrame();
        device.refuseBuffers = false;
        ASSERT_TRUE(ring.Reserve(0)); // at least one slot
        EXPECT_EQ(ring.SlotsPerFrame(), 1u);
        EXPECT_EQ(ring.ByteCapacity(), 64u); // frames in flight 0 counts as 1
        // Without a retire queue the old buffer goes at once.
        ASSERT_TRUE(ring.Reserve(3));
        // Growing from 1 to 3 slots creates a second buffer, so a count of one means the first has
        // already been destroyed.
        EXPECT_EQ(device.liveBuffers, 1);
    }
    EXPECT_EQ(device.liveBuffers, 0);

    // 2 frames x 4 slots x (2^63 - 1) bytes is 2^66 - 8, far past 64 bits.
    render::DynamicUniformRing huge(device, 2, std::numeric_limits<uint64_t>::max() / 2, rhi::BufferUsage::Uniform,
                                    u8"test.ring");
    EXPECT_FALSE(huge.Reserve(4)) << "a byte size that overflows is refused";
    // The two are those of Reserve(0) and Reserve(3); neither the refused request nor the
    // overflowing one adds to the count.
    EXPECT_EQ(device.buffersCreated, 2);
}

TEST(GpuBufferPool, ChunksAndAlignment)
{
    CountingDevice device;
    render::GpuBufferPool pool(device, rhi::BufferUsage::Vertex, 1024, u8"test.pool");
    EXPECT_EQ(pool.Allocate(0, 4).ok, 0);
    EXPECT_EQ(pool.ChunkCount(), 0u);

    const render::GpuBufferPool::Allocation a = pool.Allocate(100, 16);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(a.offset, 0u);
    // The first 100 bytes are taken, and the next multiple of 64 is 128.
    const render::GpuBufferPool::Allocation b = pool.Allocate(10, 64);
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(b.offset, 128u);
    EXPECT_EQ(pool.ChunkCount(), 1u);

    // Larger than a chunk: a chunk of exactly that size; the next small one that does not fit starts another.
    const render::GpuBufferPool::Allocation big = pool.Allocate(5000, 4);
    ASSERT_EQ(big.ok, 1);
    EXPECT_EQ(big.offset, 0u);
    EXPECT_EQ(big.buffer->GetSize(), 5000u);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    // The first chunk has only 138 of its 1024 bytes in use, yet a third chunk appears: the pool
    // does not go back to earlier chunks.
    const render::GpuBufferPool::Allocation small = pool.Allocate(8, 4);
    EXPECT_EQ(small.offset, 0u);
    EXPECT_NE(small.buffer, big.buffer);
    EXPECT_EQ(small.buffer->GetSize(), 1024u);
    EXPECT_EQ(pool.ChunkCount(), 3u);

    // A size whose alignment would overflow fails without making a chunk.
    const int created = device.buffersCreated;
    // 2^64 - 3 rounded up to a multiple of 16 is 2^64, which wraps to 0 and would look like a tiny
    // request.
    EXPECT_EQ(pool.Allocate(std::numeric_limits<uint64_t>::max() - 2, 16).ok, 0);
    EXPECT_EQ(device.buffersCreated, created);
    EXPECT_EQ(pool.ChunkCount(), 3u);

    // The added chunk becomes the current one: the next 64 bytes start at its offset 0, although
    // the chunk before it still had room.
    EXPECT_TRUE(pool.AddChunk(64));
    EXPECT_EQ(pool.Allocate(64, 1).offset, 0u);
    EXPECT_EQ(pool.ChunkCount(), 4u);
    pool.Clear();
    EXPECT_EQ(pool.ChunkCount(), 0u);
    EXPECT_EQ(device.liveBuffers, 0);
}

TEST(BindGroupCache, HandsBackStaleGroups)
{
    // Made-up addresses are enough because the cache only stores and compares them; nothing here
    // may dereference one.
    auto* viewA = reinterpret_cast<rhi::TextureView*>(uintptr_t(0x100));
    auto* viewB = reinterpret_cast<rhi::TextureView*>(uintptr_t(0x200));
    auto* group = reinterpret_cast<rhi::BindGroup*>(uintptr_t(0x300));
    render::BindGroupCache<3> cache;
    render::BindGroupInputs<3> inputs;
    inputs.views[0] = viewA;
    inputs.views[1] = viewB;
    inputs.generations[0] = 7;
    // Starts as non-null so that the miss below is seen to clear it.
    rhi::BindGroup* stale = group;
    EXPECT_EQ(cache.Find(viewA, inputs, stale), nullptr);
    EXPECT_EQ(stale, nullptr);

    cache.Insert(viewA, group, inputs);
    EXPECT_EQ(cache.Find(viewA, inputs, stale), group);
    EXPECT_EQ(stale, nullptr);

    struct Case
    {
        const char* what;
        void (*change)(render::BindGroupInputs<3>&);
    };
    const Case cases[] = {
        {"another generation", [](render::BindGroupInputs<3>& i) { i.generations[0] = 8; }},
        {"another view", [](render::BindGroupInputs<3>& i) { i.views[2] = i.views[0]; }},
        {"another extra identity", [](render::BindGroupInputs<3>& i) { i.extra[1] = 1; }},
    };
    for (const Case& c : cases)
    {
        // Inserted anew for each case, because a lookup with changed inputs removes the entry and
        // hands its group to the caller.
        cache.Insert(viewA, group, inputs);
        render::BindGroupInputs<3> changed = inputs;
        c.change(changed);
        EXPECT_EQ(cache.Find(viewA, changed, stale), nullptr) << c.what;
        EXPECT_EQ(stale, group) << c.what;
        EXPECT_EQ(cache.Size(), 0u) << c.what;
    }

    // A null group never matches, and comes back as a null stale group.
    cache.Insert(viewA, nullptr, inputs);
    stale = group;
    EXPECT_EQ(cache.Find(viewA, inputs, stale), nullptr);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(cache.Size(), 0u);

    int destroyed = 0;
    cache.Insert(viewA, group, inputs);
    // The same group under two keys: DestroyAll calls back once per entry, not once per distinct
    // group.
    cache.Insert(viewB, group, inputs);
    cache.DestroyAll([&](rhi::BindGroup*) { ++destroyed; });
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(cache.Size(), 0u);
}

} // namespace
