// The HUD's label "5 € – Łódź" at 24 px in the built-in UI font, baked with the built-in font's
// ranges (Latin-1, Latin Extended-A, General Punctuation and the euro sign), drawn through a
// UIContext by the CPU reference rasteriser and held against its golden. Every code point has its
// own glyph: none falls back to the missing-glyph box.
#include "FirstFrame.h"
#include "UiGolden.h"

#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/FontsTrueType/TrueTypeTestSupport.h"
#include "Foundation/UiCore/Controls/Label.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::ui {
namespace hud_label_golden_test {

using uitest::New;

constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 48;
// "5 € – Łódź": the euro sign, an en dash, L with stroke, o acute, z acute.
const char8_t kText[] = u8"5 \u20AC \u2013 \u0141\u00F3d\u017A";

TEST(UiHudLabel, GoldenFromTheReferenceRasteriser)
{
    const std::vector<uint8_t> bytes = truetype_test::ReadWholeFile(truetype_test::kRobotoRegular);
    ASSERT_FALSE(bytes.empty());
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    ASSERT_TRUE(service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()},
                                           fonts::FontLoadOptions::UserInterface())
                    .IsOk());
    service.SetDefaultFamily(u8"Roboto");
    fonts::CachedFont* font = service.GetFont(24.0f);
    ASSERT_NE(font, nullptr);
    for (char32_t c : {U'\u20AC', U'\u2013', U'\u0141', U'\u00F3', U'\u017A'})
        EXPECT_TRUE(font->atlas->Contains(int32_t(c))) << "U+" << std::hex << uint32_t(c);

    UIContext context(core::DefaultAllocator());
    context.SetFontService(&service);
    core::RefPtr<RootView> root = uitest::NewRoot(context, float(kWidth), float(kHeight));
    core::RefPtr<Label> label = New<Label>(core::StringView(kText, sizeof(kText) - 1));
    label->FontSize.SetValue(24.0f);
    label->TextColor.SetValue(core::Color{0.96f, 0.94f, 0.86f, 1.0f});
    LayoutStyle place;
    place.margin.Set(Thickness(10));
    root->AddView(label.Get(), place);

    vg::VGContext vgc;
    context.BeginFrame(1.0f / 60.0f);
    context.UpdateRootView(root.Get());
    vgc.Clear();
    context.DrawRootView(root.Get(), vgc);
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, "hud-label.png");
    EXPECT_TRUE(problem.empty()) << problem;
    context.RemoveRootView(root.Get());
}

} // namespace hud_label_golden_test
} // namespace foundation::ui
