// The full-screen pass building blocks on the counting null device: generation keys, the
// linear-storage formats, the history pair across a resize and its slot rules, and the retire
// list's ageing by frames rendered.
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/GpuResources.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>
#include <iterator>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace fs = foundation::render::fullscreen;
using render::test::CountingDevice;

TEST(FullscreenKeys, MixGenerationsWithTheWrappingPrime)
{
    // The two-input form leaves the first generation unmultiplied, 3 ^ (5 * P), while the longer
    // forms multiply after every xor, so a two-input key is not a prefix of a three-input one. The
    // products are unsigned and wrap modulo 2^64: ~0ull * P comes out as 2^64 - P, which a clamped
    // product would not give.
    constexpr uint64_t P = 0x100000001B3ull;
    struct Case
    {
        uint64_t got;
        uint64_t expected;
    };
    const Case cases[] = {
        {fs::GenerationKey(3, 5), 3 ^ (5 * P)},
        {fs::GenerationKey(3, 5, 7), (((3 ^ 5) * P) ^ 7) * P},
        {fs::GenerationKey(3, 5, 7, 11), (((((3 ^ 5) * P) ^ 7) * P) ^ 11) * P},
        // Wraps instead of saturating.
        {fs::GenerationKey(0, ~0ull), ~0ull * P},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    // A bumped generation of any input changes the key.
    EXPECT_NE(fs::GenerationKey(1, 2, 3), fs::GenerationKey(1, 2, 4));
    EXPECT_NE(fs::GenerationKey(1, 2), fs::GenerationKey(1, 3));
}

TEST(FullscreenFormats, LinearStorageIsExactlyTheFloatAndSrgbFormats)
{
    const uint32_t linear[] = {7, 14, 17, 19, 24, 27, 31, 34, 39, 47, 49, 51, 59, 61, 63, 65, 67};
    uint32_t found = 0;
    // The scan runs four values past the format count, so numbers outside the enum are classified
    // too and must come out as not linear unless the table names them. The count at the end
    // catches a table entry that the loop did not reach.
    for (uint32_t value = 0; value < rhi::kTextureFormatCount + 4; ++value)
    {
        bool expected = false;
        for (const uint32_t l : linear)
            expected |= l == value;
        EXPECT_EQ(fs::IsLinearStorageFormat(static_cast<rhi::TextureFormat>(value)), expected) << value;
        found += expected;
    }
    EXPECT_EQ(found, std::size(linear));
}

TEST(FullscreenRecipes, SamplersAndLayoutEntriesFollowTheConventions)
{
    const rhi::SamplerDesc point = fs::PointSamplerDesc(u8"p");
    EXPECT_EQ(point.minFilter, rhi::FilterMode::Nearest);
    EXPECT_EQ(point.mipmapFilter, rhi::MipmapFilterMode::Nearest);
    EXPECT_EQ(point.addressModeW, rhi::AddressMode::ClampToEdge);
    EXPECT_EQ(point.lodMaxClamp, 1000.0f);
    EXPECT_FALSE(point.compare.HasValue());
    const rhi::SamplerDesc linear = fs::LinearSamplerDesc();
    EXPECT_EQ(linear.magFilter, rhi::FilterMode::Linear);
    EXPECT_EQ(linear.mipmapFilter, rhi::MipmapFilterMode::Linear);
    EXPECT_EQ(linear.addressModeU, rhi::AddressMode::ClampToEdge);

    // Left out, the flag means filterable. In the WebGPU binding model that these names follow, an
    // unfilterable texture cannot be sampled through a filtering sampler, so a caller that passes
    // true for such a texture has to pass it for the sampler as well.
    EXPECT_EQ(fs::TextureEntry(2).sampleType, rhi::TextureSampleType::Float);
    EXPECT_EQ(fs::TextureEntry(2, true).sampleType, rhi::TextureSampleType::UnfilterableFloat);
    EXPECT_EQ(fs::TextureEntry(2).visibility, rhi::ShaderStage::Fragment);
    EXPECT_TRUE(fs::SamplerEntry(0, true).nonFiltering);
    EXPECT_FALSE(fs::SamplerEntry(0).nonFiltering);
}

class FullscreenHistoryTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Destroying a history hands its textures and views to the queue, so the live count
        // reaches zero after the flush and not before it. A history that was never ensured holds
        // nothing, which is why the loop can cover every slot, even after a test that did not
        // initialize the queue.
        for (fs::ViewHistory& history : histories)
            fs::DestroyHistory(device, &queue, history);
        queue.Flush();
        EXPECT_EQ(device.Live(), 0);
    }

    // Members are destroyed in reverse order, so the device outlives the queue that points at it.
    CountingDevice device;
    render::GpuRetireQueue queue;
    fs::ViewHistory histories[fs::kHistorySlots];
    const fs::HistoryFormat format{rhi::TextureFormat::RGBA16Float, u8"test.history"};
};

TEST_F(FullscreenHistoryTest, TheFirstFrameAfterAResizeSeesNoHistoryAndTheOldPairWaitsForItsFrames)
{
    queue.Initialize(&device, 2);
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    fs::ViewHistory& history = histories[0];

    ASSERT_TRUE(fs::EnsureHistory(device, &queue, history, format, 64, 32));
    EXPECT_EQ(fs::ImportHistory(graph, history, u8"h.prev", u8"h.cur").historyValid, 0.0f);
    fs::AdvanceHistory(history);
    // The same format and size keep the pair: two textures are still live at the end of this
    // frame, and what frame one wrote counts as valid history.
    ASSERT_TRUE(fs::EnsureHistory(device, &queue, history, format, 64, 32));
    const fs::HistoryHandles second = fs::ImportHistory(graph, history, u8"h.prev", u8"h.cur");
    EXPECT_EQ(second.historyValid, 1.0f);
    // Frame two reads texture 0 (written by frame one) and writes texture 1.
    EXPECT_EQ(history.states[0], static_cast<uint32_t>(rhi::ResourceState::ShaderRead));
    // The graph is never compiled in this test, so these states are recorded by the history calls
    // themselves, not by running a pass.
    EXPECT_EQ(history.states[1], static_cast<uint32_t>(rhi::ResourceState::RenderTarget));
    fs::AdvanceHistory(history);
    EXPECT_EQ(device.liveTextures, 2);

    // A resize: the old pair goes to the queue (frames in flight may sample it), a new one starts.
    ASSERT_TRUE(fs::EnsureHistory(device, &queue, history, format, 128, 64));
    // The four entries are the two old textures and their two views. They stay live beside the new
    // pair, hence four textures until the queue has ticked through its delay.
    EXPECT_EQ(queue.PendingCount(), 4u);
    EXPECT_EQ(device.liveTextures, 4);
    // New textures have no earlier state, so the recorded states must return to 0; kept values
    // would describe the old pair.
    EXPECT_EQ(history.states[0], 0u);
    EXPECT_EQ(history.current, 0u);
    EXPECT_EQ(fs::ImportHistory(graph, history, u8"h.prev", u8"h.cur").historyValid, 0.0f);
    for (int32_t i = 0; i < queue.Delay(); ++i)
        queue.Tick();
    EXPECT_EQ(device.liveTextures, 2);
    EXPECT_EQ(history.width, 128u);
}

TEST_F(FullscreenHistoryTest, SlotEightIsNotAHistorySlotAndInvalidatingItChangesNothing)
{
    for (fs::ViewHistory& history : histories)
        history.valid = true;
    // Slots out of range are ignored, not wrapped. Masking with 7 would turn 8 into slot 0 and
    // 0xFFFFFFFF into slot 7, and a view without a history would then clear another view's.
    fs::InvalidateHistory(histories, 8);
    fs::InvalidateHistory(histories, 0xFFFFFFFFu);
    for (const fs::ViewHistory& history : histories)
        EXPECT_TRUE(history.valid);
    EXPECT_FALSE(fs::HistorySlotValid(8));
    EXPECT_TRUE(fs::HistorySlotValid(7));
    fs::InvalidateHistory(histories, 7);
    EXPECT_FALSE(histories[7].valid);
    EXPECT_TRUE(histories[6].valid);
}

TEST(FullscreenRetireList, AgesOncePerFrameAndFreesOnTheFourthNewFrame)
{
    CountingDevice device;
    fs::RetireList list;
    rhi::BindGroup* group = nullptr;
    ASSERT_EQ(device.CreateBindGroup({}, group), rhi::kStatusOk);
    // Replaced while frame 10 is declared.
    list.Tick(device, 10);
    // Retired in frame 10, the group survives frames 11, 12 and 13 and goes at frame 14. Ticks
    // that repeat a frame number must not age it, or two declarations per frame would halve the
    // wait.
    list.Retire(group);
    list.Tick(device, 10); // a second declaration of the same frame
    for (uint64_t frame = 11; frame <= 13; ++frame)
    {
        list.Tick(device, frame);
        list.Tick(device, frame);
        EXPECT_EQ(device.liveGroups, 1) << frame;
    }
    list.Tick(device, 14);
    EXPECT_EQ(device.liveGroups, 0);
    // The entry leaves the list together with the group, so a later tick cannot free it twice.
    EXPECT_EQ(list.Size(), 0u);
}

TEST(FullscreenRetireList, ReleasesWithOneFrameInFlightWhoseFrameIndexNeverChanges)
{
    // The list ages by a monotonic frame number, so a renderer whose frame index stays 0 (one
    // frame in flight) still frees what it replaced.
    CountingDevice device;
    fs::RetireList list;
    rhi::BindGroup* groups[2] = {};
    for (rhi::BindGroup*& group : groups)
        ASSERT_EQ(device.CreateBindGroup({}, group), rhi::kStatusOk);
    uint64_t counter = 0;
    list.Tick(device, ++counter);
    list.Retire(groups[0]);
    list.Tick(device, ++counter);
    list.Retire(groups[1]);
    // The groups were retired at 1 and 2. The loop ticks 3, 4 and 5, and 5 is the fourth new frame
    // for the first group alone; 6 is the fourth for the second.
    for (int i = 0; i < 3; ++i)
        list.Tick(device, ++counter);
    EXPECT_EQ(device.liveGroups, 1);
    list.Tick(device, ++counter);
    EXPECT_EQ(device.liveGroups, 0);
}

TEST(FullscreenRetireList, WaitsLongerWhenMoreFramesAreInFlight)
{
    CountingDevice device;
    // The argument is the number of later frames an entry outlives: retired in frame 0, the group
    // is still there after frame 6 and goes at 7. The default list in the tests above behaves like
    // a value of 3.
    fs::RetireList list(6);
    rhi::BindGroup* group = nullptr;
    ASSERT_EQ(device.CreateBindGroup({}, group), rhi::kStatusOk);
    list.Tick(device, 0);
    list.Retire(group);
    for (uint64_t frame = 1; frame <= 6; ++frame)
        list.Tick(device, frame);
    EXPECT_EQ(device.liveGroups, 1);
    list.Tick(device, 7);
    EXPECT_EQ(device.liveGroups, 0);
}

TEST(FullscreenRelease, WithoutAQueueDestroysOnlyAfterTheDeviceIdles)
{
    CountingDevice device;
    render::GpuRetireQueue queue;
    queue.Initialize(&device, 2);
    rhi::RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device.CreateRenderPipeline({}, pipeline), rhi::kStatusOk);
    // Release clears the caller's pointer with or without a queue, so the same variable can
    // receive a new pipeline at once. With a queue the object itself stays live until the queue
    // lets it go.
    fs::Release(device, &queue, pipeline);
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(device.livePipelines, 1);
    // Without this flush the first pipeline would still be counted when the direct release below
    // is checked for zero.
    queue.Flush();
    ASSERT_EQ(device.CreateRenderPipeline({}, pipeline), rhi::kStatusOk);
    fs::Release(device, nullptr, pipeline);
    EXPECT_EQ(device.livePipelines, 0);
}

} // namespace
