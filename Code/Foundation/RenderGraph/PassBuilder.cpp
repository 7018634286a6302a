/*
 * Records a pass's declarations straight into the RenderGraphPass it wraps. Texture and buffer
 * uses become entries in the pass's access list, while colour and depth targets also fill
 * attachment state that GetInputs and GetOutputs read later. Accesses are only ever appended, but
 * attachments, viewport and callbacks are overwritten, so repeating a target call replaces the
 * attachment and keeps the earlier access. Nothing is checked against the graph here.
 */
#include "Foundation/RenderGraph/PassBuilder.h"

#include "Foundation/Core/Base/Assert.h"

namespace foundation::rendergraph {

PassBuilder& PassBuilder::Access(RGHandle handle, RGAccessKind kind, RGSubresourceRange range)
{
    m_pass->accesses.PushBack({handle, kind, range});
    return *this;
}

PassBuilder& PassBuilder::ReadTexture(RGHandle handle, RGSubresourceRange range)
{
    return Access(handle, RGAccessKind::ReadTexture, range);
}

PassBuilder& PassBuilder::SampleDepth(RGHandle handle, RGSubresourceRange range)
{
    return Access(handle, RGAccessKind::SampleDepth, range);
}

PassBuilder& PassBuilder::ReadDepth(RGHandle handle, RGSubresourceRange range)
{
    // Binds the texture as the pass's depth attachment and replaces any depth target set before;
    // SampleDepth records an access only.
    return SetReadOnlyDepthTarget(handle, range);
}

PassBuilder& PassBuilder::ReadBuffer(RGHandle handle)
{
    return Access(handle, RGAccessKind::ReadBuffer, {});
}

void PassBuilder::GrowColorTargets(int index)
{
    // Signed on purpose: a negative index compares below every size and is reported here.
    CORE_ASSERT_MSG(index >= 0, "index < m_size");
    // Index 2 on an empty list adds entries 0, 1 and 2; an index already present adds none.
    // Without the sign test, -1 would convert to a huge unsigned value and the loop would go on
    // growing the list.
    while (index >= 0 && m_pass->colorTargets.Size() <= uint64_t(index))
        m_pass->colorTargets.PushBack(RGColorTarget{});
}

PassBuilder& PassBuilder::SetColorTarget(int index, RGHandle handle, LoadOp load, StoreOp store, ClearColor clear,
                                         RGSubresourceRange range)
{
    GrowColorTargets(index);
    if (index < 0)
        return *this;
    // Replaces the whole entry, resolve handle included, so SetResolveTarget for the same index
    // must come after this call.
    m_pass->colorTargets[uint64_t(index)] = {handle, load, store, clear, range, RGHandle::Invalid()};
    if (store != StoreOp::Store)
        return *this; // a result thrown away takes part in no dependency
    return Access(handle, load == LoadOp::Load ? RGAccessKind::ColorRW : RGAccessKind::ColorWrite, range);
}

PassBuilder& PassBuilder::SetResolveTarget(int index, RGHandle handle, RGSubresourceRange range)
{
    GrowColorTargets(index);
    if (index < 0)
        return *this;
    RGColorTarget& target = m_pass->colorTargets[uint64_t(index)];
    target.resolveHandle = handle;
    // With the store discarded, GetOutputs no longer derives a write for the multisampled texture
    // from this entry. The resolve texture's write is known only through the access recorded
    // below.
    target.storeOp = StoreOp::Discard;
    return Access(handle, RGAccessKind::ColorWrite, range);
}

PassBuilder& PassBuilder::SetDepthTarget(RGHandle handle, LoadOp depthLoad, StoreOp depthStore, float clearDepth,
                                         RGSubresourceRange range, LoadOp stencilLoad, StoreOp stencilStore,
                                         uint32_t clearStencil)
{
    m_pass->depth = {true, handle, depthLoad, depthStore, clearDepth, false, stencilLoad, stencilStore, clearStencil,
                     range};
    // Load with Store gives DepthRW, and every other pair gives DepthWrite. Unlike a colour
    // target, a discarded depth target still records its write. For Load with Discard the read is
    // not lost, because GetInputs derives it from depthLoadOp.
    const bool readsAndWrites = depthLoad == LoadOp::Load && depthStore == StoreOp::Store;
    return Access(handle, readsAndWrites ? RGAccessKind::DepthRW : RGAccessKind::DepthWrite, range);
}

PassBuilder& PassBuilder::SetReadOnlyDepthTarget(RGHandle handle, RGSubresourceRange range)
{
    // Load and Store keep the existing depth intact for later passes, and the readOnly flag stops
    // GetOutputs from reporting a write.
    m_pass->depth = {true, handle, LoadOp::Load, StoreOp::Store, 0.0f, true, LoadOp::DontCare, StoreOp::Discard, 0,
                     range};
    return Access(handle, RGAccessKind::ReadDepth, range);
}

PassBuilder& PassBuilder::WriteStorage(RGHandle handle, RGSubresourceRange range)
{
    return Access(handle, RGAccessKind::WriteStorage, range);
}

PassBuilder& PassBuilder::ReadWriteStorage(RGHandle handle, RGSubresourceRange range)
{
    return Access(handle, RGAccessKind::RWStorage, range);
}

PassBuilder& PassBuilder::CopySrc(RGHandle handle)
{
    return Access(handle, RGAccessKind::CopySrc, {});
}

PassBuilder& PassBuilder::CopyDst(RGHandle handle)
{
    return Access(handle, RGAccessKind::CopyDst, {});
}

PassBuilder& PassBuilder::DependsOn(PassHandle pass)
{
    m_pass->dependencies.PushBack(pass);
    return *this;
}

PassBuilder& PassBuilder::SetViewport(int x, int y, uint32_t width, uint32_t height)
{
    m_pass->viewport = {true, x, y, width, height};
    return *this;
}

PassBuilder& PassBuilder::NeverCull()
{
    m_pass->neverCull = true;
    return *this;
}

PassBuilder& PassBuilder::HasSideEffects()
{
    m_pass->hasSideEffects = true;
    return *this;
}

PassBuilder& PassBuilder::EnableIf(EnableCondition condition)
{
    m_pass->enableCondition = std::move(condition);
    return *this;
}

PassBuilder& PassBuilder::SetExecute(RenderCallback callback)
{
    // Each kind of callback has its own member, so setting one replaces only an earlier callback
    // of that kind and leaves the other kinds in place.
    m_pass->renderCallback = std::move(callback);
    return *this;
}

PassBuilder& PassBuilder::SetBundleExecute(BundleCallback callback)
{
    m_pass->bundleCallback = std::move(callback);
    return *this;
}

PassBuilder& PassBuilder::SetComputeExecute(ComputeCallback callback)
{
    m_pass->computeCallback = std::move(callback);
    return *this;
}

PassBuilder& PassBuilder::SetCopyExecute(CopyCallback callback)
{
    m_pass->copyCallback = std::move(callback);
    return *this;
}

} // namespace foundation::rendergraph
