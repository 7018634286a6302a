// Linking a loader's batch of parent links at once gives exactly what SetParent, link by link,
// gives: the same parents, sibling and root order, active flags and revision.
#include "SceneTestSupport.h"

#include "Foundation/Core/Random.h"

#include <vector>

using foundation::scene::EntityHandle;
using foundation::scene::Scene;

namespace {

// Everything a link can change, in a comparable form: per slot, the parent's and the first
// child's and next sibling's slot (or -1), the effective flag; then the root list.
std::vector<int64_t> Shape(Scene& scene, const std::vector<EntityHandle>& entities)
{
    const auto slot = [&scene](EntityHandle e) { return scene.IsValid(e) ? int64_t(e.index) : int64_t(-1); };
    std::vector<int64_t> shape;
    for (EntityHandle e : entities)
    {
        shape.push_back(slot(scene.GetParent(e)));
        shape.push_back(slot(scene.GetFirstChild(e)));
        shape.push_back(slot(scene.GetNextSibling(e)));
        shape.push_back(scene.IsEffectivelyActive(e) ? 1 : 0);
    }
    for (EntityHandle root = scene.GetFirstRoot(); scene.IsValid(root); root = scene.GetNextSibling(root))
        shape.push_back(slot(root));
    shape.push_back(int64_t(scene.Revision()));
    return shape;
}

} // namespace

TEST(SceneHierarchy, LinkedBatchMatchesSetParentLinkByLink)
{
    constexpr uint32_t kEntities = 24;
    for (uint64_t seed = 1; seed <= 200; ++seed)
    {
        SCOPED_TRACE(seed);
        Scene batch(scenetest::DefaultAllocator(), u8"batch");
        Scene single(scenetest::DefaultAllocator(), u8"single");
        foundation::core::Random random(seed, 7);
        std::vector<EntityHandle> entities;
        for (uint32_t i = 0; i < kEntities; ++i)
        {
            entities.push_back(batch.CreateEntity());
            single.CreateEntity();
        }
        const EntityHandle stale = batch.CreateEntity();
        batch.DestroyEntity(stale);
        single.DestroyEntity(single.CreateEntity());
        // Some trees already there, some entities inactive.
        for (uint32_t i = 0; i < kEntities / 3; ++i)
        {
            const EntityHandle child = entities[random.NextU32() % kEntities];
            const EntityHandle parent = entities[random.NextU32() % kEntities];
            batch.SetParent(child, parent);
            single.SetParent(child, parent);
        }
        for (uint32_t i = 0; i < kEntities / 4; ++i)
        {
            const EntityHandle e = entities[random.NextU32() % kEntities];
            batch.SetActive(e, false);
            single.SetActive(e, false);
        }
        // Links as a hostile stream may ask for them: any child (roots or not, some twice), any
        // parent (itself, its descendants, none, a stale handle).
        std::vector<Scene::ParentLink> links;
        for (uint32_t i = 0; i < kEntities; ++i)
        {
            const uint32_t pick = random.NextU32() % (kEntities + 2);
            const EntityHandle parent = pick < kEntities ? entities[pick] : pick == kEntities ? EntityHandle() : stale;
            links.push_back(Scene::ParentLink{entities[random.NextU32() % kEntities], parent});
        }
        batch.LinkLoadedEntities(foundation::core::Span<const Scene::ParentLink>(links.data(), links.size()));
        for (const Scene::ParentLink& link : links)
        {
            if (single.IsValid(link.child) && !single.IsValid(single.GetParent(link.child)))
                single.SetParent(link.child, link.parent);
        }
        ASSERT_EQ(Shape(batch, entities), Shape(single, entities));
    }
}
