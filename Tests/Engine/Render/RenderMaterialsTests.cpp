// The render subsystem's material system and pipeline cache: made when it starts, ticked once per
// frame so that what they replaced goes three frames later, gone at shutdown.
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

namespace render = engine::render;
namespace core = foundation::core;
namespace materials = foundation::materials;
namespace rhi = foundation::rhi;

TEST(RenderSubsystem, OwnsTheMaterialSystemAndPipelineCacheAndTicksThemPerFrame)
{
    test::TempTree tree;
    tree.Write("Shaders/flat.ps.hlsl", "float4 main() : SV_Target0 { return float4(1, 0, 0, 1); }\n");
    foundation::vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    rhi::null::NullDevice device(core::DefaultAllocator());
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    // Construction makes neither object. Both getters answer null until Init has run, and again
    // after Shutdown, so a caller has to handle null outside that span.
    EXPECT_EQ(subsystem.Materials(), nullptr);
    EXPECT_EQ(subsystem.Pipelines(), nullptr);
    subsystem.Init();
    materials::MaterialSystem* system = subsystem.Materials();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(subsystem.Pipelines(), nullptr);
    EXPECT_NE(system->WhiteTexture(), nullptr);

    core::RefPtr<materials::Material> material = materials::BuiltinMaterialTemplate(u8"unlit");
    {
        // The inner block ends the instance's life before Shutdown, while the material system that
        // prepared it still exists.
        materials::MaterialInstance instance(material.Get());
        ASSERT_NE(system->PrepareInstance(instance, nullptr), nullptr);
        instance.SetTexture(u8"AlbedoMap", system->BlackTexture());
        // The new texture means the first preparation no longer fits, so this call replaces it.
        // The replaced one is counted as retired instead of being released at once, which is why
        // the count is exactly 1 before any frame has run.
        ASSERT_NE(system->PrepareInstance(instance, nullptr), nullptr);
        ASSERT_EQ(system->RetiredCount(), 1u);

        rhi::CommandPool* pool = nullptr;
        ASSERT_EQ(device.CreateCommandPool(rhi::QueueType::Graphics, pool), 0);
        rhi::CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), 0);
        for (int frame = 1; frame <= 3; ++frame)
        {
            subsystem.BeginRendering(*encoder, 0);
            subsystem.EndRendering();
            // One BeginRendering and EndRendering pair is one tick. The count stays 1 after frames
            // 1 and 2 and drops to 0 after frame 3, so releasing a frame early or late fails here.
            EXPECT_EQ(system->RetiredCount(), frame < 3 ? 1u : 0u) << "frame " << frame;
        }
        device.DestroyCommandPool(pool);
    }

    subsystem.Shutdown();
    EXPECT_EQ(subsystem.Materials(), nullptr);
    EXPECT_EQ(subsystem.Pipelines(), nullptr);
}
