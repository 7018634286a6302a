// The property animator's scene system on plain scenes: the clock in each loop mode, track
// binding to a component property and to the local transform, its warnings, and the frozen clock
// of an inactive entity.
#include "Engine/Animation/PropertyAnimator.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fpa = foundation::propertyanimation;
using engine::animation::PropertyAnimatorComponent;
using engine::animation::PropertyAnimatorComponentManager;
using engine::animation::PropertyLoopMode;
using engine::render::LightComponent;
using engine::render::LightComponentManager;

namespace {

// Checks how an animator's clock advances and how the sampled tracks reach a light or the entity's
// local transform. The clock cases call Advance directly on a bare component; the other tests
// build an AnimatorScene, push tracks into its shared clip, step the scene with Update and read
// the result back. Tracks have to be in the clip before the first Update, because that is when the
// bindings are made. The tracks built here are straight ramps, so each expected value is the start
// plus the elapsed fraction of the range.
fpa::PropertyTrack LinearTrack(const char8_t* component, const char8_t* path, fpa::TrackValueKind kind, int channel,
                               float from, float to, float duration)
{
    fpa::PropertyTrack track;
    track.component = core::String(component);
    track.path = core::String(path);
    track.kind = kind;
    // Quaternion keys live in quatKeys instead of the float channels, so this kind gets one
    // identity key at time 0 and the channel, range and duration go unused.
    if (kind == fpa::TrackValueKind::Quaternion)
    {
        track.quatKeys.PushBack(fpa::QuatKey{0.0f, core::Quaternion()});
        return track;
    }
    core::CurveKey a;
    a.value = from;
    a.interpolation = core::CurveInterpolation::Linear;
    // Copying a gives both keys Linear interpolation. A ramp from 0 to 10 over 2 seconds therefore
    // reads 2.5 at 0.5, which is the arithmetic the expectations rely on.
    core::CurveKey b = a;
    b.time = duration;
    b.value = to;
    track.channels[channel].AddKey(a);
    track.channels[channel].AddKey(b);
    return track;
}

// One scene with lights and animators, one entity carrying both.
struct AnimatorScene
{
    // Members initialise in declaration order, so the scene has to stay first: both AddSystem
    // calls and CreateEntity run on it.
    fs::Scene scene{core::DefaultAllocator(), u8"animators"};
    LightComponentManager* lights = scene.AddSystem<LightComponentManager>();
    PropertyAnimatorComponentManager* animators = scene.AddSystem<PropertyAnimatorComponentManager>();
    fs::EntityHandle lamp = scene.CreateEntity(u8"lamp");
    core::RefPtr<fpa::PropertyAnimationClipResource> product =
        core::MakeRef<fpa::PropertyAnimationClipResource>(core::DefaultAllocator());

    // The animator refers to the same product the test holds, so tracks pushed into product->clip
    // after construction are seen by the first Update. Intensity starts at 0 to make a written
    // value stand out.
    AnimatorScene(float duration, PropertyLoopMode mode)
    {
        product->clip.duration = duration;
        lights->Add(lamp)->intensity = 0.0f;
        PropertyAnimatorComponent& a = *animators->Add(lamp);
        a.clip = foundation::resource::Ref<fpa::PropertyAnimationClipResource>(product);
        a.loopMode = mode;
    }
    // Looks the component up again on each call, so a test holds no reference across an Update or
    // a record read.
    PropertyAnimatorComponent& Animator() { return *animators->Get(lamp); }
    float Intensity() { return lights->Get(lamp)->intensity; }
};

} // namespace

// The clock in each loop mode, driven through Advance as every frame is.
TEST(PropertyAnimatorManager, ClockInEachLoopMode)
{
    // The inputs are speed to dt, plus the number of Advance calls; time, directionAfter and
    // playingAfter are the state expected after the last call.
    struct Case
    {
        const char* name;
        PropertyLoopMode mode;
        float speed, start;
        int8_t direction;
        float duration, dt;
        int steps;
        float time;
        int8_t directionAfter;
        bool playingAfter;
    };
    // Worked from the rows: Loop backwards goes 0.25 - 0.5 = -0.25 and wraps to 0.75. Ping-pong
    // goes 0.75 + 0.5 = 1.25, reflects to 0.75 with direction -1, and a second step of 0.5 lands
    // on 0.25. The first row reaches 2 on its fourth step, and the fifth must leave it there.
    const Case cases[] = {
        {"once past the end holds the end", PropertyLoopMode::Once, 1, 0, 1, 2, 0.5f, 5, 2, 1, false},
        {"once backwards stops at 0", PropertyLoopMode::Once, -1, 0.25f, 1, 1, 0.5f, 1, 0, 1, false},
        {"loop backwards wraps", PropertyLoopMode::Loop, -1, 0.25f, 1, 1, 0.5f, 1, 0.75f, 1, true},
        {"ping-pong reflects at the end", PropertyLoopMode::PingPong, 1, 0.75f, 1, 1, 0.5f, 1, 0.75f, -1, true},
        {"ping-pong then travels back", PropertyLoopMode::PingPong, 1, 0.75f, 1, 1, 0.5f, 2, 0.25f, -1, true},
        {"ping-pong reflects at 0", PropertyLoopMode::PingPong, 1, 0.25f, -1, 1, 0.5f, 1, 0.25f, 1, true},
        {"infinite step keeps the clock", PropertyLoopMode::Loop, std::numeric_limits<float>::infinity(), 0.5f, 1, 1,
         0.1f, 1, 0.5f, 1, true},
        {"NaN step keeps the clock", PropertyLoopMode::PingPong, 1, 0.5f, 1, 1,
         std::numeric_limits<float>::quiet_NaN(), 1, 0.5f, 1, true},
        {"damaged mode neither wraps nor clamps", static_cast<PropertyLoopMode>(7), 1, 0.5f, 1, 1, 1.0f, 1, 1.5f, 1,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PropertyAnimatorComponent a;
        a.loopMode = c.mode;
        a.speed = c.speed;
        a.resume();
        // The start time and direction are set after resume, so Advance begins from exactly the
        // values in the row.
        a.setTime(c.start);
        a.direction = c.direction;
        float sample = 0;
        for (int i = 0; i < c.steps; ++i)
            sample = PropertyAnimatorComponentManager::Advance(a, c.duration, c.dt);
        EXPECT_FLOAT_EQ(a.currentTime(), c.time);
        // The returned sample time has to agree with the stored clock, also when the step was
        // rejected as non-finite.
        EXPECT_FLOAT_EQ(sample, c.time);
        EXPECT_EQ(a.direction, c.directionAfter);
        EXPECT_EQ(a.isPlaying(), c.playingAfter);
    }
    // Seeks far past a ping-pong clip come back inside it on the next frame and stay there.
    for (const float seek : {1e6f, -1e6f, 1e30f, 12.25f})
    {
        // Around 1e6 neighbouring floats are 0.0625 apart, so adding 1/60 would be rounded away.
        // The clock can move on from such a seek only if it is folded back into the clip.
        SCOPED_TRACE(seek);
        PropertyAnimatorComponent a;
        a.loopMode = PropertyLoopMode::PingPong;
        a.resume();
        a.setTime(seek);
        int outside = 0;
        for (int i = 0; i < 600; ++i)
        {
            const float sample = PropertyAnimatorComponentManager::Advance(a, 1.0f, 1.0f / 60.0f);
            // Negating the range test counts a NaN sample as outside too; two separate comparisons
            // against 0 and 1 would let it through.
            outside += !(sample >= 0.0f && sample <= 1.0f);
            // The first frame is also checked by itself, since it does the folding, and a failure
            // prints the sample.
            if (i == 0)
            {
                EXPECT_TRUE(sample >= 0.0f && sample <= 1.0f) << sample;
            }
        }
        EXPECT_EQ(outside, 0);
    }
    // 12.25 + 0.25 is 12.5 on the unfolded clock: 0.5 on the way up, as reflecting end by end gives.
    PropertyAnimatorComponent far;
    far.loopMode = PropertyLoopMode::PingPong;
    far.resume();
    far.setTime(12.25f);
    EXPECT_FLOAT_EQ(PropertyAnimatorComponentManager::Advance(far, 1.0f, 0.25f), 0.5f);
    EXPECT_EQ(far.direction, 1);
    // A round trip takes 2 seconds here, so 13.25 + 0.25 = 13.5 lies 1.5 into its trip: 2 - 1.5 =
    // 0.5 on the way down. The sample equals the previous one, and the direction alone tells the
    // two apart.
    far.setTime(13.25f);
    EXPECT_FLOAT_EQ(PropertyAnimatorComponentManager::Advance(far, 1.0f, 0.25f), 0.5f);
    EXPECT_EQ(far.direction, -1);

    PropertyAnimatorComponent zero;
    zero.setTime(0.5f);
    // With no duration there is nothing to wrap or clamp against, so the sample is 0 while the
    // stored clock keeps its 0.5.
    EXPECT_EQ(PropertyAnimatorComponentManager::Advance(zero, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(zero.currentTime(), 0.5f);
}

TEST(PropertyAnimatorManager, ComponentTrackPlaysOnceAndHoldsItsEnd)
{
    AnimatorScene s(2.0f, PropertyLoopMode::Once);
    s.product->clip.tracks.PushBack(
        LinearTrack(u8"LightComponent", u8"intensity", fpa::TrackValueKind::Float, 0, 0.0f, 10.0f, 2.0f));
    s.scene.Update(0.5f);
    EXPECT_TRUE(s.Animator().isPlaying()) << "autoplay starts on the first frame the clip is there";
    EXPECT_FLOAT_EQ(s.Intensity(), 2.5f);
    // Four more steps bring the total to 2.5 seconds, past the 2 second clip, so the clock must
    // clamp to 2 and playback end with the last key's value written.
    for (int i = 0; i < 4; ++i)
        s.scene.Update(0.5f);
    EXPECT_FALSE(s.Animator().isPlaying());
    EXPECT_FLOAT_EQ(s.Animator().currentTime(), 2.0f);
    EXPECT_FLOAT_EQ(s.Intensity(), 10.0f);

    // stop then resume restarts at 0; an inactive entity freezes the clock.
    s.Animator().stop();
    s.Animator().resume();
    s.scene.SetActive(s.lamp, false);
    s.scene.Update(0.5f);
    EXPECT_EQ(s.Animator().currentTime(), 0.0f);
    s.scene.SetActive(s.lamp, true);
    s.scene.Update(0.5f);
    EXPECT_FLOAT_EQ(s.Intensity(), 2.5f);

    // A non-finite speed leaves the clock finite and the track still written.
    s.Animator().speed = std::numeric_limits<float>::infinity();
    // The sentinel -1 proves that the track is written again this frame; without it the 2.5 left
    // by the previous Update would pass unnoticed.
    s.lights->Get(s.lamp)->intensity = -1.0f;
    s.scene.Update(0.5f);
    EXPECT_FLOAT_EQ(s.Animator().currentTime(), 0.5f);
    EXPECT_FLOAT_EQ(s.Intensity(), 2.5f);
}

TEST(PropertyAnimatorManager, TransformTracksApplyInOrderAndKeepUnkeyedChannels)
{
    AnimatorScene s(1.0f, PropertyLoopMode::Loop);
    core::Transform start;
    // Non-zero x and z show whether a track keyed on y alone overwrites its neighbours.
    start.position = core::Float3(3.0f, 0.0f, 5.0f);
    s.scene.SetLocalTransform(s.lamp, start);
    s.product->clip.tracks.PushBack(
        LinearTrack(u8"Transform", u8"position", fpa::TrackValueKind::Float3, 1, 0.0f, 4.0f, 1.0f));
    s.product->clip.tracks.PushBack(
        LinearTrack(u8"Transform", u8"scale", fpa::TrackValueKind::Float3, 0, 1.0f, 3.0f, 1.0f));
    s.scene.Update(0.5f);
    // Halfway through, y is 0 to 4 at 0.5 = 2 and scale x is 1 to 3 at 0.5 = 2. Were the scale
    // track to start from the transform as it was before the frame, writing it back would reset y
    // to 0.
    const core::Transform local = s.scene.GetLocalTransform(s.lamp);
    EXPECT_EQ(local.position, core::Float3(3.0f, 2.0f, 5.0f)) << "only y is keyed";
    EXPECT_FLOAT_EQ(local.scale.x, 2.0f) << "the second track read the first one's result";
    EXPECT_EQ(local.position.y, 2.0f);
}

// Each warning once per newly bound product, escaped; the fitting tracks still play.
TEST(PropertyAnimatorManager, TracksThatDoNotFitAreDisabledWithOneWarningEach)
{
    AnimatorScene s(1.0f, PropertyLoopMode::Loop);
    // The first four tracks each fail in their own way: an unknown transform property, a component
    // name in the wrong case, an unknown component property, and a Float track on a property of
    // another type. The fifth fits.
    auto& tracks = s.product->clip.tracks;
    tracks.PushBack(LinearTrack(u8"Transform", u8"x\n[Error] fake", fpa::TrackValueKind::Float, 0, 0, 1, 1));
    tracks.PushBack(LinearTrack(u8"transform", u8"position", fpa::TrackValueKind::Float3, 0, 0, 1, 1));
    tracks.PushBack(LinearTrack(u8"LightComponent", u8"nothing", fpa::TrackValueKind::Float, 0, 0, 1, 1));
    tracks.PushBack(LinearTrack(u8"LightComponent", u8"color", fpa::TrackValueKind::Float, 0, 0, 1, 1));
    tracks.PushBack(LinearTrack(u8"LightComponent", u8"intensity", fpa::TrackValueKind::Float, 0, 0, 8, 1));
    // The recorder has to exist before the first Update, which binds the tracks and logs. The
    // second Update shows that the warnings are not repeated.
    test::LogRecorder log;
    s.scene.Update(0.5f);
    s.scene.Update(0.25f);
    std::vector<std::string> warnings;
    for (const auto& e : log.entries)
        if (e.category == "PropertyAnimation")
        {
            EXPECT_EQ(e.level, core::LogLevel::Warning);
            warnings.push_back(e.message);
        }
    // An assertion rather than an expectation, because the lines below index the vector.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
    // The message is matched in two pieces around the escaped part, so the test does not depend on
    // how the newline is spelled.
    EXPECT_NE(warnings[0].find("track property 'Transform.x"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("' not found - disabled"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[1], "track targets unknown component type 'transform' - disabled");
    EXPECT_EQ(warnings[2], "track property 'nothing' not found on 'LightComponent' - disabled");
    EXPECT_EQ(warnings[3], "track 'LightComponent.color' kind does not match the property type - disabled");
    // The clock stands at 0.5 + 0.25 = 0.75, and 0.75 of 8 is 6.
    EXPECT_FLOAT_EQ(s.Intensity(), 6.0f);
    // Disabled tracks keep their slot, so a binding and its track share an index and the fitting
    // track is still found at 4.
    ASSERT_EQ(s.Animator().bindings.Size(), 5u);
    EXPECT_TRUE(s.Animator().bindings[0].transform);
    EXPECT_EQ(s.Animator().bindings[4].manager, s.lights);

    // A clip with more tracks than bindings (refilled in place) processes the smaller number.
    tracks.PushBack(LinearTrack(u8"LightComponent", u8"range", fpa::TrackValueKind::Float, 0, 50, 50, 1));
    s.scene.Update(0.25f);
    EXPECT_FLOAT_EQ(s.lights->Get(s.lamp)->range, 10.0f);
}

// A zero-length clip samples at 0 every frame and never stops a Once animator.
TEST(PropertyAnimatorManager, ZeroDurationSamplesAtZeroAndNeverStops)
{
    AnimatorScene s(0.0f, PropertyLoopMode::Once);
    // The value at the first key is 7; reaching any later time would read above it.
    s.product->clip.tracks.PushBack(
        LinearTrack(u8"LightComponent", u8"intensity", fpa::TrackValueKind::Float, 0, 7.0f, 9.0f, 1.0f));
    for (int i = 0; i < 3; ++i)
        s.scene.Update(0.5f);
    EXPECT_TRUE(s.Animator().isPlaying());
    EXPECT_EQ(s.Animator().currentTime(), 0.0f);
    EXPECT_FLOAT_EQ(s.Intensity(), 7.0f);
}

// A record naming another clip drops the binding; the new product rebuilds the bindings and
// autoplay restarts from 0.
TEST(PropertyAnimatorManager, ARecordWithAnotherClipRebindsOnceTheNewClipIsThere)
{
    AnimatorScene s(1.0f, PropertyLoopMode::Loop);
    s.product->clip.tracks.PushBack(
        LinearTrack(u8"LightComponent", u8"intensity", fpa::TrackValueKind::Float, 0, 0.0f, 4.0f, 1.0f));
    s.scene.Update(0.5f);
    EXPECT_FLOAT_EQ(s.Intensity(), 2.0f);

    PropertyAnimatorComponent record;
    record.clip = foundation::resource::Ref<fpa::PropertyAnimationClipResource>(core::Guid(0x9e9e, 7));
    // Builds the bytes that ReadComponent takes: a versioned payload whose scope is popped once
    // the fields are written.
    const std::string bytes = render_test::WriteWith(true, [&](core::ISerializer& w) {
        core::BeginVersionedPayload(w, core::TypeOf<PropertyAnimatorComponent>());
        Serialize(w, record);
        w.PopVersionScope();
    });
    EXPECT_EQ(render_test::ReadWith(bytes, true, [&](core::ISerializer& r) { s.animators->ReadComponent(r, s.lamp); }),
              core::ErrorCode::Ok);
    // The record names its clip by id and no product stands behind that id, so the reference
    // resolves to null.
    EXPECT_EQ(s.Animator().clip.Get(), nullptr);
    s.scene.Update(0.25f);
    EXPECT_FLOAT_EQ(s.Intensity(), 2.0f) << "idle while the new clip is not there";

    core::RefPtr<fpa::PropertyAnimationClipResource> next =
        core::MakeRef<fpa::PropertyAnimationClipResource>(core::DefaultAllocator());
    next->clip.duration = 2.0f;
    // The new track drives range instead of intensity, so a value there can come from the rebuilt
    // bindings alone.
    next->clip.tracks.PushBack(
        LinearTrack(u8"LightComponent", u8"range", fpa::TrackValueKind::Float, 0, 0.0f, 20.0f, 2.0f));
    // Hands the product to the reference directly, standing in for the clip becoming available.
    s.Animator().clip.SetDirect(next);
    s.scene.Update(0.5f);
    EXPECT_EQ(s.Animator().boundClip, next.Get());
    ASSERT_EQ(s.Animator().bindings.Size(), 1u);
    // A clock carried over from the old clip would read 0.5 + 0.5 = 1; the restarted one reads
    // 0.5, and a quarter of the 2 second ramp to 20 gives 5.
    EXPECT_FLOAT_EQ(s.Animator().currentTime(), 0.5f) << "restarted from 0";
    EXPECT_FLOAT_EQ(s.lights->Get(s.lamp)->range, 5.0f);
}
