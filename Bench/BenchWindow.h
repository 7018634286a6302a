// The window the presented benchmarks draw into: the shell's main window on X11 (Xvfb in CI), the
// bench device with its graphics queue, the window's surface and a two-image BGRA8 swap chain of the
// window's size that presents at once.
#pragma once

#include "Foundation/ShellDesktop/DesktopShell.h"
#include "VulkanBenchDevice.h"

#include <cstdint>
#include <cstdlib>

struct BenchWindowParts
{
    foundation::core::UniquePtr<foundation::shell::IShell>& shell;
    foundation::rhi::Backend*& backend;
    foundation::rhi::vulkan::VkDeviceImpl*& device;
    foundation::rhi::Queue*& queue;
    foundation::rhi::Surface*& surface;
    foundation::rhi::SwapChain*& swapChain;
};

// False when there is no display or a step fails; what was made stays in `parts`, for the caller to
// destroy as it would on success.
inline bool OpenBenchWindow(const char8_t* title, uint32_t width, uint32_t height, const BenchWindowParts& parts)
{
    using namespace foundation;
    using namespace foundation::rhi;
    if (!std::getenv("DISPLAY"))
        return false;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    shell::WindowSettings settings;
    settings.title = title;
    settings.width = width;
    settings.height = height;
    settings.resizable = false;
    parts.shell = shell::CreateShell(core::DefaultAllocator(), settings);
    if (!parts.shell || parts.shell->MainWindow() == nullptr)
        return false;
    parts.device = CreateBenchDevice(parts.backend);
    if (!parts.device)
        return false;
    parts.queue = parts.device->GetQueue(QueueType::Graphics, 0);
    const shell::NativeWindowHandle native = parts.shell->MainWindow()->Native();
    if (parts.backend->CreateSurface(reinterpret_cast<void*>(uintptr_t(native.window)), native.display, parts.surface,
                                     SurfacePlatform::X11) != 0)
        return false;
    SwapChainDesc chain;
    chain.width = width;
    chain.height = height;
    chain.format = TextureFormat::BGRA8Unorm;
    chain.presentMode = PresentMode::Immediate;
    chain.bufferCount = 2;
    return parts.device->CreateSwapChain(parts.surface, chain, parts.swapChain) == 0;
}
