/*
 * Keeps the process-wide lists of names and types offered to scripts, and works out which
 * registered types need bindings. The Register functions add to arrays held in function-local
 * statics, skipping duplicates, and the getters return spans over those arrays.
 * CollectEmittableTypes seeds a walk with constructible types and extra roots, then follows method
 * signatures and properties until nothing new turns up. Only types in the list handed to it can
 * come out, so registration has to happen before that list is taken.
 */
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/RuntimeFacades.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <mutex>

namespace foundation::script {

using core::Array;
using core::Span;
using core::String;
using core::StringView;

namespace {

// Owns the text of the extra names. Being a function-local static it is built on first use, so
// code that registers during static initialisation does not depend on the order of source files.
Array<String>& ExtraFacadeStorage()
{
    static Array<String> s_names;
    return s_names;
}

// Views into the strings of ExtraFacadeStorage, valid only until that array next changes.
Array<StringView>& ExtraFacadeViews()
{
    static Array<StringView> s_views;
    return s_views;
}

Array<const core::TypeInfo*>& ExtraRootStorage()
{
    static Array<const core::TypeInfo*> s_types;
    return s_types;
}

// Compares addresses, so a type must be represented by one TypeInfo object throughout.
bool Holds(Span<const core::TypeInfo* const> list, const core::TypeInfo* type) noexcept
{
    for (const core::TypeInfo* entry : list)
        if (entry == type)
            return true;
    return false;
}

bool IsPlainNamedType(const core::TypeInfo* type) noexcept
{
    // The null test comes first because the rest reads through the pointer. Types with enumerators
    // are left out, and containers are handled by Visit through their element type.
    return type && type->name && type->name[0] != '\0' && type->enumeratorCount == 0 && !type->container;
}

// One run of CollectEmittableTypes: what is bound so far lives in `out`, what still has members to
// follow on the work stack.
class EmittableWalk
{
public:
    EmittableWalk(Span<const core::TypeInfo* const> registered, Array<const core::TypeInfo*>& out)
        : m_registered(registered), m_out(out)
    {
    }

    bool Eligible(const core::TypeInfo* type) const noexcept
    {
        // IsPlainNamedType must stay first, as it rejects the null that HasBindableSurface would
        // dereference.
        return IsPlainNamedType(type) && HasBindableSurface(*type) && Holds(m_registered, type);
    }

    void Add(const core::TypeInfo* type)
    {
        // This test is what ends the walk on cycles. If A returns B and B returns A, A is already
        // in the output when B is followed and is not stacked again.
        if (Holds(Span<const core::TypeInfo* const>(m_out.Data(), m_out.Size()), type))
            return;
        m_out.PushBack(type);
        m_stack.PushBack(type);
    }

    void Visit(const core::TypeInfo* type)
    {
        if (!type)
            return;
        // A container is never bound itself; only its element type and the types derived from that
        // are considered.
        if (!type->container)
        {
            if (Eligible(type))
                Add(type);
            return;
        }
        const core::TypeInfo* element = type->container->elementType;
        if (!element)
            return;
        if (Eligible(element))
            Add(element);
        // An array of a base type may hold any derived type, so those are bound too.
        Array<const core::TypeInfo*> derived;
        core::EnumerateDerived(*element, derived);
        for (const core::TypeInfo* candidate : derived)
            if (Eligible(candidate))
                Add(candidate);
    }

    void Close()
    {
        while (!m_stack.IsEmpty())
        {
            // The pointer is copied and popped before its members are visited, because Visit may
            // push onto the same stack.
            const core::TypeInfo* type = m_stack.Back();
            m_stack.PopBack();
            for (uint32_t m = 0; m < type->methodCount; ++m)
            {
                const core::MethodInfo& method = type->methods[m];
                // The type accessor itself may be null, and Visit ignores a null type, so a method
                // without a return type adds nothing.
                Visit(method.returnType ? method.returnType() : nullptr);
                for (uint32_t p = 0; p < method.paramCount; ++p)
                    Visit(method.params[p].type ? method.params[p].type() : nullptr);
            }
            for (uint32_t p = 0; p < type->propertyCount; ++p)
                Visit(type->properties[p].type);
        }
    }

private:
    Span<const core::TypeInfo* const> m_registered;
    Array<const core::TypeInfo*>& m_out;
    Array<const core::TypeInfo*> m_stack;
};

} // namespace

Span<const StringView> BehaviorFacadeNames() noexcept
{
    // Runs parallel to the seven registrations in RegisterScriptFacadeReflection, so a change to
    // one list calls for a look at the other.
    static const StringView s_names[] = {u8"Entity", u8"Log", u8"Time", u8"Random",
                                         u8"Scene", u8"SceneEvents", u8"ScenePrefabs"};
    return Span<const StringView>(s_names, sizeof(s_names) / sizeof(s_names[0]));
}

void RegisterExtraFacadeName(StringView name)
{
    if (name == StringView(u8"Game") || name == StringView(u8"Level"))
    {
        core::Logf(core::LogLevel::Error, u8"Script",
                   u8"facade name '{}' is reserved for a user contract class - registration refused",
                   core::EscapeForLog(name));
        return;
    }
    Array<String>& storage = ExtraFacadeStorage();
    for (const String& existing : storage)
        if (existing.GetView() == name)
            return;
    storage.PushBack(String(name));
    // The views are rebuilt because growing the storage may have moved the strings.
    Array<StringView>& views = ExtraFacadeViews();
    // Rebuilding also invalidates spans that ExtraFacadeNames returned earlier; fetch them again
    // after a registration.
    views.Clear();
    for (const String& stored : storage)
        views.PushBack(stored.GetView());
}

Span<const StringView> ExtraFacadeNames() noexcept
{
    const Array<StringView>& views = ExtraFacadeViews();
    return Span<const StringView>(views.Data(), views.Size());
}

void RegisterFacadeType(const core::TypeInfo& type, core::StringView name)
{
    core::GlobalTypeRegistry().Register(type, core::kRuntimeTypeDomain);
    // Being a root lets a type without constructors be emitted even when no other type's members
    // lead to it.
    RegisterExtraScriptRootType(&type);
    RegisterExtraFacadeName(name);
}

void RegisterExtraScriptRootType(const core::TypeInfo* type)
{
    if (!type)
        return;
    Array<const core::TypeInfo*>& types = ExtraRootStorage();
    for (const core::TypeInfo* existing : types)
        if (existing == type)
            return;
    types.PushBack(type);
}

Span<const core::TypeInfo* const> ExtraScriptRootTypes() noexcept
{
    const Array<const core::TypeInfo*>& types = ExtraRootStorage();
    // The span covers the roots registered so far and may dangle once another one makes the array
    // grow.
    return Span<const core::TypeInfo* const>(types.Data(), types.Size());
}

void RegisterScriptFacadeReflection()
{
    static std::once_flag s_once;
    // Later calls do nothing, and a thread arriving during the first call waits until the
    // registrations are finished.
    std::call_once(s_once, [] {
        core::TypeRegistry& registry = core::GlobalTypeRegistry();
        registry.Register(RttiRegisterValue_Entity(), core::kRuntimeTypeDomain);
        registry.Register(Log::StaticType(), core::kRuntimeTypeDomain);
        registry.Register(Time::StaticType(), core::kRuntimeTypeDomain);
        registry.Register(Random::StaticType(), core::kRuntimeTypeDomain);
        registry.Register(RttiRegisterValue_Scene(), core::kRuntimeTypeDomain);
        registry.Register(RttiRegisterValue_SceneEvents(), core::kRuntimeTypeDomain);
        registry.Register(RttiRegisterValue_ScenePrefabs(), core::kRuntimeTypeDomain);
    });
}

bool HasBindableSurface(const core::TypeInfo& type) noexcept
{
    return type.propertyCount > 0 || type.constructorCount > 0 || type.methodCount > 0;
}

// The output is not cleared. Types already in it count as bound, so they are neither added again
// nor followed.
void CollectEmittableTypes(Span<const core::TypeInfo* const> registered, Array<const core::TypeInfo*>& out)
{
    EmittableWalk walk(registered, out);
    // These come from the registered list and have a constructor, which already meets what
    // Eligible asks. A registered type with methods but no constructor has to be an extra root or
    // be reached through another type.
    for (const core::TypeInfo* type : registered)
        if (IsPlainNamedType(type) && type->constructorCount > 0)
            walk.Add(type);
    for (const core::TypeInfo* type : ExtraScriptRootTypes())
        if (walk.Eligible(type))
            walk.Add(type);
    // Must come after the seeding, since it works the stack down to empty.
    walk.Close();
}

} // namespace foundation::script
