/*
 * Joins the script facades of the run and its save in one constant domain record, which carries
 * their registration as a function pointer.
 */
#include "Engine/GameInstance/RunDomain.h"

#include "Engine/GameInstance/Run.h"
#include "Engine/GameInstance/Save.h"

namespace engine::runtime {

void RegisterRunDomainFacades()
{
    RegisterRunScriptFacade();
    RegisterSaveScriptFacade();
}

namespace {

constexpr engine::domain::DomainModule kRunDomain{u8"run", {}, nullptr, nullptr, &RegisterRunDomainFacades, {}};

} // namespace

const engine::domain::DomainModule& RunDomain()
{
    return kRunDomain;
}

} // namespace engine::runtime
