// Component managers: scene systems that store at most one component of one type per entity.
//
// ComponentManager<T> keeps its components in one dense array with a parallel array of owner
// handles and a map from the owner's slot index to the dense index; derived managers iterate the
// two arrays directly every frame. Removal moves the last component into the hole, so the dense
// order changes and pointers from Add or Get stay valid only until the next Add or RemoveComponent
// on the same manager. A component is created (OnComponentCreated, at Add), initialised at the
// start of the next scene update while it still exists (OnComponentInitialized), and destroyed
// (OnComponentDestroyed, at RemoveComponent, which the scene triggers when its entity goes).
// Destroying the manager destroys the remaining components without calling the hook.
//
// SerializableComponentManager<T> also reads and writes its components in scene streams under a
// serialization type id (for example "audio.Source") and binds their resources. It needs from T a
// default constructor, move assignment, and two free functions found next to T:
// Serialize(ISerializer&, T&) and ResolveResources(resource::ResourceManager&, T&).
//
// Main thread only.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/System.h"

#include <cstdint>
#include <utility>

namespace foundation::scene {

namespace detail {
// Outside the manager classes, whose own ResolveResources would hide the component type's.
template <typename T>
void ResolveComponentResources(resource::ResourceManager& resources, T& component)
{
    ResolveResources(resources, component);
}
} // namespace detail

class ComponentManagerBase : public SceneSystem
{
public:
    ComponentManagerBase* AsComponentManager() override { return this; }
    void OnEntityDestroyed(EntityHandle entity) override { RemoveComponent(entity); }
    void ResolveResources(resource::ResourceManager& resources) override { (void)resources; }

    virtual bool HasComponent(EntityHandle entity) const = 0;
    // Nothing when the entity has no component.
    virtual void RemoveComponent(EntityHandle entity) = 0;
    virtual void InitializePendingComponents() {}
    virtual uint32_t ComponentCount() const = 0;
    virtual const core::TypeInfo* ComponentType() const = 0;
    // Owner of each component, in dense order.
    virtual core::Span<const EntityHandle> OwnerHandles() const = 0;
    // The component's address and type record; empty when the entity has none.
    virtual core::Instance GetComponentInstance(EntityHandle entity)
    {
        (void)entity;
        return {};
    }
    // False when the entity already has the component (or the manager cannot add one).
    virtual bool AddDefaultComponent(EntityHandle entity)
    {
        (void)entity;
        return false;
    }
    virtual bool IsSerializable() const { return false; }
    // Whether the entity's component was added at run time by a subsystem that also removes it
    // again (a world panel's sprite): scene writers leave it out of streams, snapshots, prefab
    // captures and prefab overrides, as if the entity had none.
    virtual bool IsRuntimeOwned(EntityHandle entity) const
    {
        (void)entity;
        return false;
    }
    virtual core::StringView SerializationTypeId() const { return {}; }
    // Writes nothing for an entity without the component.
    virtual void WriteComponent(core::ISerializer& serializer, EntityHandle entity)
    {
        (void)serializer;
        (void)entity;
    }
    // Reads one component for the entity. True when the read succeeded and the entity now holds the
    // read values; on a failed read the entity keeps what it had (no component, or the old one).
    virtual bool ReadComponent(core::ISerializer& serializer, EntityHandle entity)
    {
        (void)serializer;
        (void)entity;
        return false;
    }
    // The type whose versioned payload header opens every record ReadComponent reads, when the
    // rest of a record can be read on its own by ReadComponentFields; null otherwise.
    virtual const core::TypeInfo* PayloadType() const { return nullptr; }
    // ReadComponent past the payload header, for readers of many records that check one header
    // for all of them: the caller has read and accepted the header and opened its version scope
    // (and closes it afterwards). The same result contract as ReadComponent.
    virtual bool ReadComponentFields(core::ISerializer& serializer, EntityHandle entity)
    {
        (void)serializer;
        (void)entity;
        return false;
    }
    // Makes room for `count` more components, so that adding them grows no table. Nothing
    // observable changes.
    virtual void ReserveComponents(uint64_t count) { (void)count; }
};

template <typename T>
class ComponentManager : public ComponentManagerBase
{
public:
    // A default-constructed component for an entity that has none (a contract violation otherwise).
    T* Add(EntityHandle entity)
    {
        if (HasComponent(entity))
        {
            if (core::ReportAssertFailure("!HasComponent(entity)", nullptr, __FILE__, __LINE__, "Add"))
                core::DebugBreak();
            return Get(entity);
        }
        return AddNew(entity);
    }

    // Null when the entity has none or the handle is stale.
    T* Get(EntityHandle entity)
    {
        const int64_t dense = DenseIndex(entity);
        return dense < 0 ? nullptr : &m_components[uint64_t(dense)];
    }
    const T* Get(EntityHandle entity) const
    {
        const int64_t dense = DenseIndex(entity);
        return dense < 0 ? nullptr : &m_components[uint64_t(dense)];
    }

    bool HasComponent(EntityHandle entity) const override { return DenseIndex(entity) >= 0; }

    void RemoveComponent(EntityHandle entity) override
    {
        const int64_t found = DenseIndex(entity);
        if (found < 0)
            return;
        const uint64_t dense = uint64_t(found);
        OnComponentDestroyed(m_components[dense], entity);
        const uint64_t last = m_components.Size() - 1;
        if (dense != last)
        {
            m_components[dense] = std::move(m_components[last]);
            m_owners[dense] = m_owners[last];
            m_index.InsertOrAssign(m_owners[dense].index, static_cast<uint32_t>(dense));
        }
        m_components.PopBack();
        m_owners.PopBack();
        m_index.Remove(entity.index);
    }

    void InitializePendingComponents() override
    {
        // A hook may add components, which appends to the list while it is walked.
        for (uint64_t i = 0; i < m_pendingInitialization.Size(); ++i)
        {
            const EntityHandle entity = m_pendingInitialization[i];
            if (T* component = Get(entity))
                OnComponentInitialized(*component, entity);
        }
        m_pendingInitialization.Clear();
    }

    uint32_t ComponentCount() const override { return static_cast<uint32_t>(m_components.Size()); }
    const core::TypeInfo* ComponentType() const override { return &core::TypeOf<T>(); }
    core::Span<const EntityHandle> OwnerHandles() const override
    {
        return core::Span<const EntityHandle>(m_owners.Data(), m_owners.Size());
    }
    // The components in dense order, parallel to OwnerHandles().
    core::Span<T> Components() noexcept { return core::Span<T>(m_components.Data(), m_components.Size()); }
    core::Instance GetComponentInstance(EntityHandle entity) override
    {
        T* component = Get(entity);
        return component ? core::Instance(component, &core::TypeOf<T>()) : core::Instance();
    }
    bool AddDefaultComponent(EntityHandle entity) override
    {
        if (HasComponent(entity))
            return false;
        Add(entity);
        return true;
    }
    // The components themselves only up to kReserveBytes: a count is often only a reader's guess.
    void ReserveComponents(uint64_t count) override
    {
        constexpr uint64_t kReserveBytes = uint64_t(4) << 20;
        const uint64_t components = count < kReserveBytes / sizeof(T) ? count : kReserveBytes / sizeof(T);
        m_components.Reserve(m_components.Size() + components);
        m_owners.Reserve(m_owners.Size() + count);
        m_pendingInitialization.Reserve(m_pendingInitialization.Size() + count);
        m_index.Reserve(count);
    }

protected:
    // Add for an entity known to have no component.
    T* AddNew(EntityHandle entity)
    {
        const uint32_t dense = static_cast<uint32_t>(m_components.Size());
        T& component = m_components.EmplaceBack();
        m_owners.PushBack(entity);
        m_index.InsertOrAssign(entity.index, dense);
        m_pendingInitialization.PushBack(entity);
        OnComponentCreated(component, entity);
        return &component;
    }

    virtual void OnComponentCreated(T& component, EntityHandle entity)
    {
        (void)component;
        (void)entity;
    }
    virtual void OnComponentInitialized(T& component, EntityHandle entity)
    {
        (void)component;
        (void)entity;
    }
    virtual void OnComponentDestroyed(T& component, EntityHandle entity)
    {
        (void)component;
        (void)entity;
    }

    // Dense storage: m_owners[i] owns m_components[i]; m_index maps an owner's slot index to i.
    core::Array<T> m_components;
    core::Array<EntityHandle> m_owners;
    core::HashMap<uint32_t, uint32_t> m_index;
    core::Array<EntityHandle> m_pendingInitialization;

private:
    // A stale handle whose slot now belongs to another entity finds nothing: the owner must match.
    int64_t DenseIndex(EntityHandle entity) const
    {
        if (entity.IsNull())
            return -1;
        const uint32_t* dense = m_index.Find(entity.index);
        if (!dense || !(m_owners[*dense] == entity))
            return -1;
        return int64_t(*dense);
    }
};

template <typename T>
class SerializableComponentManager : public ComponentManager<T>
{
public:
    explicit SerializableComponentManager(core::StringView serializationTypeId) : m_serializationTypeId(serializationTypeId)
    {
    }

    bool IsSerializable() const override { return true; }
    core::StringView SerializationTypeId() const override { return m_serializationTypeId; }

    void WriteComponent(core::ISerializer& serializer, EntityHandle entity) override
    {
        T* component = this->Get(entity);
        if (!component)
            return;
        core::BeginVersionedPayload(serializer, core::TypeOf<T>());
        Serialize(serializer, *component);
        serializer.PopVersionScope();
    }

    bool ReadComponent(core::ISerializer& serializer, EntityHandle entity) override
    {
        core::BeginVersionedPayload(serializer, core::TypeOf<T>());
        const bool read = ReadComponentFields(serializer, entity);
        serializer.PopVersionScope();
        return read;
    }
    // A derived manager that reads its records its own way overrides ReadComponentFields too (or
    // answers null here).
    const core::TypeInfo* PayloadType() const override { return &core::TypeOf<T>(); }
    // The values go into a fresh component first, so a damaged record never leaves a half-read
    // component behind (nor adds one).
    bool ReadComponentFields(core::ISerializer& serializer, EntityHandle entity) override
    {
        T read{};
        Serialize(serializer, read);
        if (!serializer.IsPayloadOk())
            return false;
        T* component = this->Get(entity);
        if (!component)
            component = this->AddNew(entity);
        *component = std::move(read);
        return true;
    }

    void ResolveResources(resource::ResourceManager& resources) override
    {
        for (T& component : this->m_components)
            detail::ResolveComponentResources(resources, component);
    }
    void ResolveEntityResources(EntityHandle entity, resource::ResourceManager& resources) override
    {
        if (T* component = this->Get(entity))
            detail::ResolveComponentResources(resources, *component);
    }

private:
    core::String m_serializationTypeId;
};

} // namespace foundation::scene
