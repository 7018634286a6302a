// PersistentResource: what a persistent graph resource keeps across frames: its caller-owned
// texture (or a ping-pong pair of textures with their views) and the state the last recorded frame
// left it in, per subresource when the subresources disagreed.
//
// Owned by its RenderGraphResource and freed through the allocator the graph made it from; the
// textures and views stay the caller's.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RenderGraph/Types.h"

#include <cstdint>

namespace foundation::rendergraph {

class PersistentResource
{
public:
    // Slot 0 holds the pair; no ping-pong.
    PersistentResource(rhi::Texture* texture, rhi::TextureView* view, core::IAllocator& allocator = core::DefaultAllocator());
    // Both slots filled; ping-pong, starting at slot 0.
    PersistentResource(rhi::Texture* textureA, rhi::Texture* textureB, rhi::TextureView* viewA, rhi::TextureView* viewB,
                       core::IAllocator& allocator = core::DefaultAllocator());

    rhi::Texture* CurrentTexture() const noexcept { return textures[currentIndex]; }
    rhi::TextureView* CurrentView() const noexcept { return views[currentIndex]; }
    // The other entry of a ping-pong pair, otherwise the current one.
    rhi::Texture* PreviousTexture() const noexcept { return textures[pingPong ? 1 - currentIndex : currentIndex]; }
    rhi::TextureView* PreviousView() const noexcept { return views[pingPong ? 1 - currentIndex : currentIndex]; }
    bool IsPingPong() const noexcept { return pingPong; }
    // Alternates the current entry of a pair; nothing for a single texture.
    void Swap() noexcept;
    // Replaces the entry at the current index.
    void UpdateTexture(rhi::Texture* texture, rhi::TextureView* view) noexcept;

    bool noSavedState = true;
    ResourceState savedState = ResourceState::Undefined;
    // mip count x layer count entries (layer-major) when the saved state is not uniform, else empty.
    core::Array<ResourceState> savedStates;
    rhi::Texture* textures[2] = {};
    rhi::TextureView* views[2] = {};
    int32_t currentIndex = 0;
    bool pingPong = false;
};

} // namespace foundation::rendergraph
