#pragma once

// The handles of six UI controls: Label (text and text colour), Button (text and click handlers),
// Slider (value, range, step and change handlers), ProgressBar (value), TextBox (an edit field's
// text) and Image (an image view's source as a Guid). Each holds one view, like every handle
// (ViewHandle.h), and tests its kind at every call: a member whose control is not there (an empty
// handle, another kind of view) reads 0, an empty string, a zero colour or the nil Guid and changes
// nothing. A Button handle may hold any ButtonBase kind; there onClick works while text and
// setText need a ui::Button. A TextBox holds any EditText kind (a password box, an editable label).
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
// TextBox.setText replaces the field's whole text (EditText::SetWholeText: no maximum length,
// filter or read-only test; caret 0, no selection, no undo history, no change event), also on an
// editable label under edit. A password box's text is the real characters: no
// failure text or log line of these handles quotes a text, only the member's name.
//
// Image sources are texture ids: setSource takes a Guid value only (the binding refuses a string,
// so a script cannot name a file) and writes its 36 lowercase characters, the nil Guid the empty
// source; source reads 36 characters of either case, or 38 in braces, and anything else as nil.
// The view loads the picture itself, through its context's resource provider, at its next measure
// or draw.
//
// Script limits: at most kMaxScriptHandlersPerEvent script handlers per control event and texts of
// at most kMaxScriptTextBytes; past either the call fails as the script's error and changes nothing.
//
// Threads: main thread only.

#include "Engine/UiScript/ViewHandle.h"
#include "Foundation/Core/Guid.h"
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
inline constexpr const char* kTextBoxTextTooLong =
    "TextBox.setText: InvalidArgument: the text is longer than 65536 bytes";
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

// Any EditText kind: EditText, PasswordBox, EditableLabel (a NumericField is not one).
class TextBox : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;

    // A copy of the stored text (a password box's real characters); empty without a field.
    String text() const;
    void setText(String value);
};

// An ImageView.
class Image : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;
    using Guid = foundation::core::Guid;

    // The source as a Guid; nil for an empty source, a path or any other text.
    Guid source() const noexcept;
    // A text equal to the current source changes nothing (one notification for the same Guid
    // twice); a braced or upper-case source naming the same Guid is another text and changes.
    void setSource(const Guid& value);
};

// The records of the six types, each built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_Label() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Button() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_ProgressBar() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Slider() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_TextBox() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Image() noexcept;

} // namespace engine::uiscript
