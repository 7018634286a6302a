// The module registry and the module lists' container descriptions: what start-up registers (the
// records, their order, ids and factories), and the list operations reflection users run: insert by
// type, move, remove, set, and a module that entered its list that way getting its streams.
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Particles/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using core::ContainerInfo;
using core::Instance;
using core::TypeInfo;
using particles::ParticleSystem;

namespace {

// The order is part of the test: it must match the order of registration. The first seven names
// are initializers and the other thirteen behaviors, and the base check in the first test splits
// at index 7, so a new initializer has to go before GravityBehavior and move that split.
const char* kModuleNames[] = {
    "PositionInitializer",     "VelocityInitializer",          "LifetimeInitializer",
    "ColorInitializer",        "SizeInitializer",              "RotationInitializer",
    "MeshOrientationInitializer", "GravityBehavior",           "DragBehavior",
    "WindBehavior",            "TurbulenceBehavior",           "VortexBehavior",
    "AttractorBehavior",       "RadialForceBehavior",          "CollisionBehavior",
    "ColorOverLifetimeBehavior", "AlphaOverLifetimeBehavior",  "SizeOverLifetimeBehavior",
    "RotationOverLifetimeBehavior", "SpeedOverLifetimeBehavior",
};

// Computes the expected ids apart from the library's own hashing, so a change in how ids are made
// shows up as a mismatch. Each byte is mixed in before the multiply, which is what sets the 1a
// variant apart, and reading the text as unsigned char keeps bytes above 127 from being
// sign-extended.
uint64_t Fnv1a64(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Returns the text of the first displayName attribute that holds a core::String. An attribute of
// that name with another value type is passed over, and a type without a match gives an empty
// string.
std::string DisplayName(const TypeInfo& type)
{
    for (uint32_t i = 0; i < type.attributeCount; ++i)
        if (std::strcmp(type.attributes[i].name, "displayName") == 0 && type.attributes[i].value.Is<core::String>())
        {
            // The cast relies on the Is<core::String> test above, since the Variant's data pointer
            // carries no type of its own.
            const core::String& text = *static_cast<const core::String*>(type.attributes[i].value.Data());
            return std::string(reinterpret_cast<const char*>(text.GetView().Data()), text.GetView().Size());
        }
    return {};
}

// One of the system's module lists, as reflection users reach it: by its property.
struct ModuleList
{
    const ContainerInfo* ops = nullptr;
    Instance list;
};

// Walks the properties of ParticleSystem and pairs the match's operation table with the list's
// address inside `system`, so edits through the result change `system`, which must outlive it. An
// unknown name gives a null `ops`, which callers can assert on.
ModuleList ListOf(ParticleSystem& system, const char* property)
{
    const TypeInfo& type = core::TypeOf<ParticleSystem>();
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, property) == 0)
        {
            const core::PropertyInfo& p = type.properties[i];
            return {p.type->container, Instance(p.address(Instance(&system, &type)), p.type)};
        }
    return {};
}

// Joins the type names in list order so that one string comparison checks a whole list. A space
// follows each name, the last one too, so expected strings must end with a space.
std::string BehaviorNames(const ParticleSystem& system)
{
    std::string names;
    for (int i = 0; i < system.BehaviorCount(); ++i)
        names += std::string(system.GetBehavior(i)->GetType()->name) + " ";
    return names;
}

// SetUp runs before each test of the fixture, so the registration is repeated within one process.
// The first test checks that this adds no entries.
class ParticleRegistry : public ::testing::Test
{
protected:
    void SetUp() override { particles::RegisterParticleModules(); }
};

} // namespace

TEST_F(ParticleRegistry, RecordsIdsOrderAndFactories)
{
    core::TypeRegistry& registry = core::GlobalTypeRegistry();
    const TypeInfo* collision = registry.FindByName("rtti::particles", "CollisionBehavior");
    ASSERT_NE(collision, nullptr);
    EXPECT_EQ(collision->base, &particles::ParticleBehavior::StaticType());
    EXPECT_EQ(DisplayName(*collision), "Collision");
    core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(collision->id);
    // Both checks are fatal because the static_cast below is valid only for an object that exists
    // and is a CollisionBehavior.
    ASSERT_TRUE(made);
    ASSERT_EQ(made->GetType(), collision);
    const auto& behavior = static_cast<const particles::CollisionBehavior&>(*made);
    EXPECT_EQ(behavior.planeCount, 1);

    // The two bases, then the twenty modules, together and in table order; ids by FNV-1a 64.
    const core::Array<const TypeInfo*>& all = registry.All();
    // Other types may be registered ahead of the particle ones, so the block is found by its first
    // record, the initializer base, and not by a fixed index.
    uint64_t at = 0;
    while (at < all.Size() && all[at] != &particles::ParticleInitializer::StaticType())
        ++at;
    // The block covers `at` to `at + 21`: two bases and twenty modules. Checking the last index
    // here keeps the reads below inside the array.
    ASSERT_LT(at + 21, all.Size());
    EXPECT_EQ(all[at + 1], &particles::ParticleBehavior::StaticType());
    for (int i = 0; i < 20; ++i)
    {
        const TypeInfo& type = *all[at + 2 + uint64_t(i)];
        EXPECT_STREQ(type.name, kModuleNames[i]);
        EXPECT_EQ(type.id, Fnv1a64(std::string("rtti::particles::") + kModuleNames[i])) << kModuleNames[i];
        EXPECT_EQ(type.base, i < 7 ? &particles::ParticleInitializer::StaticType()
                                   : &particles::ParticleBehavior::StaticType())
            << kModuleNames[i];
        EXPECT_TRUE(core::GlobalSerializableRegistry().Contains(type.id)) << kModuleNames[i];
    }
    EXPECT_EQ(particles::ParticleInitializer::StaticType().id, Fnv1a64("rtti::particles::ParticleInitializer"));

    // Registering again leaves one entry of each.
    const uint64_t count = registry.Count();
    particles::RegisterParticleModules();
    EXPECT_EQ(registry.Count(), count);
    // Counts by id, so a second record for the same type would be found even at another address.
    int collisions = 0;
    for (const TypeInfo* type : registry.All())
        collisions += type->id == collision->id ? 1 : 0;
    EXPECT_EQ(collisions, 1);
}

TEST_F(ParticleRegistry, InsertByTypeAtTheStartTheEndAndBeyond)
{
    ParticleSystem system(8, 1);
    ModuleList behaviors = ListOf(system, "behaviors");
    ASSERT_NE(behaviors.ops, nullptr);
    EXPECT_EQ(behaviors.ops->elementType, &particles::ParticleBehavior::StaticType());
    EXPECT_TRUE(behaviors.ops->kind & 1u);
    // The element type is the behavior base, so the list offers no default element. A caller names
    // the concrete type through insertNew instead.
    EXPECT_EQ(behaviors.ops->emplaceDefault, nullptr);

    Instance drag = behaviors.ops->insertNew(behaviors.list, 0, particles::DragBehavior::StaticType());
    EXPECT_EQ(drag.Type(), &particles::DragBehavior::StaticType());
    // Inserting at 0 pushes the drag module to index 1. Index 2 then equals the size and appends
    // the wind module, which gives the order checked below.
    Instance first = behaviors.ops->insertNew(behaviors.list, 0, particles::GravityBehavior::StaticType());
    // Equal pointers show that insertNew returns the module held by the system, not a copy, so
    // changes made through the Instance reach the running module.
    EXPECT_EQ(first.Pointer(), system.GetBehavior(0));
    Instance last = behaviors.ops->insertNew(behaviors.list, 2, particles::WindBehavior::StaticType());
    EXPECT_EQ(last.Pointer(), system.GetBehavior(2));
    // With three modules the highest valid insert index is 3, so 4 is refused and the list stays
    // as it was.
    EXPECT_TRUE(behaviors.ops->insertNew(behaviors.list, 4, particles::VortexBehavior::StaticType()).IsEmpty());
    EXPECT_EQ(BehaviorNames(system), "GravityBehavior DragBehavior WindBehavior ");
    EXPECT_EQ(behaviors.ops->size(behaviors.list), 3u);

    // Reading gives the module typed with its own record; setting is never offered.
    const core::Variant element = behaviors.ops->getAt(behaviors.list, 1);
    EXPECT_EQ(element.Type(), &particles::DragBehavior::StaticType());
    EXPECT_EQ(behaviors.ops->setAt(behaviors.list, 0, element).Code(), core::ErrorCode::NotSupported);
    EXPECT_EQ(behaviors.ops->elementAt(behaviors.list, 2).Type(), &particles::WindBehavior::StaticType());
    EXPECT_TRUE(behaviors.ops->elementAt(behaviors.list, 3).IsEmpty());

    // A behavior type on the initializer list: it can be made, but it is not an initializer.
    ModuleList initializers = ListOf(system, "initializers");
    ASSERT_NE(initializers.ops, nullptr);
    // canCreate only tells whether the type can be made at all. insertNew also requires it to suit
    // the list, so a true here does not promise that the insert succeeds.
    EXPECT_TRUE(initializers.ops->canCreate(particles::GravityBehavior::StaticType()));
    EXPECT_TRUE(initializers.ops->insertNew(initializers.list, 0, particles::GravityBehavior::StaticType()).IsEmpty());
    EXPECT_EQ(system.InitializerCount(), 0);
    EXPECT_FALSE(initializers.ops->canCreate(core::TypeOf<float>()));
}

TEST_F(ParticleRegistry, MoveAndRemoveFollowTheTable)
{
    const TypeInfo* five[] = {&particles::GravityBehavior::StaticType(), &particles::DragBehavior::StaticType(),
                              &particles::WindBehavior::StaticType(), &particles::TurbulenceBehavior::StaticType(),
                              &particles::VortexBehavior::StaticType()};
    // `to` is the index the module has after the move. From G D W T V, moving 3 to 1 lifts T out
    // and puts it before D: G T D W V. Moving 1 to 3 lifts D out, leaving G W T V, and puts it
    // back at index 3: G W T D V.
    struct Case
    {
        uint64_t from, to;
        const char* expected;
    } cases[] = {
        {3, 1, "GravityBehavior TurbulenceBehavior DragBehavior WindBehavior VortexBehavior "},
        {1, 3, "GravityBehavior WindBehavior TurbulenceBehavior DragBehavior VortexBehavior "},
    };
    for (const Case& c : cases)
    {
        // A new system for each case, so both moves start from the same order.
        ParticleSystem system(8, 1);
        ModuleList list = ListOf(system, "behaviors");
        for (int i = 0; i < 5; ++i)
            list.ops->insertNew(list.list, uint64_t(i), *five[i]);
        EXPECT_TRUE(list.ops->move(list.list, c.from, c.to).IsOk());
        EXPECT_EQ(BehaviorNames(system), c.expected) << c.from << " -> " << c.to;
        // The target must be an existing index: 5 is the size of the list, which an insert would
        // accept but a move does not.
        EXPECT_EQ(list.ops->move(list.list, 0, 5).Code(), core::ErrorCode::InvalidArgument);
    }

    ParticleSystem system(8, 1);
    ModuleList list = ListOf(system, "behaviors");
    list.ops->insertNew(list.list, 0, particles::CollisionBehavior::StaticType());
    EXPECT_TRUE(list.ops->removeAt(list.list, 0).IsOk());
    EXPECT_EQ(system.BehaviorCount(), 0);
    // The list is empty by now, so index 0 is out of range and gives an error instead of doing
    // nothing silently.
    EXPECT_EQ(list.ops->removeAt(list.list, 0).Code(), core::ErrorCode::InvalidArgument);
}

// A module inserted through the description skipped AddInitializer, so nothing declared its stream
// yet; the next step declares it before anything is written.
TEST_F(ParticleRegistry, AnInsertedModuleGetsItsStreamsOnTheNextStep)
{
    ParticleSystem system(16, 3);
    system.emitter.spawnRate = 100.0f;
    // This module takes the usual path through AddInitializer, in contrast to the one inserted
    // through the list below.
    system.AddInitializer(core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator()));
    ModuleList list = ListOf(system, "initializers");
    Instance added = list.ops->insertNew(list.list, 0, particles::ColorInitializer::StaticType());
    ASSERT_FALSE(added.IsEmpty());
    auto& color = *static_cast<particles::ColorInitializer*>(added.Pointer());
    // With min equal to max the range has only one colour to give, so the values checked below do
    // not depend on the random seed.
    color.color.min = color.color.max = core::Float4(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(system.Streams().GetStream(particles::ParticleStreamId::Color), nullptr);

    system.Step(0.1f, core::Float3());
    // Without this check the loop below would pass on an empty system.
    ASSERT_GT(system.AliveCount(), 0);
    // The stream is looked up again after the step, because the earlier lookup gave null. The cast
    // relies on the Color stream holding Float4 elements.
    auto* colors = static_cast<particles::CPUStream<core::Float4>*>(
        system.Streams().GetStream(particles::ParticleStreamId::Color));
    ASSERT_NE(colors, nullptr);
    for (int i = 0; i < system.AliveCount(); ++i)
    {
        EXPECT_EQ((*colors)[i].y, 0.5f);
        EXPECT_EQ((*colors)[i].z, 0.75f);
    }
}

// The caps an effect file is held to hold in code too.
TEST(ParticleCaps, EffectsAndListsStopAtTheirCaps)
{
    particles::ParticleEffect effect(u8"caps");
    // A requested capacity of 0 is raised to 1, and that one particle counts towards the sum in
    // the next lines.
    EXPECT_EQ(effect.AddSystem(0, 1)->MaxParticles(), 1);
    // The sum is now 1 + (cap - 2) = cap - 1. Two more would make cap + 1 and are refused, while
    // one more reaches the cap exactly and is allowed.
    EXPECT_EQ(effect.AddSystem(particles::kMaxEffectParticles - 2, 1)->MaxParticles(), particles::kMaxEffectParticles - 2);
    EXPECT_EQ(effect.AddSystem(2, 1), nullptr); // the summed capacity would pass the cap
    EXPECT_NE(effect.AddSystem(1, 1), nullptr);
    EXPECT_EQ(effect.TotalCapacity(), particles::kMaxEffectParticles);

    particles::ParticleEffect many(u8"many");
    // Each system asks for a single particle, which keeps the summed capacity low while the number
    // of systems grows to its own cap.
    for (int i = 0; i < particles::kMaxEffectSystems; ++i)
        ASSERT_NE(many.AddSystem(1, uint64_t(i)), nullptr);
    EXPECT_EQ(many.AddSystem(1, 99), nullptr);
    // The links are all the same default, so duplicates are accepted and count towards the cap one
    // by one.
    for (int i = 0; i < particles::kMaxSubEmitterLinks; ++i)
        ASSERT_TRUE(many.AddSubEmitterLink(particles::SubEmitterLink::Default()));
    EXPECT_FALSE(many.AddSubEmitterLink(particles::SubEmitterLink::Default()));

    ParticleSystem* system = many.GetSystem(0);
    // Repeats of one behavior type are allowed too. Only the length of the list stops the next
    // one, and the refused module leaves the count unchanged.
    for (int i = 0; i < particles::kMaxModulesPerList; ++i)
        ASSERT_TRUE(system->AddBehavior(core::MakeRef<particles::DragBehavior>(core::DefaultAllocator())));
    EXPECT_FALSE(system->AddBehavior(core::MakeRef<particles::DragBehavior>(core::DefaultAllocator())));
    EXPECT_EQ(system->BehaviorCount(), particles::kMaxModulesPerList);
    // An oversized request is lowered to the cap rather than refused, unlike AddSystem, which
    // returns null when the sum would pass it.
    system->SetMaxParticles(1 << 30);
    EXPECT_EQ(system->MaxParticles(), particles::kMaxEffectParticles);
}
