// Resource factories: how an engine module declares the run-time products it makes from assets
// (IResourceFactory, the constant ResourceFactoryDesc and ResourceModule records and their
// builders), the typed host-service lookup a factory is created with (IResourceServices), and the
// ResourceFactorySet that creates one host's factories from its modules and registers them into a
// ResourceManager.
//
// Not here: the manager's table, binding and caching (ResourceManager.h). Nothing in this unit
// logs: a description whose factory cannot be made is only listed in Skipped(); the missing
// factory shows later, when an asset of that product type is bound.
//
// Ownership: descriptions and modules are constants with static lifetime (the set keeps pointers
// to descriptions). The set owns the factories it creates until Clear, which must come after every
// manager using them is gone; managers never own factories.
//
// Threads: everything runs on the host's main thread. DecodeStage is the only factory operation
// called elsewhere (on job workers), see IResourceFactory.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>

namespace foundation::resource {

using core::Array;
using core::Guid;
using core::IAllocator;
using core::Object;
using core::RefPtr;
using core::Span;
using core::StringView;
using core::TypeInfo;
using core::UniquePtr;

class ResourceManager;

// Makes one kind of product from assets whose payload is CookedType().
//
// Contract: Create and FinalizeStage run on the main thread inside the manager's build and may
// bind other resources through the manager they are given; each such bind becomes a dependency of
// the asset being built. DecodeStage runs on a job worker, possibly several at once for the same
// factory: it may read the asset and build plain objects, never use the manager or main-thread
// state, and a factory that supports it keeps no unsynchronised mutable state. Create must give
// the same product as DecodeStage followed by FinalizeStage: the manager takes either road.
class IResourceFactory
{
public:
    // Destroyed through the allocator that owns it (the factory set's UniquePtr).
    virtual ~IResourceFactory() = default;
    // The product's record; its id is the manager's key. A factory answering null is never registered.
    virtual TypeInfo const* ProductType() const = 0;
    // The record type read from an asset (its payload type).
    virtual TypeInfo const* CookedType() const = 0;
    // The product built at once; null when it cannot be built. Main thread.
    virtual RefPtr<Object> Create(ResourceManager& manager, content::Instance& instance) = 0;
    // Whether the work splits into DecodeStage and FinalizeStage.
    virtual bool SupportsAsync() const { return false; }
    // The worker-thread half: an intermediate object, null on failure.
    virtual RefPtr<Object> DecodeStage(content::Instance& instance)
    {
        (void)instance;
        return RefPtr<Object>();
    }
    // The main-thread half: takes over `decoded` and returns the product, null on failure.
    virtual RefPtr<Object> FinalizeStage(ResourceManager& manager, RefPtr<Object> decoded)
    {
        (void)manager;
        (void)decoded;
        return RefPtr<Object>();
    }
};

// Host objects (the rendering device, the shader system, ...) by type id.
class IResourceServices
{
public:
    virtual ~IResourceServices() = default;
    // The object registered for `typeId` (the id of TypeOf<Service>()), or null.
    virtual void* Service(uint64_t typeId) const = 0;
};

// Answers null for every id.
class NoResourceServices final : public IResourceServices
{
public:
    void* Service(uint64_t typeId) const override
    {
        (void)typeId;
        return nullptr;
    }
};

// Services in insertion order; the first entry with an id answers for it. Lives only while the
// host creates its factories: factories keep what they took from it, not the table.
class ResourceServiceTable final : public IResourceServices
{
public:
    struct Entry
    {
        uint64_t typeId = 0;
        void* service = nullptr;
    };

    // Appends {TypeOf<T>().id, service}; a null pointer is ignored, a repeated id is not checked.
    template <typename T>
    void Add(T* service)
    {
        if (!service)
            return;
        m_entries.PushBack(Entry{core::TypeOf<T>().id, const_cast<void*>(static_cast<const void*>(service))});
    }
    void* Service(uint64_t typeId) const override;
    Span<const Entry> Entries() const noexcept { return Span<const Entry>(m_entries.Data(), m_entries.Size()); }

private:
    Array<Entry> m_entries;
};

// A constant description of one factory kind, normally made by a builder below and kept in a
// static array. Only productType and create are read at run time; the others describe the factory.
struct ResourceFactoryDesc
{
    TypeInfo const* (*productType)() = nullptr;
    TypeInfo const* (*cookedType)() = nullptr;
    // The host service the factory needs; null unless made by FactoryWithService.
    TypeInfo const* (*serviceType)() = nullptr;
    // The factory with the allocator that owns it; empty when it cannot be made now.
    UniquePtr<IResourceFactory> (*create)(IAllocator& allocator, const IResourceServices& services) = nullptr;
    // The index-th further accepted record type besides cookedType, null past the last; the field is
    // null for factories that accept one record type (the builders leave it null).
    TypeInfo const* (*alsoCooked)(size_t index) = nullptr;
};

namespace detail {

template <typename Product, typename Source>
struct FactoryTypes
{
    static TypeInfo const* ProductType() { return &Product::StaticType(); }
    static TypeInfo const* CookedType() { return &Source::StaticType(); }
};

// The allocation shared by the builders: the factory on `allocator`, owned with it.
template <typename Factory, typename... Args>
UniquePtr<IResourceFactory> NewFactory(IAllocator& allocator, Args&&... args)
{
    Factory* factory = allocator.New<Factory>(static_cast<Args&&>(args)...);
    if (!factory)
        return UniquePtr<IResourceFactory>();
    return UniquePtr<IResourceFactory>(factory, &allocator);
}

template <typename Factory>
UniquePtr<IResourceFactory> CreateWithAllocator(IAllocator& allocator, const IResourceServices&)
{
    return NewFactory<Factory>(allocator, allocator);
}

template <typename Factory>
UniquePtr<IResourceFactory> CreateByDefault(IAllocator& allocator, const IResourceServices&)
{
    return NewFactory<Factory>(allocator);
}

template <typename Service>
TypeInfo const* ServiceType()
{
    return &core::TypeOf<Service>();
}

template <typename Factory, typename Service>
UniquePtr<IResourceFactory> CreateWithService(IAllocator& allocator, const IResourceServices& services)
{
    void* service = services.Service(core::TypeOf<Service>().id);
    if (!service)
        return UniquePtr<IResourceFactory>();
    return NewFactory<Factory>(allocator, allocator, *static_cast<Service*>(service));
}

} // namespace detail

// Factory(IAllocator&).
template <typename Product, typename Source, typename Factory>
constexpr ResourceFactoryDesc FactoryWithAllocator() noexcept
{
    return ResourceFactoryDesc{&detail::FactoryTypes<Product, Source>::ProductType,
                               &detail::FactoryTypes<Product, Source>::CookedType, nullptr,
                               &detail::CreateWithAllocator<Factory>, nullptr};
}

// Factory().
template <typename Product, typename Source, typename Factory>
constexpr ResourceFactoryDesc FactoryByDefault() noexcept
{
    return ResourceFactoryDesc{&detail::FactoryTypes<Product, Source>::ProductType,
                               &detail::FactoryTypes<Product, Source>::CookedType, nullptr,
                               &detail::CreateByDefault<Factory>, nullptr};
}

// Factory(IAllocator&, Service&); no factory (and no allocation) while the services lack a Service.
template <typename Product, typename Source, typename Factory, typename Service>
constexpr ResourceFactoryDesc FactoryWithService() noexcept
{
    return ResourceFactoryDesc{&detail::FactoryTypes<Product, Source>::ProductType,
                               &detail::FactoryTypes<Product, Source>::CookedType, &detail::ServiceType<Service>,
                               &detail::CreateWithService<Factory, Service>, nullptr};
}

// The resource types of one engine module: a constant with static lifetime.
struct ResourceModule
{
    StringView name;                                 // e.g. "terrain"
    void (*registerTypes)() = nullptr;               // registers product and record types; may be null
    const ResourceFactoryDesc* factories = nullptr;  // null when factoryCount is 0
    uint64_t factoryCount = 0;

    Span<const ResourceFactoryDesc> Factories() const noexcept
    {
        return Span<const ResourceFactoryDesc>(factories, factoryCount);
    }
    // Calls registerTypes when it is set.
    void RegisterTypes() const
    {
        if (registerTypes)
            registerTypes();
    }
};

// The factories one host creates, at most one per product type id, in creation order.
class ResourceFactorySet
{
public:
    ResourceFactorySet() = default;
    ResourceFactorySet(const ResourceFactorySet&) = delete;
    ResourceFactorySet& operator=(const ResourceFactorySet&) = delete;

    // Creates what the modules describe and is still missing (modules in span order, descriptions
    // in array order): the first description of a product type wins, also across calls; one whose
    // factory cannot be made is remembered in Skipped() until a later call makes it.
    void Create(Span<const ResourceModule* const> modules, IAllocator& allocator, const IResourceServices& services);
    // Whether a created factory's ProductType() has this id.
    bool Has(uint64_t productTypeId) const;
    // Skipped-list bookkeeping; descriptions compare by address, each listed at most once.
    void Remember(const ResourceFactoryDesc& desc);
    void Forget(const ResourceFactoryDesc& desc);
    // AddFactory on the manager for every created factory with a product type, in creation order.
    void Register(ResourceManager& manager) const;

    uint64_t Count() const noexcept { return m_created.Size(); }
    Span<const ResourceFactoryDesc* const> Skipped() const noexcept
    {
        return Span<const ResourceFactoryDesc* const>(m_skipped.Data(), m_skipped.Size());
    }
    // Destroys every created factory through its own allocator and empties both lists.
    void Clear();

private:
    Array<UniquePtr<IResourceFactory>> m_created;
    Array<const ResourceFactoryDesc*> m_skipped;
};

} // namespace foundation::resource
