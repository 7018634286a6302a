/*
 * Fills the two texture slots and moves the index that picks the current one; no GPU object is
 * created or freed here.
 */
#include "Foundation/RenderGraph/PersistentResource.h"

namespace foundation::rendergraph {

PersistentResource::PersistentResource(rhi::Texture* texture, rhi::TextureView* view, core::IAllocator& allocator)
    : savedStates(allocator)
{
    textures[0] = texture;
    views[0] = view;
}

PersistentResource::PersistentResource(rhi::Texture* textureA, rhi::Texture* textureB, rhi::TextureView* viewA,
                                       rhi::TextureView* viewB, core::IAllocator& allocator)
    : savedStates(allocator), pingPong(true)
{
    textures[0] = textureA;
    textures[1] = textureB;
    views[0] = viewA;
    views[1] = viewB;
}

void PersistentResource::Swap() noexcept
{
    // A single texture must stay at index 0, since its slot 1 is null.
    if (pingPong)
        currentIndex = (currentIndex + 1) % 2;
}

void PersistentResource::UpdateTexture(rhi::Texture* texture, rhi::TextureView* view) noexcept
{
    // Of a pair, only the current slot changes; the previous entry stays.
    textures[currentIndex] = texture;
    views[currentIndex] = view;
}

} // namespace foundation::rendergraph
