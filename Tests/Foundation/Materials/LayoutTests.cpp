// A material's uniform block must be what the shader's cbuffer is: the same members in the same
// order land on the same offsets. Each case is compiled by the real compiler library and its
// SPIR-V Offset decorations are compared with the material's offsets.
#include "Foundation/Materials/Material.h"
#include "Foundation/Shaders/Compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace foundation::materials {
namespace {

// Opcode and decoration numbers from the SPIR-V specification, limited to those that lead to a
// block's name, its member names and their offsets.
constexpr uint32_t kOpName = 5;
constexpr uint32_t kOpMemberName = 6;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kDecorationBlock = 2;
constexpr uint32_t kDecorationOffset = 35;

// Passes the length along, because a view need not end in a zero byte.
std::string Str(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

// Member name to Offset of the one Block-decorated struct named `blockName`.
std::map<std::string, uint32_t> BlockOffsets(const std::vector<uint32_t>& words, const std::string& blockName)
{
    // Names and decorations arrive as separate instructions that refer to a struct by id, so they
    // are gathered by id first and joined after the loop.
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::map<uint32_t, std::string>> memberNames;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets;
    std::vector<uint32_t> blocks;
    // A SPIR-V module begins with a header of five words; the instructions follow it.
    for (size_t at = 5; at < words.size();)
    {
        // The first word of an instruction holds its length in words, itself included, in the
        // upper half and the opcode in the lower. 0x00050048 is five words with opcode 72: a
        // member decoration with four operands.
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        // A length of zero would keep the loop on the same word for ever, and one past the end
        // would let the operands be read outside `words`.
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* operands = &words[at + 1];
        const uint32_t n = count - 1;
        // A literal string is packed into the words and ends in a zero byte, so on a little-endian
        // machine it can be read in place.
        if (op == kOpName && n >= 2)
            names[operands[0]] = reinterpret_cast<const char*>(&operands[1]);
        if (op == kOpMemberName && n >= 3)
            memberNames[operands[0]][operands[1]] = reinterpret_cast<const char*>(&operands[2]);
        if (op == kOpDecorate && n >= 2 && operands[1] == kDecorationBlock)
            blocks.push_back(operands[0]);
        // The operands are the struct id, the member index, the decoration and its value, so the
        // offset is there only with at least four.
        if (op == kOpMemberDecorate && n >= 4 && operands[2] == kDecorationOffset)
            memberOffsets[operands[0]][operands[1]] = operands[3];
        at += count;
    }
    std::map<std::string, uint32_t> out;
    for (const uint32_t id : blocks)
    {
        if (names[id] != blockName)
            continue;
        for (const auto& [member, offset] : memberOffsets[id])
            out[memberNames[id][member]] = offset;
    }
    return out;
}

// a is at 0 and b at 4; both fit in the first row of 16 bytes.
RefPtr<Material> FloatThenFloat2()
{
    return MaterialBuilder(u8"m").Shader(u8"s").Float(u8"a", 1).Float2(u8"b", Float2()).Build();
}
// b lands at 16, not at 12, because a Float3 property keeps the rest of its row.
RefPtr<Material> Float3ThenFloat()
{
    return MaterialBuilder(u8"m").Shader(u8"s").Float3(u8"a", Float3()).Float(u8"b", 1).Build();
}
// d would run from 12 to 20 and cross a row, so it moves to 16; e follows at 24.
RefPtr<Material> ThreeFloatsThenFloat2()
{
    return MaterialBuilder(u8"m")
        .Shader(u8"s")
        .Float(u8"a", 1)
        .Float(u8"b", 1)
        .Float(u8"c", 1)
        .Float2(u8"d", Float2())
        .Float(u8"e", 1)
        .Build();
}
// world moves from 4 up to 16 and ends at 80, which is where b starts.
RefPtr<Material> AlignedMatrix()
{
    return MaterialBuilder(u8"m")
        .Shader(u8"s")
        .Float(u8"a", 1)
        .AddUniform(u8"world", MaterialPropertyType::Float4x4, 64, true)
        .Float(u8"b", 1)
        .Build();
}
// Offsets are 0, 4, 16, 32, 48 and 64. b fills its row exactly, from 4 to 16, while d would run
// from 24 to 36 and has to move.
RefPtr<Material> Integers()
{
    return MaterialBuilder(u8"m")
        .Shader(u8"s")
        .AddUniform(u8"a", MaterialPropertyType::Int, 4, false)
        .AddUniform(u8"b", MaterialPropertyType::Int3, 12, false)
        .AddUniform(u8"c", MaterialPropertyType::Int2, 8, false)
        .AddUniform(u8"d", MaterialPropertyType::Int3, 12, false)
        .AddUniform(u8"e", MaterialPropertyType::Int4, 16, true)
        .AddUniform(u8"f", MaterialPropertyType::Int, 4, false)
        .Build();
}
// b would cross a row at 8 and goes to 16, c to 32 and d to 36. e would run from 44 to 52 and goes
// to 48, f to 64, g to 80 and h to 96.
RefPtr<Material> MixedVectors()
{
    return MaterialBuilder(u8"m")
        .Shader(u8"s")
        .Float2(u8"a", Float2())
        .Float3(u8"b", Float3())
        .Float(u8"c", 1)
        .Float2(u8"d", Float2())
        .Float2(u8"e", Float2())
        .Color(u8"f", Float4())
        .Float2(u8"g", Float2())
        .ColorHdr(u8"h", Float4())
        .Build();
}
RefPtr<Material> Pbr() { return CreatePBR(u8"m", Float4(1, 1, 1, 1), 0, 0.5f, u8"forward"); }
RefPtr<Material> Unlit() { return BuiltinMaterialTemplate(u8"unlit"); }

class MaterialLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        shaders::CompilerDesc desc;
        // The macro has to expand to a string literal: adjacent literals are joined, and the u8
        // prefix then applies to the whole.
        desc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
        // Zero means success. A failure here skips the test body, but GoogleTest still calls
        // TearDown, which is why the pointer is checked for null there.
        ASSERT_EQ(shaders::createCompiler(desc, m_compiler, core::DefaultAllocator()), 0);
    }
    void TearDown() override
    {
        shaders::Compiler::freeResult(m_result);
        if (m_compiler != nullptr)
            m_compiler->Destroy();
    }

    shaders::Compiler* m_compiler = nullptr;
    shaders::CompileResult m_result;
};

TEST_F(MaterialLayoutTest, UniformOffsetsEqualTheCompiledCbuffer)
{
    // What a shader author writes: members in declaration order; a Float3 followed by a scalar
    // needs the pad a Float3 property keeps to itself.
    const struct
    {
        const char* label;
        // A function and not a finished material, so that each one is built in the loop, under the
        // trace of its own case.
        RefPtr<Material> (*make)();
        const char* cbuffer;
        const char* bindings;
    } cases[] = {
        {"Float, Float2", FloatThenFloat2, "float a; float2 b;", ""},
        {"Float3, Float", Float3ThenFloat, "float3 a; float pad0; float b;", ""},
        {"three Floats, Float2", ThreeFloatsThenFloat2, "float a; float b; float c; float2 d; float e;", ""},
        {"aligned Float4x4", AlignedMatrix, "float a; float4x4 world; float b;", ""},
        {"integers", Integers, "int a; int3 b; int2 c; int3 d; int4 e; int f;", ""},
        {"mixed vectors", MixedVectors,
         "float2 a; float3 b; float pad0; float c; float2 d; float2 e; float4 f; float2 g; float4 h;", ""},
        {"CreatePBR", Pbr,
         "float4 BaseColor; float Metallic; float Roughness; float WindStrength; float WindSpeed;"
         " float4 EmissiveColor; float OcclusionStrength; float NormalScale; float AlphaCutoff; float WindHeight;",
         "Texture2D AlbedoMap : register(t0); Texture2D NormalMap : register(t1);"
         " Texture2D MetallicRoughnessMap : register(t2); Texture2D OcclusionMap : register(t3);"
         " Texture2D EmissiveMap : register(t4); SamplerState MainSampler : register(s0);"},
        {"unlit template", Unlit, "float4 BaseColor;",
         "Texture2D AlbedoMap : register(t0); SamplerState MainSampler : register(s0);"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const RefPtr<Material> material = c.make();
        ASSERT_TRUE(material);
        const std::string source = std::string("cbuffer MaterialParams : register(b0) { ") + c.cbuffer + " };\n" +
                                   c.bindings + "\nfloat4 main() : SV_Target { return 0; }\n";
        shaders::CompileOptions options;
        options.optimizationLevel = 0; // keep the block although main reads none of it
        ASSERT_EQ(m_compiler->compile(source.data(), source.size(), shaders::ShaderStage::Pixel, StringView(),
                                      shaders::ShaderTarget::SpirV, options, m_result),
                  0)
            << (m_result.messages ? m_result.messages : "") << source;
        // The size is in bytes and SPIR-V is a stream of 32-bit words. Copying avoids relying on
        // the alignment of the compiler's buffer.
        std::vector<uint32_t> words(m_result.codeSize / 4);
        std::memcpy(words.data(), m_result.code, words.size() * 4);
        std::map<std::string, uint32_t> offsets = BlockOffsets(words, "MaterialParams");
        // An empty map would mean the block was dropped or its name not found, and should fail as
        // that and not as a missing member.
        ASSERT_FALSE(offsets.empty()) << source;

        size_t uniforms = 0;
        for (const MaterialPropertyDef& def : material->Properties())
        {
            // Textures and samplers are declared outside the cbuffer and have no offset to
            // compare.
            if (!def.IsUniform())
                continue;
            ++uniforms;
            const auto found = offsets.find(Str(def.name));
            ASSERT_NE(found, offsets.end()) << Str(def.name);
            EXPECT_EQ(found->second, def.offset) << Str(def.name);
            // The material's block holds the member whole.
            EXPECT_LE(def.offset + def.size, material->UniformDataSize()) << Str(def.name);
        }
        size_t padding = 0;
        // rfind with position 0 matches only at the start of the name. A property whose own name
        // began with "pad" would be counted twice and break the sum.
        for (const auto& [name, offset] : offsets)
            padding += name.rfind("pad", 0) == 0 ? 1 : 0;
        // The loop above finds properties missing from the cbuffer; this finds the opposite. The
        // mixed vectors have 8 properties and 1 pad, so 9 members.
        EXPECT_EQ(uniforms + padding, offsets.size()) << "every cbuffer member is a property or a pad";
    }
}

} // namespace
} // namespace foundation::materials
