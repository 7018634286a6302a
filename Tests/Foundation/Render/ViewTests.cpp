#include "Foundation/Core/ContainersTestSupport.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Views.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
using test::CountingAllocator;

render::ViewCamera LookingDownZ(float far)
{
    render::ViewCamera camera;
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.0f, 0.1f, far);
    camera.far = far;
    return camera;
}

render::MeshRenderData* Add(render::ExtractedScene& scene, uint16_t category, core::Float3 center,
                            uint32_t stateKey = 0, float radius = 0.5f)
{
    auto* data = scene.Arena().New<render::MeshRenderData>();
    data->category = category;
    data->boundsCenter = center;
    data->boundsRadius = radius;
    data->stateKey = stateKey;
    scene.AddExternal(data);
    return data;
}

struct Viewport
{
    uint32_t x, y, width, height;
};

void ExpectViewport(const render::RenderView& view, Viewport v, const char* what)
{
    EXPECT_EQ(view.ViewportX(), v.x) << what;
    EXPECT_EQ(view.ViewportY(), v.y) << what;
    EXPECT_EQ(view.ViewportWidth(), v.width) << what;
    EXPECT_EQ(view.ViewportHeight(), v.height) << what;
}

TEST(RenderView, BindResolvesViewportAndSceneSize)
{
    struct Case
    {
        const char* what;
        render::ViewportRect viewport;
        render::SceneSize size;
        core::Float4 crop;
        bool scaled;
        uint32_t width, height;
        Viewport rendered;
        Viewport output;
    };
    const core::Float4 whole{0, 0, 1, 1};
    const Case cases[] = {
        {"whole target", {0, 0, 0, 0}, {}, whole, false, 800, 600, {0, 0, 800, 600}, {0, 0, 800, 600}},
        {"a rectangle", {10, 20, 300, 200}, {}, whole, false, 800, 600, {10, 20, 300, 200}, {10, 20, 300, 200}},
        {"width 0 keeps a height", {10, 20, 0, 100}, {}, whole, false, 800, 600, {0, 0, 800, 100}, {0, 0, 800, 100}},
        {"negative origin stops at the edge", {-5, -1, 300, 200}, {}, whole, false, 800, 600, {0, 0, 300, 200},
         {0, 0, 300, 200}},
        {"scene size equals viewport", {10, 20, 300, 200}, {300, 200}, whole, false, 800, 600, {10, 20, 300, 200},
         {10, 20, 300, 200}},
        {"same size but cropped", {10, 20, 300, 200}, {300, 200}, {0.25f, 0, 0.5f, 1}, true, 300, 200,
         {0, 0, 300, 200}, {10, 20, 300, 200}},
        {"own size", {0, 0, 0, 0}, {320, 180}, whole, true, 320, 180, {0, 0, 320, 180}, {0, 0, 800, 600}},
        {"size not set", {0, 0, 0, 0}, {0, 180}, whole, false, 800, 600, {0, 0, 800, 600}, {0, 0, 800, 600}},
    };
    for (const Case& c : cases)
    {
        render::ViewSettings settings;
        settings.viewport = c.viewport;
        settings.sceneSize = c.size;
        settings.sceneSize.crop = c.crop;
        settings.debugView.name = u8"forward.color";
        render::RenderView view;
        view.Bind(nullptr, LookingDownZ(100.0f), settings, nullptr, foundation::rhi::TextureFormat::RGBA8Unorm, 800,
                  600);
        EXPECT_EQ(view.IsScaled(), c.scaled) << c.what;
        EXPECT_EQ(view.Width(), c.width) << c.what;
        EXPECT_EQ(view.Height(), c.height) << c.what;
        ExpectViewport(view, c.rendered, c.what);
        EXPECT_EQ(view.OutputWidth(), 800u) << c.what;
        EXPECT_EQ(view.OutputHeight(), 600u) << c.what;
        EXPECT_EQ(view.OutputViewportX(), c.output.x) << c.what;
        EXPECT_EQ(view.OutputViewportY(), c.output.y) << c.what;
        EXPECT_EQ(view.OutputViewportWidth(), c.output.width) << c.what;
        EXPECT_EQ(view.OutputViewportHeight(), c.output.height) << c.what;
        EXPECT_TRUE(view.Settings().debugView.name == u8"forward.color") << c.what;
        EXPECT_EQ(view.TargetFormat(), foundation::rhi::TextureFormat::RGBA8Unorm);
    }
}

TEST(RenderView, DrawListSortsByCategoryStateAndDepth)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    auto* farOpaque = Add(scene, render::category::kOpaque, {0, 0, -50}, 1);
    auto* nearOpaque = Add(scene, render::category::kOpaque, {0, 0, -5}, 1);
    auto* otherState = Add(scene, render::category::kOpaque, {0, 0, -2}, 2);
    auto* nearGlass = Add(scene, render::category::kTransparent, {0, 0, -5}, 9);
    auto* farGlass = Add(scene, render::category::kTransparent, {0, 0, -50}, 1);
    auto* masked = Add(scene, render::category::kMasked, {0, 0, -1}, 0);
    scene.AddExternal(nullptr);

    render::RenderView view;
    view.Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    core::Array<render::DrawItem> scratch;
    view.BuildDrawList(scratch, false);
    EXPECT_EQ(view.SceneItemCount(), 6u);
    EXPECT_EQ(view.CulledCount(), 0u);
    const render::RenderData* expected[] = {nearOpaque, farOpaque, otherState, masked, farGlass, nearGlass};
    ASSERT_EQ(view.DrawList().Size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view.DrawList()[i].data, expected[i]) << i;
    for (uint64_t i = 1; i < view.DrawList().Size(); ++i)
        EXPECT_LT(view.DrawList()[i - 1].key, view.DrawList()[i].key);
    // Transparent keys carry no state key.
    EXPECT_EQ((view.DrawList()[5].key >> 24) & 0xFFFFFFu, 0u);

    // NaN bounds and an unknown far distance keep the key inside its fields.
    render::ExtractedScene odd(core::DefaultAllocator());
    Add(odd, render::category::kOpaque, {NAN, 0, 0}, 0x123);
    Add(odd, render::category::kTransparent, {0, 0, -0.25f}, 0x123);
    view.Bind(&odd, LookingDownZ(0.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    view.BuildDrawList(scratch, false);
    ASSERT_EQ(view.DrawList().Size(), 2u);
    EXPECT_EQ(view.DrawList()[0].key, 0x0000000123000000ull);
    EXPECT_EQ(view.DrawList()[1].key, (2ull << 48) | uint64_t(0.75f * 16777215.0f));
}

TEST(RenderView, CullingSkipsWhatLiesWhollyOutside)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    auto* inside = Add(scene, render::category::kOpaque, {0, 0, -10});
    Add(scene, render::category::kOpaque, {0, 0, 10});    // behind
    Add(scene, render::category::kOpaque, {500, 0, -10}); // far to the right
    Add(scene, render::category::kOpaque, {0, 0, -500});  // past far
    auto* straddling = Add(scene, render::category::kOpaque, {0, 0, 1}, 0, 2.0f);

    render::RenderView view;
    view.Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    core::Array<render::DrawItem> scratch;
    view.BuildDrawList(scratch, true);
    EXPECT_EQ(view.SceneItemCount(), 5u);
    EXPECT_EQ(view.CulledCount(), 3u);
    ASSERT_EQ(view.DrawList().Size(), 2u);
    EXPECT_EQ(view.DrawList()[0].data, straddling);
    EXPECT_EQ(view.DrawList()[1].data, inside);

    view.BuildDrawList(scratch, false);
    EXPECT_EQ(view.CulledCount(), 0u);
    EXPECT_EQ(view.DrawList().Size(), 5u);

    render::RenderView empty;
    empty.BuildDrawList(scratch, true);
    EXPECT_EQ(empty.SceneItemCount(), 0u);
    EXPECT_TRUE(empty.DrawList().IsEmpty());
}

TEST(RadixSort, StableAscendingAndUntouchedBelowTwo)
{
    render::RenderData records[6];
    core::Array<render::DrawItem> items;
    const uint64_t keys[6] = {0xFF00000000000001ull, 5, 0x0000000100000000ull, 5, 0, 5};
    for (int i = 0; i < 6; ++i)
        items.PushBack(render::DrawItem{keys[i], &records[i]});
    core::Array<render::DrawItem> scratch;
    render::RadixSortDrawItems(items, scratch);
    const int order[6] = {4, 1, 3, 5, 2, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(items[i].data, &records[order[i]]) << i;

    core::Array<render::DrawItem> one;
    one.PushBack(render::DrawItem{7, &records[0]});
    core::Array<render::DrawItem> untouched;
    render::RadixSortDrawItems(one, untouched);
    EXPECT_EQ(one[0].key, 7u);
    EXPECT_EQ(untouched.Size(), 0u);
    EXPECT_EQ(untouched.Capacity(), 0u);
}

TEST(RenderView, JitterAccumulates)
{
    render::RenderView view;
    view.Bind(nullptr, LookingDownZ(100.0f), render::ViewSettings{}, nullptr,
              foundation::rhi::TextureFormat::BGRA8Unorm, 64, 64);
    const float x = view.Camera().projection.m[2][0];
    const float y = view.Camera().projection.m[2][1];
    view.ApplyProjectionJitter(0.25f, -0.125f);
    view.ApplyProjectionJitter(0.25f, -0.125f);
    EXPECT_FLOAT_EQ(view.Camera().projection.m[2][0], x + 0.5f);
    EXPECT_FLOAT_EQ(view.Camera().projection.m[2][1], y - 0.25f);
}

TEST(RenderViewPool, ViewsAreReusedFrameAfterFrame)
{
    CountingAllocator allocator;
    {
        render::RenderViewPool pool(allocator);
        render::ExtractedScene scene(allocator);
        for (int i = 0; i < 100; ++i)
            Add(scene, render::category::kOpaque, {0, 0, -float(i)});
        core::Array<render::DrawItem> scratch(allocator);

        pool.Begin();
        render::RenderView* a = pool.Acquire();
        render::RenderView* b = pool.Acquire();
        ASSERT_TRUE(a && b && a != b);
        EXPECT_EQ(pool.ActiveCount(), 2u);
        EXPECT_EQ(pool.At(1), b);
        // A new view's defaults.
        EXPECT_EQ(a->Scene(), nullptr);
        EXPECT_EQ(a->Camera().far, 1000.0f);
        EXPECT_TRUE(a->Camera().view == core::Float4x4::Identity());
        EXPECT_EQ(a->TargetFormat(), foundation::rhi::TextureFormat::BGRA8Unorm);
        EXPECT_EQ(a->Width(), 0u);
        a->Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr,
                foundation::rhi::TextureFormat::BGRA8Unorm, 64, 64);
        a->BuildDrawList(scratch, true);

        // The next frame allocates nothing for the same work.
        const int allocations = allocator.allocations;
        pool.Begin();
        EXPECT_EQ(pool.ActiveCount(), 0u);
        EXPECT_EQ(pool.Acquire(), a);
        EXPECT_EQ(pool.Acquire(), b);
        a->Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr,
                foundation::rhi::TextureFormat::BGRA8Unorm, 64, 64);
        a->BuildDrawList(scratch, true);
        EXPECT_EQ(a->DrawList().Size(), 100u);
        EXPECT_EQ(allocator.allocations, allocations);
        EXPECT_NE(pool.Acquire(), nullptr);
        EXPECT_EQ(pool.ActiveCount(), 3u);
    }
    EXPECT_EQ(allocator.Live(), 0);
}

} // namespace
