// Declaring passes: the access-kind table, transient sizes, and what each builder operation leaves
// in the pass and its input and output lists.
#include "GraphTestSupport.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

namespace foundation::rendergraph {
namespace {

using rhi::ResourceState;
using rhi::TextureFormat;

// Each row builds one access of the given kind and checks the three answers derived from it. The
// state alone does not tell a plain write from a read-write: ColorWrite and ColorRW both map to
// 32, DepthWrite and DepthRW both to 64, so IsRead is what separates them.
TEST(AccessKindTest, EveryKindHasItsReadWriteCharacterAndState)
{
    struct Row
    {
        RGAccessKind kind;
        bool reads;
        bool writes;
        uint32_t state;
    };
    // RWStorage combines the bits of two other states: 24 is 16 from WriteStorage plus 8, the
    // state of ReadTexture and ReadBuffer. The last two rows cast bare numbers to a kind; such a
    // value is expected to neither read nor write and to map to state 0.
    const Row rows[] = {
        {RGAccessKind::ReadTexture, true, false, 8},   {RGAccessKind::ReadBuffer, true, false, 8},
        {RGAccessKind::ReadDepth, true, false, 128},   {RGAccessKind::CopySrc, true, false, 512},
        {RGAccessKind::SampleDepth, true, false, 128}, {RGAccessKind::ColorWrite, false, true, 32},
        {RGAccessKind::DepthWrite, false, true, 64},   {RGAccessKind::WriteStorage, false, true, 16},
        {RGAccessKind::CopyDst, false, true, 1024},    {RGAccessKind::RWStorage, true, true, 24},
        {RGAccessKind::DepthRW, true, true, 64},       {RGAccessKind::ColorRW, true, true, 32},
        {RGAccessKind(12), false, false, 0},           {RGAccessKind(255), false, false, 0},
    };
    for (const Row& row : rows)
    {
        const RGResourceAccess access{RGHandle(0, 1), row.kind, {}};
        EXPECT_EQ(access.IsRead(), row.reads) << int(row.kind);
        EXPECT_EQ(access.IsWrite(), row.writes) << int(row.kind);
        EXPECT_EQ(uint32_t(access.ToResourceState()), row.state) << int(row.kind);
    }
}

TEST(HandleTest, IndexAndGenerationShareOneValueAndTheDefaultIsInvalid)
{
    const RGHandle handle(7, 3);
    // The index fills the low 32 bits and the generation the high 32, so index 7 with generation 3
    // is 3 * 4294967296 + 7 = 12884901895. The cast to 64 bits has to come before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(handle.value, 7u | (uint64_t(3) << 32));
    EXPECT_EQ(handle.Index(), 7u);
    EXPECT_EQ(handle.Generation(), 3u);
    EXPECT_FALSE(RGHandle().IsValid());
    // The invalid handle has all index bits set and generation 0, which leaves index 0 free for a
    // real resource, as in the RGHandle(0, 1) used by other tests here.
    EXPECT_EQ(RGHandle().value, 0xFFFFFFFFull);
}

TEST(TextureDescTest, ResolveSizesEachModeWithAOneTexelFloor)
{
    struct Row
    {
        RGTextureDesc desc;
        uint32_t outputWidth, outputHeight, width, height;
    };
    // Sizes divide as integers and are then raised to at least 1. A quarter of 7x5 is 7 / 4 = 1 by
    // 5 / 4 = 1, while half of 1x1 gives 0 and depends on the floor. The last two rows are
    // absolute sizes, which ignore the 1920x1080 output; there 0x0 also ends as 1x1.
    const Row rows[] = {
        {{TextureFormat::RGBA8Unorm, SizeMode::Full}, 1920, 1080, 1920, 1080},
        {{TextureFormat::RGBA8Unorm, SizeMode::Half}, 1920, 1080, 960, 540},
        {{TextureFormat::RGBA8Unorm, SizeMode::Quarter}, 1920, 1080, 480, 270},
        {{TextureFormat::RGBA8Unorm, SizeMode::Half}, 1, 1, 1, 1},
        {{TextureFormat::RGBA8Unorm, SizeMode::Quarter}, 1, 1, 1, 1},
        {{TextureFormat::RGBA8Unorm, SizeMode::Quarter}, 7, 5, 1, 1},
        {{TextureFormat::RGBA8Unorm, 0, 0}, 1920, 1080, 1, 1},
        {{TextureFormat::RGBA8Unorm, 300, 200}, 1920, 1080, 300, 200},
    };
    for (const Row& row : rows)
    {
        // Resolve overwrites the width and height of the description it is called on, so it works
        // on a copy and the row stays const.
        RGTextureDesc desc = row.desc;
        desc.Resolve(row.outputWidth, row.outputHeight);
        EXPECT_EQ(desc.width, row.width) << int(row.desc.sizeMode) << " " << row.outputWidth;
        EXPECT_EQ(desc.height, row.height) << int(row.desc.sizeMode) << " " << row.outputHeight;
    }
}

TEST(TextureDescTest, ConstructorsAndTheTextureDescriptionTheyMake)
{
    const RGTextureDesc relative(TextureFormat::RG16Float, SizeMode::Half);
    EXPECT_EQ(relative.width, 0u);
    EXPECT_EQ(relative.arrayLayers, 1u);
    EXPECT_EQ(relative.mipLevels, 1u);
    EXPECT_EQ(relative.sampleCount, 1u);
    EXPECT_EQ(relative.usage, rhi::TextureUsage::None);

    RGTextureDesc absolute(TextureFormat::RGBA16Float, 64, 32);
    EXPECT_EQ(absolute.sizeMode, SizeMode::Absolute);
    absolute.mipLevels = 4;
    absolute.arrayLayers = 2;
    absolute.sampleCount = 4;
    absolute.usage = rhi::TextureUsage::Storage;
    const rhi::TextureDesc desc = absolute.ToTextureDesc(u8"hdr");
    EXPECT_EQ(desc.dimension, rhi::TextureDimension::D2);
    EXPECT_EQ(desc.format, TextureFormat::RGBA16Float);
    EXPECT_EQ(desc.width, 64u);
    EXPECT_EQ(desc.height, 32u);
    EXPECT_EQ(desc.depth, 1u);
    EXPECT_EQ(desc.arrayLayers, 2u);
    EXPECT_EQ(desc.mipLevels, 4u);
    EXPECT_EQ(desc.sampleCount, 4u);
    EXPECT_EQ(desc.usage, rhi::TextureUsage::Storage);
    EXPECT_EQ(test::Std(desc.label), "hdr");
}

std::vector<RGAccessKind> Kinds(const core::Array<RGResourceAccess>& list)
{
    std::vector<RGAccessKind> kinds;
    for (const RGResourceAccess& access : list)
        kinds.push_back(access.kind);
    return kinds;
}

TEST(PassBuilderTest, ColourTargetAccessFollowsItsLoadAndStore)
{
    struct Row
    {
        LoadOp load;
        StoreOp store;
        std::vector<RGAccessKind> accesses;
        std::vector<RGAccessKind> inputs;
        std::vector<RGAccessKind> outputs;
    };
    // GetInputs and GetOutputs list the pass's recorded accesses first and then add what the
    // target implies by its own load and store op. With Load and Store, the one ColorRW access
    // counts as input and output, and the target adds ReadTexture for the load and ColorWrite for
    // the store. With Discard no access is recorded, yet a Load still yields the ReadTexture
    // input.
    const Row rows[] = {
        {LoadOp::Load, StoreOp::Store, {RGAccessKind::ColorRW},
         {RGAccessKind::ColorRW, RGAccessKind::ReadTexture}, {RGAccessKind::ColorRW, RGAccessKind::ColorWrite}},
        {LoadOp::Clear, StoreOp::Store, {RGAccessKind::ColorWrite}, {}, {RGAccessKind::ColorWrite, RGAccessKind::ColorWrite}},
        {LoadOp::Clear, StoreOp::Discard, {}, {}, {}},
        {LoadOp::Load, StoreOp::Discard, {}, {RGAccessKind::ReadTexture}, {}},
    };
    for (const Row& row : rows)
    {
        RenderGraphPass pass(u8"p", RGPassType::Render);
        PassBuilder(pass).SetColorTarget(0, RGHandle(0, 1), row.load, row.store);
        core::Array<RGResourceAccess> inputs, outputs;
        pass.GetInputs(inputs);
        pass.GetOutputs(outputs);
        EXPECT_EQ(Kinds(pass.accesses), row.accesses) << int(row.load) << int(row.store);
        EXPECT_EQ(Kinds(inputs), row.inputs) << int(row.load) << int(row.store);
        EXPECT_EQ(Kinds(outputs), row.outputs) << int(row.load) << int(row.store);
    }
}

TEST(PassBuilderTest, AHigherColourSlotLeavesDefaultGapsAndANegativeOneIsAContractViolation)
{
    RenderGraphPass pass(u8"p", RGPassType::Render);
    const RGSubresourceRange mip1 = RGSubresourceRange::Mip(1);
    PassBuilder(pass).SetColorTarget(2, RGHandle(4, 1), LoadOp::Load, StoreOp::Store, {0.5f, 0.25f, 0, 0}, mip1);
    ASSERT_EQ(pass.colorTargets.Size(), 3u);
    for (int i = 0; i < 2; ++i)
    {
        const RGColorTarget& gap = pass.colorTargets[i];
        EXPECT_FALSE(gap.handle.IsValid());
        EXPECT_EQ(gap.loadOp, LoadOp::Clear);
        EXPECT_EQ(gap.storeOp, StoreOp::Store);
        EXPECT_EQ(gap.clearColor.a, 1.0f);
        EXPECT_TRUE(gap.range.IsWhole());
        EXPECT_FALSE(gap.resolveHandle.IsValid());
    }
    EXPECT_EQ(pass.colorTargets[2].handle, RGHandle(4, 1));
    EXPECT_EQ(pass.colorTargets[2].clearColor.r, 0.5f);
    EXPECT_EQ(pass.colorTargets[2].range, mip1);
    // The gaps have Store as their op but record no access, because accesses come from the
    // SetColorTarget call and not from the slots. The one access carries the same mip range as its
    // target.
    ASSERT_EQ(pass.accesses.Size(), 1u);
    EXPECT_EQ(pass.accesses[0].range, mip1);

    ::test::ScopedAssertCapture capture;
    PassBuilder(pass).SetColorTarget(-1, RGHandle(5, 1));
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().message, "index < m_size");
    EXPECT_EQ(pass.colorTargets.Size(), 3u);
    EXPECT_EQ(pass.accesses.Size(), 1u);
}

TEST(PassBuilderTest, AResolveTargetDiscardsTheMultisampledResultButKeepsItsAccess)
{
    RenderGraphPass pass(u8"p", RGPassType::Render);
    const RGHandle msaa(0, 1), resolved(1, 1);
    // The order matters: SetColorTarget records the ColorWrite access while the op is still Store,
    // and SetResolveTarget then switches the slot to Discard. Asking for Discard directly would
    // leave no access, as the Clear and Discard row above shows.
    PassBuilder(pass).SetColorTarget(0, msaa, LoadOp::Clear, StoreOp::Store).SetResolveTarget(0, resolved);
    EXPECT_EQ(pass.colorTargets[0].storeOp, StoreOp::Discard);
    EXPECT_EQ(pass.colorTargets[0].resolveHandle, resolved);
    core::Array<RGResourceAccess> outputs;
    pass.GetOutputs(outputs);
    // The multisampled target gives one output, its recorded access, since the Discard op stops it
    // from adding a second; the other output belongs to the resolve target.
    ASSERT_EQ(outputs.Size(), 2u);
    EXPECT_EQ(outputs[0].handle, msaa);
    EXPECT_EQ(outputs[0].kind, RGAccessKind::ColorWrite);
    EXPECT_EQ(outputs[1].handle, resolved);
    EXPECT_EQ(outputs[1].kind, RGAccessKind::ColorWrite);

    // A resolve into a slot not set yet grows the list like SetColorTarget.
    RenderGraphPass grown(u8"g", RGPassType::Render);
    PassBuilder(grown).SetResolveTarget(1, resolved);
    EXPECT_EQ(grown.colorTargets.Size(), 2u);
}

TEST(PassBuilderTest, DepthTargetsRecordTheirAccessAndInputs)
{
    const RGHandle depth(3, 1);
    struct Row
    {
        LoadOp load;
        StoreOp store;
        RGAccessKind access;
        bool input;  // a ReadDepth input from the target itself
        uint64_t outputs; // the access, plus a DepthWrite from the target itself when it stores
    };
    // Unlike colour, a depth target with Discard still records an access. Load with Discard is
    // recorded as DepthWrite and not DepthRW, so the read shows up only through the ReadDepth
    // input that the target itself adds.
    const Row rows[] = {
        {LoadOp::Clear, StoreOp::Store, RGAccessKind::DepthWrite, false, 2},
        {LoadOp::Load, StoreOp::Store, RGAccessKind::DepthRW, true, 2},
        {LoadOp::Load, StoreOp::Discard, RGAccessKind::DepthWrite, true, 1},
    };
    for (const Row& row : rows)
    {
        RenderGraphPass pass(u8"p", RGPassType::Render);
        PassBuilder(pass).SetDepthTarget(depth, row.load, row.store, 1.0f, {}, LoadOp::Clear, StoreOp::Store, 7);
        EXPECT_EQ(pass.depth.clearStencil, 7u);
        ASSERT_EQ(pass.accesses.Size(), 1u);
        EXPECT_EQ(pass.accesses[0].kind, row.access);
        core::Array<RGResourceAccess> inputs, outputs;
        pass.GetInputs(inputs);
        pass.GetOutputs(outputs);
        // The target's own entry comes after the recorded accesses, so the last input is the one
        // to look at. With Load and Store the list is DepthRW and then ReadDepth.
        EXPECT_EQ(!inputs.IsEmpty() && inputs.Back().kind == RGAccessKind::ReadDepth, row.input) << int(row.load);
        EXPECT_EQ(outputs.Size(), row.outputs) << int(row.store);
        EXPECT_EQ(outputs.Back().kind, RGAccessKind::DepthWrite);
    }

    // ReadDepth and SetReadOnlyDepthTarget make the same pass.
    RenderGraphPass a(u8"a", RGPassType::Render), b(u8"b", RGPassType::Render);
    // ReadDepth does more than append an access: it also binds the depth as the pass's read-only
    // depth target.
    PassBuilder(a).ReadDepth(depth, RGSubresourceRange::Mip(0));
    PassBuilder(b).SetReadOnlyDepthTarget(depth, RGSubresourceRange::Mip(0));
    for (const RenderGraphPass* pass : {&a, &b})
    {
        EXPECT_TRUE(pass->depth.hasDepth);
        EXPECT_TRUE(pass->depth.readOnly);
        EXPECT_EQ(pass->depth.depthLoadOp, LoadOp::Load);
        EXPECT_EQ(pass->depth.depthStoreOp, StoreOp::Store);
        EXPECT_EQ(pass->depth.stencilLoadOp, LoadOp::DontCare);
        EXPECT_EQ(pass->depth.stencilStoreOp, StoreOp::Discard);
        EXPECT_EQ(pass->depth.clearDepth, 0.0f);
        ASSERT_EQ(pass->accesses.Size(), 1u);
        EXPECT_EQ(pass->accesses[0].kind, RGAccessKind::ReadDepth);
        core::Array<RGResourceAccess> inputs, outputs;
        pass->GetInputs(inputs);
        pass->GetOutputs(outputs);
        EXPECT_EQ(Kinds(inputs), (std::vector<RGAccessKind>{RGAccessKind::ReadDepth, RGAccessKind::ReadDepth}));
        // The store op is Store, which gave an extra DepthWrite output in the table above;
        // readOnly keeps that output away.
        EXPECT_TRUE(outputs.IsEmpty());
    }
}

TEST(PassBuilderTest, AccessesAppendInCallOrderAndCallablesReplaceTheirSlot)
{
    RenderGraphPass pass(u8"p", RGPassType::Compute);
    int calls = 0;
    // DependsOn(3) called twice is kept as two entries. The second EnableIf takes the place of the
    // first, so the condition that returns false is gone and IsEnabled below yields true.
    PassBuilder(pass)
        .ReadTexture(RGHandle(0, 1), RGSubresourceRange::Mip(2))
        .SampleDepth(RGHandle(1, 1))
        .ReadBuffer(RGHandle(2, 1))
        .WriteStorage(RGHandle(3, 1))
        .ReadWriteStorage(RGHandle(4, 1))
        .CopySrc(RGHandle(5, 1))
        .CopyDst(RGHandle(6, 1))
        .DependsOn(3)
        .DependsOn(3)
        .SetViewport(-2, 4, 16, 8)
        .NeverCull()
        .EnableIf([] { return false; })
        .EnableIf([&] { return ++calls > 0; })
        .SetComputeExecute([&](rhi::ComputePassEncoder&) { calls += 10; });
    EXPECT_EQ(Kinds(pass.accesses),
              (std::vector<RGAccessKind>{RGAccessKind::ReadTexture, RGAccessKind::SampleDepth, RGAccessKind::ReadBuffer,
                                         RGAccessKind::WriteStorage, RGAccessKind::RWStorage, RGAccessKind::CopySrc,
                                         RGAccessKind::CopyDst}));
    EXPECT_EQ(pass.accesses[0].range, RGSubresourceRange::Mip(2));
    EXPECT_EQ(pass.dependencies.Size(), 2u);
    EXPECT_TRUE(pass.viewport.hasViewport);
    EXPECT_EQ(pass.viewport.x, -2);
    EXPECT_EQ(pass.viewport.height, 8u);
    EXPECT_TRUE(pass.ShouldSurviveCulling());
    EXPECT_TRUE(IsEnabled(pass.enableCondition));
    // The count shows that the condition ran once, in IsEnabled, and that SetComputeExecute only
    // stored its callback: a second evaluation would give 2, a run of the callback 11.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pass.executionIndex, -1);
    EXPECT_FALSE(pass.culled);

    RenderGraphPass plain(u8"q", RGPassType::Copy);
    EXPECT_FALSE(plain.ShouldSurviveCulling());
    EXPECT_TRUE(IsEnabled(plain.enableCondition));
    PassBuilder(plain).HasSideEffects();
    EXPECT_TRUE(plain.ShouldSurviveCulling());
}

} // namespace
} // namespace foundation::rendergraph
