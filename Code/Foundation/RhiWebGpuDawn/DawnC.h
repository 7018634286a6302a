// What the shim needs of the WebGPU build underneath it (the npm package's Dawn library): the
// structures whose layout differs from the engine's header generation, the entry points the
// engine's table lacks, and that build's numbering of texture formats and features.
//
// Declared by hand from that build's own header and checked against the binary by the layout
// tests; everything else it shares with Foundation/RhiWebGpu/WebGpuC.h byte for byte.
#pragma once

#include "Foundation/RhiWebGpu/WebGpuC.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi::webgpu_dawn::lib {

// X(name, value): the library's texture formats, under the engine's names. The 16-bit normalised
// formats are extensions there, behind their own features.
#define DAWN_TEXTURE_FORMATS(X)                                                                  \
    X(Undefined, 0x00) X(R8Unorm, 0x01) X(R8Snorm, 0x02) X(R8Uint, 0x03) X(R8Sint, 0x04)         \
    X(R16Uint, 0x05) X(R16Sint, 0x06) X(R16Float, 0x07) X(RG8Unorm, 0x08) X(RG8Snorm, 0x09)      \
    X(RG8Uint, 0x0A) X(RG8Sint, 0x0B) X(R32Float, 0x0C) X(R32Uint, 0x0D) X(R32Sint, 0x0E)        \
    X(RG16Uint, 0x0F) X(RG16Sint, 0x10) X(RG16Float, 0x11) X(RGBA8Unorm, 0x12)                   \
    X(RGBA8UnormSrgb, 0x13) X(RGBA8Snorm, 0x14) X(RGBA8Uint, 0x15) X(RGBA8Sint, 0x16)            \
    X(BGRA8Unorm, 0x17) X(BGRA8UnormSrgb, 0x18) X(RGB10A2Uint, 0x19) X(RGB10A2Unorm, 0x1A)       \
    X(RG11B10Ufloat, 0x1B) X(RGB9E5Ufloat, 0x1C) X(RG32Float, 0x1D) X(RG32Uint, 0x1E)            \
    X(RG32Sint, 0x1F) X(RGBA16Uint, 0x20) X(RGBA16Sint, 0x21) X(RGBA16Float, 0x22)               \
    X(RGBA32Float, 0x23) X(RGBA32Uint, 0x24) X(RGBA32Sint, 0x25) X(Stencil8, 0x26)               \
    X(Depth16Unorm, 0x27) X(Depth24Plus, 0x28) X(Depth24PlusStencil8, 0x29) X(Depth32Float, 0x2A) \
    X(Depth32FloatStencil8, 0x2B) X(BC1RGBAUnorm, 0x2C) X(BC1RGBAUnormSrgb, 0x2D)                \
    X(BC2RGBAUnorm, 0x2E) X(BC2RGBAUnormSrgb, 0x2F) X(BC3RGBAUnorm, 0x30) X(BC3RGBAUnormSrgb, 0x31) \
    X(BC4RUnorm, 0x32) X(BC4RSnorm, 0x33) X(BC5RGUnorm, 0x34) X(BC5RGSnorm, 0x35)                \
    X(BC6HRGBUfloat, 0x36) X(BC6HRGBFloat, 0x37) X(BC7RGBAUnorm, 0x38) X(BC7RGBAUnormSrgb, 0x39) \
    X(ETC2RGB8Unorm, 0x3A) X(ETC2RGB8UnormSrgb, 0x3B) X(ETC2RGB8A1Unorm, 0x3C)                   \
    X(ETC2RGB8A1UnormSrgb, 0x3D) X(ETC2RGBA8Unorm, 0x3E) X(ETC2RGBA8UnormSrgb, 0x3F)             \
    X(EACR11Unorm, 0x40) X(EACR11Snorm, 0x41) X(EACRG11Unorm, 0x42) X(EACRG11Snorm, 0x43)        \
    X(ASTC4x4Unorm, 0x44) X(ASTC4x4UnormSrgb, 0x45) X(ASTC5x4Unorm, 0x46) X(ASTC5x4UnormSrgb, 0x47) \
    X(ASTC5x5Unorm, 0x48) X(ASTC5x5UnormSrgb, 0x49) X(ASTC6x5Unorm, 0x4A) X(ASTC6x5UnormSrgb, 0x4B) \
    X(ASTC6x6Unorm, 0x4C) X(ASTC6x6UnormSrgb, 0x4D) X(ASTC8x5Unorm, 0x4E) X(ASTC8x5UnormSrgb, 0x4F) \
    X(ASTC8x6Unorm, 0x50) X(ASTC8x6UnormSrgb, 0x51) X(ASTC8x8Unorm, 0x52) X(ASTC8x8UnormSrgb, 0x53) \
    X(ASTC10x5Unorm, 0x54) X(ASTC10x5UnormSrgb, 0x55) X(ASTC10x6Unorm, 0x56)                     \
    X(ASTC10x6UnormSrgb, 0x57) X(ASTC10x8Unorm, 0x58) X(ASTC10x8UnormSrgb, 0x59)                 \
    X(ASTC10x10Unorm, 0x5A) X(ASTC10x10UnormSrgb, 0x5B) X(ASTC12x10Unorm, 0x5C)                  \
    X(ASTC12x10UnormSrgb, 0x5D) X(ASTC12x12Unorm, 0x5E) X(ASTC12x12UnormSrgb, 0x5F)              \
    X(R16Unorm, 0x50000) X(RG16Unorm, 0x50001) X(RGBA16Unorm, 0x50002) X(R16Snorm, 0x50003)      \
    X(RG16Snorm, 0x50004) X(RGBA16Snorm, 0x50005)

// X(name, value): the library's features that have an engine counterpart of the same name. Its
// timestamp writes inside passes stand for the engine's timestamp writes inside encoders.
#define DAWN_FEATURE_NAMES(X)                                                                    \
    X(DepthClipControl, 0x01) X(Depth32FloatStencil8, 0x02) X(TimestampQuery, 0x03)              \
    X(TextureCompressionBC, 0x04) X(TextureCompressionBCSliced3D, 0x05)                          \
    X(TextureCompressionETC2, 0x06) X(TextureCompressionASTC, 0x07)                              \
    X(TextureCompressionASTCSliced3D, 0x08) X(IndirectFirstInstance, 0x09) X(ShaderF16, 0x0A)    \
    X(RG11B10UfloatRenderable, 0x0B) X(BGRA8UnormStorage, 0x0C) X(Float32Filterable, 0x0D)       \
    X(Float32Blendable, 0x0E) X(ClipDistances, 0x0F) X(DualSourceBlending, 0x10)                 \
    X(Subgroups, 0x11) X(CoreFeaturesAndLimits, 0x12) X(TimestampQueryInsideEncoders, 0x50003)

// Logging types of the per-device log callback.
inline constexpr uint32_t kLoggingVerbose = 1;
inline constexpr uint32_t kLoggingInfo = 2;
inline constexpr uint32_t kLoggingWarning = 3;
inline constexpr uint32_t kLoggingError = 4;

inline constexpr uint32_t kWaitSuccess = 1;
inline constexpr uint32_t kWaitTimedOut = 2;

// The older "capabilities" form of the instance descriptor.
struct InstanceCapabilities
{
    WGPUChainedStruct* nextInChain;
    WGPUBool timedWaitAnyEnable;
    size_t timedWaitAnyMaxCount;
};
struct InstanceDescriptor
{
    WGPUChainedStruct* nextInChain;
    InstanceCapabilities capabilities;
};

struct FutureWaitInfo
{
    WGPUFuture future;
    WGPUBool completed;
};

using LoggingCallback = void (*)(uint32_t type, WGPUStringView message, void* userdata1, void* userdata2);
struct LoggingCallbackInfo
{
    WGPUChainedStruct* nextInChain;
    LoggingCallback callback;
    void* userdata1;
    void* userdata2;
};

// X(return type, name, parameter list): what the shim calls beyond the engine's own names.
#define DAWN_EXTRA_ENTRY_POINTS(X)                                                                          \
    X(uint32_t, wgpuInstanceWaitAny, (WGPUInstance instance, size_t futureCount, lib::FutureWaitInfo* futures, uint64_t timeoutNS)) \
    X(void, wgpuDeviceTick, (WGPUDevice device))                                                            \
    X(void, wgpuDeviceSetLoggingCallback, (WGPUDevice device, lib::LoggingCallbackInfo callbackInfo))       \
    X(void, wgpuSurfacePresent, (WGPUSurface surface))                                                      \
    X(void, wgpuRenderPassEncoderSetImmediateData, (WGPURenderPassEncoder encoder, uint32_t offset, void const* data, size_t size)) \
    X(void, wgpuComputePassEncoderSetImmediateData, (WGPUComputePassEncoder encoder, uint32_t offset, void const* data, size_t size)) \
    X(void, wgpuRenderBundleEncoderSetImmediateData, (WGPURenderBundleEncoder encoder, uint32_t offset, void const* data, size_t size))

} // namespace foundation::rhi::webgpu_dawn::lib
