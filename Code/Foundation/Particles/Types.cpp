/*
 * Samples ranges, evaluates and builds key-framed curves, moves them through a serializer and
 * registers their reflection records. Evaluation runs in two steps: LocateSegment picks the
 * segment and fraction for any curve type, then the curve blends its own values there. Insertion
 * likewise shares OpenSlot, which makes room while the curve writes the key and the new count.
 * Reading fills the keys through CurveEntries first and checks them with RefuseNonFiniteKeys
 * afterwards. Each of these paths clamps the stored key count itself before it indexes a slot.
 * Registration runs once per type, with a curve's key type registered ahead of the curve.
 */
#include "Foundation/Particles/Types.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Particles/ValueRegistration.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace foundation::particles {

using core::Float2;
using core::Float4;
using core::ISerializer;
using core::ScalarKind;

// --- ranges -----------------------------------------------------------------------------------

float RangeFloat::Sample(core::Random& rng) const noexcept
{
    // The draw is taken even when min equals max, so editing the bounds does not change how many
    // numbers a range consumes. With min 2, max 6 and u 0.25 the result is 3.
    const float u = rng.NextFloat();
    return min + (max - min) * u;
}

Float2 RangeFloat2::Sample(core::Random& rng) const noexcept
{
    // A single draw serves both components: from (0, 10) to (4, 20), u 0.5 gives (2, 15). A second
    // draw would scatter points over the whole box and shift the random sequence for whatever
    // samples next.
    const float u = rng.NextFloat();
    return {min.x + (max.x - min.x) * u, min.y + (max.y - min.y) * u};
}

Float4 RangeColor::Sample(core::Random& rng) const noexcept
{
    // Alpha uses the same draw as the colour channels, so a range from opaque red to clear blue
    // never yields an opaque blue.
    const float u = rng.NextFloat();
    return {min.x + (max.x - min.x) * u, min.y + (max.y - min.y) * u, min.z + (max.z - min.z) * u,
            min.w + (max.w - min.w) * u};
}

// --- curves -----------------------------------------------------------------------------------

namespace {

// Where t falls among the live keys: false for an empty curve; i == j where the curve is flat at
// key i (one key, or t outside the keys); otherwise the segment i..j, its length d and the
// fraction u (0 for a segment of 0.000001 or shorter, which gives the left key's value).
template <typename TimeAt>
bool LocateSegment(int32_t storedCount, float t, TimeAt timeAt, int& i, int& j, float& u, float& d) noexcept
{
    // All indexing below uses n, not the stored count: a stored 12 searches 8 keys and a stored -3
    // counts as empty.
    const int n = ClampKeyCount(storedCount);
    if (n <= 0)
        return false;
    // Both flat cases return without setting u and d, so callers have to test i == j before using
    // them. When several keys share the first time, this answers with the one added first.
    if (n == 1 || t <= timeAt(0))
    {
        i = j = 0;
        return true;
    }
    // When several keys share the last time, this answers with the one added last, so a curve can
    // drop abruptly at its very end.
    if (t >= timeAt(n - 1))
    {
        i = j = n - 1;
        return true;
    }
    j = n - 1; // also where a NaN t or keys out of order find no key at or after t
    // Finds the first key at or after t. With times 0, 0.5, 1 and t 0.6 it stops at j = 2, so i =
    // 1, d = 0.5 and u = 0.2. Two keys at 0.5 make a hard step: t = 0.5 ends on the earlier one
    // with u = 1, and any larger t starts from the later one.
    for (int k = 1; k < n; ++k)
    {
        if (timeAt(k) >= t)
        {
            j = k;
            break;
        }
    }
    i = j - 1;
    d = timeAt(j) - timeAt(i);
    // Guards the division for keys that share a time. Keys out of order give a negative d and take
    // the 0 branch as well.
    u = d > 0.000001f ? (t - timeAt(i)) / d : 0.0f;
    return true;
}

// Blends two values and two slopes with cubic weights. At u = 0 only h00 is 1 and at u = 1 only
// h01 is 1, the rest being 0, so the curve passes exactly through both keys. The slopes are per
// unit of t while u runs 0 to 1 over the segment, hence the factor d. With zero slopes from 0 to
// 1, u 0.25 gives 0.15625 and u 0.5 gives 0.5.
float Hermite(float valueI, float tangentOutI, float valueJ, float tangentInJ, float u, float d) noexcept
{
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h01 = 3.0f * u2 - 2.0f * u3;
    const float h11 = u3 - u2;
    return h00 * valueI + h10 * d * tangentOutI + h01 * valueJ + h11 * d * tangentInJ;
}

// The slot a key of `time` goes to, after moving every later key up one slot; -1 when full.
template <typename TimeAt, typename MoveUp>
int OpenSlot(int32_t storedCount, float time, TimeAt timeAt, MoveUp moveUp) noexcept
{
    const int n = ClampKeyCount(storedCount);
    // Tested before anything moves, so a refused key leaves the curve untouched.
    if (n >= kMaxCurveKeys)
        return -1;
    // Walks down from the top as one step of an insertion sort. Adding time 0.5 to times 0, 0.5, 1
    // moves only the key at 1 up to slot 3 and returns slot 2. The strict comparison is what
    // places the new key after its equals.
    int slot = n;
    while (slot > 0 && timeAt(slot - 1) > time)
    {
        // The highest key moves first, into the free slot n; moving upwards from the bottom would
        // overwrite keys not yet moved.
        moveUp(slot - 1);
        --slot;
    }
    return slot;
}

} // namespace

float ParticleCurveFloat::Evaluate(float t) const noexcept
{
    int i = 0, j = 0;
    float u = 0.0f, d = 0.0f;
    if (!LocateSegment(keyCount, t, [this](int k) { return keys[k].time; }, i, j, u, d))
        return 0.0f;
    // Outside the keys the value is returned as stored and slopes play no part. The first key's
    // tangentIn and the last key's tangentOut therefore have no effect until another key is added
    // beyond them.
    if (i == j)
        return keys[i].value;
    return Hermite(keys[i].value, keys[i].tangentOut, keys[j].value, keys[j].tangentIn, u, d);
}

bool ParticleCurveFloat::AddKey(float time, float value, float tangentIn, float tangentOut) noexcept
{
    const int slot = OpenSlot(
        keyCount, time, [this](int k) { return keys[k].time; }, [this](int k) { keys[k + 1] = keys[k]; });
    if (slot < 0)
        return false;
    keys[slot] = CurveKeyFloat{time, value, tangentIn, tangentOut};
    // Clamps before adding, matching the count OpenSlot worked from: a stored -3 becomes 1 rather
    // than -2.
    keyCount = ClampKeyCount(keyCount) + 1;
    return true;
}

// One key is flat for every t, so its time and slopes do not matter. This and the other builders
// ignore AddKey's result because they put at most three keys into an empty curve.
ParticleCurveFloat ParticleCurveFloat::Constant(float v) noexcept
{
    ParticleCurveFloat curve;
    curve.AddKey(0.0f, v, 0.0f, 0.0f);
    return curve;
}

// Both slopes equal the rise over the 0 to 1 segment, which reduces the cubic to a line. From 2 to
// 6 the slopes are 4, and t 0.25 gives 1.6875 + 0.5625 + 0.9375 - 0.1875 = 3.
ParticleCurveFloat ParticleCurveFloat::Linear(float a, float b) noexcept
{
    ParticleCurveFloat curve;
    curve.AddKey(0.0f, a, 0.0f, b - a);
    curve.AddKey(1.0f, b, b - a, 0.0f);
    return curve;
}

ParticleCurveFloat ParticleCurveFloat::EaseIn(float a, float b) noexcept
{
    ParticleCurveFloat curve;
    curve.AddKey(0.0f, a, 0.0f, 0.0f);
    // The slope of u^2 at 1 is 2, so the curve arrives at twice the average rate. From 0 to 1, t
    // 0.5 gives 0.5 - 0.125 x 2 = 0.25.
    curve.AddKey(1.0f, b, 2.0f * (b - a), 0.0f);
    return curve;
}

ParticleCurveFloat ParticleCurveFloat::EaseOut(float a, float b) noexcept
{
    ParticleCurveFloat curve;
    // Mirror of EaseIn: the slope of 2u - u^2 at 0 is 2. From 0 to 1, t 0.5 gives 0.5 + 0.125 x 2
    // = 0.75.
    curve.AddKey(0.0f, a, 0.0f, 2.0f * (b - a));
    curve.AddKey(1.0f, b, 0.0f, 0.0f);
    return curve;
}

// With v 2 and s 0.5, t 0.75 is halfway down and gives 1. An s of 1 holds v up to 1 and drops to 0
// there, because the zero key is added last. An s above 1 sorts behind the zero key, so the curve
// would reach 0 at 1 and climb back to v.
ParticleCurveFloat ParticleCurveFloat::FadeOut(float v, float s) noexcept
{
    ParticleCurveFloat curve;
    curve.AddKey(0.0f, v, 0.0f, 0.0f);
    curve.AddKey(s, v, 0.0f, 0.0f);
    curve.AddKey(1.0f, 0.0f, 0.0f, 0.0f);
    return curve;
}

// Expects p strictly between 0 and 1 for a full rise and fall. At p = 0 the curve answers 0 for t
// = 0 and starts from v just after; at p = 1 it climbs towards v and answers 0 at 1.
ParticleCurveFloat ParticleCurveFloat::PeakAt(float v, float p) noexcept
{
    ParticleCurveFloat curve;
    curve.AddKey(0.0f, 0.0f, 0.0f, 0.0f);
    curve.AddKey(p, v, 0.0f, 0.0f);
    curve.AddKey(1.0f, 0.0f, 0.0f, 0.0f);
    return curve;
}

Float2 ParticleCurveFloat2::Evaluate(float t) const noexcept
{
    int i = 0, j = 0;
    float u = 0.0f, d = 0.0f;
    if (!LocateSegment(keyCount, t, [this](int k) { return times[k]; }, i, j, u, d))
        return Float2(0.0f, 0.0f);
    if (i == j)
        return values[i];
    // Both components share u and d because they share the key times; only values and slopes
    // differ.
    return {Hermite(values[i].x, tangentsOut[i].x, values[j].x, tangentsIn[j].x, u, d),
            Hermite(values[i].y, tangentsOut[i].y, values[j].y, tangentsIn[j].y, u, d)};
}

bool ParticleCurveFloat2::AddKey(float time, Float2 value, Float2 tangentIn, Float2 tangentOut) noexcept
{
    const int slot = OpenSlot(
        keyCount, time, [this](int k) { return times[k]; },
        [this](int k) {
            // The four arrays have to move together: leaving one out would pair a key's time with
            // another key's value or slope.
            times[k + 1] = times[k];
            values[k + 1] = values[k];
            tangentsIn[k + 1] = tangentsIn[k];
            tangentsOut[k + 1] = tangentsOut[k];
        });
    if (slot < 0)
        return false;
    times[slot] = time;
    values[slot] = value;
    tangentsIn[slot] = tangentIn;
    tangentsOut[slot] = tangentOut;
    keyCount = ClampKeyCount(keyCount) + 1;
    return true;
}

ParticleCurveFloat2 ParticleCurveFloat2::Constant(Float2 v) noexcept
{
    ParticleCurveFloat2 curve;
    curve.AddKey(0.0f, v, Float2(), Float2());
    return curve;
}

// At t 0.25 the result is 0.15625 of the way from a to b, not 0.25; only the ends and the midpoint
// match a straight line.
ParticleCurveFloat2 ParticleCurveFloat2::Linear(Float2 a, Float2 b) noexcept
{
    ParticleCurveFloat2 curve;
    curve.AddKey(0.0f, a, Float2(), Float2());
    curve.AddKey(1.0f, b, Float2(), Float2());
    return curve;
}

Float4 ParticleCurveColor::Evaluate(float t) const noexcept
{
    int i = 0, j = 0;
    float u = 0.0f, d = 0.0f;
    if (!LocateSegment(keyCount, t, [this](int k) { return keys[k].time; }, i, j, u, d))
        return Float4(1.0f, 1.0f, 1.0f, 1.0f);
    const Float4 a = keys[i].color;
    if (i == j)
        return a;
    const Float4 b = keys[j].color;
    // No slopes here, so the segment length d goes unused. With keys in order u stays within 0 to
    // 1 and each channel stays between its two key values.
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u, a.w + (b.w - a.w) * u};
}

bool ParticleCurveColor::AddKey(float time, Float4 color) noexcept
{
    const int slot = OpenSlot(
        keyCount, time, [this](int k) { return keys[k].time; }, [this](int k) { keys[k + 1] = keys[k]; });
    if (slot < 0)
        return false;
    // Written only after OpenSlot has moved the later keys, since the slot may have held a live
    // key until then.
    keys[slot] = CurveKeyColor{time, color};
    keyCount = ClampKeyCount(keyCount) + 1;
    return true;
}

ParticleCurveColor ParticleCurveColor::Constant(Float4 v) noexcept
{
    ParticleCurveColor curve;
    curve.AddKey(0.0f, v);
    return curve;
}

ParticleCurveColor ParticleCurveColor::Linear(Float4 a, Float4 b) noexcept
{
    ParticleCurveColor curve;
    curve.AddKey(0.0f, a);
    curve.AddKey(1.0f, b);
    return curve;
}

// The last key repeats red, green and blue so that only alpha changes on the way to it. With alpha
// 0.8 and s 0.5, t 0.75 gives alpha 0.4.
ParticleCurveColor ParticleCurveColor::FadeAlpha(Float4 v, float s) noexcept
{
    ParticleCurveColor curve;
    curve.AddKey(0.0f, v);
    curve.AddKey(s, v);
    curve.AddKey(1.0f, Float4(v.x, v.y, v.z, 0.0f));
    return curve;
}

// --- serialized forms -------------------------------------------------------------------------

namespace {

void F32(ISerializer& s, const char* key, float& value) { core::KeyedScalar(s, key, value); }

// The same calls serve reading and writing, so the names and order of the entries are the stored
// form; changing either here changes what the reader expects too.
void Vector2(ISerializer& s, const char* key, Float2& v)
{
    s.Key(key);
    s.BeginObject();
    F32(s, "x", v.x);
    F32(s, "y", v.y);
    s.EndObject();
}

void Vector4(ISerializer& s, const char* key, Float4& v)
{
    s.Key(key);
    s.BeginObject();
    F32(s, "x", v.x);
    F32(s, "y", v.y);
    F32(s, "z", v.z);
    F32(s, "w", v.w);
    s.EndObject();
}

// "keyCount", then `keyAt(k)` inside one "key" object per live key. The writer stores the clamped
// count, so what it writes reads back the same; the reader clamps what it finds.
bool Finite(float v) noexcept { return std::isfinite(v); }
bool Finite(const Float2& v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y); }
bool Finite(const Float4& v) noexcept
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Reading: a key that is not finite fails the payload, since every evaluation of the curve would
// answer NaN (an effect that draws nothing, or draws everywhere) without a word.
template <typename KeyFinite>
void RefuseNonFiniteKeys(ISerializer& s, int32_t keyCount, KeyFinite keyFinite)
{
    // Has to run after CurveEntries, when the count is clamped and the live keys are filled.
    // Writing is not checked, so a curve with a NaN key is written and then refused on reading.
    if (s.Mode() != core::SerializeMode::Read || !s.IsPayloadOk())
        return;
    for (int32_t k = 0; k < ClampKeyCount(keyCount); ++k)
        if (!keyFinite(k))
        {
            // The refused values stay in the curve, so the caller has to look at the payload state
            // before using it. One bad key is enough to stop.
            s.FailPayload(core::ErrorCode::InvalidArgument);
            return;
        }
}

template <typename KeyAt>
void CurveEntries(ISerializer& s, int32_t& keyCount, KeyAt keyAt)
{
    // Works on a local copy, so writing never alters the curve's own keyCount, even when the
    // stored value is out of range.
    int32_t count = s.Mode() == core::SerializeMode::Write ? ClampKeyCount(keyCount) : keyCount;
    core::KeyedScalar(s, "keyCount", count);
    count = ClampKeyCount(count);
    // Stored before the keys are read. A payload count of 20 becomes 8, and the loop below reads 8
    // keys, so no count in the data can index past the slots.
    if (s.Mode() == core::SerializeMode::Read)
        keyCount = count;
    for (int32_t k = 0; k < count; ++k)
    {
        s.Key("key");
        s.BeginObject();
        keyAt(k);
        s.EndObject();
    }
}

} // namespace

void Serialize(ISerializer& s, RangeFloat& range)
{
    F32(s, "min", range.min);
    F32(s, "max", range.max);
}

void Serialize(ISerializer& s, RangeFloat2& range)
{
    Vector2(s, "min", range.min);
    Vector2(s, "max", range.max);
}

void Serialize(ISerializer& s, RangeColor& range)
{
    Vector4(s, "min", range.min);
    Vector4(s, "max", range.max);
}

void Serialize(ISerializer& s, ParticleCurveFloat& curve)
{
    CurveEntries(s, curve.keyCount, [&](int32_t k) {
        CurveKeyFloat& key = curve.keys[k];
        F32(s, "t", key.time);
        F32(s, "v", key.value);
        F32(s, "in", key.tangentIn);
        F32(s, "out", key.tangentOut);
    });
    RefuseNonFiniteKeys(s, curve.keyCount, [&](int32_t k) {
        const CurveKeyFloat& key = curve.keys[k];
        return Finite(key.time) && Finite(key.value) && Finite(key.tangentIn) && Finite(key.tangentOut);
    });
}

void Serialize(ISerializer& s, ParticleCurveFloat2& curve)
{
    // The parallel arrays are stored key by key, one object holding a time, a value and both
    // slopes, so the form matches ParticleCurveFloat with vectors in place of numbers.
    CurveEntries(s, curve.keyCount, [&](int32_t k) {
        F32(s, "t", curve.times[k]);
        Vector2(s, "v", curve.values[k]);
        Vector2(s, "in", curve.tangentsIn[k]);
        Vector2(s, "out", curve.tangentsOut[k]);
    });
    RefuseNonFiniteKeys(s, curve.keyCount, [&](int32_t k) {
        return Finite(curve.times[k]) && Finite(curve.values[k]) && Finite(curve.tangentsIn[k]) &&
               Finite(curve.tangentsOut[k]);
    });
}

void Serialize(ISerializer& s, ParticleCurveColor& curve)
{
    CurveEntries(s, curve.keyCount, [&](int32_t k) {
        CurveKeyColor& key = curve.keys[k];
        F32(s, "t", key.time);
        Vector4(s, "c", key.color);
    });
    RefuseNonFiniteKeys(s, curve.keyCount,
                        [&](int32_t k) { return Finite(curve.keys[k].time) && Finite(curve.keys[k].color); });
}

// --- reflection -------------------------------------------------------------------------------

namespace {

// The reflected "keyCount" of curve C: an i32 stored clamped, whether set as a Variant or as a
// script number, so no script can make a curve reach past its 8 slots.
template <typename C>
core::Status SetKeyCountClamped(core::Instance const& object, core::Variant const& value)
{
    // The type is tested before Data() is read as an int32_t; a Variant of another type is refused
    // and the curve keeps its count.
    if (!value.Is<int32_t>())
        return core::ErrorCode::InvalidArgument;
    // The object must be a C, as the cast does not check it. Raising the count makes the slots
    // above live with whatever they hold: going from 2 to 5 exposes slots 2 to 4 as they are.
    static_cast<C*>(object.Pointer())->keyCount = ClampKeyCount(*static_cast<const int32_t*>(value.Data()));
    return core::ErrorCode::Ok;
}

template <typename C>
void SetKeyCountNumberClamped(void* object, double value)
{
    // Compared as 64 bits and narrowed only once in range: 5000000000 gives 8, where narrowing it
    // first could produce any count.
    const int64_t wide = core::detail::TruncateToInt64(value);
    static_cast<C*>(object)->keyCount =
        wide < 0 ? 0 : (wide > kMaxCurveKeys ? kMaxCurveKeys : static_cast<int32_t>(wide));
}

// Installs a built curve record with its "keyCount" setters replaced by the clamping ones.
template <typename C>
void InstallCurve(core::TypeData& data)
{
    // The setters must be swapped before InstallRecord publishes the record, and the record
    // installed before it is registered. The curve callers therefore keep their TypeData static
    // but not const, and it outlives this call.
    for (core::PropertyInfo& property : data.properties)
    {
        if (std::strcmp(property.name, "keyCount") == 0)
        {
            property.set = &SetKeyCountClamped<C>;
            property.setNumber = &SetKeyCountNumberClamped<C>;
        }
    }
    core::detail::InstallRecord(core::detail::MutableTypeOf<C>(), data.info);
    RegisterParticleValueType<C>();
}

} // namespace

void RttiRegisterValue_RangeFloat()
{
    // call_once makes simultaneous callers wait until the first has finished, so the record is
    // registered whenever this function returns.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The variable is kept for the effect of building it; RegisterParticleValueType then finds
        // the record through TypeOf rather than through s_type.
        static const core::TypeData s_type = core::TypeBuilder<RangeFloat>("RangeFloat", kParticleReflectionNs)
                                                 .Property<&RangeFloat::min>("min")
                                                 .Property<&RangeFloat::max>("max")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<RangeFloat>();
    });
}

void RttiRegisterValue_RangeFloat2()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const core::TypeData s_type = core::TypeBuilder<RangeFloat2>("RangeFloat2", kParticleReflectionNs)
                                                 .Property<&RangeFloat2::min>("min")
                                                 .Property<&RangeFloat2::max>("max")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<RangeFloat2>();
    });
}

void RttiRegisterValue_RangeColor()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const core::TypeData s_type = core::TypeBuilder<RangeColor>("RangeColor", kParticleReflectionNs)
                                                 .Property<&RangeColor::min>("min")
                                                 .Property<&RangeColor::max>("max")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<RangeColor>();
    });
}

void RttiRegisterValue_CurveKeyFloat()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const core::TypeData s_type = core::TypeBuilder<CurveKeyFloat>("CurveKeyFloat", kParticleReflectionNs)
                                                 .Property<&CurveKeyFloat::time>("time")
                                                 .Property<&CurveKeyFloat::value>("value")
                                                 .Property<&CurveKeyFloat::tangentIn>("tangentIn")
                                                 .Property<&CurveKeyFloat::tangentOut>("tangentOut")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<CurveKeyFloat>();
    });
}

void RttiRegisterValue_CurveKeyColor()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const core::TypeData s_type = core::TypeBuilder<CurveKeyColor>("CurveKeyColor", kParticleReflectionNs)
                                                 .Property<&CurveKeyColor::time>("time")
                                                 .Property<&CurveKeyColor::color>("color")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<CurveKeyColor>();
    });
}

void RttiRegisterValue_ParticleCurveFloat()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The key type's record comes first because the "keys" array below has it as its element
        // type. The nested call uses its own once flag, so it cannot wait on this one.
        RttiRegisterValue_CurveKeyFloat();
        using C = ParticleCurveFloat;
        static core::TypeData s_type = core::TypeBuilder<C>("ParticleCurveFloat", kParticleReflectionNs)
                                           .BoundedArray<&C::keys, &C::keyCount>("keys")
                                           .Property<&C::keyCount>("keyCount")
                                           .Build();
        InstallCurve<C>(s_type);
    });
}

void RttiRegisterValue_ParticleCurveColor()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Same order as for the float curve: the element type of "keys" before the curve that
        // holds it.
        RttiRegisterValue_CurveKeyColor();
        using C = ParticleCurveColor;
        static core::TypeData s_type = core::TypeBuilder<C>("ParticleCurveColor", kParticleReflectionNs)
                                           .BoundedArray<&C::keys, &C::keyCount>("keys")
                                           .Property<&C::keyCount>("keyCount")
                                           .Build();
        InstallCurve<C>(s_type);
    });
}

void RttiRegisterValue_ParticleCurveFloat2()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = ParticleCurveFloat2;
        // All four arrays take their length from the one keyCount, so a change of it through
        // reflection resizes them together. There is no key struct to register first.
        static core::TypeData s_type = core::TypeBuilder<C>("ParticleCurveFloat2", kParticleReflectionNs)
                                           .BoundedArray<&C::times, &C::keyCount>("times")
                                           .BoundedArray<&C::values, &C::keyCount>("values")
                                           .BoundedArray<&C::tangentsIn, &C::keyCount>("tangentsIn")
                                           .BoundedArray<&C::tangentsOut, &C::keyCount>("tangentsOut")
                                           .Property<&C::keyCount>("keyCount")
                                           .Build();
        InstallCurve<C>(s_type);
    });
}

} // namespace foundation::particles
