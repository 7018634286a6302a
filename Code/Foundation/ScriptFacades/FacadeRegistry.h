// The bookkeeping through which engine domains make their types reachable from scripts: the
// built-in facade names, and the process-wide lists of extra facade names (exposed by the script
// backends as global objects) and extra script root types, which the domains fill at start-up.
//
// Threads: registration during start-up on the main thread; the views stay valid until the next
// registration.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::script {

// "Entity", "Log", "Time", "Random", "Scene", "SceneEvents", "ScenePrefabs".
core::Span<const core::StringView> BehaviorFacadeNames() noexcept;

// Adds a copy of `name` once; "Game" and "Level" stay free for the user's own contract classes
// and are refused with an Error ("Script").
void RegisterExtraFacadeName(core::StringView name);
// In registration order.
core::Span<const core::StringView> ExtraFacadeNames() noexcept;

// Null and repeated types are ignored.
void RegisterExtraScriptRootType(const core::TypeInfo* type);
core::Span<const core::TypeInfo* const> ExtraScriptRootTypes() noexcept;

} // namespace foundation::script
