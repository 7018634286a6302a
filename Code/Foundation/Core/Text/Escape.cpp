#include "Foundation/Core/Text/Escape.h"

namespace foundation::core {

String EscapeForLog(StringView text)
{
    String out;
    out.Reserve(text.Size());
    constexpr char8_t kHex[] = u8"0123456789abcdef";
    for (uint64_t i = 0; i < text.Size(); ++i)
    {
        const char8_t c = text[i];
        switch (c)
        {
        case u8'\n': out.Append(StringView(u8"\\n")); continue;
        case u8'\r': out.Append(StringView(u8"\\r")); continue;
        case u8'\t': out.Append(StringView(u8"\\t")); continue;
        case u8'\\': out.Append(StringView(u8"\\\\")); continue;
        default: break;
        }
        // C1 controls (U+0080..U+009F, UTF-8 C2 80..C2 9F) are obeyed by terminals as readily as
        // ESC: CSI U+009B starts an escape sequence on its own.
        if (c == 0xc2 && i + 1 < text.Size() && text[i + 1] >= 0x80 && text[i + 1] <= 0x9f)
        {
            const char8_t next = text[i + 1];
            const char8_t escaped[6] = {u8'\\', u8'u', u8'{', kHex[next >> 4], kHex[next & 15], u8'}'};
            out.Append(StringView(escaped, 6));
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f)
        {
            const char8_t escaped[4] = {u8'\\', u8'x', kHex[c >> 4], kHex[c & 15]};
            out.Append(StringView(escaped, 4));
        }
        else
        {
            out.PushBack(c);
        }
    }
    return out;
}

} // namespace foundation::core
