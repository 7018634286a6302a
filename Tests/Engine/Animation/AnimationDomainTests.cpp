#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationSubsystem.h"
#include "Support/DomainTestSupport.h"

TEST(AnimationDomain, CarriesItsFunctionsAndBothResourceModules)
{
    test::ExpectDomain(&engine::animation::AnimationDomain,
                       {"animation", true, true, true,
                        {{"animation", {"Skeleton", "AnimationClip", "AnimationGraph"}},
                         {"propertyanimation", {"PropertyAnimationClipResource"}}}});
}

TEST(AnimationSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::animation::AnimationSubsystem().UpdateOrder(), 0);
}
