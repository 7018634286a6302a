/*
 * Checks how a material is described, packed and given its defaults. MaterialBuilder adds
 * properties in call order: uniforms get offsets in rows of 16 bytes, textures and samplers get a
 * number but no bytes, and Build returns the material with its default block. The SetDefault calls
 * then look a property up by its exact name and change the block or the bound default, or do
 * nothing when name, kind or range does not fit. ExpectLayout and Floats read a material back as a
 * property table and as a list of floats, in which an element's index is its byte offset divided
 * by 4.
 */
#include "Foundation/Materials/Material.h"
#include "Foundation/Rhi/Resources.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace foundation::materials {
namespace {

using Type = MaterialPropertyType;

// Takes the length from the view, which need not end in a zero byte.
std::string StdString(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

std::vector<float> Floats(const Material& material)
{
    const Span<const uint8_t> block = material.DefaultUniformData();
    // A material without a block yields an empty vector, and the copy is then skipped, since the
    // source pointer may be null.
    std::vector<float> out(block.Size() / 4);
    if (!out.empty())
        std::memcpy(out.data(), block.Data(), out.size() * 4);
    return out;
}

// A material only keeps the pointers.
using FakeView = rhi::TextureView;
using FakeSampler = rhi::Sampler;

TEST(MaterialPropertyDefTest, SizesAndKinds)
{
    // Plain numbers instead of enumerators, so that reordering the enumeration fails here. The
    // last two rows show the fallback: whatever is neither a texture nor a sampler counts as a
    // uniform, and these two have size 0.
    const struct
    {
        uint8_t type;
        uint32_t size;
        bool texture, sampler, uniform, color;
    } cases[] = {
        {0, 4, false, false, true, false},   {1, 8, false, false, true, false},   {2, 12, false, false, true, false},
        {3, 16, false, false, true, false},  {4, 4, false, false, true, false},   {5, 8, false, false, true, false},
        {6, 12, false, false, true, false},  {7, 16, false, false, true, false},  {8, 64, false, false, true, false},
        {9, 0, true, false, false, false},   {10, 0, true, false, false, false},  {11, 0, false, true, false, false},
        {12, 16, false, false, true, true},  {13, 16, false, false, true, true},  {14, 0, false, false, true, false},
        {255, 0, false, false, true, false},
    };
    for (const auto& c : cases)
    {
        MaterialPropertyDef def;
        def.type = static_cast<Type>(c.type);
        // The cast to int makes a failure print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(MaterialPropertyDef::SizeOf(def.type), c.size) << int(c.type);
        EXPECT_EQ(def.IsTexture(), c.texture) << int(c.type);
        EXPECT_EQ(def.IsSampler(), c.sampler) << int(c.type);
        EXPECT_EQ(def.IsUniform(), c.uniform) << int(c.type);
        EXPECT_EQ(def.IsColor(), c.color) << int(c.type);
    }
}

// One row of an expected property table. The binding is left out because the builder numbers
// properties in order, which ExpectLayout checks against the row's position.
struct Expected
{
    const char* name;
    Type type;
    uint32_t offset;
    uint32_t size;
};

void ExpectLayout(const Material& material, const std::vector<Expected>& expected, uint32_t blockSize)
{
    // The counts must agree before the loop indexes the properties. A fatal failure in here leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(material.PropertyCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const MaterialPropertyDef& def = material.GetProperty(i);
        EXPECT_EQ(StdString(def.name), expected[i].name);
        EXPECT_EQ(def.type, expected[i].type) << expected[i].name;
        EXPECT_EQ(def.binding, i) << expected[i].name;
        EXPECT_EQ(def.offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(def.size, expected[i].size) << expected[i].name;
    }
    // The declared size and the block itself are checked separately, because they can differ:
    // AddProperty raises the first without allocating the second.
    EXPECT_EQ(material.UniformDataSize(), blockSize);
    EXPECT_EQ(material.DefaultUniformData().Size(), blockSize);
}

TEST(MaterialBuilderTest, PacksUniformsIntoRowsTheyDoNotCross)
{
    {
        SCOPED_TRACE("Float then Float2 share a row");
        // b ends at 12 and the block is rounded up to 16, so a fourth float of zero follows the
        // three values.
        const RefPtr<Material> m = MaterialBuilder(u8"m").Float(u8"a", 1.0f).Float2(u8"b", Float2(2.0f, 3.0f)).Build();
        ExpectLayout(*m, {{"a", Type::Float, 0, 4}, {"b", Type::Float2, 4, 8}}, 16);
        EXPECT_EQ(Floats(*m), (std::vector<float>{1, 2, 3, 0}));
    }
    {
        SCOPED_TRACE("a Float3 keeps its row");
        // a ends at 12, but b starts a new row at 16 and ends at 20, which rounds up to 32. The
        // skipped float at index 3 stays zero.
        const RefPtr<Material> m = MaterialBuilder(u8"m").Float3(u8"a", Float3(1, 2, 3)).Float(u8"b", 4.0f).Build();
        ExpectLayout(*m, {{"a", Type::Float3, 0, 12}, {"b", Type::Float, 16, 4}}, 32);
        EXPECT_EQ(Floats(*m), (std::vector<float>{1, 2, 3, 0, 4, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("a Float2 that would cross a row starts the next");
        // After three floats the offset is 12, and 12 + 8 = 20 would cross the row, so d starts at
        // 16. e fits behind it at 24, and the end at 28 rounds up to 32.
        const RefPtr<Material> m = MaterialBuilder(u8"m")
                                       .Float(u8"a", 1.0f)
                                       .Float(u8"b", 2.0f)
                                       .Float(u8"c", 3.0f)
                                       .Float2(u8"d", Float2(4.0f, 5.0f))
                                       .Float(u8"e", 6.0f)
                                       .Build();
        ExpectLayout(*m,
                     {{"a", Type::Float, 0, 4}, {"b", Type::Float, 4, 4}, {"c", Type::Float, 8, 4},
                      {"d", Type::Float2, 16, 8}, {"e", Type::Float, 24, 4}},
                     32);
        EXPECT_EQ(Floats(*m), (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0}));
    }
    {
        SCOPED_TRACE("an aligned matrix keeps all four rows");
        // Alignment moves the matrix from 4 to 16. It ends at 80, b ends at 84, and the block
        // becomes 96 bytes.
        const RefPtr<Material> m = MaterialBuilder(u8"m")
                                       .Float(u8"a", 1.0f)
                                       .AddUniform(u8"world", Type::Float4x4, 64, true)
                                       .Float(u8"b", 2.0f)
                                       .Build();
        ExpectLayout(*m, {{"a", Type::Float, 0, 4}, {"world", Type::Float4x4, 16, 64}, {"b", Type::Float, 80, 4}},
                     96);
    }
    {
        SCOPED_TRACE("unaligned uniforms of 8 and 12 bytes move only when they would cross");
        // b fits exactly, from 4 to 16. d would run from 24 to 36, so it moves to 32 and ends at
        // 44; e is aligned to 48 and ends at 64. f ends at 68, which rounds up to 80.
        const RefPtr<Material> m = MaterialBuilder(u8"m")
                                       .AddUniform(u8"a", Type::Int, 4, false)
                                       .AddUniform(u8"b", Type::Int3, 12, false)
                                       .AddUniform(u8"c", Type::Int2, 8, false)
                                       .AddUniform(u8"d", Type::Int3, 12, false)
                                       .AddUniform(u8"e", Type::Int4, 16, true)
                                       .AddUniform(u8"f", Type::Int, 4, false)
                                       .Build();
        ExpectLayout(*m,
                     {{"a", Type::Int, 0, 4}, {"b", Type::Int3, 4, 12}, {"c", Type::Int2, 16, 8},
                      {"d", Type::Int3, 32, 12}, {"e", Type::Int4, 48, 16}, {"f", Type::Int, 64, 4}},
                     80);
        // 80 bytes are 20 floats, all left at zero.
        EXPECT_EQ(Floats(*m), std::vector<float>(20, 0.0f)) << "AddUniform writes no default";
    }
    {
        SCOPED_TRACE("bindings take numbers but no bytes");
        FakeView view;
        FakeSampler sampler;
        // The two uniforms have the numbers 1 and 4, yet their offsets are 0 and 4, as if the
        // bindings between them were not there.
        const RefPtr<Material> m = MaterialBuilder(u8"m")
                                       .Texture(u8"t", &view)
                                       .Float(u8"a", 1.0f)
                                       .TextureCube(u8"cube", nullptr)
                                       .Sampler(u8"s", &sampler)
                                       .Float(u8"b", 2.0f)
                                       .Build();
        ExpectLayout(*m,
                     {{"t", Type::Texture, 0, 0}, {"a", Type::Float, 0, 4}, {"cube", Type::TextureCube, 0, 0},
                      {"s", Type::Sampler, 0, 0}, {"b", Type::Float, 4, 4}},
                     16);
        EXPECT_EQ(m->GetDefaultTexture(0), &view);
        EXPECT_EQ(m->GetDefaultTexture(2), nullptr);
        EXPECT_EQ(m->GetDefaultSampler(3), &sampler);
        // Index 0 is a texture, so asking it for a sampler gives null and not the texture's
        // pointer.
        EXPECT_EQ(m->GetDefaultSampler(0), nullptr);
    }
}

TEST(MaterialBuilderTest, UnalignedMatrixAndUniformFreeMaterialsGetTheirBlockAtBuild)
{
    MaterialBuilder builder(u8"m");
    // Without alignment the matrix still starts on a row, because it is the first uniform. No
    // default is written, so the zeroed block has to come from Build.
    builder.AddUniform(u8"m", Type::Float4x4, 64, false);
    RefPtr<Material> m = builder.Build();
    ExpectLayout(*m, {{"m", Type::Float4x4, 0, 64}}, 64);
    EXPECT_EQ(Floats(*m), std::vector<float>(16, 0.0f));

    // With no uniform the size stays 0, and Build leaves the block empty.
    const RefPtr<Material> none = MaterialBuilder(u8"n").Shader(u8"s").Texture(u8"t", nullptr).Build();
    EXPECT_EQ(none->UniformDataSize(), 0u);
    EXPECT_TRUE(none->DefaultUniformData().IsEmpty());
}

TEST(MaterialBuilderTest, StateSettersReachThePipeline)
{
    // VertexLayout comes before Transparent and must survive it: the transparent preset may change
    // depth and blending, but not the layout or the flags already chosen.
    const RefPtr<Material> m = MaterialBuilder(u8"glass")
                                   .Shader(u8"forward")
                                   .Flags(ShaderFlags::NormalMap | ShaderFlags::Emissive)
                                   .VertexLayout(VertexLayoutType::MeshNoTangent)
                                   .Transparent()
                                   .DoubleSided()
                                   .Build();
    EXPECT_EQ(StdString(m->Name()), "glass");
    EXPECT_TRUE(m->IsValid());
    EXPECT_EQ(m->GetShaderFlags(), ShaderFlags::NormalMap | ShaderFlags::Emissive);
    // Built from the matching factory, then changed in the two fields that the builder calls
    // override.
    PipelineConfig expected = PipelineConfig::ForTransparentMesh(u8"forward", ShaderFlags::NormalMap | ShaderFlags::Emissive);
    expected.vertexLayout = VertexLayoutType::MeshNoTangent;
    expected.cullMode = CullModeConfig::None;
    EXPECT_TRUE(m->Pipeline() == expected);
    // Equal addresses, not just equal text: the name in the configuration is a view into the
    // material's string and lasts only as long as the material does.
    EXPECT_EQ(m->Pipeline().shaderName.Data(), m->ShaderName().Data()) << "the configuration views the material's own name";

    // Later calls win, so Multiply replaces the blend mode set by Additive. No shader is named, so
    // Build still returns a material, but IsValid() is false.
    const RefPtr<Material> glow =
        MaterialBuilder(u8"glow").Additive().Cull(CullModeConfig::Front).Blend(BlendMode::Multiply).Depth(DepthMode::WriteOnly).Build();
    EXPECT_FALSE(glow->IsValid());
    EXPECT_EQ(glow->Pipeline().blendMode, BlendMode::Multiply);
    EXPECT_EQ(glow->Pipeline().depthMode, DepthMode::WriteOnly);
    EXPECT_EQ(glow->Pipeline().cullMode, CullModeConfig::Front);
    EXPECT_TRUE(glow->Pipeline().shaderName.IsEmpty());
    EXPECT_EQ(glow->AddressU(), rhi::AddressMode::Repeat);
    EXPECT_EQ(glow->AddressV(), rhi::AddressMode::Repeat);
    // Uids grow in the order in which materials are created, and `m` was built first.
    EXPECT_LT(m->Uid(), glow->Uid());
}

TEST(MaterialTest, TypeRecordAndUids)
{
    const core::TypeInfo& type = Material::StaticType();
    // Each call must return the same record, because types are compared by its address, as the
    // checks on the base and on GetType() below do.
    EXPECT_EQ(&type, &Material::StaticType());
    EXPECT_STREQ(type.name, "Material");
    // The registered namespace is not the C++ one, so it cannot be derived from the code around
    // the class.
    EXPECT_STREQ(type.ns, "rtti::materials");
    EXPECT_EQ(type.base, &core::Object::StaticType());
    EXPECT_EQ(type.dataVersion, 0u);
    const RefPtr<Material> m = MaterialBuilder(u8"m").Build();
    EXPECT_EQ(m->GetType(), &type);
    // Goes down from the base class and must arrive at the same object.
    EXPECT_EQ(core::Cast<Material>(static_cast<core::Object*>(m.Get())), m.Get());
    // Each call uses a number up. The two results are neighbours only because no material is
    // created between them.
    const uint64_t a = Material::NextUid();
    EXPECT_EQ(Material::NextUid(), a + 1);
}

TEST(MaterialTest, CreatePBRIsTheStandardMaterial)
{
    // The color channels, metallic and roughness all differ, so values that were swapped would
    // show in the block.
    const RefPtr<Material> m = CreatePBR(u8"rock", Float4(0.5f, 0.25f, 0.125f, 1.0f), 0.75f, 0.3f, u8"forward");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsValid());
    EXPECT_EQ(StdString(m->Name()), "rock");
    EXPECT_EQ(StdString(m->ShaderName()), "forward");
    EXPECT_TRUE(m->Pipeline() == PipelineConfig::ForOpaqueMesh(u8"forward", ShaderFlags::None));
    ExpectLayout(*m,
                 {{"BaseColor", Type::Color, 0, 16},           {"Metallic", Type::Float, 16, 4},
                  {"Roughness", Type::Float, 20, 4},           {"WindStrength", Type::Float, 24, 4},
                  {"WindSpeed", Type::Float, 28, 4},           {"EmissiveColor", Type::ColorHdr, 32, 16},
                  {"OcclusionStrength", Type::Float, 48, 4},   {"NormalScale", Type::Float, 52, 4},
                  {"AlphaCutoff", Type::Float, 56, 4},         {"WindHeight", Type::Float, 60, 4},
                  {"AlbedoMap", Type::Texture, 0, 0},          {"NormalMap", Type::Texture, 0, 0},
                  {"MetallicRoughnessMap", Type::Texture, 0, 0}, {"OcclusionMap", Type::Texture, 0, 0},
                  {"EmissiveMap", Type::Texture, 0, 0},        {"MainSampler", Type::Sampler, 0, 0}},
                 64);
    // By index: BaseColor 0 to 3, Metallic 4, Roughness 5, the two wind values 6 and 7,
    // EmissiveColor 8 to 11 as black with alpha 1, then OcclusionStrength 1, NormalScale 1,
    // AlphaCutoff 0.5 and WindHeight 1.
    EXPECT_EQ(Floats(*m), (std::vector<float>{0.5f, 0.25f, 0.125f, 1, 0.75f, 0.3f, 0, 0, 0, 0, 0, 1, 1, 1, 0.5f, 1}));
    // Runs over the uniforms as well: asking one for a texture or a sampler has to give null too.
    for (uint64_t i = 0; i < m->PropertyCount(); ++i)
    {
        EXPECT_EQ(m->GetDefaultTexture(i), nullptr);
        EXPECT_EQ(m->GetDefaultSampler(i), nullptr);
    }
}

TEST(MaterialTest, DefaultWritesFitTheBlockOrDoNothing)
{
    const RefPtr<Material> m = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
    const std::vector<float> before = Floats(*m);

    // Sixteen bytes at Metallic run over Roughness and both wind values; the length is the caller's.
    m->SetDefaultFloat4(u8"Metallic", Float4(9, 8, 7, 6));
    std::vector<float> expected = before;
    // Metallic is at byte 16, hence float 4; the write covers floats 4 to 7.
    expected[4] = 9;
    expected[5] = 8;
    expected[6] = 7;
    expected[7] = 6;
    EXPECT_EQ(Floats(*m), expected);

    // Past the end of the block, a binding, a missing or near-miss name: nothing.
    m->SetDefaultFloat4(u8"WindHeight", Float4(5, 5, 5, 5));
    m->SetDefaultFloat(u8"AlbedoMap", 5.0f);
    m->SetDefaultFloat(u8"Missing", 5.0f);
    m->SetDefaultFloat(u8"metallic", 5.0f);
    // The trailing space makes it another name: lookups compare the full length and do not trim.
    m->SetDefaultFloat(u8"Metallic ", 5.0f);
    EXPECT_EQ(Floats(*m), expected);

    // The exact limit: 60 + 8 = 68 is refused, while the next write ends at 64 and is taken.
    m->SetDefaultFloat2(u8"WindHeight", Float2(5, 5));
    m->SetDefaultFloat(u8"WindHeight", 2.0f);
    // Twelve of the property's sixteen bytes are written, so the alpha at index 11 keeps its 1.
    m->SetDefaultFloat3(u8"EmissiveColor", Float3(3, 4, 5));
    m->SetDefaultColor(u8"BaseColor", Float4(0.1f, 0.2f, 0.3f, 0.4f));
    expected[15] = 2;
    expected[8] = 3;
    expected[9] = 4;
    expected[10] = 5;
    expected[0] = 0.1f;
    expected[1] = 0.2f;
    expected[2] = 0.3f;
    expected[3] = 0.4f;
    EXPECT_EQ(Floats(*m), expected);

    FakeView view;
    FakeSampler sampler;
    // A uniform and a sampler refuse a texture, and a texture refuses a sampler; the loop below
    // shows that nothing was stored at any index.
    m->SetDefaultTexture(u8"Metallic", &view);
    m->SetDefaultTexture(u8"MainSampler", &view);
    m->SetDefaultSampler(u8"AlbedoMap", &sampler);
    for (uint64_t i = 0; i < m->PropertyCount(); ++i)
    {
        EXPECT_EQ(m->GetDefaultTexture(i), nullptr);
        EXPECT_EQ(m->GetDefaultSampler(i), nullptr);
    }
    m->SetDefaultTexture(u8"NormalMap", &view);
    m->SetDefaultSampler(u8"MainSampler", &sampler);
    // The ten uniforms have the indices 0 to 9, so AlbedoMap is 10, NormalMap 11 and MainSampler
    // 15.
    EXPECT_EQ(m->GetDefaultTexture(11), &view);
    EXPECT_EQ(m->GetDefaultSampler(15), &sampler);
}

TEST(MaterialTest, PropertiesAddedOneByOne)
{
    RefPtr<Material> m = MaterialBuilder(u8"cooked").Build();
    EXPECT_EQ(m->UniformDataSize(), 0u);
    std::string transient = "Tint";
    MaterialPropertyDef def;
    def.name = StringView(reinterpret_cast<const char8_t*>(transient.data()), transient.size());
    def.type = Type::Float4;
    // Not the property's position: AddProperty keeps the number it is given, and GetProperty(0)
    // still finds the property by its place in the list.
    def.binding = 7;
    // Sixteen bytes at 20 cross a row, which the builder would avoid. AddProperty takes the offset
    // as it is and only derives the block size from it.
    def.offset = 20;
    def.size = 16;
    m->AddProperty(def);
    // The new text has the same length and overwrites the characters that `def.name` points to, so
    // a stored view would now read "XXXX".
    transient = "XXXX"; // the material keeps its own copy of the name
    EXPECT_EQ(StdString(m->GetProperty(0).name), "Tint");
    EXPECT_EQ(m->GetProperty(0).binding, 7u);
    EXPECT_EQ(m->UniformDataSize(), 48u) << "end 36 rounded up to a row";
    EXPECT_TRUE(m->DefaultUniformData().IsEmpty()) << "the block waits for an allocation";

    // Overlaps, duplicates and the empty name are accepted; lookups find the first match.
    def.name = u8"Tint";
    def.offset = 0;
    def.size = 4;
    m->AddProperty(def);
    def.name = StringView();
    def.type = Type::Texture;
    // Counted like a uniform, this would need 200 bytes.
    def.offset = 100;
    def.size = 100;
    m->AddProperty(def);
    EXPECT_EQ(m->UniformDataSize(), 48u) << "bindings do not size the block";
    EXPECT_EQ(m->PropertyCount(), 3u);
    EXPECT_EQ(m->GetPropertyIndex(u8"Tint"), 0);
    // The empty name is looked up like any other and finds the third property, not a miss.
    EXPECT_EQ(m->GetPropertyIndex(StringView()), 2);
    // A prefix is not a match, and a miss is reported as -1.
    EXPECT_EQ(m->GetPropertyIndex(u8"Tin"), -1);
    EXPECT_EQ(m->FindProperty(u8"Tint"), &m->GetProperty(0));
    EXPECT_EQ(m->FindProperty(u8"nope"), nullptr);
    EXPECT_EQ(m->Properties().Size(), 3u);
    {
        ::test::ScopedAssertCapture capture;
        (void)m->GetProperty(3);
        // With three properties, 3 is the first index past the end. The capture records the failed
        // assertion, so the test can go on and inspect it.
        EXPECT_EQ(capture.Count(), 1);
        EXPECT_EQ(capture.Last().expression, "index < m_size");
    }

    // Before the block exists no write fits; raw data fills it up to its size.
    m->SetDefaultFloat(u8"Tint", 1.0f);
    EXPECT_TRUE(m->DefaultUniformData().IsEmpty());
    // 64 bytes are offered to a block of 48, so the last 16 must be cut off. The values run from 1
    // to 64; none is zero, so copied bytes cannot be mistaken for zero fill.
    std::vector<uint8_t> raw(64);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i + 1);
    m->SetRawDefaultUniformData(Span<const uint8_t>(raw.data(), raw.size()));
    ASSERT_EQ(m->DefaultUniformData().Size(), 48u);
    EXPECT_EQ(std::memcmp(m->DefaultUniformData().Data(), raw.data(), 48), 0);

    // Growing keeps what is there and zero-fills the rest.
    def.type = Type::Float;
    // This property ends at 64, one row beyond the current block.
    def.offset = 60;
    def.size = 4;
    m->AddProperty(def);
    // The four bytes equal those already there. What matters is that the call brings the block up
    // to its new size of 64, with bytes 4 to 47 surviving the move.
    m->SetRawDefaultUniformData(Span<const uint8_t>(raw.data(), 4));
    ASSERT_EQ(m->DefaultUniformData().Size(), 64u);
    EXPECT_EQ(std::memcmp(m->DefaultUniformData().Data(), raw.data(), 48), 0);
    for (uint64_t i = 48; i < 64; ++i)
        EXPECT_EQ(m->DefaultUniformData()[i], 0) << i;
}

TEST(MaterialTest, BuiltinTemplates)
{
    const RefPtr<Material> forward = BuiltinMaterialTemplate(u8"forward");
    ASSERT_TRUE(forward);
    EXPECT_EQ(StdString(forward->Name()), "__template");
    EXPECT_EQ(forward->PropertyCount(), 16u);
    // The same list as a white CreatePBR material with metallic 0 and roughness 0.5.
    EXPECT_EQ(Floats(*forward), (std::vector<float>{1, 1, 1, 1, 0, 0.5f, 0, 0, 0, 0, 0, 1, 1, 1, 0.5f, 1}));

    const RefPtr<Material> unlit = BuiltinMaterialTemplate(u8"unlit");
    ASSERT_TRUE(unlit);
    EXPECT_EQ(StdString(unlit->Name()), "__template");
    EXPECT_EQ(StdString(unlit->ShaderName()), "unlit");
    EXPECT_EQ(unlit->Pipeline().vertexLayout, VertexLayoutType::Mesh);
    ExpectLayout(*unlit,
                 {{"BaseColor", Type::Color, 0, 16}, {"AlbedoMap", Type::Texture, 0, 0}, {"MainSampler", Type::Sampler, 0, 0}},
                 16);
    EXPECT_EQ(Floats(*unlit), (std::vector<float>{1, 1, 1, 1}));

    // Template names are matched exactly. Other case, a trailing space, extra letters, an unknown
    // name and the empty one all give a null reference and no fallback material.
    for (const char8_t* name : {u8"Forward", u8"lit", u8"", u8"unlit ", u8"forwardx"})
        EXPECT_FALSE(BuiltinMaterialTemplate(name)) << StdString(name);
}

TEST(MaterialMemoryTest, BuildersAndMaterialsGiveBackEverything)
{
    // The lambda owns everything it creates, so its return marks the point where the heap should
    // be level again.
    const auto run = [] {
        {
            // Build is never called, so the builder's own destructor has to free what was
            // collected. The long names force heap allocations; short ones could stay in the
            // inline buffer and hide a leak.
            MaterialBuilder abandoned(u8"never built with a name long enough to leave the inline buffer");
            abandoned.Shader(u8"a shader name long enough to leave the inline buffer too").Float(u8"a", 1.0f);
            abandoned.Texture(u8"a texture property with a long name of its own", nullptr);
        }
        RefPtr<Material> m = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
        // Declared after `m`, so it is destroyed first; the material then holds a stale address,
        // which it does not follow while being destroyed.
        FakeView view;
        m->SetDefaultTexture(u8"AlbedoMap", &view);
    };
    run(); // first uses of process-wide state (the type record) happen outside the count
    // Bytes in use on the glibc heap, read right before the counted run so that only this run can
    // change the number.
    const size_t before = mallinfo2().uordblks;
    run();
    EXPECT_EQ(mallinfo2().uordblks, before);
}

} // namespace
} // namespace foundation::materials
