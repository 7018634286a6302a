/*
 * Checks the conversions between shader flag bits, define names and the variants directive in
 * shader source, along with the keys that identify a variant. Expected masks are written as plain
 * numbers, so a changed bit value fails here even if names and table still agree. DefineNames
 * turns AppendDefines output into comparable strings for the define tests; the other tests call
 * the functions directly and share no state.
 */
#include "Foundation/Shaders/Flags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace foundation::shaders {
namespace {

// Returns the names in the order they were appended and checks on the way that each define has the
// value "1".
std::vector<std::string> DefineNames(ShaderFlags flags)
{
    Array<ShaderDefine> defines;
    AppendDefines(flags, defines);
    std::vector<std::string> names;
    for (const ShaderDefine& define : defines)
    {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(define.value.Data()), define.value.Size()), "1");
        names.emplace_back(reinterpret_cast<const char*>(define.name.Data()), define.name.Size());
    }
    return names;
}

TEST(ShaderFlags, DefinesFollowTableOrderWithGBufferFourth)
{
    // 0x7FF sets the low eleven bits, one for each name listed. GBUFFER is bit 128 yet comes
    // fourth, so the order is that of the table and not of the bits.
    EXPECT_EQ(DefineNames(static_cast<ShaderFlags>(0x7FF)),
              (std::vector<std::string>{"SKINNED", "INSTANCED", "ALPHA_TEST", "GBUFFER", "NORMAL_MAP", "EMISSIVE",
                                        "VERTEX_COLORS", "RECEIVE_SHADOWS", "WIND", "HOLES", "DITHER"}));
    EXPECT_EQ(DefineNames(ShaderFlags::NormalMap | ShaderFlags::GBuffer | ShaderFlags::Skinned),
              (std::vector<std::string>{"SKINNED", "GBUFFER", "NORMAL_MAP"}));
    EXPECT_TRUE(DefineNames(ShaderFlags::None).empty());
    // Bits 11 and 31 belong to no flag; they are ignored and produce no define.
    EXPECT_TRUE(DefineNames(static_cast<ShaderFlags>(2048 | 0x80000000u)).empty());

    // Appends: what the caller already had stays in front.
    Array<ShaderDefine> defines;
    defines.PushBack(ShaderDefine{u8"MINE", u8""});
    AppendDefines(ShaderFlags::Wind, defines);
    ASSERT_EQ(defines.Size(), 2u);
    EXPECT_TRUE(defines[0].name == u8"MINE");
    EXPECT_TRUE(defines[1].name == u8"WIND");
}

// Lookup is case-sensitive and takes the whole name: added spaces, a missing last letter or an
// extra one all give 0, the same result as for an empty name.
TEST(ShaderFlags, FlagFromNameIsExact)
{
    const struct
    {
        const char8_t* name;
        uint32_t flag;
    } cases[] = {
        {u8"WIND", 256},    {u8"SKINNED", 1},  {u8"GBUFFER", 128}, {u8"DITHER", 1024},
        {u8"skinned", 0},   {u8" WIND", 0},    {u8"WIND ", 0},     {u8"", 0},
        {u8"SKINNEDX", 0},  {u8"SKINNE", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToBits(FlagFromName(c.name)), c.flag) << reinterpret_cast<const char*>(c.name);
    // Every table entry round-trips.
    for (const ShaderFlagName& entry : kShaderFlagNames)
        EXPECT_EQ(FlagFromName(entry.define), entry.flag);
}

// The names run from "variants:" to the end of that line, separated by blanks or tabs. Unknown
// names are skipped, so SKINNED BOGUS NORMAL_MAP gives 1 + 8 = 9, and only the first directive
// counts.
TEST(ShaderFlags, VariantDirective)
{
    const struct
    {
        const char* source;
        // Tells a source without a directive from one whose directive yields an empty mask;
        // "variants" without the colon is no directive.
        bool present;
        uint32_t mask;
    } cases[] = {
        {"float4 main() : SV_Target { return 0; }", false, 0},
        {"", false, 0},
        {"variants", false, 0},
        {"// variants:\nSKINNED", true, 0},
        {"variants:", true, 0},
        {"// variants: SKINNED\tWIND\r\nINSTANCED", true, 257},
        {"// variants: SKINNED BOGUS NORMAL_MAP", true, 9},
        {"//variants:SKINNED", true, 1},
        {"// variants: skinned", true, 0},
        {"// variants:   \t ALPHA_TEST   ", true, 4},
        {"// variants: SKINNED\n// variants: WIND", true, 1},
        {"float x; // variants: DITHER HOLES", true, 1536},
    };
    for (const auto& c : cases)
    {
        const StringView source(reinterpret_cast<const char8_t*>(c.source), std::strlen(c.source));
        const Optional<ShaderFlags> mask = ParseVariantDirective(source);
        // Fatal on a mismatch, because the mask is dereferenced below when a directive is
        // expected.
        ASSERT_EQ(mask.HasValue(), c.present) << c.source;
        if (c.present)
        {
            EXPECT_EQ(ToBits(*mask), c.mask) << c.source;
        }
    }
}

TEST(ShaderFlags, VariantKeyIdentityAndHash)
{
    const ShaderVariantKey empty = MakeVariantKey(u8"", ShaderStage::Vertex, ShaderFlags::None);
    // This is the FNV-1a 64-bit offset basis, the hash of zero bytes, so an empty name must leave
    // it unchanged.
    EXPECT_EQ(empty.nameHash, 0xcbf29ce484222325ull);

    // b differs from a only in the flags and c only in the stage, so each comparison isolates one
    // field.
    const ShaderVariantKey a = MakeVariantKey(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned);
    const ShaderVariantKey b = MakeVariantKey(u8"Lit", ShaderStage::Pixel, ShaderFlags::Instanced);
    const ShaderVariantKey c = MakeVariantKey(u8"Lit", ShaderStage::Vertex, ShaderFlags::Skinned);
    EXPECT_EQ(a, MakeVariantKey(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == c);

    // The key's hash is FNV-1a over its 16 bytes: name hash, stage, flags, little-endian.
    unsigned char bytes[16];
    const uint64_t nameHash = a.nameHash;
    // Pixel and Skinned as numbers; they must match the stage and flags used for a, or the hash
    // comparison below is meaningless.
    const uint32_t stage = 1, flags = 1;
    std::memcpy(bytes, &nameHash, 8);
    std::memcpy(bytes + 8, &stage, 4);
    std::memcpy(bytes + 12, &flags, 4);
    EXPECT_EQ(core::Hash<ShaderVariantKey>{}(a), core::Fnv1a64(bytes, 16));
    EXPECT_NE(core::Hash<ShaderVariantKey>{}(a), core::Hash<ShaderVariantKey>{}(b));
}

} // namespace
} // namespace foundation::shaders
