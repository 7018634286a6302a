// Records of pipelines, render passes, render bundles, barriers, copies, uploads and
// acceleration-structure builds, with their enumerations.
//
// Plain value records like those of Descriptors.h. Every backend reads them with the same meaning;
// the "other values act as" notes tell how a backend maps an out-of-range value.
#pragma once

#include "Foundation/Rhi/Descriptors.h"

#include <cstdint>

namespace foundation::rhi {

// A larger value is treated as TriangleList.
enum class PrimitiveTopology : uint32_t
{
    PointList = 0,
    LineList = 1,
    LineStrip = 2,
    TriangleList = 3,
    TriangleStrip = 4,
};

// Any non-zero value is Cw.
enum class FrontFace : uint32_t
{
    Ccw = 0,
    Cw = 1,
};

// Other values cull nothing.
enum class CullMode : uint32_t
{
    None = 0,
    Front = 1,
    Back = 2,
};

// Any non-zero value draws lines.
enum class FillMode : uint32_t
{
    Solid = 0,
    Wireframe = 1,
};

// Other values act as Zero. Src and Dst are the source and destination colour; Constant is the
// blend constant set on the pass.
enum class BlendFactor : uint32_t
{
    Zero = 0,
    One = 1,
    Src = 2,
    OneMinusSrc = 3,
    SrcAlpha = 4,
    OneMinusSrcAlpha = 5,
    Dst = 6,
    OneMinusDst = 7,
    DstAlpha = 8,
    OneMinusDstAlpha = 9,
    SrcAlphaSaturated = 10,
    Constant = 11,
    OneMinusConstant = 12,
};

// Other values act as Add.
enum class BlendOperation : uint32_t
{
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
    Min = 3,
    Max = 4,
};

// Other values act as Keep.
enum class StencilOperation : uint32_t
{
    Keep = 0,
    Zero = 1,
    Replace = 2,
    IncrementClamp = 3,
    DecrementClamp = 4,
    Invert = 5,
    IncrementWrap = 6,
    DecrementWrap = 7,
};

// Only the low 4 bits are used.
enum class ColorWriteMask : uint32_t
{
    None = 0,
    Red = 1,
    Green = 2,
    Blue = 4,
    Alpha = 8,
    All = 15,
};
RHI_FLAG_OPERATORS(ColorWriteMask)

// A larger value has no format.
enum class VertexFormat : uint32_t
{
    Uint8x2 = 0,
    Uint8x4 = 1,
    Sint8x2 = 2,
    Sint8x4 = 3,
    Unorm8x2 = 4,
    Unorm8x4 = 5,
    Snorm8x2 = 6,
    Snorm8x4 = 7,
    Uint16x2 = 8,
    Uint16x4 = 9,
    Sint16x2 = 10,
    Sint16x4 = 11,
    Unorm16x2 = 12,
    Unorm16x4 = 13,
    Snorm16x2 = 14,
    Snorm16x4 = 15,
    Float16x2 = 16,
    Float16x4 = 17,
    Float32 = 18,
    Float32x2 = 19,
    Float32x3 = 20,
    Float32x4 = 21,
    Uint32 = 22,
    Uint32x2 = 23,
    Uint32x3 = 24,
    Uint32x4 = 25,
    Sint32 = 26,
    Sint32x2 = 27,
    Sint32x3 = 28,
    Sint32x4 = 29,
};

enum class VertexStepMode : uint32_t
{
    Vertex = 0,   // advance per vertex
    Instance = 1, // advance per instance
};

// Values other than 0 and 2 clear.
enum class LoadOp : uint32_t
{
    Load = 0,
    Clear = 1,
    DontCare = 2,
};

// Any non-zero value discards.
enum class StoreOp : uint32_t
{
    Store = 0,
    Discard = 1,
};

// ---- Pipelines ------------------------------------------------------------------------------------

struct ShaderStageDesc
{
    ShaderModule* module = nullptr;
    core::StringView entryPoint; // e.g. "main"
    ShaderStage stage = ShaderStage::None; // one bit
};

struct VertexAttribute
{
    VertexFormat format = VertexFormat::Uint8x2;
    uint32_t offset = 0; // bytes from the start of the element
    uint32_t shaderLocation = 0;
};

// A layout's position in the pipeline's span is its vertex buffer slot.
struct VertexBufferLayout
{
    uint32_t arrayStride = 0; // bytes between elements
    VertexStepMode stepMode = VertexStepMode::Vertex;
    Span<const VertexAttribute> attributes;
};

// Without blendEnable only the format and write mask matter.
struct ColorTargetState
{
    TextureFormat format = TextureFormat::Undefined;
    bool blendEnable = false;
    BlendFactor srcColor = BlendFactor::Zero;
    BlendFactor dstColor = BlendFactor::Zero;
    BlendOperation colorOp = BlendOperation::Add;
    BlendFactor srcAlpha = BlendFactor::Zero;
    BlendFactor dstAlpha = BlendFactor::Zero;
    BlendOperation alphaOp = BlendOperation::Add;
    ColorWriteMask writeMask = ColorWriteMask::None;
};

struct StencilFaceState
{
    CompareFunction compare = CompareFunction::Never;
    StencilOperation failOp = StencilOperation::Keep;
    StencilOperation depthFailOp = StencilOperation::Keep;
    StencilOperation passOp = StencilOperation::Keep;
};

struct RasterizerState
{
    FrontFace frontFace = FrontFace::Ccw;
    CullMode cullMode = CullMode::None;
    FillMode fillMode = FillMode::Solid;
    bool depthClip = false; // false clamps depth instead of clipping
};

// Depth bias is in effect when depthBias or depthBiasSlopeScale is non-zero.
struct DepthStencilState
{
    TextureFormat format = TextureFormat::Undefined;
    bool depthTest = false;
    bool depthWrite = false;
    CompareFunction depthCompare = CompareFunction::Never;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0;
    uint8_t stencilWriteMask = 0;
    StencilFaceState stencilFront;
    StencilFaceState stencilBack;
    int32_t depthBias = 0;
    float depthBiasSlopeScale = 0.0f;
    float depthBiasClamp = 0.0f;
};

struct MultisampleState
{
    uint32_t sampleCount = 0; // 1, 2, 4, ..., 64; other values mean 1
    uint32_t sampleMask = 0;
    bool alphaToCoverage = false;
};

// Viewport, scissor, blend constant and stencil reference are always dynamic (set on the pass).
struct RenderPipelineDesc
{
    PipelineLayout* layout = nullptr; // required
    ShaderStageDesc vertex;           // module required
    Span<const VertexBufferLayout> vertexBuffers;
    bool hasFragment = false;
    ShaderStageDesc fragment;
    Span<const ColorTargetState> colorTargets; // one per colour attachment, with the fragment stage
    PrimitiveTopology topology = PrimitiveTopology::PointList;
    RasterizerState rasterizer;
    bool hasDepthStencil = false;
    DepthStencilState depthStencil;
    MultisampleState multisample;
    PipelineCache* cache = nullptr;
    Label label;
};

struct ComputePipelineDesc
{
    PipelineLayout* layout = nullptr; // required
    ShaderModule* module = nullptr;   // required
    core::StringView entryPoint;
    ShaderStage stage = ShaderStage::Compute;
    PipelineCache* cache = nullptr;
    Label label;
};

struct MeshPipelineDesc
{
    PipelineLayout* layout = nullptr; // required
    bool hasTask = false;
    ShaderStageDesc task;
    ShaderStageDesc mesh; // module required
    bool hasFragment = false;
    ShaderStageDesc fragment;
    Span<const ColorTargetState> colorTargets;
    RasterizerState rasterizer;
    bool hasDepthStencil = false;
    DepthStencilState depthStencil;
    MultisampleState multisample;
    PipelineCache* cache = nullptr;
};

inline constexpr uint32_t kShaderUnused = 0xFFFFFFFFu;

struct RayTracingShaderGroup
{
    uint32_t type = 0; // 0 general, 1 triangles hit group, 2 procedural hit group
    uint32_t generalShader = kShaderUnused; // indices into the stages
    uint32_t closestHitShader = kShaderUnused;
    uint32_t anyHitShader = kShaderUnused;
    uint32_t intersectionShader = kShaderUnused;
};

struct RayTracingPipelineDesc
{
    PipelineLayout* layout = nullptr;
    Span<const ShaderStageDesc> stages; // one ray-tracing stage bit each
    Span<const RayTracingShaderGroup> groups;
    uint32_t maxRecursionDepth = 0;
    PipelineCache* cache = nullptr;
};

// ---- Acceleration structures ----------------------------------------------------------------------

struct AccelStructDesc
{
    uint32_t type = 0; // 0 top level, any other value bottom level
};

// flags: 1 opaque geometry; 2 the any-hit shader runs at most once per primitive.
struct AccelStructGeometryTriangles
{
    Buffer* vertexBuffer = nullptr;
    uint64_t vertexOffset = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    VertexFormat vertexFormat = VertexFormat::Uint8x2;
    Buffer* indexBuffer = nullptr; // null: not indexed
    uint64_t indexOffset = 0;
    uint32_t indexCount = 0;
    IndexFormat indexFormat = IndexFormat::Uint16;
    Buffer* transformBuffer = nullptr; // may be null
    uint64_t transformOffset = 0;
    uint32_t flags = 0;
};

struct AccelStructGeometryAABBs
{
    Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint32_t count = 0;
    uint32_t stride = 0;
    uint32_t flags = 0;
};

// ---- Render passes and bundles ------------------------------------------------------------------

struct RenderPassColorAttachment
{
    TextureView* view = nullptr;
    TextureView* resolveTarget = nullptr; // the multisampled view is averaged into it at the end
    LoadOp loadOp = LoadOp::Clear;
    StoreOp storeOp = StoreOp::Store;
    ClearColor clearColor;
};

// The stencil part takes effect only for a view whose format has stencil.
struct RenderPassDepthStencilAttachment
{
    TextureView* view = nullptr;
    LoadOp depthLoadOp = LoadOp::Load;
    StoreOp depthStoreOp = StoreOp::Store;
    float clearDepth = 0.0f;
    bool depthReadOnly = false;
    LoadOp stencilLoadOp = LoadOp::Load;
    StoreOp stencilStoreOp = StoreOp::Store;
    uint32_t clearStencil = 0;
    bool stencilReadOnly = false;
};

// The render area is the first colour attachment's base-level size (at least 1 by 1), or the depth
// view's when there is no colour attachment.
struct RenderPassDesc
{
    RenderPassColorAttachment colorAttachments[MaxColorAttachments];
    uint32_t colorAttachmentCount = 0; // used from the first
    bool hasDepthStencil = false;
    RenderPassDepthStencilAttachment depthStencilAttachment;
    QuerySet* timestampQuerySet = nullptr;
    uint32_t timestampBeginIndex = 0;
    uint32_t timestampEndIndex = 0;
    QuerySet* occlusionQuerySet = nullptr;
    bool bundleContents = false; // recorded only by executing render bundles
    Label label;
};

// A bundle runs only inside a pass with the same attachment formats and sample count.
struct RenderBundleDesc
{
    TextureFormat colorFormats[MaxColorAttachments] = {};
    uint32_t colorFormatCount = 0;
    TextureFormat depthStencilFormat = TextureFormat::Undefined; // Undefined: none
    bool depthReadOnly = false;
    bool stencilReadOnly = false;
    uint32_t sampleCount = 0; // 0 means 1
    // Viewport and scissor applied when the bundle begins, when width and height are both non-zero.
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Label label;
};

// ---- Barriers -------------------------------------------------------------------------------------

inline constexpr uint32_t kAllMipLevels = 0xFFFFFFFFu;
inline constexpr uint32_t kAllArrayLayers = 0xFFFFFFFFu;
inline constexpr uint64_t kWholeSize = ~uint64_t(0);

struct BufferBarrier
{
    Buffer* buffer = nullptr;
    ResourceState before = ResourceState::Undefined;
    ResourceState after = ResourceState::Undefined;
    uint64_t offset = 0;
    uint64_t size = kWholeSize; // to the end
};

struct TextureBarrier
{
    Texture* texture = nullptr;
    ResourceState before = ResourceState::Undefined;
    ResourceState after = ResourceState::Undefined;
    uint32_t baseMipLevel = 0;
    uint32_t mipLevelCount = kAllMipLevels; // to the last level
    uint32_t baseArrayLayer = 0;
    uint32_t arrayLayerCount = kAllArrayLayers; // to the last layer
};

// A barrier on all memory, with no resource.
struct MemoryBarrier
{
    ResourceState before = ResourceState::Undefined;
    ResourceState after = ResourceState::Undefined;
};

// Recorded as one batch.
struct BarrierGroup
{
    Span<const BufferBarrier> buffers;
    Span<const TextureBarrier> textures;
    Span<const MemoryBarrier> memory;
};

// ---- Copies and uploads ---------------------------------------------------------------------------

struct BufferTextureCopyRegion
{
    uint64_t bufferOffset = 0;
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerImage = 0;
    uint32_t mipLevel = 0;
    uint32_t arrayLayer = 0;
    uint32_t originX = 0; // texels
    uint32_t originY = 0;
    uint32_t originZ = 0;
    uint32_t width = 0; // extent in texels
    uint32_t height = 0;
    uint32_t depth = 0;
};

// Both origins are 0.
struct TextureCopyRegion
{
    uint32_t srcMipLevel = 0;
    uint32_t srcArrayLayer = 0;
    uint32_t dstMipLevel = 0;
    uint32_t dstArrayLayer = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

struct TextureDataLayout
{
    uint64_t offset = 0; // bytes into the data
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerImage = 0;
};

struct Extent3D
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

struct BindlessUpdateEntry
{
    uint32_t entryIndex = 0; // position of the bindless entry in the layout's entry list
    uint32_t arrayIndex = 0; // slot in the bindless array
    Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
    TextureView* textureView = nullptr;
    Sampler* sampler = nullptr;
};

} // namespace foundation::rhi
