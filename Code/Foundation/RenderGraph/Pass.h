// RenderGraphPass: one declared pass of a frame: its accesses in declaration order, colour and
// depth targets, explicit dependencies, fixed viewport, flags, enable condition and body
// callbacks, plus what the compiler writes into it (culled flag, dependencies, execution index).
//
// Allocated from the graph's allocator (16-byte alignment) and destroyed by the graph at the next
// BeginFrame or Reset. Filled through a PassBuilder.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderGraph/Callbacks.h"
#include "Foundation/RenderGraph/Types.h"

#include <cstdint>

namespace foundation::rendergraph {

struct RGDepthTarget
{
    bool hasDepth = false;
    RGHandle handle;
    LoadOp depthLoadOp = LoadOp::Clear;
    StoreOp depthStoreOp = StoreOp::Store;
    float clearDepth = 0.0f;
    bool readOnly = false;
    LoadOp stencilLoadOp = LoadOp::DontCare;
    StoreOp stencilStoreOp = StoreOp::Discard;
    uint32_t clearStencil = 0;
    RGSubresourceRange range;
};

struct RGViewport
{
    bool hasViewport = false;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class alignas(16) RenderGraphPass
{
public:
    RenderGraphPass(core::StringView passName, RGPassType passType, core::IAllocator& allocator = core::DefaultAllocator());

    // Appends every access that reads, a ReadTexture for each colour target that loads, and a
    // ReadDepth for a depth target that loads or is read-only.
    void GetInputs(core::Array<RGResourceAccess>& out) const;
    // Appends every access that writes, a ColorWrite for each colour target that stores, and a
    // DepthWrite for a writable depth target that stores.
    void GetOutputs(core::Array<RGResourceAccess>& out) const;
    bool ShouldSurviveCulling() const noexcept { return neverCull || hasSideEffects; }
    // Makes the pass what a new one of this name and type would be (callbacks and their captures
    // destroyed), keeping the lists' storage, so that a graph can reuse it the next frame.
    void Reuse(core::StringView passName, RGPassType passType);

    core::String name;
    RGPassType type;
    core::Array<RGResourceAccess> accesses;
    core::Array<RGColorTarget> colorTargets; // by attachment slot
    RGDepthTarget depth;
    core::Array<PassHandle> dependencies;
    RGViewport viewport;
    bool culled = false;
    bool neverCull = false;
    bool hasSideEffects = false;
    EnableCondition enableCondition;
    int32_t executionIndex = -1;
    RenderCallback renderCallback;
    BundleCallback bundleCallback;
    ComputeCallback computeCallback;
    CopyCallback copyCallback;
};

} // namespace foundation::rendergraph
