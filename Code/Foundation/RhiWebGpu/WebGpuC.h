// The C interface of the WebGPU library the backend opens at run time, in the header generation
// it is written against: strings are passed as a pointer and a length, push constants are
// "immediates", and the library adds seven entry points of its own (device poll, submit with an
// index, the timestamp period, a global log callback and the three `*SetImmediates`).
//
// Only what the backend uses is declared. Every value here is the library's own number; the
// engine's shim over another WebGPU build translates from these (RhiWebGpuDawn). Layouts are
// x86-64 LP64 and are checked against the real library by the shim's layout tests.
//
// Plain C declarations with no code; only .cpp files include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every flag set below is this same 64-bit type, so the compiler does not notice when bits of one
// set are passed where another is expected.
typedef uint64_t WGPUFlags;
// Four bytes wide, unlike a C++ bool. A bool assigned to it converts to 0 or 1, but declaring a
// field as bool would shift the layout.
typedef uint32_t WGPUBool;
// wgpuQueueSubmitForIndex returns one, and wgpuDevicePoll takes a pointer to one to say which
// submission is meant.
typedef uint64_t WGPUSubmissionIndex;

// The Impl structures are never defined, so a handle can be stored, compared and passed but not
// looked into. Giving each kind its own structure makes the compiler reject a buffer passed as a
// texture. Each handle type here has a Release entry point in the table below, which gives back
// one reference.
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBufferImpl* WGPUBuffer;
// Comes out of wgpuCommandEncoderFinish and goes into a submit. WebGPU lets a command buffer be
// submitted once only, so repeated work needs a new recording or a render bundle.
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUQueueImpl* WGPUQueue;
// A finished recording of draw calls that render passes can replay many times through
// wgpuRenderPassEncoderExecuteBundles.
typedef struct WGPURenderBundleImpl* WGPURenderBundle;
typedef struct WGPURenderBundleEncoderImpl* WGPURenderBundleEncoder;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
// Made from the instance, not the device; a device is tied to it later by
// WGPUSurfaceConfiguration.
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;

// As the length of a WGPUStringView it says that data ends in a zero byte and the library should
// measure it. Together with a null pointer it means no string at all, which differs from a length
// of 0.
#define WGPU_STRLEN SIZE_MAX
// For 64-bit binding sizes: everything from the given offset to the end of the buffer. With offset
// 256 in a 1024-byte buffer, that is 768 bytes.
#define WGPU_WHOLE_SIZE UINT64_MAX
// Mapping takes its size as size_t, so it has a marker of that type; the two markers are equal
// only where size_t has 64 bits.
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
// Marks a limit the caller does not care about. Zero will not do for this, since a zeroed
// WGPULimits holds real values of 0, so the fields have to be filled with these markers first.
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
// In a view descriptor: all levels from baseMipLevel on. It is not zero, so a zeroed view
// descriptor does not get this meaning by itself.
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
// The same for array layers, counted from baseArrayLayer.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
// Required in a colour attachment whose view is not 3D. A zeroed attachment names slice 0 instead,
// which fails validation for a 2D view.
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
// Leaves out the timestamp at one end of a pass; 0 would be a real query index.
#define WGPU_QUERY_SET_INDEX_UNDEFINED UINT32_MAX
// Allowed for bytesPerRow when the copy has one row, and for rowsPerImage when it has one image,
// since no stride is needed then.
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX

// ---- Enumerations --------------------------------------------------------------------------

typedef enum WGPUStatus { WGPUStatus_Success = 1, WGPUStatus_Error = 2, WGPUStatus_Force32 = 0x7FFFFFFF } WGPUStatus;

// The tag in WGPUChainedStruct that tells the library which structure follows. A wrong tag makes
// it read the bytes after the chain header as another type, and the compiler cannot catch that.
typedef enum WGPUSType {
    WGPUSType_ShaderSourceSPIRV = 0x00000001,
    WGPUSType_ShaderSourceWGSL = 0x00000002,
    WGPUSType_SurfaceSourceMetalLayer = 0x00000004,
    // This header declares no structure for this tag; SwapChain.cpp defines its own and has to
    // keep the layout the library expects.
    WGPUSType_SurfaceSourceWindowsHWND = 0x00000005,
    WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
    WGPUSType_SurfaceSourceWaylandSurface = 0x00000007,
    WGPUSType_SurfaceSourceAndroidNativeWindow = 0x00000008,
    WGPUSType_SurfaceSourceXCBWindow = 0x00000009,
    // The library's own chained structures.
    WGPUSType_InstanceExtras = 0x00030004,
    // The large value makes the compiler give the enumeration 32 bits, which keeps the structures
    // that contain it at the library's layout. It is never passed as a real value, and the
    // enumerations below end the same way.
    WGPUSType_Force32 = 0x7FFFFFFF
} WGPUSType;

// Decides when a callback may run: while waiting on its future, also during
// wgpuInstanceProcessEvents, or at any moment, including on another thread. The entry-point table
// has no wait-any call, so a WaitAnyOnly callback would have nothing there to deliver it. There is
// no zero value, so a zeroed callback info still needs its mode set.
typedef enum WGPUCallbackMode {
    WGPUCallbackMode_WaitAnyOnly = 1,
    WGPUCallbackMode_AllowProcessEvents = 2,
    WGPUCallbackMode_AllowSpontaneous = 3,
    WGPUCallbackMode_Force32 = 0x7FFFFFFF
} WGPUCallbackMode;

// Numbers one API each, unlike the bits of WGPUInstanceBackend. Vulkan is 6 here and 0x1 there, so
// the two must be translated, never cast.
typedef enum WGPUBackendType {
    WGPUBackendType_Undefined = 0, WGPUBackendType_Null = 1, WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3, WGPUBackendType_D3D12 = 4, WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6, WGPUBackendType_OpenGL = 7, WGPUBackendType_OpenGLES = 8,
    WGPUBackendType_Force32 = 0x7FFFFFFF
} WGPUBackendType;

// Starts at 1: a zeroed WGPUAdapterInfo holds none of these, not even Unknown.
typedef enum WGPUAdapterType {
    WGPUAdapterType_DiscreteGPU = 1, WGPUAdapterType_IntegratedGPU = 2, WGPUAdapterType_CPU = 3,
    WGPUAdapterType_Unknown = 4, WGPUAdapterType_Force32 = 0x7FFFFFFF
} WGPUAdapterType;

// Compatibility asks for the reduced feature set meant for older graphics APIs, Core for full
// WebGPU.
typedef enum WGPUFeatureLevel { WGPUFeatureLevel_Undefined = 0, WGPUFeatureLevel_Compatibility = 1, WGPUFeatureLevel_Core = 2, WGPUFeatureLevel_Force32 = 0x7FFFFFFF } WGPUFeatureLevel;
// A hint for machines with several GPUs; the library may still return an adapter of the other
// kind.
typedef enum WGPUPowerPreference { WGPUPowerPreference_Undefined = 0, WGPUPowerPreference_LowPower = 1, WGPUPowerPreference_HighPerformance = 2, WGPUPowerPreference_Force32 = 0x7FFFFFFF } WGPUPowerPreference;

// Instance features have their own numbering. ShaderSourceSPIRV is 2 here, while the structure tag
// of the same name is 1.
typedef enum WGPUInstanceFeatureName {
    WGPUInstanceFeatureName_TimedWaitAny = 1,
    WGPUInstanceFeatureName_ShaderSourceSPIRV = 2,
    WGPUInstanceFeatureName_Force32 = 0x7FFFFFFF
} WGPUInstanceFeatureName;

// X(name, value): every feature of this generation. The library's native features follow.
#define WGPU_FEATURE_NAMES(X)                 \
    X(CoreFeaturesAndLimits, 0x01)            \
    X(DepthClipControl, 0x02)                 \
    X(Depth32FloatStencil8, 0x03)             \
    X(TextureCompressionBC, 0x04)             \
    X(TextureCompressionBCSliced3D, 0x05)     \
    X(TextureCompressionETC2, 0x06)           \
    X(TextureCompressionASTC, 0x07)           \
    X(TextureCompressionASTCSliced3D, 0x08)   \
    X(TimestampQuery, 0x09)                   \
    X(IndirectFirstInstance, 0x0A)            \
    X(ShaderF16, 0x0B)                        \
    X(RG11B10UfloatRenderable, 0x0C)          \
    X(BGRA8UnormStorage, 0x0D)                \
    X(Float32Filterable, 0x0E)                \
    X(Float32Blendable, 0x0F)                 \
    X(ClipDistances, 0x10)                    \
    X(DualSourceBlending, 0x11)               \
    X(Subgroups, 0x12)                        \
    X(TextureFormatsTier1, 0x13)              \
    X(TextureFormatsTier2, 0x14)              \
    X(PrimitiveIndex, 0x15)                   \
    X(PushConstants, 0x30001)                 \
    X(TimestampQueryInsideEncoders, 0x30024)

// Built from the list above, so a feature is added in one place. X(ShaderF16, 0x0B) becomes
// WGPUFeatureName_ShaderF16 = 0x0B.
typedef enum WGPUFeatureName {
// The trailing comma separates the entries, and the last one is followed by Force32. The macro is
// undefined right after use because the later lists define WGPU_X again with other bodies.
#define WGPU_X(name, value) WGPUFeatureName_##name = value,
    WGPU_FEATURE_NAMES(WGPU_X)
#undef WGPU_X
    WGPUFeatureName_Force32 = 0x7FFFFFFF
} WGPUFeatureName;

// X(name, value): every texture format of this generation.
#define WGPU_TEXTURE_FORMATS(X)                                                                  \
    X(Undefined, 0x00) X(R8Unorm, 0x01) X(R8Snorm, 0x02) X(R8Uint, 0x03) X(R8Sint, 0x04)         \
    X(R16Unorm, 0x05) X(R16Snorm, 0x06) X(R16Uint, 0x07) X(R16Sint, 0x08) X(R16Float, 0x09)      \
    X(RG8Unorm, 0x0A) X(RG8Snorm, 0x0B) X(RG8Uint, 0x0C) X(RG8Sint, 0x0D) X(R32Float, 0x0E)      \
    X(R32Uint, 0x0F) X(R32Sint, 0x10) X(RG16Unorm, 0x11) X(RG16Snorm, 0x12) X(RG16Uint, 0x13)    \
    X(RG16Sint, 0x14) X(RG16Float, 0x15) X(RGBA8Unorm, 0x16) X(RGBA8UnormSrgb, 0x17)             \
    X(RGBA8Snorm, 0x18) X(RGBA8Uint, 0x19) X(RGBA8Sint, 0x1A) X(BGRA8Unorm, 0x1B)                \
    X(BGRA8UnormSrgb, 0x1C) X(RGB10A2Uint, 0x1D) X(RGB10A2Unorm, 0x1E) X(RG11B10Ufloat, 0x1F)    \
    X(RGB9E5Ufloat, 0x20) X(RG32Float, 0x21) X(RG32Uint, 0x22) X(RG32Sint, 0x23)                 \
    X(RGBA16Unorm, 0x24) X(RGBA16Snorm, 0x25) X(RGBA16Uint, 0x26) X(RGBA16Sint, 0x27)            \
    X(RGBA16Float, 0x28) X(RGBA32Float, 0x29) X(RGBA32Uint, 0x2A) X(RGBA32Sint, 0x2B)            \
    X(Stencil8, 0x2C) X(Depth16Unorm, 0x2D) X(Depth24Plus, 0x2E) X(Depth24PlusStencil8, 0x2F)    \
    X(Depth32Float, 0x30) X(Depth32FloatStencil8, 0x31) X(BC1RGBAUnorm, 0x32)                    \
    X(BC1RGBAUnormSrgb, 0x33) X(BC2RGBAUnorm, 0x34) X(BC2RGBAUnormSrgb, 0x35)                    \
    X(BC3RGBAUnorm, 0x36) X(BC3RGBAUnormSrgb, 0x37) X(BC4RUnorm, 0x38) X(BC4RSnorm, 0x39)        \
    X(BC5RGUnorm, 0x3A) X(BC5RGSnorm, 0x3B) X(BC6HRGBUfloat, 0x3C) X(BC6HRGBFloat, 0x3D)         \
    X(BC7RGBAUnorm, 0x3E) X(BC7RGBAUnormSrgb, 0x3F) X(ETC2RGB8Unorm, 0x40)                       \
    X(ETC2RGB8UnormSrgb, 0x41) X(ETC2RGB8A1Unorm, 0x42) X(ETC2RGB8A1UnormSrgb, 0x43)             \
    X(ETC2RGBA8Unorm, 0x44) X(ETC2RGBA8UnormSrgb, 0x45) X(EACR11Unorm, 0x46)                     \
    X(EACR11Snorm, 0x47) X(EACRG11Unorm, 0x48) X(EACRG11Snorm, 0x49) X(ASTC4x4Unorm, 0x4A)       \
    X(ASTC4x4UnormSrgb, 0x4B) X(ASTC5x4Unorm, 0x4C) X(ASTC5x4UnormSrgb, 0x4D)                    \
    X(ASTC5x5Unorm, 0x4E) X(ASTC5x5UnormSrgb, 0x4F) X(ASTC6x5Unorm, 0x50)                        \
    X(ASTC6x5UnormSrgb, 0x51) X(ASTC6x6Unorm, 0x52) X(ASTC6x6UnormSrgb, 0x53)                    \
    X(ASTC8x5Unorm, 0x54) X(ASTC8x5UnormSrgb, 0x55) X(ASTC8x6Unorm, 0x56)                        \
    X(ASTC8x6UnormSrgb, 0x57) X(ASTC8x8Unorm, 0x58) X(ASTC8x8UnormSrgb, 0x59)                    \
    X(ASTC10x5Unorm, 0x5A) X(ASTC10x5UnormSrgb, 0x5B) X(ASTC10x6Unorm, 0x5C)                     \
    X(ASTC10x6UnormSrgb, 0x5D) X(ASTC10x8Unorm, 0x5E) X(ASTC10x8UnormSrgb, 0x5F)                 \
    X(ASTC10x10Unorm, 0x60) X(ASTC10x10UnormSrgb, 0x61) X(ASTC12x10Unorm, 0x62)                  \
    X(ASTC12x10UnormSrgb, 0x63) X(ASTC12x12Unorm, 0x64) X(ASTC12x12UnormSrgb, 0x65)

// Undefined is 0, so a zeroed descriptor names no format. The values are the library's, not the
// engine's TextureFormat, so conversions such as FromWgpuSurfaceFormat are needed in both
// directions.
typedef enum WGPUTextureFormat {
// Works as for the features: X(BGRA8Unorm, 0x1B) becomes WGPUTextureFormat_BGRA8Unorm = 0x1B.
#define WGPU_X(name, value) WGPUTextureFormat_##name = value,
    WGPU_TEXTURE_FORMATS(WGPU_X)
#undef WGPU_X
    WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat;

// X(name, value): the vertex formats the RHI's vertex formats map to.
#define WGPU_VERTEX_FORMATS(X)                                                                       \
    X(Uint8x2, 0x02) X(Uint8x4, 0x03) X(Sint8x2, 0x05) X(Sint8x4, 0x06) X(Unorm8x2, 0x08)            \
    X(Unorm8x4, 0x09) X(Snorm8x2, 0x0B) X(Snorm8x4, 0x0C) X(Uint16x2, 0x0E) X(Uint16x4, 0x0F)        \
    X(Sint16x2, 0x11) X(Sint16x4, 0x12) X(Unorm16x2, 0x14) X(Unorm16x4, 0x15) X(Snorm16x2, 0x17)     \
    X(Snorm16x4, 0x18) X(Float16x2, 0x1A) X(Float16x4, 0x1B) X(Float32, 0x1C) X(Float32x2, 0x1D)     \
    X(Float32x3, 0x1E) X(Float32x4, 0x1F) X(Uint32, 0x20) X(Uint32x2, 0x21) X(Uint32x3, 0x22)        \
    X(Uint32x4, 0x23) X(Sint32, 0x24) X(Sint32x2, 0x25) X(Sint32x3, 0x26) X(Sint32x4, 0x27)

// The numbers have gaps where formats are left out: Uint8x4 is 3 and Sint8x2 is 5. A format can
// therefore not be computed from its neighbour, and 0 is not a valid one.
typedef enum WGPUVertexFormat {
#define WGPU_X(name, value) WGPUVertexFormat_##name = value,
    WGPU_VERTEX_FORMATS(WGPU_X)
#undef WGPU_X
    WGPUVertexFormat_Force32 = 0x7FFFFFFF
} WGPUVertexFormat;

// Fifo waits for the display and queues images; FifoRelaxed may show a late image at once;
// Immediate does not wait and can tear; Mailbox replaces the waiting image with the newest.
// Surfaces must offer Fifo, which makes it the fallback of last resort.
typedef enum WGPUPresentMode {
    WGPUPresentMode_Undefined = 0, WGPUPresentMode_Fifo = 1, WGPUPresentMode_FifoRelaxed = 2,
    WGPUPresentMode_Immediate = 3, WGPUPresentMode_Mailbox = 4, WGPUPresentMode_Force32 = 0x7FFFFFFF
} WGPUPresentMode;

// Says how the window system blends the window with what lies behind it. Auto is 0, so a zeroed
// configuration leaves the choice to the library.
typedef enum WGPUCompositeAlphaMode {
    WGPUCompositeAlphaMode_Auto = 0, WGPUCompositeAlphaMode_Opaque = 1, WGPUCompositeAlphaMode_Premultiplied = 2,
    WGPUCompositeAlphaMode_Unpremultiplied = 3, WGPUCompositeAlphaMode_Inherit = 4, WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF
} WGPUCompositeAlphaMode;

// The adapter handle is usable only with Success. Error is 4 here but 3 for devices, because only
// adapters have Unavailable, so these status types cannot share a check by number.
typedef enum WGPURequestAdapterStatus { WGPURequestAdapterStatus_Success = 1, WGPURequestAdapterStatus_CallbackCancelled = 2, WGPURequestAdapterStatus_Unavailable = 3, WGPURequestAdapterStatus_Error = 4, WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF } WGPURequestAdapterStatus;
typedef enum WGPURequestDeviceStatus { WGPURequestDeviceStatus_Success = 1, WGPURequestDeviceStatus_CallbackCancelled = 2, WGPURequestDeviceStatus_Error = 3, WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF } WGPURequestDeviceStatus;
// Aborted means the map request ended early, for example because the buffer was unmapped or
// destroyed while it was pending. The data may be read only after Success.
typedef enum WGPUMapAsyncStatus { WGPUMapAsyncStatus_Success = 1, WGPUMapAsyncStatus_CallbackCancelled = 2, WGPUMapAsyncStatus_Error = 3, WGPUMapAsyncStatus_Aborted = 4, WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF } WGPUMapAsyncStatus;
// Reports that submitted work has ended. A status other than Success does not prove that the GPU
// finished it.
typedef enum WGPUQueueWorkDoneStatus { WGPUQueueWorkDoneStatus_Success = 1, WGPUQueueWorkDoneStatus_CallbackCancelled = 2, WGPUQueueWorkDoneStatus_Error = 3, WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF } WGPUQueueWorkDoneStatus;
// The first two values both come with a usable image, so a test for SuccessOptimal alone would
// throw away good frames. Outdated and Lost call for a new configuration or a new surface, while
// Timeout can be tried again.
typedef enum WGPUSurfaceGetCurrentTextureStatus {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1, WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 3, WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 5, WGPUSurfaceGetCurrentTextureStatus_Error = 6,
    WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF
} WGPUSurfaceGetCurrentTextureStatus;
// Destroyed is what normal teardown reports, so a handler should not treat every loss as a
// failure.
typedef enum WGPUDeviceLostReason { WGPUDeviceLostReason_Unknown = 1, WGPUDeviceLostReason_Destroyed = 2, WGPUDeviceLostReason_CallbackCancelled = 3, WGPUDeviceLostReason_FailedCreation = 4, WGPUDeviceLostReason_Force32 = 0x7FFFFFFF } WGPUDeviceLostReason;
// NoError is 1, not 0, so the type cannot be tested like a boolean.
typedef enum WGPUErrorType { WGPUErrorType_NoError = 1, WGPUErrorType_Validation = 2, WGPUErrorType_OutOfMemory = 3, WGPUErrorType_Internal = 4, WGPUErrorType_Unknown = 5, WGPUErrorType_Force32 = 0x7FFFFFFF } WGPUErrorType;

// Ordered from quiet to chatty: a message passes a threshold when its level is not greater than
// it. With Warn as 2, Error (1) passes and Info (3) does not.
typedef enum WGPULogLevel { WGPULogLevel_Off = 0, WGPULogLevel_Error = 1, WGPULogLevel_Warn = 2, WGPULogLevel_Info = 3, WGPULogLevel_Debug = 4, WGPULogLevel_Trace = 5, WGPULogLevel_Force32 = 0x7FFFFFFF } WGPULogLevel;

// Here the value equals the number of dimensions, which does not hold for the view dimensions that
// follow.
typedef enum WGPUTextureDimension { WGPUTextureDimension_Undefined = 0, WGPUTextureDimension_1D = 1, WGPUTextureDimension_2D = 2, WGPUTextureDimension_3D = 3, WGPUTextureDimension_Force32 = 0x7FFFFFFF } WGPUTextureDimension;
// Numbered differently from the texture dimensions: 3D is 6 here and 3 there. A cast from
// WGPUTextureDimension_3D would give 2DArray. Cube views need 6 layers and cube arrays a multiple
// of 6.
typedef enum WGPUTextureViewDimension {
    WGPUTextureViewDimension_Undefined = 0, WGPUTextureViewDimension_1D = 1, WGPUTextureViewDimension_2D = 2,
    WGPUTextureViewDimension_2DArray = 3, WGPUTextureViewDimension_Cube = 4, WGPUTextureViewDimension_CubeArray = 5,
    WGPUTextureViewDimension_3D = 6, WGPUTextureViewDimension_Force32 = 0x7FFFFFFF
} WGPUTextureViewDimension;
// Chooses which part of a combined depth-stencil format a view or copy touches; colour textures
// use All.
typedef enum WGPUTextureAspect { WGPUTextureAspect_Undefined = 0, WGPUTextureAspect_All = 1, WGPUTextureAspect_StencilOnly = 2, WGPUTextureAspect_DepthOnly = 3, WGPUTextureAspect_Force32 = 0x7FFFFFFF } WGPUTextureAspect;
// What sampling does outside 0 to 1: at 1.25, ClampToEdge reads the edge, Repeat reads 0.25 and
// MirrorRepeat reads 0.75.
typedef enum WGPUAddressMode { WGPUAddressMode_Undefined = 0, WGPUAddressMode_ClampToEdge = 1, WGPUAddressMode_Repeat = 2, WGPUAddressMode_MirrorRepeat = 3, WGPUAddressMode_Force32 = 0x7FFFFFFF } WGPUAddressMode;
typedef enum WGPUFilterMode { WGPUFilterMode_Undefined = 0, WGPUFilterMode_Nearest = 1, WGPUFilterMode_Linear = 2, WGPUFilterMode_Force32 = 0x7FFFFFFF } WGPUFilterMode;
// Has the same numbers as WGPUFilterMode but is a separate type: it blends between mip levels, not
// between texels of one level.
typedef enum WGPUMipmapFilterMode { WGPUMipmapFilterMode_Undefined = 0, WGPUMipmapFilterMode_Nearest = 1, WGPUMipmapFilterMode_Linear = 2, WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF } WGPUMipmapFilterMode;
// Undefined has a meaning of its own in a sampler, which is then an ordinary one. Any other value
// makes a comparison sampler, which needs a matching Comparison binding.
typedef enum WGPUCompareFunction {
    WGPUCompareFunction_Undefined = 0, WGPUCompareFunction_Never = 1, WGPUCompareFunction_Less = 2, WGPUCompareFunction_Equal = 3,
    WGPUCompareFunction_LessEqual = 4, WGPUCompareFunction_Greater = 5, WGPUCompareFunction_NotEqual = 6,
    WGPUCompareFunction_GreaterEqual = 7, WGPUCompareFunction_Always = 8, WGPUCompareFunction_Force32 = 0x7FFFFFFF
} WGPUCompareFunction;
// BindingNotUsed is 0 and Undefined is 1, the reverse of what other enumerations suggest. A zeroed
// layout entry therefore has all four binding kinds switched off, and setting one type switches on
// just that kind.
typedef enum WGPUBufferBindingType { WGPUBufferBindingType_BindingNotUsed = 0, WGPUBufferBindingType_Undefined = 1, WGPUBufferBindingType_Uniform = 2, WGPUBufferBindingType_Storage = 3, WGPUBufferBindingType_ReadOnlyStorage = 4, WGPUBufferBindingType_Force32 = 0x7FFFFFFF } WGPUBufferBindingType;
// The layout has to agree with the sampler: a linear one cannot be bound as NonFiltering, and a
// comparison sampler needs Comparison.
typedef enum WGPUSamplerBindingType { WGPUSamplerBindingType_BindingNotUsed = 0, WGPUSamplerBindingType_Undefined = 1, WGPUSamplerBindingType_Filtering = 2, WGPUSamplerBindingType_NonFiltering = 3, WGPUSamplerBindingType_Comparison = 4, WGPUSamplerBindingType_Force32 = 0x7FFFFFFF } WGPUSamplerBindingType;
// UnfilterableFloat is for float textures that cannot be sampled linearly, such as 32-bit float
// ones without the Float32Filterable feature.
typedef enum WGPUTextureSampleType { WGPUTextureSampleType_BindingNotUsed = 0, WGPUTextureSampleType_Undefined = 1, WGPUTextureSampleType_Float = 2, WGPUTextureSampleType_UnfilterableFloat = 3, WGPUTextureSampleType_Depth = 4, WGPUTextureSampleType_Sint = 5, WGPUTextureSampleType_Uint = 6, WGPUTextureSampleType_Force32 = 0x7FFFFFFF } WGPUTextureSampleType;
// Must match the access mode declared in the shader; whether a format can be read as well as
// written depends on the format and the enabled features.
typedef enum WGPUStorageTextureAccess { WGPUStorageTextureAccess_BindingNotUsed = 0, WGPUStorageTextureAccess_Undefined = 1, WGPUStorageTextureAccess_WriteOnly = 2, WGPUStorageTextureAccess_ReadOnly = 3, WGPUStorageTextureAccess_ReadWrite = 4, WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF } WGPUStorageTextureAccess;
// Vertex moves on for each vertex and Instance once per instance, which is how per-instance data
// shares the vertex buffer mechanism.
typedef enum WGPUVertexStepMode { WGPUVertexStepMode_Undefined = 0, WGPUVertexStepMode_Vertex = 1, WGPUVertexStepMode_Instance = 2, WGPUVertexStepMode_Force32 = 0x7FFFFFFF } WGPUVertexStepMode;
// The strip topologies reuse vertices: 6 vertices make 2 triangles as a list but 4 as a strip.
typedef enum WGPUPrimitiveTopology { WGPUPrimitiveTopology_Undefined = 0, WGPUPrimitiveTopology_PointList = 1, WGPUPrimitiveTopology_LineList = 2, WGPUPrimitiveTopology_LineStrip = 3, WGPUPrimitiveTopology_TriangleList = 4, WGPUPrimitiveTopology_TriangleStrip = 5, WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF } WGPUPrimitiveTopology;
// For strips the format also fixes the restart value, 0xFFFF or 0xFFFFFFFF, which ends one strip
// and begins the next.
typedef enum WGPUIndexFormat { WGPUIndexFormat_Undefined = 0, WGPUIndexFormat_Uint16 = 1, WGPUIndexFormat_Uint32 = 2, WGPUIndexFormat_Force32 = 0x7FFFFFFF } WGPUIndexFormat;
// Names the winding that counts as front-facing; together with WGPUCullMode it decides which
// triangles are dropped.
typedef enum WGPUFrontFace { WGPUFrontFace_Undefined = 0, WGPUFrontFace_CCW = 1, WGPUFrontFace_CW = 2, WGPUFrontFace_Force32 = 0x7FFFFFFF } WGPUFrontFace;
typedef enum WGPUCullMode { WGPUCullMode_Undefined = 0, WGPUCullMode_None = 1, WGPUCullMode_Front = 2, WGPUCullMode_Back = 3, WGPUCullMode_Force32 = 0x7FFFFFFF } WGPUCullMode;
// Three states, but zero is False and not Undefined. A zeroed depth-stencil state thus says
// explicitly that depth is not written.
typedef enum WGPUOptionalBool { WGPUOptionalBool_False = 0, WGPUOptionalBool_True = 1, WGPUOptionalBool_Undefined = 2, WGPUOptionalBool_Force32 = 0x7FFFFFFF } WGPUOptionalBool;
// Clamp and Wrap differ at the ends of the 8-bit range: IncrementClamp keeps 255 at 255, while
// IncrementWrap takes it to 0.
typedef enum WGPUStencilOperation {
    WGPUStencilOperation_Undefined = 0, WGPUStencilOperation_Keep = 1, WGPUStencilOperation_Zero = 2, WGPUStencilOperation_Replace = 3,
    WGPUStencilOperation_Invert = 4, WGPUStencilOperation_IncrementClamp = 5, WGPUStencilOperation_DecrementClamp = 6,
    WGPUStencilOperation_IncrementWrap = 7, WGPUStencilOperation_DecrementWrap = 8, WGPUStencilOperation_Force32 = 0x7FFFFFFF
} WGPUStencilOperation;
// With Min and Max, WebGPU requires both blend factors to be One, since these operations do not
// weigh their inputs.
typedef enum WGPUBlendOperation { WGPUBlendOperation_Undefined = 0, WGPUBlendOperation_Add = 1, WGPUBlendOperation_Subtract = 2, WGPUBlendOperation_ReverseSubtract = 3, WGPUBlendOperation_Min = 4, WGPUBlendOperation_Max = 5, WGPUBlendOperation_Force32 = 0x7FFFFFFF } WGPUBlendOperation;
// Constant and OneMinusConstant read the colour set by wgpuRenderPassEncoderSetBlendConstant, so
// such a pipeline depends on pass state.
typedef enum WGPUBlendFactor {
    WGPUBlendFactor_Undefined = 0, WGPUBlendFactor_Zero = 1, WGPUBlendFactor_One = 2, WGPUBlendFactor_Src = 3,
    WGPUBlendFactor_OneMinusSrc = 4, WGPUBlendFactor_SrcAlpha = 5, WGPUBlendFactor_OneMinusSrcAlpha = 6,
    WGPUBlendFactor_Dst = 7, WGPUBlendFactor_OneMinusDst = 8, WGPUBlendFactor_DstAlpha = 9,
    WGPUBlendFactor_OneMinusDstAlpha = 10, WGPUBlendFactor_SrcAlphaSaturated = 11, WGPUBlendFactor_Constant = 12,
    WGPUBlendFactor_OneMinusConstant = 13, WGPUBlendFactor_Force32 = 0x7FFFFFFF
} WGPUBlendFactor;
// Undefined is for an attachment or aspect that is absent or read-only. Clear uses the clear value
// of the attachment; Load keeps the old contents.
typedef enum WGPULoadOp { WGPULoadOp_Undefined = 0, WGPULoadOp_Load = 1, WGPULoadOp_Clear = 2, WGPULoadOp_Force32 = 0x7FFFFFFF } WGPULoadOp;
// Discard suits contents no one reads after the pass, such as a multisampled image that has been
// resolved.
typedef enum WGPUStoreOp { WGPUStoreOp_Undefined = 0, WGPUStoreOp_Store = 1, WGPUStoreOp_Discard = 2, WGPUStoreOp_Force32 = 0x7FFFFFFF } WGPUStoreOp;
// Both kinds go through wgpuCommandEncoderResolveQuerySet into a buffer as 64-bit results, so 4
// queries take 32 bytes.
typedef enum WGPUQueryType { WGPUQueryType_Occlusion = 1, WGPUQueryType_Timestamp = 2, WGPUQueryType_Force32 = 0x7FFFFFFF } WGPUQueryType;

// The uses must all be named at creation. WebGPU lets MapRead be combined with CopyDst only, which
// gives 0x9 for a readback buffer; MapWrite pairs only with CopySrc.
typedef WGPUFlags WGPUBufferUsage;
#define WGPUBufferUsage_None 0x0ull
#define WGPUBufferUsage_MapRead 0x1ull
#define WGPUBufferUsage_MapWrite 0x2ull
#define WGPUBufferUsage_CopySrc 0x4ull
#define WGPUBufferUsage_CopyDst 0x8ull
#define WGPUBufferUsage_Index 0x10ull
#define WGPUBufferUsage_Vertex 0x20ull
#define WGPUBufferUsage_Uniform 0x40ull
#define WGPUBufferUsage_Storage 0x80ull
#define WGPUBufferUsage_Indirect 0x100ull
// Required on the destination of wgpuCommandEncoderResolveQuerySet. Such a buffer cannot also have
// MapRead, so reading results on the CPU takes a further copy.
#define WGPUBufferUsage_QueryResolve 0x200ull
// Easy to confuse with the buffer bits: CopySrc is 0x1 and CopyDst 0x2 here, but 0x4 and 0x8 for
// buffers. A mix compiles without a warning, as both are WGPUFlags.
typedef WGPUFlags WGPUTextureUsage;
#define WGPUTextureUsage_None 0x0ull
#define WGPUTextureUsage_CopySrc 0x1ull
#define WGPUTextureUsage_CopyDst 0x2ull
#define WGPUTextureUsage_TextureBinding 0x4ull
#define WGPUTextureUsage_StorageBinding 0x8ull
// Needed for both colour and depth-stencil targets. The swap chain combines it with CopyDst as
// 0x10 | 0x2 = 0x12.
#define WGPUTextureUsage_RenderAttachment 0x10ull
// A mask, so one binding can serve several stages: Vertex and Fragment together are 0x3.
typedef WGPUFlags WGPUShaderStage;
#define WGPUShaderStage_None 0x0ull
#define WGPUShaderStage_Vertex 0x1ull
#define WGPUShaderStage_Fragment 0x2ull
#define WGPUShaderStage_Compute 0x4ull
// One bit for each of the four channels, hence 0xF for all. Zero means nothing is written, so a
// zeroed colour target draws no visible output until its mask is set.
typedef WGPUFlags WGPUColorWriteMask;
#define WGPUColorWriteMask_None 0x0ull
#define WGPUColorWriteMask_All 0xFull
// Must agree with the usage the buffer was created with: Read needs MapRead and Write needs
// MapWrite.
typedef WGPUFlags WGPUMapMode;
#define WGPUMapMode_None 0x0ull
#define WGPUMapMode_Read 0x1ull
#define WGPUMapMode_Write 0x2ull
// The library's backend bits; 45 (Vulkan, Metal, DX12, browser WebGPU) is its primary set.
typedef WGPUFlags WGPUInstanceBackend;
// Zero stands for every backend, not for none, so a zeroed field places no restriction.
#define WGPUInstanceBackend_All 0x0ull
#define WGPUInstanceBackend_Vulkan 0x1ull
#define WGPUInstanceBackend_GL 0x2ull
#define WGPUInstanceBackend_Metal 0x4ull
#define WGPUInstanceBackend_DX12 0x8ull
#define WGPUInstanceBackend_DX11 0x10ull
#define WGPUInstanceBackend_BrowserWebGPU 0x20ull
// The sum 0x1 + 0x4 + 0x8 + 0x20 = 0x2D, which leaves out GL and DX11.
#define WGPUInstanceBackend_Primary 0x2Dull

// ---- Structures ----------------------------------------------------------------------------

typedef struct WGPUStringView { char const* data; size_t length; } WGPUStringView;
// The header of each extension structure. It has to be the first member there, so that a pointer
// to it is also a pointer to the whole structure; the library follows next until null and reads
// sType to know what it found. On LP64 it takes 16 bytes: 8 for the pointer, 4 for the tag and 4
// of padding.
typedef struct WGPUChainedStruct { struct WGPUChainedStruct* next; WGPUSType sType; } WGPUChainedStruct;
// Identifies a pending operation. Code that relies on the callback to learn the outcome can ignore
// it.
typedef struct WGPUFuture { uint64_t id; } WGPUFuture;

// Both userdata pointers come back unchanged and must stay valid until the callback has run, even
// if that is after the caller gave up waiting. The message text belongs to the library, so copy it
// to keep it.
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// Gets a pointer to the device handle rather than the handle itself, unlike the request callbacks
// below.
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const* device, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// On Success the receiver takes over the adapter reference and has to release it; otherwise the
// message says why there is none.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata1, void* userdata2);
// The device reference passes to the receiver in the same way.
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const* device, WGPUErrorType type, WGPUStringView message, void* userdata1, void* userdata2);
// Takes a single userdata pointer, unlike the other callbacks. It is global, so it must not rely
// on one device being alive.
typedef void (*WGPULogCallback)(WGPULogLevel level, WGPUStringView message, void* userdata);

// The callback infos are passed or stored by value, so the structure itself can be a temporary;
// only what userdata points to has to live on.
typedef struct WGPUBufferMapCallbackInfo { WGPUChainedStruct* nextInChain; WGPUCallbackMode mode; WGPUBufferMapCallback callback; void* userdata1; void* userdata2; } WGPUBufferMapCallbackInfo;
typedef struct WGPUDeviceLostCallbackInfo { WGPUChainedStruct* nextInChain; WGPUCallbackMode mode; WGPUDeviceLostCallback callback; void* userdata1; void* userdata2; } WGPUDeviceLostCallbackInfo;
typedef struct WGPUQueueWorkDoneCallbackInfo { WGPUChainedStruct* nextInChain; WGPUCallbackMode mode; WGPUQueueWorkDoneCallback callback; void* userdata1; void* userdata2; } WGPUQueueWorkDoneCallbackInfo;
typedef struct WGPURequestAdapterCallbackInfo { WGPUChainedStruct* nextInChain; WGPUCallbackMode mode; WGPURequestAdapterCallback callback; void* userdata1; void* userdata2; } WGPURequestAdapterCallbackInfo;
typedef struct WGPURequestDeviceCallbackInfo { WGPUChainedStruct* nextInChain; WGPUCallbackMode mode; WGPURequestDeviceCallback callback; void* userdata1; void* userdata2; } WGPURequestDeviceCallbackInfo;
// Has no mode field, as it reports errors whenever they arise instead of completing one operation.
typedef struct WGPUUncapturedErrorCallbackInfo { WGPUChainedStruct* nextInChain; WGPUUncapturedErrorCallback callback; void* userdata1; void* userdata2; } WGPUUncapturedErrorCallbackInfo;

// Only matters when the TimedWaitAny instance feature is requested.
typedef struct WGPUInstanceLimits { WGPUChainedStruct* nextInChain; size_t timedWaitAnyMaxCount; } WGPUInstanceLimits;
// Follows the pattern used throughout: a count followed by a pointer to that many elements. With a
// count of 0 the pointer is not read and may be null.
typedef struct WGPUInstanceDescriptor {
    // The place to link WGPUInstanceExtras, by the address of its chain member.
    WGPUChainedStruct* nextInChain;
    size_t requiredFeatureCount;
    WGPUInstanceFeatureName const* requiredFeatures;
    WGPUInstanceLimits const* requiredLimits;
} WGPUInstanceDescriptor;
// The library's instance extras (WGPUSType_InstanceExtras): the backends to use and
// back-end-specific options the engine leaves at zero.
typedef struct WGPUInstanceExtras {
    // Its tag must be WGPUSType_InstanceExtras, or the backend choice below is not recognised.
    WGPUChainedStruct chain;
    WGPUInstanceBackend backends;
    WGPUFlags flags;
    // The three 32-bit options fill bytes 32 to 43. The string view after them needs 8-byte
    // alignment, so 4 bytes of padding follow and dxcPath starts at 48.
    uint32_t dx12ShaderCompiler;
    uint32_t gles3MinorVersion;
    uint32_t glFenceBehaviour;
    // A pointer and a length, 16 bytes in all, so a change to WGPUStringView would move the field
    // after it.
    WGPUStringView dxcPath;
    // Sits at offset 64, and padding brings the structure to 72 bytes. Leaving this field out
    // would make the library read past the end.
    uint32_t dxcMaxShaderModel;
} WGPUInstanceExtras;
// Narrows the listing to some backends for this call only. It cannot bring in backends the
// instance was created without.
typedef struct WGPUInstanceEnumerateAdapterOptions { WGPUChainedStruct* nextInChain; WGPUInstanceBackend backends; } WGPUInstanceEnumerateAdapterOptions;

// Zeroed, it states no preference at all: the enumerations are Undefined, no fallback is forced
// and no surface is named.
typedef struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    // Restricts the request to a fallback adapter, usually a software one, and fails if there is
    // none.
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    // When set, the adapter returned must be able to present to this surface, so the surface has
    // to exist before the adapter is requested. Null suits rendering without a window.
    WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;

// The library allocates the strings, so after a successful wgpuAdapterGetInfo they must go back
// through wgpuAdapterInfoFreeMembers. Copy any text needed later before that call.
typedef struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain;
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    WGPUAdapterType adapterType;
    uint32_t vendorID;
    uint32_t deviceID;
    // The range of subgroup widths the adapter may use; a shader cannot assume one width when the
    // two values differ.
    uint32_t subgroupMinSize;
    uint32_t subgroupMaxSize;
} WGPUAdapterInfo;

// Used in both directions: wgpuAdapterGetLimits fills it with what the adapter can do, and
// WGPUDeviceDescriptor passes it back as what the device must provide. A device gets only what was
// asked for, so a higher adapter limit has to be requested explicitly. Asking for more than the
// adapter has makes the device request fail.
typedef struct WGPULimits {
    WGPUChainedStruct* nextInChain;
    uint32_t maxTextureDimension1D;
    uint32_t maxTextureDimension2D;
    uint32_t maxTextureDimension3D;
    uint32_t maxTextureArrayLayers;
    uint32_t maxBindGroups;
    // Caps the sum: with a value of 24, a pipeline with 4 bind groups can use slots for at most 20
    // vertex buffers, whatever maxVertexBuffers says.
    uint32_t maxBindGroupsPlusVertexBuffers;
    uint32_t maxBindingsPerBindGroup;
    // Dynamic offsets are counted over the whole pipeline layout, not per bind group or per stage.
    uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    // From here to the uniform buffer count the limits hold for each shader stage separately, so a
    // binding visible to two stages counts once in each.
    uint32_t maxSampledTexturesPerShaderStage;
    uint32_t maxSamplersPerShaderStage;
    uint32_t maxStorageBuffersPerShaderStage;
    uint32_t maxStorageTexturesPerShaderStage;
    uint32_t maxUniformBuffersPerShaderStage;
    // Falls on offset 64 without padding, since the pointer takes 8 bytes and the 14 fields before
    // this one take 56. One more 32-bit field above would insert padding here.
    uint64_t maxUniformBufferBindingSize;
    uint64_t maxStorageBufferBindingSize;
    // Alignments work the other way round: a smaller value is the better one, and asking for less
    // than the adapter reports fails. Offsets must be multiples of it; with 256, data wanted at
    // 300 has to move to 512.
    uint32_t minUniformBufferOffsetAlignment;
    uint32_t minStorageBufferOffsetAlignment;
    uint32_t maxVertexBuffers;
    // Three 32-bit fields precede it, so 4 bytes of padding put it at offset 96.
    uint64_t maxBufferSize;
    uint32_t maxVertexAttributes;
    uint32_t maxVertexBufferArrayStride;
    uint32_t maxInterStageShaderVariables;
    uint32_t maxColorAttachments;
    // Adds up the cost of all colour attachments of a pass. RGBA16Float costs 8 bytes, so four
    // such targets take 32.
    uint32_t maxColorAttachmentBytesPerSample;
    uint32_t maxComputeWorkgroupStorageSize;
    // Bounds the product of the three sizes, in addition to the limit for each axis: a group of 16
    // x 16 x 1 has 256 invocations.
    uint32_t maxComputeInvocationsPerWorkgroup;
    uint32_t maxComputeWorkgroupSizeX;
    uint32_t maxComputeWorkgroupSizeY;
    uint32_t maxComputeWorkgroupSizeZ;
    // Applies to each axis of a dispatch, so larger jobs have to be spread over several axes or
    // dispatches.
    uint32_t maxComputeWorkgroupsPerDimension;
    // In bytes, the most that immediateSize in a pipeline layout may ask for. It is the last
    // field, at offset 148, and the structure ends at 152.
    uint32_t maxImmediateSize;
} WGPULimits;

// The array belongs to the library and goes back through wgpuSupportedFeaturesFreeMembers, so copy
// the values to be kept.
typedef struct WGPUSupportedFeatures { size_t featureCount; WGPUFeatureName const* features; } WGPUSupportedFeatures;

typedef struct WGPUQueueDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPUQueueDescriptor;
// Everything the device can ever do is settled here: features and limits cannot be added later,
// and using one not requested is an error even if the adapter has it.
typedef struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t requiredFeatureCount;
    // Naming a feature the adapter lacks makes the whole request fail, so check with
    // wgpuAdapterHasFeature first.
    WGPUFeatureName const* requiredFeatures;
    // Null asks for the default limits, not for the best the adapter has.
    WGPULimits const* requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    // Both callbacks are installed with the device, and the table below has no call to change them
    // later. What their userdata points to must therefore outlive the device.
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;

// With mappedAtCreation the buffer starts out mapped, its size must be a multiple of 4, and it has
// to be unmapped before the GPU can use it.
typedef struct WGPUBufferDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; WGPUBufferUsage usage; uint64_t size; WGPUBool mappedAtCreation; } WGPUBufferDescriptor;

// The third field is the depth of a 3D texture but the layer count of a 2D one. A plain 2D image
// needs 1 there; a zeroed field would describe an empty extent.
typedef struct WGPUExtent3D { uint32_t width; uint32_t height; uint32_t depthOrArrayLayers; } WGPUExtent3D;
// Here z is a depth slice or an array layer, depending on the texture.
typedef struct WGPUOrigin3D { uint32_t x; uint32_t y; uint32_t z; } WGPUOrigin3D;
// Zeroing is not enough: size, format, usage and the two counts need real values.
typedef struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUTextureUsage usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    // The full chain has one level more than the times the larger side can be halved: 256 gives 9
    // levels, 256 down to 1.
    uint32_t mipLevelCount;
    // WebGPU accepts 1 or 4. A multisampled texture must have a single mip level and a single
    // layer.
    uint32_t sampleCount;
    // Lists the further formats a view may use. They may differ from the texture's own only in
    // being sRGB or not, for example RGBA8Unorm and RGBA8UnormSrgb.
    size_t viewFormatCount;
    WGPUTextureFormat const* viewFormats;
} WGPUTextureDescriptor;
// Selects a part of the texture. Counts are relative to their base: baseMipLevel 2 with
// mipLevelCount 3 covers levels 2, 3 and 4.
typedef struct WGPUTextureViewDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    // Zero takes over the usage of the texture; other values may only narrow it.
    WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;
// Not usable when merely zeroed, because maxAnisotropy and the level range below need values.
typedef struct WGPUSamplerDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    float lodMinClamp;
    // Left at 0 it pins sampling to the most detailed level, which looks as if the mip chain were
    // missing.
    float lodMaxClamp;
    WGPUCompareFunction compare;
    // Must be at least 1, which turns anisotropic filtering off. Higher values require all three
    // filters to be Linear.
    uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;

// Carries no code itself: one of the two source structures below has to be linked through
// nextInChain.
typedef struct WGPUShaderModuleDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPUShaderModuleDescriptor;
// codeSize counts 32-bit words, not bytes: a module of 1024 bytes has a codeSize of 256.
typedef struct WGPUShaderSourceSPIRV { WGPUChainedStruct chain; uint32_t codeSize; uint32_t const* code; } WGPUShaderSourceSPIRV;
// The code is a string view, so the text may be passed by length without a terminating zero.
typedef struct WGPUShaderSourceWGSL { WGPUChainedStruct chain; WGPUStringView code; } WGPUShaderSourceWGSL;

// A minBindingSize of 0 postpones the size check from bind group creation to each draw or
// dispatch. hasDynamicOffset makes the offset an argument of the SetBindGroup calls.
typedef struct WGPUBufferBindingLayout { WGPUChainedStruct* nextInChain; WGPUBufferBindingType type; WGPUBool hasDynamicOffset; uint64_t minBindingSize; } WGPUBufferBindingLayout;
typedef struct WGPUSamplerBindingLayout { WGPUChainedStruct* nextInChain; WGPUSamplerBindingType type; } WGPUSamplerBindingLayout;
// viewDimension has to match the bound view: a cube texture needs Cube here, although it is
// created as 2D with 6 layers.
typedef struct WGPUTextureBindingLayout { WGPUChainedStruct* nextInChain; WGPUTextureSampleType sampleType; WGPUTextureViewDimension viewDimension; WGPUBool multisampled; } WGPUTextureBindingLayout;
typedef struct WGPUStorageTextureBindingLayout { WGPUChainedStruct* nextInChain; WGPUStorageTextureAccess access; WGPUTextureFormat format; WGPUTextureViewDimension viewDimension; } WGPUStorageTextureBindingLayout;
// Exactly one of the four members at the end may describe the binding. Starting from a zeroed
// entry works, because zero in each type field means BindingNotUsed.
typedef struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct* nextInChain;
    uint32_t binding;
    // Limits which stages may read the binding; a shader that uses it from another stage fails
    // when the pipeline is created.
    WGPUShaderStage visibility;
    uint32_t bindingArraySize;
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;
typedef struct WGPUBindGroupLayoutDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; size_t entryCount; WGPUBindGroupLayoutEntry const* entries; } WGPUBindGroupLayoutDescriptor;
// The resource fields are alternatives: set the one that fits the layout entry with the same
// binding number and leave the others null.
typedef struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain;
    uint32_t binding;
    WGPUBuffer buffer;
    // offset and size only concern buffers. The offset must respect the alignment limits, and
    // WGPU_WHOLE_SIZE takes the rest of the buffer.
    uint64_t offset;
    uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
} WGPUBindGroupEntry;
// Must supply an entry for every binding of the layout. The entries are matched by binding number,
// so their order is free.
typedef struct WGPUBindGroupDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; WGPUBindGroupLayout layout; size_t entryCount; WGPUBindGroupEntry const* entries; } WGPUBindGroupDescriptor;
// The position in bindGroupLayouts is the group index in the shader: element 2 describes
// @group(2). Bind groups stay valid across pipelines whose layouts agree.
typedef struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t bindGroupLayoutCount;
    WGPUBindGroupLayout const* bindGroupLayouts;
    // Bytes reserved for the data sent with the SetImmediates calls; a write of offset plus size
    // beyond it is an error.
    uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;

// Sets an override constant of the shader. The value travels as a double whatever the type in the
// shader, so it must be representable there.
typedef struct WGPUConstantEntry { WGPUChainedStruct* nextInChain; WGPUStringView key; double value; } WGPUConstantEntry;
// offset counts from the start of a vertex, and shaderLocation is what the shader sees, so
// attributes may be spread over buffers freely.
typedef struct WGPUVertexAttribute { WGPUChainedStruct* nextInChain; WGPUVertexFormat format; uint64_t offset; uint32_t shaderLocation; } WGPUVertexAttribute;
// The stride is the distance between vertices in bytes. A Float32x3 position and a Float32x2
// coordinate take 12 + 8 = 20, with the second attribute at offset 12.
typedef struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain;
    WGPUVertexStepMode stepMode;
    uint64_t arrayStride;
    size_t attributeCount;
    WGPUVertexAttribute const* attributes;
} WGPUVertexBufferLayout;
// Held by value in the render pipeline, since a vertex stage is mandatory.
typedef struct WGPUVertexState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const* constants;
    size_t bufferCount;
    // The index in this array is the slot given to the SetVertexBuffer calls.
    WGPUVertexBufferLayout const* buffers;
} WGPUVertexState;
// Zeroed enumerations here fall back to the defaults of WebGPU: a triangle list, counter-clockwise
// fronts and no culling.
typedef struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain;
    WGPUPrimitiveTopology topology;
    // Needed for indexed drawing with a strip topology; for lists it has to stay Undefined.
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    // Turning this on requires the DepthClipControl feature on the device.
    WGPUBool unclippedDepth;
} WGPUPrimitiveState;
// failOp applies when the stencil test fails, depthFailOp when it passes but depth fails, and
// passOp when both pass.
typedef struct WGPUStencilFaceState { WGPUCompareFunction compare; WGPUStencilOperation failOp; WGPUStencilOperation depthFailOp; WGPUStencilOperation passOp; } WGPUStencilFaceState;
// Fixed in the pipeline, so a change of any of these values takes another pipeline. Only the
// stencil reference can be set during a pass.
typedef struct WGPUDepthStencilState {
    WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    WGPUOptionalBool depthWriteEnabled;
    WGPUCompareFunction depthCompare;
    WGPUStencilFaceState stencilFront;
    WGPUStencilFaceState stencilBack;
    // Left at 0, the read mask makes every stencil comparison one of zero with zero, and the write
    // mask lets nothing change.
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    // Shifts depth to keep coplanar surfaces and shadows apart. It is a constant step, the slope
    // scale grows with the tilt of the triangle, and a clamp other than 0 caps the result.
    int32_t depthBias;
    float depthBiasSlopeScale;
    float depthBiasClamp;
} WGPUDepthStencilState;
// count has to equal the sample count of the attachments, 1 without multisampling. A mask of 0
// discards every sample, so all bits are normally set.
typedef struct WGPUMultisampleState { WGPUChainedStruct* nextInChain; uint32_t count; uint32_t mask; WGPUBool alphaToCoverageEnabled; } WGPUMultisampleState;
// Computes source times srcFactor, then the operation, then destination times dstFactor. With
// SrcAlpha and OneMinusSrcAlpha, alpha 0.25, source 0.8 and destination 0.4 give 0.2 + 0.3 = 0.5.
typedef struct WGPUBlendComponent { WGPUBlendOperation operation; WGPUBlendFactor srcFactor; WGPUBlendFactor dstFactor; } WGPUBlendComponent;
typedef struct WGPUBlendState { WGPUBlendComponent color; WGPUBlendComponent alpha; } WGPUBlendState;
// A null blend overwrites the target. Blending needs a format that supports it, so integer targets
// have to leave it null.
typedef struct WGPUColorTargetState { WGPUChainedStruct* nextInChain; WGPUTextureFormat format; WGPUBlendState const* blend; WGPUColorWriteMask writeMask; } WGPUColorTargetState;
// Reached by pointer, so a pass that only writes depth can leave the stage out.
typedef struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const* constants;
    size_t targetCount;
    // Target i matches colour attachment i of the pass, and their formats must be equal.
    WGPUColorTargetState const* targets;
} WGPUFragmentState;
// Joins all fixed state, and the library checks it as a whole; what it points to need only live
// until the create call returns.
typedef struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    // Null asks the library to derive a layout from the shaders. Bind groups made for such a
    // pipeline cannot be used with another one.
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    WGPUDepthStencilState const* depthStencil;
    WGPUMultisampleState multisample;
    WGPUFragmentState const* fragment;
} WGPURenderPipelineDescriptor;
typedef struct WGPUComputeState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const* constants;
} WGPUComputeState;
// One stage and no fixed-function state, so the compute state is held by value.
typedef struct WGPUComputePipelineDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; WGPUPipelineLayout layout; WGPUComputeState compute; } WGPUComputePipelineDescriptor;

typedef struct WGPUCommandEncoderDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPUCommandEncoderDescriptor;
typedef struct WGPUCommandBufferDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPUCommandBufferDescriptor;
// Doubles serve float and integer targets alike. For an sRGB target the values are linear, and
// encoding happens on writing.
typedef struct WGPUColor { double r; double g; double b; double a; } WGPUColor;
// loadOp and storeOp must be set for a used attachment. A null view marks an unused position,
// which keeps the later ones at their indices.
typedef struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    uint32_t depthSlice;
    // Receives the averaged samples at the end of the pass. It needs a single-sampled view of the
    // same format and size, and view has to be multisampled.
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
} WGPURenderPassColorAttachment;
// Depth and stencil have separate operations. Those of an aspect the format lacks, or that is
// read-only, have to stay Undefined.
typedef struct WGPURenderPassDepthStencilAttachment {
    WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    WGPULoadOp depthLoadOp;
    WGPUStoreOp depthStoreOp;
    float depthClearValue;
    // Allows the pass to test against depth that its shaders also sample, since nothing can write
    // to it.
    WGPUBool depthReadOnly;
    WGPULoadOp stencilLoadOp;
    WGPUStoreOp stencilStoreOp;
    uint32_t stencilClearValue;
    WGPUBool stencilReadOnly;
} WGPURenderPassDepthStencilAttachment;
// The two indices have to differ. Either may be WGPU_QUERY_SET_INDEX_UNDEFINED, but a zeroed
// structure names query 0 for both.
typedef struct WGPUPassTimestampWrites { WGPUChainedStruct* nextInChain; WGPUQuerySet querySet; uint32_t beginningOfPassWriteIndex; uint32_t endOfPassWriteIndex; } WGPUPassTimestampWrites;
typedef struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t colorAttachmentCount;
    WGPURenderPassColorAttachment const* colorAttachments;
    WGPURenderPassDepthStencilAttachment const* depthStencilAttachment;
    // Must be given here if the pass calls wgpuRenderPassEncoderBeginOcclusionQuery, whose index
    // then refers to this set.
    WGPUQuerySet occlusionQuerySet;
    // Null when the pass is not timed; otherwise the device needs the TimestampQuery feature.
    WGPUPassTimestampWrites const* timestampWrites;
} WGPURenderPassDescriptor;
typedef struct WGPUComputePassDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; WGPUPassTimestampWrites const* timestampWrites; } WGPUComputePassDescriptor;
// For copies recorded in an encoder, bytesPerRow must be a multiple of 256: a row of 300 RGBA8
// texels has 1200 bytes and takes 1280. wgpuQueueWriteTexture has no such rule. For
// block-compressed formats the rows counted are rows of blocks.
typedef struct WGPUTexelCopyBufferLayout { uint64_t offset; uint32_t bytesPerRow; uint32_t rowsPerImage; } WGPUTexelCopyBufferLayout;
typedef struct WGPUTexelCopyBufferInfo { WGPUTexelCopyBufferLayout layout; WGPUBuffer buffer; } WGPUTexelCopyBufferInfo;
// The origin is in texels of the chosen mip level, not of the base level.
typedef struct WGPUTexelCopyTextureInfo { WGPUTexture texture; uint32_t mipLevel; WGPUOrigin3D origin; WGPUTextureAspect aspect; } WGPUTexelCopyTextureInfo;

// The formats and the sample count must equal those of the passes that will replay the bundle,
// because its draws are validated while recording, before any pass exists.
typedef struct WGPURenderBundleEncoderDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t colorFormatCount;
    WGPUTextureFormat const* colorFormats;
    WGPUTextureFormat depthStencilFormat;
    uint32_t sampleCount;
    // Promises that the bundle does not write depth. A pass with read-only depth accepts only
    // bundles recorded this way.
    WGPUBool depthReadOnly;
    WGPUBool stencilReadOnly;
} WGPURenderBundleEncoderDescriptor;
typedef struct WGPURenderBundleDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPURenderBundleDescriptor;
// The count is fixed at creation, and query indices run from 0 to count - 1.
typedef struct WGPUQuerySetDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; WGPUQueryType type; uint32_t count; } WGPUQuerySetDescriptor;

// Holds nothing about the window; exactly one source structure must be linked through nextInChain,
// as CreateSurface does for the chosen platform.
typedef struct WGPUSurfaceDescriptor { WGPUChainedStruct* nextInChain; WGPUStringView label; } WGPUSurfaceDescriptor;
// display is a live connection and window an integer id, so only the first is a pointer. The id
// has 64 bits here and 32 in the XCB variant, which keeps the two from being interchangeable.
typedef struct WGPUSurfaceSourceXlibWindow { WGPUChainedStruct chain; void* display; uint64_t window; } WGPUSurfaceSourceXlibWindow;
typedef struct WGPUSurfaceSourceXCBWindow { WGPUChainedStruct chain; void* connection; uint32_t window; } WGPUSurfaceSourceXCBWindow;
// Both fields are pointers to Wayland client objects, which must outlive the surface.
typedef struct WGPUSurfaceSourceWaylandSurface { WGPUChainedStruct chain; void* display; void* surface; } WGPUSurfaceSourceWaylandSurface;
// Ties a device to the surface. Width and height must not be 0, which is why
// WebGpuSwapChain::Configure unconfigures for a minimised window instead of passing the size on.
typedef struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    uint32_t width;
    uint32_t height;
    // Formats listed here let the images be viewed with the other sRGB-ness; with 0, views keep
    // the configured format.
    size_t viewFormatCount;
    WGPUTextureFormat const* viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
} WGPUSurfaceConfiguration;
// What one adapter can do with one surface. The arrays are the library's and go back through
// wgpuSurfaceCapabilitiesFreeMembers. The formats are in order of preference, and an empty list
// means this adapter cannot present here.
typedef struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain;
    WGPUTextureUsage usages;
    size_t formatCount;
    WGPUTextureFormat const* formats;
    size_t presentModeCount;
    WGPUPresentMode const* presentModes;
    size_t alphaModeCount;
    WGPUCompositeAlphaMode const* alphaModes;
} WGPUSurfaceCapabilities;
// The status has to be checked before the texture is used. The caller receives a reference to the
// texture and must release it, as DropCurrent does.
typedef struct WGPUSurfaceTexture { WGPUChainedStruct* nextInChain; WGPUTexture texture; WGPUSurfaceGetCurrentTextureStatus status; } WGPUSurfaceTexture;

// ---- Entry points --------------------------------------------------------------------------
// X(return type, name, parameter list): the 112 entry points in table order.
#define WGPU_ENTRY_POINTS(X)                                                                                                \
    X(WGPUInstance, wgpuCreateInstance, (WGPUInstanceDescriptor const* descriptor))                                           \
    X(void, wgpuInstanceRelease, (WGPUInstance instance))                                                                     \
    X(void, wgpuInstanceProcessEvents, (WGPUInstance instance))                                                               \
    X(WGPUFuture, wgpuInstanceRequestAdapter, (WGPUInstance instance, WGPURequestAdapterOptions const* options, WGPURequestAdapterCallbackInfo callbackInfo)) \
    X(WGPUStatus, wgpuAdapterGetInfo, (WGPUAdapter adapter, WGPUAdapterInfo* info))                                           \
    X(void, wgpuAdapterInfoFreeMembers, (WGPUAdapterInfo value))                                                              \
    X(WGPUStatus, wgpuAdapterGetLimits, (WGPUAdapter adapter, WGPULimits* limits))                                            \
    X(void, wgpuAdapterGetFeatures, (WGPUAdapter adapter, WGPUSupportedFeatures* features))                                   \
    X(void, wgpuSupportedFeaturesFreeMembers, (WGPUSupportedFeatures value))                                                  \
    X(WGPUFuture, wgpuAdapterRequestDevice, (WGPUAdapter adapter, WGPUDeviceDescriptor const* descriptor, WGPURequestDeviceCallbackInfo callbackInfo)) \
    X(void, wgpuAdapterRelease, (WGPUAdapter adapter))                                                                        \
    X(WGPUQueue, wgpuDeviceGetQueue, (WGPUDevice device))                                                                     \
    X(WGPUBuffer, wgpuDeviceCreateBuffer, (WGPUDevice device, WGPUBufferDescriptor const* descriptor))                        \
    X(WGPUFuture, wgpuBufferMapAsync, (WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size, WGPUBufferMapCallbackInfo callbackInfo)) \
    X(void const*, wgpuBufferGetConstMappedRange, (WGPUBuffer buffer, size_t offset, size_t size))                            \
    X(void, wgpuBufferUnmap, (WGPUBuffer buffer))                                                                             \
    X(void, wgpuBufferRelease, (WGPUBuffer buffer))                                                                           \
    X(void, wgpuQueueWriteBuffer, (WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, void const* data, size_t size)) \
    X(void, wgpuQueueWriteTexture, (WGPUQueue queue, WGPUTexelCopyTextureInfo const* destination, void const* data, size_t dataSize, WGPUTexelCopyBufferLayout const* dataLayout, WGPUExtent3D const* writeSize)) \
    X(WGPUTexture, wgpuDeviceCreateTexture, (WGPUDevice device, WGPUTextureDescriptor const* descriptor))                     \
    X(void, wgpuTextureRelease, (WGPUTexture texture))                                                                        \
    X(uint32_t, wgpuTextureGetWidth, (WGPUTexture texture))                                                                   \
    X(uint32_t, wgpuTextureGetHeight, (WGPUTexture texture))                                                                  \
    X(WGPUTextureView, wgpuTextureCreateView, (WGPUTexture texture, WGPUTextureViewDescriptor const* descriptor))             \
    X(void, wgpuTextureViewRelease, (WGPUTextureView textureView))                                                            \
    X(WGPUSampler, wgpuDeviceCreateSampler, (WGPUDevice device, WGPUSamplerDescriptor const* descriptor))                     \
    X(void, wgpuSamplerRelease, (WGPUSampler sampler))                                                                        \
    X(WGPUShaderModule, wgpuDeviceCreateShaderModule, (WGPUDevice device, WGPUShaderModuleDescriptor const* descriptor))      \
    X(void, wgpuShaderModuleRelease, (WGPUShaderModule shaderModule))                                                         \
    X(WGPUBool, wgpuAdapterHasFeature, (WGPUAdapter adapter, WGPUFeatureName feature))                                        \
    X(WGPUBindGroupLayout, wgpuDeviceCreateBindGroupLayout, (WGPUDevice device, WGPUBindGroupLayoutDescriptor const* descriptor)) \
    X(void, wgpuBindGroupLayoutRelease, (WGPUBindGroupLayout bindGroupLayout))                                                \
    X(WGPUBindGroup, wgpuDeviceCreateBindGroup, (WGPUDevice device, WGPUBindGroupDescriptor const* descriptor))               \
    X(void, wgpuBindGroupRelease, (WGPUBindGroup bindGroup))                                                                  \
    X(WGPUPipelineLayout, wgpuDeviceCreatePipelineLayout, (WGPUDevice device, WGPUPipelineLayoutDescriptor const* descriptor)) \
    X(void, wgpuPipelineLayoutRelease, (WGPUPipelineLayout pipelineLayout))                                                   \
    X(WGPURenderPipeline, wgpuDeviceCreateRenderPipeline, (WGPUDevice device, WGPURenderPipelineDescriptor const* descriptor)) \
    X(void, wgpuRenderPipelineRelease, (WGPURenderPipeline renderPipeline))                                                   \
    X(WGPUComputePipeline, wgpuDeviceCreateComputePipeline, (WGPUDevice device, WGPUComputePipelineDescriptor const* descriptor)) \
    X(void, wgpuComputePipelineRelease, (WGPUComputePipeline computePipeline))                                                \
    X(WGPUCommandEncoder, wgpuDeviceCreateCommandEncoder, (WGPUDevice device, WGPUCommandEncoderDescriptor const* descriptor)) \
    X(WGPURenderPassEncoder, wgpuCommandEncoderBeginRenderPass, (WGPUCommandEncoder commandEncoder, WGPURenderPassDescriptor const* descriptor)) \
    X(WGPUComputePassEncoder, wgpuCommandEncoderBeginComputePass, (WGPUCommandEncoder commandEncoder, WGPUComputePassDescriptor const* descriptor)) \
    X(void, wgpuCommandEncoderCopyBufferToBuffer, (WGPUCommandEncoder commandEncoder, WGPUBuffer source, uint64_t sourceOffset, WGPUBuffer destination, uint64_t destinationOffset, uint64_t size)) \
    X(void, wgpuCommandEncoderCopyBufferToTexture, (WGPUCommandEncoder commandEncoder, WGPUTexelCopyBufferInfo const* source, WGPUTexelCopyTextureInfo const* destination, WGPUExtent3D const* copySize)) \
    X(void, wgpuCommandEncoderCopyTextureToBuffer, (WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const* source, WGPUTexelCopyBufferInfo const* destination, WGPUExtent3D const* copySize)) \
    X(void, wgpuCommandEncoderCopyTextureToTexture, (WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const* source, WGPUTexelCopyTextureInfo const* destination, WGPUExtent3D const* copySize)) \
    X(void, wgpuCommandEncoderWriteTimestamp, (WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t queryIndex)) \
    X(void, wgpuCommandEncoderResolveQuerySet, (WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t firstQuery, uint32_t queryCount, WGPUBuffer destination, uint64_t destinationOffset)) \
    X(void, wgpuCommandEncoderPushDebugGroup, (WGPUCommandEncoder commandEncoder, WGPUStringView groupLabel))                 \
    X(void, wgpuCommandEncoderPopDebugGroup, (WGPUCommandEncoder commandEncoder))                                             \
    X(void, wgpuCommandEncoderInsertDebugMarker, (WGPUCommandEncoder commandEncoder, WGPUStringView markerLabel))             \
    X(WGPUCommandBuffer, wgpuCommandEncoderFinish, (WGPUCommandEncoder commandEncoder, WGPUCommandBufferDescriptor const* descriptor)) \
    X(void, wgpuCommandEncoderRelease, (WGPUCommandEncoder commandEncoder))                                                   \
    X(void, wgpuCommandBufferRelease, (WGPUCommandBuffer commandBuffer))                                                      \
    X(void, wgpuRenderPassEncoderSetPipeline, (WGPURenderPassEncoder renderPassEncoder, WGPURenderPipeline pipeline))         \
    X(void, wgpuRenderPassEncoderSetBindGroup, (WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const* dynamicOffsets)) \
    X(void, wgpuRenderPassEncoderSetVertexBuffer, (WGPURenderPassEncoder renderPassEncoder, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size)) \
    X(void, wgpuRenderPassEncoderSetIndexBuffer, (WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size)) \
    X(void, wgpuRenderPassEncoderSetViewport, (WGPURenderPassEncoder renderPassEncoder, float x, float y, float width, float height, float minDepth, float maxDepth)) \
    X(void, wgpuRenderPassEncoderSetScissorRect, (WGPURenderPassEncoder renderPassEncoder, uint32_t x, uint32_t y, uint32_t width, uint32_t height)) \
    X(void, wgpuRenderPassEncoderSetBlendConstant, (WGPURenderPassEncoder renderPassEncoder, WGPUColor const* color))         \
    X(void, wgpuRenderPassEncoderSetStencilReference, (WGPURenderPassEncoder renderPassEncoder, uint32_t reference))          \
    X(void, wgpuRenderPassEncoderDraw, (WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance)) \
    X(void, wgpuRenderPassEncoderDrawIndexed, (WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance)) \
    X(void, wgpuRenderPassEncoderDrawIndirect, (WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset)) \
    X(void, wgpuRenderPassEncoderDrawIndexedIndirect, (WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset)) \
    X(void, wgpuRenderPassEncoderExecuteBundles, (WGPURenderPassEncoder renderPassEncoder, size_t bundleCount, WGPURenderBundle const* bundles)) \
    X(void, wgpuRenderPassEncoderBeginOcclusionQuery, (WGPURenderPassEncoder renderPassEncoder, uint32_t queryIndex))         \
    X(void, wgpuRenderPassEncoderEndOcclusionQuery, (WGPURenderPassEncoder renderPassEncoder))                                \
    X(void, wgpuRenderPassEncoderEnd, (WGPURenderPassEncoder renderPassEncoder))                                              \
    X(void, wgpuRenderPassEncoderRelease, (WGPURenderPassEncoder renderPassEncoder))                                          \
    X(void, wgpuComputePassEncoderSetPipeline, (WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline))     \
    X(void, wgpuComputePassEncoderSetBindGroup, (WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const* dynamicOffsets)) \
    X(void, wgpuComputePassEncoderDispatchWorkgroups, (WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX, uint32_t workgroupCountY, uint32_t workgroupCountZ)) \
    X(void, wgpuComputePassEncoderDispatchWorkgroupsIndirect, (WGPUComputePassEncoder computePassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset)) \
    X(void, wgpuComputePassEncoderEnd, (WGPUComputePassEncoder computePassEncoder))                                          \
    X(void, wgpuComputePassEncoderRelease, (WGPUComputePassEncoder computePassEncoder))                                      \
    X(WGPURenderBundleEncoder, wgpuDeviceCreateRenderBundleEncoder, (WGPUDevice device, WGPURenderBundleEncoderDescriptor const* descriptor)) \
    X(void, wgpuRenderBundleEncoderSetPipeline, (WGPURenderBundleEncoder renderBundleEncoder, WGPURenderPipeline pipeline))   \
    X(void, wgpuRenderBundleEncoderSetBindGroup, (WGPURenderBundleEncoder renderBundleEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const* dynamicOffsets)) \
    X(void, wgpuRenderBundleEncoderSetVertexBuffer, (WGPURenderBundleEncoder renderBundleEncoder, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size)) \
    X(void, wgpuRenderBundleEncoderSetIndexBuffer, (WGPURenderBundleEncoder renderBundleEncoder, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size)) \
    X(void, wgpuRenderBundleEncoderDraw, (WGPURenderBundleEncoder renderBundleEncoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance)) \
    X(void, wgpuRenderBundleEncoderDrawIndexed, (WGPURenderBundleEncoder renderBundleEncoder, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance)) \
    X(void, wgpuRenderBundleEncoderDrawIndirect, (WGPURenderBundleEncoder renderBundleEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset)) \
    X(void, wgpuRenderBundleEncoderDrawIndexedIndirect, (WGPURenderBundleEncoder renderBundleEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset)) \
    X(WGPURenderBundle, wgpuRenderBundleEncoderFinish, (WGPURenderBundleEncoder renderBundleEncoder, WGPURenderBundleDescriptor const* descriptor)) \
    X(void, wgpuRenderBundleEncoderRelease, (WGPURenderBundleEncoder renderBundleEncoder))                                    \
    X(void, wgpuRenderBundleRelease, (WGPURenderBundle renderBundle))                                                         \
    X(WGPUQuerySet, wgpuDeviceCreateQuerySet, (WGPUDevice device, WGPUQuerySetDescriptor const* descriptor))                  \
    X(void, wgpuQuerySetRelease, (WGPUQuerySet querySet))                                                                     \
    X(WGPUSurface, wgpuInstanceCreateSurface, (WGPUInstance instance, WGPUSurfaceDescriptor const* descriptor))               \
    X(void, wgpuSurfaceConfigure, (WGPUSurface surface, WGPUSurfaceConfiguration const* config))                              \
    X(WGPUStatus, wgpuSurfaceGetCapabilities, (WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities)) \
    X(void, wgpuSurfaceCapabilitiesFreeMembers, (WGPUSurfaceCapabilities value))                                              \
    X(void, wgpuSurfaceUnconfigure, (WGPUSurface surface))                                                                    \
    X(void, wgpuSurfaceGetCurrentTexture, (WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture))                          \
    X(WGPUStatus, wgpuSurfacePresent, (WGPUSurface surface))                                                                  \
    X(void, wgpuSurfaceRelease, (WGPUSurface surface))                                                                        \
    X(void, wgpuDeviceRelease, (WGPUDevice device))                                                                           \
    X(void, wgpuQueueSubmit, (WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const* commands))                       \
    X(WGPUFuture, wgpuQueueOnSubmittedWorkDone, (WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo))                \
    X(void, wgpuQueueRelease, (WGPUQueue queue))                                                                              \
    X(size_t, wgpuInstanceEnumerateAdapters, (WGPUInstance instance, WGPUInstanceEnumerateAdapterOptions const* options, WGPUAdapter* adapters)) \
    X(WGPUBool, wgpuDevicePoll, (WGPUDevice device, WGPUBool wait, WGPUSubmissionIndex const* submissionIndex))               \
    X(WGPUSubmissionIndex, wgpuQueueSubmitForIndex, (WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const* commands)) \
    X(float, wgpuQueueGetTimestampPeriod, (WGPUQueue queue))                                                                  \
    X(void, wgpuSetLogCallback, (WGPULogCallback callback, void* userdata))                                                   \
    X(void, wgpuRenderPassEncoderSetImmediates, (WGPURenderPassEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data)) \
    X(void, wgpuComputePassEncoderSetImmediates, (WGPUComputePassEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data)) \
    X(void, wgpuRenderBundleEncoderSetImmediates, (WGPURenderBundleEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data))

// Turns each table row into a function pointer type, which is what symbols looked up at run time
// are cast to. The row for wgpuQueueRelease gives a type PFN_wgpuQueueRelease that returns void
// and takes a WGPUQueue.
#define WGPU_X(ret, name, params) typedef ret(*PFN_##name) params;
// Types only: no function is declared, so using this header needs no link against the library. A
// signature that differs from the library's would compile and then corrupt the call, so rows must
// match it exactly.
WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X

#ifdef __cplusplus
}
#endif
