/*
 * Exercises the memory and containers that carry render data from extraction to the renderer. An
 * arena hands out frame memory from chunks, a scene holds item pointers plus lights, sky and
 * shadow settings, and a context gives each slot an arena and an item list, later merged into one
 * scene. Most tests fill an object, reset it and fill it again, comparing pointers and allocation
 * counts to show that storage is reused. The counting allocator is declared outside the inner
 * scope, so the last check of such a test runs after the objects are destroyed and finds leaked
 * blocks.
 */
#include "Foundation/Core/ContainersTestSupport.h"
#include "Foundation/Render/ExtractCtx.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
using test::CountingAllocator;

// Every request is repeated in the same order after the reset. The arena walks its chunks in order
// again, so the same sizes and alignments must land on the same addresses.
TEST(FrameArena, ChunkRulesAndReuseAfterReset)
{
    CountingAllocator allocator;
    {
        render::FrameArena arena(allocator);
        EXPECT_EQ(arena.ChunkCount(), 0u);
        // Larger than a chunk: a chunk of exactly its size.
        void* big = arena.Allocate(100000, 8);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(arena.ChunkCount(), 1u);
        EXPECT_EQ(allocator.lastSize, 100000u);
        // The caller asked for 8, yet the chunk is aligned to 16. Chunk alignment is the upper
        // bound for requests, which is why the next test sees an alignment of 32 refused.
        EXPECT_EQ(allocator.lastAlignment, 16u);
        // The next small one starts a further chunk of the minimum size.
        auto* small = static_cast<uint8_t*>(arena.Allocate(24, 8));
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(arena.ChunkCount(), 2u);
        EXPECT_EQ(allocator.lastSize, 65536u);
        // Aligned within the chunk.
        auto* aligned = static_cast<uint8_t*>(arena.Allocate(4, 16));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
        // The 24 bytes end at offset 24, which rounds up to 32 for an alignment of 16. The 4 bytes
        // then leave the offset at 36.
        EXPECT_EQ(aligned, small + 32);
        // What does not fit the rest of the chunk moves on and leaves the tail unused.
        void* tail = arena.Allocate(65500, 8);
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(arena.ChunkCount(), 3u);
        // Taken after the last chunk is made, so any growth during the repeated requests shows up
        // as a difference.
        const int allocations = allocator.allocations;

        arena.Reset();
        EXPECT_EQ(arena.Allocate(100000, 8), big);
        EXPECT_EQ(arena.Allocate(24, 8), small);
        EXPECT_EQ(arena.Allocate(4, 16), aligned);
        EXPECT_EQ(arena.Allocate(65500, 8), tail);
        EXPECT_EQ(allocator.allocations, allocations);
        EXPECT_EQ(arena.ChunkCount(), 3u);

        // An explicitly added chunk keeps its requested size, here 10 bytes, and is not raised to
        // the 65536 minimum that small allocations get.
        EXPECT_TRUE(arena.AddChunk(10));
        EXPECT_EQ(allocator.lastSize, 10u);
        EXPECT_EQ(arena.ChunkCount(), 4u);
    }
    EXPECT_EQ(allocator.Live(), 0);
}

// After each kind of failure a small allocation follows. Its address shows whether the failed
// request moved the offset or dropped the current chunk.
TEST(FrameArena, RefusedOrUnrepresentableRequestsReturnNullAndLeaveTheArenaUsable)
{
    CountingAllocator allocator;
    {
        render::FrameArena arena(allocator);
        allocator.refuse = true;
        EXPECT_EQ(arena.Allocate(16, 8), nullptr);
        EXPECT_FALSE(arena.AddChunk(64));
        // A failed chunk must not be counted, or later allocations would walk into an entry
        // without memory.
        EXPECT_EQ(arena.ChunkCount(), 0u);
        allocator.refuse = false;

        auto* first = static_cast<uint8_t*>(arena.Allocate(16, 8));
        ASSERT_NE(first, nullptr);
        // A request the allocator refuses keeps the current chunk: the next small one follows on.
        allocator.refuse = true;
        // 1048576 bytes cannot fit the current 65536-byte chunk, so this request has to go to the
        // allocator.
        EXPECT_EQ(arena.Allocate(1u << 20, 8), nullptr);
        EXPECT_EQ(arena.ChunkCount(), 1u);
        allocator.refuse = false;
        EXPECT_EQ(arena.Allocate(16, 8), first + 16);

        // Sizes that overflow with their alignment, and alignments a chunk cannot honour.
        const int allocations = allocator.allocations;
        // Adding the offset or the alignment padding to these sizes wraps around 64 bits.
        // Unchecked, the small result would seem to fit the chunk.
        EXPECT_EQ(arena.Allocate(UINT64_MAX, 8), nullptr);
        EXPECT_EQ(arena.Allocate(UINT64_MAX - 4, 8), nullptr);
        EXPECT_EQ(arena.Allocate(16, 32), nullptr);
        // 12 is below the limit of 16 but is not a power of two.
        EXPECT_EQ(arena.Allocate(16, 12), nullptr);
        EXPECT_EQ(allocator.allocations, allocations);
        // An alignment of zero is accepted. The two earlier blocks of 16 bytes end at 32, so this
        // address also shows that the four rejected requests consumed nothing.
        EXPECT_EQ(arena.Allocate(8, 0), first + 32);
        EXPECT_EQ(arena.ChunkCount(), 1u);
    }
    EXPECT_EQ(allocator.Live(), 0);
}

// Called on a fresh scene and again after Reset, so both states are held to the same values. A new
// scene field with a default belongs here too, otherwise a Reset that forgets it goes unnoticed.
void ExpectDefaults(const render::ExtractedScene& scene)
{
    EXPECT_TRUE(scene.IsEmpty());
    EXPECT_EQ(scene.Size(), 0u);
    EXPECT_TRUE(scene.Lights().IsEmpty());
    EXPECT_TRUE(scene.LocalShadowCasters().IsEmpty());
    EXPECT_TRUE(scene.Decals().IsEmpty());
    EXPECT_TRUE(scene.ReflectionProbes().IsEmpty());
    EXPECT_FLOAT_EQ(scene.Ambient().x, 0.03f);
    EXPECT_FLOAT_EQ(scene.Ambient().y, 0.03f);
    EXPECT_FLOAT_EQ(scene.Ambient().z, 0.03f);
    const render::SkySnapshot& sky = scene.Sky();
    EXPECT_EQ(sky.mode, render::SkyMode::Procedural);
    EXPECT_EQ(sky.intensity, 1.0f);
    EXPECT_EQ(sky.texture, nullptr);
    EXPECT_EQ(sky.textureUid, 0u);
    EXPECT_FLOAT_EQ(sky.horizon.z, 0.85f);
    EXPECT_FLOAT_EQ(sky.zenith.y, 0.3f);
    EXPECT_FLOAT_EQ(sky.ground.x, 0.3f);
    EXPECT_FLOAT_EQ(sky.sunAngularSize, 0.5f);
    EXPECT_FLOAT_EQ(sky.turbidity, 3.0f);
    const render::DirectionalShadow& sun = scene.DirectionalShadowData();
    EXPECT_EQ(sun.enabled, 0);
    EXPECT_TRUE(sun.direction == (core::Float3{0, -1, 0}));
    EXPECT_FLOAT_EQ(sun.normalBias, 0.02f);
    EXPECT_FLOAT_EQ(sun.depthBias, 0.0009f);
    EXPECT_EQ(sun.strength, 1.0f);
    EXPECT_EQ(scene.ShadowSettings().shadowDistance, 300.0f);
    EXPECT_EQ(scene.ShadowSettings().shadowCascadeSplit, 0.5f);
    EXPECT_EQ(scene.ShadowSettings().shadowFadeDistance, 40.0f);
    EXPECT_FALSE(scene.HasTime());
    EXPECT_FALSE(scene.HasViewOrigin());
    EXPECT_EQ(scene.TimeSeconds(), 0.0f);
    EXPECT_EQ(scene.SceneSerial(), 0u);
}

TEST(ExtractedScene, ResetRestoresEveryDefault)
{
    CountingAllocator allocator;
    {
        render::ExtractedScene scene(allocator);
        ExpectDefaults(scene);

        // Null is ignored instead of stored, so code that walks Items() meets no null from this
        // path.
        scene.AddExternal(nullptr);
        EXPECT_TRUE(scene.IsEmpty());
        // The item lives in the scene's own arena. Reset hands that memory out again, so the
        // pointer must not be used afterwards.
        auto* mesh = scene.Arena().New<render::MeshRenderData>();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh) % alignof(render::MeshRenderData), 0u);
        scene.AddExternal(mesh);
        scene.AddLight(render::GpuLight{});
        scene.AddLocalShadowCaster(render::LocalShadowCaster{});
        scene.AddDecal(render::DecalInstance{});
        scene.AddReflectionProbe(render::ReflectionProbe{});
        scene.SetAmbient({1, 1, 1});
        render::SkySnapshot sky;
        sky.mode = render::SkyMode::Cubemap;
        scene.SetSky(sky);
        render::DirectionalShadow sun;
        sun.enabled = 1;
        scene.SetDirectionalShadow(sun);
        scene.SetShadowSettings(render::SceneShadowSettings{1, 1, 1});
        scene.SetViewOrigin({1, 2, 3});
        // The current time comes first, then the previous frame's time.
        scene.SetTime(2.0f, 1.5f);
        scene.SetSceneSerial(7);
        EXPECT_EQ(scene.Size(), 1u);
        EXPECT_EQ(scene.Items()[0], mesh);
        EXPECT_TRUE(scene.HasTime());
        EXPECT_EQ(scene.PrevTimeSeconds(), 1.5f);
        EXPECT_TRUE(scene.HasViewOrigin());
        const uint64_t lightCount = scene.Lights().Size();

        scene.Reset();
        ExpectDefaults(scene);
        // Capacities stay: refilling allocates nothing.
        const int allocations = allocator.allocations;
        scene.AddExternal(scene.Arena().New<render::MeshRenderData>());
        scene.AddLight(render::GpuLight{});
        EXPECT_EQ(scene.Lights().Size(), lightCount);
        EXPECT_EQ(allocator.allocations, allocations);
    }
    EXPECT_EQ(allocator.Live(), 0);
}

// Pins the byte layout to four rows of 16 bytes. In the first three, twelve bytes of vector are
// followed by one four-byte scalar, for example position at 0 and range at 12; the last holds four
// scalars. Reordering or inserting a field breaks whatever reads these bytes by offset.
TEST(ExtractedScene, GpuLightLayout)
{
    EXPECT_EQ(sizeof(render::GpuLight), 64u);
    EXPECT_EQ(offsetof(render::GpuLight, position), 0u);
    EXPECT_EQ(offsetof(render::GpuLight, range), 12u);
    EXPECT_EQ(offsetof(render::GpuLight, color), 16u);
    EXPECT_EQ(offsetof(render::GpuLight, intensity), 28u);
    EXPECT_EQ(offsetof(render::GpuLight, direction), 32u);
    EXPECT_EQ(offsetof(render::GpuLight, type), 44u);
    EXPECT_EQ(offsetof(render::GpuLight, cosInner), 48u);
    EXPECT_EQ(offsetof(render::GpuLight, cosOuter), 52u);
    EXPECT_EQ(offsetof(render::GpuLight, shadowIndex), 56u);
    EXPECT_EQ(offsetof(render::GpuLight, shadowStrength), 60u);
}

TEST(RenderContext, SlotsGrowAndMergeInSlotOrder)
{
    CountingAllocator allocator;
    {
        render::RenderContext context(allocator);
        EXPECT_EQ(context.SlotCount(), 0u);
        // Zero slots are raised to one, so slot 0 exists even when no workers are requested.
        context.BeginFrame(0);
        EXPECT_EQ(context.SlotCount(), 1u);

        context.BeginFrame(2);
        EXPECT_EQ(context.SlotCount(), 2u);
        // Addresses are kept to prove later that growing does not move the arenas, since callers
        // may hold references to them.
        render::FrameArena* first = &context.Arena(0);
        render::FrameArena* second = &context.Arena(1);
        auto* a = first->New<render::MeshRenderData>();
        auto* b = first->New<render::MeshRenderData>();
        auto* c = second->New<render::MeshRenderData>();
        ASSERT_TRUE(a && b && c);
        context.Items(0).PushBack(a);
        context.Items(0).PushBack(b);
        context.Items(1).PushBack(c);
        context.Items(1).PushBack(nullptr); // dropped by the merge, as AddExternal drops it

        render::ExtractedScene scene(allocator);
        // An item placed in the scene beforehand shows that the merge appends and does not
        // replace.
        render::RenderData existing;
        scene.AddExternal(&existing);
        context.MergeInto(scene);
        ASSERT_EQ(scene.Size(), 4u);
        EXPECT_EQ(scene.Items()[0], &existing);
        EXPECT_EQ(scene.Items()[1], a);
        EXPECT_EQ(scene.Items()[2], b);
        EXPECT_EQ(scene.Items()[3], c);

        // Growing keeps the first two arenas with their chunks, and resets them.
        context.BeginFrame(4);
        EXPECT_EQ(context.SlotCount(), 4u);
        EXPECT_EQ(&context.Arena(0), first);
        EXPECT_EQ(&context.Arena(1), second);
        EXPECT_EQ(first->ChunkCount(), 1u);
        EXPECT_EQ(second->ChunkCount(), 1u);
        // Getting the address of the first item again proves the arena was rewound, so items of
        // the previous frame are invalid once BeginFrame runs.
        EXPECT_EQ(first->New<render::MeshRenderData>(), a);
        EXPECT_TRUE(context.Items(0).IsEmpty());
        context.Items(3).PushBack(c);
        // Clears the item lists without starting a new frame.
        context.ResetItems();
        EXPECT_TRUE(context.Items(3).IsEmpty());

        // Shrinking keeps the slots but merges only the active ones.
        context.BeginFrame(1);
        context.Items(0).PushBack(a);
        // Slot 2 is still reachable after shrinking to one, but it is inactive, so its item must
        // not appear in the merge.
        context.Items(2).PushBack(c);
        render::ExtractedScene other(allocator);
        context.MergeInto(other);
        ASSERT_EQ(other.Size(), 1u);
        EXPECT_EQ(other.Items()[0], a);
    }
    EXPECT_EQ(allocator.Live(), 0);
}

} // namespace
