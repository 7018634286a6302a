/*
 * Checks the script-facing render facades straight from C++, with no script language in between.
 * The SceneRender tests call the facade on a small scene and then read the mesh and camera
 * components to see what was stored or refused. The lightAt tests compare returned colours and
 * recorded shadow rays with figures worked out by hand. The DebugDraw tests need a render
 * subsystem published on a script context and a script call in progress, and then read that
 * scene's vertex and text buffers. The last tests call the facades through their reflection
 * records and check that registration can be repeated.
 */
#include "../../Foundation/ScriptFacades/FacadeFixture.h"

#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderFacades.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fscript = foundation::script;

using facadetest::Arg;
using facadetest::As;
using facadetest::Invoke;
using facadetest::Text;

namespace {

// The tests compare these ids and never look at an asset behind them, so they only have to be
// non-nil and different from one another. That is why a material id can also serve as a mesh id
// below.
constexpr core::Guid kFacadeMaterialA{0xa1a1a1a1ull, 0x1ull};
constexpr core::Guid kFacadeMaterialB{0xb2b2b2b2ull, 0x2ull};
constexpr core::Guid kFacadeTexture{0xc3c3c3c3ull, 0x3ull};

// Rotation keeps its default, so a light placed with this faces the default direction. The
// expected shadow rays for the directional light run along +Z, towards the light, which means its
// light travels along -Z.
core::Transform Placed(float x, float y, float z)
{
    core::Transform transform;
    transform.position = core::Float3{x, y, z};
    return transform;
}

struct FacadeScene
{
    // Get dereferences the looked-up system without a check, so the managers have to be added
    // here, before a test asks for one.
    FacadeScene() { render::AddRenderSceneManagers(scene); }
    template <typename Manager>
    Manager& Get()
    {
        return *scene.GetSystem<Manager>();
    }
    fscript::Entity Script(fs::EntityHandle entity) { return fscript::Entity(&scene, entity); }
    render::SceneRender Facade() { return render::SceneRender(&scene); }

    fs::Scene scene{core::DefaultAllocator(), u8"facades"};
};

// Stands in for the physics ray query: records the casts and answers `hits`.
class RecordingRays final : public fs::SceneSystem
{
public:
    struct Cast
    {
        // The direction is kept as the caller passed it. The light tests expect it to be unit
        // length and to point from the lit position towards the light.
        core::Float3 origin, direction;
        float reach;
        uint32_t mask;
    };
    // The returned pointer refers to a member of this system, so it is good only while the system
    // lives.
    fs::ISceneRayQuery* AsRayQuery() override { return &m_query; }

    // Set by the test before the call under test. The same answer is given to each cast until it
    // is changed.
    bool hits = false;
    std::vector<Cast> casts;

private:
    struct Query final : fs::ISceneRayQuery
    {
        explicit Query(RecordingRays& owner) : owner(owner) {}
        bool CastRay(core::Float3 origin, core::Float3 direction, float maxDistance, uint32_t mask,
                     fs::SceneRayHit& hit) override
        {
            // The cast is recorded before the answer is given, so hits and misses both count and a
            // test can tell how many rays were sent.
            owner.casts.push_back({origin, direction, maxDistance, mask});
            // Filled in on a miss as well, so the returned bool alone says whether something was
            // struck.
            hit.distance = maxDistance * 0.5f;
            return owner.hits;
        }
        // Bound to the enclosing object when it is constructed. A copied or moved RecordingRays
        // would leave this pointing at the old one, so the object has to stay where the scene
        // created it.
        RecordingRays& owner;
    } m_query{*this};
};

// A scene with lights only (no environment): what lightAt adds per light.
struct LightScene
{
    LightScene()
    {
        // Only these two systems are added. With no EnvironmentSystem there is no ambient fill, so
        // a result is the sum of the lights alone.
        lights = scene.AddSystem<render::LightComponentManager>();
        rays = scene.AddSystem<RecordingRays>();
    }
    render::LightComponent& Add(render::LightType type, core::Float3 at)
    {
        const fs::EntityHandle entity = scene.CreateEntity();
        // The entity has no parent, so its local position is also its world position.
        scene.SetLocalTransform(entity, Placed(at.x, at.y, at.z));
        // The returned component keeps its defaults apart from the type. A test sets the other
        // fields afterwards through the reference.
        render::LightComponent* light = lights->Add(entity);
        light->type = type;
        return *light;
    }
    // Leaves the mask out, so it goes through lightAt's default. The cast is needed because the
    // facade takes a non-const scene while this helper is const.
    core::Float3 At(core::Float3 position) const { return render::SceneRender(const_cast<fs::Scene*>(&scene)).lightAt(position); }

    fs::Scene scene{core::DefaultAllocator(), u8"lights"};
    // Borrowed from the scene. Once a system is removed from it, the matching pointer here must no
    // longer be used.
    render::LightComponentManager* lights = nullptr;
    RecordingRays* rays = nullptr;
};

void ExpectNear(core::Float3 actual, core::Float3 expected)
{
    // The tolerance is absolute. It is tight enough to notice a small change in the spot cone,
    // where leaving 0.0001 out of the divisor would move the result by about 0.0003.
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

} // namespace

// --- SceneRender ---------------------------------------------------------------------------------

TEST(SceneRenderFacade, MaterialSlotsGrowAndRefuseOutOfRangeSlots)
{
    FacadeScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    render::MeshComponent* mesh = world.Get<render::MeshComponentManager>().Add(entity);
    // One material to start with, so slot 0 is taken and slot 3 lies beyond the end.
    mesh->materials.PushBack(foundation::resource::Ref<render::Material>(kFacadeMaterialA));
    const render::SceneRender facade = world.Facade();

    // Writing slot 3 of a one-entry list grows it to 3 + 1 = 4 entries. Slots 1 and 2 are filled
    // with nil references and slot 0 keeps its material.
    EXPECT_TRUE(facade.setMaterial(world.Script(entity), kFacadeMaterialB, 3));
    ASSERT_EQ(mesh->materials.Size(), 4u);
    EXPECT_EQ(mesh->materials[0].AssetGuid(), kFacadeMaterialA);
    EXPECT_TRUE(mesh->materials[1].AssetGuid().IsNil());
    EXPECT_TRUE(mesh->materials[2].AssetGuid().IsNil());
    EXPECT_EQ(mesh->materials[3].AssetGuid(), kFacadeMaterialB);
    // Without a slot argument the call replaces slot 0, and the list does not grow.
    EXPECT_TRUE(facade.setMaterial(world.Script(entity), kFacadeMaterialB)); // slot 0
    EXPECT_EQ(mesh->materials[0].AssetGuid(), kFacadeMaterialB);
    EXPECT_TRUE(facade.setMesh(world.Script(entity), kFacadeMaterialA));
    EXPECT_EQ(mesh->mesh.AssetGuid(), kFacadeMaterialA);
    EXPECT_EQ(mesh->mesh.Handle().Get(), nullptr); // no script call: stored, not bound

    // Slots a script may not address change nothing.
    for (const int32_t slot : {-1, 256, 0x7fffffff})
    {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(facade.setMaterial(world.Script(entity), kFacadeMaterialA, slot));
        EXPECT_FALSE(facade.setMaterialFloat(world.Script(entity), slot, core::String(u8"Gloss"), 1.0f));
        EXPECT_FALSE(facade.setMaterialFloat4(world.Script(entity), slot, core::String(u8"Tint"), core::Float4{}));
        EXPECT_FALSE(facade.clearMaterialProperty(world.Script(entity), slot, core::String(u8"Gloss")));
    }
    EXPECT_EQ(mesh->materials.Size(), 4u);
    EXPECT_TRUE(mesh->overrides.IsEmpty());
    // The last valid slot, which grows the list from 4 to 256 entries. This also shows that the
    // refusals above came from the slot numbers and not from the mesh.
    EXPECT_TRUE(facade.setMaterial(world.Script(entity), kFacadeMaterialA, 255));
    EXPECT_EQ(mesh->materials.Size(), 256u);
}

// An override is identified by its slot and property name together. Setting the same pair again
// overwrites the entry in place, while another pair appends one.
TEST(SceneRenderFacade, OverridesAreStoredReplacedAndClearedOnce)
{
    FacadeScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    render::MeshComponent* mesh = world.Get<render::MeshComponentManager>().Add(entity);
    const render::SceneRender facade = world.Facade();
    const fscript::Entity e = world.Script(entity);

    EXPECT_FALSE(facade.clearMaterialProperty(e, 0, core::String(u8"Gloss"))); // never set
    EXPECT_TRUE(facade.setMaterialFloat(e, 2, core::String(u8"Gloss"), 0.25f)); // past the mesh's slots
    EXPECT_TRUE(facade.setMaterialFloat(e, 2, core::String(u8"Gloss"), 0.5f));
    EXPECT_TRUE(facade.setMaterialFloat4(e, 0, core::String(u8"Tint"), core::Float4{0.1f, 0.2f, 0.3f, 0.4f}));
    // Three successful sets leave two entries: Gloss on slot 2, now 0.5 instead of 0.25, and Tint
    // on slot 0. They stay in the order in which they were first set, which the indexes below rely
    // on.
    ASSERT_EQ(mesh->overrides.Size(), 2u);
    EXPECT_EQ(mesh->overrides[0].slot, 2u);
    // The size is in bytes and tells the two kinds apart: 4 for a single float, 16 for four. Both
    // share one four-component value, and a single float leaves y at zero.
    EXPECT_EQ(mesh->overrides[0].valueSize, 4u);
    EXPECT_EQ(mesh->overrides[0].value.x, 0.5f);
    EXPECT_EQ(mesh->overrides[0].value.y, 0.0f);
    EXPECT_EQ(mesh->overrides[1].valueSize, 16u);
    EXPECT_EQ(mesh->overrides[1].value.w, 0.4f);
    EXPECT_TRUE(facade.clearMaterialProperty(e, 2, core::String(u8"Gloss")));
    // The second clear finds nothing and says so, and the Tint entry on slot 0 survives both
    // calls.
    EXPECT_FALSE(facade.clearMaterialProperty(e, 2, core::String(u8"Gloss")));
    EXPECT_EQ(mesh->overrides.Size(), 1u);
}

TEST(SceneRenderFacade, CameraTargetIsSetAndClearedByTheNilGuid)
{
    FacadeScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    render::CameraComponent* camera = world.Get<render::CameraComponentManager>().Add(entity);
    const render::SceneRender facade = world.Facade();
    EXPECT_TRUE(facade.setCameraTarget(world.Script(entity), kFacadeTexture));
    EXPECT_EQ(camera->target.AssetGuid(), kFacadeTexture);
    // Clearing is an ordinary successful set, so it returns true. Afterwards the id, the handle
    // and the resolved target all have to be empty, or the camera could go on using the old
    // texture.
    EXPECT_TRUE(facade.setCameraTarget(world.Script(entity), core::Guid()));
    EXPECT_TRUE(camera->target.AssetGuid().IsNil());
    EXPECT_EQ(camera->target.Handle().Get(), nullptr);
    EXPECT_EQ(camera->target.Get(), nullptr);
}

TEST(SceneRenderFacade, EveryMethodRefusesWhatItCannotReach)
{
    // Held by pointer so that the scene can be destroyed while the facade and entity made from it
    // are still in use.
    auto world = std::make_unique<FacadeScene>();
    FacadeScene other;
    const fs::EntityHandle bare = world->scene.CreateEntity();
    const fs::EntityHandle full = world->scene.CreateEntity();
    world->Get<render::MeshComponentManager>().Add(full);
    world->Get<render::CameraComponentManager>().Add(full);
    // The same handle in the other scene names an entity with both components.
    fs::EntityHandle twin;
    // full was the second entity created in its scene, so creating two here gives twin the same
    // handle value. Looking up the handle alone would therefore find a valid entity with both
    // components, and only a comparison of the scenes can refuse the call.
    for (int i = 0; i < 2; ++i)
        twin = other.scene.CreateEntity();
    ASSERT_EQ(twin, full);
    other.Get<render::MeshComponentManager>().Add(twin);
    other.Get<render::CameraComponentManager>().Add(twin);

    // The slots used here are valid, so a refusal has to come from the facade, the entity or the
    // missing component. Both forms of setMaterial are tried.
    const auto allFail = [&](const render::SceneRender& facade, const fscript::Entity& entity) {
        EXPECT_FALSE(facade.setMesh(entity, kFacadeMaterialA));
        EXPECT_FALSE(facade.setMaterial(entity, kFacadeMaterialA));
        EXPECT_FALSE(facade.setMaterial(entity, kFacadeMaterialA, 1));
        EXPECT_FALSE(facade.setMaterialFloat(entity, 0, core::String(u8"Gloss"), 1.0f));
        EXPECT_FALSE(facade.setMaterialFloat4(entity, 0, core::String(u8"Tint"), core::Float4{}));
        EXPECT_FALSE(facade.clearMaterialProperty(entity, 0, core::String(u8"Gloss")));
        EXPECT_FALSE(facade.setCameraTarget(entity, kFacadeTexture));
    };
    {
        SCOPED_TRACE("no component");
        allFail(world->Facade(), world->Script(bare));
    }
    {
        SCOPED_TRACE("default facade");
        allFail(render::SceneRender(), world->Script(full));
        ExpectNear(render::SceneRender().lightAt(core::Float3{0, 0, 0}), core::Float3{0, 0, 0});
    }
    {
        SCOPED_TRACE("entity of another scene");
        allFail(other.Facade(), world->Script(full));
        // The refusals alone would not show a write to the wrong scene, so the twin's mesh is
        // checked to be still unset.
        EXPECT_TRUE(other.Get<render::MeshComponentManager>().Get(twin)->mesh.AssetGuid().IsNil());
    }
    // Taken while the entity and the scene are both alive, because the last two cases need a
    // facade and an entity that have gone stale.
    const render::SceneRender facade = world->Facade();
    const fscript::Entity entity = world->Script(full);
    world->scene.DestroyEntity(full);
    // The handle is confirmed dead after this update, so the next case really tests a destroyed
    // entity.
    world->scene.Update(0.0f);
    ASSERT_FALSE(world->scene.IsValid(full));
    {
        SCOPED_TRACE("destroyed entity");
        allFail(facade, entity);
    }
    // Destroys the scene under the facade and the entity. The setters must then return false and
    // lightAt must return black, without reaching into the freed scene.
    world.reset();
    {
        SCOPED_TRACE("destroyed scene");
        allFail(facade, entity);
        ExpectNear(facade.lightAt(core::Float3{0, 0, 0}), core::Float3{0, 0, 0});
    }
}

// --- lightAt -------------------------------------------------------------------------------------

TEST(SceneRenderLight, NothingWithoutLightsOrEnvironmentAndTheAmbientFillWithOne)
{
    LightScene empty;
    ExpectNear(empty.At(core::Float3{1, 2, 3}), core::Float3{0, 0, 0});

    FacadeScene world;
    render::EnvironmentSettings& environment = world.Get<render::EnvironmentSystem>().Environment();
    environment.ambientColor = core::Color(0.5f, 0.5f, 0.5f, 1.0f);
    environment.ambientIntensity = 2.0f;
    // The ambient colour is stored as sRGB and made linear before it is scaled: 0.5 becomes about
    // 0.214, and an intensity of 2 gives about 0.428 per channel.
    const float fill = 0.214041140f * 2.0f;
    ExpectNear(world.Facade().lightAt(core::Float3{0, 0, 0}), core::Float3{fill, fill, fill});
}

// Each case runs once with the ray missing and once with it hitting. The expected colour is the
// light's linear colour times the share, so the three channels also check the sRGB conversion.
TEST(SceneRenderLight, HandComputedDirectionalPointAndSpotLights)
{
    const float half = 0.214041140f; // sRGB 0.5 made linear
    struct Case
    {
        const char* name;
        render::LightType type;
        core::Float3 lightAt, position;
        float range, inner, outer;
        // Includes the intensity of 2 set in the loop, but not the shadow. A directional light has
        // no attenuation, so its share is simply 2.
        float share; // intensity x attenuation x cone, computed by hand
        core::Float3 rayDirection;
        float rayReach;
    };
    // A point light at distance 3 gives 1 / (9 + 0.0001) = 0.11111. Range 6 multiplies that by (1
    // - (3/6)^4)^2 = 0.87891, giving 0.09766, and range 0 applies no such fade. For the spot the
    // squared distance is 17, so 1 / 17.0001 times (1 - 0.17^2)^2 is 0.05547. Its cone factor
    // works on cosines: (0.97014 - 0.95534) / (0.98007 - 0.95534 + 0.0001) = 0.5963. Rays to point
    // and spot lights stop 0.05 short of the light, as in 3 - 0.05 = 2.95.
    const Case cases[] = {
        {"directional", render::LightType::Directional, {5, 5, 5}, {1, 0, 0}, 10.0f, 0.5f, 0.6f, 2.0f, {0, 0, 1}, 1000.0f},
        {"point, range 6", render::LightType::Point, {0, 0, 3}, {0, 0, 0}, 6.0f, 0.5f, 0.6f, 2.0f * 0.0976551649f,
         {0, 0, 1}, 2.95f},
        {"point, range 0", render::LightType::Point, {0, 0, 3}, {0, 0, 0}, 0.0f, 0.5f, 0.6f, 2.0f * 0.1111098766f,
         {0, 0, 1}, 2.95f},
        {"spot, off its axis", render::LightType::Spot, {0, 0, 4}, {1, 0, 0}, 10.0f, 0.2f, 0.3f, 2.0f * 0.0330777705f,
         {-0.242535625f, 0.0f, 0.970142500f}, 4.12310563f - 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool hit : {false, true})
        {
            // A fresh scene for each run, so the cast count below starts from zero.
            LightScene world;
            render::LightComponent& light = world.Add(c.type, c.lightAt);
            light.color = core::Color(0.5f, 1.0f, 0.0f, 1.0f);
            light.intensity = 2.0f;
            light.range = c.range;
            light.innerAngle = c.inner;
            light.outerAngle = c.outer;
            light.castsShadows = true;
            light.shadowStrength = 0.75f;
            world.rays->hits = hit;
            // A blocked ray takes away shadowStrength of the light: 1 - 0.75 leaves 0.25. A miss
            // leaves the share whole.
            const float share = c.share * (hit ? 0.25f : 1.0f);
            const core::Float3 expected{half * share, share, 0.0f};
            // An unusual mask, so that the check on the recorded cast shows it was handed on
            // unchanged.
            const core::Float3 got = render::SceneRender(&world.scene).lightAt(c.position, 0x5u);
            ExpectNear(got, expected);
            // Exactly one ray per shadow-casting light in reach, whether or not it hits.
            ASSERT_EQ(world.rays->casts.size(), 1u);
            const RecordingRays::Cast& cast = world.rays->casts[0];
            ExpectNear(cast.origin, c.position);
            ExpectNear(cast.direction, c.rayDirection);
            EXPECT_NEAR(cast.reach, c.rayReach, 1e-4f);
            EXPECT_EQ(cast.mask, 0x5u);
        }
    }
}

// Of the four lights only the first may contribute. With its default white colour and intensity of
// 1 it gives exactly (1, 1, 1), so anything from another light would show.
TEST(SceneRenderLight, OnlyEnabledLightsOnActiveEntitiesCountAndTheMaskDefaultsToAllGroups)
{
    LightScene world;
    render::LightComponent& lit = world.Add(render::LightType::Directional, {0, 0, 0});
    lit.castsShadows = true;
    world.Add(render::LightType::Directional, {0, 0, 0}).enabled = false;
    const fs::EntityHandle hidden = world.scene.CreateEntity();
    // Bright on purpose: if the inactive entity were counted, the result would be far from 1.
    world.lights->Add(hidden)->intensity = 5.0f;
    world.scene.SetActive(hidden, false);
    // A light outside its range adds nothing and casts no ray.
    render::LightComponent& far = world.Add(render::LightType::Point, {0, 0, 50});
    far.range = 10.0f;
    far.castsShadows = true;

    ExpectNear(world.At(core::Float3{0, 0, 0}), core::Float3{1, 1, 1});
    ASSERT_EQ(world.rays->casts.size(), 1u);
    EXPECT_EQ(world.rays->casts[0].mask, 0xFFFFFFFFu);
    // Without a ray query nothing is shadowed.
    world.rays->hits = true;
    // The query was just told to report hits, and the strength is raised to 1 below. If it were
    // still consulted, the light would drop to 1 - 1 = 0 and not stay at 1.
    world.scene.RemoveSystem(core::TypeOf<RecordingRays>().id);
    lit.shadowStrength = 1.0f;
    ExpectNear(world.At(core::Float3{0, 0, 0}), core::Float3{1, 1, 1});
}

// --- DebugDraw -----------------------------------------------------------------------------------

namespace {

// A render subsystem on the null device, published to a script call like the player does it.
struct DebugWorld
{
    DebugWorld()
    {
        // The null device needs no graphics hardware, yet the subsystem still fills its debug
        // buffers in memory, which is what these tests read.
        auto created = foundation::graphics::CreateNullGraphicsDevice(2);
        EXPECT_TRUE(created.HasValue());
        device = std::move(created.Value());
        subsystem = std::make_unique<render::RenderSubsystem>(core::DefaultAllocator(), *device->Raw(), 0, files);
        subsystem->ExposeToScript(run.context);
    }
    // Looks the buffer up on each call for the scene that the facade draws to.
    const foundation::render::debug::DebugDraw& Buffer() { return subsystem->DebugScene(scene.scene); }

    // Members are destroyed in reverse order: the script context and the scene go first, then the
    // subsystem, and last the device and the file system it was given. Keep files and device above
    // subsystem.
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    core::UniquePtr<foundation::graphics::GraphicsDevice> device;
    std::unique_ptr<render::RenderSubsystem> subsystem;
    FacadeScene scene;
    facadetest::ScriptRun run;
};

} // namespace

TEST(DebugDrawFacade, ShapesGoToTheScenesBufferDuringAScriptCall)
{
    DebugWorld world;
    const render::DebugDraw draw(&world.scene.scene);
    draw.line(0, 0, 0, 1, 0, 0, 1, 0, 0);
    // This reference is kept for the whole test and sees the buffer grow with each draw. Vertices
    // are read by index each time, because growth can move them in memory.
    const auto& lines = world.Buffer().LineVertices();
    ASSERT_EQ(lines.Size(), 2u);
    EXPECT_TRUE(world.Buffer().OverlayLineVertices().IsEmpty());

    // Red sits in the lowest byte and alpha in the highest. The call gave no alpha, so it came out
    // as fully opaque.
    EXPECT_EQ(lines[0].color, 0xff0000ffu);
    EXPECT_EQ(lines[1].position.x, 1.0f);
    // Three circles of 24 segments: 72 segments, two vertices each, all opaque red.
    draw.sphere(0, 0, 0, 1, 1, 0, 0);
    // The two vertices of the first line are still there, since nothing has ended the frame: 2 +
    // 144 = 146.
    EXPECT_EQ(lines.Size(), 2u + 72u * 2u);
    for (uint64_t i = 2; i < lines.Size(); ++i)
        EXPECT_EQ(lines[i].color, lines[0].color);
    // The last argument asks for an overlay, so these two vertices go to the other buffer and do
    // not disturb the counts on lines.
    draw.line(core::Float3{0, 0, 0}, core::Float3{0, 1, 0}, core::Color(0, 1, 0, 0.5f), true);
    EXPECT_EQ(world.Buffer().OverlayLineVertices().Size(), 2u);
    draw.text(core::Float3{0, 0, 0}, core::String(), core::Color(1, 1, 1, 1));
    draw.text(0, 0, 0, core::String(), 1, 1, 1);
    draw.screenText(4, 4, core::String(), core::Color(1, 1, 1, 1));
    EXPECT_TRUE(world.Buffer().TextChars().IsEmpty()); // empty labels queue nothing
    EXPECT_TRUE(world.Buffer().TextCommands3D().IsEmpty());
    draw.screenText(4, 4, core::String(u8"hi"), core::Color(1, 1, 1, 1));
    // The characters of a label are queued one by one, so "hi" adds two.
    EXPECT_EQ(world.Buffer().TextChars().Size(), 2u);

    // Arrow heads: 0.1 by default, the given size otherwise, whatever the arrow's length. The
    // head's segments follow the shaft's two vertices.
    const auto headOfLastArrow = [&](uint64_t first) {
        float nearest = 10.0f;
        for (uint64_t i = first + 2; i < lines.Size(); ++i)
            nearest = std::min(nearest, lines[i].position.x);
        return 10.0f - nearest;
    };
    // Has to be read before the arrow is drawn, as it marks where that arrow's vertices begin. The
    // same holds before the two arrows that follow.
    uint64_t first = lines.Size();
    draw.arrow(core::Float3{0, 0, 0}, core::Float3{10, 0, 0}, core::Color(1, 1, 1, 1));
    EXPECT_NEAR(headOfLastArrow(first), 0.1f, 1e-4f);
    first = lines.Size();
    draw.arrow(0, 0, 0, 10, 0, 0, 1, 1, 1);
    EXPECT_NEAR(headOfLastArrow(first), 0.1f, 1e-4f);
    first = lines.Size();
    // The arrow is as long as the earlier ones, so the change from 0.1 to 0.5 comes from the size
    // argument alone.
    draw.arrow(core::Float3{0, 0, 0}, core::Float3{10, 0, 0}, core::Color(1, 1, 1, 1), 0.5f);
    EXPECT_NEAR(headOfLastArrow(first), 0.5f, 1e-4f);
    EXPECT_TRUE(world.Buffer().OverlayLineVertices().Size() == 2u); // arrows are depth-tested
}

// Drawing takes a scene, a running script call and a published subsystem. When one is missing the
// call does nothing and reports no error.
TEST(DebugDrawFacade, NothingIsDrawnOutsideAScriptCallOrWithoutAScene)
{
    DebugWorld world;
    {
        // A default facade, inside the call.
        render::DebugDraw().line(0, 0, 0, 1, 0, 0, 1, 0, 0);
        EXPECT_FALSE(world.Buffer().HasAnyDraws());
    }
    // The service is not put back afterwards, so a check that needs the subsystem published has to
    // come before this line.
    world.run.context.SetService(u8"render.runtime", nullptr);
    render::DebugDraw(&world.scene.scene).line(0, 0, 0, 1, 0, 0, 1, 0, 0);
    EXPECT_FALSE(world.Buffer().HasAnyDraws()); // no render subsystem published

    fs::Scene outside(core::DefaultAllocator(), u8"outside");
    {
        fscript::ScriptCallScope none(nullptr);
        render::DebugDraw(&outside).line(0, 0, 0, 1, 0, 0, 1, 0, 0);
    }
    EXPECT_FALSE(world.subsystem->DebugScene(outside).HasAnyDraws());
}

// --- reflection and registration -----------------------------------------------------------------

TEST(RenderFacadeReflection, RecordsCheckTheirArguments)
{
    // The records have to be registered before the methods are called by name below.
    facadetest::RegisterRecords();
    render::RegisterRenderScriptFacade();
    const core::TypeInfo& sceneRender = core::TypeOf<render::SceneRender>();
    const core::TypeInfo& debugDraw = core::TypeOf<render::DebugDraw>();
    EXPECT_STREQ(sceneRender.name, "SceneRender");
    EXPECT_STREQ(sceneRender.ns, "rtti::engine::render");
    // Overloads have entries of their own, so setMaterial and lightAt count twice. Adding or
    // moving a method means updating the counts, the order list and the fixed indexes below.
    EXPECT_EQ(sceneRender.methodCount, 10u);
    EXPECT_STREQ(debugDraw.name, "DebugDraw");
    EXPECT_EQ(debugDraw.methodCount, 21u);
    const char* const sceneOrder[] = {"setMesh", "setMaterial", "setMaterial", "setMaterialFloat", "setMaterialFloat4",
                                      "clearMaterialProperty", "setCameraTarget", "lightAt", "lightAt", "of"};
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_STREQ(sceneRender.methods[i].name, sceneOrder[i]);
    EXPECT_TRUE(sceneRender.methods[9].isStatic);
    // Parameters are counted from the entity: entity, slot, property name, then the value at index
    // 3.
    EXPECT_STREQ(sceneRender.methods[3].params[3].name, "value");
    EXPECT_TRUE(debugDraw.methods[20].isStatic);
    EXPECT_STREQ(debugDraw.methods[19].name, "screenText");

    FacadeScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    world.Get<render::MeshComponentManager>().Add(entity);
    const core::Variant scene = Arg(fscript::Scene{&world.scene});
    core::Variant facadeValue = facadetest::CallStatic<render::SceneRender>("of", {scene});
    render::SceneRender facade = As<render::SceneRender>(facadeValue);
    // The facade made by the static call must refer to the very scene that was passed in, not to a
    // copy.
    EXPECT_EQ(facade.scene, &world.scene);
    const core::Variant e = Arg(world.Script(entity));
    EXPECT_TRUE(As<bool>(facadetest::Call(facade, "setMaterial", {e, Arg(kFacadeMaterialA)})));
    EXPECT_TRUE(As<bool>(facadetest::Call(facade, "setMaterialFloat", {e, Arg(int32_t(0)), Text("Gloss"), Arg(1.0f)})));
    // An int32 is not converted for a float parameter. The same call with 1.0f succeeds just
    // above, so only the argument's type can be the reason.
    EXPECT_EQ(Invoke(sceneRender, &facade, "setMaterialFloat", {e, Arg(int32_t(0)), Text("Gloss"), Arg(int32_t(1))})
                  .Error(),
              core::ErrorCode::InvalidArgument);
    // Too many arguments are refused and not ignored: setMesh takes two and is given three. The
    // calls to "of", which takes one, try none and then two.
    EXPECT_EQ(Invoke(sceneRender, &facade, "setMesh", {e, Arg(kFacadeMaterialA), Arg(int32_t(0))}, 2).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Invoke(sceneRender, nullptr, "of", {}, 1).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Invoke(sceneRender, nullptr, "of", {scene, scene}, 1).Error(), core::ErrorCode::InvalidArgument);
    const core::Float3 position{0, 0, 0};
    const core::Float3 all = As<core::Float3>(facadetest::Call(facade, "lightAt", {Arg(position)}));
    const core::Float3 masked =
        As<core::Float3>(facadetest::Call(facade, "lightAt", {Arg(position), Arg(uint32_t(0xFFFFFFFFu))}));
    // A mask with every bit set must give the same result as leaving it out.
    ExpectNear(all, masked);
    ASSERT_EQ(sceneRender.constructorCount, 1u);
    const core::Variant arg = Arg(int32_t(1));
    // The single constructor refuses an argument.
    EXPECT_EQ(sceneRender.constructors[0].invoke(core::Span<const core::Variant>(&arg, 1)).Error(),
              core::ErrorCode::InvalidArgument);
}

TEST(RenderFacadeReflection, RegisteringTwiceRegistersOnce)
{
    // The lists are shared by the whole process and another test here registers too, so the counts
    // must come to one whichever test runs first.
    render::RegisterRenderScriptFacade();
    render::RegisterRenderScriptFacade();
    const char* const names[] = {"MeshComponent", "InstancedMeshComponent", "CameraComponent", "LightComponent",
                                 "SpriteComponent", "DecalComponent", "ReflectionProbeComponent", "SceneRender",
                                 "DebugDraw", "EnvironmentSettings", "PostProcessSettings"};
    for (const char* name : names)
    {
        int count = 0;
        // Adds one for each match, so a name that is missing (0) and one listed twice (2) both
        // fail.
        for (const core::StringView listed : fscript::ExtraFacadeNames())
            count += listed == core::StringView(reinterpret_cast<const char8_t*>(name));
        EXPECT_EQ(count, 1) << name;
    }
    int roots = 0;
    for (const core::TypeInfo* type : fscript::ExtraScriptRootTypes())
        roots += type == &core::TypeOf<render::SceneRender>();
    EXPECT_EQ(roots, 1);
    // Compares addresses: the registry must hand back the same record that TypeOf returns, not an
    // equal copy.
    EXPECT_EQ(core::GlobalTypeRegistry().FindById(core::TypeOf<render::DebugDraw>().id), &core::TypeOf<render::DebugDraw>());
}
