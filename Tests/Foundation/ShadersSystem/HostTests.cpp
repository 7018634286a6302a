// The shader system host: which mode each policy, compiler, source folder, environment and pack
// lead to, and what it logs on the way.
#include "ShaderTestSupport.h"
#include "Support/FileTestSupport.h"

#include <cstdlib>

using namespace shader_test;
using shaders::ShaderPackPolicy;
using shaders::ShaderSystemHost;

namespace {

// Loading this path fails, which is how a test gets a host without a compiler. The failure shows
// up on stderr, not in the log.
constexpr const char* kNoLibrary = "/nonexistent/libshadercompiler.so";

// A valid one-variant pack, as the file holds it.
std::string PackBytes(bool withEntry)
{
    shaders::CookedShaderPack pack;
    // BehindThePackOnlyWhatItLacksCompiles repeats these bytes as `cooked` and compares them with
    // what the device received, so the two arrays must change together.
    const uint8_t code[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}; // a SPIR-V header
    // The mask is declared in both cases. Without the entry the result is still a well-formed pack
    // that names p but holds no variant, which the host refuses with "it holds no variants".
    pack.AddDeclaredMask(u8"p", ShaderStage::Pixel, ShaderFlags::None);
    if (withEntry)
        pack.Add(u8"p", ShaderStage::Pixel, ShaderFlags::None, shaders::CookedShaderFormat::SpirV, {code, sizeof code});
    core::MemoryStream stream(core::DefaultAllocator());
    // EXPECT and not ASSERT, because a fatal assertion returns void and this function returns a
    // string.
    EXPECT_EQ(pack.Write(stream), core::ErrorCode::Ok);
    // The size is passed explicitly because the bytes contain zeros, at which a plain C string
    // would end. The copy also outlives the stream.
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

// Null removes the variable, while an empty string leaves it set but empty. The policy table has a
// row for each.
void SetPackOption(const char* value)
{
    if (value)
        ::setenv("OPTION_USE_SHADER_PACK", value, 1);
    else
        ::unsetenv("OPTION_USE_SHADER_PACK");
}

// One complete start of a host: the constructor builds the files, device and environment, calls
// Initialize once and keeps its result and stderr output for the checks. A null option or pack
// pointer means that the variable or file does not exist.
struct HostRun
{
    HostRun(bool compiler, bool sources, const char* option, const std::string* pack,
            ShaderPackPolicy policy = ShaderPackPolicy::Auto, rhi::GraphicsApi api = rhi::GraphicsApi::Vulkan,
            rhi::ShaderFormat preferred = rhi::ShaderFormat::SpirV, const std::string* webGpuPack = nullptr)
    {
        // The API and the preferred format decide which pack the host may read, so they are set
        // before Initialize sees the device.
        device.api = api;
        device.SetPreferredShaderFormat(preferred);
        // The source has the same name and stage as the pack's only variant, so a request for p
        // can be met from either side.
        if (sources)
            files.files["Shaders/p.ps.hlsl"] = PixelShader("");
        if (pack)
            files.files["Shaders/shaders.dpak"] = *pack;
        if (webGpuPack)
            files.files["Shaders/shaders.webgpu.dpak"] = *webGpuPack;
        // The environment belongs to the whole process. The option is set just for the Initialize
        // call and removed after it, so that no row or later test inherits it.
        SetPackOption(option);
        host.SetCompilerLibraryPath(View(compiler ? SHADER_COMPILER_LIBRARY : kNoLibrary));
        ::testing::internal::CaptureStderr();
        // The capture spans Initialize alone, so stderrText holds nothing that later GetVariant
        // calls print. It also has to end here, since googletest allows one stderr capture at a
        // time.
        ready = host.Initialize(device, files, policy);
        stderrText = ::testing::internal::GetCapturedStderr();
        SetPackOption(nullptr);
    }

    // Members are built in this order before the constructor body runs, so the log exists when
    // Initialize writes to it. They are destroyed in reverse, so the host goes before the log,
    // device and files it worked with.
    MemoryFileSystem files;
    RecordingDevice device;
    RhiLog log;
    ShaderSystemHost host{core::DefaultAllocator()};
    bool ready = false;
    std::string stderrText;
};

} // namespace

// Each row is one HostRun with the default Auto policy on a Vulkan device. The expected mode then
// drives the checks on readiness, provider, variant count and log lines.
TEST(ShaderSystemHost, TheAutoPolicyPicksTheModeFromCompilerSourcesOptionAndPack)
{
    const std::string pack = PackBytes(true);
    const std::string empty = PackBytes(false);
    const std::string garbage = "DSPK garbage";
    // The outcomes as this test sees them. PackWithCompiler does not tell whether sources exist;
    // the provider check combines it with the row's `sources`.
    enum Mode
    {
        CompileWithFolder,
        CompileWithoutFolder,
        PackWithCompiler,
        PackOnly,
        None
    };
    struct Case
    {
        bool compiler;
        bool sources;
        const char* option;
        const std::string* pack;
        Mode mode;
        // Whether the "falling back" line is expected. It appears when the option is set but the
        // pack is unusable, and also without the option when a compiler has neither sources nor a
        // pack. A missing or damaged pack with sources and no option stays free of it.
        bool fallbackError;
    };
    const Case cases[] = {
        // A usable pack is taken even with sources and a compiler; the sources stand behind it.
        {true, true, nullptr, &pack, PackWithCompiler, false},
        {true, true, "", &pack, PackWithCompiler, false},
        {true, true, nullptr, nullptr, CompileWithFolder, false}, // no pack: compile mode, quietly
        {true, true, nullptr, &garbage, CompileWithFolder, false},
        {true, true, "1", &pack, PackWithCompiler, false},
        {true, true, "0", &pack, PackWithCompiler, false}, // the value is never examined
        {true, true, "1", nullptr, CompileWithFolder, true},
        {true, true, "1", &empty, CompileWithFolder, true}, // an empty pack is no pack
        {true, true, "1", &garbage, CompileWithFolder, true},
        {true, false, nullptr, &pack, PackWithCompiler, false},
        {true, false, nullptr, nullptr, CompileWithoutFolder, true},
        {false, true, nullptr, &pack, PackOnly, false},
        {false, false, "1", &pack, PackOnly, false},
        {false, true, nullptr, nullptr, None, false},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        // Counted up before use, so row 1 in a failure message is the first case.
        ++row;
        HostRun run(c.compiler, c.sources, c.option, c.pack);
        const std::string log = run.log.All();
        EXPECT_EQ(run.ready, c.mode != None) << row << "\n" << log;
        EXPECT_EQ(run.host.IsReady(), c.mode != None) << row;
        EXPECT_EQ(run.host.UsingPack(), c.mode == PackWithCompiler || c.mode == PackOnly) << row;
        // PackBytes(true) stores exactly one variant, so the count is 1 in either pack mode and 0
        // otherwise.
        EXPECT_EQ(run.host.PackVariantCount(), run.host.UsingPack() ? 1u : 0u) << row;
        // A provider needs both a compiler and sources. The row with sources and a pack but no
        // compiler expects null, since there would be nothing to compile them with.
        EXPECT_EQ(run.host.Provider() != nullptr, c.mode == CompileWithFolder || (c.mode == PackWithCompiler && c.sources))
            << row;
        EXPECT_EQ(run.log.Count("pack mode requested but no usable Shaders/shaders.dpak in the data root - falling "
                                "back to dev compilation"),
                  c.fallbackError ? 1u : 0u)
            << row << "\n" << log;
        // The row with a compiler but neither sources nor pack gets this line as well as the
        // fallback line above.
        EXPECT_EQ(run.log.Count("E ShaderSystemHost: no Shaders/ folder in the data root - only explicitly "
                                "registered shaders will resolve"),
                  c.mode == CompileWithoutFolder ? 1u : 0u)
            << row << "\n" << log;
        if (c.mode == PackWithCompiler)
        {
            EXPECT_EQ(run.log.Count("I ShaderSystemHost: cooked shader pack (1 variants) - registered sources still "
                                    "compile"),
                      1u)
                << row << "\n" << log;
        }
        if (c.mode == PackOnly)
        {
            // This text is also the beginning of the line logged when a compiler stands behind the
            // pack, so the next check rules out the longer form.
            EXPECT_EQ(run.log.Count("I ShaderSystemHost: cooked shader pack (1 variants)"), 1u) << row << log;
            EXPECT_EQ(run.log.Count("still compile"), 0u) << row;
        }
        if (!c.compiler)
        {
            EXPECT_NE(run.stderrText.find("foundation.shaders: dlopen(libshadercompiler.so) failed"), std::string::npos)
                << run.stderrText;
        }
        // CompileWithoutFolder is left out because p has no source there and could not resolve.
        if (c.mode == CompileWithFolder)
        {
            EXPECT_NE(run.host.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None), nullptr) << row;
        }
        if (c.mode == PackOnly || c.mode == PackWithCompiler)
        {
            // Both pointers are null when the host has no provider, so this holds for PackOnly and
            // for a compiler without sources too.
            EXPECT_EQ(run.host.System()->SourceProvider(), run.host.Provider()) << row;
            EXPECT_NE(run.host.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None), nullptr) << row;
        }
    }
}

// With the sources behind the pack, the pack's variants are taken as they are and only what the
// pack lacks compiles.
TEST(ShaderSystemHost, BehindThePackOnlyWhatItLacksCompiles)
{
    MemoryFileSystem files;
    files.files["Shaders/shaders.dpak"] = PackBytes(true);
    files.files["Shaders/p.ps.hlsl"] = PixelShader("");
    // q exists only as a source, while p exists both as a source and in the pack.
    files.files["Shaders/q.ps.hlsl"] = PixelShader("");
    RecordingDevice device;
    RhiLog log;
    ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(View(SHADER_COMPILER_LIBRARY));
    ASSERT_TRUE(host.Initialize(device, files, ShaderPackPolicy::Auto));
    ASSERT_TRUE(host.UsingPack());
    ASSERT_NE(host.Provider(), nullptr);
    const uint8_t cooked[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_NE(host.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    // p.ps.hlsl is present and would compile, so equality with the cooked bytes shows that the
    // variant came from the pack.
    EXPECT_EQ(device.lastCode, std::vector<uint8_t>(cooked, cooked + sizeof cooked)) << "the pack's variant";
    EXPECT_EQ(device.created, 1);

    // A shader the pack does not hold compiles from its source, with no word about the pack.
    log.lines.clear();
    ASSERT_NE(host.GetVariant(u8"q", ShaderStage::Pixel, ShaderFlags::None), nullptr) << log.All();
    // The pack's code is just a header of 20 bytes, so anything longer must have come from the
    // compiler.
    EXPECT_GT(device.lastCode.size(), sizeof cooked);
    // The lines were cleared before the request because Initialize itself logs a line containing
    // "pack", which would be counted here.
    EXPECT_EQ(log.Count("pack"), 0u) << log.All();
}

// A pack the host cannot take is one Warning naming the pack and the field it failed at, before
// the host falls back to compiling.
TEST(ShaderSystemHost, ARefusedPackIsOneWarningNamingTheField)
{
    std::string versionThree = PackBytes(true);
    // Changing the byte at offset 4 makes the host read version 3. The rest of the pack stays
    // valid, so the version is the only ground for refusing it.
    versionThree[4] = 3;
    const std::string emptyPack = PackBytes(false);
    const std::string notAPack = "not a pack at all";
    const struct
    {
        const std::string* pack;
        const char* why;
    } cases[] = {
        {&versionThree, "its version is 3, not 2"},
        {&emptyPack, "it holds no variants"},
        {&notAPack, "its magic is not a shader pack's"},
    };
    for (const auto& c : cases)
    {
        // Created before the HostRun so that it records what Initialize logs. Its entries keep
        // level, category and message apart, which the filter below needs.
        test::LogRecorder log;
        HostRun run(true, true, nullptr, c.pack, ShaderPackPolicy::Pack);
        EXPECT_FALSE(run.host.UsingPack()) << c.why;
        // Warnings of every category are collected and the whole list is compared, so a second
        // warning fails the test as much as a wrong text. The first row expects "Shaders: the
        // cooked shader pack 'Shaders/shaders.dpak' is refused: its version is 3, not 2".
        std::vector<std::string> warnings;
        for (const test::LogRecorder::Entry& entry : log.entries)
            if (entry.level == core::LogLevel::Warning)
                warnings.push_back(entry.category + ": " + entry.message);
        EXPECT_EQ(warnings, std::vector<std::string>{std::string("Shaders: the cooked shader pack 'Shaders/shaders.dpak' "
                                                                 "is refused: ") +
                                                     c.why});
    }
}

TEST(ShaderSystemHost, ExplicitPoliciesAndTheEmptyHost)
{
    {
        // A host that was never initialised must answer queries with null, zero or false.
        ShaderSystemHost host(core::DefaultAllocator());
        EXPECT_EQ(host.System(), nullptr);
        EXPECT_EQ(host.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        EXPECT_EQ(host.PackVariantCount(), 0u);
        EXPECT_FALSE(host.UsingPack());
    }
    const std::string pack = PackBytes(true);
    // CompileOnly never opens the pack, even when asked for it.
    {
        HostRun run(true, true, "1", &pack, ShaderPackPolicy::CompileOnly);
        EXPECT_TRUE(run.ready);
        EXPECT_FALSE(run.host.UsingPack());
        // The in-memory file system records the paths that were opened, so this shows more than
        // UsingPack: the file was not even tried.
        EXPECT_EQ(run.files.opened.count("Shaders/shaders.dpak"), 0u);
        EXPECT_TRUE(run.log.lines.empty()) << run.log.All();
    }
    // Pack with neither compiler nor pack: no system.
    {
        // Sources are present, but without a compiler they cannot give the host a system.
        HostRun run(false, true, nullptr, nullptr, ShaderPackPolicy::Pack);
        EXPECT_FALSE(run.ready);
        EXPECT_EQ(run.host.System(), nullptr);
    }
    // Pack with a compiler and sources takes the pack whatever the option says; unknown policies are Auto.
    {
        HostRun run(true, true, nullptr, &pack, ShaderPackPolicy::Pack);
        EXPECT_TRUE(run.host.UsingPack());
        HostRun other(true, true, "1", &pack, ShaderPackPolicy(7));
        EXPECT_TRUE(other.host.UsingPack());
    }
    // Shutdown empties the host; it can be initialised again.
    {
        HostRun run(true, true, nullptr, nullptr);
        ASSERT_TRUE(run.host.IsReady());
        ASSERT_NE(run.host.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        run.host.Shutdown();
        // The variant requested above left a module on the device, and Shutdown has to destroy it.
        EXPECT_EQ(run.device.live, 0);
        EXPECT_FALSE(run.host.IsReady());
        // The same device and files are used again, and the library path is not set a second time.
        EXPECT_TRUE(run.host.Initialize(run.device, run.files, ShaderPackPolicy::CompileOnly));
    }
}

TEST(ShaderSystemHost, SourcesAreHlslFilesInTheShadersFolder)
{
    struct Case
    {
        std::vector<std::string> files;
        // False makes the file system unable to list a folder. The host then cannot look for
        // shader files and counts an existing Shaders folder as sources.
        bool listable;
        bool sources;
    };
    const Case cases[] = {
        {{}, true, false},
        {{"Shaders/readme.txt"}, true, false},
        {{"Shaders/hlsl", "Shaders/x.hlsl.txt"}, true, false},
        {{"Shaders/sub/a.vs.hlsl"}, true, false}, // in a subfolder
        {{"Shaders/a.hlsl"}, true, true},
        {{"Shaders/c.hlsli"}, true, true},
        {{"Shaders/readme.txt"}, false, true}, // exists, cannot be listed
        {{"Other/a.vs.hlsl"}, false, false},
    };
    for (const Case& c : cases)
    {
        MemoryFileSystem files;
        files.listable = c.listable;
        // The files are empty because names alone decide; no content is looked at.
        for (const std::string& path : c.files)
            files.files[path] = "";
        // The first path labels the row, and the test for an empty list keeps the message from
        // reading an element that is not there.
        EXPECT_EQ(ShaderSystemHost::HasShaderSources(files), c.sources) << (c.files.empty() ? "" : c.files[0]);
    }
    // Only a readme: Auto with a compiler takes the pack.
    const std::string pack = PackBytes(true);
    MemoryFileSystem files;
    files.files["Shaders/readme.txt"] = "";
    files.files["Shaders/shaders.dpak"] = pack;
    RecordingDevice device;
    RhiLog log;
    ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(View(SHADER_COMPILER_LIBRARY));
    ASSERT_TRUE(host.Initialize(device, files, ShaderPackPolicy::Auto));
    EXPECT_TRUE(host.UsingPack());
}

// A WebGPU device cannot take the pack's Vulkan SPIR-V variants (their pipelines would be invalid):
// it compiles at run time whatever the policy, and without the compiler it has no shader system at
// all, which is said once. One that takes WGSL still reads the pack (its WGSL variants).
TEST(ShaderSystemHost, AWebGpuDeviceWithoutTheCompilerIsToldThePackCannotServeIt)
{
    // This pack holds SPIR-V only. The WGSL row therefore checks that the pack is taken and asks
    // for no variant.
    const std::string pack = PackBytes(true);
    const char* line = "E ShaderSystem: the cooked shader pack has no WebGPU variants; WebGPU needs the run-time shader "
                       "compiler";
    constexpr rhi::ShaderFormat SpirV = rhi::ShaderFormat::SpirV, Wgsl = rhi::ShaderFormat::Wgsl;
    const struct
    {
        bool compiler;
        bool sources;
        const char* option;
        ShaderPackPolicy policy;
        rhi::GraphicsApi api;
        rhi::ShaderFormat preferred;
        // How often the line above must appear: once when a WebGPU device that prefers SPIR-V has
        // no compiler, and zero times with a compiler, with WGSL or on Vulkan.
        size_t lines;
        bool ready;
        bool usingPack;
    } rows[] = {
        {false, false, nullptr, ShaderPackPolicy::Auto, rhi::GraphicsApi::WebGpu, SpirV, 1, false, false},
        {false, true, nullptr, ShaderPackPolicy::Pack, rhi::GraphicsApi::WebGpu, SpirV, 1, false, false},
        {true, false, nullptr, ShaderPackPolicy::Auto, rhi::GraphicsApi::WebGpu, SpirV, 0, true, false},
        {true, true, "1", ShaderPackPolicy::Auto, rhi::GraphicsApi::WebGpu, SpirV, 0, true, false},
        {true, true, nullptr, ShaderPackPolicy::Pack, rhi::GraphicsApi::WebGpu, SpirV, 0, true, false},
        {false, false, nullptr, ShaderPackPolicy::Auto, rhi::GraphicsApi::WebGpu, Wgsl, 0, true, true},
        {false, false, nullptr, ShaderPackPolicy::Auto, rhi::GraphicsApi::Vulkan, SpirV, 0, true, true},
    };
    for (const auto& row : rows)
    {
        // The last argument is left out, so no WebGPU pack file exists in these rows.
        HostRun run(row.compiler, row.sources, row.option, &pack, row.policy, row.api, row.preferred);
        const std::string name = std::string(row.compiler ? "compiler" : "no compiler") +
                                 (row.sources ? ", sources" : "") + (row.option ? ", option" : "") + ", policy " +
                                 std::to_string(unsigned(row.policy)) + ", api " + std::to_string(unsigned(row.api)) +
                                 ", format " + std::to_string(unsigned(row.preferred));
        EXPECT_EQ(run.log.Count(line), row.lines) << name << "\n" << run.log.All();
        EXPECT_EQ(run.ready, row.ready) << name;
        EXPECT_EQ(run.host.UsingPack(), row.usingPack) << name;
        EXPECT_EQ(run.host.System() != nullptr, row.ready) << name;
    }
}

// WebGPU's own pack (its variants cooked with the WebGPU options) serves a WebGPU device that takes
// SPIR-V as the main pack serves Vulkan: with or without the compiler, by the same policy; the main
// pack beside it is never read for it. A damaged WebGPU pack is refused with a Warning naming it.
TEST(ShaderSystemHost, AWebGpuDeviceReadsItsOwnPack)
{
    const std::string pack = PackBytes(true);
    const std::string garbage = "DSPK garbage";
    // This line must stay away in all rows, even for a damaged WebGPU pack without a compiler,
    // where the refusal warning explains the failure instead.
    const char* noVariants = "E ShaderSystem: the cooked shader pack has no WebGPU variants; WebGPU needs the run-time "
                             "shader compiler";
    const std::string refused = "the cooked shader pack 'Shaders/shaders.webgpu.dpak' is refused";
    const struct
    {
        bool compiler;
        bool sources;
        ShaderPackPolicy policy;
        const std::string* webGpuPack;
        bool ready;
        bool usingPack;
        size_t refusedLines;
    } rows[] = {
        {false, false, ShaderPackPolicy::Auto, &pack, true, true, 0},
        {true, true, ShaderPackPolicy::Auto, &pack, true, true, 0},
        {true, true, ShaderPackPolicy::Pack, &pack, true, true, 0},
        {true, true, ShaderPackPolicy::CompileOnly, &pack, true, false, 0},
        {true, true, ShaderPackPolicy::Auto, &garbage, true, false, 1},
        {false, false, ShaderPackPolicy::Auto, &garbage, false, false, 1},
    };
    for (const auto& row : rows)
    {
        test::LogRecorder log;
        // The main pack is valid in each row. When the WebGPU pack is garbage, usingPack must
        // still be false, which shows that the main pack does not step in for it.
        HostRun run(row.compiler, row.sources, nullptr, &pack, row.policy, rhi::GraphicsApi::WebGpu,
                    rhi::ShaderFormat::SpirV, row.webGpuPack);
        const std::string name = std::string(row.compiler ? "compiler" : "no compiler") + ", policy " +
                                 std::to_string(unsigned(row.policy)) +
                                 (row.webGpuPack == &garbage ? ", damaged pack" : ", pack");
        EXPECT_EQ(run.ready, row.ready) << name << "\n" << run.log.All();
        EXPECT_EQ(run.host.UsingPack(), row.usingPack) << name;
        EXPECT_EQ(run.host.PackVariantCount(), row.usingPack ? 1u : 0u) << name;
        EXPECT_EQ(run.log.Count(noVariants), 0u) << name << "\n" << run.log.All();
        size_t refusals = 0;
        // Each comparison adds 0 or 1. find() == 0 requires the message to start with the refusal
        // text, so the reason after it may vary.
        for (const test::LogRecorder::Entry& entry : log.entries)
            refusals += entry.level == core::LogLevel::Warning && entry.category == "Shaders" &&
                        entry.message.find(refused) == 0;
        EXPECT_EQ(refusals, row.refusedLines) << name;
    }
    // A Vulkan device never reads the WebGPU pack, even alone.
    HostRun vulkan(false, false, nullptr, nullptr, ShaderPackPolicy::Auto, rhi::GraphicsApi::Vulkan,
                   rhi::ShaderFormat::SpirV, &pack);
    // The WebGPU pack is the only file in this run and there is no compiler, so being ready could
    // only mean that the host had read it.
    EXPECT_FALSE(vulkan.ready);
    EXPECT_FALSE(vulkan.host.UsingPack());
}
