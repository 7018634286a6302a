// Arbitrary bytes as the binary envelope of a navigation zone asset, through the zone factory.
// Zones ship with games and mods, so a load must end in a resource or a null product, never a
// crash, a hang or an allocation sized by a claimed count; a resource that is not valid has an
// empty mesh (no triangles, baked radius and height 0), and a valid one draws whole triangles.
#include "../Tests/Foundation/Navigation/ZoneAssetFixture.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/Check.h"

#include <cstdint>

using namespace foundation;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zone_fixture::MemoryWorld world;
    content::Instance* instance = zone_fixture::StoreFuzzInput(world, data, size);
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    navigation::NavigationZoneFactory factory(core::DefaultAllocator());
    core::RefPtr<core::Object> product = factory.Create(manager, *instance);
    if (!product)
        return 0;
    const auto* zone = core::Cast<navigation::NavigationZoneResource>(product.Get());
    Check(zone != nullptr);
    core::Array<core::Float3> triangles;
    zone->mesh.DebugTriangles(triangles);
    Check(triangles.Size() % 3 == 0);
    Check(zone->IsValid() == zone->mesh.IsValid());
    if (!zone->IsValid())
        Check(triangles.IsEmpty() && zone->mesh.BakedAgentRadius() == 0.0f && zone->mesh.BakedAgentHeight() == 0.0f);
    return 0;
}
