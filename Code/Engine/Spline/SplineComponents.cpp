#include "Engine/Spline/SplineComponents.h"

#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <mutex>

namespace engine::spline {

namespace {

using foundation::spline::SplinePoint;

constexpr char kSplineNs[] = "rtti::engine::spline";
constexpr char8_t kCategory[] = u8"Spline";

// The smallest binary encoding of one point: nine f32 values and the mode byte.
constexpr uint64_t kMinPointBytes = 9 * 4 + 1;

// Why a record's points are refused, or null: a coordinate that is not finite or lies beyond
// kMaxRecordCoordinate (sums along the arc-length table of such a curve overflow) makes every
// query answer NaN.
const char* BadCoordinates(const core::Array<SplinePoint>& points) noexcept
{
    auto bad = [](const core::Float3& v) {
        for (const float c : {v.x, v.y, v.z})
            if (!(std::fabs(c) <= kMaxRecordCoordinate))
                return true;
        return false;
    };
    for (const SplinePoint& point : points)
        if (bad(point.position) || bad(point.in) || bad(point.out))
            return "a point holds a coordinate that is not finite or lies beyond 1e12";
    return nullptr;
}

// The core array form, with the stored count checked before anything is reserved: more than the
// bytes left can hold fails the record (the input is damaged). Above kMaxRecordPoints the record
// is refused instead: its points are passed over (binary, where the bytes vouch for them; a keyed
// form just leaves them unread) so the rest of the input still reads, and the reason is returned.
const char* SerializePoints(core::ISerializer& s, core::Array<SplinePoint>& points)
{
    s.Key("points");
    uint32_t count = static_cast<uint32_t>(points.Size());
    s.BeginArray(count);
    if (s.Mode() == core::SerializeMode::Write)
    {
        for (SplinePoint& point : points)
            foundation::spline::Serialize(s, point);
        s.EndArray();
        return nullptr;
    }
    points.Clear();
    const int64_t left = s.RemainingBytes();
    if (left >= 0 && uint64_t(count) * kMinPointBytes > uint64_t(left))
    {
        s.FailPayload(core::ErrorCode::OutOfRange);
        s.EndArray();
        return nullptr;
    }
    if (count > kMaxRecordPoints)
    {
        for (uint32_t i = 0; left >= 0 && i < count && s.IsPayloadOk(); ++i)
        {
            SplinePoint skipped{};
            foundation::spline::Serialize(s, skipped);
        }
        s.EndArray();
        return "it holds more points than the cap of 65536";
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
    return s.IsPayloadOk() ? BadCoordinates(points) : nullptr;
}

// Both directions; reading answers why the record is refused (null when it is not), and a
// refused record leaves `spline` without points, open.
const char* SerializeRecord(core::ISerializer& s, SplineComponent& spline)
{
    const char* refused = SerializePoints(s, spline.points);
    core::KeyedScalar(s, "closed", spline.closed);
    if (s.Mode() != core::SerializeMode::Read)
        return nullptr;
    if (refused)
    {
        spline.points.Clear();
        spline.closed = false;
    }
    // The handles stay as stored, automatic ones included: the record is what was authored.
    spline.RebuildArcLength();
    return refused;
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
    // The ends' automatic handles were made for the other topology: a closed curve's seam needs
    // the neighbours across it, an open curve's ends need zero outer handles.
    UpdateAutoHandles();
    RebuildArcLength();
}

uint32_t SplineComponent::PointCount() const noexcept
{
    return points.Size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(points.Size());
}

void Serialize(core::ISerializer& s, SplineComponent& spline)
{
    if (const char* refused = SerializeRecord(s, spline); refused && s.IsPayloadOk())
        core::Logf(core::LogLevel::Warning, kCategory, u8"a spline record was refused: {}", refused);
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

bool SplineComponentManager::ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity)
{
    SplineComponent read;
    const char* refused = SerializeRecord(serializer, read);
    if (!serializer.IsPayloadOk())
        return false;
    if (refused)
    {
        const core::String name =
            m_scene ? core::EscapeForLog(m_scene->GetEntityName(entity)) : core::String(u8"(no scene)");
        core::Logf(core::LogLevel::Warning, kCategory, u8"the spline of entity '{}' was refused: {}", name, refused);
        return false;
    }
    SplineComponent* component = Get(entity);
    if (!component)
        component = AddNew(entity);
    *component = std::move(read);
    return true;
}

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
