// Arbitrary bytes read as a scene stream holding "terrain" records, the encoding (binary or XML)
// sniffed as a loader does. Scene files are outside input: reading ends in a status, never a crash,
// a hang or an allocation sized by a claimed count. Every component that names an asset is then
// given a small terrain and extracted on the null device, so the read values (visibility, shadow
// flag, level bias) meet the extraction, then collected once as static geometry under the read
// entity transforms; a stream that read cleanly writes and reads again to the same bytes.
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/Check.h"
#include "Support/SceneStreamRoundTrip.h"

#include <cstdint>
#include <cstring>
#include <limits>

using namespace foundation;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;
namespace et = engine::terrain;

namespace {

bool ReadInto(const uint8_t* data, size_t size, Scene& scene, SceneStreamEncoding& encoding)
{
    return fuzz::ReadSceneStream(data, size, scene, encoding);
}

bool Write(Scene& scene, SceneStreamEncoding encoding, core::Array<uint8_t>& out)
{
    return fuzz::WriteSceneStream(scene, encoding, scene::ScenePrefabMode::Referenced, out);
}

core::RefPtr<terrain::TerrainResource> SmallTerrain()
{
    auto field = core::MakeRef<heightfield::Heightfield>(core::DefaultAllocator(), 65, core::Float2{64, 64}, 0.0f, 4.0f);
    field->SetHole(3, 3, true);
    auto made = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    made->heightfield.SetDirect(field);
    return made;
}

Scene* MakeScene(core::UniquePtr<Scene>& owner)
{
    owner = core::UniquePtr<Scene>(core::DefaultAllocator().New<Scene>(core::DefaultAllocator(), u8"fuzz"),
                                   &core::DefaultAllocator());
    owner->AddSystem<et::TerrainComponentManager>();
    return owner.Get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    et::RegisterTerrainComponentReflection();
    core::UniquePtr<Scene> firstOwner;
    Scene& first = *MakeScene(firstOwner);
    SceneStreamEncoding encoding = SceneStreamEncoding::Binary;
    const bool read = ReadInto(data, size, first, encoding);

    static const core::RefPtr<terrain::TerrainResource> s_terrain = SmallTerrain();
    et::TerrainComponentManager& manager = *first.GetSystem<et::TerrainComponentManager>();
    for (et::TerrainComponent& component : manager.Components())
        if (!component.terrain.AssetGuid().IsNil())
            component.terrain.SetDirect(s_terrain);
    rhi::null::NullDevice device(core::DefaultAllocator());
    manager.SetRenderContext(&device, 1, nullptr);
    render::ExtractedScene extracted(core::DefaultAllocator());
    manager.ExtractRenderData(extracted);
    manager.ClearGpu();
    // Whatever the transforms, a terrain gives at most its 64 x 64 blocks of two triangles.
    core::Array<core::Float3> triangles;
    const float inf = std::numeric_limits<float>::infinity();
    manager.CollectStaticGeometry(first, core::AABB{{-inf, -inf, -inf}, {inf, inf, inf}}, 1.0f, triangles);
    fuzz::Check(triangles.Size() <= manager.ComponentCount() * 64u * 64u * 6u);
    if (!read)
        return 0;

    // The direct products travel as nothing: the written record holds the Guids alone.
    core::Array<uint8_t> written;
    if (!Write(first, encoding, written))
        return 0;
    core::UniquePtr<Scene> secondOwner;
    Scene& second = *MakeScene(secondOwner);
    SceneStreamEncoding again = encoding;
    fuzz::Check(ReadInto(written.Data(), written.Size(), second, again));
    fuzz::Check(again == encoding);
    fuzz::Check(second.GetSystem<et::TerrainComponentManager>()->ComponentCount() == manager.ComponentCount());
    core::Array<uint8_t> rewritten;
    fuzz::Check(Write(second, encoding, rewritten));
    fuzz::Check(rewritten.Size() == written.Size());
    fuzz::Check(written.IsEmpty() || std::memcmp(written.Data(), rewritten.Data(), written.Size()) == 0);
    return 0;
}
