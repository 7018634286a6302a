#include "Foundation/Runtime/Context.h"

namespace foundation::runtime {

Context::Context(core::IAllocator& allocator) noexcept : m_allocator(&allocator) {}

Context::~Context()
{
    Dispose();
}

void Context::RegisterInternal(core::TypeInfo const* type, Subsystem* subsystem)
{
    if (type == nullptr || subsystem == nullptr)
        return;
    m_byType.InsertOrAssign(type->id, subsystem);
    InsertSorted(subsystem);
    subsystem->OnRegister(this);
    if (m_running)
    {
        subsystem->Init();
        subsystem->Ready();
    }
}

void Context::InsertSorted(Subsystem* subsystem)
{
    // A stable insertion from the back: the newcomer lands after every subsystem of lower or
    // equal order, so equal orders keep their order of registration.
    m_updates.PushBack(subsystem);
    for (uint64_t i = m_updates.Size() - 1; i > 0 && m_updates[i - 1]->UpdateOrder() > subsystem->UpdateOrder(); --i)
    {
        m_updates[i] = m_updates[i - 1];
        m_updates[i - 1] = subsystem;
    }
}

void Context::RemoveByType(core::TypeInfo const* type)
{
    if (type == nullptr)
        return;
    Subsystem* const* found = m_byType.Find(type->id);
    if (found == nullptr)
        return;
    Subsystem* subsystem = *found;
    if (m_running)
        subsystem->PrepareShutdown();
    subsystem->Shutdown();
    subsystem->OnUnregister();
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
    {
        if (m_updates[i] == subsystem)
        {
            m_updates.RemoveAt(i);
            break;
        }
    }
    m_byType.Remove(type->id);
    for (uint64_t i = 0; i < m_owned.Size(); ++i)
    {
        if (m_owned[i].Get() == subsystem)
        {
            // Out of the list first, so the destructor never runs while the list is being shifted.
            core::UniquePtr<Subsystem> doomed = std::move(m_owned[i]);
            m_owned.RemoveAt(i);
            doomed.Reset();
            break;
        }
    }
}

void Context::Startup()
{
    // Every OnInit finishes before the first OnReady.
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->Init();
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->Ready();
    m_running = true;
}

void Context::Shutdown()
{
    m_running = false;
    // Every OnPrepareShutdown finishes before the first OnShutdown; both run newest order first.
    for (uint64_t i = m_updates.Size(); i > 0; --i)
    {
        if (i <= m_updates.Size())
            m_updates[i - 1]->PrepareShutdown();
    }
    for (uint64_t i = m_updates.Size(); i > 0; --i)
    {
        if (i <= m_updates.Size())
            m_updates[i - 1]->Shutdown();
    }
}

void Context::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_running)
        Shutdown();
    m_updates.Clear();
    for (uint64_t i = 0; i < m_owned.Size(); ++i)
        m_owned[i].Reset();
    m_owned.Clear();
    m_byType.Clear();
}

void Context::BeginFrame(float dt)
{
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->BeginFrame(dt);
}

void Context::Update(float dt)
{
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->Update(dt);
}

void Context::PostUpdate(float dt)
{
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->PostUpdate(dt);
}

void Context::EndFrame()
{
    for (uint64_t i = 0; i < m_updates.Size(); ++i)
        m_updates[i]->EndFrame();
}

} // namespace foundation::runtime
