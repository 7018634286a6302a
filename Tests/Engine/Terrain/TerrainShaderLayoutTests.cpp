// The terrain shaders against the renderer's layouts and blocks, read back from the SPIR-V the
// compiler library makes with a Vulkan device's options: every resource a stage binds sits in the
// bind group and binding its pipeline layout gives it (the compiler's register shifts t+100, s+300,
// b+0 meeting the RHI's per-class numbering), visible to that stage, and the view and chunk blocks
// have the byte offsets of TerrainViewBlock and TerrainChunkBlock.
#include "TerrainRecordingDevice.h"

#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Rhi/BindingShifts.h"
#include "Foundation/Shaders/Compiler.h"
#include "Foundation/Shaders/Flags.h"
#include "Foundation/ShadersSystem/FileProvider.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/SpirvBlocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace terrain_test;
using engine::terrain::TerrainChunkBlock;
using engine::terrain::TerrainRenderer;
using engine::terrain::TerrainViewBlock;
using shaders::ShaderFlags;
using shaders::ShaderStage;

// Compiles the terrain shaders to SPIR-V and compares what the words say with what the C++ side
// declares. The fixture's Compile turns a shader name, stage and flags into words, and
// SpirvBindings parses them into a map from name to set and binding. The first test looks up those
// pairs in the layouts a recording device captured from TerrainRenderer::Initialize. The second
// compares member offsets with offsetof. The fixture keeps one compiler and one compile result,
// which the next Compile releases, so callers work on copied words.
struct Binding
{
    // All bits set means the decoration was not seen. A variable with a binding but no set keeps
    // this value and fails the range check on the set in the first test.
    uint32_t set = ~0u;
    uint32_t binding = ~0u;
};

// Variable name -> descriptor set and binding of every decorated variable. A cbuffer's variable is
// named after its block type when the compiler leaves it unnamed.
std::map<std::string, Binding> SpirvBindings(const std::vector<uint32_t>& words)
{
    // Opcode and decoration numbers of the SPIR-V standard, limited to the instructions that lead
    // from a variable to its name, type, set and binding.
    constexpr uint32_t kOpName = 5, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71, kBinding = 33, kSet = 34;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, Binding> decorated;
    std::map<uint32_t, uint32_t> pointee;
    std::map<uint32_t, uint32_t> variableType;
    // A SPIR-V module starts with a header of five words, so the first instruction is at index 5.
    // Shorter input skips the loop and gives an empty map.
    for (size_t at = 5; at < words.size();)
    {
        // The first word of an instruction holds its length in words, itself included, in the high
        // half and the opcode in the low half. For example 0x00040047 is four words long with
        // opcode 0x47 = 71, a decoration.
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        // A length of zero would keep the loop on the same word for ever, and a length past the
        // end would read outside the vector. Either one ends the parse with what has been
        // collected so far.
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* o = &words[at + 1];
        // The operands are the named id and then a zero-terminated string packed into the
        // following words, hence at least three words in all.
        if (op == kOpName && count >= 3)
            names[o[0]] = reinterpret_cast<const char*>(&o[1]);
        // A decoration carries the target id, the decoration and its value. Set and binding arrive
        // as two separate instructions in either order, so each fills its own half of the entry.
        if (op == kOpDecorate && count >= 4 && o[1] == kBinding)
            decorated[o[0]].binding = o[2];
        if (op == kOpDecorate && count >= 4 && o[1] == kSet)
            decorated[o[0]].set = o[2];
        // The operands are the pointer type's id, its storage class and the type pointed to; the
        // storage class is skipped.
        if (op == kOpTypePointer && count >= 4)
            pointee[o[0]] = o[2];
        // Here the result type comes before the result id, so the variable's id is o[1] and its
        // pointer type o[0].
        if (op == kOpVariable && count >= 4)
            variableType[o[1]] = o[0];
        at += count;
    }
    std::map<std::string, Binding> out;
    // Names are resolved only after the whole module is read, so the lookup does not depend on the
    // order of the instructions.
    for (const auto& [id, binding] : decorated)
    {
        std::string name = names[id];
        // Follows variable, pointer type and block type to the block's name. An id missing on the
        // way reads as 0 from the maps, and the name stays empty unless id 0 has one.
        if (name.empty())
            name = names[pointee[variableType[id]]];
        out[name] = binding;
    }
    return out;
}

// Holds the compiler and the shader sources for both tests. Each test gets a fresh fixture, so the
// compiler library is opened anew for each of them.
class TerrainShaderLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        shaders::CompilerDesc desc;
        // The empty u8 literal in front joins with the macro's string and makes the whole a
        // char8_t literal.
        desc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
        ASSERT_EQ(shaders::createCompiler(desc, m_compiler, core::DefaultAllocator()), 0);
        ASSERT_EQ(m_provider.Initialize(m_files, core::StringView(shaders::ShaderSystemHost::kSourceFolder)),
                  core::ErrorCode::Ok);
    }
    // Runs even when SetUp stopped at a failed assertion, so the compiler may still be null here.
    // The result is released before the compiler that made it.
    void TearDown() override
    {
        shaders::Compiler::freeResult(m_result);
        if (m_compiler != nullptr)
            m_compiler->Destroy();
    }

    // Returns the SPIR-V words of one shader stage. On failure it records a test failure and
    // returns an empty vector, so the callers' check for empty words stops them before they parse
    // nothing.
    std::vector<uint32_t> Compile(const char* name, ShaderStage stage, ShaderFlags flags)
    {
        core::String text;
        if (!m_provider.FetchSource(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)), stage,
                                    text))
        {
            ADD_FAILURE() << name << " has no source for stage " << uint32_t(stage);
            return {};
        }
        const core::Optional<ShaderFlags> declared = shaders::ParseVariantDirective(text);
        // Keeps only the flags the source declares in its variant directive. A source without a
        // directive is compiled with None, even when Holes was asked for.
        const ShaderFlags canonical = declared.HasValue() ? (flags & *declared) : ShaderFlags::None;
        core::Array<shaders::ShaderDefine> defines;
        shaders::AppendDefines(canonical, defines);
        const shaders::CompileOptions options =
            shaders::ShaderSystem::OptionsFor(rhi::GraphicsApi::Vulkan, text, defines, &m_provider);
        // Releases the previous compile's output before the same member is filled again. On the
        // first call it is given the default-constructed result.
        shaders::Compiler::freeResult(m_result);
        const int32_t status = m_compiler->compile(reinterpret_cast<const char*>(text.Data()), text.Size(), stage, u8"main",
                                                   shaders::ShaderTarget::SpirV, options, m_result);
        // A compile can fail through the returned status or through the result's own flag, so both
        // are checked. The messages may be null.
        if (status != 0 || !m_result.succeeded)
        {
            ADD_FAILURE() << name << " failed: " << (m_result.messages ? m_result.messages : "");
            return {};
        }
        // The code size is in bytes and a SPIR-V word has four. The copy outlives m_result, which
        // the next call releases.
        std::vector<uint32_t> words(m_result.codeSize / 4);
        std::memcpy(words.data(), m_result.code, words.size() * 4);
        return words;
    }

    shaders::Compiler* m_compiler = nullptr;
    shaders::CompileResult m_result;
    // Declared before the provider that is initialised with it, so it is destroyed after the
    // provider.
    vfs::NativeFileSystem m_files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::FileShaderSourceProvider m_provider{core::DefaultAllocator()};
};

// Compares each stage's compiled bindings with the layouts of the pipeline it is used in. It
// checks both ways: the listed resources must be bound, and whatever is bound must have a layout
// entry.
TEST_F(TerrainShaderLayoutTest, EveryBoundResourceSitsWhereItsPipelineLayoutPutsIt)
{
    // The five group layouts exactly as Initialize makes them.
    RecordingDevice device;
    shaders::ShaderSystem system(device);
    std::vector<std::vector<rhi::BindGroupLayoutEntry>> layouts;
    {
        TerrainRenderer renderer(device, system, 1);
        ASSERT_EQ(renderer.Initialize(), 0);
        // The recorded layouts are copied inside the scope, while the renderer that made them
        // still exists.
        layouts = device.layouts;
    }
    ASSERT_EQ(layouts.size(), 5u);
    enum
    {
        // The values are indices into the recorded layouts, so their order must be the order in
        // which Initialize creates them.
        kView,
        kChunk,
        kHeight,
        kHeightHole,
        kMaterial
    };
    // The position in each list is the descriptor set and the value is the layout used there. In
    // main, set 3 is kMaterial, which is layouts[4]; in depthHoles, set 2 is kHeightHole, which is
    // layouts[3].
    const std::vector<int> main = {kView, kChunk, kHeight, kMaterial};
    const std::vector<int> mainHoles = {kView, kChunk, kHeightHole, kMaterial};
    const std::vector<int> depth = {kView, kChunk, kHeight};
    const std::vector<int> depthHoles = {kView, kChunk, kHeightHole};

    struct Stage
    {
        const char* shader;
        ShaderStage stage;
        bool holes;
        // Points to one of the four lists above, which live as long as the table.
        const std::vector<int>* groups;
        std::vector<std::string> resources; // what the stage must bind
    };
    const std::vector<std::string> vertexResources = {"TerrainView", "TerrainChunk", "heightMap"};
    const std::vector<std::string> material = {"splatIndices",  "splatWeights",   "baseAlbedo",   "paletteAlbedo",
                                               "paletteTileScales", "baseNormal", "paletteNormal", "baseOrm",
                                               "paletteOrm",    "baseHeight",     "paletteHeight", "paletteMask",
                                               "albedoSampler", "cascadeShadowMap", "shadowSampler", "TerrainView"};
    std::vector<std::string> materialHoles = material;
    materialHoles.insert(materialHoles.end(), {"holeMap", "holeSampler"});
    // The terrain vertex stage appears with the main and the depth groups, because the same code
    // must fit both. The depth lists end at set 2, so a material resource bound at set 3 by that
    // stage would fail there.
    const Stage stages[] = {
        {"terrain", ShaderStage::Vertex, false, &main, vertexResources},
        {"terrain", ShaderStage::Vertex, true, &mainHoles, vertexResources},
        {"terrain", ShaderStage::Vertex, false, &depth, vertexResources},
        {"terrain", ShaderStage::Vertex, true, &depthHoles, vertexResources},
        {"terrain", ShaderStage::Pixel, false, &main, material},
        {"terrain", ShaderStage::Pixel, true, &mainHoles, materialHoles},
        {"terrain_depth", ShaderStage::Vertex, false, &depth, vertexResources},
        {"terrain_depth", ShaderStage::Pixel, true, &depthHoles, {"holeMap", "holeSampler"}},
        {"terrain_pick", ShaderStage::Vertex, false, &depth, vertexResources},
        {"terrain_pick", ShaderStage::Vertex, true, &depthHoles, vertexResources},
        {"terrain_pick", ShaderStage::Pixel, true, &depthHoles, {"holeMap", "holeSampler"}},
    };
    const rhi::BindingShifts shifts;
    for (const Stage& stage : stages)
    {
        SCOPED_TRACE(testing::Message() << stage.shader << (stage.stage == ShaderStage::Vertex ? " vs" : " ps")
                                        << (stage.holes ? " HOLES" : ""));
        const std::vector<uint32_t> words =
            Compile(stage.shader, stage.stage, stage.holes ? ShaderFlags::Holes : ShaderFlags::None);
        ASSERT_FALSE(words.empty());
        const std::map<std::string, Binding> bound = SpirvBindings(words);
        for (const std::string& name : stage.resources)
            EXPECT_EQ(bound.count(name), 1u) << name << " is not bound";
        const rhi::ShaderStage visibility =
            stage.stage == ShaderStage::Vertex ? rhi::ShaderStage::Vertex : rhi::ShaderStage::Fragment;
        for (const auto& [name, binding] : bound)
        {
            // Fatal because the set indexes the group list just below.
            ASSERT_LT(binding.set, stage.groups->size()) << name;
            bool found = false;
            // The layout numbers bindings within a register class and the SPIR-V holds the shifted
            // number. An entry for a texture at binding 4 becomes 100 + 4 = 104 and matches a
            // variable decorated with 104.
            for (const rhi::BindGroupLayoutEntry& entry : layouts[size_t((*stage.groups)[binding.set])])
                if (shifts.apply(entry.type, entry.binding) == binding.binding)
                {
                    found = true;
                    EXPECT_TRUE((entry.visibility & visibility) == visibility) << name << " is not visible to the stage";
                }
            EXPECT_TRUE(found) << name << " (set " << binding.set << ", binding " << binding.binding
                               << ") has no layout entry";
        }
    }
    // The shifts themselves, as the registers say: b0 -> 0, t1 -> 101, s0 -> 300.
    const std::map<std::string, Binding> forward = SpirvBindings(Compile("terrain", ShaderStage::Pixel, ShaderFlags::None));
    EXPECT_EQ(forward.at("TerrainView").binding, 0u);
    EXPECT_EQ(forward.at("cascadeShadowMap").binding, 101u);
    EXPECT_EQ(forward.at("shadowSampler").binding, 300u);
    // 104 is the texture shift of 100 plus register 4, and set 3 is the place of kMaterial in the
    // main list.
    EXPECT_EQ(forward.at("paletteTileScales").binding, 104u);
    EXPECT_EQ(forward.at("paletteTileScales").set, 3u);
}

// Ties three descriptions of the blocks together: the C++ structs through offsetof, a table of
// literal offsets for the view block, and the offsets found in the compiled shaders.
TEST_F(TerrainShaderLayoutTest, ViewAndChunkBlocksHaveTheRecordsOffsets)
{
    struct Field
    {
        // The member's name in the shader, which can differ from the C++ one: chunkMin stands for
        // boundsMin and viewZero0 for the first element of zero0.
        const char* name;
        size_t offset;
    };
    const Field view[] = {
        {"world", offsetof(TerrainViewBlock, world)},
        {"viewProj", offsetof(TerrainViewBlock, viewProj)},
        {"cameraView", offsetof(TerrainViewBlock, cameraView)},
        {"prevViewProj", offsetof(TerrainViewBlock, prevViewProj)},
        {"cascadeViewProj", offsetof(TerrainViewBlock, cascadeViewProj)},
        {"lightDirection", offsetof(TerrainViewBlock, lightDirection)},
        {"cameraPosition", offsetof(TerrainViewBlock, cameraPosition)},
        {"jitter", offsetof(TerrainViewBlock, jitter)},
        {"cascadeSplitFar", offsetof(TerrainViewBlock, cascadeSplitFar)},
        {"cascadeTexelWorldSize", offsetof(TerrainViewBlock, cascadeTexelWorldSize)},
        {"cascadeCount", offsetof(TerrainViewBlock, cascadeCount)},
        {"cascadeBaseLayer", offsetof(TerrainViewBlock, cascadeBaseLayer)},
        {"cascadeBias", offsetof(TerrainViewBlock, cascadeBias)},
        {"fadeDistance", offsetof(TerrainViewBlock, fadeDistance)},
        {"clipYSign", offsetof(TerrainViewBlock, clipYSign)},
        {"heightBlendContrast", offsetof(TerrainViewBlock, heightBlendContrast)},
        {"hasHeightMaps", offsetof(TerrainViewBlock, hasHeightMaps)},
        {"paletteLayerCount", offsetof(TerrainViewBlock, paletteLayerCount)},
        {"paletteEnabled", offsetof(TerrainViewBlock, paletteEnabled)},
        {"baseTileScale", offsetof(TerrainViewBlock, baseTileScale)},
        {"hasBaseAlbedo", offsetof(TerrainViewBlock, hasBaseAlbedo)},
        {"hasPaletteMask", offsetof(TerrainViewBlock, hasPaletteMask)},
        // The padding is scalars in the shader: WebGPU starts a three-component vector on 16 bytes.
        {"viewZero0", offsetof(TerrainViewBlock, zero0)},
        {"viewZero1", offsetof(TerrainViewBlock, zero0) + 4},
        {"viewZero2", offsetof(TerrainViewBlock, zero0) + 8},
        {"shadowStrength", offsetof(TerrainViewBlock, shadowStrength)},
        {"viewZero3", offsetof(TerrainViewBlock, zero1)},
        {"viewZero4", offsetof(TerrainViewBlock, zero1) + 4},
        {"viewZero5", offsetof(TerrainViewBlock, zero1) + 8},
    };
    // The table's offsets, 0 to 671.
    const size_t table[] = {0,   64,  128, 192, 256, 512, 528, 544, 560, 576, 592, 596, 600, 608, 612,
                            616, 620, 624, 628, 632, 636, 640, 644, 648, 652, 656, 660, 664, 668};
    // Fatal because the loop below indexes both arrays together. The last offset is 668, and its
    // four bytes end the block at 672.
    ASSERT_EQ(std::size(view), std::size(table));
    // Checking against literals as well means that moving a member in both the struct and the
    // shader still fails here. The padding shows why scalars are used: zero0 starts at 644, which
    // is not a multiple of 16.
    for (size_t i = 0; i < std::size(view); ++i)
        EXPECT_EQ(view[i].offset, table[i]) << view[i].name;
    const Field chunk[] = {
        {"chunkMin", offsetof(TerrainChunkBlock, boundsMin)},     {"chunkExtent", offsetof(TerrainChunkBlock, extent)},
        {"sampleOrigin", offsetof(TerrainChunkBlock, sampleOrigin)}, {"chunkCells", offsetof(TerrainChunkBlock, cells)},
        {"heightMinY", offsetof(TerrainChunkBlock, minY)},        {"heightMaxY", offsetof(TerrainChunkBlock, maxY)},
        {"heightfieldSize", offsetof(TerrainChunkBlock, size)},   {"skirtDepth", offsetof(TerrainChunkBlock, skirt)},
        {"chunkZero", offsetof(TerrainChunkBlock, zero)},
    };
    // Each pair deduces to a plain character pointer and a stage, so names of different lengths
    // can share one list.
    for (const auto& [shader, stage] : {std::pair{"terrain", ShaderStage::Vertex}, std::pair{"terrain", ShaderStage::Pixel},
                                        std::pair{"terrain_depth", ShaderStage::Vertex},
                                        std::pair{"terrain_pick", ShaderStage::Vertex}})
    {
        SCOPED_TRACE(testing::Message() << shader << " stage " << uint32_t(stage));
        const std::vector<uint32_t> words = Compile(shader, stage, ShaderFlags::None);
        ASSERT_FALSE(words.empty());
        const auto viewOffsets = foundation::test_support::SpirvMemberOffsets(words, "TerrainView");
        // Equal counts together with the lookup of each field below mean that neither side has a
        // member the other lacks.
        ASSERT_EQ(viewOffsets.size(), std::size(view));
        for (const Field& field : view)
        {
            const auto found = viewOffsets.find(field.name);
            ASSERT_NE(found, viewOffsets.end()) << field.name;
            EXPECT_EQ(found->second, field.offset) << field.name;
        }
        const foundation::test_support::SpirvBlock viewBlock = foundation::test_support::SpirvBlockOf(words, "TerrainView");
        EXPECT_EQ(viewBlock.size, sizeof(TerrainViewBlock));
        // The block must also fit the slot size the renderer declares for it, not just match the
        // struct.
        EXPECT_LE(viewBlock.size, TerrainRenderer::kViewSlotBytes);
        if (stage == ShaderStage::Pixel)
            continue; // the fragment stage reads no chunk block
        const auto chunkOffsets = foundation::test_support::SpirvMemberOffsets(words, "TerrainChunk");
        ASSERT_EQ(chunkOffsets.size(), std::size(chunk));
        for (const Field& field : chunk)
        {
            const auto found = chunkOffsets.find(field.name);
            ASSERT_NE(found, chunkOffsets.end()) << field.name;
            EXPECT_EQ(found->second, field.offset) << field.name;
        }
        // The chunk block's size is checked against a literal, so growing the struct or the shader
        // block means changing this number too.
        EXPECT_EQ(foundation::test_support::SpirvBlockOf(words, "TerrainChunk").size, 56u);
    }
}

} // namespace
