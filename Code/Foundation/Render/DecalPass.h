#pragma once

// DecalPass projects a view's decals onto the lit scene colour after the opaque pass (and the
// multisample resolve) and before the screen-space effects. Each decal is one full-screen
// triangle: the pixel stage rebuilds the world position from the scene depth, keeps what lies in
// the decal's box, samples the decal texture and fades it by the angle between the surface and
// the decal's projection axis. Per-decal constants live in a uniform ring addressed by dynamic
// offsets (256 decals per frame); bind groups are cached per depth view and per decal texture.
//
// Replaced GPU objects (pipelines, depth and texture groups) may still be bound by a frame in
// flight: they go to the shared retire queue when the pass was given one, else to the pass's own,
// which Tick ages once per rendered frame. Render thread only.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstddef>
#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

struct DecalInstance;

// One "decal.uniforms" slot as the pixel stage reads it (240 of the slot's 256 bytes).
struct DecalUniformBlock
{
    core::Float4x4 box;
    core::Float4x4 invBox;
    core::Float4x4 invViewProj;
    core::Float4 color;
    core::Float2 invRenderSize;
    float cosFadeStart = 1.0f;
    float cosFadeEnd = 1.0f;
    float yFlip = 1.0f; // -1 when the device flips clip-space Y
    float reserved[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(DecalUniformBlock) == 240 && offsetof(DecalUniformBlock, invBox) == 64 &&
                  offsetof(DecalUniformBlock, invViewProj) == 128 && offsetof(DecalUniformBlock, color) == 192 &&
                  offsetof(DecalUniformBlock, invRenderSize) == 208 && offsetof(DecalUniformBlock, yFlip) == 224,
              "the decal block is shared with decal.ps.hlsl");

class DecalPass
{
public:
    static constexpr uint32_t kSlotSize = 256;
    static constexpr uint32_t kMaxDecalsPerFrame = 256;

    DecalPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~DecalPass();
    DecalPass(const DecalPass&) = delete;
    DecalPass& operator=(const DecalPass&) = delete;

    // The queue replaced objects and the uniform ring's old buffers wait in; null for the pass's own.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept;
    // 0 on success; 1 when a layout, a sampler or the one-sample pipeline cannot be made.
    int Initialize();
    void BeginFrame(uint32_t frameIndex);
    // Draws the decals that have a texture over `colour`; missing shaders, failed objects and an
    // exhausted ring drop decals for this frame.
    void DeclareDecals(rendergraph::RenderGraph& graph, rendergraph::RGHandle colour, rendergraph::RGHandle depth,
                       core::Span<const DecalInstance> decals, const core::Float4x4& viewProj, uint32_t width,
                       uint32_t height, int32_t viewportX, int32_t viewportY, uint32_t viewportWidth,
                       uint32_t viewportHeight, uint32_t sampleCount);
    void EndFrame();
    // Ages the pass's own retire queue once per rendered frame: a repeated frame index within one
    // frame does nothing, while a frame ended since the last call always counts (one frame in
    // flight keeps the index at 0).
    void Tick(uint32_t frameIndex);
    rhi::RenderPipeline* MakePipeline(uint32_t samples);
    rhi::BindGroup* EnsureUboBindGroup();
    rhi::BindGroup* EnsureDepthBindGroup(rhi::TextureView* view, uint64_t generation);
    rhi::BindGroup* EnsureTextureBindGroup(rhi::TextureView* view);
    void Shutdown();

    // The block of one decal as DeclareDecals writes it.
    static DecalUniformBlock MakeBlock(const DecalInstance& decal, const core::Float4x4& invViewProj,
                                       core::Float2 invRenderSize, bool deviceFlipsY) noexcept;

    rhi::RenderPipeline* Pipeline() const noexcept { return pipeline; }
    uint32_t PipelineSamples() const noexcept { return pipelineSamples; }
    const DynamicUniformRing& Uniforms() const noexcept { return uniforms; }
    uint64_t TextureGroupCount() const noexcept { return textureGroups.Size(); }
    // Objects waiting in whichever queue the pass retires into.
    uint64_t RetiredCount() const noexcept { return Retirement().PendingCount(); }

private:
    struct TextureGroup
    {
        rhi::BindGroup* group = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct KeptDecal
    {
        uint32_t offset = 0;
        rhi::TextureView* texture = nullptr;
    };

    GpuRetireQueue& Retirement() noexcept { return sharedRetire ? *sharedRetire : ownRetire; }
    const GpuRetireQueue& Retirement() const noexcept { return sharedRetire ? *sharedRetire : ownRetire; }

    rhi::Device* device;
    shaders::ShaderSystem* shaders;
    DynamicUniformRing uniforms;
    rhi::BindGroupLayout* depthLayout = nullptr;
    rhi::BindGroupLayout* uboLayout = nullptr;
    rhi::BindGroupLayout* textureLayout = nullptr;
    rhi::PipelineLayout* pipelineLayout = nullptr;
    rhi::RenderPipeline* pipeline = nullptr;
    uint32_t pipelineSamples = 1;
    uint64_t shaderVersion = 0;
    rhi::Sampler* depthSampler = nullptr;
    rhi::Sampler* textureSampler = nullptr;
    rhi::BindGroup* uboGroup = nullptr;
    int64_t uboGeneration = -1;
    rhi::BindGroup* depthGroup = nullptr;
    rhi::TextureView* depthGroupView = nullptr;
    uint64_t depthGroupGeneration = 0;
    uint32_t lastTickFrame = ~0u;
    uint8_t uniformsReserved = 0;
    uint8_t frameEnded = 0;
    GpuRetireQueue ownRetire;
    GpuRetireQueue* sharedRetire = nullptr;
    core::HashMap<rhi::TextureView*, TextureGroup> textureGroups;
    // The decals kept by this frame's declarations; each pass reads its own range.
    core::Array<KeptDecal> kept;
};

} // namespace foundation::render
