/*
 * Shows file dialogs by running zenity or kdialog as a child process and reading the chosen paths
 * from its standard output. Show finds a tool, builds its arguments, spawns it with a pipe and
 * starts one thread per dialog. That thread, in Job::Run, reads to the end of the output, waits
 * for the child and hands the parsed paths to the callback. m_mutex guards the job list and each
 * job's pid, which CancelAll uses to signal running tools. Finished jobs are joined and deleted by
 * JoinFinished, on the next Show or in CancelAll, which the destructor calls.
 */
#include "Foundation/ShellDesktop/CommandDialogBackend.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Threading/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the tool gets
// this process's environment, including its display settings.
extern char** environ;

namespace foundation::shell {

namespace {

constexpr core::StringView kCommandDialogLogCategory = u8"Shell";
// A dialog tool prints a few paths; more than this is not a dialog's answer and is not kept.
constexpr uint64_t kMaxToolOutput = 1u << 20;
// How long a tool gets to end after SIGTERM before it is killed.
constexpr uint32_t kTerminateGraceMs = 2000;

struct ToolName
{
    DialogTool tool;
    const char* name;
};
// Array order is preference order: Show tries a tool in all directories before it goes on to the
// next.
constexpr ToolName kTools[] = {{DialogTool::Zenity, "zenity"}, {DialogTool::Kdialog, "kdialog"}};

// Control bytes include the newline that separates kdialog filters, and '|' divides a filter's
// name from its globs in both tools. Bytes from 0x80 up pass, so UTF-8 names survive.
bool IsUnsafeFilterByte(char8_t c)
{
    return c < 0x20 || c == 0x7F || c == u8'|';
}

// A filter's name with the bytes that carry meaning to the tools' filter syntax made blanks.
core::String CleanFilterName(core::StringView name)
{
    core::String out;
    for (char8_t c : name)
        out.PushBack(IsUnsafeFilterByte(c) ? u8' ' : c);
    return out;
}

// "png; jpg" → "*.png *.jpg"; "*" stays; tokens that cannot be one glob are dropped.
core::String FilterGlobs(core::StringView pattern)
{
    core::String out;
    uint64_t start = 0;
    // Runs one step past the end so that the last token is closed without a trailing ';'. For
    // "png;;tar gz" the empty token and the one with an inner space are dropped, leaving "*.png".
    for (uint64_t i = 0; i <= pattern.Size(); ++i)
    {
        if (i < pattern.Size() && pattern[i] != u8';')
            continue;
        const core::StringView token = core::Trim(pattern.SubStr(start, i - start));
        start = i + 1;
        bool usable = !token.IsEmpty();
        for (char8_t c : token)
            usable = usable && !IsUnsafeFilterByte(c) && c != u8' ';
        if (!usable)
            continue;
        if (!out.IsEmpty())
            out.PushBack(u8' ');
        // A lone "*" already matches all files; "*.*" would miss names without a dot.
        if (!(token == u8"*"))
            out.Append(u8"*.");
        out.Append(token);
    }
    return out;
}

core::String Concat(core::StringView a, core::StringView b)
{
    core::String out(a);
    out.Append(b);
    return out;
}

void ZenityArguments(const DialogRequest& request, core::Array<core::String>& args)
{
    args.PushBack(u8"--file-selection");
    if (request.kind == DialogKind::SaveFile)
        args.PushBack(u8"--save");
    if (request.kind == DialogKind::OpenFolder)
        args.PushBack(u8"--directory");
    if (request.allowMany && request.kind != DialogKind::SaveFile)
        args.PushBack(u8"--multiple");
    // One path per line is the form ParseDialogToolOutput splits.
    args.PushBack(u8"--separator=\n");
    if (!request.defaultPath.IsEmpty())
    {
        // One argument: the path cannot be taken for an option whatever it starts with. A folder
        // ends in '/' so the dialog opens inside it.
        core::String filename = Concat(u8"--filename=", request.defaultPath);
        if (request.kind == DialogKind::OpenFolder && !filename.IsEmpty() && filename[filename.Size() - 1] != u8'/')
            filename.PushBack(u8'/');
        args.PushBack(std::move(filename));
    }
    // Filters apply to files, so a folder dialog gets none.
    if (request.kind == DialogKind::OpenFolder)
        return;
    for (const FileFilter& filter : request.filters)
    {
        const core::String globs = FilterGlobs(filter.pattern);
        if (globs.IsEmpty())
            continue;
        // The name "Images" with the pattern "png;jpg" gives "--file-filter=Images | *.png *.jpg".
        core::String argument = Concat(u8"--file-filter=", CleanFilterName(filter.name));
        argument.Append(u8" | ");
        argument.Append(globs);
        args.PushBack(std::move(argument));
    }
}

void KdialogArguments(const DialogRequest& request, core::Array<core::String>& args)
{
    // Without --separate-output the paths would not arrive one per line, as ParseDialogToolOutput
    // needs them.
    if (request.allowMany && request.kind == DialogKind::OpenFile)
    {
        args.PushBack(u8"--multiple");
        args.PushBack(u8"--separate-output");
    }
    // Only an X11 window id means something to another process; the Wayland handle is a pointer in
    // this one.
    if (request.parent.kind == WindowSystem::X11 && request.parent.window != 0)
        args.PushBack(core::Format(u8"--attach={}", request.parent.window));
    switch (request.kind)
    {
    case DialogKind::OpenFile: args.PushBack(u8"--getopenfilename"); break;
    case DialogKind::SaveFile: args.PushBack(u8"--getsavefilename"); break;
    case DialogKind::OpenFolder: args.PushBack(u8"--getexistingdirectory"); break;
    }
    // Everything after "--" is a positional argument, never an option.
    args.PushBack(u8"--");
    // The start path is always passed, because the filter is the positional argument after it and
    // would otherwise be taken for the path.
    args.PushBack(request.defaultPath.IsEmpty() ? core::String(u8".") : core::String(request.defaultPath));
    if (request.kind == DialogKind::OpenFolder)
        return;
    // All filters go into one argument, globs before the name, the reverse of zenity: "*.png
    // *.jpg|Images", a newline, then "*.txt|Text".
    core::String filter;
    for (const FileFilter& entry : request.filters)
    {
        const core::String globs = FilterGlobs(entry.pattern);
        if (globs.IsEmpty())
            continue;
        if (!filter.IsEmpty())
            filter.PushBack(u8'\n');
        filter.Append(globs);
        filter.PushBack(u8'|');
        filter.Append(CleanFilterName(entry.name));
    }
    if (!filter.IsEmpty())
        args.PushBack(std::move(filter));
}

// Reads until end of file or an error. End of file comes only when the last open copy of the
// pipe's write end is closed.
void ReadAll(int fd, core::String& output, bool& overflowed)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Exactly 1048576 bytes still fit; one more sets the flag. It stays set, and Run then
        // discards the whole output, so a path list cut in the middle is not passed on.
        if (output.Size() + uint64_t(n) > kMaxToolOutput)
            overflowed = true; // keep reading so the tool never blocks on a full pipe
        else
            output.Append(reinterpret_cast<const char8_t*>(buffer), uint64_t(n));
    }
}

} // namespace

core::Array<core::String> DialogToolArguments(DialogTool tool, const DialogRequest& request)
{
    core::Array<core::String> args;
    // The program name is not included; Show puts it in front as argv[0].
    if (tool == DialogTool::Zenity)
        ZenityArguments(request, args);
    else
        KdialogArguments(request, args);
    return args;
}

core::Array<core::String> ParseDialogToolOutput(core::StringView output)
{
    core::Array<core::String> paths;
    uint64_t start = 0;
    // Empty lines are dropped, so the tool's final newline adds no path: "/a/b\n/c\r\n" gives
    // "/a/b" and "/c".
    for (uint64_t i = 0; i <= output.Size(); ++i)
    {
        if (i < output.Size() && output[i] != u8'\n')
            continue;
        core::StringView line = output.SubStr(start, i - start);
        if (!line.IsEmpty() && line[line.Size() - 1] == u8'\r')
            line = line.SubStr(0, line.Size() - 1);
        if (!line.IsEmpty())
            paths.PushBack(core::String(line));
        start = i + 1;
    }
    return paths;
}

// One dialog that has been started. It lives on the heap, listed in m_jobs, until JoinFinished has
// joined its thread. Run is the thread's body, or is called directly by Show when no thread could
// be started.
struct CommandDialogBackend::Job
{
    CommandDialogBackend* owner = nullptr;
    pid_t pid = 0; // > 0 while the child's group may be signalled; guarded by owner->m_mutex
    int readFd = -1;
    DialogCallback callback = nullptr;
    void* userData = nullptr;
    core::Thread thread;
    std::atomic<bool> finished{false};

    void Run()
    {
        core::String output;
        bool overflowed = false;
        ReadAll(readFd, output, overflowed);
        ::close(readFd);
        owner->m_mutex.Lock();
        const pid_t child = pid;
        owner->m_mutex.Unlock();
        // Wait without reaping first, so the pid cannot be reused while CancelAll may signal it.
        siginfo_t info{};
        while (::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
        {
        }
        owner->m_mutex.Lock();
        // Zero makes CancelAll skip this job. It has to be set before waitpid below, which frees
        // the number for reuse by an unrelated process.
        pid = 0;
        owner->m_mutex.Unlock();
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        // Exit status 0 is a choice; 1 is a cancel; anything else an error: no paths either way.
        core::Array<core::String> paths;
        // A tool ended by a signal fails WIFEXITED, so a dialog stopped by CancelAll reports no
        // paths.
        if (!overflowed && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            paths = ParseDialogToolOutput(output);
        // Normally runs on the job's own thread, and the span is valid only during the call. The
        // callback must not call CancelAll or destroy the backend, since that would join the
        // thread it is running on.
        callback(userData, core::Span<const core::String>(paths));
        // Stored last, so a job that counts as finished has also returned from its callback. The
        // release pairs with the acquire loads in JoinFinished and CancelAll.
        finished.store(true, std::memory_order_release);
    }
};

CommandDialogBackend::CommandDialogBackend()
{
    // Fixed directories are searched in this order; PATH is not consulted.
    m_searchDirectories.PushBack(u8"/usr/bin");
    m_searchDirectories.PushBack(u8"/bin");
}

CommandDialogBackend::CommandDialogBackend(core::Array<core::String> searchDirectories)
    : m_searchDirectories(std::move(searchDirectories))
{
}

CommandDialogBackend::~CommandDialogBackend()
{
    // Job threads use m_mutex through their owner pointer, so all of them must have ended before
    // the members are destroyed.
    CancelAll();
}

// Calls the callback exactly once on each path. Usually that happens later on the job's thread,
// but when no tool, pipe, process, job or thread can be had, it happens on the calling thread
// before Show returns. The request is read only during the call.
void CommandDialogBackend::Show(const DialogRequest& request, DialogCallback callback, void* userData)
{
    // Reclaims dialogs that have ended since the last call; open ones are left alone and not
    // waited for.
    JoinFinished(false);

    core::String program;
    DialogTool tool = DialogTool::Zenity;
    for (const ToolName& candidate : kTools)
    {
        for (const core::String& directory : m_searchDirectories)
        {
            core::String path = Concat(directory, u8"/");
            path.Append(core::StringView(reinterpret_cast<const char8_t*>(candidate.name)));
            if (::access(reinterpret_cast<const char*>(path.CStr()), X_OK) == 0)
            {
                program = std::move(path);
                tool = candidate.tool;
                break;
            }
        }
        // The inner break leaves only the directory loop; this one stops the search before a less
        // preferred tool can replace the match.
        if (!program.IsEmpty())
            break;
    }
    if (program.IsEmpty())
    {
        core::Logf(core::LogLevel::Info, kCommandDialogLogCategory,
                   u8"no file dialog tool (zenity or kdialog) found; the dialog returns no paths");
        callback(userData, {});
        return;
    }

    const core::Array<core::String> arguments = DialogToolArguments(tool, request);
    // Holds bare pointers into `program` and `arguments`, so neither may change before posix_spawn
    // has run. The closing null marks the end of the list.
    core::Array<char*> argv;
    argv.PushBack(const_cast<char*>(reinterpret_cast<const char*>(program.CStr())));
    for (const core::String& argument : arguments)
        argv.PushBack(const_cast<char*>(reinterpret_cast<const char*>(argument.CStr())));
    argv.PushBack(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would keep ReadAll waiting after the tool has gone.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        core::Logf(core::LogLevel::Warning, kCommandDialogLogCategory, u8"file dialog: no pipe for {}", program);
        callback(userData, {});
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 does not inherit close-on-exec, so it is the copy the tool
    // keeps. Standard error goes to /dev/null so that messages cannot mix with paths.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the caller's signal mask, even across exec. With SIGTERM blocked, the
    // polite request in CancelAll would have no effect.
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // Ignored signals also stay ignored across exec, so these are put back to their default
    // action.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group, so ending the dialog also ends whatever the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only if its flag is given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t child = 0;
    // Returns the error number itself instead of setting errno, which is why `spawned` is what
    // gets logged.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.Data(), environ);
    posix_spawnattr_destroy(&attributes);
    // This process must also close its write end, whether or not the spawn worked; while it stays
    // open, ReadAll cannot reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0)
    {
        ::close(pipeFds[0]);
        core::Logf(core::LogLevel::Warning, kCommandDialogLogCategory, u8"file dialog: could not start {} (error {})", program,
                   spawned);
        callback(userData, {});
        return;
    }

    Job* job = core::DefaultAllocator().New<Job>();
    if (job)
    {
        job->owner = this;
        job->pid = child;
        job->readFd = pipeFds[0];
        job->callback = callback;
        job->userData = userData;
        // The fields are filled and the job is listed before its thread starts, so Run finds them
        // complete and CancelAll can already signal the tool.
        m_mutex.Lock();
        m_jobs.PushBack(job);
        m_mutex.Unlock();
        job->thread = core::Thread([job] { job->Run(); });
        if (job->thread.IsJoinable())
            return;
        // No thread: end the tool and finish here.
        ::kill(-child, SIGKILL);
        // Killing the group closes the pipe, so Run gets through quickly on this thread. The job
        // stays in m_jobs, marked finished, for a later JoinFinished to delete.
        job->Run();
        return;
    }
    ::kill(-child, SIGKILL);
    ::close(pipeFds[0]);
    // With no job to do it, the killed child is reaped here so that it does not remain as a
    // zombie.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    callback(userData, {});
}

void CommandDialogBackend::JoinFinished(bool all)
{
    // Jobs are taken off the list under the lock but joined after it is released: Run locks the
    // same mutex, so joining while holding it could deadlock.
    core::Array<Job*> done;
    m_mutex.Lock();
    for (uint64_t i = 0; i < m_jobs.Size();)
    {
        if (all || m_jobs[i]->finished.load(std::memory_order_acquire))
        {
            // The index does not advance after a removal, because the next job has moved into this
            // slot.
            done.PushBack(m_jobs[i]);
            m_jobs.RemoveAt(i);
        }
        else
            ++i;
    }
    m_mutex.Unlock();
    for (Job* job : done)
    {
        // A job that Show ran on its own thread has nothing to join. With `all` set, this waits
        // for jobs that are still running.
        if (job->thread.IsJoinable())
            job->thread.Join();
        core::DefaultAllocator().Delete(job);
    }
}

// Returns only after the callbacks of all listed jobs have run. Tools get SIGTERM first, then up
// to 2000 ms in 200 steps of 10 ms, and SIGKILL if any remain.
void CommandDialogBackend::CancelAll()
{
    // The negative pid addresses the whole process group, whose id equals the child's pid because
    // it was spawned with group 0. The result tells whether anything was left to signal.
    const auto signalAll = [this](int signal) {
        bool anyRunning = false;
        m_mutex.Lock();
        for (Job* job : m_jobs)
        {
            if (job->pid > 0)
            {
                ::kill(-job->pid, signal);
                anyRunning = true;
            }
        }
        m_mutex.Unlock();
        return anyRunning;
    };
    if (signalAll(SIGTERM))
    {
        for (uint32_t waited = 0; waited < kTerminateGraceMs; waited += 10)
        {
            bool allDone = true;
            m_mutex.Lock();
            // Tests `finished` and not the pid, so the wait also covers callbacks still running.
            for (Job* job : m_jobs)
                allDone = allDone && job->finished.load(std::memory_order_acquire);
            m_mutex.Unlock();
            if (allDone)
                break;
            core::sys::SleepMilliseconds(10);
        }
        // Jobs that have ended have a pid of 0 and are skipped, so this does nothing when all of
        // them finished in time.
        signalAll(SIGKILL);
    }
    // Runs even when nothing was signalled: a job whose tool has ended may still be inside its
    // callback.
    JoinFinished(true);
}

} // namespace foundation::shell
