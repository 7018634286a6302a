// CPU image bulk operations on a 2048 x 2048 image against hand-written flat loops doing the same
// byte work, measured side by side in one run. Pairs: Image/ConvertBgr8ToRgba8 with
// Flat/ConvertBgr8ToRgba8 (both allocate their output), Image/FlipVertical with Memcpy/FlipRows
// (the screenshot path; the floor copies every row once into a second buffer), Image/Expand with
// Flat/Expand (both write into a buffer kept across iterations). The floors read the pixels of an
// image built the same way and write through the same allocator, so both sides of a pair see the
// same memory placement and only the loops differ.
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Image/Image.h"
#include "Foundation/Texture/FormatUtils.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace image = foundation::image;
namespace core = foundation::core;

namespace {

constexpr uint32_t kEdge = 2048;
constexpr uint64_t kPixels = uint64_t(kEdge) * kEdge;

std::vector<uint8_t> Pattern(uint64_t size)
{
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + (i >> 11));
    return bytes;
}

image::Image MakeImage(image::PixelFormat format)
{
    const std::vector<uint8_t> bytes = Pattern(kPixels * image::BytesPerPixel(format));
    return image::Image(kEdge, kEdge, format, core::Span<const uint8_t>(bytes.data(), bytes.size()));
}

void SetBytes(benchmark::State& state, uint64_t perIteration)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(perIteration));
}

void ImageConvertBgr8ToRgba8(benchmark::State& state)
{
    const image::Image source = MakeImage(image::PixelFormat::BGR8);
    for (auto _ : state)
    {
        image::Image converted = source.ConvertFormat(image::PixelFormat::RGBA8);
        benchmark::DoNotOptimize(converted.PixelData().Data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

void FlatConvertBgr8ToRgba8(benchmark::State& state)
{
    const image::Image source = MakeImage(image::PixelFormat::BGR8);
    for (auto _ : state)
    {
        core::Array<uint8_t> out;
        out.ResizeForOverwrite(kPixels * 4);
        const uint8_t* s = source.PixelData().Data();
        uint8_t* d = out.Data();
        for (uint64_t i = 0; i < kPixels; ++i, s += 3, d += 4)
        {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
        benchmark::DoNotOptimize(out.Data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

void ImageFlipVertical(benchmark::State& state)
{
    image::Image shot = MakeImage(image::PixelFormat::RGBA8);
    for (auto _ : state)
    {
        shot.FlipVertical();
        benchmark::DoNotOptimize(shot.PixelData().Data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

void MemcpyFlipRows(benchmark::State& state)
{
    const image::Image source = MakeImage(image::PixelFormat::RGBA8);
    core::Array<uint8_t> destination;
    destination.Resize(kPixels * 4);
    constexpr uint64_t kRow = uint64_t(kEdge) * 4;
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < kEdge; ++y)
            std::memcpy(destination.Data() + (kEdge - 1 - y) * kRow, source.PixelData().Data() + y * kRow, kRow);
        benchmark::DoNotOptimize(destination.Data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

void ImageExpand(benchmark::State& state)
{
    const image::Image source = MakeImage(image::PixelFormat::RGB8);
    core::Array<uint8_t> out;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(foundation::texture::TextureFormatUtils::ExpandToFourChannels(source, out));
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

void FlatExpand(benchmark::State& state)
{
    const image::Image source = MakeImage(image::PixelFormat::RGB8);
    core::Array<uint8_t> out;
    out.Resize(kPixels * 4);
    for (auto _ : state)
    {
        const uint8_t* s = source.PixelData().Data();
        uint8_t* d = out.Data();
        for (uint64_t i = 0; i < kPixels; ++i, s += 3, d += 4)
        {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
        benchmark::DoNotOptimize(out.Data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, kPixels * 4);
}

} // namespace

BENCHMARK(ImageConvertBgr8ToRgba8)->Name("Image/ConvertBgr8ToRgba8")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatConvertBgr8ToRgba8)->Name("Flat/ConvertBgr8ToRgba8")->Unit(benchmark::kMillisecond);
BENCHMARK(ImageFlipVertical)->Name("Image/FlipVertical")->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyFlipRows)->Name("Memcpy/FlipRows")->Unit(benchmark::kMillisecond);
BENCHMARK(ImageExpand)->Name("Image/Expand")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatExpand)->Name("Flat/Expand")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
