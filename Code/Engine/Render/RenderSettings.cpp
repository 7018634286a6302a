/*
 * Stores, binds and looks up the environment and post-processing settings of a scene. A system's
 * SerializeSettings reads or writes its own record, and ResolveResources then binds the textures
 * and the profile which that record names by Guid, so that Effective() can answer the shared
 * profile's record. Script references reach the same record through the settingsref resolvers,
 * which go from the reference to its scene, then to the system. Profile objects keep the address
 * of their settings in a mutex-guarded, process-wide set while they live, and
 * IsProfileSettingsRecord looks addresses up there.
 */
#include "Engine/Render/RenderSettings.h"

#include "Engine/Render/RecordFields.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstring>
#include <mutex>
#include <set>

namespace engine::render {

namespace {

using core::ISerializer;
using namespace records;

// Stored versions that add keys: the environment's shadow keys at 5, the profile keys at 6 (the
// environment) and 4 (post-processing).
constexpr uint32_t kEnvironmentShadowsVersion = 5;
constexpr uint32_t kEnvironmentProfileVersion = 6;
constexpr uint32_t kPostProfileVersion = 4;

bool IsReadingSettings(const ISerializer& s) noexcept { return s.Mode() == core::SerializeMode::Read; }

// "source" as a u32 scalar (its low byte kept when read), then "profile" by Guid.
template <typename Profile>
void SourceAndProfile(ISerializer& s, SettingsSource& source, foundation::resource::Ref<Profile>& profile)
{
    // The order is part of the stored form: source first, then the Guid. With the low byte kept, a
    // stored 257 (0x101) reads as 1, Profile.
    KeyedWideEnum(s, "source", source);
    KeyedRef(s, "profile", profile);
}

// The resolving reference's context is the script Scene value it was made from.
fs::Scene* SceneOfReference(const core::Variant& reference) noexcept
{
    foundation::script::Scene scene;
    // Copies the bytes out instead of casting the pointer, so the context's storage needs no
    // particular alignment. The context must hold at least sizeof(scene) bytes, which is not
    // checked here.
    std::memcpy(&scene, reference.ResolveContext().Data(), sizeof(scene));
    // A script may keep the reference past its scene, and a later scene may take its address.
    return scene.Live();
}

// The settings records of the live profile objects.
std::mutex& ProfileRecordsLock() noexcept
{
    static std::mutex s_lock;
    return s_lock;
}

// Reach the set only with ProfileRecordsLock held; the function itself takes no lock.
std::set<const void*>& ProfileRecords() noexcept
{
    static std::set<const void*> s_records;
    return s_records;
}

// Insert and erase are both harmless when repeated for the same address. The insert may allocate,
// and since the function is noexcept a failed allocation ends the process.
void TrackProfileRecord(const void* record, bool live) noexcept
{
    std::lock_guard<std::mutex> lock(ProfileRecordsLock());
    if (live)
        ProfileRecords().insert(record);
    else
        ProfileRecords().erase(record);
}

} // namespace

// Compares the address only and never reads through it, so null or a stale pointer may be passed.
// A copy of a profile's record has another address and does not count as one.
bool IsProfileSettingsRecord(const void* record) noexcept
{
    std::lock_guard<std::mutex> lock(ProfileRecordsLock());
    return ProfileRecords().count(record) != 0;
}

// The settings member is built before this body runs and destroyed after the destructor's body, so
// the set holds addresses of complete records only. Copying is deleted, which keeps one address
// per object for its whole life.
EnvironmentProfile::EnvironmentProfile() noexcept { TrackProfileRecord(&settings, true); }
EnvironmentProfile::~EnvironmentProfile() { TrackProfileRecord(&settings, false); }
PostProcessProfile::PostProcessProfile() noexcept { TrackProfileRecord(&settings, true); }
PostProcessProfile::~PostProcessProfile() { TrackProfileRecord(&settings, false); }

// The record is built on the first call and the same address is returned from then on; the base
// type's record is obtained first, as an argument.
core::TypeInfo const& EnvironmentProfile::StaticType() noexcept
{
    static const core::TypeInfo s_record = core::MakeTypeInfo<EnvironmentProfile>(
        "EnvironmentProfile", "rtti::engine::render", &core::Object::StaticType(), 0);
    return s_record;
}

core::TypeInfo const& PostProcessProfile::StaticType() noexcept
{
    static const core::TypeInfo s_record = core::MakeTypeInfo<PostProcessProfile>(
        "PostProcessProfile", "rtti::engine::render", &core::Object::StaticType(), 0);
    return s_record;
}

// --- values --------------------------------------------------------------------------------------

void SerializeEnvironmentValues(ISerializer& s, EnvironmentSettings& settings, bool includeShadows)
{
    // The order of these calls is the stored order and differs from the struct's, which declares
    // skyTexture after skyRotation. Moving a line would make existing keyless data load into the
    // wrong members.
    KeyedRef(s, "skyTexture", settings.skyTexture);
    KeyedColor(s, "ambientColor", settings.ambientColor);
    KeyedF32(s, "ambientIntensity", settings.ambientIntensity);
    KeyedWideEnum(s, "skyMode", settings.skyMode);
    KeyedF32(s, "skyIntensity", settings.skyIntensity);
    KeyedF32(s, "skyBackgroundIntensity", settings.skyBackgroundIntensity);
    KeyedF32(s, "skyRotation", settings.skyRotation);
    KeyedColor(s, "skyHorizon", settings.skyHorizon);
    KeyedColor(s, "skyZenith", settings.skyZenith);
    KeyedColor(s, "skyGround", settings.skyGround);
    KeyedF32(s, "sunIntensity", settings.sunIntensity);
    KeyedF32(s, "sunAngularSize", settings.sunAngularSize);
    KeyedF32(s, "turbidity", settings.turbidity);
    KeyedF32(s, "iblDiffuseIntensity", settings.iblDiffuseIntensity);
    KeyedF32(s, "iblSpecularIntensity", settings.iblSpecularIntensity);
    // The shadow keys come last so that a version 4 read can end after iblSpecularIntensity. The
    // three shadow members then keep the values they already had.
    if (!includeShadows)
        return;
    KeyedF32(s, "shadowDistance", settings.shadowDistance);
    KeyedF32(s, "shadowCascadeSplit", settings.shadowCascadeSplit);
    KeyedF32(s, "shadowFadeDistance", settings.shadowFadeDistance);
}

void SerializePostValues(ISerializer& s, PostProcessSettings& settings)
{
    // Again the stored order, not the struct's: the two ssgi keys close the list although the
    // struct declares them right after the ssr members.
    KeyedF32(s, "exposureEV", settings.exposureEV);
    KeyedWideEnum(s, "tonemapOperator", settings.tonemapOperator);
    KeyedBool(s, "bloomEnabled", settings.bloomEnabled);
    KeyedF32(s, "bloomThreshold", settings.bloomThreshold);
    KeyedF32(s, "bloomKnee", settings.bloomKnee);
    KeyedF32(s, "bloomIntensity", settings.bloomIntensity);
    KeyedWideEnum(s, "aoMode", settings.aoMode);
    KeyedF32(s, "aoStrength", settings.aoStrength);
    KeyedF32(s, "aoRadius", settings.aoRadius);
    KeyedF32(s, "aoIntensity", settings.aoIntensity);
    KeyedBool(s, "ssrEnabled", settings.ssrEnabled);
    KeyedF32(s, "ssrIntensity", settings.ssrIntensity);
    KeyedWideEnum(s, "aaMode", settings.aaMode);
    KeyedF32(s, "taaBlendFactor", settings.taaBlendFactor);
    KeyedF32(s, "taaVarianceGamma", settings.taaVarianceGamma);
    KeyedF32(s, "fxaaSubpixel", settings.fxaaSubpixel);
    KeyedBool(s, "autoExposure", settings.autoExposure);
    KeyedF32(s, "autoExposureKey", settings.autoExposureKey);
    KeyedF32(s, "autoExposureSpeed", settings.autoExposureSpeed);
    KeyedF32(s, "autoExposureMinEV", settings.autoExposureMinEV);
    KeyedF32(s, "autoExposureMaxEV", settings.autoExposureMaxEV);
    KeyedRef(s, "gradingLut", settings.gradingLut);
    KeyedF32(s, "gradingIntensity", settings.gradingIntensity);
    KeyedBool(s, "ssgiEnabled", settings.ssgiEnabled);
    KeyedF32(s, "ssgiIntensity", settings.ssgiIntensity);
}

// --- environment ---------------------------------------------------------------------------------

EnvironmentSystem::EnvironmentSystem()
{
    // The settings payload header carries the record's data version.
    RttiRegisterValue_EnvironmentSettings();
}

void EnvironmentSystem::OnUpdate(fs::ScenePhase phase, float dt)
{
    if (phase != fs::ScenePhase::Gameplay)
        return;
    // Before OnSceneCreate has set the scene there is nothing to ask, and time advances.
    if (m_scene && !m_scene->SimulationEnabled())
        return;
    // Must precede the addition: with m_time at 2.0 and dt 0.5, the frame ends with 2.0 as
    // previous and 2.5 as current time.
    m_prevTime = m_time;
    m_time += dt;
}

const core::TypeInfo* EnvironmentSystem::SettingsType() const { return &core::TypeOf<EnvironmentSettings>(); }

void EnvironmentSystem::SerializeSettings(ISerializer& s)
{
    // Writing takes the full current form and does not consult the version.
    if (!IsReadingSettings(s))
    {
        SerializeEnvironmentValues(s, m_settings, true);
        SourceAndProfile(s, m_settings.source, m_settings.profile);
        return;
    }
    const uint32_t version = s.Version();
    // Version 4 reads the values alone, 5 adds the shadow keys, and 6 adds source and profile as
    // well. Whatever a version lacks is left unchanged in the record.
    SerializeEnvironmentValues(s, m_settings, version >= kEnvironmentShadowsVersion);
    if (version >= kEnvironmentProfileVersion)
        SourceAndProfile(s, m_settings.source, m_settings.profile);
}

void EnvironmentSystem::ResolveResources(foundation::resource::ResourceManager& resources)
{
    m_settings.skyTexture.Bind(resources);
    // Bound before Get() is asked for the object. While that answers null, the profile's own
    // texture stays unbound until a later call. None of this depends on the source, so a profile
    // that is named but not followed is bound too.
    m_settings.profile.Bind(resources);
    if (EnvironmentProfile* profile = m_settings.profile.Get())
        profile->settings.skyTexture.Bind(resources);
}

// --- post-processing -----------------------------------------------------------------------------

PostProcessSystem::PostProcessSystem() { RttiRegisterValue_PostProcessSettings(); }

const core::TypeInfo* PostProcessSystem::SettingsType() const { return &core::TypeOf<PostProcessSettings>(); }

void PostProcessSystem::SerializeSettings(ISerializer& s)
{
    SerializePostValues(s, m_settings);
    // Only reading stops early: version 3 ends after ssgiIntensity, while writing always goes on
    // to source and profile.
    if (IsReadingSettings(s) && s.Version() < kPostProfileVersion)
        return;
    SourceAndProfile(s, m_settings.source, m_settings.profile);
}

void PostProcessSystem::ResolveResources(foundation::resource::ResourceManager& resources)
{
    m_settings.gradingLut.Bind(resources);
    m_settings.profile.Bind(resources);
    if (PostProcessProfile* profile = m_settings.profile.Get())
        profile->settings.gradingLut.Bind(resources);
}

// --- "of" references -----------------------------------------------------------------------------

namespace settingsref {

void* ResolveEnvironmentSettings(const core::Variant& reference)
{
    fs::Scene* scene = SceneOfReference(reference);
    EnvironmentSystem* system = scene ? scene->GetSystem<EnvironmentSystem>() : nullptr;
    // While the scene follows a loaded profile this is the profile's own record, so a write
    // through the pointer changes every scene that follows it.
    return system ? &system->Effective() : nullptr;
}

void* ResolvePostProcessSettings(const core::Variant& reference)
{
    fs::Scene* scene = SceneOfReference(reference);
    PostProcessSystem* system = scene ? scene->GetSystem<PostProcessSystem>() : nullptr;
    return system ? &system->Effective() : nullptr;
}

} // namespace settingsref

} // namespace engine::render
