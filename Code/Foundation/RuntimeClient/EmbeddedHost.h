// EmbeddedApplicationHost: the host an application sees when it runs inside another host's
// application (an editor's play view, a game within a game). It lends the outer host's shell and
// graphics device, gives the inner application a context of its own, refuses OS windows and
// hands exit requests to a handler instead of ending the process's loop.
//
// It owns only the handler; the outer host and the context must outlive it. Main thread only.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/RuntimeClient/App.h"

namespace foundation::runtime {

class EmbeddedApplicationHost final : public IApplicationHost
{
public:
    using ExitHandler = core::Function<void(int)>;

    EmbeddedApplicationHost(IApplicationHost& outer, Context& context) noexcept;

    // Replaces (and destroys) the previous handler; an empty one removes it.
    void SetExitHandler(ExitHandler handler);

    Context& Ctx() override { return *m_context; }
    shell::IShell* Shell() override { return m_outer->Shell(); }
    graphics::GraphicsDevice* Graphics() override { return m_outer->Graphics(); }
    // Always null: the embedded application draws where its outer application lets it.
    graphics::RenderWindow* MainRenderWindow() override { return nullptr; }
    // Refused with a Warning in category "Runtime"; null.
    graphics::RenderWindow* OpenWindow(const shell::WindowSettings& settings,
                                       const graphics::RenderWindowDesc& desc) override;
    // Nothing.
    void CloseWindow(graphics::RenderWindow* window) override;
    // Calls the handler with the code; without one, a Warning in category "Runtime".
    void RequestExit(int code) override;

private:
    IApplicationHost* m_outer;
    Context* m_context;
    ExitHandler m_exitHandler;
};

} // namespace foundation::runtime
