/*
 * Checks which settings record a scene has in force, its own or a profile's, how stored payloads
 * read back, and what scripts and tools see through reflection. The settings tests build a fresh
 * scene with the render systems, change it through the systems and compare the records or their
 * serialized bytes. Payloads are written to and read from memory in both encodings, some with a
 * version header made by hand to stand for older data. Type records are shared by the whole
 * process, so tests that look up properties or methods register them first and must hold whichever
 * test ran before. The golden tests compare generated bytes or text with stored files.
 */
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Engine/Render/SettingsPayload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace res = foundation::resource;

using render_test::ReadWith;
using render_test::WriteWith;

namespace {

// The tests use these as names alone and load no asset for them. They must be different and not
// nil; kSkyAsset also serves as the second profile when one profile replaces another.
constexpr core::Guid kProfileAsset{0x9090909090909090ull, 0x1ull};
constexpr core::Guid kSkyAsset{0x5a5a5a5a5a5a5a5aull, 0x2ull};

// The member scene is constructed before the constructor body runs, so the systems can be added
// there although it is declared last. The accessors dereference the lookup without a check and
// rely on that call. The references they return live as long as this object.
struct SettingsScene
{
    SettingsScene() { render::AddRenderSceneManagers(scene); }
    render::EnvironmentSystem& Environment() { return *scene.GetSystem<render::EnvironmentSystem>(); }
    render::PostProcessSystem& Post() { return *scene.GetSystem<render::PostProcessSystem>(); }
    fs::Scene scene{core::DefaultAllocator(), u8"settings"};
};

// A settings payload as the scene stream holds it, with the version header saying `version`.
template <typename Values>
std::string SettingsPayload(bool binary, const core::TypeInfo& type, uint32_t version, Values&& values)
{
    return WriteWith(binary, [&](core::ISerializer& s) {
        // The header has one entry that pairs the type's id with the version. A test can thus
        // claim any version, and its values callback must write the keys that version had.
        const core::SerializedDataVersion entry{type.id, version};
        core::VersionHeader(s, &entry, 1, 0);
        s.Key("settings");
        s.BeginObject();
        values(s);
        s.EndObject();
        // Ends the scope the header opened, after the object is closed, so the values are written
        // inside it.
        s.PopVersionScope();
    });
}

// The system's settings read from such a payload, as the scene stream reads them.
core::ErrorCode ReadSettings(const std::string& bytes, bool binary, fs::SceneSystem& system)
{
    return ReadWith(bytes, binary, [&](core::ISerializer& s) { render_test::SerializeSettingsPayload(s, system); });
}

// Turns the values into bytes so that two records can be compared whole. The parameter is a copy
// because the serialize function takes a mutable reference, the same one it fills when reading.
// The flag includes the shadow keys. Source and profile are not among these values, so equal bytes
// say nothing about them.
std::string EnvironmentValues(render::EnvironmentSettings settings)
{
    return WriteWith(true, [&](core::ISerializer& s) { render::SerializeEnvironmentValues(s, settings, true); });
}

// Returns null for an unknown name and leaves the verdict to the caller. The pointer leads into
// the type's own table.
const core::MethodInfo* FindMethod(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, name) == 0)
            return &type.methods[i];
    return nullptr;
}

const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

// Takes an array and a count because types and properties both carry attributes. The first match
// wins, and a missing name gives null, which TextOf accepts.
const core::Variant* FindAttribute(const core::Attribute* attributes, uint32_t count, const char* name)
{
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(attributes[i].name, name) == 0)
            return &attributes[i].value;
    return nullptr;
}

// A missing attribute or one of another type becomes a readable marker, so the comparison fails
// with a message instead of dereferencing null. The text is built from pointer and size and needs
// no terminator.
std::string TextOf(const core::Variant* value)
{
    if (!value || !value->Is<core::String>())
        return "<none>";
    const core::String& text = *static_cast<const core::String*>(value->Data());
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Calls the static method `of` the way a script does, with an empty Instance because there is no
// object. A type without the method gives NotFound, which stays distinct from the InvalidArgument
// that bad arguments produce.
core::Result<core::Variant> CallOf(const core::TypeInfo& type, std::vector<core::Variant> args)
{
    const core::MethodInfo* of = FindMethod(type, "of");
    if (!of)
        return core::ErrorCode::NotFound;
    return of->invoke(core::Instance(), core::Span<const core::Variant>(args.data(), args.size()));
}

} // namespace

// --- settings ------------------------------------------------------------------------------------

TEST(RenderSettings, ANewSceneUsesTheDefaults)
{
    SettingsScene world;
    render::EnvironmentSystem& environment = world.Environment();
    // Compares addresses: the effective record is the scene's own one, not a copy with equal
    // values.
    EXPECT_EQ(&environment.Effective(), &environment.Environment());
    EXPECT_EQ(environment.Effective().skyMode, render::SkyMode::Procedural);
    EXPECT_EQ(environment.Effective().source, render::SettingsSource::Scene);
    EXPECT_EQ(environment.Effective().ambientColor, core::Color(0.349f, 0.381f, 0.437f, 1.0f));
    EXPECT_EQ(environment.Effective().shadowDistance, 300.0f);
    // The byte comparison covers the stored values that are not checked by name above.
    EXPECT_EQ(EnvironmentValues(environment.Effective()), EnvironmentValues(render::EnvironmentSettings()));
    EXPECT_EQ(environment.SettingsId(), core::StringView(u8"environment"));
    EXPECT_EQ(environment.SettingsType(), &core::TypeOf<render::EnvironmentSettings>());
    EXPECT_EQ(environment.SettingsProfileType(), &render::EnvironmentProfile::StaticType());

    render::PostProcessSystem& post = world.Post();
    EXPECT_EQ(post.Effective().tonemapOperator, render::TonemapOperator::AgX);
    EXPECT_TRUE(post.Effective().bloomEnabled);
    EXPECT_EQ(post.Effective().aoMode, render::AoMode::Off);
    EXPECT_EQ(post.Effective().aaMode, render::AaMode::Off);
    EXPECT_EQ(post.Effective().taaBlendFactor, 0.97f);
    EXPECT_EQ(post.SettingsId(), core::StringView(u8"postprocess"));

    // The two systems come after the seven managers.
    const core::Span<fs::SceneSystem* const> systems = world.scene.Systems();
    ASSERT_EQ(systems.Size(), 9u);
    EXPECT_EQ(systems[7], &environment);
    EXPECT_EQ(systems[8], &post);
}

TEST(RenderSettings, AProfileIsFollowedOnlyOnceItIsThere)
{
    SettingsScene world;
    render::EnvironmentSystem& environment = world.Environment();
    // Naming a profile sets the source and the Guid at once, but no profile object is there yet.
    // SettingsProfile() reports the profile in force, not the one asked for, so it stays nil until
    // the object arrives.
    environment.UseSettingsProfile(kProfileAsset);
    EXPECT_EQ(environment.Environment().source, render::SettingsSource::Profile);
    EXPECT_EQ(environment.Environment().profile.AssetGuid(), kProfileAsset);
    EXPECT_EQ(&environment.Effective(), &environment.Environment()); // not loaded: own values
    EXPECT_TRUE(environment.SettingsProfile().IsNil());

    // A profile object the reference holds is in force, and copying it makes its values the own.
    core::RefPtr<render::EnvironmentProfile> profile =
        core::MakeRef<render::EnvironmentProfile>(core::DefaultAllocator());
    profile->settings.ambientIntensity = 1.5f;
    profile->settings.skyMode = render::SkyMode::Color;
    // Puts the object into the reference without a resource manager. The Guid set before must
    // survive this, since SettingsProfile() returns it below.
    environment.Environment().profile.SetDirect(profile);
    EXPECT_EQ(&environment.Effective(), &profile->settings);
    EXPECT_EQ(environment.EffectiveSettingsInstance(), &profile->settings);
    EXPECT_EQ(environment.SettingsProfile(), kProfileAsset);
    // Copying moves the values into the own record and sets the source back to Scene, but keeps
    // the profile's Guid. The effective address therefore changes from the profile's record to the
    // scene's.
    environment.CopySettingsProfileIntoScene();
    EXPECT_EQ(environment.Environment().ambientIntensity, 1.5f);
    EXPECT_EQ(environment.Environment().skyMode, render::SkyMode::Color);
    EXPECT_EQ(environment.Environment().source, render::SettingsSource::Scene);
    EXPECT_EQ(environment.Environment().profile.AssetGuid(), kProfileAsset);
    EXPECT_EQ(&environment.Effective(), &environment.Environment());

    // With the scene's own values in force, copying changes nothing.
    const std::string before = EnvironmentValues(environment.Environment());
    environment.CopySettingsProfileIntoScene();
    EXPECT_EQ(EnvironmentValues(environment.Environment()), before);

    // A nil Guid means no profile, so the source falls back to Scene.
    environment.UseSettingsProfile(core::Guid());
    EXPECT_EQ(environment.Environment().source, render::SettingsSource::Scene);

    // Naming another profile lets go of the loaded one: its values are not the new profile's.
    environment.UseSettingsProfile(kProfileAsset);
    environment.Environment().profile.SetDirect(profile);
    environment.UseSettingsProfile(kProfileAsset);
    EXPECT_EQ(&environment.Effective(), &profile->settings); // the same Guid keeps its binding
    environment.UseSettingsProfile(kSkyAsset);
    EXPECT_EQ(&environment.Effective(), &environment.Environment());
    // The old object must be released, not merely passed over: if the reference kept it, the first
    // profile's values would be in force under the second profile's Guid.
    EXPECT_EQ(environment.Environment().profile.Get(), nullptr);

    render::PostProcessSystem& post = world.Post();
    post.UseSettingsProfile(kProfileAsset);
    EXPECT_EQ(post.Post().source, render::SettingsSource::Profile);
    EXPECT_EQ(&post.Effective(), &post.Post());
    EXPECT_TRUE(post.SettingsProfile().IsNil());
    // Unlike the copy with the scene's own values in force, this one does change something: the
    // source was Profile and becomes Scene, while the Guid stays.
    post.CopySettingsProfileIntoScene(); // a profile not loaded: the own values, source Scene
    EXPECT_EQ(post.Post().source, render::SettingsSource::Scene);
    EXPECT_EQ(post.Post().profile.AssetGuid(), kProfileAsset);
}

// Older payloads lack keys: version 4 the shadow keys, 5 the profile keys; post-processing 3
// the profile keys. What they lack keeps its default.
TEST(RenderSettings, OlderPayloadsReadWithTheirOwnKeys)
{
    const core::TypeInfo& environmentType = core::TypeOf<render::EnvironmentSettings>();
    const core::TypeInfo& postType = core::TypeOf<render::PostProcessSettings>();
    // The shadow values differ from the defaults of 300, 0.5 and 40, so each check can tell a
    // value that was read from one that was left alone.
    render::EnvironmentSettings stored;
    stored.ambientIntensity = 0.75f;
    stored.shadowDistance = 50.0f;
    stored.shadowCascadeSplit = 0.25f;
    stored.shadowFadeDistance = 5.0f;
    render::PostProcessSettings post;
    post.exposureEV = 1.5f;
    post.aaMode = render::AaMode::TAA;
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        // Each payload gets a new scene. A missing key leaves the field as it was, so in a reused
        // scene the values of an earlier read would pass for defaults.
        SettingsScene v4;
        ASSERT_EQ(ReadSettings(SettingsPayload(binary, environmentType, 4,
                                               [&](core::ISerializer& s) {
                                                   // With false the shadow keys are left out, as in
                                                   // version 4. So 0.75 arrives for the ambient
                                                   // intensity, while the shadow distance stays at 300
                                                   // and does not become the stored 50.
                                                   render::SerializeEnvironmentValues(s, stored, false);
                                               }),
                               binary, v4.Environment()),
                  core::ErrorCode::Ok);
        const render::EnvironmentSettings& read4 = v4.Environment().Environment();
        EXPECT_EQ(read4.ambientIntensity, 0.75f);
        EXPECT_EQ(read4.shadowDistance, 300.0f);
        EXPECT_EQ(read4.shadowCascadeSplit, 0.5f);
        EXPECT_EQ(read4.shadowFadeDistance, 40.0f);
        EXPECT_EQ(read4.source, render::SettingsSource::Scene);

        SettingsScene v5;
        ASSERT_EQ(ReadSettings(SettingsPayload(binary, environmentType, 5,
                                               [&](core::ISerializer& s) {
                                                   // Version 5 has the shadow keys, so the same record
                                                   // now delivers its 50 and 5.
                                                   render::SerializeEnvironmentValues(s, stored, true);
                                               }),
                               binary, v5.Environment()),
                  core::ErrorCode::Ok);
        EXPECT_EQ(v5.Environment().Environment().shadowDistance, 50.0f);
        EXPECT_EQ(v5.Environment().Environment().shadowFadeDistance, 5.0f);

        SettingsScene v3;
        ASSERT_EQ(ReadSettings(SettingsPayload(binary, postType, 3,
                                               [&](core::ISerializer& s) { render::SerializePostValues(s, post); }),
                               binary, v3.Post()),
                  core::ErrorCode::Ok);
        EXPECT_EQ(v3.Post().Post().exposureEV, 1.5f);
        EXPECT_EQ(v3.Post().Post().aaMode, render::AaMode::TAA);
        EXPECT_EQ(v3.Post().Post().source, render::SettingsSource::Scene);

        // The current versions carry the source and the profile.
        SettingsScene current;
        // Here the system writes its own header and values, so this part follows the current
        // format without a version number in the test.
        current.Environment().UseSettingsProfile(kProfileAsset);
        current.Post().UseSettingsProfile(kProfileAsset);
        current.Post().Post().fxaaSubpixel = 0.5f;
        SettingsScene v6;
        // Takes the base class, so one lambda serves both systems. It uses the encoding of the
        // current loop pass for writing and reading.
        const auto roundTrip = [&](fs::SceneSystem& from, fs::SceneSystem& to) {
            const std::string bytes =
                WriteWith(binary, [&](core::ISerializer& s) { render_test::SerializeSettingsPayload(s, from); });
            return ReadSettings(bytes, binary, to);
        };
        ASSERT_EQ(roundTrip(current.Environment(), v6.Environment()), core::ErrorCode::Ok);
        ASSERT_EQ(roundTrip(current.Post(), v6.Post()), core::ErrorCode::Ok);
        EXPECT_EQ(v6.Environment().Environment().source, render::SettingsSource::Profile);
        EXPECT_EQ(v6.Environment().Environment().profile.AssetGuid(), kProfileAsset);
        EXPECT_EQ(v6.Post().Post().source, render::SettingsSource::Profile);
        EXPECT_EQ(v6.Post().Post().fxaaSubpixel, 0.5f);
    }
}

TEST(RenderSettings, AnEqualTextureGuidKeepsItsBinding)
{
    // The stored record names kSkyAsset, and the two readers below start from the same Guid and
    // from a different one.
    render::EnvironmentSettings written;
    written.skyTexture.SetAssetGuid(kSkyAsset);
    const std::string bytes = EnvironmentValues(written);
    const auto readInto = [&](render::EnvironmentSettings& settings) {
        return ReadWith(bytes, true,
                        [&](core::ISerializer& s) { render::SerializeEnvironmentValues(s, settings, true); });
    };
    render::EnvironmentSettings same;
    same.skyTexture.SetAssetGuid(kSkyAsset);
    // A handle made by hand gives the reference a binding that it could lose, without a resource
    // manager.
    same.skyTexture.Assign(res::Proxy<render::Texture>(core::MakeRef<res::ResourceHandle>(core::DefaultAllocator())));
    // A plain pointer kept for comparison; the reference in `same` owns the handle.
    const res::ResourceHandle* held = same.skyTexture.Handle().Get();
    ASSERT_EQ(readInto(same), core::ErrorCode::Ok);
    EXPECT_EQ(same.skyTexture.Handle().Get(), held);

    render::EnvironmentSettings other;
    // This reference holds a texture object but was given no Guid, so the stored Guid differs. The
    // read must take over the new Guid and drop the object, or the old texture would appear under
    // the new name.
    other.skyTexture.SetDirect(core::MakeRef<render::Texture>(core::DefaultAllocator()));
    ASSERT_EQ(readInto(other), core::ErrorCode::Ok);
    EXPECT_EQ(other.skyTexture.AssetGuid(), kSkyAsset);
    EXPECT_EQ(other.skyTexture.Get(), nullptr);
}

TEST(RenderSettings, EnvironmentTimeRunsWhileTheSceneSimulates)
{
    SettingsScene world;
    render::EnvironmentSystem& environment = world.Environment();
    world.scene.SetSimulationEnabled(false);
    // Calls the update directly, so the test chooses phase and time step itself. With simulation
    // off, the 0.5 must not be counted.
    environment.OnUpdate(fs::ScenePhase::Gameplay, 0.5f);
    EXPECT_EQ(environment.TimeSeconds(), 0.0f);
    EXPECT_EQ(environment.PrevTimeSeconds(), 0.0f);

    world.scene.SetSimulationEnabled(true);
    environment.OnUpdate(fs::ScenePhase::Gameplay, 0.5f);
    environment.OnUpdate(fs::ScenePhase::Early, 4.0f); // other phases keep no time
    // The clock goes from 0 to 0.5, ignores the 4.0 of the other phase, then reaches 0.75 with 0.5
    // as the previous time. These numbers are exact in binary, so comparing for equality works.
    environment.OnUpdate(fs::ScenePhase::Gameplay, 0.25f);
    EXPECT_EQ(environment.TimeSeconds(), 0.75f);
    EXPECT_EQ(environment.PrevTimeSeconds(), 0.5f);
}

TEST(RenderSettings, OfGivesALiveReferenceToTheEffectiveRecord)
{
    // Both registrations are needed: one brings the records with their `of` method, the other the
    // Scene value type passed as its argument.
    render::RegisterRenderComponentReflection();
    foundation::script::RttiRegisterValue_Scene();
    // Held on the heap so that the scene can be destroyed in mid-test while the script reference
    // to it still exists.
    auto world = std::make_unique<SettingsScene>();
    const core::TypeInfo& type = core::TypeOf<render::EnvironmentSettings>();
    const core::Variant scene = core::Variant::From(foundation::script::Scene{&world->scene});

    // This one reference is kept for the whole test. It is resolved before the profile is set,
    // after it, and once more when the scene is gone.
    core::Result<core::Variant> reference = CallOf(type, {scene});
    ASSERT_TRUE(reference.HasValue());
    EXPECT_EQ(reference.Value().Resolve(), &world->Environment().Effective());
    core::RefPtr<render::EnvironmentProfile> profile =
        core::MakeRef<render::EnvironmentProfile>(core::DefaultAllocator());
    world->Environment().UseSettingsProfile(kProfileAsset);
    world->Environment().Environment().profile.SetDirect(profile);
    EXPECT_EQ(reference.Value().Resolve(), &profile->settings); // found anew at each access

    core::Result<core::Variant> post = CallOf(core::TypeOf<render::PostProcessSettings>(), {scene});
    ASSERT_TRUE(post.HasValue());
    EXPECT_EQ(post.Value().Resolve(), &world->Post().Effective());

    // Exactly one Scene value that names a scene.
    EXPECT_EQ(CallOf(type, {}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(CallOf(type, {scene, scene}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(CallOf(type, {core::Variant::From(int32_t(3))}).Error(), core::ErrorCode::InvalidArgument);
    // The type is right here but the value names no scene, and that is refused like a wrong type.
    EXPECT_EQ(CallOf(type, {core::Variant::From(foundation::script::Scene{})}).Error(),
              core::ErrorCode::InvalidArgument);

    world.reset();
    EXPECT_EQ(reference.Value().Resolve(), nullptr); // the scene went
}

// --- reflection ----------------------------------------------------------------------------------

namespace {

// Every render type in registration order.
std::vector<const core::TypeInfo*> RenderTypes()
{
    // The golden dump joins the types in this order, so adding or moving an entry changes
    // reflection.txt as well.
    return {&core::TypeOf<render::LightType>(),
            &core::TypeOf<render::CameraProjection>(),
            &core::TypeOf<render::SpriteOrientation>(),
            &core::TypeOf<render::ShadowUpdateMode>(),
            &core::TypeOf<render::ProbeUpdateMode>(),
            &core::TypeOf<render::SkyMode>(),
            &core::TypeOf<render::SettingsSource>(),
            &core::TypeOf<render::EnvironmentSettings>(),
            &core::TypeOf<render::TonemapOperator>(),
            &core::TypeOf<render::AaMode>(),
            &core::TypeOf<render::AoMode>(),
            &core::TypeOf<render::PostProcessSettings>(),
            &core::TypeOf<render::MeshComponent>(),
            &core::TypeOf<render::InstancedMeshComponent>(),
            &core::TypeOf<render::CameraComponent>(),
            &core::TypeOf<render::LightComponent>(),
            &core::TypeOf<render::SpriteComponent>(),
            &core::TypeOf<render::DecalComponent>(),
            &core::TypeOf<render::ReflectionProbeComponent>()};
}

// Covers the value types that the dump spells out. Any other type prints as a fixed marker, so a
// change to such a value does not show in the golden file.
std::string ValueText(const core::Variant& value)
{
    char buffer[128];
    if (value.Is<core::String>())
        return "\"" + TextOf(&value) + "\"";
    if (value.Is<bool>())
        return *static_cast<const bool*>(value.Data()) ? "true" : "false";
    if (value.Is<core::Float4>())
    {
        const core::Float4& v = *static_cast<const core::Float4*>(value.Data());
        // %g keeps six significant digits, which hides the rounding of float: a range of 0, 1,
        // 0.01, 0 prints as (0, 1, 0.01, 0).
        std::snprintf(buffer, sizeof buffer, "(%g, %g, %g, %g)", double(v.x), double(v.y), double(v.z), double(v.w));
        return buffer;
    }
    return "<value>";
}

// Writes one line per attribute in table order. The indent carries the marker, so the category of
// the mesh record reads as @category = "Rendering" after two spaces.
std::string AttributesText(const core::Attribute* attributes, uint32_t count, const char* indent)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
        out += std::string(indent) + attributes[i].name + " = " + ValueText(attributes[i].value) + "\n";
    return out;
}

// Turns a type record into text with one fact per line, so a changed golden file shows which fact
// moved. Nothing is sorted: methods, properties and attributes keep their registration order, and
// a reordering counts as a change.
std::string Dump(const core::TypeInfo& type)
{
    std::string out = std::string(type.ns) + "::" + type.name;
    // Enums print their names and numbers and return here, so versions, attributes and properties
    // appear for records alone.
    if (type.enumeratorCount != 0)
    {
        out += " enum\n";
        for (uint32_t i = 0; i < type.enumeratorCount; ++i)
            out += "  " + std::string(type.enumerators[i].name) + " = " + std::to_string(type.enumerators[i].value) +
                   "\n";
        return out;
    }
    out += " version " + std::to_string(type.dataVersion) + " min " + std::to_string(type.minDataVersion) + "\n";
    out += AttributesText(type.attributes, type.attributeCount, "  @");
    for (uint32_t i = 0; i < type.methodCount; ++i)
        out += std::string("  method ") + type.methods[i].name + (type.methods[i].isStatic ? " static" : "") + "/" +
               std::to_string(type.methods[i].paramCount) + "\n";
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& property = type.properties[i];
        // A property type may have no name, and a null pointer must not reach the string, so the
        // marker stands in for it.
        out += std::string("  ") + property.name + " : " + (property.type->name ? property.type->name : "<value>");
        if (core::HasFlag(property.flags, core::PropertyFlags::Nested))
            out += " nested";
        out += "\n" + AttributesText(property.attributes, property.attributeCount, "    @");
    }
    return out;
}

} // namespace

TEST(RenderReflection, RegisteringTwiceLeavesEachTypeOnce)
{
    render::RegisterRenderScriptFacade();
    // Counted after the first registration. A second one that appended instead of leaving the
    // record alone would raise this number.
    const uint32_t meshProperties = core::TypeOf<render::MeshComponent>().propertyCount;
    render::RegisterRenderComponentReflection();
    render::RegisterRenderScriptFacade();
    EXPECT_EQ(core::TypeOf<render::MeshComponent>().propertyCount, meshProperties);
    for (const core::TypeInfo* type : RenderTypes())
    {
        // Enums are not looked up in the registry; the check below is for records.
        if (type->enumeratorCount != 0)
            continue;
        uint32_t found = 0;
        for (const core::TypeInfo* registered : core::GlobalTypeRegistry().All())
            found += registered->id == type->id ? 1 : 0;
        // Zero would mean that the type was never registered, and two that registering again added
        // a duplicate.
        EXPECT_EQ(found, 1u) << type->name;
    }
}

TEST(RenderReflection, RecordsCarryTheirNamesVersionsAndHints)
{
    render::RegisterRenderComponentReflection();
    const core::TypeInfo& mesh = core::TypeOf<render::MeshComponent>();
    EXPECT_STREQ(mesh.ns, "rtti::engine::render");
    // The id is computed from namespace and name, so renaming either one changes it. Version
    // headers store this id, as SettingsPayload shows, so stored data depends on both names.
    EXPECT_EQ(mesh.id, core::ComputeTypeId("rtti::engine::render", "MeshComponent"));
    EXPECT_EQ(mesh.dataVersion, 5u);
    EXPECT_EQ(TextOf(FindAttribute(mesh.attributes, mesh.attributeCount, "displayName")), "Mesh");
    EXPECT_EQ(TextOf(FindAttribute(mesh.attributes, mesh.attributeCount, "category")), "Rendering");
    ASSERT_NE(FindMethod(mesh, "of"), nullptr);
    EXPECT_TRUE(FindMethod(mesh, "of")->isStatic);
    EXPECT_EQ(mesh.propertyCount, 7u);
    const core::PropertyInfo* fade = FindProperty(mesh, "fade");
    ASSERT_NE(fade, nullptr);
    const core::Variant* fadeRange = FindAttribute(fade->attributes, fade->attributeCount, "range");
    ASSERT_TRUE(fadeRange && fadeRange->Is<core::Float4>());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*static_cast<const core::Float4*>(fadeRange->Data()), (core::Float4{0.0f, 1.0f, 0.01f, 0.0f}));
    const core::PropertyInfo* materials = FindProperty(mesh, "materials");
    ASSERT_NE(materials, nullptr);
    EXPECT_TRUE(core::HasFlag(materials->flags, core::PropertyFlags::Nested));
    EXPECT_NE(materials->type->container, nullptr);

    const core::TypeInfo& light = core::TypeOf<render::LightComponent>();
    // The property and its attribute are both called range: the first is the light's field, the
    // second the hint attached to it.
    const core::PropertyInfo* range = FindProperty(light, "range");
    ASSERT_NE(range, nullptr);
    const core::Variant* hint = FindAttribute(range->attributes, range->attributeCount, "range");
    ASSERT_TRUE(hint && hint->Is<core::Float4>());
    EXPECT_EQ(*static_cast<const core::Float4*>(hint->Data()), (core::Float4{0.0f, 500.0f, 0.5f, 0.0f}));
    EXPECT_EQ(TextOf(FindAttribute(range->attributes, range->attributeCount, "visibleWhen")), "type=1,2");

    const core::TypeInfo& probeMode = core::TypeOf<render::ProbeUpdateMode>();
    EXPECT_STREQ(probeMode.ns, "rtti::engine::render");
    EXPECT_EQ(probeMode.id, core::ComputeTypeId("rtti::engine::render", "ProbeUpdateMode"));
    EXPECT_EQ(probeMode.enumeratorCount, 3u);

    const core::TypeInfo& environment = core::TypeOf<render::EnvironmentSettings>();
    EXPECT_EQ(environment.dataVersion, 6u);
    // These minimums match the oldest payloads read above, version 4 for the environment and 3 for
    // post-processing. Raising one would affect those cases too.
    EXPECT_EQ(environment.minDataVersion, 4u);
    EXPECT_EQ(core::TypeOf<render::PostProcessSettings>().minDataVersion, 3u);
}

TEST(RenderReflection, ComponentOfFindsTheEntitysComponent)
{
    render::RegisterRenderComponentReflection();
    foundation::script::RttiRegisterValue_Entity();
    SettingsScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    // This entity gets no light and shows what `of` does when the component is missing.
    const fs::EntityHandle bare = world.scene.CreateEntity();
    auto* lights = world.scene.GetSystem<render::LightComponentManager>();
    render::LightComponent* light = lights->Add(entity);
    const core::TypeInfo& type = core::TypeOf<render::LightComponent>();

    core::Result<core::Variant> found =
        CallOf(type, {core::Variant::From(foundation::script::Entity(&world.scene, entity))});
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Value().Resolve(), light);
    core::Result<core::Variant> none =
        CallOf(type, {core::Variant::From(foundation::script::Entity(&world.scene, bare))});
    // A missing component is not an error: the call succeeds and its reference resolves to null.
    // Errors are kept for a wrong number or type of arguments.
    ASSERT_TRUE(none.HasValue());
    EXPECT_EQ(none.Value().Resolve(), nullptr);
    EXPECT_EQ(CallOf(type, {}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(CallOf(type, {core::Variant::From(1.0f)}).Error(), core::ErrorCode::InvalidArgument);
}

// The fuzz target's seeds of the two settings records (kinds 7 and 8): defaults and filled values
// in both encodings, each after the byte that selects the record.
TEST(RenderSettingsGolden, SeedCorpusOfTheRecordFuzzTarget)
{
    SettingsScene defaults;
    SettingsScene filled;
    render::EnvironmentSettings& environment = filled.Environment().Environment();
    environment.skyMode = render::SkyMode::Cubemap;
    environment.skyTexture.SetAssetGuid(kSkyAsset);
    environment.ambientIntensity = 0.75f;
    environment.shadowDistance = 120.0f;
    // The profile is named but not loaded, so the seed carries the own values set above together
    // with the source and the Guid.
    filled.Environment().UseSettingsProfile(kProfileAsset);
    render::PostProcessSettings& post = filled.Post().Post();
    post.aoMode = render::AoMode::Gtao;
    post.aaMode = render::AaMode::FXAA;
    post.exposureEV = -1.5f;
    post.gradingLut.SetAssetGuid(kSkyAsset);
    filled.Post().UseSettingsProfile(kProfileAsset);
    const char* const names[] = {"environment", "postprocess"};
    // Two records, two encodings and two scenes give eight seed files.
    for (int kind = 0; kind < 2; ++kind)
        for (const bool binary : {true, false})
            for (SettingsScene* world : {&defaults, &filled})
            {
                // The casts give both branches one common type; the two systems are different
                // classes, and the conditional needs a single result type.
                fs::SceneSystem& system = kind == 0 ? static_cast<fs::SceneSystem&>(world->Environment())
                                                    : static_cast<fs::SceneSystem&>(world->Post());
                // The lowest bit tells the encoding and the rest the kind. The environment gives 7
                // * 2 + 1 = 15 for binary and 14 for XML, post-processing 17 and 16.
                std::string seed(1, char((7 + kind) * 2 + (binary ? 1 : 0)));
                seed += WriteWith(binary, [&](core::ISerializer& s) { render_test::SerializeSettingsPayload(s, system); });
                const std::string file = std::string(names[kind]) + (world == &defaults ? "-defaults" : "-filled") +
                                         (binary ? ".bin" : ".xml");
                // A file that is not there reads as empty and fails, since each seed has at least
                // its first byte.
                EXPECT_EQ(render_test::ReadGoldenFile(render_test::SeedPath(file), seed), seed) << file;
            }
}

TEST(RenderReflectionGolden, DumpOfEveryRenderType)
{
    // Property type names come from the core records, whichever test ran first.
    core::RegisterCoreTypes();
    render::RegisterRenderComponentReflection();
    std::string dump;
    for (const core::TypeInfo* type : RenderTypes())
        dump += Dump(*type);
    // The whole text is compared at once, so a changed name, version, hint, enumerator or order
    // fails here until the golden file is rewritten on purpose.
    EXPECT_EQ(dump, render_test::ReadRenderGolden("reflection.txt", dump));
}
