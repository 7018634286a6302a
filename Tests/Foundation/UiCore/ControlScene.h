// A scene the button and check-control tests share: a context drawing with the monospace fonts
// (at 16 px a glyph advances 8 and a line is 20 high), one 400 x 300 root at DPI 1 with a group
// filling it on which views are placed by their edges, and scripted input through the context's
// real InputManager (pointer positions in root units).
#pragma once

#include "MonoFonts.h"
#include "TextSupport.h"
#include "UiTreeSupport.h"

#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"

#include <string>

namespace uitest {


struct ControlScene
{
    explicit ControlScene(bool withFonts = true) : context(core::DefaultAllocator())
    {
        if (withFonts)
            context.SetFontService(&fonts);
        root = NewRoot(context, 400, 300);
        stage = New<ui::ViewGroup>();
        root->AddView(stage.Get());
    }
    ~ControlScene() { context.RemoveRootView(root.Get()); }

    // Placed at (x, y) with the given size, then laid out.
    template <typename T>
    T* Place(const core::RefPtr<T>& view, float x, float y, float width, float height)
    {
        stage->AddView(view.Get(), Placed(x, y, width, height));
        context.UpdateRootView(root.Get());
        return view.Get();
    }

    // One frame of `dt` seconds; the glyph log holds what it drew.
    const vg::VGBatch& Frame(float dt = 1.0f / 60.0f)
    {
        fonts.log.glyphs.clear();
        context.BeginFrame(dt);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
        return vg.GetBatch();
    }

    ui::InputManager& Input() { return *context.GetInputManager(); }
    bool Move(float x, float y) { return Input().ProcessMouseMove(x, y); }
    bool Down(float x, float y, ui::MouseButton button = ui::MouseButton::Left)
    {
        pressTime += 1.0f; // never a double click
        return Input().ProcessMouseDown(button, x, y, pressTime);
    }
    bool Up(float x, float y, ui::MouseButton button = ui::MouseButton::Left)
    {
        return Input().ProcessMouseUp(button, x, y);
    }
    bool Key(ui::KeyCode key, bool repeat = false)
    {
        return Input().ProcessKeyDown(key, ui::KeyModifiers::None, repeat, 0.0f);
    }
    // Keyboard focus, as Tab would give it.
    void Focus(ui::View* view) { context.GetFocusManager()->SetFocus(view, ui::FocusSource::Keyboard); }

    MonoFontService fonts;
    ui::UIContext context;
    core::RefPtr<ui::RootView> root;
    core::RefPtr<ui::ViewGroup> stage;
    vg::VGContext vg;
    float pressTime = 0.0f;
};

} // namespace uitest
