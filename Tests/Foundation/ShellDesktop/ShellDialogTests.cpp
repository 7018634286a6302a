// File and folder dialogs: requests are handed over once, on the main thread, and freed; the dialog
// tool is started with an argument array that no path can turn into an option.
#include "ShellDesktopTestSupport.h"
#include "Support/FileTestSupport.h"

#include "Foundation/ShellDesktop/CommandDialogBackend.h"
#include "Foundation/ShellDesktop/DialogService.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace shelltest {
namespace {

// The view carries its own length, so the copy does not depend on a terminator.
std::string Std(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Finishes each request on a thread of its own, with the paths it was told to give.
class FakeBackend final : public IDialogBackend
{
public:
    // Everything the tests inspect is copied out of the request here, on the calling thread. The
    // worker thread receives only the callback, its user data and its own copy of the answer, so
    // it never touches the request or the recording vectors.
    void Show(const DialogRequest& request, DialogCallback callback, void* userData) override
    {
        shown.push_back(request.kind);
        defaultPaths.push_back(Std(request.defaultPath));
        filterCounts.push_back(request.filters.Size());
        parents.push_back(request.parent.kind);
        for (const FileFilter& filter : request.filters)
            filters.push_back(Std(filter.name) + "=" + Std(filter.pattern));
        std::vector<std::string> give = answer;
        m_threads.emplace_back([callback, userData, give] {
            core::Array<core::String> paths;
            for (const std::string& path : give)
                paths.PushBack(core::String(test::View(path)));
            // The array is local to this thread and is destroyed right after the call, so the
            // receiver must copy any path it wants to keep.
            callback(userData, core::Span<const core::String>(paths));
        });
    }
    // Lets the open requests finish instead of cutting them short. Once it returns, the callback
    // of each has run.
    void CancelAll() override { WaitAll(); }
    void WaitAll()
    {
        for (std::thread& thread : m_threads)
            thread.join();
        // Dropping the joined threads makes a second WaitAll harmless; joining the same thread
        // again would throw.
        m_threads.clear();
    }

    std::vector<std::string> answer;
    std::vector<DialogKind> shown;
    std::vector<std::string> defaultPaths;
    std::vector<uint64_t> filterCounts;
    std::vector<WindowSystem> parents;
    std::vector<std::string> filters;

private:
    // Each thread must be joined before this vector is destroyed, because destroying a joinable
    // std::thread ends the program.
    std::vector<std::thread> m_threads;
};

struct Delivery
{
    int calls = 0;
    std::thread::id thread;
    std::vector<std::string> paths;
};

// The returned function holds a reference, so the Delivery must outlive the service that may call
// it. Paths are replaced on each call while calls keeps adding up, which exposes a repeated
// delivery.
DialogResultFunction Recorder(Delivery& delivery)
{
    return [&delivery](core::Span<const core::String> paths) {
        ++delivery.calls;
        delivery.thread = std::this_thread::get_id();
        delivery.paths.clear();
        for (const core::String& path : paths)
            delivery.paths.push_back(Std(path));
    };
}

TEST(ShellDialogs, ResultsAreDeliveredOnceOnTheMainThreadAndFreed)
{
    CountingAllocator allocator;
    FakeBackend backend;
    backend.answer = {"/home/user/a.png", "/home/user/b c.png"};
    Delivery delivery;
    {
        // The inner scope destroys the service before the backend's records are checked, while the
        // backend, allocator and delivery outlive it.
        DesktopDialogService service(allocator, backend, nullptr);
        const FileFilter filters[] = {{u8"Images", u8"png;jpg"}, {u8"All", u8"*"}};
        service.ShowOpenFile(Recorder(delivery), core::Span<const FileFilter>(filters, 2), u8"/home/user", true, 0);
        EXPECT_EQ(service.PendingCount(), 1u);
        // The pending request accounts for the one live allocation; after delivery the count must
        // fall back to zero.
        EXPECT_EQ(allocator.Live(), 1);
        backend.WaitAll(); // the backend finished on its thread: nothing is called there
        EXPECT_EQ(delivery.calls, 0);
        service.DeliverCompleted();
        EXPECT_EQ(delivery.calls, 1);
        EXPECT_EQ(delivery.thread, std::this_thread::get_id());
        EXPECT_EQ(delivery.paths, backend.answer);
        EXPECT_EQ(service.PendingCount(), 0u);
        EXPECT_EQ(allocator.Live(), 0);
        // A second pass finds nothing completed, so the count of calls stays at one.
        service.DeliverCompleted();
        EXPECT_EQ(delivery.calls, 1);
    }
    EXPECT_EQ(backend.filters, (std::vector<std::string>{"Images=png;jpg", "All=*"}));
    EXPECT_EQ(backend.defaultPaths, (std::vector<std::string>{"/home/user"}));
    EXPECT_EQ(backend.parents, (std::vector<WindowSystem>{WindowSystem::None}));
}

// Runs three requests through one service and delivers them in a single pass. The answer list is
// left empty, which stands for a cancelled dialog.
TEST(ShellDialogs, EveryKindPassesWhatItTakesAndEmptyFunctionsAreSkipped)
{
    CountingAllocator allocator;
    FakeBackend backend;
    Delivery save, folder;
    {
        DesktopDialogService service(allocator, backend, nullptr);
        service.ShowSaveFile(Recorder(save), {}, {}, 0);
        service.ShowOpenFolder(Recorder(folder), u8"/srv", false, 99);
        service.ShowOpenFile(DialogResultFunction(), {}, {}, false, 0); // no function: still freed
        backend.WaitAll();
        service.DeliverCompleted();
        EXPECT_EQ(allocator.Live(), 0);
    }
    EXPECT_EQ(save.calls, 1);
    EXPECT_EQ(folder.calls, 1);
    EXPECT_TRUE(save.paths.empty()); // cancel and failure give no paths
    EXPECT_EQ(backend.shown, (std::vector<DialogKind>{DialogKind::SaveFile, DialogKind::OpenFolder, DialogKind::OpenFile}));
    EXPECT_EQ(backend.filterCounts, (std::vector<uint64_t>{0, 0, 0}));
    EXPECT_EQ(backend.defaultPaths, (std::vector<std::string>{"", "/srv", ""}));
}

// DeliverCompleted is never called, so the result function must not run, whether or not the
// backend thread has already answered. The request's memory must still be returned when the
// service goes away.
TEST(ShellDialogs, RequestsStillOpenAtShutdownAreFreedWithoutACall)
{
    CountingAllocator allocator;
    FakeBackend backend;
    Delivery delivery;
    {
        DesktopDialogService service(allocator, backend, nullptr);
        service.ShowOpenFile(Recorder(delivery), {}, {}, false, 0);
    }
    EXPECT_EQ(delivery.calls, 0);
    EXPECT_EQ(allocator.Live(), 0);
}

TEST(ShellDialogs, ShellWithoutADialogToolDeliversNoPathsInProcessEvents)
{
    // The driver must be chosen before CreateShell runs, as SDL reads the variable when its video
    // part starts.
    ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    CountingAllocator allocator;
    // Recording begins before the shell exists, so the message about the absent tool is caught
    // whenever it is logged.
    test::LogRecorder log;
    Delivery delivery;
    {
        core::UniquePtr<IShell> shell = CreateShell(allocator, SmallWindow());
        ASSERT_NE(shell->MainWindow(), nullptr);
        // The tools are looked up in /usr/bin and /bin only; this machine may have one. Only run the
        // check when neither is installed.
        if (::access("/usr/bin/zenity", X_OK) == 0 || ::access("/usr/bin/kdialog", X_OK) == 0 ||
            ::access("/bin/zenity", X_OK) == 0 || ::access("/bin/kdialog", X_OK) == 0)
            GTEST_SKIP() << "a dialog tool is installed; this test needs a machine without one";
        shell->Dialogs()->ShowOpenFile(Recorder(delivery), {}, {}, false, shell->MainWindow()->Id());
        EXPECT_EQ(delivery.calls, 0); // never inside the show call
        shell->ProcessEvents();
        EXPECT_EQ(delivery.calls, 1);
        EXPECT_TRUE(delivery.paths.empty());
        // A second round of events must not deliver the same result again.
        shell->ProcessEvents();
        EXPECT_EQ(delivery.calls, 1);
    }
    EXPECT_EQ(allocator.Live(), 0);
    bool said = false;
    // Other entries may appear in the log; one entry matching in level, category and text is
    // enough.
    for (const test::LogRecorder::Entry& entry : log.entries)
        said = said || (entry.level == core::LogLevel::Info && entry.category == "Shell" &&
                        entry.message == "no file dialog tool (zenity or kdialog) found; the dialog returns no paths");
    EXPECT_TRUE(said);
}

// ---- The dialog tool as a child process ---------------------------------------------------------

class ShellDialogTool : public ::testing::Test
{
protected:
    // A stand-in tool: records its arguments (one per line, NUL-separated to keep newlines) and
    // answers with `output` and `status`.
    void MakeTool(const std::string& name, const std::string& output, int status, bool hang = false)
    {
        // The output becomes a printf format inside single quotes, so a backslash followed by n
        // prints a newline, and the text must contain no percent sign or single quote. The
        // arguments are written before the optional sleep, so their file shows that the tool has
        // started. With exec, the sleep replaces the shell and keeps its process id, so ending
        // that process leaves no child behind.
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + dir.Path(name + ".args") + "'\n" +
                                   (hang ? "exec sleep 60\n" : "") + "printf '" + output + "'\nexit " +
                                   std::to_string(status) + "\n";
        // Writing the same name again replaces the earlier tool, which lets one test try several
        // outcomes.
        dir.Write(name, script);
        ::chmod(dir.Path(name).c_str(), 0755);
    }

    std::vector<std::string> Arguments(const std::string& name) const
    {
        std::vector<std::string> args;
        const std::string all = dir.Read(name + ".args");
        // Each NUL closes one argument, so an argument containing a newline, such as the separator
        // option, stays whole, and an empty argument gives an empty string. Bytes after the last
        // NUL are ignored.
        size_t start = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0')
            {
                args.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    // Lists the temporary tree as the only directory, so the tests use their own scripts and not a
    // dialog tool installed on the machine.
    core::Array<core::String> Directories() const
    {
        core::Array<core::String> dirs;
        dirs.PushBack(core::String(test::View(dir.Root())));
        return dirs;
    }

    // Shows one dialog through the backend and waits for its answer (on the backend's thread).
    std::vector<std::string> Run(CommandDialogBackend& backend, const DialogRequest& request)
    {
        // This lives on the stack of Run while the backend's thread writes to it, which is why Run
        // has to wait for done before it returns.
        struct Answer
        {
            std::atomic<bool> done{false};
            std::vector<std::string> paths;
        } answer;
        // The callback captures nothing and reaches its state through the user data pointer. It
        // copies the paths first and sets done last, so a reader that sees done as true also sees
        // the complete list.
        backend.Show(
            request,
            [](void* userData, core::Span<const core::String> paths) {
                auto* out = static_cast<Answer*>(userData);
                for (const core::String& path : paths)
                    out->paths.push_back(Std(path));
                out->done.store(true);
            },
            &answer);
        EXPECT_TRUE(test::WaitUntil([&] { return answer.done.load(); }, "the dialog tool's answer"));
        return answer.paths;
    }

    test::TempTree dir;
};

TEST_F(ShellDialogTool, ZenityGetsOneArgumentPerValueAndItsLinesAreThePaths)
{
    MakeTool("zenity", "/picked/one\\n/picked/two words\\n", 0);
    MakeTool("kdialog", "", 0); // zenity comes first
    CommandDialogBackend backend(Directories());
    // The bar in the first name would clash with zenity's own separator and becomes a space, hence
    // three spaces in the expected text. The pattern with a space inside is dropped, and the third
    // filter has no usable pattern, so it vanishes entirely.
    const FileFilter filters[] = {{u8"Images | pics", u8"png; jpg;bad glob"}, {u8"All", u8"*"}, {u8"None", u8" ; "}};
    DialogRequest request;
    request.kind = DialogKind::OpenFile;
    request.filters = core::Span<const FileFilter>(filters, 3);
    // The value starts with a dash and contains shell syntax. It must arrive unexpanded, joined to
    // its option as a single argument.
    request.defaultPath = u8"-rf $(touch x); y";
    request.allowMany = true;
    EXPECT_EQ(Run(backend, request), (std::vector<std::string>{"/picked/one", "/picked/two words"}));
    EXPECT_EQ(Arguments("zenity"), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n",
                                                             "--filename=-rf $(touch x); y",
                                                             "--file-filter=Images   pics | *.png *.jpg",
                                                             "--file-filter=All | *"}));
    EXPECT_FALSE(dir.Has("x"));

    // The filters are still set but must not show up for a folder request. The default path gains
    // a trailing slash.
    request.kind = DialogKind::OpenFolder;
    request.defaultPath = u8"/srv/data";
    request.allowMany = false;
    Run(backend, request);
    EXPECT_EQ(Arguments("zenity"),
              (std::vector<std::string>{"--file-selection", "--directory", "--separator=\n", "--filename=/srv/data/"}));
}

TEST_F(ShellDialogTool, KdialogTakesPathsOnlyAfterTheEndOfOptions)
{
    // Only kdialog exists in the directory here, so the backend falls back to it.
    MakeTool("kdialog", "/saved/file.txt\\n", 0);
    CommandDialogBackend backend(Directories());
    const FileFilter filters[] = {{u8"Text", u8"txt"}, {u8"Logs", u8"log;out"}};
    DialogRequest request;
    request.kind = DialogKind::SaveFile;
    request.filters = core::Span<const FileFilter>(filters, 2);
    request.defaultPath = u8"--help";
    // The window id is passed in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    request.parent = {WindowSystem::X11, nullptr, 0x1234};
    EXPECT_EQ(Run(backend, request), (std::vector<std::string>{"/saved/file.txt"}));
    // The default path looks like an option, but after the bare double dash it counts as a plain
    // argument. The filters share one argument, one per line, with the patterns before the name.
    EXPECT_EQ(Arguments("kdialog"), (std::vector<std::string>{"--attach=4660", "--getsavefilename", "--", "--help",
                                                              "*.txt|Text\n*.log *.out|Logs"}));

    // Without a parent or filters those arguments disappear, and an empty default path turns into
    // a dot so that the positional argument is still present.
    request.kind = DialogKind::OpenFile;
    request.filters = {};
    request.defaultPath = {};
    request.allowMany = true;
    request.parent = {};
    Run(backend, request);
    EXPECT_EQ(Arguments("kdialog"),
              (std::vector<std::string>{"--multiple", "--separate-output", "--getopenfilename", "--", "."}));
}

TEST_F(ShellDialogTool, CancelAndFailureGiveNoPaths)
{
    // The tool prints a path yet exits with status 1; the status decides, so the printed path is
    // ignored. The second tool exits with 0 but prints nothing, which also gives no paths.
    MakeTool("zenity", "/not/taken\\n", 1);
    CommandDialogBackend backend(Directories());
    DialogRequest request;
    EXPECT_TRUE(Run(backend, request).empty());
    MakeTool("zenity", "", 0);
    EXPECT_TRUE(Run(backend, request).empty());
}

TEST_F(ShellDialogTool, ShutdownEndsADialogStillOpen)
{
    MakeTool("zenity", "/late\\n", 0, /*hang=*/true);
    std::atomic<int> calls{0};
    // Declared outside the inner scope because it is read after the backend has been destroyed.
    std::chrono::steady_clock::time_point start;
    {
        CommandDialogBackend backend(Directories());
        DialogRequest request;
        backend.Show(request, [](void* userData, core::Span<const core::String> paths) {
            EXPECT_TRUE(paths.IsEmpty());
            ++*static_cast<std::atomic<int>*>(userData);
        }, &calls);
        // Waits until the tool has really started, so that the end of the scope meets a running
        // process and not one still being launched.
        EXPECT_TRUE(test::WaitUntil([&] { return dir.Has("zenity.args"); }, "the dialog tool to start"));
        start = std::chrono::steady_clock::now();
    }
    // Destroying the backend must already have made the one callback, with no paths, so the count
    // is read without waiting.
    EXPECT_EQ(calls.load(), 1);
    // The tool would sleep for a minute: the shutdown ended it instead of waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ShellDialogOutput, LinesBecomePaths)
{
    // Covers a carriage return before the newline, a blank line, a space inside a path and a last
    // line without a newline. Four line breaks or ends thus give three paths.
    core::Array<core::String> paths = ParseDialogToolOutput(u8"/a\r\n\n/b c\n/last");
    ASSERT_EQ(paths.Size(), 3u);
    EXPECT_EQ(paths[0], u8"/a");
    EXPECT_EQ(paths[1], u8"/b c");
    EXPECT_EQ(paths[2], u8"/last");
    EXPECT_TRUE(ParseDialogToolOutput(u8"").IsEmpty());
}

// ---- OpenPath ------------------------------------------------------------------------------------

TEST(ShellOpenPath, OnlyLocalAbsolutePathsAndFileUris)
{
    struct Row
    {
        const char* input;
        const char* path; // null: refused
    };
    // Escapes are decoded once the URI is accepted, so %20 becomes a space and %2f a slash. A
    // cut-off escape (%2), one with other letters (%zz) and an encoded NUL, which would end a C
    // string early, are refused. A host is accepted only when empty or localhost, and the bare
    // scheme has no path to open.
    const Row rows[] = {
        {"/home/user/My Game", "/home/user/My Game"},
        {"file:///home/user/My%20Game", "/home/user/My Game"},
        {"file://localhost/tmp/x%2fy", "/tmp/x/y"},
        {"file:///tmp/%C3%A9", "/tmp/\xC3\xA9"},
        {"relative/path", nullptr},
        {"-n", nullptr},
        {"https://example.invalid/x", nullptr},
        {"file://otherhost/share", nullptr},
        {"file:///bad%2", nullptr},
        {"file:///bad%zz", nullptr},
        {"file:///nul%00here", nullptr},
        {"file://", nullptr},
    };
    for (const Row& row : rows)
    {
        // The starting text shows whether a refusal leaves the output alone; it must still be
        // there when the function returns false.
        core::String out(u8"untouched");
        const bool ok = LocalPathFromPathOrUri(test::View(row.input), out);
        EXPECT_EQ(ok, row.path != nullptr) << row.input;
        EXPECT_EQ(Std(out), row.path ? row.path : "untouched") << row.input;
    }
}

TEST(ShellOpenPath, RefusedPathsAreLoggedEscaped)
{
    CountingAllocator allocator;
    FakeBackend backend;
    DesktopDialogService service(allocator, backend, nullptr);
    test::LogRecorder log;
    // An empty path is ignored without a log entry.
    service.OpenPath({});
    EXPECT_TRUE(log.entries.empty());
    service.OpenPath(u8"relative\nline");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "Shell");
    // The newline appears as the four characters \x0a, so a path cannot spread its message over
    // several log lines.
    EXPECT_EQ(log.entries[0].message, "OpenPath: could not reveal 'relative\\x0aline'");
}

} // namespace
} // namespace shelltest
