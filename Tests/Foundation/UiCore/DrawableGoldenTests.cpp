// The golden of what style-sheet drawables put on screen, from the CPU reference rasteriser and
// read back from the Vulkan device: the ten theme glyphs untinted (white on the dark clear) and
// tinted (60, 60, 70) over a light strip, then one cell for each of the eleven drawable functions,
// all from one sheet.
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Support/VgReferenceRaster.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace {


constexpr uint32_t kDrawablesWidth = 624;
constexpr uint32_t kDrawablesHeight = 140;
const core::Color kDrawablesClear{0.12f, 0.13f, 0.16f, 1.0f};

// One rule per function, in the order the cells are drawn, each with the state it is drawn in.
constexpr const char8_t* kDrawablesSheet = u8R"(
.color { background: color(#e53935); }
.rounded-rect { background: rounded-rect(#43a047, radius=10 2 10 2, border=white, border-width=2); }
.gradient { background: gradient(left-to-right, #1e88e5, #8e24aa); }
.state-list { background: state-list(hover=color(#fdd835), normal=color(#6d4c41)); }
.state-colors { background: state-colors($primary-accent); }
.state-rounded { background: state-rounded($border, radius=12); }
.layer { background: layer(color(#37474f), inset(rounded-rect(#ff7043, 6), 6, 8, 6, 8)); }
.inset { background: inset(color(#26c6da), 4, 14, 4, 14); }
.svg { background: svg(close, tint=#ffb300); }
.image { background: image(pic, radius=8); }
.nine-slice { background: nine-slice(frame, 4, tint=#b0bec5); }
)";
const ControlState kDrawablesCellStates[] = {ControlState::None,    ControlState::None, ControlState::None,
                                    ControlState::Hover,   ControlState::Focused, ControlState::Pressed,
                                    ControlState::None,    ControlState::None, ControlState::None,
                                    ControlState::None,    ControlState::None};

struct DrawableRow
{
    DrawableRow()
    {
        // A 16 x 16 picture: red across, green down.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                uint8_t* p = picPixels + (y * 16 + x) * 4;
                p[0] = uint8_t(x * 17);
                p[1] = uint8_t(y * 17);
                p[2] = 160;
                p[3] = 255;
            }
        // A 12 x 12 frame: a 4-pixel light border around a dark centre.
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 12; ++x)
            {
                uint8_t* p = framePixels + (y * 12 + x) * 4;
                const bool border = x < 4 || y < 4 || x >= 8 || y >= 8;
                p[0] = p[1] = p[2] = border ? 255 : 60;
                p[3] = 255;
            }
        loader.SetPalette(ThemePalette::Dark());
        loader.RegisterImage(u8"pic", &pic);
        loader.RegisterImage(u8"frame", &frame);
        sheet = loader.Load(kDrawablesSheet, u8"");
        // The sheet's first rule holds the palette.
        for (uint64_t r = 1; r < sheet->RuleCount(); ++r)
            for (uint64_t k = 0; k < sheet->GetRule(r)->PropertyCount(); ++k)
                cells.push_back(sheet->GetRule(r)->GetProperty(k).value.AsDrawable());

        ThemeIconSet::Get().Initialize();
        const core::Color tint{60.0f / 255.0f, 60.0f / 255.0f, 70.0f / 255.0f, 1.0f};
        for (uint32_t i = 0; i < kThemeIconCount; ++i)
        {
            glyphs.push_back(ThemeIconSet::Acquire(ThemeIcon(i)));
            tinted.push_back(ThemeIconSet::Acquire(ThemeIcon(i), tint));
        }
    }
    ~DrawableRow() { ThemeIconSet::Get().Shutdown(); }

    bool Complete() const
    {
        for (Drawable* d : cells)
            if (!d)
                return false;
        for (uint32_t i = 0; i < kThemeIconCount; ++i)
            if (!glyphs[i] || !tinted[i])
                return false;
        return cells.size() == std::size(kDrawablesCellStates);
    }

    void Draw(vg::VGContext& vg)
    {
        vg.Clear();
        UIDrawContext context(vg, 1.0f, nullptr);
        // Butt caps end in hard edges; the glyphs sit off the pixel grid so that no cap edge runs
        // through pixel centres, where any two rasterisers may round apart.
        for (uint32_t i = 0; i < kThemeIconCount; ++i)
            glyphs[i]->Draw(context, {8.3f + 40.0f * float(i), 8.2f, 32.0f, 32.0f}, ControlState::None);
        vg.FillRect({4.0f, 44.0f, 400.0f, 40.0f}, core::Color{0.86f, 0.87f, 0.9f, 1.0f});
        for (uint32_t i = 0; i < kThemeIconCount; ++i)
            tinted[i]->Draw(context, {8.3f + 40.0f * float(i), 48.2f, 32.0f, 32.0f}, ControlState::None);
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i]->Draw(context, {8.0f + 56.0f * float(i), 96.0f, 48.0f, 36.0f}, kDrawablesCellStates[i]);
    }

    uint8_t picPixels[16 * 16 * 4] = {};
    uint8_t framePixels[12 * 12 * 4] = {};
    image::ImageDataRef pic{16, 16, image::PixelFormat::RGBA8, picPixels, sizeof(picPixels)};
    image::ImageDataRef frame{12, 12, image::PixelFormat::RGBA8, framePixels, sizeof(framePixels)};
    StyleSheetLoader loader{core::DefaultAllocator()};
    core::RefPtr<StyleSheet> sheet;
    std::vector<Drawable*> cells;
    std::vector<core::RefPtr<Drawable>> glyphs, tinted;
};

TEST(UiDrawables, GoldenFromTheReferenceRasteriser)
{
    DrawableRow row;
    ASSERT_TRUE(row.Complete());
    vg::VGContext vgc;
    row.Draw(vgc);
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kDrawablesWidth, kDrawablesHeight, kDrawablesClear, "drawables.png");
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiDrawablesVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiDrawablesVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    DrawableRow row;
    ASSERT_TRUE(row.Complete());
    const std::string problem = DrawAgainstGolden([&row](vg::VGContext& vgc) { row.Draw(vgc); }, kDrawablesWidth,
                                                  kDrawablesHeight, kDrawablesClear, "drawables.png");
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
