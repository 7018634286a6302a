// What the backends' debuggers share about captured values: the table of values captured for
// inspection (ids that live until the next resume) and the listing of a captured value's
// properties. Each backend describes single values its own way.
// Threads: the scripting thread, like the debuggers.
#pragma once

#include "Foundation/Script/ScriptDelegate.h"

namespace foundation::script {

class ScriptCapturedObjects
{
public:
    // Stores a copy of `value` under a new id and returns the id.
    uint64_t Store(Variant const& value);
    // The value stored under `id`, or null.
    Variant* Find(uint64_t id) noexcept;
    // Forgets every value; with `restartIds`, the next id is 1 again.
    void Clear(bool restartIds);
    void Free();

private:
    struct Entry
    {
        uint64_t id = 0;
        Variant value;
    };
    Array<Entry> m_entries;
    uint64_t m_nextId = 1;
};

// Line breakpoints by source name and line, each stored once.
class ScriptBreakpoints
{
public:
    void Set(StringView file, int32_t line);
    void Remove(StringView file, int32_t line);
    bool Contains(StringView file, int32_t line) const noexcept;
    bool IsEmpty() const noexcept { return m_entries.IsEmpty(); }
    void Free() { m_entries.Destroy(); }

private:
    struct Entry
    {
        String file;
        int32_t line = 0;
    };
    Array<Entry> m_entries;
};

// A number value of any width as a double (reflected properties are often float or integers);
// false for everything else, bool included.
bool ScriptDebugNumber(Variant const& value, double& number) noexcept;

// Whether the value's type lists properties of its own.
bool HasScriptProperties(Variant const& value) noexcept;

// One variable per property of the value's own type, in declaration order, leaving out nested
// ones: the property's name, its type's name ("?" without one; `typeName`, when given, names the
// types it knows first) and the value its getter reads, described by `describe` (which may store
// it, so nested objects get ids of their own). Empty for an empty value or one whose instance is
// gone.
using DescribeScriptValue = void (*)(void* self, ScriptVariable& variable, Variant const& value);
using NameScriptType = const char* (*)(core::TypeInfo const* type) noexcept;
Array<ScriptVariable> ListScriptProperties(Variant& value, DescribeScriptValue describe, void* self,
                                           NameScriptType typeName = nullptr);

} // namespace foundation::script
