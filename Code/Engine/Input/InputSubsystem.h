// InputSubsystem: the application's owner of input. It wraps the shell's input manager in a
// ShellInputSource, can be pointed at another source (the fitted source while a fixed render
// resolution is set), advances its ActionRuntime every frame and publishes that runtime to scripts
// as "input.runtime". The game UI reads the active source, the bound scene key and the
// unbound-scene policy, and sets the runtime's consumption mask.
//
// Ownership: the shell's input manager and an active provider belong to others and must outlive
// their use here (an owner unbinds its provider before destroying it).
// Threads: main thread.
#pragma once

#include "Foundation/Input/ActionRuntime.h"
#include "Foundation/Runtime/Subsystem.h"

namespace foundation::script {
class IScriptContext;
}

namespace engine::input {

using foundation::input::ActionRuntime;
using foundation::input::IInputSourceProvider;
using foundation::input::InputMap;

// What readers do with the scenes while no scene key is bound: Deliver (0) gives every scene input,
// any other value none. A bound key always names the one scene that receives input.
enum class UnboundInputScenePolicy : uint32_t
{
    Deliver = 0,
    Withhold = 1,
};

class InputSubsystem final : public foundation::runtime::Subsystem
{
public:
    explicit InputSubsystem(foundation::shell::IInputManager* input);

    ActionRuntime& Runtime() noexcept { return m_runtime; }
    IInputSourceProvider& ShellSource() noexcept { return m_shellSource; }
    void SetMap(const InputMap& map) { m_runtime.SetMap(map); }

    // The key is kept only together with a provider.
    void SetSourceProvider(IInputSourceProvider* provider, const void* key) noexcept;
    void ClearSourceProviderIf(const IInputSourceProvider* provider) noexcept;
    // The active provider, else the shell source.
    IInputSourceProvider& ActiveSource() noexcept;
    const void* BoundSceneKey() const noexcept { return m_boundKey; }
    void SetUnboundScenePolicy(UnboundInputScenePolicy policy) noexcept { m_policy = policy; }
    UnboundInputScenePolicy UnboundScenePolicy() const noexcept { return m_policy; }

    // Publishes the runtime as "input.runtime" on `context`.
    void ExposeToScript(foundation::script::IScriptContext& context);

    // Takes the context's time scale, then evaluates the actions from the active source.
    void Update(float dt) override;

private:
    foundation::input::ShellInputSource m_shellSource;
    IInputSourceProvider* m_active = nullptr;
    const void* m_boundKey = nullptr;
    UnboundInputScenePolicy m_policy = UnboundInputScenePolicy::Deliver;
    ActionRuntime m_runtime;
};

} // namespace engine::input
