#include "Engine/Render/Camera.h"

#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace engine::render {

namespace {

float ChannelToLinear(float c) noexcept
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void SerializeColor(core::ISerializer& s, core::Color& color)
{
    s.BeginObject();
    s.Key("r");
    s.Scalar(&color.r, core::ScalarKind::F32);
    s.Key("g");
    s.Scalar(&color.g, core::ScalarKind::F32);
    s.Key("b");
    s.Scalar(&color.b, core::ScalarKind::F32);
    s.Key("a");
    s.Scalar(&color.a, core::ScalarKind::F32);
    s.EndObject();
}

} // namespace

void Serialize(core::ISerializer& s, CameraComponent& camera)
{
    s.Key("fovYRadians");
    s.Scalar(&camera.fovYRadians, core::ScalarKind::F32);
    s.Key("aspect");
    s.Scalar(&camera.aspect, core::ScalarKind::F32);
    s.Key("nearZ");
    s.Scalar(&camera.nearZ, core::ScalarKind::F32);
    s.Key("farZ");
    s.Scalar(&camera.farZ, core::ScalarKind::F32);
    s.Key("clearColor");
    SerializeColor(s, camera.clearColor);
    s.Key("primary");
    s.Scalar(&camera.primary, core::ScalarKind::Bool);
    // Stored as one byte; an unknown value reads as perspective.
    uint8_t projection = static_cast<uint8_t>(camera.projection);
    s.Key("projection");
    s.Scalar(&projection, core::ScalarKind::U8);
    camera.projection = projection == 1 ? CameraProjection::Orthographic : CameraProjection::Perspective;
    s.Key("orthoHeight");
    s.Scalar(&camera.orthoHeight, core::ScalarKind::F32);
    s.Key("target");
    s.GuidValue(camera.target);
    s.Key("targetInterval");
    s.Scalar(&camera.targetInterval, core::ScalarKind::U32);
}

core::Color SrgbToLinear(const core::Color& color) noexcept
{
    return core::Color(ChannelToLinear(color.r), ChannelToLinear(color.g), ChannelToLinear(color.b), color.a);
}

void BuildViewCamera(const fs::Scene& scene, fs::EntityHandle entity, const CameraComponent& camera, float aspect,
                     ViewCamera& out, core::Color* clear) noexcept
{
    const core::Float4x4 world = scene.GetWorldMatrix(entity);
    out.view = core::Inverse(world);
    if (camera.projection == CameraProjection::Orthographic)
    {
        const float h = std::max(camera.orthoHeight, 0.0001f);
        out.projection = core::Float4x4::OrthographicRH(aspect * h, h, camera.nearZ, camera.farZ);
    }
    else
        out.projection = core::Float4x4::PerspectiveFovRH(camera.fovYRadians, aspect, camera.nearZ, camera.farZ);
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
        if (!camera || !camera->primary || camera->HasTarget() || !scene.IsEffectivelyActive(owner))
            continue;
        BuildViewCamera(scene, owner, *camera, aspect > 0.0f ? aspect : camera->aspect, out, clear);
        return true;
    }
    return false;
}

} // namespace engine::render
