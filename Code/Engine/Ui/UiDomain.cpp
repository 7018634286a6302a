/*
 * Bundles the UI feature into one DomainModule record holding a name, a scene hook, a reflection
 * hook, a script facade hook and the list of resource modules. The hooks are stored as function
 * pointers, so building the record registers nothing by itself. The facade hook runs the
 * reflection hook first, so the two may be called in either order and repeatedly.
 */
#include "Engine/Ui/UiDomain.h"

#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UIResources.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/UiResource/UIResource.h"

#include <mutex>

namespace engine::ui {

void AddUISceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<UICanvasComponentManager>();
    scene.AddSystem<UIBillboardComponentManager>();
    scene.AddSystem<UIWorldPanelComponentManager>();
}

void RegisterUIComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        foundation::ui::RegisterUIResource();
        RttiRegisterEnum_CanvasScalerMode();
        RttiRegisterEnum_CanvasRenderMode();
        RttiRegisterEnum_BillboardOrientation();
        RttiRegisterEnum_BillboardScale();
        RttiRegisterValue_UICanvasComponent();
        RttiRegisterValue_UIWorldPanelComponent();
        RttiRegisterValue_UIBillboardComponent();
    });
}

void RegisterUiComponentScriptFacades()
{
    RegisterUIComponentReflection();
    // Separate from the flag inside RegisterUIComponentReflection, whose call stays outside this
    // lambda. With call_once, a second thread arriving early waits until the first has finished
    // registering.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        namespace core = foundation::core;
        const auto facade = [](core::TypeInfo const& type, const char8_t* name) {
            core::GlobalTypeRegistry().Register(type, core::kRuntimeTypeDomain);
            foundation::script::RegisterExtraScriptRootType(&type);
            foundation::script::RegisterExtraFacadeName(name);
        };
        facade(core::TypeOf<UICanvasComponent>(), u8"UICanvasComponent");
        facade(core::TypeOf<UIBillboardComponent>(), u8"UIBillboardComponent");
        facade(core::TypeOf<UIWorldPanelComponent>(), u8"UIWorldPanelComponent");
    });
}

const engine::domain::DomainModule& UiDomain()
{
    // Static because the span in the record only views this array. The literal 2 passed with it
    // must follow the number of entries here.
    static const foundation::resource::ResourceModule* const s_resources[] = {&foundation::ui::kUIResourceModule, &kFontResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"ui", {}, &AddUISceneManagers, &RegisterUIComponentReflection, &RegisterUiComponentScriptFacades,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(s_resources, 2)};
    return s_domain;
}

} // namespace engine::ui
