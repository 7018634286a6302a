#pragma once

// Screenshots: the command-line options, and the capture that copies a finished back buffer into a
// readback buffer at the end of a frame and writes it as a PNG in the next frame, once the device
// is idle.
//
// Requests queue: each request keeps its own path, and a request made while an earlier copy is
// still waiting to be read back is taken in a later frame, so every shot lands under the path it was
// requested with. The readback buffer grows to the largest capture and is kept until Release(device).
// Main thread only.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Image/Image.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class CommandEncoder;
class Texture;
class Buffer;
} // namespace foundation::rhi

namespace engine::runtime {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

struct ScreenshotOptions
{
    core::String path;        // empty: no command-line screenshot
    uint32_t frame = 30;      // finished-frame number of the first shot when afterSeconds <= 0
    float afterSeconds = 0.0f; // > 0: first shot in the first frame whose elapsed time reaches it
    bool exitAfter = false;   // request exit once the last shot is written
    uint32_t count = 1;       // shots in consecutive frames

    bool Requested() const noexcept { return !path.IsEmpty(); }
    bool Due(uint64_t frameNumber, float elapsed) const noexcept;
    // `path` when count <= 1; else the stem, "-", the index and the extension ("shot-0.png").
    core::String PathFor(uint32_t index) const;
};

// "--screenshot <path>", "--screenshot-exit", "--screenshot-frame <n>", "--screenshot-after <s>",
// "--screenshot-count <n>"; a later occurrence wins, a value option as the last argument is ignored.
ScreenshotOptions ScreenshotOptionsFromArguments(int argc, char** argv);

class ScreenshotCapture
{
public:
    ScreenshotCapture() = default;
    ScreenshotCapture(const ScreenshotCapture&) = delete;
    ScreenshotCapture& operator=(const ScreenshotCapture&) = delete;

    // Queues a capture at `path`.
    void Request(core::StringView path);
    bool Armed() const noexcept { return !m_queue.IsEmpty(); }
    bool Recorded() const noexcept { return m_recorded; }
    // The path of the recorded copy when there is one, else of the next queued capture.
    core::StringView Path() const noexcept;
    uint32_t RowPitch() const noexcept { return m_rowPitch; }

    static bool CanCapture(rhi::TextureFormat format) noexcept;
    static uint32_t BytesPerPixel(rhi::TextureFormat format) noexcept;
    static bool IsBgra(rhi::TextureFormat format) noexcept;

    // Records the copy of the next queued capture into `encoder`; false when none is queued or
    // the capture failed (logged, and that shot is dropped). A copy still waiting to be read back
    // is never overwritten: the queued capture then waits for a later frame and false is returned
    // with Armed() still true.
    bool Record(rhi::Device& device, rhi::CommandEncoder& encoder, rhi::Texture* source, rhi::TextureFormat format,
                uint32_t width, uint32_t height, rhi::ResourceState state, uint32_t x, uint32_t y);
    // Reads the recorded copy back into `out` (RGBA8, top row first) and writes it; the device must
    // be idle. `out` keeps the pixels; its storage is reused by the next capture. `allocator` is
    // not used: the image owns its pixels on the default allocator.
    core::ErrorCode Complete(rhi::Device& device, core::IAllocator& allocator, foundation::image::Image& out);

    // RGBA8 rows, tightly packed, from `rowPitch`-spaced rows of a capturable format.
    static void UnpackRows(const uint8_t* source, uint32_t rowPitch, uint32_t width, uint32_t height,
                           rhi::TextureFormat format, core::Span<uint8_t> destination);

    void Release() noexcept { m_recorded = false; }
    void Release(rhi::Device& device);

private:
    core::Array<core::String> m_queue; // requested, not yet recorded
    core::String m_path;               // of the recorded copy
    bool m_recorded = false;
    rhi::Buffer* m_readback = nullptr;
    uint64_t m_readbackSize = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_rowPitch = 0;
    rhi::TextureFormat m_format = rhi::TextureFormat(18);
};

} // namespace engine::runtime
