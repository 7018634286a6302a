// The text fields at 520 x 300 on a card with Roboto at 16 px: an empty field showing its
// placeholder, a field with text, a focused field with a selected word and the caret after it, a
// password box, a numeric field with a suffix and its spin buttons, a field with a prefix and a
// suffix, a wrapped multi-line field, and two editable labels, one as plain text and one in its
// editor box. Drawn through BeginFrame, UpdateRootView and DrawRootView; the CPU reference
// rasteriser makes the golden and the Vulkan device (lavapipe in CI) draws the same batch within
// tolerance.
#include "FirstFrame.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/FocusManager.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace text_fields_golden_test {

using uitest::New;

constexpr const char* kTextFieldsGolden = "text-fields.png";
constexpr uint32_t kWidth = 520;
constexpr uint32_t kHeight = 300;

struct TextFieldsFrame
{
    explicit TextFieldsFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));
        core::RefPtr<Panel> card = New<Panel>();
        LayoutStyle margin;
        margin.margin.Set(Thickness(12));
        root->AddView(card.Get(), margin);
        card->SetStyle(StyleProperty::Background,
                       New<RoundedRectDrawable>(core::Color{0.15f, 0.17f, 0.22f, 1.0f}, 12.0f,
                                                core::Color{0.36f, 0.42f, 0.52f, 1.0f}, 2.0f));
        stage = New<ViewGroup>();
        card->AddView(stage.Get(), uitest::Placed(0, 0, float(kWidth) - 24, float(kHeight) - 24));

        core::RefPtr<EditText> empty = New<EditText>();
        empty->SetPlaceholder(u8"Your name");
        Place(empty.Get(), 20, 20, 220, 32);

        core::RefPtr<EditText> filled = New<EditText>();
        filled->SetText(u8"Hello, world");
        Place(filled.Get(), 256, 20, 220, 32);

        core::RefPtr<EditText> focused = New<EditText>();
        focused->SetText(u8"Pick one word here");
        Place(focused.Get(), 20, 68, 220, 32);

        core::RefPtr<PasswordBox> password = New<PasswordBox>();
        password->SetText(u8"secret");
        Place(password.Get(), 256, 68, 220, 32);

        core::RefPtr<NumericField> number = New<NumericField>();
        number->SetDecimalPlaces(1);
        number->SetValue(42.5);
        number->SetSuffix(u8"kg");
        Place(number.Get(), 20, 116, 220, 32);

        core::RefPtr<EditText> price = New<EditText>();
        price->SetPrefix(u8"$");
        price->SetSuffix(u8"USD");
        price->SetText(u8"120.00");
        Place(price.Get(), 256, 116, 220, 32);

        core::RefPtr<EditText> notes = New<EditText>();
        notes->Multiline.SetValue(true);
        notes->SetText(u8"Several lines of notes that wrap at the edge of the field.");
        Place(notes.Get(), 20, 164, 220, 64);

        core::RefPtr<EditableLabel> plain = New<EditableLabel>();
        plain->SetText(u8"Level one");
        Place(plain.Get(), 256, 164, 220, 28);

        // Editing begun before it joined the tree: the editor box without the focus.
        core::RefPtr<EditableLabel> renaming = New<EditableLabel>();
        renaming->SetText(u8"Level two");
        renaming->TextIndent.SetValue(6.0f);
        renaming->BeginEdit();
        Place(renaming.Get(), 256, 200, 220, 28);

        context.GetFocusManager()->SetFocus(focused.Get(), FocusSource::Keyboard);
        focused->Behavior().SetAnchorPosition(5);
        focused->Behavior().SetCursorPosition(8);
    }
    ~TextFieldsFrame() { context.RemoveRootView(root.Get()); }

    void Place(View* view, float x, float y, float w, float h)
    {
        view->SetStyle(StyleProperty::FontSize, 16.0f);
        stage->AddView(view, uitest::Placed(x, y, w, h));
    }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
};

TEST(UiTextFields, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    TextFieldsFrame frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, kTextFieldsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiTextFieldsVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiTextFieldsVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    TextFieldsFrame frame(fonts);
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kTextFieldsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace text_fields_golden_test
} // namespace foundation::ui
