// The parts of Docs/GameFormat.md that the engine itself can say: the particle modules an effect
// file may hold, each with its type name, its 64-bit type id and its entries as the effect writer
// writes a module made with the engine's defaults. `sample_tool particle-modules` prints the text;
// a test checks that the document holds it between its markers, so the document cannot fall
// behind the module registry.
#pragma once

#include <string>

namespace sample_reference {

// The marker lines the generated text stands between in the document.
inline constexpr const char* kParticleModulesBegin =
    "<!-- particle modules: written by `sample_tool particle-modules`, do not edit by hand -->";
inline constexpr const char* kParticleModulesEnd = "<!-- end of the particle modules -->";

// Markdown: one "#### " heading per module (initializers first, then behaviours, each in
// registration order), the type name and id, and an XML block of the module's entries. Empty when
// the particle modules are not registered.
std::string ParticleModuleReference();

} // namespace sample_reference
