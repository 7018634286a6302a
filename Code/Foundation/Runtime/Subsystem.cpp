/*
 * Gives a subsystem's hooks their do-nothing defaults and wraps the life cycle hooks in
 * non-virtual calls, where one flag pairs each OnShutdown with an earlier OnInit.
 */
#include "Foundation/Runtime/Subsystem.h"

namespace foundation::runtime {

Subsystem::~Subsystem() = default;

int32_t Subsystem::UpdateOrder() const
{
    return update_order::kDefault;
}

void Subsystem::OnRegister(Context* context)
{
    m_context = context;
}

void Subsystem::OnUnregister()
{
    m_context = nullptr;
}

void Subsystem::BeginFrame(float) {}
void Subsystem::Update(float) {}
void Subsystem::PostUpdate(float) {}
void Subsystem::EndFrame() {}
void Subsystem::OnInit() {}
void Subsystem::OnReady() {}
void Subsystem::OnPrepareShutdown() {}
void Subsystem::OnShutdown() {}

void Subsystem::Init()
{
    if (m_initialized)
        return;
    OnInit();
    // Set after the hook returns, so OnInit itself still sees IsInitialized() as false.
    m_initialized = true;
}

void Subsystem::Ready()
{
    OnReady();
}

void Subsystem::PrepareShutdown()
{
    OnPrepareShutdown();
}

void Subsystem::Shutdown()
{
    if (!m_initialized)
        return;
    OnShutdown();
    // Cleared last, so a later Init runs OnInit again.
    m_initialized = false;
}

} // namespace foundation::runtime
