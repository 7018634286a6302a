// The type registry: every registered TypeInfo by 64-bit type id, the list of all records in
// registration order, an optional domain tag per type and a registration observer; plus
// EnumerateDerived, the registered subclasses of a type in category and display-name order.
//
// Records are not owned: they live in their TypeData or interned slot for the whole process, so a
// registered pointer stays valid even after Unregister.
//
// Threads: Register and Unregister serialise on the registry mutex and run on the main thread at
// start-up and when native modules load (the observer runs under the mutex and must not register).
// Lookups take no lock and may run on any thread once registration has finished.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Threading/Mutex.h"

#include <cstdint>

namespace foundation::core {

// Where a type comes from. The registry stores no entry for kRuntimeTypeDomain.
using TypeDomain = uint64_t;
inline constexpr TypeDomain kRuntimeTypeDomain = 0x9acdd54854c741cbull; // FNV-1a 64 of "Runtime"

class TypeRegistry
{
public:
    using Observer = void (*)(void* userData, uint64_t id);

    // Adds the record unless its id is registered; registering a known id again under
    // kRuntimeTypeDomain clears its recorded domain, under any other domain changes nothing.
    void Register(TypeInfo const& type, TypeDomain domain);
    // Removes the id; the other records keep their order. An unknown id changes nothing.
    void Unregister(uint64_t id);
    // Called with each newly registered id; null removes it; the last call wins.
    void SetRegistrationObserver(Observer observer, void* userData);

    TypeInfo const* FindById(uint64_t id) const;
    TypeInfo const* FindByName(const char* ns, const char* name) const;
    // The registered record with type's id, else type itself.
    TypeInfo const& Canonical(TypeInfo const& type) const;
    TypeDomain DomainOf(uint64_t id) const;
    uint64_t Count() const { return m_all.Size(); }
    Array<TypeInfo const*> const& All() const { return m_all; }

private:
    Mutex m_mutex;
    HashMap<uint64_t, TypeInfo const*> m_byId;
    Observer m_observer = nullptr;
    void* m_observerData = nullptr;
    Array<TypeInfo const*> m_all;
    HashMap<uint64_t, TypeDomain> m_domains;
};

// The process-wide registry, created on first use, destroyed at exit.
TypeRegistry& GlobalTypeRegistry();

// Appends every registered record (All() order) that has `base` (by address) on its base chain,
// `base` itself excepted, then stably sorts the whole of `out` by the "category" attribute text
// and then the "displayName" text (else the record's name), bytes compared unsigned. `out` is not
// cleared first.
void EnumerateDerived(TypeRegistry const& registry, TypeInfo const& base, Array<TypeInfo const*>& out);
void EnumerateDerived(TypeInfo const& base, Array<TypeInfo const*>& out);

} // namespace foundation::core
