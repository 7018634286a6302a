// Recording vector draw lists on the CPU for a 1280 x 720 surface, one Clear ... GetBatch per
// iteration: 10,000 snapped rectangles in 7 colours against a hand loop writing the same 40,000
// vertices and 60,000 indices into reserved arrays; 5,000 anti-aliased rounded rectangles with
// 1-pixel borders against copying the bytes of one precomputed rounded rectangle, translated;
// 20,000 glyphs of Roboto 16 px (200 left-aligned lines of 100 characters) drawn as text against a
// loop asking stb_truetype for the packed quads of the same atlas and writing the same vertices.
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/Vg/VGContext.h"

#include "RobotoFile.h"

#include <benchmark/benchmark.h>

#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <cstdio>
#include <string>

#include <cstdint>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

const core::Color kColours[7] = {{0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.9f, 0.2f, 1}, {0.2f, 0.2f, 0.9f, 1},
                                 {0.9f, 0.9f, 0.2f, 1}, {0.2f, 0.9f, 0.9f, 1}, {0.9f, 0.2f, 0.9f, 1},
                                 {0.5f, 0.5f, 0.5f, 1}};

struct Lcg
{
    uint32_t state = 12345;
    float Next(float range)
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24) * range;
    }
};

struct Placed
{
    core::Rectangle rect;
    core::Color colour;
};

std::vector<Placed> Placements(int count, float w, float h)
{
    std::vector<Placed> out;
    Lcg lcg;
    for (int i = 0; i < count; ++i)
    {
        const float x = std::floor(lcg.Next(kWidth - w));
        const float y = std::floor(lcg.Next(kHeight - h));
        out.push_back({{x, y, w, h}, kColours[i % 7]});
    }
    return out;
}

void VG_Record10kRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(10000, 24, 16);
    VGContext ctx;
    auto frame = [&] {
        ctx.Clear();
        for (const Placed& p : rects)
            ctx.FillRect(p.rect, p.colour);
        return ctx.GetBatch().VertexCount();
    };
    frame(); // the batch grows once; measured are steady frames, as the floor's arrays are reserved
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(VG_Record10kRects)->Name("VG/Record10kRects")->Unit(benchmark::kMicrosecond);

void Flat_Write10kQuads(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(10000, 24, 16);
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    vertices.Reserve(40000);
    indices.Reserve(60000);
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (const Placed& p : rects)
        {
            const auto first = static_cast<uint32_t>(vertices.Size());
            const float x0 = p.rect.x, y0 = p.rect.y, x1 = x0 + p.rect.width, y1 = y0 + p.rect.height;
            vertices.PushBack(VGVertex{{x0, y0}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x1, y0}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x1, y1}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x0, y1}, {0.5f, 0.5f}, p.colour, 1.0f});
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                indices.PushBack(first + i);
        }
        return vertices.Data();
    };
    frame(); // the first pass touches the reserved pages
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(Flat_Write10kQuads)->Name("Flat/Write10kQuads")->Unit(benchmark::kMicrosecond);

void VG_Record5kRoundedRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(5000, 48, 24);
    VGContext ctx;
    auto frame = [&] {
        ctx.Clear();
        for (const Placed& p : rects)
        {
            ctx.FillRoundedRect(p.rect, 6, p.colour);
            ctx.DrawBorderRoundedRect(p.rect, 6, kColours[6], 1);
        }
        return ctx.GetBatch().VertexCount();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(VG_Record5kRoundedRects)->Name("VG/Record5kRoundedRects")->Unit(benchmark::kMicrosecond);

void Flat_Write5kRoundedRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(5000, 48, 24);
    // One rounded rectangle with its border, recorded once at the origin.
    VGContext once;
    once.FillRoundedRect({0, 0, 48, 24}, 6, kColours[0]);
    once.DrawBorderRoundedRect({0, 0, 48, 24}, 6, kColours[6], 1);
    const VGBatch& model = once.GetBatch();
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    vertices.Reserve(model.VertexCount() * rects.size());
    indices.Reserve(model.IndexCount() * rects.size());
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (const Placed& p : rects)
        {
            const auto base = static_cast<uint32_t>(vertices.Size());
            for (const VGVertex& v : model.vertices)
            {
                VGVertex moved = v;
                moved.position.x += p.rect.x;
                moved.position.y += p.rect.y;
                vertices.PushBack(moved);
            }
            for (uint32_t i : model.indices)
                indices.PushBack(base + i);
        }
        return vertices.Data();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    state.counters["vertices"] = double(model.VertexCount());
}
BENCHMARK(Flat_Write5kRoundedRects)->Name("Flat/Write5kRoundedRects")->Unit(benchmark::kMicrosecond);

using bench::RobotoRegularBytes;

// 200 lines of 100 printable ASCII characters.
const std::vector<std::string>& TextLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (int line = 0; line < 200; ++line)
        {
            std::string text;
            for (int i = 0; i < 100; ++i)
                text.push_back(char(0x21 + (line * 7 + i * 13) % 94));
            out.push_back(text);
        }
        return out;
    }();
    return lines;
}

fonts::FontLoadOptions TextOptions()
{
    fonts::FontLoadOptions options = fonts::FontLoadOptions::Default();
    options.pixelHeight = 16.0f;
    return options;
}

void VG_DrawText20kGlyphs(benchmark::State& state)
{
    if (RobotoRegularBytes().empty())
        return state.SkipWithError(bench::kMissingRoboto);
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    const std::vector<uint8_t>& bytes = RobotoRegularBytes();
    if (!service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, TextOptions()))
        return state.SkipWithError("Roboto did not load");
    fonts::CachedFont* font = service.GetFont(16.0f);
    VGContext ctx(&service);
    const core::Color ink{0.9f, 0.9f, 0.9f, 1.0f};
    auto frame = [&] {
        ctx.Clear();
        for (size_t line = 0; line < TextLines().size(); ++line)
        {
            const std::string& text = TextLines()[line];
            ctx.DrawText(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()), font,
                         core::Float2{0.0f, 16.0f + 18.0f * float(line)}, ink);
        }
        return &ctx.GetBatch();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(VG_DrawText20kGlyphs)->Name("VG/DrawText20kGlyphs")->Unit(benchmark::kMicrosecond);

void Flat_StbQuads20kGlyphs(benchmark::State& state)
{
    if (RobotoRegularBytes().empty())
        return state.SkipWithError(bench::kMissingRoboto);
    const fonts::FontLoadOptions options = TextOptions();
    std::vector<uint8_t> pixels(size_t(options.atlasWidth) * size_t(options.atlasHeight));
    std::vector<stbtt_packedchar> packed(size_t(options.CharacterCount()));
    stbtt_pack_context pack{};
    if (!stbtt_PackBegin(&pack, pixels.data(), options.atlasWidth, options.atlasHeight, 0, options.glyphPadding,
                         nullptr))
        return state.SkipWithError("packing could not begin");
    stbtt_PackSetOversampling(&pack, options.oversampleX, options.oversampleY);
    stbtt_PackFontRange(&pack, RobotoRegularBytes().data(), 0, options.pixelHeight, options.firstCodepoint,
                        options.CharacterCount(), packed.data());
    stbtt_PackEnd(&pack);
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    vertices.Reserve(80000);
    indices.Reserve(120000);
    const core::Color ink{0.9f, 0.9f, 0.9f, 1.0f};
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (size_t line = 0; line < TextLines().size(); ++line)
        {
            float x = 0.0f, y = 16.0f + 18.0f * float(line);
            for (char c : TextLines()[line])
            {
                stbtt_aligned_quad q;
                stbtt_GetPackedQuad(packed.data(), options.atlasWidth, options.atlasHeight,
                                    int(c) - options.firstCodepoint, &x, &y, &q, 0);
                const auto first = static_cast<uint32_t>(vertices.Size());
                vertices.PushBack(VGVertex{{q.x0, q.y0}, {q.s0, q.t0}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x1, q.y0}, {q.s1, q.t0}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x1, q.y1}, {q.s1, q.t1}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x0, q.y1}, {q.s0, q.t1}, ink, 1.0f});
                for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                    indices.PushBack(first + i);
            }
        }
        return vertices.Data();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(Flat_StbQuads20kGlyphs)->Name("Flat/StbQuads20kGlyphs")->Unit(benchmark::kMicrosecond);


} // namespace

BENCHMARK_MAIN();
