// WebGPU submission on the machine's device (lavapipe in CI) through the engine's shim: the queue
// with fences signalled after real work, and the transfer batch's writes read back. Any error line
// the test did not expect fails it.
#include "Foundation/RhiWebGpu/Commands.h"
#include "Foundation/RhiWebGpu/Queue.h"
#include "Foundation/RhiWebGpu/SwapChain.h"
#include "Foundation/RhiWebGpuDawn/TestWindow.h"
#include "StandInFixtures.h"

#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// Tests here send work through a real device and compare the bytes that come back. GPU-only memory
// is not mapped: its contents are first copied into a GpuToCpu buffer, by ReadBack or by a copy
// recorded in the test, and then read on the CPU. Run carries that work, from recording and
// submitting to waiting on the fence, so a buffer can be mapped as soon as it returns. Its calls
// share one fence and one rising counter, and a test that signals the fence by another route has
// to bring the counter into step.
class WebGpuSubmissionOnTheMachine : public WebGpuOnTheMachine
{
protected:
    void SetUp() override
    {
        WebGpuOnTheMachine::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so the failure
        // has to be looked up here before the device is used.
        if (HasFatalFailure())
            return;
        queue = device->GetQueue(QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
        ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then there may be no device to give anything
        // back to.
        if (device != nullptr)
        {
            queue->DestroyTransferBatch(batch);
            device->DestroyFence(fence);
            device->DestroyCommandPool(pool);
        }
        // The base class comes after the objects above because they are destroyed through the
        // device and its queue.
        WebGpuOnTheMachine::TearDown();
        // The library lets a swap chain go only with its device: the window's connection must
        // outlive both.
        if (window.display != nullptr)
            webgpu_dawn::CloseTestWindow(window);
    }
    Buffer* MakeBuffer(uint64_t size, MemoryLocation memory = MemoryLocation::GpuOnly)
    {
        BufferDesc desc;
        desc.size = size;
        desc.memory = memory;
        // WebGPU lets a buffer mapped for reading be a copy destination and nothing else, so a
        // GpuToCpu buffer gets CopyDst alone. The others are also copy sources, which ReadBack
        // relies on.
        desc.usage = memory == MemoryLocation::GpuToCpu ? BufferUsage::CopyDst : BufferUsage::CopySrc | BufferUsage::CopyDst;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        return buffer;
    }
    // Records through `record`, submits with the next fence value and waits for it.
    template <typename Record>
    void Run(Record&& record)
    {
        CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        record(*encoder);
        CommandBuffer* commands = encoder->Finish();
        // The counter goes up before it is used, so each call signals a value the fence has not
        // been given yet. A failed ASSERT leaves Run but not the calling test.
        ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++value), kStatusOk);
        EXPECT_TRUE(fence->Wait(value, kNoTimeout));
        // The encoder goes back to the pool after the wait, when the GPU has finished with its
        // commands.
        pool->DestroyEncoder(encoder);
    }
    // The library buffer's bytes (its whole aligned size).
    std::vector<uint8_t> ReadBack(Buffer* buffer)
    {
        // WebGPU copies whole multiples of 4 bytes, so the rounded size is used: a buffer made
        // with 6 bytes comes back as 8, padding included.
        const uint64_t size = static_cast<WebGpuBuffer*>(buffer)->AlignedSize();
        Buffer* readBack = MakeBuffer(size, MemoryLocation::GpuToCpu);
        Run([&](CommandEncoder& encoder) { encoder.CopyBufferToBuffer(buffer, 0, readBack, 0, size); });
        std::vector<uint8_t> bytes = MappedBytes(readBack, size);
        device->DestroyBuffer(readBack);
        return bytes;
    }

    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    Fence* fence = nullptr;
    TransferBatch* batch = nullptr;
    // Last value Run gave the fence. It must never fall behind the fence, or the next wait would
    // return before the work is done.
    uint64_t value = 0;
    webgpu_dawn::TestWindow window;
};

TEST_F(WebGpuSubmissionOnTheMachine, BatchedBufferWritesReadBackExactlyOrAreRefused)
{
    Buffer* touching = MakeBuffer(16);
    Buffer* tail = MakeBuffer(6); // 8 bytes in the library
    Buffer* refused = MakeBuffer(16);
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[6] = {7, 8, 9, 10, 11, 12};
    // Neither 6-byte write is a multiple of 4 long, and the second starts at 6, which is not
    // aligned either. They touch, though, so together they make one valid write of 12 bytes at 0.
    batch->WriteBuffer(touching, 0, Span<const uint8_t>(a, 6));
    batch->WriteBuffer(touching, 6, Span<const uint8_t>(b, 6));
    batch->WriteBuffer(tail, 0, Span<const uint8_t>(b, 6));
    EXPECT_EQ(batch->Submit(), kStatusOk);
    // Bytes 12 to 15 were never written and read as 0, because WebGPU clears new buffers.
    EXPECT_EQ(ReadBack(touching), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}));
    EXPECT_EQ(ReadBack(tail), (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 0, 0}));

    // Bytes 2 and 3 share a 4-byte unit with bytes 0 and 1, whose contents the batch does not
    // hold, so the write cannot be widened and Submit reports a failure.
    batch->WriteBuffer(refused, 2, Span<const uint8_t>(a, 2));
    EXPECT_EQ(batch->Submit(), kStatusBackendFailure);
    EXPECT_EQ(g_log.errors, std::vector<std::string>{"[webgpu] TransferBatch: unaligned write of 2 bytes at 2 refused"});
    g_log.errors.clear();
    // All 16 bytes are still 0, so nothing of the refused write reached the buffer.
    EXPECT_EQ(ReadBack(refused), std::vector<uint8_t>(16, 0));
    device->DestroyBuffer(refused);
    device->DestroyBuffer(tail);
    device->DestroyBuffer(touching);
}

// SubmitAsync notes no submission: the fence is reached only through the work-done callback.
TEST_F(WebGpuSubmissionOnTheMachine, AnAsyncTextureUploadSignalsItsFenceAndReadsBack)
{
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = 8;
    desc.height = 8;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    // 256 bytes in all, and since 5 is odd, i * 5 + 1 gives each of them a different value modulo
    // 256. A swapped row or channel therefore cannot go unnoticed.
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 5 + 1);
    // The 32 is one row of the source, 8 texels of 4 bytes, packed without padding.
    batch->WriteTexture(texture, Span<const uint8_t>(pixels.data(), pixels.size()), TextureDataLayout{0, 32, 8},
        Extent3D{8, 8, 1}, 0, 0);
    ASSERT_EQ(batch->SubmitAsync(fence, 40), kStatusOk);
    // The finite timeout turns a callback that never arrives into a failed test instead of a hang.
    EXPECT_TRUE(fence->Wait(40, 5'000'000'000ull));
    EXPECT_EQ(fence->CompletedValue(), 40u);
    EXPECT_EQ(texture->state, ResourceState::ShaderRead);
    // The fence moved to 40 without Run. With the counter left at 0 the next Run would wait for 1,
    // which is already passed, and the copy below could be read too early.
    value = 40;

    // Texture-to-buffer copies need rows a multiple of 256 bytes apart, so each 32-byte row takes
    // up 256 bytes here.
    Buffer* readBack = MakeBuffer(8 * 256, MemoryLocation::GpuToCpu);
    BufferTextureCopyRegion region;
    region.bytesPerRow = 256;
    region.width = 8;
    region.height = 8;
    region.depth = 1;
    Run([&](CommandEncoder& encoder) { encoder.CopyTextureToBuffer(texture, readBack, region); });
    const uint8_t* mapped = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(mapped, nullptr);
    // Source rows are 32 bytes apart and copied rows 256, and the 224 bytes of padding after each
    // copied row are left out of the comparison.
    for (uint32_t row = 0; row < 8; ++row)
        EXPECT_EQ(std::memcmp(mapped + row * 256, pixels.data() + row * 32, 32), 0) << row;
    readBack->Unmap();

    // An empty submission with a fence is reached once the earlier work is done.
    ASSERT_EQ(queue->Submit({}, fence, 41), kStatusOk);
    EXPECT_TRUE(fence->Wait(41, kNoTimeout));
    queue->WaitIdle();
    device->DestroyBuffer(readBack);
    device->DestroyTexture(texture);
}

// A window of the X server (Xvfb in CI): cleared images presented, read back through the copy
// source the surface offers, and a resize.
TEST_F(WebGpuSubmissionOnTheMachine, ClearedImagesArePresentedToAWindowAndResized)
{
    ASSERT_TRUE(webgpu_dawn::OpenTestWindow(window, 64, 48)) << "this test runs under an X server (Xvfb in CI)";
    Surface* surface = nullptr;
    // An X11 window is an integer id, not a pointer, so its value is carried in the void pointer.
    ASSERT_EQ(backend->CreateSurface(reinterpret_cast<void*>(static_cast<uintptr_t>(window.window)), window.display, surface,
                  SurfacePlatform::X11),
        kStatusOk);
    SwapChainDesc desc;
    desc.width = 64;
    desc.height = 48;
    desc.format = TextureFormat::BGRA8UnormSrgb;
    desc.presentMode = PresentMode::Fifo;
    desc.bufferCount = 2;
    SwapChain* chain = nullptr;
    ASSERT_EQ(device->CreateSwapChain(surface, desc, chain), kStatusOk);
    g_log.infos.clear();
    // A row of 64 texels of 4 bytes is exactly 256 bytes, so this copy needs no padding.
    Buffer* readBack = MakeBuffer(256 * 48, MemoryLocation::GpuToCpu);
    for (int frame = 0; frame < 3; ++frame)
    {
        ASSERT_EQ(chain->AcquireNextImage(), kStatusOk) << frame;
        Texture* image = chain->CurrentTexture();
        ASSERT_NE(image, nullptr);
        // The image is current only until Present, so the clear and the copy are recorded and
        // waited for before it.
        Run([&](CommandEncoder& encoder) {
            RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = chain->CurrentTextureView();
            pass.colorAttachments[0].clearColor = ClearColor{0.9f, 0.2f, 0.8f, 1.0f};
            // No draw is recorded between begin and end: the clear alone fills the image.
            encoder.BeginRenderPass(pass)->End();
            BufferTextureCopyRegion region;
            region.bytesPerRow = 256;
            region.width = image->desc.width;
            region.height = image->desc.height;
            region.depth = 1;
            encoder.CopyTextureToBuffer(image, readBack, region);
        });
        EXPECT_EQ(chain->Present(queue), kStatusOk) << frame;
    }
    const std::vector<uint8_t> pixel = MappedBytes(readBack, 4);
    ASSERT_EQ(pixel.size(), 4u);
    const int expected[4] = {0xE7, 0x7C, 0xF3, 0xFF}; // the clear colour, sRGB-encoded, blue first
    // The tolerance covers rounding: 0.2 encodes to about 123.6, and 0x7C is 124. Alpha is not
    // encoded, so 1.0 stays 0xFF.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(pixel[c], expected[c], 1) << c;

    ASSERT_EQ(chain->Resize(80, 60), kStatusOk);
    EXPECT_EQ(chain->Width(), 80u);
    EXPECT_EQ(chain->AcquireNextImage(), kStatusOk);
    EXPECT_EQ(chain->CurrentTexture()->desc.width, 80u);
    device->DestroyBuffer(readBack);
    // The chain goes before the surface it was created on, here with an image acquired and not
    // presented.
    device->DestroySwapChain(chain);
    device->DestroySurface(surface);

}

} // namespace
} // namespace foundation::rhi::webgpu
