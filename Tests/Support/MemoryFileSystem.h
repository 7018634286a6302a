// Files by path in memory, enough for asset envelopes to be written (save, move) and read: the
// content databases of resource tests, fuzz targets and their seed writers sit on it.
// No test framework here: fuzz targets include it too.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <map>
#include <string>
#include <vector>

namespace test {

namespace core = foundation::core;
namespace vfs = foundation::vfs;

// Files by path in memory: enough for envelopes to be written (save, move) and read.
class MemoryFileSystem final : public vfs::IFileSystem, public vfs::IWritableFileSystem
{
public:
    core::UniquePtr<core::IStream> Open(core::StringView path, core::sys::FileMode mode) override
    {
        auto it = files.find(Key(path));
        if (mode != core::sys::FileMode::Read || it == files.end())
            return core::UniquePtr<core::IStream>();
        core::MemoryStream* stream = core::DefaultAllocator().New<core::MemoryStream>(core::DefaultAllocator());
        if (!it->second.empty())
            stream->Write(it->second.data(), int64_t(it->second.size()));
        stream->Seek(0, core::sys::SeekOrigin::Begin);
        return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
    }
    bool Exists(core::StringView path) override { return files.count(Key(path)) != 0; }
    vfs::IWritableFileSystem* AsWritable() override { return this; }
    core::Status Save(core::StringView path, core::Span<const std::byte> bytes) override
    {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.Data());
        files[Key(path)] = std::vector<uint8_t>(data, data + bytes.Size());
        return core::Status();
    }
    core::Status Delete(core::StringView path) override
    {
        files.erase(Key(path));
        return core::Status();
    }
    core::Status Move(core::StringView from, core::StringView to) override
    {
        auto it = files.find(Key(from));
        if (it == files.end())
            return core::Status(core::ErrorCode::NotFound);
        files[Key(to)] = std::move(it->second);
        files.erase(Key(from));
        return core::Status();
    }

    static std::string Key(core::StringView path)
    {
        return std::string(reinterpret_cast<const char*>(path.Data()), path.Size());
    }
    std::map<std::string, std::vector<uint8_t>> files;
};

} // namespace test
