// Loads arbitrary bytes as a pak archive and, when it is accepted, lists every directory and reads
// every file it names, so that validation gaps show as reads outside the buffers or the file.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/VfsPak/PakFileSystem.h"

#include <cstddef>
#include <cstdint>

using namespace foundation;

namespace {

// Deeper levels add nothing the first ones do not already reach, and a name of 65535 bytes can
// nest 32767 levels: enough to overflow this walker's own stack.
constexpr int kMaxDepth = 64;

void Walk(vfs::PakFileSystem& pak, const core::String& dir, int depth)
{
    if (depth > kMaxDepth)
        return;
    core::Array<vfs::DirEntry> listing;
    if (!pak.Enumerate(dir, listing).IsOk())
        return;
    for (const vfs::DirEntry& entry : listing)
    {
        core::String path(dir);
        if (!path.IsEmpty())
            path.PushBack(u8'/');
        path.Append(entry.name);
        if (entry.isDirectory)
        {
            Walk(pak, path, depth + 1);
            continue;
        }
        pak.Exists(path);
        core::UniquePtr<core::IStream> stream = pak.Open(path, core::sys::FileMode::Read);
        if (!stream)
            continue;
        uint8_t chunk[256];
        while (stream->Read(chunk, sizeof(chunk)) > 0)
        {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One scratch file per process, removed after every input: the fuzzer may end the process
    // without running static destructors.
    static const core::String path = core::Format(u8"/tmp/fuzz_pak_archive-{}.pak", core::sys::ProcessId());
    {
        core::FileStream file(path, core::sys::FileMode::Write);
        if (!file.IsValid())
            return 0;
        if (size > 0)
            file.Write(data, static_cast<int64_t>(size));
    }
    vfs::PakFileSystem pak(path, core::DefaultAllocator());
    if (pak.IsValid())
        Walk(pak, core::String(), 0);
    core::sys::FileDelete(reinterpret_cast<const char*>(path.CStr()));
    return 0;
}
