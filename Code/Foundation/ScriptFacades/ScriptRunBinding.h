// ScriptRunBinding: the per-run record a run's script host publishes on its context as the service
// "script.runtime". The built-in facades find the running game through it on every call: Time reads
// its clock, Random draws from its generator, Entity "send" hands messages to its sink.
//
// Ownership: the host owns the record and keeps it alive for as long as it publishes it; facades
// never keep the pointer beyond one call. Threads: main thread (the current context is per thread).
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"

namespace foundation::resource {
class ResourceManager;
} // namespace foundation::resource

namespace foundation::scene {
class Scene;
} // namespace foundation::scene

namespace foundation::script {

struct ScriptRunBinding
{
    ScriptRunBinding() = default;
    ScriptRunBinding(const ScriptRunBinding&) = delete;
    ScriptRunBinding& operator=(const ScriptRunBinding&) = delete;

    double elapsed = 0.0; // seconds since the context was created
    float delta = 0.0f;   // the last frame's step, seconds
    core::Random random;  // the run's one shared sequence
    // Delivers a script message to an entity of a scene.
    core::Function<void(scene::Scene*, scene::EntityHandle, core::StringView, core::Span<const core::Variant>)>
        sendMessage;
    // The run's resource manager, or null; unset when nobody provides one.
    core::Function<resource::ResourceManager*()> resources;
    // Opaque key of the run: the owning game instance; null for the script subsystem's own host.
    void* run = nullptr;
};

// The name the binding is published under.
inline constexpr const char8_t* kScriptRuntimeService = u8"script.runtime";

// The binding of the script context current on this thread, or null outside a script call or when
// the context publishes none. Looked up anew on every call, so no caller holds a torn-down binding.
ScriptRunBinding* CurrentScriptRunBinding() noexcept;

} // namespace foundation::script
