// Render views over 100,000 mesh records with random bounds (fixed seed), a third of them behind
// the camera. RenderView/Cull100k is the whole draw-list build (frustum test, sort keys, sort);
// Flat/Cull100k is the hand-written floor: spheres against six planes over flat arrays of centres
// and radii, writing the survivors' keys, without a sort. RenderView/Sort100k is the draw-list sort
// of the survivors alone, against std::sort and std::stable_sort of the same draw items by key and
// a plain radix sort written here (eight passes of 8-bit digits, each counting then scattering).
// The sorting cases all copy the unsorted survivors into the array first, so the copy is in every
// side. Flat/CullRecords100k is the flat loop reading the records themselves, which separates the
// cost of the records' size from the cost of the renderer's loop. Every case counts what its allocator handed out per iteration once the pool's views and
// the scratch have grown (allocs_per_frame, expected 0 for the renderer's cases).
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Views.h"

#include "AllocationCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace foundation;

namespace {

constexpr uint32_t kRecords = 100000;

using bench::CountingAllocator;

render::ViewCamera Camera()
{
    render::ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({0, 2, 0}, {0, 2, -10}, {0, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
    camera.position = {0, 2, 0};
    camera.far = 1000.0f;
    return camera;
}

// The scene's records in one arena, as extraction leaves them.
struct Fixture
{
    CountingAllocator allocator;
    render::ExtractedScene scene{allocator};
    render::RenderViewPool pool{allocator};
    core::Array<render::DrawItem> scratch{allocator};
    std::vector<float> flat; // x, y, z, radius per record
    std::vector<uint16_t> categories;
    std::vector<render::DrawItem> survivors;

    Fixture()
    {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (uint32_t i = 0; i < kRecords; ++i)
        {
            auto* data = scene.Arena().New<render::MeshRenderData>();
            const bool outside = unit(rng) < 1.0f / 3.0f;
            const float depth = 1.0f + unit(rng) * 900.0f;
            const float spread = depth * 0.4f;
            data->boundsCenter = {(unit(rng) * 2.0f - 1.0f) * spread, 2.0f + (unit(rng) * 2.0f - 1.0f) * spread * 0.5f,
                                  outside ? 5.0f + depth : -depth};
            data->boundsRadius = 0.5f + unit(rng) * 1.5f;
            data->category = unit(rng) < 0.1f ? render::category::kTransparent : render::category::kOpaque;
            data->stateKey = static_cast<uint32_t>(rng()) & 0xFFFFFFu;
            scene.AddExternal(data);
            flat.insert(flat.end(), {data->boundsCenter.x, data->boundsCenter.y, data->boundsCenter.z,
                                     data->boundsRadius});
            categories.push_back(data->category);
        }
        pool.Begin();
        render::RenderView* view = pool.Acquire();
        view->Bind(&scene, Camera(), render::ViewSettings{}, nullptr, rhi::TextureFormat::BGRA8Unorm, 1280, 720);
        view->BuildDrawList(scratch, true);
        // The survivors in scene order, keyed: what the sort receives.
        for (const render::DrawItem& item : view->DrawList())
            survivors.push_back(item);
        std::sort(survivors.begin(), survivors.end(), [](const render::DrawItem& a, const render::DrawItem& b) {
            return a.data < b.data;
        });
    }
};

Fixture& Shared()
{
    static Fixture s_fixture;
    return s_fixture;
}

void RenderViewCull(benchmark::State& state)
{
    Fixture& f = Shared();
    const render::ViewCamera camera = Camera();
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const uint64_t before = f.allocator.allocations;
        f.pool.Begin();
        render::RenderView* view = f.pool.Acquire();
        view->Bind(&f.scene, camera, render::ViewSettings{}, nullptr, rhi::TextureFormat::BGRA8Unorm, 1280, 720);
        view->BuildDrawList(f.scratch, true);
        benchmark::DoNotOptimize(view->DrawList().Data());
        allocations += f.allocator.allocations - before;
    }
    state.counters["survivors"] = double(f.pool.At(0)->DrawList().Size());
    state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
}

// The flat loops' survivor test and key: sphere against six planes, then category and depth code.
struct FlatCuller
{
    render::ViewCamera camera = Camera();
    core::BoundingFrustum frustum{camera.ViewProjection()};
    float s = 1.0f / camera.far;

    bool Outside(core::Float3 c, float radius) const
    {
        const core::Plane* planes = frustum.Planes();
        for (int k = 0; k < 6; ++k)
            if (planes[k].SignedDistance(c) > radius)
                return true;
        return false;
    }
    uint64_t Key(core::Float3 c, uint16_t category) const
    {
        const float z =
            c.x * camera.view.m[0][2] + c.y * camera.view.m[1][2] + c.z * camera.view.m[2][2] + camera.view.m[3][2];
        const float d = std::clamp(-z * s, 0.0f, 1.0f);
        return (uint64_t(category) << 48) | uint32_t(d * 16777215.0f);
    }
};

void FlatCull(benchmark::State& state)
{
    Fixture& f = Shared();
    const FlatCuller culler;
    std::vector<render::DrawItem> out;
    out.reserve(kRecords);
    for (auto _ : state)
    {
        out.clear();
        const float* p = f.flat.data();
        for (uint32_t i = 0; i < kRecords; ++i, p += 4)
        {
            const core::Float3 c{p[0], p[1], p[2]};
            if (!culler.Outside(c, p[3]))
                out.push_back(render::DrawItem{culler.Key(c, f.categories[i]), nullptr});
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["survivors"] = double(out.size());
}

// The flat loop's work, but reading each centre and radius from its record through the scene's
// item pointers: what the records' size costs on its own (a MeshRenderData spans several cache
// lines, the flat arrays sixteen bytes per record).
void FlatCullRecords(benchmark::State& state)
{
    Fixture& f = Shared();
    const FlatCuller culler;
    std::vector<render::DrawItem> out;
    out.reserve(kRecords);
    const core::Span<render::RenderData* const> items = f.scene.Items();
    for (auto _ : state)
    {
        out.clear();
        for (uint64_t i = 0; i < items.Size(); ++i)
        {
            const render::RenderData& r = *items.Data()[i];
            if (!culler.Outside(r.boundsCenter, r.boundsRadius))
                out.push_back(render::DrawItem{culler.Key(r.boundsCenter, r.category), &r});
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["record_bytes"] = double(sizeof(render::MeshRenderData));
}

void RenderViewSort(benchmark::State& state)
{
    Fixture& f = Shared();
    CountingAllocator allocator;
    core::Array<render::DrawItem> items(allocator);
    core::Array<render::DrawItem> scratch(allocator);
    items.Resize(f.survivors.size());
    render::RadixSortDrawItems(items, scratch); // grows the scratch once, as the first frame does
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const uint64_t before = allocator.allocations;
        std::memcpy(items.Data(), f.survivors.data(), f.survivors.size() * sizeof(render::DrawItem));
        render::RadixSortDrawItems(items, scratch);
        benchmark::DoNotOptimize(items.Data());
        allocations += allocator.allocations - before;
    }
    state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
}

bool ByKey(const render::DrawItem& a, const render::DrawItem& b) { return a.key < b.key; }

void StdSort(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<render::DrawItem> items(f.survivors.size());
    for (auto _ : state)
    {
        std::memcpy(items.data(), f.survivors.data(), f.survivors.size() * sizeof(render::DrawItem));
        std::sort(items.begin(), items.end(), ByKey);
        benchmark::DoNotOptimize(items.data());
    }
}

void StdStableSort(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<render::DrawItem> items(f.survivors.size());
    for (auto _ : state)
    {
        std::memcpy(items.data(), f.survivors.data(), f.survivors.size() * sizeof(render::DrawItem));
        std::stable_sort(items.begin(), items.end(), ByKey);
        benchmark::DoNotOptimize(items.data());
    }
}

// The textbook form: each pass counts its digit, sums and scatters.
void PlainRadix(std::vector<render::DrawItem>& items, std::vector<render::DrawItem>& other)
{
    other.resize(items.size());
    render::DrawItem* from = items.data();
    render::DrawItem* to = other.data();
    const size_t n = items.size();
    for (int shift = 0; shift < 64; shift += 8)
    {
        uint32_t count[256] = {};
        for (size_t i = 0; i < n; ++i)
            ++count[(from[i].key >> shift) & 0xFF];
        uint32_t sum = 0;
        for (uint32_t& c : count)
        {
            const uint32_t v = c;
            c = sum;
            sum += v;
        }
        for (size_t i = 0; i < n; ++i)
            to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
}

void PlainRadixSort(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<render::DrawItem> items(f.survivors.size());
    std::vector<render::DrawItem> other;
    for (auto _ : state)
    {
        std::memcpy(items.data(), f.survivors.data(), f.survivors.size() * sizeof(render::DrawItem));
        PlainRadix(items, other);
        benchmark::DoNotOptimize(items.data());
    }
}

} // namespace

BENCHMARK(RenderViewCull)->Name("RenderView/Cull100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatCull)->Name("Flat/Cull100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatCullRecords)->Name("Flat/CullRecords100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderViewSort)->Name("RenderView/Sort100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(StdSort)->Name("Std/Sort100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(StdStableSort)->Name("Std/StableSort100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainRadixSort)->Name("Plain/RadixSort100k")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
