/*
 * Checks pipeline configurations as lookup keys and the vertex layouts that go with them.
 * Configurations are built by presets or by hand, then tested through both operator== and
 * HashCode(), because the two do not cover quite the same state: the slope scale takes part only
 * in the comparison. Expected hashes are either a fixed constant or recomputed with the same
 * multiply-by-31 steps, so a change in field order or width shows up here. The layout tests
 * compare strides, offsets and shader locations with tables written out by hand, and check that
 * the mesh, instance and skinning streams use separate locations.
 */
#include "Foundation/Materials/Pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace foundation::materials {
namespace {

using rhi::CompareFunction;
using rhi::TextureFormat;
using rhi::VertexFormat;
using rhi::VertexStepMode;

// The material defaults written out field by field, independently of the initialisers.
PipelineConfig Defaults(StringView name)
{
    // Each field is assigned here, so a changed initialiser in PipelineConfig makes the comparison
    // with a default-constructed object fail instead of changing both sides together.
    PipelineConfig c;
    c.shaderName = name;
    c.flags = ShaderFlags::None;
    c.vertexLayout = VertexLayoutType::Mesh;
    c.keyExtra = 0;
    c.keyExtraByte = 0;
    c.instanced = false;
    c.topology = rhi::PrimitiveTopology::TriangleList;
    c.cullMode = CullModeConfig::Back;
    c.frontFace = rhi::FrontFace::Ccw;
    c.fillMode = rhi::FillMode::Solid;
    c.blendMode = BlendMode::Opaque;
    c.colorWriteMask = 15;
    c.depthMode = DepthMode::ReadWrite;
    c.depthCompare = CompareFunction::Greater;
    c.depthFormat = TextureFormat::Depth32Float;
    c.depthBias = 0;
    c.depthBiasSlopeScale = 0.0f;
    // All slots are cleared before slot 0 is set, so no slot beyond the target count keeps a value
    // that came from the initialisers.
    for (TextureFormat& format : c.colorFormats)
        format = TextureFormat::Undefined;
    c.colorFormats[0] = TextureFormat::BGRA8Unorm;
    c.colorTargetCount = 1;
    c.sampleCount = 1;
    c.depthOnly = false;
    c.maskExtraTargets = true;
    return c;
}

// Comparing the preset with the hand-written defaults cannot notice a change in the hash
// algorithm, as both sides would move together. The literal constant does: reordering, adding or
// dropping a hashed field, or renumbering an enum value used here, changes the result.
TEST(PipelineConfigTest, OpaqueMeshPresetIsTheMaterialDefaultsWithAGoldenHash)
{
    const PipelineConfig preset = PipelineConfig::ForOpaqueMesh(u8"forward", ShaderFlags::None);
    const PipelineConfig byHand = Defaults(u8"forward");
    EXPECT_TRUE(preset == byHand);
    EXPECT_EQ(preset.HashCode(), byHand.HashCode());
    // FNV-1a 64 of "forward", then x31 steps over 0, 4, 0, 0, 0, 3, 1, 0, 0, 0, 15, 1, 4, 43, 0
    // (flags to depthBias), 23 (BGRA8Unorm), and 1, 1, 0, 1 (count, samples, depthOnly, mask).
    EXPECT_EQ(preset.HashCode(), 0x4f8aad0b6877a9d1ull);

    PipelineConfig unnamed;
    EXPECT_TRUE(unnamed == Defaults(StringView()));
    // A name is compared by its bytes, not by where they live.
    const char8_t other[] = u8"forward";
    // The length 7 leaves out the terminating zero of the array, so the view holds the same seven
    // bytes as the preset's name at another address.
    EXPECT_TRUE(preset == Defaults(StringView(other, 7)));
    EXPECT_FALSE(preset == Defaults(u8"forwar"));
}

TEST(PipelineConfigTest, PresetsDifferFromTheDefaultsOnlyWhereTheyShould)
{
    // Each row holds a preset and the six fields it may set differently from the defaults. Fields
    // that a preset leaves alone still appear with their default value, such as Greater for the
    // fullscreen preset, whose depth mode is Disabled.
    const struct
    {
        PipelineConfig config;
        ShaderFlags flags;
        VertexLayoutType layout;
        CullModeConfig cull;
        BlendMode blend;
        DepthMode depth;
        CompareFunction compare;
    } cases[] = {
        {PipelineConfig::ForOpaqueMesh(u8"s", ShaderFlags::Skinned), ShaderFlags::Skinned, VertexLayoutType::Mesh,
         CullModeConfig::Back, BlendMode::Opaque, DepthMode::ReadWrite, CompareFunction::Greater},
        {PipelineConfig::ForTransparentMesh(u8"s", ShaderFlags::Wind | ShaderFlags::Dither),
         ShaderFlags::Wind | ShaderFlags::Dither, VertexLayoutType::Mesh, CullModeConfig::Back, BlendMode::Transparent,
         DepthMode::ReadOnly, CompareFunction::Greater},
        {PipelineConfig::ForSkybox(u8"s"), ShaderFlags::None, VertexLayoutType::PositionOnly, CullModeConfig::Front,
         BlendMode::Opaque, DepthMode::ReadOnly, CompareFunction::GreaterEqual},
        {PipelineConfig::ForSprites(u8"s"), ShaderFlags::None, VertexLayoutType::PositionUVColor, CullModeConfig::None,
         BlendMode::Transparent, DepthMode::ReadOnly, CompareFunction::Greater},
        {PipelineConfig::ForFullscreen(u8"s"), ShaderFlags::None, VertexLayoutType::None, CullModeConfig::None,
         BlendMode::Opaque, DepthMode::Disabled, CompareFunction::Greater},
    };
    for (const auto& c : cases)
    {
        // Starting from the full defaults makes the check two-sided: a preset that misses one of
        // its six values fails, and so does one that touches some other field, such as the sample
        // count.
        PipelineConfig expected = Defaults(u8"s");
        expected.flags = c.flags;
        expected.vertexLayout = c.layout;
        expected.cullMode = c.cull;
        expected.blendMode = c.blend;
        expected.depthMode = c.depth;
        expected.depthCompare = c.compare;
        EXPECT_TRUE(c.config == expected) << static_cast<int>(c.layout);
        EXPECT_EQ(c.config.HashCode(), expected.HashCode()) << static_cast<int>(c.layout);
    }
}

// Every field but the slope scale changes both the hash and the comparison.
TEST(PipelineConfigTest, EveryHashedFieldSeparatesConfigurations)
{
    using Change = void (*)(PipelineConfig&);
    // Each entry must set a value that differs from Defaults(), or the loop below fails for it.
    // The lambdas capture nothing, which lets them convert to the plain function pointer type. A
    // newly hashed field needs an entry of its own here.
    const Change changes[] = {
        [](PipelineConfig& c) { c.shaderName = u8"forwarD"; },
        [](PipelineConfig& c) { c.flags = ShaderFlags::Skinned; },
        [](PipelineConfig& c) { c.vertexLayout = VertexLayoutType::SkinnedMesh; },
        [](PipelineConfig& c) { c.keyExtra = 1; },
        [](PipelineConfig& c) { c.keyExtraByte = 1; },
        [](PipelineConfig& c) { c.instanced = true; },
        [](PipelineConfig& c) { c.topology = rhi::PrimitiveTopology::LineList; },
        [](PipelineConfig& c) { c.cullMode = CullModeConfig::None; },
        [](PipelineConfig& c) { c.frontFace = rhi::FrontFace::Cw; },
        [](PipelineConfig& c) { c.fillMode = rhi::FillMode::Wireframe; },
        [](PipelineConfig& c) { c.blendMode = BlendMode::Additive; },
        [](PipelineConfig& c) { c.colorWriteMask = 7; },
        [](PipelineConfig& c) { c.depthMode = DepthMode::ReadOnly; },
        [](PipelineConfig& c) { c.depthCompare = CompareFunction::GreaterEqual; },
        [](PipelineConfig& c) { c.depthFormat = TextureFormat::Depth32FloatStencil8; },
        [](PipelineConfig& c) { c.depthBias = -1; },
        [](PipelineConfig& c) { c.colorFormats[0] = TextureFormat::RGBA8Unorm; },
        [](PipelineConfig& c) { c.colorTargetCount = 2; },
        [](PipelineConfig& c) { c.sampleCount = 4; },
        [](PipelineConfig& c) { c.depthOnly = true; },
        [](PipelineConfig& c) { c.maskExtraTargets = false; },
    };
    const PipelineConfig base = Defaults(u8"forward");
    // The lambdas have no printable name, so a failure is reported by its zero-based position in
    // the array.
    int index = 0;
    for (const Change change : changes)
    {
        // A new copy for each change keeps the changes from adding up, so a difference can come
        // only from the one field just set.
        PipelineConfig changed = base;
        change(changed);
        EXPECT_FALSE(changed == base) << "change " << index;
        EXPECT_NE(changed.HashCode(), base.HashCode()) << "change " << index;
        ++index;
    }
}

// Two configurations that differ only in slope scale share a hash, so a hash match alone does not
// prove equality and operator== has to decide.
TEST(PipelineConfigTest, SlopeScaleIsComparedButNotHashed)
{
    PipelineConfig a = Defaults(u8"forward");
    PipelineConfig b = a;
    a.depthBiasSlopeScale = 0.5f;
    b.depthBiasSlopeScale = 0.25f;
    EXPECT_EQ(a.HashCode(), b.HashCode());
    EXPECT_FALSE(a == b);

    // The scale is compared as a float value and not by its bits: 0.0f equals -0.0f although their
    // bit patterns differ, and a configuration holding NaN is not even equal to itself.
    a.depthBiasSlopeScale = 0.0f;
    b.depthBiasSlopeScale = -0.0f;
    EXPECT_TRUE(a == b);
    a.depthBiasSlopeScale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a == a);
}

// Formats in slots at or beyond colorTargetCount are ignored by both the hash and the comparison,
// so leftovers there cannot split otherwise equal configurations.
TEST(PipelineConfigTest, ColourFormatsCountOnlyUpToTheTargetCount)
{
    const struct
    {
        uint8_t count;
        // Slot 3 is the fourth format, so it starts to count at a target count of 4: with 3 only
        // slots 0 to 2 are looked at.
        bool fourthCounts;
    } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {8, true}, {12, true}};
    for (const auto& c : cases)
    {
        PipelineConfig a = Defaults(u8"forward");
        a.colorTargetCount = c.count;
        // The copy is taken after the count is set, so slot 3 is the only difference between the
        // two.
        PipelineConfig b = a;
        b.colorFormats[3] = TextureFormat::RGBA16Float;
        EXPECT_EQ(a == b, !c.fourthCounts) << int(c.count);
        EXPECT_EQ(a.HashCode() == b.HashCode(), !c.fourthCounts) << int(c.count);
    }

    // A count past eight hashes the eight stored formats and the stored value itself.
    PipelineConfig twelve = Defaults(u8"");
    twelve.colorTargetCount = 12;
    for (uint32_t i = 0; i < 8; ++i)
        twelve.colorFormats[i] = static_cast<TextureFormat>(i + 1);
    uint64_t h = core::kFnv1a64OffsetBasis;
    // The values 1 to 8 are the stored formats. The 12 after them is the raw count, which is not
    // clamped to 8, followed by samples, depthOnly and the mask flag.
    for (const uint64_t v : {0, 4, 0, 0, 0, 3, 1, 0, 0, 0, 15, 1, 4, 43, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 1, 0, 1})
        h = h * 31 + v;
    EXPECT_EQ(twelve.HashCode(), h);
    // Both use the same eight formats here, so only the stored count can tell them apart.
    PipelineConfig eight = twelve;
    eight.colorTargetCount = 8;
    EXPECT_FALSE(eight == twelve);
    PipelineConfig lastDiffers = twelve;
    lastDiffers.colorFormats[7] = TextureFormat::Undefined;
    EXPECT_FALSE(lastDiffers == twelve);
    EXPECT_NE(lastDiffers.HashCode(), twelve.HashCode());
}

// A bias of -2 must enter as 0xFFFE, which is 65534. Widening the signed value straight to 64 bits
// would give 0xFFFFFFFFFFFFFFFE and another hash.
TEST(PipelineConfigTest, DepthBiasEntersTheHashAsItsSixteenBitPattern)
{
    PipelineConfig c = Defaults(u8"");
    c.depthBias = -2;
    uint64_t h = core::kFnv1a64OffsetBasis;
    for (const uint64_t v : {0, 4, 0, 0, 0, 3, 1, 0, 0, 0, 15, 1, 4, 43, 0xFFFE, 23, 1, 1, 0, 1})
        h = h * 31 + v;
    EXPECT_EQ(c.HashCode(), h);
}

TEST(VertexLayoutHelperTest, StridesAndAttributeTables)
{
    using VA = rhi::VertexAttribute;
    // Types are given as raw numbers so that 6 and 255, which have no layout, can be listed too;
    // they expect stride 0 and no attributes. Strides are the packed attribute sizes: row 4 is 12
    // + 12 + 8 + 4 + 16 = 52 bytes, with its last attribute starting at 36.
    const struct
    {
        uint8_t type;
        uint32_t stride;
        std::vector<VA> attributes;
    } cases[] = {
        {0, 0, {}},
        {1, 12, {{VertexFormat::Float32x3, 0, 0}}},
        {2, 36, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x2, 12, 1}, {VertexFormat::Float32x4, 20, 2}}},
        {3, 32, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2}}},
        {4, 52, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2},
                 {VertexFormat::Unorm8x4, 32, 3}, {VertexFormat::Float32x4, 36, 4}}},
        {5, 52, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2},
                 {VertexFormat::Unorm8x4, 32, 3}, {VertexFormat::Float32x4, 36, 4}}},
        {6, 0, {}},
        {255, 0, {}},
    };
    for (const auto& c : cases)
    {
        const auto type = static_cast<VertexLayoutType>(c.type);
        EXPECT_EQ(VertexLayoutHelper::Stride(type), c.stride) << int(c.type);
        const Span<const VA> attributes = VertexLayoutHelper::Attributes(type);
        const rhi::VertexBufferLayout layout = VertexLayoutHelper::BufferLayout(type);
        EXPECT_EQ(layout.arrayStride, c.stride);
        EXPECT_EQ(layout.stepMode, VertexStepMode::Vertex);
        // The buffer layout must point at the same table that Attributes() returns, not at a copy.
        EXPECT_EQ(layout.attributes.Data(), attributes.Data());
        // These sizes are asserted, not just expected, because the loop below indexes by the
        // expected count and would read past a shorter table.
        ASSERT_EQ(attributes.Size(), c.attributes.size()) << int(c.type);
        ASSERT_EQ(layout.attributes.Size(), c.attributes.size());
        uint32_t end = 0;
        for (size_t i = 0; i < c.attributes.size(); ++i)
        {
            EXPECT_EQ(attributes[i].format, c.attributes[i].format) << int(c.type) << " #" << i;
            EXPECT_EQ(attributes[i].offset, c.attributes[i].offset) << int(c.type) << " #" << i;
            EXPECT_EQ(attributes[i].shaderLocation, c.attributes[i].shaderLocation) << int(c.type) << " #" << i;
            end = attributes[i].offset;
        }
        EXPECT_LE(end, c.stride);
    }
    EXPECT_EQ(VertexLayoutHelper::Attributes(VertexLayoutType::SkinnedMesh).Data(), VertexLayoutHelper::kMesh);
}

// The mesh table uses locations 0 to 4, the instance stream 5 and the skinning stream 6 and 7, so
// all three can be bound together without a clash. The skinning stride of 24 is 8 bytes of
// Uint32x2 plus 16 of Float32x4, which is why the second attribute starts at 8.
TEST(VertexLayoutHelperTest, InstanceAndSkinningStreamsTakeTheLocationsAfterTheMesh)
{
    const rhi::VertexBufferLayout instance = VertexLayoutHelper::InstanceOffsetsBufferLayout();
    EXPECT_EQ(instance.arrayStride, 16u);
    EXPECT_EQ(instance.stepMode, VertexStepMode::Instance);
    ASSERT_EQ(instance.attributes.Size(), 1u);
    EXPECT_EQ(instance.attributes[0].format, VertexFormat::Uint32x4);
    EXPECT_EQ(instance.attributes[0].offset, 0u);
    EXPECT_EQ(instance.attributes[0].shaderLocation, 5u);

    EXPECT_EQ(VertexLayoutHelper::SkinningStreamStride(), 24u);
    const rhi::VertexBufferLayout skinning = VertexLayoutHelper::SkinningStreamBufferLayout();
    EXPECT_EQ(skinning.arrayStride, 24u);
    EXPECT_EQ(skinning.stepMode, VertexStepMode::Vertex);
    EXPECT_EQ(skinning.attributes.Data(), VertexLayoutHelper::SkinningStreamAttributes().Data());
    ASSERT_EQ(skinning.attributes.Size(), 2u);
    EXPECT_EQ(skinning.attributes[0].format, VertexFormat::Uint32x2);
    EXPECT_EQ(skinning.attributes[0].offset, 0u);
    EXPECT_EQ(skinning.attributes[0].shaderLocation, 6u);
    EXPECT_EQ(skinning.attributes[1].format, VertexFormat::Float32x4);
    EXPECT_EQ(skinning.attributes[1].offset, 8u);
    EXPECT_EQ(skinning.attributes[1].shaderLocation, 7u);
}

} // namespace
} // namespace foundation::materials
