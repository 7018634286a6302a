/*
 * Holds the debugger's bookkeeping in two flat arrays, searched from the front: captured values by
 * id, and breakpoints by file and line. The listing code walks a value's reflected properties and
 * hands each one to the caller's describe callback, which fills in the text and may put the value
 * back into the captured table. An id given out that way leads through Find to the next listing,
 * so a tree is opened one level at a time.
 */
#include "Foundation/Script/ScriptDebugObjects.h"

#include "Foundation/Core/RTTI/TypeInfoImpl.h"

namespace foundation::script {

uint64_t ScriptCapturedObjects::Store(Variant const& value)
{
    Entry entry;
    // Ids start at 1, so 0 stays free for ScriptVariable::objectId, where it means there is
    // nothing to expand.
    entry.id = m_nextId++;
    entry.value = value;
    m_entries.PushBack(static_cast<Entry&&>(entry));
    return m_entries.Back().id;
}

// The pointer aims at the entry inside m_entries, not at a copy, so Clear and Free end its life.
Variant* ScriptCapturedObjects::Find(uint64_t id) noexcept
{
    for (Entry& entry : m_entries)
        if (entry.id == id)
            return &entry.value;
    return nullptr;
}

// Without restartIds the count runs on, so a stale id finds nothing instead of a newer value:
// after ids 1 to 3, Clear(false) makes the next Store return 4 and Find(2) return null.
void ScriptCapturedObjects::Clear(bool restartIds)
{
    m_entries.Clear();
    if (restartIds)
        m_nextId = 1;
}

void ScriptCapturedObjects::Free()
{
    m_entries.Destroy();
}

void ScriptBreakpoints::Set(StringView file, int32_t line)
{
    // Remove stops at its first match, so it relies on this check to keep one entry per pair.
    if (Contains(file, line))
        return;
    Entry entry;
    entry.file = String(file);
    entry.line = line;
    m_entries.PushBack(static_cast<Entry&&>(entry));
}

void ScriptBreakpoints::Remove(StringView file, int32_t line)
{
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        // The number is compared first because it is cheaper than the text. The file must match
        // exactly as it was given to Set; no path is normalised.
        if (m_entries[i].line == line && m_entries[i].file.GetView() == file)
        {
            m_entries.RemoveAt(i);
            return;
        }
    }
}

bool ScriptBreakpoints::Contains(StringView file, int32_t line) const noexcept
{
    for (const Entry& entry : m_entries)
        if (entry.line == line && entry.file.GetView() == file)
            return true;
    return false;
}

namespace {

template <typename T>
bool ReadNumber(Variant const& value, double& number) noexcept
{
    // The type test has to come first: Data() is reinterpreted as a T, not converted. On false,
    // number is left untouched.
    if (!value.Is<T>())
        return false;
    number = static_cast<double>(*static_cast<const T*>(value.Data()));
    return true;
}

} // namespace

// The chain stops at the first type that matches. 64-bit integers beyond 2^53 are rounded to the
// nearest double, so 9007199254740993 reads as 9007199254740992.
bool ScriptDebugNumber(Variant const& value, double& number) noexcept
{
    return ReadNumber<double>(value, number) || ReadNumber<float>(value, number) ||
           ReadNumber<int32_t>(value, number) || ReadNumber<uint32_t>(value, number) ||
           ReadNumber<int64_t>(value, number) || ReadNumber<uint64_t>(value, number) ||
           ReadNumber<int16_t>(value, number) || ReadNumber<uint16_t>(value, number) ||
           ReadNumber<int8_t>(value, number) || ReadNumber<uint8_t>(value, number);
}

// Nested properties count here but are skipped by ListScriptProperties, so true does not promise a
// non-empty list.
bool HasScriptProperties(Variant const& value) noexcept
{
    core::TypeInfo const* type = value.Type();
    return type && type->propertyCount > 0;
}

Array<ScriptVariable> ListScriptProperties(Variant& value, DescribeScriptValue describe, void* self,
                                           NameScriptType typeName)
{
    Array<ScriptVariable> variables;
    core::TypeInfo const* type = value.Type();
    if (!type)
        return variables;
    // An empty object reference has a type but nothing to read from.
    const core::Instance instance = core::ToInstance(value);
    if (instance.IsEmpty())
        return variables;
    for (uint32_t i = 0; i < type->propertyCount; ++i)
    {
        core::PropertyInfo const& property = type->properties[i];
        if (core::HasFlag(property.flags, core::PropertyFlags::Nested))
            continue;
        ScriptVariable variable;
        variable.name = String(reinterpret_cast<const char8_t*>(property.name ? property.name : ""));
        const char* known = typeName ? typeName(property.type) : nullptr;
        if (!known)
            known = property.type && property.type->name ? property.type->name : "?";
        variable.typeText = String(reinterpret_cast<const char8_t*>(known));
        // A property without a getter is still listed; describe then receives an empty Variant.
        const Variant read = property.get ? property.get(instance) : Variant();
        // Only name and typeText are set so far, so the value text and object id are up to
        // describe. The read value dies at the end of this pass, so describe must copy what it
        // wants to keep.
        describe(self, variable, read);
        variables.PushBack(static_cast<ScriptVariable&&>(variable));
    }
    return variables;
}

} // namespace foundation::script
