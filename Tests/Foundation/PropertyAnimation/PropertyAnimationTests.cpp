/*
 * Checks how a property track turns keys into a value, and how a binding carries such a value into
 * a reflected object. Sample works from keys alone, while SampleMerged fills the channels without
 * keys from a current value. ResolveBinding turns a dotted path into a chain of property records,
 * which ReadBinding and WriteBinding then follow from an instance. Vectors, colors and rotations
 * are mostly compared as text through Str, so a failure prints the components. The small reflected
 * structs must be built by DerivedType or GuardedType before a path is resolved against them.
 */
#include "Foundation/PropertyAnimation/PropertyAnimation.h"

#include "Support/AnimatedTarget.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;
using namespace foundation::propertyanimation;
using core::Color;
using core::Float3;
using core::Quaternion;
using core::Variant;

// Reflected types live outside anonymous namespaces (their ids come from their spelled names).
namespace propertyanimation_test {

struct Base
{
    float shared = 0.0f;
    float baseOnly = 0.0f;
};

// Redeclares "shared" so that the name has two candidates, each with its own storage; the object
// then shows which one a write reached.
struct Derived : Base
{
    float shared = 0.0f;
};

// "locked" is a nested struct marked read-only; "fixed" a read-only leaf.
struct Guarded
{
    test::AnimatedInner locked;
    test::AnimatedInner open;
    float fixed = 0.0f;
};

// Base is built first because the builder of Derived takes its type info. The statics make this a
// one-time step, and the order of the Property calls fixes the indices the tests use: "shared" is
// 0 and "baseOnly" is 1 in Base.
const core::TypeInfo& DerivedType()
{
    static const core::TypeData s_base = core::TypeBuilder<Base>("Base", "rtti::test")
                                             .Property<&Base::shared>("shared")
                                             .Property<&Base::baseOnly>("baseOnly")
                                             .BuildInPlace();
    static const core::TypeData s_derived = core::TypeBuilder<Derived>("Derived", "rtti::test", core::TypeOf<Base>())
                                                .Property<&Derived::shared>("shared")
                                                .BuildInPlace();
    return core::TypeOf<Derived>();
}

const core::TypeInfo& GuardedType()
{
    // The result is dropped: the call is made for its effect, ahead of the nested AnimatedInner
    // members added below.
    test::AnimatedTargetType();
    static core::TypeData s_guarded = [] {
        core::TypeData data = core::TypeBuilder<Guarded>("Guarded", "rtti::test")
                                  .Nested<&Guarded::locked>("locked")
                                  .Nested<&Guarded::open>("open")
                                  .Property<&Guarded::fixed>("fixed", core::PropertyFlags::ReadOnly)
                                  .BuildInPlace();
        // The assignment replaces the whole flag set, so Nested has to be named again beside
        // ReadOnly or paths could no longer pass through. Index 0 is "locked", the first member
        // added.
        data.properties[0].flags = core::PropertyFlags::Nested | core::PropertyFlags::ReadOnly;
        return data;
    }();
    return core::TypeOf<Guarded>();
}

} // namespace propertyanimation_test

namespace {

namespace pt = propertyanimation_test;

// A wrong type is recorded as a failure and yields T{}, so the data is not read through a pointer
// of the wrong type and the test can go on.
template <typename T>
T As(const Variant& v)
{
    EXPECT_TRUE(v.Is<T>());
    return v.Is<T>() ? *static_cast<const T*>(v.Data()) : T{};
}

// std::to_string prints six decimals, so equal text means equal to about a millionth, not bit for
// bit.
std::string Str(Float3 v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}
std::string Str(Color v)
{
    return "(" + std::to_string(v.r) + ", " + std::to_string(v.g) + ", " + std::to_string(v.b) + ", " +
           std::to_string(v.a) + ")";
}
std::string Str(Quaternion v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ", " +
           std::to_string(v.w) + ")";
}

core::CurveKey Key(float time, float value, core::CurveInterpolation interp = core::CurveInterpolation::Linear)
{
    core::CurveKey key;
    key.time = time;
    key.value = value;
    key.interpolation = interp;
    return key;
}

PropertyTrack TrackOf(TrackValueKind kind)
{
    PropertyTrack track;
    track.kind = kind;
    return track;
}

// The instance is made from the target's address, so the target has to outlive it.
core::Instance InstanceOf(test::AnimatedTarget& target) { return core::Instance(&target, &test::AnimatedTargetType()); }

} // namespace

TEST(PropertyTrack, ChannelsWithoutKeysKeepWhatTheObjectHolds)
{
    PropertyTrack y = TrackOf(TrackValueKind::Float3);
    // Only y has keys. Halfway between 0 and 10 it gives 5, while x and z come from the current
    // value, or are zero in Sample, which is given none.
    y.channels[1].AddKey(Key(0.0f, 0.0f));
    y.channels[1].AddKey(Key(1.0f, 10.0f));
    EXPECT_EQ(Str(As<Float3>(y.SampleMerged(0.5f, Variant::From(Float3{1, 2, 3})))), Str(Float3{1, 5, 3}));
    EXPECT_EQ(Str(As<Float3>(y.Sample(0.5f))), Str(Float3{0, 5, 0}));
    // A current value of another type starts the merge from zero.
    EXPECT_EQ(Str(As<Float3>(y.SampleMerged(0.5f, Variant::From(2.0f)))), Str(Float3{0, 5, 0}));

    // For a color the merge's fallback is opaque black, alpha 1, unlike Sample, which leaves alpha
    // at 0 when there are no keys.
    const PropertyTrack color = TrackOf(TrackValueKind::Color);
    EXPECT_EQ(Str(As<Color>(color.SampleMerged(0.3f, Variant::From(7.0f)))), Str(Color{0, 0, 0, 1}));
    EXPECT_EQ(Str(As<Color>(color.SampleMerged(0.3f, Variant::From(Color{0.2f, 0.4f, 0.6f, 0.8f})))),
              Str(Color{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(Str(As<Color>(color.Sample(0.3f))), Str(Color{0, 0, 0, 0}));

    const PropertyTrack rotation = TrackOf(TrackValueKind::Quaternion);
    // Without keys a rotation falls back to identity, not to four zeros, which would not be a
    // rotation.
    EXPECT_EQ(Str(As<Quaternion>(rotation.Sample(0.3f))), Str(Quaternion::Identity));
    const Quaternion held = Quaternion::FromAxisAngle({0, 1, 0}, 0.7f);
    EXPECT_EQ(Str(As<Quaternion>(rotation.SampleMerged(0.3f, Variant::From(held)))), Str(held));

    PropertyTrack scalar = TrackOf(TrackValueKind::Float);
    EXPECT_EQ(As<float>(scalar.SampleMerged(0.0f, Variant::From(4.0f))), 4.0f);
    // Once the one channel has a key, the current 4 no longer shows in the result.
    scalar.channels[0].AddKey(Key(0.0f, 2.0f));
    EXPECT_EQ(As<float>(scalar.SampleMerged(0.0f, Variant::From(4.0f))), 2.0f);
}

TEST(PropertyTrack, AKindOutsideTheFourSamplesNothingAndHandsCurrentBack)
{
    // The cast makes a kind with no enumerator. Channel 0 does hold a key of value 3, yet the
    // merge has to give back the current 9.
    PropertyTrack odd = TrackOf(TrackValueKind(7));
    odd.channels[0].AddKey(Key(0.0f, 3.0f));
    EXPECT_TRUE(odd.Sample(0.0f).IsEmpty());
    EXPECT_EQ(As<float>(odd.SampleMerged(0.0f, Variant::From(9.0f))), 9.0f);
    EXPECT_EQ(odd.Duration(), 0.0f);
}

TEST(PropertyTrack, QuaternionKeysTakeTheShorterArcAndResolveNearTimesToTheLaterKey)
{
    const Quaternion q = Quaternion::FromAxisAngle({0, 0, 1}, 0.8f);
    PropertyTrack same = TrackOf(TrackValueKind::Quaternion);
    same.quatKeys.PushBack({0.0f, q});
    // q and its negation are the same rotation. Blending the raw components halfway would cancel
    // to zero; taking the shorter arc flips one sign, so the midpoint stays at q.
    same.quatKeys.PushBack({1.0f, {-q.x, -q.y, -q.z, -q.w}});
    const Quaternion mid = same.SampleQuat(0.5f);
    EXPECT_NEAR(mid.x, q.x, 1e-6f);
    EXPECT_NEAR(mid.y, q.y, 1e-6f);
    EXPECT_NEAR(mid.z, q.z, 1e-6f);
    EXPECT_NEAR(mid.w, q.w, 1e-6f);

    const Quaternion a = Quaternion::Identity;
    const Quaternion b = Quaternion::FromAxisAngle({1, 0, 0}, 1.0f);
    PropertyTrack close = TrackOf(TrackValueKind::Quaternion);
    close.quatKeys.PushBack({1.0f, a});
    // These two keys are about half a microsecond apart. A time between them gives the later key
    // as it stands, so no division by a tiny span is needed.
    close.quatKeys.PushBack({1.0000005f, b});
    close.quatKeys.PushBack({3.0f, a});
    EXPECT_EQ(Str(close.SampleQuat(1.0000002f)), Str(b));
    // The ends hold outside the keys; between far keys the rotation is spherical.
    EXPECT_EQ(Str(close.SampleQuat(0.0f)), Str(a));
    EXPECT_EQ(Str(close.SampleQuat(9.0f)), Str(a));
    // Halfway from b at 1 s back to identity at 3 s leaves 0.5 rad about x. A quaternion stores
    // the half angle, hence sin and cos of 0.25.
    const Quaternion half = close.SampleQuat(2.0000002f);
    EXPECT_NEAR(half.x, std::sin(0.25f), 1e-5f);
    EXPECT_NEAR(half.w, std::cos(0.25f), 1e-5f);
}

TEST(PropertyTrack, DurationIsTheLastKeyNeverBelowZero)
{
    struct Row
    {
        const char* what;
        PropertyTrack track;
        float expected;
    };
    // The last row also gets a key at 8 s on channel 3, which Float3 does not use, so its duration
    // stays 1. The first row's lone key lies before zero, and the result is held at 0.
    Row rows[] = {{"float key at -1 s", TrackOf(TrackValueKind::Float), 0.0f},
                  {"quaternion keys to 2.5 s", TrackOf(TrackValueKind::Quaternion), 2.5f},
                  {"color alpha to 4 s", TrackOf(TrackValueKind::Color), 4.0f},
                  {"float3 key on an unused channel", TrackOf(TrackValueKind::Float3), 1.0f}};
    rows[0].track.channels[0].AddKey(Key(-1.0f, 1.0f));
    rows[1].track.quatKeys.PushBack({0.5f, Quaternion::Identity});
    rows[1].track.quatKeys.PushBack({2.5f, Quaternion::Identity});
    rows[2].track.channels[3].AddKey(Key(4.0f, 1.0f));
    rows[3].track.channels[0].AddKey(Key(1.0f, 1.0f));
    rows[3].track.channels[3].AddKey(Key(8.0f, 1.0f));
    for (const Row& row : rows)
        EXPECT_EQ(row.track.Duration(), row.expected) << row.what;

    PropertyAnimationClip clip;
    clip.duration = 9.0f;
    // The result comes from the tracks, not from the stored duration of 9: with no tracks it is 0.
    EXPECT_EQ(clip.ComputeDuration(), 0.0f);
    // The tracks are moved out, so the rows must not be read for their tracks after this loop.
    for (Row& row : rows)
        clip.tracks.PushBack(static_cast<PropertyTrack&&>(row.track));
    EXPECT_EQ(clip.ComputeDuration(), 4.0f);
    // ComputeDuration returns the longest track's 4 s and leaves the stored field as it was.
    EXPECT_EQ(clip.duration, 9.0f);
}

TEST(PropertyBinding, ResolvesDottedPathsThroughNestedPropertiesOnly)
{
    const core::TypeInfo& target = test::AnimatedTargetType();
    // "chain" is the number of properties the path passes through; 0 stands for a path that must
    // not resolve.
    struct Row
    {
        const char* path;
        uint64_t chain;
    };
    // "position" is a leaf, so "position.x" has nothing to step into, while "inner" alone is a
    // valid path of one step. Empty segments and a change of letter case make the whole path fail,
    // with no partial chain left behind.
    const Row rows[] = {{"inner.weight", 2}, {"inner.offset", 2}, {"position", 1}, {"tint", 1},
                        {"position.x", 0},   {"inner", 1},        {".inner.weight", 0},
                        {"inner.weight.", 0}, {"inner..weight", 0}, {"Inner.weight", 0},
                        {"inner.Weight", 0}, {"", 0},             {"missing", 0},
                        {"inner.offset.y", 0}};
    for (const Row& row : rows)
    {
        const PropertyBinding binding = ResolveBinding(target, core::StringView(reinterpret_cast<const char8_t*>(row.path)));
        EXPECT_EQ(binding.chain.Size(), row.chain) << row.path;
        EXPECT_EQ(binding.IsResolved(), row.chain != 0) << row.path;
    }
    const PropertyBinding nested = ResolveBinding(target, u8"inner.weight");
    ASSERT_EQ(nested.chain.Size(), 2u);
    EXPECT_STREQ(nested.chain[0]->name, "inner");
    EXPECT_STREQ(nested.chain[1]->name, "weight");
}

TEST(PropertyBinding, LooksUpBasesAfterTheTypesOwnProperties)
{
    const core::TypeInfo& derived = pt::DerivedType();
    const PropertyBinding inherited = ResolveBinding(derived, u8"baseOnly");
    ASSERT_TRUE(inherited.IsResolved());
    // Compared by address: the chain points at the property records held by the type itself, so an
    // inherited property comes from Base's own table.
    EXPECT_EQ(inherited.chain[0], &core::TypeOf<pt::Base>().properties[1]);
    const PropertyBinding own = ResolveBinding(derived, u8"shared");
    ASSERT_TRUE(own.IsResolved());
    EXPECT_EQ(own.chain[0], &derived.properties[0]);

    pt::Derived object;
    const core::Instance instance(&object, &derived);
    EXPECT_TRUE(WriteBinding(own, instance, Variant::From(3.0f)).IsOk());
    EXPECT_TRUE(WriteBinding(inherited, instance, Variant::From(4.0f)).IsOk());
    // The write through "shared" must land in the field of Derived and leave the hidden one in
    // Base at 0. The inherited write starts from the same Derived instance.
    EXPECT_EQ(object.shared, 3.0f);
    EXPECT_EQ(object.Base::shared, 0.0f);
    EXPECT_EQ(object.baseOnly, 4.0f);
}

TEST(PropertyBinding, ReadsAndWritesTheLeafInPlace)
{
    test::AnimatedTarget target;
    // Set beforehand so that a write to weight that spilled into its neighbour would show.
    target.inner.offset = {1, 2, 3};
    const PropertyBinding weight = ResolveBinding(test::AnimatedTargetType(), u8"inner.weight");
    EXPECT_TRUE(WriteBinding(weight, InstanceOf(target), Variant::From(0.25f)).IsOk());
    EXPECT_EQ(target.inner.weight, 0.25f);
    EXPECT_EQ(Str(target.inner.offset), Str(Float3{1, 2, 3}));
    EXPECT_EQ(As<float>(ReadBinding(weight, InstanceOf(target))), 0.25f);

    // The animator's order: read, merge, write.
    PropertyTrack y = TrackOf(TrackValueKind::Float3);
    y.channels[1].AddKey(Key(0.0f, 6.0f));
    const PropertyBinding offset = ResolveBinding(test::AnimatedTargetType(), u8"inner.offset");
    // Only y has a key, so the merge keeps 1 and 3 from the object and replaces 2 with 6. Writing
    // a plain Sample here would have zeroed x and z.
    const Variant merged = y.SampleMerged(0.0f, ReadBinding(offset, InstanceOf(target)));
    EXPECT_TRUE(WriteBinding(offset, InstanceOf(target), merged).IsOk());
    EXPECT_EQ(Str(target.inner.offset), Str(Float3{1, 6, 3}));

    // A value of the wrong type is refused before the field is touched: the next check still finds
    // 0.25.
    EXPECT_EQ(WriteBinding(weight, InstanceOf(target), Variant::From(Float3{})).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(target.inner.weight, 0.25f);
    EXPECT_EQ(WriteBinding(weight, core::Instance(), Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(ReadBinding(weight, core::Instance()).IsEmpty());
    const PropertyBinding unresolved = ResolveBinding(test::AnimatedTargetType(), u8"position.x");
    EXPECT_EQ(WriteBinding(unresolved, InstanceOf(target), Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(ReadBinding(unresolved, InstanceOf(target)).IsEmpty());
}

TEST(PropertyBinding, AReadOnlyPropertyAnywhereOnThePathRefusesTheWrite)
{
    const core::TypeInfo& guarded = pt::GuardedType();
    pt::Guarded object;
    object.locked.weight = 1.0f;
    object.fixed = 2.0f;
    const core::Instance instance(&object, &guarded);
    struct Row
    {
        const char8_t* path;
        core::ErrorCode expected;
    };
    // "open.weight" and "locked.weight" end in the same leaf property, so the refusal of the
    // latter comes from the first step of its chain.
    const Row rows[] = {{u8"fixed", core::ErrorCode::NotSupported},
                        {u8"locked.weight", core::ErrorCode::NotSupported},
                        {u8"open.weight", core::ErrorCode::Ok}};
    for (const Row& row : rows)
    {
        const PropertyBinding binding = ResolveBinding(guarded, row.path);
        ASSERT_TRUE(binding.IsResolved());
        EXPECT_EQ(WriteBinding(binding, instance, Variant::From(9.0f)).Code(), row.expected)
            << reinterpret_cast<const char*>(row.path);
    }
    // A refused write leaves the old values in place; only the open path took the 9.
    EXPECT_EQ(object.fixed, 2.0f);
    EXPECT_EQ(object.locked.weight, 1.0f);
    EXPECT_EQ(object.open.weight, 9.0f);
    // Reading stays open: read-only guards writes only.
    EXPECT_EQ(As<float>(ReadBinding(ResolveBinding(guarded, u8"locked.weight"), instance)), 1.0f);
}
