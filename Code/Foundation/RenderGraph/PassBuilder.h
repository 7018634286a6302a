// PassBuilder: the chaining interface through which a pass's setup callable declares what the pass
// reads and writes, its targets, dependencies, viewport, flags and callbacks.
//
// A builder is a view over one RenderGraphPass owned by the graph, valid during the setup call.
// Accesses are appended in call order; every operation returns the builder.
#pragma once

#include "Foundation/RenderGraph/Pass.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace foundation::rendergraph {

class PassBuilder
{
    template <typename F, typename Callback>
    using NotA = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback>>;

public:
    // Callables too large for a callback's inline storage take their block from `callbacks`.
    explicit PassBuilder(RenderGraphPass& pass, core::IAllocator& callbacks = core::DefaultAllocator()) noexcept
        : m_pass(&pass), m_callbacks(&callbacks)
    {
    }

    PassBuilder& ReadTexture(RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& SampleDepth(RGHandle handle, RGSubresourceRange range = {});
    // The same as SetReadOnlyDepthTarget.
    PassBuilder& ReadDepth(RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& ReadBuffer(RGHandle handle);
    // Grows the colour list with default entries up to `index`, sets entry `index` and records
    // ColorRW (Load and Store), ColorWrite (Store) or nothing (a discarded result). A negative index
    // is a contract violation.
    PassBuilder& SetColorTarget(int index, RGHandle handle, LoadOp load = LoadOp::Clear, StoreOp store = StoreOp::Store,
                                ClearColor clear = {}, RGSubresourceRange range = {});
    // Resolves entry `index` into `handle`: the multisampled result itself is then discarded.
    PassBuilder& SetResolveTarget(int index, RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& SetDepthTarget(RGHandle handle, LoadOp depthLoad = LoadOp::Clear, StoreOp depthStore = StoreOp::Store,
                                float clearDepth = 0.0f, RGSubresourceRange range = {},
                                LoadOp stencilLoad = LoadOp::DontCare, StoreOp stencilStore = StoreOp::Discard,
                                uint32_t clearStencil = 0);
    PassBuilder& SetReadOnlyDepthTarget(RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& WriteStorage(RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& ReadWriteStorage(RGHandle handle, RGSubresourceRange range = {});
    PassBuilder& CopySrc(RGHandle handle);
    PassBuilder& CopyDst(RGHandle handle);
    // No duplicate check; the compiler adds its own dependencies without duplicates.
    PassBuilder& DependsOn(PassHandle pass);
    PassBuilder& SetViewport(int x, int y, uint32_t width, uint32_t height);
    PassBuilder& NeverCull();
    PassBuilder& HasSideEffects();

    PassBuilder& EnableIf(EnableCondition condition);
    PassBuilder& SetExecute(RenderCallback callback);
    PassBuilder& SetBundleExecute(BundleCallback callback);
    PassBuilder& SetComputeExecute(ComputeCallback callback);
    PassBuilder& SetCopyExecute(CopyCallback callback);
    // A callable (rather than a ready callback) is wrapped with the builder's allocator.
    template <typename F, typename = NotA<F, EnableCondition>>
    PassBuilder& EnableIf(F&& condition)
    {
        return EnableIf(EnableCondition(std::forward<F>(condition), *m_callbacks));
    }
    template <typename F, typename = NotA<F, RenderCallback>>
    PassBuilder& SetExecute(F&& callback)
    {
        return SetExecute(RenderCallback(std::forward<F>(callback), *m_callbacks));
    }
    template <typename F, typename = NotA<F, BundleCallback>>
    PassBuilder& SetBundleExecute(F&& callback)
    {
        return SetBundleExecute(BundleCallback(std::forward<F>(callback), *m_callbacks));
    }
    template <typename F, typename = NotA<F, ComputeCallback>>
    PassBuilder& SetComputeExecute(F&& callback)
    {
        return SetComputeExecute(ComputeCallback(std::forward<F>(callback), *m_callbacks));
    }
    template <typename F, typename = NotA<F, CopyCallback>>
    PassBuilder& SetCopyExecute(F&& callback)
    {
        return SetCopyExecute(CopyCallback(std::forward<F>(callback), *m_callbacks));
    }

    RenderGraphPass& Pass() const noexcept { return *m_pass; }

private:
    PassBuilder& Access(RGHandle handle, RGAccessKind kind, RGSubresourceRange range);
    void GrowColorTargets(int index);

    RenderGraphPass* m_pass;
    core::IAllocator* m_callbacks;
};

} // namespace foundation::rendergraph
