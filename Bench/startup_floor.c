/* The least a Vulkan game on SDL2 does before its first frame, timed beside the player by
 * Bench/startup.sh: the video subsystem and one window, an instance with the window's surface
 * extensions, the surface, the first adapter and a queue family that draws and presents, the
 * device, a swap chain, one acquired image cleared by a transfer and presented. Then it tears it
 * all down, as a game's exit would. Nothing here is tuned beyond what any such program would do,
 * so the gap between this and the player is the player's own start-up work.
 *
 * With --overlap it does the same work as a game tuned for start-up would order it: the instance
 * and the device come up on a second thread (they need no window) while the main thread starts SDL
 * and opens the window, and the window's surface (X11) joins them afterwards. That is the least time
 * the driver's own start-up allows on this machine, whatever the engine does.
 *
 * Exit code 0 when a frame was presented, 1 with a line on stderr at the first failing step. */
#define VK_USE_PLATFORM_XLIB_KHR
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vulkan/vulkan.h>

#define WIDTH 1280
#define HEIGHT 720

static int Fail(const char* step)
{
    fprintf(stderr, "startup_floor: %s failed\n", step);
    return 1;
}

// The driver's half of the start-up: instance, first adapter, a device with one queue of the first
// family that draws (and presents, when the surface is already there to ask).
typedef struct
{
    const char* const* extensions;
    unsigned extensionCount;
    VkSurfaceKHR surface; // VK_NULL_HANDLE: the present check waits for the surface
    VkInstance instance;
    VkPhysicalDevice adapter;
    uint32_t family;
    VkDevice device;
    const char* failed; // the step that failed, or NULL
} Bringup;

static int CreateInstance(Bringup* up)
{
    VkApplicationInfo app = {.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "startup floor";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo = {.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = up->extensionCount;
    instanceInfo.ppEnabledExtensionNames = up->extensions;
    if (vkCreateInstance(&instanceInfo, NULL, &up->instance) != VK_SUCCESS)
    {
        up->failed = "vkCreateInstance";
        return 1;
    }
    return 0;
}

static void CreateDevice(Bringup* up)
{
    uint32_t adapterCount = 1;
    const VkResult enumerated = vkEnumeratePhysicalDevices(up->instance, &adapterCount, &up->adapter);
    if ((enumerated != VK_SUCCESS && enumerated != VK_INCOMPLETE) || adapterCount == 0)
    {
        up->failed = "vkEnumeratePhysicalDevices";
        return;
    }
    VkQueueFamilyProperties families[16];
    uint32_t familyCount = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(up->adapter, &familyCount, families);
    up->family = UINT32_MAX;
    for (uint32_t i = 0; i < familyCount && up->family == UINT32_MAX; ++i)
    {
        VkBool32 presents = VK_TRUE;
        if (up->surface != VK_NULL_HANDLE)
            vkGetPhysicalDeviceSurfaceSupportKHR(up->adapter, i, up->surface, &presents);
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && presents)
            up->family = i;
    }
    if (up->family == UINT32_MAX)
    {
        up->failed = "a queue family that draws and presents";
        return;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = {.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = up->family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo deviceInfo = {.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = deviceExtensions;
    if (vkCreateDevice(up->adapter, &deviceInfo, NULL, &up->device) != VK_SUCCESS)
        up->failed = "vkCreateDevice";
}

static void* BringUpDevice(void* argument)
{
    Bringup* up = argument;
    if (CreateInstance(up) == 0)
        CreateDevice(up);
    return NULL;
}

// Serially, the window comes first and tells the instance's extensions, and the device's queue is
// chosen knowing the surface. Overlapped, the instance is handed the extensions of the window system
// it will present to (X11 here) and the surface is checked once both halves are done.
static int CreateSerially(Bringup* up, SDL_Window** window, VkSurfaceKHR* surface, const char*** extensions)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return Fail("SDL_Init");
    *window = SDL_CreateWindow("startup floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WIDTH, HEIGHT,
                               SDL_WINDOW_VULKAN);
    if (!*window)
        return Fail("SDL_CreateWindow");
    unsigned count = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(*window, &count, NULL))
        return Fail("SDL_Vulkan_GetInstanceExtensions");
    *extensions = calloc(count ? count : 1, sizeof(const char*));
    if (!*extensions || !SDL_Vulkan_GetInstanceExtensions(*window, &count, *extensions))
        return Fail("SDL_Vulkan_GetInstanceExtensions");
    up->extensions = *extensions;
    up->extensionCount = count;

    if (CreateInstance(up) != 0)
        return Fail(up->failed);
    if (!SDL_Vulkan_CreateSurface(*window, up->instance, surface))
        return Fail("SDL_Vulkan_CreateSurface");
    up->surface = *surface;
    CreateDevice(up);
    return up->failed ? Fail(up->failed) : 0;
}

static int CreateOverlapped(Bringup* up, SDL_Window** window, VkSurfaceKHR* surface)
{
    static const char* const extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
    up->extensions = extensions;
    up->extensionCount = 2;
    pthread_t worker;
    if (pthread_create(&worker, NULL, BringUpDevice, up) != 0)
        return Fail("pthread_create");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return Fail("SDL_Init");
    *window = SDL_CreateWindow("startup floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WIDTH, HEIGHT, 0);
    if (!*window)
        return Fail("SDL_CreateWindow");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(*window, &info) || info.subsystem != SDL_SYSWM_X11)
        return Fail("an X11 window");
    pthread_join(worker, NULL);
    if (up->failed)
        return Fail(up->failed);
    VkXlibSurfaceCreateInfoKHR surfaceInfo = {.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    surfaceInfo.dpy = info.info.x11.display;
    surfaceInfo.window = info.info.x11.window;
    if (vkCreateXlibSurfaceKHR(up->instance, &surfaceInfo, NULL, surface) != VK_SUCCESS)
        return Fail("vkCreateXlibSurfaceKHR");
    VkBool32 presents = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(up->adapter, up->family, *surface, &presents);
    if (!presents)
        return Fail("a queue family that draws and presents");
    return 0;
}

int main(int argc, char** argv)
{
    const int overlap = argc > 1 && strcmp(argv[1], "--overlap") == 0;
    SDL_SetMainReady();
    Bringup up;
    memset(&up, 0, sizeof up);
    SDL_Window* window = NULL;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const char** extensions = NULL;
    if ((overlap ? CreateOverlapped(&up, &window, &surface) : CreateSerially(&up, &window, &surface, &extensions)) != 0)
        return 1;
    VkInstance instance = up.instance;
    VkPhysicalDevice adapter = up.adapter;
    VkDevice device = up.device;
    const uint32_t family = up.family;
    VkQueue queue;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter, surface, &caps) != VK_SUCCESS)
        return Fail("vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    uint32_t formatCount = 1;
    VkSurfaceFormatKHR format;
    const VkResult formats = vkGetPhysicalDeviceSurfaceFormatsKHR(adapter, surface, &formatCount, &format);
    if ((formats != VK_SUCCESS && formats != VK_INCOMPLETE) || formatCount == 0)
        return Fail("vkGetPhysicalDeviceSurfaceFormatsKHR");

    VkSwapchainCreateInfoKHR swapInfo = {.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    swapInfo.surface = surface;
    swapInfo.minImageCount = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && swapInfo.minImageCount > caps.maxImageCount)
        swapInfo.minImageCount = caps.maxImageCount;
    swapInfo.imageFormat = format.format;
    swapInfo.imageColorSpace = format.colorSpace;
    swapInfo.imageExtent = caps.currentExtent.width != UINT32_MAX ? caps.currentExtent : (VkExtent2D){WIDTH, HEIGHT};
    swapInfo.imageArrayLayers = 1;
    swapInfo.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    swapInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    swapInfo.preTransform = caps.currentTransform;
    swapInfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    swapInfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    swapInfo.clipped = VK_TRUE;
    VkSwapchainKHR swapchain;
    if (vkCreateSwapchainKHR(device, &swapInfo, NULL, &swapchain) != VK_SUCCESS)
        return Fail("vkCreateSwapchainKHR");
    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device, swapchain, &imageCount, NULL);
    VkImage* images = calloc(imageCount ? imageCount : 1, sizeof(VkImage));
    if (!images || vkGetSwapchainImagesKHR(device, swapchain, &imageCount, images) != VK_SUCCESS)
        return Fail("vkGetSwapchainImagesKHR");

    VkSemaphoreCreateInfo semaphoreInfo = {.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore acquired, rendered;
    vkCreateSemaphore(device, &semaphoreInfo, NULL, &acquired);
    vkCreateSemaphore(device, &semaphoreInfo, NULL, &rendered);
    VkFenceCreateInfo fenceInfo = {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence done;
    vkCreateFence(device, &fenceInfo, NULL, &done);
    VkCommandPoolCreateInfo poolInfo = {.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.queueFamilyIndex = family;
    VkCommandPool pool;
    if (vkCreateCommandPool(device, &poolInfo, NULL, &pool) != VK_SUCCESS)
        return Fail("vkCreateCommandPool");
    VkCommandBufferAllocateInfo bufferInfo = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    bufferInfo.commandPool = pool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    VkCommandBuffer commands;
    if (vkAllocateCommandBuffers(device, &bufferInfo, &commands) != VK_SUCCESS)
        return Fail("vkAllocateCommandBuffers");

    uint32_t index = 0;
    const VkResult acquire = vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index);
    if (acquire != VK_SUCCESS && acquire != VK_SUBOPTIMAL_KHR)
        return Fail("vkAcquireNextImageKHR");

    VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier barrier = {.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images[index];
    barrier.subresourceRange = range;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, NULL, 0, NULL, 1,
                         &barrier);
    const VkClearColorValue colour = {{0.1f, 0.2f, 0.3f, 1.0f}};
    vkCmdClearColorImage(commands, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, NULL, 0,
                         NULL, 1, &barrier);
    vkEndCommandBuffer(commands);

    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit = {.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered;
    if (vkQueueSubmit(queue, 1, &submit, done) != VK_SUCCESS)
        return Fail("vkQueueSubmit");
    VkPresentInfoKHR present = {.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &rendered;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &index;
    const VkResult presented = vkQueuePresentKHR(queue, &present);
    if (presented != VK_SUCCESS && presented != VK_SUBOPTIMAL_KHR)
        return Fail("vkQueuePresentKHR");

    vkWaitForFences(device, 1, &done, VK_TRUE, UINT64_MAX);
    vkDeviceWaitIdle(device);
    vkDestroyCommandPool(device, pool, NULL);
    vkDestroyFence(device, done, NULL);
    vkDestroySemaphore(device, rendered, NULL);
    vkDestroySemaphore(device, acquired, NULL);
    vkDestroySwapchainKHR(device, swapchain, NULL);
    vkDestroyDevice(device, NULL);
    vkDestroySurfaceKHR(instance, surface, NULL);
    vkDestroyInstance(instance, NULL);
    SDL_DestroyWindow(window);
    SDL_Quit();
    free(images);
    free(extensions);
    return 0;
}
