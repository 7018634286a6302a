// A scene file holding every physics component, through both encodings of the scene stream. The
// scene-stream fuzz target's seeds "physics.xml" and "physics.bin" are this scene as written
// (rewritten when ENGINE_WRITE_PHYSICS_SEEDS is set).
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace ep = engine::physics;
using fs::detail::SceneStreamEncoding;
using test::ReadScene;
using test::SceneBytes;

namespace {

// Fixed ids keep the written bytes the same from run to run, which the comparison with the stored
// seeds depends on, and let the test find the same entity in both scenes.
constexpr core::Guid kCrateId{0xc0ull, 0x1ull};
constexpr core::Guid kHingeId{0xc0ull, 0x2ull};

void BuildPhysicsScene(fs::Scene& scene)
{
    // Must come first: the GetSystem results below are dereferenced unchecked.
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle crate = scene.CreateEntity(kCrateId, u8"crate");
    const fs::EntityHandle handle = scene.CreateEntity(core::Guid{0xc0ull, 0x3ull}, u8"handle");
    const fs::EntityHandle hinge = scene.CreateEntity(kHingeId, u8"hinge");
    const fs::EntityHandle walker = scene.CreateEntity(core::Guid{0xc0ull, 0x4ull}, u8"walker");
    // The collider goes on a child without a body of its own, so the file also carries a parent
    // link.
    scene.SetParent(handle, crate);
    ep::RigidBodyComponent& body = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(crate);
    body.shape = ep::ShapeKind::Cooked;
    body.mass = 20;
    body.collisionGroup = 3;
    body.collisionShape.SetAssetGuid(core::Guid{0x5aull, 0x1ull});
    body.material.SetAssetGuid(core::Guid{0x3aull, 0x2ull});
    ep::ColliderComponent& grip = *scene.GetSystem<ep::ColliderComponentManager>()->Add(handle);
    grip.shape = ep::ShapeKind::Capsule;
    grip.radius = 0.1f;
    // The hinge gets a body as well, since a joint needs a rigid body on its own entity. With the
    // crate's, that makes the two bodies counted after reading.
    scene.GetSystem<ep::RigidBodyComponentManager>()->Add(hinge)->motion = ep::MotionKind::Kinematic;
    ep::JointComponent& joint = *scene.GetSystem<ep::JointComponentManager>()->Add(hinge);
    joint.kind = ep::JointKind::Hinge;
    // The target is stored by id, not by handle, so the link can be checked in another scene.
    joint.targetEntity = fs::EntityRef(kCrateId);
    joint.limitMin = -1;
    joint.limitMax = 1;
    joint.motorEnabled = true;
    scene.GetSystem<ep::CharacterComponentManager>()->Add(walker)->stepUp = 0.3f;
}

// Writes one entity's component on its own, so a mismatch points to a manager and an entity
// instead of to the whole file. The entity is looked up by id because a handle belongs to the
// scene that made it.
template <typename Manager>
std::string ComponentBytes(fs::Scene& scene, const core::Guid& id)
{
    Manager& manager = *scene.GetSystem<Manager>();
    const fs::EntityHandle entity = scene.FindEntity(id);
    return render_test::WriteWith(true, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
}

// Returns the stored seed's bytes. With the environment variable set, the file is first replaced
// by the bytes just written, so the caller's comparison then passes as long as the write worked. A
// file that can't be opened gives an empty string, which fails the comparison.
std::string SeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/scene_stream/" + name;
    // The temporary stream closes at the end of this statement, so the data is on file before it
    // is opened for reading below.
    if (std::getenv("ENGINE_WRITE_PHYSICS_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PhysicsSceneFile, EveryPhysicsComponentRoundTripsThroughBothEncodings)
{
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildPhysicsScene(original);
    const core::Guid ids[] = {kCrateId, core::Guid{0xc0ull, 0x3ull}, kHingeId, core::Guid{0xc0ull, 0x4ull}};
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = SceneBytes(original, encoding);
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        // The managers have to be there before the read, so that the component records find their
        // types; the unresolved count below checks that they did.
        ep::AddPhysicsSceneManagers(read);
        ASSERT_EQ(ReadScene(written, read), core::ErrorCode::Ok);
        EXPECT_TRUE(read.UnresolvedComponents().Size() == 0);
        EXPECT_EQ(read.GetSystem<ep::RigidBodyComponentManager>()->ComponentCount(), 2u);
        // Every id is tried with all four managers, also where the entity has no such component,
        // as with the crate and the joint manager. Both scenes must still write the same bytes.
        for (const core::Guid& id : ids)
        {
            EXPECT_EQ(ComponentBytes<ep::RigidBodyComponentManager>(read, id),
                      ComponentBytes<ep::RigidBodyComponentManager>(original, id));
            EXPECT_EQ(ComponentBytes<ep::ColliderComponentManager>(read, id),
                      ComponentBytes<ep::ColliderComponentManager>(original, id));
            EXPECT_EQ(ComponentBytes<ep::JointComponentManager>(read, id),
                      ComponentBytes<ep::JointComponentManager>(original, id));
            EXPECT_EQ(ComponentBytes<ep::CharacterComponentManager>(read, id),
                      ComponentBytes<ep::CharacterComponentManager>(original, id));
        }
        const ep::JointComponent* joint =
            read.GetSystem<ep::JointComponentManager>()->Get(read.FindEntity(kHingeId));
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->targetEntity.Id(), kCrateId);
        // Writing the read scene again covers what the component checks leave out, such as names
        // and parent links.
        EXPECT_EQ(SceneBytes(read, encoding), written);
        // A change to the written format fails here until the seeds are rewritten.
        EXPECT_EQ(SeedFile(binary ? "physics.bin" : "physics.xml", written), written);
    }
}
