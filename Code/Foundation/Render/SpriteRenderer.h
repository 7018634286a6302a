// SpriteRenderer: the built-in renderer of textured quads. Every sprite record becomes one 96-byte
// instance record in a per-frame ring; consecutive sprites of a draw list with the same texture
// and blend mode become one instanced draw of six indices (the vertex shader makes the quad corner
// from the vertex index), blended over the colour target with depth tested but never written.
//
// Ownership: the renderer owns its layouts, sampler, index buffer, pipelines and bind groups; the
// device and shader system are borrowed and outlive it, and texture views named by records belong
// to their textures. Groups replaced while frames may still read them go to the retire queue.
// Render thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Renderer.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::rhi {
class BindGroupLayout;
class PipelineLayout;
class Sampler;
} // namespace foundation::rhi

namespace foundation::render {

// How a sprite's quad is turned: towards the camera, towards it about world Y only, along the
// world X and Y axes, or along the record's own axes.
enum class SpriteOrientation : uint32_t
{
    CameraFacing = 0,
    CameraFacingY = 1,
    WorldAligned = 2,
    ExplicitAxes = 3,
};

// A sprite as the extractor hands it over (frame-arena record). `texture` is never null in a
// stored record; boundsCenter is the sprite's world position.
struct SpriteRenderData : RenderData
{
    core::Float2 size{1.0f, 1.0f};
    core::Float4 uvRect{0.0f, 0.0f, 1.0f, 1.0f}; // u, v, width, height
    core::Float4 tint{1.0f, 1.0f, 1.0f, 1.0f};   // linear
    uint32_t orientation = 0;                     // a SpriteOrientation
    uint8_t additive = 0;
    uint8_t worldUi = 0;
    core::Float3 rightAxis{1.0f, 0.0f, 0.0f}; // orientation 3 only
    core::Float3 upAxis{0.0f, 1.0f, 0.0f};
    rhi::TextureView* texture = nullptr;

    SpriteRenderData() noexcept
    {
        isMesh = 0;
        category = category::kTransparent;
    }
};

// The GPU-visible instance record: six float4 vertex attributes at locations 0 to 5.
struct SpriteInstance
{
    float position[3];
    float size[2];
    float orientation;
    float zero0[2];
    float tint[4];
    float uvRect[4];
    float rightAxis[3];
    float zero1;
    float upAxis[3];
    float zero2;
};
static_assert(sizeof(SpriteInstance) == 96);

// The "sprite.view" block; the rest of its 256-byte slot is unused.
struct SpriteViewBlock
{
    float viewProj[16];
    float cameraView[16];
    // 1.0 when the colour target stores display-encoded texels (8-bit unorm, no tonemap after).
    float encodeSrgb;
    float reserved[3];
};
static_assert(sizeof(SpriteViewBlock) == 144);

class SpriteRenderer : public Renderer
{
public:
    static constexpr uint32_t kInstanceBytes = 96;
    static constexpr uint32_t kViewSlotBytes = 256;
    static constexpr uint32_t kMinViewSlots = 8;
    static constexpr uint16_t kCats[] = {category::kTransparent};

    // One per colour format, depth format and blend mode: a pipeline is only valid in passes with
    // the attachment formats it was made for. Undefined depth: a pass without a depth attachment,
    // drawn with no depth state.
    struct PipelineEntry
    {
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::TextureFormat colorFormat = rhi::TextureFormat::Undefined;
        uint8_t additive = 0;
        uint64_t shaderVersion = 0;
        rhi::TextureFormat depthFormat = rhi::TextureFormat::Undefined;
        uint8_t encodeTexels = 0;
    };
    struct TextureGroup
    {
        rhi::BindGroup* group = nullptr;
        uint64_t extent = 0; // width << 32 | height of the view when the group was made
    };

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    SpriteRenderer(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~SpriteRenderer() override;
    SpriteRenderer(const SpriteRenderer&) = delete;
    SpriteRenderer& operator=(const SpriteRenderer&) = delete;

    // 0 on success, 1 when a layout, the pipeline layout, the sampler or the index buffer cannot
    // be made (what was made stays until Shutdown).
    int32_t Initialize();
    void SetRetireQueue(GpuRetireQueue* queue) noexcept;
    // Idempotent; destroys everything at once (after the device went idle).
    void Shutdown();

    // Renderer operations.
    core::Span<const uint16_t> SupportedCategories() const override;
    void PrepareFrame(uint32_t drawCount, uint32_t frameIndex) override;
    void Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                 core::Array<ResolvedDraw>& out) override;
    void FinishFrame() override;
    // Sprites blend over the colour without writing depth.
    bool DrawsWithoutDepth() const override { return true; }
    bool EncodesForDisplayTargets() const override { return true; }

    // Null when the view ring has no buffer or the device refuses.
    rhi::BindGroup* EnsureViewBindGroup();
    // For the depth format of the last record context (DepthFormat()). Null while a shader
    // variant is missing or the device refuses.
    // `encodeTexels`: the "sprite_encode" pixel stage, for an sRGB texture drawn into a target that
    // stores display-encoded colour.
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat format, bool additive, bool encodeTexels = false);
    // Null for a null view or a refusal.
    rhi::BindGroup* EnsureTextureBindGroup(rhi::TextureView* view);

    static SpriteInstance MakeInstance(const SpriteRenderData& sprite) noexcept;
    // The view's width << 32 | height at its base mip level (0 without a texture).
    static uint64_t ViewExtent(const rhi::TextureView* view) noexcept;

    DynamicUniformRing& InstanceRing() noexcept { return m_instances; }
    DynamicUniformRing& ViewRing() noexcept { return m_viewRing; }
    rhi::Buffer* IndexBuffer() const noexcept { return m_indices; }
    rhi::BindGroupLayout* ViewLayout() const noexcept { return m_viewLayout; }
    rhi::BindGroupLayout* TextureLayout() const noexcept { return m_textureLayout; }
    rhi::PipelineLayout* Layout() const noexcept { return m_pipelineLayout; }
    core::Span<const PipelineEntry> Pipelines() const noexcept { return m_pipelines; }
    uint64_t TextureGroupCount() const noexcept { return m_textureGroups.Size(); }
    rhi::TextureFormat DepthFormat() const noexcept { return m_depthFormat; }

private:
    // To the retire queue, or without one destroyed after the device went idle.
    void RetireGroup(rhi::BindGroup*& group);

    rhi::Device& m_device;
    shaders::ShaderSystem& m_shaders;
    GpuRetireQueue* m_retireQueue = nullptr;
    DynamicUniformRing m_instances;
    DynamicUniformRing m_viewRing;
    rhi::BindGroupLayout* m_viewLayout = nullptr;
    rhi::BindGroupLayout* m_textureLayout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::Sampler* m_sampler = nullptr;
    rhi::Buffer* m_indices = nullptr;
    rhi::BindGroup* m_viewGroup = nullptr;
    uint32_t m_viewGroupGeneration = 0xFFFFFFFFu;
    core::Array<PipelineEntry> m_pipelines;
    rhi::TextureFormat m_depthFormat = rhi::TextureFormat::Depth32Float;
    core::HashMap<rhi::TextureView*, TextureGroup> m_textureGroups;

    // Resolve calls of one pass share a view block: back-to-front lists interleave sprites with
    // other renderers, so one pass may call Resolve once per sprite run.
    uint32_t m_viewOffset = 0;
    uint8_t m_viewWritten = 0;
    SpriteViewBlock m_lastView{};
};

} // namespace foundation::render
