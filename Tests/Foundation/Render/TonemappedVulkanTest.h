// Test support of the lavapipe render tests: a Vulkan test whose device carries the mesh rig of
// LitCubeScene.h, and one that adds a tonemap pass at the end of the HDR chain, for suites that draw
// whole tonemapped frames of hand-built scenes. Nothing is made when the machine has no Vulkan device.
#pragma once

#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace foundation::render::lit_cube {

// A Vulkan test whose device carries the mesh rig; nothing is made without a device.
class MeshRigVulkanTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    // A suite's own SetUp calls this first and returns when `device` is null or this failed.
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
    }
    void TearDown() override
    {
        rig.reset();
        VulkanTest::TearDown();
    }

    std::unique_ptr<MeshRig> rig;
};

class TonemappedVulkanTest : public MeshRigVulkanTest
{
protected:
    // A suite's own SetUp calls this first and returns when `device` is null or this failed.
    void SetUp() override
    {
        MeshRigVulkanTest::SetUp();
        if (!device || !rig || HasFatalFailure())
            return;
        tonemap = std::make_unique<TonemapPass>(*device, *rig->host->System(), 2);
        tonemap->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
    }
    // A suite's own TearDown waits for the device, frees its passes and then calls this.
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        tonemap.reset();
        MeshRigVulkanTest::TearDown();
    }

    std::unique_ptr<TonemapPass> tonemap;
};

// The tonemapped test with the lit cube scene (FillLitCube) ready in `cube`.
class TonemappedCubeVulkanTest : public TonemappedVulkanTest
{
protected:
    void SetUp() override
    {
        TonemappedVulkanTest::SetUp();
        if (!device || HasFatalFailure())
            return;
        FillLitCube(cube, rig->renderer->RendererId(), assets);
    }

    LitCubeAssets assets;
    ExtractedScene cube{core::DefaultAllocator()};
};

} // namespace foundation::render::lit_cube
