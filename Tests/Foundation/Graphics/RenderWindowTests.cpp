// Render windows on the scripted device: creation and its clean-up, the frame protocol, skipped
// frames, fence waits and swap-chain recreation.
#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/Graphics/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::graphics;

namespace {

// Holds a scripted device and a render window on it. A test calls MakeDevice first and then
// MakeWindow, and afterwards steers failures and reads results through the script. The ASSERT
// checks in the helpers leave only the helper, not the test that called it.
class RenderWindowTest : public ::testing::Test
{
protected:
    void MakeDevice(uint32_t framesInFlight = 2)
    {
        // The device takes over the backend. The fixture's pointer is just a view of it and is
        // valid until the device is released.
        backend = test::NewScriptedBackend(script);
        auto result = GraphicsDevice::FromBackend(backend, framesInFlight, {});
        ASSERT_TRUE(result.HasValue());
        device = std::move(result.Value());
    }
    void MakeWindow(RenderWindowDesc desc = {})
    {
        auto result = device->CreateRenderWindow(window, desc);
        ASSERT_TRUE(result.HasValue());
        renderWindow = std::move(result.Value());
    }
    // One host-loop iteration: a frame if one can begin, then the next slot.
    bool RunFrame()
    {
        // Returns whether a frame could begin, which says nothing about whether its submit or
        // present succeeded.
        FrameContext frame = renderWindow->BeginFrame();
        const bool drawn = frame.valid;
        if (drawn)
        {
            frame.Clear(0.1f, 0.2f, 0.3f, 1.0f);
            renderWindow->EndFrame(frame);
        }
        // The slot advances after a skipped frame too, so a slot that cannot draw does not hold up
        // the others.
        device->AdvanceFrame();
        return drawn;
    }
    void TearDown() override
    {
        // The window is released before the device that created it. The log sink is global, so it
        // is removed for the tests that follow.
        renderWindow = {};
        device = {};
        rhi::SetLogSink(nullptr, nullptr);
    }

    // Declared first and therefore destroyed last, since the scripted objects write their events
    // and counters into it.
    test::Script script;
    test::FakeWindow window;
    test::ScriptedBackend* backend = nullptr;
    core::UniquePtr<GraphicsDevice> device;
    core::UniquePtr<RenderWindow> renderWindow;
};

// Discards the messages of tests that provoke failures on purpose.
bool Swallow(void*, bool, const char*) { return true; }

TEST_F(RenderWindowTest, CreationBuildsASwapChainOfTheWindowAndOnePoolAndFencePerSlot)
{
    MakeDevice(3);
    // The size and native handle have to be in place before MakeWindow, as creation reads them for
    // the surface and the swap chain.
    window.width = 800;
    window.height = 450;
    window.native.kind = shell::WindowSystem::X11;
    window.native.display = reinterpret_cast<void*>(0xD15);
    window.native.window = 0x2A;
    MakeWindow(RenderWindowDesc{rhi::TextureFormat::RGBA8Unorm, rhi::PresentMode::Mailbox, 3});
    EXPECT_EQ(backend->seenPlatform, rhi::SurfacePlatform::X11);
    EXPECT_EQ(backend->seenDisplay, reinterpret_cast<void*>(0xD15));
    // The native window is an integer id, which the backend receives as a pointer of the same
    // value.
    EXPECT_EQ(backend->seenWindow, reinterpret_cast<void*>(0x2A));
    const rhi::SwapChainDesc& desc = script.swapChainDesc;
    EXPECT_EQ(desc.width, 800u);
    EXPECT_EQ(desc.height, 450u);
    EXPECT_EQ(desc.format, rhi::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(desc.presentMode, rhi::PresentMode::Mailbox);
    EXPECT_EQ(desc.bufferCount, 3u);
    EXPECT_TRUE(desc.label == u8"renderwindow");
    // The number of pools and fences follows the device's 3 frames in flight. The buffer count in
    // the description is a separate setting that happens to be 3 as well.
    EXPECT_EQ(renderWindow->commandPools.Size(), 3u);
    EXPECT_EQ(renderWindow->fences.Size(), 3u);
    EXPECT_EQ(script.firstFenceValue, 0u);
    // A value of 0 means the slot has submitted nothing yet, so its first frame has nothing to
    // wait for.
    for (uint64_t value : renderWindow->fenceValues)
        EXPECT_EQ(value, 0u);
    EXPECT_EQ(renderWindow->width, 800u);
    EXPECT_EQ(renderWindow->height, 450u);
    EXPECT_EQ(renderWindow->Window(), &window);
    EXPECT_EQ(renderWindow->Swap(), script.swapChain);
    EXPECT_EQ(renderWindow->Data(), nullptr);

    // Native kinds outside 1 to 4 let the backend decide.
    window.native.kind = static_cast<shell::WindowSystem>(7);
    // This second window is a local and is gone before TearDown releases the device.
    auto second = device->CreateRenderWindow(window, {});
    ASSERT_TRUE(second.HasValue());
    EXPECT_EQ(backend->seenPlatform, rhi::SurfacePlatform::Unknown);
}

TEST_F(RenderWindowTest, FailuresUndoEverythingMadeSoFar)
{
    struct Case
    {
        const char* what;
        int failPoolAt;
        int failFenceAt;
        bool failSwapChain;
        bool failSurface;
        std::vector<std::string> events;
    };
    // The switches name the creation call that fails, counted from 0, and -1 lets them all pass.
    // Slots are built one after another, pool then fence, so fence 0 already exists when slot 1
    // fails. What exists is released with pools first, then fences, swap chain and surface. When
    // the surface itself fails there is nothing to undo.
    const Case cases[] = {
        {"fence of slot 1 of 2", -1, 1, false, false, {"pool0", "pool1", "fence0", "swapchain", "surface"}},
        {"pool of slot 1 of 2", 1, -1, false, false, {"pool0", "pool1", "fence0", "swapchain", "surface"}},
        {"fence of slot 0", -1, 0, false, false, {"pool0", "swapchain", "surface"}},
        {"swap chain", -1, -1, true, false, {"surface"}},
        {"surface", -1, -1, false, true, {}},
    };
    rhi::SetLogSink(&Swallow, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Releasing the previous case's device added events of its own, which must not count for
        // this case.
        script.events.clear();
        script.failPoolAt = c.failPoolAt;
        script.failFenceAt = c.failFenceAt;
        script.failSwapChain = c.failSwapChain;
        MakeDevice(2);
        // MakeDevice builds a new backend each time, so this switch can be set only now, while the
        // script's switches persist and may be set earlier.
        backend->failSurface = c.failSurface;
        auto result = device->CreateRenderWindow(window, {});
        ASSERT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        // Checked while the device is still alive, so the list holds nothing but the clean-up of
        // the failed window.
        EXPECT_EQ(script.events, c.events);
        device = {};
    }
}

// Adds its name to the event list when destroyed, which makes the time of its release visible. It
// keeps a reference to the list, so the list must outlive it.
struct TrackedData final : IRenderWindowData
{
    explicit TrackedData(test::Events& events, const char* name) : m_events(events), m_name(name) {}
    ~TrackedData() override { m_events.push_back(m_name); }
    test::Events& m_events;
    const char* m_name;
};

TEST_F(RenderWindowTest, DestructionWaitsThenReleasesPoolsFencesSwapChainSurfaceAndData)
{
    MakeDevice(2);
    MakeWindow();
    core::IAllocator& allocator = core::DefaultAllocator();
    // The allocator is handed over along with the object, since the owning pointer must return the
    // memory to where it came from.
    renderWindow->SetData(core::UniquePtr<IRenderWindowData>(allocator.New<TrackedData>(script.events, "first"),
                                                             &allocator));
    EXPECT_NE(renderWindow->Data(), nullptr);
    renderWindow->SetData(core::UniquePtr<IRenderWindowData>(allocator.New<TrackedData>(script.events, "second"),
                                                             &allocator));
    // Setting new data destroys the old data at once and does not keep it until the window goes.
    EXPECT_EQ(script.events, std::vector<std::string>{"first"});
    script.events.clear();
    renderWindow = {};
    // Waiting for the device comes first because submitted work may still use the pools and
    // fences. The attached data goes last, after the surface.
    EXPECT_EQ(script.events, (std::vector<std::string>{"waitidle", "pool0", "pool1", "fence0", "fence1", "swapchain",
                                                       "surface", "second"}));
}

TEST_F(RenderWindowTest, AFrameTransitionsTheBackBufferSubmitsWithTheSlotFenceAndPresents)
{
    MakeDevice(2);
    MakeWindow();
    FrameContext frame = renderWindow->BeginFrame();
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.window, renderWindow.Get());
    EXPECT_EQ(frame.frameIndex, 0u);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
    EXPECT_EQ(frame.backbuffer, &script.swapChain->texture);
    EXPECT_EQ(frame.backbufferView, &script.swapChain->view);
    EXPECT_EQ(frame.pool, script.pools[0]);
    EXPECT_EQ(frame.pass, nullptr);
    // The recording encoder is a member of the pool, so its records can still be read after
    // EndFrame has cleared frame.encoder.
    test::RecordingEncoder& encoder = script.pools[0]->encoder;
    EXPECT_EQ(frame.encoder, &encoder);
    EXPECT_EQ(script.pools[0]->resets, 1);

    // BeginFrame opens no pass; this call does, clearing to the given colour.
    rhi::RenderPassEncoder* pass = frame.BeginBackbufferPass(rhi::ClearColor{0.25f, 0.5f, 0.75f, 1.0f});
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(frame.pass, pass);
    ASSERT_EQ(encoder.passes.size(), 1u);
    const rhi::RenderPassDesc& desc = encoder.passes[0];
    EXPECT_EQ(desc.colorAttachmentCount, 1u);
    EXPECT_EQ(desc.colorAttachments[0].view, frame.backbufferView);
    EXPECT_EQ(desc.colorAttachments[0].loadOp, rhi::LoadOp::Clear);
    EXPECT_EQ(desc.colorAttachments[0].storeOp, rhi::StoreOp::Store);
    EXPECT_EQ(desc.colorAttachments[0].clearColor.g, 0.5f);
    EXPECT_FALSE(desc.hasDepthStencil);
    frame.EndBackbufferPass();
    EXPECT_EQ(frame.pass, nullptr);

    renderWindow->EndFrame(frame);
    EXPECT_EQ(frame.encoder, nullptr);
    // The first barrier comes from BeginFrame and the second from EndFrame, which must add it
    // before finishing the command buffer.
    EXPECT_EQ(encoder.calls, (std::vector<std::string>{"Barrier", "BeginRenderPass", "Barrier", "Finish"}));
    ASSERT_EQ(encoder.barriers.size(), 2u);
    // Starting from Undefined lets the old contents of the back buffer be dropped, which fits a
    // pass that clears it.
    EXPECT_EQ(encoder.barriers[0].before, rhi::ResourceState::Undefined);
    EXPECT_EQ(encoder.barriers[0].after, rhi::ResourceState::RenderTarget);
    EXPECT_EQ(encoder.barriers[1].before, rhi::ResourceState::RenderTarget);
    EXPECT_EQ(encoder.barriers[1].after, rhi::ResourceState::Present);
    EXPECT_EQ(encoder.barriers[1].texture, frame.backbuffer);
    // The slot's first submission signals 1, one above its starting value of 0, and the slot
    // remembers that value for its next wait.
    EXPECT_EQ(script.queue.submitted, std::vector<uint64_t>{1});
    EXPECT_EQ(renderWindow->fenceValues[0], 1u);
    EXPECT_EQ(script.swapChain->presents, 1);
    EXPECT_EQ(script.pools[0]->encodersDestroyed, 1);

    // An ended context is inert.
    renderWindow->EndFrame(frame);
    EXPECT_EQ(script.swapChain->presents, 1);
}

TEST_F(RenderWindowTest, EachSlotWaitsOnlyForItsOwnPreviousSubmission)
{
    MakeDevice(2);
    MakeWindow();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(RunFrame()) << i;
    // Slot 0 ran frames 0, 2, 4; slot 1 frames 1, 3. The first frame of a slot does not wait.
    ASSERT_EQ(script.fences.size(), 2u);
    using Waits = std::vector<std::pair<uint64_t, uint64_t>>;
    const uint64_t slice = RenderWindow::kFrameWaitSliceNs;
    // Before frame 2 the slot waits for value 1, and before frame 4 for value 2. Each wait takes a
    // single slice because the fence has already been signalled.
    EXPECT_EQ(script.fences[0]->waits, (Waits{{1, slice}, {2, slice}}));
    EXPECT_EQ(script.fences[1]->waits, (Waits{{1, slice}}));
    EXPECT_EQ(renderWindow->fenceValues[0], 3u);
    EXPECT_EQ(renderWindow->fenceValues[1], 2u);
    // The slots count separately, so the values are 1, 1, 2, 2, 3 and not 1 to 5.
    EXPECT_EQ(script.queue.submitted, (std::vector<uint64_t>{1, 1, 2, 2, 3}));
}

TEST_F(RenderWindowTest, FramesThatCannotBeginAreSkippedWithoutTouchingAnything)
{
    MakeDevice(2);
    MakeWindow();
    struct Case
    {
        const char* what;
        bool minimized;
        uint32_t width;
        uint32_t height;
        bool lost;
    };
    const Case cases[] = {
        {"minimized", true, 640, 480, false},
        {"zero width", false, 0, 480, false},
        {"zero height", false, 640, 0, false},
        {"device lost", false, 640, 480, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        window.minimized = c.minimized;
        window.width = c.width;
        window.height = c.height;
        script.lost = c.lost;
        // Three tries with two slots bring each slot up at least once.
        for (int i = 0; i < 3; ++i)
        {
            FrameContext frame = renderWindow->BeginFrame();
            EXPECT_FALSE(frame.valid);
            EXPECT_EQ(frame.encoder, nullptr);
            EXPECT_EQ(frame.window, nullptr);
            EXPECT_EQ(frame.backbuffer, nullptr);
            // Ending a context that did not begin must do nothing, so a host may call it without
            // checking valid.
            renderWindow->EndFrame(frame);
            frame.Clear(1, 0, 0, 1); // no encoder: nothing happens
            EXPECT_EQ(frame.pass, nullptr);
            device->AdvanceFrame();
        }
        // These counters are not reset between cases, so zero here covers all the cases run so
        // far.
        EXPECT_EQ(script.swapChain->acquires, 0);
        EXPECT_EQ(script.swapChain->presents, 0);
        EXPECT_EQ(script.pools[0]->resets + script.pools[1]->resets, 0);
        EXPECT_TRUE(script.fences[0]->waits.empty());
        EXPECT_TRUE(script.queue.submitted.empty());
        EXPECT_TRUE(script.swapChain->resizes.empty());
    }
    window.minimized = false;
    window.width = 640;
    window.height = 480;
    script.lost = false;
    // No lasting state was left behind: once the window and device are usable again the very next
    // frame draws.
    EXPECT_TRUE(RunFrame());
}

TEST_F(RenderWindowTest, AFailedSubmitIsNotWaitedForLater)
{
    rhi::SetLogSink(&Swallow, nullptr);
    MakeDevice(2);
    MakeWindow();
    script.queue.submitStatus = rhi::kStatusBackendFailure;
    // Six frames return to each slot twice after its first use. A slot that had recorded a failed
    // submission would then wait for a value that nobody signals.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(RunFrame()) << i;
    // Nothing reached the GPU, so no slot has anything to wait for and every frame still begins.
    EXPECT_EQ(renderWindow->fenceValues[0], 0u);
    EXPECT_EQ(renderWindow->fenceValues[1], 0u);
    EXPECT_TRUE(script.fences[0]->waits.empty());
    EXPECT_TRUE(script.fences[1]->waits.empty());
    // The frames are still presented although their submissions failed.
    EXPECT_EQ(script.swapChain->presents, 6);

    // Once submissions work again the fence values pick up from where they were.
    script.queue.submitStatus = rhi::kStatusOk;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(RunFrame());
    // Four frames over two slots give two submissions each, counted on from 0 as the failed ones
    // did not use up any values.
    EXPECT_EQ(renderWindow->fenceValues[0], 2u);
    EXPECT_EQ(renderWindow->fenceValues[1], 2u);

    // A command buffer that could not be finished is not submitted either.
    script.pools[0]->encoder.finishNull = true;
    const uint64_t before = renderWindow->fenceValues[0];
    const size_t submits = script.queue.submitted.size();
    EXPECT_TRUE(RunFrame());
    EXPECT_EQ(renderWindow->fenceValues[0], before);
    EXPECT_EQ(script.queue.submitted.size(), submits);
}

TEST_F(RenderWindowTest, AFenceThatNeverSignalsMakesTheWaitGiveUpInBoundedSlices)
{
    std::vector<std::string> warnings;
    // The sink is a plain function pointer, so the lambda captures nothing and gets the list
    // through its context argument.
    rhi::SetLogSink(
        [](void* context, bool, const char* text) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
            return true;
        },
        &warnings);
    // With one slot the second frame has to wait for the first one's submission.
    MakeDevice(1);
    MakeWindow();
    script.queue.signalOnSubmit = false; // submitted, but the GPU never finishes it
    ASSERT_TRUE(RunFrame());
    EXPECT_FALSE(RunFrame());
    const auto& waits = script.fences[0]->waits;
    // The wait is split into slices so that a lost device can be noticed between them. Here each
    // slice runs out, and after kFrameWaitSlices of them the frame is given up.
    ASSERT_EQ(waits.size(), RenderWindow::kFrameWaitSlices);
    for (const auto& wait : waits)
    {
        EXPECT_EQ(wait.first, 1u);
        EXPECT_EQ(wait.second, RenderWindow::kFrameWaitSliceNs);
    }
    // One warning for the whole wait, not one per slice.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "[RHI] RenderWindow: frame slot 0 did not finish within 5000 ms; frame skipped");
    EXPECT_EQ(script.swapChain->acquires, 1); // the skipped frame acquired nothing

    // A device lost while waiting ends the wait at the first slice.
    script.fences[0]->waits.clear();
    script.lost = true;
    FrameContext frame = renderWindow->BeginFrame();
    EXPECT_FALSE(frame.valid);
    EXPECT_TRUE(script.fences[0]->waits.empty()); // lost before the wait: skipped at once
    script.lost = false;

    // Lost during the wait: the wait ends after the first slice.
    script.fences[0]->loseOnWait = &script.lost;
    // The scripted fence sets the lost flag through this pointer during its wait, so BeginFrame
    // finds the device intact on entry and lost after the first slice.
    EXPECT_FALSE(RunFrame());
    EXPECT_EQ(script.fences[0]->waits.size(), 1u);
    EXPECT_EQ(warnings.size(), 1u); // a lost device is no timeout
}

TEST_F(RenderWindowTest, OutOfDateAcquireOrPresentRecreatesTheSwapChainAtTheWindowSize)
{
    MakeDevice(2);
    MakeWindow();
    using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;

    // Same size as before: it is recreated all the same, and the next frame draws.
    script.swapChain->acquireFailures = 1;
    EXPECT_FALSE(RunFrame());
    EXPECT_EQ(script.swapChain->resizes, (Sizes{{640, 480}}));
    EXPECT_TRUE(RunFrame());

    // The window changed size before the host noticed.
    window.width = 1024;
    window.height = 768;
    script.swapChain->presentFailures = 1;
    // The frame counts as drawn because it had begun; the present fails at its end. The swap chain
    // is then recreated with the window's current size, read afresh at that point.
    EXPECT_TRUE(RunFrame());
    EXPECT_EQ(script.swapChain->resizes, (Sizes{{640, 480}, {1024, 768}}));
    EXPECT_EQ(renderWindow->width, 1024u);
    EXPECT_EQ(renderWindow->height, 768u);
    FrameContext frame = renderWindow->BeginFrame();
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.width, 1024u);
    EXPECT_EQ(frame.height, 768u);
    renderWindow->EndFrame(frame);

    // Every failing frame retries; none is skipped for good.
    script.swapChain->acquireFailures = 3;
    int drawn = 0;
    for (int i = 0; i < 5; ++i)
        drawn += RunFrame() ? 1 : 0;
    // Three of the five frames fail to acquire and two draw. Each failure recreates the swap chain
    // once, so the 2 earlier resizes become 5.
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(script.swapChain->resizes.size(), 5u);
}

TEST_F(RenderWindowTest, AnEncoderThatCannotBeMadeSkipsTheFrame)
{
    MakeDevice(1);
    MakeWindow();
    // With a single slot the next frame comes back to this same pool, so the last check shows that
    // the failure left the slot usable and with nothing to wait for.
    script.pools[0]->failEncoder = true;
    EXPECT_FALSE(RunFrame());
    EXPECT_TRUE(script.queue.submitted.empty());
    script.pools[0]->failEncoder = false;
    EXPECT_TRUE(RunFrame());
}

} // namespace
