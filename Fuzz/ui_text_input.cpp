// Feeds arbitrary bytes as the text of shell text-input events to the UI bridge. Whatever the
// bytes, every code point that reaches the UI must be a Unicode scalar value, decoding must stay
// inside the event's text buffer, and valid UTF-8 must come through unchanged.
#include "Foundation/UiShell/InputBridge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;

namespace {

class Sink final : public ui::View
{
public:
    void OnTextInput(ui::TextInputEventArgs& e) override
    {
        const char32_t c = e.codepoint;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            std::abort();
        if (count < sizeof(points) / sizeof(points[0]))
            points[count++] = c;
    }
    char32_t points[64] = {};
    size_t count = 0;
};

// Re-encodes the delivered code points; for valid input they must give back the same bytes.
size_t Encode(const char32_t* points, size_t count, unsigned char* out)
{
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const char32_t c = points[i];
        if (c < 0x80)
            out[n++] = uint8_t(c);
        else if (c < 0x800)
            out[n++] = uint8_t(0xC0 | (c >> 6)), out[n++] = uint8_t(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out[n++] = uint8_t(0xE0 | (c >> 12)), out[n++] = uint8_t(0x80 | ((c >> 6) & 0x3F)),
            out[n++] = uint8_t(0x80 | (c & 0x3F));
        else
            out[n++] = uint8_t(0xF0 | (c >> 18)), out[n++] = uint8_t(0x80 | ((c >> 12) & 0x3F)),
            out[n++] = uint8_t(0x80 | ((c >> 6) & 0x3F)), out[n++] = uint8_t(0x80 | (c & 0x3F));
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ui::UIContext context(core::DefaultAllocator());
    Sink sink;
    context.AttachView(&sink); // focus names views the context knows
    context.GetFocusManager()->SetFocus(&sink, ui::FocusSource::Unspecified);
    ui::UiInputBridge bridge(&context);

    // A full buffer with no terminating zero byte is possible from a careless producer: decoding
    // must stop at the buffer's end.
    shell::InputEvent event;
    event.type = shell::InputEventType::TextInput;
    const size_t taken = size < sizeof(event.text) ? size : sizeof(event.text);
    if (taken > 0)
        std::memcpy(event.text, data, taken);
    bridge.Dispatch(event);

    // Valid text as the shell produces it comes through byte for byte.
    sink.count = 0;
    uint64_t offset = 0;
    while (offset < size)
    {
        shell::InputEvent clean;
        clean.type = shell::InputEventType::TextInput;
        const uint64_t step = shell::TakeTextInput(clean, reinterpret_cast<const char*>(data) + offset, size - offset);
        if (step == 0)
            std::abort();
        offset += step;
        sink.count = 0;
        bridge.Dispatch(clean);
        unsigned char again[sizeof(clean.text) * 4];
        const size_t length = Encode(sink.points, sink.count, again);
        if (length != std::strlen(clean.text) || std::memcmp(again, clean.text, length) != 0)
            std::abort();
    }
    return 0;
}
