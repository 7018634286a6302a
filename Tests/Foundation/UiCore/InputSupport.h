// Views the routing, focus and shortcut tests share: a probe that logs every input and focus call
// it receives (with the phase and the point it was given) into one shared log and can take any of
// them.
#pragma once

#include "UiTreeSupport.h"

#include "Foundation/UiCore/InputManager.h"

#include <cstdio>
#include <string>
#include <vector>

namespace uitest {

using Log = std::vector<std::string>;

inline const char* PhaseName(ui::EventPhase phase)
{
    switch (phase)
    {
    case ui::EventPhase::Capture: return "C";
    case ui::EventPhase::Target: return "T";
    default: return "B";
    }
}

// Logs "name.Call@phase(x,y)" lines; takes (sets handled on) the call named in `takes`.
template <typename Base>
class Probe : public Base
{
public:
    Probe(Log* log, const char* name) : m_log(log), m_name(name) {}

    std::string takes;
    // Stops logging (a log line allocates), for tests that count allocations.
    void Mute() noexcept { m_log = nullptr; }

    void OnMouseDown(ui::MouseEventArgs& e) override { Mouse("Down", e); }
    void OnMouseUp(ui::MouseEventArgs& e) override { Mouse("Up", e); }
    void OnMouseMove(ui::MouseEventArgs& e) override { Mouse("Move", e); }
    void OnMouseDownCapture(ui::MouseEventArgs& e) override { Mouse("DownCapture", e); }
    void OnMouseUpCapture(ui::MouseEventArgs& e) override { Mouse("UpCapture", e); }
    void OnMouseWheel(ui::MouseWheelEventArgs& e) override { Other("Wheel", e); }
    void OnMouseWheelCapture(ui::MouseWheelEventArgs& e) override { Other("WheelCapture", e); }
    void OnKeyDown(ui::KeyEventArgs& e) override { Other("KeyDown", e); }
    void OnKeyDownCapture(ui::KeyEventArgs& e) override { Other("KeyDownCapture", e); }
    void OnKeyUp(ui::KeyEventArgs& e) override { Other("KeyUp", e); }
    void OnKeyUpCapture(ui::KeyEventArgs& e) override { Other("KeyUpCapture", e); }
    void OnTextInput(ui::TextInputEventArgs& e) override { Other("Text", e); }
    void OnTextInputCapture(ui::TextInputEventArgs& e) override { Other("TextCapture", e); }
    void OnMouseEnter() override { Plain("Enter"); }
    void OnMouseLeave() override { Plain("Leave"); }
    void OnFocusGained() override { Plain("Gained"); }
    void OnFocusLost() override { Plain("Lost"); }
    void OnActivate() override { Plain("Activate"); }

private:
    void Plain(const char* call)
    {
        if (m_log)
            m_log->push_back(m_name + "." + call);
    }
    void Mouse(const char* call, ui::MouseEventArgs& e)
    {
        char point[48];
        std::snprintf(point, sizeof point, "(%g,%g)", double(e.x), double(e.y));
        if (m_log)
            m_log->push_back(m_name + "." + call + "@" + PhaseName(e.phase) + point);
        e.handled = e.handled || takes == call;
    }
    template <typename Args>
    void Other(const char* call, Args& e)
    {
        if (m_log)
            m_log->push_back(m_name + "." + call + "@" + PhaseName(e.phase));
        e.handled = e.handled || takes == call;
    }

    Log* m_log;
    std::string m_name;
};

using ProbeView = Probe<ui::View>;
using ProbeGroup = Probe<ui::ViewGroup>;

} // namespace uitest
