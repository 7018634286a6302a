// Local transforms, cached world matrices, dirty marking and keep-world reparenting.
#include "SceneTestSupport.h"

#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using foundation::core::Float3;
using foundation::core::Float4x4;
using foundation::core::Quaternion;
using foundation::core::Transform;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using scenetest::ExpectMatrixNear;

namespace {

// Every placement turns about the same tilted axis, so two of them differ in rotation only by
// angle. Because that axis lies along no coordinate axis, a wrong multiplication order shows up in
// the matrices instead of cancelling out.
Transform Placed(Float3 position, float angle, Float3 scale = {1, 1, 1})
{
    Transform t;
    t.position = position;
    t.rotation = Quaternion::FromAxisAngle({0.3f, 1.0f, -0.2f}, angle);
    t.scale = scale;
    return t;
}

// Copies the span into a vector, which can be compared with a literal list. The comparison is
// order-sensitive, so tests that use it check the update order as well as the set of slots.
std::vector<uint32_t> Updated(const Scene& scene)
{
    const auto span = scene.TransformsUpdatedThisFrame();
    return std::vector<uint32_t>(span.begin(), span.end());
}

} // namespace

TEST(SceneTransforms, WorldMatricesOfStaleEntitiesAreComposedOnRead)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle parent = scene.CreateEntity(u8"parent");
    const EntityHandle child = scene.CreateEntity(u8"child");
    scene.SetParent(child, parent);
    scene.SetLocalTransform(child, Placed({0, 0, 2}, 0.4f));
    // The parent still has its identity transform here, so the child's stored world matrix becomes
    // its own local matrix. That is the value expected as the previous matrix after the second
    // update below.
    scene.UpdateTransforms();

    // Only the parent is edited. The child's own record stays the same, yet its stored matrix is
    // now out of date, and the reads below must notice that through the ancestor.
    scene.SetLocalTransform(parent, Placed({5, 1, 0}, 1.1f, {2, 2, 2}));
    // Matrices follow the row-vector convention: local times parent, with the translation in row
    // 3. That is why the position checks read m[3][0] and m[3][2].
    const Float4x4 expected = Placed({0, 0, 2}, 0.4f).ToMatrix() * Placed({5, 1, 0}, 1.1f, {2, 2, 2}).ToMatrix();
    ExpectMatrixNear(scene.GetWorldMatrix(child), expected);
    ExpectMatrixNear(scene.ComposeWorldMatrix(child), expected);
    const Float3 position = scene.GetWorldPosition(child);
    EXPECT_NEAR(position.x, expected.m[3][0], 1e-5f);
    EXPECT_NEAR(position.z, expected.m[3][2], 1e-5f);

    // The previous matrix of a dirty entity is the stored one, never recomposed.
    ExpectMatrixNear(scene.GetPrevWorldMatrix(child), Float4x4::Identity());
    // This update stores the new product and moves the matrix from the first update into the
    // previous slot.
    scene.UpdateTransforms();
    ExpectMatrixNear(scene.GetWorldMatrix(child), expected);
    ExpectMatrixNear(scene.GetPrevWorldMatrix(child), Placed({0, 0, 2}, 0.4f).ToMatrix());

    // Stale handles read the identity.
    scene.DestroyEntity(child);
    ExpectMatrixNear(scene.GetWorldMatrix(child), Float4x4::Identity());
    ExpectMatrixNear(scene.ComposeWorldMatrix(child), Float4x4::Identity());
    EXPECT_EQ(scene.GetLocalTransform(child).scale.x, 1.0f);
}

TEST(SceneTransforms, ALeafChangeRecomputesItsWholeTreeParentsFirst)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle root = scene.CreateEntity(u8"root");    // 0
    const EntityHandle other = scene.CreateEntity(u8"other");  // 1, another tree
    const EntityHandle a = scene.CreateEntity(u8"a");          // 2
    const EntityHandle b = scene.CreateEntity(u8"b");          // 3
    const EntityHandle leaf = scene.CreateEntity(u8"leaf");    // 4
    // b is attached before a although a has the lower slot, so sibling order and slot order
    // disagree. The expected list is therefore slots 0, 3, 4, 2, which neither a walk in slot
    // order nor a list of only the leaf's ancestors would give.
    scene.SetParent(b, root);
    scene.SetParent(a, root);
    scene.SetParent(leaf, b);
    scene.UpdateTransforms();
    scene.UpdateTransforms(); // now everything is clean and nothing was updated this frame
    EXPECT_TRUE(Updated(scene).empty());

    scene.SetLocalTransform(leaf, Placed({1, 2, 3}, 0.2f));
    scene.UpdateTransforms();
    // Pre-order from the root: b (first child) with its leaf, then a.
    EXPECT_EQ(Updated(scene), (std::vector<uint32_t>{root.index, b.index, leaf.index, a.index}));
    // a is flagged too, although neither it nor an ancestor of it was edited: one stale entity
    // causes its whole tree to be recomputed.
    for (const EntityHandle e : {root, a, b, leaf})
        EXPECT_TRUE(scene.IsTransformUpdatedThisFrame(e));
    EXPECT_FALSE(scene.IsTransformUpdatedThisFrame(other));

    scene.UpdateTransforms();
    EXPECT_FALSE(scene.IsTransformUpdatedThisFrame(leaf));
    EXPECT_TRUE(Updated(scene).empty());
}

TEST(SceneTransforms, PreviousWorldCatchesUpWhenAnEntityStandsStill)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle e = scene.CreateEntity(u8"mover");
    scene.SetLocalPosition(e, {1, 0, 0});
    scene.UpdateTransforms();                         // frame 0
    scene.SetLocalPosition(e, {2, 0, 0});
    scene.UpdateTransforms();                         // frame 1: moved
    EXPECT_FLOAT_EQ(scene.GetPrevWorldMatrix(e).m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(scene.GetWorldMatrix(e).m[3][0], 2.0f);
    // Nothing is recomputed in this frame, but the previous matrix must still move from x = 1 to x
    // = 2. Otherwise the entity would seem to keep moving after it stopped. The zero tolerance
    // asks for the very same values.
    scene.UpdateTransforms();                         // frame 2: stands still
    ExpectMatrixNear(scene.GetPrevWorldMatrix(e), scene.GetWorldMatrix(e), 0.0f);
}

// Frames where every entity recomputed last time is stale again, where only some are, and where
// one of them was destroyed and its slot reused in between.
TEST(SceneTransforms, UpdateFlagsAndPreviousMatricesHoldWhetherAllOrSomeOfTheLastUpdateMoves)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle r = scene.CreateEntity(u8"r");
    const EntityHandle a = scene.CreateEntity(u8"a");
    const EntityHandle b = scene.CreateEntity(u8"b");
    const EntityHandle s = scene.CreateEntity(u8"s");
    scene.SetParent(a, r);
    scene.SetParent(b, r);
    scene.SetLocalTransform(a, Placed({0, 1, 0}, 0.3f));
    scene.SetLocalTransform(b, Placed({0, 0, 1}, -0.6f));
    scene.UpdateTransforms();

    // After each update every entity's previous matrix is its world matrix after the one before.
    std::vector<Float4x4> last;
    for (const EntityHandle e : {r, a, b, s})
        last.push_back(scene.GetWorldMatrix(e));
    // Runs one update and checks all four entities against it. `expected` must name the recomputed
    // entities in update order, roots by slot and each tree in pre-order. At the end `last` is
    // rolled forward, so each call depends on the one before and no update may be made outside
    // this lambda.
    auto update = [&](std::vector<EntityHandle> expected) {
        scene.UpdateTransforms();
        std::vector<uint32_t> indices;
        for (const EntityHandle e : expected)
            indices.push_back(e.index);
        EXPECT_EQ(Updated(scene), indices);
        int i = 0;
        for (const EntityHandle e : {r, a, b, s})
        {
            // The counter advances before the validity check, so once b is destroyed s still reads
            // last[3] and not b's entry.
            const uint64_t at = i++;
            if (!scene.IsValid(e))
                continue;
            const bool recomputed = std::find(expected.begin(), expected.end(), e) != expected.end();
            EXPECT_EQ(scene.IsTransformUpdatedThisFrame(e), recomputed) << at;
            ExpectMatrixNear(scene.GetWorldMatrix(e), scene.ComposeWorldMatrix(e));
            // This holds for entities that were not recomputed as well: their previous matrix must
            // equal the world matrix they already had.
            ExpectMatrixNear(scene.GetPrevWorldMatrix(e), last[at], 0.0f);
            last[at] = scene.GetWorldMatrix(e);
        }
    };

    scene.SetLocalTransform(r, Placed({1, 0, 0}, 0.5f));
    update({r, a, b}); // the tree moved
    scene.SetLocalTransform(a, Placed({0, 2, 0}, 0.1f));
    update({r, a, b}); // all of the last update is stale again
    scene.SetLocalTransform(s, Placed({3, 0, 0}, 0.2f));
    update({s}); // the tree stands still and catches up
    scene.SetLocalTransform(s, Placed({3, 1, 0}, 0.4f));
    scene.SetLocalTransform(a, Placed({0, 2, 1}, 0.3f));
    // s was edited first but comes last, because its root slot is 3 while r has slot 0.
    update({r, a, b, s}); // both trees, in slot order of their roots
    scene.SetLocalTransform(r, Placed({1, 1, 0}, 0.7f));
    // Only part of the last update moves again: s was recomputed last time and now has to catch up
    // on its own.
    update({r, a, b});
    scene.SetLocalTransform(r, Placed({1, 1, 1}, 0.9f));
    // b is destroyed after its tree became stale and before the update, while its slot still
    // belongs to the last set of recomputed slots.
    scene.DestroyEntity(b);
    const EntityHandle successor = scene.CreateEntity(u8"successor");
    // The checks that follow mean something only if the slot really was reused, so the test stops
    // here if it was not.
    ASSERT_EQ(successor.index, b.index);
    update({r, a}); // the rest of the last update is stale, b's slot holds a fresh entity
    EXPECT_FALSE(scene.IsTransformUpdatedThisFrame(successor));
    ExpectMatrixNear(scene.GetPrevWorldMatrix(successor), Float4x4::Identity(), 0.0f);
    update({}); // nothing moved: everything catches up
    ExpectMatrixNear(scene.GetPrevWorldMatrix(r), scene.GetWorldMatrix(r), 0.0f);
}

TEST(SceneTransforms, KeepWorldReparentingKeepsThePlacement)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle oldParent = scene.CreateEntity(u8"old");
    const EntityHandle newParent = scene.CreateEntity(u8"new");
    const EntityHandle sibling = scene.CreateEntity(u8"sibling");
    const EntityHandle child = scene.CreateEntity(u8"child");
    // Both parents are scaled uniformly. With a rotation in between, uneven scales could require a
    // shear, which position, rotation and scale cannot express, and the placement could not be
    // kept exactly.
    scene.SetLocalTransform(oldParent, Placed({3, -1, 4}, 0.7f, {1.5f, 1.5f, 1.5f}));
    scene.SetLocalTransform(newParent, Placed({-2, 5, 1}, -1.3f, {0.5f, 0.5f, 0.5f}));
    scene.SetLocalTransform(child, Placed({1, 1, 0}, 0.25f));
    scene.SetParent(child, oldParent);
    scene.SetParent(sibling, newParent);
    scene.UpdateTransforms();
    const Float4x4 before = scene.GetWorldMatrix(child);

    // The child's world scale is 1.5 and the new parent's is 0.5, so its local scale has to become
    // 3 for the placement to hold. The first check reads the matrix while it may still be stale,
    // the second after it has been stored.
    scene.SetParent(child, newParent, true);
    ExpectMatrixNear(scene.GetWorldMatrix(child), before);
    scene.UpdateTransforms();
    ExpectMatrixNear(scene.GetWorldMatrix(child), before);

    // The sibling already hangs under newParent, so this changes only the order of the children
    // and the placement must survive that too.
    scene.MoveBefore(child, sibling, true);
    EXPECT_EQ(scene.GetFirstChild(newParent), child);
    ExpectMatrixNear(scene.GetWorldMatrix(child), before);

    // Without a parent the local transform has to carry the whole placement, so the local scale
    // goes from 3 to 1.5.
    scene.SetParent(child, {}, true);
    ExpectMatrixNear(scene.GetWorldMatrix(child), before);

    // A refused keep-world reparent leaves the local transform untouched.
    scene.SetParent(newParent, sibling);
    const Transform local = scene.GetLocalTransform(newParent);
    const uint64_t revision = scene.Revision();
    scene.SetParent(newParent, sibling, true);
    // An unchanged revision shows that the refused call did not count as an edit, which equal
    // transform values alone would not prove.
    EXPECT_EQ(scene.Revision(), revision);
    const Transform after = scene.GetLocalTransform(newParent);
    EXPECT_EQ(after.position.x, local.position.x);
    EXPECT_EQ(after.rotation.w, local.rotation.w);
    EXPECT_EQ(after.scale.y, local.scale.y);
}

TEST(SceneTransforms, UpdatingASceneWithoutEntitiesDoesNothing)
{
    Scene scene(scenetest::DefaultAllocator(), u8"empty");
    scene.UpdateTransforms();
    EXPECT_TRUE(Updated(scene).empty());
    // Neither the empty handle nor one this scene never gave out may touch any state or count as a
    // revision.
    scene.MarkDirty({});
    scene.MarkDirty({7, 1});
    EXPECT_EQ(scene.Revision(), 0u);
}

TEST(SceneTransforms, ADestroyedEntityLeavesNoStaleUpdateFlagOnItsSlotsSuccessor)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const EntityHandle e = scene.CreateEntity(u8"e");
    scene.SetLocalPosition(e, {1, 0, 0});
    scene.UpdateTransforms();
    // Destroyed before another update can clear the flag, so the slot is handed on while it still
    // counts as updated this frame, with x = 1 in its stored matrix.
    scene.DestroyEntity(e);
    const EntityHandle successor = scene.CreateEntity(u8"successor");
    EXPECT_EQ(successor.index, e.index);
    EXPECT_FALSE(scene.IsTransformUpdatedThisFrame(successor));
    ExpectMatrixNear(scene.GetWorldMatrix(successor), Float4x4::Identity(), 0.0f);
    scene.UpdateTransforms();
    ExpectMatrixNear(scene.GetPrevWorldMatrix(successor), Float4x4::Identity(), 0.0f);
}

TEST(SceneTransforms, CachedWorldEqualsTheScalarProductExactly)
{
    Scene scene(scenetest::DefaultAllocator(), u8"exact");
    EntityHandle parent = scene.CreateEntity();
    scene.SetLocalTransform(parent, Placed({1.5f, -2, 0.25f}, 0.7f, {2, 0.5f, 3}));
    std::vector<EntityHandle> chain{parent};
    for (int i = 1; i < 6; ++i)
    {
        const EntityHandle child = scene.CreateEntity();
        scene.SetLocalTransform(child, Placed({float(i) * 0.3f, 1, -float(i)}, 0.2f * float(i), {1.1f, 0.9f, 1}));
        // Parenting without the keep-world flag leaves the local transform as set above, so the
        // loop below can rebuild the product from the local transforms.
        scene.SetParent(child, chain.back());
        chain.push_back(child);
    }
    scene.UpdateTransforms();
    Float4x4 expected = Float4x4::Identity();
    for (const EntityHandle e : chain)
    {
        // The same grouping as in the scene, local times the parent's finished world matrix. Float
        // products are not associative, so another grouping could differ in the last bits and fail
        // the exact comparison.
        expected = scene.GetLocalTransform(e).ToMatrix() * expected;
        const Float4x4 world = scene.GetWorldMatrix(e);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(world.m[r][c], expected.m[r][c]);
    }
}

namespace {

// The world matrix from the per-entity records alone: local x parent's, from the root down.
Float4x4 WorldFromRecords(const Scene& scene, EntityHandle entity)
{
    std::vector<EntityHandle> chain;
    // Climbs until the parent handle is no longer valid, which collects the entity first and its
    // root last. A stale entity gives an empty chain and so the identity.
    for (EntityHandle e = entity; scene.IsValid(e); e = scene.GetParent(e))
        chain.push_back(e);
    Float4x4 world = Float4x4::Identity();
    // Walks the chain backwards. For leaf, mid and root this yields leaf x (mid x root), the
    // grouping the exact checks below rely on.
    for (auto e = chain.rbegin(); e != chain.rend(); ++e)
        world = scene.GetLocalTransform(*e).ToMatrix() * world;
    return world;
}

bool ActiveFromRecords(const Scene& scene, EntityHandle entity)
{
    // Without this check a destroyed handle would skip the loop and count as active.
    if (!scene.IsValid(entity))
        return false;
    for (EntityHandle e = entity; scene.IsValid(e); e = scene.GetParent(e))
        if (!scene.IsActive(e))
            return false;
    return true;
}

} // namespace

// The scene keeps world matrices and effective flags in per-slot arrays of their own; whatever the
// edits, they must read as the entity records say, for live handles and for stale ones.
TEST(SceneTransforms, DenseWorldAndActiveStateFollowEveryEdit)
{
    Scene scene(scenetest::DefaultAllocator(), u8"dense");
    // The fixed seed makes a failing step come back on the next run of the same build.
    std::mt19937 random(7);
    // Destroyed handles stay in this list, so every check also reads stale ones whose slot may
    // have a new owner. `live` holds just the handles that edits may pick.
    std::vector<EntityHandle> everCreated;
    std::vector<EntityHandle> live;
    // Needs a non-empty `live`, since size() - 1 would wrap around at zero. The loop guarantees
    // this by creating entities while fewer than four are alive.
    const auto pick = [&]() { return live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(random)]; };
    // `clean` means that UpdateTransforms has just run, so stored matrices must match the records
    // bit for bit. After an arbitrary edit a small tolerance is allowed.
    const auto check = [&](int step, bool clean) {
        for (const EntityHandle e : everCreated)
        {
            SCOPED_TRACE("step " + std::to_string(step) + ", slot " + std::to_string(e.index) + " generation " +
                         std::to_string(e.generation));
            EXPECT_EQ(scene.IsEffectivelyActive(e), ActiveFromRecords(scene, e));
            const Float4x4 world = scene.GetWorldMatrix(e);
            const Float4x4 expected = scene.IsValid(e) ? WorldFromRecords(scene, e) : Float4x4::Identity();
            if (clean)
            {
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(world.m[r][c], expected.m[r][c]) << "row " << r << " column " << c;
            }
            else
            {
                ExpectMatrixNear(world, expected, 1e-4f);
            }
        }
    };
    for (int step = 0; step < 600; ++step)
    {
        const int op = live.size() < 4 ? 0 : std::uniform_int_distribution<int>(0, 9)(random);
        switch (op)
        {
        case 0:
        case 1: {
            const EntityHandle e = scene.CreateEntity();
            everCreated.push_back(e);
            live.push_back(e);
            // Half the new entities keep the identity: a reused slot must not show its last owner's matrix.
            if (random() % 2)
                scene.SetLocalTransform(e, Placed({float(random() % 9) - 4, 1, float(random() % 5)},
                                                  float(random() % 7) * 0.3f, {1, 1.5f, 1}));
            break;
        }
        case 2: {
            scene.DestroyEntity(pick());
            // Asks the scene about each handle instead of removing just the picked one, so every
            // handle the destruction ended leaves the list.
            live.erase(std::remove_if(live.begin(), live.end(), [&](EntityHandle h) { return !scene.IsValid(h); }),
                       live.end());
            break;
        }
        // One parent in five is the empty handle; otherwise the two picks may be the same entity,
        // or the parent may lie below the child. Uneven scales can keep the placement from
        // surviving a keep-world move exactly, which does no harm here: the check compares with
        // the records as they are now, not with the matrix before the move.
        case 3:
        case 4:
            // Refused moves (cycles) leave everything as it was.
            scene.SetParent(pick(), random() % 5 == 0 ? EntityHandle{} : pick(), random() % 2 == 0);
            break;
        case 5:
            scene.MoveBefore(pick(), pick(), random() % 2 == 0);
            break;
        case 6:
            scene.SetLocalPosition(pick(), {float(random() % 11) * 0.5f, -1, 2});
            break;
        case 7:
        case 8:
            scene.SetActive(pick(), random() % 3 != 0);
            break;
        // Updates also fall at random points between edits, so later edits meet both freshly
        // stored and stale matrices.
        default:
            scene.UpdateTransforms();
            break;
        }
        check(step, false);
        // True at steps 9, 19 and so on up to 599, which gives 60 exact checks.
        if (step % 10 == 9)
        {
            scene.UpdateTransforms();
            check(step, true);
        }
    }
    // Slots were handed out again with new generations on the way.
    std::vector<uint32_t> slots;
    for (const EntityHandle e : everCreated)
        slots.push_back(e.index);
    std::sort(slots.begin(), slots.end());
    // In the sorted list, unique returns the end only when no slot repeats. Anything else proves
    // that at least one slot was reused, without which the stale-handle checks would have covered
    // little.
    EXPECT_NE(std::unique(slots.begin(), slots.end()), slots.end());
}
