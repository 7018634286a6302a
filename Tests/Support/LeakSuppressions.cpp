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
