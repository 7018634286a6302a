// File and folder dialogs of the desktop shell, and showing a path in the file manager.
//
// SDL2 has no dialogs, so a backend shows them (CommandDialogBackend: zenity or kdialog). Each
// Show call copies what it needs into a request (Context) and returns at once; the backend
// finishes the request from whatever thread it likes, and the result is handed to the caller's
// result function on the main thread by DeliverCompleted (the shell calls it in ProcessEvents),
// exactly once, after which the request is freed. Result functions therefore never run on a
// backend thread and never inside the Show call itself.
//
// Threads: Show*, OpenPath, DeliverCompleted and destruction on the main thread; the backend's
// completion callback (Trampoline) from any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Shell/Shell.h"

#include <cstdint>

namespace foundation::shell {

enum class DialogKind : uint8_t
{
    OpenFile = 0,
    SaveFile = 1,
    OpenFolder = 2,
};

// One dialog as a backend sees it. The views point into the request and stay valid until the
// backend has called its completion callback.
struct DialogRequest
{
    DialogKind kind = DialogKind::OpenFile;
    core::Span<const FileFilter> filters;
    core::StringView defaultPath; // empty: no default location
    bool allowMany = false;
    NativeWindowHandle parent;    // kind None: no parent window
};

// Called once per request with the chosen paths; an empty span for cancel and failure. Any thread.
using DialogCallback = void (*)(void* userData, core::Span<const core::String> paths);

class IDialogBackend
{
public:
    virtual ~IDialogBackend() = default;
    // Shows the dialog and returns at once. Must call `callback(userData, paths)` exactly once,
    // from any thread, possibly before returning.
    virtual void Show(const DialogRequest& request, DialogCallback callback, void* userData) = 0;
    // Ends every dialog still open and returns once each has called back. The service calls it
    // before it goes away.
    virtual void CancelAll() = 0;
};

class DesktopDialogService;

// One pending request, allocated from the service's allocator and freed through it after its
// result was delivered.
struct Context
{
    Context(core::IAllocator& allocator, DesktopDialogService& service) noexcept
        : allocator(&allocator), service(&service)
    {
    }

    core::IAllocator* allocator;
    DesktopDialogService* service;
    DialogResultFunction onResult;
    core::Array<core::String> filterTexts; // two per filter: name, then pattern
    core::Array<FileFilter> filters;       // views into filterTexts, built after all were copied
    core::String defaultPath;
    core::Array<core::String> paths;       // the result, filled by the backend's thread
};

class DesktopDialogService final : public IDialogService
{
public:
    // `backend` is not owned and must outlive the service. `windows` (may be null) is where parent
    // windows are looked up.
    DesktopDialogService(core::IAllocator& allocator, IDialogBackend& backend, const IWindowManager* windows);
    // Stops the backend's open dialogs and frees every request without calling its result
    // function: by then the objects a result function refers to may be gone.
    ~DesktopDialogService() override;
    DesktopDialogService(const DesktopDialogService&) = delete;
    DesktopDialogService& operator=(const DesktopDialogService&) = delete;

    void ShowOpenFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                      core::StringView defaultPath, bool allowMany, uint32_t parentWindowId) override;
    void ShowSaveFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                      core::StringView defaultPath, uint32_t parentWindowId) override;
    void ShowOpenFolder(DialogResultFunction onResult, core::StringView defaultPath, bool allowMany,
                        uint32_t parentWindowId) override;
    // An absolute path or a file:// URI (percent-escapes decoded) is handed to the platform layer's
    // file-manager opener; anything else is refused with a Warning.
    void OpenPath(core::StringView path) override;

    // The native handle of this shell's open window `windowId`; kind None for 0 or an unknown id.
    NativeWindowHandle ParentHandle(uint32_t windowId) const;
    // Calls the result function of every finished request, in the order they finished, and frees
    // the requests. Main thread.
    void DeliverCompleted();
    // Requests shown and not yet delivered.
    uint32_t PendingCount() const noexcept { return m_pending; }

    static Context* MakeContext(core::IAllocator& allocator, DesktopDialogService& service,
                                DialogResultFunction&& onResult, core::Span<const FileFilter> filters,
                                core::StringView defaultPath);
    // The completion callback handed to the backend for every request.
    static void Trampoline(void* request, core::Span<const core::String> paths);

private:
    void Show(DialogKind kind, DialogResultFunction&& onResult, core::Span<const FileFilter> filters,
              core::StringView defaultPath, bool allowMany, uint32_t parentWindowId);
    void Free(Context* context);

    core::IAllocator& m_allocator;
    IDialogBackend& m_backend;
    const IWindowManager* m_windows;
    uint32_t m_pending = 0;
    core::Mutex m_mutex;               // guards m_completed
    core::Array<Context*> m_completed; // finished, not yet delivered
};

// Turns an absolute path or a file:// URI into a local absolute path. False (out untouched) for
// anything else, for a URI naming another host, a bad or NUL escape, and a path holding NUL.
bool LocalPathFromPathOrUri(core::StringView text, core::String& out);

} // namespace foundation::shell
