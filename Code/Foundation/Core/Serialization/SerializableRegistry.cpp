/*
 * Maps type ids to factory functions; changes go through a mutex, while Create looks up without
 * it.
 */
#include "Foundation/Core/Serialization/SerializableRegistry.h"

namespace foundation::core {

void SerializableRegistry::Register(uint64_t typeId, Factory factory)
{
    m_mutex.Lock();
    Factory* existing = m_factories.Find(typeId);
    if (existing)
    {
        *existing = factory;
    }
    else
    {
        // Inserted before the observer runs, so the observer already finds the id through
        // Contains.
        m_factories.InsertOrAssign(typeId, factory);
        if (m_observer)
            m_observer(m_observerData, typeId);
    }
    m_mutex.Unlock();
}

void SerializableRegistry::Unregister(uint64_t typeId)
{
    m_mutex.Lock();
    // A later Register of the same id counts as new again and calls the observer.
    m_factories.Remove(typeId);
    m_mutex.Unlock();
}

RefPtr<ISerializable> SerializableRegistry::Create(uint64_t typeId) const
{
    // An id registered with a null factory yields null here, just like an absent one.
    const Factory* factory = m_factories.Find(typeId);
    if (!factory || !*factory)
        return RefPtr<ISerializable>();
    return (*factory)();
}

void SerializableRegistry::SetRegistrationObserver(Observer fn, void* userData)
{
    m_mutex.Lock();
    m_observer = fn;
    m_observerData = fn ? userData : nullptr;
    m_mutex.Unlock();
}

SerializableRegistry& GlobalSerializableRegistry()
{
    static SerializableRegistry s_registry;
    return s_registry;
}

} // namespace foundation::core
