/*
 * Carries out script requests on an entity's audio source by passing them to the scene's
 * AudioSceneSystem. A playback call resolves the system first and the component second, and acts
 * only when both are found. Changing the clip works on the component alone and takes its resources
 * from the script run in progress. The last function describes the class to reflection.
 */
#include "Engine/Audio/SceneAudio.h"

#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

namespace engine::audio {

namespace fs = foundation::scene;

AudioSceneSystem* SceneAudio::System() const noexcept
{
    // The serial is checked before the pointer is followed: `scene` may point at a destroyed
    // scene, and IsLive keeps GetSystem from being called on it.
    return fs::Scene::IsLive(scene, serial) ? scene->GetSystem<AudioSceneSystem>() : nullptr;
}

AudioSourceComponent* SceneAudio::Source(Entity entity) const
{
    // An entity value of another scene may carry a handle that names an unrelated entity here.
    if (!fs::Scene::IsLive(scene, serial) || entity.LiveScene() != scene)
        return nullptr;
    auto* sources = scene->GetSystem<AudioSourceManager>();
    return sources ? sources->Get(entity.Handle()) : nullptr;
}

void SceneAudio::play(Entity entity) const
{
    AudioSceneSystem* system = System();
    // Without a system the component is not even looked up. The result of PlayComponent is
    // dropped, as play gives the script no answer.
    if (AudioSourceComponent* source = system ? Source(entity) : nullptr)
        (void)system->PlayComponent(*source, entity.Handle());
}

void SceneAudio::stop(Entity entity) const
{
    AudioSceneSystem* system = System();
    if (AudioSourceComponent* source = system ? Source(entity) : nullptr)
        system->Stop(*source);
}

void SceneAudio::pause(Entity entity, bool paused) const
{
    AudioSceneSystem* system = System();
    if (AudioSourceComponent* source = system ? Source(entity) : nullptr)
        system->SetPaused(*source, paused);
}

bool SceneAudio::isPlaying(Entity entity) const
{
    AudioSceneSystem* system = System();
    const AudioSourceComponent* source = system ? Source(entity) : nullptr;
    return source && system->IsPlaying(*source);
}

void SceneAudio::setVolume(Entity entity, float volume, float seconds) const
{
    AudioSceneSystem* system = System();
    if (AudioSourceComponent* source = system ? Source(entity) : nullptr)
        system->SetVolume(*source, volume, seconds);
}

void SceneAudio::setPitch(Entity entity, float pitch, float seconds) const
{
    AudioSceneSystem* system = System();
    if (AudioSourceComponent* source = system ? Source(entity) : nullptr)
        system->SetPitch(*source, pitch, seconds);
}

void SceneAudio::setClip(Entity entity, const foundation::core::Guid& resourceId) const
{
    // No audio system is asked for, so the clip can be changed in a scene that has a source
    // manager but no AudioSceneSystem.
    AudioSourceComponent* source = Source(entity);
    if (!source)
        return;
    // As a record read does: a different id lets go of the clip the old one bound.
    if (!(resourceId == source->clip.AssetGuid()))
    {
        source->clip.SetAssetGuid(resourceId);
        // Were the old handle kept, the test below would take the clip for bound and return before
        // the new id is bound.
        source->clip.Unbind();
    }
    // Setting the same id again while its handle is held ends here. Without a handle it goes on,
    // so a repeated call can bind a clip for which an earlier call found no resource manager.
    if (resourceId.IsNil() || source->clip.Handle())
        return;
    // Outside a script run, or when the run offers no resources, the id stays set and the clip
    // stays unbound.
    foundation::script::ScriptRunBinding* run = foundation::script::CurrentScriptRunBinding();
    foundation::resource::ResourceManager* resources = run && run->resources ? run->resources() : nullptr;
    if (resources)
        source->clip.Bind(*resources);
}

foundation::core::TypeInfo const& RttiRegisterValue_SceneAudio() noexcept
{
    using S = SceneAudio;
    // The build is the initialiser of a local static, so later calls skip it. Parameter names
    // follow the order of the C++ parameters.
    static const foundation::core::TypeData s_type = foundation::core::TypeBuilder<S>("SceneAudio", "rtti::engine::audio")
                                                         .Constructor<>()
                                                         .Method<&S::play>("play", {"entity"})
                                                         .Method<&S::stop>("stop", {"entity"})
                                                         .Method<&S::pause>("pause", {"entity", "paused"})
                                                         .Method<&S::isPlaying>("isPlaying", {"entity"})
                                                         .Method<&S::setVolume>("setVolume", {"entity", "volume", "seconds"})
                                                         .Method<&S::setPitch>("setPitch", {"entity", "pitch", "seconds"})
                                                         .Method<&S::setClip>("setClip", {"entity", "resourceId"})
                                                         .Method<&S::of>("of", {"scene"})
                                                         .BuildInPlace();
    (void)s_type;
    return foundation::core::TypeOf<SceneAudio>();
}

} // namespace engine::audio
