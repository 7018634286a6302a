// The vector renderer: draws the draw lists a VGContext records (VGBatch) into a render pass of the
// RHI. It owns everything GPU-side that 2D drawing needs: one pipeline per fragment shader, stencil
// role, blend mode and clip state; one vertex, index and uniform buffer per frame in flight,
// shared by every batch of a frame and appended at cursors; a cache of textures made from the
// batches' images, keyed by image pointer and instance id; samplers for the three gradient
// spreads; and the frame's merged command list.
//
// One renderer serves one target configuration (colour format, sample count, stencil format).
// Per frame: BeginFrame(slot) once, then Prepare and Render for every surface. A slot's buffers
// are rewritten only at its next BeginFrame, so the caller begins a slot again only once the GPU
// has finished that slot's previous frame; objects the renderer drops while frames may still use
// them (replaced or evicted textures, re-registered external groups) die frames-in-flight
// BeginFrames later.
//
// Colour: draw-list colours are sRGB-encoded. On an sRGB target the shaders linearise vertex
// colours (the uniform block's last float is 1) and images upload in their sRGB texture format;
// on any other target images upload as UNORM of the same layout, so solid, gradient and image
// colours agree on both.
//
// Shader modules are borrowed; images given in batches must outlive the Prepare of their frame.
// Main thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::image {
class ImageData;
}

namespace foundation::vg::renderer {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

struct VGTargetConfig
{
    uint32_t sampleCount = 1;
    // Of the pass's depth-stencil attachment; Undefined: no stencil pipelines, no stencil fills or clips.
    rhi::TextureFormat stencilFormat = rhi::TextureFormat::Undefined;
};

struct VGRenderSlice
{
    uint32_t vertexOffset = 0;  // bytes into the slot's vertex buffer
    uint32_t indexOffset = 0;   // bytes into the slot's index buffer
    uint32_t uniformOffset = 0; // bytes into the slot's uniform buffer, a multiple of 256
    int32_t firstCommand = 0;   // into the frame's merged command list
    int32_t commandCount = 0;
    bool valid = false; // false: nothing prepared, every field zero
};

// The GPU vertex: the nine floats of a VGVertex, unchanged. Stride 36.
struct VGRenderVertex
{
    float position[2]; // location 0, offset 0
    float uv[2];       // location 1, offset 8
    float color[4];    // location 2, offset 16
    float coverage;    // location 3, offset 32
};
static_assert(sizeof(VGRenderVertex) == 36);

// The uniform block at b0, 80 bytes, one 256-byte slot per prepared batch.
struct VGUniformBlock
{
    float projection[4][4]; // rows (row vectors), OrthoOffCenter
    float distanceFieldRange;
    float distanceFieldAtlasWidth;
    float distanceFieldAtlasHeight;
    float srgbTarget; // 1 on an sRGB colour target: the shaders linearise vertex colours
};
static_assert(sizeof(VGUniformBlock) == 80);

enum class StencilRole : uint32_t
{
    None = 0,
    AccumulateNonZero = 1,
    AccumulateEvenOdd = 2,
    Cover = 3,
    ClipSet = 4,
    ClipClear = 5,
};

enum class PipelineKind : uint32_t
{
    Solid = 0,
    DistanceField = 1,
    RadialGradient = 2,
    ConicGradient = 3,
    Cover = 4,
    CoverRadial = 5,
    CoverConic = 6,
    Shadow = 7,
};

struct VGRenderStats
{
    uint32_t draws = 0;
    uint32_t skipped = 0; // commands without a pipeline or a texture group
};

class VGRenderer
{
public:
    static constexpr int kInitialVertexCapacity = 131072;
    static constexpr int kVertexCeiling = 2097152;
    static constexpr uint32_t kUniformSlotBytes = 256;
    static constexpr uint32_t kInitialUniformSlots = 64;
    // BeginFrames an entry may go unreferenced by any batch before it is retired.
    static constexpr uint32_t kUnusedFramesBeforeRetire = 300;

    explicit VGRenderer(core::IAllocator& allocator);
    ~VGRenderer();
    VGRenderer(const VGRenderer&) = delete;
    VGRenderer& operator=(const VGRenderer&) = delete;

    // 0 on success, 1 when a sampler, layout, pipeline or per-frame buffer cannot be made (what
    // was made stays until Dispose). The optional modules may be null.
    int Initialize(rhi::Device* device, rhi::ShaderModule* vertexModule, rhi::ShaderModule* solidModule,
                   rhi::TextureFormat colorFormat, int framesInFlight, rhi::ShaderModule* distanceFieldModule,
                   rhi::ShaderModule* radialModule, rhi::ShaderModule* conicModule, VGTargetConfig config,
                   rhi::ShaderModule* shadowModule);
    void Dispose();
    bool IsInitialized() const noexcept { return m_initialized; }
    bool StencilFillsSupported() const noexcept { return m_coverPipeline != nullptr; }
    VGRenderStats LastRenderStats() const noexcept { return m_stats; }

    void BeginFrame(int slot);
    VGRenderSlice Prepare(VGBatch& batch, int slot, uint32_t width, uint32_t height);
    void Render(rhi::RenderPassEncoder& encoder, int x, int y, uint32_t width, uint32_t height, int slot,
                const VGRenderSlice& slice);
    void Render(rhi::RenderPassEncoder& encoder, uint32_t width, uint32_t height, int slot, const VGRenderSlice& slice)
    {
        Render(encoder, 0, 0, width, height, slot, slice);
    }

    void RegisterExternalTexture(const image::ImageData* image, rhi::TextureView* view);
    void UnregisterExternalTexture(const image::ImageData* image);
    bool IsExternalTextureRegistered(const image::ImageData* image) const;
    void ClearTextureCache();
    uint64_t CachedTextureCount() const noexcept { return m_cache.Size(); }
    uint64_t RetiredTextureCount() const noexcept { return m_retired.Size(); }

    // The pipeline Render uses for a command; null when it cannot be had (the command is skipped).
    rhi::RenderPipeline* PipelineFor(const VGCommand& command);
    // The vertex capacity new per-slot buffers get; the uniform slots a slot's buffer gets next.
    int VertexCapacity() const noexcept { return m_vertexCapacity; }
    uint32_t UniformSlotCapacity() const noexcept { return m_uniformSlots; }

    static core::Float4x4 OrthoOffCenter(float width, float height) noexcept;
    // Left, top, right, bottom cut to the target, offset by the target's x and y.
    static void ComputeScissor(const core::Rectangle& clip, int x, int y, uint32_t width, uint32_t height,
                               int32_t& outX, int32_t& outY, uint32_t& outWidth, uint32_t& outHeight) noexcept;

private:
    struct CachedTexture
    {
        const image::ImageData* image = nullptr;
        uint64_t instanceId = 0;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        core::Array<rhi::BindGroup*> bindGroups; // slot x 3 + spread
        bool external = false;
        uint64_t lastUsedFrame = 0;
    };
    struct RetiredTexture
    {
        core::UniquePtr<CachedTexture> entry;
        int framesLeft = 0;
    };

    int CreateSampler();
    int CreateLayouts();
    int CreatePipelineVariant(rhi::ShaderModule* vertex, rhi::ShaderModule* fragment, StencilRole role,
                              rhi::RenderPipeline*& out, VGBlendMode blend, bool clipped);
    int CreatePipelineInto(rhi::ShaderModule* vertex, rhi::ShaderModule* fragment, rhi::RenderPipeline*& out);
    int CreatePerFrameResources();
    void GrowFrameBuffers(int slot);
    rhi::RenderPipeline* Variant(PipelineKind kind, VGBlendMode blend, bool clipped);
    rhi::RenderPipeline* ClippedWrite(StencilRole role, rhi::RenderPipeline*& slot);
    CachedTexture* GetOrCreateCachedTexture(const image::ImageData* image);
    bool UploadImage(const image::ImageData& image, rhi::Texture* texture);
    CachedTexture* MakeEntry(const image::ImageData* image, rhi::Texture* texture, rhi::TextureView* view,
                             bool external);
    void Retire(uint64_t cacheIndex);
    void RetireBindGroups(CachedTexture& entry);
    void EvictCachedTexture(const image::ImageData* image);
    void DisposeCachedTexture(CachedTexture& entry);
    void UpdateTextureBindGroup(int32_t index, int slot, uint32_t spread);
    rhi::BindGroup* GetBindGroupForTexture(int32_t index, int slot, uint32_t spread);
    rhi::Sampler* SamplerForSpread(uint32_t spread) const noexcept;
    int64_t FindEntry(const image::ImageData* image) const noexcept;
    rhi::Buffer* CreateBuffer(uint64_t size, rhi::BufferUsage usage, core::StringView label);
    static bool WriteBuffer(rhi::Buffer* buffer, uint64_t offset, const void* data, uint64_t size);
    void DestroyBuffers(core::Array<rhi::Buffer*>& buffers);
    bool ValidSlot(int slot) const noexcept { return slot >= 0 && slot < m_framesInFlight; }

    core::IAllocator& m_allocator;
    rhi::Device* m_device = nullptr;
    rhi::Queue* m_queue = nullptr;
    int m_framesInFlight = 0;
    rhi::TextureFormat m_colorFormat = rhi::TextureFormat::BGRA8UnormSrgb;
    rhi::BindGroupLayout* m_bindGroupLayout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::RenderPipeline* m_basePipeline = nullptr;
    rhi::RenderPipeline* m_distanceFieldPipeline = nullptr;
    VGTargetConfig m_config;
    rhi::RenderPipeline* m_accumulateNonZeroPipeline = nullptr;
    rhi::RenderPipeline* m_accumulateEvenOddPipeline = nullptr;
    rhi::RenderPipeline* m_coverPipeline = nullptr;
    rhi::RenderPipeline* m_coverRadialPipeline = nullptr;
    rhi::RenderPipeline* m_coverConicPipeline = nullptr;
    rhi::RenderPipeline* m_radialPipeline = nullptr;
    rhi::RenderPipeline* m_conicPipeline = nullptr;
    rhi::RenderPipeline* m_shadowPipeline = nullptr;
    rhi::ShaderModule* m_vertexModule = nullptr;
    rhi::ShaderModule* m_solidModule = nullptr;
    rhi::ShaderModule* m_distanceFieldModule = nullptr;
    rhi::ShaderModule* m_radialModule = nullptr;
    rhi::ShaderModule* m_conicModule = nullptr;
    rhi::ShaderModule* m_shadowModule = nullptr;
    // Rows: unclipped with blend modes 1, 2, 3, then clipped with blend modes 0, 1, 2, 3.
    rhi::RenderPipeline* m_variants[7][8] = {};
    rhi::RenderPipeline* m_clippedAccumulateNonZero = nullptr;
    rhi::RenderPipeline* m_clippedAccumulateEvenOdd = nullptr;
    rhi::RenderPipeline* m_clipSetPipeline = nullptr;
    rhi::RenderPipeline* m_clipClearPipeline = nullptr;
    rhi::Sampler* m_samplers[3] = {}; // clamp, repeat, mirror
    core::Array<rhi::Buffer*> m_vertexBuffers;
    core::Array<rhi::Buffer*> m_indexBuffers;
    core::Array<rhi::Buffer*> m_uniformBuffers;
    core::Array<int> m_slotVertexCapacity;
    core::Array<uint32_t> m_slotUniformSlots;
    int m_vertexCapacity = kInitialVertexCapacity;
    uint32_t m_uniformSlots = kInitialUniformSlots;
    bool m_ceilingWarned = false;
    bool m_uniformWarned = false;
    core::Array<core::UniquePtr<CachedTexture>> m_cache;
    core::Array<RetiredTexture> m_retired;
    core::Array<const image::ImageData*> m_frameTextures;
    core::Array<VGCommand> m_commands;
    core::Array<uint32_t> m_vertexCursor;
    core::Array<uint32_t> m_indexCursor;
    core::Array<uint32_t> m_uniformCount;
    uint64_t m_frameNumber = 0;
    bool m_initialized = false;
    VGRenderStats m_stats;
};

// The depth-stencil format that makes stencil fills and clips available: 24-bit depth with 8-bit
// stencil, else 32-bit float depth with stencil, else stencil only; Undefined when none can be made.
rhi::TextureFormat PickStencilCapableFormat(rhi::Device& device, uint32_t sampleCount);

} // namespace foundation::vg::renderer
