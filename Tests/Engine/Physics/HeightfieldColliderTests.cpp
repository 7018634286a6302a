// The heightfield collider against the heightfield's own ray query: a hilly 129 x 129 heightfield
// asset with a 4 x 4-sample hole, loaded from a temporary folder, sits under a static heightfield
// body in a running scene. The world builds a holed heightfield as a triangle mesh without the
// triangles that touch a hole, so seeded downward rays through the world and through QueryRay must
// meet the same surface (same orientation of X and Z, same heights) and both fall through the hole.
//
// The hills are a sum of one term in x and one in z, so every cell is planar (up to the 16-bit
// rounding of samples) and the bilinear surface the query marches is the triangulated one. Cells
// with a single hole corner are left out: there the mesh keeps the triangle that avoids the hole,
// while the query treats the whole cell as holed.
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

namespace core = foundation::core;
namespace content = foundation::content;
namespace fh = foundation::heightfield;
namespace fs = foundation::scene;
namespace ep = engine::physics;

constexpr int32_t kN = 129;
constexpr float kSize = 128.0f; // one metre per cell
constexpr int32_t kHoleX = 60;  // samples 60..63 along X
constexpr int32_t kHoleZ = 70;  // samples 70..73 along Z

uint16_t Hill(int32_t x, int32_t z)
{
    return uint16_t(30000.0f + 14000.0f * std::sin(float(x) * 0.19f) + 12000.0f * std::cos(float(z) * 0.13f));
}

bool InHole(int32_t x, int32_t z) { return x >= kHoleX && x < kHoleX + 4 && z >= kHoleZ && z < kHoleZ + 4; }

// The asset on disk, and a manager that loads it at once.
struct HeightfieldAsset
{
    HeightfieldAsset()
    {
        fh::RegisterHeightfieldResourceTypes();
        types.Register(fh::HeightfieldSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<fh::HeightfieldSource>(serializables);
        files = std::make_unique<foundation::vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *files,
                                                        foundation::xml::XmlSerializerFactory(), u8".xasset",
                                                        serializables, types);
        manager = std::make_unique<foundation::resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        manager->AddFactory(&factory);

        fh::Heightfield field(kN, {kSize, kSize}, -8.0f, 24.0f);
        for (int32_t z = 0; z < kN; ++z)
            for (int32_t x = 0; x < kN; ++x)
            {
                field.SetSample(x, z, Hill(x, z));
                field.SetHole(x, z, InHole(x, z));
            }
        fh::HeightfieldSource record;
        fh::HeightfieldSource::FromHeightfield(field, record);
        content::Instance* asset = db->RootGroup().CreateInstanceWithId(id, u8"hills", fh::HeightfieldSource::StaticType());
        EXPECT_NE(asset, nullptr);
        if (!asset)
            return;
        EXPECT_TRUE(asset->WriteObject(record).IsOk());
        const core::Span<const uint8_t> heights = fh::HeightfieldSource::HeightBlob(field);
        const core::Span<const uint8_t> holes = fh::HeightfieldSource::HoleBlob(field);
        for (const auto& [name, bytes] : {std::pair{u8"heights", heights}, std::pair{u8"holes", holes}})
        {
            EXPECT_TRUE(asset
                            ->WriteData(name,
                                        core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()),
                                                                    bytes.Size()),
                                        content::StreamEncoding::Data)
                            .IsOk());
        }
    }

    const core::Guid id{0x4f1e, 0x129};
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<foundation::vfs::NativeFileSystem> files;
    std::unique_ptr<content::ContentDatabase> db;
    fh::HeightfieldFactory factory{core::DefaultAllocator()};
    std::unique_ptr<foundation::resource::ResourceManager> manager;
};

core::Float3 Normalized(core::Float3 v) { return v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

TEST(HeightfieldCollider, DownwardRaysMeetWhatQueryRayMeetsAndBothFallThroughTheHole)
{
    HeightfieldAsset asset;
    fs::Scene scene(core::DefaultAllocator(), u8"terrain");
    ep::AddPhysicsSceneManagers(scene);
    ep::RigidBodyComponentManager& bodies = *scene.GetSystem<ep::RigidBodyComponentManager>();
    ep::PhysicsSceneSystem& physics = *scene.GetSystem<ep::PhysicsSceneSystem>();
    const fs::EntityHandle ground = scene.CreateEntity(u8"ground");
    ep::RigidBodyComponent& body = *bodies.Add(ground);
    body.motion = ep::MotionKind::Static;
    body.layer = ep::PhysicsLayer::Static;
    body.shape = ep::ShapeKind::Heightfield;
    body.heightfield.SetAssetGuid(asset.id);
    bodies.ResolveResources(*asset.manager);
    const fh::Heightfield* field = bodies.Get(ground)->heightfield.Get();
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->Size(), kN);
    ASSERT_EQ(field->HoleCount(), 16);

    scene.Start();
    for (int i = 0; i < 3; ++i)
    {
        scene.FixedUpdate(1.0f / 60.0f);
        scene.UpdateTransforms();
    }
    ASSERT_TRUE(bodies.Get(ground)->body.IsValid());

    // The cells any of whose corners is a hole (cells kHole - 1 .. kHole + 3 on each axis) and their
    // four corner cells, which have a single hole corner.
    const auto holedCell = [](int32_t cx, int32_t cz) {
        return cx >= kHoleX - 1 && cx <= kHoleX + 3 && cz >= kHoleZ - 1 && cz <= kHoleZ + 3;
    };
    const auto singleCorner = [](int32_t cx, int32_t cz) {
        return (cx == kHoleX - 1 || cx == kHoleX + 3) && (cz == kHoleZ - 1 || cz == kHoleZ + 3);
    };
    const core::Float2 holeCentre = field->GridToWorld(float(kHoleX) + 1.5f, float(kHoleZ) + 1.5f);

    core::Random random(0x4f1e129, 7);
    const float top = field->MaxY() + 6.0f;
    int surfaceRays = 0;
    int holeRays = 0;
    for (int i = 0; i < 200; ++i)
    {
        SCOPED_TRACE(i);
        core::Float3 origin;
        core::Float3 direction;
        const bool intoTheHole = i % 5 == 0;
        if (intoTheHole)
        {
            // Straight down into a holed cell: below it there is nothing to meet.
            int32_t cx = 0;
            int32_t cz = 0;
            do
            {
                cx = kHoleX - 1 + int32_t(random.NextFloat() * 5.0f);
                cz = kHoleZ - 1 + int32_t(random.NextFloat() * 5.0f);
            } while (singleCorner(cx, cz));
            const core::Float2 p =
                field->GridToWorld(float(cx) + random.NextFloat(0.05f, 0.95f), float(cz) + random.NextFloat(0.05f, 0.95f));
            origin = {p.x, top, p.y};
            direction = {0.0f, -1.0f, 0.0f};
        }
        else
        {
            // Down and somewhat sideways, from far enough off the hole that the ray never passes over it.
            core::Float2 p;
            do
                p = {random.NextFloat(-0.45f, 0.45f) * kSize, random.NextFloat(-0.45f, 0.45f) * kSize};
            while (std::hypot(p.x - holeCentre.x, p.y - holeCentre.y) < 24.0f);
            origin = {p.x, top, p.y};
            direction = Normalized({random.NextFloat(-0.3f, 0.3f), -1.0f, random.NextFloat(-0.3f, 0.3f)});
        }

        float expected = 0.0f;
        const bool queried = field->QueryRay(origin, direction, expected);
        fs::SceneRayHit hit;
        const bool cast = physics.CastRay(origin, direction, 200.0f, 0xFFFFFFFFu, hit);
        if (intoTheHole)
        {
            EXPECT_FALSE(queried) << origin.x << "," << origin.z;
            EXPECT_FALSE(cast) << origin.x << "," << origin.z << " hit at " << hit.distance;
            float solid = 0.0f;
            EXPECT_TRUE(field->QueryRayIgnoringHoles(origin, direction, solid)); // there is ground to miss
            ++holeRays;
            continue;
        }
        ASSERT_TRUE(queried) << origin.x << "," << origin.z;
        ASSERT_TRUE(cast) << origin.x << "," << origin.z;
        const core::Float3 at = origin + direction * expected;
        int32_t cx = 0;
        int32_t cz = 0;
        field->CellOfLocal(at.x, at.z, cx, cz);
        ASSERT_FALSE(holedCell(cx, cz));
        // The query's bisection leaves at most a step / 2^12 along the ray, which the slope turns
        // into height; the rest is the samples' rounding and the library's float arithmetic.
        const core::Float3 n = field->GetNormalAt(at.x, at.z);
        const float slope = std::sqrt(n.x * n.x + n.z * n.z) / n.y;
        const float m = std::max(std::sqrt(direction.x * direction.x + direction.z * direction.z), std::fabs(direction.y));
        const float step = (kSize / float(kN - 1)) * 0.5f / m;
        EXPECT_NEAR(hit.distance, expected, 1e-3f + slope * step / 4096.0f) << origin.x << "," << origin.z;
        EXPECT_NEAR(hit.point.x, at.x, 2e-3f);
        EXPECT_NEAR(hit.point.z, at.z, 2e-3f);
        ++surfaceRays;
    }
    EXPECT_EQ(holeRays, 40);
    EXPECT_EQ(surfaceRays, 160);
    scene.Stop();
}
