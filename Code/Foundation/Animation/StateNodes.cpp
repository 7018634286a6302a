/*
 * Turns a normalized time and a blend position into a pose, a duration, events and root motion.
 * The helpers at the top accept a null clip and do nothing for it, so the nodes can pass their
 * clips on unchecked. The one-dimensional tree takes pose and root motion from the pair chosen by
 * Select, but duration and events from the single nearest clip. The two-dimensional tree weighs
 * its entries by one over their distance, and only its events come from the nearest clip alone.
 * The blend position is read afresh in each call, so it must stay the same between calls whose
 * answers should match.
 */
#include "Foundation/Animation/StateNodes.h"

#include "Foundation/Animation/Pose.h"

#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

// The running best of the nearest-entry scans starts here rather than at the largest float, so an
// infinite distance never wins.
constexpr float kFar = 3.4e38f;
// A 2D entry this close to the blend position plays alone (never a division by the distance).
constexpr float kExactHit = 1e-4f;

// NaN fails every comparison, so without this it would pass both end checks in Select and end up
// in the weight.
float Finite(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

void SampleInto(const AnimationClip* clip, const Skeleton& skeleton, float normalizedTime, Span<Transform> pose)
{
    if (clip)
        SampleClip(*clip, skeleton, normalizedTime * clip->duration, pose);
}

RootMotionDelta MotionOf(const AnimationClip* clip, float from, float to, bool loop) noexcept
{
    if (!clip)
        return {};
    // Root motion is asked for in seconds, whereas EventsOf hands on normalized times unchanged.
    return ClipRootMotion(*clip, from * clip->duration, to * clip->duration, loop);
}

void EventsOf(const AnimationClip* clip, float from, float to, bool loop, const ClipEventHandler& handler)
{
    if (clip)
        FireClipEvents(*clip, from, to, loop, handler);
}

// A span of `count` transforms of `scratch`, grown (never shrunk) to hold them.
Span<Transform> Scratch(Array<Transform>& scratch, uint64_t count)
{
    if (scratch.Size() < count)
        scratch.Resize(count);
    // The span covers exactly `count` even when the array is larger, and still holds what an
    // earlier evaluation wrote. Growing the array may move its storage, so a span must not be kept
    // past the next call on the same array.
    return Span<Transform>(scratch.Data(), count);
}

RootMotionDelta Scaled(const RootMotionDelta& d, float k) noexcept { return {d.translation * k, d.yaw * k}; }

RootMotionDelta Sum(const RootMotionDelta& a, const RootMotionDelta& b) noexcept
{
    return {a.translation + b.translation, a.yaw + b.yaw};
}

} // namespace

RootMotionDelta IAnimationStateNode::RootMotion(float, float, bool) const { return {}; }

void ClipStateNode::Evaluate(const Skeleton& skeleton, float normalizedTime, Span<Transform> pose) const
{
    SampleInto(m_clip, skeleton, normalizedTime, pose);
}

float ClipStateNode::Duration() const { return m_clip ? m_clip->duration : 0.0f; }

void ClipStateNode::FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const
{
    EventsOf(m_clip, from, to, loop, handler);
}

RootMotionDelta ClipStateNode::RootMotion(float from, float to, bool loop) const
{
    return MotionOf(m_clip, from, to, loop);
}

void BlendTree1D::AddEntry(float threshold, AnimationClip* clip)
{
    m_entries.PushBack({threshold, clip});
    // Relies on the earlier entries being sorted already: adding 2 to {0, 4} takes one swap and
    // stops at 0.
    for (uint64_t i = m_entries.Size() - 1; i > 0 && m_entries[i - 1].threshold > m_entries[i].threshold; --i)
    {
        const BlendTree1DEntry moved = m_entries[i];
        m_entries[i] = m_entries[i - 1];
        m_entries[i - 1] = moved;
    }
}

// Positions beyond either end are clamped to the end entry. For thresholds 0, 2 and 6, a value of
// 3 picks the entries at 2 and 6 with weight (3 - 2) / (6 - 2) = 0.25. The returned pointers refer
// into m_entries, so they hold only until the next AddEntry.
BlendTree1D::Pair BlendTree1D::Select() const noexcept
{
    const uint64_t n = m_entries.Size();
    if (n == 0)
        return {};
    const float v = Finite(value);
    // The entry may have no clip here; callers still get a non-null `lower`, and the helpers then
    // do nothing.
    if (n == 1 || v <= m_entries[0].threshold)
        return {&m_entries[0], nullptr, 0.0f};
    if (v >= m_entries[n - 1].threshold)
        return {&m_entries[n - 1], nullptr, 0.0f};
    uint64_t upper = 1;
    for (uint64_t i = 1; i < n; ++i)
    {
        // Both ends are inclusive and the first match wins, so a value of 2 among 0, 2 and 6 takes
        // the first pair with weight 1.
        if (m_entries[i - 1].threshold <= v && v <= m_entries[i].threshold)
        {
            upper = i;
            break;
        }
    }
    const BlendTree1DEntry& lo = m_entries[upper - 1];
    const BlendTree1DEntry& hi = m_entries[upper];
    // With one clip of the pair missing, the other plays at full weight instead of being blended
    // with nothing.
    if (!lo.clip && !hi.clip)
        return {};
    if (!lo.clip)
        return {&hi, nullptr, 0.0f};
    if (!hi.clip)
        return {&lo, nullptr, 0.0f};
    const float gap = hi.threshold - lo.threshold;
    return {&lo, &hi, gap > 0.0f ? (v - lo.threshold) / gap : 0.0f};
}

void BlendTree1D::SampleEntry(uint64_t entry, const Skeleton& skeleton, float normalizedTime, Span<Transform> pose) const
{
    SampleInto(m_entries[entry].clip, skeleton, normalizedTime, pose);
}

void BlendTree1D::Evaluate(const Skeleton& skeleton, float normalizedTime, Span<Transform> pose) const
{
    const Pair pair = Select();
    if (!pair.lower)
        return;
    if (!pair.upper)
    {
        SampleInto(pair.lower->clip, skeleton, normalizedTime, pose);
        return;
    }
    const uint64_t bones = uint64_t(skeleton.BoneCount());
    // The two poses need separate arrays, as BlendPoses reads both at once.
    const Span<Transform> a = Scratch(m_scratchA, bones);
    const Span<Transform> b = Scratch(m_scratchB, bones);
    SampleInto(pair.lower->clip, skeleton, normalizedTime, a);
    SampleInto(pair.upper->clip, skeleton, normalizedTime, b);
    BlendPoses(a, b, pair.weight, pose);
}

RootMotionDelta BlendTree1D::RootMotion(float from, float to, bool loop) const
{
    const Pair pair = Select();
    if (!pair.lower)
        return {};
    const RootMotionDelta a = MotionOf(pair.lower->clip, from, to, loop);
    if (!pair.upper)
        return a;
    const RootMotionDelta b = MotionOf(pair.upper->clip, from, to, loop);
    const float w = pair.weight;
    // Uses the same pair and weight as Evaluate, so the movement follows the blended pose. Yaws of
    // 10 and 30 at weight 0.25 give 15.
    return {a.translation + (b.translation - a.translation) * w, a.yaw + (b.yaw - a.yaw) * w};
}

AnimationClip* BlendTree1D::DominantClip() const noexcept
{
    const float v = Finite(value);
    AnimationClip* best = nullptr;
    float bestDistance = kFar;
    for (const BlendTree1DEntry& e : m_entries)
    {
        if (!e.clip)
            continue;
        const float distance = std::fabs(e.threshold - v);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = e.clip;
        }
    }
    return best;
}

// Not a blend: the value jumps where the nearest clip changes. With clips of 1.0 and 0.6 seconds
// at thresholds 0 and 2, it is 1.0 up to a value of 1 and 0.6 beyond.
float BlendTree1D::Duration() const
{
    const AnimationClip* clip = DominantClip();
    return clip ? clip->duration : 0.0f;
}

void BlendTree1D::FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const
{
    // One clip speaks for the whole tree, so matching events in two blended clips do not both
    // fire.
    EventsOf(DominantClip(), from, to, loop, handler);
}

void BlendTree2D::AddEntry(Float2 position, AnimationClip* clip) { m_entries.PushBack({position, clip}); }

float BlendTree2D::DistanceTo(const BlendTree2DEntry& entry) const noexcept
{
    const float dx = Finite(x) - entry.position.x;
    const float dy = Finite(y) - entry.position.y;
    return std::sqrt(dx * dx + dy * dy);
}

void BlendTree2D::SampleEntry(uint64_t entry, const Skeleton& skeleton, float normalizedTime, Span<Transform> pose) const
{
    SampleInto(m_entries[entry].clip, skeleton, normalizedTime, pose);
}

// Weights are inverse distances divided by their sum: distances 1 and 3 give 1 and 0.333, then
// 0.75 and 0.25. The poses are then folded into `pose` one at a time, so one scratch pose serves
// any number of entries.
void BlendTree2D::Evaluate(const Skeleton& skeleton, float normalizedTime, Span<Transform> pose) const
{
    const uint64_t count = m_entries.Size();
    if (count == 0)
        return;
    if (count == 1)
    {
        SampleInto(m_entries[0].clip, skeleton, normalizedTime, pose);
        return;
    }
    if (m_weights.Size() < count)
        m_weights.Resize(count);
    float sum = 0.0f;
    for (uint64_t i = 0; i < count; ++i)
    {
        const float d = DistanceTo(m_entries[i]);
        if (d < kExactHit)
        {
            SampleInto(m_entries[i].clip, skeleton, normalizedTime, pose);
            return;
        }
        m_weights[i] = 1.0f / d;
        sum += m_weights[i];
    }
    // The sum is 0 when every distance is infinite; the weights then stay 0 and no entry plays.
    if (sum > 0.0f)
        for (uint64_t i = 0; i < count; ++i)
            m_weights[i] /= sum;

    const uint64_t bones = uint64_t(skeleton.BoneCount());
    const Span<Transform> scratch = Scratch(m_scratch, bones);
    // Clears what an earlier Evaluate left, so a transform that sampling does not write starts
    // from the default.
    for (Transform& t : scratch)
        t = Transform{};
    const uint64_t n = bones < pose.Size() ? bones : pose.Size();
    float taken = 0.0f;
    bool first = true;
    for (uint64_t i = 0; i < count; ++i)
    {
        const float w = m_weights[i];
        // The negated comparison also rejects a NaN weight. Skipped entries never enter `taken`,
        // so the remaining ones share the full weight between them.
        if (!(w >= 0.001f) || !m_entries[i].clip)
            continue;
        SampleInto(m_entries[i].clip, skeleton, normalizedTime, scratch);
        if (first)
        {
            // The first pose is copied rather than blended, because `pose` still holds the
            // caller's data.
            for (uint64_t b = 0; b < n; ++b)
                pose[b] = scratch[b];
            first = false;
            taken = w;
            // The weights add up to 1, so the others together hold less than 0.001 and would be
            // skipped anyway.
            if (w > 0.999f)
                return;
            continue;
        }
        // Gives each pose its share of the weight played so far. Weights 0.5, 0.3 and 0.2 use t =
        // 0.3 / 0.8 = 0.375 and then 0.2 / 1.0 = 0.2, which for linear values leaves exactly 0.5,
        // 0.3 and 0.2.
        const float t = w / (taken + w);
        for (uint64_t b = 0; b < n; ++b)
            pose[b] = Transform::Lerp(pose[b], scratch[b], t);
        taken += w;
    }
}

// A weighted mean over the entries that have clips: durations 1.0 and 2.0 at distances 1 and 3
// give (1.0 + 0.667) / 1.333 = 1.25.
float BlendTree2D::Duration() const
{
    float weighted = 0.0f;
    float sum = 0.0f;
    for (const BlendTree2DEntry& e : m_entries)
    {
        if (!e.clip)
            continue;
        const float d = DistanceTo(e);
        if (d < kExactHit)
            return e.clip->duration;
        weighted += e.clip->duration / d;
        sum += 1.0f / d;
    }
    return sum > 0.0f ? weighted / sum : 0.0f;
}

RootMotionDelta BlendTree2D::RootMotion(float from, float to, bool loop) const
{
    RootMotionDelta total;
    float sum = 0.0f;
    for (const BlendTree2DEntry& e : m_entries)
    {
        if (!e.clip)
            continue;
        const float d = DistanceTo(e);
        // An exact hit drops whatever was summed from earlier entries and avoids dividing by a
        // distance near 0.
        if (d < kExactHit)
            return MotionOf(e.clip, from, to, loop);
        total = Sum(total, Scaled(MotionOf(e.clip, from, to, loop), 1.0f / d));
        sum += 1.0f / d;
    }
    // The weights were not normalized while summing, so the total is divided here; with no clips
    // at all the result is an empty delta.
    return sum > 0.0f ? Scaled(total, 1.0f / sum) : RootMotionDelta{};
}

void BlendTree2D::FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const
{
    const AnimationClip* best = nullptr;
    float bestDistance = kFar;
    for (const BlendTree2DEntry& e : m_entries)
    {
        const float d = DistanceTo(e);
        // The strict comparison keeps the first of equally near entries.
        if (e.clip && d < bestDistance)
        {
            bestDistance = d;
            best = e.clip;
        }
    }
    EventsOf(best, from, to, loop, handler);
}

} // namespace foundation::animation
