// The render graph in one include: value types, callbacks, descriptors, persistent and graph
// resources, passes and their builder, subresource state tracking, the barrier solver, the
// transient texture pool, the graph itself, its GPU profiler, validator and debug export.
#pragma once

#include "Foundation/RenderGraph/BarrierSolver.h"
#include "Foundation/RenderGraph/Callbacks.h"
#include "Foundation/RenderGraph/Debug.h"
#include "Foundation/RenderGraph/Descriptors.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RenderGraph/Pass.h"
#include "Foundation/RenderGraph/PassBuilder.h"
#include "Foundation/RenderGraph/PersistentResource.h"
#include "Foundation/RenderGraph/Profiler.h"
#include "Foundation/RenderGraph/Resource.h"
#include "Foundation/RenderGraph/StateTracker.h"
#include "Foundation/RenderGraph/TransientPool.h"
#include "Foundation/RenderGraph/Types.h"
#include "Foundation/RenderGraph/Validator.h"
