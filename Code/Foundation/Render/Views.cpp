#include "Foundation/Render/Views.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/ExtractCtx.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace foundation::render {

namespace {

struct PlaneLanes
{
    __m128 x, y, z, d;
};

} // namespace

void RadixSortDrawItems(core::Array<DrawItem>& items, core::Array<DrawItem>& scratch)
{
    const uint64_t count = items.Size();
    if (count < 2)
        return;
    scratch.Resize(count);
    // All eight histograms in one read of the keys; each pass then only scatters.
    uint32_t counts[8][256];
    std::memset(counts, 0, sizeof(counts));
    const DrawItem* source = items.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint64_t key = source[i].key;
        for (int pass = 0; pass < 8; ++pass)
            ++counts[pass][(key >> (pass * 8)) & 0xFFu];
    }
    DrawItem* from = items.Data();
    DrawItem* to = scratch.Data();
    const uint64_t firstKey = source[0].key;
    for (int pass = 0; pass < 8; ++pass)
    {
        // A digit every key shares would scatter the items to where they already are (the pass
        // is stable); the category's high byte, for one, is almost always zero.
        const int shift = pass * 8;
        if (counts[pass][(firstKey >> shift) & 0xFFu] == count)
            continue;
        uint32_t offsets[256];
        uint32_t running = 0;
        for (int digit = 0; digit < 256; ++digit)
        {
            offsets[digit] = running;
            running += counts[pass][digit];
        }
        for (uint64_t i = 0; i < count; ++i)
            to[offsets[(from[i].key >> shift) & 0xFFu]++] = from[i];
        DrawItem* swap = from;
        from = to;
        to = swap;
    }
    // After an odd number of scattering passes the result is in the scratch.
    if (from != items.Data())
        std::memcpy(items.Data(), from, count * sizeof(DrawItem));
}

RenderView::RenderView(core::IAllocator& allocator) noexcept : m_drawList(allocator) {}

void RenderView::Bind(const ExtractedScene* scene, const ViewCamera& camera, const ViewSettings& settings,
                      rhi::TextureView* target, rhi::TextureFormat format, uint32_t width, uint32_t height)
{
    m_scene = scene;
    m_camera = camera;
    m_settings = settings;
    m_target = target;
    m_targetFormat = format;
    m_width = width;
    m_height = height;

    const ViewportRect& rect = settings.viewport;
    // A negative origin would wrap to a huge unsigned offset; the target's edge is as far as it goes.
    const auto origin = [](int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); };
    if (rect.width == 0)
    {
        m_viewportX = 0;
        m_viewportY = 0;
        m_viewportWidth = width;
    }
    else
    {
        m_viewportX = origin(rect.x);
        m_viewportY = origin(rect.y);
        m_viewportWidth = rect.width;
    }
    m_viewportHeight = rect.height != 0 ? rect.height : height;

    m_outputWidth = m_width;
    m_outputHeight = m_height;
    m_outputViewportX = m_viewportX;
    m_outputViewportY = m_viewportY;
    m_outputViewportWidth = m_viewportWidth;
    m_outputViewportHeight = m_viewportHeight;

    m_scaled = 0;
    const SceneSize& size = settings.sceneSize;
    if (size.IsSet())
    {
        const bool sameSize = size.width == m_viewportWidth && size.height == m_viewportHeight;
        m_scaled = (!sameSize || size.IsCropped()) ? 1 : 0;
        if (m_scaled)
        {
            m_width = size.width;
            m_height = size.height;
            m_viewportWidth = size.width;
            m_viewportHeight = size.height;
            m_viewportX = 0;
            m_viewportY = 0;
        }
    }
    m_drawList.Clear();
}

void RenderView::BuildDrawList(core::Array<DrawItem>& scratch, bool cull)
{
    m_drawList.Clear();
    m_sceneItemCount = 0;
    m_culledCount = 0;
    if (!m_scene)
        return;
    const float scale = DepthScale(m_camera.far);
    core::BoundingFrustum frustum;
    if (cull)
        frustum.SetMatrix(m_camera.ViewProjection());
    // The six planes across SIMD lanes, four then two. The two spare lanes have a zero normal and
    // d = -inf: their distance is -inf (or NaN for an infinite centre), never above a radius.
    static_assert(offsetof(RenderData, boundsRadius) == offsetof(RenderData, boundsCenter) + 12);
    PlaneLanes planeLanes[2];
    {
        const core::Plane* planes = frustum.Planes();
        const float inf = std::numeric_limits<float>::infinity();
        float lanes[4][8];
        for (int p = 0; p < 8; ++p)
        {
            lanes[0][p] = p < 6 ? planes[p].normal.x : 0.0f;
            lanes[1][p] = p < 6 ? planes[p].normal.y : 0.0f;
            lanes[2][p] = p < 6 ? planes[p].normal.z : 0.0f;
            lanes[3][p] = p < 6 ? planes[p].d : -inf;
        }
        for (int g = 0; g < 2; ++g)
            planeLanes[g] = PlaneLanes{_mm_loadu_ps(&lanes[0][g * 4]), _mm_loadu_ps(&lanes[1][g * 4]),
                                       _mm_loadu_ps(&lanes[2][g * 4]), _mm_loadu_ps(&lanes[3][g * 4])};
    }

    // One registry read per category instead of one per record.
    const CategoryRegistry& registry = Categories();
    SortMode sortModes[CategoryRegistry::kCapacity];
    for (uint16_t i = 0; i < CategoryRegistry::kCapacity; ++i)
        sortModes[i] = registry.Sort(i);

    const core::Span<RenderData* const> items = m_scene->Items();
    const uint64_t count = items.Size();
    RenderData* const* records = items.Data();
    const core::Float4x4 view = m_camera.view;
    // Culls records [begin, end) in their order, handing each survivor to `emit`; the counts are
    // kept in locals, as the survivors' stores could otherwise alias them and force a reload per
    // record.
    const auto cullRange = [&](uint64_t begin, uint64_t end, auto&& emit, uint32_t& seenOut, uint32_t& culledOut) {
        uint32_t seen = 0;
        uint32_t culled = 0;
        for (uint64_t i = begin; i < end; ++i)
        {
            // The records are scattered over the arenas; fetching a few ahead hides most of the
            // misses. A record's base fields may straddle two cache lines: both are fetched.
            if (i + 32 < end)
            {
                const char* ahead = reinterpret_cast<const char*>(records[i + 32]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(RenderData) - 1);
            }
            const RenderData* data = records[i];
            if (!data)
                continue;
            ++seen;
            if (cull)
            {
                // Centre and radius are adjacent: one load gives all four.
                __m128 sphere;
                std::memcpy(&sphere, reinterpret_cast<const char*>(data) + offsetof(RenderData, boundsCenter),
                            sizeof(sphere));
                const __m128 x = _mm_shuffle_ps(sphere, sphere, _MM_SHUFFLE(0, 0, 0, 0));
                const __m128 y = _mm_shuffle_ps(sphere, sphere, _MM_SHUFFLE(1, 1, 1, 1));
                const __m128 z = _mm_shuffle_ps(sphere, sphere, _MM_SHUFFLE(2, 2, 2, 2));
                const __m128 r = _mm_shuffle_ps(sphere, sphere, _MM_SHUFFLE(3, 3, 3, 3));
                // Each lane sums in SignedDistance's order, so the test decides as the scalar one does.
                const auto outsideMask = [&](const PlaneLanes& lanes) {
                    __m128 distance = _mm_mul_ps(lanes.x, x);
                    distance = _mm_add_ps(distance, _mm_mul_ps(lanes.y, y));
                    distance = _mm_add_ps(distance, _mm_mul_ps(lanes.z, z));
                    distance = _mm_add_ps(distance, lanes.d);
                    return _mm_cmpgt_ps(distance, r);
                };
                if (_mm_movemask_ps(_mm_or_ps(outsideMask(planeLanes[0]), outsideMask(planeLanes[1]))) != 0)
                {
                    ++culled;
                    continue;
                }
            }
            const SortMode sort =
                data->category < CategoryRegistry::kCapacity ? sortModes[data->category] : SortMode::FrontToBack;
            const uint32_t depth = DepthCode(view, data->boundsCenter, scale, sort);
            emit(DrawItem{SortKey(*data, sort, depth), data});
        }
        seenOut = seen;
        culledOut = culled;
    };

    // In parallel every record's slot exists up front; each range writes its survivors from its
    // own first slot, so ranges never meet, and the ranges are then closed up in order: the list
    // is the serial one, item for item, before the (stable) sort.
    core::JobSystem* jobs = core::HasGlobalJobSystem() ? core::GlobalJobs() : nullptr;
    const uint32_t ranges =
        jobs && jobs->WorkerCount() != 0 && count >= kParallelCullMinimum
            ? uint32_t(std::min<uint64_t>(kMaxCullRanges, std::min<uint64_t>(4ull * jobs->SlotCount(),
                                                                             count / (kParallelCullMinimum / 4))))
            : 1u;
    if (ranges == 1)
    {
        m_drawList.Reserve(count);
        cullRange(0, count, [this](const DrawItem& item) { m_drawList.PushBack(item); }, m_sceneItemCount,
                  m_culledCount);
        RadixSortDrawItems(m_drawList, scratch);
        return;
    }
    m_drawList.Resize(count);
    uint64_t written[kMaxCullRanges] = {};
    uint32_t seen[kMaxCullRanges] = {};
    uint32_t culled[kMaxCullRanges] = {};
    const uint64_t grain = (count + ranges - 1) / ranges;
    const auto runRange = [&](uint32_t k) {
        const uint64_t begin = std::min<uint64_t>(count, uint64_t(k) * grain);
        const uint64_t end = std::min<uint64_t>(count, begin + grain);
        DrawItem* out = m_drawList.Data() + begin;
        uint64_t n = 0;
        cullRange(begin, end, [out, &n](const DrawItem& item) { out[n++] = item; }, seen[k], culled[k]);
        written[k] = n;
    };
    jobs->ParallelFor(ranges, runRange, 1);
    uint64_t total = 0;
    for (uint32_t k = 0; k < ranges; ++k)
    {
        const uint64_t begin = std::min<uint64_t>(count, uint64_t(k) * grain);
        if (total != begin && written[k] != 0)
            std::memmove(m_drawList.Data() + total, m_drawList.Data() + begin, written[k] * sizeof(DrawItem));
        total += written[k];
        m_sceneItemCount += seen[k];
        m_culledCount += culled[k];
    }
    m_drawList.Resize(total);
    RadixSortDrawItems(m_drawList, scratch);
}

void RenderView::ApplyProjectionJitter(float jx, float jy) noexcept
{
    m_camera.projection.m[2][0] += jx;
    m_camera.projection.m[2][1] += jy;
}

RenderViewPool::RenderViewPool(core::IAllocator& allocator) noexcept : m_allocator(&allocator), m_views(allocator) {}

RenderViewPool::~RenderViewPool()
{
    for (RenderView* view : m_views)
        m_allocator->Delete(view);
}

RenderView* RenderViewPool::Acquire()
{
    if (m_active == m_views.Size())
    {
        RenderView* view = m_allocator->New<RenderView>(*m_allocator);
        if (!view)
            return nullptr;
        m_views.PushBack(view);
    }
    return m_views[m_active++];
}

RenderView* RenderViewPool::At(uint32_t index) const noexcept
{
    CORE_ASSERT(index < m_views.Size());
    return index < m_views.Size() ? m_views[index] : nullptr;
}

} // namespace foundation::render
