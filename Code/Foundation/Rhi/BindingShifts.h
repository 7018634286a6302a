// The offsets that move each shader register class to its own range of binding numbers, the same
// on the API side as in the compiled shaders: the shader system compiles with these shifts for
// every device but D3D12, and the Vulkan and WebGPU backends number their bindings with them.
#pragma once

#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {

struct BindingShifts
{
    uint32_t shiftB = 0;   // constant buffers
    uint32_t shiftT = 100; // read-only resources
    uint32_t shiftU = 200; // read-write resources
    uint32_t shiftS = 300; // samplers

    uint32_t apply(BindingType type, uint32_t binding) const;
};

} // namespace foundation::rhi
