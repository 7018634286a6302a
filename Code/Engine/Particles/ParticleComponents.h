// Particle effects on scene entities. A ParticleEffectComponent names an effect asset and plays
// its own deep copy of the asset's effect, so any number of entities can play one asset apart;
// ParticleEffectComponentManager ("particle_effect") stores the components, keeps each copy in step
// with the reference and advances every playing instance once per frame after the transform update.
//
// The reference is resolved on every update: the directly held product first, else the handle's
// product when it is an effect resource. A resolved resource other than the attached one restarts
// the component on a fresh copy (a new id from scene data or a script, or a reload that replaced
// the product); nothing resolved changes nothing, so a component keeps playing its old copy while
// a new id loads.
//
// The attached resource is held counted: the renderer reads each system's texture, mesh and
// materials from it, and a read that changes the id drops the reference's own hold.
//
// As a render-data provider the manager turns the playing systems into draw records each frame
// (ParticleExtract.cpp; the records are described in ParticleRenderData.h).
//
// Reflected as "ParticleEffectComponent" in "rtti::engine::particles" (data version 0), with the
// static "of"; stored under "particle_effect".
//
// Threads: main thread.
#pragma once

#include "Engine/Particles/ParticleRenderData.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/ParticlesResource/ParticlesResource.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace engine::particles {

namespace core = foundation::core;
using foundation::geometry::StaticMesh;
using foundation::materials::Material;
using foundation::particles::ParticleEffect;
using foundation::particles::ParticleEffectInstance;
using foundation::particles::ParticleEffectResource;
using foundation::resource::Ref;

// The default live particle capacity of all attached effects of one scene: every attach allocates
// streams sized by the asset, and prefab spawns and scripts add components freely.
inline constexpr int64_t kMaxSceneParticles = 4194304;
// The default number of effect components (each one effect instance with its own copy of the
// asset's effect, about 120 KB for a small flame) one scene holds.
inline constexpr int32_t kMaxSceneEffects = 2048;
// The script's error when a spawn, an added component or a play call finds a budget spent.
inline constexpr const char* kParticleBudgetSpent = "Particles: the scene's particle budget is spent";

// A scene's particle budgets, each manager's own (settable from code before or while the scene
// runs; nothing stores them). Past maxEffects a new component is refused: it never attaches, and
// playing it is refused too. An attach that would take the attached capacity past maxParticles is
// refused. Each refusal is the calling script's error when a script caused it; the Warning naming
// the budget is written once per budget until the scene is back within it.
struct ParticleSceneBudget
{
    int64_t maxParticles = kMaxSceneParticles;
    int32_t maxEffects = kMaxSceneEffects;
};

struct ParticleEffectComponent
{
    ParticleEffectComponent() = default;
    ParticleEffectComponent(ParticleEffectComponent&&) noexcept = default;
    ParticleEffectComponent& operator=(ParticleEffectComponent&&) noexcept = default;
    ParticleEffectComponent(const ParticleEffectComponent&) = delete;
    ParticleEffectComponent& operator=(const ParticleEffectComponent&) = delete;
    ~ParticleEffectComponent() = default;

    // Plays `effect`, which the caller keeps alive, on a new instance; the owned copy, the attached
    // resource and the references stay, so the next update replaces it when the reference resolves
    // to another resource than the attached one.
    void SetEffect(ParticleEffect& effect);
    // Takes the proxy's handle as the reference's (the Guid stays, the direct product goes) and
    // attaches its product, or nothing (an empty effect) when that is not an effect resource.
    void SetEffect(const foundation::resource::Proxy<ParticleEffectResource>& proxy);
    // A fresh copy of the resource's effect (empty for null) on a fresh, playing instance.
    void AttachResource(ParticleEffectResource* resource);
    void SetRenderResources(ParticleEffectResource* resource) noexcept { m_renderResources = core::RefPtr<ParticleEffectResource>(resource); }

    ParticleEffectInstance* Instance() const noexcept { return m_instance.Get(); }
    ParticleEffect* OwnedEffect() const noexcept { return m_ownedEffect.Get(); }
    ParticleEffectResource* RenderResources() const noexcept { return m_renderResources.Get(); }
    // The reference's resource: the direct product, else the handle's when it is an effect.
    ParticleEffectResource* ResolveEffect() const noexcept;
    // The drawing values as used: scripts write them freely, so one that is not finite or is
    // negative reads as its default.
    float UsableMeshScale() const noexcept;
    float UsableLightIntensity() const noexcept;
    float UsableLightRange() const noexcept;

    core::UniquePtr<ParticleEffectInstance> m_instance;
    Ref<StaticMesh> mesh;
    Ref<Material> material;
    float meshScale = 1.0f;
    float lightIntensity = 4.0f;
    float lightRange = 4.0f;
    bool visible = true;
    Ref<ParticleEffectResource> effectAsset;
    core::UniquePtr<ParticleEffect> m_ownedEffect;
    core::RefPtr<ParticleEffectResource> m_renderResources;
    core::Array<core::Array<core::RefPtr<Material>>> m_materialCache;

    // Run time: the capacity this component holds of its manager's budget, and whether its refused
    // attach was logged; whether it counts against the effect budget, or was refused by it.
    int64_t m_budgeted = 0;
    bool m_budgetWarned = false;
    bool m_effectCounted = false;
    bool m_overEffectBudget = false;
};

// The record: "effect", "mesh", "material" (Guids), "meshScale", "lightIntensity", "lightRange",
// "visible". A read Guid that differs drops that reference's handle and direct product; the copy
// and the instance are left alone.
void Serialize(core::ISerializer& s, ParticleEffectComponent& component);
// Binds the effect, then the mesh, then the material reference.
void ResolveResources(foundation::resource::ResourceManager& resources, ParticleEffectComponent& component);

class ParticleEffectComponentManager final
    : public foundation::scene::SerializableComponentManager<ParticleEffectComponent>,
      public foundation::render::IRenderDataProvider
{
public:
    ParticleEffectComponentManager();
    ~ParticleEffectComponentManager() override;

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    // Post-transform phase only: takes the primary camera's position when there is one, then for
    // every component of an effectively active entity re-attaches a changed resource (within the
    // budget) and steps the instance at the entity's world position.
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    bool IsSimulationOnly() const override { return false; }

    // Keeps the component being read into: its copy, instance and unchanged bindings survive.
    bool ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity) override;

    // Appends the draw records and lights of every visible, playing component of an effectively
    // active entity: per system one billboard record (sorted back to front for alpha blending
    // when asked), one trail record, one instanced mesh record or, for light particles, up to
    // 200 point lights and the billboards. Records come from the scene's arena; the arrays they
    // point at are this manager's scratch pools, which the next extraction overwrites. Billboards
    // and trails are made only while the billboard renderer id is not kNoRendererId. Allocates
    // nothing once the pools have grown to the largest frame.
    void ExtractRenderData(foundation::render::ExtractedScene& scene) override;

    // --- extraction steps (one system of the component being extracted) ---
    static float OrientationMode(ParticleRenderMode mode) noexcept { return engine::particles::OrientationMode(mode); }
    // One instance per live particle into `out` (room for AliveCount()), widening the bounds by
    // every world position; instance i describes particle order[i] when an order is given.
    void PackBillboards(const foundation::particles::ParticleSystem& system, ParticleBillboardInstance* out,
                        core::Float3& boundsMin, core::Float3& boundsMax, const int32_t* order) const;
    // The farthest-first order of the live particles (in m_sortOrder), null without positions. A
    // distance that is not finite sorts as the farthest finite one, so the comparison stays a
    // strict weak order whatever the simulation produced.
    const int32_t* BuildBackToFrontOrder(const foundation::particles::ParticleSystem& system);
    // The largest size component of the live particles; 0.5 without a Size stream.
    static float LargestSize(const foundation::particles::ParticleSystem& system) noexcept;
    // The next array of each pool, made (from the scene's allocator) when the pool is used up;
    // the caller sizes or clears it. Null only when that allocation fails.
    core::Array<ParticleBillboardInstance>* AcquireScratch();
    core::Array<core::Float4x4>* AcquireXformScratch();
    core::Array<core::Color>* AcquireTintScratch();
    core::Array<TrailVertex>* AcquireTrailScratch();
    // Opaque for no material or blend byte 0, Masked for 1, Transparent otherwise.
    static uint16_t MeshCategoryFor(const Material* material) noexcept;
    void ExtractMeshSystem(const foundation::particles::ParticleSystem& system, ParticleEffectComponent& component,
                           foundation::scene::EntityHandle owner, int systemIndex,
                           foundation::render::ExtractedScene& scene);
    void PackMeshTransforms(const foundation::particles::ParticleSystem& system, float meshScale,
                            core::Float4x4* transforms, core::Color* tints, core::Float3& boundsMin,
                            core::Float3& boundsMax) const;
    // Lights with a non-finite position, range or intensity are left out.
    void ExtractLights(const foundation::particles::ParticleSystem& system, const ParticleEffectComponent& component,
                       foundation::render::ExtractedScene& scene) const;
    // The system's texture from the attached resource (the one the playing copy was made from),
    // so a new effect id never lends its textures to the old effect; null without one.
    static foundation::rhi::TextureView* SystemTextureView(const ParticleEffectComponent& component, int systemIndex);
    void ExtractTrailSystem(const foundation::particles::ParticleSystem& system, const ParticleEffectComponent& component,
                            int systemIndex, foundation::render::ExtractedScene& scene);
    // Stamped on every mesh record, one more each time.
    uint32_t MeshSetVersion() const noexcept { return m_meshSetVersion; }

    void SetBillboardRendererId(uint16_t id) noexcept { m_billboardRendererId = id; }
    void SetMeshRendererId(uint16_t id) noexcept { m_meshRendererId = id; }
    uint16_t BillboardRendererId() const noexcept { return m_billboardRendererId; }
    uint16_t MeshRendererId() const noexcept { return m_meshRendererId; }
    core::Float3 CameraPosition() const noexcept { return m_cameraPosition; }
    // The capacity of all attached effects, counted against the budget's maxParticles.
    int64_t LiveCapacity() const noexcept { return m_liveCapacity; }
    // The components counted against the budget's maxEffects.
    int32_t EffectCount() const noexcept { return m_effectCount; }
    ParticleSceneBudget& Budget() noexcept { return m_budget; }
    // Whether the component may play: false for one a budget refused (the effect budget when it was
    // made, the particle budget at its attach), which then also writes the script's error.
    bool AdmitPlay(const ParticleEffectComponent& component) const noexcept;
    foundation::scene::Scene* OwningScene() const noexcept { return m_scene; }

protected:
    void OnComponentCreated(ParticleEffectComponent& component, foundation::scene::EntityHandle entity) override;
    void OnComponentDestroyed(ParticleEffectComponent& component, foundation::scene::EntityHandle entity) override;

private:
    void Attach(ParticleEffectComponent& component, foundation::scene::EntityHandle entity,
                ParticleEffectResource& resource);

    void ExtractBillboards(const foundation::particles::ParticleSystem& system, const ParticleEffectComponent& component,
                           int systemIndex, foundation::render::ExtractedScene& scene);
    core::IAllocator& PoolAllocator() const noexcept;

    foundation::scene::Scene* m_scene = nullptr;
    core::Float3 m_cameraPosition{0.0f, 0.0f, 0.0f};

    // Extraction state, kept from frame to frame so a steady extraction allocates nothing.
    core::Float4x4 m_emitterWorld; // the extracted component's entity, row vectors
    core::Array<int32_t> m_sortOrder;
    core::Array<float> m_sortKeys;
    core::Array<uint64_t> m_sortPairs; // key bits and index, what the sort moves
    // "None" until the subsystem connects the manager: 0 is the mesh renderer's id.
    uint16_t m_billboardRendererId = kNoRendererId;
    uint16_t m_meshRendererId = kNoRendererId;
    core::Array<core::UniquePtr<core::Array<ParticleBillboardInstance>>> m_billboardScratch;
    uint64_t m_billboardScratchUsed = 0;
    core::Array<core::UniquePtr<core::Array<core::Float4x4>>> m_transformScratch;
    core::Array<core::UniquePtr<core::Array<core::Color>>> m_tintScratch;
    uint64_t m_transformScratchUsed = 0;
    uint64_t m_tintScratchUsed = 0;
    core::Array<core::UniquePtr<core::Array<TrailVertex>>> m_trailScratch;
    uint64_t m_trailScratchUsed = 0;
    uint32_t m_meshSetVersion = 0;

    int64_t m_liveCapacity = 0;
    int32_t m_effectCount = 0;
    ParticleSceneBudget m_budget;
    // The budget's Warning was written and the scene has not been back within it since.
    bool m_effectBudgetWarned = false;
    bool m_particleBudgetWarned = false;
};

void RttiRegisterValue_ParticleEffectComponent();

} // namespace engine::particles
