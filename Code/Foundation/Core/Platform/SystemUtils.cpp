// The string-typed helpers over the platform layer.
#include "Foundation/Core/Platform/SystemUtils.h"

#include "Foundation/Core/Platform/System.h"


namespace foundation::core {

namespace {

constexpr size_t kPathBufferSize = 4096;

bool IsSeparator(char8_t c) { return c == u8'/' || c == u8'\\'; }

} // namespace

namespace detail {

StringView DirectoryPart(StringView path) noexcept
{
    for (uint64_t i = path.Size(); i > 0; --i)
    {
        if (IsSeparator(path.Data()[i - 1]))
            return StringView(path.Data(), i - 1);
    }
    return StringView();
}

} // namespace detail

String GetExecutableDirectory()
{
    char buffer[kPathBufferSize];
    const size_t length = sys::GetExecutablePath(buffer, sizeof(buffer));
    // A cut-off path would name some other directory.
    if (length == 0 || length >= sizeof(buffer))
        return String();
    return String(detail::DirectoryPart(StringView(reinterpret_cast<const char8_t*>(buffer), length)));
}

bool CreateDirectories(StringView path)
{
    if (path.IsEmpty())
        return false;
    for (uint64_t i = 1; i < path.Size(); ++i)
    {
        const char8_t before = path.Data()[i - 1];
        if (!IsSeparator(path.Data()[i]) || IsSeparator(before) || before == u8':')
            continue;
        if (!sys::CreateDirectory(detail::NullTerminated(path.SubStr(0, i)).CStr()))
            return false;
    }
    return sys::CreateDirectory(detail::NullTerminated(path).CStr());
}

bool ListDirectory(StringView path, DirectoryListCallback callback, void* userData)
{
    struct Forward
    {
        DirectoryListCallback callback;
        void* userData;
    } forward{callback, userData};
    return sys::ListDirectory(
        detail::NullTerminated(path).CStr(),
        [](void* user, const char* name, bool isDirectory) {
            const auto* f = static_cast<Forward*>(user);
            if (f->callback != nullptr)
                f->callback(f->userData, StringView(reinterpret_cast<const char8_t*>(name)), isDirectory);
        },
        &forward);
}

} // namespace foundation::core
