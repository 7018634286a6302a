// Window-system surfaces of the Vulkan backend: an X11 window or a Wayland surface made into a
// VkSurfaceKHR. Private to the backend.
//
// Ownership: a surface belongs to whoever asked the backend for it and is destroyed through the
// device's DestroySurface, after every swap chain made on it. Main thread only.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkSurfaceImpl final : public Surface
{
public:
    VkSurfaceImpl(VkSurfaceKHR surface, VkInstance instance) : m_surface(surface), m_instance(instance) {}
    ~VkSurfaceImpl() override { Destroy(); }

    VkSurfaceKHR handle() const { return m_surface; }
    // Destroys the Vulkan surface; later calls do nothing.
    void Destroy();

private:
    VkSurfaceKHR m_surface;
    VkInstance m_instance;
};

// The instance extensions a surface may be made with.
struct SurfaceExtensions
{
    bool xlib = false;
    bool wayland = false;
};

// 0 with `out` set; 2 for a null window; 1 when no window system of the instance can make a
// surface from the handles. `window` is the X11 window id or the wl_surface, `display` the X11
// Display or the wl_display. Logs the window system used and every failure.
int CreateVkSurface(VkInstance instance, const SurfaceExtensions& extensions, void* window, void* display,
                    SurfacePlatform platform, core::IAllocator& allocator, Surface*& out);

} // namespace foundation::rhi::vulkan
