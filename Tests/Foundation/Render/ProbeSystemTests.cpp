// The reflection-probe system on the counting null device with the real shaders compiled: slots
// and their release, records and per-scene ranges, what queues a capture, warm-up, the per-frame
// record buffers, the blit and prefilter passes, deferred destruction, and the frame's rotation
// over the capture queue.
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ReflectionProbeSystem.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "CompiledShadersTest.h"
#include "FrameTestSupport.h"
#include "FullscreenCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;
using render::ReflectionProbe;
using render::ReflectionProbeSystem;
using render::test::CountingDevice;

// The fixed fields are numbers the record test can trace: a box centred at (x, 1, 2) with half
// extents (3, 4, 5) spans y from -3 to 5 and z from -3 to 7. An update of 0 makes a static probe,
// 1 a realtime one.
ReflectionProbe MakeProbe(uint64_t entity, float x = 0.0f, uint32_t update = 0)
{
    ReflectionProbe probe;
    probe.entity = entity;
    probe.position = {x, 1.0f, 2.0f};
    probe.halfExtents = {3.0f, 4.0f, 5.0f};
    probe.blendDistance = 0.5f;
    probe.intensity = 2.0f;
    probe.resolution = 128;
    probe.priority = 7;
    probe.update = update;
    probe.parallax = 1;
    return probe;
}

// Entities count up from firstEntity and x equals the index, so a record's position.x tells which
// probe of the list it came from; the seventeenth probe, for example, has x = 16.
std::vector<ReflectionProbe> MakeProbes(uint64_t firstEntity, uint32_t count)
{
    std::vector<ReflectionProbe> probes;
    for (uint32_t i = 0; i < count; ++i)
        probes.push_back(MakeProbe(firstEntity + i, float(i)));
    return probes;
}

// The span only points into the vector and owns nothing. A temporary vector is fine as an argument
// within one Assign call, since it lives until the end of that full expression, but the span must
// not be kept longer.
core::Span<const ReflectionProbe> SpanOf(const std::vector<ReflectionProbe>& probes)
{
    return {probes.data(), probes.size()};
}

// Runs the probe system for two frames in flight on a device that counts live objects. Tests
// either drive frames through Frame() or call BeginFrame and Assign themselves when they need the
// values in between.
class ProbeSystemTest : public render::test::CompiledShadersTest<CountingDevice>
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so the check that
        // follows is needed to keep this one from using a host that was never set up.
        CompiledShadersTest::SetUp();
        if (HasFatalFailure())
            return;
        probes = std::make_unique<ReflectionProbeSystem>(device, *host->System(), 2);
        probes->SetRetireQueue(&queue);
        ASSERT_EQ(probes->Initialize(), 0);
        // Slots are keyed by scene serial and entity, so the two scenes need different serials:
        // tests reuse the same entity numbers in both and expect separate slots.
        sceneA.SetSceneSerial(1);
        sceneB.SetSceneSerial(2);
    }
    void TearDown() override
    {
        // The probe system was built on the host's shader system and the device, so it goes before
        // the base class tears those down. The live count is read last, when nothing the test
        // created should remain.
        probes.reset();
        CompiledShadersTest::TearDown();
        EXPECT_EQ(device.Live(), 0);
    }

    // One frame: the captures it queued are marked done, as the frame renderer does with the one
    // it renders (all of them here, so that each test sees only its own cause).
    std::vector<uint32_t> Frame(const std::vector<std::pair<const render::ExtractedScene*, std::vector<ReflectionProbe>>>& scenes,
                                bool markAll = true)
    {
        // BeginFrame must come before the frame's first Assign, because it restarts the records
        // and ranges. Passing markAll as false leaves the requests pending, so the next frame
        // queues them again.
        probes->BeginFrame();
        for (const auto& [scene, list] : scenes)
            probes->Assign(scene, SpanOf(list));
        std::vector<uint32_t> slots;
        for (const auto& task : probes->Captures())
            slots.push_back(task.slot);
        if (markAll)
            for (uint32_t slot : slots)
                probes->MarkCaptured(slot);
        // The result holds the slots queued in this frame, marked or not, so an empty vector means
        // that nothing asked for a capture.
        return slots;
    }
    // Static probes are queued again on each warm-up frame even after being marked, so tests about
    // other causes of a capture run these frames first. Pass the same list afterwards, or a
    // difference counts as an edit.
    void PastWarmUp(const std::vector<ReflectionProbe>& list)
    {
        for (uint32_t i = 0; i < ReflectionProbeSystem::kWarmupFrames; ++i)
            Frame({{&sceneA, list}});
    }

    std::unique_ptr<ReflectionProbeSystem> probes;
    // The system tells these apart in two ways: record ranges belong to the scene object, while
    // slots belong to its serial.
    render::ExtractedScene sceneA{core::DefaultAllocator()};
    render::ExtractedScene sceneB{core::DefaultAllocator()};
};

TEST_F(ProbeSystemTest, ARecordCarriesTheProbeAndItsSlot)
{
    const std::vector<ReflectionProbe> list = {MakeProbe(10), MakeProbe(11, 4.0f)};
    Frame({{&sceneA, list}});
    ASSERT_EQ(probes->ActiveCount(), 2u);
    // Record 1 is the probe at x = 4, so its box runs from 4 - 3 = 1 to 4 + 3 = 7 in x. The
    // numbers are stored as floats, the slot included.
    const render::GpuProbeRecord& record = probes->CpuProbes()[1];
    EXPECT_EQ(record.position.x, 4.0f);
    EXPECT_EQ(record.intensity, 2.0f);
    EXPECT_EQ(record.boxMin.x, 1.0f);
    EXPECT_EQ(record.boxMin.y, -3.0f);
    EXPECT_EQ(record.boxMin.z, -3.0f);
    EXPECT_EQ(record.blendDistance, 0.5f);
    EXPECT_EQ(record.boxMax.x, 7.0f);
    EXPECT_EQ(record.boxMax.y, 5.0f);
    EXPECT_EQ(record.boxMax.z, 7.0f);
    EXPECT_EQ(record.slot, 1.0f);
    // Five mips are mip 0, which the blit fills, and the four that the prefilter passes write.
    EXPECT_EQ(record.mipCount, 5.0f);
    EXPECT_EQ(record.priority, 7.0f);
    EXPECT_EQ(record.parallax, 1.0f);
    EXPECT_EQ(record.reserved, 0.0f);
    // A slot takes six consecutive array layers, one per cube face, so slot 3 starts at 3 * 6 =
    // 18.
    EXPECT_EQ(ReflectionProbeSystem::LayerBase(3), 18u);
}

TEST_F(ProbeSystemTest, TheSeventeenthSimultaneousProbeGetsNoSlotAndNoRecord)
{
    const std::vector<ReflectionProbe> list = MakeProbes(100, 17);
    // Several frames are run because the refused probe asks again in each one, and it must not
    // push out a probe that already holds a slot.
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame({{&sceneA, list}});
        EXPECT_EQ(probes->ActiveCount(), 16u);
        for (const render::GpuProbeRecord& record : probes->CpuProbes())
            EXPECT_NE(record.position.x, 16.0f) << "the 17th probe's record";
        // A range packs the first record into the low 32 bits and the count into the high 32, so
        // this value means 16 records starting at 0.
        EXPECT_EQ(probes->RangeFor(&sceneA), uint64_t(16) << 32);
    }
    // Every slot is held by a probe seen this frame, so a new id gets nothing either.
    EXPECT_EQ(probes->SlotFor(1, 999), ReflectionProbeSystem::kNoSlot);
}

TEST_F(ProbeSystemTest, AssigningOneSceneTwiceAddsNothingAndTwoScenesGetDisjointRanges)
{
    probes->BeginFrame();
    // Assign returns the frame's running total of records, not the scene's own count. Scene A
    // gives 2, repeating it still gives 2, and scene B's three probes bring it to 5.
    EXPECT_EQ(probes->Assign(&sceneA, SpanOf(MakeProbes(1, 2))), 2u);
    EXPECT_EQ(probes->Assign(&sceneA, SpanOf(MakeProbes(1, 2))), 2u);
    EXPECT_EQ(probes->Assign(&sceneB, SpanOf(MakeProbes(50, 3))), 5u);
    EXPECT_EQ(probes->RangeFor(&sceneA), uint64_t(0) | (uint64_t(2) << 32));
    EXPECT_EQ(probes->RangeFor(&sceneB), uint64_t(2) | (uint64_t(3) << 32));
    render::ExtractedScene unassigned{core::DefaultAllocator()};
    // Zero reads as first record 0 with a count of 0, so a scene that was never assigned has an
    // empty range and not an error value.
    EXPECT_EQ(probes->RangeFor(&unassigned), 0u);
    EXPECT_EQ(probes->CpuProbes()[2].position.x, 0.0f) << "scene B's first probe follows scene A's";
    // Both scenes share the 16 records: the second gets what the first left.
    probes->BeginFrame();
    // The five slots held since the previous frame are reused and ten more are taken for scene A,
    // so 12 + 3 = 15 probes fit into the 16 slots without waiting for any to be freed.
    EXPECT_EQ(probes->Assign(&sceneA, SpanOf(MakeProbes(1, 12))), 12u);
    EXPECT_EQ(probes->Assign(&sceneB, SpanOf(MakeProbes(50, 3))), 15u);
    EXPECT_EQ(probes->RangeFor(&sceneB), uint64_t(12) | (uint64_t(3) << 32));
}

TEST_F(ProbeSystemTest, TransformAndResolutionQueueACaptureWhileShadingFieldsDoNot)
{
    // The edits pile up on one probe, so each case is compared with the state the case before it
    // left. Reordering them is harmless, but an edit that sets a value already present would test
    // nothing.
    struct Case
    {
        const char* name;
        std::function<void(ReflectionProbe&)> edit;
        bool captures;
    };
    const Case cases[] = {
        {"moved", [](ReflectionProbe& p) { p.position.y += 0.25f; }, true},
        {"resized", [](ReflectionProbe& p) { p.halfExtents.z = 6.0f; }, true},
        {"new resolution", [](ReflectionProbe& p) { p.resolution = 256; }, true},
        {"intensity", [](ReflectionProbe& p) { p.intensity = 0.5f; }, false},
        {"blend distance", [](ReflectionProbe& p) { p.blendDistance = 2.0f; }, false},
        {"priority", [](ReflectionProbe& p) { p.priority = 1; }, false},
        {"parallax", [](ReflectionProbe& p) { p.parallax = 0; }, false},
        {"nothing", [](ReflectionProbe&) {}, false},
    };
    std::vector<ReflectionProbe> list = {MakeProbe(5)};
    PastWarmUp(list);
    // Must be empty before the cases start, otherwise a warm-up capture could be mistaken for one
    // caused by an edit.
    ASSERT_TRUE(Frame({{&sceneA, list}}).empty());
    for (const Case& c : cases)
    {
        c.edit(list[0]);
        const std::vector<uint32_t> queued = Frame({{&sceneA, list}});
        EXPECT_EQ(queued.size(), c.captures ? 1u : 0u) << c.name;
        EXPECT_TRUE(Frame({{&sceneA, list}}).empty()) << c.name << ": captured once, then left alone";
    }
    // The intensity of 0.5 was set several cases earlier and queued no capture, which shows that
    // records are rebuilt from the list without one.
    EXPECT_EQ(probes->CpuProbes()[0].intensity, 0.5f) << "the record follows the edits";
}

TEST_F(ProbeSystemTest, RealtimeProbesQueueEveryFrameAndStaticOnesOnlyDuringWarmUp)
{
    const std::vector<ReflectionProbe> list = {MakeProbe(1, 0.0f, 0), MakeProbe(2, 1.0f, 1)};
    for (uint32_t frame = 1; frame <= 25; ++frame)
    {
        const std::vector<uint32_t> queued = Frame({{&sceneA, list}});
        // Slots were handed out in list order, so slot 0 is the static probe and slot 1 the
        // realtime one. Both are marked after every frame, so a repeat comes from warm-up or the
        // realtime mode and not from a pending request.
        const bool staticQueued = std::find(queued.begin(), queued.end(), 0u) != queued.end();
        const bool realtimeQueued = std::find(queued.begin(), queued.end(), 1u) != queued.end();
        EXPECT_EQ(staticQueued, frame < 20) << "frame " << frame;
        EXPECT_TRUE(realtimeQueued) << "frame " << frame;
    }
}

TEST_F(ProbeSystemTest, APendingCaptureStaysQueuedUntilMarked)
{
    const std::vector<ReflectionProbe> list = {MakeProbe(1)};
    PastWarmUp(list);
    std::vector<ReflectionProbe> moved = list;
    moved[0].position.x = 9.0f;
    EXPECT_EQ(Frame({{&sceneA, moved}}, false).size(), 1u);
    EXPECT_EQ(Frame({{&sceneA, moved}}, false).size(), 1u) << "not yet captured";
    probes->MarkCaptured(0);
    probes->MarkCaptured(16); // out of range: nothing
    EXPECT_TRUE(Frame({{&sceneA, moved}}).empty());
}

TEST_F(ProbeSystemTest, ASlotAssignedFromTwoScenesGetsOneTaskWithTheFirstScene)
{
    // Two extractions of one scene in a frame (its serial is the same) share the probe's slot.
    render::ExtractedScene again{core::DefaultAllocator()};
    again.SetSceneSerial(sceneA.SceneSerial());
    const std::vector<ReflectionProbe> list = {MakeProbe(3)};
    probes->BeginFrame();
    probes->Assign(&sceneA, SpanOf(list));
    probes->Assign(&again, SpanOf(list));
    ASSERT_EQ(probes->Captures().Size(), 1u);
    // The pointer is compared, since both scenes carry the same serial and only the address tells
    // which extraction the task will be rendered from.
    EXPECT_EQ(probes->Captures()[0].scene, &sceneA);
    EXPECT_EQ(probes->Captures()[0].position.z, 2.0f);
    EXPECT_EQ(probes->ActiveCount(), 2u) << "each extraction still gets its record";
}

// Entity handles of two scenes collide, and a process meets more than 16 probes in its life.
TEST_F(ProbeSystemTest, SlotsArePerSceneAndComeBackWhenUnseenOrWhenTheSceneGoes)
{
    const std::vector<ReflectionProbe> a = MakeProbes(1, 16);
    const std::vector<ReflectionProbe> b = MakeProbes(1, 16); // the same entity handles
    Frame({{&sceneA, a}});
    ASSERT_EQ(probes->ActiveCount(), 16u);
    Frame({{&sceneB, b}});
    EXPECT_EQ(probes->ActiveCount(), 0u) << "scene A's probes were seen a frame ago";

    // Switching scenes: after frames in flight + 1 frames unseen, A's slots are B's.
    uint32_t frames = 0;
    std::vector<uint32_t> queued;
    // The cap of 10 ends the loop if the slots never come free. The variable queued keeps the
    // result of the last pass, the frame in which scene B finally got its slots.
    while (probes->ActiveCount() < 16 && frames < 10)
    {
        queued = Frame({{&sceneB, b}});
        ++frames;
    }
    EXPECT_EQ(probes->ActiveCount(), 16u);
    EXPECT_LE(frames, 3u);
    EXPECT_EQ(queued.size(), 16u) << "every freed slot is captured again before use";
    for (uint32_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(probes->SlotState(slot).sceneSerial, 2u);

    // Destroying a scene frees its slots at once.
    probes->ReleaseScene(2);
    Frame({{&sceneA, a}});
    EXPECT_EQ(probes->ActiveCount(), 16u);
    // Frame() has already marked these slots, yet the list still has 16 entries: marking affects
    // later frames and does not shrink the current list.
    EXPECT_EQ(probes->Captures().Size(), 16u) << "freed slots are captured anew";
    for (uint32_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(probes->SlotState(slot).sceneSerial, 1u);
}

TEST_F(ProbeSystemTest, EachFrameInFlightUploadsIntoItsOwnBuffer)
{
    Frame({{&sceneA, {MakeProbe(1, 1.0f)}}});
    probes->Upload();
    rhi::Buffer* first = probes->ProbeBuffer();
    Frame({{&sceneA, {MakeProbe(1, 2.0f)}}});
    probes->Upload();
    rhi::Buffer* second = probes->ProbeBuffer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    render::GpuProbeRecord kept;
    std::memcpy(&kept, first->Map(), sizeof(kept));
    first->Unmap();
    EXPECT_EQ(kept.position.x, 1.0f) << "the earlier frame's records are left as they were";
    // This frame is not uploaded: the current buffer already changes when the frame begins, so
    // ProbeBuffer must be asked for again each frame.
    Frame({{&sceneA, {MakeProbe(1, 3.0f)}}});
    EXPECT_EQ(probes->ProbeBuffer(), first) << "two frames in flight: the buffers alternate";
}

TEST_F(ProbeSystemTest, BlitAndPrefilterDeclareTheirPassesAndGoThroughTheRetireQueue)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    const rg::RGHandle captured = probes->ImportCaptured(graph);
    const rg::RGHandle prefiltered = probes->ImportPrefiltered(graph);
    uint32_t before = graph.PassCount();
    probes->DeclareBlit(graph, captured, prefiltered, 2);
    EXPECT_EQ(graph.PassCount() - before, 6u);
    before = graph.PassCount();
    probes->DeclarePrefilter(graph, prefiltered, 2);
    EXPECT_EQ(graph.PassCount() - before, 24u) << "four mips of six faces";
    // From here before is the total pass count, as slot 16 adds none. Counting back from it, the
    // last 24 passes are the prefilter and the 6 ahead of them the blit, so before - 24 and before
    // - 30 are the first of each.
    before = graph.PassCount();
    probes->DeclareBlit(graph, captured, prefiltered, 16);
    EXPECT_EQ(graph.PassCount(), before) << "no slot 16";

    // The first prefilter pass pushes face 0 at roughness 0.25 (mip 1).
    render::test::CapturePass capture;
    graph.Passes()[before - 24]->renderCallback(capture);
    // The size is asserted before the copy, so that memcpy does not read from a block of an
    // unexpected size.
    ASSERT_EQ(capture.block.size(), 16u);
    EXPECT_EQ(capture.draws, 1);
    render::ProbePrefilterPush push;
    std::memcpy(&push, capture.block.data(), sizeof(push));
    EXPECT_EQ(push.face, 0u);
    EXPECT_EQ(push.roughness, 0.25f);
    render::test::CapturePass blit;
    graph.Passes()[before - 30]->renderCallback(blit);
    EXPECT_TRUE(blit.block.empty()) << "the blit has no push block";
    EXPECT_EQ(blit.draws, 1);

    // Frames in flight may still read the arrays: they wait in the queue.
    const int live = device.Live();
    // The live count has to stay the same until the flush: the resources are only handed to the
    // queue here, and the count drops once the queue lets them go.
    probes->DestroyResources();
    EXPECT_GT(queue.PendingCount(), 0u);
    EXPECT_EQ(device.Live(), live);
    queue.Flush();
    EXPECT_LT(device.Live(), live);
}

// The frame captures one request a frame, rotating over the queue; a request of a scene no view
// renders is skipped but still takes its turn. Observed through the layers the blit writes.
TEST_F(ProbeSystemTest, TheFrameRotatesCapturesAndSkipsARequestOfAnUnrenderedScene)
{
    struct Case
    {
        const char* what;
        bool thirdInUnrenderedScene;
        std::vector<int> captured; // slot per frame, -1 for none
    };
    // The queue holds slots 0, 1, 2 in each frame and the turn moves on by one. In the second case
    // frame 2 lands on slot 2, whose scene has no view, so nothing is captured, and frame 3 wraps
    // to slot 0.
    const Case cases[] = {
        {"three requests of the rendered scene", false, {0, 1, 2, 0}},
        {"the third request's scene is not rendered", true, {0, 1, -1, 0}},
    };
    render::IBLSystem ibl(device, *host->System());
    ibl.SetRetireQueue(&queue);
    ASSERT_EQ(ibl.Initialize(), 0);
    ASSERT_TRUE(ibl.Ready());
    rhi::TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* target = nullptr;
    ASSERT_EQ(device.CreateTexture(desc, texture), rhi::kStatusOk);
    ASSERT_EQ(device.CreateTextureView(texture, {}, target), rhi::kStatusOk);
    render::ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({0, 2, 5}, {0, 0, 0}, {0, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.0f, 0.1f, 100.0f);
    camera.position = {0, 2, 5};
    camera.far = 100.0f;
    // Update 1 makes these realtime, so a captured slot is back in the queue next frame and the
    // rotation runs over the same three requests.
    const std::vector<ReflectionProbe> listA = {MakeProbe(1, 0.0f, 1), MakeProbe(2, 1.0f, 1)};
    for (const Case& c : cases)
    {
        // A system of its own per case, so that each starts from slot 0 and an empty rotation.
        ReflectionProbeSystem system(device, *host->System(), 2);
        system.SetRetireQueue(&queue);
        ASSERT_EQ(system.Initialize(), 0);
        render::RendererRegistry registry;
        render::test::TestRenderer renderer;
        registry.Register(&renderer);
        render::test::FrameTestEncoder encoder;
        auto frame = std::make_unique<render::RenderFrame>(core::DefaultAllocator(), device, registry, 2, nullptr,
                                                           nullptr, nullptr, &ibl);
        frame->SetProbes(&system);
        std::vector<int> captured;
        for (uint32_t i = 0; i < c.captured.size(); ++i)
        {
            system.BeginFrame();
            if (c.thirdInUnrenderedScene)
            {
                system.Assign(&sceneA, SpanOf(listA));
                system.Assign(&sceneB, SpanOf({MakeProbe(3, 2.0f, 1)}));
            }
            else
                system.Assign(&sceneA, SpanOf({MakeProbe(1, 0.0f, 1), MakeProbe(2, 1.0f, 1), MakeProbe(3, 2.0f, 1)}));
            ASSERT_EQ(system.Captures().Size(), 3u) << c.what;
            frame->Begin(encoder, i % 2);
            render::ViewSettings settings;
            settings.target.texture = texture;
            // Only scene A gets a view, which is what makes scene B the unrendered scene in the
            // second case.
            frame->AddView(sceneA, camera, settings, target, rhi::TextureFormat::RGBA8Unorm, 8, 8);
            frame->End();
            // The blit's target layers reveal the slot: slot 2 writes layers 12 to 17, and 12 / 6
            // gives 2 back. No blit pass at all means the frame captured nothing.
            std::vector<uint32_t> layers;
            for (const rg::RenderGraphPass* pass : frame->Graph().Passes())
                if (pass->name == core::StringView(u8"probes.blit") && pass->colorTargets.Size() != 0)
                    layers.push_back(pass->colorTargets[0].range.baseArrayLayer);
            if (layers.empty())
                captured.push_back(-1);
            else
            {
                ASSERT_EQ(layers.size(), 6u) << c.what << " frame " << i;
                for (uint32_t f = 0; f < 6; ++f)
                    EXPECT_EQ(layers[f], layers[0] + f) << c.what << " frame " << i;
                captured.push_back(int(layers[0] / 6));
            }
        }
        EXPECT_EQ(captured, c.captured) << c.what;
        // The frame refers to the probe system, registry and encoder of this iteration, so it is
        // destroyed while they still exist.
        frame.reset();
    }
    // The test made these directly on the device, so it must destroy them itself, the view before
    // its texture, for the live count in TearDown to reach zero.
    device.DestroyTextureView(target);
    device.DestroyTexture(texture);
}

} // namespace
