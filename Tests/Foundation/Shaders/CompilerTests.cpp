/*
 * Sends HLSL snippets through the shader compiler library and judges the SPIR-V that comes back by
 * walking the module's words. The fixture loads the library in SetUp; its Compile helper writes
 * each outcome into the shared m_result, validates modules that compiled, and leaves the rest to
 * the test, which looks at them through Spirv or Messages. Each Compile overwrites m_result, so
 * anything needed from an earlier run has to be taken out first. The tests after the fixture need
 * no working compiler: they cover load failures, the library search paths and the clean-up of
 * include names.
 */
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Shaders/Compiler.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace foundation::shaders {
namespace {

// The first word of a SPIR-V module; the numbers below it are opcodes and decorations from the
// SPIR-V specification, so they can be compared directly with words taken from a module.
constexpr uint32_t kSpirvMagic = 0x07230203u;
constexpr uint32_t kOpEntryPoint = 15;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kOpLine = 8;
constexpr uint32_t kDecorationRowMajor = 4;
constexpr uint32_t kDecorationColMajor = 5;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;

// Passes on the string's own pointer and length, so the string must stay alive and unchanged while
// the view is in use.
StringView View(const std::string& text) { return StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()); }
std::string Str(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

// The instructions of a SPIR-V module, as opcode and operand words.
struct Spirv
{
    // The whole module, header included: words[0] is the magic number and words[1] the version.
    std::vector<uint32_t> words;

    // Copies the code out of the result, so a Spirv stays usable after the next Compile overwrites
    // m_result. The division drops a trailing partial word.
    explicit Spirv(const CompileResult& result)
    {
        words.resize(result.codeSize / 4);
        // A failed compile leaves code null; the check keeps that null out of memcpy.
        if (!words.empty())
            std::memcpy(words.data(), result.code, words.size() * 4);
    }

    // Calls visit(opcode, operands, operand count) for each instruction in module order. There is
    // no way to stop early, so visitors collect what they need in captured variables.
    template <typename F>
    void ForEach(F&& visit) const
    {
        // The first five words are the header (magic, version, generator, id bound, schema);
        // instructions begin at word 5.
        for (size_t at = 5; at < words.size();)
        {
            // The high half of an instruction's first word is its length in words, that word
            // included, and the low half is the opcode. For example 0x00040047 is four words long
            // with opcode 71, an OpDecorate with three operands.
            const uint32_t count = words[at] >> 16;
            // A length of zero would never advance the loop, and a length past the end would let
            // the visitor read outside the vector, so either one ends the walk.
            if (count == 0 || at + count > words.size())
                break;
            visit(words[at] & 0xFFFFu, &words[at + 1], count - 1);
            at += count;
        }
    }

    // (descriptor set, binding) of every decorated resource.
    std::set<std::pair<uint32_t, uint32_t>> Bindings() const
    {
        // A resource's binding and its descriptor set come from two separate OpDecorate
        // instructions, so both are gathered by target id first and joined afterwards.
        std::map<uint32_t, uint32_t> sets, bindings;
        ForEach([&](uint32_t op, const uint32_t* operands, uint32_t n) {
            // The operands are target id, decoration, then the decoration's value; many
            // decorations have no value, hence the check on n before operands[2] is read.
            if (op == kOpDecorate && n >= 3 && operands[1] == kDecorationBinding)
                bindings[operands[0]] = operands[2];
            if (op == kOpDecorate && n >= 3 && operands[1] == kDecorationDescriptorSet)
                sets[operands[0]] = operands[2];
        });
        std::set<std::pair<uint32_t, uint32_t>> out;
        // An id with a binding but no set is reported under set ~0u, which matches no expected
        // pair and so shows up as a failure.
        for (const auto& [id, binding] : bindings)
            out.insert({sets.count(id) ? sets[id] : ~0u, binding});
        return out;
    }

    // OpEntryPoint holds the execution model, the function id, and then the name as a
    // nul-terminated string packed into words, which is why the name can be read as a C string
    // from operand 2. With several entry points the last one is returned.
    std::string EntryPointName() const
    {
        std::string name;
        ForEach([&](uint32_t op, const uint32_t* operands, uint32_t n) {
            if (op == kOpEntryPoint && n >= 3)
                name = reinterpret_cast<const char*>(&operands[2]);
        });
        return name;
    }

    // Interface variables listed by the entry point.
    uint32_t InterfaceCount() const
    {
        uint32_t count = 0;
        ForEach([&](uint32_t op, const uint32_t* operands, uint32_t n) {
            if (op != kOpEntryPoint)
                return;
            // The terminating nul takes part in the padding to whole words, so the name needs
            // length / 4 + 1 words: "main" has four characters and takes 2 words, the second
            // holding only the nul and padding.
            const size_t nameWords = std::strlen(reinterpret_cast<const char*>(&operands[2])) / 4 + 1;
            // What remains after the execution model, the function id and the name are the
            // interface ids. With 7 operands and the name "main" that is 7 - 2 - 2 = 3.
            count = n - 2 - static_cast<uint32_t>(nameWords);
        });
        return count;
    }

    bool Has(uint32_t opcode) const
    {
        bool found = false;
        ForEach([&](uint32_t op, const uint32_t*, uint32_t) { found = found || op == opcode; });
        return found;
    }

    // The operands are struct type id, member index, decoration. Only the decoration is kept, so
    // the set tells that some member carries it, not which one.
    std::set<uint32_t> MemberDecorations() const
    {
        std::set<uint32_t> out;
        ForEach([&](uint32_t op, const uint32_t* operands, uint32_t n) {
            if (op == kOpMemberDecorate && n >= 3)
                out.insert(operands[2]);
        });
        return out;
    }
};

// Serves includes from a table and records every name it was asked for.
class TableResolver final : public IShaderIncludeResolver
{
public:
    // Keyed by the normalised name, with forward slashes and no leading "./"; a key in another
    // form would not be found.
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;

    bool LoadInclude(StringView name, String& text) override
    {
        // Recorded before the lookup, so names that are not in the table appear in the list too.
        asked.push_back(Str(name));
        const auto it = files.find(asked.back());
        if (it == files.end())
            return false;
        text.Append(View(it->second));
        return true;
    }
};

// Gives each test its own compiler and one result that successive compiles share.
class ShaderCompilerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CompilerDesc desc;
        // Adjacent literals join under the u8 prefix, so the macro has to expand to a string
        // literal and not to an expression.
        desc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // TearDown checks the compiler pointer.
        ASSERT_EQ(createCompiler(desc, m_compiler, core::DefaultAllocator()), 0);
        ASSERT_NE(m_compiler, nullptr);
    }
    void TearDown() override
    {
        // freeResult needs no compiler object, so it can run even when SetUp did not get one.
        Compiler::freeResult(m_result);
        if (m_compiler != nullptr)
            m_compiler->Destroy();
    }

    // Every module the compiler hands out must pass the SPIR-V validator for its environment.
    int32_t Compile(const std::string& source, ShaderStage stage, const CompileOptions& options,
                    StringView entry = StringView(), ShaderTarget target = ShaderTarget::SpirV)
    {
        // Tests call this repeatedly without freeing in between, so the compiler is handed a
        // result that may still hold the previous output.
        const int32_t status = m_compiler->compile(source.data(), source.size(), stage, entry, target, options, m_result);
        if (status == 0)
        {
            // Every name other than "vulkan1.1" is validated as Vulkan 1.3; a further environment
            // needs its own case here, or its modules are judged by the wrong rules.
            const spv_target_env env = options.spirvTargetEnv == u8"vulkan1.1" ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_3;
            spvtools::SpirvTools tools(env);
            std::string problems;
            // The consumer only gathers text; it is printed if Validate returns false.
            tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
                problems += message;
                problems += '\n';
            });
            const Spirv spirv(m_result);
            EXPECT_TRUE(tools.Validate(spirv.words)) << problems;
        }
        return status;
    }
    // Null messages become an empty string, so tests can search the text without checking first.
    std::string Messages() const { return m_result.messages != nullptr ? m_result.messages : ""; }

    Compiler* m_compiler = nullptr;
    CompileResult m_result;
};

// Registers b0, t0 and s0 share number 0 in space 0 and would land on one binding without shifts.
// The other resources sit in spaces 1 to 3 with non-zero registers, so a missed shift or a
// mixed-up space changes the resulting pairs.
const char* const kPixelShader = R"(
cbuffer Params : register(b0) { float4 tint; };
Texture2D albedo : register(t0);
SamplerState linearSampler : register(s0);
Texture2D detail : register(t1, space2);
RWStructuredBuffer<float4> results : register(u1, space1);
struct Extra { float4 scale; };
ConstantBuffer<Extra> extra : register(b2, space3);
float4 main(float2 uv : TEXCOORD0) : SV_Target
{
    float4 color = albedo.Sample(linearSampler, uv) * tint + detail.Sample(linearSampler, uv);
    results[0] = color;
    return color * extra.scale;
}
)";

TEST_F(ShaderCompilerTest, PixelShaderBindingsShiftedInEverySpace)
{
    // Each register class gets its own offset, and a count of 4 covers spaces 0 to 3, all those
    // the shader uses.
    CompileOptions options;
    options.shiftT = 100;
    options.shiftS = 300;
    options.shiftU = 200;
    options.shiftB = 0;
    options.shiftSpaceCount = 4;
    // The bindings have to come out the same whether the optimiser is off or at its highest level
    // used here.
    for (const int32_t level : {0, 3})
    {
        options.optimizationLevel = level;
        ASSERT_EQ(Compile(kPixelShader, ShaderStage::Pixel, options), 0) << Messages();
        EXPECT_TRUE(m_result.succeeded);
        // Twenty bytes are the five header words; the fatal check guards the indexing of words[0]
        // and words[1] below.
        ASSERT_GE(m_result.codeSize, 20u);
        EXPECT_EQ(m_result.codeSize % 4, 0u);
        const Spirv spirv(m_result);
        EXPECT_EQ(spirv.words[0], kSpirvMagic);
        // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15,
        // so 0x00010600 reads as 1.6.
        EXPECT_EQ(spirv.words[1], 0x00010600u) << "vulkan1.3 is SPIR-V 1.6";
        // Pairs are (space, shift + register): t0 gives 0 + 100, s0 gives 0 + 300, t1 in space 2
        // gives 101, u1 in space 1 gives 201, and b2 in space 3 stays 2 because shiftB is 0.
        EXPECT_EQ(spirv.Bindings(), (std::set<std::pair<uint32_t, uint32_t>>{
                                        {0, 0}, {0, 100}, {0, 300}, {2, 101}, {1, 201}, {3, 2}}))
            << "level " << level;
        EXPECT_EQ(spirv.EntryPointName(), "main");
    }

    // Spaces at or past the count keep their registers as written.
    options.shiftSpaceCount = 2;
    // With a count of 2 only spaces 0 and 1 are shifted: u1 in space 1 is still 201, while t1 in
    // space 2 falls back from 101 to 1.
    ASSERT_EQ(Compile(kPixelShader, ShaderStage::Pixel, options), 0) << Messages();
    EXPECT_EQ(Spirv(m_result).Bindings(),
              (std::set<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 100}, {0, 300}, {2, 1}, {1, 201}, {3, 2}}));
}

TEST_F(ShaderCompilerTest, TargetEnvironmentsAndEntryPoints)
{
    // PSMain stands first on purpose for the check: an empty entry name must select "main", not
    // simply the first function in the source.
    const std::string source = "float4 PSMain() : SV_Target { return 1; }\nfloat4 main() : SV_Target { return 0; }\n";
    const struct
    {
        const char8_t* env;
        const char8_t* entry;
        // The expected version word of the module: the vulkan1.1 case yields SPIR-V 1.3, the
        // vulkan1.3 cases SPIR-V 1.6.
        uint32_t version;
        const char* name;
    } cases[] = {
        {u8"vulkan1.3", u8"", 0x00010600u, "main"},
        {u8"vulkan1.1", u8"", 0x00010300u, "main"},
        {u8"vulkan1.3", u8"PSMain", 0x00010600u, "PSMain"},
    };
    for (const auto& c : cases)
    {
        CompileOptions options;
        options.spirvTargetEnv = c.env;
        ASSERT_EQ(Compile(source, ShaderStage::Pixel, options, c.entry), 0) << Messages();
        const Spirv spirv(m_result);
        EXPECT_EQ(spirv.words[1], c.version);
        EXPECT_EQ(spirv.EntryPointName(), c.name);
    }

    CompileOptions options;
    // A missing entry point is an ordinary compile failure: status 1, no code, and some message.
    EXPECT_EQ(Compile(source, ShaderStage::Pixel, options, u8"Missing"), 1) << Messages();
    EXPECT_EQ(m_result.code, nullptr);
    EXPECT_FALSE(Messages().empty());
}

TEST_F(ShaderCompilerTest, RefusedRequestsSaySo)
{
    // A source that compiles, as the last check of this test shows, so each refusal is caused by
    // the request and not by the shader text.
    const std::string compute = "[numthreads(1,1,1)] void main() {}";
    const struct
    {
        ShaderStage stage;
        ShaderTarget target;
        const char8_t* env;
        // A fragment the message must contain, so that the refusal names the offending stage,
        // target or environment. The out-of-range stage has no name and is reported by its number,
        // 42.
        const char* says;
    } cases[] = {
        {ShaderStage::Mesh, ShaderTarget::SpirV, u8"vulkan1.3", "Mesh"},
        {ShaderStage::Amplification, ShaderTarget::SpirV, u8"vulkan1.3", "Amplification"},
        {static_cast<ShaderStage>(42), ShaderTarget::SpirV, u8"vulkan1.3", "42"},
        {ShaderStage::Compute, ShaderTarget::Dxil, u8"vulkan1.3", "Dxil"},
        {ShaderStage::Compute, ShaderTarget::SpirV, u8"vulkan9", "vulkan9"},
        {ShaderStage::Compute, ShaderTarget::SpirV, u8"", "target environment"},
    };
    for (const auto& c : cases)
    {
        CompileOptions options;
        options.spirvTargetEnv = c.env;
        EXPECT_EQ(Compile(compute, c.stage, options, StringView(), c.target), 1);
        EXPECT_FALSE(m_result.succeeded);
        EXPECT_EQ(m_result.code, nullptr);
        EXPECT_NE(Messages().find(c.says), std::string::npos) << Messages();
        // The length counts the characters before the terminating nul, not the nul itself.
        EXPECT_EQ(m_result.messagesLength, Messages().size());
    }
    CompileOptions options;
    EXPECT_EQ(Compile(compute, ShaderStage::Compute, options), 0) << Messages();
}

// One source is compiled with five, four and no defines. The #if guards the first four, so the
// second run gets past it and fails on SCALE alone, and the third stops at the #error.
TEST_F(ShaderCompilerTest, DefinesReachTheSourceInOrder)
{
    // SECOND is defined from FIRST, so the order matters; an empty value is defined as 1.
    const std::string source = R"(
#if !defined(SKINNED) || SKINNED != 1 || BARE != 1 || SECOND != 7
#error defines missing
#endif
float4 main() : SV_Target { return SCALE; }
)";
    const ShaderDefine defines[] = {
        {u8"SKINNED", u8"1"}, {u8"BARE", u8""}, {u8"FIRST", u8"7"}, {u8"SECOND", u8"FIRST"}, {u8"SCALE", u8"0.5"}};
    CompileOptions options;
    options.defines = Span<const ShaderDefine>(defines, 5);
    EXPECT_EQ(Compile(source, ShaderStage::Pixel, options), 0) << Messages();

    // Leaves out the last entry, SCALE, so the message has to name that identifier.
    options.defines = Span<const ShaderDefine>(defines, 4);
    EXPECT_EQ(Compile(source, ShaderStage::Pixel, options), 1);
    EXPECT_NE(Messages().find("SCALE"), std::string::npos) << Messages();

    options.defines = Span<const ShaderDefine>();
    EXPECT_EQ(Compile(source, ShaderStage::Pixel, options), 1);
    EXPECT_NE(Messages().find("defines missing"), std::string::npos) << Messages();
}

TEST_F(ShaderCompilerTest, IncludesGoThroughTheResolverWithNormalisedNames)
{
    TableResolver resolver;
    // The include is written with a backslash while the table key uses a forward slash, so the
    // lookup works only if nested names are normalised as well.
    resolver.files["common.hlsli"] = "#include \"sub\\deep.hlsli\"\nfloat4 Tint() { return DEEP; }\n";
    resolver.files["sub/deep.hlsli"] = "#define DEEP float4(1, 0, 0, 1)\n";
    const std::string source = "#include \".\\common.hlsli\"\nfloat4 main() : SV_Target { return Tint(); }\n";

    // A folder holding a file of the same name must not be searched when a resolver is given.
    const std::filesystem::path dir = std::filesystem::path(std::getenv("ENGINE_TEST_TMP") ? std::getenv("ENGINE_TEST_TMP")
                                                                                          : "/tmp") /
                                      "shader-includes";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compiler can look for it.
    std::ofstream(dir / "missing.hlsli") << "float4 Tint() { return 1; }\n";
    // The views in dirs point into this string, so it needs a name and must live as long as the
    // options that use it.
    const std::string dirText = dir.string();
    const StringView dirs[] = {View(dirText)};

    CompileOptions options;
    options.includeResolver = &resolver;
    options.includeDirs = Span<const StringView>(dirs, 1);
    ASSERT_EQ(Compile(source, ShaderStage::Pixel, options), 0) << Messages();
    // The resolver sees ".\common.hlsli" as "common.hlsli" and "sub\deep.hlsli" as
    // "sub/deep.hlsli", the outer file first and each one once.
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"common.hlsli", "sub/deep.hlsli"}));

    // Cleared so that the next comparison sees only the names asked for by the next compile.
    resolver.asked.clear();
    const std::string missing = "#include \"missing.hlsli\"\nfloat4 main() : SV_Target { return Tint(); }\n";
    // The file exists in the include folder but not in the table; a success here would mean the
    // folder had been searched after all.
    EXPECT_EQ(Compile(missing, ShaderStage::Pixel, options), 1);
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"missing.hlsli"}));
    EXPECT_NE(Messages().find("missing.hlsli"), std::string::npos) << Messages();

    // A file that includes itself ends in a diagnostic, not in unbounded recursion.
    resolver.files["loop.hlsli"] = "#include \"loop.hlsli\"\n";
    EXPECT_EQ(Compile("#include \"loop.hlsli\"\nfloat4 main() : SV_Target { return 0; }\n", ShaderStage::Pixel,
                      options),
              1);
    EXPECT_NE(Messages().find("nested more than 64 deep"), std::string::npos) << Messages();
    // Bounds the work as well as the message: the nesting limit is 64, and a few requests more are
    // tolerated.
    EXPECT_LE(resolver.asked.size(), 70u);

    // Without a resolver the folders are searched.
    options.includeResolver = nullptr;
    // The same source that failed with the resolver now succeeds, because the file in the folder
    // is used.
    EXPECT_EQ(Compile(missing, ShaderStage::Pixel, options), 0) << Messages();
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "nested.hlsli") << "#include \"sibling.hlsli\"\n";
    std::ofstream(dir / "sub" / "sibling.hlsli") << "float4 Tint() { return 2; }\n";
    // Only the parent folder is listed in includeDirs, so sibling.hlsli can be found only next to
    // nested.hlsli, the file that includes it.
    EXPECT_EQ(Compile("#include \"sub\\nested.hlsli\"\nfloat4 main() : SV_Target { return Tint(); }\n",
                      ShaderStage::Pixel, options),
              0)
        << Messages();

    // ...but only inside them: names from a source never leave the folders.
    const std::string innerText = (dir / "sub").string();
    const StringView inner[] = {View(innerText)};
    // Narrows the search to "sub", which puts missing.hlsli one level above the only permitted
    // folder.
    options.includeDirs = Span<const StringView>(inner, 1);
    const std::string absolute = (dir / "missing.hlsli").string();
    // Each name leads by its text to the missing.hlsli that exists one level up, through "..",
    // with either slash, as an absolute path, or hidden behind another component:
    // "x/../../missing.hlsli" reduces to "../missing.hlsli".
    for (const std::string& name : {std::string("../missing.hlsli"), std::string("..\\missing.hlsli"), absolute,
                                    std::string("x/../../missing.hlsli")})
    {
        EXPECT_EQ(Compile("#include \"" + name + "\"\nfloat4 main() : SV_Target { return Tint(); }\n",
                          ShaderStage::Pixel, options),
                  1)
            << name;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ShaderCompilerTest, SyntaxErrorNamesTheLine)
{
    // The comma is missing between 3 and 4 on the third line, which is the line the message must
    // give.
    const std::string source = "float4 main() : SV_Target\n{\n    return float4(1, 2, 3 4);\n}\n";
    const ShaderDefine defines[] = {{u8"A", u8"1"}, {u8"B", u8"2"}};
    CompileOptions options;
    options.defines = Span<const ShaderDefine>(defines, 2); // the preamble must not shift lines
    options.rowMajor = true;
    EXPECT_EQ(Compile(source, ShaderStage::Pixel, options), 1);
    EXPECT_FALSE(m_result.succeeded);
    EXPECT_EQ(m_result.code, nullptr);
    EXPECT_EQ(m_result.codeSize, 0u);
    EXPECT_NE(Messages().find(":3:"), std::string::npos) << Messages();
    EXPECT_EQ(m_result.messagesLength, std::strlen(m_result.messages));

    // Freeing must reset every field, not just release the memory: TearDown calls freeResult again
    // on this same object.
    Compiler::freeResult(m_result);
    EXPECT_EQ(m_result.code, nullptr);
    EXPECT_EQ(m_result.codeSize, 0u);
    EXPECT_EQ(m_result.messages, nullptr);
    EXPECT_EQ(m_result.messagesLength, 0u);
    EXPECT_FALSE(m_result.succeeded);

    ASSERT_EQ(Compile("float4 main() : SV_Target { return 1; }", ShaderStage::Pixel, options), 0);
    ASSERT_NE(m_result.code, nullptr);
    // A successful compile has non-null messages too, so the second round frees both the code and
    // the messages.
    ASSERT_NE(m_result.messages, nullptr);
    Compiler::freeResult(m_result);
    EXPECT_EQ(m_result.code, nullptr);
    EXPECT_EQ(m_result.codeSize, 0u);
    EXPECT_EQ(m_result.messages, nullptr);
    EXPECT_FALSE(m_result.succeeded);
}

TEST_F(ShaderCompilerTest, MatrixPackingDebugInfoAndInterface)
{
    const std::string matrices = R"(
cbuffer Camera : register(b0) { float4x4 viewProjection; };
float4 main(float4 position : POSITION) : SV_Position { return mul(viewProjection, position); }
)";
    CompileOptions options;
    ASSERT_EQ(Compile(matrices, ShaderStage::Vertex, options), 0) << Messages();
    // Taken out at once, since the row-major compile below overwrites m_result.
    const std::set<uint32_t> columnMajor = Spirv(m_result).MemberDecorations();
    options.rowMajor = true;
    ASSERT_EQ(Compile(matrices, ShaderStage::Vertex, options), 0) << Messages();
    const std::set<uint32_t> rowMajor = Spirv(m_result).MemberDecorations();
    // HLSL's column-major packing is SPIR-V's RowMajor decoration: the two conventions index
    // matrices the other way round.
    EXPECT_TRUE(columnMajor.count(kDecorationRowMajor)) << "column-major";
    // rowMajor must flip the decoration: HLSL row-major packing appears as ColMajor in the module.
    EXPECT_TRUE(rowMajor.count(kDecorationColMajor)) << "row-major";

    options = CompileOptions();
    // Resetting the options does not touch m_result, so this looks at the row-major module
    // compiled above, which was made without debug info.
    EXPECT_FALSE(Spirv(m_result).Has(kOpLine));
    options.debugInfo = true;
    options.optimizationLevel = 0;
    ASSERT_EQ(Compile(matrices, ShaderStage::Vertex, options), 0) << Messages();
    EXPECT_TRUE(Spirv(m_result).Has(kOpLine));
    options.optimizationLevel = 3;
    // With full optimisation only success and validity are checked, not whether OpLine
    // instructions remain.
    ASSERT_EQ(Compile(matrices, ShaderStage::Vertex, options), 0) << Messages();

    const std::string unusedInput = R"(
float4 main(float4 position : POSITION, float4 color : COLOR0) : SV_Position { return position; }
)";
    options = CompileOptions();
    ASSERT_EQ(Compile(unusedInput, ShaderStage::Vertex, options), 0) << Messages();
    // Kept in a variable because the compile with preserveInterface replaces the module.
    const uint32_t trimmed = Spirv(m_result).InterfaceCount();
    options.preserveInterface = true;
    ASSERT_EQ(Compile(unusedInput, ShaderStage::Vertex, options), 0) << Messages();
    // Position input, color input and position output make 3. Without preserveInterface the unused
    // color drops out, which leaves 2.
    EXPECT_EQ(Spirv(m_result).InterfaceCount(), 3u);
    EXPECT_EQ(trimmed, 2u);
}

// Runs createCompiler on a library path and returns what it printed.
std::string CreateFailure(const char* path)
{
    CompilerDesc desc;
    desc.libraryPath = StringView(reinterpret_cast<const char8_t*>(path));
    Compiler* compiler = reinterpret_cast<Compiler*>(&desc); // must be reset to null
    // The capture covers only the call; it is ended before the expectations run, so their own
    // output cannot mix with the printed text.
    testing::internal::CaptureStderr();
    const int32_t status = createCompiler(desc, compiler, core::DefaultAllocator());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << path;
    EXPECT_EQ(compiler, nullptr) << path;
    return printed;
}

TEST(ShaderCompilerLoading, EachFailurePrintsOneLine)
{
    const std::string missing = CreateFailure("/nonexistent/libshadercompiler.so");
    // rfind with position 0 can match only at the start, so this is a prefix test; the loader's
    // own wording after the path is left open.
    EXPECT_EQ(missing.rfind("foundation.shaders: dlopen(libshadercompiler.so) failed: /nonexistent/libshadercompiler.so", 0),
              0u)
        << missing;
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(missing.find('\n'), missing.size() - 1) << missing;

    // These libraries fail at successive stages: the entry function is absent, the ABI number
    // differs, or initialisation fails. Each stage has its own exact line.
    EXPECT_EQ(CreateFailure(STANDIN_NoEntry_LIBRARY),
              "foundation.shaders: shader compiler library missing ShaderCompilerCreate\n");
    EXPECT_EQ(CreateFailure(STANDIN_WrongAbi_LIBRARY), "foundation.shaders: shader compiler library ABI 2, expected 1\n");
    EXPECT_EQ(CreateFailure(STANDIN_InitFails_LIBRARY), "foundation.shaders: glslang initialisation failed\n");
}

TEST(ShaderCompilerLoading, LibraryIsLookedForOnlyWhereTheEngineChose)
{
    const Array<String> given = detail::CompilerLibraryCandidates(u8"/opt/tools/libshadercompiler.so");
    // An explicit path is the sole candidate; there is no fallback to the default places.
    ASSERT_EQ(given.Size(), 1u);
    EXPECT_TRUE(given[0] == u8"/opt/tools/libshadercompiler.so");

    const Array<String> defaults = detail::CompilerLibraryCandidates(StringView());
    // Without a path there are two candidates in a fixed order: beside the executable first, then
    // an absolute path under a lib directory.
    ASSERT_EQ(defaults.Size(), 2u);
    const std::string beside = Str(core::GetExecutableDirectory()) + "/libshadercompiler.so";
    EXPECT_EQ(Str(defaults[0]), beside);
    const std::string installed = Str(defaults[1]);
    EXPECT_EQ(installed.front(), '/');
    // "/lib/libshadercompiler.so" is 25 characters long, so this compares the end of the path.
    EXPECT_EQ(installed.substr(installed.size() - 25), "/lib/libshadercompiler.so");
}

// Backslashes become slashes and leading "./" parts are removed, however many there are. A "./"
// further in and any ".." stay, and a lone "." has no slash to strip and is left alone.
TEST(ShaderCompilerLoading, IncludeNamesAsTheResolverSeesThem)
{
    const struct
    {
        const char8_t* asked;
        const char8_t* seen;
    } cases[] = {
        {u8".\\common.hlsli", u8"common.hlsli"},
        {u8"./././a.hlsli", u8"a.hlsli"},
        {u8".\\sub\\b.hlsli", u8"sub/b.hlsli"},
        {u8"../up.hlsli", u8"../up.hlsli"},
        {u8"sub/./c.hlsli", u8"sub/./c.hlsli"},
        {u8"./", u8""},
        {u8".", u8"."},
        {u8"", u8""},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(detail::NormaliseIncludeName(c.asked) == c.seen) << reinterpret_cast<const char*>(c.asked);
}

} // namespace
} // namespace foundation::shaders
