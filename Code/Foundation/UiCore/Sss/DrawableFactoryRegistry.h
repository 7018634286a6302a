// The process-wide table from drawable function names ("rounded-rect", "state-list") to the
// factories that read their arguments from the parser. Registration of the built-ins happens once,
// under a lock; lookups take none (they follow registration, on the parsing thread).
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/UiCore/Drawable.h"

namespace foundation::ui {

class SSSParser;
class StyleSheet;

// Entered with the parser on the first argument (name and "(" consumed); returns with it on the
// ")" or wherever it stopped. Null for nothing.
using DrawableFactory = core::RefPtr<Drawable> (*)(SSSParser& parser, StyleSheet& sheet);

namespace detail {
// Each created on first use and destroyed at process exit.
core::HashMap<core::String, DrawableFactory>& FactoryMap();
core::Mutex& DrawableRegistrationLock();
bool& DrawableBuiltinsRegisteredFlag();
} // namespace detail

struct DrawableFactoryRegistry
{
    // Inserts the built-in functions on the first call in the process; later calls do nothing.
    static void RegisterBuiltins();
    // Exact, case-sensitive; null for a name not registered.
    static DrawableFactory Get(core::StringView name);
};

} // namespace foundation::ui
