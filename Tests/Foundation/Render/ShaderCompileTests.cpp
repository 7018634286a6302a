// The renderer's shaders, as the engine ships them in Data/Shaders: every shader name compiles
// with every flag set the renderer's pipeline rules can ask for, through the real compiler library
// with the options a Vulkan device uses, and every module passes the SPIR-V validator. The GPU
// records the shaders read are held against the compiled modules' Offset decorations.
//
// A later pass that adds a shader adds its name and flag sets to kRendererShaders.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/BloomPass.h"
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/Render/ExposurePass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FxaaPass.h"
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/MeshRecords.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/ReflectionProbeSystem.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RenderApi/Bindings.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/Shaders/Compiler.h"
#include "Foundation/ShadersSystem/FileProvider.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VgRenderer/VGRenderer.h"
#include "Support/SpirvBlocks.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

using shaders::ShaderFlags;

// Short names for the variant bits, so that the flag-set builders and the record tests can combine
// them with |. ForwardDeclaresTheFlagsItsPipelinesSet holds the two forward stages to exactly
// these six bits, so a new bit used by the forward configuration has to be added there as well as
// in ForwardFlagSets.
constexpr ShaderFlags kSkinned = ShaderFlags::Skinned;
constexpr ShaderFlags kInstanced = ShaderFlags::Instanced;
constexpr ShaderFlags kWind = ShaderFlags::Wind;
constexpr ShaderFlags kDither = ShaderFlags::Dither;
constexpr ShaderFlags kGBuffer = ShaderFlags::GBuffer;
constexpr ShaderFlags kAlphaTest = ShaderFlags::AlphaTest;

// Every combination of the per-draw bits with each target rule of the forward configuration:
// blended (no extra bits), opaque (GBUFFER) and masked (GBUFFER | ALPHA_TEST).
std::vector<ShaderFlags> ForwardFlagSets()
{
    // Sixteen per-draw combinations times three target rules give 48 sets. ALPHA_TEST appears only
    // together with GBUFFER, because the targets list has no entry that holds it alone.
    std::vector<ShaderFlags> sets;
    const ShaderFlags perDraw[] = {kSkinned, kInstanced, kWind, kDither};
    const ShaderFlags targets[] = {ShaderFlags::None, kGBuffer, kGBuffer | kAlphaTest};
    // Bit i of mask selects perDraw[i]. Mask 5 (binary 0101) selects kSkinned and kWind, and with
    // the second target the set becomes Skinned | Wind | GBuffer. The bounds 16 and 4 are tied to
    // the length of perDraw: a fifth entry needs 32 and 5, or its combinations go untested.
    for (uint32_t mask = 0; mask < 16; ++mask)
        for (const ShaderFlags target : targets)
        {
            // Each set starts from a fresh copy of the target's bits, so no per-draw bit leaks
            // from one combination into the next.
            ShaderFlags flags = target;
            for (uint32_t bit = 0; bit < 4; ++bit)
                if ((mask & (1u << bit)) != 0)
                    flags |= perDraw[bit];
            sets.push_back(flags);
        }
    return sets;
}

// Every combination of the bits the depth-like rules set (shadow maps, prepass, pick passes).
std::vector<ShaderFlags> DepthLikeFlagSets()
{
    // Sixteen sets from four independent bits. Unlike the forward sets, kAlphaTest is a free bit
    // here and combines with anything, and neither kGBuffer nor kDither takes part.
    std::vector<ShaderFlags> sets;
    const ShaderFlags bits[] = {kSkinned, kInstanced, kWind, kAlphaTest};
    for (uint32_t mask = 0; mask < 16; ++mask)
    {
        // Mask 0 leaves flags at None, so the base variant is the first set returned. Mask 9
        // (binary 1001) gives kSkinned | kAlphaTest.
        ShaderFlags flags = ShaderFlags::None;
        for (uint32_t bit = 0; bit < 4; ++bit)
            if ((mask & (1u << bit)) != 0)
                flags |= bits[bit];
        sets.push_back(flags);
    }
    return sets;
}

// One row of the shader table. The rows are filled by position, so a row that names a single stage
// has to spell out the compute value in front of it.
struct RendererShader
{
    const char* name;
    // A function rather than a stored list: the compile test calls it once for each stage it
    // visits, and shaders with the same rules share one builder. It must not be null, as the call
    // is not guarded.
    std::vector<ShaderFlags> (*flagSets)();
    // When true, the compute stage is the only one compiled and the member below is not consulted.
    bool compute = false;
    // A graphics shader with only one of its stages (a vertex stage shared by several pixel
    // stages); Compute: both.
    shaders::ShaderStage only = shaders::ShaderStage::Compute;
};

// Returns one set holding None, not an empty vector. With an empty vector the compile test would
// have nothing to compile for the shader, and its check that something was compiled would fail.
std::vector<ShaderFlags> NoFlagSets()
{
    return {ShaderFlags::None};
}

// The rows that EveryShaderCompilesAndValidatesWithEveryFlagSetTheRendererAsksFor walks. A row
// with just a name and a flag-set function means a vertex and a pixel stage; a third value of true
// means compute; a fourth value picks one graphics stage. Listing a stage that has no source is
// reported as a failure by Canonical, so the fourth value is needed for shaders such as ibl_fs,
// which is listed for its vertex stage.
const RendererShader kRendererShaders[] = {
    {"forward", ForwardFlagSets},
    {"sprite", NoFlagSets},
    {"particle", NoFlagSets},
    {"particletrail", NoFlagSets},
    {"cluster_build", NoFlagSets, true},
    {"tonemap", NoFlagSets},
    {"debug_geom", NoFlagSets},
    {"debug_screen", NoFlagSets},
    {"debug_blit", NoFlagSets},
    {"msaa_resolve", NoFlagSets},
    {"ao_gtao", NoFlagSets},
    {"ao_ssao", NoFlagSets},
    {"ao_blur", NoFlagSets},
    {"ao_apply", NoFlagSets},
    {"taa", NoFlagSets},
    {"ibl_fs", NoFlagSets, false, shaders::ShaderStage::Vertex},
    {"ibl_procenv", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_analytic", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_equirect", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_cubemap", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_downsample", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_prefilter", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_brdf", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"ibl_sh", NoFlagSets, true},
    {"sky", NoFlagSets},
    {"bloom_ds", NoFlagSets},
    {"bloom_us", NoFlagSets},
    {"exposure_measure", NoFlagSets},
    {"fxaa", NoFlagSets},
    {"decal", NoFlagSets},
    {"ssr", NoFlagSets},
    {"ssr_resolve", NoFlagSets},
    {"shadow_depth", DepthLikeFlagSets},
    {"pick_ids", DepthLikeFlagSets},
    {"ssgi", NoFlagSets},
    {"ssgi_down", NoFlagSets},
    {"ssgi_blur", NoFlagSets},
    {"ssgi_resolve", NoFlagSets},
    {"probe_blit", NoFlagSets},
    {"probe_prefilter", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"pass_through", NoFlagSets},
    {"pass_through_pair", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"vg", NoFlagSets},
    {"vg_df", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"vg_grad_radial", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"vg_grad_conic", NoFlagSets, false, shaders::ShaderStage::Pixel},
    {"vg_shadow", NoFlagSets, false, shaders::ShaderStage::Pixel},
};

// Views the characters in place without copying, so the text must be null-terminated and outlive
// the view. The cast changes only the character type; plain ASCII names have the same bytes in
// UTF-8.
core::StringView ShaderNameView(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

// Shared setup for the tests that need compiled modules. GoogleTest builds a new fixture object
// for each test, so each one gets its own compiler and source provider. Compile is the route to a
// module: it calls Canonical to fetch the source and narrow the flags, compiles, validates, and
// hands back a copy of the words for the test to inspect.
class RendererShaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown has to cope with a setup that stopped halfway.
        shaders::CompilerDesc desc;
        // Joining an empty u8 literal to the macro turns the whole into a UTF-8 literal. This
        // works only while the build defines the macro as a string literal, not as a variable or a
        // bare path.
        desc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
        ASSERT_EQ(shaders::createCompiler(desc, m_compiler, core::DefaultAllocator()), 0);
        // The provider reads from the folder constant of ShaderSystemHost, so the tests find
        // sources under the same folder name as the host class defines. m_files supplies the root
        // below which that folder is looked up.
        ASSERT_EQ(m_provider.Initialize(m_files, core::StringView(shaders::ShaderSystemHost::kSourceFolder)),
                  core::ErrorCode::Ok);
    }
    void TearDown() override
    {
        // The result is released before the compiler that filled it is destroyed; keep this order.
        shaders::Compiler::freeResult(m_result);
        // The pointer is still null if SetUp ended before a compiler was created.
        if (m_compiler != nullptr)
            m_compiler->Destroy();
    }

    // `flags` narrowed to what the stage's source declares, as the shader system narrows them.
    ShaderFlags Canonical(const char* name, shaders::ShaderStage stage, ShaderFlags flags, core::String& text)
    {
        // The source text goes out through the parameter so that Compile can use it without a
        // second fetch. Compile also takes an empty text as the sign that the fetch failed.
        if (!m_provider.FetchSource(ShaderNameView(name), stage, text))
        {
            // ADD_FAILURE records the failure and carries on. The ASSERT macros cannot be used
            // here, since they return without a value and this method returns flags.
            ADD_FAILURE() << name << " has no source for stage " << static_cast<uint32_t>(stage);
            return ShaderFlags::None;
        }
        // A source without a variant directive has only its base variant, so any requested flags
        // are dropped. With one, the bits are intersected: a request for Skinned | GBuffer against
        // a stage that declares Skinned | Wind gives Skinned.
        const core::Optional<ShaderFlags> declared = shaders::ParseVariantDirective(text);
        return declared.HasValue() ? (flags & *declared) : ShaderFlags::None;
    }

    // Compiles the stage's variant for `flags` and validates the module. The SPIR-V words, empty
    // on failure.
    std::vector<uint32_t> Compile(const char* name, shaders::ShaderStage stage, ShaderFlags flags,
                                  rhi::GraphicsApi api = rhi::GraphicsApi::Vulkan)
    {
        // Filled by Canonical below and then compiled, so the flags are narrowed against the very
        // text that goes to the compiler.
        core::String text;
        const ShaderFlags canonical = Canonical(name, stage, flags, text);
        // Canonical has already recorded the failure for a missing source, so the method only has
        // to stop before compiling nothing.
        if (text.Size() == 0)
            return {};
        // The defines come from the narrowed flags, not the requested ones. Two requests that
        // narrow to the same set therefore compile identical input.
        core::Array<shaders::ShaderDefine> defines;
        shaders::AppendDefines(canonical, defines);
        // The options come from the shader system's own function instead of being put together
        // here, so the tests follow any change made to it. The api argument matters here and in
        // the choice of validator environment; the output is SPIR-V for both APIs.
        const shaders::CompileOptions options = shaders::ShaderSystem::OptionsFor(api, text, defines, &m_provider);
        const int32_t status = m_compiler->compile(reinterpret_cast<const char*>(text.Data()), text.Size(), stage,
                                                   u8"main", shaders::ShaderTarget::SpirV, options, m_result);
        // A nonzero status and a result not marked as succeeded both count as failure. The report
        // prints the narrowed flag bits, which identify the variant that was really compiled.
        if (status != 0 || !m_result.succeeded)
        {
            ADD_FAILURE() << name << " stage " << static_cast<uint32_t>(stage) << " flags "
                          << shaders::ToBits(canonical) << ":\n"
                          << (m_result.messages != nullptr ? m_result.messages : "");
            return {};
        }
        // The code size is in bytes and SPIR-V is a stream of 32-bit words, so 1024 bytes become
        // 256 words. Copying them out of m_result lets a test hold several modules at once, as the
        // push-block test does with its Vulkan and WebGPU pair, although each compile writes to
        // the same m_result.
        std::vector<uint32_t> words(m_result.codeSize / 4);
        std::memcpy(words.data(), m_result.code, words.size() * 4);
        // The validator's rules depend on the target environment. Modules built for WebGPU are
        // held to Vulkan 1.1 rules and the others to Vulkan 1.3, so a module using features newer
        // than 1.1 can pass for one API and fail for the other.
        spvtools::SpirvTools tools(api == rhi::GraphicsApi::WebGpu ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_3);
        std::string problems;
        // The validator reports through this callback, possibly several times. The text is
        // gathered so that it can be printed with the failure below; the lambda captures by
        // reference, so problems must stay alive until Validate returns.
        tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
            problems += message;
            problems += '\n';
        });
        // An invalid module is a recorded failure, but its words are still returned. A caller that
        // finds the result non-empty therefore knows that the compile worked, not that validation
        // passed.
        EXPECT_TRUE(tools.Validate(words)) << name << " flags " << shaders::ToBits(canonical) << ":\n" << problems;
        return words;
    }

    // Owned by the fixture: created in SetUp and released through Destroy in TearDown, not with
    // delete.
    shaders::Compiler* m_compiler = nullptr;
    // Reused by every Compile call of a test and freed once in TearDown. Nothing should keep
    // pointers into it across calls.
    shaders::CompileResult m_result;
    // Declared before m_provider, which is initialised with it. Members are destroyed in reverse
    // order, so the file system outlives the provider.
    vfs::NativeFileSystem m_files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::FileShaderSourceProvider m_provider{core::DefaultAllocator()};
};

// Walks every row, stage and flag set. The expectations are non-fatal, so one run lists every
// shader that fails instead of stopping at the first.
TEST_F(RendererShaderTest, EveryShaderCompilesAndValidatesWithEveryFlagSetTheRendererAsksFor)
{
    // Compute wins over the single-stage choice, and without either both graphics stages are
    // visited. The chosen vector is a temporary that the range-based loop keeps alive until the
    // loop ends.
    for (const RendererShader& shader : kRendererShaders)
        for (const shaders::ShaderStage stage : shader.compute                       ? std::vector<shaders::ShaderStage>{shaders::ShaderStage::Compute}
                                       : shader.only != shaders::ShaderStage::Compute ? std::vector<shaders::ShaderStage>{shader.only}
                                                                             : std::vector<shaders::ShaderStage>{shaders::ShaderStage::Vertex, shaders::ShaderStage::Pixel})
        {
            // The set is new for each stage because stages can declare different flags. If a stage
            // declared only GBUFFER and ALPHA_TEST, the 48 forward sets would narrow to three:
            // none, GBUFFER, and both.
            std::set<uint32_t> compiled; // sets that narrow to the same variant compile once
            for (const ShaderFlags flags : shader.flagSets())
            {
                // Canonical is called here only to learn the narrowed set. Compile receives the
                // original flags and narrows them again itself.
                core::String text;
                const ShaderFlags used = Canonical(shader.name, stage, flags, text);
                // insert reports false in its second value when the variant was already there, and
                // the repeat is skipped.
                if (!compiled.insert(shaders::ToBits(used)).second)
                    continue;
                EXPECT_FALSE(Compile(shader.name, stage, flags).empty()) << shader.name;
            }
            // Fails if a row's flag-set function returned no sets, which would otherwise pass
            // without compiling anything.
            EXPECT_FALSE(compiled.empty());
        }
}

TEST_F(RendererShaderTest, ForwardDeclaresTheFlagsItsPipelinesSet)
{
    // A flag the configuration sets but no stage declares would silently select the base variant.
    ShaderFlags both = ShaderFlags::None;
    // The declarations of the two stages are joined, because a flag may matter to only one of
    // them. It is enough that either stage declares it.
    for (const shaders::ShaderStage stage : {shaders::ShaderStage::Vertex, shaders::ShaderStage::Pixel})
    {
        core::String text;
        ASSERT_TRUE(m_provider.FetchSource(u8"forward", stage, text));
        const core::Optional<ShaderFlags> declared = shaders::ParseVariantDirective(text);
        // Each forward stage must carry a variant directive of its own. Without the directive,
        // Canonical would narrow every request for that stage to None.
        ASSERT_TRUE(declared.HasValue());
        both |= *declared;
    }
    // Equality works in both directions: it fails if the pipelines set a flag that neither stage
    // declares, and also if a stage declares one outside this list.
    EXPECT_EQ(shaders::ToBits(both),
              shaders::ToBits(kSkinned | kInstanced | kWind | kDither | kGBuffer | kAlphaTest));
}

// One member seen from three sides. The tests compare the C++ offset with the byte table and the
// compiled shader's offset with the same table, so a mismatch shows which side moved. Moving a
// member means changing the shader, the C++ struct and the table together.
struct RecordField
{
    const char* name; // member name in the shader
    uint32_t offset;  // the record's byte table
    size_t cppOffset; // where the C++ record keeps it
};

// Shader name and C++ member are separate arguments because they can differ: cascadeBias in the
// shader starts at cascadeNormalBias in C++, and iblParams at iblDiffuseIntensity.
#define VIEW_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(MeshViewRecord, member)}
// Needs one row for each member of the shader's MeshView block, since the test compares the counts
// too. Where the shader splits a C++ array into scalars, each scalar has its own row: reserved0
// starts at 0x254, so its second word is written as the member's offset plus 4, which is 0x258.
// Those rows are spelled out because the macro takes only whole members.
const RecordField kViewRecord[] = {
    VIEW_FIELD("viewProj", 0x000, viewProj),
    VIEW_FIELD("cameraView", 0x040, cameraView),
    VIEW_FIELD("cascadeViewProj", 0x080, cascadeViewProj),
    VIEW_FIELD("cameraPosition", 0x180, cameraPosition),
    VIEW_FIELD("lightCount", 0x18C, lightCount),
    VIEW_FIELD("lightFirst", 0x190, lightFirst),
    VIEW_FIELD("clusterOriginX", 0x194, clusterOriginX),
    VIEW_FIELD("clusterOriginY", 0x198, clusterOriginY),
    VIEW_FIELD("iblMaxLod", 0x19C, iblMaxLod),
    VIEW_FIELD("clusterGrid", 0x1A0, clusterGrid),
    VIEW_FIELD("clusterDepth", 0x1B0, clusterDepth),
    VIEW_FIELD("ambient", 0x1C0, ambient),
    VIEW_FIELD("cascadeCount", 0x1CC, cascadeCount),
    VIEW_FIELD("cascadeSplitFar", 0x1D0, cascadeSplitFar),
    VIEW_FIELD("cascadeTexelWorldSize", 0x1E0, cascadeTexelWorldSize),
    VIEW_FIELD("cascadeBias", 0x1F0, cascadeNormalBias),
    VIEW_FIELD("cascadeBaseLayer", 0x1F8, cascadeBaseLayer),
    VIEW_FIELD("localShadowFirst", 0x1FC, localShadowFirst),
    VIEW_FIELD("prevViewProj", 0x200, prevViewProj),
    VIEW_FIELD("jitter", 0x240, jitter),
    VIEW_FIELD("probeFirst", 0x250, probeFirst),
    VIEW_FIELD("viewReserved0", 0x254, reserved0),
    {"viewReserved0_1", 0x258, offsetof(MeshViewRecord, reserved0) + 4},
    VIEW_FIELD("probeCount", 0x25C, probeCount),
    VIEW_FIELD("viewReserved1", 0x260, reserved1),
    VIEW_FIELD("fadeDistance", 0x280, fadeDistance),
    VIEW_FIELD("clipYFlip", 0x284, clipYFlip),
    VIEW_FIELD("multiMeshFade", 0x288, multiMeshFadeStart),
    VIEW_FIELD("debugViewFlag", 0x290, debugViewFlag),
    VIEW_FIELD("viewReserved2", 0x294, reserved2),
    {"viewReserved2_1", 0x298, offsetof(MeshViewRecord, reserved2) + 4},
    {"viewReserved2_2", 0x29C, offsetof(MeshViewRecord, reserved2) + 8},
    VIEW_FIELD("iblParams", 0x2A0, iblDiffuseIntensity),
};
#undef VIEW_FIELD

TEST_F(RendererShaderTest, ViewRecordMatchesTheByteTableAndBothForwardStages)
{
    // 688 is 0x2B0, which is where the record ends when prevTime, at 0x2AC, takes the last four
    // bytes.
    EXPECT_EQ(sizeof(MeshViewRecord), 688u);
    // These four C++ members have no row of their own because the shader sees them as the later
    // part of a wider member. jitter runs from 0x240 to 0x250, so prevJitter is its second half at
    // 0x248; in the same way cascadeDepthBias lies inside cascadeBias, multiMeshFadeEnd inside
    // multiMeshFade and prevTime inside iblParams.
    EXPECT_EQ(offsetof(MeshViewRecord, prevJitter), 0x248u);
    EXPECT_EQ(offsetof(MeshViewRecord, cascadeDepthBias), 0x1F4u);
    EXPECT_EQ(offsetof(MeshViewRecord, multiMeshFadeEnd), 0x28Cu);
    EXPECT_EQ(offsetof(MeshViewRecord, prevTime), 0x2ACu);
    for (const RecordField& field : kViewRecord)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;

    // The vertex stage's variants see every member too: the block type keeps them all.
    for (const shaders::ShaderStage stage : {shaders::ShaderStage::Vertex, shaders::ShaderStage::Pixel})
        for (const ShaderFlags flags : {ShaderFlags::None, kSkinned | kInstanced | kWind | kGBuffer | kAlphaTest | kDither})
        {
            // Two stages with two flag sets give four modules. None and all six bits are the two
            // extremes, so a block that changed with the variant would show up here.
            const std::vector<uint32_t> words = Compile("forward", stage, flags);
            ASSERT_FALSE(words.empty());
            // The helper yields a map from member name to byte offset for the struct of the given
            // name, so the lookup depends on the names the shader source uses.
            const auto offsets = test_support::SpirvMemberOffsets(words, "MeshView");
            // The count makes the comparison complete. The loop below proves that every row exists
            // in the shader; with equal counts, the shader cannot have a member that lacks a row.
            ASSERT_EQ(offsets.size(), std::size(kViewRecord)) << "stage " << static_cast<uint32_t>(stage);
            for (const RecordField& field : kViewRecord)
            {
                const auto found = offsets.find(field.name);
                // Fatal, because the next line dereferences the iterator.
                ASSERT_NE(found, offsets.end()) << field.name;
                EXPECT_EQ(found->second, field.offset) << field.name << " stage " << static_cast<uint32_t>(stage);
            }
        }
}

#define IBL_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(IblPushBlock, member)}
// A three-component vector is followed directly by a scalar that fills its fourth slot:
// sunDirection at 16 takes 12 bytes, so sunAngularSize sits at 28. The horizon, zenith and ground
// colours follow the same pattern, and the last scalar, at 76, ends the block at 80 bytes.
const RecordField kIblPush[] = {
    IBL_FIELD("face", 0, face),
    IBL_FIELD("skyMode", 4, mode),
    IBL_FIELD("roughness", 8, roughness),
    IBL_FIELD("intensity", 12, intensity),
    IBL_FIELD("sunDirection", 16, sunDirection),
    IBL_FIELD("sunAngularSize", 28, sunAngularSize),
    IBL_FIELD("horizonColor", 32, horizon),
    IBL_FIELD("sunIntensity", 44, sunIntensity),
    IBL_FIELD("zenithColor", 48, zenith),
    IBL_FIELD("skyRotation", 60, rotation),
    IBL_FIELD("groundColor", 64, ground),
    IBL_FIELD("turbidity", 76, turbidity),
};
#undef IBL_FIELD
#define SKY_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(SkyUniform, member)}
// The two matrices take 64 bytes each, which puts cameraPosition at 128. The C++ array reserved is
// two scalars in the shader, at 200 and 204, which bring the block to its 208 bytes. The camera
// and sun vectors each share their 16 bytes with the scalar after them.
const RecordField kSkyUniform[] = {
    SKY_FIELD("inverseViewProjection", 0, inverseViewProjection),
    SKY_FIELD("motionViewProjection", 64, motionViewProjection),
    SKY_FIELD("cameraPosition", 128, cameraPosition),
    SKY_FIELD("backgroundIntensity", 140, backgroundIntensity),
    SKY_FIELD("sunDirection", 144, sunDirection),
    SKY_FIELD("sunAngularSize", 156, sunAngularSize),
    SKY_FIELD("sunColor", 160, sunColor),
    SKY_FIELD("sunIntensity", 172, sunIntensity),
    SKY_FIELD("jitter", 176, jitter),
    SKY_FIELD("clipYSign", 192, clipYSign),
    SKY_FIELD("skyEncodeSrgb", 196, encodeSrgb),
    SKY_FIELD("skyReserved_1", 200, reserved),
    {"skyReserved_2", 204, offsetof(SkyUniform, reserved) + 4},
};
#undef SKY_FIELD

// The image-based lighting push record and the sky uniform against their byte tables and every
// stage that declares them.
TEST_F(RendererShaderTest, IblPushRecordAndSkyUniformMatchTheirTablesAndShaders)
{
    EXPECT_EQ(sizeof(IblPushBlock), 80u);
    EXPECT_EQ(sizeof(SkyUniform), 208u);
    // Pairs a shader stage with the struct to look for and the table to hold it against. The count
    // travels with the pointer because the two tables differ in length.
    struct Block
    {
        const char* shader;
        shaders::ShaderStage stage;
        const char* type;
        const RecordField* fields;
        size_t count;
    };
    // One C++ struct can feed several shaders that each declare the block, so every declaration is
    // checked by itself. IblPush is checked in three pixel shaders, and SkyUniform in both stages
    // of the sky shader.
    const Block blocks[] = {
        {"ibl_procenv", shaders::ShaderStage::Pixel, "IblPush", kIblPush, std::size(kIblPush)},
        {"ibl_prefilter", shaders::ShaderStage::Pixel, "IblPush", kIblPush, std::size(kIblPush)},
        {"ibl_equirect", shaders::ShaderStage::Pixel, "IblPush", kIblPush, std::size(kIblPush)},
        {"sky", shaders::ShaderStage::Vertex, "SkyUniform", kSkyUniform, std::size(kSkyUniform)},
        {"sky", shaders::ShaderStage::Pixel, "SkyUniform", kSkyUniform, std::size(kSkyUniform)},
    };
    for (const Block& block : blocks)
    {
        for (size_t i = 0; i < block.count; ++i)
            EXPECT_EQ(block.fields[i].cppOffset, block.fields[i].offset) << block.fields[i].name;
        const std::vector<uint32_t> words = Compile(block.shader, block.stage, ShaderFlags::None);
        ASSERT_FALSE(words.empty()) << block.shader;
        const auto offsets = test_support::SpirvMemberOffsets(words, block.type);
        // Stop before the lookups if a shader declares more or fewer members than the table, as
        // the offsets after an added or dropped member would mostly be noise.
        ASSERT_EQ(offsets.size(), block.count) << block.shader;
        for (size_t i = 0; i < block.count; ++i)
        {
            const auto found = offsets.find(block.fields[i].name);
            ASSERT_NE(found, offsets.end()) << block.shader << "." << block.fields[i].name;
            EXPECT_EQ(found->second, block.fields[i].offset) << block.shader << "." << block.fields[i].name;
        }
    }
}

// The probe record the forward stage blends with and the prefilter push block, against their byte
// tables and the compiled shaders.
TEST_F(RendererShaderTest, ProbeRecordAndPrefilterPushMatchTheirTablesAndShaders)
{
    // The C++ offset comes before the table offset here, the reverse of RecordField. Both are
    // plain integers, so swapped values would compile without complaint.
    struct Field
    {
        const char* name;
        size_t cppOffset;
        uint32_t offset;
    };
    // The full C++ layout, field by field. The shader's coarser view of the same 64 bytes is
    // listed separately below, so the scalars in the fourth slots, such as slot at 44, are held in
    // place by this table.
    const Field record[] = {
        {"position", offsetof(GpuProbeRecord, position), 0},       {"intensity", offsetof(GpuProbeRecord, intensity), 12},
        {"boxMin", offsetof(GpuProbeRecord, boxMin), 16},          {"blendDistance", offsetof(GpuProbeRecord, blendDistance), 28},
        {"boxMax", offsetof(GpuProbeRecord, boxMax), 32},          {"slot", offsetof(GpuProbeRecord, slot), 44},
        {"mipCount", offsetof(GpuProbeRecord, mipCount), 48},      {"priority", offsetof(GpuProbeRecord, priority), 52},
        {"parallax", offsetof(GpuProbeRecord, parallax), 56},      {"reserved", offsetof(GpuProbeRecord, reserved), 60},
    };
    EXPECT_EQ(sizeof(GpuProbeRecord), 64u);
    for (const Field& field : record)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
    // The shader packs the record as four float4s, each starting at the field that opens it.
    const Field shaderRecord[] = {
        {"positionIntensity", offsetof(GpuProbeRecord, position), 0},
        {"boxMinBlend", offsetof(GpuProbeRecord, boxMin), 16},
        {"boxMaxSlot", offsetof(GpuProbeRecord, boxMax), 32},
        {"mipsPriorityParallax", offsetof(GpuProbeRecord, mipCount), 48},
    };
    // reserved is one array member in the shader here, so a single row at 8 covers both words up
    // to the 16-byte end.
    const Field push[] = {
        {"face", offsetof(ProbePrefilterPush, face), 0},
        {"roughness", offsetof(ProbePrefilterPush, roughness), 4},
        {"reserved", offsetof(ProbePrefilterPush, reserved), 8},
    };
    EXPECT_EQ(sizeof(ProbePrefilterPush), 16u);
    for (const Field& field : push)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
    struct Block
    {
        const char* shader;
        ShaderFlags flags;
        const char* type;
        const Field* fields;
        size_t count;
    };
    // Each block needs a variant that contains it: the forward stage is compiled with GBUFFER,
    // while the prefilter shader takes no flags. Both are pixel stages.
    for (const Block& block : {Block{"forward", kGBuffer, "GpuProbe", shaderRecord, std::size(shaderRecord)},
                               Block{"probe_prefilter", ShaderFlags::None, "ProbePrefilterPush", push, std::size(push)}})
    {
        const std::vector<uint32_t> words = Compile(block.shader, shaders::ShaderStage::Pixel, block.flags);
        ASSERT_FALSE(words.empty()) << block.shader;
        const auto offsets = test_support::SpirvMemberOffsets(words, block.type);
        ASSERT_EQ(offsets.size(), block.count) << block.type;
        for (size_t i = 0; i < block.count; ++i)
        {
            const auto found = offsets.find(block.fields[i].name);
            ASSERT_NE(found, offsets.end()) << block.type << "." << block.fields[i].name;
            // The compiled offset is compared with the C++ one, which the loops above have already
            // tied to the byte tables. For example, boxMaxSlot must be at the offset of boxMax,
            // 32.
            EXPECT_EQ(found->second, block.fields[i].cppOffset) << block.type << "." << block.fields[i].name;
        }
    }
    // Checks the values as well as the layout: face 3 passes through unchanged and the second
    // argument, 2, gives a roughness of 0.5. The exact comparison is sound because 0.5 has an
    // exact float representation.
    const ProbePrefilterPush pushed = ReflectionProbeSystem::MakePrefilterPush(3, 2);
    EXPECT_EQ(pushed.face, 3u);
    EXPECT_EQ(pushed.roughness, 0.5f);
    // Joining both words with | lets one check show that each of them is zero.
    EXPECT_EQ(pushed.reserved[0] | pushed.reserved[1], 0u);
}

// The per-light and per-tile records the forward pixel stage reads from the view's storage buffers.
TEST_F(RendererShaderTest, LightAndLocalShadowRecordsMatchTheForwardPixelStage)
{
    // No byte-table column here: the shader's offsets are compared directly with the C++ struct,
    // so moving a member on both sides by the same amount still passes.
    struct Field
    {
        const char* name;
        size_t cppOffset;
    };
    const Field light[] = {
        {"position", offsetof(GpuLight, position)},   {"range", offsetof(GpuLight, range)},
        {"color", offsetof(GpuLight, color)},         {"intensity", offsetof(GpuLight, intensity)},
        {"direction", offsetof(GpuLight, direction)}, {"type", offsetof(GpuLight, type)},
        {"cosInner", offsetof(GpuLight, cosInner)},   {"cosOuter", offsetof(GpuLight, cosOuter)},
        {"shadowIndex", offsetof(GpuLight, shadowIndex)}, {"shadowStrength", offsetof(GpuLight, shadowStrength)},
    };
    // uvScaleOffset is a single shader member that starts at uvScale and also covers uvOffset. The
    // C++ padding answers to the name reserved in the shader.
    const Field localShadow[] = {
        {"viewProj", offsetof(GpuLocalShadow, viewProj)},    {"uvScaleOffset", offsetof(GpuLocalShadow, uvScale)},
        {"depthBias", offsetof(GpuLocalShadow, depthBias)},  {"layer", offsetof(GpuLocalShadow, layer)},
        {"normalBias", offsetof(GpuLocalShadow, normalBias)}, {"reserved", offsetof(GpuLocalShadow, padding)},
    };
    // The shader reads scale and offset as one value, so the C++ pair must be adjacent, with
    // uvOffset 8 bytes after uvScale. The runtime comparison sees only where the pair starts, so
    // this is checked at compile time.
    static_assert(offsetof(GpuLocalShadow, uvOffset) == offsetof(GpuLocalShadow, uvScale) + 8);
    const std::vector<uint32_t> words = Compile("forward", shaders::ShaderStage::Pixel, kGBuffer);
    ASSERT_FALSE(words.empty());
    struct Record
    {
        const char* type;
        const Field* fields;
        size_t count;
    };
    // Both structs are looked up in the one module compiled above, so the pixel stage has to
    // declare both of them in its GBUFFER variant.
    for (const Record& record : {Record{"GpuLight", light, std::size(light)},
                                 Record{"GpuLocalShadow", localShadow, std::size(localShadow)}})
    {
        const auto offsets = test_support::SpirvMemberOffsets(words, record.type);
        ASSERT_EQ(offsets.size(), record.count) << record.type;
        for (size_t i = 0; i < record.count; ++i)
        {
            const auto found = offsets.find(record.fields[i].name);
            ASSERT_NE(found, offsets.end()) << record.type << "." << record.fields[i].name;
            EXPECT_EQ(found->second, record.fields[i].cppOffset) << record.type << "." << record.fields[i].name;
        }
    }
}

#define CLUSTER_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(ClusterParams, member)}
// Twelve 4-byte slots fill the first 48 bytes, and two 64-byte matrices follow at 48 and 112,
// ending at 176. The shader names nearZ, farZ and cameraView stand for the C++ members near, far
// and view.
const RecordField kClusterParams[] = {
    CLUSTER_FIELD("tilesX", 0, tilesX),
    CLUSTER_FIELD("tilesY", 4, tilesY),
    CLUSTER_FIELD("slices", 8, slices),
    CLUSTER_FIELD("tileSize", 12, tileSize),
    CLUSTER_FIELD("nearZ", 16, near),
    CLUSTER_FIELD("farZ", 20, far),
    CLUSTER_FIELD("sliceScale", 24, sliceScale),
    CLUSTER_FIELD("sliceBias", 28, sliceBias),
    CLUSTER_FIELD("lightCount", 32, lightCount),
    CLUSTER_FIELD("lightFirst", 36, lightFirst),
    CLUSTER_FIELD("orthographic", 40, orthographic),
    CLUSTER_FIELD("paramsReserved", 44, reserved),
    CLUSTER_FIELD("cameraView", 48, view),
    CLUSTER_FIELD("inverseProjection", 112, inverseProjection),
};
#undef CLUSTER_FIELD

// The grid block against its byte table and the compute stage; the lights it reads are the
// forward stage's records; and the grid the forward stage looks clusters up with sits in its view
// block where the binding's values are written.
TEST_F(RendererShaderTest, ClusterParamsMatchTheByteTableAndBothShaders)
{
    // Pins the total size, which the offsets alone do not: bytes added after inverseProjection
    // would leave every row below unchanged.
    EXPECT_EQ(sizeof(ClusterParams), 176u);
    for (const RecordField& field : kClusterParams)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
    const std::vector<uint32_t> build = Compile("cluster_build", shaders::ShaderStage::Compute, ShaderFlags::None);
    ASSERT_FALSE(build.empty());
    const auto offsets = test_support::SpirvMemberOffsets(build, "ClusterParams");
    ASSERT_EQ(offsets.size(), std::size(kClusterParams));
    for (const RecordField& field : kClusterParams)
    {
        const auto found = offsets.find(field.name);
        ASSERT_NE(found, offsets.end()) << field.name;
        EXPECT_EQ(found->second, field.offset) << field.name;
    }
    // The compute stage and the forward pixel stage must agree on the light layout. The two maps
    // are compared whole, so names, offsets and counts all have to match.
    const auto buildLight = test_support::SpirvMemberOffsets(build, "GpuLight");
    const std::vector<uint32_t> forward = Compile("forward", shaders::ShaderStage::Pixel, kGBuffer);
    ASSERT_FALSE(forward.empty());
    EXPECT_EQ(buildLight, test_support::SpirvMemberOffsets(forward, "GpuLight"));
    // Without this count, two empty maps would compare equal and the check above would pass even
    // if neither module had the struct.
    EXPECT_EQ(buildLight.size(), 10u);
    // Only the presence of the members is checked here. Their offsets in MeshView are held by
    // ViewRecordMatchesTheByteTableAndBothForwardStages.
    const auto view = test_support::SpirvMemberOffsets(forward, "MeshView");
    for (const char* member : {"clusterOriginX", "clusterOriginY", "clusterGrid", "clusterDepth"})
        EXPECT_NE(view.find(member), view.end()) << member;
}

// The object record of single draws and the instance record of instanced draws against the
// forward vertex stage's blocks.
TEST_F(RendererShaderTest, ObjectAndInstanceRecordsMatchTheForwardVertexStage)
{
    struct Field
    {
        const char* name;
        uint32_t offset; // the byte table
        size_t cppOffset;
    };
    // The 12 reserved bytes are three scalars in the shader, so the later two rows add 4 and 8 to
    // the array's offset. The shader names carry an object prefix that the C++ members lack, as in
    // objectTint for color.
    const Field object[] = {
        {"objectWorld", 0x00, offsetof(MeshObjectRecord, world)},
        {"objectPrevWorld", 0x40, offsetof(MeshObjectRecord, prevWorld)},
        {"objectTint", 0x80, offsetof(MeshObjectRecord, color)},
        {"objectBoneBase", 0x90, offsetof(MeshObjectRecord, boneFirst)},
        {"objectPrevBoneBase", 0x94, offsetof(MeshObjectRecord, prevBoneFirst)},
        {"objectPickId", 0x98, offsetof(MeshObjectRecord, pickId)},
        {"objectGeneration", 0x9C, offsetof(MeshObjectRecord, generation)},
        {"objectFade", 0xA0, offsetof(MeshObjectRecord, fade)},
        {"objectReserved", 0xA4, offsetof(MeshObjectRecord, reserved)},
        {"objectReserved_1", 0xA8, offsetof(MeshObjectRecord, reserved) + 4},
        {"objectReserved_2", 0xAC, offsetof(MeshObjectRecord, reserved) + 8},
    };
    const Field instance[] = {
        {"world", 0x00, offsetof(MeshInstanceRecord, world)},
        {"prevWorld", 0x40, offsetof(MeshInstanceRecord, prevWorld)},
        {"tint", 0x80, offsetof(MeshInstanceRecord, color)},
    };
    // The renderer's byte constants must equal the struct sizes; if they drifted apart, offsets
    // worked out from the constants would no longer land on whole records. MeshInstanceOffset is
    // checked for size only.
    EXPECT_EQ(sizeof(MeshObjectRecord), size_t(MeshRenderer::kObjectRecordBytes));
    EXPECT_EQ(sizeof(MeshInstanceRecord), size_t(MeshRenderer::kInstanceRecordBytes));
    EXPECT_EQ(sizeof(MeshInstanceOffset), size_t(MeshRenderer::kOffsetRecordBytes));
    struct Record
    {
        const char* type;
        ShaderFlags flags;
        const Field* fields;
        size_t count;
    };
    // The two records are looked for in different variants: MeshObject in the base vertex stage
    // and MeshInstance in the one compiled with INSTANCED.
    for (const Record& record : {Record{"MeshObject", ShaderFlags::None, object, std::size(object)},
                                 Record{"MeshInstance", kInstanced, instance, std::size(instance)}})
    {
        const std::vector<uint32_t> words = Compile("forward", shaders::ShaderStage::Vertex, record.flags);
        ASSERT_FALSE(words.empty());
        const auto offsets = test_support::SpirvMemberOffsets(words, record.type);
        ASSERT_EQ(offsets.size(), record.count) << record.type;
        for (size_t i = 0; i < record.count; ++i)
        {
            const auto found = offsets.find(record.fields[i].name);
            ASSERT_NE(found, offsets.end()) << record.type << "." << record.fields[i].name;
            EXPECT_EQ(found->second, record.fields[i].offset) << record.type << "." << record.fields[i].name;
            EXPECT_EQ(record.fields[i].cppOffset, record.fields[i].offset) << record.type << "." << record.fields[i].name;
        }
    }
}

TEST_F(RendererShaderTest, TonemapPushBlockMatchesTheByteTableAndThePixelStage)
{
    struct Field
    {
        const char* name;
        uint32_t offset;
        size_t cppOffset;
    };
#define TONEMAP_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(TonemapPushBlock, member)}
    // The three reserved words are separate scalars in the shader, so each gets a row through an
    // index into the C++ array. exposureKey is the shader's name for the C++ member key. The last
    // word, at 76, closes the block at 80 bytes.
    const Field fields[] = {
        TONEMAP_FIELD("exposure", 0, exposure),
        TONEMAP_FIELD("bloomIntensity", 4, bloomIntensity),
        TONEMAP_FIELD("viewportScale", 8, viewportScale),
        TONEMAP_FIELD("viewportOffset", 16, viewportOffset),
        TONEMAP_FIELD("shaderParam", 24, shaderParam),
        TONEMAP_FIELD("showAo", 28, showAo),
        TONEMAP_FIELD("tonemapOperator", 32, tonemapOperator),
        TONEMAP_FIELD("yFlip", 36, yFlip),
        TONEMAP_FIELD("autoExposure", 40, autoExposure),
        TONEMAP_FIELD("exposureKey", 44, key),
        TONEMAP_FIELD("minExposure", 48, minExposure),
        TONEMAP_FIELD("maxExposure", 52, maxExposure),
        TONEMAP_FIELD("lutIntensity", 56, lutIntensity),
        TONEMAP_FIELD("lutSize", 60, lutSize),
        TONEMAP_FIELD("encodeSrgb", 64, encodeSrgb),
        TONEMAP_FIELD("reserved0", 68, reserved[0]),
        TONEMAP_FIELD("reserved1", 72, reserved[1]),
        TONEMAP_FIELD("reserved2", 76, reserved[2]),
    };
#undef TONEMAP_FIELD
    EXPECT_EQ(sizeof(TonemapPushBlock), 80u);
    // The pass declares its push size separately from the struct, so both are held to the same
    // number. A member added to the struct alone would fail the line above.
    EXPECT_EQ(TonemapPass::kPushSize, 80u);
    for (const Field& field : fields)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
    const std::vector<uint32_t> words = Compile("tonemap", shaders::ShaderStage::Pixel, ShaderFlags::None);
    ASSERT_FALSE(words.empty());
    const auto offsets = test_support::SpirvMemberOffsets(words, "TonemapPush");
    ASSERT_EQ(offsets.size(), std::size(fields));
    for (const Field& field : fields)
    {
        const auto found = offsets.find(field.name);
        ASSERT_NE(found, offsets.end()) << field.name;
        EXPECT_EQ(found->second, field.offset) << field.name;
    }
}

// The post blocks: every member at the offset of the byte table, in the C++ struct and in the
// compiled pixel stage's reflection.
struct PostBlockField
{
    const char* name;
    uint32_t offset;
    size_t cppOffset;
};

TEST_F(RendererShaderTest, BloomExposureAndFxaaBlocksMatchTheByteTablesAndThePixelStages)
{
    // The downsample shader's view of BloomPushBlock. The upsample table below describes the same
    // struct under other names.
    const PostBlockField downFields[] = {
        {"texelSize", 0, offsetof(BloomPushBlock, texelSize)}, {"threshold", 8, offsetof(BloomPushBlock, threshold)},
        {"knee", 12, offsetof(BloomPushBlock, knee)},          {"firstPass", 16, offsetof(BloomPushBlock, firstPass)},
        {"reserved0", 20, offsetof(BloomPushBlock, reserved)}, {"reserved1", 24, offsetof(BloomPushBlock, reserved) + 4},
        {"reserved2", 28, offsetof(BloomPushBlock, reserved) + 8},
    };
    // Upsampling reuses the struct with a different meaning: bytes 8 to 11, called threshold in
    // C++, are read as weight, and bytes 12 to 15, called knee, as radius. Moving or retyping
    // either C++ member therefore affects both bloom shaders.
    const PostBlockField upFields[] = {
        {"texelSize", 0, offsetof(BloomPushBlock, texelSize)}, {"weight", 8, offsetof(BloomPushBlock, threshold)},
        {"radius", 12, offsetof(BloomPushBlock, knee)},        {"firstPass", 16, offsetof(BloomPushBlock, firstPass)},
        {"reserved0", 20, offsetof(BloomPushBlock, reserved)}, {"reserved1", 24, offsetof(BloomPushBlock, reserved) + 4},
        {"reserved2", 28, offsetof(BloomPushBlock, reserved) + 8},
    };
    const PostBlockField exposureFields[] = {
        {"viewportScale", 0, offsetof(ExposurePushBlock, viewportScale)},
        {"viewportOffset", 8, offsetof(ExposurePushBlock, viewportOffset)},
        {"rate", 16, offsetof(ExposurePushBlock, rate)},
        {"historyValid", 20, offsetof(ExposurePushBlock, historyValid)},
        {"reserved0", 24, offsetof(ExposurePushBlock, reserved)},
        {"reserved1", 28, offsetof(ExposurePushBlock, reserved) + 4},
    };
    const PostBlockField fxaaFields[] = {
        {"texelSize", 0, offsetof(FxaaPushBlock, texelSize)},
        {"viewportScale", 8, offsetof(FxaaPushBlock, viewportScale)},
        {"viewportOffset", 16, offsetof(FxaaPushBlock, viewportOffset)},
        {"subpixel", 24, offsetof(FxaaPushBlock, subpixel)},
        {"edgeThreshold", 28, offsetof(FxaaPushBlock, edgeThreshold)},
        {"edgeThresholdMin", 32, offsetof(FxaaPushBlock, edgeThresholdMin)},
        {"linearTarget", 36, offsetof(FxaaPushBlock, linearTarget)},
    };
    // Fields is a non-owning view of the arrays above, which stay alive until the test ends. The
    // struct size and the pass's declared size are kept apart so that they can be compared.
    struct Block
    {
        const char* shader;
        const char* type;
        core::Span<const PostBlockField> fields;
        uint32_t size;
        uint32_t passSize;
    };
    const Block blocks[] = {
        {"bloom_ds", "BloomPush", {downFields, std::size(downFields)}, sizeof(BloomPushBlock), BloomPass::kPushSize},
        {"bloom_us", "BloomPush", {upFields, std::size(upFields)}, sizeof(BloomPushBlock), BloomPass::kPushSize},
        {"exposure_measure", "ExposurePush", {exposureFields, std::size(exposureFields)}, sizeof(ExposurePushBlock),
         ExposurePass::kPushSize},
        {"fxaa", "FxaaPush", {fxaaFields, std::size(fxaaFields)}, sizeof(FxaaPushBlock), FxaaPass::kPushSize},
    };
    // Fixes the sizes as literal numbers. The comparison inside the loop only proves that struct
    // and pass agree, which they would still do if both changed together.
    EXPECT_EQ(BloomPass::kPushSize, 32u);
    EXPECT_EQ(ExposurePass::kPushSize, 32u);
    EXPECT_EQ(FxaaPass::kPushSize, 40u);
    for (const Block& block : blocks)
    {
        EXPECT_EQ(block.size, block.passSize) << block.shader;
        const std::vector<uint32_t> words = Compile(block.shader, shaders::ShaderStage::Pixel, ShaderFlags::None);
        ASSERT_FALSE(words.empty()) << block.shader;
        const auto offsets = test_support::SpirvMemberOffsets(words, block.type);
        // Not fatal here: after a count mismatch the loop still runs and reports which members are
        // missing or out of place.
        EXPECT_EQ(offsets.size(), block.fields.Size()) << block.shader;
        for (const PostBlockField& field : block.fields)
        {
            EXPECT_EQ(field.cppOffset, field.offset) << block.shader << "." << field.name;
            const auto found = offsets.find(field.name);
            ASSERT_NE(found, offsets.end()) << block.shader << "." << field.name;
            EXPECT_EQ(found->second, field.offset) << block.shader << "." << field.name;
        }
    }
}

TEST_F(RendererShaderTest, DebugBlitBlockMatchesThePixelStage)
{
    const std::vector<uint32_t> words = Compile("debug_blit", shaders::ShaderStage::Pixel, ShaderFlags::None);
    ASSERT_FALSE(words.empty());
    const auto offsets = test_support::SpirvMemberOffsets(words, "DebugBlitBlock");
    // These pairs have no separate byte table: the C++ struct is the reference and the shader has
    // to follow it. The reserved member is listed as well, because the count check covers the
    // whole block.
    const std::pair<const char*, size_t> fields[] = {
        {"fixedScale", offsetof(DebugBlitPushBlock, fixedScale)},
        {"sourceWidth", offsetof(DebugBlitPushBlock, sourceWidth)},
        {"sourceHeight", offsetof(DebugBlitPushBlock, sourceHeight)},
        {"rangeMin", offsetof(DebugBlitPushBlock, rangeMin)},
        {"rangeMax", offsetof(DebugBlitPushBlock, rangeMax)},
        {"nearZ", offsetof(DebugBlitPushBlock, nearZ)},
        {"farZ", offsetof(DebugBlitPushBlock, farZ)},
        {"modeBits", offsetof(DebugBlitPushBlock, modeBits)},
        {"reserved", offsetof(DebugBlitPushBlock, reserved)},
    };
    ASSERT_EQ(offsets.size(), std::size(fields));
    for (const auto& [name, offset] : fields)
    {
        const auto found = offsets.find(name);
        ASSERT_NE(found, offsets.end()) << name;
        EXPECT_EQ(found->second, offset) << name;
    }
}

// Every push-constant block against the range its pass's pipeline layout declares: on Vulkan a
// push-constant block of the range's size; for WebGPU the same members in a uniform buffer at
// binding 0 of the group the range names, where the backend binds its emulated block.
TEST_F(RendererShaderTest, PushBlocksMatchTheirRangesOnVulkanAndTheEmulatedGroupOnWebGpu)
{
    constexpr uint32_t kFullscreen = fullscreen::kPushEmulationGroup;
    constexpr auto kPixel = shaders::ShaderStage::Pixel;
    constexpr auto kVertex = shaders::ShaderStage::Vertex;
    // One push block as one stage sees it. The range size is what the Vulkan block must measure,
    // and the group is where the WebGPU module must place the same data.
    struct Case
    {
        const char* shader;
        shaders::ShaderStage stage;
        const char* type; // the block's struct (a ConstantBuffer<T> block is named after its variable)
        uint32_t rangeSize;
        uint32_t group;
    };
    // The pixel-stage blocks all use the fullscreen group. The three vertex-stage blocks at the
    // end each take their group from the pass or renderer that owns it, and all three name their
    // struct Push. A pass that adds a push block needs a row here for its WebGPU side to be
    // covered.
    const Case cases[] = {
        {"ao_gtao", kPixel, "GtaoPush", AoPass::kGtaoPushSize, kFullscreen},
        {"ao_ssao", kPixel, "SsaoPush", AoPass::kSsaoPushSize, kFullscreen},
        {"ao_blur", kPixel, "AoBlurPush", AoPass::kBlurPushSize, kFullscreen},
        {"ao_apply", kPixel, "AoApplyPush", AoPass::kApplyPushSize, kFullscreen},
        {"bloom_ds", kPixel, "BloomPush", BloomPass::kPushSize, kFullscreen},
        {"bloom_us", kPixel, "BloomPush", BloomPass::kPushSize, kFullscreen},
        {"exposure_measure", kPixel, "ExposurePush", ExposurePass::kPushSize, kFullscreen},
        {"fxaa", kPixel, "FxaaPush", FxaaPass::kPushSize, kFullscreen},
        {"tonemap", kPixel, "TonemapPush", TonemapPass::kPushSize, kFullscreen},
        {"taa", kPixel, "TaaPush", TaaPass::kPushSize, kFullscreen},
        {"ssr", kPixel, "SsrTracePush", SsrPass::kTracePushSize, kFullscreen},
        {"ssr_resolve", kPixel, "SsrResolvePush", SsrPass::kResolvePushSize, kFullscreen},
        {"ssgi_down", kPixel, "SsgiDownPush", SsgiPass::kDownPushSize, kFullscreen},
        {"ssgi", kPixel, "SsgiTracePush", SsgiPass::kTracePushSize, kFullscreen},
        {"ssgi_blur", kPixel, "SsgiBlurPush", SsgiPass::kBlurPushSize, kFullscreen},
        {"ssgi_resolve", kPixel, "SsgiResolvePush", SsgiPass::kResolvePushSize, kFullscreen},
        {"debug_blit", kPixel, "DebugBlitBlock", sizeof(DebugBlitPushBlock), kFullscreen},
        {"probe_prefilter", kPixel, "ProbePrefilterPush", sizeof(ProbePrefilterPush), kFullscreen},
        {"ibl_procenv", kPixel, "IblPush", IBLSystem::kPushSize, kFullscreen},
        {"ibl_prefilter", kPixel, "IblPush", IBLSystem::kPushSize, kFullscreen},
        {"ibl_equirect", kPixel, "IblPush", IBLSystem::kPushSize, kFullscreen},
        {"debug_geom", kVertex, "Push", DebugDrawPass::kGeomPushBytes, DebugDrawPass::kGeomPushGroup},
        {"debug_screen", kVertex, "Push", DebugDrawPass::kScreenPushBytes, DebugDrawPass::kScreenPushGroup},
        {"unlit", kVertex, "Push", 64, MeshRenderer::kTransformPushGroup},
    };
    // Storage class numbers from the SPIR-V specification: PushConstant is 9 and Uniform is 2.
    constexpr uint32_t kPushConstantClass = 9, kUniformClass = 2;
    for (const Case& c : cases)
    {
        // The same source and stage are compiled once for each API. The words of the first are
        // already copied out, so the second compile cannot disturb them.
        const std::vector<uint32_t> vulkan = Compile(c.shader, c.stage, ShaderFlags::None);
        const std::vector<uint32_t> webGpu = Compile(c.shader, c.stage, ShaderFlags::None, rhi::GraphicsApi::WebGpu);
        ASSERT_FALSE(vulkan.empty() || webGpu.empty()) << c.shader;
        const test_support::SpirvBlock pushed = test_support::SpirvBlockOf(vulkan, c.type);
        const test_support::SpirvBlock emulated = test_support::SpirvBlockOf(webGpu, c.type);
        // Checked before the other members are read, since they mean nothing for a block that was
        // not found.
        ASSERT_TRUE(pushed.found && emulated.found) << c.shader;
        EXPECT_EQ(pushed.storageClass, kPushConstantClass) << c.shader;
        EXPECT_EQ(pushed.size, c.rangeSize) << c.shader;
        EXPECT_EQ(emulated.storageClass, kUniformClass) << c.shader;
        // Set and binding are checked only for the WebGPU module, as a push-constant block has
        // neither.
        EXPECT_EQ(emulated.set, c.group) << c.shader;
        EXPECT_EQ(emulated.binding, 0u) << c.shader;
        EXPECT_EQ(emulated.size, c.rangeSize) << c.shader;
        // Equal sizes would not prove equal layouts, because uniform buffers and push constants
        // can follow different packing rules. Comparing the maps makes sure that the same bytes
        // written by the CPU mean the same in both modules.
        EXPECT_EQ(test_support::SpirvMemberOffsets(webGpu, c.type), test_support::SpirvMemberOffsets(vulkan, c.type))
            << c.shader;
    }
}

TEST(MeshViewRecordTest, MirrorDefaultsAreTheDocumentedBytes)
{
    const MeshViewRecord record = MeshViewRecord::MirrorDefaults();
    // 172 four-byte slots that cover the whole record. Copying the bytes avoids reading the struct
    // through a float pointer; integer members are seen as floats too, and for them an all-zero
    // pattern reads as 0.0.
    float bytes[688 / 4];
    std::memcpy(bytes, &record, sizeof(bytes));
    for (uint32_t i = 0; i < 688 / 4; ++i)
    {
        const uint32_t offset = i * 4;
        float expected = 0.0f;
        // The slots that are not zero by default. 0x19C is iblMaxLod, at -1. In prevViewProj a
        // step of 20 bytes moves one row and one column on, so the ones fall at 0x200, 0x214,
        // 0x228 and 0x23C. 0x280 is fadeDistance, and 0x2A0 and 0x2A4 are the first two floats of
        // iblParams.
        if (offset == 0x19C)
            expected = -1.0f;
        else if (offset >= 0x200 && offset < 0x240 && (offset - 0x200) % 20 == 0)
            expected = 1.0f; // identity diagonal
        else if (offset == 0x280)
            expected = 40.0f;
        else if (offset == 0x2A0 || offset == 0x2A4)
            expected = 1.0f;
        EXPECT_EQ(bytes[i], expected) << "offset 0x" << std::hex << offset;
    }
}

TEST_F(RendererShaderTest, SpriteInstanceAndViewRecordsMatchTheByteTablesAndTheSpriteShader)
{
    struct Field
    {
        const char* name;
        size_t cppOffset;
        uint32_t offset;
    };
    // The fields do not line up with the float4 attributes. size starts at 12, so its x is the
    // fourth component of location 0 and its y the first of location 1; orientation and the two
    // words of zero0 fill the rest of location 1. Moving any field changes which component the
    // shader finds it in.
    const Field instance[] = {
        {"position", offsetof(SpriteInstance, position), 0},   {"size", offsetof(SpriteInstance, size), 12},
        {"orientation", offsetof(SpriteInstance, orientation), 20}, {"zero0", offsetof(SpriteInstance, zero0), 24},
        {"tint", offsetof(SpriteInstance, tint), 32},           {"uvRect", offsetof(SpriteInstance, uvRect), 48},
        {"rightAxis", offsetof(SpriteInstance, rightAxis), 64}, {"zero1", offsetof(SpriteInstance, zero1), 76},
        {"upAxis", offsetof(SpriteInstance, upAxis), 80},       {"zero2", offsetof(SpriteInstance, zero2), 92},
    };
    EXPECT_EQ(sizeof(SpriteInstance), 96u);
    for (const Field& field : instance)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;

    // The pipeline reads the record as six float4 attributes at locations 0 to 5 (offsets 16 x
    // location): the vertex stage must take exactly those inputs.
    const std::vector<uint32_t> vertex = Compile("sprite", shaders::ShaderStage::Vertex, ShaderFlags::None);
    ASSERT_FALSE(vertex.empty());
    // Maps each input location to its number of float components. The count of six and the loop
    // over locations 0 to 5 together rule out extra inputs.
    const std::map<uint32_t, int> inputs = test_support::SpirvFloatInputs(vertex);
    ASSERT_EQ(inputs.size(), 6u);
    for (uint32_t location = 0; location < 6; ++location)
    {
        const auto found = inputs.find(location);
        ASSERT_NE(found, inputs.end()) << "location " << location;
        EXPECT_EQ(found->second, 4) << "location " << location;
    }

    // The two matrices fill the first 128 bytes and encodeSrgb follows. The shader block has four
    // members, of which the three that carry names here are compared by offset and the fourth is
    // only counted.
    EXPECT_EQ(sizeof(SpriteViewBlock), 144u);
    EXPECT_EQ(offsetof(SpriteViewBlock, viewProj), 0u);
    EXPECT_EQ(offsetof(SpriteViewBlock, cameraView), 64u);
    EXPECT_EQ(offsetof(SpriteViewBlock, encodeSrgb), 128u);
    const auto view = test_support::SpirvMemberOffsets(vertex, "SpriteView");
    ASSERT_EQ(view.size(), 4u);
    // at() throws if the name is missing, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(view.at("viewProj"), 0u);
    EXPECT_EQ(view.at("cameraView"), 64u);
    EXPECT_EQ(view.at("encodeSrgb"), 128u);
    // The pixel stages are only compiled and validated here, with no record compared against them.
    EXPECT_FALSE(Compile("sprite", shaders::ShaderStage::Pixel, ShaderFlags::None).empty());
    EXPECT_FALSE(Compile("sprite_encode", shaders::ShaderStage::Pixel, ShaderFlags::None).empty());
}

TEST_F(RendererShaderTest, VectorVertexLayoutAndUniformBlockMatchTheVectorShaders)
{
    using vg::renderer::VGRenderVertex;
    using vg::renderer::VGUniformBlock;
    // The pipeline's vertex layout: stride 36, four float attributes at locations 0 to 3.
    EXPECT_EQ(sizeof(VGRenderVertex), 36u);
    EXPECT_EQ(offsetof(VGRenderVertex, position), 0u);
    EXPECT_EQ(offsetof(VGRenderVertex, uv), 8u);
    EXPECT_EQ(offsetof(VGRenderVertex, color), 16u);
    EXPECT_EQ(offsetof(VGRenderVertex, coverage), 32u);
    const std::vector<uint32_t> vertex = Compile("vg", shaders::ShaderStage::Vertex, ShaderFlags::None);
    ASSERT_FALSE(vertex.empty());
    // Component counts of 2, 2, 4 and 1 add up to nine floats, which is the 36-byte stride.
    // Comparing whole maps also rejects an input at any other location.
    EXPECT_EQ(test_support::SpirvFloatInputs(vertex), (std::map<uint32_t, int>{{0, 2}, {1, 2}, {2, 4}, {3, 1}}));

    EXPECT_EQ(sizeof(VGUniformBlock), 80u);
    // The matrix takes 64 bytes and four 4-byte members follow, which gives 80. A single map
    // serves the vertex stage and every pixel stage below, and comparing it whole checks names,
    // offsets and count at once.
    const std::map<std::string, uint32_t> expected = {{"projection", 0},
                                                      {"distanceFieldRange", 64},
                                                      {"distanceFieldAtlasWidth", 68},
                                                      {"distanceFieldAtlasHeight", 72},
                                                      {"srgbTarget", 76}};
    EXPECT_EQ(offsetof(VGUniformBlock, distanceFieldRange), 64u);
    EXPECT_EQ(offsetof(VGUniformBlock, distanceFieldAtlasWidth), 68u);
    EXPECT_EQ(offsetof(VGUniformBlock, distanceFieldAtlasHeight), 72u);
    EXPECT_EQ(offsetof(VGUniformBlock, srgbTarget), 76u);
    EXPECT_EQ(test_support::SpirvMemberOffsets(vertex, "VGUniforms"), expected);
    // Every pixel stage that reads the block reads it at the same offsets.
    for (const char* pixel : {"vg", "vg_df", "vg_grad_radial", "vg_grad_conic", "vg_shadow"})
    {
        const std::vector<uint32_t> words = Compile(pixel, shaders::ShaderStage::Pixel, ShaderFlags::None);
        ASSERT_FALSE(words.empty()) << pixel;
        EXPECT_EQ(test_support::SpirvMemberOffsets(words, "VGUniforms"), expected) << pixel;
    }
}

TEST(SpriteInstanceTest, AWorldAlignedRecordHoldsItsOrientationAsAFloatAndZeroPadding)
{
    // Nearly every input number is distinct, so a field copied to the wrong place shows up as a
    // wrong value at a known offset.
    SpriteRenderData sprite;
    sprite.boundsCenter = {1.0f, 2.0f, 3.0f};
    sprite.size = {4.0f, 5.0f};
    sprite.orientation = static_cast<uint32_t>(SpriteOrientation::WorldAligned);
    sprite.tint = {0.1f, 0.2f, 0.3f, 0.4f};
    sprite.uvRect = {0.5f, 0.25f, 0.5f, 0.75f};
    sprite.rightAxis = {7.0f, 8.0f, 9.0f};
    sprite.upAxis = {10.0f, 11.0f, 12.0f};
    const SpriteInstance record = SpriteRenderer::MakeInstance(sprite);
    uint8_t bytes[96];
    std::memcpy(bytes, &record, sizeof(bytes));
    // Six float4 attributes make 24 floats. This is the record as the vertex stage receives it.
    float floats[24];
    std::memcpy(floats, bytes, sizeof(floats));
    // Index 5, byte offset 20, is the orientation: the enum value is converted to the float 2.0.
    // The zeros at indices 6, 7, 19 and 23 are the padding fields.
    const float expected[24] = {1, 2, 3, 4, 5, 2.0f, 0, 0, 0.1f, 0.2f, 0.3f, 0.4f,
                                0.5f, 0.25f, 0.5f, 0.75f, 7, 8, 9, 0, 10, 11, 12, 0};
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(floats[i], expected[i]) << "offset " << i * 4;
    // A float 2.0, not the integer 2.
    uint32_t bits = 0;
    // 2.0f has the bit pattern 0x40000000, while an integer 2 would be 0x00000002 and reach the
    // shader's float input as a tiny number close to zero.
    std::memcpy(&bits, bytes + 20, 4);
    EXPECT_EQ(bits, 0x40000000u);
    // Looks at the bits because the float comparison above would also accept -0.0, whose sign bit
    // is set. Offsets 24 and 28 are zero0, 76 is zero1 and 92 is zero2.
    for (const uint32_t offset : {24u, 28u, 76u, 92u})
    {
        std::memcpy(&bits, bytes + offset, 4);
        EXPECT_EQ(bits, 0u) << "offset " << offset;
    }
}

TEST_F(RendererShaderTest, AoAndTaaPushBlocksMatchTheirByteTablesAndPixelStages)
{
    struct Field
    {
        const char* name;
        uint32_t offset;
        size_t cppOffset;
    };
    // Each block owns its rows in a vector, since the five tables differ in length and are written
    // in place.
    struct Block
    {
        const char* shader;
        const char* type;
        size_t cppSize;
        uint32_t pushSize;
        std::vector<Field> fields;
    };
// Takes the struct type as an argument, unlike the macros above, because one table covers five
// different structs.
#define AO_FIELD(type, shaderName, offset, member) Field{shaderName, offset, offsetof(type, member)}
    const Block blocks[] = {
        {"ao_gtao", "GtaoPush", sizeof(GtaoPushBlock), AoPass::kGtaoPushSize,
         {AO_FIELD(GtaoPushBlock, "inverseProjection", 0, inverseProjection),
          AO_FIELD(GtaoPushBlock, "texelSize", 64, texelSize), AO_FIELD(GtaoPushBlock, "radius", 72, radius),
          AO_FIELD(GtaoPushBlock, "intensity", 76, intensity), AO_FIELD(GtaoPushBlock, "projectionY", 80, projectionY),
          AO_FIELD(GtaoPushBlock, "frameIndex", 84, frameIndex), AO_FIELD(GtaoPushBlock, "debugView", 88, debugView),
          AO_FIELD(GtaoPushBlock, "reserved", 92, reserved)}},
        {"ao_ssao", "SsaoPush", sizeof(SsaoPushBlock), AoPass::kSsaoPushSize,
         {AO_FIELD(SsaoPushBlock, "inverseProjection", 0, inverseProjection),
          AO_FIELD(SsaoPushBlock, "texelSize", 64, texelSize),
          AO_FIELD(SsaoPushBlock, "projectionRow2", 72, projectionRow2),
          AO_FIELD(SsaoPushBlock, "projectionX", 80, projectionX),
          AO_FIELD(SsaoPushBlock, "projectionY", 84, projectionY), AO_FIELD(SsaoPushBlock, "radius", 88, radius),
          AO_FIELD(SsaoPushBlock, "intensity", 92, intensity), AO_FIELD(SsaoPushBlock, "bias", 96, bias),
          AO_FIELD(SsaoPushBlock, "sampleCount", 100, sampleCount),
          AO_FIELD(SsaoPushBlock, "debugView", 104, debugView)}},
        {"ao_blur", "AoBlurPush", sizeof(AoBlurPushBlock), AoPass::kBlurPushSize,
         {AO_FIELD(AoBlurPushBlock, "direction", 0, direction), AO_FIELD(AoBlurPushBlock, "texelSize", 8, texelSize),
          AO_FIELD(AoBlurPushBlock, "depthSharpness", 16, depthSharpness),
          AO_FIELD(AoBlurPushBlock, "reserved0", 20, reserved[0]),
          AO_FIELD(AoBlurPushBlock, "reserved1", 24, reserved[1]),
          AO_FIELD(AoBlurPushBlock, "reserved2", 28, reserved[2])}},
        {"ao_apply", "AoApplyPush", sizeof(AoApplyPushBlock), AoPass::kApplyPushSize,
         {AO_FIELD(AoApplyPushBlock, "strength", 0, strength), AO_FIELD(AoApplyPushBlock, "yFlip", 4, yFlip),
          AO_FIELD(AoApplyPushBlock, "reserved0", 8, reserved[0]),
          AO_FIELD(AoApplyPushBlock, "reserved1", 12, reserved[1])}},
        {"taa", "TaaPush", sizeof(TaaPushBlock), TaaPass::kPushSize,
         {AO_FIELD(TaaPushBlock, "texelSize", 0, texelSize), AO_FIELD(TaaPushBlock, "blendFactor", 8, blendFactor),
          AO_FIELD(TaaPushBlock, "historyValid", 12, historyValid),
          AO_FIELD(TaaPushBlock, "varianceGamma", 16, varianceGamma),
          AO_FIELD(TaaPushBlock, "motionScale", 20, motionScale), AO_FIELD(TaaPushBlock, "nearZ", 24, nearZ),
          AO_FIELD(TaaPushBlock, "farZ", 28, farZ)}},
    };
#undef AO_FIELD
    for (const Block& block : blocks)
    {
        // Struct size against the size the pass declares. Matching offsets would not reveal a
        // trailing member that only one side knows about.
        EXPECT_EQ(block.cppSize, size_t(block.pushSize)) << block.shader;
        for (const Field& field : block.fields)
            EXPECT_EQ(field.cppOffset, field.offset) << block.shader << "." << field.name;
        const std::vector<uint32_t> words = Compile(block.shader, shaders::ShaderStage::Pixel, ShaderFlags::None);
        ASSERT_FALSE(words.empty()) << block.shader;
        const auto offsets = test_support::SpirvMemberOffsets(words, block.type);
        // The shader's reserved words count as members, so they need rows too. ao_blur, for
        // instance, has three real members and three reserved scalars, and its count must be six.
        ASSERT_EQ(offsets.size(), block.fields.size()) << block.shader;
        for (const Field& field : block.fields)
        {
            const auto found = offsets.find(field.name);
            ASSERT_NE(found, offsets.end()) << block.shader << "." << field.name;
            EXPECT_EQ(found->second, field.offset) << block.shader << "." << field.name;
        }
    }
}

// The 96-byte shadow-view record of depth-like draws against its byte table and both vertex
// stages that read it.
TEST_F(RendererShaderTest, ShadowViewRecordMatchesTheByteTableAndTheDepthShaders)
{
    // cameraPosition takes 12 bytes from 0x50, so fadeEnd fits at 0x5C and the record ends at
    // 0x60, which is 96 bytes.
    const RecordField fields[] = {
        {"shadowViewProj", 0x00, offsetof(MeshShadowViewRecord, viewProj)},
        {"shadowParams", 0x40, offsetof(MeshShadowViewRecord, params)},
        {"shadowCameraPosition", 0x50, offsetof(MeshShadowViewRecord, cameraPosition)},
        {"shadowFadeEnd", 0x5C, offsetof(MeshShadowViewRecord, fadeEnd)},
    };
    EXPECT_EQ(sizeof(MeshShadowViewRecord), size_t(MeshRenderer::kShadowViewRecordBytes));
    for (const RecordField& field : fields)
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
    // Two shaders with two flag sets give four modules. The second set holds all four bits that
    // DepthLikeFlagSets combines, so the record is checked at both ends of the range of variants
    // these shaders are compiled with.
    for (const char* shader : {"shadow_depth", "pick_ids"})
        for (const ShaderFlags flags : {ShaderFlags::None, kSkinned | kInstanced | kWind | kAlphaTest})
        {
            const std::vector<uint32_t> words = Compile(shader, shaders::ShaderStage::Vertex, flags);
            ASSERT_FALSE(words.empty()) << shader;
            const auto offsets = test_support::SpirvMemberOffsets(words, "ShadowView");
            ASSERT_EQ(offsets.size(), std::size(fields)) << shader;
            for (const RecordField& field : fields)
            {
                const auto found = offsets.find(field.name);
                ASSERT_NE(found, offsets.end()) << shader << " " << field.name;
                EXPECT_EQ(found->second, field.offset) << shader << " " << field.name;
            }
        }
}

} // namespace
} // namespace foundation::render
