#pragma once

// SceneAudio: the script value through which games drive the audio sources of one scene: play,
// stop, pause and retune an entity's AudioSourceComponent, ask whether it plays, or point its clip
// at another asset. It keeps nothing but its scene, named by pointer and serial; every call first
// checks that the scene is alive and still the one the value was made for, then looks the scene's
// audio system and source manager up afresh. A gone scene, a missing system, manager or component,
// or an entity value of another scene makes the call do nothing (isPlaying answers false); nothing
// here logs.
//
// Threads: main thread, from script code.

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstdint>

namespace engine::audio {

class AudioSceneSystem;
struct AudioSourceComponent;

class SceneAudio
{
public:
    using Entity = foundation::script::Entity;

    constexpr SceneAudio() noexcept = default;
    constexpr SceneAudio(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    void play(Entity entity) const;
    void stop(Entity entity) const;
    void pause(Entity entity, bool paused) const;
    bool isPlaying(Entity entity) const;
    void setVolume(Entity entity, float volume, float seconds) const;
    void setPitch(Entity entity, float pitch, float seconds) const;
    // A new asset id releases what the clip reference held (so what plays is what a save writes)
    // and binds the id through the calling script's resources; the nil id leaves the source
    // without a clip.
    void setClip(Entity entity, const foundation::core::Guid& resourceId) const;

    static SceneAudio of(foundation::script::Scene scene) noexcept { return SceneAudio(scene.scene, scene.serial); }

    // The live scene's audio system, or null.
    AudioSceneSystem* System() const noexcept;

    foundation::scene::Scene* scene = nullptr;
    uint64_t serial = 0;

private:
    // The source of an entity of this live scene, or null.
    AudioSourceComponent* Source(Entity entity) const;
};

// The record of SceneAudio, built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_SceneAudio() noexcept;

} // namespace engine::audio
