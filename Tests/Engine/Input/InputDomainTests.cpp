/*
 * Checks the input domain's record by itself, then builds an engine composition from that single
 * record to see what it contributes: one resource module, one factory description and no scene
 * module.
 */
#include "Engine/Input/InputDomain.h"
#include "Engine/Input/InputFacade.h"
#include "Foundation/InputResource/InputMapResource.h"

#include <gtest/gtest.h>

using engine::input::InputDomain;

TEST(InputDomain, RecordHasNoScenePartTheFacadeAndTheInputModule)
{
    const engine::domain::DomainModule& record = InputDomain();
    // Repeated calls must return the same record, as its address is its identity.
    EXPECT_EQ(&record, &InputDomain());
    EXPECT_TRUE(record.name == foundation::core::StringView(u8"input"));
    EXPECT_FALSE(record.HasScene());
    EXPECT_EQ(record.dependsOn.Size(), 0u);
    EXPECT_EQ(record.registerScriptFacades, &engine::input::RegisterInputScriptFacade);

    const engine::domain::DomainModule* const domains[] = {&record};
    // Build takes a list of record pointers; a list of one leaves no other domain to account for
    // the counts below.
    const auto composition = engine::domain::EngineComposition::Build(
        foundation::core::Span<const engine::domain::DomainModule* const>(domains, 1));
    ASSERT_EQ(composition.ResourceModules().Size(), 1u);
    EXPECT_EQ(composition.ResourceModules()[0], &foundation::input::kInputResourceModule);
    EXPECT_TRUE(composition.HasResourceModule(foundation::core::StringView(u8"input")));
    EXPECT_EQ(composition.FactoryDescriptionCount(), 1u);
    EXPECT_EQ(composition.Scene().ModuleCount(), 0u);
}
