#include "Foundation/Vfs/NativeFileSystem.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace foundation;
using test::Std;
using test::TempTree;
using test::View;

namespace {

// Polls and returns the reported paths in order; `reported` is what Poll returned.
std::vector<std::string> PollOnce(vfs::IChangeSource& source, bool& reported)
{
    core::Array<core::String> changed;
    changed.PushBack(core::String(u8"earlier"));
    reported = source.Poll(changed);
    EXPECT_EQ(Std(changed[0]), "earlier"); // appended, never cleared
    std::vector<std::string> out;
    for (uint64_t i = 1; i < changed.Size(); ++i)
        out.push_back(Std(changed[i]));
    return out;
}

std::vector<std::string> PollOnce(vfs::IChangeSource& source)
{
    bool reported = false;
    std::vector<std::string> out = PollOnce(source, reported);
    EXPECT_EQ(reported, !out.empty());
    return out;
}

// Moves a file's modification time one whole second, so a rewrite of the same size shows.
void Touch(const std::string& path, int seconds)
{
    const auto time = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, time + std::chrono::seconds(seconds));
}

using Paths = std::vector<std::string>;

} // namespace

TEST(NativeChangeSource, ReportsCreateModifyAndDeleteOnceEach)
{
    TempTree tree;
    tree.Write("assets/keep.txt", "k");
    tree.Write("assets/sub/old.txt", "o");
    vfs::NativeFileSystem fs(View(tree.Root()), core::DefaultAllocator());
    vfs::IChangeSource* source = fs.ChangeSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(fs.ChangeSource(), source);
    source->Track(View("assets"));

    bool reported = true;
    EXPECT_EQ(PollOnce(*source, reported), Paths{});
    EXPECT_FALSE(reported);

    tree.Write("assets/sub/new.txt", "n");
    EXPECT_EQ(PollOnce(*source), Paths{"assets/sub/new.txt"});
    EXPECT_EQ(PollOnce(*source), Paths{});

    tree.Write("assets/keep.txt", "longer");
    EXPECT_EQ(PollOnce(*source), Paths{"assets/keep.txt"});
    Touch(tree.Path("assets/keep.txt"), 5); // same size, new second
    EXPECT_EQ(PollOnce(*source), Paths{"assets/keep.txt"});
    EXPECT_EQ(PollOnce(*source), Paths{});

    std::filesystem::remove(tree.Path("assets/sub/old.txt"));
    EXPECT_EQ(PollOnce(*source), Paths{"assets/sub/old.txt"});
    EXPECT_EQ(PollOnce(*source), Paths{});

    // A file that can no longer be stat'ed counts as vanished once, then is forgotten.
    std::filesystem::remove(tree.Path("assets/sub/new.txt"));
    std::filesystem::create_symlink(tree.Path("nowhere"), tree.Path("assets/sub/new.txt"));
    EXPECT_EQ(PollOnce(*source), Paths{"assets/sub/new.txt"});
    EXPECT_EQ(PollOnce(*source), Paths{});
}

TEST(NativeChangeSource, RootsAreTrackedByTheirExactText)
{
    TempTree tree;
    tree.Write("a/f", "1");
    tree.Write("b/g", "1");
    vfs::NativeFileSystem fs(View(tree.Root()), core::DefaultAllocator());
    vfs::IChangeSource& source = *fs.ChangeSource();
    source.Track(View("a"));
    source.Track(View("a"));
    source.Track(View("a/"));
    source.Track(View("b"));
    EXPECT_EQ(PollOnce(source), Paths{});

    // Tracked as both a and a/, the file is known under two keys and reported under both.
    tree.Write("a/f", "22");
    EXPECT_EQ(PollOnce(source), (Paths{"a/f", "a//f"}));

    // Untracking rebuilds the baseline from what remains without reporting anything.
    source.Untrack(View("a/"));
    tree.Write("a/f", "333");
    EXPECT_EQ(PollOnce(source), Paths{"a/f"});
    source.Untrack(View("a"));
    tree.Write("a/f", "4444");
    tree.Write("b/g", "22");
    EXPECT_EQ(PollOnce(source), Paths{"b/g"});

    static_cast<vfs::NativeChangeSource&>(source).RebuildSnapshotFromRoots();
    tree.Write("b/h", "new");
    EXPECT_EQ(PollOnce(source), Paths{"b/h"});
}

// Links that lead back up the tree used to be entered again at every level (two of them doubling
// the work per level, so Track never returned); a link elsewhere is still followed.
TEST(NativeChangeSource, LinksAreFollowedButNoDirectoryIsEnteredTwice)
{
    TempTree tree;
    tree.Write("a/f", "1");
    tree.Write("a/sub/g", "1");
    tree.Write("b/h", "1");
    std::filesystem::create_directory_symlink(".", tree.Path("a/self1"));
    std::filesystem::create_directory_symlink(".", tree.Path("a/self2"));
    std::filesystem::create_directory_symlink("..", tree.Path("a/sub/up"));
    std::filesystem::create_directory_symlink("../b", tree.Path("a/elsewhere"));
    vfs::NativeFileSystem fs(View(tree.Root()), core::DefaultAllocator());
    vfs::NativeChangeSource own(fs); // made by hand, not by the file system
    for (vfs::IChangeSource* source : {fs.ChangeSource(), static_cast<vfs::IChangeSource*>(&own)})
        source->Track(View("a"));
    tree.Write("a/f", "22");
    tree.Write("a/sub/g", "22");
    tree.Write("b/h", "22");
    for (vfs::IChangeSource* source : {fs.ChangeSource(), static_cast<vfs::IChangeSource*>(&own)})
    {
        Paths changed = PollOnce(*source);
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, (Paths{"a/elsewhere/h", "a/f", "a/sub/g"}));
        EXPECT_EQ(PollOnce(*source), Paths{});
    }
}
