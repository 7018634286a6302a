#include "SampleToolNavigation.h"

#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationZoneResource.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace sample_navigation {

namespace core = foundation::core;
namespace fnav = foundation::navigation;
namespace nav = engine::navigation;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;

namespace {

// The zone: a box 20 m across and 6 m high around the origin, the whole ground.
constexpr core::Float3 kYardExtents{10.0f, 3.0f, 10.0f};
// Bake parameters: 10 cm cells, agents 0.35 m wide and 1.8 m tall, and steps of at most 25 cm, so
// that the crate, half a metre high, stands in the way instead of being climbed over.
constexpr float kCellSize = 0.1f;
constexpr float kCellHeight = 0.02f; // the mesh lies a cell above the ground, so the figures' feet do too
constexpr float kAgentRadius = 0.35f;
constexpr float kAgentHeight = 1.8f;
constexpr float kAgentMaxClimb = 0.25f;
constexpr float kFigureSpeed = 1.4f;
// The figures' radius in the crowd, below the bake's: the crowd keeps agents apart with a push of
// up to 2 m/s from each neighbour within 12 radii, so at 0.35 m (4.2 m, most of the loop) two
// figures walking at each other in lanes half a metre apart were held still about 2.3 m apart for
// good. Within 1.8 m that push along their way stays below 1.25 m/s, under their 1.4 m/s, so they
// always pass; the mesh, baked for 0.35 m, still keeps them that far from the bench and the crate.
constexpr float kFigureCrowdRadius = 0.15f;

struct Box
{
    core::Float3 min;
    core::Float3 max;
};

// What the zone is baked from, as placed in the Main scene by the tool: the ground quad (20 m
// square at y 0), the bench (at (-3, 0, 1), as its collider: 2 m long, 0.62 m deep, 1.05 m up to
// its backrest's top) and the crate where it comes to rest on the ground's collider (a 0.5 m box
// round (-1.5, 0.26, 1.2)).
constexpr Box kBench{{-4.0f, 0.0f, 0.69f}, {-2.0f, 1.05f, 1.31f}};
constexpr Box kCrate{{-1.75f, 0.01f, 0.95f}, {-1.25f, 0.51f, 1.45f}};

struct Soup
{
    core::Array<core::Float3> vertices;
    core::Array<uint32_t> indices;

    // Counter-clockwise seen from outside, so an upward face is walkable.
    void Quad(core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d)
    {
        const uint32_t base = uint32_t(vertices.Size());
        for (const core::Float3& p : {a, b, c, d})
            vertices.PushBack(p);
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.PushBack(base + i);
    }
    void Solid(const Box& box)
    {
        const float x0 = box.min.x, x1 = box.max.x, y0 = box.min.y, y1 = box.max.y, z0 = box.min.z, z1 = box.max.z;
        Quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}); // top
        Quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}); // -z
        Quad({x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}); // +z
        Quad({x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}); // -x
        Quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}); // +x
    }
};

core::Status BakeCourtyard(core::Array<std::byte>& blob)
{
    Soup soup;
    soup.Quad({-10.0f, 0.0f, -10.0f}, {-10.0f, 0.0f, 10.0f}, {10.0f, 0.0f, 10.0f}, {10.0f, 0.0f, -10.0f});
    soup.Solid(kBench);
    soup.Solid(kCrate);
    fnav::NavigationBakeParams params;
    params.cellSize = kCellSize;
    params.cellHeight = kCellHeight;
    params.agentRadius = kAgentRadius;
    params.agentHeight = kAgentHeight;
    params.agentMaxClimb = kAgentMaxClimb;
    return fnav::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, params, blob, nullptr);
}

core::Transform At(float x, float y, float z)
{
    core::Transform transform;
    transform.position = core::Float3{x, y, z};
    return transform;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

foundation::script::ScriptPropertyDesc NumberProperty(const char8_t* name, double value)
{
    foundation::script::ScriptPropertyDesc property;
    property.name = core::String(name);
    property.hash = core::StringHash(name).value;
    property.type = uint8_t(foundation::script::ScriptPropertyType::Number);
    property.defaultValue.kind = uint8_t(foundation::script::ScriptPropertyType::Number);
    property.defaultValue.number = value;
    return property;
}

// A figure standing at `at`: the Walker's mesh in `tint`, skinned by its own player of the Walker's
// graph, steered as an agent of the yard (0.35 m, 1.8 m, 1.4 m/s) and walked by "Patrol" towards
// waypoint `first` and on round the loop in `direction`.
void AddFigure(Scene& main, const FigureAssets& assets, const char8_t* name, core::Float3 at, core::Color tint,
               int first, int direction)
{
    const EntityHandle figure = main.CreateEntity(name);
    main.SetLocalTransform(figure, At(at.x, at.y, at.z));
    engine::render::MeshComponent* mesh = main.GetSystem<engine::render::MeshComponentManager>()->Add(figure);
    mesh->mesh.SetAssetGuid(assets.mesh);
    mesh->materials.Resize(1);
    mesh->materials[0].SetAssetGuid(assets.material);
    mesh->color = tint;
    engine::animation::AnimationGraphComponent* motion =
        main.GetSystem<engine::animation::AnimationGraphComponentManager>()->Add(figure);
    motion->skeleton.SetAssetGuid(assets.skeleton);
    motion->graph.SetAssetGuid(assets.graph);
    nav::NavAgentComponent* agent = main.GetSystem<nav::NavAgentComponentManager>()->Add(figure);
    agent->radius = kFigureCrowdRadius;
    agent->height = kAgentHeight;
    agent->maxSpeed = kFigureSpeed;
    engine::script::ScriptBehavior walk;
    walk.script.SetAssetGuid(kPatrolId);
    foundation::script::ScriptPropertyValue value;
    value.kind = uint8_t(foundation::script::ScriptPropertyType::Number);
    value.number = first;
    walk.SetOverride(core::StringHash(u8"first").value, value);
    value.number = direction;
    walk.SetOverride(core::StringHash(u8"direction").value, value);
    main.GetSystem<engine::script::ScriptComponentManager>()->Add(figure)->behaviors.PushBack(
        static_cast<engine::script::ScriptBehavior&&>(walk));
}

} // namespace

void RegisterNavigationAssetTypes()
{
    fnav::RegisterNavigationResource();
    nav::RegisterNavigationComponentReflection();
}

void AddNavigationSceneManagers(Scene& scene) { nav::AddNavigationSceneManagers(scene); }

void AddCourtyardNavigation(Scene& main, const FigureAssets& figure)
{
    nav::AddNavigationSceneManagers(main);
    const EntityHandle yard = main.CreateEntity(u8"Yard");
    main.SetLocalTransform(yard, At(0.0f, 0.0f, 0.0f));
    nav::NavMeshZoneComponent& zone = *main.GetSystem<nav::NavMeshZoneComponentManager>()->Add(yard);
    zone.extents = kYardExtents;
    zone.cellSize = kCellSize;
    zone.cellHeight = kCellHeight;
    zone.agentRadius = kAgentRadius;
    zone.agentHeight = kAgentHeight;
    zone.agentMaxClimb = kAgentMaxClimb;
    zone.zone.SetAssetGuid(kCourtyardNavId);
    // Back to back behind the bench, 1.5 m from the loop's far left corner, each in its lane of
    // Scripts/Patrol.luau (a quarter of a metre to its right of the loop): the Gardener sets out
    // clockwise towards the far right corner, the Visitor the other way. They meet and pass in
    // front of the bench, and each ends its first lap before they meet again.
    AddFigure(main, figure, u8"Gardener", {-3.0f, 0.0f, -0.05f}, core::Color(0.35f, 0.6f, 0.3f, 1.0f), 2, 1);
    AddFigure(main, figure, u8"Visitor", {-4.0f, 0.0f, -0.55f}, core::Color(0.85f, 0.7f, 0.25f, 1.0f), 1, -1);
}

bool WriteCourtyardNavigation(const std::filesystem::path& dir, foundation::content::ContentDatabase& database,
                              AssetWriter write, bool angelScript)
{
    core::Array<std::byte> blob;
    if (!BakeCourtyard(blob).IsOk())
        return false;
    fnav::NavigationZoneSource zone;
    zone.navMeshBlob.Resize(blob.Size());
    for (uint64_t i = 0; i < blob.Size(); ++i)
        zone.navMeshBlob[i] = uint8_t(blob[i]);
    if (!write(database, kCourtyardNavId, u8"CourtyardNav", zone))
        return false;
    const std::string fileName = angelScript ? "Patrol.as" : "Patrol.luau";
    const std::string source = ReadText(angelScript ? SAMPLE_PATROL_AS : SAMPLE_PATROL);
    if (source.empty())
        return false;
    std::filesystem::create_directories(dir / "Scripts");
    {
        std::ofstream out(dir / "Scripts" / fileName, std::ios::binary);
        out << source;
        if (!out)
            return false;
    }
    foundation::script::ScriptClassSource patrolClass;
    patrolClass.language = core::String(angelScript ? u8"angelscript" : u8"luau");
    patrolClass.className = core::String(u8"Patrol");
    patrolClass.sourceName = core::String(View(fileName));
    patrolClass.source = core::String(View(source));
    patrolClass.properties.PushBack(NumberProperty(u8"first", 1.0));
    patrolClass.properties.PushBack(NumberProperty(u8"direction", 1.0));
    patrolClass.handlers.PushBack(core::String(u8"onStart"));
    patrolClass.handlers.PushBack(core::String(u8"onUpdate"));
    return write(database, kPatrolId, u8"Patrol", patrolClass);
}

} // namespace sample_navigation
