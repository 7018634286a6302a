// ScriptComponent: the script behaviours of one entity, an ordered list of ScriptBehavior records,
// each naming a script class asset with its enabled flag, its update interval and its property
// overrides; and ScriptComponentManager, which stores them and reads and writes them in scene
// streams under the record "script" (data version 1, key "behaviors").
//
// The first four fields of a behaviour are stored; the rest is the run-time state the scene's
// ScriptSceneSystem keeps (the live script object and the lifecycle flags) and is never stored.
// Stored counts are outside input: a "behaviors" or "overrides" count the bytes left cannot hold
// fails the read before anything is allocated for it.
//
// Ownership: a behaviour owns one reference to its instance and its overrides; the class pointer
// is borrowed (the run host holds every class it loaded). Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <cstdint>

namespace engine::script {

namespace core = foundation::core;
using foundation::script::ScriptClass;
using foundation::script::ScriptObject;
using foundation::script::ScriptPropertyValue;

class ScriptSceneSystem;

struct ScriptPropertyOverride
{
    uint64_t nameHash = 0; // the hash the class declares for the property
    ScriptPropertyValue value;
};

// Over one list of overrides, shared by behaviours and level scripts: the first override with the
// hash, or null; over the first one with the hash, else appended; the first one with the hash
// removed, the others kept in order.
const ScriptPropertyOverride* FindOverrideIn(const core::Array<ScriptPropertyOverride>& overrides,
                                             uint64_t nameHash) noexcept;
void SetOverrideIn(core::Array<ScriptPropertyOverride>& overrides, uint64_t nameHash, const ScriptPropertyValue& value);
void RemoveOverrideIn(core::Array<ScriptPropertyOverride>& overrides, uint64_t nameHash);

struct ScriptBehavior
{
    // Stored.
    foundation::resource::Ref<ScriptClass> script;
    bool enabled = true;
    float updateInterval = 0.0f; // seconds; above 0 throttles "onUpdate"
    core::Array<ScriptPropertyOverride> overrides;

    // Run time only.
    core::RefPtr<ScriptObject> instance;
    const ScriptClass* instanceClass = nullptr; // also set, without an instance, for an unnamed class
    bool startCalled = false;
    bool enableCalled = false;
    bool inactiveHandled = false;
    bool faulted = false;
    float accumulated = 0.0f; // seconds gathered towards the next throttled "onUpdate"

    // The first override with the hash, or null.
    const ScriptPropertyOverride* FindOverride(uint64_t nameHash) const noexcept;
    // Over the first override with the hash, else appended.
    void SetOverride(uint64_t nameHash, const ScriptPropertyValue& value);
    // The first override with the hash; the others keep their order.
    void RemoveOverride(uint64_t nameHash);
};

struct ScriptComponent
{
    core::Array<ScriptBehavior> behaviors;
};

// The keys "script", "enabled", "updateInterval" and "overrides", without an object around them.
void Serialize(core::ISerializer& s, ScriptBehavior& behavior);
// The key "behaviors" and its array; reading replaces the list.
void Serialize(core::ISerializer& s, ScriptComponent& component);
// An override list as behaviours store it (a counted array of {"nameHash", "value"}).
void SerializeOverrides(core::ISerializer& s, core::Array<ScriptPropertyOverride>& overrides);
// Binds every behaviour's class asset that has a Guid (asynchronously while the manager's
// asynchronous binds are on).
void ResolveResources(foundation::resource::ResourceManager& resources, ScriptComponent& component);

// Bytes one stored element takes at least in the binary encoding: what a count is checked against.
inline constexpr uint64_t kMinStoredBehaviorBytes = 16 + 1 + 4 + 4; // Guid, bool, f32, override count
inline constexpr uint64_t kMinStoredOverrideBytes = 8 + 1;          // hash, value kind

class ScriptComponentManager final : public foundation::scene::SerializableComponentManager<ScriptComponent>
{
public:
    ScriptComponentManager();

    void SetScriptSystem(ScriptSceneSystem* system) noexcept { m_scriptSystem = system; }
    ScriptSceneSystem* ScriptSystem() const noexcept { return m_scriptSystem; }

    // The components in store order, for the scene's behaviour system.
    core::Span<ScriptComponent> Components() noexcept
    {
        return core::Span<ScriptComponent>(m_components.Data(), m_components.Size());
    }

protected:
    // Stops the behaviours through the script system ("onDestroy" where due); without one only
    // releases the instances.
    void OnComponentDestroyed(ScriptComponent& component, foundation::scene::EntityHandle entity) override;

private:
    ScriptSceneSystem* m_scriptSystem = nullptr;
};

// "ScriptComponent" in "rtti::engine::script", data version 1; built once per process.
core::TypeInfo const& RttiRegisterValue_ScriptComponent() noexcept;
// Registers this and the level-script settings' record with the global type registry; once per
// process.
void RegisterScriptComponentReflection();

} // namespace engine::script
