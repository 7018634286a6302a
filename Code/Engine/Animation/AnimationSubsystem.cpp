/*
 * Draws the debug shapes of the inverse kinematics components of the scenes it follows. It
 * observes the scene subsystem from OnReady to OnShutdown: a scene whose systems are ready joins
 * m_scenes, one being destroyed leaves it, and Update walks that list each frame. The list holds
 * bare pointers, so each scene has to be taken out before its memory goes.
 */
#include "Engine/Animation/AnimationSubsystem.h"

#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/IkDebugDraw.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

namespace engine::animation {

namespace {

template <typename Manager>
bool Holds(const Manager* manager) noexcept
{
    return manager != nullptr && manager->ComponentCount() != 0;
}

template <typename Manager>
void DrawAll(foundation::render::debug::DebugDraw& buffer, Manager* manager)
{
    if (!manager)
        return;
    for (const auto& component : manager->Components())
        if (component.debugDraw)
            DrawIk(buffer, component.runtime);
}

} // namespace

int32_t AnimationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

void AnimationSubsystem::OnInit()
{
    RegisterAnimationComponentReflection();
}

void AnimationSubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    engine::scene::SceneSubsystem* scenes = context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr;
    // Without a scene subsystem nothing is observed, the list stays empty and Update has nothing
    // to draw.
    if (!scenes)
        return;
    scenes->RegisterObserver(this, foundation::scene::SceneLifecycleStage::SystemsReady);
    scenes->RegisterObserver(this, foundation::scene::SceneLifecycleStage::Destroying);
}

void AnimationSubsystem::OnShutdown()
{
    foundation::runtime::Context* context = GetContext();
    if (engine::scene::SceneSubsystem* scenes =
            context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr)
        scenes->UnregisterObserver(this);
}

void AnimationSubsystem::OnSystemsReady(foundation::scene::Scene& scene)
{
    m_scenes.PushBack(&scene);
}

void AnimationSubsystem::OnDestroying(foundation::scene::Scene& scene)
{
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
        if (m_scenes[i] == &scene)
        {
            // Shifting keeps the later scenes in the order they became ready.
            for (uint64_t k = i + 1; k < m_scenes.Size(); ++k)
                m_scenes[k - 1] = m_scenes[k];
            // Removing A from A, B, C leaves B, C, C after the shift; dropping the last entry
            // gives B, C.
            m_scenes.PopBack();
            return;
        }
}

void AnimationSubsystem::Update(float)
{
    foundation::runtime::Context* context = GetContext();
    engine::render::RenderSubsystem* render =
        context ? context->GetSubsystem<engine::render::RenderSubsystem>() : nullptr;
    if (!render)
        return;
    for (foundation::scene::Scene* scene : m_scenes)
    {
        TwoBoneIkComponentManager* twoBone = scene->GetSystem<TwoBoneIkComponentManager>();
        AimIkComponentManager* aim = scene->GetSystem<AimIkComponentManager>();
        FootIkComponentManager* foot = scene->GetSystem<FootIkComponentManager>();
        // Tested before DebugScene, so a scene without such components does not ask for a buffer.
        // One filled manager is enough to go on, so the others may still be null, which DrawAll
        // accepts.
        if (!Holds(twoBone) && !Holds(aim) && !Holds(foot))
            continue;
        foundation::render::debug::DebugDraw& buffer = render->DebugScene(*scene);
        DrawAll(buffer, twoBone);
        DrawAll(buffer, aim);
        DrawAll(buffer, foot);
    }
}

} // namespace engine::animation
