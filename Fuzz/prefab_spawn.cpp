// Arbitrary bytes spawned as a prefab document whose nested records resolve to the same bytes (a
// prefab that nests itself). A prefab asset is outside input: spawning must end in a root or a
// null handle, never a crash, a hang or recursion; a failed spawn leaves nothing behind, and a
// spawned instance can be saved and reverted.
#include "../Tests/Foundation/SceneResource/PrefabFixture.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    scene::Scene scene(core::DefaultAllocator(), u8"fuzz");
    prefabfixture::AddSystems(scene);
    const core::Guid prefab(1, 1);
    const scene::PrefabPayloadLoader loader = [&bytes](const core::Guid&) { return prefabfixture::StreamOf(bytes); };
    core::UniquePtr<core::IStream> stream = prefabfixture::StreamOf(bytes);
    const scene::EntityHandle root = scene::SpawnPrefab(scene, *stream, prefab, {}, nullptr, &loader, nullptr, true);
    if (root.IsNull())
    {
        Check(scene::PrefabInstanceCount(scene) == 0);
        return 0;
    }
    core::MemoryStream saved(core::DefaultAllocator());
    core::BinarySerializer writer(saved, core::SerializeMode::Write);
    scene::SerializeScene(writer, scene, scene::ScenePrefabMode::Referenced, true,
                          scene::detail::SceneStreamEncoding::Binary);
    const uint32_t before = scene.EntityCount();
    Check(scene::RevertPrefabInstance(scene, scene.GetEntityId(root),
                                      core::Span<const std::byte>(reinterpret_cast<const std::byte*>(data), size),
                                      &loader));
    Check(scene.EntityCount() == before);
    return 0;
}
