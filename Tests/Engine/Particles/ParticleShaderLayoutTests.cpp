// The particle shaders against the renderer's records and layouts, read back from the SPIR-V the
// compiler library makes with a Vulkan device's options: the view block's offsets and size, the
// billboard instance and trail vertex attributes (location, width, and the byte offset the pipeline
// gives each, held against the C++ records), and every bound resource in the group and binding its
// pipeline layout gives it.
#include "ParticleRecordingDevice.h"

#include "Engine/Particles/ParticleRenderer.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace particle_test;
using engine::particles::ParticleBillboardInstance;
using engine::particles::ParticleBlendMode;
using engine::particles::ParticleRenderer;
using engine::particles::ParticleViewBlock;
using engine::particles::TrailVertex;
using shaders::ShaderStage;

// All bits set means that the decoration was never seen. A resource without a set therefore fails
// the range check against the layout's groups instead of passing as set 0.
struct Binding
{
    uint32_t set = ~0u;
    uint32_t binding = ~0u;
};

// Variable name -> descriptor set and binding of every decorated resource variable (a cbuffer's
// variable is named after its block type when the compiler leaves it unnamed).
std::map<std::string, Binding> SpirvBindings(const std::vector<uint32_t>& words)
{
    // The first four are SPIR-V opcodes; kBinding and kSet are decoration numbers, compared with
    // an operand of OpDecorate and not with the opcode.
    constexpr uint32_t kOpName = 5, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71, kBinding = 33, kSet = 34;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, Binding> decorated;
    std::map<uint32_t, uint32_t> pointee;
    std::map<uint32_t, uint32_t> variableType;
    // A SPIR-V module opens with a five-word header, so the first instruction is at word 5.
    for (size_t at = 5; at < words.size();)
    {
        // An instruction's first word holds its length in words, itself included, in the high half
        // and the opcode in the low half: 0x0004003B is a four-word instruction with opcode 59, an
        // OpVariable.
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        // A zero length would loop forever and an overlong one would read past the end. Either
        // stops the walk and keeps what was gathered so far.
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* o = &words[at + 1];
        // The operands are the target id and then a null-terminated string packed into the
        // remaining words, so it can be read in place as a C string.
        if (op == kOpName && count >= 3)
            names[o[0]] = reinterpret_cast<const char*>(&o[1]);
        // The operands are target id, decoration and value. Set and binding arrive as separate
        // instructions in either order, and each fills its own half of the same entry.
        if (op == kOpDecorate && count >= 4 && o[1] == kBinding)
            decorated[o[0]].binding = o[2];
        if (op == kOpDecorate && count >= 4 && o[1] == kSet)
            decorated[o[0]].set = o[2];
        // The operands are result id, storage class and pointed-to type, so this maps a pointer
        // type to what it points at.
        if (op == kOpTypePointer && count >= 4)
            pointee[o[0]] = o[2];
        // For a variable the result type comes before the result id, hence the swapped indices.
        if (op == kOpVariable && count >= 4)
            variableType[o[1]] = o[0];
        at += count;
    }
    // Names are resolved only after the whole walk, because decorations come before the types and
    // variables they refer to.
    std::map<std::string, Binding> out;
    for (const auto& [id, binding] : decorated)
    {
        // An unnamed variable takes its block's name by following variable to pointer type to
        // pointed-to type. An id missing on the way yields 0 or an empty name, not an error.
        std::string name = names[id];
        if (name.empty())
            name = names[pointee[variableType[id]]];
        out[name] = binding;
    }
    return out;
}

// Gives each test its own compiler and a provider reading the engine's shader sources, so Compile
// can turn a shader name and stage into SPIR-V words without a GPU.
class ParticleShaderLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        shaders::CompilerDesc desc;
        desc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
        ASSERT_EQ(shaders::createCompiler(desc, m_compiler, core::DefaultAllocator()), 0);
        ASSERT_EQ(m_provider.Initialize(m_files, core::StringView(shaders::ShaderSystemHost::kSourceFolder)),
                  core::ErrorCode::Ok);
    }
    void TearDown() override
    {
        // The last result is released before the compiler is destroyed. TearDown also runs when
        // SetUp failed, so the compiler pointer may still be null.
        shaders::Compiler::freeResult(m_result);
        if (m_compiler != nullptr)
            m_compiler->Destroy();
    }

    // Returns the stage's SPIR-V, or an empty vector once a failure has been recorded. ADD_FAILURE
    // is used because the fatal ASSERT macros can't return from a function with a value; callers
    // check for empty where they need to stop.
    std::vector<uint32_t> Compile(const char* name, ShaderStage stage)
    {
        core::String text;
        if (!m_provider.FetchSource(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)), stage,
                                    text))
        {
            ADD_FAILURE() << name << " has no source for stage " << uint32_t(stage);
            return {};
        }
        core::Array<shaders::ShaderDefine> defines;
        // The options come from the shader system's own Vulkan setup, not from values chosen here,
        // so the bindings and offsets checked are those these options produce.
        const shaders::CompileOptions options =
            shaders::ShaderSystem::OptionsFor(rhi::GraphicsApi::Vulkan, text, defines, &m_provider);
        // The result member is reused by each call, so the previous code is released before it is
        // overwritten.
        shaders::Compiler::freeResult(m_result);
        const int32_t status = m_compiler->compile(reinterpret_cast<const char*>(text.Data()), text.Size(), stage,
                                                   u8"main", shaders::ShaderTarget::SpirV, options, m_result);
        if (status != 0 || !m_result.succeeded)
        {
            ADD_FAILURE() << name << " failed: " << (m_result.messages ? m_result.messages : "");
            return {};
        }
        // The code size is in bytes and SPIR-V words are four bytes, so 1024 bytes become 256
        // words. The copy keeps the caller's words valid after the next call frees the result.
        std::vector<uint32_t> words(m_result.codeSize / 4);
        std::memcpy(words.data(), m_result.code, words.size() * 4);
        return words;
    }

    shaders::Compiler* m_compiler = nullptr;
    shaders::CompileResult m_result;
    // Declared before the provider that is initialised with it, so it is destroyed after that
    // provider.
    vfs::NativeFileSystem m_files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::FileShaderSourceProvider m_provider{core::DefaultAllocator()};
};

TEST_F(ParticleShaderLayoutTest, TheViewBlockHasTheRecordsOffsetsInEveryStage)
{
    // Pairs the shader's member names with the C++ offsets. The names differ once: the shader's
    // viewZero is the record's zero.
    const std::pair<const char*, size_t> fields[] = {
        {"viewProj", offsetof(ParticleViewBlock, viewProj)}, {"cameraView", offsetof(ParticleViewBlock, cameraView)},
        {"proj22", offsetof(ParticleViewBlock, proj22)},     {"proj32", offsetof(ParticleViewBlock, proj32)},
        {"proj23", offsetof(ParticleViewBlock, proj23)},     {"viewZero", offsetof(ParticleViewBlock, zero)},
    };
    // Written out as literals so that a change to the C++ record shows up even if the shader
    // changes with it. Two 64-byte fields take 0 to 127, then four 4-byte ones start at 128, 132,
    // 136 and 140 and end at 144.
    const size_t table[] = {0, 64, 128, 132, 136, 140};
    for (size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(fields[i].second, table[i]) << fields[i].first;
    EXPECT_EQ(sizeof(ParticleViewBlock), 144u);

    for (const auto& [shader, stage] : {std::pair{"particle", ShaderStage::Vertex}, std::pair{"particle", ShaderStage::Pixel},
                                        std::pair{"particletrail", ShaderStage::Vertex}})
    {
        SCOPED_TRACE(testing::Message() << shader << " stage " << uint32_t(stage));
        const std::vector<uint32_t> words = Compile(shader, stage);
        ASSERT_FALSE(words.empty());
        const auto offsets = foundation::test_support::SpirvMemberOffsets(words, "ParticleView");
        // Equal counts catch a member added only in the shader, which the loop over the known
        // fields would miss.
        ASSERT_EQ(offsets.size(), std::size(fields));
        for (const auto& [name, offset] : fields)
        {
            const auto found = offsets.find(name);
            ASSERT_NE(found, offsets.end()) << name;
            EXPECT_EQ(found->second, offset) << name;
        }
        const foundation::test_support::SpirvBlock block = foundation::test_support::SpirvBlockOf(words, "ParticleView");
        EXPECT_TRUE(block.found);
        EXPECT_EQ(block.size, sizeof(ParticleViewBlock));
        // The renderer gives each view a slot of fixed size, so the block must not outgrow it.
        EXPECT_LE(block.size, ParticleRenderer::kViewSlotBytes);
    }
}

// Each attribute: the shader's location and width, the offset the pipeline reads it at, and the
// C++ field that starts there.
TEST_F(ParticleShaderLayoutTest, InstanceAndTrailVertexAttributesMatchTheRecords)
{
    RecordingDevice device;
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
    ParticleRenderer renderer(device, *host.System(), 1);
    ASSERT_EQ(renderer.Initialize(), 0);
    // Both pipelines are copied out of the device's records, so creating the second can't disturb
    // the first. Only the alpha blend on one target format is looked at.
    const RecordingDevice::Pipeline billboard =
        device.pipelines[renderer.EnsurePipeline(rhi::TextureFormat::RGBA16Float, ParticleBlendMode::Alpha)];
    const RecordingDevice::Pipeline trail =
        device.pipelines[renderer.EnsureTrailPipeline(rhi::TextureFormat::RGBA16Float, ParticleBlendMode::Alpha)];

    struct Attribute
    {
        uint32_t location;
        int components;
        size_t offset; // of the C++ field
    };
    // Attributes are four floats wide and cut across the C++ fields: location 0 takes the position
    // and the first float of the size, and location 1 goes on from the second, hence the + 4.
    const Attribute instance[] = {
        {0, 4, offsetof(ParticleBillboardInstance, position)}, {1, 4, offsetof(ParticleBillboardInstance, size) + 4},
        {2, 4, offsetof(ParticleBillboardInstance, color)},    {3, 4, offsetof(ParticleBillboardInstance, uvRect)},
        {4, 4, offsetof(ParticleBillboardInstance, velocity)},
    };
    const Attribute vertex[] = {
        {0, 3, offsetof(TrailVertex, position)}, {1, 2, offsetof(TrailVertex, uv)}, {2, 4, offsetof(TrailVertex, color)}};
    // The second float4 starts at the size's second float, then rotation, orientation, soft distance.
    EXPECT_EQ(offsetof(ParticleBillboardInstance, rotation), 20u);
    EXPECT_EQ(offsetof(ParticleBillboardInstance, softDistance), 28u);
    // The velocity attribute starts at 64 and its fourth float, at 64 + 12, is the stretch. Moving
    // that field would feed the shader a wrong value with no compile error.
    EXPECT_EQ(offsetof(ParticleBillboardInstance, stretch), 76u);

    const struct
    {
        const char* shader;
        const RecordingDevice::Pipeline& pipeline;
        const Attribute* attributes;
        size_t count;
        size_t size;
    } kinds[] = {{"particle", billboard, instance, std::size(instance), sizeof(ParticleBillboardInstance)},
                 {"particletrail", trail, vertex, std::size(vertex), sizeof(TrailVertex)}};
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.shader);
        const std::map<uint32_t, int> inputs =
            foundation::test_support::SpirvFloatInputs(Compile(kind.shader, ShaderStage::Vertex));
        // Both counts must match, so neither side has an attribute the other lacks, and the loop
        // below can index the pipeline's list without running past its end.
        ASSERT_EQ(inputs.size(), kind.count);
        ASSERT_EQ(kind.pipeline.attributes.size(), kind.count);
        // The stride is the step from one record to the next, so any difference from the C++ size
        // would shift every record after the first.
        EXPECT_EQ(kind.pipeline.stride, kind.size);
        for (size_t i = 0; i < kind.count; ++i)
        {
            const Attribute& expected = kind.attributes[i];
            SCOPED_TRACE(testing::Message() << "location " << expected.location);
            ASSERT_EQ(inputs.count(expected.location), 1u);
            EXPECT_EQ(inputs.at(expected.location), expected.components);
            // Compared by position, so the pipeline must list its attributes in the same order as
            // the tables above.
            const rhi::VertexAttribute& made = kind.pipeline.attributes[i];
            EXPECT_EQ(made.shaderLocation, expected.location);
            EXPECT_EQ(made.offset, expected.offset);
            // Indexed by component count, so 3 gives Float32x3. Slot 0 is only filler, as no table
            // entry has zero components.
            const rhi::VertexFormat widths[5] = {rhi::VertexFormat::Float32, rhi::VertexFormat::Float32,
                                                 rhi::VertexFormat::Float32x2, rhi::VertexFormat::Float32x3,
                                                 rhi::VertexFormat::Float32x4};
            EXPECT_EQ(made.format, widths[expected.components]);
            // The attribute's last byte must lie inside the record: velocity starts at 64 and
            // takes 16 bytes, so it needs a record of at least 80.
            EXPECT_LE(made.offset + 4 * uint32_t(expected.components), kind.size);
        }
    }
    renderer.Shutdown();
}

TEST_F(ParticleShaderLayoutTest, EveryBoundResourceSitsWhereItsPipelineLayoutPutsIt)
{
    RecordingDevice device;
    // The renderer is needed here only for its layouts, so this system gets no shader sources; the
    // fixture's Compile supplies the SPIR-V.
    shaders::ShaderSystem system(device);
    // The outer index is the descriptor set and the inner lists are that set's entries. They are
    // copied, so they stay usable after the renderer is gone at the end of the block.
    std::vector<std::vector<rhi::BindGroupLayoutEntry>> billboardGroups;
    std::vector<std::vector<rhi::BindGroupLayoutEntry>> trailGroups;
    {
        ParticleRenderer renderer(device, system, 1);
        ASSERT_EQ(renderer.Initialize(), 0);
        for (rhi::BindGroupLayout* layout : device.pipelineLayouts[renderer.Layout()])
            billboardGroups.push_back(device.layouts[layout]);
        for (rhi::BindGroupLayout* layout : device.pipelineLayouts[renderer.TrailLayout()])
            trailGroups.push_back(device.layouts[layout]);
    }
    ASSERT_EQ(billboardGroups.size(), 3u);
    ASSERT_EQ(trailGroups.size(), 2u);
    struct Stage
    {
        const char* shader;
        ShaderStage stage;
        const std::vector<std::vector<rhi::BindGroupLayoutEntry>>* groups;
        std::vector<std::string> resources;
    };
    // Names the resources each stage has to bind. Both stages of a pipeline share its groups, so a
    // set number means the same in each.
    const Stage stages[] = {
        {"particle", ShaderStage::Vertex, &billboardGroups, {"ParticleView"}},
        {"particle", ShaderStage::Pixel, &billboardGroups, {"ParticleTexture", "ParticleSampler", "SceneDepth"}},
        {"particletrail", ShaderStage::Vertex, &trailGroups, {"ParticleView"}},
        {"particletrail", ShaderStage::Pixel, &trailGroups, {"TrailTexture", "TrailSampler"}},
    };
    // Vulkan has one binding range per set, while the shaders number textures and samplers
    // separately. The shifts keep them apart: t0 becomes 100 and s0 becomes 300.
    const rhi::BindingShifts shifts;
    for (const Stage& stage : stages)
    {
        SCOPED_TRACE(testing::Message() << stage.shader << (stage.stage == ShaderStage::Vertex ? " vs" : " ps"));
        const std::vector<uint32_t> words = Compile(stage.shader, stage.stage);
        ASSERT_FALSE(words.empty());
        const std::map<std::string, Binding> bound = SpirvBindings(words);
        // The loop below visits only what the shader binds, so a resource that vanished from the
        // SPIR-V would go unnoticed without this check.
        for (const std::string& name : stage.resources)
            EXPECT_EQ(bound.count(name), 1u) << name << " is not bound";
        const rhi::ShaderStage visibility =
            stage.stage == ShaderStage::Vertex ? rhi::ShaderStage::Vertex : rhi::ShaderStage::Fragment;
        for (const auto& [name, binding] : bound)
        {
            // Fatal, because the set number indexes the groups right after. An undecorated set,
            // still all ones, also stops here.
            ASSERT_LT(binding.set, stage.groups->size()) << name;
            bool found = false;
            // An entry holds the unshifted register number, so it is shifted by its type before
            // comparing: a texture entry at 0 matches binding 100 in the SPIR-V.
            for (const rhi::BindGroupLayoutEntry& entry : (*stage.groups)[binding.set])
                if (shifts.apply(entry.type, entry.binding) == binding.binding)
                {
                    found = true;
                    // Visibility is a set of stage bits, so an entry shared with further stages
                    // still passes as long as this one is included.
                    EXPECT_TRUE((entry.visibility & visibility) == visibility) << name << " is not visible";
                }
            EXPECT_TRUE(found) << name << " (set " << binding.set << ", binding " << binding.binding
                               << ") has no layout entry";
        }
    }
    // The registers as the shaders declare them: b0 space0, t0/s0 space1, t0 space2.
    const std::map<std::string, Binding> pixel = SpirvBindings(Compile("particle", ShaderStage::Pixel));
    // Literal numbers, because the loop above would still pass if the shifts and the shaders moved
    // together. Both textures are t0 and land on 100, so only the set, 1 or 2, tells them apart.
    EXPECT_EQ(pixel.at("ParticleTexture").set, 1u);
    EXPECT_EQ(pixel.at("ParticleTexture").binding, 100u);
    EXPECT_EQ(pixel.at("ParticleSampler").binding, 300u);
    EXPECT_EQ(pixel.at("SceneDepth").set, 2u);
    EXPECT_EQ(pixel.at("SceneDepth").binding, 100u);
}

} // namespace
