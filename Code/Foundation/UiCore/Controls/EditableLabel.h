// EditableLabel: a text that looks and behaves like a label until the user renames it in place. A
// double click, or a slow click (a second single click more than 0.4 s and less than 1.5 s after
// the first), starts editing with the whole text selected; Return, activation or focus moving
// elsewhere commits; Escape cancels. A commit of an empty or blank text, of the unchanged text, or
// of one the `Validator` refuses is logged at Debug level in "UI" and undone: the label returns to
// the text it had before editing and fires `Cancelled`. An accepted commit fires `Committed` with
// the text exactly as typed, surrounding spaces included.
//
// Not editing, it draws only its text (no background, no padding) and takes no keyboard focus;
// editing, it draws an editor box from `TextIndent` on, with the edit field's caret, selection and
// hit testing. Focus taken by a popup (such as its context menu) does not end the edit. UI thread
// only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Controls/EditText.h"

namespace foundation::ui {

class EditableLabel : public EditText
{
public:
    EditableLabel();
    ~EditableLabel() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "EditableLabel" in "rtti::ui", base EditText.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // Editing: the edit field's presses. Otherwise a left double click or slow click starts
    // editing; nothing else is taken.
    void OnMouseDown(MouseEventArgs& e) override;
    // Only while editing: Escape cancels, Return commits (never a line feed), the rest edits.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnFocusLost() override;
    void OnActivate() override;

    bool IsEditing() const noexcept { return m_editing; }
    // Ignored while editing.
    void SetText(core::StringView text);
    void BeginEdit();
    void CommitEdit();
    void CancelEdit();
    // The clipped text area of the editing mode, without the box.
    void DrawEditContent(UIDrawContext& context, float indent);

    Property<float> TextIndent;
    Property<fonts::TextAlignment> TextAlign;
    Property<bool> Ellipsis;
    Property<core::Optional<float>> FontSize;
    Property<core::String> FontFamily;
    Property<core::Optional<core::Color>> TextColor;
    Property<bool> EditOnDoubleClick{true};
    Property<bool> EditOnSlowClick{true};
    // May refuse a commit; called with the new text.
    core::Function<bool(core::StringView)> Validator;
    Event<void(EditableLabel*, core::StringView)> Committed;
    Event<void(EditableLabel*)> Cancelled;

    // A second single click starts editing only strictly between these many seconds after the first.
    static constexpr float kSlowClickMin = 0.4f;
    static constexpr float kSlowClickMax = 1.5f;

protected:
    Thickness TextInset() const override { return Thickness(TextIndent.Value(), 0.0f, 0.0f, 0.0f); }

private:
    // Back to the label: read-only, neither focusable nor a tab stop, the arrow cursor.
    void LeaveEditing();
    void DrawDisplay(UIDrawContext& context);

    bool m_editing = false;
    core::String m_startText;
    float m_lastClickTime = 0.0f;
    bool m_slowClickPending = false;
};

} // namespace foundation::ui
