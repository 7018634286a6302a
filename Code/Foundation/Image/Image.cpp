/*
 * Implements pixel access, fills, flips and format conversion for an image kept as a width, a
 * height, a format and one packed byte buffer. Readers turn a format's bytes into an 8-bit Color32
 * and writers do the reverse; WithReader and WithWriter choose one by format and pass its type to
 * a lambda. GetPixel, SetPixel and ConvertFormat go through them, so converted values are reduced
 * to 8 bits per channel, while the flips move raw bytes and need neither. The buffer may be
 * shorter than the dimensions require after a failed allocation, so fills, flips and conversion
 * compare it with DataSize first.
 */
#include "Foundation/Image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace foundation::image {

using core::Color32;

namespace {

// Negative and NaN give 0.
uint8_t UnitToByte(float value) noexcept
{
    if (!(value >= 0.0f))
        return 0;
    // The cap comes before the cast, so infinity and values above 1 give 255. Adding 0.5 rounds to
    // nearest: 0.5 becomes 128.
    return static_cast<uint8_t>(std::min(value, 1.0f) * 255.0f + 0.5f);
}

// Per-format pixel readers and writers. kBytes is the stride the bulk loops advance by; the
// reader of the formats that are not read per pixel reads nothing and has none.
struct ReadR8
{
    static constexpr uint32_t kBytes = 1;
    static Color32 Load(const uint8_t* p) noexcept { return {p[0], p[0], p[0], 255}; }
};
// The 8-bit colour readers: red and blue swapped in the BGR orders, opaque where there is no alpha.
template <bool kBgr, bool kAlpha>
struct ReadColor8
{
    static constexpr uint32_t kBytes = kAlpha ? 4 : 3;
    static Color32 Load(const uint8_t* p) noexcept
    {
        return {p[kBgr ? 2 : 0], p[1], p[kBgr ? 0 : 2], kAlpha ? p[3] : uint8_t(255)};
    }
};
using ReadRGB8 = ReadColor8<false, false>;
using ReadBGR8 = ReadColor8<true, false>;
using ReadRGBA8 = ReadColor8<false, true>;
using ReadBGRA8 = ReadColor8<true, true>;
// Each channel is a half float stored low byte first. Values outside 0..1 are clamped, so
// brighter-than-white detail is lost on reading.
struct ReadRGBA16F
{
    static constexpr uint32_t kBytes = 8;
    static Color32 Load(const uint8_t* p) noexcept
    {
        uint8_t out[4];
        for (int i = 0; i < 4; ++i)
            out[i] = UnitToByte(HalfToFloat(uint16_t(p[2 * i] | p[2 * i + 1] << 8)));
        return {out[0], out[1], out[2], out[3]};
    }
};
// The fallback for formats without a reader: GetPixel and ConvertFormat see opaque black. The zero
// stride keeps ConvertPixels from advancing through the source.
struct ReadBlack
{
    static constexpr uint32_t kBytes = 0;
    static Color32 Load(const uint8_t*) noexcept { return {0, 0, 0, 255}; }
};

struct WriteR8
{
    static constexpr uint32_t kBytes = 1;
    // An unweighted average, summed in 32 bits because three channels can reach 765. Pure red
    // gives 85; alpha is dropped.
    static void Store(uint8_t* p, Color32 c) noexcept { p[0] = uint8_t((uint32_t(c.r) + c.g + c.b) / 3u); }
};
// WithWriter does not offer this writer, so SetPixel leaves an RG8 image unchanged and converting
// to RG8 gives zeros.
struct WriteRG8 // FillColor only
{
    static constexpr uint32_t kBytes = 2;
    static void Store(uint8_t* p, Color32 c) noexcept
    {
        p[0] = c.r;
        p[1] = c.g;
    }
};
// The 8-bit colour writers: red and blue swapped in the BGR orders, alpha kept where there is one.
template <bool kBgr, bool kAlpha>
struct WriteColor8
{
    static constexpr uint32_t kBytes = kAlpha ? 4 : 3;
    static void Store(uint8_t* p, Color32 c) noexcept
    {
        p[0] = kBgr ? c.b : c.r;
        p[1] = c.g;
        p[2] = kBgr ? c.r : c.b;
        if constexpr (kAlpha)
            p[3] = c.a;
    }
};
using WriteRGB8 = WriteColor8<false, false>;
using WriteBGR8 = WriteColor8<true, false>;
using WriteRGBA8 = WriteColor8<false, true>;
using WriteBGRA8 = WriteColor8<true, true>;

// Calls f(Reader{}) for the format's reader.
template <typename F>
decltype(auto) WithReader(PixelFormat format, F&& f)
{
    // The format is tested once per call and f is instantiated for each reader, so a loop inside f
    // has no per-pixel branch. f must return the same type for every reader.
    switch (format)
    {
    case PixelFormat::R8: return f(ReadR8{});
    case PixelFormat::RGB8: return f(ReadRGB8{});
    case PixelFormat::RGBA8: return f(ReadRGBA8{});
    case PixelFormat::BGR8: return f(ReadBGR8{});
    case PixelFormat::BGRA8: return f(ReadBGRA8{});
    case PixelFormat::RGBA16F: return f(ReadRGBA16F{});
    default: return f(ReadBlack{});
    }
}

// Calls f(Writer{}) for the format's per-pixel writer; false when the format has none.
template <typename F>
bool WithWriter(PixelFormat format, F&& f)
{
    switch (format)
    {
    case PixelFormat::R8: f(WriteR8{}); return true;
    case PixelFormat::RGB8: f(WriteRGB8{}); return true;
    case PixelFormat::RGBA8: f(WriteRGBA8{}); return true;
    case PixelFormat::BGR8: f(WriteBGR8{}); return true;
    case PixelFormat::BGRA8: f(WriteBGRA8{}); return true;
    default: return false;
    }
}

// The buffers must not overlap: a writer with a wider stride than the reader would overwrite
// source pixels not yet read.
template <typename Reader, typename Writer>
void ConvertPixels(const uint8_t* source, uint8_t* destination, uint64_t count) noexcept
{
    for (uint64_t i = 0; i < count; ++i, source += Reader::kBytes, destination += Writer::kBytes)
        Writer::Store(destination, Reader::Load(source));
}

template <typename Writer>
void FillPixels(uint8_t* destination, uint64_t count, Color32 color) noexcept
{
    for (uint64_t i = 0; i < count; ++i)
        Writer::Store(destination + i * Writer::kBytes, color);
}

// Swaps two disjoint byte ranges through registers, 32 bytes at a time: every byte is read and
// written once, with no scratch row.
void SwapBytes(uint8_t* a, uint8_t* b, uint64_t size) noexcept
{
    uint64_t i = 0;
    // Both blocks are loaded before either is stored, and memcpy allows any alignment. A row of
    // 100 bytes takes three blocks and leaves 4 bytes for the loop below.
    for (; i + 32 <= size; i += 32)
    {
        uint64_t x[4];
        uint64_t y[4];
        std::memcpy(x, a + i, 32);
        std::memcpy(y, b + i, 32);
        std::memcpy(a + i, y, 32);
        std::memcpy(b + i, x, 32);
    }
    for (; i < size; ++i)
        std::swap(a[i], b[i]);
}

} // namespace

// Decodes 1 sign bit, 5 exponent bits and 10 mantissa bits. For a normal number 0x400 restores the
// implicit leading one, and 25 is the exponent bias of 15 plus the 10 fraction bits: 0x3C00 has
// exponent 15, so 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t half) noexcept
{
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    float value;
    if (exponent == 0) // zero and subnormals
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    // The sign is applied last, so negative zero and negative infinity come out right as well.
    return (half & 0x8000u) ? -value : value;
}

Image::Image(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels)
    : m_width(width), m_height(height), m_format(format)
{
    const uint64_t size = DataSize();
    m_pixels.Reserve(size);
    m_pixels.Resize(size);
    // Pixels are copied only when the span covers the whole image; a shorter one is ignored,
    // whereas ReplaceData copies what there is.
    if (size != 0 && m_pixels.Size() == size && pixels.Size() >= size)
        std::memcpy(m_pixels.Data(), pixels.Data(), size);
}

bool Image::HasAlpha() const noexcept
{
    return m_format == PixelFormat::RGBA8 || m_format == PixelFormat::RGBA16F || m_format == PixelFormat::RGBA32F ||
           m_format == PixelFormat::BGRA8;
}

void Image::ReplaceData(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels)
{
    // The dimensions and format are set first because DataSize must describe the new image.
    m_width = width;
    m_height = height;
    m_format = format;
    const uint64_t size = DataSize();
    m_pixels.ResizeForOverwrite(size);
    if (m_pixels.Size() != size) // the allocation failed and the handler let us continue
        return;
    const uint64_t copied = std::min(size, pixels.Size());
    if (copied != 0)
        std::memmove(m_pixels.Data(), pixels.Data(), copied);
    // ResizeForOverwrite does not clear, so the part the span did not cover is zeroed here: a 2 x
    // 2 RGBA8 image given 10 bytes keeps them and zeroes the last 6.
    if (size > copied)
        std::memset(m_pixels.Data() + copied, 0, size - copied);
}

Color32 Image::GetPixel(uint32_t x, uint32_t y) const noexcept
{
    // Outside the image the result is opaque black, the same as for a format without a reader, so
    // a caller cannot tell the two apart.
    if (x >= m_width || y >= m_height)
        return {0, 0, 0, 255};
    const uint8_t* p = m_pixels.Data() + PixelOffset(x, y);
    return WithReader(m_format, [p](auto reader) { return decltype(reader)::Load(p); });
}

void Image::SetPixel(uint32_t x, uint32_t y, Color32 color) noexcept
{
    if (x >= m_width || y >= m_height)
        return;
    uint8_t* p = m_pixels.Data() + PixelOffset(x, y);
    WithWriter(m_format, [p, color](auto writer) { decltype(writer)::Store(p, color); });
}

void Image::FillColor(Color32 color) noexcept
{
    if (m_pixels.Size() < DataSize())
        return;
    const uint64_t count = uint64_t(m_width) * m_height;
    uint8_t* p = m_pixels.Data();
    if (m_format == PixelFormat::RG8)
    {
        FillPixels<WriteRG8>(p, count, color);
        return;
    }
    WithWriter(m_format, [&](auto writer) { FillPixels<decltype(writer)>(p, count, color); });
}

void Image::Clear() noexcept
{
    if (m_pixels.Size() != 0)
        std::memset(m_pixels.Data(), 0, m_pixels.Size());
}

void Image::FlipVertical() noexcept
{
    const uint64_t rowBytes = uint64_t(m_width) * GetBytesPerPixel(m_format);
    if (m_height < 2 || rowBytes == 0 || m_pixels.Size() < DataSize())
        return;
    uint8_t* base = m_pixels.Data();
    // Stopping at half the height keeps each pair of rows distinct, as SwapBytes requires. Of 5
    // rows, 0 and 4 swap, 1 and 3 swap, and row 2 stays.
    for (uint32_t i = 0; i < m_height / 2; ++i)
        SwapBytes(base + i * rowBytes, base + (m_height - 1 - i) * rowBytes, rowBytes);
}

void Image::FlipHorizontal() noexcept
{
    const uint32_t bytes = GetBytesPerPixel(m_format);
    if (m_width < 2 || m_pixels.Size() < DataSize())
        return;
    // Holds one pixel, and 16 bytes is exactly four 32-bit floats. A format with wider pixels
    // would overrun it.
    uint8_t scratch[16];
    const uint64_t rowBytes = uint64_t(m_width) * bytes;
    for (uint32_t y = 0; y < m_height; ++y)
    {
        uint8_t* row = m_pixels.Data() + y * rowBytes;
        for (uint32_t i = 0; i < m_width / 2; ++i)
        {
            // Whole pixels are exchanged, so the channel order inside each one is kept.
            uint8_t* left = row + uint64_t(i) * bytes;
            uint8_t* right = row + uint64_t(m_width - 1 - i) * bytes;
            std::memcpy(scratch, left, bytes);
            std::memcpy(left, right, bytes);
            std::memcpy(right, scratch, bytes);
        }
    }
}

Image Image::ConvertFormat(PixelFormat target) const
{
    if (target == m_format)
        return *this;
    Image result;
    result.m_width = m_width;
    result.m_height = m_height;
    result.m_format = target;
    const uint64_t size = result.DataSize();
    const uint64_t count = uint64_t(m_width) * m_height;
    // The empty lambda writes nothing; the call only asks whether the target has a writer.
    const bool writable = WithWriter(target, [](auto) {});
    if (!writable || count == 0 || m_pixels.Size() < DataSize())
    {
        // The result has the requested size and format but holds zeros. A source format without a
        // reader does not end here: it converts to opaque black.
        result.m_pixels.Resize(size);
        return result;
    }
    // Every byte is about to be written, so the cleared image is never materialised.
    result.m_pixels.ResizeForOverwrite(size);
    if (result.m_pixels.Size() != size)
        return result;
    const uint8_t* source = m_pixels.Data();
    uint8_t* destination = result.m_pixels.Data();
    // Both formats are resolved once, then a single loop runs for that pair. Converting can lose
    // data: RGBA8 (10, 20, 30, 40) becomes 20 in R8, and converting back gives (20, 20, 20, 255).
    WithReader(m_format, [&](auto reader) {
        WithWriter(target, [&](auto writer) {
            ConvertPixels<decltype(reader), decltype(writer)>(source, destination, count);
        });
    });
    return result;
}

} // namespace foundation::image
