// The first UI frame taking its look from style sheets: the panel, header, buttons, nine-slice
// frame and caption of FirstFrame, styled by class from a global sheet (backgrounds, inherited
// text colour and size, a box shadow with the panel's corner radius, a clipping header) and a local
// sheet on the panel; the middle button is hovered and caught 0.06 s into its 0.12 s "ease-out"
// background cross-fade. The CPU golden and the lavapipe read-back draw the same batch.
#pragma once

#include "FirstFrame.h"

#include "Foundation/UiCore/Style/StyleSheet.h"

namespace uitest {

// Draws the "background" style through its control state, then its text in the resolved colour
// and size, inset by the resolved padding.
class StyledBoxView : public ui::View
{
public:
    explicit StyledBoxView(const char* text = nullptr) : m_text(text ? text : "") {}
    ui::ControlState GetControlState() const override { return state | View::GetControlState(); }
    void OnDraw(ui::UIDrawContext& context) override
    {
        if (ui::Drawable* background = ResolveStyleDrawable(ui::StyleProperty::Background))
            background->Draw(context, {0, 0, Width(), Height()}, GetControlState());
        if (m_text.empty())
            return;
        const ui::Thickness padding = ResolveStyleThickness(ui::StyleProperty::Padding, {});
        context.VG().DrawText(vgtest::TextUtf8(m_text.c_str()), ResolveStyleFloat(ui::StyleProperty::FontSize, 16.0f),
                              {padding.left, Height() * 0.5f + 6.0f},
                              ResolveStyleColor(ui::StyleProperty::TextColor, core::Color::White));
    }

    ui::ControlState state = ui::ControlState::None;

private:
    std::string m_text;
};

struct FirstFrameStyled
{
    explicit FirstFrameStyled(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        namespace image = foundation::image;
        using ui::StyleProperty;
        root = NewFrameRoot(context, fonts);

        core::RefPtr<ui::StyleSheet> sheet = New<ui::StyleSheet>();
        ui::StyleRule* panelLook = sheet->ForClass(u8"panel");
        panelLook->Set(StyleProperty::Background,
                       New<ui::RoundedRectDrawable>(core::Color{0.16f, 0.18f, 0.24f, 1.0f}, 10.0f,
                                                    core::Color{0.35f, 0.4f, 0.5f, 1.0f}, 1.5f));
        panelLook->Set(StyleProperty::CornerRadius, 10.0f);
        ui::BoxShadow shadow;
        shadow.offsetY = 6.0f;
        shadow.blur = 14.0f;
        shadow.color = {0.0f, 0.0f, 0.0f, 0.6f};
        panelLook->SetValue(StyleProperty::BoxShadow, ui::StyleValue::ShadowVal(shadow));
        // Inherited by everything inside the panel group.
        ui::StyleRule* text = sheet->ForClass(u8"themed");
        text->Set(StyleProperty::TextColor, core::Color{0.96f, 0.96f, 0.98f, 1.0f});
        text->Set(StyleProperty::FontSize, 16.0f);
        ui::StyleRule* header = sheet->ForClass(u8"header");
        header->Set(StyleProperty::Background, New<ui::GradientDrawable>(core::Color{0.25f, 0.45f, 0.85f, 1.0f},
                                                                        core::Color{0.55f, 0.2f, 0.6f, 1.0f},
                                                                        ui::GradientDirection::LeftToRight));
        header->Set(StyleProperty::Overflow, u8"hidden");
        ui::StyleRule* button = sheet->ForClass(u8"button");
        button->Set(StyleProperty::Background, New<ui::RoundedRectDrawable>(core::Color{0.22f, 0.5f, 0.35f, 1.0f}, 8.0f,
                                                                           core::Color{0.1f, 0.3f, 0.2f, 1.0f}, 2.0f));
        core::Array<ui::TransitionSpec> fade;
        fade.PushBack({StyleProperty::Background, 0.12f, 0.0f, ui::TransitionEasing::EaseOut});
        button->SetValue(StyleProperty::Transition, ui::StyleValue::TransitionsRef(New<ui::TransitionList>(
                                                         static_cast<core::Array<ui::TransitionSpec>&&>(fade))));
        sheet->ForTypeClassState(&ui::View::StaticType(), u8"button", ui::ControlState::Hover)
            ->Set(StyleProperty::Background, New<ui::RoundedRectDrawable>(core::Color{0.35f, 0.75f, 0.5f, 1.0f}, 8.0f,
                                                                         core::Color{0.9f, 0.95f, 0.9f, 1.0f}, 2.0f));
        sheet->ForClass(u8"frame")->Set(StyleProperty::Background,
                                        New<ui::NineSliceDrawable>(&frame.image, image::NineSlice{8, 8, 8, 8},
                                                                   core::Color::White));
        sheet->ForClass(u8"caption")->Set(StyleProperty::Background,
                                          New<ui::ColorDrawable>(core::Color{0.1f, 0.11f, 0.15f, 1.0f}));
        context.SetStyleSheet(sheet);

        // The panel fills the root (853 x 480 units) inside a margin; its local sheet insets the text.
        core::RefPtr<ui::ViewGroup> panel = New<ui::ViewGroup>();
        panel->AddClass(u8"themed");
        core::RefPtr<ui::StyleSheet> local = New<ui::StyleSheet>();
        local->ForClass(u8"label")->Set(StyleProperty::Padding, ui::Thickness(12.0f, 0.0f, 12.0f, 0.0f));
        panel->SetLocalStyleSheet(local);
        ui::LayoutStyle panelLayout;
        panelLayout.margin.Set(ui::Thickness(24));
        root->AddView(panel.Get(), panelLayout);
        core::RefPtr<StyledBoxView> panelBox = New<StyledBoxView>();
        panelBox->AddClass(u8"panel");
        panel->AddView(panelBox.Get(), FillGroup());

        const auto add = [&](const char* className, const char* label, ui::LayoutStyle layout) {
            core::RefPtr<StyledBoxView> v = New<StyledBoxView>(label);
            v->AddClass(core::StringView(reinterpret_cast<const char8_t*>(className)));
            v->AddClass(u8"label");
            panel->AddView(v.Get(), layout);
            return v;
        };
        add("header", "First frame, styled: sheet, classes, hover cross-fade", Placed(12, 12, 781, 44));
        const char* labels[] = {"Play", "Options", "Quit"};
        for (int i = 0; i < 3; ++i)
        {
            core::RefPtr<StyledBoxView> b = add("button", labels[i], Placed(40, 90 + 60.0f * float(i), 200, 44));
            if (i == 1)
                hovered = b;
        }
        add("frame", "Nine-slice frame", Placed(300, 90, 460, 164));
        add("caption", "Roboto text drawn through DrawRootView", Placed(300, 280, 460, 40));
    }
    ~FirstFrameStyled() { context.RemoveRootView(root.Get()); }

    // A frame unhovered, then the hover, then the frame 0.06 s later that goes into `vg`.
    void Draw(vg::VGContext& vg)
    {
        const float dts[] = {1.0f / 60.0f, 1.0f / 60.0f, 0.06f};
        for (int i = 0; i < 3; ++i)
        {
            if (i == 1)
                hovered->state = ui::ControlState::Hover;
            context.BeginFrame(dts[i]);
            context.UpdateRootView(root.Get());
            vg.Clear();
            context.DrawRootView(root.Get(), vg);
            vg.ResetTransform();
        }
    }

    FrameImage frame;
    ui::UIContext context;
    core::RefPtr<ui::RootView> root;
    core::RefPtr<StyledBoxView> hovered;
};

} // namespace uitest
