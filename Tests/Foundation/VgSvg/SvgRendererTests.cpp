// The SVG renderer: document-to-rectangle mapping, tints, opacity, gradients in bounding-box units,
// strokes, fill rules and text anchors, checked on the context's batch and through the CPU
// reference rasteriser; and goldens of the hand-written icons in Fixtures/ at 64 px.
#include "Foundation/Fonts/FakeFont.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "Foundation/VgSvg/SVGRenderer.h"
#include "Support/GoldenImage.h"
#include "Support/SmallStack.h"
#include "Support/SvgFixtures.h"
#include "Support/VgReferenceRaster.h"
#include "Support/VgTextSheet.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Vg/Tessellation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

namespace foundation::vg::svg {
namespace {

SVGDocument Load(const std::string& text)
{
    core::Result<SVGDocument> result =
        SVGLoader::Load(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    EXPECT_TRUE(result.HasValue()) << text;
    return result.HasValue() ? std::move(result).Value() : SVGDocument();
}

// The rectangle of the filled edges: halfway between the fully covered vertices and the outer
// vertices of the anti-aliasing fringe, which straddle each edge evenly.
core::Rectangle EdgeBounds(const VGBatch& batch)
{
    float inner[4] = {1e30f, 1e30f, -1e30f, -1e30f}, outer[4] = {1e30f, 1e30f, -1e30f, -1e30f};
    for (const VGVertex& v : batch.vertices)
    {
        float* b = v.coverage == 1.0f ? inner : outer;
        b[0] = std::min(b[0], v.position.x);
        b[1] = std::min(b[1], v.position.y);
        b[2] = std::max(b[2], v.position.x);
        b[3] = std::max(b[3], v.position.y);
    }
    float m[4];
    for (int i = 0; i < 4; ++i)
        m[i] = (inner[i] + outer[i]) / 2;
    return {m[0], m[1], m[2] - m[0], m[3] - m[1]};
}

void ExpectRect(const core::Rectangle& r, float x, float y, float w, float h)
{
    EXPECT_NEAR(r.x, x, 1e-4f);
    EXPECT_NEAR(r.y, y, 1e-4f);
    EXPECT_NEAR(r.width, w, 1e-4f);
    EXPECT_NEAR(r.height, h, 1e-4f);
}

vgtest::VgReferenceRaster Raster(VGContext& context, uint32_t width, uint32_t height, core::Color clear)
{
    vgtest::VgReferenceRaster raster(width, height);
    raster.Clear(clear);
    raster.Draw(context.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    return raster;
}

TEST(SvgRenderer, DocumentMapsOntoTheTargetAndLeavesTheContextAsItWas)
{
    struct Case
    {
        const char* text;
        core::Rectangle target;
        core::Rectangle covered;
    };
    const Case cases[] = {
        // (8, 8) of a 16 x 16 document lands on (116, 58) of a 32 x 16 rectangle at (100, 50).
        {"<svg viewBox=\"0 0 16 16\"><rect x=\"8\" y=\"8\" width=\"4\" height=\"4\"/></svg>", {100, 50, 32, 16},
         {116, 58, 8, 4}},
        // Without a size the document draws at scale 1 from the target's corner.
        {"<svg><rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/></svg>", {10, 20, 100, 100}, {11, 21, 2, 2}},
        // The element's own transform applies before the document mapping.
        {"<svg width=\"10\" height=\"10\"><rect width=\"1\" height=\"1\" transform=\"translate(2 3) scale(2)\"/></svg>",
         {0, 0, 20, 20}, {4, 6, 4, 4}},
    };
    for (const Case& c : cases)
    {
        const SVGDocument document = Load(c.text);
        VGContext context;
        context.SetPixelSnapEnabled(false);
        SVGRenderer::Render(context, document, c.target, {});
        ExpectRect(EdgeBounds(context.Batch()), c.covered.x, c.covered.y, c.covered.width, c.covered.height);
        EXPECT_EQ(std::memcmp(context.GetTransform().m, core::Float4x4::Identity().m, sizeof(core::Float4x4)), 0)
            << c.text;
        EXPECT_EQ(context.Opacity(), 1.0f);
    }
    // A document without elements touches nothing.
    VGContext context;
    SVGRenderer::Render(context, Load("<svg width=\"5\"/>"), {0, 0, 10, 10}, {});
    EXPECT_TRUE(context.GetBatch().IsEmpty());
}

TEST(SvgRenderer, OpacityMultipliesThroughGroupsAndZeroDrawsNothing)
{
    VGContext context;
    SVGRenderer::Render(context, Load(R"svg(<svg>
        <g opacity="0.5"><rect width="4" height="4" fill="red" opacity="0.5"/></g>
        <g opacity="0"><rect width="4" height="4"/></g>
        <rect width="4" height="4" opacity="-1"/>
    </svg>)svg"), {0, 0, 10, 10}, {});
    const VGBatch& batch = context.Batch();
    ASSERT_FALSE(batch.vertices.IsEmpty());
    float alpha = 0.0f;
    for (const VGVertex& v : batch.vertices)
    {
        EXPECT_EQ(v.color.r, 1.0f); // only the red rect drew
        alpha = std::max(alpha, v.color.a);
    }
    EXPECT_FLOAT_EQ(alpha, 0.25f);
}

TEST(SvgRenderer, StrokesNeedAColourAndAPositiveWidth)
{
    const auto vertices = [](const char* shape) {
        VGContext context;
        SVGRenderer::Render(context, Load(std::string("<svg>") + shape + "</svg>"), {0, 0, 10, 10}, {});
        return context.Batch().vertices.Size();
    };
    const uint64_t fillOnly = vertices("<rect width=\"4\" height=\"4\"/>");
    EXPECT_GT(fillOnly, 0u);
    EXPECT_EQ(vertices("<rect width=\"4\" height=\"4\" stroke=\"red\" stroke-width=\"0\"/>"), fillOnly);
    EXPECT_EQ(vertices("<rect width=\"4\" height=\"4\" stroke=\"nonsense\"/>"), fillOnly);
    EXPECT_GT(vertices("<rect width=\"4\" height=\"4\" stroke=\"red\"/>"), fillOnly);
    EXPECT_EQ(vertices("<rect width=\"4\" height=\"4\" fill=\"none\"/>"), 0u);
}

TEST(SvgRenderer, ShapesFarLargerThanAnySurfaceAreNotDrawn)
{
    // Each of these took the tessellator seconds or more: curves are flattened in device pixels.
    for (const char* text : {"<svg><circle r=\"1e8\" stroke=\"red\"/></svg>",
                             "<svg width=\"1e-30\"><path d=\"M0 0c1 1 1 1 1 0\"/></svg>",
                             "<svg><g transform=\"scale(1e30)\"><circle r=\"1\"/></g></svg>"})
        for (const bool stencil : {false, true})
        {
            VGContext context;
            context.SetStencilFills(stencil);
            SVGRenderer::Render(context, Load(text), {0, 0, 64, 64}, {});
            EXPECT_TRUE(context.Batch().vertices.IsEmpty()) << text;
        }
    VGContext context;
    SVGRenderer::Render(context, Load("<svg><circle r=\"16000\"/></svg>"), {0, 0, 64, 64}, {});
    EXPECT_FALSE(context.Batch().vertices.IsEmpty());
}

TEST(SvgRenderer, BoundingBoxGradientsSpanTheShapeAndMissingOnesFallBackToBlack)
{
    VGContext context;
    context.SetPixelSnapEnabled(false);
    SVGRenderer::Render(context, Load(R"svg(<svg>
        <linearGradient id="ramp"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
        <linearGradient id="empty"/>
        <rect x="10" y="0" width="20" height="5" fill="url(#ramp)"/>
        <rect x="0" y="6" width="4" height="4" fill="url(#missing)"/>
        <rect x="5" y="6" width="4" height="4" fill="url(#empty)"/>
    </svg>)svg"), {0, 0, 40, 10}, {});
    const vgtest::VgReferenceRaster raster = Raster(context, 40, 10, core::Color::White);
    // From x = 10 (red) to x = 30 (blue); user units would have made it all blue.
    EXPECT_GT(raster.At(10, 2)[0], 240);
    EXPECT_LT(raster.At(10, 2)[2], 16);
    EXPECT_LT(raster.At(29, 2)[0], 16);
    EXPECT_GT(raster.At(29, 2)[2], 240);
    EXPECT_NEAR(raster.At(20, 2)[0], 128, 12);
    for (const uint32_t x : {2u, 7u})
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(raster.At(x, 8)[c], 0) << x;
}

TEST(SvgRenderer, FillsAreNonZeroUnlessEvenOddIsAsked)
{
    // Same-direction squares, overlapping and nested; the probe lies in the part both cover.
    const struct
    {
        const char* d;
        bool needsStencil; // the context's own triangulation fills crossing contours each alone
    } shapes[] = {{"M0 0 H20 V20 H0 Z M10 10 H30 V30 H10 Z", true}, {"M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z", false}};
    for (const auto& shape : shapes)
        for (const bool stencil : {false, true})
            for (const char* rule : {"", "fill-rule=\"evenodd\"", "style=\"fill-rule: evenodd\""})
            {
                const bool evenOdd = *rule != 0;
                if (evenOdd && shape.needsStencil && !stencil)
                    continue;
                VGContext context;
                context.SetStencilFills(stencil);
                SVGRenderer::Render(context,
                                    Load(std::string("<svg><path d=\"") + shape.d + "\" " + rule + "/></svg>"),
                                    {0, 0, 32, 32}, {});
                const vgtest::VgReferenceRaster raster = Raster(context, 32, 32, core::Color::White);
                EXPECT_EQ(raster.At(5, 5)[0], 0) << shape.d << rule << stencil;
                EXPECT_EQ(raster.At(15, 15)[0], evenOdd ? 255 : 0) << shape.d << rule << stencil;
            }
}

class SvgRendererText : public ::testing::Test
{
protected:
    vgtest::VgTextFonts fonts;
};

TEST_F(SvgRendererText, AnchorsMoveTheBaselineStartByTheMeasuredWidth)
{
    ASSERT_TRUE(fonts.loaded);
    const float width = fonts.font->font->MeasureString(u8"Hi");
    ASSERT_GT(width, 0.0f);
    for (const auto& [anchor, shift] : {std::pair{"end", width}, std::pair{"middle", width / 2}, std::pair{"x", 0.0f}})
    {
        VGContext svg(&fonts.service);
        SVGRenderer::Render(svg, Load(std::string("<svg><text x=\"100\" y=\"50\" text-anchor=\"") + anchor +
                                      "\">Hi</text></svg>"),
                            {0, 0, 200, 100}, {});
        VGContext direct(&fonts.service);
        direct.DrawText(u8"Hi", fonts.font, core::Float2{100 - shift, 50}, core::Color::Black);
        const VGBatch& a = svg.GetBatch();
        const VGBatch& b = direct.GetBatch();
        ASSERT_EQ(a.vertices.Size(), b.vertices.Size()) << anchor;
        ASSERT_GT(a.vertices.Size(), 0u);
        for (uint64_t i = 0; i < a.vertices.Size(); ++i)
            EXPECT_EQ(a.vertices[i].position, b.vertices[i].position) << anchor << i;
    }
}

TEST_F(SvgRendererText, ATintReplacesGradientFillStrokeAndTextColours)
{
    ASSERT_TRUE(fonts.loaded);
    const SVGDocument document = Load(R"svg(<svg width="64" height="64">
        <radialGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></radialGradient>
        <circle cx="20" cy="20" r="10" fill="url(#g)" stroke="lime" stroke-width="2"/>
        <text x="4" y="50" fill="red">Tint</text>
    </svg>)svg");
    const core::Color tint{0.2f, 0.4f, 0.6f, 1.0f};
    VGContext context(&fonts.service);
    SVGRenderer::Render(context, document, {0, 0, 64, 64}, tint);
    const VGBatch& batch = context.GetBatch();
    ASSERT_GT(batch.vertices.Size(), 0u);
    bool glyphs = false;
    for (const VGCommand& command : batch.commands)
        glyphs = glyphs || command.textureIndex > 0;
    EXPECT_TRUE(glyphs) << "the text drew no glyphs";
    for (const VGVertex& v : batch.vertices)
    {
        EXPECT_EQ(v.color.r, tint.r);
        EXPECT_EQ(v.color.g, tint.g);
        EXPECT_EQ(v.color.b, tint.b);
    }
}

TEST(SvgRenderer, DeeplyNestedInputLoadsDrawsAndDies)
{
    const std::string text = svgtest::NestedGroups(100000);
    test::RunOnSmallStack(512 * 1024, [&] {
        const SVGDocument document = Load(text);
        VGContext context;
        SVGRenderer::Render(context, document, {0, 0, 64, 64}, {});
        EXPECT_GT(context.Batch().vertices.Size(), 0u);
        // A tree built by hand beyond the depth limit draws only to the limit.
        SVGElement root(SVGElementType::Group);
        SVGElement* at = &root;
        for (uint32_t i = 0; i < 2 * kMaxDepth; ++i)
            at = &at->children.PushBack(SVGElement(SVGElementType::Group));
        PathBuilder square;
        square.MoveTo(0, 0);
        square.LineTo(1, 0);
        square.LineTo(1, 1);
        square.Close();
        SVGElement shape(SVGElementType::Path);
        shape.path = square.ToPath();
        shape.fill = core::Color::Black;
        at->children.PushBack(std::move(shape));
        VGContext deep;
        SVGRenderer::RenderElement(deep, root, {}, nullptr);
        EXPECT_TRUE(deep.Batch().vertices.IsEmpty());
    });
}

// The fake face (every glyph 10 px wide) whose atlas puts each glyph's quad at the pen, through a
// service that hands out only it.
class PenAtlas final : public fonts::IFontAtlas
{
public:
    uint32_t Width() const override { return 1; }
    uint32_t Height() const override { return 1; }
    core::Span<const uint8_t> PixelData() const override { return {}; }
    bool TryGetRegion(int32_t, fonts::AtlasRegion&) const override { return false; }
    bool GetGlyphQuad(int32_t c, float& x, float y, fonts::GlyphQuad& quad) const override
    {
        GetGlyphQuadAt(c, x, y, quad);
        x += 10.0f;
        return true;
    }
    bool GetGlyphQuadAt(int32_t, float x, float y, fonts::GlyphQuad& quad) const override
    {
        quad = fonts::GlyphQuad{x, y - 8, x + 8, y, 0, 0, 1, 1};
        return true;
    }
    bool Contains(int32_t) const override { return true; }
    core::Float2 WhitePixelUV() const override { return {}; }
};

class PenFontService final : public fonts::IFontService
{
public:
    fonts::CachedFont* GetFont(core::StringView, float size) override
    {
        sizes.push_back(size);
        return &font;
    }
    image::ImageData* GetAtlasTexture(fonts::CachedFont*) override { return &image; }
    image::ImageData* GetAtlasTexture(core::StringView, float) override { return &image; }
    void ReleaseFont(fonts::CachedFont*) override {}
    core::StringView DefaultFontFamily() const override { return u8"Fake"; }

    fonts::CachedFont font{core::DefaultAllocator(), core::DefaultAllocator().New<fonts_test::FakeFont>(),
                           core::DefaultAllocator().New<PenAtlas>(), nullptr};
    image::ImageDataRef image{1, 1, image::PixelFormat::RGBA8};
    std::vector<float> sizes;
};

TEST(SvgRenderer, TextAnchorEndStartsTheBaselineTheMeasuredWidthLeft)
{
    PenFontService service;
    VGContext context(&service);
    context.SetPixelSnapEnabled(false);
    // "ABCD" measures 40; the document is drawn at twice its size, so the font is asked at 24 px.
    SVGRenderer::Render(context,
                        Load("<svg width=\"100\" height=\"50\"><text x=\"50\" y=\"20\" font-size=\"12\" "
                             "text-anchor=\"end\">ABCD</text></svg>"),
                        {0, 0, 200, 100}, {});
    ASSERT_EQ(service.sizes, std::vector<float>{24.0f});
    const VGBatch& batch = context.GetBatch();
    ASSERT_EQ(batch.vertices.Size(), 16u);
    EXPECT_EQ(batch.vertices[0].position, (core::Float2{60, 32}));
    // Glyphs stay upright and unscaled whatever the transform.
    EXPECT_EQ(batch.vertices[2].position, (core::Float2{68, 40}));
}

// The icons at 64 px on a light ground through the reference rasteriser, against Golden/.
TEST_F(SvgRendererText, IconGoldens)
{
    ASSERT_TRUE(fonts.loaded);
    for (const char* name : {"gear", "check", "badge", "tag"})
    {
        const std::string text = svgtest::ReadFixture(std::string(name) + ".svg");
        ASSERT_FALSE(text.empty()) << name;
        const SVGDocument document = Load(text);
        VGContext context(&fonts.service);
        SVGRenderer::Render(context, document, {0, 0, 64, 64}, {});
        const vgtest::VgReferenceRaster raster = Raster(context, 64, 64, {0.93f, 0.93f, 0.9f, 1.0f});
        ::test::GoldenTolerance within;
        within.close = 1;
        within.edge = 1;
        within.edgePerMille = 0;
        const std::string problem = ::test::CompareWithGolden(
            std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/VgSvg/Golden/" + name + ".png", raster.Pixels().data(),
            raster.Pixels().size(), 64, 64, "ENGINE_WRITE_VGSVG_GOLDENS", "Tests/Foundation/VgSvg/update-goldens.sh",
            within);
        EXPECT_TRUE(problem.empty()) << name << ": " << problem;
    }
}

// Warnings logged while alive.
class WarningLines final : public core::ILogSink
{
public:
    WarningLines() { core::GlobalLogger().AddSink(this); }
    ~WarningLines() override { core::GlobalLogger().RemoveSink(this); }
    WarningLines(const WarningLines&) = delete;
    WarningLines& operator=(const WarningLines&) = delete;
    void Write(core::LogLevel level, core::StringView, core::StringView message) override
    {
        if (level == core::LogLevel::Warning)
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// A transform that collapses a shape to nothing used to keep the flattening tolerance in device
// pixels, so a curve of 1e8 local units was split to the subdivision bound and ear-clipped: the
// 43-byte document never finished. Such a shape draws nothing and flattens nothing.
TEST(SvgRenderer, CollapsingTransformsDrawNothingAndFlattenNothing)
{
    const char* cases[] = {
        R"x(<svg><g transform="scale(0)"><circle r="1e8)x",
        R"x(<svg><g transform="scale(0)"><circle r="1e8"/></g></svg>)x",
        R"x(<svg><g transform="scale(1e-6)"><circle r="1e6"/></g></svg>)x",
        R"x(<svg><g transform="matrix(0 0 0 0 0 0)"><path d="M0 0 C1e8 0 1e8 1e8 0 1e8 Z"/></g></svg>)x",
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        core::Result<SVGDocument> doc =
            SVGLoader::Load(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text)));
        if (!doc.HasValue())
            continue;
        VGContext context;
        Triangulator::WorkCounter() = 0;
        SVGRenderer::Render(context, doc.Value(), {0, 0, 64, 64}, {});
        EXPECT_EQ(context.Batch().vertices.Size(), 0u);
        EXPECT_EQ(Triangulator::WorkCounter(), 0u);
    }
    // Drawn directly, too: the context flattens nothing under a collapsed transform.
    VGContext context;
    context.Scale(0.0f, 0.0f);
    context.FillCircle({0, 0}, 1e8f, core::Color::Black);
    context.StrokeCircle({0, 0}, 1e8f, core::Color::Black, 1.0f);
    EXPECT_EQ(context.Batch().vertices.Size(), 0u);
}

// One path of 10^6 arcs (15 MB of text) flattens to millions of points: the fill is refused at
// the per-fill cap, having flattened no more than the cap and one curve beyond it, with one
// Warning naming the count. Many small shapes that together pass the per-document cap are drawn
// up to it, then the rest are dropped with one Warning.
TEST(SvgRenderer, FillAndDocumentCapsBoundWhatADrawFlattens)
{
    {
        std::string text = R"(<svg width="64" height="64"><path d="M0 0)";
        text.reserve(23u << 20);
        for (int i = 0; i < 1000000; ++i)
            text += i % 2 ? " a2 2 0 0 1 -4 0" : " a2 2 0 0 1 4 0";
        text += R"( Z"/></svg>)";
        EXPECT_GT(text.size(), 15000000u);
        const SVGDocument doc = Load(text);
        WarningLines warnings;
        VGContext context;
        SVGRenderer::Render(context, doc, {0, 0, 64, 64}, {});
        EXPECT_EQ(context.Batch().vertices.Size(), 0u);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("262144"), std::string::npos) << warnings.lines[0];
    }
    {
        std::string text = R"(<svg width="64" height="64">)";
        for (int i = 0; i < 5000; ++i)
            text += R"(<circle cx="32" cy="32" r="30" fill="#123456"/>)";
        text += "</svg>";
        const SVGDocument doc = Load(text);
        WarningLines warnings;
        VGContext context;
        context.SetTolerance(0.05f);
        SVGRenderer::Render(context, doc, {0, 0, 6400, 6400}, {});
        const uint64_t vertices = context.Batch().vertices.Size();
        EXPECT_GT(vertices, 0u);
        // The fringe doubles each flattened point.
        EXPECT_LE(vertices, 2 * kMaxDocumentVertices);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("1048576"), std::string::npos) << warnings.lines[0];
        EXPECT_EQ(context.FlattenBudget(), UINT64_MAX);
    }
}

} // namespace
} // namespace foundation::vg::svg
