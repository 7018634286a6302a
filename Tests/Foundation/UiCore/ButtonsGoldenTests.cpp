// A page of buttons and check controls at 720 x 330 with Roboto, in their built-in looks and in
// looks from a style sheet of drawable functions and theme icons: buttons normal, hovered,
// pressed, keyboard-focused and disabled, toggle and icon buttons, check boxes, a radio group and
// switches unchecked, checked and disabled. Hover and press come from scripted pointer input
// through the input manager. Drawn through BeginFrame, UpdateRootView and DrawRootView; the CPU
// reference rasteriser makes the golden and the Vulkan device (lavapipe in CI) draws the same
// batch within tolerance.
#include "FirstFrame.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace buttons_golden_test {

using uitest::New;

constexpr const char* kButtonsGolden = "buttons.png";
constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 330;

core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// The styled row's local sheet: rounded state colours for the buttons, rounded boxes with the
// theme's check-mark and radio glyphs, a pill track with a round knob. The check boxes are 20
// wide so that no butt cap of the glyph's strokes ends on a pixel centre, where two rasterisers
// may round apart.
constexpr const char8_t* kStyledSheet = u8R"(
Button { background: state-rounded($primary, radius=8); }
CheckBox::box { width: 20; background: rounded-rect($surface-bright, 4, border=$border, border-width=1); }
CheckBox::box:checked { width: 20; background: rounded-rect($primary, 4); }
CheckBox::checkmark { background: svg(checkmark, tint=white); }
RadioButton::box { background: rounded-rect($surface-bright, 9, border=$border, border-width=1); }
RadioButton::box:checked { background: rounded-rect($primary, 9); }
RadioButton::mark { background: svg(radio-mark-round, tint=white); }
ToggleSwitch::track { background: rounded-rect($surface-bright, 12); }
ToggleSwitch::track:checked { background: rounded-rect($success, 12); }
ToggleSwitch::knob { background: rounded-rect(#f5f5f5, 10); }
)";

struct ButtonsPage
{
    explicit ButtonsPage(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));
        ThemeIconSet::Get().Initialize();

        core::RefPtr<Panel> card = New<Panel>();
        LayoutStyle margin;
        margin.margin.Set(Thickness(16));
        root->AddView(card.Get(), margin);
        card->SetPadding(Thickness(20));
        card->SetStyle(StyleProperty::Background,
                       New<RoundedRectDrawable>(core::Color{0.14f, 0.15f, 0.2f, 1.0f}, 10.0f,
                                                core::Color{0.3f, 0.34f, 0.44f, 1.0f}, 1.5f));
        core::RefPtr<FlexLayout> column = New<FlexLayout>();
        column->SetColumn(true);
        column->SetSpacing(18);
        card->AddView(column.Get());

        // Buttons: normal, hovered, pressed, keyboard-focused, disabled; a toggle button on and
        // off; icon buttons plain, disabled, and one in the pressed state.
        core::RefPtr<FlexLayout> buttons = Row(column);
        buttons->AddView(New<Button>(Utf8("Normal")).Get());
        hovered = New<Button>(Utf8("Hover"));
        buttons->AddView(hovered.Get());
        pressed = New<Button>(Utf8("Pressed"));
        buttons->AddView(pressed.Get());
        focused = New<Button>(Utf8("Focused"));
        buttons->AddView(focused.Get());
        core::RefPtr<Button> disabled = New<Button>(Utf8("Disabled"));
        disabled->SetEnabled(false);
        buttons->AddView(disabled.Get());
        core::RefPtr<ToggleButton> toggleOn = New<ToggleButton>(Utf8("On"));
        toggleOn->IsChecked.SetValue(true);
        buttons->AddView(toggleOn.Get());
        buttons->AddView(New<ToggleButton>(Utf8("Off")).Get());

        core::RefPtr<FlexLayout> icons = Row(column);
        icons->AddView(New<IconButton>(Icon(ThemeIcon::Plus), 20.0f).Get());
        icons->AddView(New<IconButton>(Icon(ThemeIcon::Minus), 20.0f).Get());
        core::RefPtr<IconButton> closeDisabled = New<IconButton>(Icon(ThemeIcon::Close), 20.0f);
        closeDisabled->SetEnabled(false);
        icons->AddView(closeDisabled.Get());
        icons->AddView(New<IconButton>(Icon(ThemeIcon::ChevronRight), 20.0f).Get());
        icons->AddView(New<RepeatButton>(Utf8("Repeat")).Get());

        // Check boxes and switches in their built-in looks.
        core::RefPtr<FlexLayout> checks = Row(column);
        checks->AddView(New<CheckBox>(Utf8("Unchecked")).Get());
        checks->AddView(New<CheckBox>(Utf8("Checked"), true).Get());
        core::RefPtr<CheckBox> offDisabled = New<CheckBox>(Utf8("Disabled"), true);
        offDisabled->SetEnabled(false);
        checks->AddView(offDisabled.Get());
        checks->AddView(New<ToggleSwitch>(Utf8("Off")).Get());
        core::RefPtr<ToggleSwitch> on = New<ToggleSwitch>(Utf8("On"));
        on->IsChecked.SetValue(true);
        checks->AddView(on.Get());

        // A radio group with the second checked, and a disabled radio button.
        core::RefPtr<FlexLayout> radios = Row(column);
        group = New<RadioGroup>();
        for (const char* name : {"First", "Second", "Third"})
            group->AddRadioButton(New<RadioButton>(Utf8(name)).Get());
        group->CheckAt(1);
        radios->AddView(group.Get());
        core::RefPtr<RadioButton> radioDisabled = New<RadioButton>(Utf8("Disabled"));
        radioDisabled->SetEnabled(false);
        radios->AddView(radioDisabled.Get());

        // The same controls styled by the row's sheet.
        core::RefPtr<FlexLayout> styled = Row(column);
        StyleSheetLoader loader(core::DefaultAllocator());
        loader.SetPalette(ThemePalette::Dark());
        styled->SetLocalStyleSheet(loader.Load(kStyledSheet, u8""));
        styled->AddView(New<Button>(Utf8("Styled")).Get());
        styled->AddView(New<CheckBox>(Utf8("Box")).Get());
        styled->AddView(New<CheckBox>(Utf8("Ticked"), true).Get());
        core::RefPtr<RadioButton> styledRadio = New<RadioButton>(Utf8("Radio"));
        styledRadio->IsChecked.SetValue(true);
        styled->AddView(styledRadio.Get());
        styled->AddView(New<ToggleSwitch>(Utf8("Off")).Get());
        core::RefPtr<ToggleSwitch> styledOn = New<ToggleSwitch>(Utf8("On"));
        styledOn->IsChecked.SetValue(true);
        styled->AddView(styledOn.Get());
    }
    ~ButtonsPage()
    {
        context.RemoveRootView(root.Get());
        ThemeIconSet::Get().Shutdown();
    }

    static core::RefPtr<FlexLayout> Row(const core::RefPtr<FlexLayout>& column)
    {
        core::RefPtr<FlexLayout> row = New<FlexLayout>();
        row->SetSpacing(14);
        row->SetAlign(AlignSelf::Center);
        column->AddView(row.Get());
        return row;
    }

    static core::RefPtr<SVGDrawable> Icon(ThemeIcon icon)
    {
        return core::RefPtr<SVGDrawable>(core::Cast<SVGDrawable>(ThemeIconSet::Acquire(icon).Get()));
    }

    // A laid-out frame, then the press on one button, the pointer moved over another and the
    // keyboard focus on a third; the next frame goes into `vg`.
    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        InputManager& input = *context.GetInputManager();
        const core::Float2 p = pressed->LocalToScreen({pressed->Width() * 0.5f, pressed->Height() * 0.5f});
        input.ProcessMouseDown(MouseButton::Left, p.x, p.y, 1.0f);
        const core::Float2 h = hovered->LocalToScreen({hovered->Width() * 0.5f, hovered->Height() * 0.5f});
        input.ProcessMouseMove(h.x, h.y);
        context.GetFocusManager()->SetFocus(focused.Get(), FocusSource::Keyboard);
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    bool StatesAsScripted() const
    {
        return hovered->GetControlState() == ControlState::Hover &&
               pressed->GetControlState() == ControlState::Pressed &&
               focused->GetControlState() == ControlState::Focused && group->CheckedButton() != nullptr;
    }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<Button> hovered;
    core::RefPtr<Button> pressed;
    core::RefPtr<Button> focused;
    core::RefPtr<RadioGroup> group;
};

TEST(UiButtonsPage, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    ButtonsPage page(fonts);
    vg::VGContext vgc;
    page.Draw(vgc);
    EXPECT_TRUE(page.StatesAsScripted());
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, kButtonsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiButtonsPageVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiButtonsPageVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    ButtonsPage page(fonts);
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { page.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kButtonsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace buttons_golden_test
} // namespace foundation::ui
