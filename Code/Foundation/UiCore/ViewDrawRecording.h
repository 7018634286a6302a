// The recorded drawing of one view (View::DrawContent): the vector run its OnDraw appended and
// what it was drawn from. Internal to the view's sources.
#pragma once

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

struct View::DrawRecording
{
    vg::VGRecording run;
    // The key `run` was recorded under.
    ViewDrawKey recorded;
    // The key of the last frame drawn live: a drawing is recorded once it is the same twice, so
    // that a view that changes every frame never pays for recording.
    ViewDrawKey previous;
    bool hasPrevious = false;
};

} // namespace foundation::ui
