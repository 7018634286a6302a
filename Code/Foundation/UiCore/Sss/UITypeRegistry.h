// The process-wide table from the type names style sheets write ("View", "ViewGroup") to the
// reflected types of the view classes; a selector for a type matches that type and every type
// derived from it. Names compare exactly. The built-in names register once per process
// (thread-safe); Register and Resolve take no lock and belong to the thread that parses, after the
// built-ins are in.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::ui {

namespace detail {
// Created on first use, destroyed at process exit.
core::HashMap<core::String, core::TypeInfo const*>& UITypeMap();
} // namespace detail

struct UITypeRegistry
{
    // Inserts the name or replaces its type.
    static void Register(core::StringView name, core::TypeInfo const* type);
    // Null for a name never registered.
    static core::TypeInfo const* Resolve(core::StringView name);
    static uint64_t Count();
    // Runs RegisterBuiltinsBody once per process; later calls return at once.
    static void RegisterBuiltins();
    // The built-in view classes, in the order of the class list.
    static void RegisterBuiltinsBody();
};

} // namespace foundation::ui
