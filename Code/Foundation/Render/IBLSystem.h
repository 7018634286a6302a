#pragma once

// IBLSystem turns each scene's sky into the inputs of image-based lighting, entirely on the GPU
// through the render graph: a 256 x 256 environment cube with five mips, a prefiltered specular
// cube with five roughness levels, nine spherical-harmonic coefficients in a storage buffer and
// one BRDF lookup table shared by every scene. A scene's context is processed when it is new,
// during its first preparations and whenever its sky, sun or texture source changes; otherwise
// the results of earlier frames are imported again (three imports a frame).
//
// GPU objects that frames in flight may still read (an evicted context, the contexts dropped by a
// shader reload, a replaced sky source) go to the GpuRetireQueue when one is set; without one the
// device is waited for first. Render thread only; nothing is locked.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

// The fragment push record of the cube-face passes (80 bytes); a test holds it against the
// compiled shaders.
struct IblPushBlock
{
    int32_t face = 0;
    uint32_t mode = 0;
    float roughness = 0.0f;
    float intensity = 1.0f;
    core::Float3 sunDirection{0.0f, 0.0f, 0.0f};
    float sunAngularSize = 0.0f;
    core::Float3 horizon{0.0f, 0.0f, 0.0f};
    float sunIntensity = 0.0f;
    core::Float3 zenith{0.0f, 0.0f, 0.0f};
    float rotation = 0.0f;
    core::Float3 ground{0.0f, 0.0f, 0.0f};
    float turbidity = 0.0f;
};
static_assert(sizeof(IblPushBlock) == 80, "IblPushBlock is a GPU record");

class IBLSystem
{
public:
    static constexpr uint32_t kEnvSize = 256;
    static constexpr uint32_t kMipCount = 5;
    static constexpr uint32_t kBrdfSize = 256;
    static constexpr uint32_t kShBytes = 144;
    static constexpr uint32_t kPushSize = 80;
    static constexpr uint32_t kWarmupFrames = 20;
    static constexpr uint64_t kEvictAfterFrames = 600;
    // Passes one processing of a context declares: faces, environment mips, SH, prefilter.
    static constexpr uint32_t kProcessingPasses = 6 + 24 + 1 + 30;

    class Context
    {
    public:
        rendergraph::RGHandle EnvHandle() const noexcept { return envHandle; }
        rhi::TextureView* EnvView() const noexcept { return envView; }
        rendergraph::RGHandle PrefilterHandle() const noexcept { return prefilterHandle; }
        rhi::TextureView* PrefilterView() const noexcept { return prefilterView; }
        rendergraph::RGHandle ShHandle() const noexcept { return shHandle; }
        rhi::Buffer* ShBuffer() const noexcept { return shBuffer; }
        uint64_t Generation() const noexcept { return generation; }
        uint64_t Uid() const noexcept { return uid; }
        float SkyIntensity() const noexcept { return sky.intensity; }
        float SkyBackgroundIntensity() const noexcept { return sky.backgroundIntensity; }
        core::Float3 SunDir() const noexcept { return sunDirection; }
        float SunIntensity() const noexcept { return sky.sunIntensity; }
        float SunAngularSize() const noexcept { return sky.sunAngularSize; }
        bool HasSunDisc() const noexcept { return sky.mode != SkyMode::HDREquirect && sky.mode != SkyMode::Cubemap; }
        const SkySnapshot& Sky() const noexcept { return sky; }

    private:
        friend class IBLSystem;

        const void* key = nullptr;
        uint64_t uid = 0;
        uint64_t lastUsed = 0;
        rhi::Texture* env = nullptr;
        rhi::TextureView* envView = nullptr;
        rhi::TextureView* envMipViews[kMipCount] = {};
        rhi::Texture* prefilter = nullptr;
        rhi::TextureView* prefilterView = nullptr;
        rhi::Buffer* shBuffer = nullptr;
        rhi::BindGroup* envGroup = nullptr;
        rhi::BindGroup* envMipGroups[kMipCount] = {};
        rhi::BindGroup* shGroup = nullptr;
        rhi::BindGroup* equirectGroup = nullptr;
        rhi::BindGroup* cubeGroup = nullptr;
        uint64_t sourceTextureUid = 0;
        uint32_t envState = 0;
        uint32_t prefilterState = 0;
        rendergraph::RGHandle prefilterHandle;
        rendergraph::RGHandle shHandle;
        rendergraph::RGHandle envHandle;
        SkySnapshot sky;
        core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
        uint8_t dirty = 1;
        uint32_t warmupFrames = kWarmupFrames;
        uint64_t generation = 0;
        uint64_t sourceGenerationSeen = 0;
    };

    IBLSystem(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~IBLSystem();
    IBLSystem(const IBLSystem&) = delete;
    IBLSystem& operator=(const IBLSystem&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when every shared resource and pipeline exists, else 1 (and not ready).
    int32_t Initialize();
    // Once per frame before any Prepare: shader reloads, the BRDF import, eviction.
    void BeginFrame(rendergraph::RenderGraph& graph);
    // The key's context with this frame's handles; null when not ready or it cannot be made.
    Context* Prepare(const void* key, const SkySnapshot& sky, const core::Float3& sunDirection,
                     rendergraph::RenderGraph& graph);
    // Records the copies of pending global sources; before the graph executes.
    void Upload(rhi::CommandEncoder& encoder);
    // Replace the global textured sky source; ignored when not ready or the data is short.
    void SetEquirect(uint32_t width, uint32_t height, core::Span<const float> rgba);
    void SetCubemap(uint32_t size, core::Span<const uint8_t> rgba8);
    void Shutdown();

    bool Ready() const noexcept { return m_ready != 0; }
    uint64_t ContextCount() const noexcept { return m_contexts.Size(); }
    rhi::TextureView* BrdfView() const noexcept { return m_brdfView; }
    rendergraph::RGHandle BrdfHandle() const noexcept { return m_brdfHandle; }
    static constexpr uint32_t ShBytes() noexcept { return kShBytes; }
    static constexpr float MaxLod() noexcept { return float(kMipCount - 1); }
    uint64_t SourceGeneration() const noexcept { return m_sourceGeneration; }

    // The face pass record of a context's processed sky.
    static IblPushBlock MakeSkyPush(const Context& context, int32_t face) noexcept;

private:
    bool CreatePipelines();
    void DestroyPipelines();
    rhi::RenderPipeline* MakeFacePipeline(core::StringView pixel, rhi::PipelineLayout* layout, rhi::TextureFormat format);
    bool EnsureEquirectPipeline();
    bool EnsureCubemapPipeline();
    bool CreateContextResources(Context& context);
    void DestroyContext(Context& context, bool deferred);
    rhi::BindGroup* MakeSourceGroup(rhi::TextureView* view, bool cube);
    void DestroyEquirectSource(bool deferred);
    void DestroyCubeSource(bool deferred);
    void Process(Context& context, rendergraph::RenderGraph& graph);
    void DeclareBrdf(rendergraph::RenderGraph& graph);
    // Objects frames in flight may still read: through the queue, else after the device idles.
    template <typename T>
    void Release(T*& object, bool deferred);

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    GpuRetireQueue* m_retireQueue = nullptr;
    core::Array<Context*> m_contexts;
    uint64_t m_frameCounter = 0;
    uint64_t m_generationCounter = 0;
    uint64_t m_contextUidCounter = 0;
    uint64_t m_sourceGeneration = 1;

    rhi::Texture* m_equirect = nullptr;
    rhi::TextureView* m_equirectView = nullptr;
    rhi::Buffer* m_equirectStaging = nullptr;
    rhi::Sampler* m_equirectSampler = nullptr;
    rhi::BindGroupLayout* m_equirectGroupLayout = nullptr;
    rhi::PipelineLayout* m_equirectLayout = nullptr;
    rhi::RenderPipeline* m_equirectPipeline = nullptr;
    rhi::BindGroup* m_equirectGroup = nullptr;
    uint32_t m_equirectWidth = 0;
    uint32_t m_equirectHeight = 0;
    uint8_t m_equirectPending = 0;

    rhi::Texture* m_cube = nullptr;
    rhi::TextureView* m_cubeView = nullptr;
    rhi::Buffer* m_cubeStaging = nullptr;
    rhi::RenderPipeline* m_cubePipeline = nullptr;
    rhi::BindGroup* m_cubeGroup = nullptr;
    uint32_t m_cubeSize = 0;
    uint8_t m_cubePending = 0;

    rhi::Texture* m_brdf = nullptr;
    rhi::TextureView* m_brdfView = nullptr;
    rhi::Sampler* m_sampler = nullptr;
    rhi::BindGroupLayout* m_envGroupLayout = nullptr;
    rhi::Texture* m_dummyEnv = nullptr;
    rhi::TextureView* m_dummyEnvView = nullptr;
    rhi::BindGroup* m_dummyGroup = nullptr;
    rhi::Buffer* m_dummyStaging = nullptr;
    uint8_t m_dummyPending = 0;
    rhi::BindGroupLayout* m_shGroupLayout = nullptr;

    rhi::PipelineLayout* m_envLayout = nullptr;
    rhi::PipelineLayout* m_filterLayout = nullptr;
    rhi::PipelineLayout* m_brdfLayout = nullptr;
    rhi::PipelineLayout* m_shLayout = nullptr;
    rhi::RenderPipeline* m_procPipeline = nullptr;
    rhi::RenderPipeline* m_analyticPipeline = nullptr;
    rhi::RenderPipeline* m_downsamplePipeline = nullptr;
    rhi::RenderPipeline* m_prefilterPipeline = nullptr;
    rhi::RenderPipeline* m_brdfPipeline = nullptr;
    rhi::ComputePipeline* m_shPipeline = nullptr;

    uint32_t m_brdfState = 0;
    rendergraph::RGHandle m_brdfHandle;
    uint8_t m_ready = 0;
    uint8_t m_brdfDeclared = 0;
    uint64_t m_shaderVersionSum = 0;
};

} // namespace foundation::render
