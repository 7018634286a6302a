// FileShaderSourceProvider: HLSL sources and include files from one folder of a file system (the
// data root's "Shaders" in the engine), and the changed files for hot reload.
//
// A shader file is the shader's name followed by ".vs.hlsl" (Vertex), ".ps.hlsl" (Pixel) or
// ".cs.hlsl" (Compute); ".hlsli" files are includes. Subfolders are not scanned, and files that
// appear after Initialize are not picked up (a removed file reports its shader like a change).
//
// Includes are answered only from inside the folder: include names come from shader text, which
// may be game content, so a name is refused (with a warning) when it is absolute, holds "..", an
// empty component, a backslash or a NUL; "." components are dropped. The file-system root is
// never searched.
//
// The file system and its change source belong to the caller and outlive the provider; the
// folder stays tracked after the provider goes. Main thread only; the poll throttle is a plain
// counter.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstdint>

namespace foundation::vfs {
class IFileSystem;
class IChangeSource;
} // namespace foundation::vfs

namespace foundation::shaders {

class FileShaderSourceProvider final : public IShaderSourceProvider, public IShaderIncludeResolver
{
public:
    struct Entry
    {
        String baseName; // the shader name
        ShaderStage stage = ShaderStage::Vertex;
        String path; // folder + "/" + file name; the file name alone when the folder is empty
    };

    // Files are polled for changes on every kPollInterval-th call of PollChanges.
    static constexpr uint32_t kPollInterval = 60;

    explicit FileShaderSourceProvider(IAllocator& allocator);

    // Scans the folder (again on every call) and tracks it when the file system can watch. Ok;
    // NotSupported when the file system cannot list; NotFound when a non-empty folder is missing
    // or cannot be listed.
    core::ErrorCode Initialize(vfs::IFileSystem& fileSystem, StringView folder);

    // The first entry with this base name and stage, read whole.
    bool FetchSource(StringView name, ShaderStage stage, String& text) override;
    // Each base name once.
    void CollectShaderNames(Array<String>& out) override;
    // False on all calls but every kPollInterval-th; then the changed shaders: every shader for a
    // changed include file, else the shader of the changed file.
    bool PollChanges(Array<String>& changed) override;
    // The file `name` inside the folder; see the header comment for refused names.
    bool LoadInclude(StringView name, String& text) override;

    // Reads the file whole into `text` (replaced); an empty file is an empty text and true.
    bool ReadWholeFile(StringView path, String& text);
    // The stage and base name (a view into `fileName`) of a shader file name; false for other
    // names and for an empty base name.
    static bool ParseFileName(StringView fileName, ShaderStage& stage, StringView& baseName) noexcept;

    // The path of a file of the folder.
    String Locate(StringView fileName) const;
    StringView Folder() const noexcept { return m_folder; }
    uint64_t ShaderFileCount() const noexcept { return m_entries.Size(); }
    Span<const Entry> Entries() const noexcept { return Span<const Entry>(m_entries.Data(), m_entries.Size()); }
    bool SupportsReload() const noexcept { return m_changeSource != nullptr; }

    static bool EndsWith(StringView text, StringView suffix) noexcept;
    // Appends `text` unless an equal text is present; true when it appended.
    static bool AppendUnique(Array<String>& out, StringView text);
    // Counts a call; true on every kPollInterval-th.
    bool ThrottleElapsed() noexcept;

private:
    IAllocator* m_allocator;
    vfs::IFileSystem* m_fileSystem = nullptr;
    String m_folder;
    vfs::IChangeSource* m_changeSource = nullptr;
    Array<Entry> m_entries;
    uint32_t m_pollCounter = 0;
};

namespace detail {

// The include name as a path below the include folder: "." components dropped; empty (refused)
// for an absolute name, "..", an empty component, a backslash or a NUL.
String ConfinedIncludePath(StringView name);

} // namespace detail

} // namespace foundation::shaders
