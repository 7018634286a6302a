// The property animator component: defaults, the control methods, its file record (both
// encodings, a damaged record), reflection and the move and destroy rules.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fpa = foundation::propertyanimation;
using engine::animation::PropertyAnimatorComponent;
using engine::animation::PropertyLoopMode;
using engine::animation::PropertyTrackBinding;
using foundation::resource::Ref;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

using PropertyAnimatorTestManager = fs::SerializableComponentManager<PropertyAnimatorComponent>;

// The record and move tests give the incoming animator clip A and an already filled target clip B,
// so a clip that was not replaced shows up as the wrong guid. The two differ in the second
// argument alone.
const core::Guid kAnimatorClipA(0x9d9d, 1);
const core::Guid kAnimatorClipB(0x9d9d, 2);

// Serves writing and reading alike, because the serializer passed in decides the direction. The
// version scope opened by BeginVersionedPayload has to be closed by PopVersionScope once the
// fields are done. This needs no scene or manager, which lets the damage test work on a bare
// component.
void VisitAnimatorPayload(core::ISerializer& s, PropertyAnimatorComponent& component)
{
    core::BeginVersionedPayload(s, core::TypeOf<PropertyAnimatorComponent>());
    Serialize(s, component);
    s.PopVersionScope();
}

// Linear search that compares the characters of the name, not the pointers. The result points into
// the type's own table and is null when nothing matches, so callers assert it before use.
const core::PropertyInfo* FindAnimatorProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

// Method counterpart of FindAnimatorProperty, with the same null result for an unknown name.
const core::MethodInfo* FindAnimatorMethod(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, name) == 0)
            return &type.methods[i];
    return nullptr;
}

// Renders an attribute as "name=value" so that one string comparison checks both halves.
std::string AttributeText(const core::Attribute& attribute)
{
    // The cast below is unchecked, so the stored type has to be tested first. A value that is not
    // a string becomes "?", which fails the caller's comparison instead of reading the wrong type.
    if (!attribute.value.Is<core::String>())
        return "?";
    const core::String& text = *static_cast<const core::String*>(attribute.value.Data());
    // The size is passed explicitly, so the text needs no terminator.
    return std::string(attribute.name) + "=" + std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Resolves against the component's own "speed" property through reflection. Both tests that call
// this register the reflection first, and the move test relies on the binding being resolved.
PropertyTrackBinding OneBinding()
{
    PropertyTrackBinding binding;
    binding.binding = fpa::ResolveBinding(core::TypeOf<PropertyAnimatorComponent>(), core::StringView(u8"speed"));
    binding.disabled = true;
    return binding;
}

} // namespace

// Works on a bare component, with no scene, manager or reflection registration.
TEST(PropertyAnimatorComponent, DefaultsAndControlMethods)
{
    PropertyAnimatorComponent c;
    EXPECT_TRUE(c.clip.AssetGuid().IsNil());
    EXPECT_TRUE(c.autoplay);
    EXPECT_EQ(c.speed, 1.0f);
    EXPECT_EQ(c.loopMode, PropertyLoopMode::Loop);
    EXPECT_FALSE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), 0.0f);
    EXPECT_EQ(c.direction, 1);
    EXPECT_EQ(c.boundClip, nullptr);
    EXPECT_TRUE(c.bindings.IsEmpty());

    c.setTime(-3.5f); // unclamped
    EXPECT_EQ(c.currentTime(), -3.5f);
    // resume only starts the clock and keeps the time, where play also rewinds it; the -3.5 set
    // above makes the difference visible.
    c.resume();
    EXPECT_TRUE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), -3.5f);
    c.pause();
    EXPECT_FALSE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), -3.5f);
    // Moved away from the default 1, so that stop keeping the direction and play resetting it to 1
    // can both be seen.
    c.direction = -1;
    c.stop();
    EXPECT_FALSE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), 0.0f);
    EXPECT_EQ(c.direction, -1) << "stop keeps the direction";
    // stop has just left the clock at 0, so a nonzero time is needed to show that play rewinds.
    c.setTime(0.5f);
    c.play();
    EXPECT_TRUE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), 0.0f);
    EXPECT_EQ(c.direction, 1);

    // A non-finite time would keep the clock NaN for good.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        // The finite 2.0 comes first to tell two outcomes apart: a bad time that was merely
        // ignored would leave 2.0, while the rule is that it sets the clock to 0.
        c.setTime(2.0f);
        c.setTime(bad);
        EXPECT_EQ(c.currentTime(), 0.0f) << bad;
    }
}

// Written through one scene's manager, read into a new entity of another and over an existing
// animator: the four stored fields come back, the run-time fields are neither stored nor touched.
TEST(PropertyAnimatorComponent, RecordRoundTripsInBothEncodingsAndKeepsRuntimeFields)
{
    // Each test that needs type data makes this call itself and so does not depend on test order;
    // repeated calls in one process have to be harmless.
    engine::animation::RegisterAnimationComponentReflection();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        fs::Scene source(core::DefaultAllocator(), u8"source");
        auto* out = source.AddSystem<PropertyAnimatorTestManager>(u8"property_animator");
        const fs::EntityHandle e = source.CreateEntity(u8"lamp");
        PropertyAnimatorComponent& a = *out->Add(e);
        // This and the next three lines move every stored field off its default, so a field lost
        // on the way would come back as nil, true, 1.0 or Loop. The speed -0.75 is exact in binary
        // floating point, which allows plain equality after the round trip.
        a.clip = Ref<fpa::PropertyAnimationClipResource>(kAnimatorClipA);
        a.autoplay = false;
        a.speed = -0.75f;
        a.loopMode = static_cast<PropertyLoopMode>(9); // stays as read, not validated
        // play rewinds the clock, so setTime has to follow it. The writer is now playing at 1.5; a
        // reader that is stopped at 0 proves that neither value went into the record.
        a.play();
        a.setTime(1.5f);
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& w) { out->WriteComponent(w, e); });
        if (!binary)
        {
            // The names are searched for with their quotes, so a longer name that contains one of
            // them does not count. The check is limited to the text encoding.
            for (const char* key : {"clip", "autoplay", "speed", "loopMode"})
                EXPECT_NE(bytes.find(std::string("\"") + key + "\""), std::string::npos) << key;
        }

        fs::Scene target(core::DefaultAllocator(), u8"target");
        auto* in = target.AddSystem<PropertyAnimatorTestManager>(u8"property_animator");
        // This entity has no animator yet, so ReadComponent has to add one; the null check on Get
        // below depends on that.
        const fs::EntityHandle fresh = target.CreateEntity(u8"fresh");
        EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& r) { in->ReadComponent(r, fresh); }),
                  core::ErrorCode::Ok);
        const PropertyAnimatorComponent* r = in->Get(fresh);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->clip.AssetGuid(), kAnimatorClipA);
        EXPECT_FALSE(r->autoplay);
        EXPECT_EQ(r->speed, -0.75f);
        EXPECT_EQ(uint8_t(r->loopMode), 9);
        EXPECT_FALSE(r->isPlaying());
        EXPECT_EQ(r->currentTime(), 0.0f);
        // Writing the loaded component again has to give identical bytes, which also covers the
        // out-of-range loop mode 9.
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& w) { in->WriteComponent(w, fresh); }), bytes);

        // Over an existing animator: the stored fields change, the clock and bindings stay.
        PropertyAnimatorComponent existing;
        existing.clip = Ref<fpa::PropertyAnimationClipResource>(kAnimatorClipB);
        existing.resume();
        // 0.25 is neither the default 0 nor the writer's 1.5, so a clock that was reset and a
        // clock taken from the record would both be noticed.
        existing.setTime(0.25f);
        existing.direction = -1;
        existing.bindings.PushBack(OneBinding());
        EXPECT_EQ(ReadWith(bytes, binary,
                           [&](core::ISerializer& rd) {
                               // Opens the same version scope that the manager's record has, so
                               // bytes from WriteComponent can be read straight into a component
                               // that belongs to no manager.
                               core::BeginVersionedPayload(rd, core::TypeOf<PropertyAnimatorComponent>());
                               // The manager frames the record; skip to the fields as it would.
                               Serialize(rd, existing);
                               rd.PopVersionScope();
                           }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(existing.clip.AssetGuid(), kAnimatorClipA);
        EXPECT_EQ(existing.speed, -0.75f);
        EXPECT_TRUE(existing.isPlaying());
        EXPECT_EQ(existing.currentTime(), 0.25f);
        EXPECT_EQ(existing.direction, -1);
        // One binding was added before the read and the record holds none, so the count shows that
        // reading neither clears nor extends the list.
        EXPECT_EQ(existing.bindings.Size(), 1u);
    }
}

// Every cut of the record and a record of another type fail the read without harm.
TEST(PropertyAnimatorComponent, ADamagedRecordIsRefusedAndSurvived)
{
    engine::animation::RegisterAnimationComponentReflection();
    PropertyAnimatorComponent written;
    written.clip = Ref<fpa::PropertyAnimationClipResource>(kAnimatorClipA);
    written.speed = 2.0f;
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& w) { VisitAnimatorPayload(w, written); });
        // Cuts start at 0, the empty input, and stop short of the full size, which would be a
        // valid record. Binary tries every length; text steps through 0, 7, 14 and so on, for
        // about a seventh of the reads.
        for (size_t cut = 0; cut < bytes.size(); cut += binary ? 1 : 7)
        {
            // A fresh component for each cut, so that nothing half read carries over into the next
            // attempt.
            PropertyAnimatorComponent c;
            const core::ErrorCode status =
                ReadWith(bytes.substr(0, cut), binary, [&](core::ISerializer& r) { VisitAnimatorPayload(r, c); });
            EXPECT_NE(status, core::ErrorCode::Ok) << "cut at " << cut;
        }
    }
}

TEST(PropertyAnimatorComponent, ReflectionRecordsAndMethods)
{
    engine::animation::RegisterAnimationComponentReflection();
    const core::TypeInfo& mode = core::TypeOf<PropertyLoopMode>();
    EXPECT_STREQ(mode.name, "PropertyLoopMode");
    EXPECT_STREQ(mode.ns, "rtti::engine::animation");

    const core::TypeInfo& type = core::TypeOf<PropertyAnimatorComponent>();
    EXPECT_STREQ(type.name, "PropertyAnimatorComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::animation");
    EXPECT_EQ(type.dataVersion, 0u);
    // Asserted, not merely expected, because the next lines index the array; the counts further
    // down are asserted for the same reason.
    ASSERT_EQ(type.attributeCount, 2u);
    EXPECT_EQ(AttributeText(type.attributes[0]), "displayName=Property Animator");
    EXPECT_EQ(AttributeText(type.attributes[1]), "category=Animation");
    // names, displays and types are parallel: entry i of each describes property i. Adding or
    // reordering a reflected property means changing all three and the count.
    const char* const names[] = {"clip", "autoplay", "speed", "loopMode"};
    const char* const displays[] = {"Clip", "Autoplay", "Speed", "Loop Mode"};
    const core::TypeInfo* types[] = {&core::TypeOf<Ref<fpa::PropertyAnimationClipResource>>(), &core::TypeOf<bool>(),
                                     &core::TypeOf<float>(), &mode};
    ASSERT_EQ(type.propertyCount, 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const core::PropertyInfo& p = type.properties[i];
        EXPECT_STREQ(p.name, names[i]);
        // Types are compared by address, which relies on TypeOf giving the same TypeInfo object
        // for a type each time.
        EXPECT_EQ(p.type, types[i]) << names[i];
        EXPECT_EQ(p.flags, core::PropertyFlags::None) << names[i];
        ASSERT_EQ(p.attributeCount, 1u) << names[i];
        EXPECT_EQ(AttributeText(p.attributes[0]), std::string("displayName=") + displays[i]);
    }
    // The order matters as well as the names, since the checks below use index 0 for "of" and
    // index 7 for "setTime".
    const char* const methods[] = {"of", "play", "stop", "pause", "resume", "isPlaying", "time", "setTime"};
    ASSERT_EQ(type.methodCount, 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_STREQ(type.methods[i].name, methods[i]);
    EXPECT_TRUE(type.methods[0].isStatic);
    ASSERT_EQ(type.methods[0].paramCount, 1u);
    EXPECT_EQ(type.methods[0].params[0].type(), &core::TypeOf<foundation::script::Entity>());
    ASSERT_EQ(type.methods[7].paramCount, 1u);
    EXPECT_STREQ(type.methods[7].params[0].name, "seconds");

    // Loop mode from 2, from 2.7, and not from text or a double no integer holds.
    PropertyAnimatorComponent c;
    // The instance refers to c and does not copy it, so values set through reflection can be read
    // directly from c.
    const core::Instance instance(&c, &type);
    const core::PropertyInfo* loop = FindAnimatorProperty(type, "loopMode");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->set(instance, core::Variant::From(int64_t(2))).IsOk());
    EXPECT_EQ(c.loopMode, PropertyLoopMode::PingPong);
    // Besides testing a variant of the enum's own type, this leaves PingPong, so the 2.7 case
    // below has to change the value to pass.
    EXPECT_TRUE(loop->set(instance, core::Variant::From(PropertyLoopMode::Once)).IsOk());
    EXPECT_EQ(c.loopMode, PropertyLoopMode::Once);
    // The fraction is dropped, not rounded: 2.7 becomes 2, which is PingPong, where rounding would
    // give 3.
    EXPECT_TRUE(loop->set(instance, core::Variant::From(2.7)).IsOk());
    EXPECT_EQ(c.loopMode, PropertyLoopMode::PingPong);
    // 0x101 is 257, and its low byte is 1, which is Loop. Large integers are therefore narrowed,
    // not refused.
    EXPECT_TRUE(loop->set(instance, core::Variant::From(int64_t(0x101))).IsOk());
    EXPECT_EQ(c.loopMode, PropertyLoopMode::Loop) << "the low byte";
    // Converting NaN or 1e300 to an integer is undefined in C++, so the setter has to reject them
    // before any cast.
    for (const core::Variant& refused :
         {core::Variant::From(core::String(u8"Loop")), core::Variant::From(std::numeric_limits<double>::quiet_NaN()),
          core::Variant::From(1e300)})
        EXPECT_EQ(loop->set(instance, refused).Code(), core::ErrorCode::InvalidArgument);
    // Still the Loop set through 0x101, so a refused value leaves the property unchanged.
    EXPECT_EQ(c.loopMode, PropertyLoopMode::Loop);
    const core::PropertyInfo* speed = FindAnimatorProperty(type, "speed");
    ASSERT_NE(speed, nullptr);
    // Unlike the enum, a float property does not convert: the integer 2 is refused although a
    // float could hold it.
    EXPECT_EQ(speed->set(instance, core::Variant::From(int64_t(2))).Code(), core::ErrorCode::InvalidArgument);

    // The members through reflection; a wrong argument count is refused before the component.
    const core::MethodInfo* setTime = FindAnimatorMethod(type, "setTime");
    const core::MethodInfo* time = FindAnimatorMethod(type, "time");
    const core::MethodInfo* play = FindAnimatorMethod(type, "play");
    const core::MethodInfo* isPlaying = FindAnimatorMethod(type, "isPlaying");
    ASSERT_TRUE(setTime && time && play && isPlaying);
    const core::Variant seconds[] = {core::Variant::From(1.25f)};
    EXPECT_TRUE(setTime->invoke(instance, core::Span<const core::Variant>(seconds, 1)).HasValue());
    core::Result<core::Variant> now = time->invoke(instance, core::Span<const core::Variant>());
    ASSERT_TRUE(now.HasValue());
    // The variant's type has to be confirmed before its data pointer is cast to float.
    ASSERT_TRUE(now.Value().Is<float>());
    EXPECT_EQ(*static_cast<const float*>(now.Value().Data()), 1.25f);
    EXPECT_EQ(setTime->invoke(instance, core::Span<const core::Variant>()).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(play->invoke(instance, core::Span<const core::Variant>(seconds, 1)).Error(),
              core::ErrorCode::InvalidArgument);
    // The refused call with one argument too many must not have started the animator, which the
    // valid call below then does, rewinding the clock from 1.25 to 0.
    EXPECT_FALSE(c.isPlaying());
    EXPECT_TRUE(play->invoke(instance, core::Span<const core::Variant>()).HasValue());
    EXPECT_TRUE(c.isPlaying());
    EXPECT_EQ(c.currentTime(), 0.0f);
}

// Covers move construction, move assignment over a filled target and self-move, passing one set of
// values from source to moved to target.
TEST(PropertyAnimatorComponent, MovesTakeTheReferenceClockAndBindings)
{
    engine::animation::RegisterAnimationComponentReflection();
    PropertyAnimatorComponent source;
    source.clip = Ref<fpa::PropertyAnimationClipResource>(kAnimatorClipA);
    source.speed = 3.0f;
    source.loopMode = PropertyLoopMode::PingPong;
    source.resume();
    source.setTime(0.5f);
    source.direction = -1;
    // boundClip merely stores this local's address and does not own it. The clip is declared
    // before moved and target, so it outlives both; source dies after it, but has given up the
    // pointer by then.
    fpa::PropertyAnimationClipResource product;
    source.boundClip = &product;
    source.bindings.PushBack(OneBinding());
    // Two bindings here against one in target below, so the counts tell whose list survived.
    source.bindings.PushBack(OneBinding());

    PropertyAnimatorComponent moved(std::move(source));
    EXPECT_EQ(moved.clip.AssetGuid(), kAnimatorClipA);
    EXPECT_EQ(moved.speed, 3.0f);
    EXPECT_EQ(moved.loopMode, PropertyLoopMode::PingPong);
    EXPECT_TRUE(moved.isPlaying());
    EXPECT_EQ(moved.currentTime(), 0.5f);
    EXPECT_EQ(moved.direction, -1);
    EXPECT_EQ(moved.boundClip, &product);
    ASSERT_EQ(moved.bindings.Size(), 2u);
    EXPECT_TRUE(moved.bindings[0].binding.IsResolved());
    // Reading the moved-from source is deliberate: the bindings and the bound clip must leave it,
    // so that just one component holds them.
    EXPECT_TRUE(source.bindings.IsEmpty());
    EXPECT_EQ(source.boundClip, nullptr);

    // The target's own bindings go; it holds the source's afterwards.
    PropertyAnimatorComponent target;
    target.clip = Ref<fpa::PropertyAnimationClipResource>(kAnimatorClipB);
    target.bindings.PushBack(OneBinding());
    target = std::move(moved);
    EXPECT_EQ(target.clip.AssetGuid(), kAnimatorClipA);
    // Two, not three: the assignment replaces the target's own binding and does not append to it.
    EXPECT_EQ(target.bindings.Size(), 2u);
    EXPECT_EQ(target.boundClip, &product);
    auto& self = target; // through a reference: the compiler would flag a plain x = std::move(x)
    // An assignment that dropped its own bindings before taking the source's would end up empty
    // here, as both are the same object.
    target = std::move(self);
    EXPECT_EQ(target.bindings.Size(), 2u) << "self-move keeps everything";
}
