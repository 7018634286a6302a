// The dynamic loader over dlopen.
#include "Foundation/Core/Platform/System.h"

#include <dlfcn.h>

namespace foundation::core::sys {

LibraryHandle LibraryOpen(const char* path) noexcept
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    // Bound at once so a missing symbol fails here rather than mid-frame; local so two plug-ins
    // defining the same names cannot interpose on each other.
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(LibraryHandle library, const char* name) noexcept
{
    if (library == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(library, name);
}

void LibraryClose(LibraryHandle library) noexcept
{
    if (library != nullptr)
        ::dlclose(library);
}

} // namespace foundation::core::sys
