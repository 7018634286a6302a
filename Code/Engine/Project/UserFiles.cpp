/*
 * Builds the paths of a game's per-user files from the environment and the project's name. The
 * name becomes a path component only if IsToken accepts it; refused names all share one fixed
 * stem, and so the same paths. An empty string means no usable folder was found, and callers must
 * test for it. Nothing here creates a directory.
 */
#include "Engine/Project/UserFiles.h"

#include "Foundation/Core/Platform/System.h"

namespace engine::project {

namespace {

// Length of the whole UTF-8 character starting at text[i] that is not a C1 control, else 0.
uint64_t WholeCharacter(StringView text, uint64_t i)
{
    // Bytes C0, C1 and F5..FF never start a character; they are refused like any other byte.
    const auto c = static_cast<uint8_t>(text[i]);
    // The lead byte fixes the length. C3 A9 gives 2 and decodes to 0xE9, which is accepted; C2 85
    // decodes to 0x85, a C1 control, and gives 0.
    const uint64_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (length == 0 || i + length > text.Size())
        return 0;
    uint32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (uint64_t k = 1; k < length; ++k)
    {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // Refuses overlong forms: E0 80 AF decodes to 0x2F, a slash, but three bytes must encode at
    // least 0x800. Surrogates are refused as well.
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F)
        return 0;
    return length;
}

bool IsToken(StringView name)
{
    // The size test comes first so that name[0] is not read from an empty name. Refusing a leading
    // dot rules out "." and "..".
    if (name.Size() == 0 || name.Size() > kMaxUserFileStem || name[0] == u8'.' || name[0] == u8' ')
        return false;
    for (uint64_t i = 0; i < name.Size();)
    {
        const char8_t c = name[i];
        if ((c >= u8'a' && c <= u8'z') || (c >= u8'A' && c <= u8'Z') || (c >= u8'0' && c <= u8'9') || c == u8' ' ||
            c == u8'_' || c == u8'.' || c == u8'-')
        {
            ++i;
            continue;
        }
        // A slash, backslash or control byte is not in the list above and starts no multi-byte
        // character, so it ends here with 0.
        const uint64_t length = WholeCharacter(name, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace

String UserFileStem(StringView projectName)
{
    return IsToken(projectName) ? String(projectName) : String(u8"project");
}

String UserFolder()
{
    char buffer[4096];
    const size_t size = foundation::core::sys::GetUserDataDirectory(buffer, sizeof(buffer));
    // A size that reaches the buffer's own counts as no directory, so a cut-off path is not used.
    if (size == 0 || size >= sizeof(buffer))
        return String();
    String folder(StringView(reinterpret_cast<const char8_t*>(buffer), size));
    if (folder.Size() != 0 && folder[folder.Size() - 1] != u8'/')
        folder.PushBack(u8'/');
    folder.Append(StringView(u8"corvane"));
    return folder;
}

String UserCacheFolder(StringView projectName)
{
    namespace sys = foundation::core::sys;
    char buffer[4096];
    String folder;
    size_t size = sys::GetEnvironmentVariable("XDG_CACHE_HOME", buffer, sizeof(buffer));
    if (size != 0 && size < sizeof(buffer) && buffer[0] == '/')
        folder = String(StringView(reinterpret_cast<const char8_t*>(buffer), size));
    else
    {
        size = sys::GetEnvironmentVariable("HOME", buffer, sizeof(buffer));
        if (size == 0 || size >= sizeof(buffer) || buffer[0] != '/')
            return String();
        folder = String(StringView(reinterpret_cast<const char8_t*>(buffer), size));
        if (folder[folder.Size() - 1] != u8'/')
            folder.PushBack(u8'/');
        folder.Append(StringView(u8".cache"));
    }
    // Both branches leave a path that begins with a slash, so the index cannot underflow; a
    // trailing slash is not doubled.
    if (folder[folder.Size() - 1] != u8'/')
        folder.PushBack(u8'/');
    folder.Append(UserFileStem(projectName).GetView());
    return folder;
}

String UserFilePath(StringView projectName, StringView suffix)
{
    String path = UserFolder();
    // Passes the empty result on instead of building a path at the file system root.
    if (path.Size() == 0)
        return path;
    path.PushBack(u8'/');
    path.Append(UserFileStem(projectName).GetView());
    path.Append(suffix);
    return path;
}

} // namespace engine::project
