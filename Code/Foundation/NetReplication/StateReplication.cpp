#include "Foundation/NetReplication/StateReplication.h"

namespace foundation::net {

scene::EntityHandle StateReplication::Spawn(const core::Guid& templateId, NetworkId id)
{
    if (!m_spawn || !m_scene)
        return scene::EntityHandle();
    return m_spawn(*m_scene, templateId, id);
}

} // namespace foundation::net
