#pragma once

// ShadowSystem: the GPU textures of shadows, one set per frame slot. The cascade texture array
// holds four orthographic depth maps of the sun per view (layer view x 4 + k, views 0 to 3) and
// grows with the number of views; the local shadow atlas (two layers of 4 by 4 tiles: dynamic and
// static lights) is made once, and also takes copies so single static tiles can be cleared. Every (re)creation bumps the generation renderers rebuild their
// bind groups by. ComputeCascades fits the four cascades of a view around slices of its frustum.
//
// Owned by scene rendering and borrowed by RenderFrame. Render thread only. Replaced textures go
// through the retire queue when one is set (else the device is waited idle first); Shutdown
// destroys everything at once.

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/RenderApi/Bindings.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class Buffer;
class Device;
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace foundation::render {

class GpuRetireQueue;

class ShadowSystem
{
public:
    static constexpr uint32_t kMaxFramesInFlight = 8;
    static constexpr uint32_t kCascadeViews = 4;

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    ShadowSystem(rhi::Device& device, uint32_t framesInFlight);
    ~ShadowSystem();
    ShadowSystem(const ShadowSystem&) = delete;
    ShadowSystem& operator=(const ShadowSystem&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // Textures are made on first use: nothing to do, always 0.
    int32_t Initialize() { return 0; }

    // The slot's cascade sample view with layers for min(viewCount, 4) views (one view when
    // viewCount is 0); null when the texture cannot be made.
    rhi::TextureView* PrepareFrame(uint32_t frameIndex, uint32_t viewCount);
    bool EnsureTexture(uint32_t slot, uint32_t layers);
    rhi::TextureView* SampleView(uint32_t frameIndex) const noexcept;
    // "shadow.map", left in DepthRead; invalid when the slot has no texture.
    rendergraph::RGHandle ImportTarget(rendergraph::RenderGraph& graph, uint32_t frameIndex);

    rhi::TextureView* PrepareAtlas(uint32_t frameIndex);
    bool EnsureAtlas(uint32_t slot);
    // "shadow.atlas", left in DepthRead; invalid when the slot has no atlas.
    rendergraph::RGHandle ImportAtlas(rendergraph::RenderGraph& graph, uint32_t frameIndex);

    // A host-written buffer of zeros covering one atlas tile (32-bit depth texels), copied over
    // the static tiles that are redrawn; made on first use, null when it cannot be made.
    rhi::Buffer* TileClearBuffer();

    // Idempotent; destroys every texture and view directly through the device.
    void Shutdown();

    rhi::TextureFormat Format() const noexcept { return rhi::TextureFormat::Depth32Float; }
    uint32_t Resolution() const noexcept { return 1024; }
    uint32_t CascadeCount() const noexcept { return 4; }
    uint32_t AtlasResolution() const noexcept { return 2048; }
    uint32_t AtlasTileResolution() const noexcept { return 512; }
    uint32_t AtlasTileCapacity() const noexcept { return 16; }
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    uint64_t Generation() const noexcept { return m_generation; }
    // Layers of the slot's cascade texture (0 without one).
    uint32_t CascadeLayers(uint32_t slot) const noexcept { return slot < kMaxFramesInFlight ? m_cascadeLayers[slot] : 0; }

private:
    uint32_t SlotOf(uint32_t frameIndex) const noexcept { return frameIndex % m_framesInFlight; }
    // To the retire queue, or destroyed once the device went idle; nulls both pointers.
    void Release(rhi::Texture*& texture, rhi::TextureView*& targetView, rhi::TextureView*& sampleView);

    rhi::Device& m_device;
    GpuRetireQueue* m_retireQueue = nullptr;
    uint32_t m_framesInFlight;
    uint64_t m_generation = 0;

    rhi::Texture* m_cascadeTexture[kMaxFramesInFlight] = {};
    rhi::TextureView* m_cascadeTargetView[kMaxFramesInFlight] = {};
    rhi::TextureView* m_cascadeSampleView[kMaxFramesInFlight] = {};
    uint32_t m_cascadeLayers[kMaxFramesInFlight] = {};
    rhi::ResourceState m_cascadeState[kMaxFramesInFlight] = {};

    rhi::Texture* m_atlasTexture[kMaxFramesInFlight] = {};
    rhi::TextureView* m_atlasTargetView[kMaxFramesInFlight] = {};
    rhi::TextureView* m_atlasSampleView[kMaxFramesInFlight] = {};
    rhi::ResourceState m_atlasState[kMaxFramesInFlight] = {};
    rhi::Buffer* m_tileClear = nullptr;
};

// The four cascades of the sun for a view: splits between 0.1 and max(shadowDistance, 1.1)
// blended between even (lambda 0) and logarithmic (lambda 1), each fitted as a bounding sphere of
// its frustum slice with its light matrix snapped to whole shadow texels.
CascadeSet ComputeCascades(const ViewCamera& camera, core::Float3 lightDirection, float shadowDistance,
                           uint32_t resolution, float splitLambda);

} // namespace foundation::render
