// Scene snapshots.
#include "Foundation/SceneResource/SceneSnapshot.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneDocument.h"

#include <cstring>

namespace foundation::scene {

// Runs the ordinary scene writer into memory, then copies the bytes into a snapshot made with the
// scene's allocator. A failed write or allocation gives null, so the caller must check the result
// before keeping it.
core::UniquePtr<SceneSnapshot> SceneSnapshot::Capture(Scene& scene)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer serializer(stream, core::SerializeMode::Write);
    // Expanded mode writes instance members as plain entities and adds the instance states at the
    // end, so Restore puts both back without instantiating a prefab.
    SerializeScene(serializer, scene, ScenePrefabMode::Expanded, true, detail::SceneStreamEncoding::Binary);
    if (!serializer.IsOk())
        return nullptr;
    core::IAllocator& allocator = scene.Allocator();
    SceneSnapshot* snapshot = allocator.New<SceneSnapshot>();
    if (!snapshot)
        return nullptr;
    core::UniquePtr<SceneSnapshot> owned(snapshot, &allocator);
    const core::Span<const uint8_t> bytes = stream.Bytes();
    snapshot->data.Resize(bytes.Size());
    if (bytes.Size() != 0)
        std::memcpy(snapshot->data.Data(), bytes.Data(), bytes.Size());
    for (const core::UniquePtr<PrefabInstanceState>& state : PrefabInstances(scene))
    {
        // Restore has nothing to hand back to an instance with both lists empty, so no entry is
        // made for it.
        if (state->carriedOps.IsEmpty() && state->dependencies.IsEmpty())
            continue;
        snapshot->carried.PushBack(CarriedState{state->root, state->carriedOps, state->dependencies});
    }
    return owned;
}

core::ErrorCode SceneSnapshot::Restore(Scene& scene, resource::ResourceManager* manager)
{
    if (scene.IsUpdating())
    {
        core::Logf(core::LogLevel::Error, u8"Scene", u8"a snapshot cannot be restored while the scene updates");
        return core::ErrorCode::InvalidArgument;
    }
    // Collected before any is destroyed, since the walk asks a root for its next sibling, which a
    // destroyed root could no longer answer.
    core::Array<EntityHandle> roots;
    for (EntityHandle root = scene.GetFirstRoot(); scene.IsValid(root); root = scene.GetNextSibling(root))
        roots.PushBack(root);
    for (EntityHandle root : roots)
        scene.DestroyEntity(root);
    ClearPrefabInstances(scene);
    // The snapshot holds the unresolved records it was taken with; keeping the scene's own would
    // hold and write them twice.
    scene.ClearUnresolvedComponents();
    Scene::UnresolvedSettings dropped;
    while (!scene.UnresolvedSettingsRecords().IsEmpty())
    {
        // The id is copied because it lives in the record that the call below takes out of the
        // scene.
        const core::String id(scene.UnresolvedSettingsRecords()[0].systemId.GetView());
        scene.TakeUnresolvedSettings(id.GetView(), dropped);
    }

    core::MemoryStream stream(core::DefaultAllocator());
    if (!data.IsEmpty())
        stream.Write(data.Data(), int64_t(data.Size()));
    // Writing left the position at the end; reading has to start at the first byte.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer serializer(stream, core::SerializeMode::Read);
    SerializeScene(serializer, scene, ScenePrefabMode::Expanded, true, detail::SceneStreamEncoding::Binary);
    // Must follow the read, which creates the instance states that receive these lists. A root
    // without a state is passed over.
    for (const CarriedState& kept : carried)
    {
        if (PrefabInstanceState* state = FindPrefabInstanceByRoot(scene, kept.root))
        {
            state->carriedOps = kept.carriedOps;
            state->dependencies = kept.dependencies;
        }
    }
    if (!serializer.IsOk())
        return serializer.GetStatus();
    if (manager)
        ResolveSceneResources(scene, *manager);
    return core::ErrorCode::Ok;
}

} // namespace foundation::scene
