// Scene snapshots: the whole scene, live prefab instance states included, as one binary scene
// stream in memory that can later be put back into the same scene. Main thread only.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/SceneResource/SceneStream.h"

#include <cstddef>

namespace foundation::resource {
class ResourceManager;
} // namespace foundation::resource

namespace foundation::scene {

class Scene;

class SceneSnapshot
{
public:
    // What the stream has no place for: the carried operations and dependencies of each live
    // instance, keyed by the instance's root id.
    struct CarriedState
    {
        core::Guid root;
        core::Array<PendingPrefabComponentOp> carriedOps;
        core::Array<core::Guid> dependencies;
    };

    // Null when writing failed (for instance for unresolved records the binary form cannot hold).
    static core::UniquePtr<SceneSnapshot> Capture(Scene& scene);
    // Replaces the scene's entities, components, unresolved records, settings and live instances
    // with the snapshot's. Refused with InvalidArgument while the scene is inside its update,
    // where destroyed entities would linger and the restored ones could not keep their ids.
    core::ErrorCode Restore(Scene& scene, resource::ResourceManager* manager);

    core::Array<std::byte> data;
    core::Array<CarriedState> carried;
};

} // namespace foundation::scene
