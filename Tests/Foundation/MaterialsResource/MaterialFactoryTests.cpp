// Material records read through both encodings and built by the factory: the stale-forward refusal,
// the colour repair, short and long arrays, texture slots and their messages, the shader fallback,
// the round trip through FromMaterial, and the refusals that keep hostile records from being read
// past their arrays or allocating a huge block.
#include "Foundation/MaterialsResource/MaterialAssetFixture.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using material_fixture::MaterialWorld;
using material_fixture::UnlitRecord;
using materials::Material;
using materials::MaterialPropertyType;
using materials::MaterialSource;

// Matches level and text exactly, within the "Materials" category only. It answers whether the
// message was logged at least once, so a test that cares about repeats must count the entries
// itself.
bool Logged(const test::LogRecorder& log, core::LogLevel level, const std::string& message)
{
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == "Materials" && entry.message == message)
            return true;
    return false;
}

// The record as the factory's reader sees it, through one encoding.
core::RefPtr<core::ISerializable> ReadBack(MaterialWorld& world, MaterialSource& record)
{
    // Reads through the instance rather than the resource manager, so a test sees the record after
    // the reader's repairs but before a Material is built from it. A failed add gives a null
    // pointer for the caller to assert on.
    content::Instance* instance = world.AddMaterial("readback", record);
    return instance ? instance->ReadObject() : core::RefPtr<core::ISerializable>();
}

// The parameter goes straight to MaterialWorld's binary flag, so each TEST_P below runs once over
// binary envelopes and once over XML ones.
class MaterialAssets : public ::testing::TestWithParam<bool>
{
};

// Four names are required of a "forward" record: EmissiveColor, OcclusionStrength, NormalScale and
// AlphaCutoff. The check reports the first absent one in that order. With BaseColor alone all four
// are absent and EmissiveColor is named; the third case lacks BaseColor too, yet only AlphaCutoff
// is reported.
TEST_P(MaterialAssets, StaleForwardRecordsAreRefusedNamingTheFirstMissingProperty)
{
    struct Case
    {
        std::vector<const char8_t*> names;
        const char* missing;
    };
    const Case cases[] = {
        {{u8"BaseColor", u8"EmissiveColor", u8"OcclusionStrength", u8"AlphaCutoff"}, "NormalScale"},
        {{u8"BaseColor"}, "EmissiveColor"},
        {{u8"EmissiveColor", u8"OcclusionStrength", u8"NormalScale"}, "AlphaCutoff"},
    };
    for (const Case& c : cases)
    {
        // A new world per case, because every case stores its asset under the same name "old".
        MaterialWorld world(GetParam());
        MaterialSource record;
        record.name = core::String(u8"old");
        record.shaderName = core::String(u8"forward");
        for (const char8_t* name : c.names)
        {
            record.propertyNames.PushBack(core::String(name));
            // One type per name keeps the record clear of the refusal for too few types, so the
            // stale-source error is the one that shows.
            record.propertyTypes.PushBack(uint8_t(MaterialPropertyType::Float));
        }
        core::StringView missing;
        EXPECT_FALSE(materials::ForwardMaterialSourceIsComplete(record, &missing));
        // The view carries its own length, so the string is built from pointer and size instead of
        // relying on a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(missing.Data()), missing.Size()), c.missing);
        content::Instance* instance = world.AddMaterial("old", record);
        ASSERT_NE(instance, nullptr);
        // The recorder starts after the asset is written, so it holds what binding logs and
        // nothing from the setup.
        test::LogRecorder log;
        EXPECT_EQ(world.Bind(*instance), nullptr);
        EXPECT_TRUE(Logged(log, core::LogLevel::Error,
                           std::string("material 'old' is missing the forward shader property '") + c.missing +
                               "' (a stale source) - re-create the material"));
    }
    // A complete forward record, and any other shader, pass.
    MaterialSource full;
    // Names alone are enough here: the completeness check does not look at the types, and this
    // record is never bound. BaseColor is left out because it is not required.
    full.shaderName = core::String(u8"forward");
    for (const char8_t* name : {u8"EmissiveColor", u8"OcclusionStrength", u8"NormalScale", u8"AlphaCutoff"})
        full.propertyNames.PushBack(core::String(name));
    EXPECT_TRUE(materials::ForwardMaterialSourceIsComplete(full, nullptr));
    MaterialSource other;
    // The shader name is compared with its case. "Forward" is not "forward", so this record passes
    // with no properties at all.
    other.shaderName = core::String(u8"Forward");
    EXPECT_TRUE(materials::ForwardMaterialSourceIsComplete(other, nullptr));
}

// UnlitRecord stores BaseColor as Float4. Reading the record back must turn that into Color when
// the shader name is a built-in one, and leave a custom shader's record as it was written.
TEST_P(MaterialAssets, PlainFloat4ColoursTakeTheTemplateColourTypeForBuiltinShadersOnly)
{
    MaterialWorld world(GetParam());
    MaterialSource unlit = UnlitRecord();
    // The RefPtr must stay in scope: the cast below yields a plain pointer into the object it
    // owns.
    const core::RefPtr<core::ISerializable> read = ReadBack(world, unlit);
    const auto* record = core::Cast<MaterialSource>(read.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->propertyTypes[0], uint8_t(MaterialPropertyType::Color));
    // The repair changes the type only. Offset and size stay, so the 16 bytes of default colour
    // are still read from the same place.
    EXPECT_EQ(record->propertyOffsets[0], 0u);
    EXPECT_EQ(record->propertySizes[0], 16u);

    MaterialSource custom = UnlitRecord();
    // Same properties and layout, different shader name: this shows that the name decides the
    // repair, not the shape of the record.
    custom.shaderName = core::String(u8"my_unlit");
    const core::RefPtr<core::ISerializable> readCustom = ReadBack(world, custom);
    const auto* customRecord = core::Cast<MaterialSource>(readCustom.Get());
    ASSERT_NE(customRecord, nullptr);
    EXPECT_EQ(customRecord->propertyTypes[0], uint8_t(MaterialPropertyType::Float4));
}

// Only the type array has to cover every name. Bindings, offsets and sizes may be shorter, and a
// property past the end of one reads zero there.
TEST_P(MaterialAssets, ShortLayoutArraysGiveZeroAndTheDefaultBlockIsCutOrZeroFilled)
{
    MaterialWorld world(GetParam());
    MaterialSource record;
    record.name = core::String(u8"short");
    record.shaderName = core::String(u8"custom");
    for (const char8_t* name : {u8"A", u8"B", u8"C"})
    {
        record.propertyNames.PushBack(core::String(name));
        record.propertyTypes.PushBack(uint8_t(MaterialPropertyType::Float4));
    }
    // One binding, two offsets and two sizes for three properties. A gets binding 7 and bytes 16
    // to 32, B gets binding 0 and bytes 32 to 48, and C gets zero for everything. The furthest
    // end, 48, is the size of the uniform block.
    record.propertyBindings.PushBack(7);
    record.propertyOffsets.PushBack(16);
    record.propertyOffsets.PushBack(32);
    record.propertySizes.PushBack(16);
    record.propertySizes.PushBack(16);
    for (int i = 0; i < 80; ++i) // the block is 48 bytes: the rest is cut
        record.uniformDefaults.PushBack(uint8_t(i + 1));
    // Bind stores the handle in world.handles, so the plain pointer stays usable after this
    // statement.
    Material* material = world.Bind(*world.AddMaterial("short", record));
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->PropertyCount(), 3u);
    EXPECT_EQ(material->GetProperty(0).binding, 7u);
    EXPECT_EQ(material->GetProperty(1).binding, 0u);
    EXPECT_EQ(material->GetProperty(2).binding, 0u);
    EXPECT_EQ(material->GetProperty(1).offset, 32u);
    EXPECT_EQ(material->GetProperty(2).offset, 0u);
    EXPECT_EQ(material->GetProperty(2).size, 0u);
    ASSERT_EQ(material->DefaultUniformData().Size(), 48u);
    // Byte i was written as i + 1, so the last byte kept, at index 47, holds 48. Defaults are
    // indexed from the start of the block, not from the first property at 16.
    EXPECT_EQ(material->DefaultUniformData()[47], 48u);

    record.uniformDefaults.Clear();
    // A single default byte for the same 48-byte block: it lands at index 0 and the other 47 must
    // be zero, not leftover memory.
    record.uniformDefaults.PushBack(9);
    Material* shortDefaults = world.Bind(*world.AddMaterial("short defaults", record));
    ASSERT_NE(shortDefaults, nullptr);
    ASSERT_EQ(shortDefaults->DefaultUniformData().Size(), 48u);
    EXPECT_EQ(shortDefaults->DefaultUniformData()[0], 9u);
    for (uint64_t i = 1; i < 48; ++i)
        EXPECT_EQ(shortDefaults->DefaultUniformData()[i], 0u) << i;
}

// Both refusals happen before a Material exists and are logged as Error, unlike the out-of-range
// enumerations below, which are Warnings.
TEST_P(MaterialAssets, RecordsThatWouldBeReadPastOrAllocateWithoutBoundAreRefused)
{
    MaterialWorld world(GetParam());
    // The line break in the name checks escaping as well: the log must show a backslash and an n,
    // so a record's name cannot split a message into two lines.
    MaterialSource fewTypes = UnlitRecord(u8"few\ntypes");
    fewTypes.propertyTypes.PopBack();
    MaterialSource huge = UnlitRecord(u8"huge");
    // BaseColor is 16 bytes, and 0xfffffff0 + 16 is exactly 2^32. A sum kept in 32 bits would wrap
    // to 0 and slip under the 65536 limit, so the bound has to hold without that wrap.
    huge.propertyOffsets[0] = 0xfffffff0u;
    test::LogRecorder log;
    EXPECT_EQ(world.Bind(*world.AddMaterial("few", fewTypes)), nullptr);
    EXPECT_TRUE(Logged(log, core::LogLevel::Error,
                       "material 'few\\ntypes' has 3 property names but only 2 property types - re-create the material"));
    EXPECT_EQ(world.Bind(*world.AddMaterial("huge", huge)), nullptr);
    EXPECT_TRUE(
        Logged(log, core::LogLevel::Error, "material 'huge': property 'BaseColor' reaches past the 65536-byte uniform block"));
}

// Every enumerated field is checked on load: a value past its enumeration refuses the record with
// one Warning naming the field, instead of a pipeline without vertex inputs that draws nothing.
TEST_P(MaterialAssets, EnumeratedFieldsOutOfRangeAreRefusedNamingTheField)
{
    MaterialWorld world(GetParam());
    const struct
    {
        // Names the stored asset and labels the failure trace. The message quotes the record's own
        // name instead, which is why every expected text says 'spoilt'.
        const char* field;
        // Lambdas without captures convert to this plain function pointer. Each one damages a
        // single field of an otherwise valid record. The propertyTypes case damages element 1, so
        // a check that looked at the first element only would miss it.
        void (*spoil)(MaterialSource&);
        const char* message;
    } kCases[] = {
        {"vertexLayout", [](MaterialSource& r) { r.vertexLayout = materials::VertexLayoutType(255); },
         "material 'spoilt': vertexLayout is 255, past the largest valid value 5"},
        {"blendMode", [](MaterialSource& r) { r.blendMode = materials::BlendMode(6); },
         "material 'spoilt': blendMode is 6, past the largest valid value 5"},
        {"depthMode", [](MaterialSource& r) { r.depthMode = materials::DepthMode(9); },
         "material 'spoilt': depthMode is 9, past the largest valid value 3"},
        {"cullMode", [](MaterialSource& r) { r.cullMode = materials::CullModeConfig(3); },
         "material 'spoilt': cullMode is 3, past the largest valid value 2"},
        {"samplerU", [](MaterialSource& r) { r.samplerU = 4; },
         "material 'spoilt': samplerU is 4, past the largest valid value 3"},
        {"samplerV", [](MaterialSource& r) { r.samplerV = 200; },
         "material 'spoilt': samplerV is 200, past the largest valid value 3"},
        {"propertyTypes", [](MaterialSource& r) { r.propertyTypes[1] = 14; },
         "material 'spoilt': propertyTypes is 14, past the largest valid value 13"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.field);
        // Built anew for each case, so damage from an earlier one cannot be what refuses this one.
        MaterialSource record = UnlitRecord(u8"spoilt");
        c.spoil(record);
        test::LogRecorder log;
        EXPECT_EQ(world.Bind(*world.AddMaterial(c.field, record)), nullptr);
        EXPECT_TRUE(Logged(log, core::LogLevel::Warning, c.message)) << (log.lines.empty() ? "" : log.lines[0]);
    }
    // The last valid value of each loads.
    MaterialSource edge = UnlitRecord(u8"edge");
    // SkinnedMesh is 5, the limit that the vertexLayout message above quotes, so this guards
    // against a check that is off by one.
    edge.vertexLayout = materials::VertexLayoutType::SkinnedMesh;
    edge.samplerU = edge.samplerV = 3;
    edge.cullMode = materials::CullModeConfig::Front;
    EXPECT_NE(world.Bind(*world.AddMaterial("edge", edge)), nullptr);
}

// An envelope the database refuses (cut short, or holding another kind of record) gives one
// Warning naming the asset by id and path, not a silent null product.
TEST_P(MaterialAssets, RefusedEnvelopesAreLoggedOnceNamingTheAsset)
{
    MaterialWorld world(GetParam());
    MaterialSource record = UnlitRecord(u8"ground");
    content::Instance* truncated = world.AddMaterial("ground", record);
    ASSERT_NE(truncated, nullptr);
    const core::String path = truncated->EnvelopePath();
    // A copy of the complete envelope, taken while it is still intact; the first half of it is
    // written back below.
    const std::vector<uint8_t> whole = world.assets.Envelope(*truncated);
    // Guarantees that the half kept is not empty, so the case is a cut envelope rather than an
    // empty file.
    ASSERT_GT(whole.size(), 16u);
    // Replaces the stored bytes underneath the instance. The database still knows the asset by its
    // id, but reading it now finds only half an envelope. The key has to come from Key, the form
    // the memory file system looks paths up by.
    world.assets.fs.files[texture_fixture::MemoryFileSystem::Key(path.GetView())] =
        std::make_shared<const std::vector<uint8_t>>(whole.begin(), whole.begin() + whole.size() / 2);
    // The other kind of refusal: an intact envelope whose record is a texture, requested below as
    // a material.
    content::Instance* texture = world.AddTexture("notamaterial");
    ASSERT_NE(texture, nullptr);

    for (content::Instance* instance : {truncated, texture})
    {
        test::LogRecorder log;
        // Goes to the manager directly because world.Bind returns null both for a missing handle
        // and for a handle without a product. Here a handle must exist and its product must be
        // null.
        EXPECT_EQ(world.manager->Bind(materials::Material::StaticType(), instance->Id())->Get(), nullptr);
        std::vector<std::string> warnings;
        // Other categories and levels may log about the same failure; only the Materials warnings
        // are held to exactly one.
        for (const auto& entry : log.entries)
            if (entry.level == core::LogLevel::Warning && entry.category == "Materials")
                warnings.push_back(entry.message);
        ASSERT_EQ(warnings.size(), 1u) << test::Std(instance->Path());
        char8_t id[core::Guid::kTextLength + 1];
        instance->Id().ToChars(id);
        // The id is searched for with an explicit length, so the comparison does not depend on how
        // ToChars ends the buffer.
        EXPECT_NE(warnings[0].find(std::string(reinterpret_cast<const char*>(id), core::Guid::kTextLength)),
                  std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("'" + test::Std(instance->Path()) + "'"), std::string::npos) << warnings[0];
    }
}

TEST_P(MaterialAssets, TextureSlotsBindTheirTexturesAndSayWhyOneDoesNot)
{
    MaterialWorld world(GetParam());
    content::Instance* checker = world.AddTexture("checker");
    // A valid asset that is not a texture, used for the 'Broken' slot.
    image::ImageResource notTexture;
    content::Instance* image = world.assets.Add("image", notTexture);
    ASSERT_TRUE(checker && image);

    MaterialSource record = UnlitRecord(u8"slots");
    // One slot per outcome: AlbedoMap binds, Metallic names a uniform, Nothing has a nil id,
    // Missing has a good texture but no property, Broken points at an image and Unknown at no
    // asset. Broken and Unknown name no property either, yet the message expected for them is the
    // bind failure.
    const std::pair<const char8_t*, core::Guid> slots[] = {
        {u8"AlbedoMap", checker->Id()},      {u8"Metallic", checker->Id()},  {u8"Nothing", core::Guid()},
        {u8"Missing", checker->Id()},        {u8"Broken", image->Id()},      {u8"Unknown", core::Guid(5, 5)},
    };
    for (const auto& slot : slots)
    {
        record.textureSlots.PushBack(core::String(slot.first));
        record.textureIds.PushBack(slot.second);
    }
    // Becomes property 3, a 4-byte float placed right after BaseColor's 16 bytes. No binding is
    // added for it, so that array is one short and the property reads 0.
    record.propertyNames.PushBack(core::String(u8"Metallic"));
    record.propertyTypes.PushBack(uint8_t(MaterialPropertyType::Float));
    record.propertyOffsets.PushBack(16);
    record.propertySizes.PushBack(4);
    // The seventh slot name against six ids. A slot without an id must be passed over, not looked
    // up beyond the end of textureIds.
    record.textureSlots.PushBack(core::String(u8"MoreSlotsThanIds"));

    const core::LogLevel previous = core::GlobalLogger().MinLevel();
    // The "bound" messages are logged at Debug, so the global level has to come down for the
    // recorder to see them.
    core::GlobalLogger().SetMinLevel(core::LogLevel::Debug);
    test::LogRecorder log;
    Material* material = world.Bind(*world.AddMaterial("slots", record));
    // Restored before the first assertion after the bind: a failing ASSERT returns from the test
    // at once and would leave the lowered level in place for the tests that follow.
    core::GlobalLogger().SetMinLevel(previous);
    ASSERT_NE(material, nullptr);

    auto* texture = core::Cast<texture::Texture>(world.manager->Bind(texture::Texture::StaticType(), checker->Id())->Get());
    ASSERT_NE(texture, nullptr);
    // Property 1 is AlbedoMap. Binding the same id again must give the very texture the material
    // uses, so pointers are compared rather than contents.
    EXPECT_EQ(material->GetDefaultTexture(1), texture->View());
    EXPECT_EQ(material->HeldTexture(1), texture);
    EXPECT_TRUE(Logged(log, core::LogLevel::Debug, "material 'slots': slot 'AlbedoMap' bound"));
    // A uniform takes no default texture, whatever the message says.
    EXPECT_TRUE(Logged(log, core::LogLevel::Debug, "material 'slots': slot 'Metallic' bound"));
    EXPECT_EQ(material->GetDefaultTexture(3), nullptr);
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning, "material 'slots': no texture property named 'Missing' in its layout"));
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning,
                       "material 'slots': texture for slot 'Broken' failed to bind (no product / no texture factory?)"));
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning,
                       "material 'slots': texture for slot 'Unknown' failed to bind (no product / no texture factory?)"));
    // A nil id means the slot was left empty on purpose, and a name without an id has nothing to
    // bind. Neither may leave a message at any level.
    for (const auto& entry : log.entries)
    {
        EXPECT_EQ(entry.message.find("Nothing"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("MoreSlotsThanIds"), std::string::npos) << entry.message;
    }
}

// A record for a built-in shader that lacks a binding the shader declares gets it (the slot then
// draws the material system's fallback), with one Warning each; the template's bindings come first
// in the template's order, so each lands on the slot the shader declares. A missing uniform is
// added at the template's place only where it overlaps nothing of the record's.
TEST_P(MaterialAssets, RecordsLackingTheirShadersBindingsGetThemInTheTemplatesOrder)
{
    // One row of the record's parallel arrays, so that a case can list its layout in one place.
    struct Property
    {
        const char8_t* name;
        MaterialPropertyType type;
        uint32_t offset;
        uint32_t size;
    };
    constexpr auto kTex = MaterialPropertyType::Texture;
    constexpr auto kSampler = MaterialPropertyType::Sampler;
    constexpr auto kColor = MaterialPropertyType::Color;
    struct Case
    {
        const char* what;
        std::vector<Property> properties;
        std::vector<std::string> order;
        std::vector<std::string> warnings;
    };
    const std::string lacks = "material 'm' lacks the ";
    // The cube case shows that a binding matches on name and type together: a TextureCube called
    // AlbedoMap does not satisfy the template's Texture, so the name ends up in the list twice. In
    // the last case Tint holds bytes 0 to 4, inside BaseColor's 0 to 16, so BaseColor is neither
    // added nor warned about.
    const Case cases[] = {
        {"complete", {{u8"BaseColor", kColor, 0, 16}, {u8"AlbedoMap", kTex, 0, 0}, {u8"MainSampler", kSampler, 0, 0}},
         {"BaseColor", "AlbedoMap", "MainSampler"}, {}},
        {"no sampler, a texture of its own first",
         {{u8"BaseColor", kColor, 0, 16}, {u8"Detail", kTex, 0, 0}, {u8"AlbedoMap", kTex, 0, 0}},
         {"BaseColor", "AlbedoMap", "MainSampler", "Detail"},
         {lacks + "sampler 'MainSampler' its shader 'unlit' binds - it draws with the linear sampler"}},
        {"a cube of the texture's name", {{u8"BaseColor", kColor, 0, 16}, {u8"AlbedoMap", MaterialPropertyType::TextureCube, 0, 0}},
         {"BaseColor", "AlbedoMap", "MainSampler", "AlbedoMap"},
         {lacks + "texture 'AlbedoMap' its shader 'unlit' binds - it draws with the white texture",
          lacks + "sampler 'MainSampler' its shader 'unlit' binds - it draws with the linear sampler"}},
        {"bindings only", {{u8"AlbedoMap", kTex, 0, 0}, {u8"MainSampler", kSampler, 0, 0}},
         {"AlbedoMap", "MainSampler", "BaseColor"},
         {lacks + "uniform 'BaseColor' its shader 'unlit' reads - it draws with the default value"}},
        {"a uniform of its own where the colour goes", {{u8"Tint", MaterialPropertyType::Float, 0, 4}},
         {"Tint", "AlbedoMap", "MainSampler"},
         {lacks + "texture 'AlbedoMap' its shader 'unlit' binds - it draws with the white texture",
          lacks + "sampler 'MainSampler' its shader 'unlit' binds - it draws with the linear sampler"}},
    };
    for (const Case& c : cases)
    {
        MaterialWorld world(GetParam());
        MaterialSource record;
        record.name = core::String(u8"m");
        record.shaderName = core::String(u8"unlit");
        for (const Property& property : c.properties)
        {
            record.propertyNames.PushBack(core::String(property.name));
            record.propertyTypes.PushBack(uint8_t(property.type));
            // The size is taken before the push, so the bindings run 0, 1, 2 in the record's
            // order.
            record.propertyBindings.PushBack(uint32_t(record.propertyBindings.Size()));
            record.propertyOffsets.PushBack(property.offset);
            record.propertySizes.PushBack(property.size);
        }
        test::LogRecorder log;
        Material* material = world.Bind(*world.AddMaterial("m", record));
        ASSERT_NE(material, nullptr) << c.what;
        std::vector<std::string> order;
        // Checks the order and not just the presence, since a texture's place in the list decides
        // which shader slot it reaches.
        for (const materials::MaterialPropertyDef& property : material->Properties())
            order.push_back(test::Std(property.name));
        EXPECT_EQ(order, c.order) << c.what;
        std::vector<std::string> warnings;
        // No category filter here: the whole list of warnings must match, in order, so a stray
        // warning from elsewhere fails the case too.
        for (const auto& entry : log.entries)
            if (entry.level == core::LogLevel::Warning)
                warnings.push_back(entry.message);
        EXPECT_EQ(warnings, c.warnings) << c.what;
    }
    // The added colour keeps the template's white.
    MaterialWorld world(GetParam());
    // A record with no properties and no default bytes. The 16-byte block therefore comes entirely
    // from the added BaseColor, and its value must be the template's rather than the zero fill a
    // short default block gets.
    MaterialSource record;
    record.name = core::String(u8"m");
    record.shaderName = core::String(u8"unlit");
    Material* material = world.Bind(*world.AddMaterial("m", record));
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->UniformDataSize(), 16u);
    float color[4] = {};
    // The block is raw bytes, so the floats are copied out instead of being read through a cast
    // pointer.
    std::memcpy(color, material->DefaultUniformData().Data(), 16);
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[3], 1.0f);
}

// Two ways for a shader id to fail: it names an asset of another kind, or no asset at all. Both
// must still give a material, using the shader name stored in the record.
TEST_P(MaterialAssets, AShaderIdThatIsNoShaderFallsBackToTheShaderName)
{
    MaterialWorld world(GetParam());
    image::ImageResource notShader;
    content::Instance* image = world.assets.Add("image", notShader);
    MaterialSource record = UnlitRecord(u8"fallback");
    record.shaderId = image->Id();
    // Nothing in this test checks what is logged; only the resulting shader name matters.
    test::LogRecorder quiet;
    Material* material = world.Bind(*world.AddMaterial("fallback", record));
    ASSERT_NE(material, nullptr);
    EXPECT_TRUE(material->ShaderName() == core::StringView(u8"unlit"));
    record.shaderId = core::Guid(9, 9); // no such asset
    // Stored under a second asset name, so it is bound as a new asset and not served from the
    // first bind.
    Material* unresolved = world.Bind(*world.AddMaterial("unresolved", record));
    ASSERT_NE(unresolved, nullptr);
    EXPECT_TRUE(unresolved->ShaderName() == core::StringView(u8"unlit"));
}

TEST_P(MaterialAssets, AMaterialWrittenWithFromMaterialReadsBackTheSame)
{
    MaterialWorld world(GetParam());
    // A custom shader name keeps the reader's colour repair and the added template bindings out of
    // the way; either could make the copy differ from the original. The non-default flags, layout,
    // blend and cull settings make a field lost on the way show up.
    const core::RefPtr<Material> original = materials::MaterialBuilder(u8"painted")
                                                .Shader(u8"custom")
                                                .Flags(shaders::ShaderFlags(5))
                                                .VertexLayout(materials::VertexLayoutType::PositionUVColor)
                                                .Transparent()
                                                .Cull(materials::CullModeConfig::Front)
                                                .Float(u8"Roughness", 0.25f)
                                                .Float3(u8"Tint", core::Float3(1.0f, 2.0f, 3.0f))
                                                .Color(u8"BaseColor", core::Float4(0.5f, 0.5f, 0.5f, 1.0f))
                                                .Texture(u8"AlbedoMap", nullptr)
                                                .Sampler(u8"MainSampler", nullptr)
                                                .Build();
    ASSERT_TRUE(original);
    MaterialSource record;
    // FromMaterial fills the record from the material but leaves the texture slots alone. The
    // marker proves it, and is removed again before the record is stored.
    record.textureSlots.PushBack(core::String(u8"kept"));
    // With a nil shader id, the copy's shader name can come only from the stored shaderName.
    MaterialSource::FromMaterial(*original, core::Guid(), record);
    EXPECT_EQ(record.textureSlots.Size(), 1u);
    record.textureSlots.Clear();
    Material* copy = world.Bind(*world.AddMaterial("painted", record));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->Name() == original->Name());
    EXPECT_TRUE(copy->ShaderName() == original->ShaderName());
    EXPECT_EQ(copy->GetShaderFlags(), original->GetShaderFlags());
    EXPECT_EQ(copy->Pipeline(), original->Pipeline());
    ASSERT_EQ(copy->PropertyCount(), original->PropertyCount());
    for (uint64_t i = 0; i < copy->PropertyCount(); ++i)
    {
        const materials::MaterialPropertyDef& a = copy->GetProperty(i);
        const materials::MaterialPropertyDef& b = original->GetProperty(i);
        EXPECT_TRUE(a.name == b.name && a.type == b.type && a.binding == b.binding && a.offset == b.offset &&
                    a.size == b.size)
            << i;
    }
    // The sizes must agree before the memcmp below, which reads both blocks for the length of the
    // copy.
    ASSERT_EQ(copy->DefaultUniformData().Size(), original->DefaultUniformData().Size());
    EXPECT_EQ(std::memcmp(copy->DefaultUniformData().Data(), original->DefaultUniformData().Data(),
                          copy->DefaultUniformData().Size()),
              0);
}

// True runs as "Binary" and false as "Xml". The suffix becomes part of the test name, so a failure
// shows which encoding broke.
INSTANTIATE_TEST_SUITE_P(Encodings, MaterialAssets, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Xml"; });

// Covers the ten reflected properties; the parallel layout arrays are not among them. The indices
// used further down, 4 to 7 for blend, depth, cull and vertex layout, depend on the order in this
// names table.
TEST(MaterialSourceReflection, ModesTakeTheEnumerationAnIntegerOrADoubleAndNothingElse)
{
    const core::TypeInfo& type = MaterialSource::StaticType();
    EXPECT_EQ(type.dataVersion, 3u);
    ASSERT_EQ(type.propertyCount, 10u);
    const char* names[] = {"name", "shaderId", "shaderName", "shaderFlags", "blendMode", "depthMode", "cullMode",
                           "vertexLayout", "samplerU", "samplerV"};
    const char* display[] = {"Name", "Shader", "Shader Name", "Shader Flags", "Blend Mode", "Depth Mode", "Cull Mode",
                             "Vertex Layout", "Sampler U", "Sampler V"};
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        EXPECT_STREQ(type.properties[i].name, names[i]);
        ASSERT_GE(type.properties[i].attributeCount, 1u);
        EXPECT_STREQ(type.properties[i].attributes[0].name, "displayName");
        // The cast is valid only while displayName is stored as a core::String, because Data gives
        // an untyped pointer.
        const auto* text = static_cast<const core::String*>(type.properties[i].attributes[0].value.Data());
        EXPECT_TRUE(*text == core::StringView(reinterpret_cast<const char8_t*>(display[i]))) << i;
    }
    ASSERT_EQ(type.properties[2].attributeCount, 2u);
    EXPECT_STREQ(type.properties[2].attributes[1].name, "description");

    MaterialSource record;
    // Wraps the address of record, so each set below writes straight into it.
    const core::Instance self = core::Instance::From(&record);
    const core::PropertyInfo& blend = type.properties[4];
    EXPECT_TRUE(blend.set(self, core::Variant::From(materials::BlendMode::Additive)).IsOk());
    EXPECT_EQ(record.blendMode, materials::BlendMode::Additive);
    // 0x102 is 258, and only its low byte is kept, which gives 2. The setter narrows without a
    // range check; values past an enumeration are refused later, when the record is loaded.
    EXPECT_TRUE(blend.set(self, core::Variant::From(int64_t(0x102))).IsOk());
    EXPECT_EQ(uint8_t(record.blendMode), 2u);
    // A double is cut towards zero, not rounded: 2.9 becomes 2.
    EXPECT_TRUE(type.properties[5].set(self, core::Variant::From(2.9)).IsOk());
    EXPECT_EQ(uint8_t(record.depthMode), 2u);
    // -1.5 is cut to -1, whose low byte is 255. The setter reports success although the loader
    // accepts no cull mode above 2.
    EXPECT_TRUE(type.properties[6].set(self, core::Variant::From(-1.5)).IsOk());
    EXPECT_EQ(uint8_t(record.cullMode), 255u);
    EXPECT_TRUE(type.properties[7].set(self, core::Variant::From(int64_t(5))).IsOk());
    EXPECT_EQ(record.vertexLayout, materials::VertexLayoutType::SkinnedMesh);
    // The accepted number types are exactly int64_t and double. A float, a string or even an
    // int32_t is refused, so a caller has to widen the value first.
    EXPECT_EQ(blend.set(self, core::Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(blend.set(self, core::Variant::From(core::String(u8"1"))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(blend.set(self, core::Variant::From(int32_t(1))).Code(), core::ErrorCode::InvalidArgument);
    // Still the 2 from the 0x102 step: a refused set leaves the field untouched.
    EXPECT_EQ(uint8_t(record.blendMode), 2u);
}

} // namespace
