// The script type "string": the string add-on's interface (operators, the number conversions,
// substr, the find family, insert, erase, formatInt/formatUInt/formatFloat, parseInt/parseUInt/
// parseFloat) over text whose blocks come from the library's memory functions, so a script's text
// counts against its engine's memory budget like any other allocation the library makes. A string
// that would pass the budget leaves the value as it was and raises "not enough memory" in the
// script; the work an operation does on long text is charged to the entry's instruction budget.
//
// A value is one pointer to its text block (null when empty), stored in 4-byte alignment: the
// library keeps value types in 4-byte stack slots, so every access copies the pointer in and out.
// Threads: the one that drives scripts.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace AngelScript {
class asIScriptEngine;
}

namespace foundation::script {

// The script exception raised when memory runs out, the same text as the other backend's.
inline constexpr const char* kScriptMemoryText = "not enough memory";

struct ScriptStringSlot
{
    uint32_t words[2];
};

// Registers the type "string" and its string factory (literals are made outside the budget).
void RegisterScriptString(AngelScript::asIScriptEngine* engine);

// The text of the string value at `address`.
core::StringView ScriptStringText(void const* address) noexcept;
// Makes a string value holding `text` in raw memory at `address`; false (the value is empty and
// the running script, if any, raises "not enough memory") when the text cannot be had.
bool ConstructScriptString(void* address, core::StringView text) noexcept;
// Replaces the text of the value at `address`; false as above, the old text kept.
bool AssignScriptString(void* address, core::StringView text) noexcept;
void DestroyScriptString(void* address) noexcept;

// A string value owned by host code (arguments bound for a call into scripts).
class ScriptStringValue
{
public:
    ScriptStringValue() noexcept : m_slot{{0, 0}} {}
    ~ScriptStringValue() { DestroyScriptString(&m_slot); }
    ScriptStringValue(const ScriptStringValue&) = delete;
    ScriptStringValue& operator=(const ScriptStringValue&) = delete;

    bool Assign(core::StringView text) noexcept { return AssignScriptString(&m_slot, text); }
    void* Address() noexcept { return &m_slot; }

private:
    ScriptStringSlot m_slot;
};

} // namespace foundation::script
