// The desktop shell: the platform shell interfaces (Foundation/Shell/Shell.h) over SDL2 on X11 or
// Wayland. CreateShell is its only entry point; everything else is reached through the interfaces.
//
// SDL2 is started by CreateShell and shut down by the shell's destruction, so one shell exists at
// a time. Main thread only. Windows, gamepads and dialog requests are allocated from the allocator
// given here; the shell's own lists use the default allocator.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Shell/Shell.h"

namespace foundation::shell {

// Starts SDL's video and game-controller support and opens the main window from `settings`. The
// shell always comes back; test MainWindow afterwards: it is null (and IsRunning false) when SDL
// or the window failed to start. On success writes one line to standard output naming SDL's video
// driver and the main window's window system. The shell is freed through `allocator`.
// A windowed main window larger than the display in either direction (and larger than the default
// there) is opened at the default size of WindowSettings (1280 x 720) instead, with a Warning
// ("Shell") naming both sizes.
core::UniquePtr<IShell> CreateShell(core::IAllocator& allocator, const WindowSettings& settings);

// Why the last CreateShell came back without a main window: SDL's own error text at the failure
// (as SDL wrote it, unescaped), empty when that shell started or SDL said nothing. Main thread.
core::StringView LastShellFailure() noexcept;

} // namespace foundation::shell
