// Test support of the pass tests on a null device: the engine's shaders compiled at run time from
// the data root on the test's own device, a retire queue two frames deep, and the render targets a
// test asks for. The suite defines SHADER_COMPILER_LIBRARY and ENGINE_DATA_DIR.
#pragma once

#include "Foundation/Render/GpuResources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace foundation::render::test {

template <typename TestDevice>
class CompiledShadersTest : public ::testing::Test
{
protected:
    // A suite's own SetUp calls this first and returns when it failed.
    void SetUp() override
    {
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        queue.Initialize(&device, 2);
    }
    // A suite's own TearDown drops its passes first, so that what they hand the queue is retired
    // here, before the targets and then the shaders go.
    void TearDown() override
    {
        queue.Flush();
        for (size_t i = 0; i < targets.size(); ++i)
        {
            device.DestroyTextureView(targetViews[i]);
            device.DestroyTexture(targets[i]);
        }
        host.reset();
    }

    // `count` square render targets with a view each, in `targets` and `targetViews`.
    void MakeTargets(int count, rhi::TextureFormat format, uint32_t size)
    {
        targets.assign(count, nullptr);
        targetViews.assign(count, nullptr);
        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ(device.CreateTexture(rhi::TextureDesc::RenderTarget(format, size, size), targets[i]),
                      rhi::kStatusOk);
            ASSERT_EQ(device.CreateTextureView(targets[i], {}, targetViews[i]), rhi::kStatusOk);
        }
    }

    TestDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    GpuRetireQueue queue;
    std::vector<rhi::Texture*> targets;
    std::vector<rhi::TextureView*> targetViews;
};

} // namespace foundation::render::test
