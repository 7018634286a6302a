/*
 * Parses SVG text into drawables and draws them, either as vectors or as one textured quad cut
 * from a baked image. Every FromString goes through the same Parse template, which builds the
 * requested class. A baked draw chooses its variant afresh from the current transform and falls
 * back to the base class's vectors while it has none. The tint is read at draw time on both paths,
 * so it may be set after creation.
 */
#include "Foundation/UiCore/SvgDrawable.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "Foundation/VgSvg/SVGRenderer.h"

#include <cmath>

namespace foundation::ui {

namespace {

// T must be constructible from an SVGDocument. The document is moved out of the result, which is
// not used again, and a failed load returns null before anything is allocated for the drawable.
template <typename T>
core::RefPtr<T> Parse(core::IAllocator& allocator, core::StringView svgText)
{
    core::Result<vg::svg::SVGDocument> loaded = vg::svg::SVGLoader::Load(svgText);
    if (!loaded.HasValue())
        return {};
    return core::MakeRef<T>(allocator, static_cast<vg::svg::SVGDocument&&>(loaded.Value()));
}

} // namespace

core::TypeInfo const& SVGDrawable::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<SVGDrawable>("SVGDrawable", "rtti::ui", Drawable::StaticType()).Build();
    return s_type.info;
}

core::TypeInfo const& BakedSVGDrawable::StaticType() noexcept
{
    // Asking for the base's type inside the initialiser means SVGDrawable's record is complete
    // before this one is built.
    static const core::TypeData s_type =
        core::TypeBuilder<BakedSVGDrawable>("BakedSVGDrawable", "rtti::ui", SVGDrawable::StaticType()).Build();
    return s_type.info;
}

core::RefPtr<SVGDrawable> SVGDrawable::FromString(core::IAllocator& allocator, core::StringView svgText)
{
    return Parse<SVGDrawable>(allocator, svgText);
}

core::RefPtr<SVGDrawable> SVGDrawable::FromString(core::IAllocator& allocator, core::StringView svgText,
                                                  core::Color tintColor)
{
    core::RefPtr<SVGDrawable> drawable = Parse<SVGDrawable>(allocator, svgText);
    // A failed parse stays null and is passed on to the caller.
    if (drawable)
        drawable->tint = tintColor;
    return drawable;
}

core::Optional<core::Float2> SVGDrawable::IntrinsicSize() const
{
    // One usable side is not enough: a 16 by 0 document reports no size.
    if (m_document.width > 0.0f && m_document.height > 0.0f)
        return core::Float2{m_document.width, m_document.height};
    return {};
}

void SVGDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    vg::svg::SVGRenderer::Render(context.VG(), m_document, rect, tint);
}

core::RefPtr<BakedSVGDrawable> BakedSVGDrawable::FromString(core::IAllocator& allocator, core::StringView svgText)
{
    return Parse<BakedSVGDrawable>(allocator, svgText);
}

void BakedSVGDrawable::SetBakedVariants(core::Array<BakedVariant> variants)
{
    m_variants = static_cast<core::Array<BakedVariant>&&>(variants);
}

// Compares each variant's size with the longer side of the rectangle in device pixels. A 16 by 12
// rectangle at scale 1.5 wants 24; variants of 16 and 32 are both 8 away, so the tie goes to 32.
// The order of the variants does not matter unless sizes repeat, when the first is kept.
uint64_t BakedSVGDrawable::ChooseVariant(const core::Array<BakedVariant>& variants, const core::Rectangle& rect,
                                         const core::Float4x4& transform) noexcept
{
    const float(&m)[4][4] = transform.m;
    // Unrotated transforms (nearly every UI draw) need no square root; otherwise one, on the longer
    // row. Plain comparisons rather than fmax, which is a library call here: a baked draw is meant
    // to cost little more than its quad.
    const auto larger = [](float a, float b) { return a > b ? a : b; };
    float scale;
    // Without off-diagonal terms the row lengths are just the absolute diagonal values, so a
    // mirrored axis of -2 counts as 2. Otherwise squared lengths are compared first: a quarter
    // turn at scale 2 gives 4 and 4, hence 2.
    if (m[0][1] == 0.0f && m[1][0] == 0.0f)
        scale = larger(std::fabs(m[0][0]), std::fabs(m[1][1]));
    else
        scale = std::sqrt(larger(m[0][0] * m[0][0] + m[0][1] * m[0][1], m[1][0] * m[1][0] + m[1][1] * m[1][1]));
    // Keeps a collapsed transform from giving a zero scale. Written this way round, a NaN scale
    // fails the comparison and also becomes 0.0001.
    scale = scale >= 0.0001f ? scale : 0.0001f;
    const float wanted = larger(rect.width, rect.height) * scale;
    uint64_t best = 0;
    float bestDistance = std::fabs(variants[0].size - wanted);
    for (uint64_t i = 1; i < variants.Size(); ++i)
    {
        const float distance = std::fabs(variants[i].size - wanted);
        if (distance < bestDistance || (distance == bestDistance && variants[i].size > variants[best].size))
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void BakedSVGDrawable::Draw(UIDrawContext& context, const core::Rectangle& rect)
{
    // This test also upholds ChooseVariant's precondition, since it reads the first variant
    // unconditionally.
    if (m_variants.IsEmpty())
    {
        SVGDrawable::Draw(context, rect);
        return;
    }
    vg::VGContext& vg = context.VG();
    const BakedVariant& variant = m_variants[ChooseVariant(m_variants, rect, vg.GetTransform())];
    vg.DrawImageSnapped(variant.image, rect, variant.source, tint ? *tint : core::Color::White);
}

} // namespace foundation::ui
