// RenderGraphResource: one entry of the graph's resource table, a texture or a buffer that is
// transient (created by the graph for one frame), imported (the caller's, for one frame, with its
// start and required final states) or persistent (the caller's, kept across frames with its
// tracked state).
//
// The graph owns its resources (allocated from its allocator) and a resource owns its
// PersistentResource. GPU objects of transients are created through AllocateTexture/AllocateBuffer
// and belong to the resource until they go back to the transient pool or are destroyed; imported
// and persistent objects stay the caller's.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderGraph/Descriptors.h"
#include "Foundation/RenderGraph/PersistentResource.h"

#include <cstdint>

namespace foundation::rendergraph {

// The label of the depth-only views the graph makes for depth-stencil transients.
inline constexpr char8_t kDepthOnlyViewLabel[] = u8"RGDepthOnlyView";

class RenderGraphResource
{
public:
    RenderGraphResource(core::StringView resourceName, RGResourceType resourceType, RGResourceLifetime resourceLifetime,
                        core::IAllocator& allocator = core::DefaultAllocator());
    ~RenderGraphResource();
    RenderGraphResource(const RenderGraphResource&) = delete;
    RenderGraphResource& operator=(const RenderGraphResource&) = delete;

    // Forgets the reference count and the pass indices of the last compile.
    void ResetTracking() noexcept;

    // The texture's own counts when there is a texture; 1 for a buffer, else the record's.
    uint32_t TotalMipLevels() const noexcept;
    uint32_t TotalArrayLayers() const noexcept;

    // Creates the texture (record usage plus attachment and sampled usage), its mip 0 / layer 0
    // view and, for depth-stencil formats, a depth-only view. 0, or 1 with nothing kept.
    int AllocateTexture(rhi::Device& device);
    // Creates a GPU-only buffer from the record. 0, or 1.
    int AllocateBuffer(rhi::Device& device);
    // Destroys a transient's GPU objects at once (depth-only view, view, texture, buffer); other
    // lifetimes are left alone.
    void ReleaseTransient(rhi::Device& device);

    // Takes ownership of a record made from the same allocator as the resource (or adopts null).
    void SetPersistent(PersistentResource* record) noexcept;

    core::String name;
    RGResourceType type;
    RGResourceLifetime lifetime;
    // The graph gives each occupant of a slot a new generation, so that a handle kept from an
    // earlier occupant no longer resolves through the checked lookups.
    uint32_t generation = 1;
    uint32_t refCount = 0;
    int32_t lastWriter = -1;
    int32_t lastReader = -1;
    int32_t firstUse = -1;
    int32_t lastUse = -1;
    RGTextureDesc textureDesc;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = nullptr;
    rhi::TextureView* depthOnlyView = nullptr;
    // Identity of the GPU texture behind the resource; changes whenever it gets another texture and
    // is never repeated in the process, across graphs too.
    uint64_t textureGeneration = 0;
    RGBufferDesc bufferDesc;
    rhi::Buffer* buffer = nullptr;
    // Before the frame is recorded: the state it starts in; after: the state it was left in.
    ResourceState initialState = ResourceState::Undefined;
    core::Optional<ResourceState> finalState;
    bool readableAfterWrite = false;
    PersistentResource* persistent = nullptr;

private:
    core::IAllocator* m_allocator;
};

// Depth formats from Depth16Unorm to Depth32FloatStencil8.
bool IsDepthFormat(rhi::TextureFormat format) noexcept;
// The two depth formats with stencil, which get a depth-only view besides the full one.
bool HasDepthOnlyView(rhi::TextureFormat format) noexcept;
// A view of the whole texture's depth aspect, labelled kDepthOnlyViewLabel; null on failure.
rhi::TextureView* CreateDepthOnlyView(rhi::Device& device, rhi::Texture* texture);

} // namespace foundation::rendergraph
