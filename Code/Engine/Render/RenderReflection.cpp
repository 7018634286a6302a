// The reflection records of the render types: what scripts, tools and the serializer know of them
// (names, properties with their editing hints, enumerators, data versions, the static "of").
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstring>
#include <mutex>

namespace engine::render {

namespace {

// Namespace string for every type published below, with the same text the profile sources use for
// theirs. It has static storage, so a record that keeps only the pointer still finds the text
// later.
constexpr char kRenderReflectionNs[] = "rtti::engine::render";

// Text attributes go in as core::String made from UTF-8 literals, while property and enumerator
// names are plain char literals. In C++20 the two kinds of literal have different types and do not
// convert to each other.
core::String Text(const char8_t* text) { return core::String(text); }

// Editing hint of a number: minimum, maximum, step, 0.
core::Float4 Range(float minimum, float maximum, float step) { return core::Float4{minimum, maximum, step, 0.0f}; }

// The static "of" of a component type: the entity's component as a reference found anew at each
// use; empty when the entity has no scene or the scene holds no such component.
template <typename T>
core::Variant ComponentOfEntity(foundation::script::Entity entity)
{
    core::Variant found = foundation::script::ComponentOf<T>(entity);
    const core::TypeInfo* type = found.Type();
    // Type() can be null, so it is tested before the id is read. Ids are compared rather than
    // record addresses, so the match does not depend on both sides holding the same TypeInfo
    // object.
    if (!type || type->id != core::TypeOf<T>().id)
        return core::Variant();
    return found;
}

// The type attributes and the "of" method every render component starts with.
template <typename T>
core::TypeBuilder<T> ComponentBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion)
{
    // The null third argument is the base type, which these components do not declare; the profile
    // sources pass ISerializable there. The data version is each component's own, so one can move
    // on without the others.
    core::TypeBuilder<T> builder(name, kRenderReflectionNs, nullptr, dataVersion);
    builder.Attribute("displayName", Text(displayName)).Attribute("category", Text(u8"Rendering"));
    // ComponentOfEntity returns a plain Variant, which says nothing of what it holds, so
    // Returns<T> states the type. Unlike the settings types, components keep the invoke function
    // the builder makes for "of".
    builder.template Method<&ComponentOfEntity<T>>("of").template Returns<T>();
    return builder;
}

using SettingsResolver = void* (*)(const core::Variant&);

// The live effective settings record of the scene behind a script Scene value.
template <typename Settings, SettingsResolver Resolve>
core::Variant SettingsOfScene(foundation::script::Scene scene)
{
    // A null scene gives an empty Variant here; a call that comes through InvokeSettingsOf has
    // already been refused with an error by then.
    if (!scene.scene)
        return core::Variant();
    // Hands over the resolver and the Scene value instead of the address of a record. Which record
    // is reached, the scene's own or that of a profile in force, is therefore left to Resolve.
    return core::Variant::Resolving(&core::TypeOf<Settings>(), Resolve, &scene, sizeof(scene));
}

// The settings' "of" as scripts call it: exactly one argument, a Scene value naming a scene;
// anything else is InvalidArgument (the generic adapter would accept a null Scene).
template <typename Settings, SettingsResolver Resolve>
core::Result<core::Variant> InvokeSettingsOf(core::Instance const&, core::Span<core::Variant const> args)
{
    // The count is tested first, so args[0] is not touched when the list is empty. Two arguments
    // fail as well, even if the first is a valid Scene.
    if (args.Size() != 1 || !args[0].Is<foundation::script::Scene>())
        return core::ErrorCode::InvalidArgument;
    // Data() is untyped; the Is<Scene>() test above is what makes this cast valid.
    const auto* scene = static_cast<const foundation::script::Scene*>(args[0].Data());
    // A Scene value of the right type can still name no scene. Falling through would return an
    // empty Variant as a success, and the script would see the mistake only when it used the
    // result.
    if (!scene || !scene->scene)
        return core::ErrorCode::InvalidArgument;
    return SettingsOfScene<Settings, Resolve>(*scene);
}

// The setter of a scene-only property ("source", "profile"): NotSupported on a profile's record,
// which a scene's reference reaches while the profile is in force; otherwise the generic setter.
template <typename Settings, int Property>
struct SceneOnlySetter
{
    // The setter that was in the record before GuardSceneOnly replaced it; null until then, so Set
    // must not be reachable earlier. There is one such pointer for each pair of Settings and
    // Property. The Property number keeps "source" and "profile" apart: with a shared pointer the
    // second guard would overwrite the first, and a write to one property would run the other's
    // setter.
    static inline core::Status (*generic)(core::Instance const&, core::Variant const&) = nullptr;

    // Has the plain function signature that PropertyInfo::set expects, with no room for captured
    // state. That is why the wrapped setter sits in a static member and not in a lambda.
    static core::Status Set(core::Instance const& object, core::Variant const& value)
    {
        // The decision rests on the address of the record being written, taken at each call. The
        // same script reference can thus be writable while the scene uses its own values and
        // refused once a profile takes over.
        if (IsProfileSettingsRecord(object.Pointer()))
            return core::Status(core::ErrorCode::NotSupported);
        return generic(object, value);
    }
};

// Puts SceneOnlySetter in front of the property's setter. Run it once per property and with a
// number no other property of the same Settings uses.
template <typename Settings, int Property>
void GuardSceneOnly(core::PropertyInfo& property)
{
    // Saving must come before replacing. In the other order, or on a second run over the same
    // property, generic would point at Set itself and a permitted write would recurse without end.
    SceneOnlySetter<Settings, Property>::generic = property.set;
    property.set = &SceneOnlySetter<Settings, Property>::Set;
}

// Builds a settings record whose "of" checks its argument as above and whose scene-only
// properties refuse writes to a profile, and writes it over the type's interned record.
template <typename Settings, SettingsResolver Resolve>
core::TypeData BuildSettingsRecord(core::TypeBuilder<Settings>& builder)
{
    // Build gives a record that can still be edited. The components use BuildInPlace instead, as
    // they have nothing to patch between building and installing.
    core::TypeData data = builder.Build();
    // The method is found by the name SettingsBuilder gave it. If that name changed in one place
    // only, nothing would match, and the generic adapter would stay in use without any message.
    for (core::MethodInfo& method : data.methods)
        if (std::strcmp(method.name, "of") == 0)
            method.invoke = &InvokeSettingsOf<Settings, Resolve>;
    for (core::PropertyInfo& property : data.properties)
    {
        // The names must equal the strings passed to Property in the two settings functions; a
        // renamed property would silently lose its guard. The numbers 0 and 1 carry no meaning
        // beyond being different. Other properties keep the setter they were built with.
        if (std::strcmp(property.name, "source") == 0)
            GuardSceneOnly<Settings, 0>(property);
        else if (std::strcmp(property.name, "profile") == 0)
            GuardSceneOnly<Settings, 1>(property);
    }
    // Has to follow both loops, so that the installed record carries the checked "of" and the
    // guarded setters. The caller keeps the returned data in a static, so it lasts as long as the
    // process.
    core::detail::InstallRecord(core::detail::MutableTypeOf<Settings>(), data.info);
    return data;
}

// The type attributes and the "of" method both settings records start with.
template <typename Settings, SettingsResolver Resolve>
core::TypeBuilder<Settings> SettingsBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion,
                                            uint32_t minDataVersion)
{
    // Settings carry a minimum data version beside the current one, which ComponentBuilder does
    // not take. The current version must not fall below the minimum: the two calls pass 6 with 4,
    // and 4 with 3.
    core::TypeBuilder<Settings> builder(name, kRenderReflectionNs, nullptr, dataVersion, minDataVersion);
    builder.Attribute("displayName", Text(displayName)).Attribute("category", Text(u8"Rendering"));
    // SettingsOfScene supplies the signature scripts see, one Scene in and a Settings out. The
    // invoke function made from it is only provisional, since BuildSettingsRecord swaps it for the
    // one that checks its arguments.
    builder.template Method<&SettingsOfScene<Settings, Resolve>>("of").template Returns<Settings>();
    return builder;
}

} // namespace

// --- enumerations --------------------------------------------------------------------------------

void RttiRegisterEnum_LightType()
{
    // The static's initializer does the registration, so it runs on the first call and later calls
    // do nothing; C++ also makes concurrent first calls wait for it. The other enum functions work
    // the same way. The light component's hints refer to these values by number: "type=1,2" stands
    // for point and spot, "type=2" for spot alone.
    static const bool s_once = core::EnumBuilder<LightType>("LightType", kRenderReflectionNs)
                                   .Value("Directional", LightType::Directional)
                                   .Value("Point", LightType::Point)
                                   .Value("Spot", LightType::Spot)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_CameraProjection()
{
    // The camera's visibility hints depend on the numbers behind these values: 0 shows the field
    // of view, 1 the orthographic height. A change to the enum's order has to be carried into
    // those strings by hand, as the compiler does not check them.
    static const bool s_once = core::EnumBuilder<CameraProjection>("CameraProjection", kRenderReflectionNs)
                                   .Value("Perspective", CameraProjection::Perspective)
                                   .Value("Orthographic", CameraProjection::Orthographic)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_SpriteOrientation()
{
    // The strings are what scripts and tools see, and the second argument ties each to its C++
    // value. An enumerator added to the enum stays unknown to reflection until it gets a line
    // here.
    static const bool s_once = core::EnumBuilder<SpriteOrientation>("SpriteOrientation", kRenderReflectionNs)
                                   .Value("CameraFacing", SpriteOrientation::CameraFacing)
                                   .Value("CameraFacingY", SpriteOrientation::CameraFacingY)
                                   .Value("WorldAligned", SpriteOrientation::WorldAligned)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_ShadowUpdateMode()
{
    // Realtime and Static also occur in ProbeUpdateMode, but that is a separate type with its own
    // values, so a number taken from one must not be read as the other.
    static const bool s_once = core::EnumBuilder<ShadowUpdateMode>("ShadowUpdateMode", kRenderReflectionNs)
                                   .Value("Realtime", ShadowUpdateMode::Realtime)
                                   .Value("Static", ShadowUpdateMode::Static)
                                   .Build();
    (void)s_once;
}

// The renderer's type, published among the scene-rendering types.
void RttiRegisterEnum_ProbeUpdateMode()
{
    // Manual has no counterpart among the shadow update modes, one reason the two enums cannot
    // share a registration.
    static const bool s_once = core::EnumBuilder<ProbeUpdateMode>("ProbeUpdateMode", kRenderReflectionNs)
                                   .Value("Static", ProbeUpdateMode::Static)
                                   .Value("Realtime", ProbeUpdateMode::Realtime)
                                   .Value("Manual", ProbeUpdateMode::Manual)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_SkyMode()
{
    // The environment settings decide by number which fields to show, so the values must keep
    // matching this order: 0 procedural, 1 analytic, 2 flat color, 3 and 4 the textured modes.
    // Inserting a mode in the middle would, for example, make "skyMode=3,4" show the texture field
    // for the wrong modes, with no compile error.
    static const bool s_once = core::EnumBuilder<SkyMode>("SkyMode", kRenderReflectionNs)
                                   .Value("Procedural", SkyMode::Procedural)
                                   .Value("Analytic", SkyMode::Analytic)
                                   .Value("Color", SkyMode::Color)
                                   .Value("HDREquirect", SkyMode::HDREquirect)
                                   .Value("Cubemap", SkyMode::Cubemap)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_SettingsSource()
{
    // Both settings records use this type for their "source" property. The hint "source=1" on
    // "profile" means the Profile value, so the reference field appears only when a profile is
    // chosen.
    static const bool s_once = core::EnumBuilder<SettingsSource>("SettingsSource", kRenderReflectionNs)
                                   .Value("Scene", SettingsSource::Scene)
                                   .Value("Profile", SettingsSource::Profile)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_TonemapOperator()
{
    // No visibility hint refers to these values by number, unlike those of the anti-aliasing and
    // occlusion enums below.
    static const bool s_once = core::EnumBuilder<TonemapOperator>("TonemapOperator", kRenderReflectionNs)
                                   .Value("Clamp", TonemapOperator::Clamp)
                                   .Value("AgX", TonemapOperator::AgX)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_AaMode()
{
    // The post-process hints count on Off being 0, FXAA 1 and TAA 2: "aaMode=1" shows the FXAA
    // setting and "aaMode=2" the two TAA settings.
    static const bool s_once = core::EnumBuilder<AaMode>("AaMode", kRenderReflectionNs)
                                   .Value("Off", AaMode::Off)
                                   .Value("FXAA", AaMode::FXAA)
                                   .Value("TAA", AaMode::TAA)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_AoMode()
{
    // The published names are GTAO and SSAO although the C++ enumerators are spelled Gtao and
    // Ssao; scripts and tools have to use the published spelling. Both count as "on" in the hint
    // "aoMode=1,2", which hides strength, radius and intensity when the mode is Off.
    static const bool s_once = core::EnumBuilder<AoMode>("AoMode", kRenderReflectionNs)
                                   .Value("Off", AoMode::Off)
                                   .Value("GTAO", AoMode::Gtao)
                                   .Value("SSAO", AoMode::Ssao)
                                   .Build();
    (void)s_once;
}

// --- settings ------------------------------------------------------------------------------------

void RttiRegisterValue_EnvironmentSettings()
{
    using E = EnvironmentSettings;
    // The lambda lets the record be built in several statements and still initialize one static,
    // so the work is done once and the data stays alive. The components need only a single
    // expression for this.
    static const core::TypeData s_type = [] {
        // Data version 6, with 4 as the oldest version given as the minimum. The resolver chosen
        // here must be the one passed to BuildSettingsRecord at the end.
        core::TypeBuilder<E> builder =
            SettingsBuilder<E, &settingsref::ResolveEnvironmentSettings>("EnvironmentSettings", u8"Environment", 6, 4);
        // Each PropAttribute applies to the Property before it, so a property inserted in the
        // middle of a group takes over the attributes that follow. "sceneOnly" is only a mark for
        // tools; the refusal to write comes from the name match in BuildSettingsRecord. Hints with
        // several numbers mean any of them: "skyMode=0,2" shows the zenith color for the
        // procedural sky and the flat color. The upper limit of skyRotation, 6.2832, is a full
        // turn in radians, while sunAngularSize is in degrees.
        builder.Property<&E::source>("source")
            .PropAttribute("sceneOnly", true)
            .PropAttribute("description",
                           Text(u8"Where the values come from: this scene's own, or a shared Environment Profile asset"))
            .Property<&E::profile>("profile")
            .PropAttribute("sceneOnly", true)
            .PropAttribute("visibleWhen", Text(u8"source=1"))
            .PropAttribute("description", Text(u8"The shared Environment Profile whose values this scene uses"))
            .Property<&E::ambientColor>("ambientColor")
            .Property<&E::ambientIntensity>("ambientIntensity")
            .PropAttribute("range", Range(0.0f, 2.0f, 0.01f))
            .PropAttribute("description",
                           Text(u8"Flat ambient fill added on top of the image-based ambient (0 = pure IBL)"))
            .Property<&E::skyMode>("skyMode")
            .Property<&E::skyTexture>("skyTexture")
            .PropAttribute("visibleWhen", Text(u8"skyMode=3,4"))
            .PropAttribute("description", Text(u8"HDR (equirect) or cube texture for the textured sky modes"))
            .Property<&E::skyIntensity>("skyIntensity")
            .PropAttribute("range", Range(0.0f, 10.0f, 0.05f))
            .PropAttribute("description", Text(u8"Environment radiance master: scales the sky AND the IBL lighting"))
            .Property<&E::skyBackgroundIntensity>("skyBackgroundIntensity")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("displayName", Text(u8"Sky Background Intensity"))
            .PropAttribute("description", Text(u8"Dims only the VISIBLE sky backdrop; leaves the IBL lighting"))
            .Property<&E::skyRotation>("skyRotation")
            .PropAttribute("range", Range(0.0f, 6.2832f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"skyMode=3,4"))
            .PropAttribute("description", Text(u8"Sky yaw (radians)"))
            .Property<&E::skyHorizon>("skyHorizon")
            .PropAttribute("visibleWhen", Text(u8"skyMode=0"))
            .Property<&E::skyZenith>("skyZenith")
            .PropAttribute("visibleWhen", Text(u8"skyMode=0,2"))
            .PropAttribute("displayName", Text(u8"Sky Zenith / Color"))
            .PropAttribute("description", Text(u8"Zenith color (procedural sky); the flat color in Color mode"))
            .Property<&E::skyGround>("skyGround")
            .PropAttribute("visibleWhen", Text(u8"skyMode=0"))
            .Property<&E::sunIntensity>("sunIntensity")
            .PropAttribute("range", Range(0.0f, 10.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"skyMode=0,1,2"))
            .Property<&E::sunAngularSize>("sunAngularSize")
            .PropAttribute("range", Range(0.05f, 10.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"skyMode=0,1,2"))
            .PropAttribute("description", Text(u8"Sun disc size (degrees)"))
            .Property<&E::turbidity>("turbidity")
            .PropAttribute("range", Range(2.0f, 10.0f, 0.1f))
            .PropAttribute("visibleWhen", Text(u8"skyMode=1"))
            .PropAttribute("description", Text(u8"Preetham haze (2 = clear, 10 = hazy)"))
            .Property<&E::iblDiffuseIntensity>("iblDiffuseIntensity")
            .PropAttribute("range", Range(0.0f, 2.0f, 0.01f))
            .PropAttribute("displayName", Text(u8"IBL Diffuse Intensity"))
            .PropAttribute("description",
                           Text(u8"Sky lighting (diffuse) strength - dims the sky's color cast on surfaces without "
                                u8"changing the visible sky"))
            .Property<&E::iblSpecularIntensity>("iblSpecularIntensity")
            .PropAttribute("range", Range(0.0f, 2.0f, 0.01f))
            .PropAttribute("displayName", Text(u8"IBL Specular Intensity"))
            .PropAttribute("description",
                           Text(u8"Sky reflection strength on surfaces (probes keep their own intensity)"))
            .Property<&E::shadowDistance>("shadowDistance")
            .PropAttribute("range", Range(5.0f, 1000.0f, 1.0f))
            .PropAttribute("description",
                           Text(u8"How far from the camera the sun's shadows reach. Shorter keeps near shadows sharp "
                                u8"(a roof's shadow on a wall); longer covers more ground"))
            .Property<&E::shadowCascadeSplit>("shadowCascadeSplit")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("description",
                           Text(u8"How the shadow map is shared out over the reach: 0 = evenly, 1 = most of it near "
                                u8"the camera"))
            .Property<&E::shadowFadeDistance>("shadowFadeDistance")
            .PropAttribute("range", Range(0.0f, 200.0f, 1.0f))
            .PropAttribute("description", Text(u8"The width shadows fade out over at the reach"));
        // Takes the builder by reference, so it works on the properties added above. Both settings
        // types must end with this call: BuildInPlace would leave "of" accepting a null Scene and
        // profiles open to writes.
        return BuildSettingsRecord<E, &settingsref::ResolveEnvironmentSettings>(builder);
    }();
    (void)s_type;
}

void RttiRegisterValue_PostProcessSettings()
{
    using P = PostProcessSettings;
    // Same scheme as the environment settings: one static, filled by a lambda, so that
    // BuildSettingsRecord can patch the record before it is installed.
    static const core::TypeData s_type = [] {
        // The version pair, 4 with minimum 3, is separate from that of the environment settings.
        // Raise only the one whose stored form changes.
        core::TypeBuilder<P> builder = SettingsBuilder<P, &settingsref::ResolvePostProcessSettings>(
            "PostProcessSettings", u8"Post Processing", 4, 3);
        // Exposure is in stops, so its range of -8 to 8 spans factors from 1/256 to 256, and +1
        // doubles the brightness. The automatic minimum ends at 0 where the maximum begins, so
        // values within both ranges cannot cross. The 256x16 strip holds 16 tiles of 16x16, which
        // is 4096 colors or 16 steps per channel. A hint without a number, such as "ssgiEnabled",
        // follows a bool. With a TAA history weight of 0.9 the new frame contributes a tenth.
        builder.Property<&P::source>("source")
            .PropAttribute("sceneOnly", true)
            .PropAttribute("description",
                           Text(u8"Where the values come from: this scene's own, or a shared Post Process Profile "
                                u8"asset"))
            .Property<&P::profile>("profile")
            .PropAttribute("sceneOnly", true)
            .PropAttribute("visibleWhen", Text(u8"source=1"))
            .PropAttribute("description", Text(u8"The shared Post Process Profile whose values this scene uses"))
            .Property<&P::exposureEV>("exposureEV")
            .PropAttribute("range", Range(-8.0f, 8.0f, 0.05f))
            .PropAttribute("displayName", Text(u8"Exposure (EV)"))
            .PropAttribute("description", Text(u8"Exposure in stops; the tonemap applies 2^EV (0 = neutral)"))
            .Property<&P::tonemapOperator>("tonemapOperator")
            .PropAttribute("displayName", Text(u8"Tonemap"))
            .Property<&P::bloomEnabled>("bloomEnabled")
            .PropAttribute("displayName", Text(u8"Bloom"))
            .Property<&P::bloomThreshold>("bloomThreshold")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.01f))
            .Property<&P::bloomKnee>("bloomKnee")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .Property<&P::bloomIntensity>("bloomIntensity")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.005f))
            .Property<&P::autoExposure>("autoExposure")
            .PropAttribute("displayName", Text(u8"Auto Exposure"))
            .PropAttribute("description", Text(u8"Exposure follows the scene's average luminance"))
            .Property<&P::autoExposureKey>("autoExposureKey")
            .PropAttribute("range", Range(0.02f, 1.0f, 0.01f))
            .PropAttribute("displayName", Text(u8"Auto Exposure Key"))
            .Property<&P::autoExposureSpeed>("autoExposureSpeed")
            .PropAttribute("range", Range(0.1f, 10.0f, 0.1f))
            .PropAttribute("displayName", Text(u8"Adaptation Speed"))
            .Property<&P::autoExposureMinEV>("autoExposureMinEV")
            .PropAttribute("range", Range(-8.0f, 0.0f, 0.25f))
            .PropAttribute("displayName", Text(u8"Auto Exposure Min (EV)"))
            .Property<&P::autoExposureMaxEV>("autoExposureMaxEV")
            .PropAttribute("range", Range(0.0f, 8.0f, 0.25f))
            .PropAttribute("displayName", Text(u8"Auto Exposure Max (EV)"))
            .Property<&P::gradingLut>("gradingLut")
            .PropAttribute("displayName", Text(u8"Grading LUT"))
            .PropAttribute("description",
                           Text(u8"Neutral strip LUT (256x16, Color Space = Linear), graded in an image editor"))
            .Property<&P::gradingIntensity>("gradingIntensity")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("displayName", Text(u8"Grading Intensity"))
            .Property<&P::aoMode>("aoMode")
            .PropAttribute("displayName", Text(u8"Ambient Occlusion"))
            .Property<&P::aoStrength>("aoStrength")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"aoMode=1,2"))
            .PropAttribute("description", Text(u8"Master AO mix (0 = none, 1 = full)"))
            .Property<&P::aoRadius>("aoRadius")
            .PropAttribute("range", Range(0.05f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"aoMode=1,2"))
            .Property<&P::aoIntensity>("aoIntensity")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"aoMode=1,2"))
            .Property<&P::ssrEnabled>("ssrEnabled")
            .PropAttribute("displayName", Text(u8"Screen-Space Reflections"))
            .Property<&P::ssrIntensity>("ssrIntensity")
            .PropAttribute("range", Range(0.0f, 2.0f, 0.02f))
            .Property<&P::ssgiEnabled>("ssgiEnabled")
            .PropAttribute("displayName", Text(u8"Screen-Space GI"))
            .PropAttribute("description", Text(u8"One temporal diffuse bounce gathered from the visible scene"))
            .Property<&P::ssgiIntensity>("ssgiIntensity")
            .PropAttribute("range", Range(0.0f, 3.0f, 0.02f))
            .PropAttribute("visibleWhen", Text(u8"ssgiEnabled"))
            .Property<&P::aaMode>("aaMode")
            .PropAttribute("displayName", Text(u8"Anti-Aliasing"))
            .Property<&P::taaBlendFactor>("taaBlendFactor")
            .PropAttribute("range", Range(0.5f, 0.99f, 0.005f))
            .PropAttribute("visibleWhen", Text(u8"aaMode=2"))
            .PropAttribute("description", Text(u8"TAA history weight (higher = steadier, more ghosting)"))
            .Property<&P::taaVarianceGamma>("taaVarianceGamma")
            .PropAttribute("range", Range(0.5f, 3.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"aaMode=2"))
            .Property<&P::fxaaSubpixel>("fxaaSubpixel")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"aaMode=1"));
        // Names the same resolver as SettingsBuilder above. With a different one, the checked "of"
        // installed here would reach another record than the method was declared for.
        return BuildSettingsRecord<P, &settingsref::ResolvePostProcessSettings>(builder);
    }();
    (void)s_type;
}

// --- components ----------------------------------------------------------------------------------

void RttiRegisterValue_MeshComponent()
{
    using M = MeshComponent;
    // BuildInPlace ends the chain and supplies the data kept in the static. Each unit of lodBias
    // halves the coverage used for selection: +2 treats a mesh filling 40% of the screen as if it
    // filled 10%, and -1 as if it filled 80%. For forceLod, 0 is a real level, the finest, so
    // "automatic" needs -1. The material slots go through Nested, not Property, and their array
    // type is registered just before this function is called.
    static const core::TypeData s_type =
        ComponentBuilder<M>("MeshComponent", u8"Mesh", 5)
            .Property<&M::mesh>("mesh")
            .Property<&M::color>("color")
            .Property<&M::visible>("visible")
            .Property<&M::fade>("fade")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("description",
                           Text(u8"Fades the mesh out with a dither, 0 = solid, 1 = gone (a cutaway). Its shadow "
                                u8"stays whole."))
            .Property<&M::lodBias>("lodBias")
            .PropAttribute("displayName", Text(u8"LOD Bias"))
            .PropAttribute("description",
                           Text(u8"Positive selects coarser LODs sooner (each unit halves the effective screen "
                                u8"coverage); negative holds detail longer."))
            .Property<&M::forceLod>("forceLod")
            .PropAttribute("displayName", Text(u8"Force LOD"))
            .PropAttribute("description", Text(u8"Pin one LOD level (0 = finest). -1 = automatic selection."))
            .Nested<&M::materials>("materials")
            .PropAttribute("description",
                           Text(u8"Material slots, indexed by the mesh's submesh material index. Slot 0 also covers "
                                u8"single-material meshes and any submesh whose index has no slot."))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_InstancedMeshComponent()
{
    using M = InstancedMeshComponent;
    // Has a single "material" where MeshComponent has an array of slots, and no fade or LOD
    // properties, so a script written for one component cannot assume the other's names.
    static const core::TypeData s_type = ComponentBuilder<M>("InstancedMeshComponent", u8"Instanced Mesh", 0)
                                             .Property<&M::mesh>("mesh")
                                             .Property<&M::material>("material")
                                             .Property<&M::color>("color")
                                             .Property<&M::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_CameraComponent()
{
    using C = CameraComponent;
    // The field of view is in radians: 0.1 to 3.04 is about 5.7 to 174 degrees, which stays below
    // the half turn at which a perspective projection breaks down. It shows for projection 0 and
    // orthoHeight for projection 1, so one of the two is visible at a time. A targetInterval of 3
    // renders on one frame in three; the range starts at 1, so zero is not offered.
    static const core::TypeData s_type =
        ComponentBuilder<C>("CameraComponent", u8"Camera", 2)
            .Property<&C::projection>("projection")
            .Property<&C::fovYRadians>("fovYRadians")
            .PropAttribute("displayName", Text(u8"Field Of View"))
            .PropAttribute("description", Text(u8"Vertical field of view (radians)"))
            .PropAttribute("range", Range(0.1f, 3.04f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"projection=0"))
            .Property<&C::aspect>("aspect")
            .Property<&C::nearZ>("nearZ")
            .Property<&C::farZ>("farZ")
            .Property<&C::clearColor>("clearColor")
            .Property<&C::primary>("primary")
            .Property<&C::orthoHeight>("orthoHeight")
            .PropAttribute("description", Text(u8"Orthographic: the world-space height the view spans"))
            .PropAttribute("visibleWhen", Text(u8"projection=1"))
            .Property<&C::target>("target")
            .PropAttribute("description", Text(u8"A render texture to draw into instead of the screen"))
            .Property<&C::targetInterval>("targetInterval")
            .PropAttribute("description", Text(u8"Render the target every Nth frame (1 = every frame)"))
            .PropAttribute("range", Range(1.0f, 60.0f, 1.0f))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_LightComponent()
{
    using L = LightComponent;
    // In the third property "range" occurs twice with different meanings: first as the property's
    // name, the falloff distance, then as the key of the editing hint. The cone angles are
    // half-angles in radians, and their limit of 1.55, about 88.8 degrees, stays just under a
    // right angle, where the tangent has no finite value. The shadow settings follow the bool
    // castsShadows, so they are hidden for a light that casts none.
    static const core::TypeData s_type =
        ComponentBuilder<L>("LightComponent", u8"Light", 1)
            .Property<&L::type>("type")
            .Property<&L::color>("color")
            .Property<&L::intensity>("intensity")
            .PropAttribute("range", Range(0.0f, 50.0f, 0.1f))
            .Property<&L::range>("range")
            .PropAttribute("range", Range(0.0f, 500.0f, 0.5f))
            .PropAttribute("visibleWhen", Text(u8"type=1,2"))
            .PropAttribute("description", Text(u8"Falloff distance (point/spot lights)"))
            .Property<&L::innerAngle>("innerAngle")
            .PropAttribute("range", Range(0.0f, 1.55f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"type=2"))
            .PropAttribute("description", Text(u8"Spot cone inner half-angle (radians)"))
            .Property<&L::outerAngle>("outerAngle")
            .PropAttribute("range", Range(0.0f, 1.55f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"type=2"))
            .PropAttribute("description", Text(u8"Spot cone outer half-angle (radians)"))
            .Property<&L::shadowUpdate>("shadowUpdate")
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .Property<&L::enabled>("enabled")
            .Property<&L::castsShadows>("castsShadows")
            .Property<&L::shadowStrength>("shadowStrength")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description", Text(u8"How dark the shadow gets: 1 = full, 0 = none"))
            .Property<&L::shadowNormalBias>("shadowNormalBias")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description",
                           Text(u8"Normal offset in shadow texels: raise it if a surface the light grazes shadows "
                                u8"itself (acne), lower it if a shadow parts from its caster"))
            .Property<&L::shadowDepthBiasScale>("shadowDepthBiasScale")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description",
                           Text(u8"Depth-compare bias, as a scale of the default for the light's type (1 = default)"))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_SpriteComponent()
{
    using S = SpriteComponent;
    // The member textureAsset is published as "texture". Scripts and tools know only the string,
    // so the member can be renamed freely, but a change to the string breaks whatever refers to
    // the property by name.
    static const core::TypeData s_type = ComponentBuilder<S>("SpriteComponent", u8"Sprite", 0)
                                             .Property<&S::textureAsset>("texture")
                                             .Property<&S::size>("size")
                                             .Property<&S::uvRect>("uvRect")
                                             .Property<&S::tint>("tint")
                                             .Property<&S::orientation>("orientation")
                                             .Property<&S::additive>("additive")
                                             .Property<&S::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_DecalComponent()
{
    using D = DecalComponent;
    // Publishes textureAsset as "texture", as the sprite does, so both components offer the same
    // name to scripts. No property here has a range hint, so fadeStart and fadeEnd can be entered
    // in either order.
    static const core::TypeData s_type = ComponentBuilder<D>("DecalComponent", u8"Decal", 0)
                                             .Property<&D::textureAsset>("texture")
                                             .Property<&D::size>("size")
                                             .Property<&D::color>("color")
                                             .Property<&D::fadeStart>("fadeStart")
                                             .Property<&D::fadeEnd>("fadeEnd")
                                             .Property<&D::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_ReflectionProbeComponent()
{
    using P = ReflectionProbeComponent;
    // blendDistance and intensity carry ranges, and the remaining properties have no hints at all.
    // Intensity belongs to the probe itself: the description of iblSpecularIntensity in the
    // environment settings says that probes do not follow that value.
    static const core::TypeData s_type =
        ComponentBuilder<P>("ReflectionProbeComponent", u8"Reflection Probe", 0)
            .Property<&P::halfExtents>("halfExtents")
            .Property<&P::blendDistance>("blendDistance")
            .PropAttribute("range", Range(0.0f, 10.0f, 0.1f))
            .PropAttribute("description", Text(u8"Fade width at the probe volume's edge"))
            .Property<&P::intensity>("intensity")
            .PropAttribute("range", Range(0.0f, 5.0f, 0.05f))
            .Property<&P::resolution>("resolution")
            .Property<&P::priority>("priority")
            .Property<&P::update>("update")
            .Property<&P::parallax>("parallax")
            .Property<&P::enabled>("enabled")
            .BuildInPlace();
    (void)s_type;
}

// --- all of them ---------------------------------------------------------------------------------

void RegisterRenderComponentReflection()
{
    // Covers the whole sequence, including RegisterArrayType, which has no static guard of its own
    // here as the other calls do. Concurrent callers wait until the first has finished, so on
    // return the types are registered. A single function called directly beforehand does no harm,
    // because its static makes the second call do nothing.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Enums come before the records whose properties use them, so their names are already
        // published when those records are built. A new enum belongs ahead of the first component
        // or settings type that needs it.
        RttiRegisterEnum_LightType();
        RttiRegisterEnum_CameraProjection();
        RttiRegisterEnum_SpriteOrientation();
        RttiRegisterEnum_ShadowUpdateMode();
        RttiRegisterEnum_ProbeUpdateMode();
        RttiRegisterEnum_SkyMode();
        // Needed by both settings records, so it stands before the first of them.
        RttiRegisterEnum_SettingsSource();
        RttiRegisterValue_EnvironmentSettings();
        RttiRegisterEnum_TonemapOperator();
        RttiRegisterEnum_AaMode();
        RttiRegisterEnum_AoMode();
        RttiRegisterValue_PostProcessSettings();
        // Stands ahead of MeshComponent because that component publishes its material slots as a
        // nested array; keep the two in this order.
        core::RegisterArrayType<Ref<Material>>();
        RttiRegisterValue_MeshComponent();
        RttiRegisterValue_InstancedMeshComponent();
        RttiRegisterValue_CameraComponent();
        RttiRegisterValue_LightComponent();
        RttiRegisterValue_SpriteComponent();
        RttiRegisterValue_DecalComponent();
        RttiRegisterValue_ReflectionProbeComponent();
    });
}

} // namespace engine::render
