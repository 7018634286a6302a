#include "Engine/Ui/UiDomain.h"

#include "Engine/Ui/UIResources.h"

namespace engine::ui {

void AddUISceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterUIComponentReflection()
{
    // The UI's resource records are what it has to publish so far.
    RegisterUIResourceTypes();
}

void RegisterUiComponentScriptFacades()
{
    RegisterUIComponentReflection();
}

const engine::domain::DomainModule& UiDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&kUIResourceModule, &kFontResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"ui", {}, &AddUISceneManagers, &RegisterUIComponentReflection, &RegisterUiComponentScriptFacades,
        core::Span<const resource::ResourceModule* const>(s_resources, 2)};
    return s_domain;
}

} // namespace engine::ui
