// The pipeline cache file: a driver's pipeline cache data kept between runs, so that a second
// start of a game does not build its pipelines again.
//
// The file is a 64-byte header, then the driver's bytes. The header names what made the bytes
// (the device, its driver and the driver's cache identifier) and the content they were made from
// (a fingerprint of the shaders, e.g. of the cooked shader pack); a file made by anything else is
// refused, as is one whose size or checksum does not match its header. A refused file is never
// handed to the driver: drivers are not required to survive foreign or damaged cache data.
//
// All fields are little-endian:
//   0  u32 magic "PLCF"        4  u32 format version (1)
//   8  u32 vendor id           12 u32 device id
//   16 u32 driver version      20 u8[16] the driver's pipeline cache identifier
//   36 u32 zero                40 u64 content fingerprint
//   48 u64 payload bytes       56 u64 FNV-1a 64 of the payload
//
// Writing goes through a unique temporary file in the same folder, flushed and then renamed over
// the file, so a player starting at the same time reads the old file or the new one, never a part.
// Pure functions and plain file calls; any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"

#include <cstdint>

namespace foundation::rhi {

// What a device's pipeline cache data is tied to; all zero for a device that keeps none.
struct PipelineCacheIdentity
{
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t driverVersion = 0;
    uint8_t cacheUuid[16] = {};
};

inline constexpr uint32_t kPipelineCacheFileMagic = 0x46434C50u; // "PLCF"
inline constexpr uint32_t kPipelineCacheFileVersion = 1;
inline constexpr uint64_t kPipelineCacheFileHeaderBytes = 64;
// Larger files are refused before anything is read: the engine's pipelines take a few MiB.
inline constexpr uint64_t kPipelineCacheFileMaxBytes = 64ull << 20;

// The payload of `file` when it was made for `identity` and `content`; else false, with `why` a
// short plain reason ("truncated", "made by another device or driver", ...).
bool DecodePipelineCacheFile(core::Span<const uint8_t> file, const PipelineCacheIdentity& identity, uint64_t content,
                             core::Span<const uint8_t>& payload, const char*& why) noexcept;

// The whole file for `payload`.
core::Array<uint8_t> EncodePipelineCacheFile(const PipelineCacheIdentity& identity, uint64_t content,
                                             core::Span<const uint8_t> payload);

enum class PipelineCacheRead : uint8_t
{
    Loaded,  // `payload` holds the driver's bytes
    Missing, // no file (a first run)
    Refused, // a file that is not for this device, driver or content, or is damaged: `why` says
};

// Reads the file at `path` and decodes it into `payload` (emptied otherwise).
PipelineCacheRead ReadPipelineCacheFile(const char* path, const PipelineCacheIdentity& identity, uint64_t content,
                                        core::Array<uint8_t>& payload, const char*& why);

// Writes `file` to `path` atomically (unique temporary beside it, flushed, renamed); the folder
// must exist. False when any step fails; the temporary is then removed.
bool WritePipelineCacheFileAtomically(const char* path, core::Span<const uint8_t> file);

} // namespace foundation::rhi
