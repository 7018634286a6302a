/*
 * Turns screenshot switches on the command line into options, and copies a rendered texture to a
 * PNG file in two steps. Requests wait in a queue of paths; Record takes the oldest one and adds a
 * texture-to-buffer copy to the frame's commands. Complete later maps that buffer, unpacks the
 * padded rows into tight RGBA8 and saves the image. The readback buffer and the recorded flag link
 * the two steps, so one copy can be pending at a time. Complete belongs after the GPU has run the
 * recorded commands, and Release gives the buffer back to its device.
 */
#include "Engine/DefaultApp/Screenshot.h"
#include "Foundation/ImageIo/ImageIo.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Resources.h"

#include <cmath>
#include <cstring>

namespace engine::runtime {

namespace {

using foundation::core::LogLevel;
using foundation::core::Logf;

const char8_t* AsText(const char* text) { return reinterpret_cast<const char8_t*>(text); }

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// Leading decimal digits; none gives 0. Saturates instead of wrapping.
uint32_t LeadingUnsigned(const char* text)
{
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Returning here keeps the value within 32 bits before each multiplication, so the 64-bit
        // arithmetic cannot overflow however long the digit string is.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// Leading digits with at most one decimal point ("2", "2.5", ".5").
float LeadingSeconds(const char* text)
{
    double value = 0.0;
    double scale = 0.0; // 0 before the point
    for (; *text; ++text)
    {
        // A second point fails this test and ends the loop below, so "1.2.3" gives 1.2.
        if (*text == '.' && scale == 0.0)
        {
            scale = 0.1;
            continue;
        }
        if (*text < '0' || *text > '9')
            break;
        const double digit = static_cast<double>(*text - '0');
        if (scale == 0.0)
            value = value * 10.0 + digit;
        else
        {
            // For "2.5" the value is 2 when the point sets the scale to 0.1, then 5 * 0.1 is
            // added.
            value += digit * scale;
            scale *= 0.1;
        }
    }
    return static_cast<float>(value);
}

float Clamp01(float value)
{
    // NaN becomes 0.
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Applies the sRGB transfer curve, linear near black and a power curve above. Clamping first keeps
// the result in 0 to 255, and adding 0.5 makes the truncating cast round to nearest.
uint8_t EncodeSrgb(float linear)
{
    const float v = Clamp01(linear);
    const float encoded = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return static_cast<uint8_t>(encoded * 255.0f + 0.5f);
}

uint8_t EncodeLinear(float value) { return static_cast<uint8_t>(Clamp01(value) * 255.0f + 0.5f); }

} // namespace

// A positive delay takes precedence over the frame number. The delay test stays true on every
// later frame while the frame test matches a single number, so the caller has to keep track of the
// shots already taken.
bool ScreenshotOptions::Due(uint64_t frameNumber, float elapsed) const noexcept
{
    if (afterSeconds > 0.0f)
        return elapsed >= afterSeconds;
    return frameNumber == frame;
}

// With several shots, the index goes before the extension: "out/a.png" with index 2 becomes
// "out/a-2.png".
core::String ScreenshotOptions::PathFor(uint32_t index) const
{
    if (count <= 1)
        return path;
    const core::StringView text(path.Data(), path.Size());
    uint64_t dot = text.Size();
    for (uint64_t i = text.Size(); i > 0; --i)
    {
        const char8_t c = text.Data()[i - 1];
        // Stopping at a separator keeps a dot in a directory name from counting as an extension:
        // "v1.2/shot" becomes "v1.2/shot-2".
        if (c == u8'/' || c == u8'\\')
            break;
        if (c == u8'.')
        {
            dot = i - 1;
            break;
        }
    }
    const core::StringView stem(text.Data(), dot);
    const core::StringView extension(text.Data() + dot, text.Size() - dot);
    return core::Format(u8"{}-{}{}", stem, index, extension);
}

// Unknown arguments are skipped, and so is a value option that ends the line without its value. A
// repeated option overwrites the earlier one.
ScreenshotOptions ScreenshotOptionsFromArguments(int argc, char** argv)
{
    ScreenshotOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (!arg)
            continue;
        const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
        if (Is(arg, "--screenshot-exit"))
            options.exitAfter = true;
        else if (Is(arg, "--screenshot") && hasValue)
            options.path = core::String(core::StringView(AsText(argv[++i])));
        else if (Is(arg, "--screenshot-frame") && hasValue)
        {
            const uint32_t frame = LeadingUnsigned(argv[++i]);
            // Zero, which also results from text without leading digits, is raised to 1.
            options.frame = frame == 0 ? 1 : frame;
        }
        else if (Is(arg, "--screenshot-after") && hasValue)
            options.afterSeconds = LeadingSeconds(argv[++i]);
        else if (Is(arg, "--screenshot-count") && hasValue)
        {
            const uint32_t count = LeadingUnsigned(argv[++i]);
            options.count = count == 0 ? 1 : count;
        }
    }
    return options;
}

void ScreenshotCapture::Request(core::StringView path) { m_queue.PushBack(core::String(path)); }

core::StringView ScreenshotCapture::Path() const noexcept
{
    // While a copy is pending, or when nothing is queued, this is the path Record took last;
    // otherwise it is the next one in line.
    if (m_recorded || m_queue.IsEmpty())
        return core::StringView(m_path.Data(), m_path.Size());
    return core::StringView(m_queue[0].Data(), m_queue[0].Size());
}

// This list has to agree with BytesPerPixel, IsBgra and UnpackRows: an accepted format they don't
// single out is treated as four bytes already in RGBA order.
bool ScreenshotCapture::CanCapture(rhi::TextureFormat format) noexcept
{
    switch (static_cast<uint32_t>(format))
    {
    case 18:
    case 19:
    case 23:
    case 24:
    case 34: return true;
    default: return false;
    }
}

uint32_t ScreenshotCapture::BytesPerPixel(rhi::TextureFormat format) noexcept
{
    return static_cast<uint32_t>(format) == 34 ? 8u : 4u;
}

bool ScreenshotCapture::IsBgra(rhi::TextureFormat format) noexcept
{
    const uint32_t value = static_cast<uint32_t>(format);
    return value == 23 || value == 24;
}

bool ScreenshotCapture::Record(rhi::Device& device, rhi::CommandEncoder& encoder, rhi::Texture* source,
                               rhi::TextureFormat format, uint32_t width, uint32_t height, rhi::ResourceState state,
                               uint32_t x, uint32_t y)
{
    if (m_queue.IsEmpty())
        return false;
    if (m_recorded) // the previous copy has not been read back yet: take this one in a later frame
        return false;
    // The request leaves the queue before the checks below, so one that fails is dropped instead
    // of being retried every frame.
    m_path = static_cast<core::String&&>(m_queue[0]);
    m_queue.RemoveAt(0);
    if (!source || width == 0 || height == 0)
    {
        Logf(LogLevel::Error, u8"Screenshot", u8"no backbuffer to capture");
        return false;
    }
    if (!CanCapture(format))
    {
        Logf(LogLevel::Error, u8"Screenshot", u8"backbuffer format {} is not an 8-bit RGBA/BGRA surface",
             static_cast<uint32_t>(format));
        return false;
    }
    const uint64_t unpadded = static_cast<uint64_t>(width) * BytesPerPixel(format);
    // Rows are padded to a multiple of 256 bytes: 100 pixels of 4 bytes need 400 and get 512.
    const uint64_t pitch = (unpadded + 255u) / 256u * 256u;
    const uint64_t needed = pitch * height;
    if (pitch > UINT32_MAX)
    {
        Logf(LogLevel::Error, u8"Screenshot", u8"could not create the {} byte readback buffer", needed);
        return false;
    }
    // The buffer is reused while it is large enough and replaced when a capture needs more.
    if (!m_readback || m_readbackSize < needed)
    {
        if (m_readback)
            device.DestroyBuffer(m_readback);
        // Cleared before the new buffer is created, so a failed creation leaves no pointer to the
        // destroyed one.
        m_readback = nullptr;
        m_readbackSize = 0;
        rhi::BufferDesc desc;
        desc.size = needed;
        desc.usage = rhi::BufferUsage::CopyDst;
        desc.memory = rhi::MemoryLocation::GpuToCpu;
        desc.label = rhi::Label(u8"screenshot.readback");
        rhi::Buffer* buffer = nullptr;
        if (device.CreateBuffer(desc, buffer) != 0 || !buffer)
        {
            Logf(LogLevel::Error, u8"Screenshot", u8"could not create the {} byte readback buffer", needed);
            return false;
        }
        m_readback = buffer;
        m_readbackSize = needed;
    }
    encoder.TransitionTexture(source, state, rhi::ResourceState::CopySource);
    rhi::BufferTextureCopyRegion region;
    region.bufferOffset = 0;
    region.bytesPerRow = static_cast<uint32_t>(pitch);
    region.rowsPerImage = height;
    region.originX = x;
    region.originY = y;
    region.width = width;
    region.height = height;
    region.depth = 1;
    encoder.CopyTextureToBuffer(source, m_readback, region);
    // Puts the texture back in the state the caller passed in, which later commands in the frame
    // rely on.
    encoder.TransitionTexture(source, rhi::ResourceState::CopySource, state);
    m_width = width;
    m_height = height;
    m_rowPitch = static_cast<uint32_t>(pitch);
    m_format = format;
    m_recorded = true;
    return true;
}

core::ErrorCode ScreenshotCapture::Complete(rhi::Device& device, core::IAllocator& /*allocator*/,
                                            foundation::image::Image& out)
{
    if (!m_recorded)
        return core::ErrorCode::Internal;
    // Cleared before anything can fail, so every outcome lets the next Record proceed.
    m_recorded = false;
    const void* mapped = m_readback ? m_readback->Map() : nullptr;
    if (!mapped)
    {
        Logf(LogLevel::Error, u8"Screenshot", u8"could not map the readback buffer");
        if (m_readback)
            device.DestroyBuffer(m_readback);
        m_readback = nullptr;
        m_readbackSize = 0;
        return core::ErrorCode::Unknown;
    }
    const uint64_t size = static_cast<uint64_t>(m_width) * m_height * 4u;
    out.ReplaceData(m_width, m_height, foundation::image::PixelFormat::RGBA8, {});
    // The image was resized without source data; a size mismatch is how a failed allocation shows
    // up here.
    if (out.PixelData().Size() != size)
    {
        m_readback->Unmap();
        Logf(LogLevel::Error, u8"Screenshot", u8"could not write '{}'", m_path);
        return core::ErrorCode::OutOfMemory;
    }
    UnpackRows(static_cast<const uint8_t*>(mapped), m_rowPitch, m_width, m_height, m_format, out.PixelDataMut());
    m_readback->Unmap();
    const core::ErrorCode result = foundation::image::io::SaveImage(
        out, core::StringView(m_path.Data(), m_path.Size()), foundation::image::io::ImageFileFormat::Png, 90);
    if (result != core::ErrorCode::Ok)
        Logf(LogLevel::Error, u8"Screenshot", u8"could not write '{}'", m_path);
    else if (device.api == rhi::GraphicsApi::Null)
        // The file is still written, so scripted runs find it; the warning keeps it from passing for a picture.
        Logf(LogLevel::Warning, u8"Screenshot",
             u8"wrote '{}' ({}x{}), which is blank: the null graphics device renders no image", m_path, m_width,
             m_height);
    else
        Logf(LogLevel::Info, u8"Screenshot", u8"wrote '{}' ({}x{})", m_path, m_width, m_height);
    return result;
}

// Reads rows at the padded pitch and writes them tightly packed: at width 100 and pitch 512, row 1
// is read from byte 512 and written at byte 400. A destination that is too small is left
// untouched.
void ScreenshotCapture::UnpackRows(const uint8_t* source, uint32_t rowPitch, uint32_t width, uint32_t height,
                                   rhi::TextureFormat format, core::Span<uint8_t> destination)
{
    if (width == 0 || height == 0 || !source)
        return;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4u;
    if (destination.Size() < rowBytes * height)
        return;
    const bool half = static_cast<uint32_t>(format) == 34;
    const bool bgra = IsBgra(format);
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* in = source + static_cast<uint64_t>(r) * rowPitch;
        uint8_t* o = destination.Data() + r * rowBytes;
        if (half)
        {
            for (uint32_t p = 0; p < width; ++p, in += 8, o += 4)
            {
                uint16_t c[4];
                std::memcpy(c, in, 8);
                // Half-float colours are taken as linear and need the sRGB curve for an 8-bit
                // image; alpha is only scaled.
                o[0] = EncodeSrgb(foundation::image::HalfToFloat(c[0]));
                o[1] = EncodeSrgb(foundation::image::HalfToFloat(c[1]));
                o[2] = EncodeSrgb(foundation::image::HalfToFloat(c[2]));
                o[3] = EncodeLinear(foundation::image::HalfToFloat(c[3]));
            }
        }
        else if (bgra)
        {
            for (uint32_t p = 0; p < width; ++p, in += 4, o += 4)
            {
                o[0] = in[2];
                o[1] = in[1];
                o[2] = in[0];
                o[3] = in[3];
            }
        }
        else
            std::memcpy(o, in, rowBytes);
    }
}

// Drops a pending copy along with the buffer. Queued requests remain, and a later Record creates a
// new buffer.
void ScreenshotCapture::Release(rhi::Device& device)
{
    m_recorded = false;
    if (m_readback)
        device.DestroyBuffer(m_readback);
    m_readback = nullptr;
    m_readbackSize = 0;
}

} // namespace engine::runtime
