/*
 * Brings up a Vulkan instance, wraps its physical devices as adapters and hands the result out as
 * a Backend. CreateBackend allocates the object and runs init, which creates the instance, then
 * the debug messenger if validation was asked for, then one adapter per device, sorted by
 * preference. When init fails, the half-built object goes through the same Destroy that a caller
 * uses later. Error messages that reach debugCallback feed a process-wide counter, which
 * ValidationErrorCount reads.
 */
#include "Foundation/RhiVulkan/Backend.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Surface.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>

namespace foundation::rhi::vulkan {

namespace {

// Shared by every backend in the process and not reset when one is destroyed. Relaxed ordering is
// enough because no other data is published through it.
std::atomic<uint32_t> g_validationErrorCount{0};

// Room for the first device listing in init; a machine with more devices costs two further calls.
constexpr uint32_t kUsualAdapterCount = 16;

// Driver threads may call this; it touches only the atomic counter and the RHI log, and each
// message goes one way: to the sink when there is one, else to the console.
VKAPI_ATTR VkBool32 VKAPI_CALL debugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                             VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void*)
{
    const char* message = data && data->pMessage ? data->pMessage : "";
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    {
        g_validationErrorCount.fetch_add(1, std::memory_order_relaxed);
        LogErrorf("[Vulkan ERROR] %s", message);
    }
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        LogWarningf("[Vulkan WARN] %s", message);
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would abort it.
    return VK_FALSE;
}

bool Offered(const core::Array<VkExtensionProperties>& list, const char* name)
{
    for (const VkExtensionProperties& e : list)
        if (std::strcmp(e.extensionName, name) == 0)
            return true;
    return false;
}

bool LayerOffered(const char* name)
{
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    core::Array<VkLayerProperties> layers;
    layers.Resize(count);
    vkEnumerateInstanceLayerProperties(&count, layers.Data());
    // Bounded by the count the second call wrote back, not by the array size, so slots the loader
    // left unfilled are not compared.
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(layers[i].layerName, name) == 0)
            return true;
    return false;
}

class VkBackendImpl final : public Backend
{
public:
    explicit VkBackendImpl(IAllocator& allocator) : m_allocator(allocator), m_owned(allocator), m_sorted(allocator) {}
    // Destroy has usually released already by the time this runs; release clears each handle it
    // destroys, so the second pass finds nothing to do.
    ~VkBackendImpl() override { release(); }

    int init(bool validation);
    // The span points into m_sorted, so it is valid only until the backend is released. It is
    // empty when no device was listed, which init does not treat as a failure.
    Span<Adapter*> EnumerateAdapters() override { return {m_sorted.Data(), m_sorted.Size()}; }
    int CreateSurface(void* window, void* display, Surface*& out, SurfacePlatform platform) override
    {
        return CreateVkSurface(m_instance, {m_hasXlibSurface, m_hasWaylandSurface}, window, display, platform,
                               m_allocator, out);
    }
    void Destroy() override
    {
        release();
        initialized = false;
        // Taken out before the delete, because the member goes away with the object.
        IAllocator& allocator = m_allocator;
        allocator.Delete(this);
    }

    VkInstance instance() const { return m_instance; }
    bool validationEnabled() const { return m_validation; }
    IAllocator& allocator() const { return m_allocator; }

private:
    void release();
    // The instance from the extensions the loader lists as offered; its failures are logged.
    int createListingExtensions(bool validation, VkInstanceCreateInfo& info, bool& debugUtils);

    IAllocator& m_allocator;
    VkInstance m_instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
    // What the caller asked for, not what is running: it stays true when the layer turns out to be
    // missing.
    bool m_validation = false;
    // Holds the same pointers as m_sorted. Adapters are deleted through this array alone, so each
    // is deleted once.
    core::Array<VkAdapterImpl*> m_owned;
    core::Array<Adapter*> m_sorted;
    // Which window-system extensions the instance was created with; CreateSurface passes both
    // flags on.
    bool m_hasXlibSurface = false;
    bool m_hasWaylandSurface = false;
};

// Fills `info` with pointers to local arrays and then creates the instance itself, so the
// extension and layer fields of `info` dangle once this returns.
int VkBackendImpl::createListingExtensions(bool validation, VkInstanceCreateInfo& info, bool& debugUtils)
{
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    core::Array<VkExtensionProperties> offered(m_allocator);
    offered.Resize(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.Data());
    // Trims to what the second call really wrote, since Offered walks the whole array.
    offered.Resize(count);

    core::Array<const char*> extensions(m_allocator);
    extensions.PushBack("VK_KHR_surface");
    m_hasXlibSurface = Offered(offered, "VK_KHR_xlib_surface");
    m_hasWaylandSurface = Offered(offered, "VK_KHR_wayland_surface");
    if (m_hasXlibSurface)
        extensions.PushBack("VK_KHR_xlib_surface");
    if (m_hasWaylandSurface)
        extensions.PushBack("VK_KHR_wayland_surface");
    // One of the two is enough here, while init's first attempt needs both. With only xlib and
    // debug-utils offered, that attempt fails and this path succeeds with three extensions.
    if (!m_hasXlibSurface && !m_hasWaylandSurface)
    {
        LogErrorf("VkBackend: no surface extension available (need xlib or wayland)");
        return 1;
    }
    // Also reported back to init, which uses it to decide on the messenger and passes it to each
    // adapter.
    debugUtils = Offered(offered, "VK_EXT_debug_utils");
    // A missing layer would make instance creation fail; the player runs on without validation.
    bool useLayer = validation;
    if (validation && !LayerOffered("VK_LAYER_KHRONOS_validation"))
    {
        LogWarningf("[Vulkan] validation requested but VK_LAYER_KHRONOS_validation is not installed; "
                    "continuing without it");
        useLayer = false;
    }
    if (validation && !debugUtils)
        LogWarningf("[Vulkan] validation requested but VK_EXT_debug_utils is not offered; "
                    "continuing without validation messages");
    if (debugUtils)
        extensions.PushBack("VK_EXT_debug_utils");
    const char* layer = "VK_LAYER_KHRONOS_validation";

    info.enabledExtensionCount = uint32_t(extensions.Size());
    info.ppEnabledExtensionNames = extensions.Data();
    info.enabledLayerCount = useLayer ? 1 : 0;
    info.ppEnabledLayerNames = &layer;
    const VkResult result = vkCreateInstance(&info, nullptr, &m_instance);
    if (result != VK_SUCCESS)
    {
        // A failed call need not leave the handle null, and release would destroy whatever it
        // holds.
        m_instance = VK_NULL_HANDLE;
        LogErrorf("VkBackend: vkCreateInstance failed (%d)", int(result));
        return 1;
    }
    return 0;
}

int VkBackendImpl::init(bool validation)
{
    m_validation = validation;
    LogNotice(validation ? "[Vulkan] validation layers: ENABLED - this build has device validation enabled, which is "
                           "known to be slow. For real numbers use a build with device validation disabled "
                           "(RelWithDebInfo, or --no-gpu-validation)."
                         : "[Vulkan] validation layers: DISABLED");

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Corvane";
    app.applicationVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    app.pEngineName = "Corvane";
    app.engineVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    app.apiVersion = VK_API_VERSION_1_3;

    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;

    // Every query of the loader loads and unloads each installed driver again, and the first one is
    // most of a start-up: the instance is asked for with everything the backend can use, and the
    // offered extensions are listed only when that fails (or validation wants them reported).
    const char* const wanted[] = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_wayland_surface",
                                  "VK_EXT_debug_utils"};
    // Holds for the direct attempt below, which enables the extension; the listing path overwrites
    // it with what was found.
    bool debugUtils = true;
    info.enabledExtensionCount = uint32_t(sizeof(wanted) / sizeof(wanted[0]));
    info.ppEnabledExtensionNames = wanted;
    // With validation on, the short circuit skips the direct attempt altogether, because that one
    // enables no layer.
    if (validation || vkCreateInstance(&info, nullptr, &m_instance) != VK_SUCCESS)
    {
        m_instance = VK_NULL_HANDLE;
        if (createListingExtensions(validation, info, debugUtils) != 0)
            return 1;
    }
    else
    {
        m_hasXlibSurface = true;
        m_hasWaylandSurface = true;
    }

    if (validation && debugUtils)
    {
        // An extension function, so it has to be looked up through the instance; the result is
        // null when the instance does not provide it.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(m_instance, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger)
        {
            VkDebugUtilsMessengerCreateInfoEXT m{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
            m.messageSeverity =
                VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            m.pfnUserCallback = debugCallback;
            // Losing the messenger is not fatal: the backend runs on without messages, and the
            // null handle tells release to skip it.
            if (createMessenger(m_instance, &m, nullptr, &m_messenger) != VK_SUCCESS)
                m_messenger = VK_NULL_HANDLE;
        }
    }

    // Each listing walks every installed driver's devices (through the loader's implicit layers), so
    // it is asked once with room for any ordinary machine, and again with the exact count only when
    // that room was short.
    core::Array<VkPhysicalDevice> devices(m_allocator);
    devices.Resize(kUsualAdapterCount);
    uint32_t deviceCount = kUsualAdapterCount;
    const VkResult listed = vkEnumeratePhysicalDevices(m_instance, &deviceCount, devices.Data());
    // Errors are negative, whereas VK_INCOMPLETE is a positive success code. With 20 devices the
    // first call fills 16 and reports VK_INCOMPLETE, then the count query gives 20 and the list is
    // fetched again. An error leaves the backend with no adapters instead of failing init.
    if (listed < 0)
        deviceCount = 0;
    else if (listed == VK_INCOMPLETE)
    {
        deviceCount = 0;
        vkEnumeratePhysicalDevices(m_instance, &deviceCount, nullptr);
        devices.Resize(deviceCount);
        if (deviceCount != 0 && vkEnumeratePhysicalDevices(m_instance, &deviceCount, devices.Data()) < 0)
            deviceCount = 0;
    }
    for (uint32_t i = 0; i < deviceCount; ++i)
    {
        VkAdapterImpl* adapter = m_allocator.New<VkAdapterImpl>(m_allocator, devices[i], m_instance, debugUtils);
        m_owned.PushBack(adapter);
        m_sorted.PushBack(adapter);
    }
    // Reorders m_sorted only; m_owned keeps the order of enumeration.
    SortAdaptersByPreference(m_sorted);
    initialized = true;
    return 0;
}

// The order matters: the messenger is a child of the instance and its destroy function is looked
// up through it, so the instance goes last.
void VkBackendImpl::release()
{
    for (VkAdapterImpl* adapter : m_owned)
        m_allocator.Delete(adapter);
    m_owned.Destroy();
    m_sorted.Destroy();
    if (m_messenger)
    {
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(m_instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroyMessenger)
            destroyMessenger(m_instance, m_messenger, nullptr);
        m_messenger = VK_NULL_HANDLE;
    }
    if (m_instance)
        vkDestroyInstance(m_instance, nullptr);
    m_instance = VK_NULL_HANDLE;
}

} // namespace

int CreateBackend(const VkBackendDesc& desc, Backend*& out, core::IAllocator& allocator)
{
    out = nullptr;
    VkBackendImpl* backend = allocator.New<VkBackendImpl>(allocator);
    if (!backend)
        return kStatusOutOfMemory;
    if (backend->init(desc.validation) != 0)
    {
        // Releases whatever init had created and frees the object too; `out` is still null at this
        // point.
        backend->Destroy();
        return kStatusBackendFailure;
    }
    out = backend;
    return kStatusOk;
}

uint32_t ValidationErrorCount() noexcept
{
    return g_validationErrorCount.load(std::memory_order_relaxed);
}

} // namespace foundation::rhi::vulkan
