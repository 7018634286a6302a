// Arbitrary bytes pasted and typed into the text fields of a live UI context (an edit field, a
// password box and a numeric field, drawn with the monospace test fonts): the first byte sets the
// fields up, the last 24 bytes (when there are that many more) pick keys, characters and presses,
// the rest is the clipboard text. Whatever the bytes, no field outgrows its maximum length, carets
// stay inside their texts, the password box keeps no undo history and never writes the clipboard,
// and the numeric field's value stays a finite number inside its range whose committed text reads
// as a number.
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/Vg/VGContext.h"

#include "../Tests/Foundation/UiCore/MonoFonts.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::ui;

namespace {

class Clipboard final : public IClipboard
{
public:
    core::ErrorCode GetText(core::String& out) override
    {
        out = text;
        return core::ErrorCode::Ok;
    }
    core::ErrorCode SetText(core::StringView value) override
    {
        text = core::String(value);
        ++writes;
        return core::ErrorCode::Ok;
    }
    bool HasText() override { return true; }

    core::String text;
    int writes = 0;
};

LayoutStyle Placed(float top)
{
    LayoutStyle l;
    l.absolute.Set(true);
    l.left.Set(10.0f);
    l.top.Set(top);
    l.width.Set(SizeSpec::Fixed(160.0f));
    l.height.Set(SizeSpec::Fixed(top > 100.0f ? 30.0f : 60.0f));
    return l;
}

void CheckField(const EditText& field)
{
    const int count = field.TextCharCount();
    const TextEditingBehavior& edit = const_cast<EditText&>(field).Behavior();
    if (edit.CursorPosition() < 0 || edit.CursorPosition() > count || edit.AnchorPosition() < 0 ||
        edit.AnchorPosition() > count)
        std::abort();
    if (field.MaxLength.Value() > 0 && count > field.MaxLength.Value())
        std::abort();
}

void CheckNumber(const NumericField& field)
{
    const double v = field.Value();
    if (!std::isfinite(v) || v < field.Min() || v > field.Max())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t setup = size > 0 ? data[0] : 0;
    const size_t opBytes = size > 25 ? 24 : 0;
    const uint8_t* clip = size > 0 ? data + 1 : data;
    const size_t clipSize = size > 0 ? size - 1 - opBytes : 0;
    const uint8_t* ops = data + size - opBytes;

    uitest::MonoFontService fonts;
    Clipboard clipboard;
    clipboard.text = core::String(core::StringView(reinterpret_cast<const char8_t*>(clip), clipSize));
    UIContext context(core::DefaultAllocator());
    context.SetFontService(&fonts);
    context.SetClipboard(&clipboard);
    core::RefPtr<RootView> root = core::MakeRef<RootView>(core::DefaultAllocator());
    root->SetPhysicalSize({200.0f, 260.0f});
    context.AddRootView(root.Get());

    core::RefPtr<EditText> edit = core::MakeRef<EditText>(core::DefaultAllocator());
    edit->Multiline.SetValue((setup & 1) != 0);
    edit->MaxLength.SetValue((setup & 0x0E) == 0 ? 0 : 4 + (setup & 0x0E) * 3);
    core::RefPtr<PasswordBox> password = core::MakeRef<PasswordBox>(core::DefaultAllocator());
    core::RefPtr<NumericField> number = core::MakeRef<NumericField>(core::DefaultAllocator());
    number->SetDecimalPlaces((setup >> 4) & 3);
    if (setup & 0x40)
        number->SetMin(-50.0);
    if (setup & 0x80)
        number->SetStep(0.25);
    root->AddView(edit.Get(), Placed(10.0f));
    root->AddView(password.Get(), Placed(120.0f));
    root->AddView(number.Get(), Placed(170.0f));
    EditText* texts[] = {edit.Get(), password.Get()};
    View* views[] = {edit.Get(), password.Get(), number.Get()};
    vg::VGContext vg;

    // Every field takes the whole clipboard once, then the operations go to the field they name.
    for (View* view : views)
    {
        context.GetFocusManager()->SetFocus(view, FocusSource::Keyboard);
        context.GetInputManager()->ProcessKeyDown(KeyCode::V, KeyModifiers::LeftCtrl, false, 0.0f);
    }
    static const KeyCode kKeys[] = {KeyCode::Left,   KeyCode::Right, KeyCode::Up,        KeyCode::Down,
                                    KeyCode::Home,   KeyCode::End,   KeyCode::Delete,    KeyCode::Backspace,
                                    KeyCode::Return, KeyCode::X,     KeyCode::C,         KeyCode::V,
                                    KeyCode::A,      KeyCode::Z,     KeyCode::PageUp,    KeyCode::PageDown,
                                    KeyCode::Escape, KeyCode::Tab};
    for (size_t i = 0; i < opBytes; ++i)
    {
        const uint8_t op = ops[i];
        const View* focused = context.GetFocusManager()->FocusedView();
        const int writes = clipboard.writes;
        if ((op & 0x1F) == 0x1F)
        {
            context.GetFocusManager()->SetFocus(views[(op >> 5) % 3], FocusSource::Keyboard);
            continue;
        }
        if ((op & 0x1F) < sizeof(kKeys) / sizeof(kKeys[0]))
            context.GetInputManager()->ProcessKeyDown(kKeys[op & 0x1F], (op & 0x20) ? KeyModifiers::LeftCtrl : KeyModifiers::None,
                                                     false, 0.0f);
        else if (op & 0x80)
            context.GetInputManager()->ProcessMouseDown(MouseButton::Left, float(op & 0x7F) * 1.5f, float(op) + 10.0f,
                                                        float(i) * 10.0f);
        else
            context.GetInputManager()->ProcessTextInput(char32_t(U'-' + (op & 0x1F)));
        context.GetInputManager()->ProcessMouseUp(MouseButton::Left, 0.0f, 0.0f);
        context.BeginFrame(1.0f / 30.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
        for (EditText* field : texts)
            CheckField(*field);
        CheckNumber(*number);
        if (focused == password.Get() && clipboard.writes != writes)
            std::abort();
    }
    if (password->Behavior().GetUndoStack().UndoCount() != 0)
        std::abort();

    context.GetFocusManager()->ClearFocus();
    CheckNumber(*number);
    double shown = 0.0;
    if (!number->Text().IsEmpty() && !NumericField::ParseNumber(number->Text(), shown))
        std::abort();
    context.RemoveRootView(root.Get());
    return 0;
}
