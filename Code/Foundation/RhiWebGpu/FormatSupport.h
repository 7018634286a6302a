// What a WebGPU device can do with each RHI texture format: a fixed table (the library is not
// asked), with the block-compressed families present only when the device has their feature.
#pragma once

#include "Foundation/Rhi/Types.h"

namespace foundation::rhi::webgpu {

FormatSupport WebGpuFormatSupport(TextureFormat format, bool textureCompressionBC, bool textureCompressionASTC) noexcept;

} // namespace foundation::rhi::webgpu
