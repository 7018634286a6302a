/*
 * Turns what a pass declared into the flat read and write lists its graph compiles from, and
 * resets a used pass for another frame. Each list joins the recorded accesses with what the load
 * and store choices of the targets imply, so one resource can appear twice in it.
 */
#include "Foundation/RenderGraph/Pass.h"

namespace foundation::rendergraph {

RenderGraphPass::RenderGraphPass(core::StringView passName, RGPassType passType, core::IAllocator& allocator)
    : name(passName, allocator), type(passType), accesses(allocator), colorTargets(allocator), dependencies(allocator)
{
}

void RenderGraphPass::Reuse(core::StringView passName, RGPassType passType)
{
    // Every member is reset here; one added to the class but missed would carry its old value into
    // the next pass.
    name.Clear();
    name.Append(passName);
    type = passType;
    accesses.Clear();
    colorTargets.Clear();
    depth = {};
    dependencies.Clear();
    viewport = {};
    culled = false;
    neverCull = false;
    hasSideEffects = false;
    enableCondition = {};
    executionIndex = -1;
    renderCallback = {};
    bundleCallback = {};
    computeCallback = {};
    copyCallback = {};
}

void RenderGraphPass::GetInputs(core::Array<RGResourceAccess>& out) const
{
    for (const RGResourceAccess& access : accesses)
        if (access.IsRead())
            out.PushBack(access);
    // The builder records no access for a target that loads and then discards, so its read is
    // reported from here.
    for (const RGColorTarget& target : colorTargets)
        if (target.loadOp == LoadOp::Load)
            out.PushBack({target.handle, RGAccessKind::ReadTexture, target.range});
    if (depth.hasDepth && (depth.depthLoadOp == LoadOp::Load || depth.readOnly))
        out.PushBack({depth.handle, RGAccessKind::ReadDepth, depth.range});
}

void RenderGraphPass::GetOutputs(core::Array<RGResourceAccess>& out) const
{
    for (const RGResourceAccess& access : accesses)
        if (access.IsWrite())
            out.PushBack(access);
    for (const RGColorTarget& target : colorTargets)
        if (target.storeOp == StoreOp::Store)
            out.PushBack({target.handle, RGAccessKind::ColorWrite, target.range});
    // A read-only depth target also carries StoreOp::Store, so the store choice alone would report
    // a write.
    if (depth.hasDepth && !depth.readOnly && depth.depthStoreOp == StoreOp::Store)
        out.PushBack({depth.handle, RGAccessKind::DepthWrite, depth.range});
}

} // namespace foundation::rendergraph
