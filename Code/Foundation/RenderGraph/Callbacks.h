// The callables a pass carries: its enable condition and the four bodies (render, render bundles,
// compute, copy), one of which the graph calls when it records the pass.
//
// Move-only core::Function values owned by the pass; they run on the recording thread, inside the
// pass's debug label and after its barriers.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Rhi/Rhi.h"

namespace foundation::rendergraph {

// Called right before the pass would be recorded; false skips the pass for this frame.
using EnableCondition = core::Function<bool()>;
// Records draws into the pass's render pass.
using RenderCallback = core::Function<void(rhi::RenderPassEncoder&)>;
// Records render bundles and appends them to the list; the graph then runs them in the pass.
using BundleCallback = core::Function<void(rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&)>;
// Records dispatches into a compute pass named after the pass.
using ComputeCallback = core::Function<void(rhi::ComputePassEncoder&)>;
// Records copies directly on the command encoder.
using CopyCallback = core::Function<void(rhi::CommandEncoder&)>;

// True when no condition is set or the set one answers true.
bool IsEnabled(const EnableCondition& condition);

} // namespace foundation::rendergraph
