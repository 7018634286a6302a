// The shader system with the real compiler library: canonical flags, registered sources, pack
// mode and its reports, versions, reloads, per-API options and the remembered compile failures.
#include "ShaderTestSupport.h"
#include "Support/FileTestSupport.h"

#include "Foundation/Vfs/NativeFileSystem.h"

#include <cstring>
#include <functional>

using namespace shader_test;
using shaders::CookedShaderFormat;
using shaders::CookedShaderPack;
using shaders::ShaderSystem;

namespace {

constexpr uint32_t kSpirv13 = 0x00010300u;
constexpr uint32_t kSpirv16 = 0x00010600u;

// A compile-mode system over an in-memory "Shaders" folder.
struct CompileMode
{
    explicit CompileMode(rhi::GraphicsApi api = rhi::GraphicsApi::Vulkan) : device(api), system(*compiler.compiler, device)
    {
        (void)provider.Initialize(files, u8"Shaders"); // no folder yet: the tests fill it and rescan
        system.SetSourceProvider(&provider);
        system.SetIncludeResolver(&provider);
    }
    void Reinitialize() { EXPECT_EQ(provider.Initialize(files, u8"Shaders"), core::ErrorCode::Ok); }
    // The provider's 60th poll: the one that reaches the change source.
    uint32_t PumpUntilPolled()
    {
        uint32_t changed = 0;
        for (uint32_t call = 1; call <= shaders::FileShaderSourceProvider::kPollInterval; ++call)
            changed += system.PumpReloads();
        return changed;
    }

    CompilerHandle compiler;
    MemoryFileSystem files;
    shaders::FileShaderSourceProvider provider{core::DefaultAllocator()};
    RecordingDevice device;
    ShaderSystem system;
};

} // namespace

TEST(ShaderSystem, CanonicalFlagsShareOneModuleAcrossRequestsTheSourceIgnores)
{
    struct Case
    {
        const char* directive;
        uint32_t requests[3];
        bool sameModule[3]; // as the module of the first request
    };
    // "SKINNED" declared: 1 and 257 meet at 1; 256 meets the flags-0 module. No directive: every
    // request compiles with flags 0.
    const Case cases[] = {
        {"SKINNED", {1, 257, 256}, {true, true, false}},
        {"", {0, 257, 1024}, {true, true, true}},
    };
    for (const Case& c : cases)
    {
        CompileMode mode;
        mode.files.files["Shaders/p.ps.hlsl"] = PixelShader(c.directive);
        mode.Reinitialize();
        rhi::ShaderModule* first = mode.system.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags(c.requests[0]));
        ASSERT_NE(first, nullptr) << c.directive;
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(mode.system.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags(c.requests[i])) == first,
                      c.sameModule[i])
                << c.directive << " request " << c.requests[i];
        if (c.directive[0] != 0)
        {
            EXPECT_EQ(mode.system.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags(256)),
                      mode.system.GetVariant(u8"p", ShaderStage::Pixel, ShaderFlags::None));
        }
        // Fetched once, compiled once per canonical set.
        EXPECT_EQ(mode.files.opened.count("Shaders/p.ps.hlsl"), 1u);
        EXPECT_EQ(uint64_t(mode.device.created), mode.system.VariantCount());
        EXPECT_EQ(mode.system.VariantCount(), c.directive[0] != 0 ? 2u : 1u);
    }
}

TEST(ShaderSystem, RegisteredSourcesCompileEachRequestedFlagSetAndNeedNoProvider)
{
    CompilerHandle compiler;
    RecordingDevice device;
    ShaderSystem system(*compiler.compiler, device);
    system.RegisterSource(u8"r", ShaderStage::Pixel, View(PixelShader("SKINNED")));
    rhi::ShaderModule* plain = system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::None);
    rhi::ShaderModule* instanced = system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::Instanced);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(instanced, nullptr);
    EXPECT_NE(plain, instanced); // the directive of a registered text is not read
    EXPECT_EQ(system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::Instanced), instanced);
    EXPECT_EQ(device.created, 2);
    // Nothing registered for the vertex stage and no provider: null, silently.
    RhiLog log;
    EXPECT_EQ(system.GetVariant(u8"r", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST(ShaderSystem, PackMissesAreLoggedOnceWithWhatThePackHas)
{
    CookedShaderPack pack;
    const uint8_t code[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}; // a SPIR-V header
    pack.Add(u8"lit", ShaderStage::Pixel, ShaderFlags::Skinned, CookedShaderFormat::SpirV, {code, sizeof code});
    pack.Add(u8"lit", ShaderStage::Pixel, ShaderFlags::None, CookedShaderFormat::SpirV, {code, sizeof code});
    pack.Add(u8"lit", ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV, {code, sizeof code});
    pack.AddDeclaredMask(u8"lit", ShaderStage::Pixel, ShaderFlags::Skinned);

    RecordingDevice spirv;
    ShaderSystem found(spirv);
    found.SetCookedPack(&pack);
    rhi::ShaderModule* module = found.GetVariant(u8"lit", ShaderStage::Pixel, ShaderFlags::Skinned | ShaderFlags::Wind);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(found.GetVariant(u8"lit", ShaderStage::Pixel, ShaderFlags::Skinned), module);
    EXPECT_EQ(spirv.lastCode, std::vector<uint8_t>(code, code + sizeof code));
    EXPECT_EQ(spirv.created, 1);

    // A device that prefers WGSL finds nothing: one error and the pack's entries of that stage.
    RecordingDevice wgsl(rhi::GraphicsApi::WebGpu, rhi::ShaderFormat::Wgsl);
    ShaderSystem missing(wgsl);
    missing.SetCookedPack(&pack);
    RhiLog log;
    EXPECT_EQ(missing.GetVariant(u8"lit", ShaderStage::Pixel, ShaderFlags(257)), nullptr);
    EXPECT_EQ(missing.GetVariant(u8"lit", ShaderStage::Pixel, ShaderFlags(257)), nullptr);
    ASSERT_EQ(log.lines.size(), 3u) << log.All();
    EXPECT_EQ(log.lines[0], "E Cooked shader variant missing from the pack (a cook-coverage bug): 'lit' stage 1 "
                            "canon-flags 1 (requested 257, declaredMask 1, lookup format 2)");
    EXPECT_EQ(log.lines[1], "E     pack has: flags 1 format 0");
    EXPECT_EQ(log.lines[2], "E     pack has: flags 0 format 0");
    // Another canonical set is another report.
    EXPECT_EQ(missing.GetVariant(u8"lit", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    EXPECT_EQ(log.Count("canon-flags 0 (requested 0"), 1u);

    // A shader or stage the pack holds nothing of was not cooked for the game, which is no gap in
    // the cook: one Warning per shader and stage, whatever the flags.
    {
        test::LogRecorder warnings;
        const size_t before = log.lines.size();
        EXPECT_EQ(found.GetVariant(u8"vg", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        EXPECT_EQ(found.GetVariant(u8"vg", ShaderStage::Pixel, ShaderFlags::Skinned), nullptr);
        EXPECT_EQ(found.GetVariant(u8"lit", ShaderStage::Compute, ShaderFlags::None), nullptr);
        EXPECT_EQ(log.lines.size(), before) << log.All();
        std::vector<std::string> lines;
        for (const test::LogRecorder::Entry& entry : warnings.entries)
            lines.push_back(std::string(entry.level == core::LogLevel::Warning ? "Warning " : "other ") + entry.category +
                            ": " + entry.message);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Warning Shaders: the cooked shader pack holds no pixel stage of 'vg': the game did not cook it",
                             "Warning Shaders: the cooked shader pack holds no compute stage of 'lit': the game did not "
                             "cook it"}));
    }

    // A refused module is not cached and not logged: the next request tries again.
    RecordingDevice refusing;
    refusing.refuse = true;
    ShaderSystem retried(refusing);
    retried.SetCookedPack(&pack);
    log.lines.clear();
    EXPECT_EQ(retried.GetVariant(u8"lit", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    EXPECT_EQ(retried.GetVariant(u8"lit", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    EXPECT_EQ(refusing.created, 2);
    EXPECT_TRUE(log.lines.empty()) << log.All();
}

// Pack code is outside input: empty or foreign code never reaches the device, and each refusal
// is one line naming the variant. WGSL entries are not SPIR-V and go through unread.
TEST(ShaderSystem, PackCodeThatIsNotSpirVIsRefusedBeforeTheDevice)
{
    const uint8_t header[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t foreign[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const uint8_t wgsl[] = {'f', 'n', ' ', 'm'};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> code;
    };
    const Case cases[] = {
        {"empty", {}},
        {"the magic number alone", {header, header + 4}},
        {"not a whole number of words", {header, header + 19}},
        {"no magic number", {foreign, foreign + sizeof foreign}},
    };
    for (const Case& c : cases)
    {
        CookedShaderPack pack;
        pack.Add(u8"bad", ShaderStage::Pixel, ShaderFlags::None, CookedShaderFormat::SpirV,
                 {c.code.data(), c.code.size()});
        RecordingDevice device;
        ShaderSystem system(device);
        system.SetCookedPack(&pack);
        RhiLog log;
        EXPECT_EQ(system.GetVariant(u8"bad", ShaderStage::Pixel, ShaderFlags::None), nullptr) << c.what;
        EXPECT_EQ(device.created, 0) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what << log.All();
        EXPECT_EQ(log.lines[0], "E Shader variant 'bad' stage 1 refused: its " + std::to_string(c.code.size()) +
                                    " bytes of code are not SPIR-V")
            << c.what;
    }
    CookedShaderPack pack;
    pack.Add(u8"web", ShaderStage::Pixel, ShaderFlags::None, CookedShaderFormat::Wgsl, {wgsl, sizeof wgsl});
    RecordingDevice web(rhi::GraphicsApi::WebGpu, rhi::ShaderFormat::Wgsl);
    ShaderSystem system(web);
    system.SetCookedPack(&pack);
    EXPECT_NE(system.GetVariant(u8"web", ShaderStage::Pixel, ShaderFlags::None), nullptr);
}

// The interface pipeline layouts are built from: the sets a module binds and its push-constant
// bytes, read from the compiled code of the engine's own "unlit" and "forward" shaders.
TEST(ShaderSystem, TheInterfaceOfACompiledVariantComesFromItsCode)
{
    CompilerHandle compiler;
    RecordingDevice device;
    ShaderSystem system(*compiler.compiler, device);
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    shaders::FileShaderSourceProvider provider(core::DefaultAllocator());
    ASSERT_EQ(provider.Initialize(data, u8"Shaders"), core::ErrorCode::Ok);
    system.SetSourceProvider(&provider);
    system.SetIncludeResolver(&provider);
    struct Case
    {
        const char8_t* name;
        ShaderStage stage;
        uint32_t sets;
        uint32_t pushBytes;
    };
    const Case cases[] = {
        {u8"unlit", ShaderStage::Vertex, 0x0u, 64},
        {u8"unlit", ShaderStage::Pixel, 0x1u, 0},
        {u8"forward", ShaderStage::Vertex, 0x7u, 0},
        {u8"forward", ShaderStage::Pixel, 0xDu, 0},
        {u8"tonemap", ShaderStage::Pixel, 0x1u, 80},
    };
    for (const Case& c : cases)
    {
        rhi::ShaderModule* module = system.GetVariant(c.name, c.stage, ShaderFlags::None);
        ASSERT_NE(module, nullptr) << test::Std(c.name);
        const shaders::ShaderInterface shader = system.InterfaceOf(module);
        EXPECT_EQ(shader.descriptorSets, c.sets) << test::Std(c.name) << " stage " << int(c.stage);
        EXPECT_EQ(shader.pushConstantBytes, c.pushBytes) << test::Std(c.name) << " stage " << int(c.stage);
    }
    // A module the system does not cache has no interface recorded.
    EXPECT_EQ(system.InterfaceOf(nullptr).pushConstantBytes, 0u);
    // Truncated code ends the scan without reading past it.
    const uint8_t header[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 9, 0};
    EXPECT_EQ(shaders::ReflectShaderInterface(header, sizeof header).descriptorSets, 0u);
}

TEST(ShaderSystem, RegisteredSourcesInPackModeCompileOnlyWithACompiler)
{
    CookedShaderPack pack;
    const uint8_t code[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}; // a SPIR-V header
    pack.Add(u8"other", ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV, {code, sizeof code});

    RecordingDevice device;
    ShaderSystem compilerFree(device);
    compilerFree.SetCookedPack(&pack);
    compilerFree.RegisterSource(u8"custom", ShaderStage::Vertex, View(kVertexShader));
    RhiLog log;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(compilerFree.GetVariant(u8"custom", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    ASSERT_EQ(log.lines.size(), 1u) << log.All();
    EXPECT_EQ(log.lines[0], "E Registered shader source 'custom' (stage 0) cannot be compiled in compiler-free pack "
                            "mode - cook it or ship a compiler");

    CompilerHandle compiler;
    ShaderSystem withCompiler(*compiler.compiler, device);
    withCompiler.SetCookedPack(&pack);
    withCompiler.RegisterSource(u8"custom", ShaderStage::Vertex, View(kVertexShader));
    EXPECT_NE(withCompiler.GetVariant(u8"custom", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    rhi::ShaderModule* cooked = withCompiler.GetVariant(u8"other", ShaderStage::Vertex, ShaderFlags::None);
    EXPECT_NE(cooked, nullptr); // from the pack
    EXPECT_EQ(device.lastCode, std::vector<uint8_t>(code, code + sizeof code));
    // A text registered for a name already resolved from the pack takes over once the name is
    // invalidated, as the shader factory does; until then the cached module stays.
    withCompiler.RegisterSource(u8"other", ShaderStage::Vertex, View(kVertexShader));
    EXPECT_EQ(withCompiler.GetVariant(u8"other", ShaderStage::Vertex, ShaderFlags::None), cooked);
    EXPECT_EQ(withCompiler.InvalidateShader(u8"other"), 1u);
    rhi::ShaderModule* compiled = withCompiler.GetVariant(u8"other", ShaderStage::Vertex, ShaderFlags::None);
    EXPECT_NE(compiled, nullptr);
    EXPECT_NE(device.lastCode, std::vector<uint8_t>(code, code + sizeof code));
}

TEST(ShaderSystem, VersionsCountInvalidationsAndReloadsDropTextsAndModules)
{
    CompileMode mode;
    EXPECT_EQ(mode.system.Version(u8"a"), 0u);
    EXPECT_EQ(mode.system.InvalidateShader(u8"a"), 0u); // nothing cached: the version still rises
    EXPECT_EQ(mode.system.Version(u8"a"), 1u);
    mode.system.InvalidateShader(u8"a");
    EXPECT_EQ(mode.system.Version(u8"a"), 2u);

    // Without a provider a pump does nothing.
    RecordingDevice device;
    ShaderSystem bare(*mode.compiler.compiler, device);
    EXPECT_EQ(bare.PumpReloads(), 0u);

    mode.files.files["Shaders/a.vs.hlsl"] = kVertexShader;
    mode.files.files["Shaders/a.ps.hlsl"] = PixelShader("SKINNED");
    mode.Reinitialize();
    ASSERT_NE(mode.system.GetVariant(u8"a", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    ASSERT_NE(mode.system.GetVariant(u8"a", ShaderStage::Pixel, ShaderFlags::Skinned), nullptr);
    EXPECT_EQ(mode.device.live, 2);
    mode.files.opened.clear();

    mode.files.changes.queued = {"Shaders/a.ps.hlsl"};
    EXPECT_EQ(mode.PumpUntilPolled(), 1u);
    EXPECT_EQ(mode.device.live, 0); // both stages' modules
    EXPECT_EQ(mode.system.Version(u8"a"), 3u);
    ASSERT_NE(mode.system.GetVariant(u8"a", ShaderStage::Vertex, ShaderFlags::None), nullptr);
    EXPECT_EQ(mode.files.opened.count("Shaders/a.vs.hlsl"), 1u); // the text was fetched again
    EXPECT_EQ(mode.device.created, 3);

    // A registered source of a reloaded name goes too; the file's text takes its place.
    mode.system.RegisterSource(u8"a", ShaderStage::Pixel, View(kBrokenShader));
    mode.files.changes.queued = {"Shaders/a.vs.hlsl"};
    EXPECT_EQ(mode.PumpUntilPolled(), 1u);
    EXPECT_NE(mode.system.GetVariant(u8"a", ShaderStage::Pixel, ShaderFlags::None), nullptr);

    mode.system.DestroyAll();
    EXPECT_EQ(mode.device.live, 0);
    EXPECT_EQ(mode.system.Version(u8"a"), 4u);
}

TEST(ShaderSystem, OptionsFollowTheDevicesApi)
{
    struct Case
    {
        rhi::GraphicsApi api;
        shaders::ShaderTarget target;
        const char* env;
        uint32_t spaces;
        uint32_t shiftT;
    };
    const Case cases[] = {
        {rhi::GraphicsApi::Vulkan, shaders::ShaderTarget::SpirV, "vulkan1.3", 4, 100},
        {rhi::GraphicsApi::Null, shaders::ShaderTarget::SpirV, "vulkan1.3", 4, 100},
        {rhi::GraphicsApi::WebGpu, shaders::ShaderTarget::SpirV, "vulkan1.1", 4, 100},
        {rhi::GraphicsApi::D3D12, shaders::ShaderTarget::Dxil, "vulkan1.3", 1, 0},
    };
    for (const Case& c : cases)
    {
        core::Array<shaders::ShaderDefine> defines;
        defines.PushBack(shaders::ShaderDefine{u8"SKINNED", u8"1"});
        const shaders::CompileOptions options = ShaderSystem::OptionsFor(c.api, u8"x", defines, nullptr);
        // The variant's own defines stay first; only WebGPU adds its define.
        ASSERT_EQ(options.defines.Size(), c.api == rhi::GraphicsApi::WebGpu ? 2u : 1u);
        EXPECT_EQ(test::Std(options.defines[0].name), "SKINNED");
        if (c.api == rhi::GraphicsApi::WebGpu)
        {
            EXPECT_EQ(test::Std(options.defines[1].name), "WEBGPU");
        }
        EXPECT_EQ(ShaderSystem::TargetFor(c.api), c.target);
        EXPECT_EQ(test::Std(options.spirvTargetEnv), c.env);
        EXPECT_EQ(options.shiftSpaceCount, c.spaces);
        EXPECT_EQ(options.shiftT, c.shiftT);
        EXPECT_EQ(options.shiftS, c.shiftT == 0 ? 0u : 300u);
        EXPECT_EQ(options.shiftU, c.shiftT == 0 ? 0u : 200u);
        EXPECT_EQ(options.shiftB, 0u);
        EXPECT_EQ(test::Std(options.shaderModel), "6_0");
        EXPECT_EQ(options.optimizationLevel, 3);
        EXPECT_FALSE(options.rowMajor);
        EXPECT_FALSE(options.preserveInterface);
    }
    core::Array<shaders::ShaderDefine> noDefines;
    EXPECT_TRUE(ShaderSystem::OptionsFor(rhi::GraphicsApi::Vulkan, u8"// preserve-interface", noDefines, nullptr)
                    .preserveInterface);

    // The real modules: SPIR-V 1.6 for Vulkan and the null device, 1.3 for WebGPU; a D3D12 device
    // asks for code this compiler does not make.
    const std::pair<rhi::GraphicsApi, uint32_t> versions[] = {
        {rhi::GraphicsApi::Vulkan, kSpirv16}, {rhi::GraphicsApi::Null, kSpirv16}, {rhi::GraphicsApi::WebGpu, kSpirv13}};
    CompilerHandle compiler;
    for (const auto& [api, version] : versions)
    {
        RecordingDevice device(api);
        ShaderSystem system(*compiler.compiler, device);
        rhi::ShaderModule* module = system.Compile(View(kVertexShader), ShaderStage::Vertex, ShaderFlags::None);
        ASSERT_NE(module, nullptr);
        device.DestroyShaderModule(module); // Compile caches nothing
        ASSERT_GE(device.lastCode.size(), 8u);
        uint32_t word = 0;
        std::memcpy(&word, device.lastCode.data() + 4, 4);
        EXPECT_EQ(word, version) << int(api);
    }
    RecordingDevice d3d(rhi::GraphicsApi::D3D12);
    ShaderSystem system(*compiler.compiler, d3d);
    RhiLog log;
    EXPECT_EQ(system.Compile(View(kVertexShader), ShaderStage::Vertex, ShaderFlags::None), nullptr);
    EXPECT_EQ(log.Count("E Shader variant compile failed: ShaderTarget Dxil is not supported"), 1u) << log.All();
}

// A broken source is compiled and logged once, not on every draw; fixing the file (reported by
// the 60th poll), registering or invalidating the name brings the next attempt.
TEST(ShaderSystem, AFailedCompileIsRememberedUntilTheNameChanges)
{
    CompileMode mode;
    mode.files.files["Shaders/broken.ps.hlsl"] = kBrokenShader;
    mode.Reinitialize();
    RhiLog log;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mode.system.GetVariant(u8"broken", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    EXPECT_EQ(log.Count("E Shader variant compile failed: "), 1u) << log.All();
    EXPECT_EQ(log.lines.size(), 1u) << log.All();
    EXPECT_EQ(log.lines[0].find('\n'), std::string::npos); // the compiler's lines escaped into one

    mode.files.files["Shaders/broken.ps.hlsl"] = PixelShader("");
    mode.files.changes.queued = {"Shaders/broken.ps.hlsl"};
    for (uint32_t call = 1; call < shaders::FileShaderSourceProvider::kPollInterval; ++call)
    {
        EXPECT_EQ(mode.system.PumpReloads(), 0u);
        EXPECT_EQ(mode.system.GetVariant(u8"broken", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    }
    EXPECT_EQ(mode.system.PumpReloads(), 1u);
    EXPECT_NE(mode.system.GetVariant(u8"broken", ShaderStage::Pixel, ShaderFlags::None), nullptr);
    EXPECT_EQ(log.lines.size(), 1u) << log.All();

    // Each way of changing a name clears its failures: the next request compiles (and logs) again.
    const std::function<void(ShaderSystem&)> changes[] = {
        [](ShaderSystem& s) { s.InvalidateShader(u8"r"); },
        [](ShaderSystem& s) { s.RegisterSource(u8"r", ShaderStage::Pixel, View(kBrokenShader)); },
        [](ShaderSystem& s) {
            s.RemoveSource(u8"r");
            s.RegisterSource(u8"r", ShaderStage::Pixel, View(kBrokenShader));
        },
    };
    for (const auto& change : changes)
    {
        log.lines.clear();
        mode.system.RegisterSource(u8"r", ShaderStage::Pixel, View(kBrokenShader));
        EXPECT_EQ(mode.system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        EXPECT_EQ(mode.system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        change(mode.system);
        EXPECT_EQ(mode.system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        EXPECT_EQ(mode.system.GetVariant(u8"r", ShaderStage::Pixel, ShaderFlags::None), nullptr);
        EXPECT_EQ(log.Count("compile failed"), 2u) << log.All();
    }
}
