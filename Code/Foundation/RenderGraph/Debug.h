// GraphDebug: a render graph as text for people: a DOT description (passes as boxes, textures as
// ellipses, buffers as diamonds, accesses as labelled edges, culled passes greyed out) and a short
// summary with counts and the execution order.
//
// Both only read the graph and append to the caller's string; culled flags and the execution
// order mean something after a compile. Called on demand.
#pragma once

#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderGraph/Types.h"

namespace foundation::rendergraph {

class RenderGraph;

class GraphDebug
{
public:
    static void ExportDOT(RenderGraph& graph, core::String& out);
    static void ExportSummary(RenderGraph& graph, core::String& out);

    // "read", "color-out", ...; "?" outside the enumeration.
    static core::StringView AccessLabel(RGAccessKind kind) noexcept;
};

} // namespace foundation::rendergraph
