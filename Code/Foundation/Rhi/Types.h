// The numeric vocabulary of the rendering hardware interface: texture formats, resource states,
// usage flags, the small enumerations, the integer status codes and the clear colour.
//
// Every backend (null, Vulkan, WebGPU, the validating wrapper) and every GPU user share these
// values; they never change meaning between backends. The texture formats and the resource states
// are written once as X-macro lists (RHI_TEXTURE_FORMATS, RHI_RESOURCE_STATES) so that a backend's
// mapping table and the tests expand the same list and cannot miss a value.
//
// Plain values only: no state, no threads.
#pragma once

#include <cstdint>

namespace foundation::rhi {

// Statuses returned by every RHI operation that can fail; the numbering is core::ErrorCode's.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBackendFailure = 1; // the backend or driver failed, or the device is gone
inline constexpr int kStatusInvalidArgument = 2;
inline constexpr int kStatusOutOfMemory = 4;
inline constexpr int kStatusLibraryNotFound = 5;
inline constexpr int kStatusNotSupported = 6;

// Bitwise operators for the flag enumerations.
#define RHI_FLAG_OPERATORS(T)                                                                                \
    constexpr T operator|(T a, T b) noexcept { return static_cast<T>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); } \
    constexpr T operator&(T a, T b) noexcept { return static_cast<T>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); } \
    constexpr T operator^(T a, T b) noexcept { return static_cast<T>(static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b)); } \
    constexpr T operator~(T a) noexcept { return static_cast<T>(~static_cast<uint32_t>(a)); }                \
    constexpr T& operator|=(T& a, T b) noexcept { return a = a | b; }                                         \
    constexpr T& operator&=(T& a, T b) noexcept { return a = a & b; }

// X(name, value, bytes, blockWidth, blockHeight, hasDepth, hasStencil)
// `bytes` is the size of one texel, or of one block for block-compressed formats (blockWidth by
// blockHeight texels). Undefined has no size.
#define RHI_TEXTURE_FORMATS(X)                         \
    X(Undefined, 0, 0, 1, 1, false, false)             \
    X(R8Unorm, 1, 1, 1, 1, false, false)               \
    X(R8Snorm, 2, 1, 1, 1, false, false)               \
    X(R8Uint, 3, 1, 1, 1, false, false)                \
    X(R8Sint, 4, 1, 1, 1, false, false)                \
    X(R16Uint, 5, 2, 1, 1, false, false)               \
    X(R16Sint, 6, 2, 1, 1, false, false)               \
    X(R16Float, 7, 2, 1, 1, false, false)              \
    X(RG8Unorm, 8, 2, 1, 1, false, false)              \
    X(RG8Snorm, 9, 2, 1, 1, false, false)              \
    X(RG8Uint, 10, 2, 1, 1, false, false)              \
    X(RG8Sint, 11, 2, 1, 1, false, false)              \
    X(R32Uint, 12, 4, 1, 1, false, false)              \
    X(R32Sint, 13, 4, 1, 1, false, false)              \
    X(R32Float, 14, 4, 1, 1, false, false)             \
    X(RG16Uint, 15, 4, 1, 1, false, false)             \
    X(RG16Sint, 16, 4, 1, 1, false, false)             \
    X(RG16Float, 17, 4, 1, 1, false, false)            \
    X(RGBA8Unorm, 18, 4, 1, 1, false, false)           \
    X(RGBA8UnormSrgb, 19, 4, 1, 1, false, false)       \
    X(RGBA8Snorm, 20, 4, 1, 1, false, false)           \
    X(RGBA8Uint, 21, 4, 1, 1, false, false)            \
    X(RGBA8Sint, 22, 4, 1, 1, false, false)            \
    X(BGRA8Unorm, 23, 4, 1, 1, false, false)           \
    X(BGRA8UnormSrgb, 24, 4, 1, 1, false, false)       \
    X(RGB10A2Unorm, 25, 4, 1, 1, false, false)         \
    X(RGB10A2Uint, 26, 4, 1, 1, false, false)          \
    X(RG11B10Ufloat, 27, 4, 1, 1, false, false)        \
    X(RGB9E5Ufloat, 28, 4, 1, 1, false, false)         \
    X(RG32Uint, 29, 8, 1, 1, false, false)             \
    X(RG32Sint, 30, 8, 1, 1, false, false)             \
    X(RG32Float, 31, 8, 1, 1, false, false)            \
    X(RGBA16Uint, 32, 8, 1, 1, false, false)           \
    X(RGBA16Sint, 33, 8, 1, 1, false, false)           \
    X(RGBA16Float, 34, 8, 1, 1, false, false)          \
    X(RGBA16Unorm, 35, 8, 1, 1, false, false)          \
    X(RGBA16Snorm, 36, 8, 1, 1, false, false)          \
    X(RGBA32Uint, 37, 16, 1, 1, false, false)          \
    X(RGBA32Sint, 38, 16, 1, 1, false, false)          \
    X(RGBA32Float, 39, 16, 1, 1, false, false)         \
    X(Depth16Unorm, 40, 2, 1, 1, true, false)          \
    X(Depth24Plus, 41, 4, 1, 1, true, false)           \
    X(Depth24PlusStencil8, 42, 4, 1, 1, true, true)    \
    X(Depth32Float, 43, 4, 1, 1, true, false)          \
    X(Depth32FloatStencil8, 44, 8, 1, 1, true, true)   \
    X(Stencil8, 45, 1, 1, 1, false, true)              \
    X(BC1RGBAUnorm, 46, 8, 4, 4, false, false)         \
    X(BC1RGBAUnormSrgb, 47, 8, 4, 4, false, false)     \
    X(BC2RGBAUnorm, 48, 16, 4, 4, false, false)        \
    X(BC2RGBAUnormSrgb, 49, 16, 4, 4, false, false)    \
    X(BC3RGBAUnorm, 50, 16, 4, 4, false, false)        \
    X(BC3RGBAUnormSrgb, 51, 16, 4, 4, false, false)    \
    X(BC4RUnorm, 52, 8, 4, 4, false, false)            \
    X(BC4RSnorm, 53, 8, 4, 4, false, false)            \
    X(BC5RGUnorm, 54, 16, 4, 4, false, false)          \
    X(BC5RGSnorm, 55, 16, 4, 4, false, false)          \
    X(BC6HRGBUfloat, 56, 16, 4, 4, false, false)       \
    X(BC6HRGBFloat, 57, 16, 4, 4, false, false)        \
    X(BC7RGBAUnorm, 58, 16, 4, 4, false, false)        \
    X(BC7RGBAUnormSrgb, 59, 16, 4, 4, false, false)    \
    X(ASTC4x4Unorm, 60, 16, 4, 4, false, false)        \
    X(ASTC4x4UnormSrgb, 61, 16, 4, 4, false, false)    \
    X(ASTC5x5Unorm, 62, 16, 5, 5, false, false)        \
    X(ASTC5x5UnormSrgb, 63, 16, 5, 5, false, false)    \
    X(ASTC6x6Unorm, 64, 16, 6, 6, false, false)        \
    X(ASTC6x6UnormSrgb, 65, 16, 6, 6, false, false)    \
    X(ASTC8x8Unorm, 66, 16, 8, 8, false, false)        \
    X(ASTC8x8UnormSrgb, 67, 16, 8, 8, false, false)

enum class TextureFormat : uint32_t
{
#define RHI_X(name, value, bytes, bw, bh, depth, stencil) name = value,
    RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
};

#define RHI_X(name, value, bytes, bw, bh, depth, stencil) +1
inline constexpr uint32_t kTextureFormatCount = 0 RHI_TEXTURE_FORMATS(RHI_X);
#undef RHI_X

// X(name, value). 4096 is reserved and has no name.
#define RHI_RESOURCE_STATES(X) \
    X(Undefined, 0)            \
    X(VertexBuffer, 1)         \
    X(IndexBuffer, 2)          \
    X(ConstantBuffer, 4)       \
    X(ShaderRead, 8)           \
    X(StorageWrite, 16)        \
    X(RenderTarget, 32)        \
    X(DepthWrite, 64)          \
    X(DepthRead, 128)          \
    X(IndirectArgument, 256)   \
    X(CopySource, 512)         \
    X(CopyDest, 1024)          \
    X(Present, 2048)           \
    X(General, 8192)           \
    X(AccelStructRead, 16384)  \
    X(AccelStructWrite, 32768)

enum class ResourceState : uint32_t
{
#define RHI_X(name, value) name = value,
    RHI_RESOURCE_STATES(RHI_X)
#undef RHI_X
};
RHI_FLAG_OPERATORS(ResourceState)

enum class BufferUsage : uint32_t
{
    None = 0,
    CopySrc = 1,
    CopyDst = 2,
    Vertex = 4,
    Index = 8,
    Uniform = 16,
    Storage = 32,     // read-write storage
    StorageRead = 64, // read-only structured storage
    Indirect = 128,
    AccelStructInput = 256, // needs a device address
    ShaderBindingTable = 512,
    AccelStructScratch = 1024, // needs a device address
};
RHI_FLAG_OPERATORS(BufferUsage)

enum class MemoryLocation : uint32_t
{
    GpuOnly = 0,      // device-local, not mappable
    CpuToGpu = 1,     // host-visible, coherent, persistently mapped: uploads
    GpuToCpu = 2,     // host-visible, cached, persistently mapped: read-back
    GpuPreferred = 3, // device-local when the device has it, otherwise host-visible
};

enum class TextureUsage : uint32_t
{
    None = 0,
    CopySrc = 1,
    CopyDst = 2,
    Sampled = 4,
    Storage = 8,
    RenderTarget = 16, // colour attachment
    DepthStencil = 32, // depth-stencil attachment
    InputAttachment = 64,
};
RHI_FLAG_OPERATORS(TextureUsage)

enum class TextureDimension : uint32_t
{
    D1 = 0,
    D2 = 1,
    D3 = 2,
};

// A value above 6 is treated as D2.
enum class TextureViewDimension : uint32_t
{
    D1 = 0,
    D1Array = 1,
    D2 = 2,
    D2Array = 3,
    Cube = 4,
    CubeArray = 5,
    D3 = 6,
};

enum class TextureAspect : uint32_t
{
    All = 0, // colour, or depth and stencil as the format has them
    DepthOnly = 1,
    StencilOnly = 2,
};

// Any non-zero value is linear.
enum class FilterMode : uint32_t
{
    Nearest = 0,
    Linear = 1,
};
enum class MipmapFilterMode : uint32_t
{
    Nearest = 0,
    Linear = 1,
};

// Other values repeat.
enum class AddressMode : uint32_t
{
    Repeat = 0,
    MirrorRepeat = 1,
    ClampToEdge = 2,
    ClampToBorder = 3,
};

enum class CompareFunction : uint32_t
{
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class BorderColor : uint32_t
{
    TransparentBlack = 0,
    OpaqueBlack = 1,
    OpaqueWhite = 2,
};

enum class ShaderStage : uint32_t
{
    None = 0,
    Vertex = 1,
    Fragment = 2,
    Compute = 4,
    Mesh = 8,
    Task = 16,
    RayGen = 32,
    ClosestHit = 64,
    Miss = 128,
    AnyHit = 256,
    Intersection = 512,
    Callable = 1024,
};
RHI_FLAG_OPERATORS(ShaderStage)

// The comment names the resource of the bind group entry and the shader register class.
enum class BindingType : uint32_t
{
    UniformBuffer = 0,           // buffer, b
    ReadOnlyStorageBuffer = 1,   // buffer, t
    StorageBuffer = 2,           // buffer, u
    SampledTexture = 3,          // texture view, t
    ReadOnlyStorageTexture = 4,  // texture view, u
    StorageTexture = 5,          // texture view (read-write), u
    Sampler = 6,                 // sampler, s
    ComparisonSampler = 7,       // sampler, s
    BindlessTextures = 8,        // bindless array (no entry), t
    BindlessSamplers = 9,        // bindless array (no entry), s
    BindlessStorageBuffers = 10, // bindless array (no entry), u
    BindlessStorageTextures = 11, // bindless array (no entry), u
    AccelStruct = 12,            // acceleration structure, t
};

enum class TextureSampleType : uint32_t
{
    Float = 0,
    UnfilterableFloat = 1,
    Depth = 2,
    Uint = 3,
    Sint = 4,
};

enum class QueueType : uint32_t
{
    Graphics = 0,
    Compute = 1,
    Transfer = 2,
};

enum class QueryType : uint32_t
{
    Timestamp = 0,
    Occlusion = 1,
    PipelineStatistics = 2,
};

enum class PresentMode : uint32_t
{
    Immediate = 0,
    Mailbox = 1,
    Fifo = 2,
    FifoRelaxed = 3,
};

// Any non-zero value is 32-bit.
enum class IndexFormat : uint32_t
{
    Uint16 = 0,
    Uint32 = 1,
};

enum class FormatSupport : uint32_t
{
    None = 0,
    Sampled = 1,
    Storage = 2,
    RenderTarget = 4,
    DepthStencil = 8,
    UniformTexelBuffer = 16,
    StorageTexelBuffer = 32,
    VertexBuffer = 64,
    Blendable = 128,
    Filterable = 256,
};
RHI_FLAG_OPERATORS(FormatSupport)

// Backends print the names "Unknown", "Win32", "X11", "Wayland", "Cocoa".
enum class SurfacePlatform : uint32_t
{
    Unknown = 0, // the backend decides
    Win32 = 1,
    X11 = 2,
    Wayland = 3,
    Cocoa = 4,
};

enum class AdapterType : uint32_t
{
    DiscreteGpu = 0,
    IntegratedGpu = 1,
    Cpu = 2,
    Unknown = 3, // virtual and other devices
};

enum class ShaderFormat : uint32_t
{
    SpirV = 0,
    Dxil = 1,
    Wgsl = 2,
};

// The API kind of a Device: the base starts as Null and each backend sets its own.
enum class GraphicsApi : uint32_t
{
    Vulkan = 0,
    D3D12 = 1,
    Null = 2,
    WebGpu = 3,
};

struct ClearColor
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

// Colour attachment slots of a render pass.
inline constexpr uint32_t MaxColorAttachments = 8;

} // namespace foundation::rhi
