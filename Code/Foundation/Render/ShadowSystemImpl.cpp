// The shadow system's textures per frame slot and the fitting of the sun's cascades.
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Resources.h"

#include <cmath>
#include <cstring>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// At 2048 x 2048 texels of 4 bytes, two layers come to 32 MiB for each frame slot that uses the
// atlas.
constexpr uint32_t kAtlasLayers = 2;

// The view covers every layer, so a single view reaches all cascades or both atlas layers. Failure
// is reported as null.
rhi::TextureView* MakeShadowView(rhi::Device& device, rhi::Texture* texture, uint32_t layers, const char8_t* label)
{
    rhi::TextureViewDesc desc;
    desc.format = rhi::TextureFormat::Depth32Float;
    desc.dimension = rhi::TextureViewDimension::D2Array;
    desc.baseMipLevel = 0;
    desc.mipLevelCount = 1;
    desc.baseArrayLayer = 0;
    desc.arrayLayerCount = layers;
    desc.aspect = rhi::TextureAspect::DepthOnly;
    desc.label = label;
    rhi::TextureView* view = nullptr;
    if (device.CreateTextureView(texture, desc, view) != rhi::kStatusOk)
        return nullptr;
    return view;
}

// A depth array that is both rendered into and sampled, with its target and sample views. False
// leaves all three null, having destroyed what was made.
bool MakeShadowArray(rhi::Device& device, uint32_t size, uint32_t layers, const char8_t* label, rhi::Texture*& texture,
                     rhi::TextureView*& targetView, rhi::TextureView*& sampleView,
                     rhi::TextureUsage extraUsage = rhi::TextureUsage::None)
{
    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = rhi::TextureFormat::Depth32Float;
    desc.width = size;
    desc.height = size;
    desc.depth = 1;
    desc.arrayLayers = layers;
    desc.mipLevels = 1;
    desc.sampleCount = 1;
    // Only the atlas passes an extra usage, CopyDst, because its static tiles are cleared by
    // buffer copies.
    desc.usage = rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled | extraUsage;
    desc.label = label;
    texture = nullptr;
    targetView = nullptr;
    sampleView = nullptr;
    if (device.CreateTexture(desc, texture) != rhi::kStatusOk || texture == nullptr)
    {
        texture = nullptr;
        return false;
    }
    targetView = MakeShadowView(device, texture, layers, label);
    // The sample view is attempted only once the target view exists, so a null sampleView stands
    // for either failure and one test covers both.
    sampleView = targetView != nullptr ? MakeShadowView(device, texture, layers, label) : nullptr;
    if (sampleView != nullptr)
        return true;
    // Views go before the texture they refer to.
    if (targetView != nullptr)
        device.DestroyTextureView(targetView);
    device.DestroyTexture(texture);
    texture = nullptr;
    targetView = nullptr;
    return false;
}

// Accepts any mix of null and live pointers and nulls them all, so a second call does nothing. It
// doesn't wait for the GPU; Release does that first when there is no retire queue.
void DestroyShadowArray(rhi::Device& device, rhi::Texture*& texture, rhi::TextureView*& targetView,
                        rhi::TextureView*& sampleView)
{
    if (sampleView != nullptr)
        device.DestroyTextureView(sampleView);
    if (targetView != nullptr)
        device.DestroyTextureView(targetView);
    if (texture != nullptr)
        device.DestroyTexture(texture);
    texture = nullptr;
    targetView = nullptr;
    sampleView = nullptr;
}

} // namespace

// The lower bound of 1 also keeps SlotOf from taking a remainder by zero. A request for 12 gives 8
// slots.
ShadowSystem::ShadowSystem(rhi::Device& device, uint32_t framesInFlight)
    : m_device(device),
      // The per-slot arrays hold eight entries; more frames in flight would index past them.
      m_framesInFlight(framesInFlight == 0 ? 1 : (framesInFlight > kMaxFramesInFlight ? kMaxFramesInFlight
                                                                                      : framesInFlight))
{
}

ShadowSystem::~ShadowSystem()
{
    Shutdown();
}

// The pointers are references into the slot arrays, so nulling them empties the slot and lets the
// caller create a replacement straight away.
void ShadowSystem::Release(rhi::Texture*& texture, rhi::TextureView*& targetView, rhi::TextureView*& sampleView)
{
    if (texture == nullptr && targetView == nullptr && sampleView == nullptr)
        return;
    if (m_retireQueue != nullptr)
    {
        m_retireQueue->Retire(sampleView);
        m_retireQueue->Retire(targetView);
        m_retireQueue->Retire(texture);
        texture = nullptr;
        targetView = nullptr;
        sampleView = nullptr;
        return;
    }
    // Without a queue, frames still in flight may be reading the texture, so destruction has to
    // wait for the device. This stalls, but only when a texture is replaced.
    m_device.WaitIdle();
    DestroyShadowArray(m_device, texture, targetView, sampleView);
}

rhi::TextureView* ShadowSystem::PrepareFrame(uint32_t frameIndex, uint32_t viewCount)
{
    const uint32_t slot = SlotOf(frameIndex);
    // No views still gives 4 layers, three views give 12, and six views are capped at four and
    // give 16.
    const uint32_t views = viewCount == 0 ? 1 : (viewCount < kCascadeViews ? viewCount : kCascadeViews);
    if (!EnsureTexture(slot, views * CascadeCount()))
        return nullptr;
    return m_cascadeSampleView[slot];
}

// A slot's texture only grows: one with 16 layers serves a later request for 4 unchanged. Growing
// replaces the whole array, so its old depth contents are not carried over.
bool ShadowSystem::EnsureTexture(uint32_t slot, uint32_t layers)
{
    if (slot >= kMaxFramesInFlight)
        return false;
    if (m_cascadeTexture[slot] != nullptr && m_cascadeLayers[slot] >= layers)
        return true;
    Release(m_cascadeTexture[slot], m_cascadeTargetView[slot], m_cascadeSampleView[slot]);
    // Cleared before the attempt so that a failed creation leaves a consistent empty slot, and the
    // next call tries again.
    m_cascadeLayers[slot] = 0;
    if (!MakeShadowArray(m_device, Resolution(), layers, u8"shadow.cascades", m_cascadeTexture[slot],
                         m_cascadeTargetView[slot], m_cascadeSampleView[slot]))
        return false;
    m_cascadeLayers[slot] = layers;
    // The new texture has no contents or layout yet; keeping the old one's state would give the
    // next import a wrong starting state.
    m_cascadeState[slot] = rhi::ResourceState::Undefined;
    // One counter serves all slots and both kinds of texture, so growth in a single slot is seen
    // as a change by every renderer comparing generations.
    ++m_generation;
    return true;
}

rhi::TextureView* ShadowSystem::SampleView(uint32_t frameIndex) const noexcept
{
    return m_cascadeSampleView[SlotOf(frameIndex)];
}

rg::RGHandle ShadowSystem::ImportTarget(rg::RenderGraph& graph, uint32_t frameIndex)
{
    const uint32_t slot = SlotOf(frameIndex);
    if (m_cascadeTexture[slot] == nullptr)
        return rg::RGHandle{};
    const rg::RGHandle handle =
        graph.ImportTarget(u8"shadow.map", m_cascadeTexture[slot], m_cascadeTargetView[slot],
                           m_cascadeSampleView[slot], rhi::ResourceState::DepthRead, m_cascadeState[slot]);
    // Recorded at import, before the graph has run, as the state this texture starts from next
    // time its slot comes round. It relies on the graph honouring the final state requested above.
    m_cascadeState[slot] = rhi::ResourceState::DepthRead;
    return handle;
}

rhi::TextureView* ShadowSystem::PrepareAtlas(uint32_t frameIndex)
{
    const uint32_t slot = SlotOf(frameIndex);
    return EnsureAtlas(slot) ? m_atlasSampleView[slot] : nullptr;
}

// The atlas has a fixed size, so an existing one is always enough and nothing is ever released
// here.
bool ShadowSystem::EnsureAtlas(uint32_t slot)
{
    if (slot >= kMaxFramesInFlight)
        return false;
    if (m_atlasTexture[slot] != nullptr)
        return true;
    if (!MakeShadowArray(m_device, AtlasResolution(), kAtlasLayers, u8"shadow.atlas", m_atlasTexture[slot],
                         m_atlasTargetView[slot], m_atlasSampleView[slot], rhi::TextureUsage::CopyDst))
        return false;
    m_atlasState[slot] = rhi::ResourceState::Undefined;
    ++m_generation;
    return true;
}

rg::RGHandle ShadowSystem::ImportAtlas(rg::RenderGraph& graph, uint32_t frameIndex)
{
    const uint32_t slot = SlotOf(frameIndex);
    if (m_atlasTexture[slot] == nullptr)
        return rg::RGHandle{};
    const rg::RGHandle handle =
        graph.ImportTarget(u8"shadow.atlas", m_atlasTexture[slot], m_atlasTargetView[slot], m_atlasSampleView[slot],
                           rhi::ResourceState::DepthRead, m_atlasState[slot]);
    m_atlasState[slot] = rhi::ResourceState::DepthRead;
    return handle;
}

// One buffer is shared by all frame slots, because its contents don't change once written.
rhi::Buffer* ShadowSystem::TileClearBuffer()
{
    if (m_tileClear != nullptr)
        return m_tileClear;
    rhi::BufferDesc desc;
    // 512 x 512 x 4 is 1,048,576 bytes, with tightly packed rows of 2048 bytes.
    desc.size = uint64_t(AtlasTileResolution()) * AtlasTileResolution() * 4;
    desc.usage = rhi::BufferUsage::CopySrc;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = u8"shadow.tileClear";
    rhi::Buffer* buffer = nullptr;
    if (m_device.CreateBuffer(desc, buffer) != rhi::kStatusOk || buffer == nullptr)
        return nullptr;
    void* mapped = buffer->Map();
    if (mapped == nullptr)
    {
        m_device.DestroyBuffer(buffer);
        return nullptr;
    }
    // 0.0 is the far value of reversed depth: an empty tile.
    std::memset(mapped, 0, desc.size);
    buffer->Unmap();
    // Stored only after the zeros are written, so a failed map leaves the member null and a later
    // call starts over.
    m_tileClear = buffer;
    return m_tileClear;
}

// Walks all eight slots rather than just those in use; unused ones hold nulls and are skipped. The
// GPU must have finished with these textures, as nothing here waits.
void ShadowSystem::Shutdown()
{
    if (m_tileClear != nullptr)
        m_device.DestroyBuffer(m_tileClear);
    m_tileClear = nullptr;
    for (uint32_t slot = 0; slot < kMaxFramesInFlight; ++slot)
    {
        DestroyShadowArray(m_device, m_cascadeTexture[slot], m_cascadeTargetView[slot], m_cascadeSampleView[slot]);
        DestroyShadowArray(m_device, m_atlasTexture[slot], m_atlasTargetView[slot], m_atlasSampleView[slot]);
        m_cascadeLayers[slot] = 0;
    }
}

namespace {

// Multiplies the point as a row vector, with translation in row 3, then divides by w. With an
// inverse view-projection this takes a clip-space corner back to world space.
core::Float3 TransformCorner(const core::Float4x4& m, float x, float y, float z) noexcept
{
    const float ox = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    const float oy = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    const float oz = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
    const float ow = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    // A w close to zero would blow the result up, so the division is skipped in that case.
    const float w = std::fabs(ow) > 1e-6f ? ow : 1.0f;
    return {ox / w, oy / w, oz / w};
}

} // namespace

// Depends only on its arguments and keeps no state between frames; steadiness from frame to frame
// comes from rounding the radius and snapping the matrix below.
CascadeSet ComputeCascades(const ViewCamera& camera, core::Float3 lightDirection, float shadowDistance,
                           uint32_t resolution, float splitLambda)
{
    CascadeSet set;
    set.valid = 1;
    const float nearZ = 0.1f;
    // The floor keeps the range at least 1.0 long, so the four splits stay distinct and the ratio
    // under the power stays above 1.
    const float farZ = shadowDistance > 1.1f ? shadowDistance : 1.1f;
    float splits[5] = {nearZ, 0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 1; i <= 4; ++i)
    {
        const float t = float(i) / 4.0f;
        // With a distance of 100 and lambda 0.5, the halfway split blends 3.16 (logarithmic) with
        // 50.05 (even) into about 26.6; the four far splits are about 12.8, 26.6, 46.4 and 100.
        splits[i] = splitLambda * nearZ * std::pow(farZ / nearZ, t) + (1.0f - splitLambda) * (nearZ + (farZ - nearZ) * t);
    }
    for (uint32_t k = 0; k < 4; ++k)
        set.splitFar[k] = splits[k + 1];

    // Under reversed depth the near plane is z = 1: four edges from the near to the far corners.
    const core::Float4x4 inverse = core::Inverse(camera.ViewProjection());
    core::Float3 nearCorners[4];
    core::Float3 farCorners[4];
    const float xy[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (uint32_t c = 0; c < 4; ++c)
    {
        // Near and far corners share an index, so subtracting them gives one edge of the frustum.
        nearCorners[c] = TransformCorner(inverse, xy[c][0], xy[c][1], 1.0f);
        farCorners[c] = TransformCorner(inverse, xy[c][0], xy[c][1], 0.0f);
    }
    const float span = (camera.far > farZ ? camera.far : farZ) - 0.1f;
    const float invResolution = resolution > 0 ? 1.0f / float(resolution) : 0.0f;

    const float lengthSquared = core::LengthSquared(lightDirection);
    const core::Float3 light =
        lengthSquared > 1e-12f ? lightDirection * (1.0f / std::sqrt(lengthSquared)) : core::Float3{0.0f, 0.0f, 0.0f};
    // Looking straight down (or up) the usual up axis is parallel to the light.
    const core::Float3 up = std::fabs(light.y) > 0.95f ? core::Float3{0.0f, 0.0f, 1.0f} : core::Float3{0.0f, 1.0f, 0.0f};

    for (uint32_t k = 0; k < 4; ++k)
    {
        // Turns split distances into fractions along the edges, taking 0.1 as the near distance:
        // with a span of 1000, a split at 50.1 gives 0.05.
        const float t0 = (splits[k] - 0.1f) / span;
        const float t1 = (splits[k + 1] - 0.1f) / span;
        core::Float3 corners[8];
        for (uint32_t c = 0; c < 4; ++c)
        {
            const core::Float3 edge = farCorners[c] - nearCorners[c];
            corners[c] = nearCorners[c] + edge * t0;
            // The far corners of this slice are the near corners of the next, so consecutive
            // slices meet without a gap.
            corners[c + 4] = nearCorners[c] + edge * t1;
        }
        core::Float3 centre{0.0f, 0.0f, 0.0f};
        for (const core::Float3& corner : corners)
            centre = centre + corner;
        centre = centre * (1.0f / 8.0f);
        // The distance from the average of the corners to the farthest one gives a sphere that
        // holds all eight, whichever way the light points.
        float radius = 0.0f;
        for (const core::Float3& corner : corners)
        {
            const float d = core::Length(corner - centre);
            radius = d > radius ? d : radius;
        }
        // Whole sixteenths keep the cascade's size, and so its texel size, steady as the camera turns.
        radius = std::ceil(radius * 16.0f) / 16.0f;
        // A radius of 10.03 was rounded up to 10.0625, so at 1024 texels each covers about 0.0197
        // world units. A resolution of 0 gives 0.
        set.texelWorldSize[k] = 2.0f * radius * invResolution;

        // The eye sits three radii back towards the light and the depth range is six radii, so the
        // sphere fills depths 2r to 4r. The space in front of it takes in casters outside the
        // slice that still throw shadows into it.
        const core::Float4x4 view = core::Float4x4::LookAtRH(centre - light * (3.0f * radius), centre, up);
        const core::Float4x4 projection =
            core::Float4x4::OrthographicRH(2.0f * radius, 2.0f * radius, 0.0f, 6.0f * radius);
        core::Float4x4 viewProj = view * projection;
        // Snapping the world origin's image to whole texels keeps edges from crawling as the camera moves.
        if (resolution > 0)
        {
            // Clip space runs from -1 to 1, so one unit is half the resolution in texels. At 1024,
            // an offset of 0.3012 is 154.21 texels and is moved to 154, or 0.3008. The shift is at
            // most half a texel, and adding it to the translation row is enough because an
            // orthographic w stays 1.
            const float half = float(resolution) / 2.0f;
            const float vx = viewProj.m[3][0] * half;
            const float vy = viewProj.m[3][1] * half;
            viewProj.m[3][0] += (std::floor(vx + 0.5f) - vx) / half;
            viewProj.m[3][1] += (std::floor(vy + 0.5f) - vy) / half;
        }
        set.viewProj[k] = viewProj;
    }
    return set;
}

} // namespace foundation::render
