// Prefab instances through save, load and revert where their hierarchy is unusual: entities the
// user hung under members (also of nested instances), and a prefab that nests itself.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "PrefabFixture.h"
#include "SceneStreamFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

using namespace foundation;
using foundation::core::DefaultAllocator;
using foundation::core::Guid;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;
using namespace prefabfixture;

namespace {

constexpr SceneStreamEncoding kEncodings[] = {SceneStreamEncoding::Xml, SceneStreamEncoding::Binary};

const Guid kSelf(0x5E1F, 1);
const Guid kCrate(0xC7A7E, 1);
const Guid kHolder(0x401D, 1);

// Documents by prefab id, served as a resolver does.
struct Documents
{
    std::vector<std::pair<Guid, std::string>> byId;
    void Add(const Guid& id, std::string document) { byId.emplace_back(id, std::move(document)); }
    const std::string& Of(const Guid& id) const
    {
        static const std::string none;
        for (const auto& entry : byId)
        {
            if (entry.first == id)
                return entry.second;
        }
        return none;
    }
    scene::PrefabPayloadLoader Loader() const
    {
        return [this](const Guid& id) -> core::UniquePtr<core::IStream> {
            const std::string& document = Of(id);
            return document.empty() ? nullptr : StreamOf(document);
        };
    }
};

EntityHandle SpawnFrom(Scene& scene, const std::string& document, const Guid& prefab, EntityHandle parent,
                       const scene::PrefabPayloadLoader* loader)
{
    core::UniquePtr<core::IStream> stream = StreamOf(document);
    return scene::SpawnPrefab(scene, *stream, prefab, parent, nullptr, loader, nullptr, loader != nullptr);
}

// "outer" with the child "slot", with an instance of `nested` (from `document`) under the slot
// when one is given; captured.
std::string SlotDocument(SceneStreamEncoding encoding, const std::string* document, const scene::PrefabPayloadLoader* loader)
{
    Scene source(DefaultAllocator(), u8"source");
    AddSystems(source);
    const EntityHandle outer = source.CreateEntity(Guid(0xD0C, 1), u8"outer");
    const EntityHandle slot = source.CreateEntity(Guid(0xD0C, 2), u8"slot");
    source.SetParent(slot, outer);
    if (document && SpawnFrom(source, *document, kSelf, slot, loader).IsNull())
        return {};
    return Capture(source, outer, encoding);
}

// Served as kSelf, a document that nests itself through its member "slot", two levels deep: it
// holds an instance of itself that holds one of itself in turn, so its records repeat its ids.
std::string SelfNestingDocument(SceneStreamEncoding encoding)
{
    const std::string shell = SlotDocument(encoding, nullptr, nullptr);
    const std::string once = SlotDocument(encoding, &shell, nullptr);
    const scene::PrefabPayloadLoader inner = [&shell](const Guid&) { return StreamOf(shell); };
    return SlotDocument(encoding, &once, &inner);
}

std::vector<Guid> PreOrderIds(Scene& scene)
{
    std::vector<Guid> ids;
    core::Array<EntityHandle> all;
    for (EntityHandle root = scene.GetFirstRoot(); scene.IsValid(root); root = scene.GetNextSibling(root))
        scene::detail::CollectSubtree(scene, root, all);
    for (EntityHandle e : all)
        ids.push_back(scene.GetEntityId(e));
    return ids;
}

std::vector<Guid> InstanceRoots(Scene& scene)
{
    std::vector<Guid> roots;
    for (const core::UniquePtr<scene::PrefabInstanceState>& state : scene::PrefabInstances(scene))
        roots.push_back(state->root);
    return roots;
}

std::vector<Guid> ChildIds(Scene& scene, EntityHandle parent)
{
    std::vector<Guid> ids;
    for (EntityHandle c = scene.GetFirstChild(parent); scene.IsValid(c); c = scene.GetNextSibling(c))
        ids.push_back(scene.GetEntityId(c));
    return ids;
}

// The live entity of the member with document id `src` in the instance rooted at `root`.
EntityHandle Member(Scene& scene, EntityHandle root, const Guid& src)
{
    const scene::PrefabInstanceState* state = scene::FindPrefabInstanceByRoot(scene, scene.GetEntityId(root));
    for (uint64_t i = 0; state && i < state->src.Size(); ++i)
    {
        if (state->src[i] == src)
            return scene.FindEntity(state->live[i]);
    }
    return {};
}

EntityHandle NestedRoot(Scene& scene, EntityHandle owner)
{
    for (const core::UniquePtr<scene::PrefabInstanceState>& state : scene::PrefabInstances(scene))
    {
        if (state->owner == scene.GetEntityId(owner))
            return scene.FindEntity(state->root);
    }
    return {};
}

// Reverts the untouched instance twice; each time the scene has the same entities, in the same
// order, with the same ids, and the same instances.
void ExpectRevertsLeaveTheScene(Scene& scene, const Guid& rootId, const std::string& document,
                                const scene::PrefabPayloadLoader& loader, const std::vector<Guid>& ids,
                                const std::vector<Guid>& instances)
{
    const core::Span<const std::byte> payload(reinterpret_cast<const std::byte*>(document.data()), document.size());
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(scene::RevertPrefabInstance(scene, rootId, payload, &loader));
        EXPECT_EQ(scene.EntityCount(), ids.size());
        EXPECT_EQ(PreOrderIds(scene), ids);
        EXPECT_EQ(InstanceRoots(scene), instances);
    }
}

} // namespace

TEST(PrefabNesting, RevertOfAnUntouchedSelfNestingInstanceLeavesTheSceneAsItWas)
{
    for (SceneStreamEncoding encoding : kEncodings)
    {
        SCOPED_TRACE(encoding == SceneStreamEncoding::Xml ? "xml" : "binary");
        const std::string document = SelfNestingDocument(encoding);
        ASSERT_FALSE(document.empty());
        Scene scene(DefaultAllocator(), u8"s");
        AddSystems(scene);
        const scene::PrefabPayloadLoader loader = [&document](const Guid&) { return StreamOf(document); };
        const EntityHandle root = SpawnFrom(scene, document, kSelf, {}, &loader);
        ASSERT_FALSE(root.IsNull());
        const Guid rootId = scene.GetEntityId(root);
        const std::vector<Guid> ids = PreOrderIds(scene);
        const std::vector<Guid> instances = InstanceRoots(scene);
        // One nesting level per spawn: the document's own two records, not their nesting.
        EXPECT_EQ(ids.size(), 6u);
        EXPECT_EQ(instances.size(), 3u);
        ExpectRevertsLeaveTheScene(scene, rootId, document, loader, ids, instances);
    }
}


namespace {

std::string CorpusDocument(const char* name)
{
    std::ifstream file(std::string(ENGINE_TEST_DATA_DIR "/../Fuzz/corpus/prefab_spawn/") + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

// Members are matched by their document ids, so a document whose records repeat one (or leave it
// out) is refused whole rather than spawned into an instance that revert cannot give back.
TEST(PrefabNesting, DocumentsThatRepeatAnEntityIdAreRefused)
{
    const std::string document = CorpusDocument("revert-repeated-ids.xml");
    ASSERT_FALSE(document.empty());
    Scene scene(DefaultAllocator(), u8"s");
    AddSystems(scene);
    const scene::PrefabPayloadLoader loader = [&document](const Guid&) { return StreamOf(document); };
    EXPECT_TRUE(SpawnFrom(scene, document, Guid(1, 1), {}, &loader).IsNull());
    EXPECT_EQ(scene.EntityCount(), 0u);
    EXPECT_EQ(scene::PrefabInstanceCount(scene), 0u);
}

// Documents whose members name a parent that would close a cycle: "sticker" hung under the root
// of the instance nested below it, and "slot" (binary) named as its own parent. Such a member
// stays under the root, inside its instance, and revert gives every id back.
TEST(PrefabNesting, RevertOfMembersWhoseParentWouldCloseACycleLeavesTheSceneAsItWas)
{
    struct Case
    {
        const char* file;
        size_t entities;
        size_t instances;
    };
    const Case cases[] = {{"member-under-nested-member.xml", 4, 2}, {"member-parented-to-itself.bin", 6, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string document = CorpusDocument(c.file);
        ASSERT_FALSE(document.empty());
        Scene scene(DefaultAllocator(), u8"s");
        AddSystems(scene);
        const scene::PrefabPayloadLoader loader = [&document](const Guid&) { return StreamOf(document); };
        const EntityHandle root = SpawnFrom(scene, document, Guid(1, 1), {}, &loader);
        ASSERT_FALSE(root.IsNull());
        const Guid rootId = scene.GetEntityId(root);
        const std::vector<Guid> ids = PreOrderIds(scene);
        const std::vector<Guid> instances = InstanceRoots(scene);
        EXPECT_EQ(ids.size(), c.entities);
        EXPECT_EQ(instances.size(), c.instances);
        EXPECT_EQ(scene.GetFirstRoot(), root) << "every member inside the instance's own subtree";
        EXPECT_EQ(scene.GetNextSibling(root), EntityHandle());
        ExpectRevertsLeaveTheScene(scene, rootId, document, loader, ids, instances);
    }
}

TEST(PrefabNesting, UserChildrenOfMembersComeBackUnderThemAfterResolution)
{
    for (SceneStreamEncoding encoding : kEncodings)
    {
        SCOPED_TRACE(encoding == SceneStreamEncoding::Xml ? "xml" : "binary");
        Documents documents;
        documents.Add(kCrate, CrateDocument(encoding));
        const scene::PrefabPayloadLoader loader = documents.Loader();
        {
            // "holder" with a crate instance under it: the crate is a nested instance.
            Scene source(DefaultAllocator(), u8"source");
            AddSystems(source);
            const EntityHandle holder = source.CreateEntity(Guid(0x401D, 2), u8"holder");
            ASSERT_FALSE(SpawnFrom(source, documents.Of(kCrate), kCrate, holder, &loader).IsNull());
            documents.Add(kHolder, Capture(source, holder, encoding));
        }

        Scene scene(DefaultAllocator(), u8"s");
        AddSystems(scene);
        const EntityHandle first = scene.CreateEntity(u8"first");
        const EntityHandle crate = SpawnFrom(scene, documents.Of(kCrate), kCrate, {}, &loader);
        const EntityHandle middle = scene.CreateEntity(u8"middle");
        const EntityHandle holder = SpawnFrom(scene, documents.Of(kHolder), kHolder, {}, &loader);
        const EntityHandle last = scene.CreateEntity(u8"last");
        ASSERT_FALSE(crate.IsNull() || holder.IsNull());
        const EntityHandle nested = NestedRoot(scene, holder);
        ASSERT_FALSE(nested.IsNull());
        // Two children under the crate's lid (a member with a member child of its own), one of
        // them with a child, and one under the nested crate's handle; each placed off its parent.
        struct Hung
        {
            const char8_t* name;
            EntityHandle parent;
            float x;
        };
        const EntityHandle lid = Member(scene, crate, Src(2));
        const EntityHandle nestedHandle = Member(scene, nested, Src(3));
        const Hung hung[] = {
            {u8"sticker", lid, 3.0f},
            {u8"label", lid, -2.5f},
            {u8"tag", nestedHandle, 0.25f},
        };
        std::vector<Guid> hungIds;
        for (const Hung& h : hung)
        {
            const EntityHandle e = scene.CreateEntity(h.name);
            scene.SetParent(e, h.parent);
            core::Transform t;
            t.position = {h.x, 1.0f, 0.0f};
            t.scale = {0.5f, 0.5f, 0.5f};
            scene.SetLocalTransform(e, t);
            hungIds.push_back(scene.GetEntityId(e));
        }
        const EntityHandle grandchild = scene.CreateEntity(u8"grandchild");
        scene.SetParent(grandchild, scene.FindEntity(hungIds[0]));
        const std::vector<Guid> ids = PreOrderIds(scene);
        const Guid lidId = scene.GetEntityId(lid);
        const Guid handleId = scene.GetEntityId(nestedHandle);
        const std::vector<Guid> lidChildren = ChildIds(scene, lid);
        (void)first, (void)middle, (void)last;

        const std::string saved = scenefixture::WriteStream(scene, encoding);
        Scene loaded(DefaultAllocator(), u8"loaded");
        AddSystems(loaded);
        ASSERT_TRUE(scenefixture::ReadStream(saved, loaded));
        // Before resolution the scene saves as it was read: the children still name their members.
        EXPECT_EQ(scenefixture::WriteStream(loaded, encoding), saved);
        scene::ResolveScenePrefabs(loaded, loader);

        EXPECT_EQ(PreOrderIds(loaded), ids) << "parents, sibling order and root order as saved";
        EXPECT_EQ(ChildIds(loaded, loaded.FindEntity(lidId)), lidChildren);
        for (size_t i = 0; i < hungIds.size(); ++i)
        {
            const EntityHandle e = loaded.FindEntity(hungIds[i]);
            ASSERT_FALSE(e.IsNull());
            EXPECT_EQ(loaded.GetEntityId(loaded.GetParent(e)), i < 2 ? lidId : handleId);
            const core::Transform t = loaded.GetLocalTransform(e);
            EXPECT_EQ(t.position.x, hung[i].x) << "the stored local transform, not the world one";
            EXPECT_EQ(t.scale.y, 0.5f);
        }
        EXPECT_EQ(scenefixture::WriteStream(loaded, encoding), saved);
    }
}

// Writes the self-nesting documents into the prefab spawn fuzz target's corpus when
// PREFAB_SPAWN_CORPUS names a directory.
TEST(PrefabNesting, SeedCorpus)
{
    const char* dir = std::getenv("PREFAB_SPAWN_CORPUS");
    if (!dir || !*dir)
        GTEST_SKIP() << "set PREFAB_SPAWN_CORPUS to write the seed corpus";
    std::ofstream(std::string(dir) + "/self-nesting.xml", std::ios::binary) << SelfNestingDocument(SceneStreamEncoding::Xml);
    std::ofstream(std::string(dir) + "/self-nesting.bin", std::ios::binary)
        << SelfNestingDocument(SceneStreamEncoding::Binary);
}

TEST(PrefabNesting, CarriedOverridesApplyOnceTheirManagerArrives)
{
    const std::string crate = CrateDocument(SceneStreamEncoding::Binary);
    const scene::PrefabPayloadLoader loader = [&crate](const Guid&) { return StreamOf(crate); };
    // Saved with the link manager: the handle's link removed, a link added to the lid that points
    // at the crate root and the handle.
    std::string saved;
    Guid rootId;
    {
        Scene scene(DefaultAllocator(), u8"s");
        AddSystems(scene);
        const EntityHandle root = SpawnFrom(scene, crate, kCrate, {}, &loader);
        ASSERT_FALSE(root.IsNull());
        LinkManager& links = *scene.GetSystem<LinkManager>();
        links.RemoveComponent(Member(scene, root, Src(3)));
        Link* added = links.Add(Member(scene, root, Src(2)));
        added->target = scene::EntityRef(scene.GetEntityId(root));
        added->targets.PushBack(scene::EntityRef(scene.GetEntityId(Member(scene, root, Src(3)))));
        rootId = scene.GetEntityId(root);
        saved = scenefixture::WriteStream(scene, SceneStreamEncoding::Binary);
    }

    // Loaded where the link manager (a plug-in) is not there yet: both operations are carried.
    Scene scene(DefaultAllocator(), u8"loaded");
    scene.AddSystem<scenefixture::GlowManager>();
    scene.AddSystem<scenefixture::TagManager>();
    scene::AddPrefabSpawnSceneManagers(scene);
    ASSERT_TRUE(scenefixture::ReadStream(saved, scene));
    scene::ResolveScenePrefabs(scene, loader);
    const EntityHandle root = scene.FindEntity(rootId);
    ASSERT_FALSE(root.IsNull());
    scene::PrefabInstanceState* state = scene::FindPrefabInstanceByRoot(scene, rootId);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->carriedOps.Size(), 2u);

    // The plug-in arrives; the handle has a link of its own (as the prefab gives it) for the
    // carried removal to take away.
    LinkManager& links = *scene.AddSystem<LinkManager>();
    links.Add(Member(scene, root, Src(3)));
    scene::ResolveAllUnresolvedRecords(scene);
    EXPECT_TRUE(state->carriedOps.IsEmpty());
    EXPECT_FALSE(links.HasComponent(Member(scene, root, Src(3))));
    const Link* link = links.Get(Member(scene, root, Src(2)));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->target.Id(), rootId) << "references point at the live members";
    ASSERT_EQ(link->targets.Size(), 1u);
    EXPECT_EQ(link->targets[0].Id(), scene.GetEntityId(Member(scene, root, Src(3))));
    // Nothing left to do the second time.
    scene::ResolveAllUnresolvedRecords(scene);
    EXPECT_NE(links.Get(Member(scene, root, Src(2))), nullptr);
}
