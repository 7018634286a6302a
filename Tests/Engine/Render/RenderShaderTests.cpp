// The render subsystem's shader system: made over its device and data root when it starts, pumped
// for hot reloads once per frame with a wait for the device when a shader changed, gone at
// shutdown. The compiler library is copied beside this suite, where the engine looks for it.
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace render = engine::render;
namespace core = foundation::core;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;

namespace {

class CountingDevice final : public rhi::null::NullDevice
{
public:
    CountingDevice() : NullDevice(core::DefaultAllocator()) {}
    void WaitIdle() override { ++waits; }
    int waits = 0;
};

} // namespace

TEST(RenderSubsystem, OwnsAShaderSystemAndPumpsItsReloadsOncePerFrame)
{
    test::TempTree tree;
    tree.Write("Shaders/flat.ps.hlsl", "float4 main() : SV_Target0 { return float4(1, 0, 0, 1); }\n");
    foundation::vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    CountingDevice device;
    render::RenderSubsystem subsystem(core::DefaultAllocator(), device, 1, files);
    EXPECT_EQ(subsystem.Shaders(), nullptr);
    subsystem.Init();
    ASSERT_NE(subsystem.ShaderHost(), nullptr);
    shaders::ShaderSystem* system = subsystem.Shaders();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(system->GetCompiler(), nullptr) << "libshadercompiler.so beside the suite";
    ASSERT_NE(system->GetVariant(u8"flat", shaders::ShaderStage::Pixel, shaders::ShaderFlags::None), nullptr);

    rhi::CommandPool* pool = nullptr;
    ASSERT_EQ(device.CreateCommandPool(rhi::QueueType::Graphics, pool), 0);
    rhi::CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), 0);
    std::ofstream(tree.Path("Shaders/flat.ps.hlsl"), std::ios::app) << "// edited: one line longer\n";
    const int waitsBefore = device.waits;
    for (int frame = 1; frame <= 60; ++frame)
    {
        subsystem.BeginRendering(*encoder, 0);
        subsystem.EndRendering();
        EXPECT_EQ(device.waits - waitsBefore, frame == 60 ? 1 : 0) << "frame " << frame;
        EXPECT_EQ(system->Version(u8"flat"), frame == 60 ? 1u : 0u) << "frame " << frame;
    }
    EXPECT_EQ(system->VariantCount(), 0u);
    EXPECT_NE(system->GetVariant(u8"flat", shaders::ShaderStage::Pixel, shaders::ShaderFlags::None), nullptr);

    subsystem.Shutdown();
    EXPECT_EQ(subsystem.ShaderHost(), nullptr);
    EXPECT_EQ(subsystem.Shaders(), nullptr);
    device.DestroyCommandPool(pool);
}
