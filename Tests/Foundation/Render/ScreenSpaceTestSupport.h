// Test support of the screen-space pass tests on the null device: a device that keeps each shader
// module's SPIR-V and can flip clip-space Y or refuse pipelines, a fixture making one pass over it
// with its shaders compiled from the data root, and the check of a push block's byte table against
// the C++ record and the compiled pixel stage.
#pragma once

#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/SpirvBlocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace foundation::render::test {

class ScreenSpaceTestDevice final : public rhi::null::NullDevice
{
public:
    ScreenSpaceTestDevice() : NullDevice(core::DefaultAllocator()) { api = rhi::GraphicsApi::Vulkan; }
    bool NeedsClipSpaceYFlip() const override { return flips; }
    int CreateShaderModule(const rhi::ShaderModuleDesc& desc, rhi::ShaderModule*& out) override
    {
        const int status = NullDevice::CreateShaderModule(desc, out);
        if (status == rhi::kStatusOk && desc.code && desc.size % 4 == 0)
        {
            const auto* words = static_cast<const uint32_t*>(desc.code);
            moduleCode[out].assign(words, words + desc.size / 4);
        }
        return status;
    }
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        if (refusePipelines)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        return NullDevice::CreateRenderPipeline(desc, out);
    }

    bool flips = false;
    bool refusePipelines = false;
    std::map<const rhi::ShaderModule*, std::vector<uint32_t>> moduleCode;
};

// One initialised `Pass` on the device, and a graph to declare it into.
template <typename Pass>
class ScreenSpacePassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        pass = std::make_unique<Pass>(device, *host.System());
        ASSERT_EQ(pass->Initialize(), 0);
    }
    void TearDown() override
    {
        pass.reset();
        graph.Reset();
    }
    std::vector<uint32_t> PixelCode(const char8_t* name)
    {
        rhi::ShaderModule* pixel =
            host.System()->GetVariant(name, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
        return pixel ? device.moduleCode[pixel] : std::vector<uint32_t>{};
    }

    ScreenSpaceTestDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    std::unique_ptr<Pass> pass;
    rendergraph::RenderGraph graph{core::DefaultAllocator(), &device, {2}};
};

// One member of a push block: its name in the shader, its offset in the pass's block layout and in the
// C++ record.
struct BlockField
{
    const char* name;
    uint32_t offset;
    size_t cppOffset;
};
struct PushBlockTable
{
    const char8_t* shader;
    const char* type; // the cbuffer's name in the pixel stage
    const BlockField* fields;
    size_t count;
};

// Every field sits at its table offset in the C++ record and in `pixelCode`, which has no others.
inline void ExpectPushBlockTable(const std::vector<uint32_t>& pixelCode, const PushBlockTable& table)
{
    SCOPED_TRACE(table.type);
    const auto offsets = test_support::SpirvMemberOffsets(pixelCode, table.type);
    ASSERT_EQ(offsets.size(), table.count);
    for (size_t i = 0; i < table.count; ++i)
    {
        const BlockField& field = table.fields[i];
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
        const auto found = offsets.find(field.name);
        ASSERT_NE(found, offsets.end()) << field.name;
        EXPECT_EQ(found->second, field.offset) << field.name;
    }
}

} // namespace foundation::render::test
