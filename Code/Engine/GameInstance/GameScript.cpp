// The game script's life: start, per-frame tick, faults, event delivery and stop.
#include "Engine/GameInstance/GameInstance.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/FrameTime.h"
#include "Foundation/Shell/Shell.h"

namespace engine::runtime {

using namespace foundation;
namespace fscript = foundation::script;

namespace {

constexpr const char8_t* kCategory = u8"App";
// The fixed step the game script's frame time record carries.
constexpr float kScriptFixedStep = 1.0f / 60.0f;

} // namespace

bool GameInstance::StartScript(core::StringView source, core::StringView sourceName)
{
    return StartScript(source, sourceName, core::Span<const core::String>());
}

bool GameInstance::StartScript(const fscript::ScriptClass& scriptClass)
{
    return StartScript(scriptClass.source.GetView(), scriptClass.sourceName.GetView(),
                       core::Span<const core::String>(scriptClass.handlers));
}

bool GameInstance::StartScript(core::StringView source, core::StringView sourceName,
                               core::Span<const core::String> handlers)
{
    StopScript();
    m_fault = core::String();
    m_host.SetExternalErrorSink(m_errorHandler);

    // The name is outside text (a project's asset); every line and fault quotes it escaped.
    const core::String name = core::EscapeForLog(sourceName);
    fscript::IScriptContext* context = m_host.EnsureContextForFile(sourceName);
    if (!context)
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"no script backend for '{}'", name);
        m_fault = core::Format(u8"no script backend runs '{}'", name);
        return false;
    }

    m_context = core::RefPtr<fscript::IScriptContext>(context);
    m_host.SetGameScriptHold(true);
    m_network.InstallScriptBinding(context);
    InstallRunServices(*context);

    m_scriptRan = true;
    const core::Status loaded = context->Load(source, sourceName);
    m_host.NoteExternalLoad();
    if (!loaded.IsOk())
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"game script '{}' failed to compile", name);
        StopScript();
        const core::String why = m_host.TakeLastError();
        m_fault = why.IsEmpty() ? core::Format(u8"the game script '{}' did not compile", name)
                                : core::Format(u8"the game script '{}' did not compile: {}", name, why);
        return false;
    }

    return LaunchGame(name.GetView(), handlers);
}

bool GameInstance::LaunchGame(core::StringView name, core::Span<const core::String> handlers)
{
    m_startPending = false;
    m_game = m_context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    if (!m_game && m_host.IsDebugPaused())
    {
        // A stop in the constructor is no fault: the start is taken up again after the resume.
        m_startPending = true;
        m_pendingName = core::String(name);
        m_pendingHandlers.Clear();
        for (const core::String& handler : handlers)
            m_pendingHandlers.PushBack(handler);
        return true;
    }
    if (!m_game)
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"game script '{}' has no `Game` class (construct new())", name);
        StopScript();
        m_fault = core::Format(u8"the game script '{}' did not instantiate (log_read, category Script, has why)", name);
        return false;
    }

    m_subscriptions.Bind(&m_runEvents, [this](core::StringView event, const core::Variant& payload) {
        DispatchGameEvent(event, payload);
    });
    m_subscriptions.EnsureFor(handlers);

    (void)m_game->Invoke(u8"launch", core::Span<const core::Variant>());
    core::Logf(core::LogLevel::Info, kCategory, u8"game script '{}' launched", name);
    return true;
}

void GameInstance::StopScript()
{
    m_startPending = false;
    m_subscriptions.Clear();
    if (m_game)
    {
        // "exit" may stop the game itself; the object goes only after the call returns.
        core::RefPtr<fscript::ScriptObject> game = m_game;
        (void)game->Invoke(u8"exit", core::Span<const core::Variant>());
        m_game = nullptr;
    }
    m_context = nullptr;
    m_host.SetGameScriptHold(false);
    m_host.SetExternalErrorSink(nullptr);
    // Deliberately not the plain order "stop the script, then its networking": StartScript stops
    // whatever script came before, and on the first start there is none, so stopping networking
    // there would close the server the application's network start-up opened before the first
    // script, and the scene would run without a socket. Networking goes only with a script whose
    // code ran (it may have started or joined with the Net facade, or registered handlers that
    // call into it).
    if (m_scriptRan)
        m_network.StopNetworking();
    m_scriptRan = false;
    if (m_saves.HasChanges())
        (void)m_saves.Flush();
    if (m_inputSource)
    {
        for (int32_t pad = 0; pad < m_inputSource->GamepadCount(); ++pad)
            if (shell::IGamepad* gamepad = m_inputSource->Gamepad(pad))
                gamepad->SetRumble(0.0f, 0.0f, 0);
    }
}

void GameInstance::DriveRunHost(float dt)
{
    engine::script::ScriptRunBinding& binding = m_host.Binding();
    binding.elapsed += double(dt);
    binding.delta = dt;
    if (fscript::IScriptManager* manager = m_host.Manager())
        manager->CollectGarbage();
}

void GameInstance::TickScript(float dt, float contextTimeScale)
{
    if (m_host.IsDebugPaused())
        return;
    if (m_startPending && m_context)
    {
        const core::String name = m_pendingName;
        const core::Array<core::String> handlers = m_pendingHandlers;
        if (!LaunchGame(name.GetView(), core::Span<const core::String>(handlers.Data(), handlers.Size())) ||
            m_startPending)
            return;
    }
    m_runTime += double(dt);
    m_binding.realDeltaTime = dt;
    m_binding.realTime = m_runTime;
    if (!m_game)
        return;
    const float sceneScale = m_current ? m_current->TimeScale() : 1.0f;
    const scene::FrameTime frame(dt, contextTimeScale, m_instanceTimeScale, sceneScale, kScriptFixedStep);
    const core::Variant argument = core::Variant::From(frame.SceneDt());
    core::RefPtr<fscript::ScriptObject> game = m_game;
    const auto result = game->Invoke(u8"update", core::Span<const core::Variant>(&argument, 1));
    if (!result.HasValue() && !m_host.IsDebugPaused())
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"game script update() faulted - stopping script");
        FaultScript(u8"update");
    }
}

void GameInstance::FaultScript(core::StringView where)
{
    m_game = nullptr;
    const core::String why = m_host.TakeLastError();
    m_fault = why.IsEmpty() ? core::Format(u8"faulted in {}", where) : core::Format(u8"faulted in {}: {}", where, why);
}

void GameInstance::DispatchGameEvent(core::StringView name, const core::Variant& payload)
{
    if (!m_game)
        return;
    core::String handler(u8"on");
    handler.Append(name);
    const core::Variant argument = payload;
    const core::Span<const core::Variant> arguments =
        payload.IsEmpty() ? core::Span<const core::Variant>() : core::Span<const core::Variant>(&argument, 1);
    core::RefPtr<fscript::ScriptObject> game = m_game;
    const auto result = game->Invoke(handler.GetView(), arguments);
    if (!result.HasValue() && !m_host.IsDebugPaused())
    {
        const core::String escaped = core::EscapeForLog(handler.GetView());
        core::Logf(core::LogLevel::Error, kCategory, u8"game script event handler {} faulted - stopping script",
                   escaped);
        FaultScript(handler.GetView());
    }
}

void GameInstance::InstallRunServices(fscript::IScriptContext& context)
{
    m_binding.events = &m_runEvents;
    context.SetService(u8"run.runtime", &m_binding);
    context.SetService(u8"input.runtime", &m_input);
    context.SetService(u8"run.save", &m_saves);
}

core::Result<core::Variant, core::ErrorCode> GameInstance::GetScriptProperty(core::StringView name)
{
    if (!m_game)
        return core::ErrorCode::NotFound;
    return m_game->GetProperty(name);
}

} // namespace engine::runtime
