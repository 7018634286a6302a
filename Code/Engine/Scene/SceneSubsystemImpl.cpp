// The scene subsystem and the scene-contribution recorder.
#include "Engine/Scene/SceneSubsystem.h"

#include "Foundation/SceneResource/UnresolvedRecords.h"

namespace engine::scene {

using fs::Scene;
using fs::SceneLifecycleStage;
using fs::SceneModuleContributions;

// A context still set means the hooks may still carry this object's address, so they are cleared
// before the memory goes. Without a context the global hooks are left as they are.
SceneSubsystem::~SceneSubsystem()
{
    if (GetContext())
        DisconnectContributions();
}

// Nulls the function and the user pointer of each hook together, since both were installed with a
// raw pointer to this subsystem.
void SceneSubsystem::DisconnectContributions()
{
    SceneModuleContributions& contributions = SceneModuleContributions::Global();
    contributions.SetLiveSceneSink(nullptr, nullptr);
    contributions.SetLiveInstallHook(nullptr, nullptr);
}

void SceneSubsystem::OnRegister(foundation::runtime::Context* context)
{
    Subsystem::OnRegister(context);
    SceneModuleContributions& contributions = SceneModuleContributions::Global();
    // The lambdas capture nothing, so the subsystem travels as the user pointer. The registry's
    // managers are read at each call, so a manager registered later is visited too.
    contributions.SetLiveSceneSink(
        [](void* user, SceneModuleContributions::VisitFn visit, void* visitContext) {
            auto* self = static_cast<SceneSubsystem*>(user);
            for (fs::SceneManager* manager : self->m_registry.Managers())
                manager->ForEachScene([&](Scene& scene) { visit(visitContext, scene); });
        },
        this);
    contributions.SetLiveInstallHook([](void*, Scene& scene) { fs::ResolveAllUnresolvedRecords(scene); }, this);
}

void SceneSubsystem::OnUnregister()
{
    DisconnectContributions();
    Subsystem::OnUnregister();
}

void SceneSubsystem::BeginFrame(float dt)
{
    const foundation::runtime::Context* context = GetContext();
    // Built once per frame and kept for Update. Without a context the time scale is 1 and the
    // fixed step 0.
    m_frameTime = fs::FrameTime(dt, context ? context->TimeScale() : 1.0f, 1.0f, 1.0f,
                                context ? context->FixedTimeStep() : 0.0f);
    m_registry.BeginFrame(m_frameTime);
}

void SceneSubsystem::Update(float dt)
{
    (void)dt;
    // Uses the time stored by BeginFrame, not its own argument, so BeginFrame has to run first or
    // the previous frame's time is used again.
    m_registry.Update(m_frameTime);
}

void SceneSubsystem::RegisterManager(fs::SceneManager* manager)
{
    if (!manager)
        return;
    m_registry.RegisterManager(manager);
    // The order is the contract with observers: Composing is heard before the composition is
    // instantiated into the scene, SystemsReady after it. The callbacks hold this pointer, so the
    // subsystem must be alive whenever the manager runs them.
    manager->SetSceneInstaller([this](Scene& scene) {
        m_registry.Notify(SceneLifecycleStage::Composing, scene);
        m_registry.Composition().Instantiate(scene);
        m_registry.Notify(SceneLifecycleStage::SystemsReady, scene);
    });
    manager->SetSceneUninstaller([this](Scene& scene) { m_registry.Notify(SceneLifecycleStage::Destroying, scene); });
}

void SceneSubsystem::UnregisterManager(fs::SceneManager* manager)
{
    m_registry.UnregisterManager(manager);
}

void SceneSubsystem::RegisterObserver(fs::ISceneObserver* observer, SceneLifecycleStage stage)
{
    m_registry.AddObserver(observer, stage);
}

void SceneSubsystem::UnregisterObserver(fs::ISceneObserver* observer)
{
    m_registry.RemoveObserver(observer);
}

void SceneSubsystem::SetComposition(fs::SceneComposition composition)
{
    m_registry.SetComposition(std::move(composition));
}

// ---- contribution recorder ------------------------------------------------------------------

void SceneContributionRecorder::Arm(foundation::core::Array<uint64_t>& sink)
{
    // The array is borrowed by address and gets one key appended per observed registration, so it
    // must stay alive and in place until Disarm.
    SceneModuleContributions::Global().SetRegistrationObserver(
        [](void* user, uint64_t key) { static_cast<foundation::core::Array<uint64_t>*>(user)->PushBack(key); },
        &sink);
}

void SceneContributionRecorder::Disarm()
{
    SceneModuleContributions::Global().SetRegistrationObserver(nullptr, nullptr);
}

void SceneContributionRecorder::Reverse(uint64_t key)
{
    SceneModuleContributions::Global().Remove(key);
}

SceneContributionRecorder* GlobalSceneContributionRecorder()
{
    // Built on the first call; every caller gets the same object.
    static SceneContributionRecorder recorder;
    return &recorder;
}

void SceneLifecycleWatch::Start(foundation::runtime::Context* context, fs::ISceneObserver* observer)
{
    SceneSubsystem* scenes = context ? context->GetSubsystem<SceneSubsystem>() : nullptr;
    // A set m_observer doubles as the running flag: a second Start is ignored, even with another
    // observer, until Stop has cleared it.
    if (!scenes || !observer || m_observer)
        return;
    scenes->RegisterObserver(observer, fs::SceneLifecycleStage::SystemsReady);
    scenes->RegisterObserver(observer, fs::SceneLifecycleStage::Destroying);
    m_context = context;
    m_observer = observer;
}

void SceneLifecycleWatch::Stop()
{
    if (!m_observer)
        return;
    // The subsystem is looked up again instead of being remembered, so Stop still works when the
    // context no longer has it. m_context needs no check because Start sets it together with
    // m_observer, but the context must outlive the watch.
    if (SceneSubsystem* scenes = m_context->GetSubsystem<SceneSubsystem>())
        scenes->UnregisterObserver(m_observer);
    m_context = nullptr;
    m_observer = nullptr;
}

} // namespace engine::scene
