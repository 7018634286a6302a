/*
 * Keeps type records reachable by id and in registration order, and finds those that derive from a
 * given type. Register fills the id map, the ordered list and, for non-runtime types, the domain
 * map under one mutex; Unregister clears the id from all three. Lookups read the maps without
 * locking. EnumerateDerived follows base chains over the ordered list, then sorts its output with
 * the text helpers at the top.
 */
#include "Foundation/Core/Reflection/TypeRegistry.h"

#include "Foundation/Core/Text/String.h"

#include <cstring>

namespace foundation::core {
namespace {

class LockGuard
{
public:
    explicit LockGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockGuard() { m_mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& m_mutex;
};

// A borrowed view that carries its length, so it must not outlive the attribute or the fallback
// string it points into.
struct SortText
{
    const unsigned char* data;
    uint64_t size;
};

// The text of the first attribute named `name` when it holds a String, else `fallback`.
SortText AttributeText(TypeInfo const& type, const char* name, const char* fallback)
{
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        Attribute const& attribute = type.attributes[i];
        if (std::strcmp(attribute.name, name) != 0)
            continue;
        // The first attribute with this name decides: if it holds another type, later ones with
        // the same name are not tried and the fallback is used.
        if (!attribute.value.Is<String>())
            break;
        auto const* text = static_cast<String const*>(attribute.value.Data());
        return {reinterpret_cast<const unsigned char*>(text->Data()), text->Size()};
    }
    const char* text = fallback ? fallback : "";
    return {reinterpret_cast<const unsigned char*>(text), std::strlen(text)};
}

int CompareText(SortText a, SortText b)
{
    // Only the shared length is compared as bytes, and a tie goes to the shorter text: "Mesh"
    // against "MeshNode" compares 4 equal bytes, then 4 < 8 gives -1.
    uint64_t common = a.size < b.size ? a.size : b.size;
    int order = common ? std::memcmp(a.data, b.data, common) : 0;
    if (order != 0)
        return order;
    return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

bool SortsBefore(TypeInfo const& a, TypeInfo const& b)
{
    // A type without a category compares as empty text, so it sorts ahead of every type that has
    // one.
    int category = CompareText(AttributeText(a, "category", ""), AttributeText(b, "category", ""));
    if (category != 0)
        return category < 0;
    return CompareText(AttributeText(a, "displayName", a.name), AttributeText(b, "displayName", b.name)) < 0;
}

} // namespace

void TypeRegistry::Register(TypeInfo const& type, TypeDomain domain)
{
    LockGuard lock(m_mutex);
    if (m_byId.Find(type.id))
    {
        // DomainOf reads a missing entry as the runtime domain, so removing the entry is what
        // retags the type.
        if (domain == kRuntimeTypeDomain)
            m_domains.Remove(type.id);
        return;
    }
    m_byId.InsertOrAssign(type.id, &type);
    m_all.PushBack(&type);
    if (domain != kRuntimeTypeDomain)
        m_domains.InsertOrAssign(type.id, domain);
    // Runs after the maps and the list are filled, so the observer can already look the id up.
    if (m_observer)
        m_observer(m_observerData, type.id);
}

void TypeRegistry::Unregister(uint64_t id)
{
    LockGuard lock(m_mutex);
    if (!m_byId.Remove(id))
        return;
    // Register writes no entry for a runtime type, so a tag left here would resurface if the id
    // were registered again as runtime.
    m_domains.Remove(id);
    for (uint64_t i = 0; i < m_all.Size(); ++i)
    {
        if (m_all[i]->id == id)
        {
            m_all.RemoveAt(i);
            break;
        }
    }
}

void TypeRegistry::SetRegistrationObserver(Observer observer, void* userData)
{
    LockGuard lock(m_mutex);
    m_observer = observer;
    m_observerData = observer ? userData : nullptr;
}

TypeInfo const* TypeRegistry::FindById(uint64_t id) const
{
    TypeInfo const* const* found = m_byId.Find(id);
    return found ? *found : nullptr;
}

TypeInfo const* TypeRegistry::FindByName(const char* ns, const char* name) const
{
    return FindById(ComputeTypeId(ns, name));
}

TypeInfo const& TypeRegistry::Canonical(TypeInfo const& type) const
{
    TypeInfo const* registered = FindById(type.id);
    return registered ? *registered : type;
}

TypeDomain TypeRegistry::DomainOf(uint64_t id) const
{
    TypeDomain const* found = m_domains.Find(id);
    return found ? *found : kRuntimeTypeDomain;
}

TypeRegistry& GlobalTypeRegistry()
{
    static TypeRegistry s_registry;
    return s_registry;
}

void EnumerateDerived(TypeRegistry const& registry, TypeInfo const& base, Array<TypeInfo const*>& out)
{
    for (TypeInfo const* type : registry.All())
    {
        if (type == &base)
            continue;
        for (TypeInfo const* ancestor = type->base; ancestor; ancestor = ancestor->base)
        {
            // Matches by address, not id: a second record with the same id as base finds nothing
            // unless the chains point at that very record.
            if (ancestor == &base)
            {
                out.PushBack(type);
                break;
            }
        }
    }
    // Stable insertion sort: equal keys keep registration order.
    for (uint64_t i = 1; i < out.Size(); ++i)
    {
        // With categories B, C, A, the last pass holds A here, shifts C and B one place right and
        // writes A to slot 0.
        TypeInfo const* moving = out[i];
        uint64_t j = i;
        for (; j > 0 && SortsBefore(*moving, *out[j - 1]); --j)
            out[j] = out[j - 1];
        out[j] = moving;
    }
}

void EnumerateDerived(TypeInfo const& base, Array<TypeInfo const*>& out)
{
    EnumerateDerived(GlobalTypeRegistry(), base, out);
}

} // namespace foundation::core
