#include "Engine/Script/ScriptSystems.h"

namespace engine::script {

void ScriptSceneSystem::StopAll()
{
    m_started = false;
    if (m_observer)
        m_observer();
}

} // namespace engine::script
