#include "Engine/Ui/UiDomain.h"

#include "Engine/Ui/UIResources.h"
#include "Foundation/UiResource/UIResource.h"

namespace engine::ui {

void AddUISceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterUIComponentReflection()
{
    // The UI's resource records are what it has to publish so far.
    foundation::ui::RegisterUIResource();
}

void RegisterUiComponentScriptFacades()
{
    RegisterUIComponentReflection();
}

const engine::domain::DomainModule& UiDomain()
{
    static const foundation::resource::ResourceModule* const s_resources[] = {&foundation::ui::kUIResourceModule, &kFontResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"ui", {}, &AddUISceneManagers, &RegisterUIComponentReflection, &RegisterUiComponentScriptFacades,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(s_resources, 2)};
    return s_domain;
}

} // namespace engine::ui
