/*
 * Keeps received component states as timelines, filed by network id and then by component key, and
 * turns them back into one state at a requested time. Record reads the replicated properties
 * through their getters, appends them as a sample and trims the front; Sample finds the samples
 * around the time, passes each pair of values through LerpFieldValue and hands the results to the
 * setters. Both walk the list from ReplicatedProperties, so a value's index in a sample is also
 * its property's index. Sample writes nothing until Record has stored a sample for the same id and
 * key.
 */
#include "Foundation/NetReplication/Interpolation.h"

#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/NetReplication/ReplicatedFields.h"

#include <cmath>
#include <utility>

namespace foundation::net {

namespace {

using core::TypeOf;
using core::Variant;

// The straight formula a + (b - a) * t overflows when a and b lie near opposite limits of the
// type, turning two finite values into an infinity or a NaN; the weighted form cannot overflow
// for t in [0, 1], and the older value is the last resort.
float BlendFloat(float a, float b, float t) noexcept
{
    const float r = a + (b - a) * t;
    // An input that was already infinite or NaN keeps the plain result; only an overflow between
    // finite inputs goes on to the weighted form.
    if (std::isfinite(r) || !std::isfinite(a) || !std::isfinite(b))
        return r;
    // With a = -3e38, b = 3e38 and t = 0.5, b - a overflows a float, while this gives -1.5e38 +
    // 1.5e38 = 0.
    const float weighted = a * (1.0f - t) + b * t;
    return std::isfinite(weighted) ? weighted : a;
}

// Same scheme as BlendFloat, with t widened first so that the arithmetic is done in double and the
// field keeps its precision.
double BlendDouble(double a, double b, float t) noexcept
{
    const double wide = t;
    const double r = a + wide * (b - a);
    if (std::isfinite(r) || !std::isfinite(a) || !std::isfinite(b))
        return r;
    const double weighted = a * (1.0 - wide) + b * wide;
    return std::isfinite(weighted) ? weighted : a;
}

core::Quaternion BlendQuaternion(const core::Quaternion& a, const core::Quaternion& b, float t) noexcept
{
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation, so b is flipped when it lies in the opposite half. For a =
    // (0, 0, 0, 1) and b = (0, 0, 0, -1) the dot is -1, b becomes equal to a, and the blend stays
    // at a instead of passing through zero.
    const float s = dot < 0.0f ? -1.0f : 1.0f;
    core::Quaternion r;
    r.x = BlendFloat(a.x, s * b.x, t);
    r.y = BlendFloat(a.y, s * b.y, t);
    r.z = BlendFloat(a.z, s * b.z, t);
    r.w = BlendFloat(a.w, s * b.w, t);
    const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    // A blend of almost no length has no direction to scale up, so it is returned as it is rather
    // than divided by a value near zero.
    if (length > 1e-6f)
    {
        r.x /= length;
        r.y /= length;
        r.z /= length;
        r.w /= length;
    }
    return r;
}

// The cast is unchecked: call it only after value.Is<T>() has returned true. The reference points
// at the Variant's own data, so it must not outlive the Variant.
template <typename T>
const T& HeldAs(const Variant& value) noexcept
{
    return *static_cast<const T*>(value.Data());
}

// Moves the samples after the first `count` to the front and drops the rest.
void DropOldest(Timeline& timeline, uint64_t count)
{
    // Besides saving work, this keeps the loop below from moving each sample onto itself.
    if (count == 0)
        return;
    const uint64_t size = timeline.Size();
    // Going upwards is what makes the overlap harmless: with 5 samples and count 2, samples 2, 3,
    // 4 land in 0, 1, 2 before the two left at the end are popped. The count must not exceed the
    // size.
    for (uint64_t i = count; i < size; ++i)
        timeline[i - count] = std::move(timeline[i]);
    for (uint64_t i = 0; i < count; ++i)
        timeline.PopBack();
}

} // namespace

// Compares record addresses. The list has to match the branches of LerpFieldValue, which decides
// on its own what really blends.
bool IsInterpolatableType(const core::TypeInfo* type) noexcept
{
    if (!type)
        return false;
    return type == &TypeOf<float>() || type == &TypeOf<double>() || type == &TypeOf<core::Float2>() ||
           type == &TypeOf<core::Float3>() || type == &TypeOf<core::Float4>() || type == &TypeOf<core::Quaternion>();
}

Variant LerpFieldValue(const Variant& a, const Variant& b, float t)
{
    if (a.Is<float>())
    {
        const float va = HeldAs<float>(a);
        // A b of another type is replaced by a's value, so the difference is zero and the blend of
        // a finite value gives it back. The branches below do the same.
        const float vb = b.Is<float>() ? HeldAs<float>(b) : va;
        return Variant::From(BlendFloat(va, vb, t));
    }
    if (a.Is<double>())
    {
        const double va = HeldAs<double>(a);
        const double vb = b.Is<double>() ? HeldAs<double>(b) : va;
        return Variant::From(BlendDouble(va, vb, t));
    }
    if (a.Is<core::Float2>())
    {
        const core::Float2& va = HeldAs<core::Float2>(a);
        const core::Float2& vb = b.Is<core::Float2>() ? HeldAs<core::Float2>(b) : va;
        return Variant::From(core::Float2(BlendFloat(va.x, vb.x, t), BlendFloat(va.y, vb.y, t)));
    }
    if (a.Is<core::Float3>())
    {
        const core::Float3& va = HeldAs<core::Float3>(a);
        const core::Float3& vb = b.Is<core::Float3>() ? HeldAs<core::Float3>(b) : va;
        return Variant::From(
            core::Float3(BlendFloat(va.x, vb.x, t), BlendFloat(va.y, vb.y, t), BlendFloat(va.z, vb.z, t)));
    }
    if (a.Is<core::Float4>())
    {
        const core::Float4& va = HeldAs<core::Float4>(a);
        const core::Float4& vb = b.Is<core::Float4>() ? HeldAs<core::Float4>(b) : va;
        return Variant::From(core::Float4(BlendFloat(va.x, vb.x, t), BlendFloat(va.y, vb.y, t),
                                          BlendFloat(va.z, vb.z, t), BlendFloat(va.w, vb.w, t)));
    }
    if (a.Is<core::Quaternion>())
    {
        const core::Quaternion& qa = HeldAs<core::Quaternion>(a);
        const core::Quaternion& qb = b.Is<core::Quaternion>() ? HeldAs<core::Quaternion>(b) : qa;
        return Variant::From(BlendQuaternion(qa, qb, t));
    }
    // Sample passes the older sample as a, so a bool or an integer holds its older value until the
    // render time is past the newer sample.
    return a;
}

void InterpolationBuffer::Record(NetworkId id, uint32_t componentKey, double timeMs, const core::Instance& component)
{
    if (!component.Type() || component.IsEmpty())
        return;
    // Sampling searches on ascending times: a rewound or hostile server time would break it.
    if (!std::isfinite(timeMs))
        return;
    core::HashMap<uint32_t, Timeline>* entry = m_entities.Find(id);
    if (entry)
    {
        const Timeline* existing = entry->Find(componentKey);
        if (existing && !existing->IsEmpty() && timeMs < existing->Back().time)
            return;
    }
    else
        entry = &m_entities.InsertOrAssign(id, core::HashMap<uint32_t, Timeline>());
    // Looked up again because the entry may have been created just above, or may so far hold only
    // other components.
    Timeline* found = entry->Find(componentKey);
    Timeline& timeline = found ? *found : entry->InsertOrAssign(componentKey, Timeline());

    const core::Span<const core::PropertyInfo* const> properties = ReplicatedProperties(*component.Type());
    StateSample& sample = timeline.EmplaceBack();
    sample.time = timeMs;
    sample.values.Reserve(properties.Size());
    // Read-only properties are stored too, although Sample never writes them, so that the indexes
    // stay in line with the property list.
    for (const core::PropertyInfo* property : properties)
        sample.values.PushBack(property->get(component));

    // Samples that share one time all survive the history trim below, so a cap of its own keeps
    // the timeline bounded.
    uint64_t drop = timeline.Size() > kMaxSamplesPerTimeline ? timeline.Size() - kMaxSamplesPerTimeline : 0;
    // With a history of 1000 and samples at 3000, 3900, 4100 and 5000, the cutoff is 4000 and drop
    // ends at 2. Two samples stay however old they are, which leaves Sample a pair to blend after
    // a long gap.
    if (timeline.Size() - drop > 2)
    {
        const double cutoff = timeMs - m_historyMs;
        while (timeline.Size() - drop > 2 && timeline[drop].time < cutoff)
            ++drop;
    }
    DropOldest(timeline, drop);
}

bool InterpolationBuffer::Sample(NetworkId id, uint32_t componentKey, double timeMs,
                                 const core::Instance& component) const
{
    if (!component.Type() || component.IsEmpty())
        return false;
    const Timeline* timeline = FindTimeline(id, componentKey);
    if (!timeline || timeline->IsEmpty())
        return false;

    // The first sample at or after timeMs; a NaN render time finds none and holds the newest.
    uint64_t low = 0;
    uint64_t high = timeline->Size();
    // Binary search: samples before low are earlier than timeMs and those from high on are not.
    // The negated test sends a NaN to the right each time.
    while (low < high)
    {
        const uint64_t mid = low + (high - low) / 2;
        if (!((*timeline)[mid].time >= timeMs))
            low = mid + 1;
        else
            high = mid;
    }

    const StateSample* a;
    const StateSample* b;
    float t = 0.0f;
    if (low == timeline->Size())
        a = b = &timeline->Back();
    else if (low == 0)
        a = b = &(*timeline)[0];
    else
    {
        // Here a is earlier than timeMs and b is at or after it. For samples at 100 and 200 and a
        // time of 150, low is 1 and the fraction is 0.5.
        a = &(*timeline)[low - 1];
        b = &(*timeline)[low];
        const double span = b->time - a->time;
        // Two samples closer than this keep t at 0 and show the older one, which avoids dividing
        // by a tiny span.
        if (span > 1e-9)
        {
            // In [0, 1] by the search; only times near the limits of a double (whose difference
            // overflows) could make it NaN, and a NaN fraction would blend into every field.
            double fraction = (timeMs - a->time) / span;
            if (!(fraction >= 0.0))
                fraction = 0.0;
            else if (fraction > 1.0)
                fraction = 1.0;
            t = static_cast<float>(fraction);
        }
    }

    const core::Span<const core::PropertyInfo* const> properties = ReplicatedProperties(*component.Type());
    for (uint64_t j = 0; j < properties.Size() && j < a->values.Size() && j < b->values.Size(); ++j)
    {
        const core::PropertyInfo& property = *properties[j];
        // Skipping still advances j, so later properties keep their own values.
        if (core::HasFlag(property.flags, core::PropertyFlags::ReadOnly))
            continue;
        (void)property.set(component, LerpFieldValue(a->values[j], b->values[j], t));
    }
    // Tells that a timeline was found, not that each setter accepted its value.
    return true;
}

void InterpolationBuffer::Forget(NetworkId id)
{
    m_entities.Remove(id);
}

// Record adds a sample right after creating a timeline, so a timeline found here has received
// state. Forget destroys it, so don't keep the pointer across calls that change the buffer.
const Timeline* InterpolationBuffer::FindTimeline(NetworkId id, uint32_t componentKey) const noexcept
{
    const core::HashMap<uint32_t, Timeline>* entry = m_entities.Find(id);
    return entry ? entry->Find(componentKey) : nullptr;
}

} // namespace foundation::net
