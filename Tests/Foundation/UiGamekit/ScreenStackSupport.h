// What the screen-stack tests share: a screen that logs its lifecycle hooks into one shared log,
// and a stage of a real UIContext with one 1280 x 720 root and a stack on it, driven frame by frame
// with a simulated clock.
#pragma once

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/InputSupport.h"
#include "Foundation/UiGamekit/ScreenStack.h"

#include <functional>
#include <string>

namespace gamekittest {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace gk = foundation::ui::gamekit;
using uitest::Log;
using uitest::New;

class LogScreen : public gk::UIScreen
{
public:
    LogScreen(Log* log, const char* name) : m_log(log), m_name(name) {}
    void OnEnter() override { Note("Enter"); }
    void OnExit() override { Note("Exit"); }
    void OnShown() override { Note("Shown"); }
    void OnHidden() override { Note("Hidden"); }

private:
    void Note(const char* hook)
    {
        if (m_log)
            m_log->push_back(m_name + "." + hook);
    }
    Log* m_log;
    std::string m_name;
};

// Runs its action once, the next time it is drawn: code that acts inside the drawing phase.
class DrawHook : public ui::View
{
public:
    std::function<void()> action;
    void OnDraw(ui::UIDrawContext&) override
    {
        std::function<void()> run = std::move(action);
        action = nullptr;
        if (run)
            run();
    }
};

// A focusable tab stop named `name`, placed in its group.
inline core::RefPtr<uitest::ProbeView> AddFocusable(ui::ViewGroup& group, Log* log, const char* name, float x, float y)
{
    core::RefPtr<uitest::ProbeView> view = New<uitest::ProbeView>(log, name);
    view->SetName(core::StringView(reinterpret_cast<const char8_t*>(name)));
    view->SetFocusable(true);
    view->SetTabStop(true);
    group.AddView(view.Get(), uitest::Placed(x, y, 200, 40));
    return view;
}

// A button named and labelled `name`, placed in its group.
inline core::RefPtr<ui::Button> AddButton(ui::ViewGroup& group, const char* name, float x, float y)
{
    const core::StringView text(reinterpret_cast<const char8_t*>(name));
    core::RefPtr<ui::Button> button = New<ui::Button>(text);
    button->SetName(text);
    group.AddView(button.Get(), uitest::Placed(x, y, 200, 40));
    return button;
}

struct Stage
{
    static constexpr float kWidth = 1280.0f;
    static constexpr float kHeight = 720.0f;

    Stage() : context(core::DefaultAllocator())
    {
        root = uitest::NewRoot(context, kWidth, kHeight);
        stack.Attach(root.Get());
    }
    ~Stage()
    {
        stack.Clear();
        context.RemoveRootView(root.Get());
    }

    // One whole frame of `dt` seconds: deferred edits and animations, layout, drawing.
    void Frame(float dt)
    {
        context.BeginFrame(dt);
        context.UpdateRootView(root.Get());
        foundation::vg::VGContext vg;
        context.DrawRootView(root.Get(), vg);
    }
    core::RefPtr<LogScreen> Screen(const char* name, gk::ScreenMode mode = gk::ScreenMode::Modal)
    {
        core::RefPtr<LogScreen> screen = New<LogScreen>(&log, name);
        screen->SetMode(mode);
        return screen;
    }
    bool InRoot(const ui::View* view) const noexcept { return view && view->Parent() == root.Get(); }
    ui::FocusManager& Focus() { return *context.GetFocusManager(); }
    ui::InputManager& Input() { return *context.GetInputManager(); }

    Log log;
    ui::UIContext context;
    core::RefPtr<ui::RootView> root;
    gk::ScreenStack stack;
};

} // namespace gamekittest
