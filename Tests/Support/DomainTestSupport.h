// Test support for the domain records of the game layer: checks a record against the table of
// what it must carry (its name, which functions it names, its resource modules with their factory
// products in order), and that each resource module's registration makes every product and cooked
// type findable by name in the run-time type domain and each description creates its factory.
#pragma once

#include "Engine/Domain/Domain.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

struct ExpectedResourceModule
{
    std::string name;
    std::vector<std::string> products; // product type names, in description order
};

struct ExpectedDomain
{
    std::string name;
    bool installs = true;
    bool reflects = true;
    bool facades = true;
    std::vector<ExpectedResourceModule> resources;
};

inline void ExpectResourceModule(const foundation::resource::ResourceModule& module,
                                 const ExpectedResourceModule& expected)
{
    namespace core = foundation::core;
    SCOPED_TRACE("resource module " + expected.name);
    EXPECT_EQ(Std(module.name), expected.name);
    ASSERT_EQ(module.factoryCount, expected.products.size());
    module.RegisterTypes();
    module.RegisterTypes(); // a second call must be harmless
    foundation::resource::NoResourceServices services;
    for (uint64_t i = 0; i < module.factoryCount; ++i)
    {
        const foundation::resource::ResourceFactoryDesc& desc = module.factories[i];
        ASSERT_NE(desc.productType, nullptr);
        ASSERT_NE(desc.cookedType, nullptr);
        const core::TypeInfo* product = desc.productType();
        const core::TypeInfo* cooked = desc.cookedType();
        EXPECT_EQ(std::string(product->name), expected.products[i]);
        for (const core::TypeInfo* type : {product, cooked})
        {
            EXPECT_EQ(core::GlobalTypeRegistry().FindByName(type->ns, type->name), type) << type->name;
            EXPECT_EQ(core::GlobalTypeRegistry().DomainOf(type->id), core::kRuntimeTypeDomain) << type->name;
        }
        core::UniquePtr<foundation::resource::IResourceFactory> factory =
            desc.create(core::DefaultAllocator(), services);
        ASSERT_TRUE(factory);
        EXPECT_EQ(factory->ProductType(), product);
        EXPECT_EQ(factory->CookedType(), cooked);
    }
}

inline void ExpectDomain(const engine::domain::DomainModule& (*record)(), const ExpectedDomain& expected)
{
    SCOPED_TRACE("domain " + expected.name);
    const engine::domain::DomainModule& domain = record();
    EXPECT_EQ(&record(), &domain);
    EXPECT_EQ(Std(domain.name), expected.name);
    EXPECT_TRUE(domain.dependsOn.IsEmpty());
    EXPECT_EQ(domain.installScene != nullptr, expected.installs);
    EXPECT_EQ(domain.registerReflection != nullptr, expected.reflects);
    EXPECT_EQ(domain.registerScriptFacades != nullptr, expected.facades);
    ASSERT_EQ(domain.resources.Size(), expected.resources.size());
    for (uint64_t i = 0; i < domain.resources.Size(); ++i)
    {
        ASSERT_NE(domain.resources[i], nullptr);
        ExpectResourceModule(*domain.resources[i], expected.resources[i]);
    }
}

} // namespace test
