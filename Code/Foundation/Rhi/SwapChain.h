// Surfaces and swap chains.
//
// A surface is made by Backend::CreateSurface for a native window and destroyed by
// Device::DestroySurface. A swap chain is made by Device::CreateSwapChain and owns its images: the
// texture and view of the acquired image belong to it. A frame acquires exactly once, renders to
// the current texture and presents exactly once. Main thread only.
#pragma once

#include "Foundation/Rhi/Resources.h"

#include <cstdint>

namespace foundation::rhi {

class Surface
{
public:
    virtual ~Surface() = default;
};

class SwapChain
{
public:
    virtual ~SwapChain() = default;

    virtual TextureFormat Format() const = 0;
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    virtual uint32_t BufferCount() const = 0;
    virtual uint32_t CurrentImageIndex() const = 0;
    // 0 when an image was acquired; non-zero when none can be delivered now (e.g. out of date).
    virtual int AcquireNextImage() = 0;
    virtual Texture* CurrentTexture() = 0;
    virtual TextureView* CurrentTextureView() = 0;
    // 0 presented; non-zero when presentation failed or the swap chain is out of date or suboptimal.
    virtual int Present(Queue* queue) = 0;
    // Recreates the images at the new size with the same format and count.
    virtual int Resize(uint32_t width, uint32_t height) = 0;
};

} // namespace foundation::rhi
