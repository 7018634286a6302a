// Entities, ids, handles and the hierarchy of a scene.
#include "SceneTestSupport.h"
#include "Support/FileTestSupport.h"

#include "Foundation/Core/Guid.h"

using foundation::core::Guid;
using foundation::core::String;
using foundation::scene::EntityHandle;
using foundation::scene::EntityRef;
using foundation::scene::Scene;
using scenetest::RecordingSystem;

namespace {

// Copies the name by its explicit length, so no terminator is needed, and turns the char8_t data
// into plain char so that it compares with ordinary literals. A stale handle gives an empty
// string.
std::string Name(Scene& scene, EntityHandle entity)
{
    const auto view = scene.GetEntityName(entity);
    return std::string(reinterpret_cast<const char*>(view.Data()), view.Size());
}

// Names of the children of `parent` (null: the roots) in sibling order.
std::vector<std::string> Children(Scene& scene, EntityHandle parent)
{
    std::vector<std::string> names;
    // Roots have no parent to ask, so a null parent starts from the scene's root list. Siblings
    // are linked the same way in both cases, and the walk ends at the first invalid handle.
    EntityHandle child = parent.IsNull() ? scene.FirstRoot() : scene.GetFirstChild(parent);
    for (; scene.IsValid(child); child = scene.GetNextSibling(child))
        names.push_back(Name(scene, child));
    return names;
}

} // namespace

TEST(SceneEntities, FirstEntityHasSlotZeroGenerationOneAndTheSameIdInEveryScene)
{
    Scene first(scenetest::DefaultAllocator(), u8"first");
    Scene second(scenetest::DefaultAllocator(), u8"second");
    // Serials rise by one per scene constructed, so this holds only while no other scene is
    // created between the two lines above.
    EXPECT_EQ(second.Serial(), first.Serial() + 1);

    const EntityHandle a = first.CreateEntity(u8"a");
    const EntityHandle b = second.CreateEntity(u8"b");
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(a.generation, 1u);
    EXPECT_FALSE(first.GetEntityId(a).IsNil());
    // Ids are drawn from a sequence that starts the same in each scene, so they identify an entity
    // within its scene but do not tell two scenes apart.
    EXPECT_EQ(first.GetEntityId(a), second.GetEntityId(b));
    // The sequence goes on identically.
    EXPECT_EQ(first.GetEntityId(first.CreateEntity()), second.GetEntityId(second.CreateEntity()));
    EXPECT_EQ(first.FindEntity(first.GetEntityId(a)), a);
}

TEST(SceneEntities, FreedSlotsAreReusedLastFreedFirstWithARaisedGeneration)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    std::vector<EntityHandle> entities;
    for (int i = 0; i < 6; ++i)
        entities.push_back(scene.CreateEntity());
    const EntityHandle three = entities[3];
    const EntityHandle five = entities[5];
    const Guid threeId = scene.GetEntityId(three);
    // The order of these two calls decides the reuse below: slot 3 is freed first and slot 5 last,
    // so the next entity takes slot 5 and the one after it slot 3.
    scene.DestroyEntity(three);
    scene.DestroyEntity(five);
    EXPECT_EQ(scene.EntityCount(), 4u);

    const EntityHandle first = scene.CreateEntity(u8"reuse 1");
    const EntityHandle second = scene.CreateEntity(u8"reuse 2");
    EXPECT_EQ(first.index, 5u);
    // The slot's first occupant had generation 1. Reuse raises it to 2, which is what makes the
    // old handle with the same index invalid.
    EXPECT_EQ(first.generation, 2u);
    EXPECT_EQ(second.index, 3u);
    EXPECT_EQ(second.generation, 2u);

    // The old handles name slots that now hold other entities: every query and mutator ignores them.
    for (const EntityHandle stale : {three, five})
    {
        EXPECT_FALSE(scene.IsValid(stale));
        EXPECT_TRUE(scene.GetEntityId(stale).IsNil());
        EXPECT_TRUE(scene.GetEntityName(stale).IsEmpty());
        EXPECT_FALSE(scene.IsActive(stale));
        scene.SetEntityName(stale, u8"overwritten");
        scene.SetActive(stale, false);
        scene.SetLocalPosition(stale, {1, 2, 3});
        scene.DestroyEntity(stale);
    }
    EXPECT_EQ(Name(scene, first), "reuse 1");
    EXPECT_EQ(Name(scene, second), "reuse 2");
    EXPECT_TRUE(scene.IsActive(second));
    // The stale handle for slot 3 tried to set x to 1; the entity now in that slot must still be
    // at its default 0.
    EXPECT_EQ(scene.GetLocalTransform(second).position.x, 0.0f);
    EXPECT_EQ(scene.EntityCount(), 6u);
    // The id went with its entity: reusing the slot does not bring it back, since the new occupant
    // has an id of its own.
    EXPECT_TRUE(scene.FindEntity(threeId).IsNull());

    const EntityHandle null;
    EXPECT_FALSE(scene.IsValid(null));
    // The null index makes a handle invalid whatever its generation is. The next check covers an
    // index beyond the six slots this scene has used.
    EXPECT_FALSE(scene.IsValid(EntityHandle{EntityHandle::kNullIndex, 7}));
    EXPECT_FALSE(scene.IsValid(EntityHandle{99, 1}));
}

TEST(SceneEntities, DestroyingAParentDestroysItsSubtreeChildrenFirst)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    std::vector<std::string> journal;
    scene.AddSystem<RecordingSystem>(journal, "sys");
    // Drops anything recorded while the system was being added, so that the comparison below sees
    // only the events of this test.
    journal.clear();
    const EntityHandle p = scene.CreateEntity(u8"P");
    const EntityHandle a = scene.CreateEntity(u8"A");
    const EntityHandle a1 = scene.CreateEntity(u8"A1");
    const EntityHandle b = scene.CreateEntity(u8"B");
    const EntityHandle other = scene.CreateEntity(u8"other");
    // Builds P with the children A and B, and A1 under A; "other" stays a root outside the tree.
    scene.SetParent(a, p);
    scene.SetParent(a1, a);
    scene.SetParent(b, p);

    const uint64_t revision = scene.Revision();
    scene.DestroyEntity(p);
    // Descendants go before their parent and siblings go in order: A1, then A, then B, and P last.
    // A system told about an entity's end can therefore rely on its parent not having been
    // reported yet.
    EXPECT_EQ(journal, (std::vector<std::string>{"sys: destroyed A1", "sys: destroyed A", "sys: destroyed B",
                                                 "sys: destroyed P"}));
    // The revision rises once per destroyed entity, not once per call: P, A, A1 and B make four.
    EXPECT_EQ(scene.Revision(), revision + 4);
    EXPECT_EQ(scene.EntityCount(), 1u);
    for (const EntityHandle gone : {p, a, a1, b})
        EXPECT_FALSE(scene.IsValid(gone));
    EXPECT_EQ(scene.FirstRoot(), other);
    EXPECT_EQ(Children(scene, {}), std::vector<std::string>{"other"});
    // All four slots are free again.
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(scene.CreateEntity().index, 4u);
}

TEST(SceneEntities, ADuplicateIdIsRefusedAndTheLiveEntityKeepsIt)
{
    // The two numbers are the upper and lower halves of the id, which is how they show up in the
    // log text below: 1234 closes the first half and 5678 the second.
    const Guid id(0x1234, 0x5678);
    test::LogRecorder log;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle a = scene.CreateEntity(id, u8"A");
    ASSERT_TRUE(scene.IsValid(a));

    const EntityHandle b = scene.CreateEntity(id, u8"B");
    // A refusal is reported by a null handle plus one warning, so callers have to check the result
    // before using it.
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(scene.EntityCount(), 1u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Warning] Scene: entity id 00000000-0000-1234-0000-000000005678 is already in use; "
                            "the entity is not created\n");
    EXPECT_EQ(scene.FindEntity(id), a);

    // Destroying the refused one does nothing; destroying the live one leaves no entry behind.
    scene.DestroyEntity(b);
    EXPECT_EQ(scene.FindEntity(id), a);
    scene.DestroyEntity(a);
    EXPECT_TRUE(scene.FindEntity(id).IsNull());

    // Once the id is free it can be used again, and the new owner is found.
    const EntityHandle c = scene.CreateEntity(id, u8"C");
    EXPECT_TRUE(scene.IsValid(c));
    EXPECT_EQ(scene.FindEntity(id), c);
}

// Destroyed entities' ids in numbers, with some taken again before and after the map has caught up.
TEST(SceneEntities, IdsOfDestroyedEntitiesAreNeverFoundAndCanBeTakenAgain)
{
    test::LogRecorder log;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    constexpr uint64_t kCount = 100;
    std::vector<EntityHandle> owners(kCount);
    // Checks the whole id range against the handles in owners. An id must lead to its owner while
    // that handle is valid and to null otherwise, so owners need no clearing after a destroy: the
    // raised generation already makes the old handle invalid.
    auto expectOwners = [&] {
        for (uint64_t i = 0; i < kCount; ++i)
            EXPECT_EQ(scene.FindEntity(Guid(7, i)), scene.IsValid(owners[i]) ? owners[i] : EntityHandle()) << i;
    };
    for (uint64_t i = 0; i < kCount; ++i)
        owners[i] = scene.CreateEntity(Guid(7, i), {});
    // Frees the even ids, 50 of the 100, while the odd ones stay taken.
    for (uint64_t i = 0; i < kCount; i += 2)
        scene.DestroyEntity(owners[i]);
    // Taken again right after its entity went, and once more after a later lookup.
    owners[98] = scene.CreateEntity(Guid(7, 98), {});
    expectOwners();
    // Takes 0, 4, up to 96 again, which is 25 ids. 98 is not a multiple of 4, so the id already
    // retaken above is not requested twice and no warning is logged.
    for (uint64_t i = 0; i < kCount; i += 4)
        owners[i] = scene.CreateEntity(Guid(7, i), {});
    expectOwners();
    // Other entities going must not take the new owners' entries with them.
    for (uint64_t i = 1; i < kCount; i += 2)
        scene.DestroyEntity(owners[i]);
    // With the odd ids gone, 26 owners are left: the 25 from the loop above and id 98.
    expectOwners();
    // Many of these handles are already stale, and destroying them again is ignored, so the loop
    // needs no validity check.
    for (uint64_t i = 0; i < kCount; ++i)
        scene.DestroyEntity(owners[i]);
    EXPECT_EQ(scene.EntityCount(), 0u);
    expectOwners();
    for (uint64_t i = 0; i < kCount; ++i)
        owners[i] = scene.CreateEntity(Guid(7, i), {});
    expectOwners();
    // An empty log proves that none of the repeated creations was refused: each id was really free
    // when it was taken again.
    EXPECT_TRUE(log.lines.empty());

    // Drawn ids as well: each entity is found by its own id until it goes.
    std::vector<EntityHandle> drawn;
    for (int i = 0; i < 40; ++i)
        drawn.push_back(scene.CreateEntity());
    // The ids have to be collected before anything is destroyed, because a stale handle yields
    // only a nil id.
    std::vector<Guid> ids;
    for (const EntityHandle e : drawn)
        ids.push_back(scene.GetEntityId(e));
    for (size_t i = 0; i < drawn.size(); i += 3)
        scene.DestroyEntity(drawn[i]);
    for (size_t i = 0; i < drawn.size(); ++i)
        EXPECT_EQ(scene.FindEntity(ids[i]), i % 3 == 0 ? EntityHandle() : drawn[i]) << i;
}

TEST(SceneEntities, RefusedHierarchyChangesKeepTheRevisionAndTheLinks)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle root = scene.CreateEntity(u8"root");
    const EntityHandle a = scene.CreateEntity(u8"a");
    const EntityHandle b = scene.CreateEntity(u8"b");
    const EntityHandle c = scene.CreateEntity(u8"c");
    // Destroyed right away to get a handle that was once valid, for the cases that pass a stale
    // parent, entity or sibling.
    const EntityHandle stale = scene.CreateEntity(u8"stale");
    scene.DestroyEntity(stale);
    scene.SetParent(a, root);
    scene.SetParent(b, a); // root > a > b; c is a root
    scene.SetParent(c, root);

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    // Each change must be refused or have no effect. Most would create a cycle or use a stale
    // handle; moving a before c is different, being valid but pointless, since a already stands
    // directly before c.
    const std::vector<Case> cases = {
        {"parent under its own child", [&] { scene.SetParent(a, b); }},
        {"parent under a grandchild", [&] { scene.SetParent(root, b); }},
        {"parent under itself", [&] { scene.SetParent(a, a); }},
        {"keep-world parent under a child", [&] { scene.SetParent(a, b, true); }},
        {"stale parent", [&] { scene.SetParent(a, stale); }},
        {"stale entity", [&] { scene.SetParent(stale, root); }},
        {"move before itself", [&] { scene.MoveBefore(a, a); }},
        {"move before its next sibling", [&] { scene.MoveBefore(a, c); }},
        {"move before its own descendant", [&] { scene.MoveBefore(root, b); }},
        {"move before a stale sibling", [&] { scene.MoveBefore(c, stale); }},
    };
    for (const Case& refused : cases)
    {
        // Read anew for each case, so that one failing case does not make the following ones fail
        // on the revision too.
        const uint64_t revision = scene.Revision();
        refused.change();
        EXPECT_EQ(scene.Revision(), revision) << refused.what;
        EXPECT_EQ(Children(scene, {}), std::vector<std::string>{"root"}) << refused.what;
        EXPECT_EQ(Children(scene, root), (std::vector<std::string>{"a", "c"})) << refused.what;
        EXPECT_EQ(Children(scene, a), std::vector<std::string>{"b"}) << refused.what;
        EXPECT_EQ(scene.GetParent(b), a) << refused.what;
    }
}

TEST(SceneEntities, SiblingOrderFollowsInsertionAndMoves)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle p = scene.CreateEntity(u8"p");
    const EntityHandle a = scene.CreateEntity(u8"a");
    const EntityHandle b = scene.CreateEntity(u8"b");
    const EntityHandle c = scene.CreateEntity(u8"c");
    for (const EntityHandle child : {a, b, c})
        scene.SetParent(child, p);
    EXPECT_EQ(scene.GetChildCount(p), 3u);

    uint64_t revision = scene.Revision();
    scene.SetParent(a, p); // the same parent again: to the end
    EXPECT_EQ(scene.Revision(), revision + 1);
    EXPECT_EQ(Children(scene, p), (std::vector<std::string>{"b", "c", "a"}));

    // Unlike SetParent, which appends at the end, MoveBefore picks the exact place: b, c, a
    // becomes a, b, c.
    scene.MoveBefore(a, b);
    EXPECT_EQ(Children(scene, p), (std::vector<std::string>{"a", "b", "c"}));
    scene.MoveBefore(c, b);
    EXPECT_EQ(Children(scene, p), (std::vector<std::string>{"a", "c", "b"}));

    // Moving before a root takes the entity out of its parent into the root list.
    revision = scene.Revision();
    // The sibling's parent decides where the entity lands. p is a root, so c leaves p and becomes
    // a root in front of it, all counted as a single revision.
    scene.MoveBefore(c, p);
    EXPECT_EQ(scene.Revision(), revision + 1);
    EXPECT_EQ(Children(scene, {}), (std::vector<std::string>{"c", "p"}));
    EXPECT_EQ(Children(scene, p), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(scene.GetParent(c).IsNull());
    EXPECT_EQ(scene.FirstRoot(), c);

    // A null parent detaches the entity and appends it to the end of the root list, after c and p.
    scene.SetParent(b, {});
    EXPECT_EQ(Children(scene, {}), (std::vector<std::string>{"c", "p", "b"}));
    // An entity counts as its own descendant, so a caller that means strict descent has to exclude
    // equality itself.
    EXPECT_TRUE(scene.IsDescendantOf(a, a));
    EXPECT_TRUE(scene.IsDescendantOf(a, p));
    EXPECT_FALSE(scene.IsDescendantOf(p, a));
    EXPECT_FALSE(scene.IsDescendantOf(b, p));
}

TEST(SceneEntities, AnInactiveParentMakesItsSubtreeEffectivelyInactive)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    std::vector<std::string> journal;
    scene.AddSystem<RecordingSystem>(journal, "sys");
    journal.clear();
    const EntityHandle parent = scene.CreateEntity(u8"parent");
    const EntityHandle child = scene.CreateEntity(u8"child");
    const EntityHandle grandchild = scene.CreateEntity(u8"grandchild");
    const EntityHandle loose = scene.CreateEntity(u8"loose");
    const EntityHandle looseChild = scene.CreateEntity(u8"loose child");
    scene.SetParent(child, parent);
    scene.SetParent(grandchild, child);
    scene.SetParent(looseChild, loose);

    const uint64_t revision = scene.Revision();
    scene.SetActive(parent, false);
    EXPECT_EQ(scene.Revision(), revision + 1);
    // Three entities become effectively inactive, yet the system hears of the change once, not
    // once per entity.
    EXPECT_EQ(journal, std::vector<std::string>{"sys: inactive"});
    EXPECT_FALSE(scene.IsEffectivelyActive(parent));
    EXPECT_FALSE(scene.IsEffectivelyActive(child));
    EXPECT_FALSE(scene.IsEffectivelyActive(grandchild));
    // Only the effective state is inherited. The descendants keep their own flags, which is what
    // lets them come back when the parent does.
    EXPECT_TRUE(scene.IsActive(child));
    EXPECT_TRUE(scene.IsActive(grandchild));

    scene.SetActive(parent, false); // unchanged: nothing happens
    EXPECT_EQ(scene.Revision(), revision + 1);
    EXPECT_EQ(journal.size(), 1u);

    // An inactive child keeps its subtree inactive when the parent comes back.
    scene.SetActive(child, false);
    // The parent is active again, but child's own flag is still off and now blocks grandchild as
    // well.
    scene.SetActive(parent, true);
    EXPECT_TRUE(scene.IsEffectivelyActive(parent));
    EXPECT_FALSE(scene.IsEffectivelyActive(child));
    EXPECT_FALSE(scene.IsEffectivelyActive(grandchild));
    scene.SetActive(child, true);
    EXPECT_TRUE(scene.IsEffectivelyActive(grandchild));

    // Re-parenting under an inactive parent deactivates the moved subtree, and out again restores it.
    scene.SetActive(parent, false);
    // loose now sits below parent, child and grandchild, and only parent is inactive: the state
    // has to come down through several levels and reach looseChild too.
    scene.SetParent(loose, grandchild);
    EXPECT_FALSE(scene.IsEffectivelyActive(loose));
    EXPECT_FALSE(scene.IsEffectivelyActive(looseChild));
    scene.SetParent(loose, {});
    EXPECT_TRUE(scene.IsEffectivelyActive(loose));
    EXPECT_TRUE(scene.IsEffectivelyActive(looseChild));
}

TEST(SceneEntities, FindsByNameChildAndPath)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle first = scene.CreateEntity(u8"twin");
    const EntityHandle level = scene.CreateEntity(u8"Level");
    const EntityHandle door = scene.CreateEntity(u8"Door");
    const EntityHandle handle = scene.CreateEntity(u8"Handle");
    scene.SetParent(door, level);
    scene.SetParent(handle, door);
    EXPECT_EQ(scene.FindEntityByName(u8"twin"), first);

    // After slot reuse the lower slot wins, not the older entity.
    const EntityHandle older = scene.CreateEntity(u8"twin");
    scene.DestroyEntity(first);
    // Takes slot 0, just freed by first, while older sits in slot 4. The search by name prefers
    // the lower slot, so the entity created last is found.
    const EntityHandle newer = scene.CreateEntity(u8"twin");
    EXPECT_EQ(newer.index, 0u);
    EXPECT_EQ(scene.FindEntityByName(u8"twin"), newer);
    EXPECT_NE(scene.FindEntityByName(u8"twin"), older);
    // Names are compared with their case, so "Twin" does not match "twin".
    EXPECT_TRUE(scene.FindEntityByName(u8"Twin").IsNull());

    // A null parent means the roots, and only direct children are searched: Level is found there,
    // but Door, one level down, is not.
    EXPECT_EQ(scene.FindChildByName({}, u8"Level"), level);
    EXPECT_TRUE(scene.FindChildByName({}, u8"Door").IsNull());
    EXPECT_EQ(scene.FindChildByName(level, u8"Door"), door);
    EXPECT_TRUE(scene.FindChildByName(first, u8"Door").IsNull()); // stale parent

    // Empty segments are skipped, so extra slashes do no harm, but a path without a name finds
    // nothing. The first name must be a root and each further one a direct child of the last:
    // "Level/Handle" fails because Door is left out.
    const std::vector<std::pair<const char8_t*, EntityHandle>> paths = {
        {u8"Level/Door/Handle", handle}, {u8"//Level//Door/", door}, {u8"/Level", level},
        {u8"", {}},                      {u8"///", {}},               {u8"Level/Handle", {}},
        {u8"Door", {}},                  {u8"Level/Door/Handle/x", {}},
    };
    for (const auto& [path, expected] : paths)
        EXPECT_EQ(scene.FindEntityByPath(path), expected) << reinterpret_cast<const char*>(path);
}

TEST(SceneEntities, NamesAndIdsOfLiveEntities)
{
    Scene scene(scenetest::DefaultAllocator(), u8"start");
    scene.SetName(u8"renamed");
    EXPECT_TRUE(scene.Name() == u8"renamed");
    const EntityHandle e = scene.CreateEntity(u8"");
    EXPECT_TRUE(scene.GetEntityName(e).IsEmpty());
    const uint64_t revision = scene.Revision();
    // Setting the same name again still raises the revision, unlike SetActive with an unchanged
    // flag, so two calls count as two.
    scene.SetEntityName(e, u8"a name longer than the inline buffer of a string");
    scene.SetEntityName(e, u8"a name longer than the inline buffer of a string");
    EXPECT_EQ(scene.Revision(), revision + 2);
    EXPECT_EQ(Name(scene, e), "a name longer than the inline buffer of a string");

    // The reference holds the id and not a handle, so it has to be resolved through FindEntity.
    const EntityRef ref(scene.GetEntityId(e));
    EXPECT_FALSE(ref.IsNil());
    EXPECT_TRUE(EntityRef().IsNil());
    EXPECT_EQ(scene.FindEntity(ref.Id()), e);
    EXPECT_NE(ref, EntityRef());
}

TEST(SceneEntities, DeepHierarchiesAreWalkedWithoutRecursion)
{
    // A chain this deep would overflow the stack of any walk that recursed per level. It is built
    // from the leaf up with inactive entities, so that each reparent costs O(1).
    constexpr int kDepth = 200000;
    Scene scene(scenetest::DefaultAllocator(), u8"deep");
    EntityHandle top = scene.CreateEntity(u8"leaf");
    scene.SetActive(top, false);
    const EntityHandle leaf = top;
    for (int i = 1; i < kDepth; ++i)
    {
        const EntityHandle parent = scene.CreateEntity();
        scene.SetActive(parent, false);
        scene.SetParent(top, parent);
        top = parent;
    }
    const EntityHandle root = top;
    // Settles the changes left from building the chain, so that the later count comes from moving
    // the root alone.
    scene.UpdateTransforms();
    scene.SetLocalPosition(root, {1.0f, 0.0f, 0.0f});
    // Read before the next update: the leaf's world position must already include the root's move,
    // 200000 levels up.
    EXPECT_FLOAT_EQ(scene.GetWorldPosition(leaf).x, 1.0f);
    scene.UpdateTransforms();
    EXPECT_EQ(scene.TransformsUpdatedThisFrame().Size(), uint64_t(kDepth));
    // The list holds slot indices with the root first. Its slot is the highest of the chain, since
    // the chain was built from the leaf up, so the order follows the hierarchy and not the slots.
    EXPECT_EQ(scene.TransformsUpdatedThisFrame()[0], root.index);
    EXPECT_FLOAT_EQ(scene.GetWorldPosition(leaf).x, 1.0f);
    scene.DestroyEntity(root);
    EXPECT_EQ(scene.EntityCount(), 0u);
}

// Loaders refuse a taken id quietly and may reserve ahead; neither is visible otherwise.
TEST(SceneEntities, ReservingAndQuietRefusalsChangeNothingElse)
{
    const Guid id(7, 7);
    test::LogRecorder log;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle first = scene.CreateEntity(id, u8"first");
    const EntityHandle gone = scene.CreateEntity(u8"gone");
    scene.DestroyEntity(gone);
    const uint64_t revision = scene.Revision();

    scene.ReserveEntities(1000);
    EXPECT_EQ(scene.Revision(), revision);
    EXPECT_EQ(scene.EntityCount(), 1u);
    EXPECT_EQ(scene.FindEntity(id), first);

    // The id is taken, so the result is null as with CreateEntity, but nothing is logged.
    EXPECT_TRUE(scene.TryCreateEntity(id, u8"again").IsNull());
    EXPECT_EQ(scene.Revision(), revision);
    EXPECT_TRUE(log.lines.empty());

    // The freed slot is still taken first, with a raised generation, then fresh slots in order.
    const EntityHandle reused = scene.TryCreateEntity(Guid(8, 8), u8"reused");
    EXPECT_EQ(reused.index, gone.index);
    EXPECT_EQ(reused.generation, gone.generation + 1);
    std::vector<EntityHandle> created;
    for (uint64_t i = 0; i < 1000; ++i)
        created.push_back(scene.TryCreateEntity(Guid(100, i), u8"e"));
    for (uint64_t i = 0; i < created.size(); ++i)
    {
        // Slot 0 belongs to first and slot 1 to reused, so the fresh slots start at 2 and entity i
        // gets slot 2 + i, the last one 1001.
        ASSERT_EQ(created[i].index, 2 + i);
        ASSERT_EQ(scene.FindEntity(Guid(100, i)), created[i]);
    }
    // 1000 created in the loop, plus first and reused, make 1002.
    EXPECT_EQ(scene.EntityCount(), 1002u);
    EXPECT_EQ(Name(scene, reused), "reused");
    EXPECT_TRUE(log.lines.empty());
}

// The effective flag of every entity after each change equals its own flag and all its ancestors',
// whichever way the change came: own flags, moves under and out of inactive trees, moves before
// siblings, with inactive entities inside the moved subtrees.
TEST(SceneEntities, EffectiveFlagsFollowEveryChangeOfFlagsAndPlaces)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    constexpr uint32_t kCount = 24;
    std::vector<EntityHandle> entities;
    for (uint32_t i = 0; i < kCount; ++i)
        entities.push_back(scene.CreateEntity(u8"e"));
    // Works out the answer the slow way, from the entity's own flag and then each ancestor's up to
    // the root, so it shares nothing with the effective flags kept by the scene.
    const auto expected = [&](EntityHandle entity) {
        for (EntityHandle at = entity; !at.IsNull(); at = scene.GetParent(at))
        {
            if (!scene.IsActive(at))
                return false;
        }
        return true;
    };
    // The fixed seed repeats the same sequence on each run, so the step number printed on a
    // failure is enough to find the change that caused it.
    foundation::core::Random random(5, 9);
    for (int step = 0; step < 3000; ++step)
    {
        const EntityHandle entity = entities[random.NextU32() % kCount];
        const EntityHandle other = entities[random.NextU32() % kCount];
        switch (random.NextU32() % 4)
        {
        case 0: scene.SetActive(entity, !scene.IsActive(entity)); break;
        case 1: scene.SetParent(entity, other); break; // refused when it would make a cycle
        case 2: scene.SetParent(entity, {}); break;
        // The two handles may be equal or lie in the same tree. Such a move is refused and leaves
        // the scene as it was, which the check below covers as well.
        default: scene.MoveBefore(entity, other); break;
        }
        // Checks all 24 entities after each step, not just the one changed, because a change can
        // reach a whole subtree and must leave the others alone.
        for (const EntityHandle e : entities)
            ASSERT_EQ(scene.IsEffectivelyActive(e), expected(e)) << "step " << step;
    }
}
