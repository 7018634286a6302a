/*
 * Serves shader texts from a table of entries that Initialize builds by listing one folder.
 * Fetching, collecting names and mapping changed paths back to shaders all go through that table,
 * so before Initialize they find nothing. Includes bypass it: their names are reduced to a path
 * below the folder and read directly.
 */
#include "Foundation/ShadersSystem/FileProvider.h"

#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Vfs/IFileSystem.h"

namespace foundation::shaders {

namespace {

struct StageSuffix
{
    StringView suffix;
    ShaderStage stage;
};

// No suffix is the ending of another, so the order of rows does not matter. Files of a stage
// without a row here are skipped by the scan.
constexpr StageSuffix kStageSuffixes[] = {
    {u8".vs.hlsl", ShaderStage::Vertex},
    {u8".ps.hlsl", ShaderStage::Pixel},
    {u8".cs.hlsl", ShaderStage::Compute},
};

} // namespace

namespace detail {

// Splits the name at '/' and rebuilds it from the accepted components: "./lib/a.hlsli" becomes
// "lib/a.hlsli", while "/a" is refused for its empty first component. A lone "." also ends up
// empty and so counts as refused.
String ConfinedIncludePath(StringView name)
{
    String out;
    uint64_t start = 0;
    // The `<=` gives a trailing slash its empty last component: for "a/" the second round starts
    // at 2, equal to the size, and refuses the name.
    while (start <= name.Size())
    {
        uint64_t end = start;
        while (end < name.Size() && name[end] != u8'/')
            ++end;
        const StringView part = name.SubStr(start, end - start);
        if (part.IsEmpty() || part == StringView(u8".."))
            return String();
        for (char8_t c : part)
            if (c == u8'\\' || c == 0)
                return String();
        if (!(part == StringView(u8".")))
        {
            if (!out.IsEmpty())
                out.PushBack(u8'/');
            out.Append(part);
        }
        start = end + 1;
    }
    return out;
}

} // namespace detail

FileShaderSourceProvider::FileShaderSourceProvider(IAllocator& allocator)
    : m_allocator(&allocator), m_folder(allocator), m_entries(allocator)
{
}

bool FileShaderSourceProvider::EndsWith(StringView text, StringView suffix) noexcept
{
    return text.Size() >= suffix.Size() && text.SubStr(text.Size() - suffix.Size(), suffix.Size()) == suffix;
}

bool FileShaderSourceProvider::AppendUnique(Array<String>& out, StringView text)
{
    for (const String& present : out)
        if (present == text)
            return false;
    out.PushBack(String(text));
    return true;
}

bool FileShaderSourceProvider::ParseFileName(StringView fileName, ShaderStage& stage, StringView& baseName) noexcept
{
    // With "sky.vs.hlsl" the suffix takes 8 of 11 characters and leaves "sky". The strict `>`
    // rejects a file named just ".vs.hlsl".
    for (const StageSuffix& entry : kStageSuffixes)
        if (fileName.Size() > entry.suffix.Size() && EndsWith(fileName, entry.suffix))
        {
            stage = entry.stage;
            baseName = fileName.SubStr(0, fileName.Size() - entry.suffix.Size());
            return true;
        }
    return false;
}

String FileShaderSourceProvider::Locate(StringView fileName) const
{
    // Without this branch an empty folder would put a leading '/' before the file name.
    if (m_folder.IsEmpty())
        return String(fileName);
    String path(m_folder);
    path.PushBack(u8'/');
    path.Append(fileName);
    return path;
}

core::ErrorCode FileShaderSourceProvider::Initialize(vfs::IFileSystem& fileSystem, StringView folder)
{
    m_fileSystem = &fileSystem;
    m_folder = String(folder, *m_allocator);
    // Entries and change source are dropped before the first early return, so a failed call leaves
    // none from an earlier folder. Includes can still be read then, since they need only the file
    // system and folder set above.
    m_entries.Clear();
    m_changeSource = nullptr;
    vfs::IEnumerableFileSystem* listing = fileSystem.AsEnumerable();
    if (listing == nullptr)
        return core::ErrorCode::NotSupported;
    if (!folder.IsEmpty() && !fileSystem.Exists(folder))
        return core::ErrorCode::NotFound;
    Array<vfs::DirEntry> found;
    if (!listing->Enumerate(folder, found).IsOk())
        return core::ErrorCode::NotFound;
    for (const vfs::DirEntry& file : found)
    {
        ShaderStage stage = ShaderStage::Vertex;
        StringView baseName;
        if (file.isDirectory || !ParseFileName(file.name, stage, baseName))
            continue;
        // `baseName` is a view into `file.name`, which ends with `found`, so the entry takes its
        // own copy.
        m_entries.PushBack(Entry{String(baseName, *m_allocator), stage, Locate(file.name)});
    }
    // Watching is optional: without it the result is still Ok, and PollChanges reports nothing.
    if (vfs::IWatchableFileSystem* watchable = fileSystem.AsWatchable())
    {
        m_changeSource = watchable->ChangeSource();
        if (m_changeSource != nullptr)
            m_changeSource->Track(folder);
    }
    return core::ErrorCode::Ok;
}

bool FileShaderSourceProvider::ReadWholeFile(StringView path, String& text)
{
    if (m_fileSystem == nullptr)
        return false;
    core::UniquePtr<core::IStream> stream = m_fileSystem->Open(path, core::sys::FileMode::Read);
    if (!stream || !stream->IsValid())
        return false;
    const int64_t size = stream->Size();
    if (size < 0)
        return false;
    String read(*m_allocator);
    if (size > 0)
    {
        Array<char8_t> buffer(*m_allocator);
        buffer.Resize(static_cast<uint64_t>(size));
        if (stream->Read(buffer.Data(), size) != size)
            return false;
        read.Append(buffer.Data(), buffer.Size());
    }
    // Assigned only after a complete read, so every failure above, a short read included, leaves
    // the caller's `text` as it was.
    text = static_cast<String&&>(read);
    return true;
}

bool FileShaderSourceProvider::FetchSource(StringView name, ShaderStage stage, String& text)
{
    // The first match decides: if its file can no longer be read, the fetch fails without trying
    // later entries.
    for (const Entry& entry : m_entries)
        if (entry.stage == stage && entry.baseName == name)
            return ReadWholeFile(entry.path, text);
    return false;
}

void FileShaderSourceProvider::CollectShaderNames(Array<String>& out)
{
    for (const Entry& entry : m_entries)
        AppendUnique(out, entry.baseName);
}

bool FileShaderSourceProvider::LoadInclude(StringView name, String& text)
{
    if (name.IsEmpty() || m_fileSystem == nullptr)
        return false;
    const String confined = detail::ConfinedIncludePath(name);
    if (confined.IsEmpty())
    {
        const String escaped = core::EscapeForLog(name);
        rhi::LogWarningf("Shader include '%.*s' refused: include names stay inside the shader folder",
                         static_cast<int>(escaped.Size()), reinterpret_cast<const char*>(escaped.Data()));
        return false;
    }
    // Resolved from the provider's folder, not from the directory of the including file.
    return ReadWholeFile(Locate(confined), text);
}

bool FileShaderSourceProvider::ThrottleElapsed() noexcept
{
    // Runs from 0 to 59 and wraps: the first 59 calls store 1 to 59, and the 60th returns to 0 and
    // reports true.
    m_pollCounter = m_pollCounter + 1 == kPollInterval ? 0 : m_pollCounter + 1;
    return m_pollCounter == 0;
}

bool FileShaderSourceProvider::PollChanges(Array<String>& changed)
{
    // The null test comes first, so calls without a change source do not advance the counter.
    if (m_changeSource == nullptr || !ThrottleElapsed())
        return false;
    Array<String> paths;
    if (!m_changeSource->Poll(paths))
        return false;
    bool any = false;
    for (const String& path : paths)
    {
        // No record is kept of which shader uses which include, so one changed include reports
        // them all.
        if (EndsWith(path, u8".hlsli"))
        {
            for (const Entry& entry : m_entries)
            {
                AppendUnique(changed, entry.baseName);
                any = true;
            }
            continue;
        }
        for (const Entry& entry : m_entries)
            if (entry.path == path)
            {
                // `any` is set even when the name was already in `changed`; edits to both
                // "sky.vs.hlsl" and "sky.ps.hlsl" list "sky" once.
                AppendUnique(changed, entry.baseName);
                any = true;
                break;
            }
    }
    return any;
}

} // namespace foundation::shaders
