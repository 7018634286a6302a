// The game instance's own input actions and the optional input trace.
#include "Engine/GameInstance/GameInstance.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Shell/Shell.h"

#include <mutex>

namespace engine::runtime {

using namespace foundation;

namespace {

// Read once per process: changing the variable later changes nothing.
bool InputTraceEnabled()
{
    static std::once_flag s_once;
    static bool s_enabled = false;
    std::call_once(s_once, [] {
        char buffer[1024];
        s_enabled = core::sys::GetEnvironmentVariable("ENV_INPUT_TRACE", buffer, sizeof(buffer)) != 0;
    });
    return s_enabled;
}

constexpr uint64_t kTraceEveryFrames = 30;

} // namespace

void GameInstance::DriveInput(float dt, float timeScale)
{
    if (!m_inputSource)
        return;
    m_input.SetTimeScale(timeScale);
    m_input.Update(*m_inputSource, dt);
    TraceInput();
}

void GameInstance::TraceInput()
{
    if (!InputTraceEnabled() || !m_inputSource || m_input.Frame() % kTraceEveryFrames != 0)
        return;
    const int32_t count = m_inputSource->GamepadCount();
    core::String line = core::Format(u8"InputTrace: frame {} pads {}", m_input.Frame(), count);
    for (int32_t i = 0; i < count; ++i)
    {
        shell::IGamepad* pad = m_inputSource->Gamepad(i);
        if (!pad)
            continue;
        // A device name is outside text: it must not forge a log line.
        line.Append(core::Format(u8" [{} '{}' connected {} left ({},{}) south {}]", pad->Index(),
                                 core::EscapeForLog(pad->Name()), pad->Connected(),
                                 pad->Axis(shell::GamepadAxis(0)), pad->Axis(shell::GamepadAxis(1)),
                                 pad->IsButtonDown(shell::GamepadButton(0))));
    }
    line.Append(u8" | ");
    core::String summary;
    m_input.AppendStateSummary(summary);
    line.Append(summary.GetView());
    core::Logf(core::LogLevel::Info, u8"Input", u8"{}", line);
}

} // namespace engine::runtime
