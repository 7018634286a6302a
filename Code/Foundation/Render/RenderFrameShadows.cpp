// RenderFrame's shadow work: the per-scene caster lists with their moving spheres, the recording
// of casters into a depth pass, the frame steps that prepare the cascade texture and declare the
// cascade passes of the views, and the local shadow atlas: tile assignment, the static-tile cache
// and the tile passes.
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/ForwardPass.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/ExtDescriptors.h"

#include <cmath>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// Start value and multiplier of 64-bit FNV-1a, used here on whole 64-bit words instead of single
// bytes.
constexpr uint64_t kCasterFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kCasterFnvPrime = 0x100000001B3ull;

core::Float4 SphereOf(const RenderData& data) noexcept
{
    return {data.boundsCenter.x, data.boundsCenter.y, data.boundsCenter.z, data.boundsRadius};
}

// Exact float comparison on purpose: a caster at rest yields the same bits each frame, and the
// smallest real change must count as movement.
bool SameSphere(const core::Float4& a, const core::Float4& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The downcast is valid only once isMesh is known to be nonzero, so that test has to come first.
bool IsSkinnedCaster(const RenderData& data) noexcept
{
    if (data.isMesh == 0)
        return false;
    const auto& mesh = static_cast<const MeshRenderData&>(data);
    return mesh.bones != nullptr && mesh.boneCount != 0;
}

// The cast truncates toward zero, so 2.5 and 2.5004 both enter the hash as 2500. Xor followed by
// multiply makes the result depend on order as well as on values.
uint64_t CasterHashStep(uint64_t h, float value) noexcept
{
    // Millimetre steps: float noise below that does not count as a change.
    return (h ^ static_cast<uint64_t>(static_cast<int64_t>(value * 1000.0f))) * kCasterFnvPrime;
}

} // namespace

// Rebuilds one scene's sorted caster list and finds which casters moved since the last call. Call
// it once per scene and frame: a second call would compare the frame with itself and lose the
// movement. AssignLocalShadowTiles later tests the moving spheres against the cached tiles.
void RenderFrame::BuildShadowCasterList(const ExtractedScene& scene, SceneShadowCtx& context)
{
    context.casterDraws.Clear();
    context.movingSpheres.Clear();
    context.movingCasterCount = 0;
    bool anyStatic = false;
    for (const LocalShadowCaster& caster : scene.LocalShadowCasters())
        anyStatic = anyStatic || caster.cached != 0;

    // The index flips between 0 and 1, so the map filled last time becomes the previous one
    // without a copy.
    context.currentBounds ^= 1u;
    core::HashMap<uint64_t, core::Float4>& current = context.casterBounds[context.currentBounds];
    const core::HashMap<uint64_t, core::Float4>& previous = context.casterBounds[context.currentBounds ^ 1u];
    // Cleared even when no light is cached. After a frame without cached lights the history is
    // empty, so the next frame that has one treats its tracked casters as new.
    current.Clear();

    for (RenderData* data : scene.Items())
    {
        // Only categories up to kMasked cast shadows.
        if (data == nullptr || data->category > category::kMasked || data->castShadows != 1)
            continue;
        const core::Float4 sphere = SphereOf(*data);
        if (IsSkinnedCaster(*data))
        {
            // A skinned mesh changes shape every frame whatever its bounds say.
            context.movingSpheres.PushBack(sphere);
            // Counts casters, not spheres: one that moved adds two spheres below but raises the
            // count by one.
            ++context.movingCasterCount;
        }
        else if (anyStatic && data->entity != 0)
        {
            // Tracking is keyed by entity, so an unskinned item with entity 0 still casts but is
            // never reported as moving.
            current.InsertOrAssign(data->entity, sphere);
            const core::Float4* old = previous.Find(data->entity);
            // A caster that was absent last time has to be added to cached tiles drawn without it.
            if (old == nullptr)
            {
                context.movingSpheres.PushBack(sphere);
                ++context.movingCasterCount;
            }
            else if (!SameSphere(*old, sphere))
            {
                // Both where it is and where it was need their static shadows redrawn.
                context.movingSpheres.PushBack(sphere);
                context.movingSpheres.PushBack(*old);
                ++context.movingCasterCount;
            }
        }
        // Category sits above the state bits, so the sort groups by category first and by state
        // within it. Category 1 with stateKey 0x01000002 gives (1 << 48) | (2 << 24): the top byte
        // of the state key is dropped.
        const uint64_t key = (uint64_t(data->category) << 48) | (uint64_t(data->stateKey & 0xFFFFFFu) << 24);
        context.casterDraws.PushBack(DrawItem{key, data});
    }
    // Casters that vanished, or stopped casting, leave their old shadow in the cached tiles, so
    // their last sphere is reported too.
    if (anyStatic)
        for (const auto& entry : previous)
            if (current.Find(entry.key) == nullptr)
            {
                context.movingSpheres.PushBack(entry.value);
                ++context.movingCasterCount;
            }

    RadixSortDrawItems(context.casterDraws, m_drawScratch);
    // Filled only after the sort, because RecordShadowCasters pairs casterSpheres[i] with
    // casterDraws[i]. It checks just that the sizes match, so any later reordering of the draws
    // must rebuild the spheres.
    context.casterSpheres.Clear();
    for (const DrawItem& item : context.casterDraws)
        context.casterSpheres.PushBack(SphereOf(*item.data));
}

uint64_t RenderFrame::ShadowCasterCount(const ExtractedScene* scene) const noexcept
{
    if (scene == nullptr)
        return 0;
    // Contexts beyond m_sceneContextsTaken are not in use this frame, so the search stops there
    // even if the array is longer.
    for (uint32_t c = 0; c < m_sceneContextsTaken && c < m_sceneContexts.Size(); ++c)
        if (m_sceneContexts[c].scene == scene && m_sceneContexts[c].shadow != nullptr)
            return m_sceneContexts[c].shadow->casterDraws.Size();
    return 0;
}

uint64_t RenderFrame::MovingShadowCasterCount(const ExtractedScene* scene) const noexcept
{
    if (scene == nullptr)
        return 0;
    for (uint32_t c = 0; c < m_sceneContextsTaken && c < m_sceneContexts.Size(); ++c)
        if (m_sceneContexts[c].scene == scene && m_sceneContexts[c].shadow != nullptr)
            return m_sceneContexts[c].shadow->movingCasterCount;
    return 0;
}

// Hashes what determines the depth in the cached tiles: light type, position, direction, range and
// cone. The biases are left out because they go into the GpuLocalShadow entries, which are rebuilt
// every frame. Swapping two lights changes the result, as it must, since tiles are handed out in
// list order.
uint64_t RenderFrame::StaticCasterSignature(const ExtractedScene* scene) noexcept
{
    if (scene == nullptr)
        return 0;
    // A scene without cached casters returns the basis, which keeps it distinct from the 0 of a
    // null scene.
    uint64_t h = kCasterFnvBasis;
    for (const LocalShadowCaster& caster : scene->LocalShadowCasters())
    {
        if (caster.cached != 1)
            continue;
        h = CasterHashStep(h, static_cast<float>(caster.type));
        for (const float value : {caster.position.x, caster.position.y, caster.position.z, caster.direction.x,
                                  caster.direction.y, caster.direction.z, caster.range, caster.outerAngle})
            h = CasterHashStep(h, value);
    }
    return h;
}

// Picks the casters for one depth target, resolves them into depth-only draws and emits these.
// Cascades select by frustum; atlas tiles pass frustumCull as false and select by distance to the
// light, so the six faces of a point light each record the same set. With neither a frustum nor a
// positive range, the whole list is taken.
void RenderFrame::RecordShadowCasters(rhi::RenderPassEncoder& encoder, core::Span<const DrawItem> casters,
                                      const RendererRegistry& registry, const core::Float4x4& viewProj,
                                      core::Float3 lightPosition, float lightRange, bool frustumCull,
                                      core::Span<const core::Float4> spheres, const RenderView* view,
                                      const ExtractedScene* scene)
{
    RenderRecordContext context;
    context.viewProj = viewProj;
    context.time = m_time;
    context.prevTime = m_prevTime;
    if (view != nullptr)
    {
        context.view = view;
        context.cameraView = view->Camera().view;
        context.cameraPosition = view->Camera().position;
    }
    // A scene with its own clock overrides the frame time, so that time-driven casters follow the
    // scene's clock in their shadows too.
    if (scene != nullptr && scene->HasTime())
    {
        context.time = scene->TimeSeconds();
        context.prevTime = scene->PrevTimeSeconds();
    }
    // The format given to the draws has to match the depth target of the pass being recorded.
    context.depthFormat = m_shadows != nullptr ? m_shadows->Format() : rhi::TextureFormat::Depth32Float;
    context.frameIndex = m_frameIndex;
    context.sampleCount = 1;
    context.isDepthPrepass = 0;
    context.instanceSharing = 0;
    context.motionVectors = 0;

    // The selection and the resolved draws are scratch members shared by all shadow passes, so two
    // calls on the same RenderFrame must not overlap.
    m_casterSelection.Clear();
    if (frustumCull)
    {
        const core::BoundingFrustum frustum(viewProj);
        // Matching sizes mean the compact sphere array can be read instead of following each
        // item's data pointer. Otherwise the bounds come from the item itself.
        const bool bySpheres = spheres.Size() == casters.Size();
        for (uint64_t i = 0; i < casters.Size(); ++i)
        {
            const DrawItem& item = casters[i];
            if (item.data == nullptr)
                continue;
            bool inside = true;
            if (bySpheres)
            {
                const core::Float4& s = spheres[i];
                // Plane distances grow toward the outside, so a sphere of radius 4 stays at
                // distance 3 and is dropped at distance 5. The loop ends at the first plane that
                // rejects it.
                for (uint32_t p = 0; p < 6 && inside; ++p)
                    inside = frustum.Planes()[p].SignedDistance({s.x, s.y, s.z}) <= s.w;
            }
            else
            {
                const core::BoundingSphere sphere{item.data->boundsCenter, item.data->boundsRadius};
                inside = core::Contains(frustum, sphere) != core::Containment::Outside;
            }
            if (inside)
                m_casterSelection.PushBack(item);
        }
    }
    else if (lightRange > 0.0f)
    {
        for (const DrawItem& item : casters)
        {
            if (item.data == nullptr)
                continue;
            // Comparing squares avoids a square root. With radius 1 and light range 10 the reach
            // is 11, so a caster is kept up to a squared distance of 121, touching included.
            const float reach = item.data->boundsRadius + lightRange;
            if (reach * reach >= core::LengthSquared(item.data->boundsCenter - lightPosition))
                m_casterSelection.PushBack(item);
        }
    }
    else
    {
        for (const DrawItem& item : casters)
            m_casterSelection.PushBack(item);
    }

    m_shadowResolved.Clear();
    ResolveRuns(
        registry, context, m_casterSelection, ResolveKind::DepthOnly, false, [](const RenderData&) { return true; },
        m_shadowResolved);
    for (const ResolvedDraw& draw : m_shadowResolved)
        EmitDraw(encoder, draw);
}

// Runs before the cascade and atlas steps, which read the caster lists built here. Each context in
// use must already have its scene and shadow pointers set, as both are dereferenced unchecked.
void RenderFrame::PrepareShadows(rhi::TextureView*& sampleView, uint64_t& generation)
{
    // Stays null when there is no shadow system or no scene has its directional shadow enabled.
    sampleView = nullptr;
    generation = 0;
    bool anyDirectional = false;
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        anyDirectional = anyDirectional || m_sceneContexts[c].scene->DirectionalShadowData().enabled == 1;

    // 4. The cascade texture, with layers for the frame's views.
    if (m_shadows != nullptr && anyDirectional)
        sampleView = m_shadows->PrepareFrame(m_frameIndex, m_views.ActiveCount());
    // Read after PrepareFrame, so a change of generation made by that call is already included.
    generation = m_shadows != nullptr ? m_shadows->Generation() : 0;

    // 5. The caster lists of the scenes that cast shadows.
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
    {
        SceneContext& scene = m_sceneContexts[c];
        if (scene.scene->DirectionalShadowData().enabled == 1 || !scene.scene->LocalShadowCasters().IsEmpty())
            BuildShadowCasterList(*scene.scene, *scene.shadow);
        scene.casterDraws = static_cast<uint32_t>(scene.shadow->casterDraws.Size());
    }
}

// Computes the four cascades of view v and declares one depth pass for each. It needs a shadow
// system, a filled caster list and a baseLayer already set in the view's binding.
void RenderFrame::DeclareCascades(uint32_t v, rg::RGHandle shadowMap)
{
    RenderView& view = *m_views.At(v);
    SceneContext& sceneContext = m_sceneContexts[m_viewScene[v]];
    const ExtractedScene& scene = *sceneContext.scene;
    const SceneShadowSettings& settings = scene.ShadowSettings();
    const DirectionalShadow& sun = scene.DirectionalShadowData();
    const ViewCamera& camera = view.Camera();
    // At least 1, but never beyond a positive camera far plane: a setting of 200 with far at 150
    // gives 150.
    float distance = settings.shadowDistance > 1.0f ? settings.shadowDistance : 1.0f;
    if (camera.far > 0.0f && distance > camera.far)
        distance = camera.far;
    float lambda = settings.shadowCascadeSplit;
    lambda = lambda < 0.0f ? 0.0f : (lambda > 1.0f ? 1.0f : lambda);
    // NaN settings fall back to the defaults rather than poisoning every matrix.
    if (std::isnan(distance))
        distance = SceneShadowSettings{}.shadowDistance;
    // The clamp above lets NaN through, since both of its comparisons are false for NaN.
    if (std::isnan(lambda))
        lambda = SceneShadowSettings{}.shadowCascadeSplit;

    CascadeSet cascades = ComputeCascades(camera, sun.direction, distance, m_shadows->Resolution(), lambda);
    cascades.fadeDistance = settings.shadowFadeDistance;
    cascades.normalBias = sun.normalBias;
    cascades.depthBias = sun.depthBias;
    cascades.strength = sun.strength;

    ShadowBinding& binding = m_bindings[v];
    const uint32_t resolution = m_shadows->Resolution();
    // The execute callbacks run after this function has returned, so they capture pointers and a
    // copy of the matrix, not the local references. The view, the scene and its shadow context
    // must stay alive and in place until the graph has run.
    const SceneShadowCtx* casters = sceneContext.shadow;
    const RenderView* viewPtr = &view;
    const ExtractedScene* scenePtr = &scene;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const core::Float4x4 lightViewProj = cascades.viewProj[k];
        // A view owns four consecutive layers: with baseLayer 4 its cascades go to layers 4 to 7.
        const uint32_t layer = binding.baseLayer + k;
        m_graph.AddPass(u8"shadow.cascade", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            rg::RGSubresourceRange range;
            range.baseArrayLayer = layer;
            range.arrayLayerCount = 1;
            builder.SetDepthTarget(shadowMap, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f, range,
                                   rhi::LoadOp::DontCare, rhi::StoreOp::Discard, 0);
            builder.SetViewport(0, 0, resolution, resolution);
            // Keeps the pass even when the graph sees no reader for its output.
            builder.NeverCull();
            builder.SetExecute([this, casters, lightViewProj, viewPtr, scenePtr](rhi::RenderPassEncoder& encoder) {
                RecordShadowCasters(encoder, casters->casterDraws, *m_registry, lightViewProj, {0.0f, 0.0f, 0.0f},
                                    0.0f, true, casters->casterSpheres, viewPtr, scenePtr);
            });
        });
    }
    binding.cascades = cascades;
    binding.hasCascades = 1;
    m_viewShadowDebug[v].hasCascades = 1;
}

} // namespace foundation::render

namespace foundation::render {

namespace {

// Applies to each atlas layer separately, so static and dynamic lights do not compete for tiles.
constexpr uint32_t kAtlasTilesPerLayer = 16;
constexpr uint32_t kMaxLocalShadowEntries = 64;

// texelScale is the width of one shadow texel at distance 1 from the light. It turns a normal bias
// given in texels into one that grows with the cone and shrinks with tile resolution.
struct TileView
{
    core::Float4x4 viewProj;
    float texelScale = 0.0f;
};

// One face of a point light's cube: 1.745 rad (100 degrees) leaves the faces overlapping enough
// for the filter taps at their edges.
TileView BuildPointShadowFace(core::Float3 position, uint32_t face, float nearZ, float farZ, float tileSize)
{
    // The face order is +X, -X, +Y, -Y, +Z, -Z, and the GPU entries are pushed in the same order,
    // so code that picks a face must follow it.
    static const core::Float3 kDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The two Y faces take a Z up vector, because a Y up would be parallel to the view direction
    // and leave the view matrix undefined.
    static const core::Float3 kUps[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    const float fov = 1.745f;
    const core::Float4x4 view = core::Float4x4::LookAtRH(position, position + kDirections[face], kUps[face]);
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(fov, 1.0f, nearZ, farZ);
    // The constant is 2 * tan(1.745 / 2), the width of the face at distance 1, so it must change
    // together with fov.
    return {view * projection, 2.3827105f / tileSize};
}

TileView BuildSpotShadow(const LocalShadowCaster& caster, float nearZ, float farZ, float tileSize)
{
    const float lengthSquared = core::LengthSquared(caster.direction);
    const core::Float3 d = lengthSquared > 1e-12f ? caster.direction * (1.0f / std::sqrt(lengthSquared))
                                                  : core::Float3{0.0f, 0.0f, 0.0f};
    // Near-vertical lights switch to a Z up vector, as Y would be almost parallel to the
    // direction.
    const core::Float3 up = std::fabs(d.y) > 0.95f ? core::Float3{0.0f, 0.0f, 1.0f} : core::Float3{0.0f, 1.0f, 0.0f};
    const core::Float4x4 view = core::Float4x4::LookAtRH(caster.position, caster.position + d, up);
    // outerAngle is a half angle: 0.5 gives a field of view of 1.05, the extra 0.05 being a margin
    // around the cone. The cap at 3.0 stays below pi, where the tangent of the half angle would
    // blow up.
    const float cone = 2.0f * caster.outerAngle + 0.05f;
    const float fov = cone < 3.0f ? cone : 3.0f;
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(fov, 1.0f, nearZ, farZ);
    return {view * projection, 2.0f * std::tan(fov / 2.0f) / tileSize};
}

// Tests against the light's full range sphere, not its cone or face, so a caster behind a spot
// light also counts. That can only cause extra redraws, not missed ones.
bool SphereReachesLight(const core::Float4& sphere, const RenderFrame::AtlasDraw& tile) noexcept
{
    const core::Float3 centre{sphere.x, sphere.y, sphere.z};
    return sphere.w + tile.range >= core::Length(centre - tile.lightPosition);
}

} // namespace

// Gives each local light its atlas tiles, fills the GPU entries and decides which cached tiles to
// redraw. Dynamic tiles are listed for drawing every frame, static ones only while their countdown
// runs. Needs the caster lists from PrepareShadows and must run before DeclareAtlasPasses.
rhi::TextureView* RenderFrame::AssignLocalShadowTiles()
{
    // Cleared before the early returns, so that a frame without local shadows leaves no tiles of
    // the previous frame behind.
    m_localShadows.Clear();
    m_dynamicTiles.Clear();
    m_staticTiles.Clear();
    m_redrawDraws.Clear();
    bool anyLocal = false;
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        anyLocal = anyLocal || !m_sceneContexts[c].scene->LocalShadowCasters().IsEmpty();
    if (!anyLocal || m_shadows == nullptr)
        return nullptr;
    rhi::TextureView* atlas = m_shadows->PrepareAtlas(m_frameIndex);
    if (atlas == nullptr)
        return nullptr;

    const uint32_t tileSize = m_shadows->AtlasTileResolution();
    const uint32_t perRow = m_shadows->AtlasResolution() / tileSize > 0 ? m_shadows->AtlasResolution() / tileSize : 1;
    const float uvScale = float(tileSize) / float(m_shadows->AtlasResolution());
    const uint32_t framesInFlight = m_shadows->FramesInFlight();
    uint32_t staticCursor = 0;
    uint32_t dynamicCursor = 0;
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
    {
        SceneContext& sceneContext = m_sceneContexts[c];
        SceneShadowCtx& ctx = *sceneContext.shadow;
        const ExtractedScene& scene = *sceneContext.scene;
        // Entries of all scenes share one array, and this is where the scene's own begin.
        ctx.localShadowBase = static_cast<uint32_t>(m_localShadows.Size());
        sceneContext.localShadowBase = ctx.localShadowBase;
        const uint32_t sceneStaticBase = staticCursor;
        for (const LocalShadowCaster& caster : scene.LocalShadowCasters())
        {
            const bool isStatic = caster.cached != 0;
            // Type 1 is a point light and takes six tiles, one per cube face; other types take
            // one.
            const uint32_t faces = caster.type == 1 ? 6 : 1;
            uint32_t& cursor = isStatic ? staticCursor : dynamicCursor;
            const uint32_t end = cursor + faces;
            // A light gets all its tiles or none. With the cursor at 12 a point light would end at
            // 18 and is refused, but the cursor stays put, so a later spot light can still take
            // tile 12.
            if (end > kAtlasTilesPerLayer || m_localShadows.Size() + faces > kMaxLocalShadowEntries)
            {
                // No tile: the entries stay unassigned (a zero tile the shader treats as lit).
                for (uint32_t f = 0; f < faces && m_localShadows.Size() < kMaxLocalShadowEntries; ++f)
                    m_localShadows.PushBack(GpuLocalShadow{});
                continue;
            }
            const float farZ = caster.range > 0.2f ? caster.range : 0.2f;
            const float nearZ = farZ * 0.05f > 0.2f ? farZ * 0.05f : 0.2f;
            for (uint32_t f = 0; f < faces; ++f)
            {
                const uint32_t tile = cursor + f;
                // Tiles fill the layer row by row: with four per row, tile 6 lands in column 2,
                // row 1, and its uvOffset is (0.5, 0.25).
                const uint32_t column = tile % perRow;
                const uint32_t row = tile / perRow;
                const TileView tileView = caster.type == 1
                                              ? BuildPointShadowFace(caster.position, f, nearZ, farZ, float(tileSize))
                                              : BuildSpotShadow(caster, nearZ, farZ, float(tileSize));
                AtlasDraw draw;
                draw.viewProj = tileView.viewProj;
                draw.x = int32_t(column * tileSize);
                draw.y = int32_t(row * tileSize);
                draw.width = int32_t(tileSize);
                draw.height = int32_t(tileSize);
                draw.lightPosition = caster.position;
                draw.range = caster.range > 0.1f ? caster.range : 0.1f;
                draw.ctx = &ctx;
                (isStatic ? m_staticTiles : m_dynamicTiles).PushBack(draw);
                GpuLocalShadow entry;
                entry.viewProj = tileView.viewProj;
                entry.uvScale = {uvScale, uvScale};
                entry.uvOffset = {float(column) * uvScale, float(row) * uvScale};
                entry.depthBias = caster.depthBias;
                // Must agree with DeclareAtlasPasses, which draws dynamic tiles into layer 0 and
                // static ones into layer 1.
                entry.layer = isStatic ? 1.0f : 0.0f;
                entry.normalBias = caster.normalBias * tileView.texelScale;
                m_localShadows.PushBack(entry);
            }
            cursor = end;
        }

        // The scene's static cache.
        ctx.sceneStaticTiles.Clear();
        // m_staticTiles holds the tiles of every scene handled so far, so this scene's are picked
        // out by their context.
        for (const AtlasDraw& tile : m_staticTiles)
            if (tile.ctx == &ctx)
            {
                AtlasDraw own = tile;
                own.ctx = nullptr;
                ctx.sceneStaticTiles.PushBack(own);
            }
        while (ctx.redrawCountdown.Size() < ctx.sceneStaticTiles.Size())
            ctx.redrawCountdown.PushBack(0);
        ctx.redrawCountdown.Resize(ctx.sceneStaticTiles.Size());
        const uint64_t signature = StaticCasterSignature(&scene);
        // A changed light, another scene in this context or a shifted first tile each mean that
        // the atlas content no longer fits the tiles, so all of them are redrawn.
        if (signature != ctx.staticSignature || &scene != ctx.staticScene || sceneStaticBase != ctx.staticTileBase)
        {
            ctx.staticSignature = signature;
            ctx.staticScene = &scene;
            ctx.staticTileBase = sceneStaticBase;
            // The atlas is prepared and imported by frame index, so one redraw is not enough. With
            // two frames in flight a tile is redrawn in this frame and the next.
            for (uint32_t& countdown : ctx.redrawCountdown)
                countdown = framesInFlight;
        }
        for (uint64_t t = 0; t < ctx.sceneStaticTiles.Size(); ++t)
        {
            bool touched = false;
            for (const core::Float4& sphere : ctx.movingSpheres)
                touched = touched || SphereReachesLight(sphere, ctx.sceneStaticTiles[t]);
            for (const core::Float4& sphere : ctx.previousMovingSpheres)
                touched = touched || SphereReachesLight(sphere, ctx.sceneStaticTiles[t]);
            // Sets the countdown back to full instead of adding to it, so a tile touched every
            // frame is redrawn every frame and settles once the movement ends.
            if (touched)
                ctx.redrawCountdown[t] = framesInFlight;
        }
        ctx.redrawTiles.Clear();
        for (uint64_t t = 0; t < ctx.sceneStaticTiles.Size(); ++t)
            if (ctx.redrawCountdown[t] != 0)
            {
                ctx.redrawTiles.PushBack(ctx.sceneStaticTiles[t]);
                --ctx.redrawCountdown[t];
            }
    }
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        for (AtlasDraw tile : m_sceneContexts[c].shadow->redrawTiles)
        {
            // The per-scene copies were stored without a context; the draw callback dereferences
            // it, so it is restored here.
            tile.ctx = m_sceneContexts[c].shadow;
            m_redrawDraws.PushBack(tile);
        }
    return atlas;
}

// Declares the passes for the tiles chosen by AssignLocalShadowTiles, then hands the atlas handle
// to the view bindings.
void RenderFrame::DeclareAtlasPasses()
{
    if (m_atlasView == nullptr || m_shadows == nullptr || (m_dynamicTiles.IsEmpty() && m_redrawDraws.IsEmpty()))
        return;
    const rg::RGHandle atlas = m_shadows->ImportAtlas(m_graph, m_frameIndex);
    if (!atlas.IsValid())
        return;
    DeclareAtlasTilePass(atlas, 0, m_dynamicTiles);
    DeclareAtlasTilePass(atlas, 1, m_redrawDraws);
    for (ShadowBinding& binding : m_bindings)
    {
        binding.atlasHandle = atlas;
        binding.atlasBound = 1;
    }
}

// The callbacks keep a pointer to the tile array and read it when the graph runs, so the caller
// must pass an array that outlives this call and stays unchanged until then.
void RenderFrame::DeclareAtlasTilePass(rg::RGHandle atlas, uint32_t layer, const core::Array<AtlasDraw>& tiles)
{
    if (tiles.IsEmpty())
        return;
    rg::RGSubresourceRange range;
    range.baseArrayLayer = layer;
    range.arrayLayerCount = 1;
    // Layer 1 keeps the static tiles that are not redrawn: only the redrawn tiles are emptied,
    // by copying far depth over them, before the pass loads the layer.
    rhi::Buffer* clear = layer == 1 ? m_shadows->TileClearBuffer() : nullptr;
    if (layer == 1)
    {
        // Without the clear buffer the layer is left as it is, since drawing over loaded depth
        // would mix old shadows with new ones.
        if (clear == nullptr)
            return;
        const core::Array<AtlasDraw>* list = &tiles;
        m_graph.AddPass(u8"shadow.atlas.clear", rg::RGPassType::Copy, [&](rg::PassBuilder& builder) {
            builder.CopyDst(atlas);
            builder.NeverCull();
            builder.SetCopyExecute([this, atlas, clear, list, layer](rhi::CommandEncoder& encoder) {
                rhi::Texture* texture = m_graph.GetTexture(atlas);
                for (const AtlasDraw& tile : *list)
                {
                    rhi::BufferTextureCopyRegion region;
                    // Four bytes per texel: a tile 512 wide has rows of 2048 bytes.
                    region.bytesPerRow = uint32_t(tile.width) * 4;
                    region.rowsPerImage = uint32_t(tile.height);
                    region.arrayLayer = layer;
                    region.originX = uint32_t(tile.x);
                    region.originY = uint32_t(tile.y);
                    region.width = uint32_t(tile.width);
                    region.height = uint32_t(tile.height);
                    region.depth = 1;
                    encoder.CopyBufferToTexture(clear, texture, region);
                }
            });
        });
    }
    const uint32_t size = m_shadows->AtlasResolution();
    const core::Array<AtlasDraw>* list = &tiles;
    m_graph.AddPass(u8"shadow.atlas", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Layer 0 can be cleared whole because each dynamic tile is drawn again every frame.
        builder.SetDepthTarget(atlas, layer == 0 ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f,
                               range, rhi::LoadOp::DontCare, rhi::StoreOp::Discard, 0);
        builder.SetViewport(0, 0, size, size);
        builder.NeverCull();
        builder.SetExecute([this, list](rhi::RenderPassEncoder& encoder) {
            for (const AtlasDraw& tile : *list)
            {
                // The viewport maps the light's view onto its tile, and the scissor stops draws
                // from spilling into neighbouring tiles.
                encoder.SetViewport(float(tile.x), float(tile.y), float(tile.width), float(tile.height), 0.0f, 1.0f);
                encoder.SetScissor(tile.x, tile.y, uint32_t(tile.width), uint32_t(tile.height));
                // Culls by light range, without spheres or a camera view; the scene is passed for
                // its clock.
                RecordShadowCasters(encoder, tile.ctx->casterDraws, *m_registry, tile.viewProj, tile.lightPosition,
                                    tile.range, false, {}, nullptr, tile.ctx->scene);
            }
        });
    });
}

} // namespace foundation::render
