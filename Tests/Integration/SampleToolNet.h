// The sample game's networking content, authored by sample_tool: the Lantern and the Walker carry
// the "net.Network" and "net.Transform" records, so a host replicates them to a joined player.
// Kept apart from the tool's other content so that networking and the rest of the sample change
// independently.
#pragma once

#include "Foundation/Scene/Scene.h"

namespace sample_net {

// The replication component managers, for scenes that carry or transcode the records.
void AddNetSceneManagers(foundation::scene::Scene& scene);
// Makes the lantern and the walker networked (authored entities: their ids come from their Guids).
void AddCourtyardNetRecords(foundation::scene::Scene& main, foundation::scene::EntityHandle lantern,
                            foundation::scene::EntityHandle walker);

} // namespace sample_net
