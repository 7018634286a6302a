// Feeds arbitrary bytes to the shell's readers of outside text: platform text input split into
// events, a dialog tool's output split into paths, and a path or file:// URI handed to OpenPath.
// Each event text must be valid UTF-8 and the split must make progress; paths must be clean lines;
// a local path must be absolute and hold no NUL.
#include "Foundation/ShellDesktop/CommandDialogBackend.h"
#include "Foundation/ShellDesktop/DialogService.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;
using namespace foundation::shell;

namespace {

// An independent, deliberately plain check of well-formed UTF-8.
bool IsValidUtf8(const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > n)
            return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    uint64_t offset = 0;
    uint64_t written = 0;
    while (offset < size)
    {
        InputEvent event;
        const uint64_t taken = TakeTextInput(event, text + offset, size - offset);
        const size_t length = strnlen(event.text, sizeof(event.text));
        if (taken == 0 || taken > size - offset || length > 31 || length > taken ||
            !IsValidUtf8(reinterpret_cast<const unsigned char*>(event.text), length))
            std::abort();
        offset += taken;
        written += length;
    }
    if (written > size)
        std::abort();

    const core::StringView view(reinterpret_cast<const char8_t*>(data), size);
    for (const core::String& path : ParseDialogToolOutput(view))
        if (path.IsEmpty() || std::memchr(path.Data(), '\n', path.Size()) != nullptr)
            std::abort();

    core::String local;
    if (LocalPathFromPathOrUri(view, local))
        if (local.IsEmpty() || local[0] != u8'/' || std::memchr(local.Data(), 0, local.Size()) != nullptr)
            std::abort();
    return 0;
}
