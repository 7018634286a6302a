#pragma once

// The two settings records every scene carries besides its components, and the scene systems that
// own them: EnvironmentSettings (sky, ambient light, image-based lighting strength, the sun's shadow
// reach) in EnvironmentSystem, settings id "environment", and PostProcessSettings (exposure,
// tonemapping, bloom, ambient occlusion, screen-space reflections and GI, anti-aliasing, grading)
// in PostProcessSystem, settings id "postprocess".
//
// A scene uses its own values or follows a shared profile asset: Effective() answers the profile's
// record while the source is Profile and the profile is loaded, and the scene's own record in every
// other case (a missing, loading or mistyped profile falls back without a message). Colours are
// stored sRGB; ranges carried by reflection are editing hints, nothing is clamped.
//
// Stored forms: SerializeEnvironmentValues and SerializePostValues write the values in a fixed key
// order (the binary encoding is keyless); the systems' SerializeSettings add "source" and
// "profile" from environment version 6 and post-process version 4 on, and read the older versions
// (environment 4 without the shadow keys, 5 with them; post-process 3).
//
// Threads: main thread; extraction only reads the effective records.

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/System.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cstdint>

namespace engine::render {

namespace core = foundation::core;
namespace fs = foundation::scene;

using foundation::render::AoMode;
using foundation::render::SkyMode;

enum class SettingsSource : uint8_t
{
    Scene = 0,   // the scene's own values
    Profile = 1, // the values of the profile asset the scene names
};

enum class TonemapOperator : uint32_t
{
    Clamp = 0,
    AgX = 1,
};

enum class AaMode : uint32_t
{
    Off = 0,
    FXAA = 1,
    TAA = 2,
};

class EnvironmentProfile;
class PostProcessProfile;

// Plain values; a copy shares the handles and objects of its references.
struct EnvironmentSettings
{
    core::Color ambientColor{0.349f, 0.381f, 0.437f, 1.0f};
    float ambientIntensity = 0.3f; // flat fill on top of the image-based ambient
    SkyMode skyMode = SkyMode::Procedural;
    float skyIntensity = 1.0f;           // scales the sky and the image-based lighting
    float skyBackgroundIntensity = 0.5f; // the visible backdrop only
    float skyRotation = 0.0f;            // yaw, radians (textured modes)
    foundation::resource::Ref<foundation::texture::Texture> skyTexture; // HDREquirect and Cubemap
    core::Color skyHorizon{0.748f, 0.798f, 0.854f, 1.0f};
    core::Color skyZenith{0.485f, 0.634f, 0.786f, 1.0f}; // also the flat colour of Color mode
    core::Color skyGround{0.547f, 0.547f, 0.547f, 1.0f};
    float sunIntensity = 1.0f;
    float sunAngularSize = 0.5f; // degrees
    float turbidity = 3.0f;      // analytic sky haze, 2 clear to 10 hazy
    float iblDiffuseIntensity = 1.0f;
    float iblSpecularIntensity = 1.0f;
    float shadowDistance = 300.0f;   // how far from the camera the sun's shadows reach
    float shadowCascadeSplit = 0.5f; // 0 even cascades, 1 most of the reach near the camera
    float shadowFadeDistance = 40.0f;
    SettingsSource source = SettingsSource::Scene;
    foundation::resource::Ref<EnvironmentProfile> profile;
};

struct PostProcessSettings
{
    float exposureEV = 0.0f; // stops: the tonemap applies 2^EV
    TonemapOperator tonemapOperator = TonemapOperator::AgX;
    bool bloomEnabled = true;
    float bloomThreshold = 1.0f;
    float bloomKnee = 0.6f;
    float bloomIntensity = 0.05f;
    AoMode aoMode = AoMode::Off;
    float aoStrength = 0.6f;
    float aoRadius = 0.5f;
    float aoIntensity = 1.0f;
    bool ssrEnabled = false;
    float ssrIntensity = 1.0f;
    bool ssgiEnabled = false;
    float ssgiIntensity = 1.0f;
    bool autoExposure = false;
    float autoExposureKey = 0.18f;
    float autoExposureSpeed = 2.0f;
    float autoExposureMinEV = -4.0f;
    float autoExposureMaxEV = 4.0f;
    foundation::resource::Ref<foundation::texture::Texture> gradingLut;
    float gradingIntensity = 1.0f;
    AaMode aaMode = AaMode::Off;
    float taaBlendFactor = 0.97f;
    float taaVarianceGamma = 1.25f;
    float fxaaSubpixel = 0.75f;
    SettingsSource source = SettingsSource::Scene;
    foundation::resource::Ref<PostProcessProfile> profile;
};

// The run-time products of the profile assets: one complete settings record each, shared by every
// scene that follows the profile. Their assets and factories are the profiles module's.
class EnvironmentProfile final : public core::Object
{
public:
    EnvironmentProfile() noexcept;
    ~EnvironmentProfile() override;
    EnvironmentProfile(const EnvironmentProfile&) = delete;
    EnvironmentProfile& operator=(const EnvironmentProfile&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "EnvironmentProfile" in "rtti::engine::render", based on Object, no properties.
    static core::TypeInfo const& StaticType() noexcept;

    EnvironmentSettings settings;
};

class PostProcessProfile final : public core::Object
{
public:
    PostProcessProfile() noexcept;
    ~PostProcessProfile() override;
    PostProcessProfile(const PostProcessProfile&) = delete;
    PostProcessProfile& operator=(const PostProcessProfile&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PostProcessProfile" in "rtti::engine::render", based on Object, no properties.
    static core::TypeInfo const& StaticType() noexcept;

    PostProcessSettings settings;
};

// Whether `record` is the settings record of a live profile object (not a scene's own): the
// reflected "source" and "profile" of a profile's record cannot be written, so a script cannot
// switch a scene back to its own values through a reference that reaches the shared profile.
bool IsProfileSettingsRecord(const void* record) noexcept;

// The values of the records without "source" and "profile", keys in file order. A texture Guid
// read that differs from the held one drops the texture's binding.
void SerializeEnvironmentValues(core::ISerializer& s, EnvironmentSettings& settings, bool includeShadows);
void SerializePostValues(core::ISerializer& s, PostProcessSettings& settings);

// What both settings systems share: the own record, the effective one, and following a profile.
template <typename Settings, typename Profile>
class ProfiledSettingsSystem : public fs::SceneSystem
{
public:
    void* SettingsInstance() override { return &m_settings; }
    const core::TypeInfo* SettingsProfileType() const override { return &Profile::StaticType(); }
    void* EffectiveSettingsInstance() override { return &Effective(); }
    // The profile's Guid while the scene follows a loaded profile, else nil.
    core::Guid SettingsProfile() override
    {
        return FollowedProfile() ? m_settings.profile.AssetGuid() : core::Guid();
    }
    // A nil Guid selects the scene's own values, any other follows that profile (bound by the next
    // ResolveResources; a changed Guid drops the old binding, which named another asset).
    void UseSettingsProfile(const core::Guid& profile) override
    {
        m_settings.source = profile.IsNil() ? SettingsSource::Scene : SettingsSource::Profile;
        if (!(m_settings.profile.AssetGuid() == profile))
        {
            m_settings.profile.SetAssetGuid(profile);
            m_settings.profile.Unbind();
        }
    }
    // The effective values become the scene's own; the source turns Scene and the profile stays named.
    void CopySettingsProfileIntoScene() override
    {
        if (const Profile* profile = FollowedProfile())
        {
            Settings copy = profile->settings;
            copy.profile = m_settings.profile;
            m_settings = static_cast<Settings&&>(copy);
        }
        m_settings.source = SettingsSource::Scene;
    }

    // The loaded profile's record (its directly held object first) while the source is Profile,
    // else the scene's own.
    Settings& Effective() noexcept
    {
        Profile* profile = FollowedProfile();
        return profile ? profile->settings : m_settings;
    }
    const Settings& Effective() const noexcept
    {
        const Profile* profile = FollowedProfile();
        return profile ? profile->settings : m_settings;
    }

protected:
    Profile* FollowedProfile() const noexcept
    {
        return m_settings.source == SettingsSource::Profile ? m_settings.profile.Get() : nullptr;
    }

    Settings m_settings;
};

class EnvironmentSystem final : public ProfiledSettingsSystem<EnvironmentSettings, EnvironmentProfile>
{
public:
    EnvironmentSystem();

    void OnSceneCreate(fs::Scene& scene) override { m_scene = &scene; }
    // The gameplay phase advances the environment time while the scene simulates.
    void OnUpdate(fs::ScenePhase phase, float dt) override;
    const core::TypeInfo* SettingsType() const override;
    core::StringView SettingsId() const override { return u8"environment"; }
    void SerializeSettings(core::ISerializer& serializer) override;
    // The own sky texture, the own profile, then the loaded profile's sky texture.
    void ResolveResources(foundation::resource::ResourceManager& resources) override;

    // Seconds of environment time this frame and the frame before.
    float TimeSeconds() const noexcept { return m_time; }
    float PrevTimeSeconds() const noexcept { return m_prevTime; }
    EnvironmentSettings& Environment() noexcept { return m_settings; }
    const EnvironmentSettings& Environment() const noexcept { return m_settings; }

private:
    fs::Scene* m_scene = nullptr;
    float m_time = 0.0f;
    float m_prevTime = 0.0f;
};

class PostProcessSystem final : public ProfiledSettingsSystem<PostProcessSettings, PostProcessProfile>
{
public:
    PostProcessSystem();

    const core::TypeInfo* SettingsType() const override;
    core::StringView SettingsId() const override { return u8"postprocess"; }
    void SerializeSettings(core::ISerializer& serializer) override;
    // The own grading strip, the own profile, then the loaded profile's grading strip.
    void ResolveResources(foundation::resource::ResourceManager& resources) override;

    PostProcessSettings& Post() noexcept { return m_settings; }
    const PostProcessSettings& Post() const noexcept { return m_settings; }
};

// The resolvers behind the settings records' static "of": the live effective record of the scene
// a resolving Variant names (its context: the scene pointer), found anew at each access; null when
// the scene is gone or has no such system.
namespace settingsref {
void* ResolveEnvironmentSettings(const core::Variant& reference);
void* ResolvePostProcessSettings(const core::Variant& reference);
} // namespace settingsref

// Registration of the settings types, each once per process (RenderDomain.h runs them all).
void RttiRegisterEnum_SkyMode();
void RttiRegisterEnum_SettingsSource();
void RttiRegisterEnum_TonemapOperator();
void RttiRegisterEnum_AaMode();
void RttiRegisterEnum_AoMode();
void RttiRegisterValue_EnvironmentSettings();
void RttiRegisterValue_PostProcessSettings();

} // namespace engine::render
