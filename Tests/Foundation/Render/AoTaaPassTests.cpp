// The ambient-occlusion and TAA passes on the null device with their real shaders compiled: what
// each AO mode and debug view declares, the push values the passes' block layouts fix, the TAA history
// across invalidation, resizes and a refused bind group, and the frame renderer's jitter (Halton
// indices 1 to 8, only for views resolved by TAA) and its AO and TAA steps.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "CompiledShadersTest.h"
#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;

// A null device whose bind groups can be refused on demand, counting the live ones.
class GroupDevice final : public rhi::null::NullDevice
{
public:
    GroupDevice() : NullDevice(core::DefaultAllocator()) {}
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        // Refusal returns before the null device is reached, so the live count stays put and the
        // caller gets both a null group and a failure status.
        if (refuseGroups)
        {
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        const int status = NullDevice::CreateBindGroup(desc, out);
        // The comparison adds 1 on success and 0 on failure, so a failed creation never has to be
        // balanced by a destroy.
        liveGroups += status == rhi::kStatusOk;
        return status;
    }
    void DestroyBindGroup(rhi::BindGroup*& group) override
    {
        // A null group must not lower the count. The test comes before the base call because the
        // pointer is passed on by reference.
        if (group)
            --liveGroups;
        NullDevice::DestroyBindGroup(group);
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        // The label is a pointer and a size, so it is copied by length before comparing. Creations
        // are counted by label alone, before the result is known, and textures are not subtracted
        // when destroyed.
        texturesCreated += std::string(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size()) ==
                           "taa.history";
        return NullDevice::CreateTexture(desc, out);
    }

    bool refuseGroups = false;
    int liveGroups = 0;
    int texturesCreated = 0; // TAA history textures only
};

namespace aotest {
using namespace foundation::rhi;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Defines an override with an empty body. The third parameter is unused here; it is there because
// the macro is also handed to RHI_COMMAND_ENCODER_RECORDING, which supplies the arguments.
#define AO_TEST_IGNORE(name, params, args) \
    void name params override {}

// What each recorded render pass pushed and drew, by pass label in recording order.
class PushLogEncoder final : public rhi::CommandEncoder
{
public:
    // One render pass as the tests see it: its label, the bytes of its last push and the number of
    // draw calls. An empty block means that nothing was pushed.
    struct Recorded
    {
        std::string label;
        std::vector<uint8_t> block;
        int draws = 0;
        // Reads the float at a byte offset of the pushed block, so tests check the layout as the
        // shader would see it. A read past the end gives -12345, which none of the expected values
        // equal: At(28) needs a block of at least 32 bytes.
        float At(uint32_t offset) const
        {
            float value = -12345.0f;
            if (offset + 4 <= block.size())
                std::memcpy(&value, block.data() + offset, 4);
            return value;
        }
    };
    // Writes into the owner's newest entry, so one must exist before a callback runs.
    // BeginRenderPass adds it during a whole frame; tests that call a pass's callback by hand push
    // one themselves.
    class Pass final : public render::test::QuietRenderCommands<rhi::RenderPassEncoder>
    {
    public:
        explicit Pass(PushLogEncoder& owner) : m_owner(owner) {}
        // Each push replaces the whole block and the offset is ignored, so only the last push of a
        // pass is kept and its size is the size given to that call.
        void SetPushConstants(rhi::ShaderStage, uint32_t, uint32_t size, const void* data) override
        {
            m_owner.passes.back().block.assign(static_cast<const uint8_t*>(data),
                                               static_cast<const uint8_t*>(data) + size);
        }
        // Counts calls, whatever their vertex and instance counts.
        void Draw(uint32_t, uint32_t, uint32_t, uint32_t) override { ++m_owner.passes.back().draws; }
        AO_TEST_IGNORE(SetViewport, (float x, float y, float width, float height, float minDepth, float maxDepth), ())
        AO_TEST_IGNORE(SetScissor, (int32_t x, int32_t y, uint32_t width, uint32_t height), ())
        AO_TEST_IGNORE(SetBlendConstant, (float r, float g, float b, float a), ())
        AO_TEST_IGNORE(SetStencilReference, (uint32_t reference), ())
        AO_TEST_IGNORE(ExecuteBundles, (core::Span<rhi::RenderBundle* const> bundles), ())
        AO_TEST_IGNORE(WriteTimestamp, (rhi::QuerySet * set, uint32_t index), ())
        AO_TEST_IGNORE(BeginOcclusionQuery, (rhi::QuerySet * set, uint32_t index), ())
        AO_TEST_IGNORE(EndOcclusionQuery, (rhi::QuerySet * set, uint32_t index), ())
        AO_TEST_IGNORE(End, (), ())

    private:
        PushLogEncoder& m_owner;
    };

    // Hands out the same pass object each time. That works because passes are recorded one after
    // another and the object always writes to the last entry; two passes open at once would mix
    // their data.
    rhi::RenderPassEncoder* BeginRenderPass(const rhi::RenderPassDesc& desc) override
    {
        passes.push_back({std::string(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size()), {}, 0});
        return &m_pass;
    }
    rhi::ComputePassEncoder* BeginComputePass(core::StringView) override { return nullptr; }
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc&) override { return nullptr; }
    RHI_COMMAND_ENCODER_RECORDING(AO_TEST_IGNORE)
    rhi::CommandBuffer* Finish() override { return nullptr; }

    // Occurrences count from 0. The label is compared first, so the counter drops only on a match:
    // with occurrence 1 the first match fails the test and lowers it to 0, and the second is
    // returned. The pointer leads into the vector, so recording another pass may invalidate it.
    const Recorded* Find(const char* label, int occurrence = 0) const
    {
        for (const Recorded& pass : passes)
            if (pass.label == label && occurrence-- == 0)
                return &pass;
        return nullptr;
    }
    int Count(const char* label) const
    {
        int count = 0;
        for (const Recorded& pass : passes)
            count += pass.label == label;
        return count;
    }

    std::vector<Recorded> passes;

private:
    // Refers back to this encoder. In a copy the reference would still name the source, so an
    // encoder returned by value is for reading its passes, not for recording more.
    Pass m_pass{*this};
};
#undef AO_TEST_IGNORE
#pragma GCC diagnostic pop
} // namespace aotest
using aotest::PushLogEncoder;

// Copies by length, so the engine string needs no terminator, and gives gtest a type it can
// compare and print.
std::string NameOf(const core::String& name)
{
    return std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
}

// Holds the three passes over one counting device. Frames made by MakeFrame borrow these passes
// through raw pointers, while the fixture keeps ownership.
class AoTaaTest : public render::test::CompiledShadersTest<GroupDevice>
{
protected:
    void SetUp() override
    {
        CompiledShadersTest::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so it is checked here
        // before the host is dereferenced.
        if (HasFatalFailure())
            return;
        ao = std::make_unique<render::AoPass>(device, *host->System());
        ASSERT_EQ(ao->Initialize(), 0);
        taa = std::make_unique<render::TaaPass>(device, *host->System());
        // Replaced history textures and bind groups go to this queue, so it is set before the pass
        // does any work.
        taa->SetRetireQueue(&queue);
        ASSERT_EQ(taa->Initialize(), 0);
        tonemap = std::make_unique<render::TonemapPass>(device, *host->System(), 2);
        ASSERT_EQ(tonemap->Initialize(), 0);
        MakeTargets(2, rhi::TextureFormat::RGBA8Unorm, 32);
    }
    void TearDown() override
    {
        // The passes are released while the host and the rest of the base fixture still stand. The
        // live-group check comes last, so that groups freed during the base teardown are counted
        // too.
        ao.reset();
        taa.reset();
        tonemap.reset();
        CompiledShadersTest::TearDown();
        EXPECT_EQ(device.liveGroups, 0);
    }

    // A pass switched off is handed over as null, which is how the tests get a frame without TAA
    // or AO.
    std::unique_ptr<render::RenderFrame> MakeFrame(bool withAo = true, bool withTaa = true)
    {
        return std::make_unique<render::RenderFrame>(core::DefaultAllocator(), device, registry, 2, nullptr,
                                                     tonemap.get(), nullptr, nullptr, nullptr, nullptr,
                                                     withTaa ? taa.get() : nullptr, withAo ? ao.get() : nullptr);
    }
    static render::ViewCamera Perspective()
    {
        render::ViewCamera camera;
        camera.view = core::Float4x4::LookAtRH({0, 1, 4}, {0, 0, 0}, {0, 1, 0});
        camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 50.0f);
        // Set by hand to agree with the last argument of the projection; the TAA push block is
        // later expected to carry this 50 at offset 28.
        camera.far = 50.0f;
        return camera;
    }
    // One frame of `views` views into target 0 (and 1 for a second view).
    PushLogEncoder Frame(render::RenderFrame& frame, const std::vector<render::ViewSettings>& views,
                         const std::vector<render::ViewCamera>& cameras, uint32_t size = 32)
    {
        PushLogEncoder encoder;
        frame.Begin(encoder, 0);
        for (size_t i = 0; i < views.size(); ++i)
        {
            render::ViewSettings settings = views[i];
            settings.target.texture = targets[i % 2];
            // The key depends only on the view's position in the list, so the same view finds the
            // same TAA history on each call with the same frame.
            settings.historyKey = 100 + i;
            frame.AddView(scene, cameras[i], settings, targetViews[i % 2], rhi::TextureFormat::RGBA8Unorm, size, size);
        }
        frame.End();
        return encoder;
    }
    // Counts what the frame's graph declares, not what reached an encoder. The cast is there
    // because the graph is reached through a non-const accessor; nothing is changed.
    uint32_t DeclaredCount(const render::RenderFrame& frame, const char* name)
    {
        uint32_t count = 0;
        for (const rg::RenderGraphPass* pass : const_cast<render::RenderFrame&>(frame).Graph().Passes())
            count += NameOf(pass->name) == name;
        return count;
    }

    std::unique_ptr<render::AoPass> ao;
    std::unique_ptr<render::TaaPass> taa;
    std::unique_ptr<render::TonemapPass> tonemap;
    render::RendererRegistry registry;
    // Stays empty in these tests, so the frames exercise the chain of passes for a view and not
    // the drawing of objects.
    render::ExtractedScene scene{core::DefaultAllocator()};
};

// Calls DeclareAo on a bare graph, without a frame renderer, and checks the returned handle, the
// number of passes and the name of the final texture. Three passes are one generation and two
// blurs; one pass means that the generated texture itself is returned.
TEST_F(AoTaaTest, WhatEachAoModeAndDebugViewDeclares)
{
    struct Case
    {
        const char* what;
        uint32_t mode;
        int32_t debugView;
        uint32_t width;
        bool valid;
        const char* result;
        uint32_t passes;
        uint32_t genPush; // the generation block's size
    };
    const Case cases[] = {
        {"mode Off declares nothing", 0, 0, 32, false, "", 0, 0},
        {"an empty size declares nothing", 1, 0, 0, false, "", 0, 0},
        {"GTAO blurs twice", 1, 0, 32, true, "ao.ao", 3, 96},
        {"SSAO blurs twice", 2, 0, 32, true, "ao.ao", 3, 108},
        {"a mode above 2 is SSAO", 7, 0, 32, true, "ao.ao", 3, 108},
        {"debug view 1 still blurs", 1, 1, 32, true, "ao.ao", 3, 96},
        {"debug view 2 shows the raw occlusion", 1, 2, 32, true, "ao.raw", 1, 96},
        {"debug view 5 shows the raw occlusion", 2, 5, 32, true, "ao.raw", 1, 108},
    };
    for (const Case& c : cases)
    {
        // A new graph for each case, so the pass count holds only what that case declared.
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        const rg::RGHandle depth =
            graph.CreateTransient(u8"d", rg::RGTextureDesc(rhi::TextureFormat::Depth32Float, 32, 32));
        const rg::RGHandle normal = graph.CreateTransient(u8"n", rg::RGTextureDesc(rhi::TextureFormat::RG16Float, 32, 32));
        const rg::RGHandle out =
            ao->DeclareAo(graph, depth, normal, c.width, 32, core::Float4x4::Identity(), core::Float4x4::Identity(),
                          0.5f, 1.0f, 3, static_cast<render::AoMode>(c.mode), c.debugView);
        EXPECT_EQ(out.IsValid(), c.valid) << c.what;
        // Only the invalid cases are decided here: their handle must carry the index 0xFFFFFFFF.
        // For a valid one the index is compared with itself.
        EXPECT_EQ(out.Index(), c.valid ? out.Index() : 0xFFFFFFFFu) << c.what;
        ASSERT_EQ(graph.PassCount(), c.passes) << c.what;
        // Nothing was declared, so there is no first pass to look at and no handle to resolve.
        if (!c.valid)
            continue;
        EXPECT_EQ(NameOf(graph.Resolve(out)->name), c.result) << c.what;
        EXPECT_EQ(NameOf(graph.Passes()[0]->name), "ao.gen") << c.what;
        EXPECT_EQ(graph.Resolve(out)->textureDesc.format, render::AoPass::AoFormat()) << c.what;
        // Run the generation pass on compiled transients to see which block it pushes.
        ASSERT_FALSE(graph.Compile()) << c.what;
        PushLogEncoder encoder;
        PushLogEncoder::Pass capture(encoder);
        // The capture writes to the last entry of the log, so one is added before the callback
        // runs.
        encoder.passes.push_back({"ao.gen", {}, 0});
        graph.Passes()[0]->renderCallback(capture);
        EXPECT_EQ(encoder.passes[0].block.size(), c.genPush) << c.what;
        EXPECT_EQ(encoder.passes[0].draws, 1) << c.what;
        graph.Reset();
    }
    // Pins the number behind the enum name, so renumbering the formats fails here as well as
    // choosing another one.
    EXPECT_EQ(static_cast<uint32_t>(render::AoPass::AoFormat()), 1u);
}

// Builds the blocks directly from known inputs. Most values are compared exactly because they are
// copied or computed by the same expression, not approximated.
TEST_F(AoTaaTest, PushBlocksCarryTheTableValues)
{
    // An aspect ratio of 2 makes the horizontal and vertical scales differ, so a block that took
    // m[0][0] for m[1][1] would be noticed.
    core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 2.0f, 0.1f, 50.0f);
    // These two terms are zero in a centred projection. Small, different values show that the SSAO
    // block really takes them, and in the right order.
    projection.m[2][0] = 0.01f;
    projection.m[2][1] = -0.02f;
    const core::Float4x4 inverse = core::Inverse(projection);
    const render::GtaoPushBlock gtao =
        render::AoPass::BuildGtaoBlock(64, 32, inverse, projection, 0.7f, 1.5f, 130, 1);
    // The matrix lies flat in the block, row after row: row 3, column 2 is element 4 * 3 + 2 = 14.
    EXPECT_EQ(gtao.inverseProjection[4 * 3 + 2], inverse.m[3][2]);
    EXPECT_EQ(gtao.texelSize.x, 1.0f / 64.0f);
    EXPECT_EQ(gtao.texelSize.y, 1.0f / 32.0f);
    EXPECT_EQ(gtao.projectionY, projection.m[1][1]);
    EXPECT_EQ(gtao.frameIndex, 2u); // modulo 64
    EXPECT_EQ(gtao.debugView, 1);
    EXPECT_EQ(gtao.reserved, 0u);
    const render::SsaoPushBlock ssao = render::AoPass::BuildSsaoBlock(64, 32, inverse, projection, 0.7f, 1.5f, 3);
    EXPECT_EQ(ssao.projectionRow2.x, 0.01f);
    EXPECT_EQ(ssao.projectionRow2.y, -0.02f);
    EXPECT_EQ(ssao.projectionX, projection.m[0][0]);
    // Neither the bias nor the sample count is passed to BuildSsaoBlock, so these two checks fix
    // the values the block gets by itself.
    EXPECT_EQ(ssao.bias, 0.05f);
    EXPECT_EQ(ssao.sampleCount, 16);
    EXPECT_EQ(ssao.debugView, 3);
    EXPECT_EQ(render::AoBlurPushBlock{}.depthSharpness, 120.0f);
    const render::AoApplyPushBlock apply = ao->BuildApplyBlock(0.4f);
    EXPECT_EQ(apply.strength, 0.4f);
    EXPECT_EQ(apply.yFlip, 0.0f); // the null device does not flip

    struct TaaCase
    {
        const char* what;
        float nearZ;
        float farZ;
        float pushedFar;
    };
    for (const TaaCase& c : {TaaCase{"a far plane inside the near one", 0.1f, 0.05f, 1000.0f},
                             TaaCase{"a far plane at the near one", 0.1f, 0.1f, 1000.0f},
                             TaaCase{"a far plane past the near one", 0.1f, 80.0f, 80.0f}})
    {
        const render::TaaPushBlock block =
            render::TaaPass::BuildPushBlock(64, 32, 0.9f, 1.0f, 1.25f, 0.03125f, c.nearZ, c.farZ);
        // Read by byte offset and not by member name, since the shader depends on the position: 28
        // is the last float of the 32-byte block. A far plane not beyond the near one is pushed as
        // 1000, also when both are equal.
        float at28 = 0.0f;
        std::memcpy(&at28, reinterpret_cast<const uint8_t*>(&block) + 28, 4);
        EXPECT_EQ(at28, c.pushedFar) << c.what;
    }
    EXPECT_EQ(static_cast<uint32_t>(render::TaaPass::HistoryFormat()), 34u);
}

// Follows one bind group from creation to release. It is replaced during frame 10, must survive
// frames 11, 12 and 13, and goes at the tick for frame 14.
TEST_F(AoTaaTest, AReplacedAoGroupLivesUntilTheFourthNewFrame)
{
    rhi::Texture* textures[3] = {};
    rhi::TextureView* views[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(device.CreateTexture(rhi::TextureDesc::RenderTarget(rhi::TextureFormat::R8Unorm, 4, 4), textures[i]),
                  rhi::kStatusOk);
        ASSERT_EQ(device.CreateTextureView(textures[i], {}, views[i]), rhi::kStatusOk);
    }
    // Gives the pass its current frame number, from which the wait of the replaced group is
    // measured.
    ao->Tick(10);
    rhi::BindGroup* first = ao->EnsureBindGroup(views[0], views[1], 5);
    ASSERT_NE(first, nullptr);
    // The same views and generation give back the same group, so nothing is created or retired.
    EXPECT_EQ(ao->EnsureBindGroup(views[0], views[1], 5), first);
    EXPECT_EQ(ao->EnsureBindGroup(views[0], nullptr, 5), nullptr);
    // Another generation replaces it; the old one waits.
    ASSERT_NE(ao->EnsureBindGroup(views[0], views[1], 6), nullptr);
    EXPECT_EQ(ao->RetiredCount(), 1u);
    for (uint64_t frame = 11; frame <= 13; ++frame)
    {
        ao->Tick(frame);
        // The repeated number must not count as another frame. If each call counted, the group
        // would be released after four calls, already within frame 12.
        ao->Tick(frame);
        EXPECT_EQ(ao->RetiredCount(), 1u) << frame;
    }
    ao->Tick(14);
    EXPECT_EQ(ao->RetiredCount(), 0u);
    // The group left is the replacement made for generation 6; the pass holds it until teardown.
    EXPECT_EQ(device.liveGroups, 1);
    for (int i = 0; i < 3; ++i)
    {
        // Each view is destroyed before the texture it was made from.
        device.DestroyTextureView(views[i]);
        device.DestroyTexture(textures[i]);
    }
}

// Runs the TAA pass on bare graphs and reads the float at offset 12 of its block: 1 when last
// frame's history may be used, 0 when not. The count of history textures tells whether a pair was
// reused or made anew.
TEST_F(AoTaaTest, TaaHistoryAcrossInvalidationResizesAndBadSlots)
{
    auto declare = [&](uint32_t slot, uint32_t size, PushLogEncoder& log) {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        const rg::RGHandle colour =
            graph.CreateTransient(u8"c", rg::RGTextureDesc(rhi::TextureFormat::RGBA16Float, size, size));
        const rg::RGHandle velocity =
            graph.CreateTransient(u8"v", rg::RGTextureDesc(rhi::TextureFormat::RG16Float, size, size));
        const rg::RGHandle depth =
            graph.CreateTransient(u8"d", rg::RGTextureDesc(rhi::TextureFormat::Depth32Float, size, size));
        const rg::RGHandle out =
            taa->DeclareTaa(graph, colour, velocity, depth, slot, size, size, 0.9f, 1.25f, 0.03125f, 0.1f, 50.0f);
        // Getting the input handle back means that the pass declined. The lambda leaves without
        // running anything, and the log gets no new entry.
        if (out == colour)
            return std::string("input");
        EXPECT_FALSE(graph.Compile());
        PushLogEncoder::Pass capture(log);
        log.passes.push_back({"taa", {}, 0});
        graph.Passes()[0]->renderCallback(capture);
        const std::string name = NameOf(graph.Resolve(out)->name);
        graph.Reset();
        return name;
    };
    PushLogEncoder log;
    // Slot 8 is out of range, and an empty size leaves nothing to resolve. Both are turned away
    // before any texture is made, as the count of 0 below shows.
    EXPECT_EQ(declare(8, 16, log), "input");
    EXPECT_EQ(declare(0, 0, log), "input");
    EXPECT_EQ(device.texturesCreated, 0);

    EXPECT_EQ(declare(2, 16, log), "taa.resolved");
    EXPECT_EQ(log.passes.back().At(12), 0.0f); // a new pair has no history
    EXPECT_EQ(declare(2, 16, log), "taa.resolved");
    EXPECT_EQ(log.passes.back().At(12), 1.0f);
    taa->InvalidateHistory(8); // not a slot: nothing changes
    EXPECT_EQ(declare(2, 16, log), "taa.resolved");
    EXPECT_EQ(log.passes.back().At(12), 1.0f);
    // Invalidation drops the content but not the textures: the next frame pushes 0, yet the count
    // stays at the first pair.
    taa->InvalidateHistory(2);
    EXPECT_EQ(declare(2, 16, log), "taa.resolved");
    EXPECT_EQ(log.passes.back().At(12), 0.0f);
    EXPECT_EQ(device.texturesCreated, 2);
    EXPECT_EQ(log.passes.back().block.size(), 32u);

    // Two sizes taking turns in one slot: a new pair every frame, never a history.
    for (uint32_t size : {24u, 16u, 24u})
    {
        // The slot last held size 16, so 24, 16 and 24 are each a change of size, and going back
        // to an earlier size does not bring its old pair back.
        EXPECT_EQ(declare(2, size, log), "taa.resolved");
        EXPECT_EQ(log.passes.back().At(12), 0.0f) << size;
    }
    // Two textures from the first pair and two for each of the three changes of size: 2 + 3 * 2 =
    // 8.
    EXPECT_EQ(device.texturesCreated, 8);
    // The replaced pairs wait in the retire queue for the frames in flight.
    EXPECT_EQ(queue.PendingCount() >= 12u, true);
}

// The history index may move on only when the resolve was really drawn. Otherwise the next frame
// would read a texture that was never written. The test refuses groups in two ways and checks
// index, validity and draw count after each.
TEST_F(AoTaaTest, ARefusedTaaGroupShowsItsInputAndKeepsTheLastGoodHistory)
{
    auto declare = [&](PushLogEncoder& log) {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        const rg::RGHandle colour =
            graph.CreateTransient(u8"c", rg::RGTextureDesc(rhi::TextureFormat::RGBA16Float, 16, 16));
        const rg::RGHandle velocity =
            graph.CreateTransient(u8"v", rg::RGTextureDesc(rhi::TextureFormat::RG16Float, 16, 16));
        const rg::RGHandle depth =
            graph.CreateTransient(u8"d", rg::RGTextureDesc(rhi::TextureFormat::Depth32Float, 16, 16));
        taa->DeclareTaa(graph, colour, velocity, depth, 1, 16, 16, 0.9f, 1.25f, 0.03125f, 0.1f, 50.0f);
        EXPECT_FALSE(graph.Compile());
        PushLogEncoder::Pass capture(log);
        log.passes.push_back({"taa", {}, 0});
        graph.Passes()[0]->renderCallback(capture);
        graph.Reset();
    };
    PushLogEncoder log;
    declare(log);
    declare(log);
    // A reference to the pass's own state, so later checks see it change; the index to compare
    // against is copied out by value.
    const render::fullscreen::ViewHistory& history = taa->History(1);
    const uint32_t current = history.current;
    ASSERT_TRUE(history.valid);
    // A device refusing every group: not even the pass-through can draw.
    device.refuseGroups = true;
    declare(log);
    EXPECT_EQ(log.passes.back().draws, 0);
    // The slot is as before the refused frame: the texture it read is still the one to read.
    EXPECT_EQ(history.current, current);
    EXPECT_TRUE(history.valid);
    device.refuseGroups = false;
    declare(log);
    EXPECT_EQ(log.passes.back().draws, 1);
    // The first frame after the refusal uses the history from before it instead of starting over.
    EXPECT_EQ(log.passes.back().At(12), 1.0f);
    // The pair is used in turns: a good frame flips the index between 0 and 1.
    EXPECT_EQ(history.current, current ^ 1u);

    // Only the pass's own group refused: the input is drawn through the pass-through (no push
    // block), and the slot again stays as it was.
    taa->RefuseGroups(u8"taa");
    const uint32_t kept = history.current;
    declare(log);
    EXPECT_EQ(log.passes.back().draws, 1);
    // The entry is pushed with an empty block, so it stays empty unless the callback pushes
    // constants. Together with the single draw this tells the pass-through from the real resolve.
    EXPECT_TRUE(log.passes.back().block.empty());
    EXPECT_EQ(history.current, kept);
    EXPECT_TRUE(history.valid);
    // Lifts the refusal, so the next frame resolves with the history kept through it.
    taa->RefuseGroups({});
    declare(log);
    EXPECT_EQ(log.passes.back().At(12), 1.0f);
    EXPECT_EQ(history.current, kept ^ 1u);
}

// Unlike the AO pass, which counts ticks itself, the TAA pass hands a replaced group to the shared
// queue, where it stays alive until the queue releases it.
TEST_F(AoTaaTest, TheStaleTaaGroupGoesToTheRetireQueue)
{
    rhi::Texture* textures[4] = {};
    rhi::TextureView* views[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(device.CreateTexture(rhi::TextureDesc::RenderTarget(rhi::TextureFormat::RGBA16Float, 4, 4),
                                       textures[i]),
                  rhi::kStatusOk);
        ASSERT_EQ(device.CreateTextureView(textures[i], {}, views[i]), rhi::kStatusOk);
    }
    render::TaaPass::Inputs inputs;
    inputs.views[0] = views[1];
    inputs.views[1] = views[2];
    inputs.views[2] = views[3];
    inputs.generations[0] = 1;
    rhi::BindGroup* group = taa->EnsureBindGroup(views[0], inputs);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(taa->EnsureBindGroup(views[0], inputs), group);
    EXPECT_EQ(taa->EnsureBindGroup(nullptr, inputs), nullptr);
    // Taken as a base, so the check below measures only what this replacement adds.
    const uint64_t pending = queue.PendingCount();
    // The view pointers stay the same, so the generation alone tells the pass that its group is
    // out of date.
    inputs.generations[0] = 2;
    ASSERT_NE(taa->EnsureBindGroup(views[0], inputs), nullptr);
    EXPECT_EQ(queue.PendingCount(), pending + 1);
    // The queued group and its replacement are both alive; the flush then frees only the queued
    // one.
    EXPECT_EQ(device.liveGroups, 2);
    queue.Flush();
    EXPECT_EQ(device.liveGroups, 1);
    for (int i = 0; i < 4; ++i)
    {
        device.DestroyTextureView(views[i]);
        device.DestroyTexture(textures[i]);
    }
}

// Runs whole frames and counts the recorded passes by label. A debug view displays the occlusion
// through the tonemap pass instead of applying it to the colour, so in those cases the apply count
// is 0 and the float at tonemap offset 28 is 1.
TEST_F(AoTaaTest, TheViewChainRunsAoAndTaaAsTheSettingsAsk)
{
    struct Case
    {
        const char* what;
        render::AoMode mode;
        int32_t debugView;
        bool taaOn;
        int gens;
        int applies;
        int taas;
        uint32_t genPush;
        float showAo; // tonemap offset 28
    };
    const Case cases[] = {
        {"nothing on", render::AoMode::Off, 0, false, 0, 0, 0, 0, 0.0f},
        {"GTAO applied", render::AoMode::Gtao, 0, false, 1, 1, 0, 96, 0.0f},
        {"SSAO applied", render::AoMode::Ssao, 0, false, 1, 1, 0, 108, 0.0f},
        {"the debug view with AO off declares GTAO and shows it", render::AoMode::Off, 1, false, 1, 0, 0, 96, 1.0f},
        {"the debug view shows SSAO unapplied", render::AoMode::Ssao, 2, false, 1, 0, 0, 108, 1.0f},
        {"TAA", render::AoMode::Off, 0, true, 0, 0, 1, 0, 0.0f},
        {"AO then TAA", render::AoMode::Gtao, 0, true, 1, 1, 1, 96, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<render::RenderFrame> frame = MakeFrame();
        // The frame-level mode is Off in each case, so the mode under test can come only from the
        // view's settings. The strength and the debug view are given here.
        frame->SetAo(render::AoMode::Off, 0.6f, 0.5f, 1.0f, c.debugView);
        render::ViewSettings settings;
        settings.aoMode = c.mode;
        settings.taaEnabled = c.taaOn ? 1 : 0;
        // TAA takes a velocity texture among its inputs, so motion vectors are switched on
        // together with it.
        settings.motionVectors = settings.taaEnabled;
        const PushLogEncoder log = Frame(*frame, {settings}, {Perspective()});
        EXPECT_EQ(log.Count("ao.gen"), c.gens) << c.what;
        EXPECT_EQ(log.Count("ao.apply"), c.applies) << c.what;
        EXPECT_EQ(log.Count("taa"), c.taas) << c.what;
        // Two blurs run when occlusion is generated and the debug view is 0 or 1. With AO off and
        // debug view 1 there are still two; with debug view 2 the raw texture is shown and there
        // are none.
        EXPECT_EQ(log.Count("ao.blur"), c.gens == 1 && c.debugView < 2 ? 2 : 0) << c.what;
        if (const PushLogEncoder::Recorded* gen = log.Find("ao.gen"))
        {
            EXPECT_EQ(gen->block.size(), c.genPush) << c.what;
            EXPECT_EQ(gen->draws, 1) << c.what;
        }
        if (const PushLogEncoder::Recorded* applied = log.Find("ao.apply"))
        {
            EXPECT_EQ(applied->At(0), 0.6f) << c.what; // the view's strength
        }
        if (const PushLogEncoder::Recorded* resolve = log.Find("taa"))
        {
            // SetTaa is not called in this test, so the values at offsets 8 and 20 are defaults.
            // Those at 24 and 28 are the camera's near and far planes.
            EXPECT_EQ(resolve->At(8), 0.97f) << c.what;
            EXPECT_EQ(resolve->At(20), 0.03125f) << c.what;
            EXPECT_EQ(resolve->At(24), 0.1f) << c.what;
            EXPECT_EQ(resolve->At(28), 50.0f) << c.what;
        }
        // The tonemap pass must be there in each case, even with AO and TAA both off, so its
        // absence ends the test.
        const PushLogEncoder::Recorded* tonemapPass = log.Find("tonemap");
        ASSERT_NE(tonemapPass, nullptr) << c.what;
        EXPECT_EQ(tonemapPass->At(28), c.showAo) << c.what;
    }
}

TEST_F(AoTaaTest, OnlyViewsResolvedByTaaAreJitteredThroughHaltonIndicesOneToEight)
{
    // The radical inverse behind the Halton sequence: the digits of the index are mirrored behind
    // the point. In base 2, index 6 is 110, which gives 0/2 + 1/4 + 1/8 = 0.375.
    auto radical = [](uint32_t index, uint32_t base) {
        float result = 0.0f;
        float fraction = 1.0f / float(base);
        for (; index > 0; index /= base, fraction /= float(base))
            result += float(index % base) * fraction;
        return result;
    };
    std::unique_ptr<render::RenderFrame> frame = MakeFrame();
    // With the switch on for the whole frame, the second view can stay unjittered only because of
    // its own settings.
    frame->SetTaa(true, 0.97f, 1.25f, 0.03125f); // the frame-level switch is on for every view
    render::ViewSettings resolved;
    resolved.taaEnabled = 1;
    resolved.motionVectors = 1;
    render::ViewSettings still; // an orthographic view, whose TAA the subsystem turned off
    render::ViewCamera ortho;
    ortho.projection = core::Float4x4::OrthographicRH(10.0f, 10.0f, 0.1f, 50.0f);
    const render::ViewCamera perspective = Perspective();
    // Ten frames go past the end of the cycle: frames 8 and 9 must use indices 1 and 2 again.
    for (uint32_t f = 0; f < 10; ++f)
    {
        Frame(*frame, {resolved, still}, {perspective, ortho});
        const render::RenderView* jittered = frame->Views().At(0);
        const render::RenderView* plain = frame->Views().At(1);
        const uint32_t n = f % 8 + 1;
        // The sequence lies between 0 and 1, so subtracting a half centres it on the pixel, and 2
        // / 32 turns pixels into clip units, which span 2 across the 32-pixel target. For index 2
        // this is 2 * (0.25 - 0.5) / 32 = -0.015625.
        const float jx = 2.0f * (radical(n, 2) - 0.5f) / 32.0f;
        const float jy = 2.0f * (radical(n, 3) - 0.5f) / 32.0f;
        // The sign is negative because a right-handed perspective divides by minus z: -jx in the
        // third row moves the image by +jx. The tolerance covers rounding in the two subtractions.
        EXPECT_NEAR(jittered->Camera().projection.m[2][0] - perspective.projection.m[2][0], -jx, 1e-6f) << f;
        EXPECT_NEAR(jittered->Camera().projection.m[2][1] - perspective.projection.m[2][1], -jy, 1e-6f) << f;
        // Compared exactly, since this projection must come through untouched.
        EXPECT_EQ(plain->Camera().projection.m[2][0], ortho.projection.m[2][0]) << f;
        EXPECT_EQ(plain->Camera().projection.m[2][1], ortho.projection.m[2][1]) << f;
    }
    // Without a TAA pass nothing is jittered even with TAA asked for.
    std::unique_ptr<render::RenderFrame> bare = MakeFrame(true, false);
    Frame(*bare, {resolved}, {perspective});
    EXPECT_EQ(bare->Views().At(0)->Camera().projection.m[2][0], perspective.projection.m[2][0]);
    // Asks the graph and not the recording, so a TAA pass that was declared without being run
    // would also be noticed.
    EXPECT_EQ(DeclaredCount(*bare, "taa"), 0u);
}

} // namespace
