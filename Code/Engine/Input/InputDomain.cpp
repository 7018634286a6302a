/*
 * Builds the record that joins the input script facade's registration with the input map's
 * resource module.
 */
#include "Engine/Input/InputDomain.h"

#include "Engine/Input/InputFacade.h"
#include "Foundation/InputResource/InputMapResource.h"

namespace engine::input {

const engine::domain::DomainModule& InputDomain()
{
    // Static because the record's span only points at this array.
    static const foundation::resource::ResourceModule* const resources[] = {
        &foundation::input::kInputResourceModule};
    static const engine::domain::DomainModule record{
        u8"input", {}, nullptr, nullptr, &RegisterInputScriptFacade,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(resources, 1)};
    return record;
}

} // namespace engine::input
