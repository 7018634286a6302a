// The swap-chain tests' fixture: a window on the X display (Xvfb in tests), a device of the named
// backend, a surface for the window, a fence and a one-texel read-back buffer; Frame clears, copies
// the centre texel out and presents.
#pragma once

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/SwapChain.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/RhiDeviceFixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace foundation::rhi::testing_support {

// A window on the X display, a surface for it and a fence, on the suite's device.
class SwapChainFixture : public RhiDeviceTest
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";
        // Not on Wayland even where one runs: the surface must come from the X11 handles.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        shell::WindowSettings settings;
        settings.title = u8"swap chain test";
        settings.width = 160;
        settings.height = 120;
        appShell = shell::CreateShell(core::DefaultAllocator(), settings);
        ASSERT_TRUE(appShell);
        window = appShell->MainWindow();
        ASSERT_NE(window, nullptr);
        // A device of its own, destroyed before the window closes: the WebGPU library keeps a
        // swap chain's images until its device goes, and they hold the window's connection.
        Open(ownDevice, false);
        if (device == nullptr)
            return;
        const shell::NativeWindowHandle native = window->Native();
        ASSERT_EQ(native.kind, shell::WindowSystem::X11);
        ASSERT_EQ(shared->backend->CreateSurface(reinterpret_cast<void*>(uintptr_t(native.window)), native.display,
                      surface, SurfacePlatform::X11),
            kStatusOk);
        ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
        readBack = MakeBuffer(4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    }

    void TearDown() override
    {
        if (device != nullptr)
        {
            device->WaitIdle();
            device->DestroyFence(fence);
            device->DestroySwapChain(swapChain);
            device->DestroySurface(surface);
        }
        RhiDeviceTest::TearDown();
        ownDevice.Close();
        appShell.Reset();
    }

    bool IsWebGpu() const { return IsBackend(Named(), "WebGpu"); }
    bool Logged(const char* line) { return shared->log.Contains(line); }

    int MakeSwapChain(TextureFormat format, PresentMode mode, uint32_t count)
    {
        SwapChainDesc desc;
        desc.width = window->Width();
        desc.height = window->Height();
        desc.format = format;
        desc.presentMode = mode;
        desc.bufferCount = count;
        return device->CreateSwapChain(surface, desc, swapChain);
    }

    // One frame: acquire, clear the image to `colour`, copy its centre texel out, submit with the
    // fence and present. Returns the present status; `acquired` says whether an image came, and
    // `texel` holds the centre texel in the image's byte order.
    int Frame(const ClearColor& colour, bool& acquired)
    {
        acquired = swapChain->AcquireNextImage() == 0;
        if (!acquired)
            return 1;
        EXPECT_EQ(pool->Reset(), 0);
        CommandEncoder* encoder = Encoder();
        Texture* image = swapChain->CurrentTexture();
        encoder->TransitionTexture(image, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = swapChain->CurrentTextureView();
        pass.colorAttachments[0].clearColor = colour;
        encoder->BeginRenderPass(pass)->End();
        encoder->TransitionTexture(image, ResourceState::RenderTarget, ResourceState::CopySource);
        BufferTextureCopyRegion region;
        region.originX = swapChain->Width() / 2;
        region.originY = swapChain->Height() / 2;
        region.width = 1;
        region.height = 1;
        region.depth = 1;
        encoder->CopyTextureToBuffer(image, readBack, region);
        encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
        encoder->TransitionTexture(image, ResourceState::CopySource, ResourceState::Present);
        CommandBuffer* commands = encoder->Finish();
        EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++fenceValue), kStatusOk);
        const int presented = swapChain->Present(queue);
        EXPECT_TRUE(fence->Wait(fenceValue, kNoTimeout));
        pool->DestroyEncoder(encoder);
        texel = ReadBack(readBack, 4);
        return presented;
    }

    SharedDevice ownDevice;
    core::UniquePtr<shell::IShell> appShell;
    shell::IWindow* window = nullptr;
    Surface* surface = nullptr;
    SwapChain* swapChain = nullptr;
    Fence* fence = nullptr;
    uint64_t fenceValue = 0;
    Buffer* readBack = nullptr;
    std::vector<uint8_t> texel;
};

} // namespace foundation::rhi::testing_support
