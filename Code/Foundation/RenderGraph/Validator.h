// GraphValidator: looks at a declared render graph for reads of resources nobody wrote, passes
// without a body, and writes nobody reads before they are overwritten, and reports them as
// messages or text.
//
// Reads only each pass's own access list, in declaration order, culled passes included; it
// changes nothing and does not need a compile. Called on demand, never by the frame loop.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::rendergraph {

class RenderGraph;

enum class ValidationSeverity : uint32_t
{
    Warning = 0,
    Error = 1,
};

struct ValidationMessage
{
    ValidationSeverity severity = ValidationSeverity::Warning;
    core::String message;
};

class GraphValidator
{
public:
    // The three checks below, in this order.
    static void Validate(RenderGraph& graph, core::Array<ValidationMessage>& out);
    // An Error for each read of a transient before any pass wrote it.
    static void CheckUninitializedReads(RenderGraph& graph, core::Array<ValidationMessage>& out);
    // A Warning for each pass without the callback its type needs.
    static void CheckEmptyPasses(RenderGraph& graph, core::Array<ValidationMessage>& out);
    // A Warning for each write over an earlier write nobody read.
    static void CheckRedundantWrites(RenderGraph& graph, core::Array<ValidationMessage>& out);
    // The OK line, or the issue count and one tagged line per message.
    static void ValidateToString(RenderGraph& graph, core::String& out);
};

} // namespace foundation::rendergraph
