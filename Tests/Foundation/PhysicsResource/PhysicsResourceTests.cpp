/*
 * Exercises the path of physics assets from source record to simulated body: collision shapes and
 * physical materials are serialized, turned into products by factories or make functions, and in
 * places built into bodies of a stepped world. Cooked shape bytes link the parts, so the helpers
 * that build hulls and meshes also fix the byte layout the tests rely on: a kind byte, counts from
 * byte 7, then the body. Bad input is checked by its result together with the exact log text,
 * which makes the wording of the warnings part of the contract. The last test compares the same
 * kinds of records with seed files on disk and can rewrite those files on request.
 */
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Support/AllocationCount.h"
#include "Support/FileTestSupport.h"
#include "Support/PhysicsAssetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace content = foundation::content;
namespace fp = foundation::physics;
namespace res = foundation::resource;
using render_test::ReadWith;
using render_test::WriteWith;

using test::PhysicsAssets;
using test::ShapeRecord;

// Pins the material defaults and the reflected type names, then sends both records through each
// encoding. The defaults matter to the other tests here, which leave fields unset and expect 1000
// for density.
TEST(PhysicsResource, RecordsDefaultsAndRoundTrips)
{
    const fp::PhysicalMaterialSource fresh;
    EXPECT_EQ(fresh.friction, 0.5f);
    EXPECT_EQ(fresh.restitution, 0.0f);
    EXPECT_EQ(fresh.density, 1000.0f);
    EXPECT_STREQ(fp::CollisionShapeSource::StaticType().ns, "rtti::physics");
    EXPECT_STREQ(fp::PhysicalMaterial::StaticType().name, "PhysicalMaterial");

    fp::CollisionShapeSource shape = ShapeRecord();
    fp::PhysicalMaterialSource material;
    material.friction = 0.8f;
    material.restitution = 0.25f;
    material.density = 300.0f;
    // Both encodings run the same checks, so a field that one of them loses or rounds shows up on
    // its own pass.
    for (const bool binary : {true, false})
    {
        // The field order is checked on the text form whatever the pass, because field names can
        // be searched for there. The expected order is convex, shapeBlob, outline.
        const std::string xml = WriteWith(false, [&](core::ISerializer& s) { shape.Serialize(s); });
        EXPECT_LT(xml.find("convex"), xml.find("shapeBlob"));
        EXPECT_LT(xml.find("shapeBlob"), xml.find("outline"));
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { shape.Serialize(s); });
        fp::CollisionShapeSource readShape;
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { readShape.Serialize(s); }), core::ErrorCode::Ok);
        EXPECT_TRUE(readShape.convex);
        // The sizes must match before the comparison below, which reads as many bytes from the
        // copy as the original holds.
        ASSERT_EQ(readShape.shapeBlob.Size(), shape.shapeBlob.Size());
        EXPECT_EQ(std::memcmp(readShape.shapeBlob.Data(), shape.shapeBlob.Data(), shape.shapeBlob.Size()), 0);
        ASSERT_EQ(readShape.outline.Size(), 10u);
        // The outline of the fixture holds ten floats, and index 9 is the last, so this catches a
        // list cut short or shifted.
        EXPECT_EQ(readShape.outline[9], 9.0f);

        const std::string materialBytes = WriteWith(binary, [&](core::ISerializer& s) { material.Serialize(s); });
        fp::PhysicalMaterialSource readMaterial;
        ASSERT_EQ(ReadWith(materialBytes, binary, [&](core::ISerializer& s) { readMaterial.Serialize(s); }),
                  core::ErrorCode::Ok);
        // Exact equality is intended: 0.8f has no finite binary form, so the text encoding must
        // print enough digits to give back the same float.
        EXPECT_EQ(readMaterial.friction, 0.8f);
        EXPECT_EQ(readMaterial.restitution, 0.25f);
        EXPECT_EQ(readMaterial.density, 300.0f);
    }
}

// Takes the same two assets first straight through the factories and then through the manager, so
// a failure tells whether building or binding is at fault.
TEST(PhysicsResource, FactoriesBuildProductsFromTheDatabase)
{
    PhysicsAssets assets;
    fp::CollisionShapeSource shape = ShapeRecord();
    fp::PhysicalMaterialSource material;
    material.friction = 0.9f;
    content::Instance* shapeAsset = assets.Add("hull", shape, 1);
    content::Instance* materialAsset = assets.Add("rubber", material, 2);
    ASSERT_TRUE(shapeAsset && materialAsset);

    // The RefPtr owns the product, and the cast pointer below only borrows it, so built must
    // outlive product.
    core::RefPtr<core::Object> built = assets.shapes.Create(*assets.manager, *shapeAsset);
    const auto* product = core::Cast<fp::CollisionShape>(built.Get());
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->convex);
    EXPECT_EQ(product->Blob().Size(), shape.shapeBlob.Size());
    ASSERT_EQ(product->outline.Size(), 3u); // 10 floats: three whole vertices
    // Vertices are read as consecutive triples: element 2 takes floats 6, 7 and 8. The tenth float
    // starts a fourth vertex that is never completed, and is dropped.
    EXPECT_EQ(product->outline[2], core::Float3(6, 7, 8));
    // A material asset is no collision shape, nor the other way round.
    EXPECT_EQ(assets.shapes.Create(*assets.manager, *materialAsset).Get(), nullptr);
    // A mismatched asset type yields a null product and not a failed cast later on, so callers can
    // test the result of Create.
    EXPECT_EQ(assets.materials.Create(*assets.manager, *shapeAsset).Get(), nullptr);

    // Bound through the manager.
    core::RefPtr<res::ResourceHandle> shapeHandle = assets.manager->Bind(fp::CollisionShape::StaticType(), shapeAsset->Id());
    core::RefPtr<res::ResourceHandle> materialHandle =
        assets.manager->Bind(fp::PhysicalMaterial::StaticType(), materialAsset->Id());
    ASSERT_TRUE(shapeHandle && materialHandle);
    ASSERT_NE(core::Cast<fp::CollisionShape>(shapeHandle->Get()), nullptr);
    const auto* rubber = core::Cast<fp::PhysicalMaterial>(materialHandle->Get());
    ASSERT_NE(rubber, nullptr);
    // Friction was set on the source and density was not, so this pair shows that a set value and
    // a default both reach the bound product.
    EXPECT_EQ(rubber->friction, 0.9f);
    EXPECT_EQ(rubber->density, 1000.0f);
}

TEST(PhysicsResource, ABlobOfAnotherFormatStillMakesTheShapeWithAWarning)
{
    // An unreadable blob does not cost the whole asset: the product is still made and keeps its
    // outline, and the one sign of trouble at this stage is the warning.
    PhysicsAssets assets;
    fp::CollisionShapeSource foreign = ShapeRecord();
    // Byte 0 is the kind byte, which is 1 for a hull and 2 for a mesh in this document, so 7
    // matches neither.
    foreign.shapeBlob[0] = 7; // a sub-type byte of another library's serialization
    // The line feed in the name is deliberate: the expected log text shows it escaped as a
    // backslash and an n, so an asset name cannot break a log entry over two lines.
    content::Instance* asset = assets.Add("old\nshape", foreign, 3);
    ASSERT_NE(asset, nullptr);
    test::LogRecorder log;
    core::RefPtr<core::Object> built = assets.shapes.Create(*assets.manager, *asset);
    ASSERT_NE(core::Cast<fp::CollisionShape>(built.Get()), nullptr);
    EXPECT_EQ(core::Cast<fp::CollisionShape>(built.Get())->outline.Size(), 3u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Warning] Physics: collision shape 'old\\nshape': shape blob is not in the engine's cooked "
                            "format (version 1) - the shape will not build\n");
}

// Material values that left bodies at NaN: non-finite ones refuse the material (a Warning naming the
// field), others are clamped into range (a Warning naming the value); a crate of what was made, or
// of the default material where it was refused, is finite after 600 steps on the ground.
TEST(PhysicsResource, MaterialValuesAreRefusedOrClampedAndTheirBodiesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float friction, restitution, density;
        bool made;
        const char* warning;
    };
    // Each row strays in a single field, since the test expects exactly one warning. Finite values
    // go to the nearer end of the range, as -2 to 0 and 1e30 to 1 for restitution, while NaN has
    // no nearer end and refuses the material.
    const Case cases[] = {
        {"restitution 1e30", 0.5f, 1e30f, 1000.0f, true,
         "physical material 'crate': restitution 1e+30 is outside [0, 1]; clamped to 1"},
        {"restitution NaN", 0.5f, nan, 1000.0f, false,
         "physical material 'crate': restitution is not finite - the material is refused"},
        {"friction NaN", nan, 0.0f, 1000.0f, false,
         "physical material 'crate': friction is not finite - the material is refused"},
        {"friction 1e9", 1e9f, 0.0f, 1000.0f, true,
         "physical material 'crate': friction 1e+09 is outside [0, 100]; clamped to 100"},
        {"density 1e-38", 0.5f, 0.0f, 1e-38f, true,
         "physical material 'crate': density 1e-38 is outside [0.001, 1e+06]; clamped to 0.001"},
        {"density 0", 0.5f, 0.0f, 0.0f, true,
         "physical material 'crate': density 0 is outside [0.001, 1e+06]; clamped to 0.001"},
        {"negative restitution", 0.5f, -2.0f, 1000.0f, true,
         "physical material 'crate': restitution -2 is outside [0, 1]; clamped to 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fp::PhysicalMaterialSource source;
        source.friction = c.friction;
        source.restitution = c.restitution;
        source.density = c.density;
        // The recorder is created anew for each row and before the call, so the count of one entry
        // covers this material alone.
        test::LogRecorder log;
        const core::RefPtr<fp::PhysicalMaterial> made = fp::MakePhysicalMaterial(source, u8"crate");
        EXPECT_EQ(made != nullptr, c.made);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].message, c.warning);

        // Copies the fields of the product, or takes the defaults when it was refused. This
        // mirrors a body whose material is missing, so the simulation below runs for refused rows
        // too.
        const fp::PhysicalMaterialFields fields = made ? static_cast<const fp::PhysicalMaterialFields&>(*made)
                                                       : fp::PhysicalMaterialFields{};
        fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
        fp::BodyDesc ground;
        ground.shapes.EmplaceBack().halfExtents = {20, 0.5f, 20};
        // With a half height of 0.5 and its centre at -0.5, the ground has its top face at y = 0,
        // which is what the final height check relies on.
        ground.position = {0, -0.5f, 0};
        world.CreateBody(ground);
        fp::BodyDesc crate;
        crate.motion = fp::MotionKind::Dynamic;
        crate.layer = fp::PhysicsLayer::Dynamic;
        crate.shapes.EmplaceBack().halfExtents = {0.5f, 0.5f, 0.5f};
        // The crate's half height is 0.5, so it starts with its bottom 2.5 above the ground and
        // has to fall and hit it, which brings restitution into play. The sideways push does the
        // same for friction.
        crate.position = {0, 3, 0};
        crate.friction = fields.friction;
        crate.restitution = fields.restitution;
        crate.density = fields.density;
        const fp::BodyId id = world.CreateBody(crate);
        // Scaling the impulse by the mass gives a speed change of 2 along x at any density. A
        // fixed impulse would throw the crate of density 0.001 a million times faster than one of
        // density 1000.
        world.AddImpulse(id, {world.BodyMass(id) * 2.0f, 0, 0});
        for (int i = 0; i < 600; ++i)
            world.Step(1.0f / 60.0f, 1);
        core::Float3 p;
        core::Quaternion q;
        world.GetBodyTransform(id, p, q);
        const core::Float3 v = world.LinearVelocity(id);
        // Rotation and velocity are checked as well as position, since a NaN may sit in one of
        // them before it spreads to the others.
        for (const float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, v.x, v.y, v.z})
            EXPECT_TRUE(std::isfinite(f));
        // A crate resting upright has its centre near 0.5, so a centre at or below 0 means it sank
        // into the ground or fell past it.
        EXPECT_GT(p.y, 0.0f);
    }
}

namespace {

// A cooked hull of `count` points on a sphere of radius 1 (all distinct, all on the hull); past the
// cap, which the writer refuses, the bytes are laid by hand.
core::Array<uint8_t> HullOf(uint32_t count)
{
    // The recursion is one level deep, because a count equal to the cap takes the normal path
    // below. Its result is then padded with one 12-byte point for every point past the cap, so the
    // body length agrees with the claimed count.
    if (count > fp::kMaxHullPoints)
    {
        core::Array<uint8_t> blob = HullOf(fp::kMaxHullPoints);
        for (uint32_t extra = fp::kMaxHullPoints; extra < count; ++extra)
            for (int i = 0; i < 12; ++i)
                blob.PushBack(blob[11 + i]); // a copy of the first point
        // Overwrites the count at bytes 7 to 10, lowest byte first. For 65537 the four bytes
        // become 1, 0, 1, 0.
        for (int i = 0; i < 4; ++i)
            blob[7 + i] = uint8_t(count >> (8 * i));
        return blob;
    }
    std::vector<core::Float3> points;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Heights are the midpoints of equal slices from top to bottom: a count of 4 gives 0.75,
        // 0.25, -0.25 and -0.75. No two points share a height, which keeps them distinct, and
        // neither pole is hit exactly.
        const float y = 1.0f - 2.0f * (float(i) + 0.5f) / float(count);
        // The radius puts the point on the unit sphere at height y. The max keeps a rounding error
        // below zero from reaching the square root, which would return NaN.
        const float r = std::sqrt(std::max(0.0f, 1.0f - y * y));
        const float a = 2.399963f * float(i);
        points.push_back({r * std::cos(a), y, r * std::sin(a)});
    }
    core::Array<uint8_t> blob;
    fp::WriteCookedHull(core::Span<const core::Float3>(points.data(), points.size()), blob);
    return blob;
}

// The header of a mesh claiming `triangles` triangles over three vertices, without its body.
core::Array<uint8_t> MeshHeaderClaiming(uint32_t triangles)
{
    core::Array<uint8_t> blob;
    // These seven bytes come before the counts: the kind, here 2 for a mesh, then the format's
    // mark and version. The hull helper and the seed test patch fixed offsets that depend on this
    // length.
    for (const uint8_t b : {uint8_t(2), uint8_t('C'), uint8_t('S'), uint8_t('H'), uint8_t('P'), uint8_t(1), uint8_t(0)})
        blob.PushBack(b);
    // Writes the vertex count and then the triangle count, lowest byte first, which brings the
    // header to 15 bytes. A claim of 4194305 triangles is stored as 1, 0, 64, 0.
    for (const uint32_t v : {3u, triangles})
        for (int i = 0; i < 4; ++i)
            blob.PushBack(uint8_t(v >> (8 * i)));
    return blob;
}

} // namespace

// Hulls past 65,536 points and meshes past 4,194,304 triangles are refused from their header,
// before anything is copied or built, with a Warning naming the counts; the caps themselves pass.
TEST(PhysicsResource, ShapesPastTheCapsAreRefusedWithTheirCounts)
{
    struct Case
    {
        const char* name;
        core::Array<uint8_t> blob;
        bool made;
        const char* warning;
    };
    Case cases[] = {
        {"hull at the cap", HullOf(fp::kMaxHullPoints), true, nullptr},
        {"hull past the cap", HullOf(fp::kMaxHullPoints + 1), false,
         "collision shape 'big': the hull has 65537 points, more than 65536 - the shape is refused"},
        {"mesh past the cap", MeshHeaderClaiming(fp::kMaxMeshTriangles + 1), false,
         "collision shape 'big': the mesh has 4194305 triangles (3 vertices), more than 4194304 - the shape is "
         "refused"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fp::CollisionShapeSource source;
        // The kind byte has to be read before the move on the next step, which takes the bytes out
        // of the case. It also keeps the convex flag in line with the blob's kind.
        source.convex = c.blob[0] == 1;
        source.shapeBlob = std::move(c.blob);
        test::LogRecorder log;
        const core::RefPtr<fp::CollisionShape> made = fp::MakeCollisionShape(source, u8"big");
        EXPECT_EQ(made != nullptr, c.made);
        // A null warning means that the case must pass in silence, so the hull at the cap fails
        // the test if it logs anything.
        if (c.warning)
        {
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].message, c.warning);
        }
        else
        {
            EXPECT_TRUE(log.entries.empty());
        }
        // The reader refuses the same shapes, so no body is ever built over one.
        fp::CookedShape cooked;
        // Starts as null and may stay so when the read succeeds, hence the fallback to an empty
        // text in the failure message.
        const char* reason = nullptr;
        EXPECT_EQ(fp::ReadCookedShape(source.shapeBlob, cooked, &reason).IsOk(), c.made) << (reason ? reason : "");
    }
    // The writer refuses what the reader would.
    std::vector<core::Float3> many(fp::kMaxHullPoints + 1, core::Float3(0, 0, 0));
    core::Array<uint8_t> out;
    EXPECT_FALSE(fp::WriteCookedHull(core::Span<const core::Float3>(many.data(), many.size()), out).IsOk());
    // A refused write must leave the output untouched, so a caller is not left with half a blob.
    EXPECT_TRUE(out.IsEmpty());
}

namespace {

// An n x n grid of vertices over rolling ground, two triangles a cell, each carrying its index.
core::Array<uint8_t> GridMeshOf(uint32_t n)
{
    std::vector<core::Float3> vertices;
    vertices.reserve(size_t(n) * n);
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t x = 0; x < n; ++x)
            vertices.push_back({float(x), std::sin(0.1f * float(x)) * std::cos(0.1f * float(z)), float(z)});
    std::vector<uint32_t> indices;
    std::vector<uint32_t> data;
    // There are (n - 1) squared cells with two triangles each, so six indices a cell. For n = 512
    // that is 261121 cells and 522242 triangles, the number in the case's name.
    indices.reserve(size_t(n - 1) * (n - 1) * 6);
    for (uint32_t z = 0; z + 1 < n; ++z)
        for (uint32_t x = 0; x + 1 < n; ++x)
        {
            // Corners a and b lie on one row, c and d on the next. For n = 512 the first cell has
            // a = 0, b = 1, c = 512, d = 513 and gives the triangles 0, 512, 1 and 1, 512, 513.
            // Both wind the same way, with their normals pointing up.
            const uint32_t a = z * n + x, b = a + 1, c = a + n, d = c + 1;
            for (const uint32_t i : {a, c, b, b, c, d})
                indices.push_back(i);
            // The size is taken before the element is added, so the values run 0, 1, 2 and so on,
            // matching the order of the triangles in the index list.
            data.push_back(uint32_t(data.size()));
            data.push_back(uint32_t(data.size()));
        }
    core::Array<uint8_t> blob;
    EXPECT_TRUE(fp::WriteCookedMesh(core::Span<const core::Float3>(vertices.data(), vertices.size()),
                                    core::Span<const uint32_t>(indices.data(), indices.size()),
                                    core::Span<const uint32_t>(data.data(), data.size()), blob)
                    .IsOk());
    return blob;
}

} // namespace

// The heaviest shapes the caps let through, loaded as the player loads them (a binary record read
// by the shape factory) and built into a body of the world: at no moment, from the first byte read
// to the built body, does the heap hold more than 16 times the shape's cooked bytes for them.
TEST(PhysicsResource, ShapesAtTheCapsCostAtMostSixteenTimesTheirCookedSize)
{
    struct Case
    {
        const char* name;
        core::Array<uint8_t> blob;
        fp::MotionKind motion;
        float mass; // 0: static
    };
    // The hull is built from a few hundred of its points, which still make the unit sphere's mass
    // within 5 %.
    Case cases[] = {
        {"hull of 65536 points on a sphere", HullOf(fp::kMaxHullPoints), fp::MotionKind::Dynamic,
         float(4.0 / 3.0 * 3.14159265358979 * 1000.0)},
        {"mesh of 522242 triangles", GridMeshOf(512), fp::MotionKind::Static, 0.0f},
    };
    PhysicsAssets assets(true);
    fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
    // The world's first costs (its tables, the library's pools) are the world's, not the shape's.
    {
        fp::BodyDesc warm;
        fp::ShapeDesc box;
        box.kind = fp::ShapeKind::Box;
        box.halfExtents = core::Float3(1, 1, 1);
        warm.shapes.PushBack(box);
        world.DestroyBody(world.CreateBody(warm));
        world.Step(1.0f / 60.0f, 1);
    }
    uint64_t index = 40;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        content::Instance* asset = nullptr;
        uint64_t cooked = 0;
        {
            // The source lives in its own block so that its copy of the cooked bytes is gone
            // before the heap baseline is taken. Only the size is kept, as the measure for the
            // limit.
            fp::CollisionShapeSource source;
            source.convex = c.blob[0] == uint8_t(fp::CookedShapeKind::Hull);
            source.shapeBlob = std::move(c.blob);
            cooked = source.shapeBlob.Size();
            asset = assets.Add(c.name, source, index++);
        }
        ASSERT_NE(asset, nullptr);
        test::LogRecorder log;
        // The baseline comes first and the peak is reset right after it, so the peak counts from
        // this state and not from the work of building the blobs or of an earlier case.
        const int64_t before = test::HeapLiveBytes();
        test::ResetHeapPeak();
        {
            core::RefPtr<core::Object> built = assets.shapes.Create(*assets.manager, *asset);
            const auto* shape = core::Cast<fp::CollisionShape>(built.Get());
            ASSERT_NE(shape, nullptr);
            fp::BodyDesc desc;
            desc.motion = c.motion;
            desc.layer = c.motion == fp::MotionKind::Static ? fp::PhysicsLayer::Static : fp::PhysicsLayer::Dynamic;
            fp::ShapeDesc cookedShape;
            cookedShape.kind = fp::ShapeKind::Cooked;
            // The body is described by the product's own blob, so built stays in scope until the
            // body has been created, stepped and destroyed.
            cookedShape.cookedBlob = shape->Blob();
            desc.shapes.PushBack(cookedShape);
            desc.position = core::Float3(0, 5, 0);
            const fp::BodyId body = world.CreateBody(desc);
            ASSERT_TRUE(body.IsValid());
            if (c.mass > 0.0f)
            {
                // The expected mass is that of a solid unit sphere at density 1000, about 4188.8,
                // so the tolerance is about 209. The static mesh has no mass to compare and skips
                // this.
                EXPECT_NEAR(world.BodyMass(body), c.mass, 0.05f * c.mass);
            }
            world.Step(1.0f / 60.0f, 1);
            // Read while product and body are both still alive, and signed so that a fall below
            // the baseline does not wrap to a huge number.
            const int64_t peak = test::HeapPeakBytes() - before;
            std::printf("%s: cooked %llu bytes, peak %lld bytes (%.2f times)\n", c.name, (unsigned long long)cooked,
                        (long long)peak, double(peak) / double(cooked));
#if ENGINE_TEST_COUNTS_ALLOCATIONS
            // Without this lower bound a counter that misses the load would report almost nothing
            // and the limit below would pass. A hull of 65536 points takes 11 + 65536 * 12 =
            // 786443 bytes, so its limit is 12583088.
            EXPECT_GT(peak, int64_t(cooked)); // the counter sees the load at all
            EXPECT_LE(peak, int64_t(16 * cooked));
#endif
            // Empties the world again, so the next case is measured against a world without this
            // shape.
            world.DestroyBody(body);
        }
        EXPECT_TRUE(log.entries.empty());
    }
}

// The fuzz target's seeds: the records of these tests in both encodings, each after the byte that
// picks record and encoding; ENGINE_WRITE_PHYSICS_SEEDS=1 writes them after a format change.
TEST(PhysicsResource, FuzzSeedsAreTheTestRecords)
{
    fp::CollisionShapeSource shape = ShapeRecord();
    fp::CollisionShapeSource mesh;
    const core::Float3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Vertex 2 comes before vertex 1 so that the triangle's normal points up, the same winding as
    // in the grid mesh.
    const uint32_t indices[] = {0, 2, 1};
    const uint32_t data[] = {7};
    ASSERT_TRUE(fp::WriteCookedMesh(core::Span<const core::Float3>(vertices, 3), core::Span<const uint32_t>(indices, 3),
                                    core::Span<const uint32_t>(data, 1), mesh.shapeBlob)
                    .IsOk());
    fp::PhysicalMaterialSource material;
    material.friction = 0.75f;
    // The refused and clamped rows: a NaN restitution, and values outside every range.
    fp::PhysicalMaterialSource notFinite;
    notFinite.restitution = std::numeric_limits<float>::quiet_NaN();
    fp::PhysicalMaterialSource outOfRange;
    outOfRange.friction = 1e9f;
    outOfRange.restitution = 1e30f;
    outOfRange.density = 1e-38f;
    // The cap rows: headers claiming one point or triangle past the caps (their bodies left out).
    fp::CollisionShapeSource capped;
    capped.convex = true;
    capped.shapeBlob = MeshHeaderClaiming(0);
    // Turns the mesh header into a hull header: cutting it to 11 bytes drops the second count,
    // since a hull has one, and the kind byte then becomes 1. The loop below stores the claimed
    // point count over the remaining four bytes.
    capped.shapeBlob.Resize(11);
    capped.shapeBlob[0] = 1;
    for (int i = 0; i < 4; ++i)
        capped.shapeBlob[7 + i] = uint8_t((fp::kMaxHullPoints + 1) >> (8 * i));
    fp::CollisionShapeSource cappedMesh;
    cappedMesh.shapeBlob = MeshHeaderClaiming(fp::kMaxMeshTriangles + 1);
    const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/collision_shape_asset/";
    // The variable counts as set whatever its value, so even 0 or an empty value where the
    // platform allows one makes the test write.
    const bool write = std::getenv("ENGINE_WRITE_PHYSICS_SEEDS") != nullptr;
    for (const bool binary : {false, true})
    {
        const struct
        {
            std::string name;
            // The first byte of a seed: the low bit picks the encoding, 0 for text and 1 for
            // binary, and 2 is added for a material. A binary material is therefore 3.
            char selector;
            std::string bytes;
        } seeds[] = {
            {"hull", char(binary ? 1 : 0), WriteWith(binary, [&](core::ISerializer& s) { shape.Serialize(s); })},
            {"mesh", char(binary ? 1 : 0), WriteWith(binary, [&](core::ISerializer& s) { mesh.Serialize(s); })},
            {"material", char(binary ? 3 : 2), WriteWith(binary, [&](core::ISerializer& s) { material.Serialize(s); })},
            {"hull-cap", char(binary ? 1 : 0), WriteWith(binary, [&](core::ISerializer& s) { capped.Serialize(s); })},
            {"mesh-cap", char(binary ? 1 : 0),
             WriteWith(binary, [&](core::ISerializer& s) { cappedMesh.Serialize(s); })},
            {"material-nan", char(binary ? 3 : 2),
             WriteWith(binary, [&](core::ISerializer& s) { notFinite.Serialize(s); })},
            {"material-range", char(binary ? 3 : 2),
             WriteWith(binary, [&](core::ISerializer& s) { outOfRange.Serialize(s); })},
        };
        for (const auto& seed : seeds)
        {
            const std::string path = dir + seed.name + (binary ? ".bin" : ".xml");
            // Built with a count of one so that a selector of 0 is kept as a real byte, where a C
            // string would end there.
            const std::string expected = std::string(1, seed.selector) + seed.bytes;
            if (write)
                std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
            // The temporary output stream is closed at the end of its statement, so its bytes are
            // on file before this read. Binary mode on both sides keeps line ends unchanged, and a
            // missing file reads as empty and fails the comparison, as the expected text has at
            // least its selector.
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), expected)
                << path;
        }
    }
}
