// Ref<T>: how components hold an asset reference: the asset's Guid, the shared handle binding
// gives it, and optionally a product set directly by code (no asset, no handle). Proxy<T> passes
// a bound handle around without its Guid.
//
// Serialized, a Ref is its Guid alone; an Array of Ref is an array of Guids (through the generic
// Array Serialize). For reflection a Ref is a reference type (ReferenceTraits below).
//
// Values, not synchronised: a Ref belongs to its owner's thread; Bind runs on the manager's thread.
#pragma once

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"

#include <utility>

namespace foundation::resource {

// The handle's product as a T (its record or one on its base chain has T's id), else null.
template <typename T>
T* ProductAs(const ResourceHandle* handle) noexcept
{
    return handle ? core::Cast<T>(handle->Get()) : nullptr;
}

template <typename T>
class Proxy
{
public:
    Proxy() = default;
    explicit Proxy(RefPtr<ResourceHandle> handle) noexcept : m_handle(std::move(handle)) {}

    T* Get() const noexcept { return ProductAs<T>(m_handle.Get()); }
    const RefPtr<ResourceHandle>& Handle() const noexcept { return m_handle; }

private:
    RefPtr<ResourceHandle> m_handle;
};

template <typename T>
class Ref
{
public:
    Ref() = default;
    explicit Ref(const Guid& guid) noexcept : m_guid(guid) {}
    // A product without an asset (nil Guid, no handle).
    explicit Ref(RefPtr<T> direct) noexcept : m_direct(std::move(direct)) {}

    // The direct product when set, else the handle's product when it is a T, else null.
    T* Get() const noexcept { return m_direct ? m_direct.Get() : ProductAs<T>(m_handle.Get()); }

    const Guid& AssetGuid() const noexcept { return m_guid; }
    // Changes the asset only; the handle and the direct product are left as they are.
    void SetAssetGuid(const Guid& guid) noexcept { m_guid = guid; }
    const RefPtr<ResourceHandle>& Handle() const noexcept { return m_handle; }
    const RefPtr<T>& Direct() const noexcept { return m_direct; }
    void SetDirect(RefPtr<T> product) noexcept { m_direct = std::move(product); }
    // Takes the proxy's handle and clears the direct product.
    void Assign(const Proxy<T>& proxy) noexcept
    {
        m_handle = proxy.Handle();
        m_direct = nullptr;
    }
    // Releases the handle and the direct product; the Guid stays.
    void Unbind() noexcept
    {
        m_handle = nullptr;
        m_direct = nullptr;
    }

    // Binds the Guid with T's record (BindAsync while async binds are on) and keeps the handle; the
    // direct product is not touched. A nil Guid does nothing; otherwise the new handle replaces
    // (and releases) the one held.
    void Bind(ResourceManager& manager)
    {
        if (m_guid.IsNil())
            return;
        m_handle = manager.AsyncBindsEnabled() ? manager.BindAsync(T::StaticType(), m_guid)
                                               : manager.Bind(T::StaticType(), m_guid);
    }

private:
    Guid m_guid;
    RefPtr<ResourceHandle> m_handle;
    RefPtr<T> m_direct;
};

// The Guid alone. Reading a different Guid releases the handle and the direct product.
template <typename T>
void Serialize(core::ISerializer& s, Ref<T>& ref)
{
    Guid guid = ref.AssetGuid();
    s.GuidValue(guid);
    if (s.Mode() == core::SerializeMode::Read && !(guid == ref.AssetGuid()))
    {
        ref.SetAssetGuid(guid);
        ref.Unbind();
    }
}

// A reference field of a record: the key, then the Guid.
template <typename T>
void KeyedRef(core::ISerializer& s, const char* key, Ref<T>& ref)
{
    s.Key(key);
    Serialize(s, ref);
}

} // namespace foundation::resource

template <typename T>
struct foundation::core::ReferenceTraits<foundation::resource::Ref<T>>
{
    using Reference = foundation::resource::Ref<T>;

    static Guid const* GuidOf(void const* reference) { return &static_cast<Reference const*>(reference)->AssetGuid(); }
    static void SetGuid(void* reference, Guid const& id) { static_cast<Reference*>(reference)->SetAssetGuid(id); }
    static void Unbind(void* reference) { static_cast<Reference*>(reference)->Unbind(); }
    static TypeInfo const* Product() { return &T::StaticType(); }
    static ReferenceOps const* Ops()
    {
        static const ReferenceOps s_ops = {&GuidOf, &SetGuid, &Unbind, &Product};
        return &s_ops;
    }
};
