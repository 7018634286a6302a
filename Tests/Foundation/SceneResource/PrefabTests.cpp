// Prefabs against real prefab assets of a content database: spawning, instance state and
// queries, differences and baselines, save/load resolution, rebuild, revert and capture, and
// hostile documents.
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "PrefabFixture.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using foundation::core::DefaultAllocator;
using foundation::core::Guid;
using foundation::scene::EntityHandle;
using foundation::scene::PrefabInstanceState;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;
using namespace prefabfixture;
using scenefixture::GlowManager;
using scenefixture::TagManager;

namespace {

// Tests that loop over this array build a fresh library and scene inside the loop, so neither pass
// can lean on state the other encoding left behind.
constexpr SceneStreamEncoding kEncodings[] = {SceneStreamEncoding::Xml, SceneStreamEncoding::Binary};

const char* Named(SceneStreamEncoding encoding)
{
    return encoding == SceneStreamEncoding::Xml ? "xml" : "binary";
}

// The number is printed as twelve hex digits, so Asset(1) ends in 000000000001 and Asset(77) ends
// in 00000000004d. Library::Add prints its id with the same format, which is why Asset(id) names
// the asset added under that id. The text is 36 characters plus the terminator and fits the
// buffer.
Guid Asset(uint32_t n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return Guid(test::View(text));
}

// Prefab assets on disk: an envelope per asset and its "scene" stream, served by a content
// database opened over the folder.
class Library
{
public:
    // Writes two files that share a base name: the envelope, which carries the guid and type, and
    // the scene stream that the database later serves as the asset's "scene" data. Calling it
    // invalidates whatever Db() or Resolver() returned earlier, because the database is closed
    // here and reopened on the next use.
    void Add(const std::string& name, uint32_t id, const std::string& body)
    {
        // This runs on each Add, so registration has to tolerate being repeated within one
        // process.
        scene::RegisterSceneResourceTypes();
        char guid[40];
        std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012x", id);
        const std::string envelope =
            std::string("<root><string name=\"guid\">") + guid +
            "</string><string name=\"typeNamespace\">rtti::scene</string><string name=\"typeName\">PrefabDocument"
            "</string><array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
            std::to_string(scene::PrefabDocument::StaticType().id) +
            "</u64><u32 name=\"version\">0</u32></array><object name=\"payload\"><string name=\"name\">" + name +
            "</string></object></root>";
        m_tree.Write("Content/" + name + ".xasset", envelope);
        // The first character alone picks the extension: a body starting with '<' is stored as
        // .scene.data, and anything else, including an empty or garbage body, as .scene.bin. A
        // body that is no stream at all therefore reaches the binary path.
        const bool xml = !body.empty() && body[0] == '<';
        m_tree.Write("Content/" + name + (xml ? ".scene.data" : ".scene.bin"), body);
        // The database was built on a reference to the file system, so it has to go first.
        // Dropping both makes the next Db() open the folder again and see the asset just written.
        m_db.reset();
        m_fs.reset();
    }
    // Opens the database on first use after construction or after an Add. The reference stays good
    // until the next Add, so a test should finish adding assets before it hands the database to a
    // system that keeps the pointer.
    content::ContentDatabase& Db()
    {
        if (!m_db)
        {
            // The file system is rooted at the Content folder that Add writes into, and it must
            // exist before the database that is constructed from it.
            m_fs = std::make_unique<vfs::NativeFileSystem>(test::View(m_tree.Path("Content")), DefaultAllocator());
            m_db = std::make_unique<content::ContentDatabase>(DefaultAllocator(), *m_fs, xml::XmlSerializerFactory(),
                                                              u8".xasset", core::GlobalSerializableRegistry(),
                                                              core::GlobalTypeRegistry());
        }
        return *m_db;
    }
    // Gives a loader that turns a prefab id into its scene stream, or null when the database has
    // no such asset. The lambda holds a raw pointer to the current database, so take the resolver
    // after the last Add and keep the library alive while it is used.
    scene::PrefabPayloadLoader Resolver()
    {
        content::ContentDatabase* db = &Db();
        return [db](const Guid& id) -> core::UniquePtr<core::IStream> {
            content::Instance* asset = db->GetInstance(id);
            return asset ? asset->ReadData(u8"scene") : nullptr;
        };
    }

private:
    // Declaration order matters here: members are destroyed in reverse, so the database goes
    // before the file system it refers to, and both go before the folder on disk.
    test::TempTree m_tree;
    std::unique_ptr<vfs::NativeFileSystem> m_fs;
    std::unique_ptr<content::ContentDatabase> m_db;
};

const Guid kCrate = Asset(1);
const Guid kBox = Asset(2);

// A scene with the fixture's systems attached, plus shortcuts to its managers. Handles and
// instance states can be replaced by a revert or a rebuild, so tests that span one remember entity
// ids and look the handles up again.
struct TestScene
{
    // Passing false leaves out the tag manager, which lets a test spawn a document holding a
    // component type the scene cannot store.
    explicit TestScene(bool withTag = true) { AddSystems(scene, withTag); }
    // The call goes straight to SpawnInto with the library's database, so the scene's own spawn
    // system needs no source set. A prefab that cannot be spawned gives a null handle.
    EntityHandle Spawn(Library& library, const Guid& prefab, EntityHandle parent = {})
    {
        return scene::PrefabSpawnSystem::SpawnInto(scene, &library.Db(), nullptr, prefab, parent);
    }
    PrefabInstanceState* State(EntityHandle root) { return scene::FindPrefabInstanceByRoot(scene, scene.GetEntityId(root)); }
    // The live entity of a crate member.
    EntityHandle Member(EntityHandle root, uint64_t n)
    {
        // The lookup starts from the instance state each time rather than from a cached handle, so
        // it still works after the members have been torn down and spawned again. A handle that is
        // not an instance root gives a null result.
        PrefabInstanceState* state = State(root);
        if (!state)
            return {};
        for (uint64_t i = 0; i < state->src.Size(); ++i)
        {
            // The src and live lists run in parallel: src holds the id a member has in the prefab
            // document and live holds its id in this scene at the same index. For n = 2 the match
            // is at index 1, so live[1] is the lid. A destroyed member keeps its entry, but its
            // live id finds no entity.
            if (state->src[i] == Src(n))
                return scene.FindEntity(state->live[i]);
        }
        return {};
    }
    GlowManager& Glow() { return *scene.GetSystem<GlowManager>(); }
    TagManager& Tag() { return *scene.GetSystem<TagManager>(); }
    LinkManager& Links() { return *scene.GetSystem<LinkManager>(); }

    Scene scene{DefaultAllocator(), u8"s"};
};

// Writes the scene with its prefab instances stored as references plus their differences, and
// returns the raw bytes for either encoding. The checks are EXPECT and not ASSERT because a fatal
// GoogleTest assertion needs a function that returns void.
std::string Save(Scene& scene, SceneStreamEncoding encoding)
{
    if (encoding == SceneStreamEncoding::Xml)
    {
        xml::XmlSerializer writer(DefaultAllocator());
        scene::SerializeScene(writer, scene, scene::ScenePrefabMode::Referenced, true, encoding);
        EXPECT_TRUE(writer.IsOk());
        core::String text;
        writer.GetOutput(text);
        return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
    }
    core::MemoryStream stream(DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    scene::SerializeScene(writer, scene, scene::ScenePrefabMode::Referenced, true, encoding);
    EXPECT_TRUE(writer.IsOk());
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

// Reads a saved scene in whichever encoding the reader detects from the bytes. Prefab instances
// are left pending, so a caller that wants their members must follow with ResolveScenePrefabs. A
// failed ASSERT leaves this function but does not stop the calling test.
void Load(const std::string& bytes, Scene& scene)
{
    core::UniquePtr<core::IStream> stream = StreamOf(bytes);
    scene::detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(*stream);
    ASSERT_NE(serializer, nullptr);
    scene::SerializeScene(*serializer, scene, scene::ScenePrefabMode::Referenced, true, reader.Encoding());
    ASSERT_TRUE(serializer->IsOk());
}

// The span points into the string and copies nothing, so the string must outlive each use of the
// span. Callers here pass named strings and not temporaries.
core::Span<const std::byte> BytesOf(const std::string& text)
{
    return core::Span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size());
}

// Collects ids in sibling order by walking from the first root. Ids are compared, not handles,
// because the tests hold the result against another scene, where only the ids carry over.
std::vector<Guid> RootIds(Scene& scene)
{
    std::vector<Guid> ids;
    for (EntityHandle e = scene.GetFirstRoot(); scene.IsValid(e); e = scene.GetNextSibling(e))
        ids.push_back(scene.GetEntityId(e));
    return ids;
}

// Matches a fragment anywhere in a recorded message, so tests can quote the telling part without
// names or ids. The recorder has to be created before the action whose messages are wanted.
bool Logged(const test::LogRecorder& log, const std::string& text)
{
    for (const test::LogRecorder::Entry& entry : log.entries)
    {
        if (entry.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The edits every override test makes: the handle destroyed, the lid moved, the crate's glow
// changed, a tag added to the crate, the lid's tag removed and the crate placed elsewhere.
void EditCrate(TestScene& t, EntityHandle root)
{
    // Member numbers follow the crate document: 1 is the crate itself, 2 the lid and 3 the handle,
    // which hangs under the lid.
    t.scene.DestroyEntity(t.Member(root, 3));
    core::Transform moved;
    moved.position = {0.0f, 4.0f, 0.0f};
    t.scene.SetLocalTransform(t.Member(root, 2), moved);
    // Together the next three lines produce one difference of each kind: the crate's glow goes
    // from 0.5 to 9 (changed), the crate gains a tag the prefab does not give it (added), and the
    // lid loses the tag it was spawned with (removed).
    t.Glow().Get(root)->intensity = 9.0f;
    t.Tag().Add(root)->value = 11;
    t.Tag().RemoveComponent(t.Member(root, 2));
    // Starts from the current transform so that just the position changes. Beginning with a
    // default transform would also reset the crate's scale of 2, which the reload test expects to
    // survive.
    core::Transform placed = t.scene.GetLocalTransform(root);
    placed.position = {7.0f, 0.0f, 0.0f};
    t.scene.SetLocalTransform(root, placed);
}

// A scene stream of a plain scene: `roots` roots named r0, r1, ...
std::string PlainDocument(int roots)
{
    // The count picks the kind of refusal a test wants: 2 gives a well-formed stream with too many
    // roots for a prefab, and 0 gives one with no root at all. The output is XML in both cases.
    TestScene t;
    for (int i = 0; i < roots; ++i)
        t.scene.CreateEntity(test::View("r" + std::to_string(i)));
    return Save(t.scene, SceneStreamEncoding::Xml);
}

} // namespace

// ---- spawning ---------------------------------------------------------------------------------

TEST(PrefabSpawn, SpawnsMembersWithBaselinesFromBothEncodings)
{
    for (SceneStreamEncoding encoding : kEncodings)
    {
        Library library;
        library.Add("Crate", 1, CrateDocument(encoding));
        TestScene t;
        scene::PrefabSpawnSystem* system = t.scene.GetSystem<scene::PrefabSpawnSystem>();
        ASSERT_NE(system, nullptr);
        EXPECT_FALSE(system->HasSource());
        // Without a source the spawn fails even though the id is that of a real asset, which
        // separates this failure from the two below.
        EXPECT_TRUE(system->Spawn(kCrate, {0, 0, 0}, {0, 0, 0, 1}, {}).IsNull()) << Named(encoding);
        system->SetSource(&library.Db(), nullptr);
        EXPECT_TRUE(system->HasSource());
        // With the source set, a nil id and an id that no asset carries, Asset(77), both give a
        // null handle.
        EXPECT_TRUE(system->Spawn(Guid(), {0, 0, 0}, {0, 0, 0, 1}, {}).IsNull());
        EXPECT_TRUE(system->Spawn(Asset(77), {0, 0, 0}, {0, 0, 0, 1}, {}).IsNull());

        // The position and rotation differ from the prefab's own values on purpose. The rotation
        // is a half turn about y, as opposed to the identity {0, 0, 0, 1} used above.
        const EntityHandle root = system->Spawn(kCrate, {5, 6, 7}, {0, 1, 0, 0}, {});
        ASSERT_FALSE(root.IsNull()) << Named(encoding);
        PrefabInstanceState* state = t.State(root);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->prefab, kCrate);
        ASSERT_EQ(state->src.Size(), 3u);
        EXPECT_EQ(state->src[0], Src(1));
        EXPECT_EQ(state->src[2], Src(3));
        EXPECT_NE(state->live[0], Src(1)) << "spawning without ids draws fresh ones";
        // The stored transform is the one from the document, where x is 1, and not the 5 passed to
        // Spawn. Keeping the document's value is what allows a placement to be told apart from the
        // prefab's own transform.
        EXPECT_EQ(state->memberTransforms[0].position.x, 1.0f);
        // One baseline per component in the crate: the glow on the crate, the tag on the lid and
        // the link on the handle.
        EXPECT_EQ(state->baselines.Size(), 3u);
        // A prefab without nested prefabs depends on itself alone. The box test further down sees
        // a second entry for the crate nested in it.
        ASSERT_EQ(state->dependencies.Size(), 1u);
        // Position and rotation replaced, the prefab's scale kept.
        const core::Transform local = t.scene.GetLocalTransform(root);
        EXPECT_EQ(local.position.z, 7.0f);
        EXPECT_EQ(local.rotation.y, 1.0f);
        EXPECT_EQ(local.scale.x, 2.0f);
        EXPECT_EQ(t.scene.GetParent(t.Member(root, 3)), t.Member(root, 2));
        // The handle's reference to the lid was rewritten to the spawned lid.
        EXPECT_EQ(t.Links().Get(t.Member(root, 3))->target.Id(), t.scene.GetEntityId(t.Member(root, 2)));
        EXPECT_EQ(t.Tag().Get(t.Member(root, 2))->value, 3u);
    }
}

TEST(PrefabSpawn, ForeignDocumentsAreRefusedAndLeaveTheSceneAsItWas)
{
    std::string oldBinary = CrateDocument(SceneStreamEncoding::Binary);
    // Byte 4 is the low byte of the version number in the binary header. Changing just that byte
    // leaves the rest of the stream intact, so the refusal can come only from the version check.
    oldBinary[4] = 2;
    struct Case
    {
        const char* name;
        std::string body;
        const char* logged;
    };
    // The garbage text does not start with '<', so the library stores it as a binary stream, and
    // it is refused through the version check with version 0. The case without a root sets no
    // expected message, and the log check is skipped for it.
    const Case cases[] = {
        {"two roots", PlainDocument(2), "more than one root"},
        {"version 2", oldBinary, "version 2 - expected 3"},
        {"no root", PlainDocument(0), nullptr},
        {"not a scene stream", "garbage that is no stream", "version 0 - expected 3"},
    };
    for (const Case& c : cases)
    {
        Library library;
        library.Add("Crate", 1, c.body);
        TestScene t;
        // One entity that has nothing to do with the prefab makes leftovers visible: after the
        // refusal it must still be the first root, have no sibling after it, and be the single
        // entity in the scene.
        const EntityHandle bystander = t.scene.CreateEntity(u8"bystander");
        test::LogRecorder log;
        EXPECT_TRUE(t.Spawn(library, kCrate).IsNull()) << c.name;
        EXPECT_EQ(t.scene.EntityCount(), 1u) << c.name;
        EXPECT_EQ(t.scene.GetFirstRoot(), bystander) << c.name;
        EXPECT_TRUE(t.scene.GetNextSibling(bystander).IsNull()) << c.name;
        EXPECT_EQ(scene::PrefabInstanceCount(t.scene), 0u) << c.name;
        if (c.logged)
        {
            EXPECT_TRUE(Logged(log, c.logged)) << c.name;
        }
    }
}

TEST(PrefabSpawn, ComponentsWithoutAManagerAreSkippedAndTakenIdsAreNotReused)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Xml));
    // This scene has no tag manager, so the lid's tag record has nowhere to go. The record is
    // skipped with a warning and the rest still spawns, leaving two baselines, glow and link, in
    // place of three.
    TestScene t(false);
    test::LogRecorder log;
    const EntityHandle root = t.Spawn(library, kCrate);
    ASSERT_FALSE(root.IsNull());
    EXPECT_TRUE(Logged(log, "prefab component record 'tag' skipped (no owner/manager)"));
    EXPECT_EQ(t.State(root)->baselines.Size(), 2u);

    // A live id already taken gives that member a fresh one.
    TestScene u;
    // The map below asks for Guid(9, 9) for the crate and Guid(9, 10) for the lid. The first is
    // occupied by this entity, so the crate must get some other id, while the lid gets the one
    // requested.
    const EntityHandle taken = u.scene.CreateEntity(Guid(9, 9), u8"taken");
    core::HashMap<Guid, Guid> ids;
    ids.InsertOrAssign(Src(1), Guid(9, 9));
    ids.InsertOrAssign(Src(2), Guid(9, 10));
    core::UniquePtr<core::IStream> stream = StreamOf(CrateDocument(SceneStreamEncoding::Binary));
    // Spawns from an open stream instead of through a database, handing over the map from document
    // ids to wanted live ids. Ids in the map are requests: one already in use does not make the
    // spawn fail.
    const EntityHandle spawned = scene::SpawnPrefab(u.scene, *stream, kCrate, {}, &ids, nullptr, nullptr, true);
    ASSERT_FALSE(spawned.IsNull());
    EXPECT_NE(spawned, taken);
    EXPECT_NE(u.scene.GetEntityId(spawned), Guid(9, 9));
    EXPECT_EQ(u.scene.GetEntityId(u.Member(spawned, 2)), Guid(9, 10));
}

// ---- instance state and queries -----------------------------------------------------------------

TEST(PrefabInstance, RemapRewritesReferencesInFieldsContainersAndNestedRecords)
{
    TestScene t;
    const EntityHandle e = t.scene.CreateEntity(u8"e");
    Link* link = t.Links().Add(e);
    const Guid from(1, 1);
    const Guid to(2, 2);
    link->target = scene::EntityRef(from);
    // The list mixes three situations: an id that is in the map, a nil reference, and Guid(3, 3),
    // which the map does not mention and which must come through unchanged. A remap that resized
    // or reordered the list would fail on the index checks below.
    link->targets.PushBack(scene::EntityRef(from));
    link->targets.PushBack(scene::EntityRef());
    link->targets.PushBack(scene::EntityRef(Guid(3, 3)));
    link->inner.target = scene::EntityRef(from);
    link->inners.PushBack(Inner{scene::EntityRef(from)});
    core::HashMap<Guid, Guid> map;
    map.InsertOrAssign(from, to);
    // Nil is entered as a key on purpose. Without special treatment, a plain lookup would turn
    // each empty reference into one that points at the mapped entity.
    map.InsertOrAssign(Guid(), to); // a nil reference stays nil
    scene::RemapPrefabEntityRefs(t.Links(), e, map);
    link = t.Links().Get(e);
    EXPECT_EQ(link->target.Id(), to);
    EXPECT_EQ(link->targets[0].Id(), to);
    EXPECT_TRUE(link->targets[1].IsNil());
    EXPECT_EQ(link->targets[2].Id(), Guid(3, 3));
    EXPECT_EQ(link->inner.target.Id(), to) << "a reference inside a nested record is remapped too";
    EXPECT_EQ(link->inners[0].target.Id(), to) << "and inside a container of records";
}

TEST(PrefabInstance, QueriesFindMembersBaselinesAndOverrides)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    const EntityHandle lid = t.Member(root, 2);
    // The sticker hangs under the lid but was created by the test, so its id is not in the
    // instance's live list. Being below a member in the hierarchy does not make an entity a
    // member.
    const EntityHandle sticker = t.scene.CreateEntity(u8"sticker");
    t.scene.SetParent(sticker, lid);
    scene::PrefabMemberInfo member;
    EXPECT_FALSE(scene::FindPrefabMember(t.scene, t.scene.GetEntityId(sticker), member)) << "only members count";
    ASSERT_TRUE(scene::FindPrefabMember(t.scene, t.scene.GetEntityId(lid), member));
    // The index is the position in the parallel member lists; the lid is second after the crate,
    // so it is 1.
    EXPECT_EQ(member.index, 1u);
    EXPECT_FALSE(scene::IsPrefabComponentOverridden(t.scene, member, t.Tag()));
    // The lid has no glow in the prefab and none in the scene, and absent on both sides counts as
    // unchanged. Adding one on the next line makes the two sides differ.
    EXPECT_FALSE(scene::IsPrefabComponentOverridden(t.scene, member, t.Glow()));
    t.Glow().Add(lid);
    EXPECT_TRUE(scene::IsPrefabComponentOverridden(t.scene, member, t.Glow())) << "added";
    t.Tag().Get(lid)->value = 4;
    EXPECT_TRUE(scene::IsPrefabComponentOverridden(t.scene, member, t.Tag())) << "changed";
    ASSERT_NE(scene::FindPrefabBaseline(*member.state, Src(2), u8"tag"), nullptr);
    // Type names have to match in full: "ta" is a prefix of "tag" and must find nothing.
    EXPECT_EQ(scene::FindPrefabBaseline(*member.state, Src(2), u8"ta"), nullptr);

    // A destroyed root: the next search prunes the instance.
    t.scene.DestroyEntity(root);
    EXPECT_FALSE(scene::FindPrefabMember(t.scene, t.scene.GetEntityId(lid), member));
    EXPECT_EQ(scene::PrefabInstanceCount(t.scene), 0u);
}

// ---- deltas -----------------------------------------------------------------------------------

TEST(PrefabDeltas, EditsGiveExactlyTheirOperationsOverridesAndPlacement)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Xml));
    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    PrefabInstanceState& state = *t.State(root);
    // The comparison right after spawning is the control: with no edits there must be no
    // operations, no transform overrides and no placement. Without it, the checks below could pass
    // on differences the spawn itself introduced.
    core::UniquePtr<scene::PendingPrefabInstance> clean = scene::detail::ComputeInstanceDeltas(t.scene, state);
    EXPECT_TRUE(clean->componentOps.IsEmpty());
    EXPECT_TRUE(clean->transformOverrideSrc.IsEmpty());
    EXPECT_FALSE(clean->placement);

    EditCrate(t, root);
    core::UniquePtr<scene::PendingPrefabInstance> d = scene::detail::ComputeInstanceDeltas(t.scene, state);
    ASSERT_EQ(d->destroyed.Size(), 1u);
    EXPECT_EQ(d->destroyed[0], Src(3));
    // Two entities moved, but just the lid is listed here. The root's move is reported separately
    // as the placement, and the handle, being destroyed, has no transform to compare.
    ASSERT_EQ(d->transformOverrideSrc.Size(), 1u);
    EXPECT_EQ(d->transformOverrideSrc[0], Src(2));
    EXPECT_EQ(d->transformOverrides[0].position.y, 4.0f);
    EXPECT_TRUE(d->placement);
    EXPECT_EQ(d->transform.position.x, 7.0f);
    EXPECT_EQ(d->rootLive, state.root);
    struct Op
    {
        Guid src;
        const char* type;
        scene::PrefabComponentOpKind kind;
    };
    // The order is part of the expectation: operations come grouped by member in document order,
    // the crate's before the lid's. The link is missing because its owner, the handle, was
    // destroyed and is reported in the destroyed list.
    const Op expected[] = {
        {Src(1), "glow", scene::PrefabComponentOpKind::Changed},
        {Src(1), "tag", scene::PrefabComponentOpKind::Added},
        {Src(2), "tag", scene::PrefabComponentOpKind::Removed},
    };
    ASSERT_EQ(d->componentOps.Size(), 3u);
    for (uint64_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(d->componentOps[i].src, expected[i].src) << i;
        EXPECT_EQ(test::Std(d->componentOps[i].typeId), expected[i].type) << i;
        EXPECT_EQ(d->componentOps[i].op, uint8_t(expected[i].kind)) << i;
        // Changed and added operations carry the component's data so that it can be applied on
        // load. A removal needs nothing beyond the member and the type name, so its blob must be
        // empty.
        EXPECT_EQ(d->componentOps[i].blob.IsEmpty(), expected[i].kind == scene::PrefabComponentOpKind::Removed) << i;
    }

    // The edits become the baselines.
    scene::detail::RecaptureBaselines(t.scene, state);
    // The recapture has to cover more than components: the lid's position and the root's placement
    // at x = 7 must also stop counting as differences.
    d = scene::detail::ComputeInstanceDeltas(t.scene, state);
    EXPECT_TRUE(d->componentOps.IsEmpty());
    EXPECT_TRUE(d->transformOverrideSrc.IsEmpty());
    EXPECT_FALSE(d->placement);
}

TEST(PrefabDeltas, ShortTransformListIsToleratedAndTemplatesCompareAgainstTheDocument)
{
    Library library;
    const std::string document = CrateDocument(SceneStreamEncoding::Xml);
    library.Add("Crate", 1, document);
    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    PrefabInstanceState& state = *t.State(root);
    core::Transform moved;
    moved.position = {3.0f, 3.0f, 3.0f};
    t.scene.SetLocalTransform(t.Member(root, 3), moved);
    // The handle is member index 2, so cutting the list to two entries takes away exactly its
    // baseline. Its move to (3, 3, 3) then has nothing to be compared with and must be left out
    // without reading past the end of the list.
    state.memberTransforms.Resize(2); // as a damaged stream may leave it
    core::UniquePtr<scene::PendingPrefabInstance> d = scene::detail::ComputeInstanceDeltas(t.scene, state);
    EXPECT_TRUE(d->transformOverrideSrc.IsEmpty()) << "a member without a baseline transform is not compared";

    // Against the document the handle's move shows, and a baseline the document lacks shows as
    // a change of the instance.
    t.Tag().Get(t.Member(root, 2))->value = 8;
    // The document is the same prefab in both encodings, so both passes must report the same
    // differences. The state's transform list stays short throughout, which shows that the
    // handle's transform comes from the document here.
    for (const std::string& body : {document, CrateDocument(SceneStreamEncoding::Binary)})
    {
        core::UniquePtr<core::IStream> stream = StreamOf(body);
        d = scene::ComputeInstanceDeltasVsTemplate(t.scene, state, *stream);
        ASSERT_EQ(d->transformOverrideSrc.Size(), 1u);
        EXPECT_EQ(d->transformOverrideSrc[0], Src(3));
        bool tagChanged = false;
        for (const scene::PendingPrefabComponentOp& op : d->componentOps)
        {
            EXPECT_NE(op.src, Src(1)) << "the crate's glow equals the document's";
            tagChanged = tagChanged || (op.src == Src(2) && test::Std(op.typeId) == "tag" &&
                                        op.op == uint8_t(scene::PrefabComponentOpKind::Changed));
        }
        EXPECT_TRUE(tagChanged);
        EXPECT_FALSE(d->placement);
    }
    // The comparison must leave no entity of this name behind in the user's scene.
    EXPECT_EQ(t.scene.FindEntityByName(u8"__template_read"), EntityHandle());
    std::string old = CrateDocument(SceneStreamEncoding::Binary);
    // An outdated template is logged and the comparison falls back to the instance's own
    // baselines. The two can be told apart by the result: the document comparison above reports
    // the handle's move, while the shortened baseline list cannot.
    old[4] = 2;
    test::LogRecorder log;
    core::UniquePtr<core::IStream> stream = StreamOf(old);
    d = scene::ComputeInstanceDeltasVsTemplate(t.scene, state, *stream);
    EXPECT_TRUE(Logged(log, "apply-to-prefab: the child template is not in the current format"));
    EXPECT_TRUE(d->transformOverrideSrc.IsEmpty()) << "the baseline comparison";
}

TEST(PrefabDeltas, ChangesNoRecordCanHoldAreWarnedAboutOnSave)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    {
        // The control run: saving an untouched instance must not warn. The inner scope gives it a
        // recorder of its own, apart from the ones the cases use.
        test::LogRecorder log;
        Save(t.scene, SceneStreamEncoding::Xml);
        EXPECT_FALSE(Logged(log, "a prefab instance cannot keep that"));
    }
    struct Case
    {
        const char* name;
        void (*edit)(TestScene&, EntityHandle);
        const char* logged;
    };
    // Each case makes one edit to a member that the instance record has no field for. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointer in Case.
    const Case cases[] = {
        {"rename", [](TestScene& s, EntityHandle r) { s.scene.SetEntityName(s.Member(r, 2), u8"top"); }, "'top' was renamed"},
        {"deactivate", [](TestScene& s, EntityHandle r) { s.scene.SetActive(s.Member(r, 2), false); }, "activated or deactivated"},
        {"reparent", [](TestScene& s, EntityHandle r) { s.scene.SetParent(s.Member(r, 3), r); }, "moved to another parent"},
    };
    for (const Case& c : cases)
    {
        // A new scene per case keeps the edits apart, so each expected warning can come only from
        // its own edit. The library is shared, as spawning does not change the assets.
        TestScene u;
        const EntityHandle r = u.Spawn(library, kCrate);
        c.edit(u, r);
        test::LogRecorder log;
        Save(u.scene, SceneStreamEncoding::Binary);
        EXPECT_TRUE(Logged(log, c.logged)) << c.name;
    }
    (void)root;
}

// ---- save, load and resolution -------------------------------------------------------------------

TEST(PrefabResolve, SavedSceneReloadsWithTheSameIdsOverridesAndRootOrder)
{
    for (SceneStreamEncoding encoding : kEncodings)
    {
        Library library;
        library.Add("Crate", 1, CrateDocument(encoding));
        TestScene t;
        const EntityHandle a = t.Spawn(library, kCrate);
        // The plain entity sits between the two instances. After loading it exists before they do,
        // so the order a, X, b comes back only if resolution puts the instances at their saved
        // positions.
        const EntityHandle x = t.scene.CreateEntity(u8"X");
        const EntityHandle b = t.Spawn(library, kCrate);
        EditCrate(t, a);
        // The ids are taken before saving because they are what links the two scenes: roots[0] is
        // the edited instance, roots[1] the plain entity and roots[2] the untouched instance.
        const std::vector<Guid> roots = RootIds(t.scene);
        ASSERT_EQ(roots.size(), 3u);
        const Guid lidId = t.scene.GetEntityId(t.Member(a, 2));
        const Guid bLid = t.scene.GetEntityId(t.Member(b, 2));
        const std::string saved = Save(t.scene, encoding);

        TestScene loaded;
        Load(saved, loaded.scene);
        EXPECT_EQ(scene::PendingPrefabInstanceCount(loaded.scene), 2u);
        EXPECT_EQ(loaded.scene.EntityCount(), 1u) << "members travel inside their instance records";
        scene::ResolveScenePrefabs(loaded.scene, library.Resolver());
        EXPECT_EQ(scene::PendingPrefabInstanceCount(loaded.scene), 0u);
        EXPECT_EQ(RootIds(loaded.scene), roots) << Named(encoding);
        const EntityHandle la = loaded.scene.FindEntity(roots[0]);
        const EntityHandle lb = loaded.scene.FindEntity(roots[2]);
        ASSERT_FALSE(la.IsNull());
        EXPECT_EQ(loaded.scene.GetEntityId(loaded.Member(la, 2)), lidId);
        EXPECT_EQ(loaded.scene.GetEntityId(loaded.Member(lb, 2)), bLid);
        EXPECT_TRUE(loaded.Member(la, 3).IsNull()) << "destroyed member";
        EXPECT_EQ(loaded.scene.GetLocalTransform(loaded.Member(la, 2)).position.y, 4.0f);
        EXPECT_EQ(loaded.scene.GetLocalTransform(la).position.x, 7.0f);
        EXPECT_EQ(loaded.scene.GetLocalTransform(la).scale.x, 2.0f);
        EXPECT_EQ(loaded.Glow().Get(la)->intensity, 9.0f);
        ASSERT_NE(loaded.Tag().Get(la), nullptr);
        EXPECT_EQ(loaded.Tag().Get(la)->value, 11u);
        EXPECT_FALSE(loaded.Tag().HasComponent(loaded.Member(la, 2)));
        // Checked on the second instance: its handle must refer to its own lid. A reference left
        // at the document's id, or rewritten to the first instance's lid, would fail here.
        EXPECT_EQ(loaded.Links().Get(loaded.Member(lb, 3))->target.Id(), bLid);
        // A byte-for-byte comparison covers what the single checks above miss, such as the order
        // of records and operations.
        EXPECT_EQ(Save(loaded.scene, encoding), saved) << "saving again gives the same stream";
        (void)x;
    }
}

TEST(PrefabResolve, RecordWhosePrefabIsMissingIsKeptForTheNextSave)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    TestScene t;
    t.scene.CreateEntity(u8"ground");
    t.Spawn(library, kCrate);
    const std::string saved = Save(t.scene, SceneStreamEncoding::Xml);

    TestScene loaded;
    Load(saved, loaded.scene);
    test::LogRecorder log;
    // A loader that returns null for each id stands for a prefab asset that is gone.
    scene::ResolveScenePrefabs(loaded.scene, [](const Guid&) -> core::UniquePtr<core::IStream> { return nullptr; });
    int warnings = 0;
    // Counts exact matches, since the message should appear once for the one pending instance and
    // not repeat.
    for (const test::LogRecorder::Entry& entry : log.entries)
        warnings += entry.message == "prefab instance skipped - payload for its prefab did not resolve" ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(loaded.scene.EntityCount(), 1u);
    // The record must stay pending. Dropping it here would lose the instance on the next save,
    // which the comparison with the original stream right after this checks.
    EXPECT_EQ(scene::PendingPrefabInstanceCount(loaded.scene), 1u);
    EXPECT_EQ(Save(loaded.scene, SceneStreamEncoding::Xml), saved) << "the instance is written back unchanged";

    // Once the asset is back, the instance comes back.
    scene::ResolveScenePrefabs(loaded.scene, library.Resolver());
    EXPECT_EQ(scene::PrefabInstanceCount(loaded.scene), 1u);
    // The ground entity plus the crate's three members.
    EXPECT_EQ(loaded.scene.EntityCount(), 4u);
}

TEST(PrefabResolve, SiblingOrderFixesMoveOnlyWithinOneParentAndStop)
{
    TestScene t;
    const EntityHandle a = t.scene.CreateEntity(u8"a");
    const EntityHandle b = t.scene.CreateEntity(u8"b");
    const EntityHandle p = t.scene.CreateEntity(u8"p");
    const EntityHandle c = t.scene.CreateEntity(u8"c");
    t.scene.SetParent(c, p);
    const Guid ia = t.scene.GetEntityId(a);
    const Guid ib = t.scene.GetEntityId(b);
    core::Array<scene::detail::SiblingOrderFix> fixes;
    // Each fix pairs an entity with the sibling its position is measured against. A pair whose
    // second entity lies under another parent, or no longer exists, has to be ignored, so a must
    // remain the first root.
    fixes.PushBack({t.scene.GetEntityId(a), t.scene.GetEntityId(c)}); // another parent
    fixes.PushBack({t.scene.GetEntityId(a), Guid(5, 5)});              // gone
    scene::detail::RestoreSiblingOrder(t.scene, fixes);
    EXPECT_EQ(t.scene.GetFirstRoot(), a);
    // Contradicting fixes end after one pass more than there are fixes.
    fixes.Clear();
    // The two fixes cannot both hold, so repeating them until nothing moves would go on forever.
    // The main point is that the call returns at all; the entity count afterwards shows that
    // nothing was lost.
    fixes.PushBack({ia, ib});
    fixes.PushBack({ib, ia});
    scene::detail::RestoreSiblingOrder(t.scene, fixes);
    EXPECT_EQ(t.scene.EntityCount(), 4u);
}

// ---- revert and rebuild -----------------------------------------------------------------------

TEST(PrefabRevert, BadDocumentsNeverLoseTheInstance)
{
    Library library;
    const std::string good = CrateDocument(SceneStreamEncoding::Xml);
    library.Add("Crate", 1, good);
    // Reads as a prefab up to its components, then fails inside the crate's glow data.
    std::string failsLate = good;
    const size_t at = failsLate.find("name=\"intensity\"");
    // If the fixture stopped writing this field, replace would be called with npos and throw. The
    // assertion ends the test with a clear failure before that happens.
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same 16 characters apart from one letter, so the XML stays well
    // formed and just the field name no longer matches.
    failsLate.replace(at, 16, "name=\"intensitx\"");
    const std::string bad[] = {"not a document", PlainDocument(2), failsLate};
    // The loop variable has to be a reference: the last check in the body compares its address
    // with that of the third payload, and the address of a copy would never match.
    for (const std::string& payload : bad)
    {
        test::LogRecorder log;
        TestScene t;
        const EntityHandle root = t.Spawn(library, kCrate);
        const EntityHandle sticker = t.scene.CreateEntity(u8"sticker");
        t.scene.SetParent(sticker, t.Member(root, 2));
        t.Glow().Get(root)->intensity = 3.0f;
        const Guid rootId = t.scene.GetEntityId(root);
        const Guid lidId = t.scene.GetEntityId(t.Member(root, 2));
        const Guid stickerId = t.scene.GetEntityId(sticker);
        // Both passes act on the same instance, so the rebuild also runs on what the refused
        // revert left behind. Everything is looked up by id in each pass, since handles from
        // before the call may no longer be valid.
        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 0)
                EXPECT_FALSE(scene::RevertPrefabInstance(t.scene, rootId, BytesOf(payload), nullptr));
            else
                EXPECT_EQ(scene::RebuildPrefabInstances(t.scene, kCrate, BytesOf(payload), nullptr), 0u);
            const EntityHandle r = t.scene.FindEntity(rootId);
            ASSERT_FALSE(r.IsNull());
            ASSERT_NE(t.State(r), nullptr);
            EXPECT_EQ(t.scene.GetEntityId(t.Member(r, 2)), lidId);
            EXPECT_EQ(t.Glow().Get(r)->intensity, 3.0f);
            EXPECT_EQ(t.scene.GetEntityId(t.scene.GetParent(t.scene.FindEntity(stickerId))), lidId);
            // The three crate members plus the sticker. A failed attempt that left half of a new
            // instance behind would raise this number.
            EXPECT_EQ(t.scene.EntityCount(), 4u);
        }
        // The late failure is only found by spawning: the scene is put back after the teardown.
        EXPECT_EQ(Logged(log, "put back as it was"), &payload == &bad[2]);
    }
}

TEST(PrefabRevert, RevertDropsOverridesKeepsIdsPlacementAndTheUsersChildren)
{
    Library library;
    const std::string document = CrateDocument(SceneStreamEncoding::Binary);
    library.Add("Crate", 1, document);
    TestScene t;
    const EntityHandle before = t.scene.CreateEntity(u8"before");
    const EntityHandle root = t.Spawn(library, kCrate);
    const EntityHandle after = t.scene.CreateEntity(u8"after");
    // Puts the instance in front of the other roots. A respawned root that simply went to the end
    // of the list would then be noticed.
    t.scene.MoveBefore(root, before);
    const EntityHandle sticker = t.scene.CreateEntity(u8"sticker");
    t.scene.SetParent(sticker, t.Member(root, 2));
    EditCrate(t, root);
    const Guid rootId = t.scene.GetEntityId(root);
    const Guid lidId = t.scene.GetEntityId(t.Member(root, 2));
    const Guid stickerId = t.scene.GetEntityId(sticker);
    // The payload is the document the instance was spawned from, so every difference seen
    // afterwards comes from the revert and not from a changed prefab.
    ASSERT_TRUE(scene::RevertPrefabInstance(t.scene, rootId, BytesOf(document), nullptr));
    const EntityHandle r = t.scene.FindEntity(rootId);
    ASSERT_FALSE(r.IsNull());
    EXPECT_EQ(t.scene.GetFirstRoot(), r) << "its sibling position is kept";
    EXPECT_EQ(t.scene.GetLocalTransform(r).position.x, 7.0f) << "and its placement";
    EXPECT_EQ(t.scene.GetEntityId(t.Member(r, 2)), lidId);
    EXPECT_FALSE(t.Member(r, 3).IsNull()) << "the destroyed member is back";
    // Back to the prefab's 0.5 from the 9 set by EditCrate. The tag added to the crate must be
    // gone as well, and the lid returns from y = 4 to y = 1.
    EXPECT_EQ(t.Glow().Get(r)->intensity, 0.5f);
    EXPECT_FALSE(t.Tag().HasComponent(r));
    EXPECT_EQ(t.scene.GetLocalTransform(t.Member(r, 2)).position.y, 1.0f);
    EXPECT_EQ(t.scene.GetEntityId(t.scene.GetParent(t.scene.FindEntity(stickerId))), lidId)
        << "the user's child is hung back under its member";
    EXPECT_EQ(scene::PrefabInstanceCount(t.scene), 1u);
    (void)after;
}

TEST(PrefabRebuild, KeepsOverridesChildrenAndWhatNoRecordHolds)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    // The changed prefab: the lid's tag becomes 5.
    TestScene source;
    // In this scene the crate is built by hand with its document ids as entity ids, which is why
    // the lid can be found directly as Src(2).
    const EntityHandle crate = BuildCrate(source.scene);
    source.Tag().Get(source.scene.FindEntity(Src(2)))->value = 5;
    // Captured as XML although the library holds a binary crate: the payload of a rebuild may use
    // a different encoding from the asset the instance came from.
    const std::string changed = Capture(source.scene, crate, SceneStreamEncoding::Xml);

    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    const EntityHandle sticker = t.scene.CreateEntity(u8"sticker");
    t.scene.SetParent(sticker, t.Member(root, 3));
    // A change against the prefab's 0.5, so it counts as an override and must outlast the rebuild.
    // The lid's tag is left alone on purpose: it still equals its baseline of 3, so the prefab's
    // new 5 replaces it.
    t.Glow().Get(root)->intensity = 2.0f;
    // The new name and the inactive handle below are edits that an instance record cannot hold. A
    // save warns about them, while a rebuild has to carry them across itself.
    t.scene.SetEntityName(t.Member(root, 2), u8"top");
    t.scene.SetActive(t.Member(root, 3), false);
    const Guid rootId = t.scene.GetEntityId(root);
    const Guid handleId = t.scene.GetEntityId(t.Member(root, 3));
    const Guid stickerId = t.scene.GetEntityId(sticker);
    test::LogRecorder log;
    EXPECT_EQ(scene::RebuildPrefabInstances(t.scene, kCrate, BytesOf(changed), nullptr), 1u);
    EXPECT_FALSE(Logged(log, "a prefab instance cannot keep that")) << "a rebuild keeps them itself";
    const EntityHandle r = t.scene.FindEntity(rootId);
    ASSERT_FALSE(r.IsNull());
    EXPECT_EQ(t.Tag().Get(t.Member(r, 2))->value, 5u) << "the prefab's change arrives";
    EXPECT_EQ(t.Glow().Get(r)->intensity, 2.0f) << "the override stays";
    EXPECT_EQ(test::Std(t.scene.GetEntityName(t.Member(r, 2))), "top");
    EXPECT_FALSE(t.scene.IsActive(t.Member(r, 3)));
    EXPECT_EQ(t.scene.GetEntityId(t.scene.GetParent(t.scene.FindEntity(stickerId))), handleId);
}

namespace {

// The box: a plain root "box" holding a crate instance, a sticker the user put under the crate's
// lid, and a glow of its own. Captured as a prefab document.
std::string BoxDocument(Library& library, SceneStreamEncoding encoding)
{
    // The library must already serve the crate, because the box spawns it as a nested instance
    // before it is captured. The returned bytes stand alone, so the caller may then add them to
    // the same library.
    TestScene t;
    const EntityHandle box = t.scene.CreateEntity(Guid(0xB0, 1), u8"box");
    t.Glow().Add(box)->intensity = 1.5f;
    const EntityHandle crate = t.Spawn(library, kCrate, box);
    const EntityHandle sticker = t.scene.CreateEntity(Guid(0xB0, 2), u8"sticker");
    t.scene.SetParent(sticker, t.Member(crate, 2));
    // Set before the capture, so the box document records 6 for the nested crate in place of the
    // crate asset's own 0.5.
    t.Glow().Get(crate)->intensity = 6.0f; // the box's customisation of its crate
    return Capture(t.scene, box, encoding);
}

// Finds the nested instance by its owner, which holds the entity id of the enclosing instance's
// root. The first match is returned, which is enough here because a box holds one crate; without a
// match the handle is null.
EntityHandle NestedCrate(TestScene& t, EntityHandle box)
{
    for (const core::UniquePtr<PrefabInstanceState>& state : scene::PrefabInstances(t.scene))
    {
        if (state->owner == t.scene.GetEntityId(box))
            return t.scene.FindEntity(state->root);
    }
    return {};
}

} // namespace

TEST(PrefabCapture, CaptureThenSpawnGivesTheSameSubtreeWithNestedInstances)
{
    for (SceneStreamEncoding encoding : kEncodings)
    {
        Library library;
        library.Add("Crate", 1, CrateDocument(encoding));
        // The box document is built as an argument, before Add runs, and so still uses the
        // database that serves the crate. Add then closes that database, and the spawn below opens
        // one that knows both assets.
        library.Add("Box", 2, BoxDocument(library, encoding));
        TestScene t;
        const EntityHandle box = t.Spawn(library, kBox);
        ASSERT_FALSE(box.IsNull()) << Named(encoding);
        const EntityHandle crate = NestedCrate(t, box);
        ASSERT_FALSE(crate.IsNull());
        EXPECT_EQ(t.scene.GetParent(crate), box);
        // The 6 can come only from the box document, since the crate asset itself says 0.5.
        EXPECT_EQ(t.Glow().Get(crate)->intensity, 6.0f);
        PrefabInstanceState* outer = t.State(box);
        // The outer instance lists the nested prefab after its own. Rebuilds rely on this list to
        // find boxes when just the crate has changed.
        ASSERT_EQ(outer->dependencies.Size(), 2u);
        EXPECT_EQ(outer->dependencies[1], kCrate);
        const EntityHandle sticker = t.scene.FindChildByName(t.Member(crate, 2), u8"sticker");
        EXPECT_FALSE(sticker.IsNull()) << "the user's child under a nested member is parented after the nested spawn";
        // The box's customisation is the nested instance's baseline, not an override.
        core::UniquePtr<scene::PendingPrefabInstance> d =
            scene::detail::ComputeInstanceDeltas(t.scene, *t.State(crate));
        EXPECT_TRUE(d->componentOps.IsEmpty());
        // Names in pre-order match the captured subtree.
        core::Array<EntityHandle> subtree;
        scene::detail::CollectSubtree(t.scene, box, subtree);
        std::vector<std::string> names;
        for (EntityHandle e : subtree)
            names.push_back(test::Std(t.scene.GetEntityName(e)));
        // The lid has two children, and the handle that belongs to the crate comes before the
        // sticker, as it did in the captured scene.
        EXPECT_EQ(names, (std::vector<std::string>{"box", "crate", "lid", "handle", "sticker"}));
    }
}

TEST(PrefabCapture, SavedNestedInstancesReloadAndRebuildCountsTopLevelInstances)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    library.Add("Box", 2, BoxDocument(library, SceneStreamEncoding::Binary));
    TestScene t;
    const EntityHandle box1 = t.Spawn(library, kBox);
    const EntityHandle box2 = t.Spawn(library, kBox);
    const EntityHandle lone = t.Spawn(library, kCrate);
    ASSERT_FALSE(box1.IsNull() || box2.IsNull() || lone.IsNull());
    const EntityHandle nested = NestedCrate(t, box1);
    // Moves the lid inside the first box's crate, an override that belongs to the nested instance
    // and not to the box around it.
    core::Transform moved;
    moved.position = {0.0f, 0.0f, 9.0f};
    t.scene.SetLocalTransform(t.Member(nested, 2), moved);
    const Guid nestedLid = t.scene.GetEntityId(t.Member(nested, 2));

    // Saved and loaded, the nested instance comes back through its owner with its override.
    TestScene loaded;
    Load(Save(t.scene, SceneStreamEncoding::Xml), loaded.scene);
    scene::ResolveScenePrefabs(loaded.scene, library.Resolver());
    // Two boxes, the crate nested in each of them, and the lone crate make five.
    EXPECT_EQ(scene::PrefabInstanceCount(loaded.scene), 5u);
    EXPECT_EQ(scene::PendingPrefabInstanceCount(loaded.scene), 0u);
    const EntityHandle lid = loaded.scene.FindEntity(nestedLid);
    ASSERT_FALSE(lid.IsNull());
    EXPECT_EQ(loaded.scene.GetLocalTransform(lid).position.z, 9.0f);
    EXPECT_EQ(loaded.scene.EntityCount(), t.scene.EntityCount());

    // Changing the crate rebuilds both boxes (through their dependencies) and the lone crate,
    // each once; the nested crates only through their boxes.
    TestScene source;
    const EntityHandle crate = BuildCrate(source.scene);
    source.Tag().Get(source.scene.FindEntity(Src(2)))->value = 42;
    const std::string changed = Capture(source.scene, crate, SceneStreamEncoding::Binary);
    // Taken after the last Add, as a resolver does not outlive a change to the library. It still
    // serves the original crate, whose lid has tag 3, while the payload passed to the rebuild says
    // 42.
    const auto resolver = library.Resolver();
    // Three and not five: the two boxes and the lone crate are rebuilt directly, and the nested
    // crates come back as part of their boxes without being counted.
    EXPECT_EQ(scene::RebuildPrefabInstances(t.scene, kCrate, BytesOf(changed), &resolver), 3u);
    EXPECT_EQ(scene::PrefabInstanceCount(t.scene), 5u);
    // If the component were gone, the expression gives 0 and the check fails normally instead of
    // dereferencing null.
    EXPECT_EQ(t.Tag().Get(t.scene.FindEntity(nestedLid)) ? t.Tag().Get(t.scene.FindEntity(nestedLid))->value : 0u,
              3u)
        << "the nested crate's lid comes from the resolver's crate document";
    EXPECT_EQ(t.scene.GetLocalTransform(t.scene.FindEntity(nestedLid)).position.z, 9.0f);
}

TEST(PrefabCapture, DocumentsOfSingleEntitiesInstancesAndShortStreams)
{
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Xml));
    TestScene t;
    const EntityHandle solo = t.scene.CreateEntity(u8"solo");
    const std::string text = Capture(t.scene, solo, SceneStreamEncoding::Xml);
    // Empty lists are written out with a count of 0 and not left out of the document.
    EXPECT_NE(text.find("<array name=\"components\" count=\"0\""), std::string::npos) << text;
    EXPECT_NE(text.find("<array name=\"prefabInstances\" count=\"0\""), std::string::npos) << text;
    core::MemoryStream sink(DefaultAllocator());
    // A null root is reported with its own nonzero code, 5, different from the 1 that a short
    // write gives at the end of this test. Success is 0.
    EXPECT_EQ(scene::CapturePrefab(t.scene, EntityHandle(), sink, SceneStreamEncoding::Xml), 5u);

    // Applying an instance to its prefab: the root keeps its prefab transform, a moved member
    // and a user's child are written with document ids.
    const EntityHandle root = t.Spawn(library, kCrate);
    core::Transform placed;
    placed.position = {50.0f, 0.0f, 0.0f};
    // The root is moved to x = 50 in this scene, while the prefab has it at 1. The template must
    // record the 1, or applying one instance would shift the prefab to wherever that instance
    // happens to stand.
    t.scene.SetLocalTransform(root, placed);
    const EntityHandle sticker = t.scene.CreateEntity(u8"sticker");
    t.scene.SetParent(sticker, t.Member(root, 2));
    core::MemoryStream out(DefaultAllocator());
    ASSERT_EQ(scene::CaptureInstanceAsTemplate(t.scene, *t.State(root), out, nullptr, SceneStreamEncoding::Binary), 0u);
    TestScene u;
    core::HashMap<Guid, Guid> none;
    // Writing leaves the stream position at the end, and the spawn reads from the current
    // position, so the stream is rewound first.
    out.Seek(0, core::sys::SeekOrigin::Begin);
    const EntityHandle again = scene::SpawnPrefab(u.scene, out, kCrate, {}, nullptr, nullptr, nullptr, true);
    ASSERT_FALSE(again.IsNull());
    EXPECT_EQ(u.scene.GetLocalTransform(again).position.x, 1.0f);
    EXPECT_EQ(u.State(again)->src[0], Src(1));
    const EntityHandle copied = u.scene.FindChildByName(u.Member(again, 2), u8"sticker");
    EXPECT_FALSE(copied.IsNull());
    // The sticker becomes the fourth member of the prefab, at index 3. Having no document id yet,
    // it takes its entity id from the source scene, whereas the crate keeps Src(1).
    EXPECT_EQ(u.State(again)->src[3], t.scene.GetEntityId(sticker));

    // A stream that takes fewer bytes than the text holds.
    struct ShortStream final : core::IStream
    {
        int64_t Read(void*, int64_t) override { return 0; }
        // Reporting half of the requested size imitates a full disk. The capture has to compare
        // the result with the size it asked for, since nothing else signals the loss.
        int64_t Write(const void*, int64_t size) override { return size / 2; }
        int64_t Seek(int64_t, core::sys::SeekOrigin) override { return 0; }
        int64_t Tell() const override { return 0; }
        int64_t Size() const override { return 0; }
        bool IsValid() const override { return true; }
    } shortStream;
    EXPECT_EQ(scene::CapturePrefab(t.scene, solo, shortStream, SceneStreamEncoding::Xml), 1u);
}

// ---- hostile documents and the update -------------------------------------------------------------

TEST(PrefabHostile, SelfNestingCyclesAndHugeCountsEnd)
{
    // "Loop" nests itself; "Ping" and "Pong" nest each other.
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Xml));
    // Wraps the given prefab in a document whose root, "holder", has it as a nested instance. The
    // spawn result is not checked here, so the prefab must already be in the library.
    const auto nesting = [&](const Guid& inner) {
        TestScene t;
        const EntityHandle root = t.scene.CreateEntity(u8"holder");
        scene::PrefabSpawnSystem::SpawnInto(t.scene, &library.Db(), nullptr, inner, root);
        return Capture(t.scene, root, SceneStreamEncoding::Binary);
    };
    library.Add("Loop", 3, nesting(kCrate));
    // Re-point the nested record at the document itself: the crate id is Asset(1), the loop's
    // own Asset(3); both appear only as the nested record's prefab.
    {
        std::string self = nesting(kCrate);
        const Guid from = kCrate;
        const Guid to = Asset(3);
        const std::string a(reinterpret_cast<const char*>(&from), sizeof from);
        const std::string b(reinterpret_cast<const char*>(&to), sizeof to);
        // Both ids have the same size, so replacing the raw bytes keeps the stream's length and
        // each offset in it valid. This works because the binary encoding stores an id as its
        // plain bytes; the XML form would not contain them.
        for (size_t at = self.find(a); at != std::string::npos; at = self.find(a, at + 1))
            self.replace(at, a.size(), b);
        // Overwrites the first "Loop" under the same name and id. From here on, the asset nests
        // itself.
        library.Add("Loop", 3, self);
    }
    TestScene t;
    const EntityHandle loop = t.Spawn(library, Asset(3));
    ASSERT_FALSE(loop.IsNull());
    // The outer loop and one loop nested in it. The nested one's own record, which points at the
    // same prefab again, is not followed, and that is what ends the recursion.
    EXPECT_EQ(scene::PrefabInstanceCount(t.scene), 2u) << "one nesting level per spawn";

    // A binary stream that claims four billion entities ends in a failed spawn.
    std::string huge = CrateDocument(SceneStreamEncoding::Binary);
    // The sum is 17, the offset just past the root's name, where the number of entities is stored.
    const size_t entities = 8 + 4 + 5; // header, name length, "crate"
    // All four bytes are 0xff, which reads as 4294967295 in either byte order. The stream ends
    // long before that, so the spawn must fail without leaving any entity behind.
    huge.replace(entities, 4, std::string("\xff\xff\xff\xff", 4));
    core::UniquePtr<core::IStream> stream = StreamOf(huge);
    TestScene u;
    EXPECT_TRUE(scene::SpawnPrefab(u.scene, *stream, kCrate, {}, nullptr, nullptr, nullptr, true).IsNull());
    EXPECT_EQ(u.scene.EntityCount(), 0u);
}

namespace {

// Tries to revert and rebuild from inside the scene's own update. It does nothing until payload is
// set, and the string payload points to must stay alive while the scene updates.
struct RevertingSystem : scene::SceneSystem
{
    void OnSceneCreate(Scene& s) override { owner = &s; }
    void OnUpdate(scene::ScenePhase phase, float) override
    {
        if (phase == scene::ScenePhase::Early && payload)
        {
            // Both calls use a valid document and a live instance, so a refusal can only be due to
            // the update being in progress.
            reverted = scene::RevertPrefabInstance(*owner, root, BytesOf(*payload), nullptr);
            rebuilt = scene::RebuildPrefabInstances(*owner, kCrate, BytesOf(*payload), nullptr);
        }
    }
    Scene* owner = nullptr;
    const std::string* payload = nullptr;
    Guid root;
    // Both results start at the opposite of what the test expects. If the system were never
    // updated, they would stay at true and 1 and the test would fail.
    bool reverted = true;
    uint32_t rebuilt = 1;
};

} // namespace

TEST(PrefabRevert, RefusedInsideTheUpdateSoIdsAreKept)
{
    Library library;
    const std::string document = CrateDocument(SceneStreamEncoding::Binary);
    library.Add("Crate", 1, document);
    TestScene t;
    const EntityHandle root = t.Spawn(library, kCrate);
    const Guid lid = t.scene.GetEntityId(t.Member(root, 2));
    RevertingSystem* system = t.scene.AddSystem<RevertingSystem>();
    // The payload and root are set before Update, as the system reads them in the early phase.
    // Both come from the test body and remain valid until after the call.
    system->payload = &document;
    system->root = t.scene.GetEntityId(root);
    test::LogRecorder log;
    t.scene.Update(0.0f);
    EXPECT_FALSE(system->reverted);
    EXPECT_EQ(system->rebuilt, 0u);
    EXPECT_TRUE(Logged(log, "refused while the scene updates"));
    // The lid is still found by its old id and the count is still three, so the refusal came
    // before any member was torn down.
    EXPECT_FALSE(t.scene.FindEntity(lid).IsNull());
    EXPECT_EQ(t.scene.EntityCount(), 3u);
}

// Writes the prefab spawn fuzz target's seed corpus when PREFAB_SPAWN_CORPUS names a directory.
TEST(PrefabSpawn, SeedCorpus)
{
    const char* dir = std::getenv("PREFAB_SPAWN_CORPUS");
    // An unset and an empty variable are treated alike. The skip also returns from the test, so an
    // ordinary run writes no files.
    if (!dir || !*dir)
        GTEST_SKIP() << "set PREFAB_SPAWN_CORPUS to write the seed corpus";
    const auto save = [&](const std::string& name, const std::string& bytes) {
        // Binary mode keeps line endings untouched, so the seeds are exactly the bytes the tests
        // use. An output file stream does not create directories, so the one named must already
        // exist.
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
    };
    Library library;
    library.Add("Crate", 1, CrateDocument(SceneStreamEncoding::Binary));
    save("crate.xml", CrateDocument(SceneStreamEncoding::Xml));
    save("crate.bin", CrateDocument(SceneStreamEncoding::Binary));
    save("box.xml", BoxDocument(library, SceneStreamEncoding::Xml));
    save("box.bin", BoxDocument(library, SceneStreamEncoding::Binary));
    // A seed that gets refused as a prefab, so the corpus also starts from the rejection path and
    // not just from documents that spawn.
    save("two-roots.xml", PlainDocument(2));
}
