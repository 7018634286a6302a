// Scene systems: registration and order, manager lookups, component references, unresolved
// records, and the update with its phases and fixed steps.
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"

#include <cstring>

namespace foundation::scene {

using core::StringView;

namespace {

// What a component reference needs to find its component again at each use; the manager is
// found again by the reference's type, since it goes with its scene.
struct ComponentRefContext
{
    // Held as a raw pointer with no ownership, so it may dangle. It is only dereferenced after
    // IsLive has accepted it together with the serial.
    Scene* scene;
    uint64_t serial; // a later scene at the same address is not this one
    EntityHandle entity;
};
// MakeComponentRef passes a local context as raw bytes, so the whole struct has to fit in the
// variant's inline storage. A new field that makes it too large stops the build here.
static_assert(sizeof(ComponentRefContext) <= core::Variant::kInlineSize);

void* ResolveComponent(const core::Variant& reference)
{
    ComponentRefContext context;
    // Copying the bytes out makes no assumption about the alignment of the variant's storage.
    std::memcpy(&context, reference.ResolveContext().Data(), sizeof(context));
    // A script may keep the reference past its scene, and a later scene may take its address.
    if (!reference.Type() || !Scene::IsLive(context.scene, context.serial))
        return nullptr;
    // The lookup runs again at each resolve, so a manager removed since the reference was made
    // gives null instead of a stale pointer.
    ComponentManagerBase* manager = context.scene->FindManagerByComponentType(*reference.Type());
    return manager ? manager->GetComponentInstance(context.entity).Pointer() : nullptr;
}

} // namespace

void Scene::RegisterSystem(uint64_t typeId, core::UniquePtr<SceneSystem> owned)
{
    // The raw pointer is taken first because the move on the next line leaves the owner empty.
    SceneSystem* system = owned.Get();
    m_ownedSystems.PushBack(std::move(owned));
    m_systemsByType.InsertOrAssign(typeId, system);
    InsertSortedSystem(system);
    // Called last, so that the system can already be found by type and has its place in the order
    // when its callback runs.
    system->OnSceneCreate(*this);
}

void Scene::InsertSortedSystem(SceneSystem* system)
{
    m_orderedSystems.PushBack(system);
    const int32_t order = system->UpdateOrder();
    // The strict comparison keeps systems of equal order in registration sequence. With orders 0,
    // 10, 10, 20, a new 10 starts at index 4, moves past the 20 and stops at index 3, behind both
    // earlier tens.
    for (uint64_t i = m_orderedSystems.Size() - 1; i > 0 && m_orderedSystems[i - 1]->UpdateOrder() > order; --i)
    {
        m_orderedSystems[i] = m_orderedSystems[i - 1];
        m_orderedSystems[i - 1] = system;
    }
}

SceneSystem* Scene::FindSystem(uint64_t typeId) const
{
    SceneSystem* const* found = m_systemsByType.Find(typeId);
    return found ? *found : nullptr;
}

bool Scene::RemoveSystem(uint64_t typeId)
{
    SceneSystem* system = FindSystem(typeId);
    if (!system)
        return false;
    m_systemsByType.Remove(typeId);
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
    {
        if (m_orderedSystems[i] == system)
        {
            m_orderedSystems.RemoveAt(i);
            break;
        }
    }
    for (uint64_t i = 0; i < m_ownedSystems.Size(); ++i)
    {
        if (m_ownedSystems[i].Get() == system)
        {
            // Dropping the owner destroys the system, so this comes after the type map and the
            // ordered list have let go of it.
            m_ownedSystems.RemoveAt(i);
            break;
        }
    }
    return true;
}

ComponentManagerBase* Scene::FindManagerBySerializationId(StringView id) const
{
    for (SceneSystem* system : m_orderedSystems)
    {
        ComponentManagerBase* manager = system->AsComponentManager();
        if (manager && manager->IsSerializable() && manager->SerializationTypeId() == id)
            return manager;
    }
    return nullptr;
}

ComponentManagerBase* Scene::FindManagerByComponentType(const core::TypeInfo& componentType) const
{
    for (SceneSystem* system : m_orderedSystems)
    {
        ComponentManagerBase* manager = system->AsComponentManager();
        if (!manager)
            continue;
        const core::TypeInfo* type = manager->ComponentType();
        // Types match by id, not by address, and a manager that reports no type is passed over.
        if (type && type->id == componentType.id)
            return manager;
    }
    return nullptr;
}

core::Variant Scene::MakeComponentRef(EntityHandle entity, const core::TypeInfo& componentType)
{
    // The manager is looked up only to confirm that the type has one. The entity is not checked
    // here, so a reference can be made before its component exists.
    ComponentManagerBase* manager = FindManagerByComponentType(componentType);
    if (!manager)
        return {};
    const ComponentRefContext context{this, m_serial, entity};
    return core::Variant::Resolving(&componentType, &ResolveComponent, &context, sizeof(context));
}

void Scene::AddUnresolvedComponent(UnresolvedComponent record)
{
    m_unresolvedComponents.PushBack(std::move(record));
}

void Scene::TakeUnresolvedComponents(StringView typeId, core::Array<UnresolvedComponent>& out)
{
    // Walking backwards keeps a removal from disturbing the indices still to visit. Matches are
    // appended in reverse: records A0, B1, A2 taken for A give A2, then A0. Whatever the output
    // array already held stays in it.
    for (uint64_t i = m_unresolvedComponents.Size(); i-- > 0;)
    {
        if (m_unresolvedComponents[i].typeId.GetView() == typeId)
        {
            out.PushBack(std::move(m_unresolvedComponents[i]));
            m_unresolvedComponents.RemoveAt(i);
        }
    }
}

void Scene::AddUnresolvedSettings(UnresolvedSettings record)
{
    m_unresolvedSettings.PushBack(std::move(record));
}

// Takes the first match only, and leaves the output untouched when it returns false.
bool Scene::TakeUnresolvedSettings(StringView systemId, UnresolvedSettings& out)
{
    for (uint64_t i = 0; i < m_unresolvedSettings.Size(); ++i)
    {
        if (m_unresolvedSettings[i].systemId.GetView() == systemId)
        {
            out = std::move(m_unresolvedSettings[i]);
            m_unresolvedSettings.RemoveAt(i);
            return true;
        }
    }
    return false;
}

// ---- update ---------------------------------------------------------------------------------

bool Scene::IsEligible(const SceneSystem& system) const
{
    return !system.IsSimulationOnly() || m_simulationEnabled;
}

uint32_t Scene::AdvanceTime(float dt)
{
    const uint32_t steps = m_fixedStepper.Advance(dt);
    for (uint32_t i = 0; i < steps; ++i)
        FixedUpdate(m_fixedStepper.Step());
    // Set after the steps have run, so during them m_fixedAlpha still holds the value from the
    // previous call.
    m_fixedAlpha = m_fixedStepper.Alpha();
    return steps;
}

void Scene::FixedUpdate(float step)
{
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
    {
        SceneSystem* system = m_orderedSystems[i];
        if (IsEligible(*system))
            system->OnFixedUpdate(step);
    }
}

void Scene::InitializePendingComponents()
{
    // Eligibility is not tested here, so simulation-only managers also initialize their components
    // while simulation is off.
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
    {
        if (ComponentManagerBase* manager = m_orderedSystems[i]->AsComponentManager())
            manager->InitializePendingComponents();
    }
}

void Scene::RunPhase(ScenePhase phase, float dt)
{
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
    {
        SceneSystem* system = m_orderedSystems[i];
        if (IsEligible(*system))
            system->OnUpdate(phase, dt);
    }
}

void Scene::Update(float dt)
{
    m_updating = true;
    InitializePendingComponents();
    RunPhase(ScenePhase::Early, dt);
    RunPhase(ScenePhase::Gameplay, dt);
    RunPhase(ScenePhase::PostGameplay, dt);
    RunPhase(ScenePhase::Animation, dt);
    // Local changes made up to the Animation phase reach the cached world matrices here, before
    // PostTransform reads them. Changes made in PostTransform itself stay dirty until the next
    // rebuild.
    UpdateTransforms();
    RunPhase(ScenePhase::PostTransform, dt);
    m_updating = false;
    // Runs after the last phase and with m_updating already cleared, so destroys left pending by
    // the phases are handled once no system is iterating.
    ProcessPendingDestroys();
}

void Scene::Start()
{
    if (m_started)
        return;
    UpdateTransforms();
    // Both flags are set before the callbacks, so a system that calls Start again from
    // OnSceneStarted returns at once.
    m_started = true;
    m_simulationEnabled = true;
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
        m_orderedSystems[i]->OnSceneStarted();
}

void Scene::Stop()
{
    if (!m_started)
        return;
    for (uint64_t i = 0; i < m_orderedSystems.Size(); ++i)
        m_orderedSystems[i]->OnSceneStopped();
    // Cleared after the callbacks, so systems still see a started scene while they handle the
    // stop.
    m_started = false;
}

} // namespace foundation::scene
