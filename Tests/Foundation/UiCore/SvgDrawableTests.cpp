// SVG drawables: parsing into a drawable, the intrinsic size, the vectors drawn with and without a
// tint, the choice among baked variants by the wanted device size, and the raster quad drawn for
// the chosen one.
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "Foundation/VgSvg/SVGRenderer.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace foundation::ui {
namespace {

using Variant = BakedSVGDrawable::BakedVariant;

// The view borrows the characters, so s has to be null-terminated and outlive every use of the
// view.
core::StringView Text(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

const char* const kSquare = R"(<svg width="16" height="16"><rect x="2" y="2" width="12" height="12" fill="#3366cc"/></svg>)";
const core::Color kTint{0.9f, 0.3f, 0.1f, 1.0f};

// Three variants side by side in one strip image.
struct VariantStrip
{
    // The strip is exactly 16 + 32 + 64 = 112 pixels wide and as tall as the largest variant, at
    // four bytes a pixel.
    VariantStrip() : pixels(112 * 64 * 4, 200) {}
    // Lays the sizes out from the left edge: {16, 32, 64} get source rectangles starting at x 0,
    // 16 and 48. The sizes may add up to at most 112 to stay inside the image. Each variant points
    // at this strip's image, so the strip has to outlive the array and any drawable that is given
    // it.
    core::Array<Variant> Variants(std::initializer_list<float> sizes) const
    {
        core::Array<Variant> out;
        float x = 0.0f;
        for (const float s : sizes)
        {
            out.PushBack(Variant{&image, {x, 0.0f, s, s}, s});
            x += s;
        }
        return out;
    }
    // Declared before image because members initialise in declaration order, and image takes this
    // vector's data pointer and size.
    std::vector<uint8_t> pixels;
    image::ImageDataRef image{112, 64, image::PixelFormat::RGBA8, pixels.data(), uint64_t(pixels.size())};
};

// Records the drawable into one context and the equivalent direct calls into another, then
// compares the two batches. The same setup runs on both, so a transform it applies reaches the
// drawable's choices as well as the expected output.
void ExpectDrawsLike(Drawable& drawable, const core::Rectangle& rect, const std::function<void(vg::VGContext&)>& setup,
                     const std::function<void(vg::VGContext&)>& calls, const char* what)
{
    vg::VGContext actual;
    setup(actual);
    UIDrawContext context(actual, 1.0f, nullptr);
    drawable.Draw(context, rect, ControlState::None);
    vg::VGContext expected;
    setup(expected);
    calls(expected);
    // Without this, two empty batches would compare equal and a drawable that draws nothing would
    // pass.
    ASSERT_FALSE(expected.GetBatch().IsEmpty()) << what;
    uitest::ExpectSameBatch(actual.GetBatch(), expected.GetBatch(), what);
}

TEST(UiSvgDrawable, FromStringAndIntrinsicSize)
{
    struct Case
    {
        const char* text;
        bool parses;
        // Empty when the text parses but gives no usable size: one side missing or zero is enough
        // for that, and is not a parse failure.
        core::Optional<core::Float2> size;
    };
    const Case cases[] = {
        {"", false, {}},
        {"<g><rect width='4' height='4'/></g>", false, {}},
        {"<svg width='16'/>", true, {}},
        {"<svg width='16' height='16'/>", true, core::Float2{16, 16}},
        {"<svg width='0' height='16'/>", true, {}},
    };
    for (const Case& c : cases)
    {
        const core::RefPtr<SVGDrawable> plain = SVGDrawable::FromString(core::DefaultAllocator(), Text(c.text));
        const core::RefPtr<SVGDrawable> tinted = SVGDrawable::FromString(core::DefaultAllocator(), Text(c.text), kTint);
        const core::RefPtr<BakedSVGDrawable> baked = BakedSVGDrawable::FromString(core::DefaultAllocator(), Text(c.text));
        // The factories report a failed parse with a null pointer, so this has to stop the test
        // before anything is dereferenced. Cases expected to fail are skipped for the same reason.
        ASSERT_EQ(bool(plain), c.parses) << c.text;
        ASSERT_EQ(bool(tinted), c.parses) << c.text;
        ASSERT_EQ(bool(baked), c.parses) << c.text;
        if (!c.parses)
            continue;
        EXPECT_FALSE(plain->tint.HasValue());
        ASSERT_TRUE(tinted->tint.HasValue());
        EXPECT_EQ(*tinted->tint, kTint);
        EXPECT_FALSE(baked->tint.HasValue());
        EXPECT_FALSE(baked->HasBakedVariants());
        // The cast gives both list elements one type, which the braced list needs, and has the
        // baked drawable checked through its base.
        for (const SVGDrawable* d : {plain.Get(), static_cast<SVGDrawable*>(baked.Get())})
        {
            const core::Optional<core::Float2> size = d->IntrinsicSize();
            // Has to hold before the values are read: the block below dereferences both optionals
            // after testing only one of them.
            ASSERT_EQ(size.HasValue(), c.size.HasValue()) << c.text;
            if (size)
            {
                EXPECT_TRUE(size->x == c.size->x && size->y == c.size->y) << c.text;
            }
        }
    }
    const core::RefPtr<BakedSVGDrawable> baked = BakedSVGDrawable::FromString(core::DefaultAllocator(), Text(kSquare));
    EXPECT_STREQ(baked->GetType()->name, "BakedSVGDrawable");
    EXPECT_TRUE(core::IsSameOrDerived(baked->GetType(), SVGDrawable::StaticType()));
    EXPECT_TRUE(core::IsSameOrDerived(&SVGDrawable::StaticType(), Drawable::StaticType()));
}

// The wanted size is the longer side of the rectangle times the larger axis scale of the
// transform, and the variant with the smallest distance from it wins. For a 20 by 20 rectangle at
// scale 2 that is 40, which is 8 away from 32 but 24 away from 16 and 64.
TEST(UiSvgDrawable, VariantNearestTheWantedDeviceSize)
{
    VariantStrip strip;
    const core::Float4x4 identity;
    core::Float4x4 doubled;
    // Relies on a default-constructed matrix being the identity, so only the x and y scales need
    // setting.
    doubled.m[0][0] = doubled.m[1][1] = 2.0f;
    const core::Float4x4 turned = core::Float4x4::RotationZ(0.6f);
    core::Float4x4 stretched; // only the larger axis counts
    stretched.m[0][0] = 0.5f;
    stretched.m[1][1] = 2.0f;
    struct Case
    {
        std::initializer_list<float> sizes;
        core::Rectangle rect;
        const core::Float4x4* transform;
        float chosen;
        const char* what;
    };
    const Case cases[] = {
        {{16, 32, 64}, {0, 0, 20, 20}, &identity, 16, "distances 4, 12, 44"},
        {{16, 32, 64}, {0, 0, 20, 20}, &doubled, 32, "wanted 40: distances 24, 8, 24"},
        {{16, 24}, {0, 0, 20, 20}, &identity, 24, "a tie goes to the larger"},
        {{24, 16}, {0, 0, 20, 20}, &identity, 24, "whichever comes first"},
        {{16, 32, 64}, {0, 0, 20, 20}, &turned, 16, "a rotation keeps scale 1"},
        {{16, 32, 64}, {5, 5, 8, 20}, &identity, 16, "the larger side of the rectangle"},
        {{16, 32, 64}, {0, 0, 20, 20}, &stretched, 32, "the larger axis scale"},
        {{16, 32, 64}, {0, 0, 0, 0}, &identity, 16, "an empty rectangle"},
    };
    for (const Case& c : cases)
    {
        const core::Array<Variant> variants = strip.Variants(c.sizes);
        // ChooseVariant returns an index into the array as passed, so the check goes through the
        // variant's size; the tie rows list the same sizes in both orders.
        EXPECT_EQ(variants[BakedSVGDrawable::ChooseVariant(variants, c.rect, *c.transform)].size, c.chosen) << c.what;
    }
}

TEST(UiSvgDrawable, DrawsVectorsOrTheChosenVariantAsOneQuad)
{
    VariantStrip strip;
    // Loaded apart from the drawables, so the expected batches come from rendering the document
    // directly.
    const core::Result<vg::svg::SVGDocument> document = vg::svg::SVGLoader::Load(Text(kSquare));
    ASSERT_TRUE(document.HasValue());
    // The longer side is 20, so the 16 variant is nearest at scale 1. With scaled as the setup the
    // wanted size becomes 40 and the 32 variant takes over.
    const core::Rectangle rect{4, 6, 20, 20};
    const auto none = [](vg::VGContext&) {};
    const auto scaled = [](vg::VGContext& v) { v.Scale(2.0f, 2.0f); };

    const core::RefPtr<SVGDrawable> plain = SVGDrawable::FromString(core::DefaultAllocator(), Text(kSquare));
    ExpectDrawsLike(*plain, rect, none,
                    [&](vg::VGContext& v) { vg::svg::SVGRenderer::Render(v, document.Value(), rect, {}); }, "vectors");
    const core::RefPtr<SVGDrawable> tinted = SVGDrawable::FromString(core::DefaultAllocator(), Text(kSquare), kTint);
    ExpectDrawsLike(*tinted, rect, none,
                    [&](vg::VGContext& v) { vg::svg::SVGRenderer::Render(v, document.Value(), rect, kTint); },
                    "tinted vectors");

    const core::RefPtr<BakedSVGDrawable> baked = BakedSVGDrawable::FromString(core::DefaultAllocator(), Text(kSquare));
    // A baked drawable without variants falls back to its vectors, so it can be drawn before any
    // baking has happened.
    ExpectDrawsLike(*baked, rect, none,
                    [&](vg::VGContext& v) { vg::svg::SVGRenderer::Render(v, document.Value(), rect, {}); },
                    "no variants yet: vectors");
    baked->SetBakedVariants(strip.Variants({16, 32, 64}));
    ASSERT_TRUE(baked->HasBakedVariants());
    // Hands the setter what its own getter returns, so replacing the list must not lose the
    // entries being read; all three have to survive.
    baked->SetBakedVariants(baked->BakedVariants());
    ASSERT_EQ(baked->BakedVariants().Size(), 3u) << "its own variants again change nothing";
    ExpectDrawsLike(*baked, rect, none,
                    [&](vg::VGContext& v) { v.DrawImageSnapped(&strip.image, rect, {0, 0, 16, 16}, core::Color::White); },
                    "untinted: the 16 variant in opaque white");
    // The destination stays the same unscaled rectangle because the context's transform does the
    // enlarging. Only the source changes, to the 32 square that starts after the 16 one.
    ExpectDrawsLike(*baked, rect, scaled,
                    [&](vg::VGContext& v) { v.DrawImageSnapped(&strip.image, rect, {16, 0, 32, 32}, core::Color::White); },
                    "at scale 2: the 32 variant");
    // The tint takes effect on the next draw without setting the variants again: it only replaces
    // white as the colour of the quad.
    baked->tint = kTint;
    ExpectDrawsLike(*baked, rect, none,
                    [&](vg::VGContext& v) { v.DrawImageSnapped(&strip.image, rect, {0, 0, 16, 16}, kTint); },
                    "tinted: the variant in the tint colour");

    // Clearing drops the variants but neither the document nor the tint, so the vectors that come
    // back are tinted.
    baked->ClearBakedVariants();
    EXPECT_FALSE(baked->HasBakedVariants());
    ExpectDrawsLike(*baked, rect, none,
                    [&](vg::VGContext& v) { vg::svg::SVGRenderer::Render(v, document.Value(), rect, kTint); },
                    "cleared: the vectors again");
}

} // namespace
} // namespace foundation::ui
