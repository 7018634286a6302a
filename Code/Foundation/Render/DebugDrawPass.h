#pragma once

// DebugDrawPass draws the debug::DebugDraw buffers handed to it into a view's final colour target:
// "debug.geom" for the world-space lines and triangles (depth-tested against the view's depth or
// on top) and "debug.screen" for 3D labels, screen text and rectangles with a built-in 8 x 8
// bitmap font. The render subsystem creates one at start-up; the frame renderer declares both
// passes per view and the screen pass once more per output target.
//
// Vertex buffers are host-visible, one per slot: a frame's k-th declaration of a kind takes slot
// k x framesInFlight + frameIndex mod framesInFlight, so two declarations of one frame never share
// vertices and a slot is rewritten only when its frame index comes back. Pipelines and buffers a
// rebuild or growth replaces go through a retire queue ticked by BeginFrame, because a pass of this
// frame or a frame in flight may still draw with them. Main thread only.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

// GPU vertex record of the screen pass: pixel position (origin top-left, y down), z always 0,
// font atlas coordinates and an RGBA8 colour packed as debug::PackColor packs it.
struct DebugTextVertex
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    uint32_t color = 0;
};
static_assert(sizeof(DebugTextVertex) == 24, "DebugTextVertex is a GPU vertex record");

namespace debug {
inline constexpr uint32_t kFontAtlasWidth = 128;
inline constexpr uint32_t kFontAtlasHeight = 48;
// 95 glyphs for ASCII 32 to 126, then cell 95 solid.
inline constexpr uint32_t kFontGlyphCount = 95;
// The atlas bytes (one R8 texel each, rows top to bottom).
core::Array<uint8_t> GenerateTextureData();
} // namespace debug

class DebugDrawPass
{
public:
    static constexpr uint32_t kSlotCount = 64;
    static constexpr uint32_t kPipelineSlots = 4;
    static constexpr uint64_t kInitialCapacity = 4096;
    // Where a backend without push constants binds each layout's pushed block: the world-space
    // layout has no other group, the screen-space one follows its font group.
    static constexpr uint32_t kGeomPushGroup = 0;
    static constexpr uint32_t kScreenPushGroup = 1;
    static constexpr uint32_t kGeomPushBytes = 64;   // the view-projection
    static constexpr uint32_t kScreenPushBytes = 16; // the reciprocal viewport size and padding

    struct Pipelines
    {
        rhi::TextureFormat colorFormat = rhi::TextureFormat::Undefined;
        rhi::TextureFormat depthFormat = rhi::TextureFormat::Undefined;
        rhi::RenderPipeline* linesDepth = nullptr;
        rhi::RenderPipeline* linesOverlay = nullptr;
        rhi::RenderPipeline* trisDepth = nullptr;
        rhi::RenderPipeline* trisOverlay = nullptr;
        uint64_t version = 0;
    };

    DebugDrawPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~DebugDrawPass();
    DebugDrawPass(const DebugDrawPass&) = delete;
    DebugDrawPass& operator=(const DebugDrawPass&) = delete;

    // 0 on success, 1 when a device object could not be made (what was made stays for Shutdown).
    int Initialize();
    // 0 on success, 1 when the atlas, its view, its bind group or its upload failed; the screen
    // pass stays off until a later declaration makes it.
    int CreateFontAtlas();
    // Once per frame before any declaration: restarts the slot counters and ages retired objects.
    void BeginFrame(uint32_t frameIndex);
    void Shutdown();

    void DeclareGeometry(rendergraph::RenderGraph& graph, rendergraph::RGHandle colorTarget,
                         rendergraph::RGHandle depthTarget, const core::Float4x4& viewProjection,
                         const debug::DebugDraw* world, const debug::DebugDraw* scene, const debug::DebugDraw* view,
                         rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat, int32_t viewportX,
                         int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                         uint32_t viewIndex);
    void DeclareScreen(rendergraph::RenderGraph& graph, rendergraph::RGHandle colorTarget,
                       const core::Float4x4& viewProjection, const debug::DebugDraw* world,
                       const debug::DebugDraw* scene, const debug::DebugDraw* view, rhi::TextureFormat colorFormat,
                       int32_t viewportX, int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight,
                       uint32_t frameIndex, uint32_t viewIndex);

    static void BuildScreenQuads(core::Array<DebugTextVertex>& out, const debug::DebugDraw* buffer,
                                 const core::Float4x4& viewProjection, uint32_t width, uint32_t height);
    static void EmitQuad(core::Array<DebugTextVertex>& out, float x, float y, float w, float h, float minU,
                         float minV, float maxU, float maxV, uint32_t color);
    static void AppendVerts(core::Array<debug::DebugVertex>& out, const core::Array<debug::DebugVertex>* a,
                            const core::Array<debug::DebugVertex>* b, const core::Array<debug::DebugVertex>* c);

    Pipelines* EnsurePipelines(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat);
    rhi::RenderPipeline* MakeGeomPipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                          rhi::PrimitiveTopology topology, rhi::CompareFunction depthCompare);
    rhi::RenderPipeline* EnsureScreenPipeline(rhi::TextureFormat colorFormat);
    rhi::Buffer* UploadGeom(uint32_t slot, core::Span<const debug::DebugVertex> vertices);
    rhi::Buffer* UploadScreen(uint32_t slot, core::Span<const DebugTextVertex> vertices);
    bool EnsureBuffer(rhi::Buffer*& buffer, uint64_t& capacity, uint64_t needed);
    void DestroyGeomPipelines(Pipelines& pipelines);
    void DestroyAllGeomPipelines();

    // The slot of the frame's next declaration of one kind; kSlotCount and above are not drawn.
    uint32_t SlotFor(uint32_t ordinal, uint32_t frameIndex) const noexcept
    {
        return ordinal * framesInFlight + frameIndex % framesInFlight;
    }

    const Pipelines& GeomPipelines(uint32_t slot) const noexcept { return geomPipelines[slot]; }
    rhi::Buffer* GeomBuffer(uint32_t slot) const noexcept { return slot < kSlotCount ? geomBuffers[slot] : nullptr; }
    rhi::Buffer* ScreenBuffer(uint32_t slot) const noexcept
    {
        return slot < kSlotCount ? screenBuffers[slot] : nullptr;
    }
    rhi::BindGroup* FontBindGroup() const noexcept { return fontBindGroup; }
    const GpuRetireQueue& Retired() const noexcept { return retired; }

    bool FontReady() const noexcept { return fontUploaded != 0; }

private:
    rhi::Device* device;
    shaders::ShaderSystem* shaders;
    uint32_t framesInFlight;
    rhi::PipelineLayout* geomLayout = nullptr;
    rhi::PipelineLayout* screenLayout = nullptr;
    rhi::BindGroupLayout* fontLayout = nullptr;
    rhi::Sampler* fontSampler = nullptr;
    rhi::Texture* fontTexture = nullptr;
    rhi::TextureView* fontView = nullptr;
    rhi::BindGroup* fontBindGroup = nullptr;
    Pipelines geomPipelines[kPipelineSlots];
    rhi::RenderPipeline* screenPipeline = nullptr;
    rhi::TextureFormat screenFormat = rhi::TextureFormat::Undefined;
    uint64_t screenVersion = 0;
    rhi::Buffer* geomBuffers[kSlotCount] = {};
    uint64_t geomCapacity[kSlotCount] = {};
    rhi::Buffer* screenBuffers[kSlotCount] = {};
    uint64_t screenCapacity[kSlotCount] = {};
    uint8_t fontUploaded = 0;
    uint32_t geomOrdinal = 0;
    uint32_t screenOrdinal = 0;
    GpuRetireQueue retired;
};

} // namespace foundation::render
