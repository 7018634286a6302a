#include "Engine/Spline/SplineComponents.h"

#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <mutex>

namespace engine::spline {

namespace {

using foundation::spline::SplinePoint;

constexpr char kSplineNs[] = "rtti::engine::spline";

// The smallest binary encoding of one point: nine f32 values and the mode byte.
constexpr uint64_t kMinPointBytes = 9 * 4 + 1;

// The core array form, with the stored count checked before anything is reserved: above
// kMaxRecordPoints, or more than the bytes left can hold, the record fails.
void SerializePoints(core::ISerializer& s, core::Array<SplinePoint>& points)
{
    s.Key("points");
    uint32_t count = static_cast<uint32_t>(points.Size());
    s.BeginArray(count);
    if (s.Mode() == core::SerializeMode::Write)
    {
        for (SplinePoint& point : points)
            foundation::spline::Serialize(s, point);
        s.EndArray();
        return;
    }
    points.Clear();
    const int64_t left = s.RemainingBytes();
    if (count > kMaxRecordPoints || (left >= 0 && uint64_t(count) * kMinPointBytes > uint64_t(left)))
    {
        s.FailPayload(core::ErrorCode::OutOfRange);
        s.EndArray();
        return;
    }
    if (points.Capacity() < count)
        points.Reserve(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        SplinePoint point{};
        foundation::spline::Serialize(s, point);
        if (!s.IsPayloadOk())
            break;
        points.PushBack(point);
    }
    s.EndArray();
}

// The static "of": the entity's follower as a reference found anew at each use, empty without a
// scene or a path-follow manager; any other result than a follower reference is empty too.
core::Variant PathFollowOf(foundation::script::Entity entity)
{
    core::Variant found = foundation::script::ComponentOf<PathFollowComponent>(entity);
    const core::TypeInfo* type = found.Type();
    if (!type || type->id != core::TypeOf<PathFollowComponent>().id)
        return core::Variant();
    return found;
}

} // namespace

void SplineComponent::SetClosed(bool value)
{
    if (value == closed)
        return;
    closed = value;
    RebuildArcLength();
}

uint32_t SplineComponent::PointCount() const noexcept
{
    return points.Size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(points.Size());
}

void Serialize(core::ISerializer& s, SplineComponent& spline)
{
    SerializePoints(s, spline.points);
    core::KeyedScalar(s, "closed", spline.closed);
    // The handles stay as stored, automatic ones included: the record is what was authored.
    if (s.Mode() == core::SerializeMode::Read)
        spline.RebuildArcLength();
}

void Serialize(core::ISerializer& s, PathFollowComponent& follower)
{
    s.Key("spline");
    foundation::scene::Serialize(s, follower.spline);
    core::KeyedScalar(s, "speed", follower.speed);
    core::KeyedScalar(s, "distance", follower.distance);
    core::KeyedScalar(s, "playing", follower.playing);
    core::KeyedScalar(s, "loop", follower.loop);
    core::KeyedScalar(s, "alignToTangent", follower.alignToTangent);
}

SplineComponentManager::SplineComponentManager() : SerializableComponentManager(u8"spline")
{
    RegisterSplineComponentReflection();
}

SplineComponentManager::~SplineComponentManager() = default;

void SplineComponentManager::OnComponentInitialized(SplineComponent& component, foundation::scene::EntityHandle entity)
{
    (void)entity;
    if (!component.points.IsEmpty())
        return;
    SplinePoint start{};
    start.position = {-1.0f, 0.0f, 0.0f};
    SplinePoint end{};
    end.position = {1.0f, 0.0f, 0.0f};
    component.points.PushBack(start);
    component.points.PushBack(end);
    component.UpdateAutoHandles();
    component.RebuildArcLength();
}

PathFollowComponentManager::PathFollowComponentManager() : SerializableComponentManager(u8"path_follow")
{
    RegisterSplineComponentReflection();
}

PathFollowComponentManager::~PathFollowComponentManager() = default;

void RttiRegisterValue_SplineComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = SplineComponent;
        static const core::TypeData s_type = core::TypeBuilder<C>("SplineComponent", kSplineNs, nullptr, 1)
                                                 .Attribute("displayName", core::String(u8"Spline"))
                                                 .Attribute("category", core::String(u8"Utility"))
                                                 .AccessorProperty<&C::IsClosed, &C::SetClosed>("closed")
                                                 .ComputedProperty<&C::PointCount>("pointCount")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_PathFollowComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = PathFollowComponent;
        static const core::TypeData s_type = core::TypeBuilder<C>("PathFollowComponent", kSplineNs, nullptr, 1)
                                                 .Attribute("displayName", core::String(u8"Path Follow"))
                                                 .Attribute("category", core::String(u8"Utility"))
                                                 .Method<&PathFollowOf>("of", {"entity"})
                                                 .Returns<PathFollowComponent>()
                                                 .Property<&C::spline>("spline")
                                                 .Property<&C::speed>("speed")
                                                 .Property<&C::distance>("distance")
                                                 .Property<&C::playing>("playing")
                                                 .Property<&C::loop>("loop")
                                                 .Property<&C::alignToTangent>("alignToTangent")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::spline
