#pragma once

// SerializableRegistry: type id to a factory of a new, default-constructed ISerializable, for
// reading files that name the class of what they hold. Modules register next to their type
// records at start-up; the plug-in host watches registrations (the observer) to undo them.
//
// Threads: Register, Unregister and SetRegistrationObserver serialise on the registry's mutex on
// the main thread. Create and Contains take no lock and may run on any thread once registration
// has finished, never while another thread registers.

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Threading/Mutex.h"

#include <cstdint>
#include <type_traits>

namespace foundation::core {

class SerializableRegistry
{
public:
    using Factory = RefPtr<ISerializable> (*)();
    using Observer = void (*)(void* userData, uint64_t typeId);

    // A second factory for an id replaces the first without calling the observer again; a new id
    // calls the observer (when set) with the mutex held, so it must not register itself.
    void Register(uint64_t typeId, Factory factory);
    // Nothing when the id has no factory.
    void Unregister(uint64_t typeId);
    // A new object from the id's factory; null when the id has none. The object's class is not
    // checked: callers needing a particular base test its GetType().
    RefPtr<ISerializable> Create(uint64_t typeId) const;
    bool Contains(uint64_t typeId) const noexcept { return m_factories.Contains(typeId); }
    // Null `fn` removes the observer.
    void SetRegistrationObserver(Observer fn, void* userData);

private:
    Mutex m_mutex;
    HashMap<uint64_t, Factory> m_factories;
    Observer m_observer = nullptr;
    void* m_observerData = nullptr;
};

// The process-wide registry, made on first use and destroyed at exit.
SerializableRegistry& GlobalSerializableRegistry();

// Registers T's StaticType() id with a factory making a T by MakeRef on DefaultAllocator().
template <typename T>
void RegisterSerializable(SerializableRegistry& registry)
{
    registry.Register(T::StaticType().id,
                      []() -> RefPtr<ISerializable> { return RefPtr<ISerializable>(MakeRef<T>(DefaultAllocator())); });
}

// The element functions of a polymorphic array of B (RegisterPolymorphicArrayType): a new object
// of `type` from the global registry, kept only when it is a B (its record is B's or has B on its
// base chain), else null; and whether the global registry has a factory for `type` at all.
template <typename B>
RefPtr<B> CreateSerializableElement(TypeInfo const& type)
{
    static_assert(std::is_base_of_v<ISerializable, B>, "polymorphic array elements are serializable");
    RefPtr<ISerializable> made = GlobalSerializableRegistry().Create(type.id);
    if (!made)
        return RefPtr<B>();
    TypeInfo const& wanted = B::StaticType();
    for (TypeInfo const* record = made->GetType(); record; record = record->base)
    {
        if (record == &wanted || record->id == wanted.id)
            return RefPtr<B>(static_cast<B*>(made.Get()));
    }
    return RefPtr<B>();
}

template <typename B>
bool CanCreateSerializableElement(TypeInfo const& type)
{
    return GlobalSerializableRegistry().Contains(type.id);
}

} // namespace foundation::core
