// Scene extraction, render-texture cameras and light extraction over scenes built in the test:
// which components become records and with what, serial against parallel mesh extraction, the
// instanced-mesh cache, the camera rules, and the sun and local shadow choices.
#include "Engine/Render/Camera.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fr = foundation::render;
namespace rhi = foundation::rhi;
namespace mat = foundation::materials;

namespace {

// One scene together with what extraction writes to. Tests add components through Manager, place
// entities with At, and then run an extraction function into the extracted scene. Scene extraction
// also takes the context, on which BeginFrame is called first.
struct ExtractWorld
{
    ExtractWorld() { render::AddRenderSceneManagers(scene); }
    template <typename M>
    M& Manager()
    {
        return *scene.GetSystem<M>();
    }
    // World transforms are updated at once, because extraction reads the world matrix and would
    // otherwise see the entity where it was before the move.
    fs::EntityHandle At(core::Float3 position)
    {
        const fs::EntityHandle e = scene.CreateEntity();
        scene.SetLocalPosition(e, position);
        scene.UpdateTransforms();
        return e;
    }
    fs::Scene scene{core::DefaultAllocator(), u8"extract"};
    fr::ExtractedScene extracted{core::DefaultAllocator()};
    fr::RenderContext context{core::DefaultAllocator()};
};

// Has bounds but no geometry: extraction needs the mesh's address and its box, not its buffers.
// The box reaches 1 in every direction from its centre, so its bounding radius is the square root
// of 3.
core::RefPtr<render::StaticMesh> UnitCube()
{
    core::RefPtr<render::StaticMesh> mesh = core::MakeRef<render::StaticMesh>(core::DefaultAllocator());
    mesh->bounds = core::AABB{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    return mesh;
}

core::RefPtr<render::Material> WithBlend(mat::BlendMode mode)
{
    return mat::MaterialBuilder(u8"m").Shader(u8"forward").Blend(mode).Build();
}

// The cast is unchecked, so use this only on scenes whose items are all mesh records.
const fr::MeshRenderData& MeshAt(const fr::ExtractedScene& scene, uint64_t i)
{
    return static_cast<const fr::MeshRenderData&>(*scene.Items()[i]);
}

} // namespace

TEST(RenderExtract, MeshRecordsTakeCategoryFadeAndSlotsFromTheirComponent)
{
    ExtractWorld world;
    auto& meshes = world.Manager<render::MeshComponentManager>();
    const core::RefPtr<render::StaticMesh> cube = UnitCube();
    const core::RefPtr<render::Material> opaque = WithBlend(mat::BlendMode::Opaque);
    const core::RefPtr<render::Material> masked = WithBlend(mat::BlendMode::Masked);

    // No resolvable mesh: no record, materials or not.
    meshes.Add(world.At({}))->SetMaterial(opaque);
    // The argument is the number of slots the context prepares for parallel work; one is enough
    // for these few components.
    world.context.BeginFrame(1);
    render::ExtractSceneInto(world.scene, world.extracted, world.context);
    EXPECT_EQ(world.extracted.Size(), 0u);

    struct Case
    {
        // Fade, material and slot count go into the component; the last two values are what its
        // record must show.
        float fade;
        core::RefPtr<render::Material> material;
        uint32_t slots;
        float expectedFade;
        uint16_t expectedCategory;
    };
    // Fade is clamped to 0..1 and anything above 0 moves an opaque mesh to the masked category:
    // 1.5 becomes 1 and masked, -1 becomes 0 and stays opaque. With no fade the material decides,
    // and no material counts as opaque.
    const std::vector<Case> cases = {
        {0.5f, opaque, 1, 0.5f, fr::category::kMasked},
        {1.5f, opaque, 1, 1.0f, fr::category::kMasked},
        {-1.0f, opaque, 1, 0.0f, fr::category::kOpaque},
        {0.0f, masked, 3, 0.0f, fr::category::kMasked},
        {0.0f, nullptr, 0, 0.0f, fr::category::kOpaque},
    };
    for (const Case& c : cases)
    {
        const fs::EntityHandle e = world.At({2.0f, 0.0f, 0.0f});
        render::MeshComponent* component = meshes.Add(e);
        component->mesh.SetDirect(cube);
        component->fade = c.fade;
        core::Array<core::RefPtr<render::Material>> list(core::DefaultAllocator());
        // With zero slots the list stays empty, which replaces the component's materials by none.
        for (uint32_t s = 0; s < c.slots; ++s)
            list.PushBack(c.material);
        component->SetMaterials(list);
        component->color = core::Color(0.5f, 1.0f, 0.0f, 0.25f);
    }
    world.context.BeginFrame(1);
    render::ExtractSceneInto(world.scene, world.extracted, world.context);
    // The component without a mesh is still in the scene and still gives nothing, so the records
    // number exactly five and record i belongs to case i.
    ASSERT_EQ(world.extracted.Size(), cases.size());
    for (uint64_t i = 0; i < cases.size(); ++i)
    {
        const fr::MeshRenderData& record = MeshAt(world.extracted, i);
        const Case& c = cases[i];
        EXPECT_FLOAT_EQ(record.fade, c.expectedFade) << i;
        EXPECT_EQ(record.category, c.expectedCategory) << i;
        EXPECT_EQ(record.material, c.slots ? c.material.Get() : nullptr) << i;
        // One material travels in the record itself. The separate array and its count are filled
        // from two slots on, so a count of 0 means "use material" and not "nothing to draw with".
        EXPECT_EQ(record.materialCount, c.slots >= 2 ? c.slots : 0u) << i;
        EXPECT_EQ(record.materials == nullptr, c.slots < 2) << i;
        EXPECT_EQ(record.mesh, cube.Get());
        EXPECT_FLOAT_EQ(record.boundsCenter.x, 2.0f);
        // The entity is not scaled, so the radius is the cube's own, about 1.732.
        EXPECT_NEAR(record.boundsRadius, std::sqrt(3.0f), 1e-5f);
        EXPECT_NEAR(record.color.x, 0.214f, 1e-3f); // sRGB 0.5 made linear
        // Alpha is coverage and not light, so it is copied without the sRGB conversion.
        EXPECT_FLOAT_EQ(record.color.w, 0.25f);
        EXPECT_EQ(record.stateKey, render::StateKey(cube.Get(), record.material));
    }
}

TEST(RenderExtract, StateKeyBoundsAndEntityRulesOnFixedValues)
{
    const auto* mesh = reinterpret_cast<const void*>(uintptr_t(0x12345670));
    const auto* material = reinterpret_cast<const void*>(uintptr_t(0xABCDEF00));
    // Both addresses are shifted right by 4 bits, then combined as mesh x 435 + material and cut
    // to 24 bits. Here 19088743 x 435 + 180150000 = 8483753205, which leaves 11259125.
    EXPECT_EQ(render::StateKey(mesh, material), uint32_t(((0x1234567ull * 435u) + 0xABCDEF0ull) % (1u << 24)));
    EXPECT_EQ(render::StateKey(nullptr, nullptr), 0u);
    // Only the low 32 bits of an address count.
    const auto* high = reinterpret_cast<const void*>(uintptr_t(0x7F0012345670ull));
    EXPECT_EQ(render::StateKey(high, material), render::StateKey(mesh, material));

    // The matrix starts as the identity, so its rows have lengths 2, 3 and 1 after the two
    // changes.
    core::Float4x4 world;
    world.m[1][1] = 3.0f; // the longest row wins
    world.m[0][0] = 2.0f;
    // The box's half diagonal is 1, along X. It is scaled by the longest row, 3, though X itself
    // is scaled by 2: the radius may be too large but does not cut anything off.
    EXPECT_FLOAT_EQ(render::WorldBoundsRadius(core::AABB{{0, 0, 0}, {2, 0, 0}}, world), 3.0f);
    // The handle's first number goes to the low 32 bits and its second to the high 32, so handles
    // that differ in either one get different keys.
    EXPECT_EQ(render::PackEntity(fs::EntityHandle{7, 9}), (9ull << 32) | 7ull);
    EXPECT_EQ(render::CategoryForMaterial(nullptr), fr::category::kOpaque);
    EXPECT_EQ(render::CategoryForMaterial(WithBlend(mat::BlendMode::Masked).Get()), fr::category::kMasked);
    EXPECT_EQ(render::CategoryForMaterial(WithBlend(static_cast<mat::BlendMode>(3)).Get()),
              fr::category::kTransparent);
}

TEST(RenderExtract, ParallelExtractionGivesTheSerialRecordSet)
{
    // The job system is global. It is started here only if nobody has done so, and only then shut
    // down at the end, so other tests in the same process keep theirs.
    const bool hadJobs = core::HasGlobalJobSystem();
    if (!hadJobs)
        core::InitGlobalJobSystem(2);
    const core::RefPtr<render::StaticMesh> cube = UnitCube();
    // Builds a fresh world for each count and returns the drawn X positions, which identify the
    // components because component i stands at x = i.
    auto extract = [&](uint32_t count) {
        ExtractWorld world;
        auto& meshes = world.Manager<render::MeshComponentManager>();
        for (uint32_t i = 0; i < count; ++i)
        {
            render::MeshComponent* c = meshes.Add(world.At({float(i), 0.0f, 0.0f}));
            // Every seventh has nothing to draw.
            if (i % 7 != 2)
                c->mesh.SetDirect(cube);
        }
        // Parallel work needs a slot for each thread that may take part, so the count comes from
        // the job system and not from the number of components.
        world.context.BeginFrame(core::GlobalJobs()->SlotCount());
        render::ExtractSceneInto(world.scene, world.extracted, world.context);
        std::vector<float> xs;
        for (uint64_t i = 0; i < world.extracted.Size(); ++i)
            xs.push_back(MeshAt(world.extracted, i).boundsCenter.x);
        // Jobs may finish in any order, so the records are compared as a set; sorting gives both
        // runs the same order.
        std::sort(xs.begin(), xs.end());
        return xs;
    };
    // Indices 2, 9, ... 254 have no mesh, which is 37 of the 255, so 218 records are expected from
    // the first run and 219 from the second.
    const std::vector<float> serial = extract(255);
    std::vector<float> parallel = extract(256);
    ASSERT_EQ(parallel.size(), serial.size() + 1); // the 256th (x 255) draws
    EXPECT_FLOAT_EQ(parallel.back(), 255.0f);
    // Takes off the one extra record, after which the two runs must agree exactly.
    parallel.pop_back();
    EXPECT_EQ(parallel, serial);
    if (!hadJobs)
        core::ShutdownGlobalJobSystem();
}

TEST(RenderExtract, InstancedMeshesRebuildTheirCacheOnlyWhenMoved)
{
    ExtractWorld world;
    const core::RefPtr<render::StaticMesh> cube = UnitCube();
    const fs::EntityHandle e = world.At({1.0f, 0.0f, 0.0f});
    render::InstancedMeshComponent* c = world.Manager<render::InstancedMeshComponentManager>().Add(e);
    c->mesh.SetDirect(cube);
    core::Float4x4 second;
    second.m[3][0] = 4.0f;
    c->Add(second); // two instances
    // Tints are passed on only when there are enough for the instances. With one for two, the
    // record carries no colours, so nothing can read past the end of the array.
    c->tints.PushBack(core::Color(1, 0, 0, 1)); // one tint: too few
    auto run = [&] {
        // Extraction appends, so the scene is emptied before each run. A record from an earlier
        // run must not be used after this; callers take the new pointer instead.
        world.extracted.Reset();
        render::ExtractInstancedMeshesInto(world.scene, world.extracted);
        EXPECT_EQ(world.extracted.Size(), 1u);
        return static_cast<const fr::MultiMeshRenderData*>(world.extracted.Items()[0]);
    };
    const fr::MultiMeshRenderData* record = run();
    EXPECT_EQ(record->isMultiMesh, 1u);
    EXPECT_EQ(record->instanceCount, 2u);
    EXPECT_EQ(record->colors, nullptr);
    EXPECT_EQ(record->setKey, render::PackEntity(e));
    // The instance's own 4 plus the entity's 1.
    EXPECT_FLOAT_EQ(record->instances[1].m[3][0], 5.0f); // local instance x entity world
    EXPECT_EQ(c->buildSerial, 1u);
    // The box spans centres 1 and 5, each grown by the cube's radius.
    EXPECT_FLOAT_EQ(record->boundsCenter.x, 3.0f);

    // The build serial counts cache rebuilds, so it is the means of telling whether the second
    // extraction reused the matrices.
    run();
    EXPECT_EQ(c->buildSerial, 1u); // unchanged world and instances: the cache stays
    world.scene.SetLocalPosition(e, {2.0f, 0.0f, 0.0f});
    // Moving the entity leaves the component's own revision unchanged. The rebuild has to come
    // from comparing the world matrix, which is new only after this update.
    world.scene.UpdateTransforms();
    record = run();
    EXPECT_EQ(c->buildSerial, 2u);
    // The record passes on the build serial, so a consumer can see that the matrices changed even
    // though no instance was edited.
    EXPECT_EQ(record->instancesRevision, 2u);
    EXPECT_FLOAT_EQ(record->instances[0].m[3][0], 2.0f);
    run();
    EXPECT_EQ(c->buildSerial, 2u);
}

TEST(RenderExtract, SpritesDecalsAndProbes)
{
    ExtractWorld world;
    // A made-up address that serves as a recognisable value. Extraction copies and compares it but
    // does not look behind it.
    auto* view = reinterpret_cast<rhi::TextureView*>(uintptr_t(0x1000));
    // A canvas sprite turned by its entity: the world X and Y axes, unit length.
    const fs::EntityHandle canvas = world.scene.CreateEntity();
    core::Transform turned;
    // The scale of 2 and 3 would show up as axis lengths of 2 and 3 if the axes were taken from
    // the matrix unnormalised.
    turned.scale = {2.0f, 3.0f, 1.0f};
    world.scene.SetLocalTransform(canvas, turned);
    world.scene.UpdateTransforms();
    auto& sprites = world.Manager<render::SpriteComponentManager>();
    render::SpriteComponent* ui = sprites.Add(canvas);
    ui->overrideView = view;
    ui->orientation = static_cast<render::SpriteOrientation>(3);
    ui->worldUi = true;
    render::SpriteComponent* aligned = sprites.Add(world.At({0, 1, 0}));
    aligned->overrideView = view;
    aligned->orientation = render::SpriteOrientation::WorldAligned;
    aligned->size = {3.0f, 4.0f};
    sprites.Add(world.At({})); // no texture: nothing
    // The 5 is the renderer id, copied into each sprite record.
    render::ExtractSpritesInto(world.scene, world.extracted, 5);
    ASSERT_EQ(world.extracted.Size(), 2u);
    const auto& first = static_cast<const fr::SpriteRenderData&>(*world.extracted.Items()[0]);
    const auto& second = static_cast<const fr::SpriteRenderData&>(*world.extracted.Items()[1]);
    // worldUi takes the sprite out of the transparent category, where the other sprite ends up.
    EXPECT_EQ(first.category, fr::category::kWorldUi);
    EXPECT_EQ(first.rendererId, 5u);
    EXPECT_FLOAT_EQ(first.rightAxis.x, 1.0f);
    EXPECT_FLOAT_EQ(first.upAxis.y, 1.0f);
    EXPECT_EQ(second.category, fr::category::kTransparent);
    EXPECT_FLOAT_EQ(second.rightAxis.x, 1.0f);
    EXPECT_FLOAT_EQ(second.upAxis.y, 1.0f);
    // Half the diagonal of a 3 x 4 sprite: the square root of 1.5 squared plus 2 squared is 2.5.
    EXPECT_FLOAT_EQ(second.boundsRadius, 2.5f);
    EXPECT_FLOAT_EQ(second.boundsCenter.y, 1.0f);
    EXPECT_EQ(second.texture, view);

    auto& decals = world.Manager<render::DecalComponentManager>();
    decals.Add(world.At({}));                                   // no texture: nothing
    render::DecalComponent* decal = decals.Add(world.At({0, 0, 7}));
    decal->overrideView = view;
    decal->size = {2.0f, 3.0f, 4.0f};
    render::ExtractDecalsInto(world.scene, world.extracted);
    // Decals have a list of their own and do not appear among the items. The box matrix holds the
    // size on its diagonal and the entity's position in the fourth row.
    ASSERT_EQ(world.extracted.Decals().Size(), 1u);
    EXPECT_FLOAT_EQ(world.extracted.Decals()[0].box.m[2][2], 4.0f);
    EXPECT_FLOAT_EQ(world.extracted.Decals()[0].box.m[3][2], 7.0f);

    auto& probes = world.Manager<render::ReflectionProbeComponentManager>();
    std::vector<fs::EntityHandle> owners;
    // Seventeen probes, one more than a scene takes, with priority equal to storage order.
    for (int i = 0; i < 17; ++i)
    {
        owners.push_back(world.At({float(i), 0, 0}));
        probes.Add(owners.back())->priority = uint32_t(i);
    }
    render::ExtractReflectionProbesInto(world.scene, world.extracted);
    ASSERT_EQ(world.extracted.ReflectionProbes().Size(), 16u);
    // The first sixteen in storage order are kept. The probe left out is the last, although its
    // priority of 16 is the highest: extraction does not sort by priority.
    EXPECT_EQ(world.extracted.ReflectionProbes()[15].priority, 15u);
    EXPECT_EQ(world.extracted.ReflectionProbes()[3].entity, render::PackEntity(owners[3]));
}

TEST(RenderExtract, EnvironmentGivesAmbientShadowSettingsAndSky)
{
    ExtractWorld world;
    render::EnvironmentSettings& e = world.scene.GetSystem<render::EnvironmentSystem>()->Environment();
    e.ambientColor = core::Color(0.5f, 0.0f, 1.0f, 1.0f);
    e.ambientIntensity = 2.0f;
    e.shadowDistance = 55.0f;
    e.turbidity = 7.0f;
    render::ExtractEnvironmentInto(world.scene, world.extracted);
    // sRGB 0.5 is about 0.214 in linear light, times the intensity of 2. A channel of 1 stays 1
    // and becomes 2.
    EXPECT_NEAR(world.extracted.Ambient().x, 0.428f, 1e-3f);
    EXPECT_FLOAT_EQ(world.extracted.Ambient().z, 2.0f);
    EXPECT_FLOAT_EQ(world.extracted.ShadowSettings().shadowDistance, 55.0f);
    EXPECT_FLOAT_EQ(world.extracted.Sky().turbidity, 7.0f);
    EXPECT_EQ(world.extracted.Sky().texture, nullptr);
    EXPECT_TRUE(world.extracted.HasTime());
}

// --- lights ----------------------------------------------------------------------------------------

namespace {

// The entity gets a position but no rotation, so these lights share one direction. The component
// is returned so that a test can change a further field at once.
render::LightComponent* AddLight(ExtractWorld& world, render::LightType type, core::Float3 at, bool shadows,
                                 render::ShadowUpdateMode update = render::ShadowUpdateMode::Realtime)
{
    render::LightComponent* light = world.Manager<render::LightComponentManager>().Add(world.At(at));
    light->type = type;
    light->castsShadows = shadows;
    light->shadowUpdate = update;
    return light;
}

// Indices come in the order of the extracted lights; -1 marks a light without a shadow.
std::vector<float> ShadowIndices(const fr::ExtractedScene& scene)
{
    std::vector<float> out;
    for (const fr::GpuLight& light : scene.Lights())
        out.push_back(light.shadowIndex);
    return out;
}

} // namespace

TEST(RenderLights, OnlyTheFirstShadowedSunTakesTheCascades)
{
    ExtractWorld world;
    AddLight(world, render::LightType::Directional, {}, false);
    AddLight(world, render::LightType::Directional, {}, true)->shadowDepthBiasScale = 2.0f;
    AddLight(world, render::LightType::Directional, {}, true);
    // A disabled light is dropped altogether, which is why three indices are expected for four
    // lights.
    AddLight(world, render::LightType::Point, {}, false)->enabled = false;
    render::ExtractLightsInto(world.scene, world.extracted);
    // The second light takes index 0, because the first asks for no shadow. The third asks for one
    // but finds the cascades taken; it still lights the scene, without a shadow.
    EXPECT_EQ(ShadowIndices(world.extracted), (std::vector<float>{-1.0f, 0.0f, -1.0f}));
    const fr::DirectionalShadow& sun = world.extracted.DirectionalShadowData();
    EXPECT_EQ(sun.enabled, 1u);
    // The sun's own scale of 2 is already worked into this value.
    EXPECT_FLOAT_EQ(sun.depthBias, 0.0018f);
    // An unrotated entity shines along -Z.
    EXPECT_FLOAT_EQ(sun.direction.z, -1.0f);
    EXPECT_FLOAT_EQ(world.extracted.Lights()[0].type, 0.0f);
}

TEST(RenderLights, LocalShadowsFillTheirBudgetsNearestFirst)
{
    // The origin flag decides whether a view origin is set; without one there is no distance to
    // rank by and storage order decides. The expected values are shadow indices, one per light.
    struct Case
    {
        const char* what;
        std::vector<std::tuple<render::LightType, float, render::ShadowUpdateMode>> lights; // type, x, update
        bool origin;
        std::vector<float> expected;
    };
    using LT = render::LightType;
    const auto rt = render::ShadowUpdateMode::Realtime;
    const auto st = render::ShadowUpdateMode::Static;
    // A point light uses six indices and a spot one: the points get 0 and 6, and the spot 12. Two
    // points get shadows, so the third gets -1 but does not block the spot. In the second case the
    // lights at 20 and 50 win, and 50 gets index 0 because it is stored first.
    std::vector<Case> cases = {
        {"three points then a spot, storage order",
         {{LT::Point, 0, rt}, {LT::Point, 0, rt}, {LT::Point, 0, rt}, {LT::Spot, 0, rt}},
         false,
         {0.0f, 6.0f, -1.0f, 12.0f}},
        {"the nearest points win; indices follow storage order",
         {{LT::Point, 90, rt}, {LT::Point, 50, rt}, {LT::Point, 20, rt}},
         true,
         {-1.0f, 0.0f, 6.0f}},
    };
    // Static and realtime lights have separate budgets, so all 32 spots fit together and light i
    // gets index i.
    Case both{"sixteen static and sixteen realtime spots", {}, true, {}};
    for (int i = 0; i < 32; ++i)
    {
        both.lights.emplace_back(LT::Spot, float(i), i < 16 ? st : rt);
        both.expected.push_back(float(i));
    }
    cases.push_back(both);
    for (const Case& c : cases)
    {
        ExtractWorld world;
        for (const auto& [type, x, update] : c.lights)
            AddLight(world, type, {x, 0, 0}, true, update)->range = 10.0f;
        if (c.origin)
            world.extracted.SetViewOrigin({0, 0, 0});
        render::ExtractLightsInto(world.scene, world.extracted);
        EXPECT_EQ(ShadowIndices(world.extracted), c.expected) << c.what;
        // Casters are counted per light and not per index: the first case has three casters,
        // although its last index is 12.
        uint64_t chosen = 0;
        for (float index : c.expected)
            chosen += index >= 0.0f ? 1 : 0;
        EXPECT_EQ(world.extracted.LocalShadowCasters().Size(), chosen) << c.what;
    }
}

TEST(RenderLights, GpuLightFromComponentAndWorld)
{
    render::LightComponent light;
    light.type = render::LightType::Spot;
    light.color = core::Color(0.5f, 1.0f, 0.0f, 1.0f);
    light.innerAngle = 0.0f;
    light.outerAngle = 1.0471976f;
    core::Float4x4 world;
    // With a zero forward row there is no direction to normalise. The result must be a zero vector
    // and not NaN, which would spread through the shading.
    world.m[2][0] = 0.0f, world.m[2][1] = 0.0f, world.m[2][2] = 0.0f; // degenerate forward
    world.m[3][1] = 3.0f;
    const fr::GpuLight g = render::MakeGpuLight(light, world);
    EXPECT_FLOAT_EQ(g.type, 2.0f);
    EXPECT_FLOAT_EQ(g.position.y, 3.0f);
    EXPECT_FLOAT_EQ(g.direction.z, 0.0f);
    EXPECT_NEAR(g.color.x, 0.214f, 1e-3f);
    // The cone is passed as cosines: cos 0 = 1 for the inner angle and cos 60 degrees = 0.5 for
    // the outer. The larger angle gives the smaller cosine.
    EXPECT_FLOAT_EQ(g.cosInner, 1.0f);
    EXPECT_NEAR(g.cosOuter, 0.5f, 1e-6f);
    // A single light cannot know whether it wins a shadow, so it starts without one and the
    // extraction of the whole scene assigns the index.
    EXPECT_FLOAT_EQ(g.shadowIndex, -1.0f);
}

// --- render-texture cameras ---------------------------------------------------------------------------

TEST(RenderTargetCameras, DueByIntervalWithTheTexturesAspect)
{
    ExtractWorld world;
    auto& cameras = world.Manager<render::CameraComponentManager>();
    core::RefPtr<render::Texture> texture = core::MakeRef<render::Texture>(core::DefaultAllocator());
    render::CameraComponent* every = cameras.Add(world.At({}));
    every->target.SetDirect(texture);
    // An interval of 0 is treated like 1 and does not cause a division by zero; the camera is due
    // in each frame below.
    every->targetInterval = 0;
    render::CameraComponent* third = cameras.Add(world.At({}));
    third->target.SetDirect(texture);
    third->targetInterval = 3;
    third->projection = render::CameraProjection::Orthographic;
    // A height of 0 would make the projection infinite, so it is raised to 0.0001.
    third->orthoHeight = 0.0f;
    core::Array<render::TargetCameraView> due(core::DefaultAllocator());
    render::CollectTargetCameras(world.scene, 1, due);
    EXPECT_TRUE(due.IsEmpty()); // no GPU texture yet

    // Now the texture has an address and a size of 20 x 10, which is all that collecting needs;
    // the address is not followed.
    texture->Adopt(nullptr, reinterpret_cast<rhi::Texture*>(uintptr_t(0x10)), nullptr, nullptr, 20, 10,
                   rhi::TextureFormat::RGBA8Unorm, false);
    std::vector<uint64_t> thirdFrames;
    for (uint64_t frame = 1; frame <= 9; ++frame)
    {
        // The list is emptied by the call before it is filled. If it were appended to, frame 2
        // would already hold two views and be counted below.
        render::CollectTargetCameras(world.scene, frame, due);
        ASSERT_GE(due.Size(), 1u);
        if (due.Size() == 2)
            thirdFrames.push_back(frame);
    }
    // Due when the frame number divides by the interval.
    EXPECT_EQ(thirdFrames, (std::vector<uint64_t>{3, 6, 9}));
    // Collects frame 3 again so that both cameras are in the list: index 0 is the one due in each
    // frame, index 1 the orthographic one.
    render::CollectTargetCameras(world.scene, 3, due);
    // Orthographic at height 0.0001 and the texture's aspect 2: x scale 2 / (2 x 0.0001).
    EXPECT_NEAR(due[1].camera.camera.projection.m[1][1], 2.0f / 0.0001f, 1.0f);
    EXPECT_NEAR(due[1].camera.camera.projection.m[0][0], 1.0f / 0.0001f, 1.0f);
    // Perspective with the texture's aspect.
    EXPECT_NEAR(due[0].camera.camera.projection.m[1][1] / due[0].camera.camera.projection.m[0][0], 2.0f, 1e-4f);
    // A camera with a target is never the primary.
    render::ViewCamera view;
    // Both cameras have primary set by default, and still none is found.
    EXPECT_FALSE(render::ExtractPrimaryCamera(world.scene, view, nullptr, 1.0f));
}

TEST(RenderTargetCameras, RenderedOncePerSceneBeforeItsFirstViewWithoutPostEffects)
{
    foundation::rendergraph::test::LoggingDevice device;
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    render::RenderSubsystem subsystem{core::DefaultAllocator(), device, 2, files};
    subsystem.Init();
    ASSERT_TRUE(subsystem.IsReady());
    rhi::TextureDesc desc;
    desc.width = 8;
    desc.height = 4;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    // The same description serves the screen and the camera's image: both are drawn to, and the
    // image is sampled by the mirror as well.
    desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
    rhi::Texture* screen = nullptr;
    rhi::TextureView* screenView = nullptr;
    rhi::Texture* image = nullptr;
    rhi::TextureView* imageView = nullptr;
    ASSERT_EQ(device.CreateTexture(desc, screen), 0);
    ASSERT_EQ(device.CreateTextureView(screen, {}, screenView), 0);
    ASSERT_EQ(device.CreateTexture(desc, image), 0);
    ASSERT_EQ(device.CreateTextureView(image, {}, imageView), 0);
    {
        // The scene and its references to the image end with this block, before the subsystem is
        // shut down and the textures are destroyed.
        ExtractWorld world;
        core::RefPtr<render::Texture> texture = core::MakeRef<render::Texture>(core::DefaultAllocator());
        texture->Adopt(nullptr, image, imageView, nullptr, 8, 4, rhi::TextureFormat::RGBA8Unorm, false);
        world.Manager<render::CameraComponentManager>().Add(world.At({}))->target.SetDirect(texture);
        // Switched on for the whole scene, so the target camera's view has something to leave out.
        world.scene.GetSystem<render::PostProcessSystem>()->Post().bloomEnabled = true;
        // A mirror showing its own texture would read and write it in one pass: it is left out of
        // the texture's view only.
        const core::RefPtr<render::StaticMesh> cube = UnitCube();
        auto& meshes = world.Manager<render::MeshComponentManager>();
        render::MeshComponent* mirror = meshes.Add(world.At({}));
        mirror->mesh.SetDirect(cube);
        mirror->SetMaterial(mat::MaterialBuilder(u8"mirror").Shader(u8"forward").Texture(u8"Albedo", imageView).Build());
        // A second cube with no material of its own. It does not sample the image, so it must
        // appear in both kinds of view.
        meshes.Add(world.At({}))->mesh.SetDirect(cube);

        foundation::rendergraph::test::RecordingEncoder encoder;
        // Two frames, so that the per-frame state is shown to start again: the second must have
        // three views too and not six, and must render the camera's image once more.
        for (uint32_t frame = 0; frame < 2; ++frame)
        {
            subsystem.BeginRendering(encoder, frame);
            // Both views show the same scene. The camera's image is rendered ahead of the first
            // and reused by the second.
            for (int view = 0; view < 2; ++view)
                subsystem.RenderScene(world.scene, screenView, rhi::TextureFormat::RGBA8Unorm, 8, 4, {}, nullptr, {},
                                      nullptr, nullptr, nullptr, {});
            // The texture's view first, then the two screen views; the nested view did not nest again.
            ASSERT_EQ(subsystem.LastViewCount(), 3u);
            // The order matters: the image has to be finished before a screen view samples it.
            const fr::RenderView& first = *subsystem.Frame()->Views().At(0);
            EXPECT_EQ(first.Settings().bloomEnabled, 0);
            EXPECT_EQ(first.Settings().sceneOverlays, 0);
            EXPECT_EQ(first.Settings().target.texture, image);
            // Between frames the image rests in the state for sampling, and the view has to start
            // from that state to make the right transition.
            EXPECT_EQ(first.Settings().target.initialState, rhi::ResourceState::ShaderRead);
            EXPECT_EQ(subsystem.Frame()->Views().At(1)->Settings().bloomEnabled, 1);
            EXPECT_EQ(subsystem.Frame()->Views().At(1)->Settings().sceneOverlays, 1);
            // One item in the image's view against two on screen: the mirror is missing from the
            // first only. The image's view therefore needs an extracted scene of its own.
            EXPECT_EQ(first.Scene()->Size(), 1u);
            EXPECT_EQ(subsystem.Frame()->Views().At(1)->Scene()->Size(), 2u);
            // The same object and not an equal copy: the scene is extracted once for both screen
            // views.
            EXPECT_EQ(subsystem.Frame()->Views().At(2)->Scene(), subsystem.Frame()->Views().At(1)->Scene());
            subsystem.EndRendering();
        }
    }
    // Comes before the textures are destroyed, so the subsystem lets go of what it made from them
    // while they still exist.
    subsystem.Shutdown();
    // The test created these and destroys them itself, views before their textures. Adopting the
    // image into a render texture did not hand over that duty.
    device.DestroyTextureView(imageView);
    device.DestroyTextureView(screenView);
    device.DestroyTexture(image);
    device.DestroyTexture(screen);
}
