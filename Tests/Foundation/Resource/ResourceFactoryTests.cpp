/*
 * Checks how a ResourceFactorySet turns the factory descriptions of modules into live factories
 * for a ResourceManager. Create walks the modules, makes one factory per product type and
 * remembers the descriptions whose service is not in the caller's table, so that a later Create
 * can make them. Register hands the factories to a manager and Clear destroys them. The factories
 * defined here share one live counter, which the tests compare with absolute numbers, so each test
 * has to leave it at 0. The last test uses no set and looks at the defaults a factory inherits and
 * at how a manager treats two factories for one product type.
 */
#include "Foundation/Resource/ResourceTestSupport.h"

#include <gtest/gtest.h>

using namespace resource_test;
using resource::FactoryByDefault;
using resource::FactoryWithAllocator;
using resource::FactoryWithService;
using resource::IResourceFactory;
using resource::ResourceFactoryDesc;
using resource::ResourceFactorySet;
using resource::ResourceModule;
using resource::ResourceServiceTable;

namespace {

// Counts live factories so tests see Clear destroy them.
std::atomic<int> g_liveFactories{0};

// Overrides only the pure operations: built synchronously, never split.
class PlainFactory : public IResourceFactory
{
public:
    PlainFactory() { ++g_liveFactories; }
    explicit PlainFactory(core::IAllocator& allocator_) : allocator(&allocator_) { ++g_liveFactories; }
    ~PlainFactory() override { --g_liveFactories; }
    TypeInfo const* ProductType() const override { return &TestProduct::StaticType(); }
    TypeInfo const* CookedType() const override { return &TestRecord::StaticType(); }
    RefPtr<Object> Create(ResourceManager&, content::Instance& instance) override
    {
        // The build number is a constant 1, as this factory keeps no count of its builds.
        return core::MakeRef<TestProduct>(core::DefaultAllocator(), NameOf(instance), 1);
    }
    // Stays null after default construction; only the allocator constructor sets it.
    core::IAllocator* allocator = nullptr;
};

// Stands for a second product type. Create may return nothing because no test here binds an
// OtherProduct.
class OtherFactory final : public IResourceFactory
{
public:
    OtherFactory(core::IAllocator&) { ++g_liveFactories; }
    ~OtherFactory() override { --g_liveFactories; }
    TypeInfo const* ProductType() const override { return &OtherProduct::StaticType(); }
    TypeInfo const* CookedType() const override { return &TestRecord::StaticType(); }
    RefPtr<Object> Create(ResourceManager&, content::Instance&) override { return RefPtr<Object>(); }
};

// A host service a factory needs.
struct Device
{
    int id = 0;
};

// Can only be constructed with a Device. It keeps a pointer to the caller's object, so the device
// has to outlive the factory.
class DeviceFactory final : public IResourceFactory
{
public:
    DeviceFactory(core::IAllocator&, Device& device_) : device(&device_) { ++g_liveFactories; }
    ~DeviceFactory() override { --g_liveFactories; }
    TypeInfo const* ProductType() const override { return &OtherProduct::StaticType(); }
    TypeInfo const* CookedType() const override { return &TestRecord::StaticType(); }
    RefPtr<Object> Create(ResourceManager&, content::Instance&) override { return RefPtr<Object>(); }
    Device* device;
};

const ResourceFactoryDesc kFirst[] = {FactoryWithAllocator<TestProduct, TestRecord, PlainFactory>()};
// The first entry describes the same product type as kFirst, through the other constructor, to
// give the set a duplicate.
const ResourceFactoryDesc kSecond[] = {FactoryByDefault<TestProduct, TestRecord, PlainFactory>(),
                                       FactoryWithAllocator<OtherProduct, TestRecord, OtherFactory>()};
const ResourceFactoryDesc kWithDevice[] = {FactoryWithService<OtherProduct, TestRecord, DeviceFactory, Device>()};
// A default description has no product type, so there is nothing to file a factory under.
const ResourceFactoryDesc kBroken[] = {ResourceFactoryDesc{}};

// The last number is the length of the array beside it and is kept in step by hand: 1, 2, 1, 0 and
// 1.
const ResourceModule kModuleFirst{u8"first", nullptr, kFirst, 1};
const ResourceModule kModuleSecond{u8"second", nullptr, kSecond, 2};
const ResourceModule kModuleDevice{u8"device", nullptr, kWithDevice, 1};
const ResourceModule kModuleEmpty{u8"empty", nullptr, nullptr, 0};
const ResourceModule kModuleBroken{u8"broken", nullptr, kBroken, 1};

// Takes the length from the array's type, so it cannot disagree with the list. The span only
// refers to the caller's array, which has to live as long as the span is used.
template <size_t N>
core::Span<const ResourceModule* const> Modules(const ResourceModule* const (&list)[N])
{
    return core::Span<const ResourceModule* const>(list, N);
}

} // namespace

TEST(ResourceFactorySet, TheFirstDescriptionOfAProductTypeWinsAndTheSecondIsNeitherMadeNorSkipped)
{
    ResourceFactorySet set;
    const ResourceModule* const modules[] = {&kModuleFirst, &kModuleSecond, &kModuleEmpty};
    set.Create(Modules(modules), core::DefaultAllocator(), resource::NoResourceServices());
    // kFirst gives the TestProduct factory, the first entry of kSecond repeats that type and is
    // passed over, and its second entry gives OtherProduct: two factories from three descriptions.
    EXPECT_EQ(set.Count(), 2u);
    // Skipped is for descriptions that lack a service; a duplicate is not one of them.
    EXPECT_TRUE(set.Skipped().IsEmpty());
    EXPECT_TRUE(set.Has(TestProduct::StaticType().id));
    EXPECT_TRUE(set.Has(OtherProduct::StaticType().id));
    EXPECT_EQ(g_liveFactories.load(), 2);

    // Again: nothing is missing, nothing is added.
    set.Create(Modules(modules), core::DefaultAllocator(), resource::NoResourceServices());
    EXPECT_EQ(set.Count(), 2u);

    World world;
    ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    set.Register(manager);
    EXPECT_EQ(manager.FactoryCount(), 2u);
    EXPECT_TRUE(manager.HasFactory(TestProduct::StaticType().id));
    // The allocator-built one came first and was given the allocator.
    const Guid lamp = world.Add("Lamp");
    EXPECT_EQ(ProductOf(manager.Bind(TestProduct::StaticType(), lamp))->name, "Lamp");

    // Comes after the last bind, because the factories that the manager was using are destroyed
    // here.
    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(g_liveFactories.load(), 0);
    set.Clear(); // empty: nothing happens
    EXPECT_EQ(set.Count(), 0u);
}

TEST(ResourceFactorySet, AFactoryNeedingAServiceIsSkippedOnceUntilTheServiceExists)
{
    ResourceFactorySet set;
    const ResourceModule* const modules[] = {&kModuleDevice, &kModuleBroken};
    ResourceServiceTable services;
    // A null service adds no entry, so the table looks as if the service had never been offered.
    services.Add<Device>(nullptr);
    EXPECT_TRUE(services.Entries().IsEmpty());

    set.Create(Modules(modules), core::DefaultAllocator(), services);
    // The second call meets the same missing service, and the description is still listed only
    // once.
    set.Create(Modules(modules), core::DefaultAllocator(), services);
    EXPECT_EQ(set.Count(), 0u);
    // The broken description has no product type: forgotten, not skipped.
    ASSERT_EQ(set.Skipped().Size(), 1u);
    // The set keeps the address of the description, not a copy, so description arrays have to
    // outlive the set.
    EXPECT_EQ(set.Skipped()[0], &kWithDevice[0]);
    EXPECT_EQ(kWithDevice[0].serviceType(), &core::TypeOf<Device>());

    Device device{7};
    Device second{8};
    services.Add(&device);
    services.Add(&second);
    EXPECT_EQ(services.Service(core::TypeOf<Device>().id), &device); // the first entry answers
    // With the service present, the remembered description becomes a factory and leaves the
    // skipped list.
    set.Create(Modules(modules), core::DefaultAllocator(), services);
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_TRUE(set.Skipped().IsEmpty());
    EXPECT_TRUE(set.Has(OtherProduct::StaticType().id));

    set.Remember(kFirst[0]);
    set.Remember(kFirst[0]);
    EXPECT_EQ(set.Skipped().Size(), 1u);
    // kSecond[0] has the same product type as the remembered kFirst[0], yet that one stays: Forget
    // goes by the description and not by its product type.
    set.Forget(kSecond[0]); // absent: nothing
    EXPECT_EQ(set.Skipped().Size(), 1u);
    // Clear empties the list of remembered descriptions as well as the factories.
    set.Clear();
    EXPECT_TRUE(set.Skipped().IsEmpty());
    EXPECT_EQ(g_liveFactories.load(), 0);
}

TEST(ResourceFactorySet, DescriptionsCarryTheirTypesAndModulesRegisterTheirOwn)
{
    EXPECT_EQ(kFirst[0].productType(), &TestProduct::StaticType());
    EXPECT_EQ(kFirst[0].cookedType(), &TestRecord::StaticType());
    // A null serviceType marks a description that needs no service.
    EXPECT_EQ(kFirst[0].serviceType, nullptr);
    EXPECT_EQ(kFirst[0].alsoCooked, nullptr);

    // Static, because a lambda that is to become a plain function pointer cannot capture a local
    // variable.
    static int s_registered = 0;
    const ResourceModule module{u8"counted", [] { ++s_registered; }, nullptr, 0};
    module.RegisterTypes();
    kModuleEmpty.RegisterTypes(); // null: nothing
    EXPECT_EQ(s_registered, 1);
    EXPECT_TRUE(kModuleEmpty.Factories().IsEmpty());
}

TEST(ResourceFactory, TheDefaultsBuildSynchronouslyAndTheManagerKeepsTheLaterRegistration)
{
    PlainFactory plain;
    EXPECT_FALSE(plain.SupportsAsync());
    World world;
    const Guid lamp = world.Add("Lamp");
    // The inherited stages return null, so a factory that does not override them has nothing to
    // decode or finalize.
    EXPECT_EQ(plain.DecodeStage(*world.db->GetInstance(lamp)), nullptr);

    core::JobSystem jobs(core::DefaultAllocator(), 1);
    ResourceManager manager(core::DefaultAllocator(), *world.db, &jobs);
    EXPECT_EQ(plain.FinalizeStage(manager, core::MakeRef<Decoded>(core::DefaultAllocator(), "x")), nullptr);
    TestFactory later;
    // A null factory is ignored: the count below is 1 for the two real ones, which share a product
    // type.
    manager.AddFactory(nullptr);
    manager.AddFactory(&plain);
    manager.AddFactory(&later);
    EXPECT_EQ(manager.FactoryCount(), 1u);

    // Async binding of a factory without the split takes the synchronous road.
    manager.SetAsyncBinds(true);
    RefPtr<ResourceHandle> handle = manager.BindAsync(TestProduct::StaticType(), lamp);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(manager.PendingCount(), 0u);
    // The later factory did the build, so registering it replaced the earlier one instead of being
    // refused.
    EXPECT_EQ(later.creates.load(), 1);
}
