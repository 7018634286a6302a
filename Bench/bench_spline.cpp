// Path following: the manager's OnUpdate for 1000 followers on 10 closed 8-point splines, aligned to
// the tangent, against a hand-written loop in the same executable that does the same bisection,
// evaluation, tangent, rotation and transform writes through the scene. Both report a checksum of
// the follower positions after the measured updates (which must be equal) and the allocations per
// update (the goal is none).
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace es = engine::spline;
using core::Float3;

// Riders are dealt out by i % kSplines, which puts 100 on each spline.
constexpr int kSplines = 10;
constexpr int kPoints = 8;
constexpr int kFollowers = 1000;
constexpr float kDt = 1.0f / 60.0f;

// A scene filled from constants alone, so each new Course starts in the same state. Measure
// depends on this to compare checksums between the two implementations.
struct Course
{
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"course");
    fs::EntityHandle splines[kSplines];
    fs::EntityHandle riders[kFollowers];

    Course()
    {
        // Has to come first: the two GetSystem results below are dereferenced without a null test.
        es::AddSplineSceneManagers(*scene);
        auto& splineStore = *scene->GetSystem<es::SplineComponentManager>();
        auto& riderStore = *scene->GetSystem<es::PathFollowComponentManager>();
        for (int s = 0; s < kSplines; ++s)
        {
            splines[s] = scene->CreateEntity(u8"loop");
            core::Transform at;
            // Splines stand 20 apart along x, while their points lie at most 7 from the centre.
            // The offset also gives the world matrix a translation that the followers must apply.
            at.position = {float(s) * 20.0f, 0.0f, 0.0f};
            scene->SetLocalTransform(splines[s], at);
            es::SplineComponent& spline = *splineStore.Add(splines[s]);
            for (int p = 0; p < kPoints; ++p)
            {
                // Points go round a circle with the radius cycling through 5, 6 and 7 and the
                // height alternating between 0 and 1. For p = 2 the angle is a quarter turn and
                // the radius 7, so the point is about (0, 0, 7).
                const float a = 6.2831853f * float(p) / kPoints;
                foundation::spline::SplinePoint point{};
                point.position = {(5.0f + float(p % 3)) * std::cos(a), float(p % 2), (5.0f + float(p % 3)) * std::sin(a)};
                spline.points.PushBack(point);
            }
            // The order matters: closing joins the last point to the first, the handles then shape
            // the curve, and the arc length is measured on the finished shape.
            spline.closed = true;
            spline.UpdateAutoHandles();
            spline.RebuildArcLength();
        }
        for (int i = 0; i < kFollowers; ++i)
        {
            riders[i] = scene->CreateEntity(u8"rider");
            es::PathFollowComponent& f = *riderStore.Add(riders[i]);
            // The rider stores the spline's entity id and not its handle, which is why FlatUpdate
            // looks the entity up for each follower.
            f.spline = fs::EntityRef(scene->GetEntityId(splines[i % kSplines]));
            // Speeds run from 1.0 to 2.5 in steps of 0.25. Distances reach 999 * 0.37 = 369.63,
            // well past one lap, so the first update wraps many of them.
            f.speed = 1.0f + float(i % 7) * 0.25f;
            f.distance = float(i) * 0.37f;
        }
        scene->InitializePendingComponents();
        scene->Start();
    }

    // The unequal weights make swapped axes show up: (1, 2, 3) gives 1 + 6 + 21 = 28, but (3, 2,
    // 1) gives 16.
    double Checksum() const
    {
        double sum = 0.0;
        for (fs::EntityHandle rider : riders)
        {
            const Float3 p = scene->GetLocalTransform(rider).position;
            sum += double(p.x) + 3.0 * double(p.y) + 7.0 * double(p.z);
        }
        return sum;
    }
};

// What the manager does per follower, written out once in a plain loop over the same store.
void FlatUpdate(fs::Scene& scene, float dt)
{
    auto& splineStore = *scene.GetSystem<es::SplineComponentManager>();
    auto& riderStore = *scene.GetSystem<es::PathFollowComponentManager>();
    // Components and owners are parallel: index i means the same follower in both. The spans stay
    // usable because the loop adds and removes no components.
    const core::Span<es::PathFollowComponent> followers = riderStore.Components();
    const core::Span<const fs::EntityHandle> owners = riderStore.OwnerHandles();
    for (size_t i = 0; i < followers.Size(); ++i)
    {
        es::PathFollowComponent& f = followers[i];
        if (!f.playing || f.spline.IsNil() || !scene.IsEffectivelyActive(owners[i]))
            continue;
        const fs::EntityHandle splineEntity = scene.FindEntity(f.spline.Id());
        const es::SplineComponent* spline = splineStore.Get(splineEntity);
        // Written as a negated comparison so that a NaN length is skipped along with zero. The
        // division by `length` below relies on it.
        if (!spline || !(spline->Length() > 0.0f))
            continue;
        const float length = spline->Length();
        float d = f.distance + f.speed * dt;
        if (!std::isfinite(d))
            d = 0.0f;
        // Wraps into one lap in both directions. With length 40, 95 becomes 95 - 2 * 40 = 15, and
        // -5 becomes -5 + 40 = 35.
        d -= std::floor(d / length) * length;
        // A tiny negative distance plus `length` can round to `length` itself, so this keeps d
        // strictly below it.
        if (d >= length)
            d = 0.0f;
        f.distance = d;
        const float t = spline->DistanceToT(d);
        // Vectors are rows here, with the translation in m[3]. The position adds that row; the
        // tangent further down leaves it out, because a direction does not move with the spline.
        const core::Float4x4 w = scene.GetWorldMatrix(splineEntity);
        const Float3 p = spline->Evaluate(t);
        // Starting from the current transform keeps the scale, and also the rotation when the
        // tangent is too short to give a direction.
        core::Transform local = scene.GetLocalTransform(owners[i]);
        local.position = {p.x * w.m[0][0] + p.y * w.m[1][0] + p.z * w.m[2][0] + w.m[3][0],
                          p.x * w.m[0][1] + p.y * w.m[1][1] + p.z * w.m[2][1] + w.m[3][1],
                          p.x * w.m[0][2] + p.y * w.m[1][2] + p.z * w.m[2][2] + w.m[3][2]};
        const Float3 g = spline->Tangent(t);
        Float3 v{g.x * w.m[0][0] + g.y * w.m[1][0] + g.z * w.m[2][0], g.x * w.m[0][1] + g.y * w.m[1][1] + g.z * w.m[2][1],
                 g.x * w.m[0][2] + g.y * w.m[1][2] + g.z * w.m[2][2]};
        const float squared = core::LengthSquared(v);
        // Leaves v either at unit length or zero, so the 0.5 test below cleanly separates the two
        // cases.
        v = squared > 1e-12f ? v * (1.0f / std::sqrt(squared)) : Float3{};
        if (core::LengthSquared(v) > 0.5f)
        {
            // Aims the rider's -Z axis along the tangent: v = (0, 0, -1) gives no turn, and v =
            // (1, 0, 0) gives a yaw of minus a quarter turn. Only yaw and pitch are set, so the
            // path never rolls the rider.
            const float yaw = std::atan2(-v.x, -v.z);
            const float pitch = std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z));
            local.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, yaw) *
                             core::Quaternion::FromAxisAngle({1.0f, 0.0f, 0.0f}, pitch);
        }
        // The result is in world space and equals the local transform only without a parent. A
        // parented rider would still have its distance advanced.
        if (scene.IsValid(scene.GetParent(owners[i])))
            continue; // none in this course
        scene.SetLocalTransform(owners[i], local);
    }
}

template <typename Step>
void Measure(benchmark::State& state, Step step)
{
    Course course;
    es::PathFollowComponentManager& manager = *course.scene->GetSystem<es::PathFollowComponentManager>();
    // One warm-up update, so lazily grown scene tables are in place before counting.
    step(*course.scene, manager);
    course.scene->UpdateTransforms();
    uint64_t updates = 0;
    // The difference taken after the loop also spans the UpdateTransforms calls, since pausing the
    // timer does not pause this counter.
    const uint64_t before = bench::g_news.load();
    for (auto _ : state)
    {
        step(*course.scene, manager);
        // What the scene's transform update does with the written transforms is not measured.
        state.PauseTiming();
        // Runs after every step, so the next one starts from a scene whose transforms are up to
        // date.
        course.scene->UpdateTransforms();
        state.ResumeTiming();
        ++updates;
    }
    const uint64_t allocations = bench::g_news.load() - before;
    state.counters["allocs_per_update"] = updates ? double(allocations) / double(updates) : 0.0;
    // The same number of updates on both sides gives the same checksum: run a fixed count afresh.
    Course check;
    es::PathFollowComponentManager& checkManager = *check.scene->GetSystem<es::PathFollowComponentManager>();
    // The library picks the number of timed iterations, so the timed course cannot supply a
    // comparable checksum. 120 steps of 1/60 s are 2 seconds, in which the fastest rider covers 5
    // units.
    for (int i = 0; i < 120; ++i)
    {
        step(*check.scene, checkManager);
        check.scene->UpdateTransforms();
    }
    state.counters["checksum"] = check.Checksum();
    // Counts followers, 1000 per update, so the rate reads as followers per second.
    state.SetItemsProcessed(int64_t(updates) * kFollowers);
}

void PathFollowFollowers1000(benchmark::State& state)
{
    Measure(state, [](fs::Scene&, es::PathFollowComponentManager& manager) {
        manager.OnUpdate(fs::ScenePhase::Gameplay, kDt);
    });
}

void FlatFollowers1000(benchmark::State& state)
{
    Measure(state, [](fs::Scene& scene, es::PathFollowComponentManager&) { FlatUpdate(scene, kDt); });
}

} // namespace

BENCHMARK(PathFollowFollowers1000)->Name("PathFollow/Followers1000");
BENCHMARK(FlatFollowers1000)->Name("Flat/Followers1000");

BENCHMARK_MAIN();
