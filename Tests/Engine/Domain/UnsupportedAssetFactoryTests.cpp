/*
 * Checks the factory for asset types that cannot be built yet. It is registered like any other
 * factory, so binding such an asset finds it, fails the build and logs one warning that names the
 * asset.
 */
#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceTestSupport.h"

#include <gtest/gtest.h>

using namespace resource_test;

namespace {

const resource::ResourceFactoryDesc kUnsupported[] = {engine::domain::UnsupportedFactory<TestProduct, TestRecord>()};
const resource::ResourceModule kModule{u8"unsupported", nullptr, kUnsupported, 1};

} // namespace

TEST(UnsupportedAssetFactory, IsRegisteredAndRefusesEveryBuildWithOneEscapedWarning)
{
    World world;
    const Guid plain = world.Add("Rock");
    // The line break would start a second, made-up log entry if the name were written out raw.
    const Guid hostile = world.Add("Rock\n[Error] Forged: line");

    resource::ResourceFactorySet factories;
    const resource::ResourceModule* const modules[] = {&kModule};
    factories.Create(core::Span<const resource::ResourceModule* const>(modules, 1), core::DefaultAllocator(),
                     resource::NoResourceServices());
    ASSERT_EQ(factories.Count(), 1u);
    EXPECT_TRUE(factories.Skipped().IsEmpty());

    core::JobSystem jobs(core::DefaultAllocator(), 1);
    ResourceManager manager(core::DefaultAllocator(), *world.db, &jobs);
    factories.Register(manager);
    // Created before the two Bind calls, whose warnings it collects.
    ResourceLog log;
    const RefPtr<ResourceHandle> rock = manager.Bind(TestProduct::StaticType(), plain);
    const RefPtr<ResourceHandle> forged = manager.Bind(TestProduct::StaticType(), hostile);
    // Bind still returns a handle when the build fails. The failure shows in the handle's state
    // and its null product, so callers must check those.
    ASSERT_TRUE(rock);
    ASSERT_TRUE(forged);
    EXPECT_EQ(rock->Get(), nullptr);
    EXPECT_EQ(rock->State(), ResourceState::Failed);
    EXPECT_EQ(forged->State(), ResourceState::Failed);

    // Adjacent literals join, so these four pieces are two lines, in the order of binding. The
    // whole list is compared, so an extra line fails as well.
    const std::vector<std::string> expected = {
        "[Warning] Resource: build failed: 'Rock' ('tests.resource'::'TestRecord'): TestProduct assets are not "
        "supported yet",
        "[Warning] Resource: build failed: 'Rock\\n[Error] Forged: line' ('tests.resource'::'TestRecord'): "
        "TestProduct assets are not supported yet"};
    EXPECT_EQ(log.Lines(), expected);
}
