// The vector context sheet: rounded buttons with borders, an even-odd ring, stencil-filled stars,
// a dashed outline, a gradient pill, a nine-slice panel, a rounded image and outer and inset box
// shadows on a 256 x 256 surface; the CPU goldens and the GPU renderer's read-backs draw the same.
#pragma once

#include "Foundation/Image/ImageData.h"
#include "Foundation/Vg/Fills.h"
#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/Stroke.h"
#include "Foundation/Vg/VGContext.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vgtest {

class VgSheet
{
public:
    VgSheet()
    {
        using namespace foundation;
        // A 24 x 24 panel image: a light frame with a darker centre and a dot in each corner.
        std::vector<uint8_t> panel(24 * 24 * 4);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
            {
                const bool frame = x < 6 || y < 6 || x >= 18 || y >= 18;
                const bool dot = (x % 18 >= 2 && x % 18 <= 3) && (y % 18 >= 2 && y % 18 <= 3);
                uint8_t* p = &panel[size_t(y * 24 + x) * 4];
                p[0] = dot ? 250 : frame ? 200 : 90;
                p[1] = dot ? 120 : frame ? 200 : 110;
                p[2] = dot ? 40 : frame ? 210 : 140;
                p[3] = 255;
            }
        panelImage = std::make_unique<image::OwnedImageData>(24, 24, image::PixelFormat::RGBA8,
                                                             core::Span<const uint8_t>(panel.data(), panel.size()));
        // A 16 x 16 checker for the rounded image.
        std::vector<uint8_t> checker(16 * 16 * 4);
        for (int i = 0; i < 16 * 16; ++i)
        {
            const bool on = ((i % 16) / 4 + (i / 16) / 4) % 2 == 0;
            checker[size_t(i) * 4 + 0] = on ? 240 : 40;
            checker[size_t(i) * 4 + 1] = on ? 200 : 90;
            checker[size_t(i) * 4 + 2] = on ? 60 : 160;
            checker[size_t(i) * 4 + 3] = 255;
        }
        checkerImage = std::make_unique<image::OwnedImageData>(16, 16, image::PixelFormat::RGBA8,
                                                               core::Span<const uint8_t>(checker.data(), checker.size()));
    }

    // Records the sheet into `ctx` (stencil fills on); the images live as long as the sheet.
    void Draw(foundation::vg::VGContext& ctx) const
    {
        using namespace foundation;
        using namespace foundation::vg;
        ctx.SetStencilFills(true);
        // Rounded buttons with borders.
        for (int i = 0; i < 3; ++i)
        {
            const core::Rectangle button{12.0f + float(i) * 80.0f, 12, 70, 28};
            ctx.FillRoundedRect(button, 8, {0.25f + 0.2f * float(i), 0.45f, 0.85f - 0.2f * float(i), 1});
            ctx.DrawBorderRoundedRect(button, 8, {0.95f, 0.95f, 0.95f, 1}, 2);
        }
        // A ring with its hole, and a star filled even-odd and non-zero by the stencil.
        PathBuilder ring;
        ShapeBuilder::BuildCircle({40, 80}, 26, ring);
        ShapeBuilder::BuildCircle({40, 80}, 13, ring);
        ctx.FillPath(ring.ToPath(), {0.2f, 0.8f, 0.6f, 1}, FillRule::EvenOdd);
        PathBuilder star; // a pentagram: its centre has winding 2
        for (int k = 0; k < 5; ++k)
        {
            const float a = -1.5707964f + float(k) * 2.5132742f;
            const core::Float2 p{120 + 26 * std::cos(a), 80 + 26 * std::sin(a)};
            if (k == 0)
                star.MoveTo(p);
            else
                star.LineTo(p);
        }
        star.Close();
        const Path pentagram = star.ToPath();
        ctx.FillPath(pentagram, {1.0f, 0.8f, 0.2f, 1}, FillRule::EvenOdd);
        ctx.Translate(70, 0);
        ctx.FillPath(pentagram, {1.0f, 0.5f, 0.2f, 1}, FillRule::NonZero);
        ctx.ResetTransform();
        // A dashed rounded rectangle and a gradient pill.
        PathBuilder dashedBox;
        ShapeBuilder::BuildRoundedRect({12, 118, 110, 40}, CornerRadii(10), dashedBox);
        const float dashes[] = {6, 4};
        StrokeStyle thin;
        thin.width = 2;
        ctx.StrokePath(dashedBox.ToPath(), {0.9f, 0.9f, 0.9f, 1}, thin, {dashes, 2});
        VGLinearGradientFill pill({136, 0}, {244, 0});
        pill.AddStop(0, {0.9f, 0.2f, 0.5f, 1});
        pill.AddStop(1, {0.2f, 0.6f, 1.0f, 1});
        PathBuilder pillPath;
        ShapeBuilder::BuildRoundedRect({136, 122, 108, 32}, CornerRadii(16), pillPath);
        ctx.FillPath(pillPath.ToPath(), pill);
        // A nine-slice panel, a rounded image and two shadows.
        ctx.DrawNineSlice(panelImage.get(), {12, 170, 80, 74}, {0, 0, 24, 24}, image::NineSlice{6, 6, 6, 6},
                          core::Color::White);
        ctx.DrawImageRounded(checkerImage.get(), {104, 176, 56, 56}, {0, 0, 16, 16}, CornerRadii(14), core::Color::White);
        ctx.FillRect({168, 168, 88, 88}, {0.75f, 0.78f, 0.85f, 1}); // a light ground that shows the shadows
        ctx.FillBoxShadow({178, 180, 28, 28}, CornerRadii(6), 10, {0, 0, 0, 0.8f}, false);
        ctx.FillRoundedRect({178, 180, 28, 28}, 6, {0.95f, 0.95f, 0.98f, 1});
        ctx.FillRoundedRect({212, 180, 36, 36}, 6, {0.95f, 0.95f, 0.98f, 1});
        ctx.FillBoxShadow({212, 180, 36, 36}, CornerRadii(6), 10, {0, 0, 0, 0.8f}, true);
    }

    std::unique_ptr<foundation::image::OwnedImageData> panelImage;
    std::unique_ptr<foundation::image::OwnedImageData> checkerImage;
};

} // namespace vgtest
