// The script facades "run" (Run) and RunEvents, and RunScriptBinding, the record of callable slots
// behind them.
//
// Run holds nothing: each static method reaches the running game through the current script
// context's service "run.runtime" (a RunScriptBinding the application fills for each game
// instance) and answers its fallback without a context, without the service or with an empty
// slot. RunEvents publishes named game events on the instance's event bus; the topic is the
// FNV-1a hash of the name, which subscribers know.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstdint>

namespace engine::runtime {

struct RunScriptBinding
{
    RunScriptBinding() = default;
    RunScriptBinding(const RunScriptBinding&) = delete;
    RunScriptBinding& operator=(const RunScriptBinding&) = delete;

    foundation::core::Function<int32_t(const foundation::core::Guid&)> loadSceneAsync;
    foundation::core::Function<double(int32_t)> loadProgress;
    foundation::core::Function<bool(int32_t)> loadComplete;
    foundation::core::Function<bool(int32_t)> loadFailed;
    foundation::core::Function<bool(const foundation::core::Guid&)> loadScene;
    foundation::core::Function<bool()> sceneReady;
    foundation::core::Function<foundation::scene::Scene*()> currentScene;
    foundation::core::Function<void(int32_t)> requestExit;
    foundation::core::Function<void(float)> setTimeScale;
    foundation::core::Function<float()> timeScale;
    float realDeltaTime = 0.0f;
    double realTime = 0.0;
    foundation::messaging::EventBus* events = nullptr;
};

class RunEvents
{
public:
    RunEvents() = default;
    explicit RunEvents(foundation::messaging::EventBus* bus) noexcept : m_bus(bus) {}

    void emit(const foundation::core::String& name) const;
    void emit(const foundation::core::String& name, const foundation::core::Variant& payload) const;

    foundation::messaging::EventBus* Bus() const noexcept { return m_bus; }

private:
    foundation::messaging::EventBus* m_bus = nullptr;
};

// "RunEvents" in "rtti::engine::runtime", a value type; built once.
foundation::core::TypeInfo const& RttiRegisterValue_RunEvents() noexcept;

class Run final : public foundation::core::Object
{
public:
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Run" in "rtti::engine::runtime", base Object, attribute "scriptName" = "run".
    static foundation::core::TypeInfo const& StaticType() noexcept;

    // The current script context's "run.runtime", or null.
    static RunScriptBinding* Resolve() noexcept;

    static RunEvents events();
    static int32_t loadSceneAsync(const foundation::core::Guid& scene);
    static double loadProgress(int32_t id);
    static bool loadComplete(int32_t id);
    static bool loadFailed(int32_t id);
    static bool loadScene(const foundation::core::Guid& scene);
    static bool sceneReady();
    // The run's current scene; a Scene of no scene outside a run.
    static foundation::script::Scene currentScene();
    static void requestExit();
    static void requestExitWithCode(int32_t code);
    static void setTimeScale(float scale);
    static float timeScale();
    static float realDeltaTime();
    static double realTime();
};

// RunEvents and Run in the run-time domain, and "run" as a global facade; once per process.
void RegisterRunScriptFacade();

} // namespace engine::runtime
