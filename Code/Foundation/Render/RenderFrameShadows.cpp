// RenderFrame's shadow work: the per-scene caster lists with their moving spheres, the recording
// of casters into a depth pass, and the frame steps that prepare the cascade texture and declare
// the cascade passes of the views.
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/ForwardPass.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"

#include <cmath>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr uint64_t kCasterFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kCasterFnvPrime = 0x100000001B3ull;

core::Float4 SphereOf(const RenderData& data) noexcept
{
    return {data.boundsCenter.x, data.boundsCenter.y, data.boundsCenter.z, data.boundsRadius};
}

bool SameSphere(const core::Float4& a, const core::Float4& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool IsSkinnedCaster(const RenderData& data) noexcept
{
    if (data.isMesh == 0)
        return false;
    const auto& mesh = static_cast<const MeshRenderData&>(data);
    return mesh.bones != nullptr && mesh.boneCount != 0;
}

uint64_t CasterHashStep(uint64_t h, float value) noexcept
{
    // Millimetre steps: float noise below that does not count as a change.
    return (h ^ static_cast<uint64_t>(static_cast<int64_t>(value * 1000.0f))) * kCasterFnvPrime;
}

} // namespace

void RenderFrame::BuildShadowCasterList(const ExtractedScene& scene, SceneShadowCtx& context)
{
    context.casterDraws.Clear();
    context.movingSpheres.Clear();
    context.movingCasterCount = 0;
    bool anyStatic = false;
    for (const LocalShadowCaster& caster : scene.LocalShadowCasters())
        anyStatic = anyStatic || caster.cached != 0;

    context.currentBounds ^= 1u;
    core::HashMap<uint64_t, core::Float4>& current = context.casterBounds[context.currentBounds];
    const core::HashMap<uint64_t, core::Float4>& previous = context.casterBounds[context.currentBounds ^ 1u];
    current.Clear();

    for (RenderData* data : scene.Items())
    {
        if (data == nullptr || data->category > category::kMasked || data->castShadows != 1)
            continue;
        const core::Float4 sphere = SphereOf(*data);
        if (IsSkinnedCaster(*data))
        {
            // A skinned mesh changes shape every frame whatever its bounds say.
            context.movingSpheres.PushBack(sphere);
            ++context.movingCasterCount;
        }
        else if (anyStatic && data->entity != 0)
        {
            current.InsertOrAssign(data->entity, sphere);
            const core::Float4* old = previous.Find(data->entity);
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
        const uint64_t key = (uint64_t(data->category) << 48) | (uint64_t(data->stateKey & 0xFFFFFFu) << 24);
        context.casterDraws.PushBack(DrawItem{key, data});
    }
    if (anyStatic)
        for (const auto& entry : previous)
            if (current.Find(entry.key) == nullptr)
            {
                context.movingSpheres.PushBack(entry.value);
                ++context.movingCasterCount;
            }

    RadixSortDrawItems(context.casterDraws, m_drawScratch);
    context.casterSpheres.Clear();
    for (const DrawItem& item : context.casterDraws)
        context.casterSpheres.PushBack(SphereOf(*item.data));
}

uint64_t RenderFrame::ShadowCasterCount(const ExtractedScene* scene) const noexcept
{
    if (scene == nullptr)
        return 0;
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

uint64_t RenderFrame::StaticCasterSignature(const ExtractedScene* scene) noexcept
{
    if (scene == nullptr)
        return 0;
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
    if (scene != nullptr && scene->HasTime())
    {
        context.time = scene->TimeSeconds();
        context.prevTime = scene->PrevTimeSeconds();
    }
    context.depthFormat = m_shadows != nullptr ? m_shadows->Format() : rhi::TextureFormat::Depth32Float;
    context.frameIndex = m_frameIndex;
    context.sampleCount = 1;
    context.isDepthPrepass = 0;
    context.instanceSharing = 0;
    context.motionVectors = 0;

    m_casterSelection.Clear();
    if (frustumCull)
    {
        const core::BoundingFrustum frustum(viewProj);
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

void RenderFrame::PrepareShadows(rhi::TextureView*& sampleView, uint64_t& generation)
{
    sampleView = nullptr;
    generation = 0;
    bool anyDirectional = false;
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        anyDirectional = anyDirectional || m_sceneContexts[c].scene->DirectionalShadowData().enabled == 1;

    // 4. The cascade texture, with layers for the frame's views.
    if (m_shadows != nullptr && anyDirectional)
        sampleView = m_shadows->PrepareFrame(m_frameIndex, m_views.ActiveCount());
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

void RenderFrame::DeclareCascades(uint32_t v, rg::RGHandle shadowMap)
{
    RenderView& view = *m_views.At(v);
    SceneContext& sceneContext = m_sceneContexts[m_viewScene[v]];
    const ExtractedScene& scene = *sceneContext.scene;
    const SceneShadowSettings& settings = scene.ShadowSettings();
    const DirectionalShadow& sun = scene.DirectionalShadowData();
    const ViewCamera& camera = view.Camera();
    float distance = settings.shadowDistance > 1.0f ? settings.shadowDistance : 1.0f;
    if (camera.far > 0.0f && distance > camera.far)
        distance = camera.far;
    float lambda = settings.shadowCascadeSplit;
    lambda = lambda < 0.0f ? 0.0f : (lambda > 1.0f ? 1.0f : lambda);
    // NaN settings fall back to the defaults rather than poisoning every matrix.
    if (std::isnan(distance))
        distance = SceneShadowSettings{}.shadowDistance;
    if (std::isnan(lambda))
        lambda = SceneShadowSettings{}.shadowCascadeSplit;

    CascadeSet cascades = ComputeCascades(camera, sun.direction, distance, m_shadows->Resolution(), lambda);
    cascades.fadeDistance = settings.shadowFadeDistance;
    cascades.normalBias = sun.normalBias;
    cascades.depthBias = sun.depthBias;
    cascades.strength = sun.strength;

    ShadowBinding& binding = m_bindings[v];
    const uint32_t resolution = m_shadows->Resolution();
    const SceneShadowCtx* casters = sceneContext.shadow;
    const RenderView* viewPtr = &view;
    const ExtractedScene* scenePtr = &scene;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const core::Float4x4 lightViewProj = cascades.viewProj[k];
        const uint32_t layer = binding.baseLayer + k;
        m_graph.AddPass(u8"shadow.cascade", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            rg::RGSubresourceRange range;
            range.baseArrayLayer = layer;
            range.arrayLayerCount = 1;
            builder.SetDepthTarget(shadowMap, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f, range,
                                   rhi::LoadOp::DontCare, rhi::StoreOp::Discard, 0);
            builder.SetViewport(0, 0, resolution, resolution);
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
