// The backend-neutral RHI cases run here on the Vulkan backend with the validation layer on.
#include "Foundation/RhiVulkan/Backend.h"
#include "Support/RhiDeviceFixture.h"
#include "VulkanFixture.h"

namespace foundation::rhi::testing_support {

std::vector<NamedBackend> SuiteBackends()
{
    NamedBackend vulkan;
    vulkan.name = "Vulkan";
    vulkan.logPrefix = "[Vulkan] ";
    vulkan.create = [](Backend*& out, core::IAllocator& allocator) {
        vulkan::testing_support::EnableSynchronizationValidation();
        vulkan::VkBackendDesc desc;
        desc.validation = true;
        return vulkan::CreateBackend(desc, out, allocator);
    };
    vulkan.failing[0] = "[Vulkan ERROR]";
    vulkan.failing[1] = "[Vulkan WARN]";
    return {vulkan};
}

} // namespace foundation::rhi::testing_support
