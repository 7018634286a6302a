// SceneSplines: the script value through which games query the splines of one scene: an entity's
// spline length, point count and closed flag, samples at a curve parameter or at an arc length,
// and the curve point nearest a world position. Samples come back as SplineHit records in world
// space; lengths and distances stay in the spline entity's local units.
//
// The value keeps nothing but its scene, named by pointer and serial: every call first checks that
// the scene is alive and still the one the value was made for, so a value kept past an unload
// answers the defaults without touching the gone scene. An entity of another scene, one without a
// SplineComponent, or a value without a scene also gives the defaults (length 0, pointCount 0,
// isClosed false, an invalid hit); so does closestPoint on a spline whose world matrix cannot be
// inverted, and any sample whose position or distance is not finite. Nothing here logs.
//
// Threads: main thread, from script code.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstdint>

namespace engine::spline {

struct SplineComponent;

// One sample of a spline; every field false or zero when invalid.
struct SplineHit
{
    // The entity had a spline in the facade's scene.
    bool valid = false;
    // Curve parameter of the sample.
    float t = 0.0f;
    // Arc length from the start to the sample, in the spline entity's local units.
    float distance = 0.0f;
    // World space.
    foundation::core::Float3 position{};
    // Unit direction of increasing t in world space, or zero.
    foundation::core::Float3 tangent{};
};

class SceneSplines
{
public:
    using Entity = foundation::script::Entity;
    using Float3 = foundation::core::Float3;

    constexpr SceneSplines() noexcept = default;
    constexpr SceneSplines(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_)
    {
    }

    // Local units: the world matrix's scale is not applied.
    float length(Entity entity) const;
    int32_t pointCount(Entity entity) const;
    bool isClosed(Entity entity) const;
    // t is reported as given; the distance is that of t clamped to the curve (never wrapped).
    SplineHit sampleAt(Entity entity, float t) const;
    // The hit's distance is that of the parameter found, so it is clamped to [0, length].
    SplineHit sampleAtDistance(Entity entity, float distance) const;
    SplineHit closestPoint(Entity entity, float x, float y, float z) const;
    SplineHit closestPoint(Entity entity, const Float3& world) const;

    static SceneSplines of(foundation::script::Scene scene) noexcept { return SceneSplines(scene.scene, scene.serial); }

    // The entity's spline when it belongs to this value's live scene, else null. Not bound to
    // scripts.
    const SplineComponent* Component(Entity entity) const;

    foundation::scene::Scene* scene = nullptr; // not owning
    uint64_t serial = 0;

private:
    SplineHit Sample(Entity entity, const SplineComponent& spline, float t) const;
};

// The records of SplineHit and SceneSplines, each built once per process.
void RttiRegisterValue_SplineHit();
void RttiRegisterValue_SceneSplines();

} // namespace engine::spline
