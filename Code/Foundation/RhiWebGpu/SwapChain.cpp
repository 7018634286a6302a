/*
 * Puts rendered frames on a native window through a WebGPU surface. CreateSurface describes the
 * window to the library and wraps the handle it gets; Initialize stores the device objects and
 * runs Configure, which matches the requested format and present mode against what the surface
 * reports. A frame then goes AcquireNextImage, rendering into the current view, Present.
 * m_configured gates acquiring and m_acquired gates presenting. Resize and Cleanup drop the held
 * image before they touch the surface configuration.
 */
#include "Foundation/RhiWebGpu/SwapChain.h"

#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/BackendImpl.h"

#include <cstdint>

namespace foundation::rhi::webgpu {

namespace {

// Not in the library's header generation the backend carries: the window-handle source.
struct SurfaceSourceWindowsHwnd
{
    // Has to stay the first member: CreateSurface hands the library the address of this field, and
    // the library reads the rest of the structure from there.
    WGPUChainedStruct chain;
    void* hinstance;
    void* hwnd;
};

// Serves the negotiation log lines only, so formats outside the four share one label.
const char* SurfaceFormatName(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::RGBA8Unorm: return "RGBA8Unorm";
    case TextureFormat::RGBA8UnormSrgb: return "RGBA8UnormSrgb";
    case TextureFormat::BGRA8Unorm: return "BGRA8Unorm";
    case TextureFormat::BGRA8UnormSrgb: return "BGRA8UnormSrgb";
    default: return "(other)";
    }
}

// Undefined marks a surface format the swap chain has no mapping for; Configure skips such
// entries.
TextureFormat FromWgpuSurfaceFormat(WGPUTextureFormat format)
{
    switch (format)
    {
    case WGPUTextureFormat_RGBA8Unorm: return TextureFormat::RGBA8Unorm;
    case WGPUTextureFormat_RGBA8UnormSrgb: return TextureFormat::RGBA8UnormSrgb;
    case WGPUTextureFormat_BGRA8Unorm: return TextureFormat::BGRA8Unorm;
    case WGPUTextureFormat_BGRA8UnormSrgb: return TextureFormat::BGRA8UnormSrgb;
    default: return TextureFormat::Undefined;
    }
}

// The same format in the other channel order.
TextureFormat OtherChannelOrder(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::RGBA8Unorm: return TextureFormat::BGRA8Unorm;
    case TextureFormat::BGRA8Unorm: return TextureFormat::RGBA8Unorm;
    case TextureFormat::RGBA8UnormSrgb: return TextureFormat::BGRA8UnormSrgb;
    case TextureFormat::BGRA8UnormSrgb: return TextureFormat::RGBA8UnormSrgb;
    default: return TextureFormat::Undefined;
    }
}

// Fifo is both a request of its own and the answer for a value not listed here.
WGPUPresentMode ToWgpuPresentMode(PresentMode mode)
{
    switch (mode)
    {
    case PresentMode::Immediate: return WGPUPresentMode_Immediate;
    case PresentMode::Mailbox: return WGPUPresentMode_Mailbox;
    case PresentMode::FifoRelaxed: return WGPUPresentMode_FifoRelaxed;
    default: return WGPUPresentMode_Fifo;
    }
}

// An empty list gives false, so a failed capability query counts as supporting no mode.
bool Lists(const WGPUSurfaceCapabilities& capabilities, WGPUPresentMode mode)
{
    for (size_t i = 0; i < capabilities.presentModeCount; ++i)
    {
        if (capabilities.presentModes[i] == mode)
            return true;
    }
    return false;
}

// The surface's capabilities, freed with the object.
class Capabilities
{
public:
    // Callers need no error path: after a null surface or a failed query, value is zeroed, and its
    // counts and usage bits read as nothing supported.
    Capabilities(const WebGpuApi& api, WGPUSurface surface, WGPUAdapter adapter) : m_api(api)
    {
        m_ok = surface != nullptr && api.wgpuSurfaceGetCapabilities(surface, adapter, &value) == WGPUStatus_Success;
        if (!m_ok)
            value = WGPUSurfaceCapabilities{};
    }
    ~Capabilities()
    {
        // The arrays inside value belong to the library and exist only after a successful query.
        if (m_ok)
            m_api.wgpuSurfaceCapabilitiesFreeMembers(value);
    }
    // A copy would free the same arrays twice.
    Capabilities(const Capabilities&) = delete;
    Capabilities& operator=(const Capabilities&) = delete;

    // The pointers in it die with this object, so whoever reads the lists must keep the object in
    // scope.
    WGPUSurfaceCapabilities value{};

private:
    const WebGpuApi& m_api;
    bool m_ok = false;
};

// Keeps a listed mode, then degrades. With Fifo and Mailbox listed, Immediate becomes Mailbox and
// FifoRelaxed becomes Fifo. Fifo is returned without looking it up, since WebGPU surfaces have to
// support it.
WGPUPresentMode FallBack(const WGPUSurfaceCapabilities& capabilities, WGPUPresentMode mode)
{
    if (capabilities.presentModeCount == 0)
        return WGPUPresentMode_Fifo;
    if (Lists(capabilities, mode))
        return mode;
    if ((mode == WGPUPresentMode_Immediate || mode == WGPUPresentMode_Mailbox) && Lists(capabilities, WGPUPresentMode_Mailbox))
        return WGPUPresentMode_Mailbox;
    return WGPUPresentMode_Fifo;
}

} // namespace

// ---- surface ----------------------------------------------------------------------------------

void WebGpuSurface::Adopt(const WebGpuApi* api, WGPUSurface handle) noexcept
{
    // Comes before m_api is replaced, because the old handle must be released through the table it
    // was made with.
    Release();
    m_api = api;
    m_surface = handle;
}

void WebGpuSurface::Release() noexcept
{
    // The null test also covers a surface that never adopted a handle, whose m_api is null too.
    if (m_surface != nullptr)
        m_api->wgpuSurfaceRelease(m_surface);
    m_surface = nullptr;
}

// On success the caller holds a surface allocated from m_allocator; on every failure out stays
// null.
int WebGpuBackend::CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform)
{
    out = nullptr;
    // The three sources live on the stack until the create call returns. The descriptor points at
    // just one, so filling in the others has no effect.
    WGPUSurfaceSourceXlibWindow xlib{};
    xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    xlib.display = displayHandle;
    // An X11 window is an integer id carried in a pointer, so its value is converted, not
    // dereferenced.
    xlib.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(windowHandle));
    WGPUSurfaceSourceWaylandSurface wayland{};
    wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
    wayland.display = displayHandle;
    wayland.surface = windowHandle;
    SurfaceSourceWindowsHwnd windows{};
    windows.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
    windows.hwnd = windowHandle;
    WGPUSurfaceDescriptor descriptor{};
    descriptor.label = NoWgpuLabel();
    switch (platform)
    {
    case SurfacePlatform::Win32: descriptor.nextInChain = &windows.chain; break;
    case SurfacePlatform::Wayland: descriptor.nextInChain = &wayland.chain; break;
    case SurfacePlatform::X11: descriptor.nextInChain = &xlib.chain; break;
    default:
        // An unnamed platform is taken for X11, which cannot work without a display connection.
        if (displayHandle == nullptr)
            return kStatusNotSupported;
        descriptor.nextInChain = &xlib.chain;
        break;
    }
    WGPUSurface handle = m_api.wgpuInstanceCreateSurface(m_instance, &descriptor);
    if (handle == nullptr)
        return kStatusBackendFailure;
    WebGpuSurface* surface = m_allocator->New<WebGpuSurface>();
    if (surface == nullptr)
    {
        // Nothing owns the handle yet, so it would leak on this path.
        m_api.wgpuSurfaceRelease(handle);
        return kStatusOutOfMemory;
    }
    surface->Adopt(&m_api, handle);
    out = surface;
    return kStatusOk;
}

// ---- swap chain -------------------------------------------------------------------------------

TextureFormat BaseColorFormat(TextureFormat format) noexcept
{
    if (format == TextureFormat::RGBA8UnormSrgb)
        return TextureFormat::RGBA8Unorm;
    if (format == TextureFormat::BGRA8UnormSrgb)
        return TextureFormat::BGRA8Unorm;
    return format;
}

TextureFormat SrgbColorFormat(TextureFormat format) noexcept
{
    if (format == TextureFormat::RGBA8Unorm)
        return TextureFormat::RGBA8UnormSrgb;
    if (format == TextureFormat::BGRA8Unorm)
        return TextureFormat::BGRA8UnormSrgb;
    return format;
}

// The pointers are stored, not owned. m_format starts as the requested format and Configure
// replaces it with the negotiated one.
int WebGpuSwapChain::Initialize(const WebGpuApi* api, WGPUAdapter adapter, WGPUDevice device, Queue* queue,
    WebGpuSurface* surface, const SwapChainDesc& desc)
{
    m_api = api;
    m_adapter = adapter;
    m_device = device;
    m_queue = queue;
    m_surface = surface;
    m_format = desc.format;
    m_presentMode = desc.presentMode;
    m_bufferCount = desc.bufferCount;
    return Configure(desc.width, desc.height);
}

// Asks the surface anew on each call; a failed query has no usage bits and gives false.
bool WebGpuSwapChain::SupportsUsage(WGPUTextureUsage usage) const
{
    const Capabilities capabilities(*m_api, m_surface->Handle(), m_adapter);
    return (capabilities.value.usages & usage) != 0;
}

WGPUPresentMode WebGpuSwapChain::SupportedPresentMode(WGPUPresentMode requested) const
{
    const Capabilities capabilities(*m_api, m_surface->Handle(), m_adapter);
    return FallBack(capabilities.value, requested);
}

// Runs at creation and on each resize. The size is stored first, so Width and Height report 0 for
// a minimised window.
int WebGpuSwapChain::Configure(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    if (width == 0 || height == 0)
    {
        // A minimised window: acquiring from the surface at its old size would be a library error.
        if (m_configured)
            m_api->wgpuSurfaceUnconfigure(m_surface->Handle());
        m_configured = false;
        return kStatusOk;
    }
    // Must live to the end of the function, because caps and its arrays are read through it.
    const Capabilities capabilities(*m_api, m_surface->Handle(), m_adapter);
    const WGPUSurfaceCapabilities& caps = capabilities.value;
    // Screenshots read the image through a copy.
    WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    // Optional, because configuring with a usage the surface does not list is a validation error.
    if ((caps.usages & WGPUTextureUsage_CopySrc) != 0)
        usage |= WGPUTextureUsage_CopySrc;
    const WGPUPresentMode presentMode = FallBack(caps, ToWgpuPresentMode(m_presentMode));
    // Also the path taken when the capability query itself failed.
    if (caps.formatCount == 0)
    {
        LogErrorf("[webgpu] this adapter cannot present to the window surface - set ENV_WEBGPU_ADAPTER=<index> (adapter "
                  "list logged at startup)");
        return kStatusNotSupported;
    }
    // On a later call this is the format negotiated last time, not the one from the descriptor.
    const TextureFormat requested = m_format;
    const TextureFormat swapped = OtherChannelOrder(requested);
    bool listed = false;
    bool swappedListed = false;
    TextureFormat firstDefined = TextureFormat::Undefined;
    for (size_t i = 0; i < caps.formatCount; ++i)
    {
        const TextureFormat format = FromWgpuSurfaceFormat(caps.formats[i]);
        // Unmapped formats must not become firstDefined, as no texture could be described with
        // them.
        if (format == TextureFormat::Undefined)
            continue;
        listed = listed || format == requested;
        swappedListed = swappedListed || (swapped != TextureFormat::Undefined && format == swapped);
        if (firstDefined == TextureFormat::Undefined)
            firstDefined = format;
    }
    // Channel order gives way before sRGB-ness. If RGBA8UnormSrgb is requested and the surface
    // lists BGRA8Unorm then BGRA8UnormSrgb, the second wins although the first comes earlier in
    // the list.
    const TextureFormat negotiated = listed ? requested
        : swappedListed                    ? swapped
        : firstDefined != TextureFormat::Undefined ? firstDefined
                                                   : requested;
    LogInfof("[RHI] swapchain surface format: requested %s, negotiated %s", SurfaceFormatName(requested),
        SurfaceFormatName(negotiated));
    if (negotiated != TextureFormat::RGBA8UnormSrgb && negotiated != TextureFormat::BGRA8UnormSrgb)
        LogWarningf("[RHI] swapchain negotiated a NON-sRGB format (%s) - the surface offered no sRGB target; output may "
                    "look washed out where the final pass assumes encode-on-write",
            SurfaceFormatName(negotiated));
    // Pipelines drawing to the window need this value, which can differ from the request, so read
    // Format() after configuring.
    m_format = negotiated;

    WGPUSurfaceConfiguration configuration{};
    configuration.device = m_device;
    configuration.format = ToWgpuTextureFormat(negotiated);
    configuration.usage = usage;
    configuration.width = width;
    configuration.height = height;
    configuration.alphaMode = WGPUCompositeAlphaMode_Auto;
    configuration.presentMode = presentMode;
    m_api->wgpuSurfaceConfigure(m_surface->Handle(), &configuration);
    m_configured = true;
    return kStatusOk;
}

// Can be called with nothing acquired. The view and wrapper go before the library image they refer
// to.
void WebGpuSwapChain::DropCurrent() noexcept
{
    m_view.Release();
    m_texture.Release();
    if (m_surfaceTexture != nullptr)
        m_api->wgpuTextureRelease(m_surfaceTexture);
    m_surfaceTexture = nullptr;
    m_acquired = false;
}

int WebGpuSwapChain::AcquireNextImage()
{
    // An image acquired but never presented is given up here, before another is requested.
    DropCurrent();
    if (!m_configured)
        return kStatusBackendFailure;
    WGPUSurfaceTexture surfaceTexture{};
    m_api->wgpuSurfaceGetCurrentTexture(m_surface->Handle(), &surfaceTexture);
    // A suboptimal image can still be drawn and presented, so it counts as success.
    if (surfaceTexture.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        surfaceTexture.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
    {
        // A failed status may still come with a texture reference, which has to be given back.
        if (surfaceTexture.texture != nullptr)
            m_api->wgpuTextureRelease(surfaceTexture.texture);
        return kStatusBackendFailure;
    }
    if (surfaceTexture.texture == nullptr)
        return kStatusBackendFailure;
    // The surface may change size before a resize reaches the swap chain.
    const uint32_t width = m_api->wgpuTextureGetWidth(surfaceTexture.texture);
    const uint32_t height = m_api->wgpuTextureGetHeight(surfaceTexture.texture);
    // A zero size is ignored and the configured one kept.
    if (width != 0 && height != 0)
    {
        m_width = width;
        m_height = height;
    }
    // Stored before wrapping so that DropCurrent releases it if the view cannot be made.
    m_surfaceTexture = surfaceTexture.texture;
    TextureDesc desc;
    desc.dimension = TextureDimension::D2;
    desc.format = m_format;
    desc.width = m_width;
    desc.height = m_height;
    desc.usage = TextureUsage::RenderTarget;
    m_texture.WrapExternal(m_api, m_surfaceTexture, desc);
    TextureViewDesc viewDesc;
    viewDesc.format = m_format;
    const int status = m_view.Initialize(m_api, &m_texture, viewDesc);
    if (status != kStatusOk)
    {
        DropCurrent();
        return status;
    }
    m_acquired = true;
    // Counts successful acquisitions only. With a buffer count of 3, CurrentImageIndex gives 1, 2,
    // 0 for the first three.
    ++m_frames;
    return kStatusOk;
}

int WebGpuSwapChain::Present(Queue*)
{
    if (!m_acquired)
        return kStatusInvalidArgument;
    // The image must still be held while presenting. It is dropped afterwards whatever the status,
    // so a failed present also needs a new acquire.
    const WGPUStatus status = m_api->wgpuSurfacePresent(m_surface->Handle());
    DropCurrent();
    return status == WGPUStatus_Success ? kStatusOk : kStatusBackendFailure;
}

int WebGpuSwapChain::Resize(uint32_t width, uint32_t height)
{
    // The old image must be gone before the surface is configured again.
    DropCurrent();
    return Configure(width, height);
}

// Leaves the surface object alive for its owner; a second call does nothing more.
void WebGpuSwapChain::Cleanup() noexcept
{
    DropCurrent();
    if (m_configured && m_surface != nullptr)
        m_api->wgpuSurfaceUnconfigure(m_surface->Handle());
    m_configured = false;
}

} // namespace foundation::rhi::webgpu
