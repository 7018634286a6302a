// Fitted input: for games drawn at a fixed render resolution scaled into the window. The fitted
// source hands out a mouse whose position and motion are in render-resolution content units,
// following the letterbox, crop or integer-scale fit the frame is drawn with; every other device
// passes through unchanged (touch stays normalised, events stay in window pixels).
//
// Ownership: the inner provider is not owned and must outlive the fitted source; the owner keeps
// `fit` current (content size and mode from the render resolution, destination from the frame).
// Threads: main thread.
#pragma once

#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Input/ActionRuntime.h"

namespace engine::input {

using foundation::core::Float2;

class FittedInputSource;

class FittedMouse final : public foundation::shell::IMouse
{
public:
    explicit FittedMouse(FittedInputSource& source) noexcept : m_source(&source) {}

    float X() const override;
    float Y() const override;
    float GlobalX() const override { return Inner().GlobalX(); }
    float GlobalY() const override { return Inner().GlobalY(); }
    float DeltaX() const override;
    float DeltaY() const override;
    float ScrollX() const override { return Inner().ScrollX(); }
    float ScrollY() const override { return Inner().ScrollY(); }
    bool IsButtonDown(foundation::shell::MouseButton b) const override { return Inner().IsButtonDown(b); }
    bool IsButtonPressed(foundation::shell::MouseButton b) const override { return Inner().IsButtonPressed(b); }
    bool IsButtonReleased(foundation::shell::MouseButton b) const override { return Inner().IsButtonReleased(b); }
    bool RelativeMode() const override { return Inner().RelativeMode(); }
    void SetRelativeMode(bool on) override { Inner().SetRelativeMode(on); }
    bool CursorVisible() const override { return Inner().CursorVisible(); }
    void SetCursorVisible(bool visible) override { Inner().SetCursorVisible(visible); }
    void SetCursor(foundation::shell::CursorType type) override { Inner().SetCursor(type); }
    void SetGlobalCapture(bool on) override { Inner().SetGlobalCapture(on); }
    bool IsButtonHeldNow(foundation::shell::MouseButton b) const override { return Inner().IsButtonHeldNow(b); }

private:
    // Reached only after the source's Mouse() found an inner mouse.
    foundation::shell::IMouse& Inner() const;
    FittedInputSource* m_source;
};

class FittedInputSource final : public foundation::input::IInputSourceProvider
{
public:
    explicit FittedInputSource(IInputSourceProvider& inner) noexcept : m_inner(&inner), m_mouse(*this) {}
    FittedInputSource(const FittedInputSource&) = delete;
    FittedInputSource& operator=(const FittedInputSource&) = delete;

    IInputSourceProvider& Inner() const noexcept { return *m_inner; }

    foundation::shell::IKeyboard* Keyboard() override { return m_inner->Keyboard(); }
    // The fitted mouse when the inner provider has a mouse, else null.
    foundation::shell::IMouse* Mouse() override { return m_inner->Mouse() ? &m_mouse : nullptr; }
    int32_t GamepadCount() const override { return m_inner->GamepadCount(); }
    foundation::shell::IGamepad* Gamepad(int32_t index) override { return m_inner->Gamepad(index); }
    foundation::shell::ITouch* Touch() override { return m_inner->Touch(); }
    foundation::core::Span<const foundation::shell::InputEvent> Events() const override { return m_inner->Events(); }
    // The events' window pixels in content units, as the fitted mouse reports its position.
    Float2 PointerFromWindow(Float2 windowPoint) const override { return ToContent(m_inner->PointerFromWindow(windowPoint)); }

    // Window pixels to content units; unchanged while the fit's destination is empty. Points over
    // the bars map outside the content rectangle.
    Float2 ToContent(Float2 windowPoint) const noexcept;

    foundation::core::ContentFit fit;

private:
    IInputSourceProvider* m_inner;
    FittedMouse m_mouse;
};

} // namespace engine::input
