/*
 * Plays particle effects on scene entities within a budget per scene. Each frame OnUpdate resolves
 * the reference of every component on an active entity; a resource other than the attached one
 * goes through Attach, which checks its capacity before the component builds its own copy and
 * instance, and the instance is then moved and stepped. The creation and destruction hooks keep
 * the effect count, and Attach and the destruction hook the capacity total; both must agree with
 * the marks the components carry. Reading a record into an existing component changes only
 * references and values, and a later update makes the switch.
 */
#include "Engine/Particles/ParticleComponents.h"

#include "Engine/Render/Camera.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <mutex>

namespace engine::particles {

namespace {

namespace fs = foundation::scene;
namespace resource = foundation::resource;

constexpr char kParticlesNs[] = "rtti::engine::particles";

// The static "of": the entity's particle component, found anew at each use; nil without a scene or
// a particle manager.
core::Variant ParticleEffectOf(foundation::script::Entity entity)
{
    core::Variant found = foundation::script::ComponentOf<ParticleEffectComponent>(entity);
    // Compared by type id, so a variant that holds anything but this component comes out as nil,
    // just like an empty one.
    const core::TypeInfo* type = found.Type();
    if (!type || type->id != core::TypeOf<ParticleEffectComponent>().id)
        return core::Variant();
    return found;
}

// A read Guid that differs from the held one takes its place and drops the bindings of the old.
template <typename T>
void TakeGuid(Ref<T>& held, const Ref<T>& read)
{
    // Equal Guids return early, so reading an unchanged record again keeps the bound product and
    // does not disturb the effect.
    if (read.AssetGuid() == held.AssetGuid())
        return;
    held.SetAssetGuid(read.AssetGuid());
    held.Unbind();
}

float UsableOr(float value, float fallback) noexcept
{
    // Zero is a usable value and stays: an intensity of 0 remains 0, while -1, NaN and infinity
    // all give the fallback of 4.
    return std::isfinite(value) && value >= 0.0f ? value : fallback;
}

} // namespace

float ParticleEffectComponent::UsableMeshScale() const noexcept
{
    return UsableOr(meshScale, 1.0f);
}

float ParticleEffectComponent::UsableLightIntensity() const noexcept
{
    return UsableOr(lightIntensity, 4.0f);
}

float ParticleEffectComponent::UsableLightRange() const noexcept
{
    return UsableOr(lightRange, 4.0f);
}

ParticleEffectResource* ParticleEffectComponent::ResolveEffect() const noexcept
{
    if (effectAsset.Direct())
        return effectAsset.Direct().Get();
    return foundation::resource::ProductAs<ParticleEffectResource>(effectAsset.Handle().Get());
}

void ParticleEffectComponent::SetEffect(ParticleEffect& effect)
{
    core::IAllocator& allocator = core::DefaultAllocator();
    m_instance = core::UniquePtr<ParticleEffectInstance>(allocator.New<ParticleEffectInstance>(effect), &allocator);
}

void ParticleEffectComponent::SetEffect(const foundation::resource::Proxy<ParticleEffectResource>& proxy)
{
    effectAsset.Assign(proxy);
    // Attached at once instead of in the next update, which then resolves the same resource, finds
    // it attached and does not restart the effect.
    AttachResource(proxy.Get());
}

void ParticleEffectComponent::AttachResource(ParticleEffectResource* resource)
{
    // Counted first: the copy below must not outlive the only hold on what it was made from.
    m_renderResources = core::RefPtr<ParticleEffectResource>(resource);
    core::IAllocator& allocator = core::DefaultAllocator();
    m_ownedEffect = core::UniquePtr<ParticleEffect>(allocator.New<ParticleEffect>(u8"Effect"), &allocator);
    if (!m_ownedEffect)
    {
        // The assignment above has already released the former copy, which the old instance may be
        // playing, so the instance cannot stay either.
        m_instance = nullptr;
        return;
    }
    if (resource)
        foundation::particles::CloneEffect(resource->Effect(), *m_ownedEffect);
    m_instance =
        core::UniquePtr<ParticleEffectInstance>(allocator.New<ParticleEffectInstance>(*m_ownedEffect), &allocator);
    // Materials cached for the former effect must not be picked up by the systems of the new one.
    m_materialCache.Clear();
}

// One function serves reading and writing, so both directions keep the same keys. The instance,
// the owned copy and the budget marks are run-time state and are not stored.
void Serialize(core::ISerializer& s, ParticleEffectComponent& component)
{
    resource::KeyedRef(s, "effect", component.effectAsset);
    resource::KeyedRef(s, "mesh", component.mesh);
    resource::KeyedRef(s, "material", component.material);
    core::KeyedScalar(s, "meshScale", component.meshScale);
    core::KeyedScalar(s, "lightIntensity", component.lightIntensity);
    core::KeyedScalar(s, "lightRange", component.lightRange);
    core::KeyedScalar(s, "visible", component.visible);
}

void ResolveResources(foundation::resource::ResourceManager& resources, ParticleEffectComponent& component)
{
    // Binding does not attach anything; OnUpdate does that once the reference resolves to a
    // resource.
    component.effectAsset.Bind(resources);
    component.mesh.Bind(resources);
    component.material.Bind(resources);
}

ParticleEffectComponentManager::ParticleEffectComponentManager() : SerializableComponentManager(u8"particle_effect")
{
    // Makes sure the type is reflected before a manager is used; every call after the first does
    // nothing.
    RttiRegisterValue_ParticleEffectComponent();
}

ParticleEffectComponentManager::~ParticleEffectComponentManager() = default;

bool ParticleEffectComponentManager::ReadComponentFields(core::ISerializer& serializer, fs::EntityHandle entity)
{
    // Read into a temporary first, so a bad payload returns false without changing the stored
    // component or creating one.
    ParticleEffectComponent read;
    Serialize(serializer, read);
    if (!serializer.IsPayloadOk())
        return false;
    ParticleEffectComponent* component = Get(entity);
    if (!component)
    {
        // The budget's verdict on the new component belongs to it, not to the record.
        ParticleEffectComponent* made = AddNew(entity);
        // The creation hook has set these marks by now. The move below would overwrite them with
        // the temporary's false values, and the destruction hook would then never lower
        // m_effectCount for this component.
        const bool counted = made->m_effectCounted;
        const bool over = made->m_overEffectBudget;
        *made = std::move(read);
        made->m_effectCounted = counted;
        made->m_overEffectBudget = over;
        return true;
    }
    // The playing copy and its instance stay until the new effect is bound and ready.
    TakeGuid(component->effectAsset, read.effectAsset);
    TakeGuid(component->mesh, read.mesh);
    TakeGuid(component->material, read.material);
    // Copied one by one, because moving the whole temporary in would also bring its m_budgeted of
    // 0 while m_liveCapacity still included the old share.
    component->meshScale = read.meshScale;
    component->lightIntensity = read.lightIntensity;
    component->lightRange = read.lightRange;
    component->visible = read.visible;
    return true;
}

void ParticleEffectComponentManager::Attach(ParticleEffectComponent& component, fs::EntityHandle entity,
                                            ParticleEffectResource& resource)
{
    const int64_t capacity = resource.Effect().TotalCapacity();
    // The component's own share is taken out first, since the new effect replaces the old one.
    // With a budget of 1000, 900 live and 300 of them held here, others is 600: a capacity of 400
    // just fits and 401 is refused.
    const int64_t others = m_liveCapacity - component.m_budgeted;
    // Compared with what is left instead of adding capacity to others, a sum that could overflow
    // for a huge asset.
    if (component.m_overEffectBudget || capacity > m_budget.maxParticles - others)
    {
        // Empty, and the refused resource kept as the attached one so it is not tried every frame.
        component.m_instance = nullptr;
        // Released after the instance, which plays from this copy.
        component.m_ownedEffect = nullptr;
        component.m_materialCache.Clear();
        component.m_renderResources = core::RefPtr<ParticleEffectResource>(&resource);
        // The old effect was dropped above, so its share returns to the budget; a refused
        // component holds none.
        m_liveCapacity = others;
        component.m_budgeted = 0;
        // One refused by the effect budget was told when it was made; the rest once per spell of a
        // spent budget, so a spawning script cannot flood the log.
        const bool told = component.m_budgetWarned;
        // Set even when nothing is logged, because AdmitPlay reads this mark together with the
        // missing instance as a refused attach.
        component.m_budgetWarned = true;
        if (!told && !component.m_overEffectBudget && !m_particleBudgetWarned)
        {
            m_particleBudgetWarned = true;
            core::Logf(core::LogLevel::Warning, u8"Particles",
                       u8"{}: particle effect '{}' not attached: the scene's particle budget of {} is spent",
                       core::EscapeForLog(m_scene ? m_scene->GetEntityName(entity) : core::StringView()),
                       core::EscapeForLog(resource.Effect().name), m_budget.maxParticles);
        }
        return;
    }
    component.AttachResource(&resource);
    m_liveCapacity = others + capacity;
    component.m_budgeted = capacity;
    // Ends an earlier refusal, so a later one of this component can be reported again.
    component.m_budgetWarned = false;
}

void ParticleEffectComponentManager::OnUpdate(fs::ScenePhase phase, float dt)
{
    // World positions are read below, so this has to wait until the transforms of the frame are
    // done.
    if (phase != fs::ScenePhase::PostTransform || !m_scene)
        return;
    fs::Scene& scene = *m_scene;
    foundation::render::ViewCamera camera;
    // Without a primary camera the last known position stays in use, which is the origin until one
    // has been found.
    if (engine::render::ExtractPrimaryCamera(scene, camera, nullptr, 0.0f))
        m_cameraPosition = camera.position;
    const uint64_t count = m_components.Size();
    for (uint64_t i = 0; i < count; ++i)
    {
        const fs::EntityHandle entity = m_owners[i];
        // An inactive entity's effect is paused, not reset: its instance and its budget share
        // stay, and stepping goes on from the same state once the entity is active again.
        if (!scene.IsEffectivelyActive(entity))
            continue;
        ParticleEffectComponent& component = m_components[i];
        // Comparing addresses is enough, because the component's counted hold keeps the attached
        // resource alive and its address cannot pass to another one.
        if (ParticleEffectResource* resolved = component.ResolveEffect();
            resolved && resolved != component.m_renderResources.Get())
            Attach(component, entity, *resolved);
        if (ParticleEffectInstance* instance = component.m_instance.Get())
        {
            // Set before the step, so the update works from the entity's place in this frame.
            instance->position = scene.GetWorldPosition(entity);
            instance->Update(dt, m_cameraPosition);
        }
    }
}

void ParticleEffectComponentManager::OnComponentCreated(ParticleEffectComponent& component, fs::EntityHandle entity)
{
    if (m_effectCount < m_budget.maxEffects)
    {
        ++m_effectCount;
        component.m_effectCounted = true;
        return;
    }
    // The mark is never lifted by the manager: with a maximum of 2, the third component stays
    // refused even after one of the first two is destroyed, and only a newly made one can take the
    // free place.
    component.m_overEffectBudget = true;
    // Raised before the warning test, so every refused creation fails its script call although the
    // log is written only once.
    foundation::script::FailScriptCall(kParticleBudgetSpent);
    if (m_effectBudgetWarned)
        return;
    m_effectBudgetWarned = true;
    core::Logf(core::LogLevel::Warning, u8"Particles",
               u8"{}: particle effect refused: the scene's budget of {} effect instances (maxEffects) is spent; further "
               u8"effects are refused until some go",
               core::EscapeForLog(m_scene ? m_scene->GetEntityName(entity) : core::StringView()), m_budget.maxEffects);
}

void ParticleEffectComponentManager::OnComponentDestroyed(ParticleEffectComponent& component, fs::EntityHandle entity)
{
    (void)entity;
    // Must be read before the share is zeroed. Only a component that held capacity frees any, so
    // destroying a refused one does not allow the warning again.
    if (component.m_budgeted > 0)
        m_particleBudgetWarned = false;
    m_liveCapacity -= component.m_budgeted;
    component.m_budgeted = 0;
    // A refused component was never counted; lowering the count for it would let in more effects
    // than the maximum.
    if (component.m_effectCounted)
    {
        component.m_effectCounted = false;
        --m_effectCount;
        // The maximum can be lowered while the scene runs, so one effect less does not always mean
        // there is room again.
        if (m_effectCount < m_budget.maxEffects)
            m_effectBudgetWarned = false;
    }
}

// A refused attach blocks playing only while there is no instance: a component given one through
// SetEffect afterwards is admitted, whereas the effect budget's mark refuses in any case.
bool ParticleEffectComponentManager::AdmitPlay(const ParticleEffectComponent& component) const noexcept
{
    // Refused by either budget: the effect budget when it was made, the particle budget at its
    // attach (it then holds no instance).
    if (!component.m_overEffectBudget && !(component.m_budgetWarned && !component.m_instance))
        return true;
    foundation::script::FailScriptCall(kParticleBudgetSpent);
    return false;
}

void RttiRegisterValue_ParticleEffectComponent()
{
    static std::once_flag s_once;
    // Managers are constructed once per scene and each calls this function, so the type must be
    // built on the first call only.
    std::call_once(s_once, [] {
        using C = ParticleEffectComponent;
        // Static, so the type data outlives the call. Only the stored fields are properties; the
        // instance, the owned copy and the budget marks are not exposed here.
        static const core::TypeData s_type = core::TypeBuilder<C>("ParticleEffectComponent", kParticlesNs, nullptr, 0)
                                                 .Attribute("displayName", core::String(u8"Particle Effect"))
                                                 .Attribute("category", core::String(u8"Effects"))
                                                 .Method<&ParticleEffectOf>("of", {"entity"})
                                                 .Returns<ParticleEffectComponent>()
                                                 .Property<&C::effectAsset>("effect")
                                                 .Property<&C::mesh>("mesh")
                                                 .Property<&C::material>("material")
                                                 .Property<&C::meshScale>("meshScale")
                                                 .Property<&C::lightIntensity>("lightIntensity")
                                                 .Property<&C::lightRange>("lightRange")
                                                 .Property<&C::visible>("visible")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::particles
