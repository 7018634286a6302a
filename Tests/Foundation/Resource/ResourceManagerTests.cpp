/*
 * Checks the resource manager through a factory that logs its builds: how binds share a handle,
 * how dependency edges steer a reload, how failures are reported, and when a Ref keeps or drops
 * its binding. A test adds named assets to the world, tells the factory which other assets a build
 * binds or which build fails, then binds or reloads and compares the creation order, handle states
 * and captured log. The factory reads these settings during Create, so they have to be in place
 * before the Bind or Reload that starts the build. It is left without async support, so results
 * are read straight after the call returns.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Resource/ResourceTestSupport.h"
#include "Support/SmallStack.h"

#include <gtest/gtest.h>

#include <functional>

using namespace resource_test;
using resource::Ref;

namespace {

// Members are built in declaration order and destroyed in reverse. The manager comes last because
// it is constructed from world.db, and so it is gone before the database and the factory it was
// given.
struct Sync
{
    Sync() { manager.AddFactory(&factory); }
    World world;
    TestFactory factory;
    ResourceManager manager{core::DefaultAllocator(), *world.db, nullptr};
};

// Copies the span into a vector, which compares with a braced list of expected Guids, order
// included.
std::vector<Guid> Listed(core::Span<const Guid> span) { return std::vector<Guid>(span.begin(), span.end()); }

} // namespace

TEST(ResourceManager, BindingTwiceReturnsTheSameHandleAndCreatesOnce)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    // Only this call reaches the factory. The second finds the handle ready and returns it, even
    // though it asks for a type that has no factory.
    RefPtr<ResourceHandle> first = s.manager.Bind(TestProduct::StaticType(), lamp);
    RefPtr<ResourceHandle> second = s.manager.Bind(OtherProduct::StaticType(), lamp); // ready: type ignored
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(s.factory.creates.load(), 1);
    EXPECT_EQ(first->State(), ResourceState::Ready);
    EXPECT_EQ(first->ProductTypeId(), TestProduct::StaticType().id);
    EXPECT_EQ(ProductOf(first)->name, "Lamp");

    // Flushed: the next Bind builds again, into the same handle.
    EXPECT_TRUE(s.manager.Flush(lamp));
    // A flush drops the product but leaves the state at Ready, so Ready alone does not promise a
    // product; Get() still has to be checked for null.
    EXPECT_EQ(first->Get(), nullptr);
    EXPECT_EQ(first->State(), ResourceState::Ready);
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), lamp).Get(), first.Get());
    // The factory numbers its builds per asset name: the first Bind made build 1, the one after
    // the flush build 2. The old handle sees it because the product was placed in that same
    // handle.
    EXPECT_EQ(ProductOf(first)->build, 2);
    // World hands out ids from IdOf(1) upwards, so IdOf(999) was never bound and there is nothing
    // to flush.
    EXPECT_FALSE(s.manager.Flush(World::IdOf(999)));
}

TEST(ResourceManager, BuildsRecordDependenciesAndARebuildReplacesTheOldEdges)
{
    Sync s;
    const Guid a = s.world.Add("A");
    const Guid b = s.world.Add("B");
    const Guid c = s.world.Add("C");
    s.factory.binds["A"] = {b, b, a}; // a repeated edge is kept once; a self-bind records none
    // Drops the trailing a, so A's build binds just b, twice.
    s.factory.binds["A"].pop_back();
    s.manager.Bind(TestProduct::StaticType(), a);
    EXPECT_EQ(Listed(s.manager.Dependents(b)), std::vector<Guid>{a});
    EXPECT_TRUE(s.manager.Dependents(a).IsEmpty());

    s.manager.RecordDependency(c, c); // equal: nothing
    EXPECT_TRUE(s.manager.Dependents(c).IsEmpty());
    // Changes what the next build of A binds. The reload must then remove A from b's dependents
    // and add it to c's; a leftover edge would make a later reload of b rebuild A for no reason.
    s.factory.binds["A"] = {c};
    ASSERT_TRUE(s.manager.Reload(a));
    EXPECT_TRUE(s.manager.Dependents(b).IsEmpty());
    EXPECT_EQ(Listed(s.manager.Dependents(c)), std::vector<Guid>{a});

    // The first argument is the dependent and the second the asset it depends on, so b joins a in
    // the list of c.
    s.manager.RecordDependency(b, c);
    EXPECT_EQ(Listed(s.manager.Dependents(c)), (std::vector<Guid>{a, b}));
}

TEST(ResourceManager, ReloadRebuildsAnAssetBeforeItsDependentsEachOnce)
{
    Sync s;
    const Guid a = s.world.Add("A");
    const Guid b = s.world.Add("B");
    const Guid c = s.world.Add("C");
    s.factory.binds["B"] = {a};
    s.factory.binds["C"] = {a, b};
    s.manager.Bind(TestProduct::StaticType(), b);
    s.manager.Bind(TestProduct::StaticType(), c);
    // The factory logs a name before it binds that asset's dependencies, so B precedes the A it
    // pulls in. C then finds both ready and adds only itself.
    EXPECT_EQ(s.factory.createOrder, (std::vector<std::string>{"B", "A", "C"}));

    s.factory.createOrder.clear();
    EXPECT_TRUE(s.manager.Reload(a));
    // C depends on A directly and also through B. It has to wait for B, or it would be built
    // against B's old product, and it is still built only once.
    EXPECT_EQ(s.factory.createOrder, (std::vector<std::string>{"A", "B", "C"}));
    // C is ready, so this Bind builds nothing and shows the reload's result: build 1 from the
    // first bind, build 2 from the reload.
    EXPECT_EQ(ProductOf(s.manager.Bind(TestProduct::StaticType(), c))->build, 2);

    // Never bound: false, nothing built.
    s.factory.createOrder.clear();
    const Guid d = s.world.Add("D");
    EXPECT_FALSE(s.manager.Reload(d));
    EXPECT_TRUE(s.factory.createOrder.empty());

    // A reload whose build fails reports it.
    s.factory.failCreate.insert("A");
    EXPECT_FALSE(s.manager.Reload(a));
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), a)->State(), ResourceState::Failed);
}

TEST(ResourceManager, AReplacedProductLivesInAGraveUntilTheEighthCollection)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    RefPtr<ResourceHandle> handle = s.manager.Bind(TestProduct::StaticType(), lamp);
    // An owning reference taken before the reload, so the old product can still be inspected after
    // the manager has let go of it.
    RefPtr<Object> old(handle->Get());
    ASSERT_TRUE(s.manager.Reload(lamp));
    EXPECT_NE(handle->Get(), old.Get());
    EXPECT_EQ(old->RefCount(), 2); // ours and the grave's
    // The grave keeps its reference through calls 1 to 7, with the count at 2, and gives it up in
    // call 8, leaving only ours. Code that still holds a raw pointer to a replaced product has
    // that long to stop using it.
    for (int call = 1; call <= 7; ++call)
    {
        s.manager.CollectGarbage();
        EXPECT_EQ(old->RefCount(), 2) << "after call " << call;
    }
    s.manager.CollectGarbage();
    EXPECT_EQ(old->RefCount(), 1);
    EXPECT_EQ(s.manager.GraveCount(), 0u);
}

TEST(ResourceManager, MissingAssetsAndFactoriesFailTheHandleAndWarnAsConfigured)
{
    Sync s;
    ResourceLog log;
    // No asset is ever added under this id, so the lookup in the content database finds nothing.
    const Guid ghost = World::IdOf(404);
    RefPtr<ResourceHandle> handle = s.manager.Bind(TestProduct::StaticType(), ghost);
    EXPECT_EQ(handle->State(), ResourceState::Failed);
    // Retried at every Bind (the lookup runs again), warned about once.
    s.manager.Bind(TestProduct::StaticType(), ghost);
    s.manager.Bind(TestProduct::StaticType(), ghost);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Warning] Resource: bind failed: no content instance for id " +
                                                    Text(ghost)});

    const Guid lamp = s.world.Add("Lamp");
    RefPtr<ResourceHandle> other = s.manager.Bind(OtherProduct::StaticType(), lamp);
    EXPECT_EQ(other->State(), ResourceState::Failed);
    ASSERT_EQ(log.Lines().size(), 2u);
    // The message names the asset and the type of its content record, TestRecord, not the
    // requested OtherProduct.
    EXPECT_EQ(log.Lines()[1], "[Warning] Resource: bind failed: no resource factory registered for the product type "
                              "of 'Lamp' ('tests.resource'::'TestRecord') - host is missing an AddFactory");

    s.manager.SetReportsMissingFactories(false);
    EXPECT_FALSE(s.manager.ReportsMissingFactories());
    // A fresh asset, so that the silence is due to the switch and not to a warning already given
    // for the lamp. The bind fails all the same; only the report is turned off.
    const Guid chair = s.world.Add("Chair");
    EXPECT_EQ(s.manager.Bind(OtherProduct::StaticType(), chair)->State(), ResourceState::Failed);
    EXPECT_EQ(log.Lines().size(), 2u);

    // A factory that returns null: Failed, nothing logged by the manager.
    s.factory.failCreate.insert("Desk");
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), s.world.Add("Desk"))->State(), ResourceState::Failed);
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(ResourceManager, ADependencyCycleFailsTheInnerBindWithAWarningAndTheOuterBuildCompletes)
{
    Sync s;
    ResourceLog log;
    const Guid a = s.world.Add("A");
    const Guid b = s.world.Add("B");
    const Guid c = s.world.Add("C");
    s.factory.binds["A"] = {b};
    s.factory.binds["B"] = {c};
    s.factory.binds["C"] = {a};
    // Builds nest as A, B, C, and C's bind of A meets a build already in progress. Only that
    // innermost bind fails; C, B and A then complete in turn and end up Ready.
    RefPtr<ResourceHandle> handle = s.manager.Bind(TestProduct::StaticType(), a);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(s.factory.createOrder, (std::vector<std::string>{"A", "B", "C"}));
    // C's bind of A got A's handle under construction, without a product at the time.
    ASSERT_EQ(s.factory.boundHandles.size(), 3u);
    // The factory stores a handle when its nested bind returns, so the innermost comes first:
    // index 0 is C's bind of A, then B's bind of C, then A's bind of B.
    EXPECT_EQ(s.factory.boundHandles[0].Get(), handle.Get());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Warning] Resource: bind failed: dependency cycle " + Text(a) +
                                                    " -> " + Text(b) + " -> " + Text(c) + " -> " + Text(a)});
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), b)->State(), ResourceState::Ready);

    // A factory that binds its own asset, and a Ref bind inside a cycle.
    const Guid self = s.world.Add("Self");
    s.factory.refBinds["Self"] = {self};
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), self)->State(), ResourceState::Ready);
    EXPECT_EQ(log.Count("dependency cycle " + Text(self) + " -> " + Text(self)), 1u);

    // Reloading through the cycle terminates and rebuilds each asset once.
    s.factory.createOrder.clear();
    EXPECT_TRUE(s.manager.Reload(a));
    // The reload follows dependents, the reverse of the binding direction: C bound A, and B bound
    // C. C comes second only because the edge to A was recorded although that bind failed. A is
    // also a dependent of B, but is not built again.
    EXPECT_EQ(s.factory.createOrder, (std::vector<std::string>{"A", "C", "B"}));
}

TEST(ResourceManager, RefsBindByGuidOrCarryAProductOfTheirOwn)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    Ref<TestProduct> none;
    // A default Ref has a nil Guid, so binding it creates no handle and never reaches the factory.
    none.Bind(s.manager);
    EXPECT_EQ(none.Handle(), nullptr);
    EXPECT_EQ(s.factory.creates.load(), 0);

    Ref<TestProduct> ref(lamp);
    ref.Bind(s.manager);
    ASSERT_NE(ref.Get(), nullptr);
    EXPECT_EQ(ref.Get()->name, "Lamp");
    // Read as another type: null.
    Ref<OtherProduct> wrong(lamp);
    // The lamp is already ready, so this Ref receives its handle whatever type it asks for. The
    // mismatch shows only in Get(), which gives null rather than a wrongly typed pointer.
    wrong.Bind(s.manager);
    EXPECT_NE(wrong.Handle(), nullptr);
    EXPECT_EQ(wrong.Get(), nullptr);
    EXPECT_EQ(resource::Proxy<OtherProduct>(ref.Handle()).Get(), nullptr);

    RefPtr<TestProduct> direct = core::MakeRef<TestProduct>(core::DefaultAllocator(), "direct", 0);
    // A direct product takes precedence over the bound handle, which stays in place behind it.
    ref.SetDirect(direct);
    EXPECT_EQ(ref.Get(), direct.Get());
    // With a nil Guid the existing handle stays.
    ref.SetAssetGuid(Guid());
    ref.Bind(s.manager);
    EXPECT_NE(ref.Handle(), nullptr);

    resource::Proxy<TestProduct> proxy(s.manager.Bind(TestProduct::StaticType(), lamp));
    EXPECT_EQ(proxy.Get()->name, "Lamp");
    // Assigning a proxy clears the direct product, so Get() reads through the handle again.
    ref.Assign(proxy);
    EXPECT_EQ(ref.Direct(), nullptr);
    EXPECT_EQ(ref.Get()->name, "Lamp");
    EXPECT_EQ(resource::Proxy<TestProduct>().Get(), nullptr);
    // Pins the size to four pointers, 32 bytes on a 64-bit target; a change that makes a Ref
    // larger stops the build here.
    static_assert(sizeof(Ref<TestProduct>) == 4 * sizeof(void*));
}

TEST(ResourceManager, ARefSerializesAsItsGuidAndReadingAnotherReleasesTheBinding)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    const Guid chair = s.world.Add("Chair");
    core::Array<Ref<TestProduct>> refs;
    refs.PushBack(Ref<TestProduct>(lamp));
    refs.PushBack(Ref<TestProduct>(chair));
    for (Ref<TestProduct>& ref : refs)
        ref.Bind(s.manager);

    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        core::Serialize(writer, refs);
        // After the array the stream holds the chair's Guid twice, one for each of the single
        // reads below.
        resource::Serialize(writer, refs[1]);
        resource::Serialize(writer, refs[1]);
        ASSERT_TRUE(writer.IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    core::Array<Ref<TestProduct>> back;
    core::Serialize(reader, back);
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_EQ(back[1].AssetGuid(), chair);
    // Only the Guid travels through the stream, so a Ref read back has to be bound before use.
    EXPECT_EQ(back[1].Handle(), nullptr);

    Ref<TestProduct> same = refs[1];
    resource::Serialize(reader, same); // the same Guid: the binding stays
    EXPECT_NE(same.Handle(), nullptr);
    Ref<TestProduct> changed = refs[0];
    changed.SetDirect(core::MakeRef<TestProduct>(core::DefaultAllocator(), "direct", 0));
    // Here the Guid changes from lamp to chair. Both the handle and the direct product are
    // released, since otherwise Get() would go on returning a product that does not belong to the
    // new Guid.
    resource::Serialize(reader, changed);
    EXPECT_EQ(changed.AssetGuid(), chair);
    EXPECT_EQ(changed.Handle(), nullptr);
    EXPECT_EQ(changed.Direct(), nullptr);
    EXPECT_TRUE(reader.IsOk());
}

TEST(ResourceManager, ARefIsAReflectedReferenceType)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    // The table works on untyped pointers to a Ref, so code that knows only the reflected type can
    // read, redirect and unbind it.
    core::ReferenceOps const* ops = core::TypeOf<Ref<TestProduct>>().referenceOps;
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->productType(), &TestProduct::StaticType());
    Ref<TestProduct> ref(lamp);
    ref.Bind(s.manager);
    ops->setGuid(&ref, World::IdOf(77));
    EXPECT_EQ(*ops->guid(&ref), World::IdOf(77));
    EXPECT_NE(ref.Handle(), nullptr); // writing the Guid leaves the binding
    // Unbinding is a separate step from setting the Guid, and leaves the Guid so that the Ref can
    // be bound again.
    ops->unbind(&ref);
    EXPECT_EQ(ref.Handle(), nullptr);
    EXPECT_EQ(ref.AssetGuid(), World::IdOf(77));
}

TEST(ResourceManager, DiagnosticsCountHandlesAndListTheUnresolved)
{
    Sync s;
    const Guid lamp = s.world.Add("Lamp");
    const Guid chair = s.world.Add("Chair");
    const Guid desk = s.world.Add("Desk");
    s.factory.failCreate.insert("Desk");
    // The returned handle is dropped at once, leaving the manager's cache as its only owner. That
    // is what cacheOnly counts.
    s.manager.Bind(TestProduct::StaticType(), lamp);
    RefPtr<ResourceHandle> held = s.manager.Bind(TestProduct::StaticType(), chair);
    s.manager.Bind(TestProduct::StaticType(), desk);
    s.manager.SetReportsMissingFactories(false);
    s.manager.Bind(OtherProduct::StaticType(), s.world.Add("Other"));

    core::Array<ResourceManager::LiveProductRow> rows;
    // A leftover row. The size of 2 below shows that the report replaces the array's contents,
    // unlike CollectUnresolved, which appends.
    rows.PushBack({});
    s.manager.ReportLiveProducts(rows);
    ASSERT_EQ(rows.Size(), 2u);
    uint64_t seen = 0;
    for (const ResourceManager::LiveProductRow& row : rows)
    {
        if (row.type == &TestProduct::StaticType())
        {
            EXPECT_EQ(row.ready, 2u);
            EXPECT_EQ(row.cacheOnly, 1u); // the lamp; the chair is held here
            EXPECT_EQ(row.failed, 1u);
            EXPECT_EQ(row.pending, 0u);
            ++seen;
        }
        else
        {
            EXPECT_EQ(row.type, nullptr); // OtherProduct is not registered
            EXPECT_EQ(row.failed, 1u);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2u);

    core::Array<Guid> unresolved;
    unresolved.PushBack(lamp);
    s.manager.CollectUnresolved(unresolved);
    // The lamp put in beforehand plus the two failed assets, Desk and Other.
    ASSERT_EQ(unresolved.Size(), 3u); // appended after what was there
    EXPECT_EQ(unresolved[0], lamp);
}

TEST(ResourceManager, BuildsNestDeeperThanTheLimitFailWithAWarningInsteadOfExhaustingTheStack)
{
    // A chain of assets, each one's factory binding the next: content decides how deep it goes.
    Sync s;
    ResourceLog log;
    std::vector<Guid> chain;
    for (int i = 0; i < 1000; ++i)
        chain.push_back(s.world.Add("Link" + std::to_string(i)));
    // The last link has no successor and binds nothing.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        s.factory.binds["Link" + std::to_string(i)] = {chain[i + 1]};

    const uint64_t limit = ResourceManager::kMaxBuildDepth;
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), chain[0])->State(), ResourceState::Ready);
    // With a limit of 3, Link0 to Link2 would be created and Link3 refused before its factory
    // runs. The refused asset is therefore chain[limit], the id in the warning.
    EXPECT_EQ(static_cast<uint64_t>(s.factory.creates.load()), limit);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Warning] Resource: bind failed: builds nested deeper than " +
                                                    std::to_string(limit) + " at id " + Text(chain[limit])});
    RefPtr<ResourceHandle> cut = s.factory.boundHandles.front(); // the innermost bind returns first
    EXPECT_EQ(cut->State(), ResourceState::Failed);
    // The refused handle still records the type it was asked for, although nothing was built.
    EXPECT_EQ(cut->ProductTypeId(), TestProduct::StaticType().id);

    // Bound again from the top, the cut-off asset builds (and the chain goes on from there).
    EXPECT_EQ(s.manager.Bind(TestProduct::StaticType(), chain[limit]).Get(), cut.Get());
    EXPECT_EQ(cut->State(), ResourceState::Ready);
    // The second bind starts at depth zero and builds another full run, chain[limit] up to chain[2
    // * limit - 1]. The chain must therefore have at least 2 * limit links, or this count would
    // fall short.
    EXPECT_EQ(static_cast<uint64_t>(s.factory.creates.load()), 2 * limit);
}

TEST(ResourceManager, ReloadingALongChainOfDependentsNeedsNoStackPerLink)
{
    // Each link binds the one before, so the chain is built without nesting; a reload of the first
    // walks all of it. Run on a thread with a small stack, as a far longer chain would need on any.
    Sync s;
    constexpr int kLinks = 4000;
    std::vector<Guid> chain;
    for (int i = 0; i < kLinks; ++i)
    {
        chain.push_back(s.world.Add("Link" + std::to_string(i)));
        if (i > 0)
            s.factory.binds["Link" + std::to_string(i)] = {chain[static_cast<size_t>(i) - 1]};
        // The link before is already ready, so each Bind builds just one asset and stays clear of
        // the depth limit.
        s.manager.Bind(TestProduct::StaticType(), chain.back());
    }
    s.factory.createOrder.clear();
    bool reloaded = false;
    std::function<void()> reload = [&] { reloaded = s.manager.Reload(chain[0]); };
    // 128 KiB shared among 4000 links is about 32 bytes each, less than a recursive call would
    // need, so a reload that recursed per dependent would overflow here.
    test::RunOnSmallStack(128 * 1024, reload);
    EXPECT_TRUE(reloaded);
    ASSERT_EQ(s.factory.createOrder.size(), static_cast<size_t>(kLinks));
    EXPECT_EQ(s.factory.createOrder.front(), "Link0");
    EXPECT_EQ(s.factory.createOrder.back(), "Link" + std::to_string(kLinks - 1));
}
