/*
 * Adds the replication managers to a scene and gives two entities the components that make them
 * networked. A component can only be added through its manager, so AddCourtyardNetRecords runs
 * AddNetSceneManagers first.
 */
#include "SampleToolNet.h"

#include "Foundation/NetReplication/ReplicationComponents.h"

namespace sample_net {

namespace net = foundation::net;
namespace scene = foundation::scene;

void AddNetSceneManagers(scene::Scene& scene)
{
    net::RegisterReplicationComponents();
    // Each manager is added only when absent, so a second call on one scene adds none.
    if (!scene.GetSystem<net::NetworkComponentManager>())
        (void)scene.AddSystem<net::NetworkComponentManager>();
    if (!scene.GetSystem<net::NetworkedTransformComponentManager>())
        (void)scene.AddSystem<net::NetworkedTransformComponentManager>();
}

void AddCourtyardNetRecords(scene::Scene& main, scene::EntityHandle lantern, scene::EntityHandle walker)
{
    AddNetSceneManagers(main);
    for (const scene::EntityHandle entity : {lantern, walker})
    {
        main.GetSystem<net::NetworkComponentManager>()->Add(entity);
        main.GetSystem<net::NetworkedTransformComponentManager>()->Add(entity);
    }
}

} // namespace sample_net
