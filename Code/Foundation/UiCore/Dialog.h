// Dialogs: a modal box in the centre of the active input root with a title, one content view and a
// row of buttons packed to the right, each button closing the dialog with a DialogResult. It opens
// in the root's popup layer as a modal, focus-scope popup, so the shared backdrop dims and blocks
// everything beneath it and the keyboard focus goes back where it was when the dialog closes.
// Escape closes with Cancel. Alert and Confirm build the two ready-made message dialogs.
//
// Layout: a column FlexLayout body (gap 10, inset 12 by 10) holds the title Label (24 high), the
// content (growing) and the button row (36 high, gap 8, justified to the end). The dialog is at
// least MinWidth x MinHeight and at most MaxWidth x MaxHeight; Show also keeps it within 80 % of
// the root. The context's dialog filter may refuse a dialog before it opens.
//
// Closing happens once per showing: the first Close fires the closed event with its result (or the
// stored one for DialogResult::None) and queues the popup's removal on the context's
// MutationQueue, never removing it from inside the click or key handler that closed it; later
// Close calls until the next Show do nothing. Ownership: the dialog owns its body and through it
// the title, content and buttons, all made with the dialog's own allocator; the popup layer holds
// a reference while it is shown. UI thread only.
#pragma once

#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class Button;
class FlexLayout;
class Label;
class UIContext;

enum class DialogResult : int32_t
{
    None = 0,   // no result: Close with it keeps the stored one
    Ok = 1,     // "OK" of Alert and Confirm
    Cancel = 2, // "Cancel" of Confirm, Escape, and a dialog the filter refused
};

class Dialog : public ViewGroup
{
public:
    explicit Dialog(core::StringView title);
    ~Dialog() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Dialog" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    // Escape closes with Cancel; other keys pass on (Return activates the focused button).
    void OnKeyDown(KeyEventArgs& e) override;
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    uint64_t VisualChildCount() const override { return 1; }
    View* GetVisualChild(uint64_t index) const override;

    // Replaces the content (null: none), which goes between the title and the buttons.
    void SetContent(View* view);
    // Appends a button to the row; unless `result` is None, clicking it closes the dialog with it.
    Button* AddButton(core::StringView text, DialogResult result);
    // Opens the dialog in the context's active input root, centred, and focuses its first
    // focusable view; `extra` is passed on as the popup's extra flag.
    void Show(UIContext* context, bool extra = false);
    void Close(DialogResult result);

    // A dialog with the title, the message as a wrapping label, and "OK".
    static core::RefPtr<Dialog> Alert(core::IAllocator& allocator, core::StringView title, core::StringView message);
    // As Alert, with "OK" and "Cancel".
    static core::RefPtr<Dialog> Confirm(core::IAllocator& allocator, core::StringView title, core::StringView message);

    core::StringView Title() const noexcept { return m_title; }
    DialogResult Result() const noexcept { return m_result; }
    // Closed since the last Show.
    bool IsClosing() const noexcept { return m_closing; }
    FlexLayout* Body() const noexcept { return m_body.Get(); }
    Label* TitleLabel() const noexcept { return m_titleLabel; }
    FlexLayout* ButtonRow() const noexcept { return m_buttonRow.Get(); }
    View* Content() const noexcept { return m_content; }

    // Fired by the Close that closes the dialog, with the dialog and its result.
    Event<void(Dialog*, DialogResult)> Closed;
    // Logical units; a maximum of 0 or below is no maximum when measuring.
    Property<float> MinWidth{250.0f};
    Property<float> MinHeight{120.0f};
    Property<float> MaxWidth{400.0f};
    Property<float> MaxHeight{300.0f};

private:
    core::String m_title;
    DialogResult m_result = DialogResult::None;
    bool m_closing = false;
    core::RefPtr<FlexLayout> m_body;
    // Owned by the body.
    Label* m_titleLabel = nullptr;
    core::RefPtr<FlexLayout> m_buttonRow;
    // Owned by the body.
    View* m_content = nullptr;
};

} // namespace foundation::ui
