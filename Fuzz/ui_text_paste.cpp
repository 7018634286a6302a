// Pastes arbitrary bytes as clipboard text into a single-line and a multi-line text field and then
// edits around them with keys the rest of the input picks. Whatever the bytes, the field never
// takes in a control other than tab (and line feed where lines are allowed) or a bidirectional
// control, the caret and anchor stay inside the text, and undoing everything gives back the
// starting text.
#include "Foundation/UiCore/Text/TextEditingBehavior.h"

#include "../Tests/Foundation/UiCore/Text/StringTextHost.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::ui;

namespace {

void CheckField(const ui_text_test::StringTextHost& host, const TextEditingBehavior& edit)
{
    const int count = int(core::Utf8Length(host.text));
    if (edit.CursorPosition() < 0 || edit.CursorPosition() > count || edit.AnchorPosition() < 0 ||
        edit.AnchorPosition() > count)
        std::abort();
    if (host.maxLength > 0 && count > host.maxLength)
        std::abort();
}

void CheckPasted(const ui_text_test::StringTextHost& host)
{
    const core::StringView text = host.text;
    for (uint64_t i = 0; i < text.Size(); ++i)
    {
        const char8_t b = text.Data()[i];
        if ((b < 0x20 && b != u8'\t' && !(b == u8'\n' && host.multiline)) || b == 0x7F)
            std::abort();
        // U+202A-U+202E and U+2066-U+2069 in UTF-8.
        if (b == 0xE2 && i + 2 < text.Size() &&
            ((text.Data()[i + 1] == 0x80 && text.Data()[i + 2] >= 0xAA && text.Data()[i + 2] <= 0xAE) ||
             (text.Data()[i + 1] == 0x81 && text.Data()[i + 2] >= 0xA6 && text.Data()[i + 2] <= 0xA9)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte sets the field up; the last 16 bytes (when there are that many more) pick keys.
    const uint8_t setup = size > 0 ? data[0] : 0;
    const size_t keyBytes = size > 17 ? 16 : 0;
    const uint8_t* clip = size > 0 ? data + 1 : data;
    const size_t clipSize = size > 0 ? size - 1 - keyBytes : 0;
    const uint8_t* keys = data + size - keyBytes;

    for (bool multiline : {false, true})
    {
        ui_text_test::StringTextHost host;
        host.multiline = multiline;
        host.maxLength = (setup & 0x0F) == 0 ? 0 : 5 + (setup & 0x0F) * 2; // the starting text fits
        const core::StringView start = multiline ? core::StringView(u8"ab\ncd") : core::StringView(u8"ab cd");
        host.text = core::String(start);
        host.clipboard.text = core::String(core::StringView(reinterpret_cast<const char8_t*>(clip), clipSize));
        host.clipboard.hasText = true;
        TextEditingBehavior edit(&host);
        if (setup & 0x10)
            edit.SetFilter(InputFilter::HexDigits());
        edit.SetCursorPosition(setup >> 5);

        edit.HandleKeyDown(KeyCode::V, KeyModifiers::LeftCtrl);
        CheckPasted(host);
        CheckField(host, edit);

        static const KeyCode kKeys[] = {KeyCode::Left, KeyCode::Right, KeyCode::Up,     KeyCode::Down,
                                        KeyCode::Home, KeyCode::End,   KeyCode::Delete, KeyCode::Backspace,
                                        KeyCode::Return, KeyCode::X,   KeyCode::V,      KeyCode::A};
        for (size_t i = 0; i < keyBytes; ++i)
        {
            const uint8_t k = keys[i];
            const KeyModifiers modifiers = KeyModifiers(((k & 0x40) ? 0x40u : 0u) | ((k & 0x80) ? 0x1u : 0u));
            host.now += 0.25f;
            if ((k & 0x3F) < sizeof(kKeys) / sizeof(kKeys[0]))
                edit.HandleKeyDown(kKeys[k & 0x3F], modifiers);
            else
                edit.HandleTextInput(char32_t(k & 0x3F) + U'0');
            CheckField(host, edit);
        }
        edit.HandleMouseDown(float(setup) * 3.0f, float(setup & 7) * 20.0f, 2, KeyModifiers::None);
        CheckField(host, edit);

        while (edit.GetUndoStack().CanUndo())
            edit.PerformUndo();
        if (!(host.text == start))
            std::abort();
    }
    return 0;
}
