/*
 * Creates a host's resource factories from module descriptions and hands them to a manager. A
 * service table, filled beforehand, supplies the host objects that factories need; Create sorts
 * descriptions into created factories and a skipped list, and Register passes on the created ones.
 * Create can run again once more services exist, retrying what is still missing.
 */
#include "Foundation/Resource/ResourceFactory.h"

#include "Foundation/Resource/ResourceManager.h"

namespace foundation::resource {

void* ResourceServiceTable::Service(uint64_t typeId) const
{
    for (const Entry& entry : m_entries)
    {
        if (entry.typeId == typeId)
            return entry.service;
    }
    return nullptr;
}

void ResourceFactorySet::Create(Span<const ResourceModule* const> modules, IAllocator& allocator,
                                const IResourceServices& services)
{
    for (const ResourceModule* module : modules)
    {
        if (!module)
            continue;
        for (const ResourceFactoryDesc& desc : module->Factories())
        {
            TypeInfo const* product = desc.productType ? desc.productType() : nullptr;
            // Tested before create is called, so a covered type costs no allocation. Forgetting
            // matters when two descriptions share a type: the first lacks its service and is
            // remembered, the second is created, and the next call drops the first because its
            // type is no longer missing.
            if (!product || Has(product->id))
            {
                Forget(desc);
                continue;
            }
            UniquePtr<IResourceFactory> factory = desc.create ? desc.create(allocator, services) : nullptr;
            if (!factory)
            {
                Remember(desc);
                continue;
            }
            Forget(desc);
            m_created.PushBack(static_cast<UniquePtr<IResourceFactory>&&>(factory));
        }
    }
}

bool ResourceFactorySet::Has(uint64_t productTypeId) const
{
    for (const UniquePtr<IResourceFactory>& factory : m_created)
    {
        TypeInfo const* product = factory->ProductType();
        if (product && product->id == productTypeId)
            return true;
    }
    return false;
}

void ResourceFactorySet::Remember(const ResourceFactoryDesc& desc)
{
    for (const ResourceFactoryDesc* skipped : m_skipped)
    {
        if (skipped == &desc)
            return;
    }
    m_skipped.PushBack(&desc);
}

void ResourceFactorySet::Forget(const ResourceFactoryDesc& desc)
{
    for (uint64_t i = 0; i < m_skipped.Size(); ++i)
    {
        if (m_skipped[i] == &desc)
        {
            // Returning right after the removal is enough, because Remember lists a description at
            // most once.
            m_skipped.RemoveAt(i);
            return;
        }
    }
}

void ResourceFactorySet::Register(ResourceManager& manager) const
{
    for (const UniquePtr<IResourceFactory>& factory : m_created)
    {
        // The manager gets a plain pointer while the set keeps ownership, so the set must not be
        // cleared while that manager is in use.
        if (factory->ProductType())
            manager.AddFactory(factory.Get());
    }
}

void ResourceFactorySet::Clear()
{
    m_created.Clear();
    m_skipped.Clear();
}

} // namespace foundation::resource
