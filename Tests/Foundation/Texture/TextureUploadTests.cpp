// An expanded three-channel image goes to a real device (the software device in CI) and comes
// back texel for texel.

#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/Texture/Data.h"
#include "Foundation/Texture/FormatUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

namespace image = foundation::image;
namespace texture = foundation::texture;

// Sends a small RGB image through expansion, upload to a device texture and a copy back to a
// mappable buffer, then compares bytes. The fixture base supplies the device; the test creates and
// destroys the remaining GPU objects itself. Order matters: the upload batch is submitted before
// the copy commands, and the queue is drained before the buffer is mapped. The expected texels are
// rebuilt from the RGB source, so a mistake in the expansion cannot hide behind its own output.
class TextureUpload : public testing_support::VulkanTest
{
};

TEST_F(TextureUpload, ExpandedRgbImageReadsBackAsTheExpansion)
{
    // An odd width, so a three-byte row pitch would not line up with four-byte texels.
    constexpr uint32_t kWidth = 5;
    constexpr uint32_t kHeight = 3;
    std::vector<uint8_t> rgb(kWidth * kHeight * 3);
    // The 45 values are all different after wrapping to a byte, and none is 255, so a shifted
    // texel or an alpha in the wrong place shows up.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7 + 1);
    const image::Image source(kWidth, kHeight, image::PixelFormat::RGB8, Span<const uint8_t>(rgb.data(), rgb.size()));
    EXPECT_EQ(texture::TextureData::FromImage(source, image::ImageColorSpace::Linear).size, 0u);

    // Owns the bytes that the record below points at, so it has to stay alive and unchanged
    // through the upload.
    core::Array<uint8_t> expanded;
    ASSERT_EQ(texture::TextureFormatUtils::ExpandToFourChannels(source, expanded), core::ErrorCode::Ok);
    const texture::TextureData data = texture::TextureData::Create2D(
        expanded.Data(), expanded.Size(), kWidth, kHeight,
        texture::TextureFormatUtils::Convert(image::PixelFormat::RGB8, image::ImageColorSpace::Linear));
    ASSERT_EQ(data.format, TextureFormat::RGBA8Unorm);
    // Create2D stores the size it is given, so it is checked here: 5 x 3 x 4 = 60 bytes.
    ASSERT_EQ(data.size, data.CalculateMipSize(0));

    TextureDesc desc;
    desc.format = data.format;
    desc.width = data.width;
    desc.height = data.height;
    // CopyDst serves the upload, CopySrc the read-back, and Sampled the ShaderRead state named in
    // the transition below.
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc;
    Texture* gpuTexture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, gpuTexture), kStatusOk);
    BufferDesc readDesc;
    readDesc.size = data.size;
    readDesc.usage = BufferUsage::CopyDst;
    readDesc.memory = MemoryLocation::GpuToCpu;
    Buffer* readBack = nullptr;
    ASSERT_EQ(device->CreateBuffer(readDesc, readBack), kStatusOk);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);

    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout layout;
    // Rows are tightly packed at 5 x 4 = 20 bytes, matching the expanded array.
    layout.bytesPerRow = data.width * texture::TextureData::GetBytesPerPixel(data.format);
    layout.rowsPerImage = data.height;
    batch->WriteTexture(gpuTexture, Span<const uint8_t>(data.data, data.size), layout, {data.width, data.height, 1}, 0,
                        0);
    EXPECT_EQ(batch->Submit(), kStatusOk);

    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    // Names ShaderRead as the old state, so it relies on the batch leaving the texture there.
    encoder->TransitionTexture(gpuTexture, ResourceState::ShaderRead, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = data.width;
    region.height = data.height;
    region.depth = 1;
    encoder->CopyTextureToBuffer(gpuTexture, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_NE(commands, nullptr);
    CommandBuffer* const list[] = {commands};
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1)), kStatusOk);
    // The copy has to finish before the CPU reads the buffer and before the objects are destroyed.
    queue->WaitIdle();

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    // Copied out while the mapping is still valid; the pointer must not be used after Unmap.
    const std::vector<uint8_t> texels(bytes, bytes + data.size);
    readBack->Unmap();
    std::vector<uint8_t> expected;
    // The first three source bytes, 1, 8 and 15, become 1, 8, 15, 255.
    for (size_t i = 0; i < rgb.size(); i += 3)
        expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(texels, expected);
    EXPECT_EQ(std::memcmp(texels.data(), expanded.Data(), texels.size()), 0);

    queue->DestroyTransferBatch(batch);
    // The encoder came from the pool, so it goes back before the pool is destroyed.
    pool->DestroyEncoder(encoder);
    device->DestroyCommandPool(pool);
    device->DestroyBuffer(readBack);
    device->DestroyTexture(gpuTexture);
}

} // namespace
} // namespace foundation::rhi::vulkan
