// The behaviour system's entity message queue and its scene event deliveries.
#include "Engine/Script/ScriptRunHost.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Scene/Scene.h"

namespace engine::script {

namespace {

constexpr const char8_t* kMessagesCategory = u8"Script";

} // namespace

core::String ScriptSceneSystem::BuildMessageHandlerName(core::StringView name)
{
    core::String handler;
    handler.Reserve(name.Size() + 2);
    handler.Append(core::StringView(u8"on"));
    if (name.IsEmpty())
        return handler;
    // Only ASCII is folded: a first byte of a multi-byte character stays as it is.
    const char8_t first = name[0];
    const char8_t upper = first >= u8'a' && first <= u8'z' ? char8_t(first - (u8'a' - u8'A')) : first;
    handler.Append(core::StringView(&upper, 1));
    handler.Append(name.SubStr(1, name.Size() - 1));
    return handler;
}

void ScriptSceneSystem::EnqueueMessage(EntityHandle entity, core::StringView name, core::Span<const core::Variant> args)
{
    if (name.IsEmpty())
        return;
    PendingMessage message;
    message.entity = entity;
    message.handler = BuildMessageHandlerName(name);
    message.args.Reserve(args.Size());
    for (const core::Variant& arg : args)
        message.args.PushBack(arg);
    m_messages.PushBack(static_cast<PendingMessage&&>(message));
}

void ScriptSceneSystem::EnqueueContact(EntityHandle entity, core::StringView handler, core::Array<core::Variant> args)
{
    if (handler.IsEmpty())
        return;
    m_messages.PushBack(PendingMessage{entity, core::String(handler), static_cast<core::Array<core::Variant>&&>(args)});
}

void ScriptSceneSystem::InvokeOnEntity(EntityHandle entity, core::StringView handler,
                                       core::Span<const core::Variant> args)
{
    ScriptComponentManager* manager = Components();
    if (!manager)
        return;
    for (uint64_t j = 0;; ++j)
    {
        // Handlers may add or remove components, which moves them in the store.
        ScriptComponent* component = manager->Get(entity);
        if (!component || j >= component->behaviors.Size())
            return;
        ScriptBehavior& b = component->behaviors[j];
        if (b.enabled && !b.faulted && b.instance && b.instanceClass)
            InvokeHandler(b, *b.instanceClass, entity, handler, args);
    }
}

void ScriptSceneSystem::DrainMessages()
{
    if (m_messages.IsEmpty())
        return;
    ScriptComponentManager* manager = Components();
    WalkScope walk(*this);
    // The queue grows while handlers send; its length is read again after every message.
    for (uint64_t i = 0; i < m_messages.Size(); ++i)
    {
        if (i >= kMaxMessagesPerDrain)
        {
            core::Logf(core::LogLevel::Warning, kMessagesCategory,
                       u8"message drain hit the {} cap - dropping the rest (send loop?)", kMaxMessagesPerDrain);
            break;
        }
        // Copies: a handler that sends moves the queue.
        const EntityHandle entity = m_messages[i].entity;
        const core::String handler = m_messages[i].handler;
        const core::Array<core::Variant> args = m_messages[i].args;
        if (!manager || (m_scene && !m_scene->IsEffectivelyActive(entity)))
            continue;
        InvokeOnEntity(entity, handler.GetView(), core::Span<const core::Variant>(args.Data(), args.Size()));
        // What follows a stop in the debugger is dropped, not kept for after the resume.
        if (m_host && m_host->IsDebugPaused())
            break;
    }
    m_messages.Clear();
}

void ScriptSceneSystem::BroadcastEvent(core::StringView eventName, const core::Variant& payload)
{
    if (!m_started || !m_scene || !m_host || m_host->IsDebugPaused())
        return;
    ScriptComponentManager* manager = Components();
    if (!manager || manager->ComponentCount() == 0)
        return;
    core::String handler(u8"on");
    handler.Append(eventName);
    const bool hasPayload = !payload.IsEmpty();
    const core::Span<const core::Variant> args(&payload, hasPayload ? 1 : 0);
    WalkScope walk(*this);
    m_tickEntities.Clear();
    for (EntityHandle owner : manager->OwnerHandles())
        m_tickEntities.PushBack(owner);
    // Events arrive from the bus's drain, never inside a tick or another broadcast, so the tick's
    // snapshot is free to reuse.
    for (uint64_t i = 0; i < m_tickEntities.Size(); ++i)
        if (m_scene->IsEffectivelyActive(m_tickEntities[i]))
            InvokeOnEntity(m_tickEntities[i], handler.GetView(), args);
}

} // namespace engine::script
