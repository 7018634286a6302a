// The whole rendering hardware interface in one include: vocabulary, records, object interfaces,
// command recording, the optional extensions and the log.
#pragma once

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/Rhi/Extensions.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/Rhi/SwapChain.h"
#include "Foundation/Rhi/Types.h"
