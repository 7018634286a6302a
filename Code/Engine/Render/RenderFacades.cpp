/*
 * Carries script calls into a scene's render components and debug buffer. Edits pass through
 * ComponentOf, which checks the scene, then the entity, then the manager, before a method changes
 * the component it found; asset ids are stored first and bound only if a script run supplies a
 * resource manager. Draws pass through DebugBuffer, which also needs a script context and room
 * under the frame's limit. lightAt only reads, summing the ambient light and the LightShare of the
 * lights. The two registration functions at the end describe both classes to reflection, choosing
 * overloads by explicit casts.
 */
#include "Engine/Render/RenderFacades.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace engine::render {

namespace {

using foundation::core::Color;
using foundation::core::Float3;
using foundation::core::Float4;

constexpr float kDirectionalShadowReach = 1000.0f;
// Shortens the shadow ray of positioned lights so that it ends before the light's own position,
// and geometry right at the light does not count as an occluder.
constexpr float kShadowRayBackoff = 0.05f;
constexpr int32_t kDebugSphereSegments = 24;

// The facade's scene while it is alive and the one the facade was made for.
fs::Scene* LiveScene(fs::Scene* scene, uint64_t serial) noexcept
{
    // The serial is checked along with the pointer because a later scene may occupy the address of
    // a destroyed one; pointer equality alone would accept it.
    return fs::Scene::IsLive(scene, serial) ? scene : nullptr;
}

// LiveScene for an edit or a draw: a bound facade whose scene is gone fails the script's call.
fs::Scene* SceneForChange(fs::Scene* scene, uint64_t serial) noexcept
{
    fs::Scene* live = LiveScene(scene, serial);
    // An unbound facade (null scene) is no error and yields null quietly; only a scene that was
    // set and has since gone fails the script's call.
    if (scene && !live)
        foundation::script::FailScriptCall(foundation::script::kStaleSceneValue);
    return live;
}

// The entity's component in the facade's live scene; an entity of another scene has none here.
template <typename Manager>
auto* ComponentOf(fs::Scene* facadeScene, uint64_t serial, const foundation::script::Entity& entity)
{
    using Component = std::remove_pointer_t<decltype(std::declval<Manager&>().Get(fs::EntityHandle()))>;
    fs::Scene* scene = SceneForChange(facadeScene, serial);
    // A handle has meaning only within its own scene, so the scenes are compared before the handle
    // is used. A mismatch gives null without failing the script's call, unlike a stale facade
    // scene.
    if (!scene || entity.LiveScene() != scene)
        return static_cast<Component*>(nullptr);
    Manager* manager = scene->GetSystem<Manager>();
    return manager ? manager->Get(entity.Handle()) : static_cast<Component*>(nullptr);
}

// Null outside a script run, or when the run's binding has no resource getter. Callers then leave
// the new id unbound and still report success.
foundation::resource::ResourceManager* ScriptResources()
{
    foundation::script::ScriptRunBinding* binding = foundation::script::CurrentScriptRunBinding();
    return binding && binding->resources ? binding->resources() : nullptr;
}

// Accepts 0 to 255, both included. It has to run before the slot is cast to unsigned, where -1
// would turn into a huge index.
bool SlotInRange(int32_t slot) noexcept { return slot >= 0 && slot <= kMaxScriptMaterialSlot; }

// The override, or the script's error when it would be one more than a mesh may hold.
bool SetOverride(MeshComponent& mesh, int32_t slot, const foundation::core::String& name, Float4 value,
                 uint32_t valueSize)
{
    // valueSize is the number of bytes of value that count: 4 for a single float, 16 for all four.
    if (mesh.SetMaterialProperty(uint32_t(slot), name.GetView(), value, valueSize))
        return true;
    foundation::script::FailScriptCall(kTooManyMaterialOverrides);
    return false;
}

// What a debug buffer holds, counted as script draws are capped: segments, triangles, text and
// screen commands, and a primitive for every 64 bytes of label text.
uint64_t DebugPrimitives(const foundation::render::debug::DebugDraw& buffer) noexcept
{
    // Two vertices make a segment and three a triangle. For example, 48 line vertices, 6 triangle
    // vertices and 130 characters of label text, with no commands, give 24 + 2 + 2 = 28, since
    // integer division drops the remainder of 130 / 64.
    return (buffer.LineVertices().Size() + buffer.OverlayLineVertices().Size()) / 2 +
           (buffer.TriVertices().Size() + buffer.OverlayTriVertices().Size()) / 3 + buffer.Commands2D().Size() +
           buffer.TextCommands3D().Size() + buffer.TextChars().Size() / 64;
}

// The scene's debug buffer, when a script call on this thread publishes the render subsystem and
// the scene's draws of this frame are below the subsystem's limit; past it the call is the
// script's error.
foundation::render::debug::DebugDraw* DebugBuffer(fs::Scene* facadeScene, uint64_t serial)
{
    fs::Scene* scene = SceneForChange(facadeScene, serial);
    if (!scene)
        return nullptr;
    foundation::script::IScriptContext* context = foundation::script::CurrentScriptContext();
    if (!context)
        return nullptr;
    auto* const* slot = static_cast<RenderSubsystem* const*>(context->GetService(u8"render.runtime"));
    if (!slot || !*slot)
        return nullptr;
    RenderSubsystem& render = **slot;
    foundation::render::debug::DebugDraw& buffer = render.DebugScene(*scene);
    // The count is taken before the new shape is queued. With a limit of 1000, a buffer holding
    // 999 still takes a whole sphere, and the next call is refused.
    if (DebugPrimitives(buffer) < render.ScriptDebugPrimitiveLimit())
        return &buffer;
    render.NoteScriptDebugPrimitiveLimitReached();
    foundation::script::FailScriptCall(kDebugPrimitivesUsedUp);
    return nullptr;
}

Color Opaque(float r, float g, float b) noexcept { return Color(r, g, b, 1.0f); }

// Answers with the first system, in the scene's order, that offers ray queries; null entries are
// skipped. A null result makes LightShare treat lights as unshadowed.
foundation::scene::ISceneRayQuery* RayQueryOf(fs::Scene& scene)
{
    for (fs::SceneSystem* system : scene.Systems())
        if (foundation::scene::ISceneRayQuery* query = system ? system->AsRayQuery() : nullptr)
            return query;
    return nullptr;
}

// The light's share at `position` before its colour: intensity, falloff, cone and shadow.
float LightShare(const LightComponent& light, const core::Float4x4& world, const Float3& position, uint32_t groupMask,
                 foundation::scene::ISceneRayQuery* rays)
{
    // Row 3 of the matrix holds the translation and row 2 the local z axis. The light shines along
    // the negative z axis, hence the sign in direction.
    const Float3 lightPosition{world.m[3][0], world.m[3][1], world.m[3][2]};
    const Float3 axis{world.m[2][0], world.m[2][1], world.m[2][2]};
    const float axisLength2 = core::LengthSquared(axis);
    const Float3 direction = axisLength2 <= 1e-12f ? Float3{0.0f, 0.0f, 0.0f} : -axis * (1.0f / std::sqrt(axisLength2));

    float attenuation = 1.0f;
    Float3 towardLight = -direction;
    float reach = kDirectionalShadowReach;
    if (light.type != LightType::Directional)
    {
        const Float3 toLight = lightPosition - position;
        const float d = core::Length(toLight);
        // Without a range the window is 1 and only the inverse square remains.
        float w = 1.0f;
        if (light.range > 0.0f)
        {
            const float ratio = d / light.range;
            // The window fades the light to zero at its range. With range 10 and d 5, ratio is 0.5
            // and w is 1 - 0.0625 = 0.9375; from d 10 on, the clamp gives 0.
            w = std::clamp(1.0f - ratio * ratio * ratio * ratio, 0.0f, 1.0f);
        }
        // The added 0.0001 keeps the result finite at the light itself: with d 0 and w 1 it is
        // 10000. In the example with d 5 it is 0.8789 / 25.0001, about 0.035.
        attenuation = w * w / (d * d + 0.0001f);
        const float safe = std::max(d, 0.0001f);
        towardLight = toLight * (1.0f / safe);
        if (light.type != LightType::Point)
        {
            // The cosine of the angle between the light's axis and the line from the light to the
            // point, so innerAngle and outerAngle are radians measured from the axis.
            const float c = core::Dot(-towardLight, direction);
            const float cosInner = std::cos(light.innerAngle);
            const float cosOuter = std::cos(light.outerAngle);
            // Nothing outside the outer angle, practically full light inside the inner one, linear
            // in the cosine between. With cosines 0.9 inner and 0.8 outer, a c of 0.85 gives 0.05
            // / 0.1001, about 0.5. The small addend avoids dividing by zero when both angles are
            // equal.
            attenuation *= std::clamp((c - cosOuter) / (cosInner - cosOuter + 0.0001f), 0.0f, 1.0f);
        }
        // For a point 0.03 from the light this is -0.02, and the reach test below then skips the
        // shadow ray.
        reach = d - kShadowRayBackoff;
    }
    if (attenuation <= 0.0f)
        return 0.0f;
    float shadow = 1.0f;
    if (light.castsShadows && rays && reach > 0.0f)
    {
        foundation::scene::SceneRayHit hit;
        // The ray runs from the point towards the light, and one hit anywhere within reach is
        // enough; how far away it lies does not matter. A shadowStrength of 0.75 leaves a quarter
        // of the light, 1 leaves none.
        if (rays->CastRay(position, towardLight, reach, groupMask, hit))
            shadow = 1.0f - light.shadowStrength;
    }
    return light.intensity * attenuation * shadow;
}

} // namespace

// --- SceneRender ---------------------------------------------------------------------------------

MeshComponent* SceneRender::MeshOf(Entity entity) const { return ComponentOf<MeshComponentManager>(scene, serial, entity); }

bool SceneRender::setMesh(Entity entity, const Guid& resourceId) const
{
    MeshComponent* mesh = MeshOf(entity);
    if (!mesh)
        return false;
    mesh->mesh.SetAssetGuid(resourceId);
    if (foundation::resource::ResourceManager* resources = ScriptResources())
        mesh->mesh.Bind(*resources);
    return true;
}

bool SceneRender::setMaterial(Entity entity, const Guid& resourceId, int32_t slot) const
{
    MeshComponent* mesh = MeshOf(entity);
    if (!mesh || !SlotInRange(slot))
        return false;
    const uint64_t index = uint64_t(slot);
    // Slot 3 on an empty list appends four empty references; a slot already present appends none.
    // Without this the index below could lie past the end. The list never shrinks here.
    while (mesh->materials.Size() <= index)
        mesh->materials.PushBack(foundation::resource::Ref<Material>());
    mesh->materials[index].SetAssetGuid(resourceId);
    if (foundation::resource::ResourceManager* resources = ScriptResources())
        mesh->materials[index].Bind(*resources);
    return true;
}

bool SceneRender::setMaterialFloat(Entity entity, int32_t slot, String name, float value) const
{
    MeshComponent* mesh = MeshOf(entity);
    if (!mesh || !SlotInRange(slot))
        return false;
    return SetOverride(*mesh, slot, name, Float4{value, 0.0f, 0.0f, 0.0f}, 4);
}

bool SceneRender::setMaterialFloat4(Entity entity, int32_t slot, String name, const Float4& value) const
{
    MeshComponent* mesh = MeshOf(entity);
    if (!mesh || !SlotInRange(slot))
        return false;
    return SetOverride(*mesh, slot, name, value, 16);
}

bool SceneRender::clearMaterialProperty(Entity entity, int32_t slot, String name) const
{
    MeshComponent* mesh = MeshOf(entity);
    if (!mesh || !SlotInRange(slot))
        return false;
    return mesh->ClearMaterialProperty(uint32_t(slot), name.GetView());
}

bool SceneRender::setCameraTarget(Entity entity, const Guid& textureId) const
{
    CameraComponent* camera = ComponentOf<CameraComponentManager>(scene, serial, entity);
    if (!camera)
        return false;
    camera->target = foundation::resource::Ref<foundation::texture::Texture>(textureId);
    // A nil id is not bound: the fresh reference assigned above has already replaced the old
    // target, which leaves the camera without one.
    if (foundation::resource::ResourceManager* resources = ScriptResources(); resources && !textureId.IsNil())
        camera->target.Bind(*resources);
    return true;
}

SceneRender::Float3 SceneRender::lightAt(const Float3& position, uint32_t groupMask) const
{
    Float3 sum{0.0f, 0.0f, 0.0f};
    // Reading uses LiveScene rather than SceneForChange, so a facade of a dead scene answers black
    // and the script's call goes on.
    fs::Scene* live = LiveScene(scene, serial);
    if (!live)
        return sum;
    if (const EnvironmentSystem* environment = live->GetSystem<EnvironmentSystem>())
    {
        const EnvironmentSettings& settings = environment->Effective();
        // Colours are converted from sRGB to linear before they are scaled and summed; the lights
        // below are treated the same way. Ambient light takes no falloff and no shadow.
        const Color ambient = SrgbToLinear(settings.ambientColor);
        sum = Float3{ambient.r, ambient.g, ambient.b} * settings.ambientIntensity;
    }
    LightComponentManager* lights = live->GetSystem<LightComponentManager>();
    if (!lights)
        return sum;
    foundation::scene::ISceneRayQuery* rays = RayQueryOf(*live);
    for (const fs::EntityHandle owner : lights->OwnerHandles())
    {
        const LightComponent* light = lights->Get(owner);
        if (!light || !light->enabled || !live->IsEffectivelyActive(owner))
            continue;
        const float share = LightShare(*light, live->GetWorldMatrix(owner), position, groupMask, rays);
        if (share == 0.0f)
            continue;
        const Color color = SrgbToLinear(light->color);
        sum = sum + Float3{color.r, color.g, color.b} * share;
    }
    return sum;
}

// --- DebugDraw -----------------------------------------------------------------------------------

void DebugDraw::line(float x0, float y0, float z0, float x1, float y1, float z1, float r, float g, float b) const
{
    // The float forms only pack their arguments and forward, so the scene check and the limit are
    // applied once, in the overload that draws.
    line(Float3{x0, y0, z0}, Float3{x1, y1, z1}, Opaque(r, g, b), false);
}

void DebugDraw::ray(float x, float y, float z, float dx, float dy, float dz, float r, float g, float b) const
{
    ray(Float3{x, y, z}, Float3{dx, dy, dz}, Opaque(r, g, b), false);
}

void DebugDraw::arrow(float x0, float y0, float z0, float x1, float y1, float z1, float r, float g, float b) const
{
    arrow(Float3{x0, y0, z0}, Float3{x1, y1, z1}, Opaque(r, g, b), 0.1f);
}

void DebugDraw::sphere(float x, float y, float z, float radius, float r, float g, float b) const
{
    wireSphere(Float3{x, y, z}, radius, Opaque(r, g, b));
}

void DebugDraw::cross(float x, float y, float z, float size, float r, float g, float b) const
{
    cross(Float3{x, y, z}, size, Opaque(r, g, b), false);
}

void DebugDraw::text(float x, float y, float z, String label, float r, float g, float b) const
{
    // The cast to an rvalue lets the label be moved into the by-value parameter instead of copied.
    text(Float3{x, y, z}, static_cast<String&&>(label), Opaque(r, g, b));
}

void DebugDraw::line(const Float3& from, const Float3& to, const Color& color, bool overlay) const
{
    // The buffer is fetched anew for each shape, because the scene may have gone or the limit been
    // reached since the last call. Null means nothing is drawn.
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawLine(from, to, color, overlay);
}

void DebugDraw::ray(const Float3& origin, const Float3& direction, const Color& color, bool overlay) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawRay(origin, direction, color, overlay);
}

void DebugDraw::wireBox(const Float3& min, const Float3& max, const Color& color, bool overlay) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawWireBox(min, max, color, overlay);
}

void DebugDraw::wireSphere(const Float3& center, float radius, const Color& color) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawWireSphere(center, radius, color, kDebugSphereSegments, false);
}

void DebugDraw::cross(const Float3& center, float size, const Color& color, bool overlay) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawCross(center, size, color, overlay);
}

void DebugDraw::arrow(const Float3& start, const Float3& end, const Color& color, float headSize) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawArrow(start, end, color, headSize, false);
}

void DebugDraw::text(const Float3& worldPosition, String label, const Color& color) const
{
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawText3D(worldPosition, label.GetView(), color);
}

void DebugDraw::screenText(float x, float y, String label, const Color& color, float scale) const
{
    // Screen text has no world position, yet it goes into the scene's buffer too, so it needs a
    // live scene and room under the same limit.
    if (auto* buffer = DebugBuffer(scene, serial))
        buffer->DrawScreenText(x, y, label.GetView(), color, scale);
}

// --- reflection ----------------------------------------------------------------------------------

core::TypeInfo const& RttiRegisterValue_SceneRender() noexcept
{
    using S = SceneRender;
    using Entity = foundation::script::Entity;
    // A function-local static is built on the first call only, also when threads race. Overloaded
    // methods need the static_cast to pick one signature, and each overload pair stands in for a
    // default argument. MeshOf is left out, so it is not offered to scripts along with the others.
    static const core::TypeData s_type =
        core::TypeBuilder<S>("SceneRender", "rtti::engine::render")
            .Constructor<>()
            .Method<&S::setMesh>("setMesh", {"entity", "resourceId"})
            .Method<static_cast<bool (S::*)(Entity, const core::Guid&) const>(&S::setMaterial)>(
                "setMaterial", {"entity", "resourceId"})
            .Method<static_cast<bool (S::*)(Entity, const core::Guid&, int32_t) const>(&S::setMaterial)>(
                "setMaterial", {"entity", "resourceId", "slot"})
            .Method<&S::setMaterialFloat>("setMaterialFloat", {"entity", "slot", "name", "value"})
            .Method<&S::setMaterialFloat4>("setMaterialFloat4", {"entity", "slot", "name", "value"})
            .Method<&S::clearMaterialProperty>("clearMaterialProperty", {"entity", "slot", "name"})
            .Method<&S::setCameraTarget>("setCameraTarget", {"entity", "textureId"})
            .Method<static_cast<Float3 (S::*)(const Float3&) const>(&S::lightAt)>("lightAt", {"position"})
            .Method<static_cast<Float3 (S::*)(const Float3&, uint32_t) const>(&S::lightAt)>(
                "lightAt", {"position", "groupMask"})
            .Method<&S::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<SceneRender>();
}

core::TypeInfo const& RttiRegisterValue_DebugDraw() noexcept
{
    using D = DebugDraw;
    using String = core::String;
    using F = float;
    // The same name is registered once per overload, for example line with nine floats, with two
    // points and a colour, and with an added overlay flag. Parameter names follow the order of the
    // signature.
    static const core::TypeData s_type =
        core::TypeBuilder<D>("DebugDraw", "rtti::engine::render")
            .Constructor<>()
            .Method<static_cast<void (D::*)(F, F, F, F, F, F, F, F, F) const>(&D::line)>(
                "line", {"x0", "y0", "z0", "x1", "y1", "z1", "r", "g", "b"})
            .Method<static_cast<void (D::*)(F, F, F, F, F, F, F, F, F) const>(&D::ray)>(
                "ray", {"x", "y", "z", "dx", "dy", "dz", "r", "g", "b"})
            .Method<static_cast<void (D::*)(F, F, F, F, F, F, F, F, F) const>(&D::arrow)>(
                "arrow", {"x0", "y0", "z0", "x1", "y1", "z1", "r", "g", "b"})
            .Method<&D::sphere>("sphere", {"x", "y", "z", "radius", "r", "g", "b"})
            .Method<static_cast<void (D::*)(F, F, F, F, F, F, F) const>(&D::cross)>(
                "cross", {"x", "y", "z", "size", "r", "g", "b"})
            .Method<static_cast<void (D::*)(F, F, F, String, F, F, F) const>(&D::text)>(
                "text", {"x", "y", "z", "label", "r", "g", "b"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&) const>(&D::line)>(
                "line", {"from", "to", "color"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&, bool) const>(&D::line)>(
                "line", {"from", "to", "color", "overlay"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&) const>(&D::ray)>(
                "ray", {"origin", "direction", "color"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&, bool) const>(&D::ray)>(
                "ray", {"origin", "direction", "color", "overlay"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&) const>(&D::wireBox)>(
                "wireBox", {"min", "max", "color"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&, bool) const>(&D::wireBox)>(
                "wireBox", {"min", "max", "color", "overlay"})
            .Method<&D::wireSphere>("wireSphere", {"center", "radius", "color"})
            .Method<static_cast<void (D::*)(const Float3&, F, const Color&) const>(&D::cross)>(
                "cross", {"center", "size", "color"})
            .Method<static_cast<void (D::*)(const Float3&, F, const Color&, bool) const>(&D::cross)>(
                "cross", {"center", "size", "color", "overlay"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&) const>(&D::arrow)>(
                "arrow", {"start", "end", "color"})
            .Method<static_cast<void (D::*)(const Float3&, const Float3&, const Color&, F) const>(&D::arrow)>(
                "arrow", {"start", "end", "color", "headSize"})
            .Method<static_cast<void (D::*)(const Float3&, String, const Color&) const>(&D::text)>(
                "text", {"worldPosition", "label", "color"})
            .Method<static_cast<void (D::*)(F, F, String, const Color&) const>(&D::screenText)>(
                "screenText", {"x", "y", "label", "color"})
            .Method<static_cast<void (D::*)(F, F, String, const Color&, F) const>(&D::screenText)>(
                "screenText", {"x", "y", "label", "color", "scale"})
            .Method<&D::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<DebugDraw>();
}

} // namespace engine::render
