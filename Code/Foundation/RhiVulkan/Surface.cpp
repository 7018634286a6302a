/*
 * Turns a native window handle into a VkSurfaceKHR and wraps it in an object that destroys it.
 * CreateVkSurface settles on one window system, looks up that system's create function on the
 * instance, calls it and hands the result to a VkSurfaceImpl made by the caller's allocator. The
 * wrapper keeps the instance beside the surface because destruction needs both, so the instance
 * must outlive it.
 */
#include "Foundation/RhiVulkan/Surface.h"

#include <cstdint>
#include <cstdlib>

// The Xlib surface structure names Xlib's types; declaring the two it needs here keeps Xlib.h, and
// its macros (None, Status, Bool, ...), out of the engine's files.
typedef struct _XDisplay Display;
// Has to come before vulkan_xlib.h, which uses these names without declaring them.
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>

namespace foundation::rhi::vulkan {

void VkSurfaceImpl::Destroy()
{
    if (m_surface && m_instance)
        vkDestroySurfaceKHR(m_instance, m_surface, nullptr);
    // Clearing the handle lets the destructor call this again after an explicit Destroy.
    m_surface = VK_NULL_HANDLE;
}

namespace {

const char* PlatformName(SurfacePlatform platform)
{
    switch (platform)
    {
    case SurfacePlatform::X11: return "X11";
    case SurfacePlatform::Wayland: return "Wayland";
    case SurfacePlatform::Win32: return "Win32";
    case SurfacePlatform::Cocoa: return "Cocoa";
    default: return "Unknown";
    }
}

} // namespace

int CreateVkSurface(VkInstance instance, const SurfaceExtensions& extensions, void* window, void* display,
                    SurfacePlatform platform, core::IAllocator& allocator, Surface*& out)
{
    // Cleared first, so each failure return leaves the caller with null.
    out = nullptr;
    if (!window)
    {
        LogErrorf("VkBackend: window handle is null");
        return kStatusInvalidArgument;
    }
    SurfacePlatform used = platform;
    const bool guessed = platform == SurfacePlatform::Unknown;
    // With the Wayland extension on but WAYLAND_DISPLAY unset, the guess is X11. It is also X11
    // when xlib is off, and creation then fails below.
    if (guessed)
        used = extensions.wayland && std::getenv("WAYLAND_DISPLAY") != nullptr ? SurfacePlatform::Wayland
                                                                                : SurfacePlatform::X11;
    LogInfof("[RHI] Vulkan surface WSI: %s (%s)", PlatformName(used), guessed ? "guessed" : "from shell");

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Starts as a failure so that a platform with no branch, a disabled extension or a missing
    // create function ends in the error path below.
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    bool triedWayland = false;
    bool triedX11 = false;
    // One window system only: handles of one system mean nothing to the other.
    if (used == SurfacePlatform::Wayland && extensions.wayland)
    {
        auto create = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
            vkGetInstanceProcAddr(instance, "vkCreateWaylandSurfaceKHR"));
        if (create)
        {
            triedWayland = true;
            VkWaylandSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
            info.display = static_cast<wl_display*>(display);
            info.surface = static_cast<wl_surface*>(window);
            result = create(instance, &info, nullptr, &surface);
        }
    }
    else if (used == SurfacePlatform::X11 && extensions.xlib)
    {
        auto create =
            reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
        if (create)
        {
            triedX11 = true;
            VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
            info.dpy = static_cast<Display*>(display);
            // The id is carried in the pointer's value and never dereferenced: a window argument
            // of 0x3a00007 gives window id 0x3a00007.
            info.window = Window(reinterpret_cast<uintptr_t>(window));
            result = create(instance, &info, nullptr, &surface);
        }
    }
    if (result != VK_SUCCESS || !surface)
    {
        LogErrorf("VkBackend: surface creation failed (platform=%d, tried wayland=%d, x11=%d)", int(used),
                  triedWayland ? 1 : 0, triedX11 ? 1 : 0);
        return kStatusBackendFailure;
    }
    VkSurfaceImpl* object = allocator.New<VkSurfaceImpl>(surface, instance);
    if (!object)
    {
        // No wrapper owns the surface yet, so it would leak if not destroyed here.
        vkDestroySurfaceKHR(instance, surface, nullptr);
        return kStatusOutOfMemory;
    }
    out = object;
    return kStatusOk;
}

} // namespace foundation::rhi::vulkan
