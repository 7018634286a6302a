/*
 * Checks how environment and post-process settings are stored as profile assets, made into shared
 * profile objects and followed by scenes. The tests write a source record into a ProfileWorld,
 * bind its Guid to get the product, and compare the settings or their serialized form with what
 * went in. The scene test goes further: a system is given a profile's Guid, resolves it through
 * the resource manager, and then reads its effective settings from the shared object instead of
 * its own record. Binding or resolving has to come before a profile's values can be read. The last
 * test writes the same records as fuzz seeds and compares them with stored files.
 */
#include "Engine/Render/ProfileAssetFixture.h"

#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderProfiles.h"
#include "Engine/Render/RenderRecordSupport.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <gtest/gtest.h>

#include <string>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace res = foundation::resource;

using profile_fixture::ProfileWorld;
using render_test::WriteWith;

namespace {

// No test adds an asset under this Guid, so binding it exercises the path where the lookup itself
// finds nothing.
constexpr core::Guid kMissingAsset{0x4242424242424242ull, 0x3ull};

// Turns the settings into one string, so that two records can be compared over everything the
// serializer writes without listing fields. The settings come by value, so the serializer works on
// a copy and callers can pass a temporary or a const profile's record. Passing false for binary
// gives text that can be searched for a key.
std::string ProfileEnvironmentValues(render::EnvironmentSettings settings, bool binary = true)
{
    return WriteWith(binary, [&](core::ISerializer& s) { render::SerializeEnvironmentValues(s, settings, true); });
}

std::string ProfilePostValues(render::PostProcessSettings settings, bool binary = true)
{
    return WriteWith(binary, [&](core::ISerializer& s) { render::SerializePostValues(s, settings); });
}

// Gives values that tests below expect by number, such as 1.25 for the ambient intensity against a
// default of 0.3, and 120 for the shadow distance. The filled environment seeds are written from
// this record too, so changing a value here also changes what is compared with the stored seed
// files.
render::EnvironmentProfileSource FilledEnvironment()
{
    render::EnvironmentProfileSource source;
    source.settings.skyMode = render::SkyMode::Color;
    source.settings.ambientIntensity = 1.25f;
    source.settings.skyZenith = core::Color(0.2f, 0.1f, 0.3f, 1.0f);
    source.settings.shadowDistance = 120.0f;
    source.settings.shadowFadeDistance = 12.0f;
    return source;
}

// The post-process counterpart of FilledEnvironment. The exposure of -1.5 differs from the default
// of 0, which lets the scene test tell a followed profile from a scene's own record. The filled
// post-process seeds depend on these values as well.
render::PostProcessProfileSource FilledPost()
{
    render::PostProcessProfileSource source;
    source.settings.exposureEV = -1.5f;
    source.settings.aaMode = render::AaMode::FXAA;
    source.settings.bloomEnabled = false;
    source.settings.aoMode = render::AoMode::Gtao;
    return source;
}

// Two scenes with the render systems; the profiles come from the world's assets.
struct TwoScenes
{
    // The render systems have to be added before Environment or Post is called, because both
    // dereference what GetSystem returns.
    TwoScenes()
    {
        render::AddRenderSceneManagers(first);
        render::AddRenderSceneManagers(second);
    }
    render::EnvironmentSystem& Environment(fs::Scene& scene) { return *scene.GetSystem<render::EnvironmentSystem>(); }
    render::PostProcessSystem& Post(fs::Scene& scene) { return *scene.GetSystem<render::PostProcessSystem>(); }

    fs::Scene first{core::DefaultAllocator(), u8"first"};
    fs::Scene second{core::DefaultAllocator(), u8"second"};
};

} // namespace

TEST(RenderProfiles, TypesAndFactoriesAnswerTheirRecords)
{
    // Registering twice shows that a repeated call is allowed: the lookups below still find each
    // type under its id.
    render::RegisterRenderProfileResources();
    render::RegisterRenderProfileResources();
    const core::TypeInfo& environment = render::EnvironmentProfileSource::StaticType();
    EXPECT_STREQ(environment.name, "EnvironmentProfileSource");
    EXPECT_STREQ(environment.ns, "rtti::engine::render");
    EXPECT_EQ(environment.dataVersion, 0u);
    EXPECT_STREQ(render::PostProcessProfileSource::StaticType().name, "PostProcessProfileSource");
    // The registry has to return the very same TypeInfo object, not an equal copy, so the
    // comparison is by address.
    for (const core::TypeInfo* type :
         {&environment, &render::PostProcessProfileSource::StaticType(), &render::EnvironmentProfile::StaticType(),
          &render::PostProcessProfile::StaticType()})
        EXPECT_EQ(core::GlobalTypeRegistry().FindById(type->id), type) << type->name;

    // A factory joins two types: the cooked type is the source record stored in the asset, and the
    // product type is the profile that a bind asks for. Mixing them up would keep a stored record
    // from reaching its factory.
    render::EnvironmentProfileFactory environmentFactory(core::DefaultAllocator());
    EXPECT_EQ(environmentFactory.ProductType(), &render::EnvironmentProfile::StaticType());
    EXPECT_EQ(environmentFactory.CookedType(), &environment);
    EXPECT_FALSE(environmentFactory.SupportsAsync());
    render::PostProcessProfileFactory postFactory(core::DefaultAllocator());
    EXPECT_EQ(postFactory.ProductType(), &render::PostProcessProfile::StaticType());
    EXPECT_EQ(postFactory.CookedType(), &render::PostProcessProfileSource::StaticType());
}

// Runs the whole round trip in both encodings. Each source is stored, bound back as a profile, and
// its settings are serialized again and compared with the input. The default records are covered
// too, since a value left at its default has to come back as that default.
TEST(RenderProfiles, AProfileAssetReadsBackToItsValues)
{
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        ProfileWorld world(binary);
        render::EnvironmentProfileSource defaultEnvironment;
        render::EnvironmentProfileSource filledEnvironment = FilledEnvironment();
        render::PostProcessProfileSource defaultPost;
        render::PostProcessProfileSource filledPost = FilledPost();
        // The order matters, as the binds below pick by index: 0 and 1 are the default and filled
        // environment, 2 and 3 the default and filled post-process profile.
        const core::Guid ids[] = {world.assets.Add("env-default", defaultEnvironment)->Id(),
                                  world.assets.Add("env-filled", filledEnvironment)->Id(),
                                  world.assets.Add("post-default", defaultPost)->Id(),
                                  world.assets.Add("post-filled", filledPost)->Id()};

        const auto* environment =
            core::Cast<render::EnvironmentProfile>(world.Bind(render::EnvironmentProfile::StaticType(), ids[0]));
        ASSERT_NE(environment, nullptr);
        EXPECT_EQ(ProfileEnvironmentValues(environment->settings), ProfileEnvironmentValues(render::EnvironmentSettings()));
        environment =
            core::Cast<render::EnvironmentProfile>(world.Bind(render::EnvironmentProfile::StaticType(), ids[1]));
        ASSERT_NE(environment, nullptr);
        EXPECT_EQ(environment->settings.shadowDistance, 120.0f); // the shadow keys travel with a profile
        EXPECT_EQ(ProfileEnvironmentValues(environment->settings), ProfileEnvironmentValues(filledEnvironment.settings));

        const auto* post = core::Cast<render::PostProcessProfile>(world.Bind(render::PostProcessProfile::StaticType(), ids[2]));
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(ProfilePostValues(post->settings), ProfilePostValues(render::PostProcessSettings()));
        post = core::Cast<render::PostProcessProfile>(world.Bind(render::PostProcessProfile::StaticType(), ids[3]));
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(ProfilePostValues(post->settings), ProfilePostValues(filledPost.settings));
        // A profile asset holds values only: the scene's own keys are not in it.
        EXPECT_EQ(ProfileEnvironmentValues(render::EnvironmentSettings(), false).find("profile"), std::string::npos);
    }
}

TEST(RenderProfiles, APayloadOfTheOtherKindGivesNoProduct)
{
    ProfileWorld world;
    render::PostProcessProfileSource post;
    const core::Guid id = world.assets.Add("post", post)->Id();
    EXPECT_EQ(world.Bind(render::EnvironmentProfile::StaticType(), id), nullptr);
    // The failed bind still left a handle behind. A missing product and a missing handle are
    // therefore separate cases, and code holding a handle still has to check what its proxy
    // returns.
    ASSERT_NE(world.handles.back().Get(), nullptr);
    EXPECT_EQ(res::Proxy<render::EnvironmentProfile>(world.handles.back()).Get(), nullptr);
    EXPECT_EQ(res::Proxy<render::EnvironmentProfile>().Get(), nullptr); // no handle
    EXPECT_EQ(world.Bind(render::EnvironmentProfile::StaticType(), kMissingAsset), nullptr);

    // The right kind answers through its proxy.
    render::EnvironmentProfileSource environment;
    const core::Guid good = world.assets.Add("environment", environment)->Id();
    core::Object* product = world.Bind(render::EnvironmentProfile::StaticType(), good);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(res::Proxy<render::EnvironmentProfile>(world.handles.back()).Get(), product);
    // The handle is the same one that just gave a product, but the proxy asks for the other
    // profile type. It answers null instead of handing out an object of the wrong type.
    EXPECT_EQ(res::Proxy<render::PostProcessProfile>(world.handles.back()).Get(), nullptr);
}

TEST(RenderProfiles, TheProfilesTextureIsBoundWhileItIsMade)
{
    ProfileWorld world;
    const core::Guid sky = world.AddTexture("sky")->Id();
    const core::Guid lut = world.AddTexture("lut")->Id();
    render::EnvironmentProfileSource textured;
    textured.settings.skyMode = render::SkyMode::HDREquirect;
    // The source names its texture by Guid only. The handle is looked for later on the profile
    // made from it, which shows that making the profile is what binds the texture.
    textured.settings.skyTexture.SetAssetGuid(sky);
    render::EnvironmentProfileSource plain;
    render::PostProcessProfileSource graded;
    graded.settings.gradingLut.SetAssetGuid(lut);
    const core::Guid texturedId = world.assets.Add("textured", textured)->Id();
    const core::Guid plainId = world.assets.Add("plain", plain)->Id();
    const core::Guid gradedId = world.assets.Add("graded", graded)->Id();

    const auto* profile =
        core::Cast<render::EnvironmentProfile>(world.Bind(render::EnvironmentProfile::StaticType(), plainId));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->settings.skyTexture.Handle().Get(), nullptr); // a nil Guid binds nothing
    // The texture factory's list records each texture it builds, in order. It is empty after the
    // plain profile, holds the sky after the textured one, and holds the sky and then the lut
    // after the graded one, so a texture built too early or twice would change the counts.
    EXPECT_TRUE(world.textureFactory.built.empty());

    profile = core::Cast<render::EnvironmentProfile>(world.Bind(render::EnvironmentProfile::StaticType(), texturedId));
    ASSERT_NE(profile, nullptr);
    EXPECT_NE(profile->settings.skyTexture.Handle().Get(), nullptr);
    ASSERT_EQ(world.textureFactory.built.size(), 1u);
    EXPECT_EQ(world.textureFactory.built[0], sky);

    const auto* post = core::Cast<render::PostProcessProfile>(world.Bind(render::PostProcessProfile::StaticType(), gradedId));
    ASSERT_NE(post, nullptr);
    EXPECT_NE(post->settings.gradingLut.Handle().Get(), nullptr);
    ASSERT_EQ(world.textureFactory.built.size(), 2u);
    EXPECT_EQ(world.textureFactory.built[1], lut);
}

TEST(RenderProfiles, BindingAgainReplacesAndReleasesTheHeldHandle)
{
    ProfileWorld world;
    render::EnvironmentProfileSource first;
    render::EnvironmentProfileSource second = FilledEnvironment();
    const core::Guid firstId = world.assets.Add("first", first)->Id();
    const core::Guid secondId = world.assets.Add("second", second)->Id();

    res::Ref<render::EnvironmentProfile> ref(firstId);
    ref.Bind(*world.manager);
    // This extra reference keeps the first handle alive after the rebind, so that its count can
    // still be read.
    const core::RefPtr<res::ResourceHandle> old = ref.Handle();
    ASSERT_NE(old.Get(), nullptr);
    // The count taken here includes both the reference held by ref and the one held by this test.
    const int32_t held = old->RefCount();
    // Changing the Guid is followed by a new Bind, which is the step that fetches the handle for
    // the second asset.
    ref.SetAssetGuid(secondId);
    ref.Bind(*world.manager);
    ASSERT_NE(ref.Handle().Get(), nullptr);
    EXPECT_NE(ref.Handle().Get(), old.Get());
    // Exactly one reference has gone, the one ref held. An unchanged count would mean the old
    // handle leaks on each rebind, and a lower one that it was released twice.
    EXPECT_EQ(old->RefCount(), held - 1);
    ASSERT_NE(ref.Get(), nullptr);
    // 1.25 comes from FilledEnvironment, so the values now read belong to the second asset and not
    // to the default first one.
    EXPECT_EQ(ref.Get()->settings.ambientIntensity, 1.25f);

    // The nil Guid binds nothing and leaves the held handle alone.
    res::Ref<render::PostProcessProfile> none;
    none.Bind(*world.manager);
    EXPECT_EQ(none.Handle().Get(), nullptr);
}

TEST(RenderProfiles, ScenesFollowALoadedProfile)
{
    ProfileWorld world;
    render::EnvironmentProfileSource environment = FilledEnvironment();
    render::PostProcessProfileSource post = FilledPost();
    const core::Guid environmentId = world.assets.Add("environment", environment)->Id();
    const core::Guid postId = world.assets.Add("post", post)->Id();

    TwoScenes scenes;
    render::EnvironmentSystem& first = scenes.Environment(scenes.first);
    render::EnvironmentSystem& second = scenes.Environment(scenes.second);
    // This only notes which profile is wanted. Until ResolveResources has run, Effective returns
    // the scene's own record and SettingsProfile reports a nil Guid, so a scene has usable
    // settings while its profile is not there yet.
    first.UseSettingsProfile(environmentId);
    second.UseSettingsProfile(environmentId);
    scenes.Post(scenes.first).UseSettingsProfile(postId);
    EXPECT_EQ(&first.Effective(), &first.Environment()); // not loaded yet
    EXPECT_TRUE(first.SettingsProfile().IsNil());

    first.ResolveResources(*world.manager);
    second.ResolveResources(*world.manager);
    scenes.Post(scenes.first).ResolveResources(*world.manager);
    EXPECT_EQ(first.Effective().ambientIntensity, 1.25f);
    EXPECT_EQ(first.Effective().skyMode, render::SkyMode::Color);
    EXPECT_EQ(first.Environment().ambientIntensity, 0.3f); // the own record is untouched
    EXPECT_EQ(first.SettingsProfile(), environmentId);
    // Equal addresses mean that both scenes read one object, which is why the write further down
    // is seen by both.
    EXPECT_EQ(&first.Effective(), &second.Effective()); // one shared profile
    EXPECT_EQ(scenes.Post(scenes.first).Effective().exposureEV, -1.5f);
    EXPECT_EQ(scenes.Post(scenes.first).SettingsProfile(), postId);
    // The second scene was never given a post-process profile, so it keeps the default exposure of
    // 0 while the first reads -1.5.
    EXPECT_EQ(scenes.Post(scenes.second).Effective().exposureEV, 0.0f);

    // A write through the first scene's "of" reference changes what the second scene uses.
    render::RegisterRenderComponentReflection();
    foundation::script::RttiRegisterValue_Scene();
    const core::TypeInfo& type = core::TypeOf<render::EnvironmentSettings>();
    const core::MethodInfo* of = nullptr;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::string(type.methods[i].name) == "of")
            of = &type.methods[i];
    ASSERT_NE(of, nullptr);
    core::Variant sceneValue = core::Variant::From(foundation::script::Scene{&scenes.first});
    // The method is invoked on an empty Instance, with the scene as its one argument. What it
    // returns is a reference to the settings in use, not a copy.
    core::Result<core::Variant> reference = of->invoke(core::Instance(), core::Span<const core::Variant>(&sceneValue, 1));
    ASSERT_TRUE(reference.HasValue());
    const core::PropertyInfo* ambient = nullptr;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::string(type.properties[i].name) == "ambientIntensity")
            ambient = &type.properties[i];
    ASSERT_NE(ambient, nullptr);
    // The first scene follows the profile, so the resolved address is that of the shared record.
    // Setting 0.75 there replaces the loaded 1.25 for every scene that follows the same profile.
    ASSERT_TRUE(ambient->set(core::Instance(reference.Value().Resolve(), &type), core::Variant::From(0.75f)).IsOk());
    EXPECT_EQ(second.Effective().ambientIntensity, 0.75f);

    // The scene-only keys read as the profile's own copies and cannot be written through it: a
    // script cannot switch the scene back to its own values that way.
    const core::Instance shared(reference.Value().Resolve(), &type);
    for (const char* name : {"source", "profile"})
    {
        SCOPED_TRACE(name);
        const core::PropertyInfo* property = nullptr;
        for (uint32_t i = 0; i < type.propertyCount; ++i)
            if (std::string(type.properties[i].name) == name)
                property = &type.properties[i];
        ASSERT_NE(property, nullptr);
        // Each property gets a value of its own kind, an integer for source and a reference for
        // profile. The same value is then accepted by a plain record, so the refusal comes from
        // the target being a profile's record and not from a wrong type.
        const core::Variant written = std::string(name) == "source"
                                          ? core::Variant::From(int64_t(0))
                                          : core::Variant::From(res::Ref<render::EnvironmentProfile>());
        EXPECT_EQ(property->set(shared, written).Code(), core::ErrorCode::NotSupported);
        // The scene's own record still takes them.
        render::EnvironmentSettings own;
        EXPECT_TRUE(property->set(core::Instance(&own, &type), written).IsOk());
    }
    // The two records answer differently on purpose: the scene's own one says Profile, which is
    // what makes it follow, while the shared one says Scene. Code that needs to know whether a
    // scene follows a profile has to ask the scene's own record.
    EXPECT_EQ(first.Environment().source, render::SettingsSource::Profile);
    EXPECT_EQ(first.Effective().source, render::SettingsSource::Scene); // the profile's copy
    EXPECT_EQ(first.SettingsProfile(), environmentId);

    // Copying the profile makes its values the scene's own, with the source back to Scene.
    first.CopySettingsProfileIntoScene();
    EXPECT_EQ(first.Environment().source, render::SettingsSource::Scene);
    EXPECT_EQ(first.Environment().ambientIntensity, 0.75f);
    EXPECT_EQ(first.Environment().shadowDistance, 120.0f);
    EXPECT_EQ(&first.Effective(), &first.Environment());
    EXPECT_EQ(second.Effective().ambientIntensity, 0.75f); // the other scene still follows it
}

// The fuzz target's seeds: a default and a filled profile of each kind in both encodings.
TEST(RenderProfilesGolden, SeedCorpusOfTheProfileFuzzTarget)
{
    // Two encodings, two kinds and two fillings give eight seeds, each with its own file name, for
    // example postprocess-filled.xml or environment-defaults.bin.
    for (const bool binary : {true, false})
        for (const bool post : {false, true})
            for (const bool filled : {false, true})
            {
                // A new world for each seed lets the same fixed Guid be used every time without
                // meeting an instance from an earlier round.
                ProfileWorld world(binary);
                render::EnvironmentProfileSource environment = filled ? FilledEnvironment() : render::EnvironmentProfileSource();
                render::PostProcessProfileSource postSource = filled ? FilledPost() : render::PostProcessProfileSource();
                // The identity the fuzz target gives the asset it stores.
                core::ISerializable& record = post ? static_cast<core::ISerializable&>(postSource)
                                                   : static_cast<core::ISerializable&>(environment);
                foundation::content::Instance* instance =
                    world.assets.db->RootGroup().CreateInstanceWithId(core::Guid(0xf022, 1), u8"fuzz", *record.GetType());
                ASSERT_NE(instance, nullptr);
                ASSERT_TRUE(instance->WriteObject(record).IsOk());
                // The seed loads as a profile.
                EXPECT_NE(post ? world.postFactory.Create(*world.manager, *instance).Get()
                               : world.environmentFactory.Create(*world.manager, *instance).Get(),
                          nullptr);
                std::vector<uint8_t> input = texture_fixture::FuzzInput(binary, world.assets.Envelope(*instance), {});
                // The kind is added to the first byte with an OR, so the bits FuzzInput already
                // put there survive. For an environment profile the byte stays as it was.
                input[0] |= post ? profile_fixture::kPostProcessKind : 0;
                // Building the string from a range keeps zero bytes, which a binary seed may
                // contain and which would end a C string early.
                const std::string seed(input.begin(), input.end());
                const std::string file = std::string(post ? "postprocess" : "environment") +
                                         (filled ? "-filled" : "-defaults") + (binary ? ".bin" : ".xml");
                const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/render_profiles/" + file;
                // The stored seeds have to match byte for byte. A change to the serialized form,
                // to the defaults or to the filled records shows up here as a mismatch, with the
                // file named in the message.
                EXPECT_EQ(render_test::ReadGoldenFile(path, seed), seed) << file;
            }
}
