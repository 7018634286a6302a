// The synchronous half of the manager: the factory table, binding, the dependency graph,
// reloading, graves and diagnostics.
#include "Foundation/Resource/ResourceManager.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/String.h"

#include <utility>

namespace foundation::resource {

using core::LogLevel;
using core::Logf;

// The id of the constructing thread is kept as the main thread's: AssertMainThread compares
// against it, so Pump and WaitAll do their work on that thread and on no other.
ResourceManager::ResourceManager(IAllocator& allocator, content::IContentDatabase& database, JobSystem* jobs)
    : m_allocator(allocator), m_database(database), m_jobs(jobs), m_mainThreadId(Thread::CurrentId())
{
}

ResourceManager::~ResourceManager()
{
    // No job may still append to the queue or hold an entry's counter once the members go.
    if (m_jobs)
    {
        for (auto& entry : m_pending)
            m_jobs->Wait(entry.value->counter);
    }
    m_graves.Clear();
    m_completedMutex.Lock();
    // The results are moved out under the lock and released after it, so no decoded object is
    // destroyed while the mutex is held.
    Array<CompletedDecode> queued(std::move(m_completed));
    m_completedMutex.Unlock();
    queued.Clear();
    // Cleared only after the waits above, because each entry owns the counter its job counts down.
    m_pending.Clear();
}

void ResourceManager::AddFactory(IResourceFactory* factory)
{
    if (!factory)
        return;
    TypeInfo const* product = factory->ProductType();
    if (!product)
        return;
    m_factories.InsertOrAssign(product->id, factory);
}

IResourceFactory* ResourceManager::FindFactory(uint64_t productTypeId) const
{
    IResourceFactory* const* found = m_factories.Find(productTypeId);
    return found ? *found : nullptr;
}

RefPtr<ResourceHandle> ResourceManager::NewHandle()
{
    RefPtr<ResourceHandle> handle = core::MakeRef<ResourceHandle>(m_allocator);
    CORE_ASSERT_MSG(handle != nullptr, "ResourceHandle allocation failed");
    return handle;
}

RefPtr<ResourceHandle> ResourceManager::FindHandle(const Guid& guid) const
{
    const RefPtr<ResourceHandle>* found = m_handles.Find(guid);
    return found ? *found : RefPtr<ResourceHandle>();
}

// The edge is recorded first, so a bind that then fails still leaves one: once the asset it asked
// for is reloaded, the asset that asked is rebuilt too. Answered tells the caller to return the
// handle without building anything.
ResourceManager::BindStart ResourceManager::BeginBind(uint64_t productTypeId, const Guid& guid,
                                                      RefPtr<ResourceHandle>& handle)
{
    RecordBuildEdge(guid);
    if (ResourceHandle* building = BreakCycle(guid))
    {
        handle = RefPtr<ResourceHandle>(building);
        return BindStart::Answered;
    }
    // A copy, not a pointer into the map: a build may insert and rehash.
    handle = FindHandle(guid);
    // Tested before the depth limit, so a finished asset can be bound at any depth.
    if (handle && handle->Get())
        return BindStart::Existing;
    // With 255 builds running one more may start; with 256 the next is refused. A cached handle
    // without a product goes back with its state unchanged, even when that is Pending.
    if (m_buildStack.Size() >= kMaxBuildDepth)
    {
        Logf(LogLevel::Warning, u8"Resource", u8"bind failed: builds nested deeper than {} at id {}", kMaxBuildDepth,
             guid);
        // The Failed handle is cached so that the Guid keeps a single handle: a later Bind finds
        // it without a product and builds into it, and whoever holds it sees the result.
        if (!handle && (handle = NewHandle()))
        {
            handle->SetProductTypeId(productTypeId);
            handle->SetState(ResourceState::Failed);
            m_handles.InsertOrAssign(guid, handle);
        }
        return BindStart::Answered;
    }
    if (handle)
        return BindStart::Existing;
    handle = NewHandle();
    return handle ? BindStart::Created : BindStart::Answered;
}

RefPtr<ResourceHandle> ResourceManager::Bind(const TypeInfo& productType, const Guid& guid)
{
    RefPtr<ResourceHandle> handle;
    const BindStart start = BeginBind(productType.id, guid, handle);
    if (start == BindStart::Answered)
        return handle;
    if (start == BindStart::Created)
    {
        // The new handle enters the cache only after its build. Until then a nested bind of the
        // same Guid gets it from m_buildHandles through BreakCycle, so no second handle is made.
        BuildInto(*handle, productType.id, guid);
        SettleSyncState(*handle);
        m_handles.InsertOrAssign(guid, handle);
        return handle;
    }
    if (handle->State() == ResourceState::Pending)
    {
        // The build in flight is finished, not started over. If it fails, the handle comes back
        // Failed, with no second try in this call.
        CompletePending(guid);
        return FindHandle(guid);
    }
    // Reached by a Failed handle and by one that Flush emptied, so each later Bind of a failed
    // asset tries the build again.
    if (!handle->Get())
    {
        BuildInto(*handle, productType.id, guid);
        SettleSyncState(*handle);
    }
    return handle;
}

// Keeps every list free of duplicates by a linear scan. ClearForwardDeps relies on this when it
// stops at the first match.
void ResourceManager::AddEdgeUnique(core::HashMap<Guid, Array<Guid>, content::GuidHash>& map, const Guid& key,
                                    const Guid& value)
{
    Array<Guid>* list = map.Find(key);
    if (!list)
        list = &map.InsertOrAssign(key, Array<Guid>());
    for (const Guid& existing : *list)
    {
        if (existing == value)
            return;
    }
    list->PushBack(value);
}

// Both maps are written together: m_dependencies tells a rebuild which back edges to remove,
// m_dependents tells a reload whom to rebuild.
void ResourceManager::RecordDependency(const Guid& from, const Guid& to)
{
    if (from == to)
        return;
    AddEdgeUnique(m_dependencies, from, to);
    AddEdgeUnique(m_dependents, to, from);
}

// Only the innermost build gets the edge. If A's build binds B and B's build binds C, C is
// recorded for B alone; a reload of C still reaches A by way of B.
void ResourceManager::RecordBuildEdge(const Guid& bound)
{
    if (!m_buildStack.IsEmpty())
        RecordDependency(m_buildStack.Back(), bound);
}

Span<const Guid> ResourceManager::Dependents(const Guid& guid) const
{
    const Array<Guid>* list = m_dependents.Find(guid);
    return list ? Span<const Guid>(*list) : Span<const Guid>();
}

// Takes guid off the dependents list of each asset it used, then empties its own list, so that the
// coming build records only what it binds this time. The assets that depend on guid keep their
// edges, since they must still be rebuilt after it.
void ResourceManager::ClearForwardDeps(const Guid& guid)
{
    Array<Guid>* forward = m_dependencies.Find(guid);
    if (!forward)
        return;
    for (const Guid& target : *forward)
    {
        Array<Guid>* back = m_dependents.Find(target);
        if (!back)
            continue;
        for (uint64_t i = 0; i < back->Size(); ++i)
        {
            if ((*back)[i] == guid)
            {
                back->RemoveAt(i);
                break;
            }
        }
    }
    forward->Clear();
}

uint64_t ResourceManager::BuildIndexOf(const Guid& guid) const
{
    for (uint64_t i = 0; i < m_buildStack.Size(); ++i)
    {
        if (m_buildStack[i] == guid)
            return i;
    }
    return m_buildStack.Size();
}

// With A, B and C on the build stack, a bind of B finds index 1, logs "B -> C -> B" and returns
// the handle B's build is filling.
ResourceHandle* ResourceManager::BreakCycle(const Guid& guid)
{
    const uint64_t first = BuildIndexOf(guid);
    if (first == m_buildStack.Size())
        return nullptr;
    core::String cycle;
    for (uint64_t j = first; j < m_buildStack.Size(); ++j)
        core::FormatToV(cycle, u8"{} -> ", m_buildStack[j]);
    core::FormatToV(cycle, u8"{}", guid);
    Logf(LogLevel::Warning, u8"Resource", u8"bind failed: dependency cycle {}", cycle);
    return m_buildHandles[first];
}

// The two arrays grow and shrink together, so one index serves both. The handle is held as a raw
// pointer: the caller must keep it alive until PopBuild.
void ResourceManager::PushBuild(const Guid& guid, ResourceHandle& handle)
{
    m_buildStack.PushBack(guid);
    m_buildHandles.PushBack(&handle);
}

void ResourceManager::PopBuild()
{
    m_buildStack.PopBack();
    m_buildHandles.PopBack();
}

// The grave takes its reference before the handle drops its own, so the product is not destroyed
// in between.
void ResourceManager::Bury(ResourceHandle& handle)
{
    if (!handle.Get())
        return;
    m_graves.PushBack(Grave{RefPtr<Object>(handle.Get()), 8});
    handle.Flush();
}

// Each Guid warns once in the manager's life. A failed asset is tried again at every Bind, which
// would otherwise repeat the message.
void ResourceManager::WarnMissingAsset(const Guid& guid)
{
    if (m_warnedMissing.Insert(guid))
        Logf(LogLevel::Warning, u8"Resource", u8"bind failed: no content instance for id {}", guid);
}

// Builds into the existing handle, so all its holders see the new product. The old edges and
// product go first, so every early return leaves the handle empty. The state is not touched here:
// callers follow with SettleSyncState, which turns an empty handle into Failed.
void ResourceManager::BuildInto(ResourceHandle& handle, uint64_t productTypeId, const Guid& guid)
{
    ClearForwardDeps(guid);
    handle.SetProductTypeId(productTypeId);
    Bury(handle);

    content::Instance* instance = m_database.GetInstance(guid);
    if (!instance)
    {
        WarnMissingAsset(guid);
        return;
    }
    IResourceFactory* factory = FindFactory(productTypeId);
    if (!factory)
    {
        if (m_reportMissingFactories)
            Logf(LogLevel::Warning, u8"Resource",
                 u8"bind failed: no resource factory registered for the product type of '{}' ('{}'::'{}') - host "
                 u8"is missing an AddFactory",
                 instance->Name(), instance->TypeNamespace(), instance->TypeName());
        return;
    }
    // From here to PopBuild, whatever Create binds is recorded as a dependency of guid, and a bind
    // of guid itself counts as a cycle.
    PushBuild(guid, handle);
    RefPtr<Object> product = factory->Create(*this, *instance);
    PopBuild();
    handle.Replace(std::move(product));
}

void ResourceManager::SettleSyncState(ResourceHandle& handle)
{
    handle.SetState(handle.Get() ? ResourceState::Ready : ResourceState::Failed);
}

bool ResourceManager::Reload(const Guid& guid)
{
    RefPtr<ResourceHandle> handle = FindHandle(guid);
    if (!handle)
        return false;
    Array<Guid> visited;
    ReloadRecursive(guid, visited);
    return handle->Get() != nullptr;
}

// If B and C depend on A, and D on B, the order is A, B, D, C. The visited list also ends cycles:
// when A and B depend on each other, A turns up again after B and is skipped.
void ResourceManager::ReloadRecursive(const Guid& guid, Array<Guid>& visited)
{
    // Depth first, each asset before its dependents in list order, on a stack of our own: a chain
    // of dependents comes from content and may be longer than the thread's stack has frames for.
    Array<Guid> next;
    next.PushBack(guid);
    while (!next.IsEmpty())
    {
        const Guid current = next.Back();
        next.PopBack();
        bool seen = false;
        for (const Guid& earlier : visited)
            seen = seen || earlier == current;
        if (seen)
            continue;
        visited.PushBack(current);
        // Reached while its own build runs (through a pending dependency that build is binding and
        // that completed on the spot): the bind hands that build the product, so rebuilding here
        // would only run the factory inside itself. Its dependents are left to whoever started it.
        if (BuildIndexOf(current) < m_buildStack.Size())
            continue;
        if (RefPtr<ResourceHandle> handle = FindHandle(current))
        {
            // The rebuild is the later request: a decode still in flight must not overwrite its
            // result. It completes that pending build, so the ready callback waiting for it fires.
            const bool wasPending = SupersedePending(current);
            // A reload names no type, so the id kept from the handle's last build picks the
            // factory.
            BuildInto(*handle, handle->ProductTypeId(), current);
            SettleSyncState(*handle);
            if (wasPending && handle->Get())
                handle->FireOnReady();
        }
        // The list as the rebuild left it, pushed last first so that the first is taken next.
        if (const Array<Guid>* dependents = m_dependents.Find(current))
        {
            for (uint64_t i = dependents->Size(); i-- > 0;)
                next.PushBack((*dependents)[i]);
        }
    }
}

bool ResourceManager::Flush(const Guid& guid)
{
    RefPtr<ResourceHandle> handle = FindHandle(guid);
    if (!handle)
        return false;
    // Does not go through Bury: the product gets no grave and lives on only if something else
    // references it.
    handle->Flush();
    return true;
}

void ResourceManager::CollectGarbage()
{
    // A grave starting at 8 falls to 1 over seven calls and is released by the eighth. Those that
    // remain are pushed back in their old order.
    Array<Grave> graves(std::move(m_graves));
    for (Grave& grave : graves)
    {
        if (grave.collectionsLeft > 1)
        {
            --grave.collectionsLeft;
            m_graves.PushBack(std::move(grave));
        }
        else
        {
            grave.product = nullptr;
        }
    }
}

void ResourceManager::CollectUnresolved(Array<Guid>& out) const
{
    for (const auto& entry : m_handles)
    {
        // Judged by the product and not the state, so a handle emptied by Flush is listed even
        // while its state still says Ready.
        if (!entry.value->Get())
            out.PushBack(entry.key);
    }
}

void ResourceManager::ReportLiveProducts(Array<LiveProductRow>& rows) const
{
    rows.Clear();
    for (const auto& entry : m_handles)
    {
        // A reference and not a RefPtr copy: a copy would raise the count, and the test for 1
        // below would never hold.
        const ResourceHandle& handle = *entry.value;
        TypeInfo const* type = core::GlobalTypeRegistry().FindById(handle.ProductTypeId());
        LiveProductRow* row = nullptr;
        for (LiveProductRow& existing : rows)
        {
            // Rows are matched by type pointer, so all ids the registry does not know share the
            // one row with a null type.
            if (existing.type == type)
            {
                row = &existing;
                break;
            }
        }
        if (!row)
        {
            LiveProductRow fresh;
            fresh.type = type;
            row = &rows.PushBack(fresh);
        }
        if (handle.State() == ResourceState::Pending)
            ++row->pending;
        else if (handle.Get())
        {
            ++row->ready;
            if (handle.RefCount() == 1)
                ++row->cacheOnly;
        }
        else
            ++row->failed;
    }
}

bool ResourceManager::AssertMainThread() const
{
    CORE_ASSERT_MSG(Thread::CurrentId() == m_mainThreadId,
                    "ResourceManager async finalize/pump must run on the main thread");
    // The comparison is made again for the result, so that callers can turn back where the
    // assertion does not stop the program.
    return Thread::CurrentId() == m_mainThreadId;
}

} // namespace foundation::resource
