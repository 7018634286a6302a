#pragma once

// Renderer plug-ins: a Renderer draws one kind of render data. Passes walk a view's draw list,
// hand each run of consecutive items of one renderer to it with a RenderRecordContext describing
// the pass, and the renderer answers with ResolvedDraw records that EmitDraw turns into encoder
// calls. RendererRegistry gives renderers their ids in registration order; IRenderDataProvider
// lets subsystems feed render data into an extracted scene.
//
// Renderers are owned by whoever created them and destroyed as their concrete type (the
// destructor is protected). Registration happens once at start-up; resolve operations run on the
// render thread while a pass records, and only the encoding of resolved draws may be spread over
// job workers, so a renderer is never re-entered from two threads at once.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/RenderApi/Bindings.h"
#include "Foundation/RenderApi/Overlays.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class BindGroup;
class Buffer;
class CommandEncoder;
class RenderCommandEncoder;
class RenderPipeline;
class TextureView;
} // namespace foundation::rhi

namespace foundation::render {

class RenderView;

// One indexed draw; a zero or null field is not set.
struct ResolvedDraw
{
    rhi::RenderPipeline* pipeline = nullptr;
    rhi::BindGroup* group0 = nullptr;
    uint32_t group0Offset = 0;
    uint8_t group0HasOffset = 0;
    rhi::BindGroup* group1 = nullptr;
    uint32_t group1Offset = 0;
    uint8_t group1HasOffset = 0;
    rhi::BindGroup* group2 = nullptr; // no dynamic offset
    rhi::BindGroup* group3 = nullptr; // no dynamic offset
    rhi::Buffer* vertexBuffer0 = nullptr;
    uint64_t vertexOffset0 = 0;
    rhi::Buffer* vertexBuffer1 = nullptr;
    uint64_t vertexOffset1 = 0;
    rhi::Buffer* vertexBuffer2 = nullptr;
    uint64_t vertexOffset2 = 0;
    rhi::Buffer* indexBuffer = nullptr;
    uint64_t indexOffset = 0;
    rhi::IndexFormat indexFormat = rhi::IndexFormat::Uint16;
    uint32_t indexCount = 0;
    uint32_t instanceCount = 0;
    // Pushed before the draw when pushBytes is not 0 (a shader that takes its transform this way).
    rhi::ShaderStage pushStages = rhi::ShaderStage::None;
    uint32_t pushBytes = 0;
    float push[16] = {};
};

// What a renderer learns about the pass it records into.
struct RenderRecordContext
{
    const RenderView* view = nullptr; // null for passes without a view (local shadow tiles)
    core::Float4x4 viewProj = core::Float4x4::Identity();
    core::Float4x4 prevViewProj = core::Float4x4::Identity(); // last frame's, for motion vectors
    core::Float2 jitter{0.0f, 0.0f};
    core::Float2 prevJitter{0.0f, 0.0f};
    core::Float4x4 cameraView = core::Float4x4::Identity();
    core::Float3 cameraPosition{0.0f, 0.0f, 0.0f};
    core::Float3 ambient{0.03f, 0.03f, 0.03f};
    CascadeSet cascades;
    uint32_t cascadeBaseLayer = 0;
    uint32_t localShadowBase = 0; // first GpuLocalShadow of the view's scene
    uint32_t probeFirst = 0;
    uint32_t probeCount = 0;
    IblBinding ibl;
    core::Span<const GpuLight> lights;
    ClusterBinding clusters;
    uint32_t frameIndex = 0;
    // The view's index in the frame; per-view resources are chosen by
    // viewSlot x framesInFlight + frameIndex mod framesInFlight.
    uint32_t viewSlot = 0;
    rhi::TextureFormat colorFormat = rhi::TextureFormat::BGRA8Unorm;
    rhi::TextureFormat depthFormat = rhi::TextureFormat::Depth32Float;
    uint8_t sampleCount = 1;
    rhi::TextureView* sceneDepth = nullptr; // the view's depth, in the transparent pass only
    uint8_t isDepthPrepass = 0;
    uint8_t probesBound = 1;
    uint8_t motionVectors = 1;
    uint8_t instanceSharing = 0;
    uint8_t debugViewFlag = 0; // handed to shaders as 0.0 or 1.0
    float time = 0.0f;
    float prevTime = 0.0f;
    float iblDiffuseIntensity = 1.0f;
    float iblSpecularIntensity = 1.0f;
};

class Renderer
{
public:
    // The category ids this renderer draws.
    virtual core::Span<const uint16_t> SupportedCategories() const = 0;
    // Sizes per-frame storage for the frame's draws.
    virtual void PrepareFrame(uint32_t drawCount, uint32_t frameIndex);
    virtual void Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                         core::Array<ResolvedDraw>& out) = 0;
    virtual void ResolveDepthOnly(const RenderRecordContext& context, core::Span<const DrawItem> items,
                                  core::Array<ResolvedDraw>& out);
    virtual void ResolvePickIds(const RenderRecordContext& context, core::Span<const DrawItem> items,
                                core::Array<ResolvedDraw>& out);
    // The frame's cascade shadow array (null when none) and the shadow system's generation.
    virtual void SetShadowMap(rhi::TextureView* cascadeView, uint64_t generation);
    virtual void SetShadowAtlas(rhi::TextureView* atlasView, uint64_t generation, uint32_t atlasDraws);
    virtual void SetCaptureFacePasses(uint32_t passes);
    virtual void SetPickPasses(uint32_t passes);
    virtual void SetShadowCasterDraws(uint32_t draws);
    // Null, null and 0 when there are no probes.
    virtual void SetProbes(rhi::TextureView* probeArray, rhi::Buffer* probeBuffer, uint32_t probeCount);
    // At most kMaxLocalShadows records are taken.
    virtual void UploadLocalShadows(core::Span<const GpuLocalShadow> shadows, uint32_t frameIndex);
    // Once per distinct scene of the frame.
    virtual void UploadSkinning(const ExtractedScene& scene, rhi::CommandEncoder& encoder);
    virtual void FinishFrame();
    // True when every draw of this renderer comes out the same without a depth attachment: it
    // neither writes depth nor is hidden by anything but depth written by others. A view whose
    // draws are all of such renderers is rendered without a depth target (2D frames), which
    // software rasterisers fill much faster.
    virtual bool DrawsWithoutDepth() const { return false; }
    // True when this renderer's draws into a colour target that stores display-encoded texels
    // (8-bit unorm) encode their colour themselves, as the tonemap does. A view drawn straight
    // into such a target, without the tonemap, is limited to such renderers.
    virtual bool EncodesForDisplayTargets() const { return false; }

    uint16_t RendererId() const noexcept { return m_rendererId; }
    void SetRendererId(uint16_t id) noexcept { m_rendererId = id; }

    static constexpr uint32_t kMaxLocalShadows = 64;

protected:
    Renderer() = default;
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = default;
    Renderer& operator=(const Renderer&) = default;

private:
    uint16_t m_rendererId = 0;
};

class RendererRegistry
{
public:
    explicit RendererRegistry(core::IAllocator& allocator = core::DefaultAllocator()) noexcept
        : m_renderers(allocator), m_live(allocator)
    {
    }

    // Null is ignored; otherwise the renderer gets the id equal to the number registered so far
    // (truncated to 16 bits). Ids are never reused.
    void Register(Renderer* renderer);
    // Empties the slot of `id` so a renderer that is about to be destroyed is no longer reached:
    // ById answers null for it and Unique leaves it out. The id is not given out again, so draw
    // items still carrying it resolve to nothing rather than to a later renderer. Unknown or
    // already emptied ids are ignored.
    void Unregister(uint16_t id);
    // Null when `id` is not below the count or its slot was emptied.
    Renderer* ById(uint16_t id) const noexcept;
    // Every registered renderer in registration order, for the per-frame broadcasts.
    core::Span<Renderer* const> Unique() const noexcept { return m_live; }
    // Ids given out so far, emptied slots included.
    uint64_t Count() const noexcept { return m_renderers.Size(); }

private:
    core::Array<Renderer*> m_renderers; // by id; null once unregistered
    core::Array<Renderer*> m_live;      // the non-null slots, in id order
};

// Appends the provider's render data (from the scene's arena) and lights to the scene.
class IRenderDataProvider
{
public:
    virtual ~IRenderDataProvider() = default;
    virtual void ExtractRenderData(ExtractedScene& scene) = 0;
};

// Records one resolved draw: nothing without a pipeline or an index buffer; else the pipeline,
// bind groups 0 to 3 (0 and 1 with their dynamic offset when flagged), vertex slots 0 to 2, the
// index buffer and the indexed draw.
void EmitDraw(rhi::RenderCommandEncoder& encoder, const ResolvedDraw& draw);

// Which items of a draw list a resolve walk takes, and how to call the renderer.
enum class ResolveKind : uint8_t
{
    Draw = 0,
    DepthOnly = 1,
    PickIds = 2,
};

// The dispatch every pass uses: walks `items` in runs of consecutive items with the same renderer
// id (and, when `sameCategory`, the same category), skips items `accept` refuses, and hands each
// run whose renderer is registered to its resolve operation of `kind`. Returns the number of
// runs handed over.
template <typename Accept>
uint32_t ResolveRuns(const RendererRegistry& registry, const RenderRecordContext& context,
                     core::Span<const DrawItem> items, ResolveKind kind, bool sameCategory, Accept&& accept,
                     core::Array<ResolvedDraw>& out)
{
    uint32_t runs = 0;
    const uint64_t count = items.Size();
    uint64_t i = 0;
    while (i < count)
    {
        const RenderData* first = items[i].data;
        if (!first || !accept(*first))
        {
            ++i;
            continue;
        }
        uint64_t end = i + 1;
        while (end < count)
        {
            const RenderData* next = items[end].data;
            if (!next || next->rendererId != first->rendererId || !accept(*next) ||
                (sameCategory && next->category != first->category))
                break;
            ++end;
        }
        if (Renderer* renderer = registry.ById(first->rendererId))
        {
            const core::Span<const DrawItem> run(items.Data() + i, end - i);
            if (kind == ResolveKind::Draw)
                renderer->Resolve(context, run, out);
            else if (kind == ResolveKind::DepthOnly)
                renderer->ResolveDepthOnly(context, run, out);
            else
                renderer->ResolvePickIds(context, run, out);
            ++runs;
        }
        i = end;
    }
    return runs;
}

} // namespace foundation::render
