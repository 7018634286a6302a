// A dialog backend that runs the desktop's dialog tool as a child process: zenity (GTK) or
// kdialog (KDE), looked up in a fixed list of system directories so that a directory early on
// PATH cannot supply its own tool. The child is started with posix_spawn and an argument array
// (no shell), every path and filter is passed so that it can never be read as an option, and its
// standard output is read on one thread per dialog. Without either tool every dialog finishes at
// once with no paths, and an Info line says why.
//
// Threads: Show and CancelAll on the main thread; the callbacks come from the reader threads (or
// from Show when no tool can be started).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/ShellDesktop/DialogService.h"

namespace foundation::shell {

enum class DialogTool : uint8_t
{
    Zenity = 0,
    Kdialog = 1,
};

// The argument list (after the program name) that asks `tool` for `request`.
core::Array<core::String> DialogToolArguments(DialogTool tool, const DialogRequest& request);

// Splits a tool's standard output into paths: one per line, empty lines dropped.
core::Array<core::String> ParseDialogToolOutput(core::StringView output);

class CommandDialogBackend final : public IDialogBackend
{
public:
    // Looks for the tools in /usr/bin and /bin.
    CommandDialogBackend();
    // Looks for the tools in the given directories only, in order (tests point it elsewhere).
    explicit CommandDialogBackend(core::Array<core::String> searchDirectories);
    ~CommandDialogBackend() override;
    CommandDialogBackend(const CommandDialogBackend&) = delete;
    CommandDialogBackend& operator=(const CommandDialogBackend&) = delete;

    void Show(const DialogRequest& request, DialogCallback callback, void* userData) override;
    // Sends SIGTERM to every running tool and waits for its reader to call back.
    void CancelAll() override;

    struct Job;

private:
    void JoinFinished(bool all);

    core::Array<core::String> m_searchDirectories;
    core::Mutex m_mutex;        // guards the jobs' pid fields and m_jobs
    core::Array<Job*> m_jobs;   // running or finished and not yet joined
};

} // namespace foundation::shell
