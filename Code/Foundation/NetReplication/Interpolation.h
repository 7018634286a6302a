// InterpolationBuffer: a client's short, time-ordered history of the replicated states it received
// for each component of each networked entity, and the sampling that writes the state at a render
// time (behind the server clock) back into the component. Float, double, vector and quaternion
// fields blend between the two samples around the render time; every other field type steps to
// the newer sample once the render time has passed it. There is no extrapolation: before the
// oldest sample the oldest state is shown, after the newest the newest is held.
//
// Times are the server's network time in milliseconds, which comes from the wire: a sample whose
// time is not finite or is older than the newest one kept is dropped, so each timeline stays in
// ascending order, and a timeline never holds more than kMaxSamplesPerTimeline samples, however
// many share one time. Beyond that, samples older than the history length are trimmed when a new
// one is recorded, the two newest always staying.
//
// A component is told apart from the other components of its entity by a 32-bit key its caller
// chooses (the FNV-1a hash of its serialization type id). Entries live until Forget or the
// buffer's end. Threads: main thread only, no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Reflection/Variant.h"

#include <cstdint>

namespace foundation::net {

// The network identity of a replicated entity (as in StateReplication.h); 0 is none.
using NetworkId = uint32_t;

struct StateSample
{
    double time = 0.0; // server network time, milliseconds
    // One value per replicated property of the component's type, in its list's order, as read
    // from the component right after the state was applied.
    core::Array<core::Variant> values;
};

// Samples in ascending time order.
using Timeline = core::Array<StateSample>;

class InterpolationBuffer
{
public:
    static constexpr double kDefaultHistoryMs = 1000.0;
    static constexpr uint64_t kMaxSamplesPerTimeline = 128;

    InterpolationBuffer() = default;

    // Appends the component's current replicated values as a sample at `timeMs`. Nothing when the
    // instance has no type or object, or when timeMs is not finite or below the newest sample's
    // time (an equal time is kept).
    void Record(NetworkId id, uint32_t componentKey, double timeMs, const core::Instance& component);

    // Writes the state at `timeMs` into the component through its setters (read-only properties
    // are left alone). False when the instance has no type or object or there is no sample for
    // the id and key; true otherwise.
    bool Sample(NetworkId id, uint32_t componentKey, double timeMs, const core::Instance& component) const;

    // Drops every timeline of the id; an unknown id changes nothing.
    void Forget(NetworkId id);

    // The history length later Record calls trim to, in milliseconds.
    void SetHistoryMs(double ms) noexcept { m_historyMs = ms; }
    double HistoryMs() const noexcept { return m_historyMs; }

    // How many network ids have an entry (not how many timelines).
    uint64_t TrackedEntities() const noexcept { return m_entities.Size(); }

    // The timeline of an id and component key, or null.
    const Timeline* FindTimeline(NetworkId id, uint32_t componentKey) const noexcept;

private:
    double m_historyMs = kDefaultHistoryMs;
    core::HashMap<NetworkId, core::HashMap<uint32_t, Timeline>> m_entities;
};

// True for f32, f64, Float2, Float3, Float4 and Quaternion; false otherwise (null included).
bool IsInterpolatableType(const core::TypeInfo* type) noexcept;

// The blend of a and b at t (0 gives a), dispatched on a's type; b of another type counts as a.
// Floats, doubles and vectors blend linearly, a quaternion by the normalised linear blend along
// the shorter arc (b negated when the dot product is negative); any other type gives a copy of a.
// Finite inputs give a finite result: where the straight formula would overflow (values near the
// limits of their type) the blend is taken as a*(1-t) + b*t instead.
core::Variant LerpFieldValue(const core::Variant& a, const core::Variant& b, float t);

} // namespace foundation::net
