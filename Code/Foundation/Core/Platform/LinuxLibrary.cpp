// The dynamic loader over dlopen, and the owning DynamicLibrary.
#include "Foundation/Core/Platform/DynamicLibrary.h"

#include "Foundation/Core/Platform/SystemUtils.h"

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

namespace foundation::core {

DynamicLibrary::DynamicLibrary(StringView path)
{
    static_cast<void>(Load(path)); // IsLoaded tells the outcome
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other)
    {
        Unload();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

Status DynamicLibrary::Load(StringView path)
{
    Unload();
    if (detail::HasEmbeddedNul(path))
        return ErrorCode::NotFound;
    m_handle = sys::LibraryOpen(detail::NullTerminated(path).CStr());
    return m_handle != nullptr ? Status() : Status(ErrorCode::NotFound);
}

void DynamicLibrary::Unload() noexcept
{
    sys::LibraryClose(m_handle);
    m_handle = nullptr;
}

} // namespace foundation::core
