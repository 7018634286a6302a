// WebGPU surfaces and swap chains on the stand-in library, which offers the formats, present
// modes and images a test sets: the surface source per platform, format negotiation, the present
// mode fallback, and acquiring and presenting.
#include "Foundation/RhiWebGpu/SwapChain.h"
#include "StandInFixtures.h"

#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// A test describes a surface by filling `control` with formats, present modes, usages and an image
// status, creates a chain with Make, and then reads back the configuration the chain gave the
// library. SetUp makes the device and one surface with an ordinary offer. Each Make replaces the
// previous chain on that surface, so a table of cases can run in one test. What is offered has to
// be set before Make, since the choice is made while the chain is created.
class StandInSwapChain : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Create(), kStatusOk);
        Offer({WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, {WGPUPresentMode_Fifo});
        // The address of this local serves as both window and display. It is gone once SetUp
        // returns, so it counts only as a non-null value and must not be read through later.
        int window = 0;
        ASSERT_EQ(backend->CreateSurface(&window, &window, surface, SurfacePlatform::X11), kStatusOk);
    }
    void TearDown() override
    {
        if (device != nullptr)
        {
            // The chain was created on the surface, so it is destroyed first. Tests may get here
            // with a null chain, as after a failed Make.
            device->DestroySwapChain(chain);
            device->DestroySurface(surface);
        }
        StandInDevice::TearDown();
    }
    // Only the counts limit an offer: after a shorter list, entries of an earlier longer one stay
    // in the arrays beyond the count.
    void Offer(std::vector<WGPUTextureFormat> formats, std::vector<WGPUPresentMode> modes)
    {
        control->surfaceFormatCount = formats.size();
        for (size_t i = 0; i < formats.size(); ++i)
            control->surfaceFormats[i] = formats[i];
        control->presentModeCount = modes.size();
        for (size_t i = 0; i < modes.size(); ++i)
            control->presentModes[i] = modes[i];
    }
    // Returns the status instead of asserting, so that refusals can be tested too. On the first
    // call the chain is still null, and DestroySwapChain has to accept that.
    int Make(TextureFormat format, uint32_t width = 1280, uint32_t height = 720, PresentMode mode = PresentMode::Fifo)
    {
        device->DestroySwapChain(chain);
        SwapChainDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.presentMode = mode;
        desc.bufferCount = 2;
        return device->CreateSwapChain(surface, desc, chain);
    }
    size_t Count(const char* name) const { return CallsNamed(*control, name).size(); }
    // The notice may be an info line or an error line, and either counts. Lines from earlier cases
    // count as well, so the log has to be cleared before each one.
    bool Warned() const
    {
        for (const std::string& line : g_log.infos)
        {
            if (line.find("NON-sRGB") != std::string::npos)
                return true;
        }
        return LoggedError("NON-sRGB");
    }

    Surface* surface = nullptr;
    // Null until a Make succeeds, and null again after one that fails.
    SwapChain* chain = nullptr;
};

TEST_F(StandInSwapChain, TheSurfaceSourceFollowsThePlatform)
{
    // The last column is the source the library must receive. An Unknown platform is judged by its
    // display: with one it is taken as X11, without one it is refused. Win32 needs no display.
    const struct
    {
        SurfacePlatform platform;
        bool display;
        int status;
        WGPUSType source;
    } rows[] = {
        {SurfacePlatform::X11, true, kStatusOk, WGPUSType_SurfaceSourceXlibWindow},
        {SurfacePlatform::Wayland, true, kStatusOk, WGPUSType_SurfaceSourceWaylandSurface},
        {SurfacePlatform::Win32, false, kStatusOk, WGPUSType_SurfaceSourceWindowsHWND},
        {SurfacePlatform::Unknown, true, kStatusOk, WGPUSType_SurfaceSourceXlibWindow},
        {SurfacePlatform::Cocoa, false, kStatusNotSupported, WGPUSType{}},
        {SurfacePlatform::Unknown, false, kStatusNotSupported, WGPUSType{}},
    };
    for (const auto& row : rows)
    {
        // Cleared for each row, so a source left by the row before cannot pass for this one. A
        // refused row must leave it cleared.
        control->surfaceSource = WGPUSType{};
        int window = 0;
        // Starts as a non-null dummy, so a null after a refusal shows that CreateSurface reset it.
        Surface* made = reinterpret_cast<Surface*>(1);
        EXPECT_EQ(backend->CreateSurface(&window, row.display ? &window : nullptr, made, row.platform), row.status)
            << static_cast<int>(row.platform);
        EXPECT_EQ(control->surfaceSource, row.source) << static_cast<int>(row.platform);
        EXPECT_EQ(made != nullptr, row.status == kStatusOk);
        device->DestroySurface(made);
    }
}

TEST_F(StandInSwapChain, TheFormatKeepsTheRequestedSrgbNessWhereTheSurfaceAllows)
{
    // sRGB counts for more than channel order: BGRA sRGB turns into RGBA sRGB when just RGBA is
    // offered. Without an sRGB format the 8-bit one is taken, even when a float format is listed
    // first. If the float format is the sole offer, the requested format is kept and no notice is
    // logged. The third row logs the notice although it gets what it asked for, because the result
    // is not sRGB.
    const struct
    {
        TextureFormat requested;
        std::vector<WGPUTextureFormat> offered;
        TextureFormat negotiated;
        bool warned;
    } rows[] = {
        {TextureFormat::BGRA8UnormSrgb, {WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm},
            TextureFormat::RGBA8UnormSrgb, false},
        {TextureFormat::BGRA8UnormSrgb, {WGPUTextureFormat_BGRA8Unorm}, TextureFormat::BGRA8Unorm, true},
        {TextureFormat::RGBA8Unorm, {WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm},
            TextureFormat::RGBA8Unorm, true},
        {TextureFormat::RGBA8UnormSrgb, {WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_BGRA8Unorm},
            TextureFormat::BGRA8Unorm, true},
        {TextureFormat::BGRA8UnormSrgb, {WGPUTextureFormat_RGBA16Float}, TextureFormat::BGRA8UnormSrgb, false},
    };
    for (const auto& row : rows)
    {
        Offer(row.offered, {WGPUPresentMode_Fifo});
        g_log = Captured{};
        ASSERT_EQ(Make(row.requested), kStatusOk);
        EXPECT_EQ(chain->Format(), row.negotiated) << static_cast<int>(row.requested);
        // The chain's reported format and the one given to the library must agree, or views and
        // pipelines made from Format() would not match the images.
        EXPECT_EQ(control->configuration.format, ToWgpuTextureFormat(row.negotiated));
        EXPECT_EQ(Warned(), row.warned) << static_cast<int>(row.requested);
    }
    EXPECT_EQ(BaseColorFormat(TextureFormat::BGRA8UnormSrgb), TextureFormat::BGRA8Unorm);
    EXPECT_EQ(SrgbColorFormat(TextureFormat::RGBA8Unorm), TextureFormat::RGBA8UnormSrgb);
    // A format without an sRGB counterpart comes back unchanged.
    EXPECT_EQ(SrgbColorFormat(TextureFormat::R8Unorm), TextureFormat::R8Unorm);

    // An empty list differs from a list with nothing suitable: the last row above still made a
    // chain, while here the surface cannot be presented to at all.
    Offer({}, {WGPUPresentMode_Fifo});
    g_log = Captured{};
    EXPECT_EQ(Make(TextureFormat::BGRA8UnormSrgb), kStatusNotSupported);
    EXPECT_EQ(chain, nullptr);
    EXPECT_TRUE(LoggedError("[webgpu] this adapter cannot present to the window surface - set ENV_WEBGPU_ADAPTER=<index>"));
}

TEST_F(StandInSwapChain, PresentModesFallBackToMailboxOrFifo)
{
    // A requested mode that is offered is used as it is. Otherwise Immediate falls back to
    // Mailbox, while Mailbox falls back to Fifo even though Immediate is offered. FifoRelaxed goes
    // to Fifo with Mailbox also there, and an empty list still gives Fifo.
    const struct
    {
        PresentMode requested;
        std::vector<WGPUPresentMode> offered;
        WGPUPresentMode configured;
    } rows[] = {
        {PresentMode::Mailbox, {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate}, WGPUPresentMode_Fifo},
        {PresentMode::Immediate, {WGPUPresentMode_Mailbox}, WGPUPresentMode_Mailbox},
        {PresentMode::Immediate, {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate}, WGPUPresentMode_Immediate},
        {PresentMode::FifoRelaxed, {WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, WGPUPresentMode_Fifo},
        {PresentMode::Mailbox, {}, WGPUPresentMode_Fifo},
    };
    for (const auto& row : rows)
    {
        Offer({WGPUTextureFormat_BGRA8UnormSrgb}, row.offered);
        ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb, 64, 64, row.requested), kStatusOk);
        EXPECT_EQ(control->configuration.presentMode, row.configured) << static_cast<int>(row.requested);
    }
    // Copy source only where the surface offers it: screenshots read the image through a copy.
    EXPECT_EQ(control->configuration.usage, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst);
    control->surfaceUsages = WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment;
    // The chain is made anew because its usage is settled when the surface is configured.
    ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb), kStatusOk);
    EXPECT_EQ(control->configuration.usage,
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
    EXPECT_TRUE(static_cast<WebGpuSwapChain*>(chain)->SupportsUsage(WGPUTextureUsage_CopySrc));
}

TEST_F(StandInSwapChain, AcquiredImagesAreWrappedAndPresented)
{
    ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb), kStatusOk);
    EXPECT_EQ(chain->CurrentTexture(), nullptr);
    EXPECT_EQ(chain->Present(nullptr), kStatusInvalidArgument) << "no image acquired";
    // The library hands out images 2 texels larger each way than the 1280 by 720 asked for. The
    // wrapped texture and the chain's own size must follow the image, not the request.
    control->imageWidth = 1282;
    control->imageHeight = 722;
    std::vector<uint32_t> indices;
    for (int frame = 0; frame < 3; ++frame)
    {
        ASSERT_EQ(chain->AcquireNextImage(), kStatusOk);
        indices.push_back(chain->CurrentImageIndex());
        ASSERT_NE(chain->CurrentTexture(), nullptr);
        ASSERT_NE(chain->CurrentTextureView(), nullptr);
        EXPECT_EQ(chain->CurrentTexture()->desc.format, TextureFormat::BGRA8UnormSrgb);
        EXPECT_EQ(chain->CurrentTexture()->desc.width, 1282u);
        EXPECT_EQ(chain->CurrentTextureView()->texture, chain->CurrentTexture());
        // The same null queue is accepted here, so the refusal before the loop came from the
        // missing image and not from the queue.
        EXPECT_EQ(chain->Present(nullptr), kStatusOk);
        EXPECT_EQ(chain->CurrentTexture(), nullptr);
    }
    // The index advances before it is used and wraps at the two buffers: 0 + 1 gives 1, then 2
    // wraps to 0, then 1 again.
    EXPECT_EQ(indices, (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(chain->Width(), 1282u);
    EXPECT_EQ(chain->Height(), 722u);
    EXPECT_EQ(Count("wgpuTextureRelease"), 3u) << "each surface texture given back";

    // A failed acquisition gives its texture back and leaves nothing current.
    control->imageStatus = WGPUSurfaceGetCurrentTextureStatus_Outdated;
    // Drops the three releases of the loop, so the single one counted below belongs to the failed
    // acquisition.
    control->callCount = 0;
    EXPECT_EQ(chain->AcquireNextImage(), kStatusBackendFailure);
    EXPECT_EQ(chain->CurrentTexture(), nullptr);
    EXPECT_EQ(Count("wgpuTextureRelease"), 1u);
}

// A minimised window: nothing may be asked of a surface that is not configured.
TEST_F(StandInSwapChain, AChainOfZeroSizeAcquiresNothingUntilResized)
{
    // One zero side is enough. The chain is still created, but the surface is not configured.
    ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb, 0, 600), kStatusOk);
    EXPECT_EQ(control->configurations, 0);
    control->callCount = 0;
    EXPECT_EQ(chain->AcquireNextImage(), kStatusBackendFailure);
    EXPECT_EQ(Count("wgpuSurfaceGetCurrentTexture"), 0u);

    // The first usable size configures the surface, once, and acquiring works from then on without
    // making a new chain.
    ASSERT_EQ(chain->Resize(800, 600), kStatusOk);
    EXPECT_EQ(control->configurations, 1);
    EXPECT_EQ(control->configuration.width, 800u);
    EXPECT_EQ(chain->AcquireNextImage(), kStatusOk);
    // Minimised again: the surface is unconfigured, and acquiring asks nothing of it.
    ASSERT_EQ(chain->Resize(0, 0), kStatusOk);
    // Counted since the log was last cleared, before the first refused acquisition, so just one of
    // the calls in between unconfigured the surface.
    EXPECT_EQ(Count("wgpuSurfaceUnconfigure"), 1u);
    control->callCount = 0;
    EXPECT_EQ(chain->AcquireNextImage(), kStatusBackendFailure);
    EXPECT_EQ(Count("wgpuSurfaceGetCurrentTexture"), 0u);
}

} // namespace
} // namespace foundation::rhi::webgpu
