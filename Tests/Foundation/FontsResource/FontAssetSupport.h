// What the cooked font tests share: font assets in the texture tests' memory asset world, records
// made by hand or cooked from Roboto, and an allocator that counts its live blocks from any thread.
#pragma once

#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/TextureResource/TextureAssetFixture.h"
#include "Support/FontCook.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace font_test {

using namespace foundation;
namespace fonts = foundation::fonts;

inline const char* kRobotoRegular = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

inline std::vector<uint8_t> ReadWholeFile(const char* path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb"))
    {
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

inline std::vector<uint8_t> Bytes(core::Span<const uint8_t> span)
{
    return std::vector<uint8_t>(span.Data(), span.Data() + span.Size());
}

// Forwards to the default allocator and counts the blocks it holds; safe on any thread.
class LiveAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* block = core::DefaultAllocator().Allocate(size, alignment);
        if (block)
            m_live.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    void Free(void* ptr) override
    {
        if (ptr)
            m_live.fetch_sub(1, std::memory_order_relaxed);
        core::DefaultAllocator().Free(ptr);
    }
    int64_t Live() const noexcept { return m_live.load(); }

private:
    std::atomic<int64_t> m_live{0};
};

// A world whose types include the font record.
struct FontWorld : texture_fixture::AssetWorld
{
    explicit FontWorld(bool binary = true) : texture_fixture::AssetWorld(binary) { fonts::RegisterFontResource(); }

    content::Instance* AddFont(const std::string& name, font_cook::Cooked& cooked)
    {
        return Add(name, cooked.record, u8"data", &cooked.data);
    }
};

// One size of `side` x side texels (one byte each, or four for a distance field) at `offset` of the
// data, all glyph and region tables empty.
inline fonts::FontResourceEntry PlainEntry(float pixelHeight, uint32_t side, uint64_t offset, bool distanceField)
{
    fonts::FontResourceEntry entry;
    entry.pixelHeight = pixelHeight;
    entry.atlasWidth = entry.atlasHeight = side;
    entry.pixelOffset = offset;
    entry.pixelBytes = uint64_t(side) * side * (distanceField ? 4 : 1);
    return entry;
}

// A cooked font of `family` with one size per pixel height, each a 1 x 1 atlas of its own texel.
inline font_cook::Cooked PlainFont(const char* family, std::vector<float> sizes, bool distanceField)
{
    font_cook::Cooked cooked;
    cooked.record.family = core::String(core::StringView(reinterpret_cast<const char8_t*>(family)));
    cooked.record.pixels = distanceField ? fonts::kFontPixelsDistanceField : 0;
    for (float size : sizes)
    {
        const uint64_t offset = cooked.data.size();
        cooked.record.entries.PushBack(PlainEntry(size, 1, offset, distanceField));
        cooked.data.resize(offset + (distanceField ? 4 : 1), 200);
    }
    return cooked;
}

inline core::RefPtr<fonts::Font> Build(const font_cook::Cooked& cooked, core::IAllocator& allocator = core::DefaultAllocator())
{
    fonts::FontFactory factory(allocator);
    return factory.BuildFont(cooked.record, core::Span<const uint8_t>(cooked.data.data(), cooked.data.size()));
}

} // namespace font_test
