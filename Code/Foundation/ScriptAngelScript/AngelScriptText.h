#pragma once

// Helpers every source of the AngelScript backend uses, defined once so that the sources can also be
// compiled together.

#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

namespace foundation::script::angelscript_detail {

inline constexpr const char8_t* kCategory = u8"Script";

// The library hands out C strings, some of them null.
inline StringView ViewOfText(const char* text) noexcept
{
    return text ? StringView(reinterpret_cast<const char8_t*>(text)) : StringView();
}

inline bool IsEnumType(core::TypeInfo const* type) noexcept { return type && type->enumeratorCount > 0; }

// Whether `text` is an identifier of the script language (a letter or '_', then also digits).
inline bool IsIdentifier(const char* text) noexcept
{
    if (!text || !*text)
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(text[0]))
        return false;
    for (const char* c = text + 1; *c; ++c)
        if (!letter(*c) && !(*c >= '0' && *c <= '9'))
            return false;
    return true;
}

// The type of parameter `index`, or null.
inline core::TypeInfo const* ParamType(core::ParamInfo const* params, uint32_t count, uint32_t index)
{
    return (params && index < count && params[index].type) ? params[index].type() : nullptr;
}

} // namespace foundation::script::angelscript_detail
