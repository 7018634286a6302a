/*
 * Looks up a command's texture with its index checked against the list, and empties or pre-sizes
 * the batch's arrays.
 */
#include "Foundation/Vg/VGBatch.h"

namespace foundation::vg {

static_assert(sizeof(VGVertex) == 36, "the renderer copies nine packed floats");

const image::ImageData* VGBatch::GetTextureForCommand(uint64_t index) const
{
    const int32_t texture = commands[index].textureIndex;
    if (texture < 0 || uint64_t(texture) >= textures.Size())
        return nullptr;
    return textures[uint64_t(texture)];
}

void VGBatch::Clear() noexcept
{
    vertices.Clear();
    indices.Clear();
    commands.Clear();
    textures.Clear();
    evictedTextures.Clear();
}

void VGBatch::Reserve(uint64_t vertexCount, uint64_t indexCount, uint64_t commandCount)
{
    // The two texture lists are not pre-sized; they grow as images are appended to them.
    vertices.Reserve(vertexCount);
    indices.Reserve(indexCount);
    commands.Reserve(commandCount);
}

} // namespace foundation::vg
