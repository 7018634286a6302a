#include "Foundation/Render/Views.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Render/ExtractCtx.h"

#include <cstring>

namespace foundation::render {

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
    for (int pass = 0; pass < 8; ++pass)
    {
        uint32_t offsets[256];
        uint32_t running = 0;
        for (int digit = 0; digit < 256; ++digit)
        {
            offsets[digit] = running;
            running += counts[pass][digit];
        }
        const int shift = pass * 8;
        for (uint64_t i = 0; i < count; ++i)
            to[offsets[(from[i].key >> shift) & 0xFFu]++] = from[i];
        DrawItem* swap = from;
        from = to;
        to = swap;
    }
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
    const core::Plane* planes = frustum.Planes();

    // One registry read per category instead of one per record.
    const CategoryRegistry& registry = Categories();
    SortMode sortModes[CategoryRegistry::kCapacity];
    for (uint16_t i = 0; i < CategoryRegistry::kCapacity; ++i)
        sortModes[i] = registry.Sort(i);

    const core::Span<RenderData* const> items = m_scene->Items();
    const uint64_t count = items.Size();
    m_drawList.Reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        // The records are scattered over the arenas; fetching a few ahead hides most of the misses.
        if (i + 8 < count)
            __builtin_prefetch(items[i + 8]);
        const RenderData* data = items[i];
        if (!data)
            continue;
        ++m_sceneItemCount;
        if (cull)
        {
            bool outside = false;
            for (int p = 0; p < 6 && !outside; ++p)
                outside = planes[p].SignedDistance(data->boundsCenter) > data->boundsRadius;
            if (outside)
            {
                ++m_culledCount;
                continue;
            }
        }
        const SortMode sort =
            data->category < CategoryRegistry::kCapacity ? sortModes[data->category] : SortMode::FrontToBack;
        const uint32_t depth = DepthCode(m_camera.view, data->boundsCenter, scale, sort);
        m_drawList.PushBack(DrawItem{SortKey(*data, sort, depth), data});
    }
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
