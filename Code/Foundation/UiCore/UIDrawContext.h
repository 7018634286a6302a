// The drawing context of one pass over one view tree: the vector context the views draw into, the
// root's DPI scale, the font service, the debug-overlay switches and the draw blend that
// cross-fades style changes. Made by UIContext::DrawRootView and alive for that call only. UI
// thread only.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Style/StyleProperty.h"
#include "Foundation/Vg/VGContext.h"

namespace foundation::ui {

class Drawable;

struct UIDebugDrawSettings
{
    bool bounds = false;
    bool padding = false;
    bool margin = false;
    bool fourth = false; // no drawing in the UI core; a host may give it a meaning
    bool hover = false;
    bool focus = false;
    bool seventh = false; // likewise

    bool Any() const noexcept { return bounds || padding || margin || fourth || hover || focus || seventh; }
};

// A running cross-fade: of one drawable into another, and of one control state's look into another.
struct DrawBlend
{
    Drawable* fromDrawable = nullptr;
    Drawable* toDrawable = nullptr;
    float drawableBlend = 1.0f; // opacity of the to drawable over the from drawable
    bool stateBlendActive = false;
    ControlState fromState = ControlState::None;
    ControlState toState = ControlState::None;
    float stateBlend = 1.0f; // opacity of the to state over the from state

    bool IsActive() const noexcept { return fromDrawable != nullptr || stateBlendActive; }
};

// The recorded drawable runs of the view being drawn (View::DrawContent); internal to the UI core.
struct DrawableRuns;

class UIDrawContext
{
public:
    UIDrawContext(vg::VGContext& vg, float dpiScale, fonts::IFontService* fonts,
                  UIDebugDrawSettings settings = {}) noexcept
        : m_vg(vg), m_dpiScale(dpiScale), m_fonts(fonts), m_debug(settings)
    {
    }
    UIDrawContext(const UIDrawContext&) = delete;
    UIDrawContext& operator=(const UIDrawContext&) = delete;

    vg::VGContext& VG() const noexcept { return m_vg; }
    float DpiScale() const noexcept { return m_dpiScale; }
    fonts::IFontService* FontService() const noexcept { return m_fonts; }
    const UIDebugDrawSettings& DebugSettings() const noexcept { return m_debug; }

    const DrawBlend& Blend() const noexcept { return m_blend; }
    // Returns the blend it replaces; callers put it back afterwards.
    DrawBlend SetBlend(const DrawBlend& blend) noexcept
    {
        const DrawBlend previous = m_blend;
        m_blend = blend;
        return previous;
    }

    void PushClip(const core::Rectangle& rect) { m_vg.PushClipRect(rect); }
    void PopClip() { m_vg.PopClip(); }
    bool IsRectVisible(const core::Rectangle& rect) const noexcept { return m_vg.IsRectVisible(rect); }

    // Where the drawables a view draws live keep their runs (View::DrawContent sets it around the
    // view's OnDraw; null outside it). Returns the one it replaces; callers put it back.
    DrawableRuns* CurrentDrawableRuns() const noexcept { return m_drawableRuns; }
    DrawableRuns* SetDrawableRuns(DrawableRuns* runs) noexcept
    {
        DrawableRuns* previous = m_drawableRuns;
        m_drawableRuns = runs;
        return previous;
    }

private:
    vg::VGContext& m_vg;
    DrawBlend m_blend;
    float m_dpiScale;
    fonts::IFontService* m_fonts;
    UIDebugDrawSettings m_debug;
    DrawableRuns* m_drawableRuns = nullptr;
};

} // namespace foundation::ui
