#pragma once

// RenderView: one view of one extracted scene in one frame (camera, settings, target, the size the
// scene is rendered at, and the draw list culled against the camera frustum and sorted by key).
// RenderViewPool hands out views frame after frame, so their draw lists keep their capacity.
//
// The frame renderer acquires, binds and builds views on the render thread; passes and recording
// workers only read them. A view's pointers (scene, target, debug lists, scene key) are valid for
// its frame only; nothing here owns what they point at.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Render/Data.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

class ExtractedScene;

// Ascending by key and stable (equal keys keep their order): eight 8-bit LSD counting passes
// alternating between `items` and `scratch`, so the result ends in `items`; a pass whose digit all
// keys share moves nothing and is skipped. Fewer than two items leave both untouched.
void RadixSortDrawItems(core::Array<DrawItem>& items, core::Array<DrawItem>& scratch);

class RenderView
{
public:
    explicit RenderView(core::IAllocator& allocator = core::DefaultAllocator()) noexcept;

    // Stores the scene, copies camera and settings, resolves the viewport (a zero width or height
    // takes the target's) and, when the settings ask for their own scene size or a crop, renders at
    // that size into a texture of its own (`IsScaled`; the output fields keep the final target).
    void Bind(const ExtractedScene* scene, const ViewCamera& camera, const ViewSettings& settings,
              rhi::TextureView* target, rhi::TextureFormat format, uint32_t width, uint32_t height);
    // Lists every non-null record of the scene not wholly outside the frustum (when `cull`), keyed
    // and sorted. `scratch` is the sort's other buffer, kept by the caller for all views. From
    // kParallelCullMinimum records on, the records are culled in ranges on the process-wide job
    // system when it has workers; the list is the same either way.
    void BuildDrawList(core::Array<DrawItem>& scratch, bool cull);
    static constexpr uint64_t kParallelCullMinimum = 16384;
    static constexpr uint32_t kMaxCullRanges = 64;
    // A sub-pixel clip-space offset added to the projection's third row (x and y columns).
    void ApplyProjectionJitter(float jx, float jy) noexcept;

    const ExtractedScene* Scene() const noexcept { return m_scene; }
    const ViewCamera& Camera() const noexcept { return m_camera; }
    const ViewSettings& Settings() const noexcept { return m_settings; }
    rhi::TextureView* Target() const noexcept { return m_target; }
    rhi::TextureFormat TargetFormat() const noexcept { return m_targetFormat; }
    uint32_t Width() const noexcept { return m_width; }
    uint32_t Height() const noexcept { return m_height; }
    uint32_t ViewportX() const noexcept { return m_viewportX; }
    uint32_t ViewportY() const noexcept { return m_viewportY; }
    uint32_t ViewportWidth() const noexcept { return m_viewportWidth; }
    uint32_t ViewportHeight() const noexcept { return m_viewportHeight; }
    bool IsScaled() const noexcept { return m_scaled != 0; }
    uint32_t OutputWidth() const noexcept { return m_outputWidth; }
    uint32_t OutputHeight() const noexcept { return m_outputHeight; }
    uint32_t OutputViewportX() const noexcept { return m_outputViewportX; }
    uint32_t OutputViewportY() const noexcept { return m_outputViewportY; }
    uint32_t OutputViewportWidth() const noexcept { return m_outputViewportWidth; }
    uint32_t OutputViewportHeight() const noexcept { return m_outputViewportHeight; }
    core::Span<const DrawItem> DrawList() const noexcept { return m_drawList; }
    uint32_t SceneItemCount() const noexcept { return m_sceneItemCount; }
    uint32_t CulledCount() const noexcept { return m_culledCount; }

    // Opaque to the view: the scene's and the view's debug-draw lists, and the scene's identity.
    void SetDebugScene(const void* list) noexcept { m_debugScene = list; }
    const void* DebugScene() const noexcept { return m_debugScene; }
    void SetDebugView(const void* list) noexcept { m_debugViewList = list; }
    const void* DebugViewList() const noexcept { return m_debugViewList; }
    void SetSceneKey(const void* key) noexcept { m_sceneKey = key; }
    const void* SceneKey() const noexcept { return m_sceneKey; }

private:
    const ExtractedScene* m_scene = nullptr;
    ViewCamera m_camera;
    ViewSettings m_settings;
    rhi::TextureView* m_target = nullptr;
    rhi::TextureFormat m_targetFormat = rhi::TextureFormat::BGRA8Unorm;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_viewportX = 0;
    uint32_t m_viewportY = 0;
    uint32_t m_viewportWidth = 0;
    uint32_t m_viewportHeight = 0;
    uint32_t m_outputWidth = 0;
    uint32_t m_outputHeight = 0;
    uint32_t m_outputViewportX = 0;
    uint32_t m_outputViewportY = 0;
    uint32_t m_outputViewportWidth = 0;
    uint32_t m_outputViewportHeight = 0;
    uint8_t m_scaled = 0;
    const void* m_debugScene = nullptr;
    const void* m_debugViewList = nullptr;
    const void* m_sceneKey = nullptr;
    core::Array<DrawItem> m_drawList;
    uint32_t m_sceneItemCount = 0;
    uint32_t m_culledCount = 0;
};

// Views are created on demand and kept until the pool goes; Begin rewinds for the next frame.
class RenderViewPool
{
public:
    explicit RenderViewPool(core::IAllocator& allocator) noexcept;
    ~RenderViewPool();
    RenderViewPool(const RenderViewPool&) = delete;
    RenderViewPool& operator=(const RenderViewPool&) = delete;

    void Begin() noexcept { m_active = 0; }
    // The next view, as the previous frame left it; a new default view when all are in use. Null
    // only when the allocator refuses a new view.
    RenderView* Acquire();
    uint32_t ActiveCount() const noexcept { return m_active; }
    RenderView* At(uint32_t index) const noexcept;

private:
    core::IAllocator* m_allocator;
    core::Array<RenderView*> m_views;
    uint32_t m_active = 0;
};

} // namespace foundation::render
