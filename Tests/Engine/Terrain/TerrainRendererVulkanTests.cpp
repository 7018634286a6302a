// The terrain renderer on the machine's Vulkan device (lavapipe in CI) through the validating
// wrapper, with the validation layer and its synchronization checks on: a message of either fails
// the test. Initialize succeeds, every pipeline builds from the real terrain shaders (also
// multisampled where a forward or depth pass can be), the default textures read back with their
// texels, and Shutdown gives back every object the renderer made.
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace foundation::rhi {
namespace {

using engine::terrain::TerrainRenderer;
using vulkan::testing_support::VulkanTest;

class TerrainRendererVulkanTest : public VulkanTest
{
protected:
    Backend* WrapBackend(Backend* real) override { return validation::CreateValidatedBackend(real, core::DefaultAllocator()); }

    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!rhi)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(*rhi, files, shaders::ShaderPackPolicy::CompileOnly));
    }
    void TearDown() override
    {
        if (rhi)
        {
            rhi->WaitIdle();
            host.reset();
        }
        VulkanTest::TearDown();
    }

    // Objects alive on the device, shader modules aside (the shader system keeps those).
    uint64_t LiveObjects() const
    {
        const auto* validated = static_cast<const validation::ValidatedDevice*>(rhi);
        return validated->buffers.Size() + validated->textures.Size() + validated->textureViews.Size() +
               validated->samplers.Size() + validated->bindGroupLayouts.Size() + validated->bindGroups.Size() +
               validated->pipelineLayouts.Size() + validated->renderPipelines.Size();
    }

    // The one texel of a 1 x 1 texture, copied out on the graphics queue.
    std::vector<uint8_t> ReadTexel(Texture* texture)
    {
        Queue* queue = rhi->GetQueue(QueueType::Graphics, 0);
        CommandPool* pool = nullptr;
        EXPECT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        Buffer* readBack = testing_support::CreateTestBuffer(*rhi, 256, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        std::vector<uint8_t> texel;
        if (encoder && readBack)
        {
            testing_support::RecordCopyOut(encoder, texture, ResourceState::ShaderRead, readBack, 1);
            // Sampled again afterwards, as the renderer expects.
            encoder->TransitionTexture(texture, ResourceState::CopySource, ResourceState::ShaderRead);
            testing_support::SubmitAndWaitFor(*queue, *pool, encoder);
            const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
            texel.assign(bytes, bytes + 4);
            readBack->Unmap();
        }
        rhi->DestroyBuffer(readBack);
        rhi->DestroyCommandPool(pool);
        return texel;
    }

    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
};

TEST_F(TerrainRendererVulkanTest, InitializesBuildsEveryPipelineAndGivesEverythingBack)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    const uint64_t before = LiveObjects();
    {
        TerrainRenderer renderer(*rhi, *host->System(), 2);
        ASSERT_EQ(renderer.Initialize(), 0);

        const TextureFormat color = TextureFormat::RGBA16Float;
        const TextureFormat depth = TextureFormat::Depth32Float;
        for (const bool holes : {false, true})
        {
            SCOPED_TRACE(holes ? "holes" : "no holes");
            EXPECT_NE(renderer.EnsurePipeline(color, holes), nullptr);
            EXPECT_NE(renderer.EnsureDepthPipeline(depth, false, holes), nullptr);
            EXPECT_NE(renderer.EnsureDepthPipeline(depth, true, holes), nullptr);
            EXPECT_NE(renderer.EnsurePickPipeline(TextureFormat::RG32Uint, depth, holes), nullptr);
        }
        for (uint32_t slot = 0; slot < TerrainRenderer::kPipelineSlots; ++slot)
            EXPECT_NE(renderer.Pipeline(TerrainRenderer::PipelineSlot(slot)).pipeline, nullptr) << slot;
        if (rhi->SupportsSampleCount(4))
            for (const bool holes : {false, true})
            {
                SCOPED_TRACE(holes ? "4 samples, holes" : "4 samples");
                EXPECT_NE(renderer.EnsurePipeline(color, holes, 4), nullptr);
                EXPECT_NE(renderer.EnsureDepthPipeline(depth, false, holes, 4), nullptr);
                EXPECT_EQ(renderer.Pipeline(holes ? TerrainRenderer::kMainHoles : TerrainRenderer::kMain).sampleCount, 4u);
            }

        for (uint32_t i = 0; i < TerrainRenderer::kDefaultTextureCount; ++i)
        {
            const TerrainRenderer::DefaultTextureInfo& info = TerrainRenderer::kDefaultTextures[i];
            SCOPED_TRACE(reinterpret_cast<const char*>(info.label));
            const std::vector<uint8_t> texel = ReadTexel(renderer.DefaultTextureObject(TerrainRenderer::DefaultTexture(i)));
            EXPECT_EQ(texel, std::vector<uint8_t>(info.texel, info.texel + 4));
        }
        rhi->WaitIdle();
        renderer.Shutdown();
        EXPECT_EQ(LiveObjects(), before);
    }
    EXPECT_EQ(LiveObjects(), before);
}

} // namespace
} // namespace foundation::rhi
