#pragma once

// The handles of four UI controls: Label (text and text colour), Button (text and click handlers),
// Slider (value, range, step and change handlers) and ProgressBar (value). Each holds one view, like
// every handle (ViewHandle.h), and tests its kind at every call: a member whose control is not
// there (an empty handle, another kind of view) reads 0, an empty string or a zero colour and
// changes nothing. A Button handle may hold any ButtonBase kind; there onClick works while text
// and setText need a ui::Button.
//
// Setters go through the controls' observable properties (Property::SetValue): an equal value
// notifies nobody, a change made while the same property notifies is ignored, and the control's
// own rule corrects what it stores (a slider clamps and snaps, never past its max). Script numbers
// are doubles and narrow to the controls' floats; a NaN value gives a slider its min and a
// progress bar 0, a NaN step turns snapping off.
//
// Handlers: onClick and onChanged add one callable per call to the control's event (no duplicate
// check, no removal); it holds one reference to the script delegate. When the event fires, a
// control attached to a UI context queues the call on the context's MutationQueue (run at the
// next BeginFrame, holding its own reference), one without a context calls at once. The call
// passes no arguments and drops the delegate's result, errors included.
//
// Script limits: at most kMaxScriptHandlersPerEvent script handlers per control event and texts of
// at most kMaxScriptTextBytes; past either the call fails as the script's error and changes nothing.
//
// Threads: main thread only.

#include "Engine/UiScript/ViewHandle.h"
#include "Foundation/Core/Math/Color.h"

#include <cstdint>

namespace foundation::script {
class IScriptDelegate;
}

namespace engine::uiscript {

inline constexpr uint32_t kMaxScriptHandlersPerEvent = 64;
inline constexpr uint64_t kMaxScriptTextBytes = 64 * 1024;

inline constexpr const char* kLabelTextTooLong = "Label.setText: InvalidArgument: the text is longer than 65536 bytes";
inline constexpr const char* kButtonTextTooLong = "Button.setText: InvalidArgument: the text is longer than 65536 bytes";
inline constexpr const char* kTooManyClickHandlers =
    "Button.onClick: InvalidArgument: the button already has 64 script handlers";
inline constexpr const char* kTooManyChangeHandlers =
    "Slider.onChanged: InvalidArgument: the slider already has 64 script handlers";

class Label : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;
    using Color = foundation::core::Color;

    String text() const;
    void setText(String value);
    // The explicit colour, else the "text-color" style, else (220, 225, 235, 255) / 255; not dimmed
    // for a disabled label. (0, 0, 0, 0) without a label.
    Color textColor() const;
    // Stored unclamped.
    void setTextColor(Color value);
    void clearTextColor();
};

class Button : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;

    String text() const;
    void setText(String value);
    // Null adds nothing.
    void onClick(foundation::core::RefPtr<foundation::script::IScriptDelegate> handler);
};

class ProgressBar : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;

    double value() const noexcept;
    // Clamped to 0..1 by the bar.
    void setValue(double value);
};

class Slider : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;

    double value() const noexcept;
    double min() const noexcept;
    double max() const noexcept;
    void setValue(double value);
    // Min first, then max, each normalising the value (so up to two change calls); no swap.
    void setRange(double min, double max);
    // Below 0 (or NaN) turns snapping off.
    void setStep(double step);
    // Null adds nothing.
    void onChanged(foundation::core::RefPtr<foundation::script::IScriptDelegate> handler);
};

// The records of the four types, each built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_Label() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Button() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_ProgressBar() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Slider() noexcept;

} // namespace engine::uiscript
