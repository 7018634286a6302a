// The navigation bake of the project tool: every "navigation.Zone" of a project's scenes gets the
// navigation mesh of what stands in its box (static colliders and rigid bodies, the meshes of
// entities that do not move, terrains), baked with the zone component's own parameters into the
// zone asset it names. A zone is baked when its asset holds no mesh yet or when what it was baked
// from has changed; the asset's side file "bake" keeps a hash of the last bake's input to tell.
// A zone whose mesh came from elsewhere (a blob without that side file) is left as it is.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Scene/Scene.h"

#include <string>
#include <vector>

namespace sample_bake {

// Adds the component managers a scene of the project needs to be read.
using SceneManagers = void (*)(foundation::scene::Scene& scene);

struct BakeOutcome
{
    std::vector<std::string> baked; // names of the zone assets baked anew
    std::vector<std::string> kept;  // names of the zone assets already current
    std::string error;              // empty on success: the asset and the reason otherwise
};

// Bakes the zones of every scene in `database` (a project's Content), writing each new mesh and
// its "bake" side file into the zone's asset there.
BakeOutcome BakeNavigationZones(foundation::content::ContentDatabase& database, SceneManagers addManagers);

} // namespace sample_bake
