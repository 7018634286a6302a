/*
 * Answers an inner application's host calls: requests for windows are turned away, and an exit
 * request goes to the stored handler or, without one, to the log, so neither reaches the outer
 * host.
 */
#include "Foundation/RuntimeClient/EmbeddedHost.h"

#include "Foundation/Core/Log.h"

namespace foundation::runtime {

EmbeddedApplicationHost::EmbeddedApplicationHost(IApplicationHost& outer, Context& context) noexcept
    : m_outer(&outer), m_context(&context)
{
}

void EmbeddedApplicationHost::SetExitHandler(ExitHandler handler)
{
    m_exitHandler = std::move(handler);
}

graphics::RenderWindow* EmbeddedApplicationHost::OpenWindow(const shell::WindowSettings&,
                                                            const graphics::RenderWindowDesc&)
{
    core::Logf(core::LogLevel::Warning, u8"Runtime", u8"embedded app requested an OS window - refused");
    return nullptr;
}

// OpenWindow and MainRenderWindow both give null, so this host has handed out no window to close.
void EmbeddedApplicationHost::CloseWindow(graphics::RenderWindow*) {}

void EmbeddedApplicationHost::RequestExit(int code)
{
    if (m_exitHandler)
        m_exitHandler(code);
    else
        core::Logf(core::LogLevel::Warning, u8"Runtime", u8"embedded app requested exit({}) - no handler", code);
}

} // namespace foundation::runtime
