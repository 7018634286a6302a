#include "Foundation/Vfs/DataRoot.h"

#include "Foundation/Core/Platform/System.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace foundation;
using test::Std;
using test::TempTree;
using test::View;

namespace {

std::string FromArgs(std::vector<const char*> args)
{
    args.insert(args.begin(), "player");
    return Std(vfs::DataRootFromArguments(static_cast<int>(args.size()), const_cast<char**>(args.data())));
}

} // namespace

TEST(DataRootArguments, FirstWellFormedOptionWins)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"--data-root", "/x"}, "/x"},
        {{"--data-root=/x"}, "/x"},
        {{"--data-root", "-dash"}, "-dash"},
        {{"--data-root="}, ""},
        {{"--data-root=", "--data-root"}, ""},           // bare option last: nothing, scan ends
        {{"--data-root=", "--data-root", "/x"}, "/x"},   // empty equals form is skipped
        {{"--data-root=/x", "--data-root", "/y"}, "/x"}, // first match wins
        {{"--data-root", ""}, ""},
        {{"--data-rootx", "/x"}, ""},
        {{"--data-root", nullptr}, ""},
        {{nullptr, "--data-root=/z"}, "/z"}, // null entries are skipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromArgs(c.args), c.expected) << (c.args.empty() || !c.args[0] ? "(none)" : c.args[0]);
}

TEST(DataRootMarker, AnyEntryNamedMarkerCountsWithoutDoubledSeparator)
{
    TempTree tree;
    tree.Write("a/Data/.dataroot", "");
    tree.MakeDir("b/Data/.dataroot"); // a directory is a marker too
    tree.MakeDir("c/Data");
    EXPECT_EQ(Std(vfs::kDataRootMarker), ".dataroot");
    EXPECT_TRUE(vfs::IsDataRoot(View(tree.Path("a/Data"))));
    EXPECT_TRUE(vfs::IsDataRoot(View(tree.Path("a/Data/"))));
    EXPECT_TRUE(vfs::IsDataRoot(View(tree.Path("b/Data"))));
    EXPECT_FALSE(vfs::IsDataRoot(View(tree.Path("c/Data"))));
    EXPECT_FALSE(vfs::IsDataRoot(View(tree.Path("missing"))));

    test::ScopedWorkingDirectory cwd(tree.Path("a/Data"));
    EXPECT_TRUE(vfs::IsDataRoot(core::StringView())); // the working directory itself
}

TEST(DataRootSearch, WalksUpAndReturnsTheCandidateAsBuilt)
{
    TempTree tree("/tmp"); // outside the repository, whose own Data/ lies above the build tree
    tree.Write("game/Data/.dataroot", "");
    tree.MakeDir("game/bin/deep");
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View(tree.Path("game/bin/deep")))), tree.Path("game/Data"));
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View(tree.Path("game/bin/")))), tree.Path("game/Data"));
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View(tree.Path("game")))), tree.Path("game/Data"));
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View(tree.Root()))), "");
    EXPECT_EQ(Std(vfs::FindDataRootFrom(core::StringView())), "");

    // Relative starts and backslashes: the walk cuts at either separator, joins with '/'.
    test::ScopedWorkingDirectory cwd(tree.Root());
    tree.Write("C:/Data/.dataroot", "");
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View("C:\\games\\x"))), "C:/Data");
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View("game/bin"))), "game/Data");
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View("nothing"))), "");
}

// The system sees a path only up to a NUL: "<dir>/Data\0x" would be tested as "<dir>/Data".
TEST(DataRootSearch, PathsHoldingANulAreRefused)
{
    TempTree tree("/tmp");
    tree.Write("game/Data/.dataroot", "");
    tree.MakeDir("game/bin");
    const std::string nul(1, '\0');
    for (const std::string& dir : {tree.Path("game/Data") + nul + "x", tree.Path("game") + nul + "/Data"})
        EXPECT_FALSE(vfs::IsDataRoot(View(dir))) << dir;
    for (const std::string& start : {tree.Path("game/bin") + nul + "/x", tree.Path("game") + nul})
        EXPECT_EQ(Std(vfs::FindDataRootFrom(View(start))), "") << start;
}

// A start of a few hundred thousand levels took minutes while every level copied the rest of the
// text; the walk is one pass, and the levels too long for the system are never examined.
TEST(DataRootSearch, TheWalkIsLinearInTheLengthOfTheStart)
{
    TempTree tree("/tmp");
    tree.Write("game/Data/.dataroot", "");
    std::string start = tree.Path("game");
    for (int i = 0; i < 200000; ++i)
        start += "/a";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Std(vfs::FindDataRootFrom(View(start))), tree.Path("game/Data"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

// Run only inside a copied test executable by the tests below: reports what FindDataRoot finds
// from where that copy lives and the working directory it was started in.
TEST(DataRootChild, DISABLED_ReportSearch)
{
    core::ConsoleSink console;
    core::GlobalLogger().AddSink(&console);
    const std::string found = Std(vfs::FindDataRoot());
    core::GlobalLogger().RemoveSink(&console);
    std::printf("ROOT=[%s]\n", found.c_str());
    std::fflush(stdout);
}

namespace {

struct SearchRun
{
    std::string root;
    std::vector<std::string> errorLines;
};

// Copies this test executable to `exeDir`, runs its reporting test with `cwd` as the working
// directory and collects the result and the error lines it logged.
SearchRun RunSearchFrom(const std::string& exeDir, const std::string& cwd)
{
    char self[4096];
    const size_t length = core::sys::GetExecutablePath(self, sizeof(self));
    EXPECT_GT(length, 0u);
    std::filesystem::create_directories(exeDir);
    const std::string probe = exeDir + "/probe";
    std::filesystem::copy_file(self, probe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);

    const char* args[] = {"--gtest_filter=DataRootChild.DISABLED_ReportSearch", "--gtest_also_run_disabled_tests"};
    std::vector<char> output(1 << 16);
    int32_t exitCode = -1;
    {
        test::ScopedWorkingDirectory inside(cwd);
        exitCode = core::sys::RunProcess(probe.c_str(), args, 2, output.data(), output.size());
    }
    EXPECT_EQ(exitCode, 0);
    SearchRun run;
    std::string text(output.data());
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("ROOT=[", 0) == 0 && line.back() == ']')
            run.root = line.substr(6, line.size() - 7);
        if (line.rfind("[Error]", 0) == 0)
            run.errorLines.push_back(line);
        start = end + 1;
    }
    return run;
}

// The tree must lie outside the repository, whose own Data/ would be found from any build
// directory.
bool OutsideAnyDataRoot(const TempTree& tree)
{
    return !tree.Root().empty() && vfs::FindDataRootFrom(View(tree.Root())).IsEmpty();
}

} // namespace

// The executable's directory is searched first, then the working directory; only when both fail
// is one error line logged, naming both.
TEST(DataRootSearch, ExecutableDirectoryThenWorkingDirectory)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> markers; // files created below the tree
        const char* exeDir;
        const char* cwd;
        const char* found; // below the tree, or empty
    };
    const Case cases[] = {
        {"executable first", {"game/Data/.dataroot", "elsewhere/Data/.dataroot"}, "game/bin", "elsewhere", "game/Data"},
        {"working directory next", {"work/Data/.dataroot"}, "lone/bin", "work/sub/deeper", "work/Data"},
        {"neither", {}, "lone/bin", "empty", ""},
    };
    for (const Case& c : cases)
    {
        TempTree tree("/tmp");
        if (!OutsideAnyDataRoot(tree))
            GTEST_SKIP() << "a data root lies above /tmp";
        for (const char* marker : c.markers)
            tree.Write(marker, "");
        tree.MakeDir(c.cwd);
        const SearchRun run = RunSearchFrom(tree.Path(c.exeDir), tree.Path(c.cwd));
        if (*c.found)
        {
            EXPECT_EQ(run.root, tree.Path(c.found)) << c.what;
            EXPECT_TRUE(run.errorLines.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(run.root, "") << c.what;
        ASSERT_EQ(run.errorLines.size(), 1u) << c.what;
        EXPECT_EQ(run.errorLines[0], "[Error] VFS: no data root found (searched up from exe dir '" +
                                         tree.Path(c.exeDir) + "' and cwd '" + tree.Path(c.cwd) +
                                         "' for a Data/.dataroot marker) - put Data/ beside the executable or pass "
                                         "--data-root <dir>");
    }
}
