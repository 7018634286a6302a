// A row of SVG icons: three icons, each drawn as vectors, as tinted vectors, from baked raster
// variants (16, 24 and 48 pixels, baked here on the reference rasteriser as the icon set would
// bake them into its atlas) and from the variants with a tint. Shared by the CPU golden and the
// Vulkan read-back so both draw the same batch.
#pragma once

#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/VgSvg/SVGRenderer.h"
#include "Support/VgReferenceRaster.h"
#include "UiTreeSupport.h"

#include <memory>
#include <vector>

namespace uitest {

inline constexpr uint32_t kIconRowWidth = 680;
inline constexpr uint32_t kIconRowHeight = 64;
inline const core::Color kIconRowClear{0.12f, 0.13f, 0.16f, 1.0f};

inline const char* const kRowIcons[] = {
    R"(<svg width="32" height="32"><rect x="2" y="2" width="28" height="28" rx="5" fill="#2e7d32"/>
       <polyline points="8,16.5 13.5,22 24,10.5" fill="none" stroke="#ffffff" stroke-width="3.5"/></svg>)",
    R"(<svg width="24" height="24"><circle cx="12" cy="12" r="10" fill="#c62828"/>
       <path d="M11 6h2v5h5v2h-5v5h-2v-5h-5v-2h5z" fill="#ffebee"/></svg>)",
    R"(<svg width="64" height="64"><path fill="#1565c0" fill-rule="evenodd"
       d="M4 17 H42 L60 32 L42 47 H4 Z M43 32 a3 3 0 1 0 6 0 a3 3 0 1 0 -6 0 Z"/></svg>)",
};

// One baked size of one icon: straight-alpha RGBA8, as an atlas page holds it.
struct BakedIcon
{
    BakedIcon(const ui::SVGDrawable& icon, uint32_t size) : pixels(size_t(size) * size * 4)
    {
        vg::VGContext bake;
        vg::svg::SVGRenderer::Render(bake, icon.Document(), {0, 0, float(size), float(size)}, {});
        vgtest::VgReferenceRaster raster(size, size);
        raster.Clear({0, 0, 0, 0});
        raster.Draw(bake.GetBatch());
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            const uint8_t a = raster.Pixels()[i + 3];
            for (int c = 0; c < 3; ++c)
                pixels[i + c] = a ? uint8_t(std::min(255, (raster.Pixels()[i + c] * 255 + a / 2) / a)) : 0;
            pixels[i + 3] = a;
        }
        image = std::make_unique<foundation::image::ImageDataRef>(size, size, foundation::image::PixelFormat::RGBA8,
                                                                  pixels.data(), uint64_t(pixels.size()));
    }
    std::vector<uint8_t> pixels;
    std::unique_ptr<foundation::image::ImageDataRef> image;
};

struct SvgIconRow
{
    SvgIconRow()
    {
        for (const char* text : kRowIcons)
        {
            const core::StringView svg(reinterpret_cast<const char8_t*>(text));
            vectors.push_back(ui::SVGDrawable::FromString(core::DefaultAllocator(), svg));
            tinted.push_back(ui::SVGDrawable::FromString(core::DefaultAllocator(), svg, kTint));
            core::RefPtr<ui::BakedSVGDrawable> plain = ui::BakedSVGDrawable::FromString(core::DefaultAllocator(), svg);
            core::RefPtr<ui::BakedSVGDrawable> tint = ui::BakedSVGDrawable::FromString(core::DefaultAllocator(), svg);
            core::Array<ui::BakedSVGDrawable::BakedVariant> variants;
            for (const uint32_t size : {16u, 24u, 48u})
            {
                bakes.push_back(std::make_unique<BakedIcon>(*plain, size));
                variants.PushBack({bakes.back()->image.get(), {0, 0, float(size), float(size)}, float(size)});
            }
            plain->SetBakedVariants(variants);
            tint->SetBakedVariants(variants);
            tint->tint = kTint;
            baked.push_back(plain);
            bakedTinted.push_back(tint);
        }
    }

    // Left to right: for each look, the three icons in 48-unit cells 8 units apart.
    void Draw(vg::VGContext& vg)
    {
        vg.Clear();
        ui::UIDrawContext context(vg, 1.0f, nullptr);
        float x = 8.0f;
        for (const auto* look : {&vectors, &tinted})
            for (const core::RefPtr<ui::SVGDrawable>& d : *look)
            {
                d->Draw(context, {x, 8.0f, 48.0f, 48.0f}, ui::ControlState::None);
                x += 56.0f;
            }
        for (const auto* look : {&baked, &bakedTinted})
            for (const core::RefPtr<ui::BakedSVGDrawable>& d : *look)
            {
                d->Draw(context, {x, 8.0f, 48.0f, 48.0f}, ui::ControlState::None);
                x += 56.0f;
            }
    }

    static constexpr core::Color kTint{0.95f, 0.75f, 0.2f, 1.0f};
    std::vector<std::unique_ptr<BakedIcon>> bakes;
    std::vector<core::RefPtr<ui::SVGDrawable>> vectors, tinted;
    std::vector<core::RefPtr<ui::BakedSVGDrawable>> baked, bakedTinted;
};

} // namespace uitest
