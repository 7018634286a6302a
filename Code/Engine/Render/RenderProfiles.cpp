/*
 * Turns stored environment and post-process profile payloads into runtime profile objects and
 * publishes the types involved. Both factories share one template: it reads the payload, checks
 * its type, copies the settings and lets a small callback bind the one texture that record refers
 * to. A payload that is absent or of another type, or a failed allocation, ends in a null
 * reference. The registration function makes the source and profile types known and gives the two
 * source types a serializable entry.
 */
#include "Engine/Render/RenderProfiles.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceManager.h"

#include <mutex>

namespace engine::render {

namespace {

// The profile made from a payload of type `Source` (or one derived from it), its texture
// reference bound by `bindTexture`; null for any other payload.
template <typename Profile, typename Source, typename BindTexture>
core::RefPtr<core::Object> MakeProfile(core::IAllocator& allocator, foundation::content::Instance& instance,
                                       BindTexture&& bindTexture)
{
    const core::RefPtr<core::ISerializable> object = instance.ReadObject();
    // Cast yields null for an unrelated type, so the one test below covers both a missing payload
    // and a wrong one.
    const Source* source = object ? core::Cast<Source>(object.Get()) : nullptr;
    if (!source)
        return core::RefPtr<core::Object>();
    core::RefPtr<Profile> profile = core::MakeRef<Profile>(allocator);
    if (!profile)
        return core::RefPtr<core::Object>();
    profile->settings = source->settings;
    // Binds on the new profile's copy; the payload is reached through a const pointer and stays as
    // it was read.
    bindTexture(profile->settings);
    return core::RefPtr<core::Object>(profile);
}

} // namespace

core::TypeInfo const& EnvironmentProfileSource::StaticType() noexcept
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const core::TypeData s_type = core::TypeBuilder<EnvironmentProfileSource>(
        "EnvironmentProfileSource", "rtti::engine::render", core::ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

core::TypeInfo const& PostProcessProfileSource::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<PostProcessProfileSource>(
        "PostProcessProfileSource", "rtti::engine::render", core::ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

core::RefPtr<core::Object> EnvironmentProfileFactory::Create(foundation::resource::ResourceManager& manager,
                                                             foundation::content::Instance& instance)
{
    // The lambda holds manager by reference, which works because MakeProfile runs it before
    // returning and does not keep it.
    return MakeProfile<EnvironmentProfile, EnvironmentProfileSource>(
        m_allocator, instance, [&](EnvironmentSettings& settings) { settings.skyTexture.Bind(manager); });
}

core::RefPtr<core::Object> PostProcessProfileFactory::Create(foundation::resource::ResourceManager& manager,
                                                             foundation::content::Instance& instance)
{
    return MakeProfile<PostProcessProfile, PostProcessProfileSource>(
        m_allocator, instance, [&](PostProcessSettings& settings) { settings.gradingLut.Bind(manager); });
}

void RegisterRenderProfileResources()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::TypeRegistry& types = core::GlobalTypeRegistry();
        types.Register(EnvironmentProfileSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<EnvironmentProfileSource>(core::GlobalSerializableRegistry());
        types.Register(EnvironmentProfile::StaticType(), core::kRuntimeTypeDomain);
        types.Register(PostProcessProfileSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<PostProcessProfileSource>(core::GlobalSerializableRegistry());
        types.Register(PostProcessProfile::StaticType(), core::kRuntimeTypeDomain);
    });
}

} // namespace engine::render
