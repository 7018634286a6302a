/*
 * Packs a driver's cache bytes behind a fixed header and gives them back only when every header
 * check passes. Encoding and decoding work on memory alone and must agree on the field offsets.
 * Reading adds bounded file loading around the decoder, while writing stores bytes that the caller
 * has already encoded. A refusal sets `why`; success and a missing file leave it untouched.
 */
#include "Foundation/Rhi/PipelineCacheFile.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Platform/System.h"

#include <cstdio>
#include <cstring>

namespace foundation::rhi {

namespace {

// Assembled byte by byte, so neither the alignment of `at` nor the host's byte order matters: 50
// 4C 43 46 reads as 0x46434C50.
uint32_t ReadU32(const uint8_t* at) noexcept
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t ReadU64(const uint8_t* at) noexcept { return uint64_t(ReadU32(at)) | uint64_t(ReadU32(at + 4)) << 32; }

void WriteU32(uint8_t* at, uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void WriteU64(uint8_t* at, uint64_t value) noexcept
{
    WriteU32(at, uint32_t(value));
    WriteU32(at + 4, uint32_t(value >> 32));
}

} // namespace

// On success `payload` is a view into `file`, not a copy, and is valid only as long as those bytes
// are.
bool DecodePipelineCacheFile(core::Span<const uint8_t> file, const PipelineCacheIdentity& identity, uint64_t content,
                             core::Span<const uint8_t>& payload, const char*& why) noexcept
{
    payload = {};
    const uint8_t* bytes = file.Data();
    // Must come first: the checks below read fixed offsets up to byte 63, and the subtraction for
    // `remaining` would wrap on a shorter file.
    if (file.Size() < kPipelineCacheFileHeaderBytes)
    {
        why = "truncated header";
        return false;
    }
    if (ReadU32(bytes) != kPipelineCacheFileMagic)
    {
        why = "not a pipeline cache file";
        return false;
    }
    if (ReadU32(bytes + 4) != kPipelineCacheFileVersion)
    {
        why = "another format version";
        return false;
    }
    if (ReadU32(bytes + 8) != identity.vendorId || ReadU32(bytes + 12) != identity.deviceId ||
        ReadU32(bytes + 16) != identity.driverVersion ||
        std::memcmp(bytes + 20, identity.cacheUuid, sizeof(identity.cacheUuid)) != 0)
    {
        why = "made by another device or driver";
        return false;
    }
    // Reserved: a later format may give it a meaning, so a file that sets it is not one of ours.
    if (ReadU32(bytes + 36) != 0)
    {
        why = "reserved header field is set";
        return false;
    }
    if (ReadU64(bytes + 40) != content)
    {
        why = "made for other shaders (another shader pack)";
        return false;
    }
    const uint64_t size = ReadU64(bytes + 48);
    const uint64_t remaining = file.Size() - kPipelineCacheFileHeaderBytes;
    // Compared with what is left instead of adding the header to `size`, which could overflow for
    // a huge stored value. In a 164-byte file 100 bytes remain: a stored 120 is "truncated", a
    // stored 80 has trailing bytes.
    if (size != remaining)
    {
        why = size > remaining ? "truncated" : "trailing bytes after the cache data";
        return false;
    }
    const uint8_t* data = bytes + kPipelineCacheFileHeaderBytes;
    // Runs after the size check, so the hash stays inside the file. It covers the payload only;
    // the header fields have been compared one by one.
    if (core::Fnv1a64(data, size) != ReadU64(bytes + 56))
    {
        why = "checksum mismatch (damaged)";
        return false;
    }
    payload = core::Span<const uint8_t>(data, size);
    return true;
}

core::Array<uint8_t> EncodePipelineCacheFile(const PipelineCacheIdentity& identity, uint64_t content,
                                             core::Span<const uint8_t> payload)
{
    core::Array<uint8_t> file;
    file.Resize(kPipelineCacheFileHeaderBytes + payload.Size());
    uint8_t* bytes = file.Data();
    // Also provides the zero in bytes 36 to 39, which is not written below and which the decoder
    // insists on.
    std::memset(bytes, 0, kPipelineCacheFileHeaderBytes);
    WriteU32(bytes, kPipelineCacheFileMagic);
    WriteU32(bytes + 4, kPipelineCacheFileVersion);
    WriteU32(bytes + 8, identity.vendorId);
    WriteU32(bytes + 12, identity.deviceId);
    WriteU32(bytes + 16, identity.driverVersion);
    std::memcpy(bytes + 20, identity.cacheUuid, sizeof(identity.cacheUuid));
    WriteU64(bytes + 40, content);
    WriteU64(bytes + 48, payload.Size());
    WriteU64(bytes + 56, core::Fnv1a64(payload.Data(), payload.Size()));
    // An empty payload may have a null address, which memcpy must not be given even for zero
    // bytes.
    if (payload.Size() != 0)
        std::memcpy(bytes + kPipelineCacheFileHeaderBytes, payload.Data(), payload.Size());
    return file;
}

PipelineCacheRead ReadPipelineCacheFile(const char* path, const PipelineCacheIdentity& identity, uint64_t content,
                                        core::Array<uint8_t>& payload, const char*& why)
{
    // Emptied up front, so each early or refused exit leaves no stale bytes with the caller.
    payload.Clear();
    namespace sys = core::sys;
    const int64_t handle = sys::FileOpen(path, sys::FileMode::Read);
    // Any failure to open counts as Missing.
    if (handle < 0)
        return PipelineCacheRead::Missing;
    const int64_t size = sys::FileSize(handle);
    PipelineCacheRead result = PipelineCacheRead::Refused;
    if (size < 0)
        why = "unreadable";
    else if (uint64_t(size) > kPipelineCacheFileMaxBytes)
        why = "larger than any pipeline cache";
    else
    {
        core::Array<uint8_t> file;
        file.Resize(uint64_t(size));
        int64_t done = 0;
        // One read may deliver less than asked, so it repeats until the size is reached. An error
        // or an early end stops the loop, and the short total is then refused.
        while (done < size)
        {
            const int64_t got = sys::FileRead(handle, file.Data() + done, size_t(size - done));
            if (got <= 0)
                break;
            done += got;
        }
        core::Span<const uint8_t> found;
        if (done != size)
            why = "unreadable";
        else if (DecodePipelineCacheFile(core::Span<const uint8_t>(file.Data(), file.Size()), identity, content, found,
                                         why))
        {
            // `found` points into the local `file`, which is gone after this block, so the bytes
            // are copied out.
            payload.Resize(found.Size());
            if (found.Size() != 0)
                std::memcpy(payload.Data(), found.Data(), found.Size());
            result = PipelineCacheRead::Loaded;
        }
    }
    sys::FileClose(handle);
    return result;
}

bool WritePipelineCacheFileAtomically(const char* path, core::Span<const uint8_t> file)
{
    namespace sys = core::sys;
    // Unique per process and call: two players writing at once each rename a whole file of their own.
    uint64_t salt = 0;
    if (!sys::FillEntropy(&salt, sizeof(salt)))
        salt = uint64_t(sys::ProcessId()) * 0x9E3779B97F4A7C15ull;
    char temporary[4096];
    // The suffix follows the full path, which keeps the temporary in the target's folder, where a
    // rename need not cross file systems.
    const int length = std::snprintf(temporary, sizeof(temporary), "%s.%lld.%016llx.tmp", path,
                                     static_cast<long long>(sys::ProcessId()), static_cast<unsigned long long>(salt));
    // A length of 4096 or more means the name was cut. It could then name some other file, so
    // nothing is opened.
    if (length <= 0 || size_t(length) >= sizeof(temporary))
        return false;
    const int64_t handle = sys::FileOpen(temporary, sys::FileMode::Write);
    if (handle < 0)
        return false;
    uint64_t done = 0;
    while (done < file.Size())
    {
        const int64_t wrote = sys::FileWrite(handle, file.Data() + done, size_t(file.Size() - done));
        if (wrote <= 0)
            break;
        done += uint64_t(wrote);
    }
    sys::FileClose(handle);
    // The order matters: the data is flushed before the rename, so `path` does not come to name a
    // file whose contents are still unwritten. The first failing step skips the rest, and a short
    // write never reaches the rename.
    if (done != file.Size() || !sys::FileSyncToDisk(temporary) || !sys::FileMove(temporary, path))
    {
        sys::FileDelete(temporary);
        return false;
    }
    return true;
}

} // namespace foundation::rhi
