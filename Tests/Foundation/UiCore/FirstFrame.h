// The first UI frame: a 1280 x 720 root at DPI 1.5 holding a panel with a gradient header, three
// rounded buttons (the middle one hovered, drawn through its state list), a nine-slice frame and
// Roboto text, run through BeginFrame, UpdateRootView and DrawRootView. The CPU golden and the
// lavapipe read-back draw the same batch.
#pragma once

#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Drawable.h"
#include "Support/VgTextSheet.h"
#include "UiTreeSupport.h"

#include <string>
#include <vector>

namespace uitest {

inline constexpr uint32_t kFrameWidth = 1280;
inline constexpr uint32_t kFrameHeight = 720;
inline const core::Color kFrameClear{0.08f, 0.09f, 0.12f, 1.0f};

// Draws a background through the state its control reports, then an optional line of text.
class BoxView : public ui::View
{
public:
    BoxView(core::RefPtr<ui::Drawable> background, const char* text = nullptr, ui::ControlState state = {})
        : m_background(static_cast<core::RefPtr<ui::Drawable>&&>(background)), m_text(text ? text : ""),
          m_state(state)
    {
    }
    ui::ControlState GetControlState() const override { return m_state | View::GetControlState(); }
    void OnDraw(ui::UIDrawContext& context) override
    {
        if (m_background)
            m_background->Draw(context, {0, 0, Width(), Height()}, GetControlState());
        if (!m_text.empty())
            context.VG().DrawText(vgtest::TextUtf8(m_text.c_str()), 16.0f, {12.0f, Height() * 0.5f + 6.0f},
                                  {0.96f, 0.96f, 0.98f, 1.0f});
    }

private:
    core::RefPtr<ui::Drawable> m_background;
    std::string m_text;
    ui::ControlState m_state;
};

// A 24 x 24 frame image: an 8-pixel light border with darker corners around a dim centre.
struct FrameImage
{
    FrameImage() : pixels(24 * 24 * 4)
    {
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
            {
                const bool edgeX = x < 8 || x >= 16, edgeY = y < 8 || y >= 16;
                const bool ring = (x == 2 || x == 21 || y == 2 || y == 21) && x >= 2 && x <= 21 && y >= 2 && y <= 21;
                uint8_t* p = &pixels[(y * 24 + x) * 4];
                const uint8_t v = ring ? 235 : edgeX && edgeY ? 120 : edgeX || edgeY ? 170 : 60;
                p[0] = v;
                p[1] = uint8_t(v * 0.85f);
                p[2] = uint8_t(v * 0.55f);
                p[3] = 255;
            }
    }
    std::vector<uint8_t> pixels;
    foundation::image::ImageDataRef image{24, 24, foundation::image::PixelFormat::RGBA8, pixels.data(),
                                          uint64_t(pixels.size())};
};

// The frame's root at DPI 1.5, attached to `context`, which draws with the fonts' service.
inline core::RefPtr<ui::RootView> NewFrameRoot(ui::UIContext& context, vgtest::VgTextFonts& fonts)
{
    context.SetFontService(&fonts.service);
    core::RefPtr<ui::RootView> root = New<ui::RootView>();
    root->SetPhysicalSize({float(kFrameWidth), float(kFrameHeight)});
    root->SetDpiScale(1.5f);
    context.AddRootView(root.Get());
    return root;
}

// Absolute with all four edges at 0: the whole content box of its group.
inline ui::LayoutStyle FillGroup()
{
    ui::LayoutStyle fill;
    fill.absolute.Set(true);
    fill.left.Set(0);
    fill.top.Set(0);
    fill.right.Set(0);
    fill.bottom.Set(0);
    return fill;
}

struct FirstFrame
{
    explicit FirstFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        namespace image = foundation::image;
        root = NewFrameRoot(context, fonts);

        // The panel fills the root (853 x 480 units) inside a margin.
        core::RefPtr<ui::ViewGroup> panel = New<ui::ViewGroup>();
        ui::LayoutStyle panelLayout;
        panelLayout.margin.Set(ui::Thickness(24));
        root->AddView(panel.Get(), panelLayout);
        panelBox = New<BoxView>(New<ui::RoundedRectDrawable>(core::Color{0.16f, 0.18f, 0.24f, 1.0f}, 10.0f,
                                                           core::Color{0.35f, 0.4f, 0.5f, 1.0f}, 1.5f));
        panel->AddView(panelBox.Get(), FillGroup());

        panel->AddView(New<BoxView>(New<ui::GradientDrawable>(core::Color{0.25f, 0.45f, 0.85f, 1.0f},
                                                              core::Color{0.55f, 0.2f, 0.6f, 1.0f},
                                                              ui::GradientDirection::LeftToRight),
                                    "First frame: panel, header, buttons, nine-slice")
                           .Get(),
                       Placed(12, 12, 781, 44));

        // Buttons: normal, hover and pressed looks in one state list; the middle one is hovered.
        core::RefPtr<ui::StateListDrawable> looks = New<ui::StateListDrawable>();
        looks->Set(ui::ControlState::None, New<ui::RoundedRectDrawable>(core::Color{0.22f, 0.5f, 0.35f, 1.0f}, 8.0f,
                                                                        core::Color{0.1f, 0.3f, 0.2f, 1.0f}, 2.0f));
        looks->Set(ui::ControlState::Hover, New<ui::RoundedRectDrawable>(core::Color{0.35f, 0.75f, 0.5f, 1.0f}, 8.0f,
                                                                         core::Color{0.9f, 0.95f, 0.9f, 1.0f}, 2.0f));
        const char* labels[] = {"Play", "Options", "Quit"};
        for (int i = 0; i < 3; ++i)
            panel->AddView(New<BoxView>(looks, labels[i], i == 1 ? ui::ControlState::Hover : ui::ControlState::None)
                               .Get(),
                           Placed(40, 90 + 60.0f * float(i), 200, 44));

        core::RefPtr<ui::View> framed =
            New<BoxView>(New<ui::NineSliceDrawable>(&frame.image, image::NineSlice{8, 8, 8, 8}, core::Color::White),
                         "Nine-slice frame");
        panel->AddView(framed.Get(), Placed(300, 90, 460, 164));
        panel->AddView(New<BoxView>(New<ui::ColorDrawable>(core::Color{0.1f, 0.11f, 0.15f, 1.0f}),
                                    "Roboto text drawn through DrawRootView")
                           .Get(),
                       Placed(300, 280, 460, 40));
    }
    ~FirstFrame() { context.RemoveRootView(root.Get()); }

    // One frame into `vg`, as the game UI runs it.
    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    FrameImage frame;
    ui::UIContext context;
    core::RefPtr<ui::RootView> root;
    core::RefPtr<BoxView> panelBox;
};

} // namespace uitest
