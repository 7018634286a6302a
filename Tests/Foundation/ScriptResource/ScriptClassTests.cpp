/*
 * Checks the script class resource and the registry of script backends. A source description goes
 * through the factory to become a class that is queried by handler name and property hash, and the
 * same description is written to a memory stream and read back field by field. The registry test
 * works on a shared instance, so it counts relative to the entries already there and removes its
 * own at the end.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using script::ScriptClass;
using script::ScriptClassFactory;
using script::ScriptClassSource;

namespace {

// Puts one kind into both the declared type and the tag of the default value, so the two agree.
// The value itself keeps its defaults until a test fills in the member it needs.
script::ScriptPropertyDesc Property(const char8_t* name, uint64_t hash, uint8_t kind)
{
    script::ScriptPropertyDesc desc;
    desc.name = core::String(name);
    desc.hash = hash;
    desc.type = kind;
    desc.defaultValue.kind = kind;
    return desc;
}

} // namespace

TEST(ScriptClass, FactoryCopiesTheSourceAndNamesItsProfile)
{
    ScriptClassFactory factory(core::DefaultAllocator());
    EXPECT_EQ(factory.ProductType(), &ScriptClass::StaticType());
    EXPECT_EQ(factory.CookedType(), &ScriptClassSource::StaticType());
    ScriptClassSource source;
    source.className = core::String(u8"Player");
    source.sourceName = core::String(u8"player.as");
    source.handlers.PushBack(core::String(u8"onUpdate"));
    source.properties.PushBack(Property(u8"speed", 7, 1));
    // Shares hash 7 with "speed" on purpose: FindProperty has to return the earlier of two
    // properties with one hash.
    source.properties.PushBack(Property(u8"again", 7, 2));
    core::RefPtr<ScriptClass> cls = factory.Make(source);
    ASSERT_TRUE(cls);
    EXPECT_EQ(test::Std(cls->ProfileName()), "Script Player");
    EXPECT_TRUE(cls->HasHandler(u8"onUpdate"));
    // Handler names are compared with case, so a different first letter is a different handler.
    EXPECT_FALSE(cls->HasHandler(u8"OnUpdate"));
    ASSERT_NE(cls->FindProperty(7), nullptr);
    EXPECT_EQ(test::Std(cls->FindProperty(7)->name), "speed");
    EXPECT_EQ(cls->FindProperty(8), nullptr);
    // A source without a class name gets the "(module)" label in place of the name.
    source.className = core::String();
    EXPECT_EQ(test::Std(factory.Make(source)->ProfileName()), "Script (module)");
}

TEST(ScriptClass, SourceRoundTripsThroughTheBinaryEncoding)
{
    ScriptClassSource written;
    written.language = core::String(u8"luau");
    written.className = core::String(u8"Door");
    written.sourceName = core::String(u8"door.luau");
    written.source = core::String(u8"return {}");
    written.bytecode.PushBack(1);
    written.bytecode.PushBack(255);
    // Only the first channel is set here. The later check that channel 3 reads 1.0 shows that
    // untouched channels carry their default through the stream.
    auto color = Property(u8"tint", 11, 5);
    color.defaultValue.color[0] = 0.25f;
    auto text = Property(u8"label", 12, 4);
    text.defaultValue.text = core::String(u8"open");
    auto asset = Property(u8"sound", 13, 8);
    asset.defaultValue.guid = core::Guid(3, 4);
    written.properties.PushBack(color);
    written.properties.PushBack(text);
    written.properties.PushBack(asset);
    written.handlers.PushBack(core::String(u8"onOpen"));
    written.usesCoroutines = true;

    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The writer's scope closes before the stream is rewound and read, so the two serializers
        // never work on it at the same time.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        written.Serialize(writer);
        ASSERT_TRUE(writer.IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    ScriptClassSource read;
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    read.Serialize(reader);
    ASSERT_TRUE(reader.IsOk());
    EXPECT_EQ(test::Std(read.language), "luau");
    EXPECT_EQ(test::Std(read.className), "Door");
    EXPECT_EQ(test::Std(read.source), "return {}");
    ASSERT_EQ(read.bytecode.Size(), 2u);
    EXPECT_EQ(read.bytecode[1], 255);
    ASSERT_EQ(read.properties.Size(), 3u);
    EXPECT_EQ(read.properties[0].defaultValue.color[0], 0.25f);
    EXPECT_EQ(read.properties[0].defaultValue.color[3], 1.0f);
    EXPECT_EQ(test::Std(read.properties[1].defaultValue.text), "open");
    EXPECT_EQ(read.properties[2].defaultValue.guid, core::Guid(3, 4));
    EXPECT_EQ(read.properties[2].hash, 13u);
    ASSERT_EQ(read.handlers.Size(), 1u);
    EXPECT_TRUE(read.usesCoroutines);
}

TEST(ScriptBackendRegistry, ReplacesALanguageInPlaceAndMatchesExtensionsExactly)
{
    script::ScriptBackendRegistry& registry = script::ScriptBackendRegistry::Get();
    auto make = [](const char8_t* language, const char8_t* display, const char8_t* extension) {
        script::ScriptBackendDesc desc;
        desc.language = core::String(language);
        desc.displayName = core::String(display);
        desc.extensions.PushBack(core::String(extension));
        return desc;
    };
    // Other backends may be registered already, so the checks use this starting size and not
    // absolute counts.
    const uint64_t before = registry.All().Size();
    registry.Register(make(u8"t-as", u8"T AS", u8"tas"));
    registry.Register(make(u8"t-luau", u8"T Luau", u8"tluau"));
    // Same language as the first call, so the entry is replaced in its slot: three calls add two
    // entries, and index `before` now shows "T AS 2".
    registry.Register(make(u8"t-as", u8"T AS 2", u8"tas2"));
    ASSERT_EQ(registry.All().Size(), before + 2);
    EXPECT_EQ(test::Std(registry.All()[before].displayName), "T AS 2");
    // The old extension went away with the replaced description.
    EXPECT_EQ(registry.FindByExtension(u8"tas"), nullptr);
    EXPECT_NE(registry.FindByExtension(u8"tas2"), nullptr);
    // Lookup takes the extension without a dot and in its registered case.
    EXPECT_EQ(registry.FindByExtension(u8".tas2"), nullptr);
    EXPECT_EQ(registry.FindByExtension(u8"TAS2"), nullptr);
    EXPECT_EQ(registry.FindByLanguage(u8"T Luau"), nullptr);
    EXPECT_NE(registry.FindByLanguage(u8"t-luau"), nullptr);
    // Leaves the shared registry at its starting size for tests that run later.
    registry.Unregister(u8"t-as");
    registry.Unregister(u8"t-luau");
    EXPECT_EQ(registry.All().Size(), before);
}
