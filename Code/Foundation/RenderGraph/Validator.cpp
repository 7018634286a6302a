/*
 * Walks a graph's passes in declaration order and appends what it finds to the caller's message
 * list. Two of the checks follow resources through short lists searched linearly and keyed by slot
 * index alone; subresource ranges and generations are not compared. Both handle a pass's reads
 * before its writes, so an access that does both counts as reading what earlier passes left. The
 * text form runs the same checks into a temporary list and prints it.
 */
#include "Foundation/RenderGraph/Validator.h"

#include "Foundation/Core/Text/Format.h"
#include "Foundation/RenderGraph/Graph.h"

namespace foundation::rendergraph {

namespace {

core::StringView ResourceName(const RenderGraph& graph, RGHandle handle)
{
    const RenderGraphResource* resource = graph.Resolve(handle);
    // The fallback keeps a message printable when the handle resolves to no resource.
    return resource ? resource->name.GetView() : core::StringView(u8"???");
}

void Add(core::Array<ValidationMessage>& out, ValidationSeverity severity, core::String message)
{
    ValidationMessage& added = out.EmplaceBack();
    added.severity = severity;
    added.message = static_cast<core::String&&>(message);
}

bool Contains(const core::Array<uint32_t>& set, uint32_t index)
{
    for (const uint32_t entry : set)
        if (entry == index)
            return true;
    return false;
}

} // namespace

void GraphValidator::Validate(RenderGraph& graph, core::Array<ValidationMessage>& out)
{
    CheckUninitializedReads(graph, out);
    CheckEmptyPasses(graph, out);
    CheckRedundantWrites(graph, out);
}

void GraphValidator::CheckUninitializedReads(RenderGraph& graph, core::Array<ValidationMessage>& out)
{
    // Persistent and imported contents exist before the frame starts.
    core::Array<uint32_t> written(graph.Allocator());
    // The position in this table is the slot index that handles carry. An empty slot is left out
    // of the list, so a read of it is reported unless an earlier pass wrote it.
    const core::Array<RenderGraphResource*>& resources = graph.Resources();
    for (uint64_t i = 0; i < resources.Size(); ++i)
        if (resources[i] && resources[i]->lifetime != RGResourceLifetime::Transient)
            written.PushBack(uint32_t(i));
    for (const RenderGraphPass* pass : graph.Passes())
    {
        // Reads are tested before this pass's own writes are added, whatever the order in its
        // access list. If the first use of transient slot 7 is an RWStorage access, it is reported
        // here; the loop below then marks slot 7 as written, and later passes reading it stay
        // silent.
        for (const RGResourceAccess& access : pass->accesses)
            if (access.IsRead() && access.handle.IsValid() && !Contains(written, access.handle.Index()))
                Add(out, ValidationSeverity::Error,
                    core::Format(u8"Pass '{}' reads resource '{}' (index {}) which has not been written to",
                                 pass->name.GetView(), ResourceName(graph, access.handle), access.handle.Index()));
        for (const RGResourceAccess& access : pass->accesses)
            if (access.IsWrite() && access.handle.IsValid() && !Contains(written, access.handle.Index()))
                written.PushBack(access.handle.Index());
    }
}

void GraphValidator::CheckEmptyPasses(RenderGraph& graph, core::Array<ValidationMessage>& out)
{
    for (const RenderGraphPass* pass : graph.Passes())
    {
        // Stays false for a type outside the enumeration, so such a pass is reported too. Only the
        // callback matching the type counts: a Compute pass with just a render callback is warned
        // about.
        bool hasBody = false;
        switch (pass->type)
        {
        case RGPassType::Render: hasBody = bool(pass->renderCallback); break;
        case RGPassType::Compute: hasBody = bool(pass->computeCallback); break;
        case RGPassType::Copy: hasBody = bool(pass->copyCallback); break;
        }
        if (!hasBody)
            Add(out, ValidationSeverity::Warning, core::Format(u8"Pass '{}' has no execute callback", pass->name.GetView()));
    }
}

void GraphValidator::CheckRedundantWrites(RenderGraph& graph, core::Array<ValidationMessage>& out)
{
    // The latest writer of a slot that no pass has read since. The list holds at most one entry
    // per index, and writer is a view of the pass's name, so the passes must stay unchanged while
    // the check runs.
    struct Unread
    {
        uint32_t index;
        core::StringView writer;
    };
    core::Array<Unread> unread(graph.Allocator());
    // The pointer refers into the list's storage, so use it before the list next grows or shrinks.
    const auto find = [&unread](uint32_t index) -> Unread* {
        for (Unread& entry : unread)
            if (entry.index == index)
                return &entry;
        return nullptr;
    };
    // Example for slot 3: A writes it and is entered; B writes it, which warns naming A and makes
    // B the writer; C reads it, which removes the entry; D then writes without a warning. Entries
    // left after the last pass are not reported, since nothing overwrote them.
    for (const RenderGraphPass* pass : graph.Passes())
    {
        // Runs first so that a read-write access clears the earlier writer here and is then
        // entered below as the new one, without a warning.
        for (const RGResourceAccess& access : pass->accesses)
            if (access.IsRead() && access.handle.IsValid())
                if (Unread* entry = find(access.handle.Index()))
                    unread.RemoveAt(uint64_t(entry - unread.Data()));
        for (const RGResourceAccess& access : pass->accesses)
        {
            if (!access.IsWrite() || !access.handle.IsValid())
                continue;
            if (Unread* entry = find(access.handle.Index()))
            {
                Add(out, ValidationSeverity::Warning,
                    core::Format(u8"Resource '{}' written by pass '{}' was already written by '{}' without being read",
                                 ResourceName(graph, access.handle), pass->name.GetView(), entry->writer));
                entry->writer = pass->name.GetView();
            }
            else
                unread.PushBack({access.handle.Index(), pass->name.GetView()});
        }
    }
}

void GraphValidator::ValidateToString(RenderGraph& graph, core::String& out)
{
    core::Array<ValidationMessage> messages(graph.Allocator());
    Validate(graph, messages);
    if (messages.IsEmpty())
    {
        out.Append(u8"Render graph validation: OK (no issues)\n");
        return;
    }
    // With a single error the text is "Render graph validation: 1 issue(s)", followed by one
    // indented line tagged [ERROR].
    core::FormatToV(out, u8"Render graph validation: {} issue(s)\n", messages.Size());
    for (const ValidationMessage& message : messages)
        core::FormatToV(out, u8"  [{}] {}\n",
                        core::StringView(message.severity == ValidationSeverity::Error ? u8"ERROR" : u8"WARNING"),
                        message.message.GetView());
}

} // namespace foundation::rendergraph
