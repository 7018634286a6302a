// A gallery of every control at 800 x 560 with Roboto, styled by a built-in theme alone: the game
// theme (the flat dark text over the teal game palette) and the flat light theme. Buttons plain,
// disabled, toggled, repeating, with an icon or a content view; check boxes, radio buttons and
// switches off and on; a slider, a progress bar and a scroll bar; text fields empty, filled, masked
// and numeric, and an editable label; a combo box, an expander closed and open, a tab view with a
// closable tab, a list, a grid, a tree and a scroll view; labels, a separator and the image, colour
// and drawable views. Drawn through BeginFrame, UpdateRootView and DrawRootView; the CPU reference
// rasteriser makes the goldens and the Vulkan device (lavapipe in CI) draws the same batches
// within tolerance.
#include "FirstFrame.h"
#include "ListSupport.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/Themes/BuiltInThemes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace foundation::ui {
namespace gallery_golden_test {

using uitest::New;

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 560;

core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// Rows of captions, each a label the theme colours.
class CaptionRows : public ListAdapterBase
{
public:
    // Captions picked so that no glyph of theirs lands on a half-pixel tie at 14 px, where two
    // rasterisers may round apart.
    explicit CaptionRows(std::vector<const char*> captions) : m_captions(std::move(captions)) {}
    int32_t ItemCount() const override { return int32_t(m_captions.size()); }
    core::RefPtr<View> CreateView(int32_t) override { return New<Label>(); }
    void BindView(View* view, int32_t position) override
    {
        auto* label = static_cast<Label*>(view);
        label->Text.SetValue(core::String(Utf8(m_captions[size_t(position)])));
        label->FontSize.SetValue(14.0f);
    }

private:
    std::vector<const char*> m_captions;
};

// A small outline: two parents, one of them open, and their leaves.
class Outline : public uitest::OutlineSource
{
public:
    explicit Outline(TreeView& view) : OutlineSource({{-1, {1, 2}}, {1, {10, 11}}, {2, {20}}}), m_view(view) {}
    // A caption in a row padded to the node's content inset.
    core::RefPtr<View> CreateView(int32_t) override
    {
        core::RefPtr<Panel> row = New<Panel>();
        row->AddView(New<Label>().Get());
        return row;
    }
    void BindView(View* view, int32_t node, int32_t depth, bool) override
    {
        auto* row = static_cast<Panel*>(view);
        row->SetPadding(Thickness(m_view.ContentInset(depth), 0, 0, 0));
        auto* label = static_cast<Label*>(row->GetChildAt(0));
        label->Text.SetValue(core::String(Utf8(m_names.at(node))));
        label->FontSize.SetValue(14.0f);
    }

private:
    TreeView& m_view;
    std::map<int32_t, const char*> m_names = {
        {1, "Assets"}, {10, "Textures"}, {11, "Sounds"}, {2, "Scenes"}, {20, "Courtyard"}};
};

struct Gallery
{
    Gallery(vgtest::VgTextFonts& fonts, core::RefPtr<StyleSheet> theme)
        : context(core::DefaultAllocator()), captions({"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Golf"}),
          tree(New<TreeView>()), outline(*tree)
    {
        context.SetFontService(&fonts.service);
        context.SetStyleSheet(theme);
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));

        core::RefPtr<Panel> card = New<Panel>();
        card->AddClass(u8"panel");
        LayoutStyle margin;
        margin.margin.Set(Thickness(8));
        root->AddView(card.Get(), margin);
        stage = New<ViewGroup>();
        card->AddView(stage.Get(), uitest::Placed(0, 0, float(kWidth) - 18, float(kHeight) - 18));

        // Buttons.
        Place(New<Button>(Utf8("Button")), 16, 16, 96, 32);
        core::RefPtr<Button> disabled = New<Button>(Utf8("Disabled"));
        disabled->SetEnabled(false);
        Place(disabled, 120, 16, 96, 32);
        core::RefPtr<ToggleButton> toggled = New<ToggleButton>(Utf8("Toggled"));
        toggled->IsChecked.SetValue(true);
        Place(toggled, 224, 16, 96, 32);
        Place(New<RepeatButton>(Utf8("Repeat")), 328, 16, 96, 32);
        Place(New<IconButton>(Icon(ThemeIcon::Plus), 20.0f), 436, 18, 28, 28);
        Place(New<IconButton>(Icon(ThemeIcon::Minus), 20.0f), 472, 18, 28, 28);
        Place(New<ContentButton>(New<ColorView>(core::Color{0.9f, 0.6f, 0.2f, 1.0f}, 24.0f, 12.0f)), 512, 16, 64, 32);
        Place(New<DrawableView>(New<RoundedRectDrawable>(core::Color{0.3f, 0.7f, 0.5f, 1.0f}, 6.0f,
                                                          core::Color{0.9f, 0.95f, 0.9f, 1.0f}, 1.0f),
                                32.0f, 32.0f),
              592, 16, 32, 32);
        Place(New<ImageView>(&frameImage.image), 640, 20, 24, 24);
        Place(New<ColorView>(core::Color{0.35f, 0.45f, 0.85f, 1.0f}, 24.0f, 24.0f), 680, 20, 24, 24);
        Place(New<Spacer>(24.0f, 24.0f), 712, 20, 24, 24);

        // Check controls.
        Place(New<CheckBox>(Utf8("Check")), 16, 64, 100, 24);
        // 25 high, so the 18-wide box sits half a pixel off the grid: on whole pixels an end of the
        // check mark's strokes falls on a pixel centre, where two rasterisers may round apart.
        Place(New<CheckBox>(Utf8("Checked"), true), 124, 64, 110, 25);
        Place(New<RadioButton>(Utf8("Radio")), 244, 64, 90, 24);
        core::RefPtr<RadioButton> chosen = New<RadioButton>(Utf8("Chosen"));
        chosen->IsChecked.SetValue(true);
        Place(chosen, 340, 64, 100, 24);
        Place(New<ToggleSwitch>(Utf8("Off")), 452, 64, 90, 24);
        core::RefPtr<ToggleSwitch> on = New<ToggleSwitch>(Utf8("On"));
        on->IsChecked.SetValue(true);
        Place(on, 552, 64, 90, 24);

        // Ranges.
        Place(New<Slider>(0.0f, 1.0f, 0.4f), 16, 104, 200, 24);
        core::RefPtr<ProgressBar> progress = New<ProgressBar>();
        progress->Value.SetValue(0.65f);
        Place(progress, 232, 110, 200, 12);
        core::RefPtr<ScrollBar> bar = New<ScrollBar>(true);
        bar->SetMaxValue(300.0f);
        bar->SetViewportSize(100.0f);
        bar->SetValue(120.0f);
        Place(bar, 448, 108, 200, 14);

        // Text fields.
        core::RefPtr<EditText> empty = New<EditText>();
        empty->SetPlaceholder(u8"Your name");
        Place(empty, 16, 144, 180, 30);
        core::RefPtr<EditText> filled = New<EditText>();
        filled->SetText(u8"Hello, world");
        Place(filled, 204, 144, 180, 30);
        core::RefPtr<PasswordBox> password = New<PasswordBox>();
        password->SetText(u8"secret");
        Place(password, 392, 144, 150, 30);
        core::RefPtr<NumericField> number = New<NumericField>();
        number->SetDecimalPlaces(1);
        number->SetValue(42.5);
        Place(number, 550, 144, 140, 30);

        // A combo box, an editable label, plain and dim labels, a rule.
        combo = New<ComboBox>();
        for (const char* item : {"Low", "Medium", "High"})
            combo->AddItem(Utf8(item));
        combo->SetSelectedIndex(1);
        Place(combo, 16, 190, 160, 30);
        core::RefPtr<EditableLabel> renamable = New<EditableLabel>();
        renamable->SetText(u8"Level one");
        Place(renamable, 192, 190, 140, 28);
        core::RefPtr<Label> label = New<Label>(Utf8("A label"));
        label->AddClass(u8"label");
        Place(label, 348, 190, 120, 28);
        core::RefPtr<Label> dim = New<Label>(Utf8("A dim label"));
        dim->AddClass(u8"label-dim");
        Place(dim, 476, 190, 140, 28);
        Place(New<Separator>(), 16, 232, 750, 1);

        // Containers.
        core::RefPtr<Expander> closed = New<Expander>(Utf8("Collapsed"));
        closed->SetContent(New<Label>(Utf8("Hidden")).Get());
        closed->Collapse();
        Place(closed, 16, 248, 240, 28);
        core::RefPtr<Expander> open = New<Expander>(Utf8("Expanded"));
        open->SetContent(New<Label>(Utf8("The body of an open section")).Get());
        Place(open, 16, 288, 240, 100);

        tabs = New<TabView>();
        tabs->AddTab(u8"General", New<Label>(Utf8("General settings")).Get());
        tabs->AddTab(u8"Audio", New<Label>(Utf8("Audio settings")).Get(), true);
        tabs->AddTab(u8"Video", New<Label>(Utf8("Video settings")).Get());
        tabs->SetSelectedIndex(1);
        Place(tabs, 272, 248, 300, 140);

        list = New<ListView>();
        list->ItemHeight.SetValue(24);
        list->SetAdapter(&captions);
        Place(list, 588, 248, 178, 148);
        list->Selection.Select(1);

        // Collections.
        grid = New<GridView>();
        grid->CellWidth.SetValue(40);
        grid->CellHeight.SetValue(40);
        grid->SetAdapter(&cells);
        Place(grid, 16, 404, 240, 120);
        grid->Selection.Select(6);

        tree->SetItemHeight(24);
        tree->SetAdapter(&outline);
        Place(tree, 272, 404, 200, 120);
        tree->ToggleExpand(0);

        core::RefPtr<ScrollView> scroll = New<ScrollView>();
        core::RefPtr<FlexLayout> column = New<FlexLayout>();
        column->SetColumn(true);
        column->SetSpacing(6);
        for (int i = 0; i < 8; ++i)
        {
            const float t = float(i) / 7.0f;
            column->AddView(New<ColorView>(core::Color{0.8f - 0.5f * t, 0.4f + 0.3f * t, 0.5f, 1.0f}, 130, 28).Get());
        }
        scroll->AddView(column.Get());
        Place(scroll, 488, 404, 160, 120);
        context.UpdateRootView(root.Get());
        scroll->ScrollTo(0.0f, 40.0f);
    }
    ~Gallery()
    {
        // The adapters die before the views' references: take the views off them first.
        list->SetAdapter(nullptr);
        grid->SetAdapter(nullptr);
        tree->SetAdapter(nullptr);
        context.RemoveRootView(root.Get());
    }

    template <typename T>
    void Place(const core::RefPtr<T>& view, float x, float y, float w, float h)
    {
        stage->AddView(view.Get(), uitest::Placed(x, y, w, h));
    }

    static core::RefPtr<SVGDrawable> Icon(ThemeIcon icon)
    {
        return core::RefPtr<SVGDrawable>(core::Cast<SVGDrawable>(ThemeIconSet::Acquire(icon).Get()));
    }

    // Two settled frames, the second into `vg`.
    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    UIContext context;
    uitest::FrameImage frameImage;
    CaptionRows captions;
    uitest::SwatchCells cells{12};
    core::RefPtr<TreeView> tree;
    Outline outline;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<ComboBox> combo;
    core::RefPtr<TabView> tabs;
    core::RefPtr<ListView> list;
    core::RefPtr<GridView> grid;
};

struct GalleryCase
{
    const char* golden;
    core::RefPtr<StyleSheet> (*theme)();
    core::Color clear;
};

core::RefPtr<StyleSheet> GameLook() { return GameTheme::Create(core::DefaultAllocator()); }
core::RefPtr<StyleSheet> LightLook() { return LightTheme::Create(core::DefaultAllocator()); }

const GalleryCase kCases[] = {
    {"gallery-dark.png", &GameLook, GameTheme::Palette().background},
    {"gallery-light.png", &LightLook, ThemePalette::Light().background},
};

// The theme glyphs are the set's shared ones while a gallery is drawn.
class IconSetScope
{
public:
    IconSetScope() : m_owns(!ThemeIconSet::Get().IsInitialized()) { ThemeIconSet::Get().Initialize(); }
    ~IconSetScope()
    {
        if (m_owns)
            ThemeIconSet::Get().Shutdown();
    }

private:
    bool m_owns;
};

TEST(UiGallery, GoldensFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    for (const GalleryCase& c : kCases)
    {
        IconSetScope icons;
        Gallery gallery(fonts, c.theme());
        vg::VGContext vgc;
        gallery.Draw(vgc);
        EXPECT_EQ(gallery.tabs->SelectedIndex(), 1) << c.golden;
        EXPECT_EQ(gallery.tree->FlatAdapter()->ItemCount(), 4) << c.golden;
        const std::string problem = uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, c.clear, c.golden);
        EXPECT_TRUE(problem.empty()) << problem;
    }
}

class UiGalleryVulkan : public uitest::VgVulkanReadBack, public ::testing::WithParamInterface<int>
{
};

TEST_P(UiGalleryVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    const GalleryCase& c = kCases[GetParam()];
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    IconSetScope icons;
    Gallery gallery(fonts, c.theme());
    const std::string problem =
        DrawAgainstGolden([&](vg::VGContext& vgc) { gallery.Draw(vgc); }, kWidth, kHeight, c.clear, c.golden);
    EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Themes, UiGalleryVulkan, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 0 ? "Game" : "Light"; });

} // namespace gallery_golden_test
} // namespace foundation::ui
