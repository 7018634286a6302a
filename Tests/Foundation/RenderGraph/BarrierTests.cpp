// Subresource state tracking and the barriers the solver records around passes, frame by frame,
// over a recording encoder on the null device.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

namespace foundation::rendergraph {
namespace {

using rhi::ResourceState;
using rhi::TextureBarrier;
using rhi::TextureFormat;

// As a count this means everything from the base to the end. Barriers carry it unresolved when
// they span all mips or layers, so the tests expect this value there and not the real count.
constexpr uint32_t kAll = 0xFFFFFFFFu;

TEST(StateTrackerTest, PartialStatesSplitTheTrackerAndAgreementCollapsesIt)
{
    // Four mips and two layers give eight subresources, held as one shared state until a part of
    // them differs.
    SubresourceStateTracker tracker(4, 2, ResourceState::ShaderRead);
    EXPECT_TRUE(tracker.IsUniform());
    tracker.SetState(2, 1, 1, 1, ResourceState::StorageWrite);
    ASSERT_FALSE(tracker.IsUniform());
    const core::Array<ResourceState> states = tracker.CopyStates();
    ASSERT_EQ(states.Size(), 8u);
    // States are stored layer by layer, at layer * mipCount + mip, so mip 2 of layer 1 is entry 1
    // * 4 + 2 = 6.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(states[i], i == 1 * 4 + 2 ? ResourceState::StorageWrite : ResourceState::ShaderRead) << i;
    EXPECT_EQ(tracker.GetState(2, 1), ResourceState::StorageWrite);
    EXPECT_EQ(tracker.GetState(2, 0), ResourceState::ShaderRead);
    EXPECT_EQ(tracker.GetState(9, 9), ResourceState::ShaderRead); // outside: the uniform state

    // This covers mips 2 and 3 of layer 1. Mip 2 was the only one that differed, so all eight
    // states agree again and the tracker must fold back to a single state.
    tracker.SetState(RGSubresourceRange{2, 0, 1, 0}, ResourceState::ShaderRead); // zero counts: to the end
    EXPECT_TRUE(tracker.IsUniform());
    EXPECT_EQ(tracker.UniformState(), ResourceState::ShaderRead);
    // A uniform tracker hands out no list at all; callers must read an empty result as "use
    // UniformState", not as "no subresources".
    EXPECT_TRUE(tracker.CopyStates().IsEmpty());

    // Setting a uniform tracker's own state to part of it changes nothing; the whole range sets it.
    tracker.SetState(1, 1, 0, 1, ResourceState::ShaderRead);
    EXPECT_TRUE(tracker.IsUniform());
    tracker.SetState(0, kAll, 0, kAll, ResourceState::CopyDest);
    EXPECT_EQ(tracker.UniformState(), ResourceState::CopyDest);

    // Zero counts are raised to one, so a tracker has at least one subresource to hold a state
    // for.
    const SubresourceStateTracker zero(0, 0, ResourceState::Undefined);
    EXPECT_EQ(zero.MipCount(), 1u);
    EXPECT_EQ(zero.LayerCount(), 1u);
}

TEST(StateTrackerTest, RangeEndsAndInitialisationFromSavedStates)
{
    struct Row
    {
        uint32_t base, count, total, end;
    };
    // A zero count means the rest, and ends are clamped: 3 + 5 gives 4. In the second row, 1 +
    // 0xFFFFFFFF would wrap to 0 in 32 bits, so the end cannot be found by simply adding and then
    // taking the minimum.
    const Row rows[] = {{0, 0, 4, 4}, {1, kAll, 4, 4}, {1, 2, 4, 3}, {3, 5, 4, 4}, {2, 1, 4, 3}};
    for (const Row& row : rows)
        EXPECT_EQ(SubresourceStateTracker::ResolveEnd(row.base, row.count, row.total), row.end)
            << row.base << "+" << row.count;

    SubresourceStateTracker tracker(2, 1, ResourceState::Undefined);
    core::Array<ResourceState> saved;
    // One saved state is too few for the two subresources, as happens when a list no longer fits
    // the texture's shape.
    saved.PushBack(ResourceState::ShaderRead);
    tracker.InitFromStates(saved, ResourceState::CopySource); // wrong length: the fallback
    EXPECT_TRUE(tracker.IsUniform());
    EXPECT_EQ(tracker.UniformState(), ResourceState::CopySource);
    saved.PushBack(ResourceState::StorageWrite);
    tracker.InitFromStates(saved, ResourceState::CopySource);
    EXPECT_FALSE(tracker.IsUniform());
    EXPECT_EQ(tracker.GetState(1, 0), ResourceState::StorageWrite);
    // A list of the right length whose entries all agree yields a uniform tracker, not a split one
    // holding equal states.
    saved[1] = ResourceState::ShaderRead;
    tracker.InitFromStates(saved, ResourceState::CopySource);
    EXPECT_TRUE(tracker.IsUniform());
    EXPECT_EQ(tracker.UniformState(), ResourceState::ShaderRead);
    tracker.SetAll(ResourceState::Present);
    EXPECT_EQ(tracker.UniformState(), ResourceState::Present);
}

// One frame on a graph over the null device: BeginFrame, declare, compile, record.
class SolverTest : public ::testing::Test
{
protected:
    // Runs one whole frame and leaves only its own calls and barriers in the encoder, so a test
    // can call it repeatedly and index the barriers from zero each time.
    template <typename Declare>
    void Frame(Declare&& declare)
    {
        graph.BeginFrame(frame++);
        declare();
        // Compile returns true on failure. The assertion leaves only this function, so after a
        // failure the test body carries on with whatever the encoder held before.
        ASSERT_FALSE(graph.Compile());
        encoder.calls.clear();
        encoder.barriers.clear();
        test::RecordFrame(graph, encoder);
        graph.EndFrame();
    }

    // Must stay declared before the graph, which takes its address when constructed. Members are
    // destroyed in reverse order, so the device also outlives the graph.
    test::LoggingDevice device;
    RenderGraph graph{core::DefaultAllocator(), &device};
    test::RecordingEncoder encoder;
    int frame = 0;
};

void ExpectBarrier(const TextureBarrier& b, ResourceState before, ResourceState after, uint32_t baseMip,
                   uint32_t mipCount, uint32_t baseLayer, uint32_t layerCount)
{
    EXPECT_EQ(b.before, before);
    EXPECT_EQ(b.after, after);
    EXPECT_EQ(b.baseMipLevel, baseMip);
    EXPECT_EQ(b.mipLevelCount, mipCount);
    EXPECT_EQ(b.baseArrayLayer, baseLayer);
    EXPECT_EQ(b.arrayLayerCount, layerCount);
}

TEST_F(SolverTest, AFirstColourWriteStartsFromUndefinedAndReadWriteAlwaysGetsABarrier)
{
    RGHandle target;
    Frame([&] {
        target = graph.CreateTransient(u8"t", {TextureFormat::RGBA8Unorm, 16, 16});
        graph.AddPass(u8"clear", RGPassType::Render, [&](PassBuilder& p) { p.SetColorTarget(0, target); });
        graph.AddPass(u8"blendA", RGPassType::Render,
                      [&](PassBuilder& p) { p.SetColorTarget(0, target, LoadOp::Load, StoreOp::Store); });
        // Only this last pass is marked NeverCull. It loads what blendA stored, and blendA loads
        // what clear stored, so the chain of loads keeps all three passes in the frame.
        graph.AddPass(u8"blendB", RGPassType::Render,
                      [&](PassBuilder& p) { p.SetColorTarget(0, target, LoadOp::Load, StoreOp::Store).NeverCull(); });
    });
    // The transient has no earlier contents, so its first barrier starts from Undefined. The other
    // two leave the state unchanged but are still needed: each blending pass reads the target as
    // well as writing it, and the barrier makes it wait for the writes before it.
    const std::vector<TextureBarrier> all = encoder.AllTextureBarriers();
    ASSERT_EQ(all.size(), 3u);
    ExpectBarrier(all[0], ResourceState::Undefined, ResourceState::RenderTarget, 0, kAll, 0, kAll);
    EXPECT_EQ(all[0].texture, graph.GetTexture(target));
    ExpectBarrier(all[1], ResourceState::RenderTarget, ResourceState::RenderTarget, 0, kAll, 0, kAll);
    ExpectBarrier(all[2], ResourceState::RenderTarget, ResourceState::RenderTarget, 0, kAll, 0, kAll);
    EXPECT_EQ(encoder.barriers.size(), 3u); // one group per pass
    // The label is opened before the barrier, so a pass's barriers are recorded inside its own
    // label.
    EXPECT_EQ(encoder.calls[0], "Label:clear");
    EXPECT_EQ(encoder.calls[1], "Barrier");
}

TEST_F(SolverTest, AStorageWriteOfOneMipSplitsTheTrackerAndAWholeReadMendsOnlyThatMipPerLayer)
{
    RGHandle x;
    // These are filled in while the second pass executes. Their starting values make the later
    // checks fail if the callback never runs or finds no tracker.
    bool splitAfterWrite = false;
    ResourceState written = ResourceState::Undefined, beside = ResourceState::Undefined;
    Frame([&] {
        RGTextureDesc desc(TextureFormat::RGBA8Unorm, 16, 16);
        desc.mipLevels = 4;
        desc.arrayLayers = 2;
        x = graph.CreateTransient(u8"x", desc);
        graph.AddPass(u8"sample", RGPassType::Render, [&](PassBuilder& p) { p.ReadTexture(x).NeverCull(); });
        graph.AddComputePass(u8"write", [&](PassBuilder& p) {
            // The tracker has to be inspected from inside the pass, because the split exists only
            // between this write and the read after it. Once the frame is over, the tracker is
            // uniform again.
            p.WriteStorage(x, RGSubresourceRange::Mip(2)).NeverCull().SetComputeExecute([&](rhi::ComputePassEncoder&) {
                const SubresourceStateTracker* tracker = graph.Solver().GetTextureTracker(graph.GetTexture(x));
                splitAfterWrite = tracker && !tracker->IsUniform();
                written = tracker ? tracker->GetState(2, 1) : written;
                beside = tracker ? tracker->GetState(1, 1) : beside;
            });
        });
        graph.AddPass(u8"read", RGPassType::Render, [&](PassBuilder& p) { p.ReadTexture(x).NeverCull(); });
    });
    ASSERT_EQ(encoder.barriers.size(), 3u);
    // The tracker is still uniform when the write is reached, so one barrier covers mip 2 in all
    // layers. The first group, not checked here, belongs to the sampling pass.
    ASSERT_EQ(encoder.barriers[1].textures.size(), 1u);
    ExpectBarrier(encoder.barriers[1].textures[0], ResourceState::ShaderRead, ResourceState::StorageWrite, 2, 1, 0,
                  kAll);
    EXPECT_TRUE(splitAfterWrite);
    EXPECT_EQ(written, ResourceState::StorageWrite);
    EXPECT_EQ(beside, ResourceState::ShaderRead);
    // Each barrier carries its own subresource's old state; nothing else of the texture moves.
    const std::vector<TextureBarrier>& mend = encoder.barriers[2].textures;
    // Against a split tracker the barriers are made per subresource. Mip 2 differs in layers 0 and
    // 1, giving two barriers of one layer each instead of one over kAll layers; the other six
    // subresources already are in ShaderRead and get none.
    ASSERT_EQ(mend.size(), 2u);
    ExpectBarrier(mend[0], ResourceState::StorageWrite, ResourceState::ShaderRead, 2, 1, 0, 1);
    ExpectBarrier(mend[1], ResourceState::StorageWrite, ResourceState::ShaderRead, 2, 1, 1, 1);
    const SubresourceStateTracker* tracker = graph.Solver().GetTextureTracker(graph.GetTexture(x));
    ASSERT_NE(tracker, nullptr);
    EXPECT_TRUE(tracker->IsUniform());
    EXPECT_EQ(tracker->UniformState(), ResourceState::ShaderRead);
}

TEST_F(SolverTest, BuffersGetOneWholeBarrierPerStateChange)
{
    RGHandle buffer;
    Frame([&] {
        buffer = graph.CreateTransientBuffer(u8"b", {256, rhi::BufferUsage::Storage});
        graph.AddComputePass(u8"r1", [&](PassBuilder& p) { p.ReadBuffer(buffer).NeverCull(); });
        graph.AddComputePass(u8"r2", [&](PassBuilder& p) { p.ReadBuffer(buffer).NeverCull(); });
    });
    // The second read finds the buffer already in ShaderRead, so it adds neither a barrier nor an
    // empty group. Two reads need no ordering between them, unlike two blending passes on one
    // target.
    ASSERT_EQ(encoder.barriers.size(), 1u);
    ASSERT_EQ(encoder.barriers[0].buffers.size(), 1u);
    const rhi::BufferBarrier& b = encoder.barriers[0].buffers[0];
    EXPECT_EQ(b.buffer, graph.GetBuffer(buffer));
    EXPECT_EQ(b.before, ResourceState::Undefined);
    EXPECT_EQ(b.after, ResourceState::ShaderRead);
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(b.size, rhi::kWholeSize);
    EXPECT_EQ(graph.Solver().GetState(int(buffer.Index())), ResourceState::ShaderRead);
    EXPECT_EQ(graph.GetResourceState(buffer), ResourceState::ShaderRead); // written back
}

TEST_F(SolverTest, AnImportReachesItsFinalStateAfterItsLastPassAndTheFrameEndAddsNothing)
{
    // Declared outside the frame because the graph only borrows an imported texture; it must live
    // as long as the graph may use it.
    rhi::null::NullTexture backBuffer;
    backBuffer.desc.mipLevels = 1;
    RGHandle back;
    Frame([&] {
        // The last two arguments are the state to leave the texture in and the state it starts
        // from.
        back = graph.ImportTarget(u8"back", &backBuffer, nullptr, ResourceState::Present, ResourceState::Undefined);
        graph.AddPass(u8"draw", RGPassType::Render, [&](PassBuilder& p) { p.SetColorTarget(0, back); });
        graph.AddPass(u8"later", RGPassType::Render, [&](PassBuilder& p) { p.NeverCull(); });
    });
    // The first barrier takes the target to RenderTarget and the second to Present. Both sit
    // inside the label of draw, the last pass to use the import, so later runs with no barrier and
    // nothing follows its EndLabel.
    const std::vector<std::string> expected = {"Label:draw", "Barrier", "Barrier", "EndLabel", "Label:later", "EndLabel"};
    EXPECT_EQ(encoder.calls, expected);
    ASSERT_EQ(encoder.barriers.size(), 2u);
    ExpectBarrier(encoder.barriers[1].textures[0], ResourceState::RenderTarget, ResourceState::Present, 0, kAll, 0,
                  kAll);
    EXPECT_EQ(graph.GetResourceState(back), ResourceState::Present);
    EXPECT_EQ(backBuffer.state, ResourceState::Undefined); // the texture's own record is the caller's
}

TEST_F(SolverTest, ReadableAfterWriteTargetsGoBackToShaderReadAfterEachWrite)
{
    RGHandle x;
    Frame([&] {
        x = graph.CreateTransient(u8"x", {TextureFormat::RGBA8Unorm, 8, 8});
        // No pass reads the target here, so the second barrier can only come from this request.
        graph.RequireReadableAfterWrite(x);
        graph.AddPass(u8"draw", RGPassType::Render, [&](PassBuilder& p) { p.SetColorTarget(0, x).NeverCull(); });
    });
    ASSERT_EQ(encoder.barriers.size(), 2u);
    ExpectBarrier(encoder.barriers[1].textures[0], ResourceState::RenderTarget, ResourceState::ShaderRead, 0, kAll, 0,
                  kAll);
    // The calls are Label, Barrier, Barrier, EndLabel: the return to ShaderRead is recorded before
    // the label closes.
    EXPECT_EQ(encoder.calls[3], "EndLabel");
}

TEST_F(SolverTest, ImportsOfOneTextureShareATracker)
{
    rhi::null::NullTexture shared;
    struct Row
    {
        ResourceState second;     // the second import's start state
        ResourceState tracker;    // the shared tracker after Reset
        ResourceState secondSlot; // the solver's entry for the second import
    };
    // An Undefined start state carries no information, so the tracker keeps the CopySource of the
    // first import. Any known state of the later import replaces it, as DepthRead does in the
    // second row.
    const Row rows[] = {
        {ResourceState::Undefined, ResourceState::CopySource, ResourceState::CopySource},
        {ResourceState::DepthRead, ResourceState::DepthRead, ResourceState::DepthRead},
    };
    for (const Row& row : rows)
    {
        // A fresh graph per case, so that the first import is in the first slot.
        RenderGraph own(core::DefaultAllocator(), nullptr);
        const RGHandle a = own.ImportTarget(u8"a", &shared, nullptr, {}, ResourceState::CopySource);
        const RGHandle b = own.ImportTarget(u8"b", &shared, nullptr, {}, row.second);
        // Reset is called directly, with no compile or recording, so the states seen below are
        // exactly the ones it seeds from the resource slots.
        own.Solver().Reset(own.ResourceSpan());
        SubresourceStateTracker* tracker = own.Solver().GetTextureTracker(&shared);
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(tracker->UniformState(), row.tracker);
        EXPECT_EQ(own.Solver().GetTextureState(&shared), row.tracker);
        EXPECT_EQ(own.Solver().GetState(int(b.Index())), row.secondSlot);
        // Each import has its own entry besides the shared tracker; the first keeps CopySource
        // even when the second import changed the tracker to DepthRead.
        EXPECT_EQ(own.Solver().GetState(int(a.Index())), ResourceState::CopySource);
    }
    // Queries for a null texture, or for an index beyond the resources, answer Undefined instead
    // of failing.
    EXPECT_EQ(graph.Solver().GetTextureState(nullptr), ResourceState::Undefined);
    EXPECT_EQ(graph.Solver().GetState(77), ResourceState::Undefined);
    graph.Solver().ClearTrackers();
    EXPECT_EQ(graph.Solver().GetTextureTracker(&shared), nullptr);
}

TEST_F(SolverTest, APersistentTextureStartsTheNextFrameWithItsPerMipStates)
{
    rhi::null::NullTexture history;
    history.desc.mipLevels = 4;
    history.state = ResourceState::CopyDest; // what the first frame starts from
    RGHandle h = graph.RegisterPersistent(u8"history", &history, nullptr);
    Frame([&] {
        graph.AddPass(u8"sample", RGPassType::Render, [&](PassBuilder& p) { p.ReadTexture(h).NeverCull(); });
        // Nothing reads mip 1 after this write, so the frame ends with the texture split: mip 1 in
        // StorageWrite and the others in ShaderRead.
        graph.AddComputePass(u8"write", [&](PassBuilder& p) { p.WriteStorage(h, RGSubresourceRange::Mip(1)).NeverCull(); });
    });
    ExpectBarrier(encoder.barriers[0].textures[0], ResourceState::CopyDest, ResourceState::ShaderRead, 0, kAll, 0, kAll);
    // Held by reference on purpose: the checks after the second frame read the same record again
    // to see what that frame saved.
    const PersistentResource& record = *graph.Resolve(h)->persistent;
    EXPECT_FALSE(record.noSavedState);
    EXPECT_EQ(record.savedState, ResourceState::ShaderRead); // mip 0's
    // Four mips of one layer give four entries. The full list is saved because savedState alone
    // would lose the state of mip 1.
    ASSERT_EQ(record.savedStates.Size(), 4u);
    EXPECT_EQ(record.savedStates[1], ResourceState::StorageWrite);

    Frame([&] {
        graph.AddPass(u8"read", RGPassType::Render, [&](PassBuilder& p) { p.ReadTexture(h).NeverCull(); });
    });
    ASSERT_EQ(encoder.barriers.size(), 1u);
    ASSERT_EQ(encoder.barriers[0].textures.size(), 1u);
    // Only mip 1 has to move, and its old state is the one saved by the frame before. Had just
    // savedState been restored, no barrier would appear here and the write would go
    // unsynchronised.
    ExpectBarrier(encoder.barriers[0].textures[0], ResourceState::StorageWrite, ResourceState::ShaderRead, 1, 1, 0, 1);
    // The subresources agree again, so the list is dropped and savedState alone describes the
    // texture.
    EXPECT_TRUE(record.savedStates.IsEmpty());
    EXPECT_EQ(record.savedState, ResourceState::ShaderRead);
    EXPECT_EQ(graph.GetResourceState(h), ResourceState::ShaderRead);
}

} // namespace
} // namespace foundation::rendergraph
