// Spline curves in scenes. A SplineComponent gives an entity a spline curve laid out in that
// entity's local space; a PathFollowComponent makes another entity travel along the spline of a
// referenced entity (the motion belongs to the path-follow manager's frame work).
//
// Reflected in "rtti::engine::spline" (data version 1 each) and stored in scene records "spline"
// and "path_follow". A spline's point list is not a reflected property: it travels in the record
// and is reached through the native SplineCurve interface. A read record rebuilds the arc-length
// table from the stored handles (automatic handles are not recomputed); a spline that is still
// without points when its component is initialized becomes a straight segment of length 2 along
// local X, centred on the entity.
//
// Path following runs in the gameplay phase at update order 0, after navigation and level scripts,
// and only while the scene's simulation runs; the scene's transform update later in the frame
// turns the written local transforms into world matrices.
//
// Threads: main thread.
#pragma once

#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/Scene/System.h"
#include "Foundation/Spline/SplineCurve.h"

#include <cstdint>

namespace engine::spline {

namespace core = foundation::core;

// A record holding more points than this is refused: each rebuild and closest-point query walks
// 16 samples per segment, and the count comes from content.
inline constexpr uint32_t kMaxRecordPoints = 65536;
// A record with a coordinate (position or handle) beyond this magnitude, or not finite, is
// refused: the curve's sums would overflow and every query would answer NaN.
inline constexpr float kMaxRecordCoordinate = 1e12f;

struct SplineComponent : foundation::spline::SplineCurve
{
    bool IsClosed() const noexcept { return closed; }
    // A changed flag recomputes the automatic handles (the seam of a closed curve takes its
    // neighbours across it) and rebuilds the arc-length table; an equal one changes nothing.
    void SetClosed(bool value);
    uint32_t PointCount() const noexcept;
};

struct PathFollowComponent
{
    // The entity whose SplineComponent is followed; nil follows nothing.
    foundation::scene::EntityRef spline;
    // Spline length units per second; negative runs backwards.
    float speed = 1.0f;
    // Arc length from the start of the spline.
    float distance = 0.0f;
    // Cleared when an open, non-looping spline is run off.
    bool playing = true;
    bool loop = true;
    bool alignToTangent = true;
};

// The stored keys: "points", "closed"; reading rebuilds the table. A record whose points cannot be
// in the input's bytes fails the payload; one over kMaxRecordPoints or with a coordinate past
// kMaxRecordCoordinate is refused with a Warning: the rest of the input reads on, and the curve
// is left without points.
void Serialize(core::ISerializer& s, SplineComponent& spline);
// "spline" (a Guid), "speed", "distance", "playing", "loop", "alignToTangent".
void Serialize(core::ISerializer& s, PathFollowComponent& follower);

inline void ResolveResources(foundation::resource::ResourceManager&, SplineComponent&) {}
inline void ResolveResources(foundation::resource::ResourceManager&, PathFollowComponent&) {}

class SplineComponentManager final : public foundation::scene::SerializableComponentManager<SplineComponent>
{
public:
    SplineComponentManager();
    ~SplineComponentManager() override;

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    // As the stored form above, but a refused record names its entity in its one Warning and adds
    // no component; the answer is false then, with the payload still good.
    bool ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity) override;

protected:
    // Runs after any record was read into the component: only a spline without points gets the
    // default segment.
    void OnComponentInitialized(SplineComponent& component, foundation::scene::EntityHandle entity) override;

private:
    foundation::scene::Scene* m_scene = nullptr;
};

class PathFollowComponentManager final : public foundation::scene::SerializableComponentManager<PathFollowComponent>
{
public:
    PathFollowComponentManager();
    ~PathFollowComponentManager() override;

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    // Gameplay phase only, with dt > 0: advances every playing follower of an active owner by
    // speed x dt along the referenced entity's spline (wrapping on a closed or looping spline,
    // else stopping at the end it ran off), puts the owner on the curve in world space and, when
    // aligned, turns its local -Z onto the tangent with no roll. A follower with a parent gets
    // the world point and turn through the inverse of the parent's world matrix. A non-finite
    // distance after the advance restarts the follower at 0.
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    bool IsSimulationOnly() const override { return true; }

    foundation::scene::Scene* OwningScene() const noexcept { return m_scene; }

private:
    foundation::scene::Scene* m_scene = nullptr;
};

void RttiRegisterValue_SplineComponent();
void RttiRegisterValue_PathFollowComponent();

} // namespace engine::spline
