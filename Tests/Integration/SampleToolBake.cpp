/*
 * Walks a content database's group tree, loads what carries a "scene" stream into a scratch scene
 * and bakes a navigation mesh for the zones found there. For a zone, Gather fills a Soup with the
 * world-space triangles reaching its box, InputHash condenses those triangles and the bake
 * parameters into one number, and the tiled builder runs unless the zone asset already holds a
 * mesh that counts as current. The mesh goes into the asset's own object and the hash into its
 * "bake" stream, which the next run compares. One BakeOutcome travels through the whole walk; once
 * its error is set no further zone is baked, but zones written before that stay written.
 */
#include "SampleToolBake.h"

#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/GeometryResource/MeshSource.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationZoneResource.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace sample_bake {

namespace core = foundation::core;
namespace content = foundation::content;
namespace fnav = foundation::navigation;
namespace scene = foundation::scene;
namespace physics = engine::physics;

namespace {

// Past this a zone's input is refused rather than baked: a terrain of 8,193² samples under one
// zone would otherwise take gigabytes before Recast sees it.
constexpr size_t kMaxTriangles = size_t(4) << 20;
// Bytes of one vertex record of a static mesh, whose position comes first.
constexpr size_t kMeshVertexBytes = 52;

std::string Name(const content::Instance& instance)
{
    const core::StringView name = instance.Name();
    return std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
}

// A stream that is absent, one that is empty and one whose first read fails give the same empty
// result, and a read that fails midway ends the loop with the bytes got so far. Callers therefore
// judge the result by its size.
std::vector<std::byte> ReadSide(const content::Instance& instance, const char8_t* name)
{
    std::vector<std::byte> bytes;
    core::UniquePtr<core::IStream> stream = instance.ReadData(name);
    if (!stream)
        return bytes;
    std::byte chunk[65536];
    for (int64_t got = 0; (got = stream->Read(chunk, sizeof(chunk))) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

// Row vector times matrix, with the translation in the fourth row; the fourth column is not read,
// so there is no perspective divide. With an identity rotation and a fourth row of 10, 0, 0, the
// point 1, 2, 3 becomes 11, 2, 3.
core::Float3 Apply(const core::Float4x4& m, core::Float3 p)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// The triangles a zone is baked from, in world space, kept only where they reach its box.
class Soup
{
public:
    explicit Soup(const core::AABB& box) : m_box(box) {}

    // False means only that the cap is reached, and callers give up on it. A triangle dropped for
    // lying outside the box returns true like one that was added.
    bool Triangle(const core::Float4x4& world, core::Float3 a, core::Float3 b, core::Float3 c)
    {
        const core::Float3 p[3] = {Apply(world, a), Apply(world, b), Apply(world, c)};
        // Compares the triangle's own bounds with the box one axis at a time, which may keep a
        // triangle that merely passes near a corner. For a box from 0 to 10 in x, a triangle
        // spanning 12 to 15 is dropped and one spanning 8 to 15 goes on to the next axis. Touching
        // counts as reaching, so ground lying exactly on the box's floor stays in.
        for (int axis = 0; axis < 3; ++axis)
        {
            const float lo = std::fmin(std::fmin(At(p[0], axis), At(p[1], axis)), At(p[2], axis));
            const float hi = std::fmax(std::fmax(At(p[0], axis), At(p[1], axis)), At(p[2], axis));
            if (!(hi >= At(m_box.min, axis) && lo <= At(m_box.max, axis)))
                return true; // outside the box, or not a finite triangle
        }
        // Tested after the box, so geometry elsewhere in the scene does not use up the cap of
        // 4,194,304 triangles.
        if (indices.size() / 3 >= kMaxTriangles)
            return false;
        // Corners are not shared between triangles: each one appends its own three, so the second
        // triangle gets indices 3, 4 and 5. At the cap that is 12,582,912 vertices, well within 32
        // bits.
        for (const core::Float3& q : p)
        {
            indices.push_back(uint32_t(vertices.size()));
            vertices.push_back(q);
        }
        return true;
    }
    // Counter-clockwise seen from outside, so that an upward face is walkable.
    bool Quad(const core::Float4x4& world, core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d)
    {
        // Split along the diagonal from a to c, which gives both halves the winding of the quad.
        // Each half is tested against the box on its own.
        return Triangle(world, a, b, c) && Triangle(world, a, c, d);
    }
    // Takes half sizes about the entity's origin and emits top, bottom, then the sides at -z, +z,
    // -x and +x. Corner order decides which way a face looks: for half sizes of 1 the top's first
    // two edges from a are (0, 0, 2) and (2, 0, 2), whose cross product is (0, 4, 0), straight up.
    // Reordering corners would turn the face over.
    bool Box(const core::Float4x4& world, core::Float3 h)
    {
        const float x0 = -h.x, x1 = h.x, y0 = -h.y, y1 = h.y, z0 = -h.z, z1 = h.z;
        return Quad(world, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}) &&
               Quad(world, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}) &&
               Quad(world, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}) &&
               Quad(world, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}) &&
               Quad(world, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}) &&
               Quad(world, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});
    }

    // World-space positions; three consecutive entries of the index list form a triangle. Both go
    // to the builder and into the hash in the order they were gathered.
    std::vector<core::Float3> vertices;
    std::vector<uint32_t> indices;

private:
    static float At(core::Float3 p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }
    core::AABB m_box;
};

// A heightfield asset's cells under the box; holed cells are left out. False past the cap.
bool AddHeightfield(Soup& soup, const core::Float4x4& world, content::ContentDatabase& database, const core::Guid& id,
                    std::string& error)
{
    content::Instance* asset = database.GetInstance(id);
    if (!asset)
        return true; // nothing to stand on; the player says the same when it binds
    core::RefPtr<core::ISerializable> object = asset->ReadObject();
    // The type must match exactly before the cast; an object of another type leaves source null
    // and is reported below.
    auto* source = object && object->GetType() == &foundation::heightfield::HeightfieldSource::StaticType()
                       ? static_cast<foundation::heightfield::HeightfieldSource*>(object.Get())
                       : nullptr;
    const std::vector<std::byte> heights = ReadSide(*asset, u8"heights");
    const std::vector<std::byte> holes = ReadSide(*asset, u8"holes");
    // A missing source or a negative size becomes 0 here, before the value turns unsigned and
    // could grow huge.
    const size_t n = source ? size_t(source->size > 0 ? source->size : 0) : 0;
    // Heights take two bytes a sample and holes one, so a size of 513 needs 526,338 and 263,169
    // bytes. The exact match is what lets the loops below index both without further checks, and
    // it also catches a stream that was cut short.
    if (!source || !source->IsBuildable() || heights.size() != 2 * n * n || holes.size() != n * n)
    {
        error = Name(*asset) + ": not a heightfield the player loads";
        return false;
    }
    // The second component of the world size is the extent along z, not a height.
    const float w = source->worldSize.x, d = source->worldSize.y;
    const double span = double(source->maxY) - double(source->minY);
    // Heights are 16-bit, low byte first, in rows along x; 0 maps to minY and 65535 to maxY. With
    // minY -10 and maxY 90, a value of 13107 gives 10. The grid is centred on the entity: for 513
    // samples over a width of 1024, column 0 is at x -512 and column 256 at 0. The division by n -
    // 1 is sound because the loops below call this only when n is at least 2.
    auto sample = [&](size_t i, size_t j) {
        const size_t at = 2 * (j * n + i);
        const unsigned value = unsigned(uint8_t(heights[at])) | (unsigned(uint8_t(heights[at + 1])) << 8);
        return core::Float3{(float(i) / float(n - 1) - 0.5f) * w, float(source->minY + span * value / 65535.0),
                            (float(j) / float(n - 1) - 0.5f) * d};
    };
    // n samples a side make n - 1 cells, hence the bounds on i + 1 and j + 1.
    for (size_t j = 0; j + 1 < n; ++j)
        for (size_t i = 0; i + 1 < n; ++i)
        {
            // One marked corner is enough to leave a cell out, so a single marked sample in the
            // interior opens the four cells around it.
            if (holes[j * n + i] != std::byte{0} || holes[j * n + i + 1] != std::byte{0} ||
                holes[(j + 1) * n + i] != std::byte{0} || holes[(j + 1) * n + i + 1] != std::byte{0})
                continue;
            // Same corner order as the top of Soup's Box, so the ground faces up.
            if (!soup.Quad(world, sample(i, j), sample(i, j + 1), sample(i + 1, j + 1), sample(i + 1, j)))
            {
                error = Name(*asset) + ": more than " + std::to_string(kMaxTriangles) + " triangles under one zone";
                return false;
            }
        }
    return true;
}

template <typename Record>
core::RefPtr<core::ISerializable> ReadRecord(content::ContentDatabase& database, const core::Guid& id, Record*& record)
{
    // The record is a bare pointer into the returned object, so the caller has to hold the
    // returned reference for as long as it uses the record. A nil id, an unknown id or an object
    // of another type leaves the record null.
    record = nullptr;
    content::Instance* asset = id.IsNil() ? nullptr : database.GetInstance(id);
    core::RefPtr<core::ISerializable> object = asset ? asset->ReadObject() : core::RefPtr<core::ISerializable>();
    if (object && object->GetType() == &Record::StaticType())
        record = static_cast<Record*>(object.Get());
    return object;
}

// One collision shape of a static body or collider, placed at its entity.
bool AddShape(Soup& soup, const core::Float4x4& world, content::ContentDatabase& database, physics::ShapeKind shape,
              core::Float3 halfExtents, float radius, float halfHeight, float planeHalfExtent, const core::Guid& cooked,
              const core::Guid& heightfield, std::string& error)
{
    switch (shape)
    {
    case physics::ShapeKind::Box: return soup.Box(world, halfExtents);
    // Round shapes stand in the mesh as the boxes round them: an agent keeps clear of them either way.
    case physics::ShapeKind::Sphere: return soup.Box(world, {radius, radius, radius});
    // The half height covers the straight part only, so the radius is added for the round ends:
    // radius 0.3 and half height 0.6 give a box reaching 0.9 up and down.
    case physics::ShapeKind::Capsule: return soup.Box(world, {radius, halfHeight + radius, radius});
    case physics::ShapeKind::Plane:
    {
        // A plane becomes a finite square at the entity's own height, facing up along its y axis.
        const float e = planeHalfExtent;
        return soup.Quad(world, {-e, 0.0f, -e}, {-e, 0.0f, e}, {e, 0.0f, e}, {e, 0.0f, -e});
    }
    case physics::ShapeKind::Cooked:
    {
        foundation::physics::CollisionShapeSource* source = nullptr;
        const core::RefPtr<core::ISerializable> keep = ReadRecord(database, cooked, source);
        // A shape whose asset is missing or of another type adds nothing and does not stop the
        // bake.
        if (!source)
            return true;
        const core::Array<float>& o = source->outline;
        // Nine floats make one triangle, three for each corner; a remainder shorter than nine is
        // ignored.
        for (uint64_t at = 0; at + 9 <= o.Size(); at += 9)
            if (!soup.Triangle(world, {o[at], o[at + 1], o[at + 2]}, {o[at + 3], o[at + 4], o[at + 5]},
                               {o[at + 6], o[at + 7], o[at + 8]}))
                return false;
        return true;
    }
    case physics::ShapeKind::Heightfield: return AddHeightfield(soup, world, database, heightfield, error);
    }
    return true;
}

// What stands in the zone's box: static bodies and colliders (a collider on a moving body moves
// with it and is left out, like the body), the meshes of entities without a moving body, and the
// terrains. False with `error` when an input cannot be used.
bool Gather(scene::Scene& scene, content::ContentDatabase& database, Soup& soup, std::string& error)
{
    auto* bodies = scene.GetSystem<physics::RigidBodyComponentManager>();
    // An entity without a body counts as standing still, so its colliders and meshes are taken.
    auto moves = [&](scene::EntityHandle entity) {
        const physics::RigidBodyComponent* body = bodies ? bodies->Get(entity) : nullptr;
        return body && body->motion != physics::MotionKind::Static;
    };
    if (bodies)
    {
        core::Span<const scene::EntityHandle> owners = bodies->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            // Owners and components are parallel lists: the same index gives a component and the
            // entity it sits on.
            const physics::RigidBodyComponent& body = bodies->Components()[i];
            // Triggers are left out because they do not block an agent.
            if (body.motion == physics::MotionKind::Static && !body.isTrigger &&
                !AddShape(soup, scene.GetWorldMatrix(owners[i]), database, body.shape, body.halfExtents, body.radius,
                          body.halfHeight, body.planeHalfExtent, body.collisionShape.AssetGuid(),
                          body.heightfield.AssetGuid(), error))
                return false;
        }
    }
    if (auto* colliders = scene.GetSystem<physics::ColliderComponentManager>())
    {
        core::Span<const scene::EntityHandle> owners = colliders->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            const physics::ColliderComponent& collider = colliders->Components()[i];
            if (!moves(owners[i]) &&
                !AddShape(soup, scene.GetWorldMatrix(owners[i]), database, collider.shape, collider.halfExtents,
                          collider.radius, collider.halfHeight, collider.planeHalfExtent,
                          collider.collisionShape.AssetGuid(), collider.heightfield.AssetGuid(), error))
                return false;
        }
    }
    if (auto* meshes = scene.GetSystem<engine::render::MeshComponentManager>())
    {
        core::Span<const scene::EntityHandle> owners = meshes->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            // Only movement excludes a mesh. An entity with both a static body and a mesh puts
            // both its shape and its mesh into the soup.
            if (moves(owners[i]))
                continue;
            foundation::geometry::StaticMeshSource* mesh = nullptr;
            const core::RefPtr<core::ISerializable> keep =
                ReadRecord(database, meshes->Components()[i].mesh.AssetGuid(), mesh);
            if (!mesh || mesh->Fault())
                continue;
            const core::Float4x4 world = scene.GetWorldMatrix(owners[i]);
            // Counts whole vertex records only: 1,050 bytes hold 20 vertices, and the last 10
            // bytes are ignored.
            const uint64_t count = mesh->vertexBlob.Size() / kMeshVertexBytes;
            auto position = [&](uint32_t index) {
                float p[3];
                // Copied out rather than read through a float pointer, since the blob is plain
                // bytes with no promised alignment for floats.
                std::memcpy(p, mesh->vertexBlob.Data() + size_t(index) * kMeshVertexBytes, sizeof(p));
                return core::Float3{p[0], p[1], p[2]};
            };
            const core::Array<uint32_t>& ix = mesh->indexData;
            for (uint64_t at = 0; at + 3 <= ix.Size(); at += 3)
            {
                // The position lambda does no range check of its own, so this test has to come
                // first. A bad index costs its own triangle, not the mesh.
                if (ix[at] >= count || ix[at + 1] >= count || ix[at + 2] >= count)
                    continue;
                if (!soup.Triangle(world, position(ix[at]), position(ix[at + 1]), position(ix[at + 2])))
                {
                    error = "more than " + std::to_string(kMaxTriangles) + " triangles under one zone";
                    return false;
                }
            }
        }
    }
    if (auto* terrains = scene.GetSystem<engine::terrain::TerrainComponentManager>())
    {
        core::Span<const scene::EntityHandle> owners = terrains->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            foundation::terrain::TerrainSource* terrain = nullptr;
            const core::RefPtr<core::ISerializable> keep =
                ReadRecord(database, terrains->Components()[i].terrain.AssetGuid(), terrain);
            // The terrain record only names its heightfield; the entity's matrix places it. A
            // terrain that cannot be read is passed over, whereas a heightfield that exists but is
            // malformed fails the zone.
            if (terrain && !AddHeightfield(soup, scene.GetWorldMatrix(owners[i]), database, terrain->heightfieldId, error))
                return false;
        }
    }
    return true;
}

// FNV-1a 64 over the bake's whole input: a different mesh comes only from different bytes here.
uint64_t InputHash(const Soup& soup, const fnav::NavigationBakeParams& params)
{
    // The hash depends on order as well as content, so the same triangles gathered in another
    // order count as changed input and lead to a new bake.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&hash](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    // Holds each parameter that BakeScene sets. A new parameter that affects the mesh has to be
    // listed here too, or changing it would leave the old mesh looking current.
    const float fields[] = {params.cellSize,     params.cellHeight,    params.agentRadius,  params.agentHeight,
                            params.agentMaxClimb, params.agentMaxSlopeDeg, params.bounds.min.x, params.bounds.min.y,
                            params.bounds.min.z, params.bounds.max.x,   params.bounds.max.y, params.bounds.max.z};
    add(fields, sizeof(fields));
    add(soup.vertices.data(), soup.vertices.size() * sizeof(core::Float3));
    add(soup.indices.data(), soup.indices.size() * sizeof(uint32_t));
    return hash;
}

// The world box of the zone: its half sizes in its entity's frame, turned as the entity is.
core::AABB ZoneBox(const core::Float4x4& world, core::Float3 h)
{
    core::AABB box = core::AABB::Empty();
    // The three low bits of the counter pick the sign on x, y and z: corner 5 is +x, -y, +z. All
    // eight are needed because a turned zone gets the upright box around it, so half sizes of 1
    // turned by 45 degrees about y reach about 1.414 in x and z.
    for (int corner = 0; corner < 8; ++corner)
    {
        const core::Float3 p = Apply(world, {corner & 1 ? h.x : -h.x, corner & 2 ? h.y : -h.y, corner & 4 ? h.z : -h.z});
        box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z)};
        box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z)};
    }
    return box;
}

void BakeScene(content::Instance& sceneAsset, content::ContentDatabase& database, SceneManagers addManagers,
               BakeOutcome& outcome)
{
    scene::Scene scratch(core::DefaultAllocator(), sceneAsset.Name());
    // The managers go in before loading, as the systems looked up later come from them. A kind of
    // system that is not added contributes nothing to the bake.
    addManagers(scratch);
    if (scene::LoadScene(sceneAsset, scratch) != core::ErrorCode::Ok)
        return; // the cook that follows names the scene that does not read
    auto* zones = scratch.GetSystem<engine::navigation::NavMeshZoneComponentManager>();
    if (!zones)
        return;
    core::Span<const scene::EntityHandle> owners = zones->OwnerHandles();
    for (uint64_t i = 0; i < owners.Size() && outcome.error.empty(); ++i)
    {
        const engine::navigation::NavMeshZoneComponent& zone = zones->Components()[i];
        content::Instance* asset = database.GetInstance(zone.zone.AssetGuid());
        // A zone whose asset is not in the database has nowhere to store a mesh and is skipped
        // without an error.
        if (!asset)
            continue;
        fnav::NavigationZoneSource* source = nullptr;
        // Holds the zone object until the end of this pass, because source points into it and is
        // written back below.
        core::RefPtr<core::ISerializable> keep = ReadRecord(database, zone.zone.AssetGuid(), source);
        if (!source)
        {
            outcome.error = Name(*asset) + ": a navigation zone names it, but it is not a navigation zone asset";
            return;
        }
        fnav::NavigationBakeParams params;
        params.cellSize = zone.cellSize;
        params.cellHeight = zone.cellHeight;
        params.agentRadius = zone.agentRadius;
        params.agentHeight = zone.agentHeight;
        params.agentMaxClimb = zone.agentMaxClimb;
        params.agentMaxSlopeDeg = zone.agentMaxSlopeDegrees;
        params.bounds = ZoneBox(scratch.GetWorldMatrix(owners[i]), zone.extents);
        Soup soup(params.bounds);
        std::string error;
        if (!Gather(scratch, database, soup, error))
        {
            outcome.error = Name(*asset) + ": " + error;
            return;
        }
        const uint64_t hash = InputHash(soup, params);
        const std::vector<std::byte> stamp = ReadSide(*asset, u8"bake");
        uint64_t stored = 0;
        // A stamp of any other length is not read as a hash; stored then stays 0 and is compared
        // like that.
        if (stamp.size() == sizeof(stored))
            std::memcpy(&stored, stamp.data(), sizeof(stored));
        // An empty mesh is baked whatever the stamp says. A mesh with no stamp is kept as it is,
        // even when the scene has changed, so it takes a stamp or an emptied mesh to make a zone
        // follow its scene. With a stamp, the mesh is kept when the hashes agree.
        const bool current = !source->navMeshBlob.IsEmpty() && (stamp.empty() || stored == hash);
        if (current)
        {
            outcome.kept.push_back(Name(*asset));
            continue;
        }
        core::Array<std::byte> blob;
        // An empty soup skips the builder and takes the same code as a builder that finds nothing,
        // so both end in the same message.
        const core::Status baked = soup.indices.empty()
                                       ? core::Status(core::ErrorCode::NotFound)
                                       : fnav::NavigationMeshBuilder::BuildTiled(
                                             core::Span<const core::Float3>(soup.vertices.data(), soup.vertices.size()),
                                             core::Span<const uint32_t>(soup.indices.data(), soup.indices.size()),
                                             params, blob, nullptr);
        if (!baked.IsOk())
        {
            outcome.error = Name(*asset) + (baked.Code() == core::ErrorCode::NotFound
                                                ? ": nothing walkable in the zone's box"
                                                : ": the navigation bake failed");
            return;
        }
        source->navMeshBlob.Resize(blob.Size());
        std::memcpy(source->navMeshBlob.Data(), blob.Data(), blob.Size());
        // The mesh is written before the stamp, and a failed first write skips the second. In the
        // other order, a failure in between would leave the new hash beside the old mesh, and the
        // next run would keep that mesh as current.
        if (!asset->WriteObject(*source).IsOk() ||
            !asset->WriteData(u8"bake", core::Span<const std::byte>(reinterpret_cast<const std::byte*>(&hash), sizeof(hash)),
                              content::StreamEncoding::Data)
                 .IsOk())
        {
            outcome.error = Name(*asset) + ": could not write the baked zone";
            return;
        }
        // Listed only once both writes have succeeded.
        outcome.baked.push_back(Name(*asset));
    }
}

void BakeGroup(content::Group& group, content::ContentDatabase& database, SceneManagers addManagers,
               BakeOutcome& outcome)
{
    for (content::Instance* instance : group.Instances())
    {
        if (!outcome.error.empty())
            return;
        // Opening the stream serves only to tell whether the instance is a scene; BakeScene loads
        // it separately.
        if (instance->ReadData(u8"scene"))
            BakeScene(*instance, database, addManagers, outcome);
    }
    // Needs no error test of its own: in a child group the loop above returns before it touches an
    // instance once an error is set.
    for (content::Group* child : group.Groups())
        BakeGroup(*child, database, addManagers, outcome);
}

} // namespace

// An empty error in the result means that no zone failed, not that every scene was read, since a
// scene that does not load is passed over.
BakeOutcome BakeNavigationZones(content::ContentDatabase& database, SceneManagers addManagers)
{
    BakeOutcome outcome;
    BakeGroup(database.RootGroup(), database, addManagers, outcome);
    return outcome;
}

} // namespace sample_bake
