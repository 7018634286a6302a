/*
 * Publishes the UI's script surface: it fills the global type registry with the handle types, Ease
 * and the Ui record, and adds "ui" to the facade names. The constant module at the end carries
 * RegisterUiScriptSurface as a callback, so registration waits until something calls it. That
 * function runs RegisterUiScriptTypes first, and each of the two has its own once-only static, so
 * they may be called in either order and repeatedly.
 */
#include "Engine/UiScript/UiScriptDomain.h"

#include "Engine/UiScript/ControlHandles.h"
#include "Engine/UiScript/GroupHandle.h"
#include "Engine/UiScript/UiFacade.h"
#include "Engine/UiScript/ViewHandle.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

namespace engine::uiscript {

namespace core = foundation::core;

void RegisterUiScriptTypes()
{
    static const bool s_once = [] {
        // The handle records first, in this order, then the easing enumeration.
        const core::TypeInfo* handles[] = {&RttiRegisterValue_View(),        &RttiRegisterValue_Label(),
                                           &RttiRegisterValue_Button(),      &RttiRegisterValue_ProgressBar(),
                                           &RttiRegisterValue_Slider(),      &RttiRegisterValue_TextBox(),
                                           &RttiRegisterValue_Image(),       &RttiRegisterValue_ViewGroup(),
                                           &RttiRegisterValue_Screen()};
        // The nine records are already built here, since the array's initializer called each
        // RttiRegisterValue_ function; the loop only enters them in the registry.
        for (const core::TypeInfo* type : handles)
            core::GlobalTypeRegistry().Register(*type, core::kRuntimeTypeDomain);
        // Building View's record has already built Ease, so this call just returns the finished
        // record.
        core::GlobalTypeRegistry().Register(RttiRegisterEnum_Ease(), core::kRuntimeTypeDomain);
        return true;
    }();
    (void)s_once;
}

void RegisterUiScriptSurface()
{
    static const bool s_once = [] {
        // The handle types and Ease reach scripts as ordinary registered types; only the screen
        // stack's object is a global facade.
        RegisterUiScriptTypes();
        core::GlobalTypeRegistry().Register(Ui::StaticType(), core::kRuntimeTypeDomain);
        foundation::script::RegisterExtraFacadeName(u8"ui");
        return true;
    }();
    (void)s_once;
}

namespace {

constexpr engine::domain::DomainModule kUiScriptDomain{u8"ui.script", {}, nullptr, nullptr, &RegisterUiScriptSurface, {}};

} // namespace

const engine::domain::DomainModule& UiScriptDomain()
{
    // The constant has static storage, so a caller may keep the reference.
    return kUiScriptDomain;
}

} // namespace engine::uiscript
