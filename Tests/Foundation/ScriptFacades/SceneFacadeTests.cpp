// The Scene, SceneEvents and ScenePrefabs facades on real scenes, called through their reflection
// records: lookups by name and path, creation and destruction, prefab spawning from a content
// database, and events across the scenes of one game.
#include "FacadeFixture.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/PrefabFixture.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace facadetest;
using fc::Float3;
using fc::Guid;
using fc::Quaternion;
using fscript::Entity;
using SceneT = foundation::scene::Scene;
namespace fs = foundation::scene;

namespace {

// Compares the scene pointer as well as the handle, since handles of two scenes can be equal. Two
// default entities compare equal, so a lookup that finds nothing is checked against Entity().
bool SameSceneAndHandle(Entity a, Entity b)
{
    return a.scene == b.scene && a.handle == b.handle;
}

constexpr const char* kCrateId = "00000000-0000-4000-8000-00000000c7a7";
const Guid kCrate(test::View(kCrateId));

// One prefab asset, the fixture's crate (a root of scale 2 with two descendants), in a content
// database over a temporary folder.
class CrateLibrary
{
public:
    CrateLibrary()
    {
        fs::RegisterSceneResourceTypes();
        // The guid in the envelope is kCrateId, the text kCrate is made from, so a spawn of kCrate
        // leads to this asset. The type id is read from the type itself, which keeps the envelope
        // in step with it.
        const std::string envelope =
            std::string("<root><string name=\"guid\">") + kCrateId +
            "</string><string name=\"typeNamespace\">rtti::scene</string><string name=\"typeName\">PrefabDocument"
            "</string><array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
            std::to_string(fs::PrefabDocument::StaticType().id) +
            "</u64><u32 name=\"version\">0</u32></array><object name=\"payload\"><string name=\"name\">Crate"
            "</string></object></root>";
        // The envelope and the scene stream share the stem Crate and lie side by side in the
        // folder. Both are written before the database is built over it.
        m_tree.Write("Content/Crate.xasset", envelope);
        m_tree.Write("Content/Crate.scene.data", prefabfixture::CrateDocument(fs::detail::SceneStreamEncoding::Xml));
        m_fs = std::make_unique<foundation::vfs::NativeFileSystem>(test::View(m_tree.Path("Content")),
                                                                   fc::DefaultAllocator());
        m_db = std::make_unique<foundation::content::ContentDatabase>(
            fc::DefaultAllocator(), *m_fs, foundation::xml::XmlSerializerFactory(), u8".xasset",
            fc::GlobalSerializableRegistry(), fc::GlobalTypeRegistry());
    }
    // A scene that can spawn the crate.
    void Equip(SceneT& scene)
    {
        // AddSystems has to come first: the spawn system is fetched and used without a null check.
        // The scene gets a raw pointer to the database, so the library must outlive the scene's
        // spawning.
        prefabfixture::AddSystems(scene);
        scene.GetSystem<fs::PrefabSpawnSystem>()->SetSource(m_db.get(), nullptr);
    }

private:
    // Members go in reverse order: the database before the file system it was given, and that
    // before the folder on disk.
    test::TempTree m_tree;
    std::unique_ptr<foundation::vfs::NativeFileSystem> m_fs;
    std::unique_ptr<foundation::content::ContentDatabase> m_db;
};

} // namespace

TEST(SceneFacade, FindsByNameInSlotOrderAndByPath)
{
    // The calls below go through reflection records, so these are registered before the first one;
    // each test does it itself and can run alone.
    RegisterRecords();
    SceneT scene(fc::DefaultAllocator(), u8"level");
    fscript::Scene facade(&scene);
    const Entity a = As<Entity>(Call(facade, "createEntity", {Text("a")}));
    const Entity b = As<Entity>(Call(facade, "createEntity", {Text("b")}));
    const Entity c = As<Entity>(Call(facade, "createEntity", {Text("c")}));
    scene.SetParent(b.handle, a.handle);
    scene.SetParent(c.handle, b.handle);

    struct PathCase
    {
        const char* path;
        bool found;
    };
    // Empty segments are skipped, so //a/b//c// still reads as a, b, c. A path with no segment at
    // all finds nothing, and the first segment must name a root: b/c fails because b is a child of
    // a. The search also fails when a later name is missing, as x and d are.
    const PathCase paths[] = {{"a/b/c", true},  {"/a/b/c", true}, {"a/b/c/", true}, {"a//b/c", true},
                              {"//a/b//c//", true}, {"", false}, {"///", false}, {"a/x/c", false},
                              {"b/c", false}, {"a/b/c/d", false}};
    for (const PathCase& p : paths)
    {
        const Entity hit = As<Entity>(Call(facade, "findByPath", {Text(p.path)}));
        EXPECT_TRUE(SameSceneAndHandle(hit, p.found ? c : Entity())) << "'" << p.path << "'";
    }

    // "find" takes the lowest slot: once a slot is reused that need not be the oldest entity.
    const Entity first = As<Entity>(Call(facade, "createEntity", {Text("twin")}));
    const Entity second = As<Entity>(Call(facade, "createEntity", {Text("twin")}));
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "find", {Text("twin")})), first));
    Call(facade, "destroyEntity", {Arg(a)}); // frees the slots of a, b and c
    const Entity reborn = As<Entity>(Call(facade, "createEntity", {Text("twin")}));
    // The rest of the test rests on this: were no lower slot reused, the lookup could not tell
    // slot order from age.
    ASSERT_LT(reborn.handle.index, second.handle.index);
    // Leaves second, older but in a higher slot, and reborn, newer but in a lower one; a search by
    // age would return second.
    Call(facade, "destroyEntity", {Arg(first)});
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "find", {Text("twin")})), reborn));
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "find", {Text("nobody")})), Entity()));
}

TEST(SceneFacade, CreatesDestroysAndCountsOnlyItsOwnEntities)
{
    RegisterRecords();
    SceneT scene(fc::DefaultAllocator(), u8"level");
    SceneT other(fc::DefaultAllocator(), u8"other");
    fscript::Scene facade(&scene);
    const Entity x = As<Entity>(Call(facade, "createEntity"));
    const Entity y = As<Entity>(Call(facade, "createEntity"));
    EXPECT_FALSE(SameSceneAndHandle(x, y));
    EXPECT_TRUE(As<fc::String>(Call(const_cast<Entity&>(x), "name")).IsEmpty());
    // The first entity of its scene gets the same handle as x, the first of the other. Destroying
    // it through the facade would hit x if the handle were used without comparing scenes.
    const Entity foreign(&other, other.CreateEntity(u8"f"));
    ASSERT_EQ(foreign.handle, x.handle);
    Call(facade, "destroyEntity", {Arg(foreign)});
    Call(facade, "destroyEntity", {Arg(Entity())});
    EXPECT_EQ(As<uint32_t>(Call(facade, "entityCount")), 2u);
    EXPECT_EQ(other.EntityCount(), 1u);
    Call(facade, "destroyEntity", {Arg(x)});
    EXPECT_EQ(As<uint32_t>(Call(facade, "entityCount")), 1u);

    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "findEntity", {Arg(Guid())})), Entity()));
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "findEntity", {Arg(scene.GetEntityId(y.handle))})), y));
    EXPECT_EQ(As<fc::String>(Call(facade, "name")).GetView(), fc::StringView(u8"level"));

    // The unbound value and the values it hands out stay inert.
    fscript::Scene unbound = As<fscript::Scene>(fc::TypeOf<fscript::Scene>().constructors[0].invoke({}).Value());
    // The default constructor leaves no scene, and the calls below must answer with zero, an empty
    // text or an empty entity instead of following the null pointer.
    EXPECT_EQ(unbound.scene, nullptr);
    EXPECT_EQ(As<uint32_t>(Call(unbound, "entityCount")), 0u);
    EXPECT_TRUE(As<fc::String>(Call(unbound, "name")).IsEmpty());
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(unbound, "spawn", {Arg(kCrate), Arg(0.0f), Arg(0.0f), Arg(0.0f)})), Entity()));
    EXPECT_EQ(As<fscript::SceneEvents>(Read(unbound, "events")).scene, nullptr);
    fscript::ScenePrefabs prefabs = As<fscript::ScenePrefabs>(CallStatic<fscript::ScenePrefabs>("of", {Arg(unbound)}));
    EXPECT_EQ(prefabs.scene, nullptr);
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(prefabs, "spawn", {Arg(kCrate), Arg(Float3{})})), Entity()));

    // The index rests on the order of registration, so the name is checked before the setter is
    // tried. The setter is there but refuses with NotSupported.
    const fc::PropertyInfo& events = fc::TypeOf<fscript::Scene>().properties[0];
    EXPECT_STREQ(events.name, "events");
    EXPECT_EQ(events.set(fc::Instance::From(&facade), Arg(fscript::SceneEvents())), fc::ErrorCode::NotSupported);
}

TEST(SceneFacade, SpawnsPrefabsWithRotationAndUnderAParent)
{
    RegisterRecords();
    CrateLibrary library;
    SceneT scene(fc::DefaultAllocator(), u8"level");
    SceneT other(fc::DefaultAllocator(), u8"other");
    library.Equip(scene);
    library.Equip(other);
    fscript::Scene facade(&scene);

    // This form takes a position only: the spawned root keeps an identity rotation (w is 1) and
    // the prefab's scale of 2.
    Entity root = As<Entity>(Call(facade, "spawn", {Arg(kCrate), Arg(1.0f), Arg(2.0f), Arg(3.0f)}));
    ASSERT_TRUE(root.Live());
    EXPECT_EQ(As<Quaternion>(Call(root, "rotation")).w, 1.0f);
    const Float3 at = As<Float3>(Call(root, "position"));
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.y, 2.0f);
    EXPECT_EQ(at.z, 3.0f);
    EXPECT_EQ(As<Float3>(Call(root, "scale")).x, 2.0f) << "the prefab's scale stays";
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(root, "parent")), Entity()));
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(facade, "spawn", {Arg(Guid()), Arg(0.0f), Arg(0.0f), Arg(0.0f)})), Entity()));
    EXPECT_TRUE(
        SameSceneAndHandle(As<Entity>(Call(facade, "spawn", {Arg(Guid(9, 9)), Arg(0.0f), Arg(0.0f), Arg(0.0f)})), Entity()));

    fscript::ScenePrefabs prefabs = As<fscript::ScenePrefabs>(CallStatic<fscript::ScenePrefabs>("of", {Arg(facade)}));
    EXPECT_EQ(prefabs.scene, &scene);
    // A quarter turn about Y: the half angle is 45 degrees, whose sine and cosine are both
    // 0.7071068.
    const Quaternion turned{0.0f, 0.7071068f, 0.0f, 0.7071068f};
    Entity holder(&scene, scene.CreateEntity(u8"holder"));
    Call(holder, "setPosition", {Arg(Float3{10, 0, 0})});
    Call(holder, "setRotation", {Arg(turned)});
    // The holder is at (10, 0, 0) and turned, so the crate's world place is (10, 0, 0) plus the
    // turned offset (5, 0, 0), which is (15, 0, 0).
    Entity under = As<Entity>(Call(prefabs, "spawn", {Arg(kCrate), Arg(Float3{0, 0, 5}), Arg(turned), Arg(holder)}));
    ASSERT_TRUE(under.Live());
    EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(under, "parent")), holder));
    const Float3 local = As<Float3>(Call(under, "position"));
    EXPECT_EQ(local.z, 5.0f) << "the position is in the parent's space";
    const Float3 world = As<Float3>(Call(under, "worldPosition"));
    EXPECT_NEAR(world.x, 15.0f, 1e-4f); // (0, 0, 5) turned 90 degrees about Y is (5, 0, 0)
    EXPECT_NEAR(world.z, 0.0f, 1e-4f);
    // The rotation read here is the local one. Joined with the holder's equal turn it would be a
    // half turn, with y at 1.
    EXPECT_NEAR(As<Quaternion>(Call(under, "rotation")).y, 0.7071068f, 1e-6f);

    // A parent of another scene, or a gone one, spawns at the facade scene's root.
    const Entity foreign(&other, other.CreateEntity(u8"foreign"));
    // The value keeps its scene and old handle after the entity is destroyed, so it reaches spawn
    // as a stale parent.
    Entity doomed(&scene, scene.CreateEntity(u8"doomed"));
    Call(doomed, "destroy");
    for (const Entity parent : {foreign, doomed})
    {
        Entity loose =
            As<Entity>(Call(prefabs, "spawn", {Arg(kCrate), Arg(Float3{1, 1, 1}), Arg(turned), Arg(parent)}));
        ASSERT_TRUE(loose.Live());
        EXPECT_EQ(loose.scene, &scene);
        EXPECT_TRUE(SameSceneAndHandle(As<Entity>(Call(loose, "parent")), Entity()));
    }
    EXPECT_EQ(other.GetChildCount(foreign.handle), 0u);
    EXPECT_TRUE(As<Entity>(Call(prefabs, "spawn", {Arg(kCrate), Arg(Float3{})})).Live());

    // Without a spawn system nothing is spawned.
    SceneT plain(fc::DefaultAllocator(), u8"plain");
    fscript::Scene plainFacade(&plain);
    EXPECT_TRUE(
        SameSceneAndHandle(As<Entity>(Call(plainFacade, "spawn", {Arg(kCrate), Arg(0.0f), Arg(0.0f), Arg(0.0f)})), Entity()));
    EXPECT_EQ(plain.EntityCount(), 0u);
}

TEST(SceneFacade, EmitPublishesOnTheGamesBusFromEveryScene)
{
    RegisterRecords();
    // Declared before the scenes that hold its address, so it is destroyed after them.
    foundation::messaging::EventBus bus;
    SceneT first(fc::DefaultAllocator(), u8"first");
    SceneT second(fc::DefaultAllocator(), u8"second");
    SceneT busless(fc::DefaultAllocator(), u8"busless");
    first.SetEventBus(&bus);
    second.SetEventBus(&bus);
    std::vector<fc::Variant> received;
    bus.Subscribe(fc::StringHash(fc::StringView(u8"door.open")), [&](const fc::Variant& payload) {
        received.push_back(payload);
    });

    fscript::Scene firstFacade(&first), secondFacade(&second), buslessFacade(&busless);
    fscript::SceneEvents fromFirst = As<fscript::SceneEvents>(Read(firstFacade, "events"));
    fscript::SceneEvents fromSecond = As<fscript::SceneEvents>(Read(secondFacade, "events"));
    fscript::SceneEvents fromBusless = As<fscript::SceneEvents>(Read(buslessFacade, "events"));
    // Of these four calls two reach the bus: the one with an empty name and the one from the scene
    // without a bus are dropped.
    Call(fromFirst, "emit", {Text("door.open")});
    Call(fromSecond, "emit", {Text("door.open"), Arg(int64_t(5))});
    Call(fromFirst, "emit", {Text("")});
    Call(fromBusless, "emit", {Text("door.open")});
    // The events wait in the bus until Drain hands them to the subscriber, so the count is taken
    // before it.
    EXPECT_EQ(bus.PendingCount(), 2u);
    bus.Drain();
    ASSERT_EQ(received.size(), 2u);
    // Events arrive in the order they were emitted. One emitted without a payload carries an empty
    // Variant.
    EXPECT_TRUE(received[0].IsEmpty());
    EXPECT_EQ(As<int64_t>(received[1]), 5);
}
