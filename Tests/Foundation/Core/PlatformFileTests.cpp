/*
 * Tests the sys:: file, directory and process functions and the foundation helpers beside them
 * against real files, links, FIFOs and shell scripts. Each fixture test works in its own scratch
 * tree: it plants entries there, makes the calls under test and reads the outcome back, often
 * through raw POSIX calls or std::filesystem, so that the layer is not checked only by itself.
 * Several tests alter state shared by the whole process, such as PATH, the current directory, the
 * umask or the SIGPIPE handler, and put it back before they end. Changes that cannot be undone,
 * such as closed standard descriptors or lowered resource limits, are made in a child process.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/DynamicLibrary.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"

#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace foundation::core;
namespace fs = std::filesystem;

namespace {

// A private directory per test below the test build's scratch folder, removed afterwards.
class PlatformTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // build paths from an empty root.
        ASSERT_FALSE(m_tree.Root().empty());
        m_root = m_tree.Root();
    }

    std::string Path(const char* name) const { return m_tree.Path(name); }

    void Write(const char* name, const std::string& contents) const { m_tree.Write(name, contents); }

    std::string Read(const char* name) const { return m_tree.Read(name); }

    // An executable shell script in the tree.
    std::string Script(const char* name, const std::string& body) const
    {
        // The "#!" line lets the kernel start the file directly, so the returned path can be given
        // to RunProcess as the executable itself.
        Write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(Path(name).c_str(), 0755);
        return Path(name);
    }

    // Keeps the permission bits plus set-user-id, set-group-id and sticky, and drops the file
    // type, so 04755 and 0755 stay distinguishable. Links are followed, and a path that cannot be
    // read gives 0 because the structure starts zeroed.
    static mode_t Mode(const std::string& path)
    {
        struct stat info{};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    test::TempTree m_tree;
    fs::path m_root;
};

using PlatformFiles = PlatformTree;
using PlatformProcess = PlatformTree;
using PlatformFileUtils = PlatformTree;

// The length is passed explicitly, so a NUL byte inside the text stays part of the view; the NUL
// path test depends on that. A temporary such as Path("d") lives until the end of the full
// expression, long enough for one call but not for a stored view.
StringView View(const std::string& text) { return StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()); }

} // namespace

TEST_F(PlatformFiles, OpenModesCreateTruncateAndAppend)
{
    const std::string path = Path("f.txt");
    struct Step
    {
        sys::FileMode mode;
        const char* write;
        // The whole file after the step, including what earlier steps left, so the order of the
        // steps matters.
        const char* expected;
    };
    // Each step opens the same file, writes at the position the mode starts at, and checks it.
    const Step steps[] = {
        {sys::FileMode::Write, "hello world", "hello world"},
        {sys::FileMode::ReadWrite, "HE", "HEllo world"},
        {sys::FileMode::Append, "!", "HEllo world!"},
        {sys::FileMode::Write, "new", "new"},
    };
    // ReadWrite starts at offset 0 without truncating, so "HE" replaces two of the eleven bytes
    // and "llo world" survives. Append then makes twelve bytes, and the last Write cuts the file
    // down to the three of "new".
    for (const Step& step : steps)
    {
        const int64_t file = sys::FileOpen(path.c_str(), step.mode);
        ASSERT_GE(file, 0);
        EXPECT_EQ(sys::FileWrite(file, step.write, std::strlen(step.write)), int64_t(std::strlen(step.write)));
        sys::FileClose(file);
        EXPECT_EQ(Read("f.txt"), step.expected);
    }
    // The umask can only be read by setting it, so it is swapped for 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Creation asks for 0644 and the umask takes bits away: a mask of 022 leaves 0644, one of 077
    // leaves 0600.
    EXPECT_EQ(Mode(path), 0644 & ~mask);

    // Read only, also for a value outside the enumeration.
    for (sys::FileMode mode : {sys::FileMode::Read, sys::FileMode(7)})
    {
        const int64_t file = sys::FileOpen(path.c_str(), mode);
        ASSERT_GE(file, 0);
        EXPECT_EQ(sys::FileWrite(file, "x", 1), -1);
        char buffer[8] = {};
        // The three bytes are the "new" of the last step, which also shows that the refused write
        // changed nothing. The second read gives 0 for end of file, as distinct from -1 for an
        // error.
        EXPECT_EQ(sys::FileRead(file, buffer, sizeof(buffer)), 3);
        EXPECT_EQ(sys::FileRead(file, buffer, sizeof(buffer)), 0);
        sys::FileClose(file);
    }
    EXPECT_EQ(sys::FileOpen(Path("missing").c_str(), sys::FileMode::Read), -1);
    // Closing -1 must be harmless; the FIFO cases below close their handle without checking it
    // first.
    sys::FileClose(-1);
}

TEST_F(PlatformFiles, AFifoWhereAFileIsExpectedNeverBlocksTheOpener)
{
    // Opening a FIFO waits for its other end by default; nobody will ever open it here. Each
    // operation runs on its own thread, and a watchdog opens the other end to release a stuck one.
    const std::string fifo = Path("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case
    {
        const char* what;
        std::function<bool()> run; // whether the result is the expected one
    };
    // The lambdas hold references to locals of this test and run on another thread. That is sound
    // because each worker is joined before its loop round ends.
    const std::vector<Case> cases = {
        {"read open reads as empty",
         [&] {
             const int64_t file = sys::FileOpen(fifo.c_str(), sys::FileMode::Read);
             char byte = 0;
             // With no writer at the other end a read reports end of file, so 0 is expected here
             // and not -1. The handle is tested first so that a failed open is not mistaken for an
             // empty file.
             const bool empty = file >= 0 && sys::FileRead(file, &byte, 1) == 0;
             sys::FileClose(file);
             return empty;
         }},
        {"write open without a reader fails",
         [&] {
             const int64_t file = sys::FileOpen(fifo.c_str(), sys::FileMode::Write);
             sys::FileClose(file);
             // A pipe without a reader has nowhere to put the bytes, so the open itself has to
             // report failure.
             return file == -1;
         }},
        {"copy from it", [&] { sys::FileCopyPreserving(fifo.c_str(), Path("copy").c_str()); return true; }},
        {"copy onto it", [&] { return !sys::FileCopyPreserving(Path("source").c_str(), fifo.c_str()); }},
        {"sync it", [&] { sys::FileSyncToDisk(fifo.c_str()); return true; }},
    };
    // Must exist before the loop: without it "copy onto it" would fail for its missing source and
    // prove nothing about the FIFO.
    Write("source", "data");
    for (const Case& c : cases)
    {
        // Only this flag is polled across threads. The plain result is written before it and read
        // after the join, so it needs no atomic of its own.
        std::atomic<bool> done{false};
        bool result = false;
        std::thread worker([&] {
            result = c.run();
            done = true;
        });
        // Waiting with a limit comes before the join, because joining a worker stuck in an open
        // would hang the whole test run.
        const bool prompt = test::WaitUntil([&] { return done.load(); }, 10.0, c.what,
                                            std::chrono::milliseconds(10));
        if (!prompt)
        {
            // Release the stuck open by being its other end for a moment; closing it again ends
            // a read that followed (a write that followed fails, with SIGPIPE ignored here).
            const auto previous = ::signal(SIGPIPE, SIG_IGN);
            // Opening for both reading and writing makes this descriptor a reader and a writer at
            // once, so it frees an open waiting for either. O_NONBLOCK keeps this open from
            // waiting in its turn.
            const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            ::usleep(200000);
            ::close(release);
            // Joined before the old handler returns: the signal setting belongs to the whole
            // process, and the worker may still write to a pipe whose reader has just gone.
            worker.join();
            ::signal(SIGPIPE, previous);
        }
        else
            worker.join();
        EXPECT_TRUE(prompt) << c.what;
        EXPECT_TRUE(result) << c.what;
    }
}

TEST_F(PlatformFiles, SeekAndSize)
{
    // Each digit equals its own offset, so a single byte read tells where the position is.
    Write("s.bin", "0123456789");
    const int64_t file = sys::FileOpen(Path("s.bin").c_str(), sys::FileMode::Read);
    ASSERT_GE(file, 0);
    EXPECT_EQ(sys::FileSize(file), 10);
    EXPECT_EQ(sys::FileSeek(file, 4, sys::SeekOrigin::Begin), 4);
    EXPECT_EQ(sys::FileSeek(file, 2, sys::SeekOrigin::Current), 6);
    EXPECT_EQ(sys::FileSeek(file, -1, sys::SeekOrigin::End), 9);
    // An origin outside the enumeration counts as Begin. The position was 9 and the size is 10, so
    // Current would give 12 and End 13; only Begin gives 3.
    EXPECT_EQ(sys::FileSeek(file, 3, sys::SeekOrigin(9)), 3);
    // A seek to before the start fails and must leave the position at 3, which the '3' read next
    // confirms.
    EXPECT_EQ(sys::FileSeek(file, -1, sys::SeekOrigin::Begin), -1);
    char c = 0;
    EXPECT_EQ(sys::FileRead(file, &c, 1), 1);
    EXPECT_EQ(c, '3');
    sys::FileClose(file);
    EXPECT_EQ(sys::FileSize(-1), -1);
    EXPECT_EQ(sys::FileRead(-1, &c, 1), -1);
}

TEST_F(PlatformFiles, StatExistsMoveDelete)
{
    Write("a.txt", "12345");
    ::mkdir(Path("dir").c_str(), 0755);
    ::symlink("a.txt", Path("link").c_str());

    // Starting values that differ from the real answers, so an output that was never written shows
    // up.
    uint64_t size = 99;
    int64_t time = -5;
    EXPECT_TRUE(sys::FileStat(Path("link").c_str(), &size, &time)); // links followed
    EXPECT_EQ(size, 5u);
    struct stat info{};
    ::stat(Path("a.txt").c_str(), &info);
    EXPECT_EQ(time, int64_t(info.st_mtime));

    // Set again because the successful call overwrote them. A directory or a missing path must
    // return false and leave both outputs as they were.
    size = 99;
    time = -5;
    EXPECT_FALSE(sys::FileStat(Path("dir").c_str(), &size, &time));
    EXPECT_FALSE(sys::FileStat(Path("missing").c_str(), &size, &time));
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(time, -5);

    EXPECT_TRUE(sys::FileExists(Path("a.txt").c_str()));
    // FileExists is true for directories too, so a false answer means that nothing has that name.
    // Later tests rely on this when they check that no directory was made.
    EXPECT_TRUE(sys::FileExists(Path("dir").c_str()));
    EXPECT_FALSE(sys::FileExists(Path("missing").c_str()));
    EXPECT_TRUE(sys::DirectoryExists(Path("dir").c_str()));
    EXPECT_FALSE(sys::DirectoryExists(Path("a.txt").c_str()));

    Write("b.txt", "old");
    // The target already exists, and the move must replace it rather than refuse.
    EXPECT_TRUE(sys::FileMove(Path("a.txt").c_str(), Path("b.txt").c_str()));
    EXPECT_EQ(Read("b.txt"), "12345");
    EXPECT_FALSE(sys::FileExists(Path("a.txt").c_str()));
    // The source went away with the first move, so a second one has nothing to move and must say
    // so.
    EXPECT_FALSE(sys::FileMove(Path("a.txt").c_str(), Path("c.txt").c_str()));
    EXPECT_TRUE(sys::FileDelete(Path("b.txt").c_str()));
    EXPECT_FALSE(sys::FileDelete(Path("b.txt").c_str()));
}

TEST_F(PlatformFiles, CreateAndRemoveDirectory)
{
    Write("file", "x");
    EXPECT_TRUE(sys::CreateDirectory(Path("d").c_str()));
    EXPECT_TRUE(sys::CreateDirectory(Path("d").c_str())); // already a directory
    // An existing entry counts as success only when it is a directory; a plain file of that name
    // is a failure.
    EXPECT_FALSE(sys::CreateDirectory(Path("file").c_str()));
    // Only the last component is created. Making the whole chain is the job of CreateDirectories,
    // tested further down.
    EXPECT_FALSE(sys::CreateDirectory(Path("no/such/parent").c_str()));
    Write("d/inner", "x");
    EXPECT_FALSE(sys::RemoveDirectory(Path("d").c_str())); // not empty
    ::unlink(Path("d/inner").c_str());
    EXPECT_TRUE(sys::RemoveDirectory(Path("d").c_str()));
    EXPECT_FALSE(sys::DirectoryExists(Path("d").c_str()));
}

TEST_F(PlatformFiles, CopyPreservesContentsAndOnlyPermissionBits)
{
    // Larger than one 64 KiB chunk, with a pattern so a dropped or repeated chunk shows.
    std::string contents;
    // The pattern repeats every 23 bytes, which does not divide 65536: 65536 mod 23 is 9, so a
    // lost or doubled chunk shifts all letters after it by nine. 200000 bytes make three full
    // chunks and a rest of 3392.
    for (int i = 0; i < 200000; ++i)
        contents.push_back(char('a' + i % 23));
    Write("src", contents);

    struct Case
    {
        mode_t source;
        mode_t expected;
    };
    const Case cases[] = {
        {0750, 0750},
        {0604, 0604}, // bits the creation mask would usually remove
        {04755, 0755}, // set-user-id is never copied
        {01777, 0777}, // nor sticky
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(::chmod(Path("src").c_str(), c.source), 0);
        // Written anew each round and then set to 0600, a mode that no case expects, so the right
        // mode can only come from the copy.
        Write("dst", "an older and longer target that must not survive in part");
        ::chmod(Path("dst").c_str(), 0600);
        EXPECT_TRUE(sys::FileCopyPreserving(Path("src").c_str(), Path("dst").c_str()));
        EXPECT_EQ(Mode(Path("dst")), c.expected) << std::oct << c.source;
        // Compared inside EXPECT_TRUE so that a failure does not print 200000 characters twice.
        EXPECT_TRUE(Read("dst") == contents);
    }
    ::chmod(Path("src").c_str(), 0644);
    EXPECT_FALSE(sys::FileCopyPreserving(Path("missing").c_str(), Path("dst2").c_str()));
    // A source that cannot be opened must not leave an empty target behind.
    EXPECT_FALSE(sys::FileExists(Path("dst2").c_str()));
    EXPECT_FALSE(sys::FileCopyPreserving(Path("src").c_str(), Path("no/such/dir/dst").c_str()));
}

TEST_F(PlatformFiles, CopyOntoItselfLeavesTheFileIntact)
{
    Write("src", "precious");
    ::link(Path("src").c_str(), Path("hard").c_str());
    ::symlink("src", Path("soft").c_str());
    // Opening the target for writing would empty the source before it is read. The hard link has a
    // different path and the symbolic link resolves to the same file, so comparing path strings
    // would catch only the first case.
    for (const char* target : {"src", "hard", "soft"})
    {
        EXPECT_FALSE(sys::FileCopyPreserving(Path("src").c_str(), Path(target).c_str())) << target;
        EXPECT_EQ(Read("src"), "precious") << target;
    }
}

TEST_F(PlatformFiles, ListDirectoryFollowsLinksWhateverTheFileSystemReports)
{
    ::mkdir(Path("list").c_str(), 0755);
    ::mkdir(Path("list/sub").c_str(), 0755);
    ::mkdir(Path("elsewhere").c_str(), 0755);
    Write("list/file", "x");
    ::symlink("../elsewhere", Path("list/to-dir").c_str());
    ::symlink("file", Path("list/to-file").c_str());
    ::symlink("nowhere", Path("list/dangling").c_str());

    std::vector<std::pair<std::string, bool>> entries;
    // The list travels through the user pointer, so the callback itself needs no captures.
    auto collect = [](void* user, const char* name, bool isDirectory) {
        static_cast<std::vector<std::pair<std::string, bool>>*>(user)->emplace_back(name, isDirectory);
    };
    ASSERT_TRUE(sys::ListDirectory(Path("list").c_str(), collect, &entries));
    // Directories are read in no promised order, so both sides are compared sorted.
    std::sort(entries.begin(), entries.end());
    // A link takes the kind of what it points to: "to-dir" counts as a directory. A link to
    // nowhere is still listed, as a non-directory, and "." and ".." do not appear.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"dangling", false}, {"file", false}, {"sub", true}, {"to-dir", true}, {"to-file", false},
    };
    EXPECT_EQ(entries, expected);

    entries.clear();
    EXPECT_FALSE(sys::ListDirectory(Path("missing").c_str(), collect, &entries));
    EXPECT_FALSE(sys::ListDirectory(Path("list/file").c_str(), collect, &entries));
    // A failed listing must not have called the callback even once.
    EXPECT_TRUE(entries.empty());
}

TEST_F(PlatformProcess, ExitStatusAndFailuresToStart)
{
    struct Case
    {
        std::string executable;
        int32_t expected;
    };
    // An ordinary exit passes its code through, while -1 covers both a child ended by a signal and
    // one that never started. In the "stdin" script, read fails at end of input, so the shell
    // skips "exit 5" and ends with 6.
    const Case cases[] = {
        {Script("ok", "exit 0"), 0},
        {Script("three", "exit 3"), 3},
        {Script("killed", "kill -9 $$"), -1},
        {Script("stdin", "read line && exit 5; exit 6"), 6}, // standard input is empty
        {Path("missing"), -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sys::RunProcess(c.executable.c_str(), nullptr, 0, nullptr, 0), c.expected) << c.executable;
    EXPECT_EQ(sys::RunProcess(nullptr, nullptr, 0, nullptr, 0), -1);

    // No search of PATH: a bare name is not found even when PATH names a directory holding it.
    Script("only-on-path", "exit 0");
    const char* oldPath = std::getenv("PATH");
    // Copied before setenv runs, because changing the variable may invalidate the pointer that
    // getenv returned.
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", m_root.c_str(), 1);
    EXPECT_EQ(sys::RunProcess("only-on-path", nullptr, 0, nullptr, 0), -1);
    ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(PlatformProcess, CapturesMergedOutputAndDrainsWhatDoesNotFit)
{
    // Writes to both streams in a known order, so "outerr" shows that they share one buffer and
    // keep that order.
    const std::string both = Script("both", "printf out; printf err >&2");
    char output[64];
    EXPECT_EQ(sys::RunProcess(both.c_str(), nullptr, 0, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "outerr");

    // Room for three characters and the closing NUL, so "outerr" is cut to "out". Cut output does
    // not count as a failure, and the status stays 0.
    char small[4];
    EXPECT_EQ(sys::RunProcess(both.c_str(), nullptr, 0, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "out");

    // Far more than a pipe holds: the child must not block with only a NUL kept.
    const std::string flood = Script("flood", "head -c 300000 /dev/zero | tr '\\0' x; exit 4");
    // A one-byte buffer can hold only the terminator; starting at 'z' shows that it really is
    // written. The shell reaches "exit 4" only once its pipeline has ended, so that status shows
    // the child was not left blocked.
    char one = 'z';
    EXPECT_EQ(sys::RunProcess(flood.c_str(), nullptr, 0, &one, 1), 4);
    EXPECT_EQ(one, '\0');
}

// Runs in a child of the test process (a death test), because it closes the standard descriptors.
using PlatformProcessDeathTest = PlatformTree;

TEST_F(PlatformProcessDeathTest, CapturesAndReportsFailedStartsWithStandardDescriptorsClosed)
{
    // Started with standard input, output and error closed, the pipes get those numbers; the
    // child must still deliver its output and an exec failure must still read as -1.
    const std::string both = Script("both", "printf out; printf err >&2; exit 7");
    const std::string missing = Path("missing");
    // With standard error closed the child cannot print a failed expectation, so it folds both
    // checks into its exit code. Leaving through _exit also skips destructors, so the child does
    // not take down the fixture's tree.
    auto run = [&] {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        // Filled with a known word so that output which never arrived differs from "outerr".
        char output[64] = "unset";
        const int32_t status = sys::RunProcess(both.c_str(), nullptr, 0, output, sizeof(output));
        const bool captured = status == 7 && std::strcmp(output, "outerr") == 0;
        const bool refused = sys::RunProcess(missing.c_str(), nullptr, 0, output, sizeof(output)) == -1;
        ::_exit(captured && refused ? 0 : 1);
    };
    // The expected message is empty because the child has closed the stream it would be read from;
    // only the exit code counts.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatformProcess, PassesAtMostSixtyTwoArguments)
{
    // Prints the number of arguments, the first and the sixty-second, which shows how many arrived
    // and that they kept their places.
    const std::string count = Script("count", "printf '%s|%s|%s' $# \"$1\" \"${62}\"");
    std::vector<std::string> storage;
    for (int i = 1; i <= 70; ++i)
        storage.push_back("arg" + std::to_string(i));
    // Pointers are taken only after storage is complete. A later push_back could move the strings,
    // and short ones keep their characters inside the object.
    std::vector<const char*> arguments;
    for (const std::string& s : storage)
        arguments.push_back(s.c_str());

    char output[64];
    // Seventy are offered and the last eight are dropped without an error: the count reads 62 and
    // the final argument is "arg62".
    EXPECT_EQ(sys::RunProcess(count.c_str(), arguments.data(), 70, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "62|arg1|arg62");
    EXPECT_EQ(sys::RunProcess(count.c_str(), arguments.data(), 2, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "2|arg1|");
    // A negative count is treated as no arguments at all, not as a failure.
    EXPECT_EQ(sys::RunProcess(count.c_str(), arguments.data(), -3, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "0||");
}

TEST_F(PlatformProcess, FileManagerOpenerIsNeverTakenFromPath)
{
    // A planted "xdg-open" early on PATH must not run; only the system's own opener may.
    const std::string marker = Path("planted-ran");
    // The marker file is the planted script's only effect, so its presence tells whether the
    // script ran.
    Script("xdg-open", "touch '" + marker + "'");
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (m_root.string() + ":" + saved).c_str(), 1);
    // The result is true although the entry does not exist, so it says nothing about whether
    // anything was shown.
    const bool started = sys::OpenPathInFileManager(Path("no-such-entry").c_str());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(started);
    // Gives a planted script time to leave its marker; checked at once, a missing marker would
    // prove little.
    sys::SleepMilliseconds(300);
    EXPECT_FALSE(sys::FileExists(marker.c_str()));
}

TEST_F(PlatformFileUtils, CreateDirectoriesSkipsDoubledSeparatorsAndDrivePrefixes)
{
    EXPECT_FALSE(CreateDirectories(StringView()));
    // Run from inside the tree so relative forms such as "C:/x" stay in it.
    const fs::path saved = fs::current_path();
    // The current directory belongs to the whole process. The checks below use EXPECT, which does
    // not leave the function, so the line that restores it is reached even when one fails.
    fs::current_path(m_root);
    struct Case
    {
        const char* path;
        bool ok;
        std::vector<const char*> exist;
        std::vector<const char*> absent;
    };
    // A backslash splits the path like a slash, but the system takes it as an ordinary character.
    // For "w\v" that makes "w" first and then a sibling whose name is the three characters "w\v".
    // "file/sub" fails because "file" is a plain file.
    const std::vector<Case> cases = {
        {"a//b", true, {"a", "a/b"}, {}},
        // The drive prefix is never created, so here the single mkdir of "C:/x" has no parent.
        {"C:/x", false, {}, {"C:", "C:/x"}},
        {"deep/er/est/", true, {"deep", "deep/er", "deep/er/est"}, {}},
        {"w\\v", true, {"w", "w\\v"}, {}},
        {"file/sub", false, {}, {"file/sub"}},
    };
    // Has to exist before the loop, since the "file/sub" case needs a plain file in the way.
    Write("file", "x");
    for (const Case& c : cases)
    {
        EXPECT_EQ(CreateDirectories(StringView(reinterpret_cast<const char8_t*>(c.path))), c.ok) << c.path;
        for (const char* dir : c.exist)
            EXPECT_TRUE(sys::DirectoryExists(dir)) << c.path << ": " << dir;
        for (const char* dir : c.absent)
            EXPECT_FALSE(sys::FileExists(dir)) << c.path << ": " << dir;
    }
    EXPECT_TRUE(CreateDirectories(View(Path("a/b")))); // absolute, existing: success
    fs::current_path(saved);
}

TEST_F(PlatformFileUtils, ListDirectoryHandsViews)
{
    ::mkdir(Path("d").c_str(), 0755);
    ::mkdir(Path("d/sub").c_str(), 0755);
    Write("d/file", "x");
    std::vector<std::pair<std::string, bool>> entries;
    // The name is rebuilt from pointer and length, so the callback does not count on a terminating
    // NUL.
    auto collect = [](void* user, StringView name, bool isDirectory) {
        static_cast<std::vector<std::pair<std::string, bool>>*>(user)->emplace_back(
            std::string(reinterpret_cast<const char*>(name.Data()), name.Size()), isDirectory);
    };
    ASSERT_TRUE(ListDirectory(View(Path("d")), collect, &entries));
    std::sort(entries.begin(), entries.end());
    // The extra parentheses keep the macro from taking the commas inside the braces as separate
    // arguments.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"file", false}, {"sub", true}}));
    EXPECT_FALSE(ListDirectory(View(Path("missing")), collect, &entries));
}

TEST(PlatformPathUtils, ExecutableDirectory)
{
    struct Case
    {
        const char* path;
        const char* directory;
    };
    // The path is cut at its last separator, either kind: "/usr/bin/game" gives "/usr/bin". In
    // "/game" the separator is at offset 0, so nothing is left, the same answer as for a name with
    // no separator at all.
    const Case cases[] = {
        {"/usr/bin/game", "/usr/bin"}, {"/game", ""}, {"game", ""}, {"", ""}, {"C:\\games\\x.exe", "C:\\games"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(detail::DirectoryPart(reinterpret_cast<const char8_t*>(c.path)) ==
                    reinterpret_cast<const char8_t*>(c.directory))
            << c.path;

    char executable[4096];
    // Fatal on failure, because the comparison below would otherwise read a buffer that may never
    // have been filled.
    ASSERT_GT(sys::GetExecutablePath(executable, sizeof(executable)), 0u);
    const String directory = GetExecutableDirectory();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(directory.CStr())), fs::path(executable).parent_path().string());
}

TEST(PlatformPathUtils, ProcessResultReadings)
{
    struct Case
    {
        int32_t code;
        bool ran;
        bool ok;
    };
    // Matches what RunProcess returns: -1 means the program did not start or was killed, so it
    // counts as not run. A program that ended with 3 did run but is not Ok.
    for (const Case& c : {Case{0, true, true}, Case{3, true, false}, Case{-1, false, false}})
    {
        const ProcessResult result{c.code};
        EXPECT_EQ(result.Ran(), c.ran) << c.code;
        EXPECT_EQ(result.Ok(), c.ok) << c.code;
    }
}

TEST_F(PlatformFileUtils, WriteFileAtomicReplacesContentsAndLeavesNoTemporaryFile)
{
    const std::string target = Path("save.bin");
    auto bytesOf = [](const std::string& text) {
        return Span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size());
    };
    // Long enough to need more than a small buffer, with one odd byte in the middle so that
    // misplaced data shows.
    std::string large(300000, 'q');
    large[123456] = 'Z';
    // Each write replaces what the previous one left, including an empty span.
    for (const std::string& contents : {std::string("first"), large, std::string()})
    {
        EXPECT_TRUE(WriteFileAtomic(View(target), bytesOf(contents), DefaultAllocator()).IsOk());
        EXPECT_TRUE(Read("save.bin") == contents);
        // The single entry is the target itself; a temporary left behind would be a second one.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 1);
    }
}

TEST_F(PlatformFileUtils, WriteFileAtomicNeverWritesThroughAPlantedTemporaryName)
{
    // A link where a predictable temporary name would be must not redirect the write.
    Write("victim", "keep me");
    ::symlink(Path("victim").c_str(), Path("save.bin.tmp").c_str());
    const std::string payload = "payload";
    const Span<const std::byte> bytes(reinterpret_cast<const std::byte*>(payload.data()), payload.size());
    // The write must also succeed: a taken name is no reason to give up the save.
    EXPECT_TRUE(WriteFileAtomic(View(Path("save.bin")), bytes, DefaultAllocator()).IsOk());
    EXPECT_EQ(Read("victim"), "keep me");
    EXPECT_EQ(Read("save.bin"), "payload");
}

namespace {

// Sorted bare names of the direct entries, so a directory can be compared with a fixed list.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A writer killed while writing (here by the file size limit, as deterministic as a kill gets)
// must leave nothing that grows with every kill: no temporary at all where the file system has
// unnamed files, and none after the next successful write anywhere.
TEST_F(PlatformFileUtils, WriteFileAtomicKilledWhileWritingLeavesNoTemporaryBehind)
{
    Write("save.bin", "old");
    const std::string target = Path("save.bin");
    // One mebibyte is far above the 4096-byte limit set in the child, so the writer dies with most
    // of the data still unwritten.
    const std::string large(1 << 20, 'x');
    // Repeated so that leftovers which pile up with each kill would be seen.
    for (int kill = 0; kill < 3; ++kill)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Keeps the killed child from leaving a core file, which could be mistaken for a
            // leftover of the write.
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            // Growing a file past this size raises SIGXFSZ. The default action is set explicitly,
            // since an inherited "ignore" would turn the kill into an ordinary write error.
            const rlimit small{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small);
            ::signal(SIGXFSZ, SIG_DFL);
            (void)WriteFileAtomic(View(target), Span<const std::byte>(reinterpret_cast<const std::byte*>(large.data()),
                                                                     large.size()),
                                  DefaultAllocator());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the write had returned, the child would have ended through _exit(0) and this check
        // would fail, so the rounds cannot pass without a real kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    }
    // The old contents survive because the target is not touched until the new data is complete.
    EXPECT_EQ(Read("save.bin"), "old");
    // Asks the file system whether it supports unnamed files. Where it does not, a killed writer
    // may leave a named temporary until the next write, so the stricter check is skipped.
    const int unnamed = ::open(m_root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0)
    {
        ::close(unnamed);
        EXPECT_EQ(Names(m_root), std::vector<std::string>{"save.bin"});
    }
    const std::string payload = "new";
    ASSERT_TRUE(WriteFileAtomic(View(target), Span<const std::byte>(reinterpret_cast<const std::byte*>(payload.data()),
                                                                   payload.size()),
                                DefaultAllocator())
                    .IsOk());
    EXPECT_EQ(Names(m_root), std::vector<std::string>{"save.bin"});
    EXPECT_EQ(Read("save.bin"), "new");
}

// What killed writers left is removed on the next write of the same file; nothing else is.
TEST_F(PlatformFileUtils, WriteFileAtomicRemovesOnlyStaleTemporariesOfItsOwnTarget)
{
    // A stale name is the target's name, ".tmp-" and exactly sixteen lowercase hexadecimal digits.
    // The near misses have fifteen or seventeen digits, use capitals, or carry another target's
    // name; "xsave.bin" shows that the match must begin at the first character.
    const struct
    {
        const char* name;
        bool stale;
    } cases[] = {
        {"save.bin.tmp-0123456789abcdef", true},
        {"save.bin.tmp-fedcba9876543210", true},
        {"save.bin.tmp-0123456789ABCDEF", false}, // not a name the writer makes
        {"save.bin.tmp-0123456789abcde", false},
        {"save.bin.tmp-0123456789abcdef0", false},
        {"save.bin.tmp", false},
        {"other.bin.tmp-0123456789abcdef", false},
        {"xsave.bin.tmp-0123456789abcdef", false},
    };
    for (const auto& c : cases)
        Write(c.name, "left");
    ::mkdir(Path("save.bin.tmp-aaaaaaaaaaaaaaaa").c_str(), 0755); // a directory is never removed
    const std::string payload = "new";
    ASSERT_TRUE(WriteFileAtomic(View(Path("save.bin")),
                                Span<const std::byte>(reinterpret_cast<const std::byte*>(payload.data()), payload.size()),
                                DefaultAllocator())
                    .IsOk());
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(Path(c.name)), !c.stale) << c.name;
    EXPECT_TRUE(fs::is_directory(Path("save.bin.tmp-aaaaaaaaaaaaaaaa")));
    // The name test must agree with what the write really removed. It is given names only, so it
    // cannot tell a directory from a file.
    for (const auto& c : cases)
        EXPECT_EQ(IsTemporaryNameOf(View(c.name), View("save.bin")), c.stale) << c.name;
}

// Where a write below a directory lands, links followed; the answer the file system's write
// confinement rests on.
TEST_F(PlatformFiles, ResolveBeneathFollowsLinksAndKeepsWhatDoesNotExistYet)
{
    // Inside the root, "in" and "absolute-in" lead to "dir", "out" leads to the sibling "outside",
    // and "loop" points to itself.
    Write("root/dir/f", "f");
    Write("outside/g", "g");
    ::symlink("dir", Path("root/in").c_str());
    ::symlink("../outside", Path("root/out").c_str());
    ::symlink((m_root / "root" / "dir").c_str(), Path("root/absolute-in").c_str());
    ::symlink("loop", Path("root/loop").c_str());
    // The scratch folder may itself be reached through links, while the answers have links
    // resolved, so the expected paths are put in that form too.
    const std::string root = fs::canonical(Path("root")).string();
    const std::string outside = fs::canonical(Path("outside")).string();
    const struct
    {
        const char* relative;
        // Decides only about a link in the last position. "out" without it stays Inside as the
        // link itself, but "out/g" is Outside, because a link earlier in the path is followed
        // either way.
        bool followLast;
        // Outside still reports the location reached. Unresolved covers paths that lead nowhere,
        // such as a link loop or a name below a plain file.
        sys::Confinement expected;
        std::string location; // checked when not empty
    } cases[] = {
        {"", true, sys::Confinement::Inside, root},
        {"dir/f", true, sys::Confinement::Inside, root + "/dir/f"},
        {"./dir//f", true, sys::Confinement::Inside, root + "/dir/f"},
        {"in/f", true, sys::Confinement::Inside, root + "/dir/f"},
        {"absolute-in/new/deeper", true, sys::Confinement::Inside, root + "/dir/new/deeper"},
        {"missing/./x", true, sys::Confinement::Inside, root + "/missing/x"},
        {"out", false, sys::Confinement::Inside, root + "/out"}, // the link itself
        {"out", true, sys::Confinement::Outside, outside},
        {"out/g", false, sys::Confinement::Outside, outside + "/g"},
        {"in/../out/new", true, sys::Confinement::Outside, outside + "/new"},
        {"dir/f/below", true, sys::Confinement::Unresolved, ""},
        {"loop", true, sys::Confinement::Unresolved, ""},
        {"loop/x", false, sys::Confinement::Unresolved, ""},
    };
    char buffer[4096];
    // In "in/../out/new", "in" leads to root/dir, ".." goes back to root, and "out" leaves it,
    // giving outside/new. Parts that do not exist are appended as they stand once the links before
    // them are resolved, as in "absolute-in/new/deeper".
    for (const auto& c : cases)
    {
        EXPECT_EQ(sys::ResolveBeneath(Path("root").c_str(), c.relative, c.followLast, buffer, sizeof(buffer)),
                  c.expected)
            << c.relative;
        if (!c.location.empty())
        {
            EXPECT_EQ(std::string(buffer), c.location) << c.relative;
        }
    }
    // A root that does not exist yet resolves as it will be created; too small a buffer fails.
    EXPECT_EQ(sys::ResolveBeneath(Path("new-root").c_str(), "a", true, buffer, sizeof(buffer)),
              sys::Confinement::Inside);
    // Eight bytes cannot hold the absolute result, and a shortened path would name a different
    // place.
    EXPECT_EQ(sys::ResolveBeneath(Path("root").c_str(), "dir/f", true, buffer, 8), sys::Confinement::Unresolved);
}

TEST_F(PlatformFileUtils, WriteFileAtomicFailsCleanly)
{
    const std::string payload = "payload";
    const Span<const std::byte> bytes(reinterpret_cast<const std::byte*>(payload.data()), payload.size());
    ::mkdir(Path("occupied").c_str(), 0755);
    // Makes the directory non-empty, so it cannot be replaced by a rename, and gives the test
    // something to find intact at the end.
    Write("occupied/inside", "x");
    // A missing directory, a non-empty directory in the way, and no path at all.
    for (const std::string& path : {Path("no/such/dir/f"), Path("occupied"), std::string()})
        EXPECT_EQ(WriteFileAtomic(View(path), bytes, DefaultAllocator()).Code(), ErrorCode::Internal) << path;
    // Nothing was left beside the target that could not be replaced.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_root))
        names.push_back(entry.path().filename().string());
    // Also shows that WriteFileAtomic creates no parents: "no" from the first path is absent.
    EXPECT_EQ(names, std::vector<std::string>{"occupied"});
    EXPECT_EQ(Read("occupied/inside"), "x");
}

TEST_F(PlatformFileUtils, PathsWithANulByteAreRefusedNotCutShort)
{
    // The system sees a C string: "<dir>/victim\0.bak" would reach it as "<dir>/victim", a file
    // the caller never named. Every view-taking entry point must refuse such a path instead.
    Write("victim", "keep me");
    ::mkdir(Path("listed").c_str(), 0755);
    // The NUL is added as a string of length one, because appending the literal "\0" would add
    // nothing.
    auto withNul = [&](const char* prefix, const char* suffix) {
        return Path(prefix) + std::string(1, '\0') + suffix;
    };
    const std::string victim = withNul("victim", ".bak");
    const std::string payload = "payload";
    const Span<const std::byte> bytes(reinterpret_cast<const std::byte*>(payload.data()), payload.size());
    auto noop = [](void*, StringView, bool) {};

    struct Case
    {
        const char* what;
        bool refused;
    };
    // The calls run while this array is being filled, so all of them are over before the loop
    // starts. Each prefix is usable alone: "victim" is a file, "listed" a directory and the
    // library path a real one. A path cut at the NUL would therefore succeed and be caught.
    const Case cases[] = {
        {"FileStream Write", !FileStream(View(victim), sys::FileMode::Write).IsValid()},
        {"FileStream Read", !FileStream(View(victim), sys::FileMode::Read).IsValid()},
        {"WriteFileAtomic", WriteFileAtomic(View(victim), bytes, DefaultAllocator()).Code() == ErrorCode::Internal},
        {"CreateDirectories", !CreateDirectories(View(withNul("made", "/sub")))},
        {"ListDirectory", !ListDirectory(View(withNul("listed", "x")), noop, nullptr)},
        {"DynamicLibrary", DynamicLibrary().Load(View(std::string(PLATFORM_TEST_LIBRARY_PATH) + std::string(1, '\0') +
                                                      ".txt")).Code() == ErrorCode::NotFound},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.refused) << c.what;
    // A stream opened for writing on the shortened path would have emptied this file.
    EXPECT_EQ(Read("victim"), "keep me");
    EXPECT_FALSE(sys::FileExists(Path("made").c_str()));
}
