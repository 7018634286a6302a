// The file source provider: its file-name table, includes kept inside the folder, the poll
// throttle, what a change reports, and hot reload on the native file system.
#include "ShaderTestSupport.h"

#include "Foundation/Vfs/NativeFileSystem.h"

#include <filesystem>
#include <fstream>

using namespace shader_test;
using shaders::FileShaderSourceProvider;

// One folder is scanned once and then queried by table, by name and by source text. At the end the
// same provider is initialised again with failing inputs.
TEST(FileShaderSourceProvider, ShaderFilesAreNamedAfterTheirShaderAndStage)
{
    MemoryFileSystem files;
    files.files["Shaders/a.vs.hlsl"] = "vertex a";
    files.files["Shaders/a.ps.hlsl"] = "pixel a";
    files.files["Shaders/common.hlsli"] = "common";
    files.files["Shaders/.vs.hlsl"] = "no name";
    files.files["Shaders/b.gs.hlsl"] = "no such stage";
    files.files["Shaders/sub/c.vs.hlsl"] = "not scanned";
    files.files["Shaders/e.cs.hlsl"] = "";
    FileShaderSourceProvider provider(core::DefaultAllocator());
    ASSERT_EQ(provider.Initialize(files, u8"Shaders"), core::ErrorCode::Ok);
    // Three of the seven files count: the two for a, and e.cs.hlsl. An include, an empty base
    // name, an unknown stage and a file in a subfolder are left out.
    ASSERT_EQ(provider.ShaderFileCount(), 3u);
    // Entries come in path order, so a.ps.hlsl stands before a.vs.hlsl.
    EXPECT_EQ(test::Std(provider.Entries()[0].path), "Shaders/a.ps.hlsl");
    EXPECT_EQ(provider.Entries()[0].stage, ShaderStage::Pixel);
    EXPECT_EQ(test::Std(provider.Entries()[1].baseName), "a");
    EXPECT_EQ(provider.Entries()[1].stage, ShaderStage::Vertex);
    EXPECT_EQ(files.changes.tracked, std::vector<std::string>{"Shaders"});
    core::Array<core::String> names;
    provider.CollectShaderNames(names);
    // a has two stage files but is listed once.
    ASSERT_EQ(names.Size(), 2u);
    EXPECT_EQ(test::Std(names[0]), "a");
    EXPECT_EQ(test::Std(names[1]), "e");

    core::String text;
    EXPECT_TRUE(provider.FetchSource(u8"a", ShaderStage::Pixel, text));
    EXPECT_EQ(test::Std(text), "pixel a");
    EXPECT_FALSE(provider.FetchSource(u8"a", ShaderStage::Compute, text));
    // Names are case-sensitive.
    EXPECT_FALSE(provider.FetchSource(u8"A", ShaderStage::Pixel, text));
    EXPECT_TRUE(provider.FetchSource(u8"e", ShaderStage::Compute, text)); // an empty file is an empty text
    EXPECT_TRUE(text.IsEmpty());

    // For refused names the stage and base are mere fillers; the loop compares them only when the
    // name is accepted.
    struct Name
    {
        const char* file;
        bool accepted;
        ShaderStage stage;
        const char* base;
    };
    // Only the final stage suffix is cut off, so "x.y.ps.hlsl" gives the base "x.y".
    const Name table[] = {
        {"x.vs.hlsl", true, ShaderStage::Vertex, "x"},    {"x.y.ps.hlsl", true, ShaderStage::Pixel, "x.y"},
        {"x.cs.hlsl", true, ShaderStage::Compute, "x"},   {".cs.hlsl", false, ShaderStage::Vertex, ""},
        {"x.VS.hlsl", false, ShaderStage::Vertex, ""},    {"x.hlsli", false, ShaderStage::Vertex, ""},
        {"x.vs.hlsl.bak", false, ShaderStage::Vertex, ""},
    };
    for (const Name& n : table)
    {
        ShaderStage stage = ShaderStage::Vertex;
        core::StringView base;
        // base is a view and owns no text, so the parsed name is kept in a local that outlives the
        // checks on it.
        const std::string file = n.file;
        EXPECT_EQ(FileShaderSourceProvider::ParseFileName(View(file), stage, base), n.accepted) << n.file;
        if (n.accepted)
        {
            EXPECT_EQ(stage, n.stage) << n.file;
            EXPECT_EQ(test::Std(base), n.base) << n.file;
        }
    }

    // A file system that cannot list, and a missing folder.
    MemoryFileSystem unlisted;
    unlisted.listable = false;
    EXPECT_EQ(provider.Initialize(unlisted, u8"Shaders"), core::ErrorCode::NotSupported);
    EXPECT_EQ(provider.Initialize(files, u8"Missing"), core::ErrorCode::NotFound);
    // The provider held three entries from its first Initialize. A failed one must leave none of
    // them behind.
    EXPECT_EQ(provider.ShaderFileCount(), 0u);
    EXPECT_FALSE(provider.SupportsReload());
}

// Include names come from shader text, which may be game content: they resolve inside the folder
// only, and a refused name fails the compile with the include message.
TEST(FileShaderSourceProvider, IncludesResolveOnlyInsideTheFolder)
{
    MemoryFileSystem files;
    files.files["Shaders/common.hlsli"] = "#define COMMON 1\n";
    files.files["Shaders/lib/deep.hlsli"] = "#define DEEP 1\n";
    // This file and the next really exist outside the folder, so a name that escaped would find
    // something to read instead of failing for lack of a file.
    files.files["Project.xml"] = "secret";
    files.files["a/b.hlsli"] = "outside";
    FileShaderSourceProvider provider(core::DefaultAllocator());
    ASSERT_EQ(provider.Initialize(files, u8"Shaders"), core::ErrorCode::Ok);

    core::String text;
    EXPECT_TRUE(provider.LoadInclude(u8"common.hlsli", text));
    EXPECT_EQ(test::Std(text), "#define COMMON 1\n");
    EXPECT_TRUE(provider.LoadInclude(u8"lib/./deep.hlsli", text));
    EXPECT_EQ(test::Std(text), "#define DEEP 1\n");
    // "Shaders/common.hlsli" is looked for as Shaders/Shaders/common.hlsli only.
    files.opened.clear();
    EXPECT_FALSE(provider.LoadInclude(u8"Shaders/common.hlsli", text));
    // The set of opened paths shows that there is no second try from the root, where
    // Shaders/common.hlsli does exist.
    EXPECT_EQ(files.opened, (std::set<std::string>{"Shaders/Shaders/common.hlsli"}));

    RhiLog log;
    CompilerHandle compiler;
    RecordingDevice device;
    shaders::ShaderSystem system(*compiler.compiler, device);
    // Connects #include lines in compiled text to the provider, so the loop below can test each
    // name both directly and through the compiler.
    system.SetIncludeResolver(&provider);
    // Parent steps, absolute paths, empty segments and an empty name are refused.
    // "lib/../common.hlsli" is refused too, although it would end up inside the folder.
    for (const char* name : {"../Project.xml", "/etc/passwd", "a//b.hlsli", "", "lib/../common.hlsli"})
    {
        files.opened.clear();
        log.lines.clear();
        EXPECT_FALSE(provider.LoadInclude(View(name), text)) << name;
        // The refusal must come from the name itself, before any file is opened.
        EXPECT_TRUE(files.opened.empty()) << name;
        const std::string source = std::string("#include \"") + name + "\"\nfloat4 main() : SV_Target0 { return 0; }\n";
        EXPECT_EQ(system.Compile(View(source), ShaderStage::Pixel, ShaderFlags::None), nullptr) << name;
        EXPECT_EQ(log.Count("E Shader variant compile failed: "), 1u) << log.All();
        EXPECT_NE(log.All().find("include"), std::string::npos) << log.All();
    }
    // COMMON is defined only in the include, so this compiles only if the include was resolved.
    const std::string good = "#include \"common.hlsli\"\nfloat4 main() : SV_Target0 { return COMMON; }\n";
    rhi::ShaderModule* module = system.Compile(View(good), ShaderStage::Pixel, ShaderFlags::None);
    EXPECT_NE(module, nullptr);
    // Compile hands the module to its caller, so the test destroys it.
    device.DestroyShaderModule(module);
}

TEST(FileShaderSourceProvider, ChangesArePolledOnEverySixtiethCallAndNameTheirShaders)
{
    MemoryFileSystem files;
    files.files["Shaders/a.vs.hlsl"] = "";
    files.files["Shaders/a.ps.hlsl"] = "";
    files.files["Shaders/b.ps.hlsl"] = "";
    files.files["Shaders/common.hlsli"] = "";
    FileShaderSourceProvider provider(core::DefaultAllocator());
    ASSERT_EQ(provider.Initialize(files, u8"Shaders"), core::ErrorCode::Ok);
    EXPECT_TRUE(provider.SupportsReload());

    core::Array<core::String> changed;
    std::vector<int> pollingCalls;
    // A change is queued before every call, so a call that reports nothing was held back by the
    // throttle and not by a lack of changes.
    for (int call = 1; call <= 120; ++call)
    {
        files.changes.queued = {"Shaders/b.ps.hlsl"};
        const int before = files.changes.polls;
        const bool reported = provider.PollChanges(changed);
        if (files.changes.polls != before)
            pollingCalls.push_back(call);
        EXPECT_EQ(reported, call % 60 == 0) << call;
    }
    EXPECT_EQ(pollingCalls, (std::vector<int>{60, 120}));

    // Names are expected in the order they are first reported, without repeats. In the third row
    // b.ps.hlsl gives b, then the include affects both shaders and adds only a, and a.vs.hlsl adds
    // nothing, which leaves {"b", "a"}.
    struct Case
    {
        std::vector<std::string> paths;
        std::vector<std::string> names;
        bool reported;
    };
    // An include reports every shader in the folder. In the last row new.vs.hlsl is ignored
    // because it was not there when Initialize built the table.
    const Case cases[] = {
        {{"Shaders/common.hlsli"}, {"a", "b"}, true},
        {{"Shaders/a.vs.hlsl", "Shaders/a.ps.hlsl"}, {"a"}, true},
        {{"Shaders/b.ps.hlsl", "Shaders/common.hlsli", "Shaders/a.vs.hlsl"}, {"b", "a"}, true},
        {{"Shaders/readme.txt", "Other/a.vs.hlsl", "Shaders/new.vs.hlsl"}, {}, false},
    };
    for (const Case& c : cases)
    {
        // The loop above ended on call 120, a multiple of 60, so each row starts a fresh round: 59
        // silent calls, then the one that polls.
        for (int call = 1; call < 60; ++call)
            EXPECT_FALSE(provider.PollChanges(changed));
        files.changes.queued = c.paths;
        core::Array<core::String> names;
        EXPECT_EQ(provider.PollChanges(names), c.reported);
        std::vector<std::string> got;
        for (const core::String& name : names)
            got.push_back(test::Std(name));
        EXPECT_EQ(got, c.names) << c.paths[0];
    }
}

// The engine's own unlit shader, edited on disk: its version rises on the 60th pump, not before,
// and the next request compiles the edited text.
TEST(FileShaderSourceProvider, EditingAShaderOnTheNativeFileSystemReloadsItOnTheSixtiethPoll)
{
    test::TempTree tree;
    std::filesystem::create_directories(tree.Path("Shaders"));
    // The test edits copies in a temporary tree, so the engine's own data stays as it is.
    for (const char* file : {"unlit.vs.hlsl", "unlit.ps.hlsl"})
        std::filesystem::copy_file(std::string(ENGINE_DATA_DIR "/Shaders/") + file, tree.Path(std::string("Shaders/") + file));
    vfs::NativeFileSystem files(View(tree.Root()), core::DefaultAllocator());
    RecordingDevice device;
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
    ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
    shaders::ShaderSystem& system = *host.System();
    // Requested before the edit so that there is a compiled module for the reload to drop.
    ASSERT_NE(system.GetVariant(u8"unlit", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    const std::vector<uint8_t> before = device.lastCode;

    {
        // The block closes the stream, which writes the text to disk before the first poll.
        std::ofstream edit(tree.Path("Shaders/unlit.ps.hlsl"), std::ios::app);
        edit << "// edited: a longer file, so its size tells the change even within one second\n";
    }
    // Stops one call short of the interval, so the next PumpReloads is the one that polls.
    for (uint32_t call = 1; call < FileShaderSourceProvider::kPollInterval; ++call)
        EXPECT_EQ(system.PumpReloads(), 0u) << call;
    EXPECT_EQ(system.Version(u8"unlit"), 0u);
    EXPECT_EQ(system.PumpReloads(), 1u);
    EXPECT_EQ(system.Version(u8"unlit"), 1u);
    // The reload has destroyed the old module, and no new one exists until the variant is
    // requested again.
    EXPECT_EQ(device.live, 0);
    ASSERT_NE(system.GetVariant(u8"unlit", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    // The code is the same before and after the edit, so only the second created module proves
    // that a compile took place.
    EXPECT_EQ(device.created, 2);
    EXPECT_EQ(device.lastCode, before); // a comment changes no code
}
