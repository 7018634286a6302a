// The Vulkan backend on the machine's Vulkan device (the software device in CI), with the
// validation layer on: any validation warning or error fails the test that caused it.

#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"

#include "VulkanFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

using testing_support::CaptureSink;
using testing_support::g_log;
using testing_support::VulkanTest;

// Checks the Vulkan backend against the Vulkan API's own answers and against fixed tables: adapter
// and device reports, format conversion, layout records, binding shifts, descriptor pool growth,
// and start-up with validation off or unavailable. Tests on VulkanTest take their backend, adapter
// and device from the fixture, whose TearDown turns captured validation messages into failures.
// The plain tests either call conversion and record-keeping code directly or create a backend
// without making a device. The environment, the log sink and the depth-24 flag are process-wide,
// so the tests that change them reset them afterwards.
TEST_F(VulkanTest, SoftwareAdapterReportsItselfAndTheStartupLine)
{
    const AdapterInfo info = adapter->Info();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check:
    // whatever the driver adds after "llvmpipe" is accepted.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name.CStr())).rfind("llvmpipe", 0), 0u);
    EXPECT_EQ(info.type, AdapterType::Cpu);
    // The fixture captured stderr around CreateBackend, so the line has to be printed during
    // creation, before any adapter is asked for.
    EXPECT_NE(stderrText.find("[Vulkan] validation layers: ENABLED - this build has device validation enabled"),
              std::string::npos);
    const VkPhysicalDeviceLimits& limits = adapter->properties().limits;
    EXPECT_EQ(info.features.maxSampledTexturesPerStage, limits.maxPerStageDescriptorSampledImages);
    EXPECT_GE(info.features.maxBufferSize, uint64_t(limits.maxStorageBufferRange));
    // The device reports what it switched on: nothing optional was asked for.
    EXPECT_FALSE(device->features.bindless);
    EXPECT_FALSE(device->features.meshShader);
    EXPECT_EQ(device->api, GraphicsApi::Vulkan);
    // An assertion rather than an expectation, because the next line dereferences queue 0.
    ASSERT_EQ(device->GetQueueCount(QueueType::Graphics), 1u);
    EXPECT_FLOAT_EQ(device->GetQueue(QueueType::Graphics, 0)->TimestampPeriod(), limits.timestampPeriod);
    // A queue type the device has no queue for gives null; it does not fall back to the graphics
    // queue.
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 0), nullptr);
    EXPECT_FALSE(device->SupportsSampleCount(8));
    EXPECT_LE(device->MaxColorDepthSampleCount(), 4u);
    EXPECT_NE(uint32_t(device->GetFormatSupport(TextureFormat::RGBA8Unorm) & FormatSupport::RenderTarget), 0u);
}

// The backend lists the adapters and their extensions in as few loader calls as it can; what it
// reports must still be the loader's whole list, in full, for every adapter.
TEST_F(VulkanTest, EveryAdapterTheLoaderListsIsOfferedWithItsWholeExtensionList)
{
    // The usual Vulkan pair of calls: with a null array the first only reports the count, and the
    // second fills an array of that size.
    uint32_t count = 0;
    ASSERT_EQ(vkEnumeratePhysicalDevices(adapter->instance(), &count, nullptr), VK_SUCCESS);
    std::vector<VkPhysicalDevice> listed(count);
    ASSERT_EQ(vkEnumeratePhysicalDevices(adapter->instance(), &count, listed.data()), VK_SUCCESS);
    const Span<Adapter*> offered = backend->EnumerateAdapters();
    ASSERT_EQ(offered.Size(), uint64_t(count));
    for (Adapter* each : offered)
    {
        const VkAdapterImpl* vk = static_cast<const VkAdapterImpl*>(each);
        // Handles can be compared directly because both lists come from the same VkInstance; a
        // second instance would give handles of its own.
        EXPECT_NE(std::find(listed.begin(), listed.end(), vk->physicalDevice()), listed.end());

        uint32_t extensionCount = 0;
        vkEnumerateDeviceExtensionProperties(vk->physicalDevice(), nullptr, &extensionCount, nullptr);
        std::vector<VkExtensionProperties> extensions(extensionCount);
        vkEnumerateDeviceExtensionProperties(vk->physicalDevice(), nullptr, &extensionCount, extensions.data());
        auto has = [&extensions](const char* name) {
            return std::any_of(extensions.begin(), extensions.end(),
                               [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
        };
        // Mesh shading is switched on only from the extension list; the feature query confirms it.
        VkPhysicalDeviceMeshShaderFeaturesEXT mesh{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
        // Both structs start zeroed apart from their type tag. When the extension is absent, mesh
        // is left out of the chain and its two flags stay false.
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        const bool meshOffered = has("VK_EXT_mesh_shader");
        if (meshOffered)
            features.pNext = &mesh;
        vkGetPhysicalDeviceFeatures2(vk->physicalDevice(), &features);
        // Mesh support needs all three: the extension, the mesh stage and the task stage. A driver
        // listing the extension with meshShader 1 and taskShader 0 must be reported as
        // unsupported.
        EXPECT_EQ(vk->supportsMeshShader(), meshOffered && mesh.meshShader && mesh.taskShader)
            << vk->properties().deviceName;
    }
}

TEST(VulkanBackend, DisabledValidationSaysSo)
{
    // The description is left at its defaults, so this also pins that validation is off unless it
    // is asked for.
    VkBackendDesc desc;
    Backend* backend = nullptr;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(CreateBackend(desc, backend, core::DefaultAllocator()), kStatusOk);
    // The newline is part of the searched text, so the line must end right after DISABLED, with no
    // reason or hint following it.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Vulkan] validation layers: DISABLED\n"),
              std::string::npos);
    backend->Destroy();
}

TEST(VulkanFormats, ConversionTable)
{
    struct Case
    {
        TextureFormat format;
        VkFormat expected;
    } cases[] = {
        {TextureFormat::Undefined, VK_FORMAT_UNDEFINED},
        {TextureFormat::RG8Snorm, VK_FORMAT_R8G8_SNORM},
        {TextureFormat::RGBA8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB},
        {TextureFormat::BGRA8Unorm, VK_FORMAT_B8G8R8A8_UNORM},
        {TextureFormat::RGB10A2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {TextureFormat::RG11B10Ufloat, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
        {TextureFormat::RGB9E5Ufloat, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
        {TextureFormat::RGBA16Snorm, VK_FORMAT_R16G16B16A16_SNORM},
        {TextureFormat::Depth32FloatStencil8, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {TextureFormat::Stencil8, VK_FORMAT_S8_UINT},
        {TextureFormat::BC2RGBAUnormSrgb, VK_FORMAT_BC2_SRGB_BLOCK},
        {TextureFormat::BC6HRGBFloat, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {TextureFormat::ASTC5x5UnormSrgb, VK_FORMAT_ASTC_5x5_SRGB_BLOCK},
        {TextureFormat::ASTC8x8UnormSrgb, VK_FORMAT_ASTC_8x8_SRGB_BLOCK},
        {TextureFormat(68), VK_FORMAT_UNDEFINED},
    };
    // The enum's number is printed on a mismatch, which also identifies a value such as 68 that
    // the table gives by number.
    for (const Case& c : cases)
        EXPECT_EQ(toVkFormat(c.format), c.expected) << uint32_t(c.format);
    // Every named format has a Vulkan format.
#define RHI_X(name, value, bytes, bw, bh, depth, stencil) \
    if (value != 0)                                       \
    {                                                     \
        EXPECT_NE(toVkFormat(TextureFormat::name), VK_FORMAT_UNDEFINED) << #name; \
    }
    // Expands to one check per format in the list, so a format added there without a conversion
    // fails here by name. The entry with value 0 is skipped, as having no Vulkan format is its
    // right answer.
    RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    const bool saved = detail::g_depth24Supported;
    // The conversion of Depth24Plus depends on this global: 32-bit float depth when it is false,
    // packed 24-bit depth when it is true. Both branches are forced here whatever the machine
    // supports.
    detail::g_depth24Supported = false;
    EXPECT_EQ(toVkFormat(TextureFormat::Depth24Plus), VK_FORMAT_D32_SFLOAT);
    detail::g_depth24Supported = true;
    EXPECT_EQ(toVkFormat(TextureFormat::Depth24Plus), VK_FORMAT_X8_D24_UNORM_PACK32);
    // Put back for later tests in the same process. The checks above are expectations, not
    // assertions, so a failure still reaches this line.
    detail::g_depth24Supported = saved;
}

TEST(VulkanLayoutRecords, SplitAndCollapse)
{
    // No image is needed: the records are plain bookkeeping on the CPU, so a null handle with a
    // three-mip description is enough.
    VkTextureImpl texture;
    TextureDesc desc;
    desc.mipLevels = 3;
    texture.initFromExisting(VK_NULL_HANDLE, desc);
    const VkImageLayout old = VK_IMAGE_LAYOUT_UNDEFINED;
    const VkImageLayout shader = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // The arguments are first mip, mip count, first layer, layer count and layout. Changing mip 1
    // alone forces the single texture-wide layout to split into records per subresource.
    texture.setSubresourceLayout(1, 1, 0, 1, shader);
    ASSERT_TRUE(texture.hasSubresourceLayouts());
    EXPECT_EQ(texture.getSubresourceLayout(0, 0), old);
    EXPECT_EQ(texture.getSubresourceLayout(1, 0), shader);
    EXPECT_EQ(texture.getSubresourceLayout(2, 0), old);
    // Mips 0 and 2 follow mip 1 into the same layout. Once all three agree, the records must
    // collapse and the texture-wide layout must take the common value.
    texture.setSubresourceLayout(0, 1, 0, 1, shader);
    texture.setSubresourceLayout(2, 1, 0, 1, shader);
    EXPECT_FALSE(texture.hasSubresourceLayouts());
    EXPECT_EQ(texture.layout, shader);
    // Setting what everything already has records nothing; the whole range drops the records.
    texture.setSubresourceLayout(1, 1, 0, 1, shader);
    EXPECT_FALSE(texture.hasSubresourceLayouts());
    // The range runs past the end: five mips from mip 2 on a texture that has three. Only mip 2
    // really changes, so the texture is split again.
    texture.setSubresourceLayout(2, 5, 0, 1, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_TRUE(texture.hasSubresourceLayouts());
    // The largest 32-bit count stands for everything from the first mip or layer onwards, so this
    // covers the whole texture and one layout is enough again.
    texture.setSubresourceLayout(0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_FALSE(texture.hasSubresourceLayouts());
    EXPECT_EQ(texture.getSubresourceLayout(2, 0), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
}

TEST(VulkanBindings, ShiftsPerRegisterClass)
{
    // The default shifts keep register classes apart in one binding space: uniform buffers at 0,
    // sampled textures and read-only storage buffers at 100, storage textures at 200, samplers at
    // 300. Slot 2 of a sampler thus becomes 302. Shaders must be built with the same numbers.
    const BindingShifts shifts;
    EXPECT_EQ(shifts.apply(BindingType::SampledTexture, 2), 102u);
    EXPECT_EQ(shifts.apply(BindingType::Sampler, 2), 302u);
    EXPECT_EQ(shifts.apply(BindingType::StorageTexture, 2), 202u);
    EXPECT_EQ(shifts.apply(BindingType::UniformBuffer, 2), 2u);
    EXPECT_EQ(shifts.apply(BindingType::ReadOnlyStorageBuffer, 2), 102u);
    EXPECT_EQ(shifts.apply(BindingType::BindlessSamplers, 0), 300u);
    // Type value 13 gets no shift, so slot 2 stays 2.
    EXPECT_EQ(shifts.apply(BindingType(13), 2), 2u);
}

TEST_F(VulkanTest, The257thGroupOpensASecondPoolAndFreedSetsAreReused)
{
    BufferDesc bufferDesc;
    bufferDesc.size = 64;
    bufferDesc.usage = BufferUsage::Uniform;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, buffer), kStatusOk);
    const BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex);
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(&entry, 1)}, layout), kStatusOk);
    const BindGroupEntry groupEntry = BindGroupEntry::BufferEntry(buffer, 0, 0);
    BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = {&groupEntry, 1};
    // One more than a pool's 256 sets, so that the last group alone has to open a new pool.
    std::vector<BindGroup*> groups(257, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(device->CreateBindGroup(desc, groups[i]), kStatusOk);
    VkDescriptorPoolManager* pools = device->descriptorPools();
    // Checked between group 256 and group 257: a full pool must not cause a second one before a
    // set is really needed.
    EXPECT_EQ(pools->poolCount(), 1u);
    ASSERT_EQ(device->CreateBindGroup(desc, groups[256]), kStatusOk);
    EXPECT_EQ(pools->poolCount(), 2u);
    EXPECT_EQ(static_cast<VkBindGroupImpl*>(groups[256])->pool(), pools->pool(1));
    // Freeing a set makes room in the full first pool. The next group must go there and not to the
    // newer pool, which shows that freed sets are found again.
    device->DestroyBindGroup(groups[10]);
    ASSERT_EQ(device->CreateBindGroup(desc, groups[10]), kStatusOk);
    EXPECT_EQ(static_cast<VkBindGroupImpl*>(groups[10])->pool(), pools->pool(0));
    // The groups go before the layout and the buffer they were made from.
    for (BindGroup*& group : groups)
        device->DestroyBindGroup(group);
    device->DestroyBindGroupLayout(layout);
    device->DestroyBuffer(buffer);
}

} // namespace
} // namespace foundation::rhi::vulkan

namespace foundation::rhi::vulkan {
namespace {

// Without the validation layer installed the player still starts: a warning, and no validation.
TEST(VulkanBackend, MissingValidationLayerIsAWarningNotAFailure)
{
    // The value is copied at once because setenv may invalidate the pointer getenv returned. Later
    // the pointer serves only to tell whether the variable was set at all.
    const char* saved = std::getenv("VK_LAYER_PATH");
    const std::string savedValue = saved ? saved : "";
    // Two measures hide the layer: the search path leads to a folder that does not exist, and the
    // loader is told to disable all layers, which also covers layers found elsewhere.
    setenv("VK_LAYER_PATH", "/nonexistent-layer-dir", 1);
    setenv("VK_LOADER_LAYERS_DISABLE", "~all~", 1);
    {
        // Messages from earlier tests are dropped, so a warning found below must come from this
        // creation. The plain TEST has no fixture to do it.
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.all.clear();
    }
    SetLogSink(CaptureSink, nullptr);
    VkBackendDesc desc;
    desc.validation = true;
    Backend* backend = nullptr;
    ::testing::internal::CaptureStderr();
    // The status is only stored here. Asserting at once could leave the test with the sink
    // installed and the changed environment in place for the tests that follow.
    const int status = CreateBackend(desc, backend, core::DefaultAllocator());
    ::testing::internal::GetCapturedStderr();
    SetLogSink(nullptr, nullptr);
    // An unset variable and an empty one are different to the loader, so a variable that was not
    // there is removed rather than set to an empty string.
    if (saved)
        setenv("VK_LAYER_PATH", savedValue.c_str(), 1);
    else
        unsetenv("VK_LAYER_PATH");
    unsetenv("VK_LOADER_LAYERS_DISABLE");
    ASSERT_EQ(status, kStatusOk);
    bool warned = false;
    // The whole log is searched because the warning may stand among other messages.
    for (const std::string& line : g_log.all)
        warned |= line.find("VK_LAYER_KHRONOS_validation is not installed") != std::string::npos;
    EXPECT_TRUE(warned);
    backend->Destroy();
}

} // namespace
} // namespace foundation::rhi::vulkan
