#pragma once

// The geometry of the game UI's input routing that needs no subsystem: the ray from a camera
// through a point of its view, and the pick of the nearest world panel on such a ray. The pump
// itself is UISubsystem::PumpInput (UIInput.cpp).
//
// Pure functions over values; the panel roots are not owned. Main thread (the pick may write the
// "ENV_UI_RAY_DEBUG" lines to standard error).

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/RenderApi/ViewRecords.h"

namespace foundation::ui {
class RootView;
}

namespace engine::ui {

// The ray through `point` (pixels of a view of `size`, y down) of a camera with reversed depth:
// origin on the near plane, direction towards the far plane, unit length (zero when degenerate,
// and both zero for a view without area).
void PointerRayFromCamera(const foundation::render::ViewCamera& camera, foundation::core::Float2 point,
                          foundation::core::Float2 size, foundation::core::Float3& origin,
                          foundation::core::Float3& direction) noexcept;

// One panel a ray may hit: its entity's world matrix, its metric size and the root drawn into it.
struct WorldPanelTarget
{
    foundation::core::Float4x4 world;
    foundation::core::Float2 sizeMeters;
    foundation::ui::RootView* textureRoot = nullptr;
};

// Where a ray meets a panel: the distance along the ray and the texture coordinate (v down).
struct PanelRayHit
{
    bool hit = false;
    float t = 0.0f;
    foundation::core::Float2 uv;
};

// The panel's plane through its translation, spanned by its normalised X and Y axes (scale does
// not count); a ray parallel to it, behind it or beside it misses, as does a panel without area.
PanelRayHit RayHitsPanel(foundation::core::Float3 origin, foundation::core::Float3 direction,
                         const foundation::core::Float4x4& world, foundation::core::Float2 sizeMeters) noexcept;

// The best panel so far: its root, the distance and the pointer in the root's physical pixels.
struct WorldPanelPick
{
    foundation::ui::RootView* root = nullptr;
    float t = 0.0f;
    foundation::core::Float2 pointer;
};

// Tests the panels in order against the ray and keeps the nearest hit in `best` (an equal
// distance keeps the earlier one); `debug` prints one "[UIRAY]" line per panel. True when `best`
// holds a panel afterwards.
bool PickWorldPanel(foundation::core::Float3 origin, foundation::core::Float3 direction,
                    foundation::core::Span<const WorldPanelTarget> panels, bool debug, WorldPanelPick& best);

} // namespace engine::ui
