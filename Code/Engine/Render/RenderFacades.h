#pragma once

// The script values through which games reach a scene's rendering: SceneRender edits the mesh,
// materials, material overrides and camera target of an entity's render components and asks how
// much light reaches a point; DebugDraw queues debug shapes and text into the scene's debug buffer
// for the frame in which the call is made. Each holds one non-owning scene pointer (null when
// unbound) with the scene's serial, is copied freely, and is made by its static "of" from a script
// Scene value.
//
// A script may keep a value past its scene, so every call first checks that the scene is alive and
// still the one the value was made for (scene::Scene::IsLive with the serial); a value of no scene
// changes nothing and answers false, (0, 0, 0) or nothing, and so does one of a scene that is gone,
// except that its edits and draws fail the script's call (kStaleSceneValue). An entity of another scene is refused, so a handle that happens to
// name an entity of the facade's scene edits nothing it was not given. Material slots above
// kMaxScriptMaterialSlot are refused: a script number must not size the material list.
//
// Assets are bound through the running script's resource manager ("script.runtime"); outside a
// script call the ids are stored and stay unbound. Debug shapes need a script call too: they go
// to the render subsystem published on the context as "render.runtime".
//
// Threads: main thread, where scripts run (the current script context is per thread).

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
} // namespace foundation::scene

namespace engine::render {

struct MeshComponent;

// The highest material slot a script may address.
inline constexpr int32_t kMaxScriptMaterialSlot = 255;
// The script's errors when a draw would pass the scene's debug primitives of this frame
// (RenderSubsystem::ScriptDebugPrimitiveLimit), or an override would pass what a mesh may hold
// (MeshComponent::kMaxMaterialOverrides).
inline constexpr const char* kDebugPrimitivesUsedUp = "DebugDraw: this frame's debug primitives of the scene are used up";
inline constexpr const char* kTooManyMaterialOverrides = "SceneRender: the mesh holds as many material overrides as it may";

class SceneRender
{
public:
    using Entity = foundation::script::Entity;
    using Guid = foundation::core::Guid;
    using String = foundation::core::String;
    using Float3 = foundation::core::Float3;
    using Float4 = foundation::core::Float4;

    constexpr SceneRender() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    explicit SceneRender(foundation::scene::Scene* scene_) noexcept : scene(scene_), serial(foundation::script::SerialOf(scene_))
    {
    }
    constexpr SceneRender(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_)
    {
    }

    bool setMesh(Entity entity, const Guid& resourceId) const;
    bool setMaterial(Entity entity, const Guid& resourceId) const { return setMaterial(entity, resourceId, 0); }
    // Grows the list with empty references up to slot + 1 entries.
    bool setMaterial(Entity entity, const Guid& resourceId, int32_t slot) const;
    bool setMaterialFloat(Entity entity, int32_t slot, String name, float value) const;
    bool setMaterialFloat4(Entity entity, int32_t slot, String name, const Float4& value) const;
    // True when an override was removed.
    bool clearMaterialProperty(Entity entity, int32_t slot, String name) const;
    // The nil Guid leaves the camera without a target.
    bool setCameraTarget(Entity entity, const Guid& textureId) const;
    // Linear RGB arriving at the position: the ambient fill and every enabled light on an active
    // entity, with range falloff, spot cone and shadow rays filtered by `groupMask`.
    Float3 lightAt(const Float3& position) const { return lightAt(position, 0xFFFFFFFFu); }
    Float3 lightAt(const Float3& position, uint32_t groupMask) const;

    static SceneRender of(foundation::script::Scene scene) noexcept { return SceneRender(scene.scene, scene.serial); }

    // The entity's mesh component in the facade's live scene, or null.
    MeshComponent* MeshOf(Entity entity) const;

    foundation::scene::Scene* scene = nullptr;
    uint64_t serial = 0;
};
static_assert(sizeof(SceneRender) == 16 && alignof(SceneRender) == 8);

class DebugDraw
{
public:
    using String = foundation::core::String;
    using Float3 = foundation::core::Float3;
    using Color = foundation::core::Color;

    constexpr DebugDraw() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    explicit DebugDraw(foundation::scene::Scene* scene_) noexcept : scene(scene_), serial(foundation::script::SerialOf(scene_))
    {
    }
    constexpr DebugDraw(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    // The float forms draw in (r, g, b, 1), depth-tested.
    void line(float x0, float y0, float z0, float x1, float y1, float z1, float r, float g, float b) const;
    void ray(float x, float y, float z, float dx, float dy, float dz, float r, float g, float b) const;
    void arrow(float x0, float y0, float z0, float x1, float y1, float z1, float r, float g, float b) const;
    void sphere(float x, float y, float z, float radius, float r, float g, float b) const;
    void cross(float x, float y, float z, float size, float r, float g, float b) const;
    void text(float x, float y, float z, String label, float r, float g, float b) const;

    void line(const Float3& from, const Float3& to, const Color& color) const { line(from, to, color, false); }
    void line(const Float3& from, const Float3& to, const Color& color, bool overlay) const;
    void ray(const Float3& origin, const Float3& direction, const Color& color) const { ray(origin, direction, color, false); }
    void ray(const Float3& origin, const Float3& direction, const Color& color, bool overlay) const;
    void wireBox(const Float3& min, const Float3& max, const Color& color) const { wireBox(min, max, color, false); }
    void wireBox(const Float3& min, const Float3& max, const Color& color, bool overlay) const;
    void wireSphere(const Float3& center, float radius, const Color& color) const;
    void cross(const Float3& center, float size, const Color& color) const { cross(center, size, color, false); }
    void cross(const Float3& center, float size, const Color& color, bool overlay) const;
    void arrow(const Float3& start, const Float3& end, const Color& color) const { arrow(start, end, color, 0.1f); }
    void arrow(const Float3& start, const Float3& end, const Color& color, float headSize) const;
    void text(const Float3& worldPosition, String label, const Color& color) const;
    void screenText(float x, float y, String label, const Color& color) const { screenText(x, y, label, color, 1.0f); }
    void screenText(float x, float y, String label, const Color& color, float scale) const;

    static DebugDraw of(foundation::script::Scene scene) noexcept { return DebugDraw(scene.scene, scene.serial); }

    foundation::scene::Scene* scene = nullptr;
    uint64_t serial = 0;
};
static_assert(sizeof(DebugDraw) == 16 && alignof(DebugDraw) == 8);

// The records of the two facades, built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_SceneRender() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_DebugDraw() noexcept;

} // namespace engine::render
