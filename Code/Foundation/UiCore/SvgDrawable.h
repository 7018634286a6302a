// Icons and vector images of the UI: SVGDrawable owns a parsed SVG document and renders it as
// vectors into whatever rectangle it is given, optionally with one tint colour replacing every
// colour of the drawing. BakedSVGDrawable can also hold raster versions of the same picture at
// several pixel sizes and, while it has them, draws the best-sized one as a single textured quad
// instead of tessellating the vectors every frame.
//
// The drawable owns its document; baked variants borrow their images (an icon atlas owned
// elsewhere), whose owner clears or replaces the variants before releasing them. Producing the
// variants is not done here. The SVG text is game content (themes, style sheets): text that does
// not parse gives a null drawable, never a crash. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/VgSvg/SVGTypes.h"

namespace foundation::ui {

class SVGDrawable : public Drawable
{
public:
    explicit SVGDrawable(vg::svg::SVGDocument document) noexcept
        : m_document(static_cast<vg::svg::SVGDocument&&>(document))
    {
    }

    // Null when the text has no root svg element or the allocation fails.
    static core::RefPtr<SVGDrawable> FromString(core::IAllocator& allocator, core::StringView svgText);
    static core::RefPtr<SVGDrawable> FromString(core::IAllocator& allocator, core::StringView svgText,
                                                core::Color tint);

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SVGDrawable" in "rtti::ui", base Drawable.
    static core::TypeInfo const& StaticType() noexcept;

    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;
    // The document's size when both sides are positive; otherwise the picture fills any rectangle.
    core::Optional<core::Float2> IntrinsicSize() const override;

    const vg::svg::SVGDocument& Document() const noexcept { return m_document; }

    // Replaces every fill and stroke colour when set.
    core::Optional<core::Color> tint;

protected:
    vg::svg::SVGDocument m_document;
};

class BakedSVGDrawable : public SVGDrawable
{
public:
    struct BakedVariant
    {
        const image::ImageData* image = nullptr; // borrowed
        core::Rectangle source;                  // the variant's region of the image, in pixels
        float size = 0.0f;                       // the pixel size it was baked for
    };

    explicit BakedSVGDrawable(vg::svg::SVGDocument document) noexcept
        : SVGDrawable(static_cast<vg::svg::SVGDocument&&>(document))
    {
    }

    // As SVGDrawable::FromString, untinted; the tint can be set afterwards.
    static core::RefPtr<BakedSVGDrawable> FromString(core::IAllocator& allocator, core::StringView svgText);

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "BakedSVGDrawable" in "rtti::ui", base SVGDrawable.
    static core::TypeInfo const& StaticType() noexcept;

    // Without variants: the vectors. Otherwise the variant nearest the wanted device size.
    void Draw(UIDrawContext& context, const core::Rectangle& rect) override;
    using Drawable::Draw;

    void SetBakedVariants(core::Array<BakedVariant> variants);
    // Keeps the storage, so a re-bake refills it without allocating.
    void ClearBakedVariants() noexcept { m_variants.Clear(); }
    bool HasBakedVariants() const noexcept { return !m_variants.IsEmpty(); }
    const core::Array<BakedVariant>& BakedVariants() const noexcept { return m_variants; }

    // The index of the variant a draw of `rect` under `transform` uses; the variants must not be
    // empty. The scale is the larger row length of the transform's 2-D part, so a rotation leaves
    // it unchanged; on equal distances the larger variant wins.
    static uint64_t ChooseVariant(const core::Array<BakedVariant>& variants, const core::Rectangle& rect,
                                  const core::Float4x4& transform) noexcept;

private:
    core::Array<BakedVariant> m_variants;
};

} // namespace foundation::ui
