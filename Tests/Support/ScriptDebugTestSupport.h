// Shared by the script debugger tests of both backends: a listener that records the states it is
// told, and a reflected struct with plain and nested members to capture.
#pragma once

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Script/ScriptDelegate.h"

#include <cstdint>
#include <vector>

namespace debug_test {

struct Inner
{
    float depth = 0.0f;
};

struct Probe
{
    float x = 1.5f;
    int32_t count = 3;
    Inner inner;
};

// "DebugProbe" (x, count and the nested inner) and "DebugInner", made once.
inline foundation::core::TypeInfo const& ProbeType()
{
    namespace core = foundation::core;
    static const core::TypeData s_inner =
        core::TypeBuilder<Inner>("DebugInner", "debug_test").Property<&Inner::depth>("depth").BuildInPlace();
    static const core::TypeData s_probe = core::TypeBuilder<Probe>("DebugProbe", "debug_test")
                                              .Property<&Probe::x>("x")
                                              .Property<&Probe::count>("count")
                                              .Nested<&Probe::inner>("inner")
                                              .Constructor<>()
                                              .BuildInPlace();
    (void)s_inner;
    (void)s_probe;
    return core::TypeOf<Probe>();
}

class RecordingListener final : public foundation::script::IScriptDebuggerListener
{
public:
    using State = foundation::script::ScriptDebuggerState;
    void OnDebuggerStateChanged(State state) override { states.push_back(state); }
    // The states told since the last call.
    std::vector<State> Take()
    {
        std::vector<State> taken = states;
        states.clear();
        return taken;
    }
    std::vector<State> states;
};

} // namespace debug_test
