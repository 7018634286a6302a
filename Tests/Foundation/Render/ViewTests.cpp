/*
 * Checks on the CPU alone, with no graphics device, how a view turns a scene into a sorted draw
 * list. The usual path is that Add puts records into an ExtractedScene, Bind gives a RenderView
 * its camera and sizes, and BuildDrawList culls, keys and sorts the records through a scratch
 * array the caller owns. BuildDrawList replaces the view's previous list and counts, so a test
 * that compares two builds copies the first one out. Small scenes are checked against literal
 * results, large random ones against a serial run, a plain per-record loop or std::stable_sort.
 * The radix sort, projection jitter and the reuse of pooled views are also tested by themselves.
 */
#include "Foundation/Core/ContainersTestSupport.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Views.h"

#include <gtest/gtest.h>

#include "Foundation/Core/Math/Bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
using test::CountingAllocator;

// The view matrix keeps its default, so a record at z = -10 lies 10 units in front of the camera
// and one at z = 10 lies behind it. The field of view is 1 radian with a square aspect, so the
// visible half-width at depth 10 is about 10 * tan(0.5) = 5.5.
render::ViewCamera LookingDownZ(float far)
{
    render::ViewCamera camera;
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.0f, 0.1f, far);
    // The far distance is stored apart from the matrix because depth codes are scaled by this
    // field, while culling takes its planes from the projection. Both must agree for culling and
    // sorting to describe the same range.
    camera.far = far;
    return camera;
}

// The record is made in the scene's own arena, so the returned pointer is good only while the
// scene lives. Tests keep it to recognise the record in the draw list by address.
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

// An expected rectangle in target pixels. It is unsigned, unlike the requested rectangle in the
// cases below, which may start at a negative origin.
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

// Each row gives a requested viewport and scene size and the two rectangles that must come out:
// where the scene is rendered, and where its picture lands in the 800 x 600 target. The two differ
// only when the view is scaled, since it then renders from (0, 0) at its own size.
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
    // Rules the rows fix: a zero width takes the full 800 and drops the origin, yet the height of
    // 100 stays. A negative origin moves to 0 without shrinking the 300 x 200 size. A scene size
    // equal to the viewport needs no scaling unless it is cropped, and a scene size with a zero
    // side, such as 0 x 180, counts as not set.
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
        // The crop is set after the whole sceneSize is assigned, because that assignment would
        // overwrite it.
        settings.sceneSize.crop = c.crop;
        // The name has no part in the sizes; it is here to show that Bind carries the settings
        // over to the view.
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

// The keys checked here have the category from bit 48 up, the state key in bits 24 to 47 and a
// 24-bit depth code below. Comparing keys as plain integers therefore orders by category, then
// state, then depth.
TEST(RenderView, DrawListSortsByCategoryStateAndDepth)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    auto* farOpaque = Add(scene, render::category::kOpaque, {0, 0, -50}, 1);
    auto* nearOpaque = Add(scene, render::category::kOpaque, {0, 0, -5}, 1);
    // This is the nearest opaque record, but its state key 2 puts it behind both records of state
    // 1, even the one at depth 50.
    auto* otherState = Add(scene, render::category::kOpaque, {0, 0, -2}, 2);
    auto* nearGlass = Add(scene, render::category::kTransparent, {0, 0, -5}, 9);
    auto* farGlass = Add(scene, render::category::kTransparent, {0, 0, -50}, 1);
    auto* masked = Add(scene, render::category::kMasked, {0, 0, -1}, 0);
    // A null record is dropped on the way in: the scene still counts six items, not seven.
    scene.AddExternal(nullptr);

    render::RenderView view;
    view.Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    core::Array<render::DrawItem> scratch;
    view.BuildDrawList(scratch, false);
    EXPECT_EQ(view.SceneItemCount(), 6u);
    EXPECT_EQ(view.CulledCount(), 0u);
    // Opaque records of one state run near to far, while transparent ones run far to near so that
    // blending layers correctly. The glass order alone would also fit a sort by state (1 before
    // 9), so the later check that the state bits of the last key are zero is what shows that
    // transparency ignores state.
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
    // The NaN centre must give depth code 0. Category 0 and state 0x123 then leave exactly 0x123
    // shifted left by 24 bits.
    Add(odd, render::category::kOpaque, {NAN, 0, 0}, 0x123);
    // With a far distance of 0 the depth 0.25 is used as it is. Transparent codes are reversed, so
    // it becomes 1 - 0.25 = 0.75 of the 24-bit maximum, which is 12582911, under category 2.
    Add(odd, render::category::kTransparent, {0, 0, -0.25f}, 0x123);
    view.Bind(&odd, LookingDownZ(0.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    view.BuildDrawList(scratch, false);
    ASSERT_EQ(view.DrawList().Size(), 2u);
    EXPECT_EQ(view.DrawList()[0].key, 0x0000000123000000ull);
    EXPECT_EQ(view.DrawList()[1].key, (2ull << 48) | uint64_t(0.75f * 16777215.0f));
}

// A record is dropped only when its whole sphere is beyond some plane; a sphere that reaches
// across a plane stays.
TEST(RenderView, CullingSkipsWhatLiesWhollyOutside)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    auto* inside = Add(scene, render::category::kOpaque, {0, 0, -10});
    Add(scene, render::category::kOpaque, {0, 0, 10});    // behind
    Add(scene, render::category::kOpaque, {500, 0, -10}); // far to the right
    Add(scene, render::category::kOpaque, {0, 0, -500});  // past far
    // The centre is 1 unit behind the camera, but the radius of 2 reaches to z = -1, past the near
    // plane at 0.1. The centre is 1.1 outside that plane, less than the radius, so the record is
    // kept. It also sorts before the one at depth 10.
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

    // The second build on the same view shows that the culled count starts again from 0 and the
    // list is replaced, giving 5 items rather than 2 + 5.
    view.BuildDrawList(scratch, false);
    EXPECT_EQ(view.CulledCount(), 0u);
    EXPECT_EQ(view.DrawList().Size(), 5u);

    // A view that was never bound has no scene, and building its list must give an empty one.
    render::RenderView empty;
    empty.BuildDrawList(scratch, true);
    EXPECT_EQ(empty.SceneItemCount(), 0u);
    EXPECT_TRUE(empty.DrawList().IsEmpty());
}

// A scene large enough to be culled in ranges on the job system gives the serial list, item for
// item: survivors in record order before the stable sort (many records share a key here, so a
// range out of order would show), and the same counts.
TEST(RenderView, CullingInRangesOnTheJobSystemGivesTheSerialList)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    std::mt19937 random(77);
    // Whole cells put the centres on a 25 x 25 grid, 4 units apart from -48 to 48. Negative cells
    // give a positive z, behind the camera, so there is plenty to cull, and the few distinct
    // depths make keys repeat.
    std::uniform_int_distribution<int> cell(-12, 12);
    const uint64_t records = 3 * render::RenderView::kParallelCullMinimum + 123;
    for (uint64_t i = 0; i < records; ++i)
        Add(scene, i % 3 == 0 ? render::category::kTransparent : render::category::kOpaque,
            {float(cell(random)) * 4.0f, 0.0f, -float(cell(random)) * 4.0f}, uint32_t(i % 5));
    render::RenderView view;
    view.Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm,
              64, 64);
    core::Array<render::DrawItem> scratch;
    // The reference list has to be built before any job system exists; otherwise both runs could
    // take the parallel path and agree on the same wrong order.
    ASSERT_FALSE(core::HasGlobalJobSystem());
    view.BuildDrawList(scratch, true);
    // Copied out because the builds below overwrite the view's own list.
    const std::vector<render::DrawItem> serial(view.DrawList().begin(), view.DrawList().end());
    const uint32_t culled = view.CulledCount();
    ASSERT_GT(culled, 0u);
    ASSERT_GT(serial.size(), 0u);

    core::InitGlobalJobSystem(3);
    for (int frame = 0; frame < 2; ++frame) // the second over last frame's list
    {
        view.BuildDrawList(scratch, true);
        EXPECT_EQ(view.SceneItemCount(), uint32_t(records));
        EXPECT_EQ(view.CulledCount(), culled);
        ASSERT_EQ(view.DrawList().Size(), serial.size());
        for (uint64_t i = 0; i < serial.size(); ++i)
            if (view.DrawList()[i].data != serial[i].data || view.DrawList()[i].key != serial[i].key)
            {
                ADD_FAILURE() << "item " << i << " differs in frame " << frame;
                // One mismatch usually shifts everything after it, so only the first is reported
                // for each frame.
                break;
            }
    }
    // The job system is global to the process, and this test asserts at its start that there is
    // none, so it is taken down again here.
    core::ShutdownGlobalJobSystem();
}

// Three items share key 5 and must keep their input order 1, 3, 5. The key with its top bit set
// must come last, which fails if keys are compared as signed numbers, and the key at bit 32 fails
// if only the low half is sorted.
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

    // With fewer than two items the sort returns before it sizes the scratch array, so a capacity
    // of 0 shows that nothing was allocated.
    core::Array<render::DrawItem> one;
    one.PushBack(render::DrawItem{7, &records[0]});
    core::Array<render::DrawItem> untouched;
    render::RadixSortDrawItems(one, untouched);
    EXPECT_EQ(one[0].key, 7u);
    EXPECT_EQ(untouched.Size(), 0u);
    EXPECT_EQ(untouched.Capacity(), 0u);
}

// The draw list against the rule itself, applied one record at a time: every sphere that no plane
// has wholly on its outside, keyed, then stably sorted. Random spheres around a tilted camera, plus
// the values a batched test could get wrong (NaN and infinite centres and radii, spheres touching a
// plane, unknown categories).
TEST(RenderView, DrawListMatchesThePerRecordRule)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const uint16_t categories[] = {render::category::kOpaque, render::category::kTransparent,
                                   render::category::kWorldUi, render::category::kMasked, 63, 70, 0xFFFF};
    // Standard distributions may give different numbers in different libraries, so nothing here
    // relies on exact positions: the expected list is worked out from the scene itself. Radii run
    // from 0.1 to 16.1 among centres within 120 units, which leaves many spheres crossing a plane.
    for (int i = 0; i < 3000; ++i)
        Add(scene, categories[rng() % 7], {unit(rng) * 120.0f, unit(rng) * 120.0f, unit(rng) * 120.0f},
            static_cast<uint32_t>(rng()), 0.1f + (unit(rng) + 1.0f) * 8.0f);
    Add(scene, render::category::kOpaque, {NAN, 0, -10});
    Add(scene, render::category::kOpaque, {0, 0, -10}, 1, NAN);
    Add(scene, render::category::kOpaque, {inf, 0, -10});
    Add(scene, render::category::kOpaque, {0, -inf, -10});
    Add(scene, render::category::kOpaque, {0, 0, -10}, 2, inf);
    Add(scene, render::category::kOpaque, {0, 0, 1e30f}, 3, inf);
    Add(scene, render::category::kTransparent, {0, 0, 3.0f}, 4, 3.0f); // touches the near plane's side
    Add(scene, render::category::kOpaque, {-6.66f, 1.22f, -21.15f}, 5, -1.0f); // inside, negative radius

    render::ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({3, 5, 7}, {-20, -4, -60}, {0.2f, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.1f, 1.5f, 0.5f, 90.0f);
    camera.far = 90.0f;
    render::RenderView view;
    view.Bind(&scene, camera, render::ViewSettings{}, nullptr, foundation::rhi::TextureFormat::BGRA8Unorm, 64, 64);
    core::Array<render::DrawItem> scratch;

    // The expected keys come from the same DepthScale, DepthCode and SortKey helpers the library
    // offers, so this test covers culling, batching and order. The bit layout of a key is held by
    // the literal keys in DrawListSortsByCategoryStateAndDepth.
    const core::BoundingFrustum frustum(camera.ViewProjection());
    const float scale = render::DepthScale(camera.far);
    for (const bool cull : {true, false})
    {
        std::vector<render::DrawItem> expected;
        uint32_t culled = 0;
        for (const render::RenderData* data : scene.Items())
        {
            bool outside = false;
            // Distances are positive outside a plane, and the comparison must keep this form. A
            // NaN centre or radius makes it false, so the record is kept, whereas the reversed
            // test "distance <= radius means inside" would drop it. An infinite radius keeps a
            // record at any finite distance. With radius -1, a centre 0.5 inside a plane is
            // culled, since -0.5 > -1. Leaving at the first such plane counts each record once.
            for (int p = 0; p < 6 && cull && !outside; ++p)
                outside = frustum.Planes()[p].SignedDistance(data->boundsCenter) > data->boundsRadius;
            if (outside)
            {
                ++culled;
                continue;
            }
            const render::SortMode sort = render::Categories().Sort(data->category);
            expected.push_back({render::SortKey(*data, sort,
                                                render::DepthCode(camera.view, data->boundsCenter, scale, sort)),
                                data});
        }
        // Equal keys must stay in record order, so std::sort would not do here.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const render::DrawItem& a, const render::DrawItem& b) { return a.key < b.key; });

        view.BuildDrawList(scratch, cull);
        EXPECT_EQ(view.SceneItemCount(), scene.Items().Size()) << cull;
        EXPECT_EQ(view.CulledCount(), culled) << cull;
        if (cull)
        {
            // Wide bounds that make sure the scene exercises both outcomes; if nearly everything
            // were kept or culled, the comparison would prove little.
            EXPECT_GT(culled, 500u);
            EXPECT_LT(culled, 2900u);
        }
        ASSERT_EQ(view.DrawList().Size(), expected.size()) << cull;
        for (uint64_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(view.DrawList()[i].key, expected[i].key) << cull << " " << i;
            EXPECT_EQ(view.DrawList()[i].data, expected[i].data) << cull << " " << i;
        }
    }
}

// Key sets that leave different numbers of passes with work to do (none, one, several, all
// eight), each with repeated keys, against std::stable_sort.
TEST(RadixSort, MatchesStableSortWhateverDigitsVary)
{
    struct Case
    {
        const char* name;
        uint64_t mask;
    };
    // A mask bit of 0 makes that key bit the same in all records, so each mask chooses which of
    // the eight key bytes can vary: none, one, three, four or all of them.
    const Case cases[] = {
        {"all equal", 0},
        {"low byte only", 0xFFull},
        {"one middle byte", 0xFF0000ull},
        {"three bytes", 0x00FF0000FF00FF00ull},
        {"category and depth", 0x003F000000FFFFFFull},
        {"every byte", ~0ull},
    };
    std::mt19937_64 rng(5);
    std::vector<render::RenderData> records(1000);
    for (const Case& c : cases)
    {
        core::Array<render::DrawItem> items;
        // About one key in 50, some 20 of the 1000, starts from the same constant, so there are
        // ties even when every byte varies. The bit set in the top byte means that a byte shared
        // by all keys is not always zero: with mask 0 every key is 0x0100000000000000.
        for (render::RenderData& record : records)
            items.PushBack(render::DrawItem{((rng() % 50 == 0 ? 0x4242424242424242ull : rng()) & c.mask) |
                                                0x0100000000000000ull,
                                            &record});
        // Taken before the call, because the radix sort reorders the items in place.
        std::vector<render::DrawItem> expected(items.begin(), items.end());
        std::stable_sort(expected.begin(), expected.end(),
                         [](const render::DrawItem& a, const render::DrawItem& b) { return a.key < b.key; });
        core::Array<render::DrawItem> scratch;
        render::RadixSortDrawItems(items, scratch);
        ASSERT_EQ(items.Size(), expected.size()) << c.name;
        for (uint64_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(items[i].key, expected[i].key) << c.name << " " << i;
            EXPECT_EQ(items[i].data, expected[i].data) << c.name << " " << i;
        }
    }
}

// Jitter is added to the projection already in the view instead of replacing the previous offset:
// two calls with 0.25 move the entry by 0.5. A caller that wants a fresh offset cannot get it by
// calling again on the same camera.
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

// The pool, the scene and the scratch array all draw on one counting allocator, so growth in any
// of them during the second frame shows in the count.
TEST(RenderViewPool, ViewsAreReusedFrameAfterFrame)
{
    CountingAllocator allocator;
    {
        render::RenderViewPool pool(allocator);
        render::ExtractedScene scene(allocator);
        // All 100 records survive culling. The first sits at the camera, but its radius of 0.5
        // crosses the near plane at 0.1, and the last, at depth 99, is still short of the far
        // plane at 100.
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
        // Begin sets the active count to 0 but keeps the views, so Acquire hands out the same two
        // in the same order. Pointers from the previous frame therefore refer to views that are
        // about to be bound again.
        pool.Begin();
        EXPECT_EQ(pool.ActiveCount(), 0u);
        EXPECT_EQ(pool.Acquire(), a);
        EXPECT_EQ(pool.Acquire(), b);
        a->Bind(&scene, LookingDownZ(100.0f), render::ViewSettings{}, nullptr,
                foundation::rhi::TextureFormat::BGRA8Unorm, 64, 64);
        a->BuildDrawList(scratch, true);
        EXPECT_EQ(a->DrawList().Size(), 100u);
        EXPECT_EQ(allocator.allocations, allocations);
        // The third view goes beyond what the first frame used and may allocate, so it is asked
        // for only after the allocation count has been compared.
        EXPECT_NE(pool.Acquire(), nullptr);
        EXPECT_EQ(pool.ActiveCount(), 3u);
    }
    // Checked outside the block, once the scratch array, scene and pool have been destroyed and
    // must have given back everything.
    EXPECT_EQ(allocator.Live(), 0);
}

} // namespace
