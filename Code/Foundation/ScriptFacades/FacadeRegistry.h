// The bookkeeping through which engine domains make their types reachable from scripts: the
// built-in facade names, and the process-wide lists of extra facade names (exposed by the script
// backends as global objects) and extra script root types, which the domains fill at start-up;
// the registration of the built-in facades' records; and the rule that decides which reflected
// types a backend binds, and in which order.
//
// Threads: registration during start-up on the main thread; the views stay valid until the next
// registration. RegisterScriptFacadeReflection is guarded and may be called from any thread.
// CollectEmittableTypes reads the root list unlocked: registrations end before backends bind.
#pragma once

#include "Foundation/Core/Containers/Array.h"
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

// A domain's facade type: registered with the global registry under the runtime domain, made a
// script root type and its name a facade name; each step ignores a repeat.
void RegisterFacadeType(const core::TypeInfo& type, core::StringView name);

// Puts the records of Entity, Log, Time, Random, Scene, SceneEvents and ScenePrefabs into the
// global type registry, in that order; later calls do nothing.
void RegisterScriptFacadeReflection();

// At least one property, constructor or method.
bool HasBindableSurface(const core::TypeInfo& type) noexcept;

// Appends to `out` the types a backend binds, in binding order: the entries of `registered` that
// have a constructor, then the extra roots found in `registered`, then, depth first, every type of
// `registered` with a bindable surface that a bound type's method results, method parameters or
// properties name (for an array, its element type and the registered types derived from it).
// Enumerations and array types are never listed; nothing `out` already holds is added again.
void CollectEmittableTypes(core::Span<const core::TypeInfo* const> registered, core::Array<const core::TypeInfo*>& out);

} // namespace foundation::script
