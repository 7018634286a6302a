/*
 * Runs file and folder dialogs through a backend and brings their results back to the main thread.
 * The three public Show calls meet in one private Show, which copies the arguments into a Context
 * and hands its pointer to the backend. Trampoline adds the chosen paths and puts the context on
 * m_completed, the list shared between threads under m_mutex; DeliverCompleted empties that list,
 * calls the result functions and frees the contexts. OpenPath stands apart: it turns its text into
 * a local path and opens it at once.
 */
#include "Foundation/ShellDesktop/DialogService.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"

#include <utility>

namespace foundation::shell {

namespace {

constexpr core::StringView kDialogLogCategory = u8"Shell";

// Outside text quoted in a log line: control bytes become "\xNN" so no path can forge a line.
core::String EscapedForLog(core::StringView text)
{
    static constexpr char8_t kHex[] = u8"0123456789abcdef";
    core::String out;
    for (char8_t c : text)
    {
        // A newline, 0x0A, becomes the four characters \x0a: the high nibble 0 picks '0' and the
        // low nibble 10 picks 'a'. Bytes from 0x80 up pass through, so UTF-8 names stay readable.
        if (c < 0x20 || c == 0x7F)
        {
            const char8_t escape[4] = {u8'\\', u8'x', kHex[c >> 4], kHex[c & 0xF]};
            out.Append(escape, 4);
        }
        else
            out.PushBack(c);
    }
    return out;
}

bool StartsWith(core::StringView text, core::StringView prefix)
{
    // The size test comes first so that SubStr is never asked for more than the text holds. The
    // comparison is case-sensitive.
    return text.Size() >= prefix.Size() && text.SubStr(0, prefix.Size()) == prefix;
}

} // namespace

bool LocalPathFromPathOrUri(core::StringView text, core::String& out)
{
    // Built apart from `out`, which is assigned only at the end, so a refusal halfway leaves the
    // caller's string alone.
    core::String path;
    if (StartsWith(text, u8"file://"))
    {
        core::StringView rest = text.SubStr(7, text.Size() - 7);
        if (StartsWith(rest, u8"localhost/"))
            rest = rest.SubStr(9, rest.Size() - 9);
        if (rest.IsEmpty() || rest[0] != u8'/')
            return false; // another host, or no path
        for (uint64_t i = 0; i < rest.Size(); ++i)
        {
            char8_t c = rest[i];
            if (c == u8'%')
            {
                // Both digits must lie inside the text: in "/a%2" the '%' is at 2 and 2 + 2 is not
                // below the size 4, so the URI is refused. A bad first digit also keeps the second
                // from being read.
                const int hi = i + 2 < rest.Size() ? core::HexDigitValue(rest[i + 1]) : -1;
                const int lo = hi >= 0 ? core::HexDigitValue(rest[i + 2]) : -1;
                if (lo < 0)
                    return false;
                // "%20" gives 2 * 16 + 0 = 32, a space. The loop's own ++i then steps past the
                // last digit.
                c = char8_t(hi * 16 + lo);
                i += 2;
            }
            // Checked after decoding, so "%00" is caught as well as a raw NUL; either would cut
            // the path short once it is passed on as a C string.
            if (c == 0)
                return false;
            path.PushBack(c);
        }
    }
    else
    {
        if (text.IsEmpty() || text[0] != u8'/')
            return false;
        for (char8_t c : text)
            if (c == 0)
                return false;
        path = core::String(text);
    }
    out = std::move(path);
    return true;
}

DesktopDialogService::DesktopDialogService(core::IAllocator& allocator, IDialogBackend& backend,
                                           const IWindowManager* windows)
    : m_allocator(allocator), m_backend(backend), m_windows(windows)
{
}

DesktopDialogService::~DesktopDialogService()
{
    // Must come first: it returns once every open dialog has called back, so all outstanding
    // contexts are on m_completed and no backend thread will use this service again.
    m_backend.CancelAll();
    m_mutex.Lock();
    core::Array<Context*> completed = std::move(m_completed);
    m_mutex.Unlock();
    for (Context* context : completed)
        Free(context);
}

Context* DesktopDialogService::MakeContext(core::IAllocator& allocator, DesktopDialogService& service,
                                           DialogResultFunction&& onResult, core::Span<const FileFilter> filters,
                                           core::StringView defaultPath)
{
    // The context remembers its allocator, so that Free returns it to the one it came from.
    Context* context = allocator.New<Context>(allocator, service);
    if (!context)
        return nullptr;
    context->onResult = std::move(onResult);
    context->filterTexts.Reserve(filters.Size() * 2);
    for (const FileFilter& filter : filters)
    {
        context->filterTexts.PushBack(core::String(filter.name));
        context->filterTexts.PushBack(core::String(filter.pattern));
    }
    // Only now: the views must point at texts that no longer move.
    context->filters.Reserve(filters.Size());
    // Texts lie in pairs, so filter 1 views entries 2 (name) and 3 (pattern).
    for (uint64_t i = 0; i < filters.Size(); ++i)
        context->filters.PushBack(FileFilter{context->filterTexts[2 * i], context->filterTexts[2 * i + 1]});
    context->defaultPath = core::String(defaultPath);
    return context;
}

NativeWindowHandle DesktopDialogService::ParentHandle(uint32_t windowId) const
{
    if (windowId == 0 || !m_windows)
        return {};
    IWindow* window = m_windows->GetWindow(windowId);
    // A closed window may be freed at the next FlushDestroyed, so it is not offered as a parent.
    if (!window || !window->IsOpen())
        return {};
    return window->Native();
}

void DesktopDialogService::Show(DialogKind kind, DialogResultFunction&& onResult,
                                core::Span<const FileFilter> filters, core::StringView defaultPath, bool allowMany,
                                uint32_t parentWindowId)
{
    Context* context = MakeContext(m_allocator, *this, std::move(onResult), filters, defaultPath);
    if (!context)
        return;
    ++m_pending;
    DialogRequest request;
    request.kind = kind;
    // The request views the context's copies and not the caller's arguments, which may be gone
    // before the backend is done with them.
    request.filters = context->filters;
    request.defaultPath = context->defaultPath;
    request.allowMany = allowMany;
    request.parent = ParentHandle(parentWindowId);
    // The backend may call back before this returns, so the context must be complete by now and is
    // left alone afterwards.
    m_backend.Show(request, &DesktopDialogService::Trampoline, context);
}

void DesktopDialogService::ShowOpenFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                                        core::StringView defaultPath, bool allowMany, uint32_t parentWindowId)
{
    Show(DialogKind::OpenFile, std::move(onResult), filters, defaultPath, allowMany, parentWindowId);
}

void DesktopDialogService::ShowSaveFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                                        core::StringView defaultPath, uint32_t parentWindowId)
{
    Show(DialogKind::SaveFile, std::move(onResult), filters, defaultPath, false, parentWindowId);
}

void DesktopDialogService::ShowOpenFolder(DialogResultFunction onResult, core::StringView defaultPath,
                                          bool allowMany, uint32_t parentWindowId)
{
    Show(DialogKind::OpenFolder, std::move(onResult), {}, defaultPath, allowMany, parentWindowId);
}

void DesktopDialogService::Trampoline(void* request, core::Span<const core::String> paths)
{
    auto* context = static_cast<Context*>(request);
    // No lock is needed yet: until it is on m_completed, the context is reached only by the thread
    // finishing it.
    context->paths.Reserve(paths.Size());
    for (const core::String& path : paths)
        context->paths.PushBack(path);
    // Fetched before the push, because the main thread may free the context as soon as the mutex
    // is released.
    DesktopDialogService& service = *context->service;
    service.m_mutex.Lock();
    service.m_completed.PushBack(context);
    service.m_mutex.Unlock();
}

void DesktopDialogService::DeliverCompleted()
{
    m_mutex.Lock();
    // The whole list is taken out under the lock and the result functions run without it. One of
    // them may open another dialog whose backend calls back at once, and Trampoline then needs the
    // mutex; that result waits for the next call.
    core::Array<Context*> completed = std::move(m_completed);
    m_mutex.Unlock();
    for (Context* context : completed)
    {
        if (context->onResult)
            context->onResult(core::Span<const core::String>(context->paths));
        Free(context);
    }
}

void DesktopDialogService::Free(Context* context)
{
    // m_pending has no lock, so this runs on the main thread only, as does the increment in Show.
    --m_pending;
    context->allocator->Delete(context);
}

void DesktopDialogService::OpenPath(core::StringView path)
{
    if (path.IsEmpty())
        return;
    core::String local;
    // The opener runs only if the conversion succeeded, so it never sees an empty `local`.
    const bool opened = LocalPathFromPathOrUri(path, local) &&
                        core::sys::OpenPathInFileManager(reinterpret_cast<const char*>(local.CStr()));
    if (opened)
        core::Logf(core::LogLevel::Debug, kDialogLogCategory, u8"OpenPath: revealed '{}'", EscapedForLog(path));
    else
        core::Logf(core::LogLevel::Warning, kDialogLogCategory, u8"OpenPath: could not reveal '{}'", EscapedForLog(path));
}

} // namespace foundation::shell
