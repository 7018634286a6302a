// A full-screen UI screen of a game: a view group whose children each fill it, with a mode that
// says how it covers the screens stacked below it (input, visibility), an enter and an exit
// transition, the name of the view to focus when it becomes the top screen, and the lifecycle
// hooks a ScreenStack calls (ScreenStack.h). A screen draws only its children: it has no
// background of its own.
//
// Screens are reference counted (MakeRef) and held by the stack and the root they are shown in.
// UI thread only.
#pragma once

#include "Foundation/UiCore/Animation.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui::gamekit {

enum class ScreenMode : uint8_t
{
    Overlay = 0, // lets input through to the screens below and hides none of them
    Modal = 1,   // takes the presses on its empty areas
    Opaque = 2,  // takes them too and hides every screen below
};

// Parsed from text by exact, case-sensitive comparison; any other text gives None.
enum class TransitionKind : uint8_t
{
    None = 0,       // anything else
    Fade = 1,       // "fade": opacity 0 to 1, and back
    SlideLeft = 2,  // "slide-left": from +width to 0, and back
    SlideRight = 3, // "slide-right": from -width to 0, and back
    SlideUp = 4,    // "slide-up": from +height to 0, and back
    SlideDown = 5,  // "slide-down": from -height to 0, and back
    Scale = 6,      // "scale": scale 0.9 to 1 with opacity 0 to 1, and back
};

TransitionKind TransitionKindFromString(core::StringView text) noexcept;

struct TransitionDesc
{
    TransitionKind kind = TransitionKind::None;
    // Seconds; 0 or below plays the default 0.2.
    float duration = 0.2f;
    // Null: EaseOutCubic when entering, EaseInCubic when leaving.
    Animation::EasingFunction easing = nullptr;
};

class UIScreen : public ViewGroup
{
public:
    UIScreen() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "UIScreen" in "rtti::ui.gamekit", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // Fills the constraints where they are bounded (a screen fills its root), else the largest
    // child plus the chrome.
    void OnMeasure(const BoxConstraints& constraints) override;
    // Every child that is not Gone gets the whole inner box: children stack, each filling it.
    void OnLayout(float x, float y, float width, float height) override;

    // Lifecycle hooks for derived screens; empty here. OnEnter once when pushed, OnExit once when
    // it leaves the stack's root; OnShown when it becomes the top screen, OnHidden when another
    // is pushed over it.
    virtual void OnEnter() {}
    virtual void OnExit() {}
    virtual void OnShown() {}
    virtual void OnHidden() {}

    ScreenMode Mode() const noexcept { return m_mode; }
    void SetMode(ScreenMode mode) noexcept { m_mode = mode; }
    // "overlay" and "opaque"; any other word is Modal.
    void SetModeFromString(core::StringView text) noexcept;

    const TransitionDesc& InTransition() const noexcept { return m_in; }
    const TransitionDesc& OutTransition() const noexcept { return m_out; }
    void SetInTransition(TransitionDesc desc) noexcept { m_in = desc; }
    void SetOutTransition(TransitionDesc desc) noexcept { m_out = desc; }
    void SetTransition(TransitionDesc desc) noexcept { m_in = m_out = desc; }
    // Only the kind: duration and easing keep their values.
    void SetInTransitionFromString(core::StringView text) noexcept { m_in.kind = TransitionKindFromString(text); }
    void SetOutTransitionFromString(core::StringView text) noexcept { m_out.kind = TransitionKindFromString(text); }
    void SetTransitionFromString(core::StringView text) noexcept
    {
        SetInTransitionFromString(text);
        SetOutTransitionFromString(text);
    }

    core::StringView DefaultFocus() const noexcept { return m_defaultFocus; }
    void SetDefaultFocus(core::StringView name) { m_defaultFocus = core::String(name); }

    // A covering screen: the screens below get no pointer input through its empty areas.
    bool ShieldsInput() const noexcept { return m_mode != ScreenMode::Overlay; }
    bool HidesBelow() const noexcept { return m_mode == ScreenMode::Opaque; }

private:
    ScreenMode m_mode = ScreenMode::Modal;
    TransitionDesc m_in;
    TransitionDesc m_out;
    core::String m_defaultFocus;
};

} // namespace foundation::ui::gamekit
