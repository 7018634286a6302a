// A card of plain views at 800 x 600 with Roboto: a panel whose "text-color" its labels inherit,
// holding a column of labels (a title in its own colour and size, left, centred, wrapped,
// ellipsised, disabled and multi-line right-aligned), a separator, and a row with a colour view
// and two image views (fit and fill, rounded). Drawn through BeginFrame, UpdateRootView and
// DrawRootView; the CPU reference rasteriser makes the golden and the Vulkan device (lavapipe in
// CI) draws the same batch within tolerance.
#include "FirstFrame.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace labels_golden_test {

using uitest::New;

constexpr const char* kLabelsGolden = "labels.png";
constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;

// StringView is built from char8_t while the literals here are plain char, so the pointer is
// reinterpreted and no byte is converted. The source text must therefore already be UTF-8.
core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// A 64 x 32 picture: a warm-to-cool gradient with a light vertical stripe every 16 pixels, so the
// fit and fill crops are told apart.
struct Picture
{
    Picture() : pixels(64 * 32 * 4)
    {
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x)
            {
                // Rows are tightly packed at four bytes a pixel: x = 1, y = 1 starts at byte (64 +
                // 1) * 4 = 260.
                uint8_t* p = &pixels[(y * 64 + x) * 4];
                // Columns 0 to 2, 16 to 18, 32 to 34 and 48 to 50 are light.
                const bool stripe = x % 16 < 3;
                // The gradient stays inside a byte at its far ends: red falls to 230 - 63 * 3 =
                // 41, green rises to 90 + 31 * 3 = 183 and blue to 60 + 63 * 3 = 249, so the casts
                // never wrap.
                p[0] = stripe ? 240 : uint8_t(230 - x * 3);
                p[1] = stripe ? 235 : uint8_t(90 + y * 3);
                p[2] = stripe ? 220 : uint8_t(60 + x * 3);
                p[3] = 255;
            }
    }
    // Must stay declared before image, whose initialiser reads data() and size(); members are
    // built in declaration order.
    std::vector<uint8_t> pixels;
    image::ImageDataRef image{64, 32, image::PixelFormat::RGBA8, pixels.data(), uint64_t(pixels.size())};
};

// A side of zero or less stays undeclared and is left to the view's own measure: FixedSize(360, 0)
// fixes the width and lets the height follow the text.
LayoutStyle FixedSize(float width, float height)
{
    LayoutStyle l;
    if (width > 0.0f)
        l.width.Set(SizeSpec::Fixed(width));
    if (height > 0.0f)
        l.height.Set(SizeSpec::Fixed(height));
    return l;
}

// Builds the whole view tree in its constructor, so both tests draw the same scene into whichever
// VGContext they hand to Draw. The context receives the address of the caller's font service, so
// the fonts must outlive the frame; the tests declare them first.
struct LabelsFrame
{
    explicit LabelsFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));

        core::RefPtr<Panel> card = New<Panel>();
        LayoutStyle margin;
        // The root fills its children but keeps margins inside the space, so the card covers 800 -
        // 48 = 752 by 600 - 48 = 552 units.
        margin.margin.Set(Thickness(24));
        root->AddView(card.Get(), margin);
        card->SetPadding(Thickness(24));
        card->SetStyle(StyleProperty::Background,
                       New<RoundedRectDrawable>(core::Color{0.15f, 0.17f, 0.22f, 1.0f}, 12.0f,
                                                core::Color{0.36f, 0.42f, 0.52f, 1.0f}, 2.0f));
        card->SetStyle(StyleProperty::TextColor, core::Color{0.93f, 0.94f, 0.97f, 1.0f});

        core::RefPtr<FlexLayout> column = New<FlexLayout>();
        column->SetColumn(true);
        column->SetSpacing(14);
        card->AddView(column.Get());

        core::RefPtr<Label> title = New<Label>(Utf8("Labels, panels and image views"));
        title->FontSize.SetValue(24.0f);
        // Set on the label itself, this wins over the card's text colour, so the golden holds both
        // an inherited and an own colour.
        title->TextColor.SetValue(core::Color{1.0f, 0.78f, 0.35f, 1.0f});
        column->AddView(title.Get());
        // The temporary reference dies at the end of the statement, so from here the label lives
        // only through its parent.
        column->AddView(New<Label>(Utf8("A left-aligned label in the panel's text colour")).Get());
        core::RefPtr<Label> centred = New<Label>(Utf8("A centred label"));
        centred->TextAlign.SetValue(fonts::TextAlignment::Center);
        column->AddView(centred.Get());
        core::RefPtr<Label> wrapped =
            New<Label>(Utf8("A wrapped paragraph: the label breaks its text at spaces to fit the width it is "
                            "given and grows as tall as its lines need."));
        wrapped->WordWrap.SetValue(true);
        // Without a fixed width the text would have the column's whole width to run in; 360 forces
        // breaks, and the undeclared height lets the label grow.
        column->AddView(wrapped.Get(), FixedSize(360, 0));
        core::RefPtr<Label> cut = New<Label>(Utf8("A single line far too long for its space ends in an ellipsis"));
        cut->Ellipsis.SetValue(true);
        // The ellipsis appears only when the text overflows, hence a width shorter than the line.
        column->AddView(cut.Get(), FixedSize(300, 0));
        core::RefPtr<Label> disabled = New<Label>(Utf8("A disabled label, dimmed"));
        disabled->SetEnabled(false);
        column->AddView(disabled.Get());
        core::RefPtr<Label> lines = New<Label>(Utf8("Two lines split at a line feed,\nright-aligned"));
        lines->TextAlign.SetValue(fonts::TextAlignment::Right);
        column->AddView(lines.Get());
        column->AddView(New<Separator>().Get());

        core::RefPtr<FlexLayout> row = New<FlexLayout>();
        row->SetSpacing(16);
        column->AddView(row.Get());
        row->AddView(New<ColorView>(core::Color{0.2f, 0.62f, 0.58f, 1.0f}, 120.0f, 80.0f).Get());
        // The picture is 2:1. Keeping that shape, fit in 200 x 80 is limited by the height: scale
        // 2.5 gives 160 x 80 and leaves 40 units of width uncovered.
        core::RefPtr<ImageView> fit = New<ImageView>(&picture.image);
        fit->Radii.SetValue(vg::CornerRadii(10.0f));
        row->AddView(fit.Get(), FixedSize(200, 80));
        core::RefPtr<ImageView> fill = New<ImageView>(&picture.image);
        // Filling 80 x 80 also needs scale 2.5, since 1.25 would cover only half the height; the
        // 160 unit width is then cropped to 80, which shows in the stripes.
        fill->ScaleMode.SetValue(ImageScaleMode::Fill);
        fill->Tint.SetValue(core::Color{0.8f, 0.9f, 1.0f, 1.0f});
        row->AddView(fill.Get(), FixedSize(80, 80));
    }
    // Runs before the members are destroyed, so the context and the root are both still alive when
    // they part.
    ~LabelsFrame() { context.RemoveRootView(root.Get()); }

    // The update must come before the drawing, as it gives the views their bounds. Clearing the
    // VGContext first keeps earlier contents out of the batch, so drawing twice does not pile up.
    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    // Declared first and so destroyed last: the image views were given a pointer to its image.
    Picture picture;
    UIContext context;
    core::RefPtr<RootView> root;
};

TEST(UiLabels, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    LabelsFrame frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);
    const vg::VGBatch& batch = vgc.GetBatch();
    // Looks for a command whose texture is this very image, compared by address. Indices of zero
    // or below are passed over before the cast to unsigned. This names a missing picture directly,
    // where the golden would only report differing pixels.
    bool image = false;
    for (const vg::VGCommand& c : batch.commands)
        image = image || (c.textureIndex > 0 && batch.textures[uint64_t(c.textureIndex)] == &frame.picture.image);
    EXPECT_TRUE(image) << "the image views draw their picture";

    // An empty string means a match; otherwise it says what differed, and is printed as the
    // failure message.
    const std::string problem = uitest::RasterMatchesGolden(batch, kWidth, kHeight, uitest::kFrameClear, kLabelsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiLabelsVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiLabelsVulkan, MatchesTheGolden)
{
    // With no device the case ends here and passes without comparing anything.
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    LabelsFrame frame(fonts);
    // Uses the same size, clear colour and golden file as the rasteriser test, so one picture
    // holds both renderers to account.
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kLabelsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace labels_golden_test
} // namespace foundation::ui
