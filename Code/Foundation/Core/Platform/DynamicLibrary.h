// DynamicLibrary: sole ownership of one loaded shared library, closed when the owner goes away.
//
// The plug-in host loads native game modules through it and looks up their entry points with
// sys::LibrarySymbol on Handle(). It reports only whether loading worked, never the loader's
// reason. Move-only; one thread at a time per object.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::core {

class DynamicLibrary
{
public:
    DynamicLibrary() noexcept = default;
    // Loads at once; IsLoaded tells whether it worked.
    explicit DynamicLibrary(StringView path);
    DynamicLibrary(DynamicLibrary&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    // Closes the library held before taking the other's; self-assignment does nothing.
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { Unload(); }

    // Closes any held library first, then loads: Ok, or NotFound when it cannot be opened or the
    // path holds a NUL byte (the object then holds nothing).
    Status Load(StringView path);
    // Closes the held library; holds none afterwards.
    void Unload() noexcept;
    // Forgets the handle without closing: the library stays loaded until the process ends, for
    // code that must never be unmapped.
    void Detach() noexcept { m_handle = nullptr; }

    bool IsLoaded() const noexcept { return m_handle != nullptr; }
    sys::LibraryHandle Handle() const noexcept { return m_handle; }

private:
    sys::LibraryHandle m_handle = nullptr;
};

} // namespace foundation::core
