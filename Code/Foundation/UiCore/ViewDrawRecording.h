// The recorded drawing of one view (View::DrawContent): the vector run its OnDraw appended and
// what it was drawn from. Internal to the view's sources.
#pragma once

#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/Vg/VGRecording.h"

namespace foundation::ui {

// What a view's drawing is a function of, besides the drawing state the vector recording keeps.
struct ViewDrawKey
{
    const UIContext* context = nullptr;
    uint32_t serial = 0;
    // The redraw serials and inline-sheet versions of the ancestors, summed: what a view inherits
    // (text colour, fonts, variables) changes with them, and they only grow.
    uint64_t lineage = 0;
    uint32_t styleGeneration = 0;
    uint32_t sheetEpoch = 0;
    uint32_t sheetVersionSum = 0;
    ControlState controlState = ControlState::None;
    float width = 0.0f;
    float height = 0.0f;
    bool enabled = true;

    bool operator==(const ViewDrawKey&) const = default;
};

// What a drawable with fixed parameters draws is a function of: its kind and parameters, the
// rectangle and the state (the drawing state is the vector recording's to check).
struct DrawableKey
{
    uint32_t kind = 0;
    core::Color first;
    core::Color second;
    float width = 0.0f;
    vg::CornerRadii radii;
    core::Rectangle rect;
    ControlState state = ControlState::None;

    bool operator==(const DrawableKey&) const = default;
};

// One drawable draw of a view drawn live, recorded as the view's own drawing is: once it drew the
// same twice, so that a view whose text changes every frame does not rebuild its unchanged
// background every frame.
struct DrawableRun
{
    vg::VGRecording run;
    DrawableKey recorded;
    DrawableKey previous;
    bool hasPrevious = false;
};

// The drawable draws of one view's OnDraw, by their order in it.
struct DrawableRuns
{
    static constexpr uint32_t kSlots = 2;
    DrawableRun slots[kSlots];
    uint32_t next = 0;
};

// Draws a drawable of a kind with fixed parameters through the next of `runs`' slots: replayed
// when it is the one recorded there, recorded when it drew the same on the frame before, live
// otherwise. False, drawing nothing, for other drawables and when no slot is left.
bool DrawThroughRun(DrawableRuns& runs, Drawable& drawable, UIDrawContext& context, const core::Rectangle& rect,
                    ControlState state);

struct View::DrawRecording
{
    vg::VGRecording run;
    // The key `run` was recorded under.
    ViewDrawKey recorded;
    // The key of the last frame drawn live: a drawing is recorded once it is the same twice, so
    // that a view that changes every frame never pays for recording.
    ViewDrawKey previous;
    bool hasPrevious = false;
    // The drawables it draws while it is drawn live.
    DrawableRuns drawables;
};

} // namespace foundation::ui
