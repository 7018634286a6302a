#pragma once

// The primary-camera rule, the render-texture cameras due in a frame and the view camera of a
// camera component (RenderComponents.h).
//
// The primary camera of a scene is the first camera, in
// storage order, that is marked primary, draws to the screen (no render-texture target) and whose
// entity is effectively active; it is the default camera of every view of that scene. Main thread.

#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/RenderApi/ViewRecords.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace engine::render {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;

// The view records belong to the renderer; the engine's render code and its callers name them here.
using foundation::render::CameraOverride;
using foundation::render::SceneSize;
using foundation::render::TargetState;
using foundation::render::ViewCamera;
using foundation::render::ViewDebugView;
using foundation::render::ViewPostOverride;
using foundation::render::ViewportRect;
using foundation::render::ViewSettings;

// sRGB to linear per channel for red, green and blue; alpha is copied.
core::Color SrgbToLinear(const core::Color& color) noexcept;

// The view camera and linear clear colour of a camera component on `entity`, at `aspect`.
void BuildViewCamera(const fs::Scene& scene, fs::EntityHandle entity, const CameraComponent& camera, float aspect,
                     ViewCamera& out, core::Color* clear) noexcept;

// True when the scene has a primary camera; `out` and `*clear` (when not null) are written only
// then. An aspect of 0 or less takes the component's own.
bool ExtractPrimaryCamera(fs::Scene& scene, ViewCamera& out, core::Color* clear, float aspect);

// One render-texture camera due this frame.
struct TargetCameraView
{
    Texture* target = nullptr; // not owned; its GPU texture exists
    CameraOverride camera;     // view camera and linear clear colour
};

// Empties `out`, then appends, in storage order, every camera with a render-texture target whose
// texture is on the GPU, whose entity is effectively active and that is due: frameCounter (1 in
// the first rendered frame) a multiple of max(1, targetInterval). The aspect is the texture's.
void CollectTargetCameras(fs::Scene& scene, uint64_t frameCounter, core::Array<TargetCameraView>& out);

} // namespace engine::render
