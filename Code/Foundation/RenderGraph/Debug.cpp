/*
 * Renders a graph as DOT text or as a short report by walking its passes and resources and
 * appending to the caller's string. DOT node names are built from array positions, and the edges
 * reuse the same numbers, so the graph must not change during an export. The label helpers map
 * enum values to fixed literals. Their switches have no default, which lets a compiler that checks
 * enum coverage warn about a new enumerator, while the return after each switch handles values
 * outside the enumeration.
 */
#include "Foundation/RenderGraph/Debug.h"

#include "Foundation/Core/Text/Format.h"
#include "Foundation/RenderGraph/Graph.h"

namespace foundation::rendergraph {

namespace {

core::StringView FillColour(RGPassType type)
{
    switch (type)
    {
    case RGPassType::Render: return u8"#4488cc";
    case RGPassType::Compute: return u8"#cc8844";
    case RGPassType::Copy: return u8"#44aa44";
    }
    return u8"#888888";
}

core::StringView TypeLabel(RGPassType type)
{
    switch (type)
    {
    case RGPassType::Render: return u8"Render";
    case RGPassType::Compute: return u8"Compute";
    case RGPassType::Copy: return u8"Copy";
    }
    return u8"?";
}

core::StringView LifetimeLabel(RGResourceLifetime lifetime)
{
    switch (lifetime)
    {
    case RGResourceLifetime::Transient: return u8"transient";
    case RGResourceLifetime::Persistent: return u8"persistent";
    case RGResourceLifetime::Imported: return u8"imported";
    }
    return u8"?";
}

} // namespace

// Texture and buffer reads share one label, since the shape of the resource node already tells
// them apart.
core::StringView GraphDebug::AccessLabel(RGAccessKind kind) noexcept
{
    switch (kind)
    {
    case RGAccessKind::ReadTexture:
    case RGAccessKind::ReadBuffer: return u8"read";
    case RGAccessKind::ReadDepth: return u8"depth-read";
    case RGAccessKind::CopySrc: return u8"copy-src";
    case RGAccessKind::SampleDepth: return u8"depth-sample";
    case RGAccessKind::ColorWrite: return u8"color-out";
    case RGAccessKind::DepthWrite: return u8"depth-out";
    case RGAccessKind::WriteStorage: return u8"storage-write";
    case RGAccessKind::CopyDst: return u8"copy-dst";
    case RGAccessKind::RWStorage: return u8"rw-storage";
    case RGAccessKind::DepthRW: return u8"depth-rw";
    case RGAccessKind::ColorRW: return u8"color-rw";
    }
    return u8"?";
}

// Writes pass nodes, then resource nodes, then edges. The text is appended, so a caller who wants
// one graph per string has to pass an empty one.
void GraphDebug::ExportDOT(RenderGraph& graph, core::String& out)
{
    out.Append(u8"digraph RenderGraph {\n");
    out.Append(u8"  rankdir=LR;\n");
    out.Append(u8"  node [fontname=\"Helvetica\"];\n\n");
    const core::Span<RenderGraphPass* const> passes = graph.Passes();
    for (uint64_t i = 0; i < passes.Size(); ++i)
    {
        const RenderGraphPass& pass = *passes[i];
        // The pass index becomes the node name, so pass 3 is pass3 here and in the edges below,
        // even when two passes have the same name.
        core::FormatToV(out, u8"  pass{} [label=\"{}\" shape=box style={} fillcolor=\"{}\" fontcolor=\"{}\"", i,
                        pass.name.GetView(), core::StringView(pass.culled ? u8"dashed" : u8"filled"),
                        FillColour(pass.type), core::StringView(pass.culled ? u8"gray" : u8"white"));
        if (pass.culled)
            out.Append(u8" color=gray");
        out.Append(u8"];\n");
    }
    out.Append(u8"\n");
    const core::Array<RenderGraphResource*>& resources = graph.Resources();
    // Empty slots are skipped but still use up their number, which keeps a node's number equal to
    // the handle index that the edges use.
    for (uint64_t r = 0; r < resources.Size(); ++r)
        if (const RenderGraphResource* resource = resources[r])
            core::FormatToV(out, u8"  res{} [label=\"{}\\n({})\" shape={}];\n", r, resource->name.GetView(),
                            LifetimeLabel(resource->lifetime),
                            core::StringView(resource->type == RGResourceType::Buffer ? u8"diamond" : u8"ellipse"));
    out.Append(u8"\n");
    for (uint64_t i = 0; i < passes.Size(); ++i)
    {
        const RenderGraphPass& pass = *passes[i];
        const core::StringView culled = pass.culled ? core::StringView(u8" style=dashed color=gray") : core::StringView();
        for (const RGResourceAccess& access : pass.accesses)
        {
            const uint32_t r = access.handle.Index();
            // DOT creates a node for any name an edge mentions, so an edge to an empty or
            // out-of-range slot would add a stray, unlabelled node.
            if (!access.handle.IsValid() || r >= resources.Size() || !resources[r])
                continue;
            const core::StringView label = AccessLabel(access.kind);
            // Edges follow the data: from resource to pass for a read, from pass to resource for a
            // write. An access that counts as both gets one edge each way.
            if (access.IsRead())
                core::FormatToV(out, u8"  res{} -> pass{} [label=\"{}\"{}];\n", r, i, label, culled);
            if (access.IsWrite())
                core::FormatToV(out, u8"  pass{} -> res{} [label=\"{}\"{}];\n", i, r, label, culled);
        }
    }
    out.Append(u8"}\n");
}

void GraphDebug::ExportSummary(RenderGraph& graph, core::String& out)
{
    out.Append(u8"=== Render Graph Summary ===\n");
    const uint32_t culled = graph.CulledPassCount();
    // CulledPassCount is part of PassCount, so 10 passes with 3 culled print as 7 active, 3
    // culled, 10 total.
    core::FormatToV(out, u8"Passes: {} active, {} culled, {} total\n", graph.PassCount() - culled, culled,
                    graph.PassCount());
    uint32_t counts[3] = {};
    uint32_t total = 0;
    for (const RenderGraphResource* resource : graph.Resources())
    {
        if (!resource)
            continue;
        ++total;
        // Lifetimes index the array directly, and the report below relies on transient, persistent
        // and imported being 0, 1 and 2. The bound keeps another value from writing past the
        // array; such a resource still counts in the total.
        if (uint32_t(resource->lifetime) < 3)
            ++counts[uint32_t(resource->lifetime)];
    }
    core::FormatToV(out, u8"Resources: {} total ({} transient, {} persistent, {} imported)\n", total, counts[0],
                    counts[1], counts[2]);
    core::FormatToV(out, u8"Output: {}x{}\n\n", graph.OutputWidth(), graph.OutputHeight());
    const core::Array<int32_t>& order = graph.ExecutionOrder();
    if (order.IsEmpty())
        return;
    out.Append(u8"Execution order:\n");
    for (uint64_t k = 0; k < order.Size(); ++k)
    {
        // The order holds indices into Passes(), not pass pointers. The printed position starts at
        // 1.
        const RenderGraphPass& pass = *graph.Passes()[uint64_t(order[k])];
        core::FormatToV(out, u8"  {}. [{}] {}\n", k + 1, TypeLabel(pass.type), pass.name.GetView());
    }
}

} // namespace foundation::rendergraph
