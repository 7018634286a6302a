/*
 * Wraps a single texture or buffer transition in a one-element barrier group and records it
 * through the virtual Barrier, so an encoder's override of Barrier handles these calls too.
 */
#include "Foundation/Rhi/Commands.h"

namespace foundation::rhi {

void CommandEncoder::TransitionTexture(Texture* texture, ResourceState before, ResourceState after)
{
    TextureBarrier barrier;
    barrier.texture = texture;
    barrier.before = before;
    barrier.after = after;
    BarrierGroup group;
    // The span points at the local barrier, so it is valid only until this function returns.
    group.textures = Span<const TextureBarrier>(&barrier, 1);
    Barrier(group);
}

void CommandEncoder::TransitionBuffer(Buffer* buffer, ResourceState before, ResourceState after)
{
    BufferBarrier barrier;
    barrier.buffer = buffer;
    barrier.before = before;
    barrier.after = after;
    BarrierGroup group;
    group.buffers = Span<const BufferBarrier>(&barrier, 1);
    Barrier(group);
}

} // namespace foundation::rhi
