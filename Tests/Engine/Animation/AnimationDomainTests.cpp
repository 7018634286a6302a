/*
 * Checks the record that describes the animation domain to the rest of the engine, the single
 * registration of its component types, and the subsystem's update order. Reflection data is shared
 * by the whole process, so the registration test makes its own first call, takes a snapshot and
 * compares against that. It therefore passes alone or after other tests that have already
 * registered the types.
 */
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationSubsystem.h"
#include "Engine/Animation/IkComponents.h"
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Foundation/Scene/Scene.h"
#include "Support/DomainTestSupport.h"

TEST(AnimationDomain, CarriesItsFunctionsAndBothResourceModules)
{
    test::ExpectDomain(&engine::animation::AnimationDomain,
                       {"animation", true, true, true,
                        {{"animation", {"Skeleton", "AnimationClip", "AnimationGraph"}},
                         {"propertyanimation", {"PropertyAnimationClipResource"}}}});
}

// Built once: every call returns the same record with the same functions.
TEST(AnimationDomain, IsOneRecordOnEveryCall)
{
    const engine::domain::DomainModule& first = engine::animation::AnimationDomain();
    EXPECT_EQ(&engine::animation::AnimationDomain(), &first);
    EXPECT_EQ(first.installScene, &engine::animation::AddAnimationSceneManagers);
    EXPECT_EQ(first.registerReflection, &engine::animation::RegisterAnimationComponentReflection);
    EXPECT_EQ(first.registerScriptFacades, &engine::animation::RegisterAnimationScriptFacade);
}

// The registration runs once: a second call, from any of its three callers, leaves every record
// as the first made it.
TEST(AnimationDomain, TheComponentReflectionRegistersOnce)
{
    namespace ea = engine::animation;
    namespace core = foundation::core;
    ea::RegisterAnimationComponentReflection();
    // The list is built after the first registration, so each record is already filled in when its
    // property pointer is read.
    const std::vector<const core::TypeInfo*> types = {
        &core::TypeOf<ea::SkeletalAnimationComponent>(), &core::TypeOf<ea::AnimationGraphComponent>(),
        &core::TypeOf<ea::InstancedSkinningComponent>(), &core::TypeOf<ea::TwoBoneIkComponent>(),
        &core::TypeOf<ea::AimIkComponent>(),             &core::TypeOf<ea::FootIkComponent>(),
        &core::TypeOf<ea::PropertyAnimatorComponent>()};
    std::vector<const core::PropertyInfo*> properties;
    for (const core::TypeInfo* type : types)
    {
        // An empty record would make the later pointer comparison meaningless, since two unset
        // pointers also compare equal.
        EXPECT_NE(type->propertyCount, 0u) << type->name;
        properties.push_back(type->properties);
    }
    ea::RegisterAnimationComponentReflection();
    ea::RegisterAnimationScriptFacade();
    // With the two calls above, this completes the three callers. The final loop compares property
    // array addresses, so a rebuilt array fails even when its contents match.
    ea::AnimationSubsystem().OnInit();
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i]->properties, properties[i]) << types[i]->name;
}

TEST(AnimationSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::animation::AnimationSubsystem().UpdateOrder(), 0);
}
