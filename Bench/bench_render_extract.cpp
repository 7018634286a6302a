// Mesh extraction and view culling of a 100,000-entity scene (10 meshes, 10 materials, random
// transforms from a fixed seed) against the floor: a hand-written loop over flat arrays of world
// matrices and local bounds that makes the same records (world bounds, category, state key) and
// culls and sorts them the same way. The parallel case runs the extraction on a job system with one
// worker per hardware thread. The arenas and lists are warmed by a first frame, so the timed frames
// allocate nothing.
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace foundation;
namespace er = engine::render;
namespace fr = foundation::render;

constexpr uint32_t kEntities = 100000;
constexpr uint32_t kKinds = 10;

// Holds the references that keep the meshes and materials alive. World and Flat each build their
// own set, with the same bounds in the same order.
struct Kinds
{
    std::vector<core::RefPtr<geometry::StaticMesh>> meshes;
    std::vector<core::RefPtr<materials::Material>> materials;
    Kinds()
    {
        for (uint32_t i = 0; i < kKinds; ++i)
        {
            auto mesh = core::MakeRef<geometry::StaticMesh>(core::DefaultAllocator());
            // Half extents grow with the index, from 0.5 for mesh 0 to 1.4 for mesh 9, so the
            // bounds differ between kinds.
            const float h = 0.5f + 0.1f * float(i);
            mesh->bounds = core::AABB{{-h, -h, -h}, {h, h, h}};
            meshes.push_back(mesh);
            materials.push_back(materials::MaterialBuilder(u8"bench").Shader(u8"forward").Build());
        }
    }
};

// The same placements for both sides.
std::vector<core::Transform> Placements()
{
    // The generator is local and reseeded on each call, so World and Flat get identical lists.
    // Each entity takes its draws in a fixed order (x, y, z, angle, scale); adding or moving a
    // draw changes every placement after it.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> position(-200.0f, 200.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    std::vector<core::Transform> out(kEntities);
    for (core::Transform& t : out)
    {
        // Heights are squeezed to a tenth, -20 to 20, while x and z span -200 to 200.
        t.position = {position(random), position(random) * 0.1f, position(random)};
        t.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, angle(random));
        const float s = scale(random);
        t.scale = {s, s, s};
    }
    return out;
}

fr::ViewCamera BenchCamera()
{
    fr::ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({0.0f, 5.0f, 0.0f}, {0.0f, 5.0f, -1.0f}, {0.0f, 1.0f, 0.0f});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0471976f, 16.0f / 9.0f, 0.1f, 500.0f);
    camera.position = {0.0f, 5.0f, 0.0f};
    // Repeats the far distance given to the projection above. The flat loop derives its depth
    // scale from this field, so the two values must change together.
    camera.far = 500.0f;
    return camera;
}

struct World
{
    Kinds kinds;
    scene::Scene scene{core::DefaultAllocator(), u8"bench"};
    fr::ExtractedScene extracted{core::DefaultAllocator()};
    fr::RenderContext context{core::DefaultAllocator()};
    fr::RenderView view;
    core::Array<fr::DrawItem> scratch{core::DefaultAllocator()};

    World()
    {
        er::AddRenderSceneManagers(scene);
        auto* meshes = scene.GetSystem<er::MeshComponentManager>();
        const std::vector<core::Transform> placements = Placements();
        scene.ReserveEntities(kEntities);
        for (uint32_t i = 0; i < kEntities; ++i)
        {
            const scene::EntityHandle e = scene.CreateEntity();
            scene.SetLocalTransform(e, placements[i]);
            er::MeshComponent* c = meshes->Add(e);
            c->mesh.SetDirect(kinds.meshes[i % kKinds]);
            // Mesh and material indices advance at different rates, so each run of 100 entities
            // covers all 100 pairs: entity 37 gets mesh 7 and material 3.
            c->SetMaterial(kinds.materials[(i / kKinds) % kKinds]);
        }
        // Done once here because Frame never moves anything; the timed work therefore holds no
        // transform update.
        scene.UpdateTransforms();
    }

    uint64_t Frame()
    {
        // Asked anew each frame, because the same World can run under job systems of different
        // sizes. Without a global job system one slot is enough.
        context.BeginFrame(core::HasGlobalJobSystem() ? core::GlobalJobs()->SlotCount() : 1);
        er::ExtractSceneInto(scene, extracted, context);
        // The view is bound to the extracted scene by pointer, so extraction has to fill it before
        // the draw list is built from it.
        view.Bind(&extracted, BenchCamera(), fr::ViewSettings{}, nullptr, rhi::TextureFormat::BGRA8Unorm, 1920,
                  1080);
        view.BuildDrawList(scratch, true);
        return view.DrawList().Size();
    }
};

// The floor's input: what a flat engine would keep per drawable.
struct Flat
{
    // Owns what the raw pointers in mesh and material refer to, so it must live as long as they
    // are used.
    Kinds kinds;
    std::vector<core::Float4x4> world;
    std::vector<core::AABB> local;
    std::vector<const geometry::StaticMesh*> mesh;
    std::vector<const materials::Material*> material;
    std::vector<fr::MeshRenderData> records;
    core::Array<fr::DrawItem> drawList{core::DefaultAllocator()};
    core::Array<fr::DrawItem> scratch{core::DefaultAllocator()};

    Flat()
    {
        const std::vector<core::Transform> placements = Placements();
        for (uint32_t i = 0; i < kEntities; ++i)
        {
            world.push_back(placements[i].ToMatrix());
            mesh.push_back(kinds.meshes[i % kKinds].Get());
            local.push_back(mesh.back()->bounds);
            material.push_back(kinds.materials[(i / kKinds) % kKinds].Get());
        }
        // Sized once and never resized in Frame, since the draw items hold pointers into this
        // array. The draw list gets room for the case where nothing is culled.
        records.resize(kEntities);
        drawList.Reserve(kEntities);
    }

    uint64_t Frame()
    {
        const fr::ViewCamera camera = BenchCamera();
        core::BoundingFrustum frustum;
        frustum.SetMatrix(camera.ViewProjection());
        const core::Plane* planes = frustum.Planes();
        const float scale = fr::DepthScale(camera.far);
        drawList.Clear();
        for (uint32_t i = 0; i < kEntities; ++i)
        {
            // The record is filled completely before the frustum test, so culled entities pay for
            // their bounds, category and key as well.
            fr::MeshRenderData& r = records[i];
            r.world = world[i];
            r.mesh = mesh[i];
            r.material = material[i];
            r.boundsCenter = er::TransformPoint(r.world, local[i].Center());
            r.boundsRadius = er::WorldBoundsRadius(local[i], r.world);
            r.category = er::CategoryForMaterial(r.material);
            r.stateKey = er::StateKey(r.mesh, r.material);
            // A sphere is dropped once it lies wholly beyond one plane: at radius 2, a signed
            // distance of 3 rejects it and a distance of 1 keeps it. The loop stops at the first
            // rejecting plane.
            bool outside = false;
            for (int p = 0; p < 6 && !outside; ++p)
                outside = planes[p].SignedDistance(r.boundsCenter) > r.boundsRadius;
            if (outside)
                continue;
            const uint32_t depth = fr::DepthCode(camera.view, r.boundsCenter, scale, fr::SortMode::FrontToBack);
            drawList.PushBack(fr::DrawItem{fr::SortKey(r, fr::SortMode::FrontToBack, depth), &r});
        }
        fr::RadixSortDrawItems(drawList, scratch);
        return drawList.Size();
    }
};

void ExtractCull100k(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the 100,000-entity setup to one build. The frame below runs untimed on every
    // call.
    static auto world = std::make_unique<World>();
    world->Frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(world->Frame());
    // Should be read next to the same counter in the flat case: equal placements and camera make
    // the two counts comparable.
    state.counters["drawn"] = double(world->view.DrawList().Size());
}

void ExtractCull100kParallel(benchmark::State& state)
{
    // 0: the job system's own default, from the processors the process may use.
    core::InitGlobalJobSystem(uint32_t(state.range(0)));
    const uint32_t workers = core::GlobalJobs()->WorkerCount();
    {
        // One World serves both registered arguments and outlives each run's job system, so its
        // frames meet a new system on every call.
        static auto world = std::make_unique<World>();
        world->Frame();
        world->Frame();
        for (auto _ : state)
            benchmark::DoNotOptimize(world->Frame());
        state.counters["workers"] = double(workers);
    }
    // Ends the system started above, so the next call can start one with another worker count and
    // serial cases run after this find none.
    core::ShutdownGlobalJobSystem();
}

void FlatExtractCull100k(benchmark::State& state)
{
    static auto flat = std::make_unique<Flat>();
    flat->Frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(flat->Frame());
    state.counters["drawn"] = double(flat->drawList.Size());
}

} // namespace

BENCHMARK(ExtractCull100k)->Name("Extract/Cull100k")->Unit(benchmark::kMillisecond);
// Wall time is what counts here, since the default CPU time covers the main thread and would miss
// work done on the workers.
BENCHMARK(ExtractCull100kParallel)->Name("Extract/Cull100kParallel")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlatExtractCull100k)->Name("Flat/ExtractCull100k")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
