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

} // namespace foundation::script::angelscript_detail
