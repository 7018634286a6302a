// The pick system on a null device: id hand-out and its wrap, rectangle clamping, the crop of the
// projection, row pitch and texel decoding, and a request's life (queued, recorded, read back,
// taken, cancelled, expired) for one, two and three frames in flight, with the readback filled by
// hand where the GPU would have written it.
#include "Foundation/Render/PickSystem.h"
#include "Foundation/RenderGraph/Graph.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::render {
namespace {

using test::CountingDevice;

// These tests drive the pick system from the CPU alone: a request is queued, passes are declared
// into a graph that is never executed, and BeginFrame moves the request on. Where a request should
// return hits, the test writes texels into the mapped readback between declaring the passes and
// the BeginFrame that decodes them. Most lifecycle tests share a rig that bundles device, graph
// and pick system, and they look into the slots directly to check states that the public calls do
// not tell apart. Clamping, row stride, projection crop and texel decoding are free functions and
// are tested without a rig.
int g_pickOwner = 0;
// Only the address matters: it is the key that ties requests to the view that draws them, so a
// second owner is simply the address of another variable.
const void* const kOwner = &g_pickOwner;

// Does nothing because no pass is executed here, but it has to exist: with a null callback
// DeclarePasses records nothing and returns 0.
void IgnorePickRecord(void*, rhi::RenderPassEncoder&, const core::Float4x4&, const PickRect&, const void*) {}

// Member order matters: picks is declared last, so it is destroyed first and can still release its
// buffers through device.
struct PickRig
{
    explicit PickRig(uint32_t framesInFlight = 2) : picks(core::DefaultAllocator(), device, framesInFlight) {}

    // Returns how many requests were recorded. The graph always restarts at frame 0 here; the
    // frame index that decides when a readback is due comes from picks.BeginFrame, which each test
    // calls itself.
    uint32_t Declare(uint32_t width = 100, uint32_t height = 100, int32_t viewportX = 0, int32_t viewportY = 0)
    {
        graph.BeginFrame(0);
        return picks.DeclarePasses(graph, kOwner, core::Float4x4::Identity(), core::Float4x4::Identity(), width,
                                   height, rhi::TextureFormat::Depth32Float, 0, IgnorePickRecord, nullptr, nullptr,
                                   viewportX, viewportY);
    }
    // The pointer goes into the pick system's own slot array, so fetch it again after a new
    // Request. A recorded request that was cancelled is no longer found by its old id, because its
    // slot's id becomes 0.
    const PickSystem::Slot* SlotOf(uint32_t id) const
    {
        for (const PickSystem::Slot& slot : picks.Slots())
            if (slot.id == id && slot.state != PickSystem::SlotState::Free)
                return &slot;
        return nullptr;
    }
    // Writes texels {a, b} row by row into the readback of a recorded request.
    void Fill(uint32_t id, const std::vector<std::pair<uint32_t, uint32_t>>& texels)
    {
        const PickSystem::Slot* slot = SlotOf(id);
        // A failed ASSERT only leaves Fill, not the calling test, which then goes on with an
        // unfilled readback.
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(slot->readback, nullptr);
        auto* data = static_cast<uint8_t*>(slot->readback->Map());
        // Rows are padded, so texels cannot be copied as one block. With width 2 the stride is
        // 256, and texel 3 goes to row 1, column 1, at byte 256 + 8 = 264.
        const uint32_t stride = PickRowStride(slot->rect.width);
        for (size_t i = 0; i < texels.size(); ++i)
        {
            const uint32_t row = uint32_t(i) / slot->rect.width;
            const uint32_t column = uint32_t(i) % slot->rect.width;
            const uint32_t texel[2] = {texels[i].first, texels[i].second};
            std::memcpy(data + row * stride + column * 8, texel, sizeof(texel));
        }
    }

    CountingDevice device;
    rendergraph::RenderGraph graph{core::DefaultAllocator(), nullptr};
    PickSystem picks;
};

TEST(PickSystemTest, IdsAreNeverZeroAndWrapPastTheLastOne)
{
    PickRig rig;
    // Starts two ids before the wrap, so the third request crosses it. It must get 1, since 0
    // means no request.
    rig.picks.SetNextId(0xFFFFFFFEu);
    EXPECT_EQ(rig.picks.Request(kOwner, {0, 0, 1, 1}), 0xFFFFFFFEu);
    EXPECT_EQ(rig.picks.Request(kOwner, {0, 0, 1, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(rig.picks.Request(kOwner, {0, 0, 1, 1}), 1u);
    EXPECT_EQ(rig.picks.PendingCount(kOwner), 3u);
    // A null owner matches nothing; it is not a wildcard for all owners.
    EXPECT_EQ(rig.picks.PendingCount(nullptr), 0u);
    EXPECT_EQ(rig.picks.PendingTotal(), 3u);
    EXPECT_FALSE(rig.picks.IsPending(0));
    EXPECT_FALSE(rig.picks.IsPending(77));
}

TEST(PickSystemTest, RectanglesClampToTheView)
{
    struct Case
    {
        PickRect rect;
        uint32_t width, height;
        bool ok;
        PickRect clamped;
    };
    // Right and bottom edges are exclusive, so x = 100 in a width of 100 is already outside. The
    // row starting at 95 would end at 115 and keeps 100 - 95 = 5 columns. In the last two rows x +
    // width does not fit in 32 signed bits: the first must still be rejected, and the second,
    // which ends at 2147483648, must cover the whole width.
    const Case cases[] = {
        {{-10, -10, 20, 20}, 100, 100, true, {0, 0, 10, 10}},
        {{100, 0, 5, 5}, 100, 100, false, {100, 0, 5, 5}},
        {{95, 90, 20, 20}, 100, 100, true, {95, 90, 5, 10}},
        {{10, 10, 0, 5}, 100, 100, false, {10, 10, 0, 5}},
        {{10, 10, 5, 5}, 0, 100, false, {10, 10, 5, 5}},
        {{-30, 0, 20, 5}, 100, 100, false, {-30, 0, 20, 5}},
        {{0x7FFFFFF0, 0, 0xFFFFFFFFu, 1}, 100, 100, false, {0x7FFFFFF0, 0, 0xFFFFFFFFu, 1}},
        {{-0x7FFFFFFF, -5, 0xFFFFFFFFu, 10}, 100, 100, true, {0, 0, 100, 5}},
    };
    for (const Case& c : cases)
    {
        // ClampPickRect edits its argument in place, hence the copy. When it returns false the
        // rectangle must come back untouched, which the rejected rows check by repeating their
        // input.
        PickRect rect = c.rect;
        EXPECT_EQ(ClampPickRect(rect, c.width, c.height), c.ok) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(rect.x, c.clamped.x);
        EXPECT_EQ(rect.y, c.clamped.y);
        EXPECT_EQ(rect.width, c.clamped.width);
        EXPECT_EQ(rect.height, c.clamped.height);
    }
}

TEST(PickSystemTest, RowStrideRoundsEightBytesATexelUpTo256)
{
    // 32 texels are exactly 256 bytes and stay at one step; 33 need 264 and move up to 512. Width
    // 0 gives 0, not a minimum of 256.
    for (const auto& [width, stride] : {std::pair{1u, 256u}, {32u, 256u}, {33u, 512u}, {64u, 512u}, {0u, 0u}})
        EXPECT_EQ(PickRowStride(width), stride) << width;
}

TEST(PickSystemTest, TheCropMakesTheRectangleFillClipSpace)
{
    const core::Float4x4 identity = core::Float4x4::Identity();
    // The top-left quarter of a 100 x 100 view: its centre (25, 25) is clip (-0.5, 0.5).
    const core::Float4x4 crop = CropProjectionToRect(identity, {0, 0, 50, 50}, 100, 100);
    // Multiplies a row vector (x, y, 0, 1) by the matrix, so the translation sits in row 3. Here
    // the crop scales by 100 / 50 = 2 and shifts by (1, -1): x = -0.5 becomes -1 + 1 = 0, and the
    // corner x = -1 stays at -1.
    const auto apply = [&](float x, float y) {
        return core::Float2{x * crop.m[0][0] + y * crop.m[1][0] + crop.m[3][0],
                            x * crop.m[0][1] + y * crop.m[1][1] + crop.m[3][1]};
    };
    const core::Float2 centre = apply(-0.5f, 0.5f);
    EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-6f);
    const core::Float2 corner = apply(-1.0f, 1.0f);
    EXPECT_NEAR(corner.x, -1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    // A rectangle without width has no usable scale, so the projection must come back bit for bit.
    const core::Float4x4 same = CropProjectionToRect(identity, {0, 0, 0, 5}, 100, 100);
    EXPECT_EQ(std::memcmp(&same, &identity, sizeof(identity)), 0);
}

TEST(PickSystemTest, DecodingKeepsDistinctNonZeroIdsInFirstSeenOrder)
{
    struct Case
    {
        std::vector<uint32_t> words; // pairs
        uint32_t width, height, stride;
        std::vector<std::pair<uint32_t, uint32_t>> hits;
    };
    // The first word of a texel is the id plus one, so 5 decodes to id 4 and 0 means nothing was
    // drawn there, whatever the second word holds. Hits are distinct as pairs: {3, 1} and {3, 2}
    // both stay, while the second {3, 1} is dropped.
    const Case cases[] = {
        {{5, 0, 5, 0}, 2, 1, 16, {{4, 0}}},
        {{0, 7, 0, 7}, 2, 1, 16, {}},
        {{3, 1, 3, 2, 9, 0, 3, 1}, 2, 2, 16, {{2, 1}, {2, 2}, {8, 0}}},
        // Only `width` texels of each padded row count.
        {{1, 0, 6, 6, 2, 0, 6, 6}, 1, 2, 16, {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases)
    {
        core::Array<PickHit> out;
        // A stale entry that must be gone afterwards: decoding replaces the array's contents
        // instead of appending.
        out.PushBack(PickHit{99, 99});
        DecodePickTexels(reinterpret_cast<const uint8_t*>(c.words.data()), c.width, c.height, c.stride, out);
        ASSERT_EQ(out.Size(), c.hits.size());
        for (size_t i = 0; i < c.hits.size(); ++i)
        {
            EXPECT_EQ(out[i].id, c.hits[i].first);
            EXPECT_EQ(out[i].sub, c.hits[i].second);
        }
    }
    core::Array<PickHit> out;
    out.PushBack(PickHit{1, 1});
    DecodePickTexels(nullptr, 2, 2, 16, out);
    EXPECT_EQ(out.Size(), 0u);
}

// Recorded in one frame, a request is read back only once the frames in flight have all turned
// over, also with one frame in flight, where every frame has the same index.
TEST(PickSystemTest, ARecordedRequestIsReadBackAfterTheFramesInFlight)
{
    for (const uint32_t framesInFlight : {1u, 2u, 3u})
    {
        PickRig rig(framesInFlight);
        rig.picks.BeginFrame(0);
        // Four of the six columns lie left of the view, so the stored rectangle is 2 x 3 and the
        // readback needs three rows of 256 bytes.
        const uint32_t id = rig.picks.Request(kOwner, {-4, 10, 6, 3});
        EXPECT_EQ(rig.Declare(), 1u);
        const PickSystem::Slot* slot = rig.SlotOf(id);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->state, PickSystem::SlotState::Recorded);
        EXPECT_EQ(slot->rect.x, 0);
        EXPECT_EQ(slot->rect.width, 2u);
        EXPECT_EQ(slot->readbackSize, 256u * 3);
        EXPECT_EQ(rig.graph.PassCount(), 2u);
        // The pending counts cover queued requests only. A recorded one has left them, although
        // IsPending stays true until its readback.
        EXPECT_EQ(rig.picks.PendingTotal(), 0u);
        // Two texels per row over three rows. {0, 9} is background, and the repeats of {42, 3}
        // collapse, leaving ids 41 and 6 in that order.
        rig.Fill(id, {{0, 0}, {42, 3}, {42, 3}, {0, 9}, {7, 1}, {42, 3}});
        PickResult result;
        // Runs framesInFlight - 1 times, so not at all for one frame in flight; there the very
        // next BeginFrame(0) must deliver the result.
        for (uint32_t frame = 1; frame < framesInFlight; ++frame)
        {
            rig.picks.BeginFrame(frame % framesInFlight);
            EXPECT_TRUE(rig.picks.IsPending(id)) << framesInFlight;
            EXPECT_FALSE(rig.picks.TryTakeResult(id, result));
        }
        rig.picks.BeginFrame(0);
        EXPECT_FALSE(rig.picks.IsPending(id)) << framesInFlight;
        ASSERT_TRUE(rig.picks.TryTakeResult(id, result));
        EXPECT_EQ(result.requestId, id);
        EXPECT_EQ(result.resolved, 1);
        ASSERT_EQ(result.hits.Size(), 2u);
        EXPECT_EQ(result.hits[0].id, 41u);
        EXPECT_EQ(result.hits[0].sub, 3u);
        EXPECT_EQ(result.hits[1].id, 6u);
        // A result can be taken once; taking it releases the slot.
        EXPECT_FALSE(rig.picks.TryTakeResult(id, result));
        // The freed slot and its buffer serve the next request.
        const uint32_t next = rig.picks.Request(kOwner, {0, 0, 1, 1});
        EXPECT_EQ(rig.picks.Slots().Size(), 1u);
        EXPECT_EQ(rig.Declare(), 1u);
        EXPECT_EQ(rig.device.buffersCreated, 1);
        EXPECT_TRUE(rig.picks.IsPending(next));
    }
}

TEST(PickSystemTest, CancellingARecordedRequestKeepsItsSlotUntilTheReadback)
{
    PickRig rig(2);
    rig.picks.BeginFrame(0);
    const uint32_t recorded = rig.picks.Request(kOwner, {0, 0, 4, 4});
    ASSERT_EQ(rig.Declare(), 1u);
    const uint32_t queued = rig.picks.Request(kOwner, {0, 0, 4, 4});
    // The queued request's slot is free at once. The recorded one's buffer may still be written by
    // the GPU, so its slot only loses its id and stays out of reuse until its frame index comes
    // round again.
    rig.picks.Cancel(kOwner);
    EXPECT_FALSE(rig.picks.IsPending(recorded));
    EXPECT_FALSE(rig.picks.IsPending(queued));
    ASSERT_EQ(rig.picks.Slots().Size(), 2u);
    EXPECT_EQ(rig.picks.Slots()[0].state, PickSystem::SlotState::Recorded);
    EXPECT_EQ(rig.picks.Slots()[0].id, 0u);
    EXPECT_EQ(rig.picks.Slots()[1].state, PickSystem::SlotState::Free);
    rig.picks.BeginFrame(1);
    EXPECT_EQ(rig.picks.Slots()[0].state, PickSystem::SlotState::Recorded);
    rig.picks.BeginFrame(0);
    EXPECT_EQ(rig.picks.Slots()[0].state, PickSystem::SlotState::Free);
    PickResult result;
    EXPECT_FALSE(rig.picks.TryTakeResult(recorded, result));
}

TEST(PickSystemTest, AnUnrenderedRequestExpiresAfter33Frames)
{
    PickRig rig(2);
    const uint32_t id = rig.picks.Request(kOwner, {0, 0, 1, 1});
    // No passes are declared, so the request only ages. It survives 32 BeginFrame calls and the
    // 33rd finishes it.
    for (uint32_t frame = 0; frame < 32; ++frame)
        rig.picks.BeginFrame(frame % 2);
    EXPECT_TRUE(rig.picks.IsPending(id));
    rig.picks.BeginFrame(0);
    EXPECT_FALSE(rig.picks.IsPending(id));
    PickResult result;
    ASSERT_TRUE(rig.picks.TryTakeResult(id, result));
    // Unresolved tells the caller that nothing was looked at, unlike a resolved result with no
    // hits, which means empty space.
    EXPECT_EQ(result.resolved, 0);
    EXPECT_EQ(result.hits.Size(), 0u);
}

// Requests that cannot be drawn finish at once: resolved with no hits for an empty view or a
// rectangle outside it, unresolved when the readback cannot be made. A view that starts inside
// its target moves the rectangle by its origin.
TEST(PickSystemTest, UndrawableRequestsFinishAndTheViewportOriginMovesTheRectangle)
{
    struct Case
    {
        const char* name;
        PickRect rect;
        uint32_t width;
        int32_t viewportX, viewportY;
        bool refuseBuffers;
        PickSystem::SlotState state;
        uint8_t resolved;
        PickRect stored;
    };
    using State = PickSystem::SlotState;
    // With the viewport at (100, 50), x = 110 and y = 55 become 10 and 5. In the last row x = 90
    // becomes -10 and four columns end at -6, outside the view. The recorded row has resolved 0
    // because its readback has not happened yet.
    const Case cases[] = {
        {"empty view", {0, 0, 4, 4}, 0, 0, 0, false, State::Finished, 1, {}},
        {"outside", {200, 0, 4, 4}, 100, 0, 0, false, State::Finished, 1, {}},
        {"no buffer", {0, 0, 4, 4}, 100, 0, 0, true, State::Finished, 0, {}},
        {"offset view", {110, 55, 4, 4}, 100, 100, 50, false, State::Recorded, 0, {10, 5, 4, 4}},
        {"left of the view", {90, 55, 4, 4}, 100, 100, 50, false, State::Finished, 1, {}},
    };
    for (const Case& c : cases)
    {
        PickRig rig(2);
        // Set before the request is made, so that the readback buffer cannot be created at any
        // later step.
        rig.device.refuseBuffers = c.refuseBuffers;
        const uint32_t id = rig.picks.Request(kOwner, c.rect);
        rig.Declare(c.width, 100, c.viewportX, c.viewportY);
        const PickSystem::Slot* slot = rig.SlotOf(id);
        ASSERT_NE(slot, nullptr) << c.name;
        EXPECT_EQ(slot->state, c.state) << c.name;
        EXPECT_EQ(slot->resolved, c.resolved) << c.name;
        if (c.state == State::Recorded)
        {
            EXPECT_EQ(slot->rect.x, c.stored.x) << c.name;
            EXPECT_EQ(slot->rect.y, c.stored.y) << c.name;
        }
        else
            EXPECT_EQ(rig.graph.PassCount(), 0u) << c.name;
    }
}

TEST(PickSystemTest, OnlyTheOwnersRequestsAreDrawnAndTheSystemFreesItsBuffers)
{
    // Lives outside the inner scope so that its buffer count can still be read after the pick
    // system is destroyed.
    CountingDevice device;
    {
        PickSystem picks(core::DefaultAllocator(), device, 2);
        rendergraph::RenderGraph graph(core::DefaultAllocator(), nullptr);
        int other = 0;
        const uint32_t mine = picks.Request(kOwner, {0, 0, 2, 2});
        const uint32_t theirs = picks.Request(&other, {0, 0, 2, 2});
        graph.BeginFrame(0);
        // Without a callback nothing is recorded and the request stays queued, which is why the
        // next call can still draw it.
        EXPECT_EQ(picks.DeclarePasses(graph, kOwner, core::Float4x4::Identity(), core::Float4x4::Identity(), 10, 10,
                                      rhi::TextureFormat::Depth32Float, 0, nullptr, nullptr, nullptr),
                  0u);
        EXPECT_EQ(picks.DeclarePasses(graph, kOwner, core::Float4x4::Identity(), core::Float4x4::Identity(), 10, 10,
                                      rhi::TextureFormat::Depth32Float, 0, IgnorePickRecord, nullptr, nullptr),
                  1u);
        EXPECT_TRUE(picks.IsPending(mine));
        EXPECT_EQ(picks.PendingCount(&other), 1u);
        EXPECT_TRUE(picks.IsPending(theirs));
        // Two requests exist but only one buffer: it is created when a request is recorded, and
        // the other owner's is still queued.
        EXPECT_EQ(device.liveBuffers, 1);
    }
    EXPECT_EQ(device.liveBuffers, 0);
}

} // namespace
} // namespace foundation::render
