/*
 * Runs the native file system against real directories on the host and checks both its return
 * values and what ends up on disk. The tests that touch the disk build a TempTree, mount a
 * NativeFileSystem on it or on a directory inside it, act through virtual paths and then look at
 * the tree with helpers that bypass the mounted object. Refusals are checked by error code and by
 * log output, so a LogRecorder has to be alive before the refused call is made. The link test
 * crosses a table of operations with a table of link shapes, giving every pair a fresh tree.
 */
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/Core/IO/Stream.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

using namespace foundation;
using core::ErrorCode;
using core::Span;
using core::Status;
using core::sys::FileMode;
using test::Bytes;
using test::ReadAll;
using test::Std;
using test::TempTree;
using test::View;

namespace {

// Makes a listing comparable: the host returns entries in no fixed order, so they are sorted after
// directories get a trailing slash. A directory d and a file f.bin become {"d/", "f.bin"};
// expected lists must therefore be written in the order of the marked names.
std::vector<std::string> Names(const core::Array<vfs::DirEntry>& entries)
{
    std::vector<std::string> names;
    for (const vfs::DirEntry& e : entries)
        names.push_back(Std(e.name) + (e.isDirectory ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Mounts one directory with and without a trailing slash and reads the same file through both, so
// callers may spell the root either way.
TEST(NativeFileSystem, JoinsTheRootWithOneSeparator)
{
    TempTree tree;
    tree.Write("assets/a.txt", "A");
    for (const std::string& root : {tree.Path("assets"), tree.Path("assets/")})
    {
        vfs::NativeFileSystem fs(View(root), core::DefaultAllocator());
        auto stream = fs.Open(View("a.txt"), FileMode::Read);
        ASSERT_TRUE(stream) << root;
        EXPECT_EQ(ReadAll(*stream), "A");
    }
    // An empty root resolves against the working directory.
    test::ScopedWorkingDirectory cwd(tree.Root());
    // Depends on cwd staying in scope: both checks below resolve from the tree only while it is
    // the working directory.
    vfs::NativeFileSystem relative(View(""), core::DefaultAllocator());
    EXPECT_TRUE(relative.Exists(View("assets/a.txt")));
    // A missing file yields an empty stream that tests false, so callers must check the result of
    // Open before using it.
    EXPECT_FALSE(relative.Open(View("assets/missing"), FileMode::Read));
}

TEST(NativeFileSystem, ExistsStatAndEnumerateTellFilesFromDirectories)
{
    TempTree tree;
    tree.Write("f.bin", "12345");
    tree.MakeDir("d/inner");
    vfs::NativeFileSystem fs(View(tree.Root()), core::DefaultAllocator());
    // The cast gives the address of the interface inside fs, so equality shows that the object
    // answers for itself and hands out no separate helper.
    EXPECT_EQ(fs.AsEnumerable(), static_cast<vfs::IEnumerableFileSystem*>(&fs));
    ASSERT_NE(fs.AsStat(), nullptr);
    ASSERT_NE(fs.AsWritable(), nullptr);
    ASSERT_NE(fs.AsWatchable(), nullptr);

    EXPECT_TRUE(fs.Exists(View("d")));
    EXPECT_TRUE(fs.Exists(View("f.bin")));
    EXPECT_FALSE(fs.Exists(View("g")));

    // Both fields start at 7, a value no file here has, so a failed Stat that wrote a size would
    // show.
    vfs::FileStatInfo info{7, 7};
    EXPECT_FALSE(fs.Stat(View("d"), info));
    EXPECT_EQ(info.size, 7u); // untouched on failure
    ASSERT_TRUE(fs.Stat(View("f.bin"), info));
    EXPECT_EQ(info.size, 5u);
    // Just a lower bound, since the exact time depends on when the test runs; the preset 7 would
    // fail it, which proves the field was filled in.
    EXPECT_GT(info.modifiedTime, 1600000000);

    core::Array<vfs::DirEntry> listing;
    // Placed in the array beforehand to show that Enumerate appends to what the caller already
    // holds instead of clearing it.
    listing.PushBack(vfs::DirEntry{core::String(u8"kept"), false});
    EXPECT_TRUE(fs.Enumerate(View(""), listing).IsOk());
    // Three entries are the preset one, d and f.bin. The directory d/inner is absent because a
    // listing covers a single level.
    ASSERT_EQ(listing.Size(), 3u);
    EXPECT_EQ(Std(listing[0].name), "kept");
    EXPECT_EQ(Names(listing), (std::vector<std::string>{"d/", "f.bin", "kept"}));
    EXPECT_EQ(fs.Enumerate(View("nothing"), listing).Code(), ErrorCode::NotFound);
}

// A listing follows links, so a link to the listed directory or above it made every walk of the
// tree endless (two of them doubled the work per level); such links are left out, others stay.
TEST(NativeFileSystem, ListingsLeaveOutLinksThatLeadBackUp)
{
    TempTree tree;
    tree.Write("a/b/f", "1");
    tree.Write("c/g", "1");
    // The three links here lead from a/self to a, from a/b/up to a, and from a/b/top to the tree's
    // root, so each reaches the listed directory or one above it.
    std::filesystem::create_directory_symlink(".", tree.Path("a/self"));
    std::filesystem::create_directory_symlink("..", tree.Path("a/b/up"));
    std::filesystem::create_directory_symlink(tree.Root(), tree.Path("a/b/top"));
    // Relative link text is resolved from the directory holding the link, so "../c" inside a names
    // the sibling c, which is not an ancestor and stays listed.
    std::filesystem::create_directory_symlink("../c", tree.Path("a/aside"));
    std::filesystem::create_symlink("f", tree.Path("a/b/file-link"));
    vfs::NativeFileSystem fs(View(tree.Root()), core::DefaultAllocator());

    const struct
    {
        const char* dir;
        // Compared with the output of Names, hence sorted and slash-marked. A link to a directory
        // counts as a directory (aside/), a link to a file as a file (file-link).
        std::vector<std::string> names;
    } cases[] = {
        {"a", {"aside/", "b/"}},
        {"a/b", {"f", "file-link"}},
        {"a/aside", {"g"}}, // below a link that leads elsewhere, listed as usual
    };
    for (const auto& c : cases)
    {
        core::Array<vfs::DirEntry> listing;
        ASSERT_TRUE(fs.Enumerate(View(c.dir), listing).IsOk()) << c.dir;
        EXPECT_EQ(Names(listing), c.names) << c.dir;
    }
}

// Walks through the writable interface in sequence; later steps rely on files and directories left
// by earlier ones, so the order of the blocks matters.
TEST(NativeFileSystem, WritesMakeParentsAndReportTheirOwnCodes)
{
    TempTree tree;
    // The directory root does not exist yet, so the first Save has to create the mount point
    // itself as well as deep/er.
    vfs::NativeFileSystem fs(View(tree.Path("root")), core::DefaultAllocator());
    vfs::IWritableFileSystem& w = *fs.AsWritable();

    EXPECT_TRUE(w.Save(View("deep/er/file.txt"), Bytes("hello")).IsOk());
    EXPECT_EQ(tree.Read("root/deep/er/file.txt"), "hello");
    tree.Write("root/e.txt", "old contents");
    // An empty span is a valid save: the existing file is cut to zero bytes, neither removed nor
    // left with its old contents.
    EXPECT_TRUE(w.Save(View("e.txt"), Span<const std::byte>()).IsOk());
    EXPECT_TRUE(tree.Has("root/e.txt"));
    EXPECT_EQ(tree.Read("root/e.txt"), "");

    EXPECT_TRUE(w.CreateDirectory(View("made/two")).IsOk());
    // Creating a directory that already exists succeeds, so callers need no existence check first.
    EXPECT_TRUE(w.CreateDirectory(View("made/two")).IsOk());
    // The code is the same one a missing entry gives, so a caller cannot tell the two cases apart
    // by it. The contents survive, as the move below needs them.
    EXPECT_EQ(w.DeleteDirectory(View("deep")).Code(), ErrorCode::NotFound); // not empty
    EXPECT_TRUE(w.DeleteDirectory(View("made/two")).IsOk());
    EXPECT_FALSE(tree.Has("root/made/two"));

    // The target's parents moved/here do not exist beforehand; Move creates them as Save does.
    EXPECT_TRUE(w.Move(View("deep"), View("moved/here/deep")).IsOk()); // contents go along
    EXPECT_EQ(tree.Read("root/moved/here/deep/er/file.txt"), "hello");
    // The source went away with the previous move, so repeating it from the old name finds
    // nothing.
    EXPECT_EQ(w.Move(View("deep"), View("x")).Code(), ErrorCode::NotFound);

    EXPECT_TRUE(w.Delete(View("e.txt")).IsOk());
    EXPECT_EQ(w.Delete(View("e.txt")).Code(), ErrorCode::NotFound);

    // A stream opened for writing creates or truncates, but makes no directories.
    EXPECT_TRUE(fs.Open(View("new.txt"), FileMode::Write));
    // Save would create no/dir here, while Open returns an empty stream.
    EXPECT_FALSE(fs.Open(View("no/dir/new.txt"), FileMode::Write));

    // A file where a directory is wanted makes the save fail as a value.
    EXPECT_EQ(w.Save(View("new.txt/child"), Bytes("x")).Code(), ErrorCode::Internal);
}

TEST(NativeFileSystem, BaseWritableOperationsAreNotSupported)
{
    // Overriding Save and Delete is enough to instantiate the interface; the other three
    // operations come from the base class and must fail with a code that callers can handle.
    struct SaveOnly final : vfs::IWritableFileSystem
    {
        Status Save(core::StringView, Span<const std::byte>) override { return Status(); }
        Status Delete(core::StringView) override { return Status(); }
    } saveOnly;
    EXPECT_EQ(saveOnly.CreateDirectory(View("a")).Code(), ErrorCode::NotSupported);
    EXPECT_EQ(saveOnly.Move(View("a"), View("b")).Code(), ErrorCode::NotSupported);
    EXPECT_EQ(saveOnly.DeleteDirectory(View("a")).Code(), ErrorCode::NotSupported);
}

// The table fixes that ".." is judged as a whole segment and not as text: "..a/b.." and "a/.../b"
// pass, while "a/../b" is refused even though it would resolve to b below the root.
TEST(VirtualPath, OnlyPathsThatStayBelowTheRootAreSafe)
{
    struct Case
    {
        // A std::string and not a C string, because the NUL rows need an explicit length: "a\0b"
        // built with length 3 would otherwise end after the a.
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"", true},
        {"a", true},
        {"a/b.txt", true},
        {"a/", true},
        {"a//b", true},
        {"./a", true},
        {"..a/b..", true},
        {"a/.../b", true},
        {"/", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../x", false},
        {"a/..", false},
        {"a/../b", false},
        {"a\\b", false},
        {"\\a", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vfs::IsSafeVirtualPath(View(c.path)), c.safe) << c.path;
}

// Every operation that takes a path refuses escapes before touching the host, and says so in the
// log where a person can see which path content tried.
TEST(VirtualPath, EveryNativeEntryPointRefusesEscapes)
{
    TempTree tree;
    tree.Write("outside.txt", "secret");
    tree.Write("root/inside/ok.txt", "ok");
    tree.MakeDir("outside-dir");
    // The root sits two levels below the tree, so "../../outside.txt" climbs from inside to root
    // to the tree and would hit a file that really exists. A refusal therefore can't be mistaken
    // for a missing file.
    vfs::NativeFileSystem fs(View(tree.Path("root/inside")), core::DefaultAllocator());
    vfs::IWritableFileSystem& w = *fs.AsWritable();
    // Each of these would reach tree/outside.txt or tree/outside-dir if passed through.
    const std::string escapes[] = {
        tree.Path("outside.txt"),
        "../../outside.txt",
        "ok/../../../outside.txt",
        "..\\..\\outside.txt",
        std::string("ok.txt") + '\0' + "/../../../outside.txt",
    };
    const std::string dirEscapes[] = {tree.Path("outside-dir"), "../../outside-dir", "..", "a\\b",
                                      std::string("\0", 1)};

    // Has to be created before the loops, since the first recorded line is later expected to be
    // the very first refusal.
    test::LogRecorder log;
    for (const std::string& path : escapes)
    {
        const core::StringView p = View(path);
        vfs::FileStatInfo info;
        core::Array<vfs::DirEntry> listing;
        EXPECT_FALSE(fs.Open(p, FileMode::Read)) << path;
        EXPECT_FALSE(fs.Open(p, FileMode::Write)) << path;
        EXPECT_FALSE(fs.Exists(p)) << path;
        EXPECT_FALSE(fs.Stat(p, info)) << path;
        // The bytes differ from the "secret" already in outside.txt, so a write that got through
        // would show in the check after the loops.
        EXPECT_EQ(w.Save(p, Bytes("overwritten")).Code(), ErrorCode::InvalidArgument) << path;
        // Either end of a move can be the escape, so each is tried in turn; the other end is an
        // ordinary path inside the root.
        EXPECT_EQ(w.Move(p, View("stolen.txt")).Code(), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(w.Move(View("ok.txt"), p).Code(), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(w.Delete(p).Code(), ErrorCode::InvalidArgument) << path;
    }
    for (const std::string& path : dirEscapes)
    {
        const core::StringView p = View(path);
        core::Array<vfs::DirEntry> listing;
        EXPECT_EQ(fs.Enumerate(p, listing).Code(), ErrorCode::InvalidArgument) << path;
        // A refused Enumerate must leave the caller's array as it was, here empty.
        EXPECT_TRUE(listing.IsEmpty());
        EXPECT_EQ(w.CreateDirectory(View(path + "/made")).Code(), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(w.DeleteDirectory(p).Code(), ErrorCode::InvalidArgument) << path;
        // The call gives no status to check, so a refused root shows through the log and through a
        // Poll that reports nothing. It is also the last refusal of each round, on which the final
        // log check relies.
        fs.ChangeSource()->Track(p);
        core::Array<core::String> changed;
        EXPECT_FALSE(fs.ChangeSource()->Poll(changed));
    }
    EXPECT_EQ(tree.Read("outside.txt"), "secret");
    EXPECT_TRUE(tree.Has("outside-dir"));
    EXPECT_FALSE(tree.Has("outside-dir/made"));
    EXPECT_EQ(tree.Read("root/inside/ok.txt"), "ok");
    EXPECT_FALSE(tree.Has("root/inside/stolen.txt"));

    ASSERT_FALSE(log.lines.empty());
    // The first path of the first loop meets Open in read mode first, which fixes both the
    // operation name and the path in this line.
    EXPECT_EQ(log.lines[0], "[Warning] VFS: Open refused the path '" + tree.Path("outside.txt") +
                                "': it leaves the file system's root\n");
    // The last directory path is a single NUL, which the log prints as the two visible characters
    // \0 so that the message isn't cut short.
    EXPECT_EQ(log.lines.back(), "[Warning] VFS: Track refused the path '\\0': it leaves the file system's root\n");
}

namespace {

// Everything below `dir` without following links: each path with its contents, "<dir>" or the
// link's text, so any write, creation, rename or removal there shows as a difference.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    {
        // Paths are kept relative to dir, so keys name entries by their place below it.
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        // Has to be tested before is_directory, which follows links: a link to a directory would
        // otherwise be recorded as "<dir>" and a change of its target would go unseen.
        if (entry.is_symlink())
            out[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            out[name] = "<dir>";
        else
            {
            std::ifstream in(entry.path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

using WriteOperation = std::function<Status(vfs::NativeFileSystem&, const std::string&)>;

// Open reports any failure as null; the rows tell a refusal from other failures by the Warning.
Status Opened(vfs::NativeFileSystem& fs, const std::string& path, FileMode mode)
{
    auto stream = fs.Open(View(path), mode);
    if (!stream)
        return Status(ErrorCode::InvalidArgument);
    // Opening alone isn't enough: the stream must accept all 7 bytes of "planted", otherwise the
    // row reports Internal and fails for shapes that stay inside.
    return stream->Write("planted", 7) == 7 ? Status() : Status(ErrorCode::Internal);
}

} // namespace

// Reads follow links anywhere, but nothing a game or a script writes through the file system may
// land outside its root, whichever way a link in the tree points; links that stay inside work.
TEST(NativeFileSystem, WritesThroughLinksStayInsideTheRoot)
{
    // Each operation acts on `at` + a name: a directory (or, for file links, the link itself).
    struct Operation
    {
        const char* name;
        WriteOperation run;
    };
    // Names used here, keep.txt and empty, exist both in outside/dir and in root/inside, so the
    // same rows work whether the link leads out or back in.
    const Operation directoryOperations[] = {
        {"save", [](auto& fs, auto& at) { return fs.Save(View(at + "/planted.txt"), Bytes("planted")); }},
        {"open write", [](auto& fs, auto& at) { return Opened(fs, at + "/planted.txt", FileMode::Write); }},
        {"open append", [](auto& fs, auto& at) { return Opened(fs, at + "/keep.txt", FileMode::Append); }},
        {"create directories", [](auto& fs, auto& at) { return fs.CreateDirectory(View(at + "/made/deeper")); }},
        {"move target", [](auto& fs, auto& at) { return fs.Move(View("mine.txt"), View(at + "/moved.txt")); }},
        {"move source", [](auto& fs, auto& at) { return fs.Move(View(at + "/keep.txt"), View("taken.txt")); }},
        {"delete", [](auto& fs, auto& at) { return fs.Delete(View(at + "/keep.txt")); }},
        {"delete directory", [](auto& fs, auto& at) { return fs.DeleteDirectory(View(at + "/empty")); }},
    };
    // Here `at` is the link itself. Delete and move are left out because they act on the link and
    // not on its target. Create directory on the dangling inside link is expected to make
    // inside/new.txt a directory.
    const Operation fileOperations[] = {
        {"save", [](auto& fs, auto& at) { return fs.Save(View(at), Bytes("planted")); }},
        {"open write", [](auto& fs, auto& at) { return Opened(fs, at, FileMode::Write); }},
        {"open read-write", [](auto& fs, auto& at) { return Opened(fs, at, FileMode::ReadWrite); }},
        {"open append", [](auto& fs, auto& at) { return Opened(fs, at, FileMode::Append); }},
        {"create directory", [](auto& fs, auto& at) { return fs.CreateDirectory(View(at)); }},
    };

    // Links are made in root/; "{out}" and "{root}" stand for the absolute directories.
    const struct
    {
        // In the chain shape, link leads to hop, whose text goes through root/inside, back to
        // root, up to the tree and into outside/dir. Judging the first link's text alone would see
        // a target within the root.
        const char* shape;
        // The first pair must be the link that the operations go through; further pairs are links
        // it depends on, such as hop.
        std::vector<std::pair<std::string, std::string>> links; // name in root, target
        bool toFile;
        bool staysInside;
    } shapes[] = {
        {"file link out", {{"link", "../outside/victim.txt"}}, true, false},
        {"dangling file link out", {{"link", "../outside/new.txt"}}, true, false},
        {"directory link out", {{"link", "../outside/dir"}}, false, false},
        {"absolute link out", {{"link", "{out}/dir"}}, false, false},
        {"link chain out", {{"link", "hop"}, {"hop", "inside/../../outside/dir"}}, false, false},
        {"link out below a directory", {{"inside/link", "../../outside/dir"}}, false, false},
        {"link back into the root", {{"link", "../root/inside"}}, false, true},
        {"absolute link into the root", {{"link", "{root}/inside"}}, false, true},
        {"dangling file link inside", {{"link", "inside/new.txt"}}, true, true},
    };

    for (const auto& shape : shapes)
    {
        // The two tables have different lengths and so different array types; wrapping both in a
        // span gives the conditional one common type.
        for (const auto& op : shape.toFile ? std::span<const Operation>(fileOperations) : std::span<const Operation>(directoryOperations))
        {
            // Built anew for every pair, because an operation that succeeds changes the tree and
            // would spoil the next comparison.
            TempTree tree;
            tree.Write("outside/victim.txt", "outside");
            tree.Write("outside/dir/keep.txt", "outside");
            tree.MakeDir("outside/dir/empty");
            tree.Write("root/mine.txt", "mine");
            tree.Write("root/inside/real.txt", "inside");
            tree.Write("root/inside/keep.txt", "inside");
            tree.MakeDir("root/inside/empty");
            for (const auto& [name, target] : shape.links)
            {
                std::string text = target;
                // The marker is 5 characters long, so "{out}/dir" keeps "/dir" and becomes the
                // absolute path of outside/dir. It has to be filled in here as the tree's location
                // is known only at run time.
                if (text.rfind("{out}", 0) == 0)
                    text = tree.Path("outside") + text.substr(5);
                if (text.rfind("{root}", 0) == 0)
                    text = tree.Path("root") + text.substr(6);
                // Creating a link doesn't require its target to exist, which is what makes the
                // dangling shapes possible.
                std::filesystem::create_symlink(text, tree.Path("root/" + name));
            }
            const std::string linkPath = shape.links.front().first;
            // Both snapshots are taken after the links are in place and before the operation, so
            // any difference comes from the operation alone.
            const auto outsideBefore = Snapshot(tree.Path("outside"));
            const auto insideBefore = Snapshot(tree.Path("root/inside"));
            vfs::NativeFileSystem fs(View(tree.Path("root")), core::DefaultAllocator());

            test::LogRecorder log;
            const Status status = op.run(fs, linkPath);
            const std::string where = std::string(shape.shape) + " / " + op.name;
            // Checked for every shape, including those that stay inside: no operation may alter
            // anything under outside.
            EXPECT_EQ(Snapshot(tree.Path("outside")), outsideBefore) << where;
            if (shape.staysInside)
            {
                EXPECT_TRUE(status.IsOk()) << where;
                // A success code could also come from replacing the link in root; a change below
                // root/inside shows that the operation went through the link to its target.
                EXPECT_NE(Snapshot(tree.Path("root/inside")), insideBefore) << where << ": acted inside";
                EXPECT_TRUE(log.lines.empty()) << where;
                continue;
            }
            EXPECT_EQ(status.Code(), ErrorCode::InvalidArgument) << where;
            // Exactly one entry: the refusal is logged once, and no second message follows from a
            // later failure.
            ASSERT_EQ(log.entries.size(), 1u) << where;
            EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning) << where;
            EXPECT_EQ(log.entries[0].category, "VFS") << where;
            // This wording differs from the refusal of ".." and absolute paths, so it confirms
            // that the link was the reason and not the path's text.
            EXPECT_NE(log.entries[0].message.find("a link on it leads outside the file system's root"),
                      std::string::npos)
                << where;
            // Covers the two move rows: a refused move must leave its source in place and create
            // no target in the root.
            EXPECT_EQ(tree.Read("root/mine.txt"), "mine") << where;
            EXPECT_FALSE(tree.Has("root/taken.txt")) << where;
        }
    }
}

// Delete and Move act on a link itself: removing or renaming a link that leads out is the tree's
// own business and leaves its target alone.
TEST(NativeFileSystem, DeleteAndMoveOfALinkActOnTheLinkItself)
{
    TempTree tree;
    tree.Write("outside/victim.txt", "outside");
    tree.MakeDir("root");
    std::filesystem::create_symlink("../outside/victim.txt", tree.Path("root/a"));
    std::filesystem::create_directory_symlink("../outside", tree.Path("root/b"));
    vfs::NativeFileSystem fs(View(tree.Path("root")), core::DefaultAllocator());
    EXPECT_TRUE(fs.Move(View("a"), View("renamed")).IsOk());
    // is_symlink looks at the entry without following it, so this shows that the link was renamed
    // and its target not copied in.
    EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("root/renamed")));
    EXPECT_TRUE(fs.Delete(View("renamed")).IsOk());
    // The link b points at a directory, yet Delete removes it and not DeleteDirectory, because the
    // entry being removed is the link.
    EXPECT_TRUE(fs.Delete(View("b")).IsOk());
    EXPECT_FALSE(tree.Has("root/renamed"));
    EXPECT_FALSE(tree.Has("root/b"));
    EXPECT_EQ(tree.Read("outside/victim.txt"), "outside");
}

// The root and directories open as no stream: reading them would only fail later.
TEST(NativeFileSystem, DirectoriesDoNotOpenAsFiles)
{
    TempTree tree;
    tree.MakeDir("root/d");
    vfs::NativeFileSystem fs(View(tree.Path("root")), core::DefaultAllocator());
    // The first two spellings name the root, the others the directory d, with trailing slashes and
    // dots that must not get round the check.
    for (const char* path : {"", ".", "d", "d/", "./d", "d/."})
    {
        EXPECT_FALSE(fs.Open(View(path), FileMode::Read)) << path;
        EXPECT_FALSE(fs.Open(View(path), FileMode::ReadWrite)) << path;
    }
    test::ScopedWorkingDirectory cwd(tree.Path("root"));
    // Root and path are both empty in the next check, so the joined path has no text at all, and
    // it must still count as the working directory and not open.
    vfs::NativeFileSystem relative(View(""), core::DefaultAllocator());
    EXPECT_FALSE(relative.Open(View(""), FileMode::Read));
    EXPECT_FALSE(relative.Open(View("."), FileMode::Read));
}
