#include "Engine/UiScript/UiScriptDomain.h"

namespace engine::uiscript {

void RegisterUiScriptSurface()
{
    // The script UI's facade types land with the UI scripting module; until then scripts reach the
    // screens only through the "ui.screen.runtime" service.
}

namespace {

constexpr engine::domain::DomainModule kUiScriptDomain{u8"ui.script", {}, nullptr, nullptr, &RegisterUiScriptSurface, {}};

} // namespace

const engine::domain::DomainModule& UiScriptDomain()
{
    return kUiScriptDomain;
}

} // namespace engine::uiscript
