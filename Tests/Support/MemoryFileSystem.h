// Test support: files by path in memory, enough for content database envelopes and side streams
// to be written (save, move) and read. No test framework here: fuzz targets include it too.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <map>
#include <string>
#include <vector>

namespace test {

// Keeps whole files as byte vectors in a map keyed by path and serves them through both the
// reading and the writing interface. Open fills a new memory stream from the stored bytes, while
// Save, Move and Delete work on the map directly, so what a caller writes to an opened stream does
// not come back into the file.
class MemoryFileSystem final : public ::foundation::vfs::IFileSystem, public ::foundation::vfs::IWritableFileSystem
{
public:
    ::foundation::core::UniquePtr<::foundation::core::IStream> Open(::foundation::core::StringView path, ::foundation::core::sys::FileMode mode) override
    {
        auto it = files.find(Key(path));
        // Any mode but Read gives an empty pointer, just as a missing path does.
        if (mode != ::foundation::core::sys::FileMode::Read || it == files.end())
            return ::foundation::core::UniquePtr<::foundation::core::IStream>();
        ::foundation::core::MemoryStream* stream = ::foundation::core::DefaultAllocator().New<::foundation::core::MemoryStream>(::foundation::core::DefaultAllocator());
        // An empty file still gets a valid stream, which tells it apart from a missing one.
        if (!it->second.empty())
            stream->Write(it->second.data(), int64_t(it->second.size()));
        // Writing left the position at the end, where a reader would find nothing.
        stream->Seek(0, ::foundation::core::sys::SeekOrigin::Begin);
        return ::foundation::core::UniquePtr<::foundation::core::IStream>(stream, &::foundation::core::DefaultAllocator());
    }
    bool Exists(::foundation::core::StringView path) override { return files.count(Key(path)) != 0; }
    ::foundation::vfs::IWritableFileSystem* AsWritable() override { return this; }
    ::foundation::core::Status Save(::foundation::core::StringView path, ::foundation::core::Span<const std::byte> bytes) override
    {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.Data());
        files[Key(path)] = std::vector<uint8_t>(data, data + bytes.Size());
        return ::foundation::core::Status();
    }
    ::foundation::core::Status Delete(::foundation::core::StringView path) override
    {
        // Deleting a path that isn't there succeeds too, unlike Move, which reports NotFound.
        files.erase(Key(path));
        return ::foundation::core::Status();
    }
    ::foundation::core::Status Move(::foundation::core::StringView from, ::foundation::core::StringView to) override
    {
        auto it = files.find(Key(from));
        if (it == files.end())
            return ::foundation::core::Status(::foundation::core::ErrorCode::NotFound);
        // Adding a map entry leaves `it` valid; a file already at the target is replaced.
        files[Key(to)] = std::move(it->second);
        files.erase(Key(from));
        return ::foundation::core::Status();
    }
    static std::string Key(::foundation::core::StringView path)
    {
        // Paths match byte for byte, so "a/b" and "a//b" are two files.
        return std::string(reinterpret_cast<const char*>(path.Data()), path.Size());
    }
    std::map<std::string, std::vector<uint8_t>> files;
};

} // namespace test
