// Arbitrary bytes as a physics asset record: the first byte picks the record (bit 1: collision
// shape or physical material) and the encoding (bit 0: binary or XML). Physics assets ship with
// games and mods, so reading must end in a status, never a crash, a hang or an allocation sized by
// a claimed count; a record that reads cleanly must write and read again to the same bytes, and
// its product is made as its factory makes it. A collision shape's blob then goes to triangle
// extraction and, as a Cooked shape, to a body of a world.
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsCooking.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Support/RecordRoundTrip.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace foundation;

namespace {

using fuzz::Check;

void VisitShape(core::ISerializer& s, physics::CollisionShapeSource& record) { record.Serialize(s); }
void VisitMaterial(core::ISerializer& s, physics::PhysicalMaterialSource& record) { record.Serialize(s); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    if ((data[0] & 2) != 0)
    {
        physics::PhysicalMaterialSource material;
        if (!fuzz::ReadRecord(data + 1, size - 1, binary, material, VisitMaterial))
            return 0;
        fuzz::ExpectStableRoundTrip(material, binary, VisitMaterial);
        // Made unless a value is not finite, and then with every value inside its range.
        const core::RefPtr<physics::PhysicalMaterial> made = physics::MakePhysicalMaterial(material, u8"fuzz");
        const bool finite =
            std::isfinite(material.friction) && std::isfinite(material.restitution) && std::isfinite(material.density);
        Check((made != nullptr) == finite);
        if (made)
            Check(made->friction >= 0.0f && made->friction <= physics::kMaxFriction && made->restitution >= 0.0f &&
                  made->restitution <= physics::kMaxRestitution && made->density >= physics::kMinDensity &&
                  made->density <= physics::kMaxDensity);
        return 0;
    }
    physics::CollisionShapeSource shape;
    if (!fuzz::ReadRecord(data + 1, size - 1, binary, shape, VisitShape))
        return 0;
    fuzz::ExpectStableRoundTrip(shape, binary, VisitShape);
    const core::RefPtr<physics::CollisionShape> product = physics::MakeCollisionShape(shape, u8"fuzz");
    // Refused only past the caps on the claimed counts.
    physics::CookedShapeKind kind;
    uint32_t count = 0, vertices = 0;
    const bool capped = physics::PeekCookedShapeCounts(product ? product->Blob() : core::Span<const uint8_t>(
                                                                                        shape.shapeBlob.Data(),
                                                                                        shape.shapeBlob.Size()),
                                                       kind, count, vertices) &&
                        !physics::WithinCookedShapeCaps(kind, count);
    Check((product == nullptr) == capped);
    if (!product)
        return 0;
    Check(product->outline.Size() == shape.outline.Size() / 3);

    core::Array<core::Float3> triangles;
    physics::ExtractShapeTriangles(product->Blob(), triangles);
    Check(triangles.Size() % 3 == 0);

    static physics::PhysicsWorld world(core::DefaultAllocator(), physics::PhysicsWorldSettings{});
    physics::BodyDesc desc;
    physics::ShapeDesc& cooked = desc.shapes.EmplaceBack();
    cooked.kind = physics::ShapeKind::Cooked;
    cooked.cookedBlob = product->Blob();
    desc.motion = shape.convex ? physics::MotionKind::Dynamic : physics::MotionKind::Static;
    desc.layer = shape.convex ? physics::PhysicsLayer::Dynamic : physics::PhysicsLayer::Static;
    const physics::BodyId body = world.CreateBody(desc);
    world.Step(1.0f / 60.0f, 1);
    world.DestroyBody(body);
    core::Array<physics::ContactEvent> events;
    world.DrainContacts(events);
    return 0;
}
