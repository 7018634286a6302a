/*
 * Turns camera components into the matrices, position and clear colour a view is drawn with.
 * ExtractPrimaryCamera picks one camera for the main view and CollectTargetCameras gathers those
 * that draw into textures this frame; both skip inactive entities and share BuildViewCamera.
 */
#include "Engine/Render/Camera.h"

#include "Foundation/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace engine::render {

namespace {

float ChannelToLinear(float c) noexcept
{
    // White and black tints are the common case, and the curve keeps both exactly.
    if (c == 1.0f || c == 0.0f)
        return c;
    // The sRGB decoding curve, linear near black and a power above it: 0.5 becomes about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

} // namespace

core::Color SrgbToLinear(const core::Color& color) noexcept
{
    // Alpha is not gamma-encoded and passes through unchanged.
    return core::Color(ChannelToLinear(color.r), ChannelToLinear(color.g), ChannelToLinear(color.b), color.a);
}

void BuildViewCamera(const fs::Scene& scene, fs::EntityHandle entity, const CameraComponent& camera, float aspect,
                     ViewCamera& out, core::Color* clear) noexcept
{
    const core::Float4x4 world = scene.GetWorldMatrix(entity);
    out.view = core::Inverse(world);
    if (camera.projection == CameraProjection::Orthographic)
    {
        // Keeps the height above zero so that the projection does not divide by zero. Height 10 at
        // aspect 1.6 spans 16 by 10.
        const float h = std::max(camera.orthoHeight, 0.0001f);
        out.projection = core::Float4x4::OrthographicRH(aspect * h, h, camera.nearZ, camera.farZ);
    }
    else
        out.projection = core::Float4x4::PerspectiveFovRH(camera.fovYRadians, aspect, camera.nearZ, camera.farZ);
    // Row 3 of the world matrix holds the translation.
    out.position = core::Float3{world.m[3][0], world.m[3][1], world.m[3][2]};
    out.far = camera.farZ;
    if (clear)
        *clear = SrgbToLinear(camera.clearColor);
}

bool ExtractPrimaryCamera(fs::Scene& scene, ViewCamera& out, core::Color* clear, float aspect)
{
    CameraComponentManager* cameras = scene.GetSystem<CameraComponentManager>();
    if (!cameras || cameras->ComponentCount() == 0)
        return false;
    for (const fs::EntityHandle owner : cameras->OwnerHandles())
    {
        const CameraComponent* camera = cameras->Get(owner);
        // The first owner that passes wins; further primary cameras are ignored.
        if (!camera || !camera->primary || camera->HasTarget() || !scene.IsEffectivelyActive(owner))
            continue;
        // A zero or negative aspect selects the component's own.
        BuildViewCamera(scene, owner, *camera, aspect > 0.0f ? aspect : camera->aspect, out, clear);
        return true;
    }
    return false;
}

void CollectTargetCameras(fs::Scene& scene, uint64_t frameCounter, core::Array<TargetCameraView>& out)
{
    // Cleared before any early return, so the caller never sees the previous frame's entries.
    out.Clear();
    CameraComponentManager* cameras = scene.GetSystem<CameraComponentManager>();
    if (!cameras)
        return;
    const core::Span<CameraComponent> components = cameras->Components();
    const core::Span<const fs::EntityHandle> owners = cameras->OwnerHandles();
    // Components and owners are parallel: index i names the same camera in both.
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        const CameraComponent& camera = components[i];
        Texture* target = camera.target.Get();
        if (!target || !target->GpuTexture() || !scene.IsEffectivelyActive(owners[i]))
            continue;
        // An interval of 0 counts as 1, which avoids a modulo by zero; 3 draws on frames 0, 3 and
        // 6.
        const uint64_t interval = camera.targetInterval < 1 ? 1 : camera.targetInterval;
        if (frameCounter % interval != 0)
            continue;
        TargetCameraView entry;
        entry.target = target;
        const float aspect = float(target->Width()) / float(target->Height() < 1 ? 1 : target->Height());
        BuildViewCamera(scene, owners[i], camera, aspect, entry.camera.camera, &entry.camera.clearColor);
        out.PushBack(entry);
    }
}

} // namespace engine::render
