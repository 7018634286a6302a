// Libraries whose own allocations the leak checker is told to look past, by module only:
// - the desktop shell's SDL keeps a D-Bus connection (screensaver and input-method support) that
//   libdbus itself never frees;
// - the WebGPU library keeps process-wide caches (its shader translator's and its platform's) that
//   nothing frees before exit;
// - the software Vulkan driver's code generator keeps its blocks for the life of the driver, and
//   frees nobody's when the loader unloads it.
// Linked into every suite, so a suite that starts to open windows or devices needs nothing of its own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libwebgpu_wrapper.so\n"
           "leak:libvulkan_lvp.so\n";
}

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

// The Vulkan loader unloads the software driver when the last instance goes, and a block the
// driver kept then has no module to name: the leak checker reports it as "<unknown module>",
// which no suppression can match. Under the sanitizers the driver therefore stays mapped; every
// other library is closed as usual.
extern "C" int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        std::strstr(map->l_name, "libvulkan_lvp.so"))
        return 0;
    return next ? next(handle) : 0;
}
#endif
