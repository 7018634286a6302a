// The frame loop on the null device for a few hundred frames: every frame draws and nothing is
// left allocated by it.
#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/Graphics/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <malloc.h>

using namespace foundation;
using namespace foundation::graphics;

namespace {

TEST(FrameLoopMemoryTest, HundredsOfNullFramesLeaveNoLiveBytes)
{
    // Being static, the allocator outlives the backend and everything made from it, and can still
    // be queried after the device is gone.
    static core::TaggedAllocator tagged(core::DefaultAllocator(), core::RegisterMemoryTag("GraphicsFrameLoopTest"));
    rhi::Backend* backend = nullptr;
    ASSERT_EQ(rhi::null::CreateNullBackend(backend, tagged), rhi::kStatusOk);
    auto created = GraphicsDevice::FromBackend(backend, 2, {});
    ASSERT_TRUE(created.HasValue());
    core::UniquePtr<GraphicsDevice> device = std::move(created.Value());
    test::FakeWindow window;
    auto made = device->CreateRenderWindow(window, RenderWindowDesc{});
    ASSERT_TRUE(made.HasValue());
    core::UniquePtr<RenderWindow> renderWindow = std::move(made.Value());

    // A frame that cannot begin returns false without advancing the slot; otherwise the slot moves
    // on after the submit.
    auto frame = [&] {
        FrameContext context = renderWindow->BeginFrame();
        if (!context.valid)
            return false;
        context.Clear(0.0f, 0.0f, 0.0f, 1.0f);
        renderWindow->EndFrame(context);
        device->AdvanceFrame();
        return true;
    };
    ASSERT_TRUE(frame()); // first use of each object done before measuring
    ASSERT_TRUE(frame());

    const core::MemoryTagStats before = core::GetMemoryTagStats(tagged.Tag());
    // The tag statistics see only what goes through the tagged allocator. This glibc figure counts
    // the bytes in use in the main heap, so it also covers allocations that bypass the tag.
    const size_t heapBefore = mallinfo2().uordblks;
    int drawn = 0;
    for (int i = 0; i < 400; ++i)
        drawn += frame() ? 1 : 0;
    const size_t heapAfter = mallinfo2().uordblks;
    const core::MemoryTagStats after = core::GetMemoryTagStats(tagged.Tag());

    EXPECT_EQ(drawn, 400);
    EXPECT_EQ(after.currentBytes, before.currentBytes);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.totalBlocks, before.totalBlocks); // a frame allocates nothing at all on the device
    EXPECT_EQ(heapAfter, heapBefore);
    // 2 warm-up frames and 400 measured ones make 402, shared by 2 slots, which is 201 submissions
    // for each.
    EXPECT_EQ(renderWindow->fenceValues[0], 201u);
    EXPECT_EQ(renderWindow->fenceValues[1], 201u);

    // The window goes before the device that created it. With both gone the tag must be back at
    // zero bytes.
    renderWindow = {};
    device = {};
    EXPECT_EQ(core::GetMemoryTagStats(tagged.Tag()).currentBytes, 0u);
}

} // namespace
