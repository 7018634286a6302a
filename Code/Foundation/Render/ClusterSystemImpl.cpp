/*
 * Declares the compute pass that assigns a view's lights to grid clusters, and keeps the pipeline,
 * buffers and bind groups it needs. DeclareBuild sizes the storage of the view's slot, copies the
 * lights and then the parameter block into the upload rings, ties all four buffers into one bind
 * group and records a dispatch whose outputs it returns in the binding. This works only between
 * PrepareFrame, which opens the rings and sets m_frameReady, and FinishFrame, which clears it.
 * Generation counters reveal when a bind group no longer matches its buffers.
 */
#include "Foundation/Render/ClusterSystem.h"

#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Views.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kClusterShader = u8"cluster_build";
// Equals -ln(kNear) for a kNear of 0.1, which is how the slice bias uses it. It has to change
// along with kNear.
constexpr float kLn10 = 2.3025851f;

rhi::BindGroupLayoutEntry ClusterStorageEntry(uint32_t binding, bool readOnly, uint32_t stride)
{
    return rhi::BindGroupLayoutEntry::StorageBuffer(binding, rhi::ShaderStage::Compute, readOnly, stride);
}

// What earlier frames may still read goes to the retire queue; without one the device must be idle.
template <typename T>
void ClusterDispose(GpuRetireQueue* queue, rhi::Device& device, T*& object, void (rhi::Device::*destroy)(T*&))
{
    // Leaving early also spares the first creation of an object a pointless wait for the device.
    if (object == nullptr)
        return;
    if (queue)
        queue->Retire(object);
    else
    {
        device.WaitIdle();
        (device.*destroy)(object);
    }
    // The pointer is the caller's own, passed by reference; clearing it makes the caller see the
    // object as missing and create a new one.
    object = nullptr;
}

} // namespace

// A count of 0 becomes 1 because DeclareBuild takes the frame index modulo this value. The rings
// are built from m_framesInFlight, which works because that member is declared before them.
ClusterSystem::ClusterSystem(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
      m_params(device, m_framesInFlight, 256, rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, u8"cluster.params"),
      m_lightRing(device, m_framesInFlight, sizeof(GpuLight), rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst,
                  u8"cluster.lights")
{
}

// Shutdown leaves the two rings alone, so they are released here.
ClusterSystem::~ClusterSystem()
{
    Shutdown();
    m_params.Release();
    m_lightRing.Release();
}

void ClusterSystem::SetRetireQueue(GpuRetireQueue* queue) noexcept
{
    m_retireQueue = queue;
    m_params.SetRetireQueue(queue);
    m_lightRing.SetRetireQueue(queue);
}

// Zero and negative distances give 1000, while a small positive one such as 0.05 is raised to 0.2.
// The result therefore stays above kNear, which SliceScale needs for a positive logarithm.
float ClusterSystem::GridFar(float cameraFar) noexcept
{
    // NaN fails the comparison and takes the default too.
    const float far = cameraFar > 0.0f ? cameraFar : kDefaultFar;
    return far < kMinFar ? kMinFar : far;
}

// Slices per unit of natural logarithm, so that kNear to far spans all 24. A far of 1000 gives 24
// / ln(10000), about 2.606. The argument must be greater than kNear: at kNear itself the logarithm
// is 0.
float ClusterSystem::SliceScale(float far) noexcept
{
    return float(kSlices) / std::log(far / kNear);
}

// Overwrites m_pipeline only on success and does not release the previous one, so PrepareFrame
// disposes of that first.
bool ClusterSystem::CreatePipeline()
{
    rhi::ShaderModule* module = m_shaders->GetVariant(kClusterShader, shaders::ShaderStage::Compute, shaders::ShaderFlags::None);
    if (module == nullptr || m_pipelineLayout == nullptr)
        return false;
    rhi::ComputePipelineDesc desc;
    desc.layout = m_pipelineLayout;
    desc.module = module;
    desc.entryPoint = u8"main";
    desc.label = u8"cluster.build";
    rhi::ComputePipeline* pipeline = nullptr;
    if (m_device->CreateComputePipeline(desc, pipeline) != rhi::kStatusOk || pipeline == nullptr)
        return false;
    m_pipeline = pipeline;
    return true;
}

// A failure part way leaves the layouts made so far in their members, where Shutdown finds and
// destroys them.
int32_t ClusterSystem::Initialize()
{
    if (m_shaders->GetVariant(kClusterShader, shaders::ShaderStage::Compute, shaders::ShaderFlags::None) == nullptr)
        return 1;
    // EnsureBindGroup fills these four in the same order: parameters, lights, offsets, indices.
    // Binding numbers repeat because the uniform, read-only and writable buffers are each numbered
    // from 0.
    rhi::BindGroupLayoutEntry entries[] = {
        rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Compute),
        ClusterStorageEntry(0, true, sizeof(GpuLight)),
        ClusterStorageEntry(0, false, uint32_t(kOffsetBytes)),
        ClusterStorageEntry(1, false, 4),
    };
    // Lets one bind group serve whichever parameter slot the ring hands out; the offset is
    // supplied at dispatch.
    entries[0].hasDynamicOffset = true;
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = core::Span<const rhi::BindGroupLayoutEntry>(entries, 4);
    layoutDesc.label = u8"cluster.layout";
    if (m_device->CreateBindGroupLayout(layoutDesc, m_layout) != rhi::kStatusOk || m_layout == nullptr)
    {
        m_layout = nullptr;
        return 1;
    }
    rhi::BindGroupLayout* const groups[] = {m_layout};
    rhi::PipelineLayoutDesc pipelineLayoutDesc;
    pipelineLayoutDesc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(groups, 1);
    pipelineLayoutDesc.label = u8"cluster.pipelineLayout";
    if (m_device->CreatePipelineLayout(pipelineLayoutDesc, m_pipelineLayout) != rhi::kStatusOk ||
        m_pipelineLayout == nullptr)
    {
        m_pipelineLayout = nullptr;
        return 1;
    }
    m_shaderVersion = m_shaders->Version(kClusterShader);
    return CreatePipeline() ? 0 : 1;
}

void ClusterSystem::PrepareFrame(uint32_t frameIndex)
{
    // Cleared first, so that a failed Reserve below leaves the frame not ready and DeclareBuild
    // returns the default binding.
    m_frameReady = 0;
    const uint64_t version = m_shaders->Version(kClusterShader);
    // The old pipeline is given up only once the new variant can be fetched; until then it stays
    // in use.
    if (version != m_shaderVersion && m_pipelineLayout != nullptr &&
        m_shaders->GetVariant(kClusterShader, shaders::ShaderStage::Compute, shaders::ShaderFlags::None) != nullptr)
    {
        ClusterDispose(m_retireQueue, *m_device, m_pipeline, &rhi::Device::DestroyComputePipeline);
        CreatePipeline();
    }
    m_shaderVersion = version;
    // Enough for every view slot at its maximum: 8 parameter blocks, and 8 views x 256 lights =
    // 2048 light slots.
    if (!m_params.Reserve(kParamsSlotsPerFrame) || !m_lightRing.Reserve(kLightSlotsPerFrame))
        return;
    m_params.BeginFrame(frameIndex);
    m_lightRing.BeginFrame(frameIndex);
    m_frameReady = 1;
}

// From here until the next PrepareFrame, DeclareBuild returns the default binding.
void ClusterSystem::FinishFrame()
{
    m_params.EndFrame();
    m_lightRing.EndFrame();
    m_frameReady = 0;
}

ClusterBinding ClusterSystem::DeclareBuild(rg::RenderGraph& graph, const RenderView& view, uint32_t frameIndex,
                                           uint32_t viewSlot)
{
    // 1, 2. Nothing to build for.
    if (m_frameReady == 0 || m_pipeline == nullptr || view.Width() == 0 || view.Height() == 0 ||
        viewSlot >= kMaxViewSlots)
        return {};
    // Partial tiles count as whole ones: 1920 x 1080 gives 120 x 68 tiles and, with 24 slices,
    // 195840 clusters.
    const uint32_t tilesX = TilesFor(view.ViewportWidth());
    const uint32_t tilesY = TilesFor(view.ViewportHeight());
    // Widened before multiplying, so that a huge viewport cannot wrap around and slip past the
    // size check. An empty viewport gives 0 clusters and is turned away by the same check.
    const uint64_t clusters = uint64_t(tilesX) * tilesY * kSlices;
    // The index buffer must stay addressable by the shader's 32-bit indices.
    if (clusters == 0 || clusters * kIndexBytes > 0xFFFFFFFFull)
        return {};

    // 3. The slot's storage.
    const uint32_t slot = viewSlot * m_framesInFlight + frameIndex % m_framesInFlight;
    if (slot >= kSlots || !EnsureBuffers(slot, uint32_t(clusters)))
        return {};

    // 4. Depth slicing.
    const ViewCamera& camera = view.Camera();
    const float far = GridFar(camera.far);
    const float sliceScale = SliceScale(far);
    // Turns ln(z / kNear) * scale into ln(z) * scale + bias. For a far of 1000 the bias is 6, so
    // depth 0.1 maps to 0, depth 1 to 6 and depth 1000 to 24.
    const float sliceBias = kLn10 * sliceScale;

    // 5. Lights.
    ClusterParams params;
    const ExtractedScene* scene = view.Scene();
    const core::Span<const GpuLight> lights = scene ? scene->Lights() : core::Span<const GpuLight>();
    // Lights past the first 256 are dropped. With none at all the pass is still declared, with a
    // count of 0.
    const uint32_t n = lights.Size() < kMaxLights ? uint32_t(lights.Size()) : kMaxLights;
    if (n > 0)
    {
        const DynamicUniformRing::Allocation range = m_lightRing.AllocateRange(n);
        if (range.ok == 0)
            return {};
        std::memcpy(range.data, lights.Data(), uint64_t(n) * sizeof(GpuLight));
        // The bind group covers the whole light ring, so the shader needs to know where this
        // view's lights begin. This is why the lights are allocated before the parameter block is
        // filled.
        params.lightFirst = range.slot;
    }

    // 6. The parameter block.
    const DynamicUniformRing::Allocation block = m_params.Allocate();
    if (block.ok == 0)
        return {};
    params.tilesX = tilesX;
    params.tilesY = tilesY;
    params.slices = kSlices;
    params.tileSize = kTileSize;
    params.near = kNear;
    params.far = far;
    params.sliceScale = sliceScale;
    params.sliceBias = sliceBias;
    params.lightCount = n;
    // A perspective projection has 0 in this element and an orthographic one has 1.
    params.orthographic = camera.projection.m[3][3] != 0.0f ? 1 : 0;
    params.view = camera.view;
    params.inverseProjection = core::Inverse(camera.projection);
    std::memcpy(block.data, &params, sizeof(ClusterParams));
    m_lastParams = params;

    // 7. The group.
    Slot& entry = m_slots[slot];
    // Must follow EnsureBuffers, since the group is built with the buffer sizes recorded in the
    // slot.
    if (!EnsureBindGroup(slot, entry.offsetsBuffer, entry.indicesBuffer))
        return {};

    // 8, 9. The pass.
    const rg::RGHandle offsetsHandle = graph.ImportBuffer(u8"cluster.offsets", entry.offsetsBuffer);
    const rg::RGHandle indicesHandle = graph.ImportBuffer(u8"cluster.indices", entry.indicesBuffer);
    // Copied into locals because the execute callback runs after this function has returned; it
    // captures them by value and touches neither this object nor the slot.
    rhi::ComputePipeline* pipeline = m_pipeline;
    rhi::BindGroup* group = entry.bindGroup;
    const uint32_t dynamicOffset = block.offset;
    // Rounded up so the last clusters are not left out: 3 tiles make 72 clusters and need (72 +
    // 63) / 64 = 2 groups.
    const uint32_t groups = uint32_t((clusters + kWorkgroupSize - 1) / kWorkgroupSize);
    graph.AddComputePass(u8"cluster.build", [&](rg::PassBuilder& builder) {
        builder.WriteStorage(offsetsHandle);
        builder.WriteStorage(indicesHandle);
        // Asks the graph to keep the pass even if no other pass declares a read of these buffers.
        builder.HasSideEffects();
        builder.NeverCull();
        builder.SetComputeExecute([pipeline, group, dynamicOffset, groups](rhi::ComputePassEncoder& encoder) {
            encoder.SetPipeline(pipeline);
            encoder.SetBindGroup(0, group, core::Span<const uint32_t>(&dynamicOffset, 1));
            encoder.Dispatch(groups, 1, 1);
        });
    });

    // 10.
    ClusterBinding binding;
    binding.offsets = entry.offsetsBuffer;
    binding.indices = entry.indicesBuffer;
    binding.generation = entry.generation;
    binding.offsetsHandle = offsetsHandle;
    binding.indicesHandle = indicesHandle;
    binding.tilesX = tilesX;
    binding.tilesY = tilesY;
    binding.slices = kSlices;
    binding.tileSize = kTileSize;
    binding.viewportX = view.ViewportX();
    binding.viewportY = view.ViewportY();
    binding.near = kNear;
    binding.far = far;
    binding.sliceScale = sliceScale;
    binding.sliceBias = sliceBias;
    return binding;
}

// Makes sure the slot holds at least clusterCount clusters, replacing both buffers together when
// it does not. A smaller view keeps the larger buffers. On failure the recorded sizes stay 0, so
// the next call starts over and disposes of whichever buffer did get created.
bool ClusterSystem::EnsureBuffers(uint32_t slot, uint32_t clusterCount)
{
    if (slot >= kSlots)
        return false;
    Slot& entry = m_slots[slot];
    const uint64_t offsetsBytes = uint64_t(clusterCount) * kOffsetBytes;
    // Checking the offsets size is enough, because both buffers are always sized from the same
    // cluster count.
    if (entry.offsetsBuffer != nullptr && entry.indicesBuffer != nullptr && entry.offsetsSize >= offsetsBytes)
        return true;
    ClusterDispose(m_retireQueue, *m_device, entry.offsetsBuffer, &rhi::Device::DestroyBuffer);
    ClusterDispose(m_retireQueue, *m_device, entry.indicesBuffer, &rhi::Device::DestroyBuffer);
    entry.offsetsSize = 0;
    entry.indicesSize = 0;

    rhi::BufferDesc desc;
    desc.usage = rhi::BufferUsage::Storage;
    desc.memory = rhi::MemoryLocation::GpuOnly;
    desc.size = offsetsBytes;
    desc.label = u8"cluster.offsets";
    bool ok = m_device->CreateBuffer(desc, entry.offsetsBuffer) == rhi::kStatusOk && entry.offsetsBuffer != nullptr;
    if (!ok)
        entry.offsetsBuffer = nullptr;
    desc.size = uint64_t(clusterCount) * kIndexBytes;
    desc.label = u8"cluster.indices";
    if (m_device->CreateBuffer(desc, entry.indicesBuffer) != rhi::kStatusOk || entry.indicesBuffer == nullptr)
    {
        entry.indicesBuffer = nullptr;
        ok = false;
    }

    // Raised even when a creation failed, since the old buffers are gone either way. DeclareBuild
    // passes the number on in the binding.
    ++entry.generation;
    // The group refers to the buffers just replaced, so it has to go with them.
    ClusterDispose(m_retireQueue, *m_device, entry.bindGroup, &rhi::Device::DestroyBindGroup);
    entry.builtFromOffsets = nullptr;
    if (!ok)
        return false;
    entry.offsetsSize = offsetsBytes;
    entry.indicesSize = desc.size;
    return true;
}

// Reuses the slot's group while both rings and the offsets buffer are the ones it was built from.
// The indices buffer needs no test of its own, because EnsureBuffers replaces it together with the
// offsets and drops the group.
bool ClusterSystem::EnsureBindGroup(uint32_t slot, rhi::Buffer* offsets, rhi::Buffer* indices)
{
    if (slot >= kSlots)
        return false;
    Slot& entry = m_slots[slot];
    if (entry.bindGroup != nullptr && entry.paramsGeneration == m_params.Generation() &&
        entry.lightsGeneration == m_lightRing.Generation() && entry.builtFromOffsets == offsets)
        return true;
    // The slot comes round again only after its frame slot's fence: nothing reads the old group.
    if (entry.bindGroup != nullptr)
        m_device->DestroyBindGroup(entry.bindGroup);
    entry.bindGroup = nullptr;
    entry.builtFromOffsets = nullptr;
    if (m_params.Buffer() == nullptr || m_lightRing.Buffer() == nullptr || offsets == nullptr || indices == nullptr)
        return false;
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::BufferEntry(m_params.Buffer(), 0, sizeof(ClusterParams)),
        rhi::BindGroupEntry::BufferEntry(m_lightRing.Buffer(), 0, m_lightRing.ByteCapacity()),
        rhi::BindGroupEntry::BufferEntry(offsets, 0, entry.offsetsSize),
        rhi::BindGroupEntry::BufferEntry(indices, 0, entry.indicesSize),
    };
    rhi::BindGroupDesc desc;
    desc.layout = m_layout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(entries, 4);
    desc.label = u8"cluster.group";
    if (m_device->CreateBindGroup(desc, entry.bindGroup) != rhi::kStatusOk || entry.bindGroup == nullptr)
    {
        entry.bindGroup = nullptr;
        return false;
    }
    entry.paramsGeneration = m_params.Generation();
    entry.lightsGeneration = m_lightRing.Generation();
    entry.builtFromOffsets = offsets;
    return true;
}

// Destroys directly, without the retire queue or a wait, so the GPU must be done with these
// objects. Bind groups go before the buffers they refer to, and the pipeline before its layouts.
// Everything is null afterwards, so the destructor's second call finds nothing to destroy.
void ClusterSystem::Shutdown()
{
    for (Slot& entry : m_slots)
    {
        if (entry.bindGroup != nullptr)
            m_device->DestroyBindGroup(entry.bindGroup);
        if (entry.offsetsBuffer != nullptr)
            m_device->DestroyBuffer(entry.offsetsBuffer);
        if (entry.indicesBuffer != nullptr)
            m_device->DestroyBuffer(entry.indicesBuffer);
        entry = Slot{};
    }
    if (m_pipeline != nullptr)
        m_device->DestroyComputePipeline(m_pipeline);
    if (m_pipelineLayout != nullptr)
        m_device->DestroyPipelineLayout(m_pipelineLayout);
    if (m_layout != nullptr)
        m_device->DestroyBindGroupLayout(m_layout);
    m_pipeline = nullptr;
    m_pipelineLayout = nullptr;
    m_layout = nullptr;
    m_frameReady = 0;
}

} // namespace foundation::render
