/*
 * Gathers the animation module's contributions into one DomainModule record: a scene installer, a
 * reflection function, a script facade function and two resource modules. Building the record only
 * stores their addresses; the work happens when they are called. Script registration runs the
 * component reflection itself, so it does not depend on an earlier call.
 */
#include "Engine/Animation/AnimationDomain.h"

#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationFacade.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkComponents.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <mutex>

namespace engine::animation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddAnimationSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<AnimationGraphComponentManager>();
    scene.AddSystem<SkeletalAnimationComponentManager>();
    scene.AddSystem<InstancedSkinningComponentManager>();
    scene.AddSystem<PropertyAnimatorComponentManager>();
    scene.AddSystem<TwoBoneIkComponentManager>();
    scene.AddSystem<AimIkComponentManager>();
    scene.AddSystem<FootIkComponentManager>();
}

void RegisterAnimationComponentReflection()
{
    // A second caller arriving during the first call waits until the whole list is registered, so
    // none goes on with half of the types.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Array types come before the components that use them, as meshEntities needs this one.
        // AimIkBone and FootIkLegBones below keep the order element, array, component.
        core::RegisterArrayType<foundation::scene::EntityRef>();
        RttiRegisterEnum_RootMotionMode();
        RttiRegisterValue_SkeletalAnimationComponent();
        RttiRegisterValue_AnimationGraphComponent();
        RttiRegisterValue_InstancedSkinningComponent();
        RttiRegisterValue_TwoBoneIkComponent();
        RttiRegisterValue_AimIkBone();
        core::RegisterArrayType<AimIkBone>();
        RttiRegisterValue_AimIkComponent();
        RttiRegisterValue_FootIkLegBones();
        core::RegisterArrayType<FootIkLegBones>();
        RttiRegisterValue_FootIkComponent();
        RttiRegisterEnum_PropertyLoopMode();
        RttiRegisterValue_PropertyAnimatorComponent();
    });
}

void RegisterAnimationScriptFacade()
{
    // The facades name the component records, so those exist first whoever calls this first.
    RegisterAnimationComponentReflection();
    // A repeat is absorbed by the registry and the two name lists.
    const struct
    {
        // A reference, so a row names the type's own TypeInfo instead of holding a copy.
        const core::TypeInfo& type;
        const char8_t* name;
    } components[] = {
        {core::TypeOf<SkeletalAnimationComponent>(), u8"SkeletalAnimationComponent"},
        {core::TypeOf<AnimationGraphComponent>(), u8"AnimationGraphComponent"},
        {core::TypeOf<InstancedSkinningComponent>(), u8"InstancedSkinningComponent"},
        {core::TypeOf<PropertyAnimatorComponent>(), u8"PropertyAnimatorComponent"},
        {core::TypeOf<TwoBoneIkComponent>(), u8"TwoBoneIkComponent"},
        {core::TypeOf<AimIkComponent>(), u8"AimIkComponent"},
        {core::TypeOf<FootIkComponent>(), u8"FootIkComponent"},
    };
    for (const auto& component : components)
        foundation::script::RegisterFacadeType(component.type, component.name);
    // The facade's registration function returns its TypeInfo, so this one line both builds the
    // type and publishes it.
    foundation::script::RegisterFacadeType(RttiRegisterValue_SceneAnimation(), u8"SceneAnimation");
}

const engine::domain::DomainModule& AnimationDomain()
{
    // Static because the span stored in s_domain only views this array, which must live as long as
    // the record does.
    static const resource::ResourceModule* const s_resources[] = {
        &foundation::animation::kAnimationResourceModule,
        &foundation::propertyanimation::kPropertyAnimationResourceModule};
    // The values are matched to DomainModule's fields by position, and the second is left empty.
    // The span's length is worked out from the array, here 2, so a module added above is counted
    // without a change here.
    static const engine::domain::DomainModule s_domain{
        u8"animation",
        {},
        &AddAnimationSceneManagers,
        &RegisterAnimationComponentReflection,
        &RegisterAnimationScriptFacade,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::animation
