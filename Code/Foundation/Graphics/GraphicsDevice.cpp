/*
 * Turns a command-line switch into a backend choice, a backend into an owning GraphicsDevice, and
 * a shell window into a RenderWindow. FromBackend owns the backend from the moment it is called
 * and builds upward, from adapter to device to queue, tearing down in reverse when a step fails.
 * CreateRenderWindow works the same way on top of that device: surface, swap chain, then a command
 * pool and a fence per frame slot, handed to the window object once all of them exist.
 */
#include "Foundation/Graphics/GraphicsDevice.h"

#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/Shell/Shell.h"

#include <cstring>
#include <utility>

namespace foundation::graphics {

namespace {

struct BackendSwitch
{
    const char* text;
    BackendType backend;
};

// Several spellings can map to one backend. Whole strings are compared, so the order of the
// entries has no effect and "--vk" does not match "--vkx".
constexpr BackendSwitch kBackendSwitches[] = {
    {"--vulkan", BackendType::Vulkan}, {"--vk", BackendType::Vulkan},     {"--dx12", BackendType::D3D12},
    {"--d3d12", BackendType::D3D12},   {"--webgpu", BackendType::WebGpu}, {"--wgpu", BackendType::WebGpu},
    {"--null-gpu", BackendType::Null},
};

// Maps by name between two separately declared enums, so neither layer depends on the other's
// numeric values. A kind without a case becomes Unknown and is passed on rather than refused here.
rhi::SurfacePlatform PlatformOf(shell::WindowSystem kind)
{
    switch (kind)
    {
    case shell::WindowSystem::Win32: return rhi::SurfacePlatform::Win32;
    case shell::WindowSystem::X11: return rhi::SurfacePlatform::X11;
    case shell::WindowSystem::Wayland: return rhi::SurfacePlatform::Wayland;
    case shell::WindowSystem::Cocoa: return rhi::SurfacePlatform::Cocoa;
    default: return rhi::SurfacePlatform::Unknown;
    }
}

} // namespace

// Walks the arguments in order, so the earliest recognised switch wins whatever its place in the
// table: {"app", "--null-gpu", "--vk"} gives Null. Unrecognised arguments are passed over
// silently.
BackendType SelectBackendFromArguments(int argc, char** argv, BackendType fallback)
{
    if (argc < 2 || !argv)
        return fallback;
    for (int i = 1; i < argc; ++i)
    {
        // strcmp needs a non-null string, so a null entry is skipped and the search goes on behind
        // it.
        if (!argv[i])
            continue;
        for (const BackendSwitch& entry : kBackendSwitches)
        {
            if (std::strcmp(argv[i], entry.text) == 0)
                return entry.backend;
        }
    }
    return fallback;
}

core::Result<core::UniquePtr<GraphicsDevice>> GraphicsDevice::FromBackend(rhi::Backend* backend,
                                                                          uint32_t framesInFlight,
                                                                          const rhi::AdapterInfo::Features& features)
{
    if (!backend)
    {
        rhi::LogErrorf("GraphicsDevice::FromBackend: null backend (creation failed)");
        return core::ErrorCode::Unknown;
    }
    core::Span<rhi::Adapter*> adapters = backend->EnumerateAdapters();
    // Adapter 0 is taken without comparing it to the others, so the backend's enumeration order
    // decides which GPU is used.
    if (adapters.IsEmpty() || !adapters[0])
    {
        rhi::LogErrorf("GraphicsDevice::FromBackend: no adapters enumerated");
        backend->Destroy();
        return core::ErrorCode::Unknown;
    }
    rhi::DeviceDesc deviceDesc;
    deviceDesc.requestedFeatures = features;
    // A render window both submits to and presents on this one graphics queue, so no compute or
    // transfer queue is requested.
    deviceDesc.graphicsQueueCount = 1;
    deviceDesc.computeQueueCount = 0;
    deviceDesc.transferQueueCount = 0;
    rhi::Device* device = nullptr;
    if (adapters[0]->CreateDevice(deviceDesc, device) != rhi::kStatusOk || !device)
    {
        rhi::LogErrorf("GraphicsDevice::FromBackend: CreateDevice failed");
        backend->Destroy();
        return core::ErrorCode::Unknown;
    }
    rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
    if (!queue)
    {
        rhi::LogErrorf("GraphicsDevice::FromBackend: no graphics queue");
        // The device goes before the backend that made it, as in the destructor. The queue needs
        // no call of its own because the device owns it.
        device->Destroy();
        backend->Destroy();
        return core::ErrorCode::Unknown;
    }
    core::IAllocator& allocator = core::DefaultAllocator();
    // Key is a private type, which keeps outsiders from naming it while the allocator can still
    // call the public constructor. From here on the new object owns the backend and the device.
    GraphicsDevice* graphics = allocator.New<GraphicsDevice>(Key{}, backend, device, queue, framesInFlight);
    if (!graphics)
    {
        rhi::LogErrorf("GraphicsDevice::FromBackend: out of memory");
        device->Destroy();
        backend->Destroy();
        return core::ErrorCode::Unknown;
    }
    // The pointer carries the allocator along, so the object is released through the one that made
    // it.
    return core::UniquePtr<GraphicsDevice>(graphics, &allocator);
}

// Zero frames are raised to 1 because AdvanceFrame takes a remainder by this count, and
// CreateRenderWindow makes one pool and fence per frame.
GraphicsDevice::GraphicsDevice(Key, rhi::Backend* ownedBackend, rhi::Device* ownedDevice, rhi::Queue* queue,
                               uint32_t frames)
    : backend(ownedBackend), device(ownedDevice), graphicsQueue(queue), framesInFlight(frames ? frames : 1)
{
}

GraphicsDevice::~GraphicsDevice()
{
    if (device)
    {
        // Submitted work may still be using device objects, so the GPU has to finish before the
        // device is destroyed.
        device->WaitIdle();
        device->Destroy();
        device = nullptr;
    }
    if (backend)
    {
        backend->Destroy();
        backend = nullptr;
    }
}

// Builds the window's GPU objects in dependency order. Until the RenderWindow exists nothing else
// owns them, so every failure path has to destroy what was made before it.
core::Result<core::UniquePtr<RenderWindow>> GraphicsDevice::CreateRenderWindow(shell::IWindow& window,
                                                                               const RenderWindowDesc& desc)
{
    const shell::NativeWindowHandle native = window.Native();
    rhi::Surface* surface = nullptr;
    // The window handle arrives as an integer and is widened to pointer size before it becomes the
    // void pointer that CreateSurface takes.
    int status = backend->CreateSurface(reinterpret_cast<void*>(static_cast<uintptr_t>(native.window)),
                                        native.display, surface, PlatformOf(native.kind));
    if (status != rhi::kStatusOk || !surface)
    {
        rhi::LogErrorf("[RHI] CreateRenderWindow: CreateSurface failed (status %d)", status);
        return core::ErrorCode::Unknown;
    }

    rhi::SwapChainDesc swapDesc;
    swapDesc.width = window.Width();
    swapDesc.height = window.Height();
    swapDesc.format = desc.format;
    swapDesc.presentMode = desc.presentMode;
    swapDesc.bufferCount = desc.bufferCount;
    swapDesc.label = u8"renderwindow";
    rhi::SwapChain* swapChain = nullptr;
    status = device->CreateSwapChain(surface, swapDesc, swapChain);
    if (status != rhi::kStatusOk || !swapChain)
    {
        rhi::LogErrorf("[RHI] CreateRenderWindow: CreateSwapChain failed (status %d)", status);
        // Only the surface exists at this point, so it is destroyed directly; the shared cleanup
        // further down also covers the swap chain and the frame slots.
        device->DestroySurface(surface);
        return core::ErrorCode::Unknown;
    }

    core::Array<rhi::CommandPool*> pools;
    core::Array<rhi::Fence*> fences;
    pools.Reserve(framesInFlight);
    fences.Reserve(framesInFlight);
    // Names the call that failed for the log and also ends the loop, so no further slot is started
    // after a failure.
    const char* failed = nullptr;
    // Each pass adds one pool and one fence at the same index. With two frames, a CreateFence that
    // yields nothing for slot 1 leaves two pools and one fence, which is why cleanup walks the two
    // arrays separately.
    for (uint32_t slot = 0; slot < framesInFlight && !failed; ++slot)
    {
        rhi::CommandPool* pool = nullptr;
        status = device->CreateCommandPool(rhi::QueueType::Graphics, pool);
        if (pool)
            pools.PushBack(pool); // also a pool that came with a failure status: it is ours to destroy
        if (status != rhi::kStatusOk || !pool)
        {
            failed = "CreateCommandPool";
            break;
        }
        rhi::Fence* fence = nullptr;
        status = device->CreateFence(0, fence);
        if (fence)
            fences.PushBack(fence);
        if (status != rhi::kStatusOk || !fence)
            failed = "CreateFence";
    }
    // Undoes everything made so far: the pools (the failing slot's included), the fences, the swap
    // chain and the surface.
    auto undo = [&] {
        RenderWindow::DestroyObjects(*device, pools, fences, swapChain, surface);
        return core::ErrorCode::Unknown;
    };
    if (failed)
    {
        rhi::LogErrorf("[RHI] CreateRenderWindow: %s failed (status %d)", failed, status);
        return undo();
    }

    core::IAllocator& allocator = core::DefaultAllocator();
    // The arrays are moved only once the allocation succeeded, so `undo` still sees them on failure.
    RenderWindow* renderWindow = allocator.New<RenderWindow>(RenderWindow::Key{}, *this, window, surface, swapChain,
                                                             std::move(pools), std::move(fences));
    if (!renderWindow)
    {
        rhi::LogErrorf("[RHI] CreateRenderWindow: out of memory");
        return undo();
    }
    return core::UniquePtr<RenderWindow>(renderWindow, &allocator);
}

} // namespace foundation::graphics
