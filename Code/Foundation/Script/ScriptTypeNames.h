// The names under which scripts see reflected types and their methods, and the two checks every
// backend runs over the types it binds: no type binds two methods to one script name, and no two
// types share a script-facing name. Pure functions over type records; the main thread (they log).
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

namespace foundation::script {

// The value of the type's first "scriptName" attribute when it holds a non-empty C string (a
// `const char*`); otherwise the type's own name.
const char* ScriptTypeName(core::TypeInfo const& type) noexcept;

// A method's overloaded name when non-empty, otherwise its name ("" for none).
const char* ScriptMethodName(core::MethodInfo const& method) noexcept;

// Logs Error (category "Script") and reports a contract violation at each type's first pair of
// methods with one script name (overloaded name, else name), the same parameter count and the same
// static-ness; at most one report per type. Null entries are skipped.
void ValidateScriptMethodNames(core::Span<core::TypeInfo const* const> types);

// The first script name that two different non-null entries share (in the order i, then j > i), or
// null when the names are unique.
const char* FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const> types) noexcept;

// Logs Error (category "Script") naming the first shared script name FindScriptTypeNameCollision
// finds and reports a contract violation; nothing when the names are unique. Binding goes on when
// the assertion handler returns.
void ValidateScriptTypeNames(core::Span<core::TypeInfo const* const> types);

} // namespace foundation::script
