// The retire queue and the uniform ring on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on. The layer reports every object still alive
// when the device is destroyed, so a helper that leaks fails the test.
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GpuResourceScenarios.h"

#include <gtest/gtest.h>

namespace {

namespace render = foundation::render;
using foundation::rhi::vulkan::testing_support::VulkanTest;

class GpuResourceVulkanTest : public VulkanTest
{
};

TEST_F(GpuResourceVulkanTest, RetireDelays)
{
    if (!device)
        return;
    render::test::RunRetireDelayScenario(*device, [] { return -1; });
}

TEST_F(GpuResourceVulkanTest, UniformRing)
{
    if (!device)
        return;
    render::test::RunUniformRingScenario(*device, [] { return -1; });
    device->WaitIdle();
}

} // namespace
