// Arbitrary bytes as a cooked collision shape, given to a physics world as a dynamic body and as a
// static one. Cooked shapes ship with games and mods, so a blob must end in a body or none, never a
// crash, a hang or an allocation sized by a claimed count; a blob the reader takes must write back
// to the same bytes, and its bodies must survive a few steps.
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::Span<const uint8_t> blob(data, size);
    physics::CookedShape shape;
    const bool readable = physics::ReadCookedShape(blob, shape).IsOk();
    if (readable)
    {
        core::Array<uint8_t> written;
        const core::Status status =
            shape.kind == physics::CookedShapeKind::Hull
                ? physics::WriteCookedHull(shape.points, written)
                : physics::WriteCookedMesh(shape.points, shape.indices, shape.triangleUserData, written);
        Check(status.IsOk() && written.Size() == size && std::memcmp(written.Data(), data, size) == 0);
    }

    static physics::PhysicsWorld world(core::DefaultAllocator(), physics::PhysicsWorldSettings{});
    physics::BodyDesc desc;
    physics::ShapeDesc& cooked = desc.shapes.EmplaceBack();
    cooked.kind = physics::ShapeKind::Cooked;
    cooked.cookedBlob = blob;
    desc.shapes.PushBack(physics::ShapeDesc{}); // a box under it, so the pair has something to touch
    desc.shapes.Back().halfExtents = {0.5f, 0.5f, 0.5f};
    desc.shapes.Back().position = {0, -2, 0};
    desc.motion = physics::MotionKind::Static;
    desc.layer = physics::PhysicsLayer::Static;
    const physics::BodyId ground = world.CreateBody(desc);
    desc.shapes.PopBack();
    desc.motion = physics::MotionKind::Dynamic;
    desc.layer = physics::PhysicsLayer::Dynamic;
    desc.position = {0, 1, 0};
    const physics::BodyId body = world.CreateBody(desc);
    Check(ground.IsValid() == readable && body.IsValid() == readable);
    for (int i = 0; i < 3; ++i)
        world.Step(1.0f / 60.0f, 1);
    core::Array<physics::ContactEvent> events;
    world.DrainContacts(events);
    world.DestroyBody(body);
    world.DestroyBody(ground);
    world.Step(1.0f / 60.0f, 1);
    world.DrainContacts(events);
    Check(world.BodyCount() == 0);
    return 0;
}
