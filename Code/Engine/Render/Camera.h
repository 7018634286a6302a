#pragma once

// Camera components and the primary-camera rule.
//
// A CameraComponent is a plain value record kept densely by the scene's CameraComponentManager and
// written to scene streams under "camera". The primary camera of a scene is the first camera, in
// storage order, that is marked primary, draws to the screen (no render-texture target) and whose
// entity is effectively active; it is the default camera of every view of that scene. Main thread.

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
}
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

enum class CameraProjection : uint32_t
{
    Perspective = 0,
    Orthographic = 1,
};

struct CameraComponent
{
    float fovYRadians = 1.0471976f; // pi / 3
    float aspect = 1.7777778f;      // 16 / 9
    float nearZ = 0.1f;
    float farZ = 1000.0f;
    core::Color clearColor{0.392f, 0.584f, 0.929f, 1.0f}; // sRGB
    bool primary = true;
    CameraProjection projection = CameraProjection::Perspective;
    float orthoHeight = 10.0f; // world-space height of an orthographic view
    core::Guid target;         // render texture drawn into instead of the screen; nil for none
    uint32_t targetInterval = 1;

    bool HasTarget() const noexcept { return target != core::Guid(); }
};

// Record "camera" of the scene stream, data version 2.
void Serialize(core::ISerializer& serializer, CameraComponent& camera);
// Binds the camera's asset references after a load. The render-texture target stays an id until
// textures can be built.
inline void ResolveResources(foundation::resource::ResourceManager& resources, CameraComponent& camera)
{
    (void)resources;
    (void)camera;
}

class CameraComponentManager final : public fs::SerializableComponentManager<CameraComponent>
{
public:
    CameraComponentManager() : SerializableComponentManager(u8"camera") {}
};

// sRGB to linear per channel for red, green and blue; alpha is copied.
core::Color SrgbToLinear(const core::Color& color) noexcept;

// The view camera and linear clear colour of a camera component on `entity`, at `aspect`.
void BuildViewCamera(const fs::Scene& scene, fs::EntityHandle entity, const CameraComponent& camera, float aspect,
                     ViewCamera& out, core::Color* clear) noexcept;

// True when the scene has a primary camera; `out` and `*clear` (when not null) are written only
// then. An aspect of 0 or less takes the component's own.
bool ExtractPrimaryCamera(fs::Scene& scene, ViewCamera& out, core::Color* clear, float aspect);

} // namespace engine::render
