/*
 * Holds the process-wide counter behind image instance ids and the two OwnedImageData
 * constructors, one copying a span and one moving an array in.
 */
#include "Foundation/Image/ImageData.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace foundation::image {

namespace {
std::atomic<uint64_t> g_nextInstanceId{1};
} // namespace

uint64_t ImageData::NextInstanceId() noexcept
{
    // Relaxed order is enough: the atomic add alone makes each value unique, and no other data is
    // published through the counter.
    return g_nextInstanceId.fetch_add(1, std::memory_order_relaxed);
}

OwnedImageData::OwnedImageData(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels,
                               ImageColorSpace colorSpace)
    : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace)
{
    m_pixels.Reserve(pixels.Size());
    m_pixels.ResizeForOverwrite(pixels.Size());
    // If the resize fell short the sizes differ, and the copy is skipped rather than run past the
    // storage.
    if (pixels.Size() != 0 && m_pixels.Size() == pixels.Size())
        std::memcpy(m_pixels.Data(), pixels.Data(), pixels.Size());
}

OwnedImageData::OwnedImageData(uint32_t width, uint32_t height, PixelFormat format, core::Array<uint8_t>&& pixels,
                               ImageColorSpace colorSpace) noexcept
    : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace), m_pixels(std::move(pixels))
{
}

} // namespace foundation::image
