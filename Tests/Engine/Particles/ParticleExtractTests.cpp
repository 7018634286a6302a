// The particle manager's render extraction: the instance and vertex layouts, billboards (what takes
// part, stream defaults, colour decoding, flipbook, sorting, render modes, spaces), light particles,
// mesh particles, trails, the texture of an effect being replaced, a manager without a particle
// renderer, a NaN position under sorting, and a steady extraction without allocations.
#include "ParticleWorld.h"

#include "Engine/Particles/ParticleRenderData.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <set>
#include <vector>

namespace {

using namespace particle_world;
namespace fr = foundation::render;
namespace mat = foundation::materials;
using foundation::geometry::StaticMesh;
using foundation::materials::Material;
using foundation::resource::Ref;
using core::Float2;
using core::Float3;
using core::Float4;
using particles::ParticleBlendMode;
using particles::ParticleRenderMode;
using particles::ParticleSpace;
using particles::ParticleStreamId;
using particles::ParticleSystem;
using particles::StreamElementType;

// The two ids differ, so a record's rendererId shows which of the two setters it came from.
constexpr uint16_t kBillboardId = 7;
constexpr uint16_t kMeshId = 0;

// A scene whose particle manager is connected to renderer ids, an extracted scene to fill, and
// effects the test owns and drives by writing streams directly.
struct ExtractWorld
{
    ExtractWorld()
    {
        // Manager() dereferences the system it finds in the scene, so the managers must be added
        // before the two ids can be set.
        ep::AddParticleSceneManagers(scene);
        Manager().SetBillboardRendererId(kBillboardId);
        Manager().SetMeshRendererId(kMeshId);
    }

    ep::ParticleEffectComponentManager& Manager() { return *scene.GetSystem<ep::ParticleEffectComponentManager>(); }

    // An entity playing `effect` (kept by the caller).
    fs::EntityHandle Spawn(particles::ParticleEffect& effect)
    {
        const fs::EntityHandle entity = scene.CreateEntity(u8"fx");
        // The component plays the caller's object itself, so a change that a test makes to the
        // effect after Spawn() shows in the next Extract().
        Manager().Add(entity)->SetEffect(effect);
        return entity;
    }
    ep::ParticleEffectComponent& Component(fs::EntityHandle entity) { return *Manager().Get(entity); }

    // Starts from an empty extracted scene, so Records() and the light list describe one
    // extraction and indices begin at 0 again. Tests fetch their records anew after calling this a
    // second time.
    void Extract()
    {
        extracted.Reset();
        Manager().ExtractRenderData(extracted);
    }
    uint64_t Records() const { return extracted.Size(); }
    // The cast is unchecked: record i must be a billboard or a trail. Where a scene mixes kinds,
    // ask isMesh first, as the snapshot in the space test does, and then isTrail to choose between
    // Instances() and Vertices().
    const ep::ParticleRenderData& Particle(uint64_t i) const
    {
        return static_cast<const ep::ParticleRenderData&>(*extracted.Items()[i]);
    }
    // Valid for records with isMesh set; the cast does not check it.
    const fr::MultiMeshRenderData& Mesh(uint64_t i) const
    {
        return static_cast<const fr::MultiMeshRenderData&>(*extracted.Items()[i]);
    }

    fs::Scene scene{core::DefaultAllocator(), u8"extract"};
    fr::ExtractedScene extracted{core::DefaultAllocator()};
};

// `n` live particles with the given extra streams, long-lived, at (i, 0, -i - 1).
ParticleSystem& Live(particles::ParticleEffect& effect, int n, std::initializer_list<ParticleStreamId> streams = {},
                     ParticleRenderMode mode = ParticleRenderMode::Billboard)
{
    // For n = 0 the system is still created with a size of 1, so an effect can have a system in
    // which nothing lives.
    ParticleSystem& system = *effect.AddSystem(n < 1 ? 1 : n, 1);
    system.renderMode = mode;
    // With the emitter off, the particles written below are the only ones, and tests can compare
    // exact counts.
    system.emitter.isEmitting = false;
    particles::ParticleStreamContainer& s = system.Streams();
    for (ParticleStreamId id : streams)
    {
        // Float3 fits Velocity and Axis, the other streams the tests ask for. An id with another
        // element type needs its own branch here.
        StreamElementType type = StreamElementType::Float3;
        if (id == ParticleStreamId::Color)
            type = StreamElementType::Float4;
        else if (id == ParticleStreamId::Size)
            type = StreamElementType::Float2;
        else if (id == ParticleStreamId::Rotation)
            type = StreamElementType::Float;
        s.EnsureStream(id, type);
    }
    // The count is written directly instead of being reached by emission. Particle i then lies at
    // squared distance i² + (i + 1)² from the origin, which is 1, 5, 13 and 25 for the first four,
    // so stream order runs from nearest to farthest. The sorting test relies on this.
    s.aliveCount = n;
    for (int i = 0; i < n; ++i)
    {
        (*s.Positions())[i] = Float3(float(i), 0.0f, -float(i) - 1.0f);
        (*s.Lifetimes())[i] = 1.0e6f;
    }
    return system;
}

TEST(ParticleExtractLayout, InstanceAndVertexOffsetsAreTheShaderInterfaces)
{
    // The C++ side of the attribute layouts; the particle shaders' reflection is checked against
    // the same table where the renderer compiles them.
    struct Field
    {
        const char* name;
        size_t offset;
        size_t expected;
    };
    // The fields follow each other without padding, so each offset is the sum of the sizes before
    // it: three floats of position put size at 12, two more floats put rotation at 20, and so on
    // up to stretch at 76. Inserting or reordering a field moves all the later ones.
    const Field billboard[] = {
        {"position", offsetof(ep::ParticleBillboardInstance, position), 0},
        {"size", offsetof(ep::ParticleBillboardInstance, size), 12},
        {"rotation", offsetof(ep::ParticleBillboardInstance, rotation), 20},
        {"orientation", offsetof(ep::ParticleBillboardInstance, orientation), 24},
        {"softDistance", offsetof(ep::ParticleBillboardInstance, softDistance), 28},
        {"color", offsetof(ep::ParticleBillboardInstance, color), 32},
        {"uvRect", offsetof(ep::ParticleBillboardInstance, uvRect), 48},
        {"velocity", offsetof(ep::ParticleBillboardInstance, velocity), 64},
        {"stretch", offsetof(ep::ParticleBillboardInstance, stretch), 76},
    };
    for (const Field& f : billboard)
        EXPECT_EQ(f.offset, f.expected) << f.name;
    // The last field starts at 76 and takes 4 bytes, so there is no padding at the end either and
    // consecutive instances are 80 bytes apart.
    EXPECT_EQ(sizeof(ep::ParticleBillboardInstance), 80u);
    const Field trail[] = {
        {"position", offsetof(ep::TrailVertex, position), 0},
        {"uv", offsetof(ep::TrailVertex, uv), 12},
        {"color", offsetof(ep::TrailVertex, color), 20},
    };
    for (const Field& f : trail)
        EXPECT_EQ(f.offset, f.expected) << f.name;
    // Position, uv and colour add up to 12 + 8 + 16 bytes.
    EXPECT_EQ(sizeof(ep::TrailVertex), 36u);
    // The record type sets the flag on construction. It is what tells the two kinds apart once
    // both are read as ParticleRenderData.
    EXPECT_TRUE(ep::ParticleTrailRenderData().isTrail);
    EXPECT_FALSE(ep::ParticleRenderData().isTrail);
}

TEST(ParticleExtractBillboards, OnlyVisiblePlayingActiveComponentsWithLiveParticlesAddRecords)
{
    ExtractWorld w;
    particles::ParticleEffect shown(u8"shown"), hidden(u8"hidden"), inactive(u8"inactive"), empty(u8"empty");
    Live(shown, 3);
    Live(hidden, 3);
    Live(inactive, 3);
    Live(empty, 0).Streams().aliveCount = 0;
    w.Spawn(shown);
    // This effect and the next have live particles like the shown one, so the component's flag or
    // the entity's state alone must keep them out.
    w.Component(w.Spawn(hidden)).visible = false;
    w.scene.SetActive(w.Spawn(inactive), false);
    w.Spawn(empty);
    // A component that was never given an effect has to be passed over as well. Of the five
    // entities, one is left to make a record.
    w.Manager().Add(w.scene.CreateEntity(u8"bare"));
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    const ep::ParticleRenderData& r = w.Particle(0);
    EXPECT_FALSE(r.isTrail);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.category, fr::category::kTransparent);
    EXPECT_EQ(r.rendererId, kBillboardId);
    // No resource is attached to the component, so there is no texture to report.
    EXPECT_EQ(r.textureView, nullptr);
    EXPECT_EQ(r.Instances()[2].position, Float3(2.0f, 0.0f, -3.0f));
    EXPECT_TRUE(w.extracted.Lights().IsEmpty());
}

TEST(ParticleExtractBillboards, MissingStreamsGiveTheDefaultsAndStreamValuesAreDecoded)
{
    ExtractWorld w;
    particles::ParticleEffect bare(u8"bare"), full(u8"full");
    Live(bare, 1);
    // The values below are set unevenly on purpose of the checks: particle 1 gets no size and
    // particle 0 no rotation, so both keep what the stream was created with.
    ParticleSystem& f = Live(full, 2, {ParticleStreamId::Color, ParticleStreamId::Size, ParticleStreamId::Rotation});
    (*f.Streams().Colors())[0] = Float4(0.5f, 0.5f, 0.5f, 0.5f);
    (*f.Streams().Colors())[1] = Float4(0.02f, 1.0f, 0.0f, 0.25f);
    (*f.Streams().Sizes())[0] = Float2(0.4f, 1.5f);
    (*f.Streams().Rotations())[1] = 0.75f;
    f.softDistance = 0.3f;
    w.Spawn(bare);
    w.Spawn(full);
    w.Extract();
    ASSERT_EQ(w.Records(), 2u);

    // Records come in the order in which the entities were spawned, so 0 is the bare effect and 1
    // the full one.
    const ep::ParticleRenderData& r = w.Particle(0);
    const ep::ParticleBillboardInstance& b = r.Instances()[0];
    EXPECT_EQ(b.size, Float2(0.1f, 0.1f));
    EXPECT_EQ(b.rotation, 0.0f);
    EXPECT_EQ(b.color, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(b.uvRect, Float4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(b.velocity, Float3());
    EXPECT_EQ(b.stretch, 0.0f);
    EXPECT_EQ(b.orientation, 0.0f);
    EXPECT_FLOAT_EQ(b.softDistance, 0.6f); // soft particles are on by default
    // A single particle makes a box without extent: the centre is its position, and the radius is
    // nothing but the size margin, here 0.5 although the billboard is drawn at 0.1.
    EXPECT_EQ(r.boundsCenter, Float3(0.0f, 0.0f, -1.0f));
    EXPECT_FLOAT_EQ(r.boundsRadius, 0.5f); // LargestSize without a Size stream

    const ep::ParticleRenderData& s = w.Particle(1);
    const ep::ParticleBillboardInstance* i = s.Instances();
    // The colour channels are decoded from sRGB to linear: ((0.5 + 0.055) / 1.055)^2.4 is
    // 0.214041. Alpha is not a colour value and keeps its 0.5.
    EXPECT_NEAR(i[0].color.x, 0.214041f, 1e-6f);
    EXPECT_NEAR(i[0].color.y, 0.214041f, 1e-6f);
    EXPECT_NEAR(i[0].color.z, 0.214041f, 1e-6f);
    EXPECT_EQ(i[0].color.w, 0.5f);
    EXPECT_FLOAT_EQ(i[1].color.x, 0.02f / 12.92f); // the linear segment
    EXPECT_EQ(i[1].color.y, 1.0f);
    EXPECT_EQ(i[1].color.z, 0.0f);
    EXPECT_EQ(i[1].color.w, 0.25f);
    EXPECT_EQ(i[0].size, Float2(0.4f, 1.5f));
    // The Size stream exists here, so its zero is passed on unchanged. The default of 0.1 replaces
    // a missing stream, not a zero in a stream that is there.
    EXPECT_EQ(i[1].size, Float2(0.0f, 0.0f));
    EXPECT_EQ(i[1].rotation, 0.75f);
    EXPECT_FLOAT_EQ(i[0].softDistance, 0.3f);
    // Bounds of (0, 0, -1) and (1, 0, -2), widened by the largest size.
    EXPECT_EQ(s.boundsCenter, Float3(0.5f, 0.0f, -1.5f));
    // The box measures 1 x 0 x 1, so its half diagonal is sqrt(0.25 + 0.25). The margin is the
    // largest single component of the sizes, 1.5 out of (0.4, 1.5), which gives about 2.207.
    EXPECT_FLOAT_EQ(s.boundsRadius, std::sqrt(0.5f) + 1.5f);

    // The system keeps its softDistance of 0.3, but the instance receives 0. In the instance data
    // a distance of 0 is therefore how a particle without softening is expressed.
    f.softParticles = false;
    w.Extract();
    EXPECT_EQ(w.Particle(1).Instances()[0].softDistance, 0.0f);
}

TEST(ParticleExtractBillboards, FlipbookFramesFollowTheNormalisedAge)
{
    ExtractWorld w;
    particles::ParticleEffect single(u8"single"), sheet(u8"sheet");
    ParticleSystem& one = Live(single, 1);
    // A sheet of one frame must give the full rectangle, the same as with the flipbook off.
    one.flipbook.enabled = true; // 1 x 1
    ParticleSystem& four = Live(sheet, 2);
    four.flipbook.enabled = true;
    four.flipbook.columns = 2;
    four.flipbook.rows = 2;
    (*four.Streams().Ages())[1] = 0.6f;
    (*four.Streams().Lifetimes())[1] = 1.0f;
    w.Spawn(single);
    w.Spawn(sheet);
    w.Extract();
    ASSERT_EQ(w.Records(), 2u);
    EXPECT_EQ(w.Particle(0).Instances()[0].uvRect, Float4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(w.Particle(1).Instances()[0].uvRect, four.flipbook.FrameUV(0.0f, 0.0f));
    // With a lifetime of 1, the age of 0.6 is also the normalised age, so 0.6 is passed for both
    // arguments.
    EXPECT_EQ(w.Particle(1).Instances()[1].uvRect, four.flipbook.FrameUV(0.6f, 0.6f));
    // FrameUV() stands on both sides of the comparisons above. This check makes sure that the
    // frame really is a part of the sheet.
    EXPECT_NE(w.Particle(1).Instances()[1].uvRect, Float4(0.0f, 0.0f, 1.0f, 1.0f));
}

TEST(ParticleExtractBillboards, OnlyAlphaBlendedSystemsAreSortedFarthestFirst)
{
    // The last entry is a value outside the four named modes. It must reach the record unchanged
    // and be treated like the modes that are not sorted.
    const ParticleBlendMode modes[] = {ParticleBlendMode::Alpha, ParticleBlendMode::Additive,
                                       ParticleBlendMode::Premultiplied, ParticleBlendMode::Multiply,
                                       ParticleBlendMode(9)};
    for (ParticleBlendMode mode : modes)
    {
        ExtractWorld w;
        particles::ParticleEffect effect(u8"e");
        ParticleSystem& s = Live(effect, 4); // particle i at distance growing with i
        // Sorting is requested for every mode, so a difference in order can come from the blend
        // mode alone.
        s.sortParticles = true;
        s.blendMode = mode;
        w.Spawn(effect);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u);
        EXPECT_EQ(w.Particle(0).blendMode, mode);
        const ep::ParticleBillboardInstance* b = w.Particle(0).Instances();
        for (int i = 0; i < 4; ++i)
        {
            // Live() puts higher indices farther away, so farthest first means x = 3, 2, 1, 0. The
            // other modes keep the stream order 0, 1, 2, 3.
            const float expected = mode == ParticleBlendMode::Alpha ? float(3 - i) : float(i);
            EXPECT_EQ(b[i].position.x, expected) << int(mode) << " instance " << i;
        }
    }
    // Without sortParticles the stream order stays for alpha too.
    ExtractWorld w;
    particles::ParticleEffect effect(u8"e");
    Live(effect, 4);
    w.Spawn(effect);
    w.Extract();
    EXPECT_EQ(w.Particle(0).Instances()[0].position.x, 0.0f);
}

TEST(ParticleExtractBillboards, RenderModesGiveOrientationVelocityAndStretch)
{
    struct Case
    {
        ParticleRenderMode mode;
        float orientation;
        bool stretched;
    };
    // The mode 42 has no meaning of its own and must give the same instance values as Billboard,
    // not an error or a missing record.
    const Case cases[] = {
        {ParticleRenderMode::Billboard, 0.0f, false},
        {ParticleRenderMode::StretchedBillboard, 0.0f, true},
        {ParticleRenderMode::OrientedBillboard2, 2.0f, false},
        {ParticleRenderMode::OrientedBillboard1, 1.0f, false},
        {ParticleRenderMode::BillboardAndLight, 0.0f, false},
        {ParticleRenderMode(42), 0.0f, false},
    };
    for (const Case& c : cases)
    {
        ExtractWorld w;
        particles::ParticleEffect effect(u8"e");
        ParticleSystem& s = Live(effect, 1, {ParticleStreamId::Velocity}, c.mode);
        // In local space the entity's transform applies to the particle, velocity included. A
        // world-space system would ignore the transform set below.
        s.simulationSpace = ParticleSpace::Local;
        (*s.Streams().Velocities())[0] = Float3(1.0f, 0.0f, 0.0f);
        const fs::EntityHandle e = w.Spawn(effect);
        // A quarter turn about +Y, scale 2, moved: +X becomes -Z, twice as long.
        core::Transform t;
        t.position = Float3(5.0f, 6.0f, 7.0f);
        t.rotation = core::Quaternion::FromAxisAngle(Float3(0.0f, 1.0f, 0.0f), 1.5707963f);
        t.scale = Float3(2.0f, 2.0f, 2.0f);
        w.scene.SetLocalTransform(e, t);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u) << int(c.mode);
        const ep::ParticleBillboardInstance& b = w.Particle(0).Instances()[0];
        EXPECT_EQ(b.orientation, c.orientation) << int(c.mode);
        // The static mapping is checked next to the extracted value, so the two cannot drift
        // apart.
        EXPECT_EQ(ep::ParticleEffectComponentManager::OrientationMode(c.mode), c.orientation);
        if (c.stretched)
        {
            // The velocity (1, 0, 0) is turned to (0, 0, -1) and then doubled by the scale. The
            // entity's position (5, 6, 7) must not show up here, because a velocity is a direction
            // and is not translated.
            EXPECT_NEAR(b.velocity.x, 0.0f, 1e-5f);
            EXPECT_NEAR(b.velocity.y, 0.0f, 1e-5f);
            EXPECT_NEAR(b.velocity.z, -2.0f, 1e-5f);
            EXPECT_FLOAT_EQ(b.stretch, 0.1f);
        }
        else
        {
            // The Velocity stream is filled in every case, so it is the mode, not the presence of
            // the stream, that decides whether the velocity is passed on.
            EXPECT_EQ(b.velocity, Float3()) << int(c.mode);
            EXPECT_EQ(b.stretch, 0.0f);
        }
    }
}

// Billboards, trails, mesh instances and lights of one effect, in `space`, before and after the
// entity moves by (10, 0, 0).
TEST(ParticleExtract, ALocalEntityCarriesEverythingAndAWorldOneMovesNothingEmitted)
{
    for (ParticleSpace space : {ParticleSpace::Local, ParticleSpace::World})
    {
        ExtractWorld w;
        particles::ParticleEffect effect(u8"e");
        // One system of each kind goes into a single effect, so one move of the entity tests all
        // the extraction paths together.
        Live(effect, 2).simulationSpace = space;
        Live(effect, 2, {}, ParticleRenderMode::Mesh).simulationSpace = space;
        Live(effect, 2, {}, ParticleRenderMode::BillboardAndLight).simulationSpace = space;
        ParticleSystem& trail = *effect.AddSystem(1, 2);
        trail.renderMode = ParticleRenderMode::Trail;
        trail.simulationSpace = space;
        trail.emitter.isEmitting = false;
        trail.trail.enabled = true;
        // An interval of 0 lets every Step() record a point.
        trail.trail.recordInterval = 0.0f;
        trail.Streams().aliveCount = 1;
        (*trail.Streams().Lifetimes())[0] = 1.0e6f;
        // Each pass moves the particle and steps once, which leaves two recorded points. That is
        // the least a ribbon needs and gives one quad of six vertices.
        for (float x : {0.0f, 1.0f})
        {
            (*trail.Streams().Positions())[0] = Float3(x, 0.0f, -5.0f);
            trail.Step(0.1f, Float3());
        }
        const fs::EntityHandle e = w.Spawn(effect);
        core::RefPtr<StaticMesh> mesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
        // A mesh system without a mesh adds no record, and the count of four below would fail.
        w.Component(e).mesh.SetDirect(mesh);

        // Flattens an extraction into one list of points: the instances or vertices of each record
        // followed by its bounds centre, then the lights. Nothing is stepped between two calls, so
        // the same index names the same point before and after the move.
        auto snapshot = [&] {
            w.Extract();
            std::vector<Float3> points;
            for (uint64_t i = 0; i < w.Records(); ++i)
            {
                const fr::RenderData& r = *w.extracted.Items()[i];
                // The mesh test has to come first, since w.Particle(i) may be used only on records
                // that are not meshes.
                if (r.isMesh)
                {
                    const fr::MultiMeshRenderData& m = w.Mesh(i);
                    for (uint32_t k = 0; k < m.instanceCount; ++k)
                        points.push_back(Float3(m.instances[k].m[3][0], m.instances[k].m[3][1], m.instances[k].m[3][2]));
                }
                else if (w.Particle(i).isTrail)
                {
                    for (uint32_t k = 0; k < w.Particle(i).count; ++k)
                        points.push_back(w.Particle(i).Vertices()[k].position);
                }
                else
                {
                    for (uint32_t k = 0; k < w.Particle(i).count; ++k)
                        points.push_back(w.Particle(i).Instances()[k].position);
                }
                points.push_back(r.boundsCenter);
            }
            for (const fr::GpuLight& light : w.extracted.Lights())
                points.push_back(light.position);
            return points;
        };
        const std::vector<Float3> before = snapshot();
        ASSERT_EQ(w.Records(), 4u);
        ASSERT_EQ(w.extracted.Lights().Size(), 2u);
        // Two billboards and a centre, two meshes and a centre, two billboards of the light system
        // and a centre, six trail vertices and a centre, and two lights make 18 points. A changed
        // sum means that a kind went missing before the positions are even compared.
        ASSERT_EQ(before.size(), 2u + 1u + 2u + 1u + 2u + 1u + 6u + 1u + 2u);
        w.scene.SetLocalPosition(e, Float3(10.0f, 0.0f, 0.0f));
        const std::vector<Float3> after = snapshot();
        ASSERT_EQ(after.size(), before.size());
        const float shift = space == ParticleSpace::Local ? 10.0f : 0.0f;
        // The ribbon lies along X at y = 0, so its width runs along Y wherever it stands on that
        // line relative to the camera at the origin. That is why the trail vertices, too, shift by
        // exactly the entity's movement.
        for (size_t i = 0; i < before.size(); ++i)
        {
            EXPECT_NEAR(after[i].x, before[i].x + shift, 1e-4f) << i;
            EXPECT_NEAR(after[i].y, before[i].y, 1e-5f) << i;
            EXPECT_NEAR(after[i].z, before[i].z, 1e-5f) << i;
        }
    }
}

TEST(ParticleExtractLights, AtMostTwoHundredSpreadEvenlyWithEveryFieldSet)
{
    struct Case
    {
        int alive;
        int stride;
    };
    // The strides match alive / 200 rounded down, but at least 1. With 300 particles that is 1, so
    // the first 200 are lit; with 450 it is 2, so particles 0, 2, 4 up to 398 are lit; 150
    // particles stay below the limit and all of them get a light.
    for (const Case c : {Case{300, 1}, Case{450, 2}, Case{150, 1}})
    {
        ExtractWorld w;
        particles::ParticleEffect effect(u8"e");
        ParticleSystem& s = Live(effect, c.alive, {ParticleStreamId::Color}, ParticleRenderMode::BillboardAndLight);
        for (int i = 0; i < c.alive; ++i)
            (*s.Streams().Colors())[i] = Float4(0.5f, 1.0f, 0.0f, 0.5f);
        const fs::EntityHandle e = w.Spawn(effect);
        w.Component(e).lightIntensity = 3.0f;
        w.Component(e).lightRange = 6.0f;
        w.Extract();
        const core::Span<const fr::GpuLight> lights = w.extracted.Lights();
        const int expected = c.alive < 200 ? c.alive : 200;
        ASSERT_EQ(lights.Size(), uint64_t(expected)) << c.alive;
        for (int k = 0; k < expected; ++k)
        {
            const fr::GpuLight& l = lights[uint64_t(k)];
            // Live() encodes the index in the position, so the position proves which particle the
            // light was taken from.
            EXPECT_EQ(l.position, Float3(float(k * c.stride), 0.0f, -float(k * c.stride) - 1.0f)) << k;
            EXPECT_EQ(l.range, 6.0f);
            EXPECT_NEAR(l.color.x, 0.214041f, 1e-6f);
            EXPECT_EQ(l.color.y, 1.0f);
            EXPECT_EQ(l.color.z, 0.0f);
            // The component's intensity is scaled by the particle's alpha: 3 x 0.5. A particle
            // that fades out therefore dims its light as well.
            EXPECT_FLOAT_EQ(l.intensity, 1.5f);
            // The fields from here on have the same value for each particle light. Checking every
            // one of them on every light would show a field that was left unset.
            EXPECT_EQ(l.direction, Float3(0.0f, -1.0f, 0.0f));
            EXPECT_EQ(l.type, 1.0f);
            EXPECT_EQ(l.cosInner, 1.0f);
            EXPECT_EQ(l.cosOuter, 1.0f);
            EXPECT_EQ(l.shadowIndex, -1.0f);
            EXPECT_EQ(l.shadowStrength, 1.0f);
        }
        // The billboards of the same system follow the lights.
        ASSERT_EQ(w.Records(), 1u);
        // The limit of 200 holds for lights alone; all 450 particles are still drawn as
        // billboards.
        EXPECT_EQ(w.Particle(0).count, uint32_t(c.alive));
    }
}

TEST(ParticleExtractLights, NonFiniteLightsAreLeftOutAndScriptValuesReadAsDefaults)
{
    ExtractWorld w;
    particles::ParticleEffect effect(u8"e");
    // Particle 0 stays valid, while each of the other three gets one value that is not finite: a
    // NaN position, an infinite position and a NaN alpha.
    ParticleSystem& s = Live(effect, 4, {}, ParticleRenderMode::BillboardAndLight);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (*s.Streams().Positions())[1] = Float3(nan, 0.0f, 0.0f);
    (*s.Streams().Positions())[2] = Float3(0.0f, std::numeric_limits<float>::infinity(), 0.0f);
    s.Streams().EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
    // Alpha multiplies the intensity, so the NaN on particle 3 spoils its light although its
    // position is finite.
    for (int i = 0; i < 4; ++i)
        (*s.Streams().Colors())[i] = Float4(1.0f, 1.0f, 1.0f, i == 3 ? nan : 1.0f);
    const fs::EntityHandle e = w.Spawn(effect);
    w.Extract();
    ASSERT_EQ(w.extracted.Lights().Size(), 1u);
    EXPECT_EQ(w.extracted.Lights()[0].position, Float3(0.0f, 0.0f, -1.0f));
    // A script's non-finite intensity or range reads as the component's default (4), never NaN.
    w.Component(e).lightIntensity = nan;
    w.Component(e).lightRange = std::numeric_limits<float>::infinity();
    w.Extract();
    ASSERT_EQ(w.extracted.Lights().Size(), 1u);
    // The default of 4 times particle 0's alpha of 1. A bad value on the component is replaced and
    // the light stays, whereas a bad value on a particle drops that particle's light.
    EXPECT_EQ(w.extracted.Lights()[0].intensity, 4.0f);
    EXPECT_EQ(w.extracted.Lights()[0].range, 4.0f);
}

// Handles as a bind leaves them, holding `product`.
template <typename T>
resource::Proxy<T> Holding(core::RefPtr<T> product)
{
    // The handle is filled by hand through Replace(), so a test can pass on a resource without
    // loading anything.
    core::RefPtr<resource::ResourceHandle> handle = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
    handle->Replace(core::RefPtr<core::Object>(product.Get()));
    return resource::Proxy<T>(handle);
}

// The blend mode is the property that matters to these tests, since the category of a mesh record
// follows from it.
core::RefPtr<Material> WithBlend(mat::BlendMode mode)
{
    return mat::MaterialBuilder(u8"m").Shader(u8"forward").Blend(mode).Build();
}

TEST(ParticleExtractMeshes, SetKeysMeshesMaterialsAndCategories)
{
    ExtractWorld w;
    // Entity slots 0 and 1 play effects of three mesh systems and one billboard system.
    core::RefPtr<StaticMesh> resourceMesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
    core::RefPtr<StaticMesh> ownMesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
    core::RefPtr<Material> opaque = WithBlend(mat::BlendMode::Opaque);
    core::RefPtr<Material> masked = WithBlend(mat::BlendMode::Masked);
    core::RefPtr<Material> blended = WithBlend(mat::BlendMode::Additive);
    core::RefPtr<ParticleEffectResource> assets = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
    {
        // The list is indexed by system. The empty proxy at 1 leaves system 1 without a resource
        // mesh, and system 3 has a mesh but will have no live particles, so each is left out for a
        // different reason.
        core::Array<ParticleEffectResource::MeshProxy> meshes;
        meshes.PushBack(Holding(resourceMesh));
        meshes.PushBack(ParticleEffectResource::MeshProxy());
        meshes.PushBack(Holding(resourceMesh));
        meshes.PushBack(Holding(resourceMesh));
        assets->SetSystemMeshes(std::move(meshes));
        core::Array<core::Array<ParticleEffectResource::MaterialProxy>> materials;
        // One list of materials for each system: two entries for system 0, one for system 2 and
        // none for 1 and 3. This covers the cases of a list, a single material and no material.
        materials.Resize(4);
        materials[0].PushBack(Holding(masked));
        materials[0].PushBack(Holding(opaque));
        materials[2].PushBack(Holding(blended));
        assets->SetSystemMaterials(std::move(materials));
    }
    particles::ParticleEffect first(u8"first"), second(u8"second");
    // Both effects are built alike, so any difference between the records of the two entities
    // comes from their components.
    for (particles::ParticleEffect* effect : {&first, &second})
    {
        ParticleSystem& a = Live(*effect, 3, {ParticleStreamId::Size, ParticleStreamId::Color}, ParticleRenderMode::Mesh);
        for (int i = 0; i < 3; ++i)
        {
            (*a.Streams().Sizes())[i] = i == 1 ? Float2(2.0f, 9.0f) : Float2(0.1f, 0.1f);
            (*a.Streams().Colors())[i] = i == 1 ? Float4(0.5f, 0.5f, 0.5f, 0.5f) : Float4(1.0f, 1.0f, 1.0f, 1.0f);
        }
        a.meshScale = 3.0f;
        Live(*effect, 2, {}, ParticleRenderMode::Mesh); // resource has no mesh for system 1
        Live(*effect, 1, {}, ParticleRenderMode::Mesh);
        Live(*effect, 0, {}, ParticleRenderMode::Mesh).Streams().aliveCount = 0; // no live particle
    }
    const fs::EntityHandle a = w.Spawn(first);
    const fs::EntityHandle b = w.Spawn(second);
    // The expected keys below contain the entity's slot index, so the slots are confirmed before
    // anything is compared.
    ASSERT_EQ(a.index, 0u);
    ASSERT_EQ(b.index, 1u);
    w.Component(a).SetRenderResources(assets.Get());
    w.Component(b).SetRenderResources(assets.Get());
    // The second entity's own mesh and material override the resource's.
    w.Component(b).mesh.SetDirect(ownMesh);
    // The scale on the component belongs to the component's own mesh. The resource's mesh uses the
    // scale of the system, 3.
    w.Component(b).meshScale = 0.5f;
    w.Component(b).material.Assign(Holding(blended));
    w.Extract();

    ASSERT_EQ(w.Records(), 5u); // a: systems 0 and 2; b: 0, 1 and 2
    // The key holds the entity's slot above bit 16 and the system's index below it, so system 2 of
    // the second entity has 65536 + 2. The index is that of the system within the effect: skipped
    // systems leave a gap, as 0 and 2 show, and do not renumber the others.
    const uint64_t keys[] = {0u, 2u, (1u << 16) | 0u, (1u << 16) | 1u, (1u << 16) | 2u};
    std::set<uint32_t> versions;
    for (uint64_t i = 0; i < 5; ++i)
    {
        const fr::MultiMeshRenderData& m = w.Mesh(i);
        EXPECT_EQ(m.setKey, keys[i]) << i;
        EXPECT_EQ(m.isMultiMesh, 1);
        EXPECT_EQ(m.rendererId, kMeshId);
        EXPECT_EQ(m.castShadows, 1);
        EXPECT_NE(m.colors, nullptr);
        versions.insert(m.instancesRevision);
    }
    // No two sets share a revision, and the manager's counter stands at the number of sets made so
    // far, five after this first extraction.
    EXPECT_EQ(versions.size(), 5u);
    EXPECT_EQ(w.Manager().MeshSetVersion(), 5u);

    // a, system 0: the resource's mesh and two materials, so the list; masked first.
    const fr::MultiMeshRenderData& a0 = w.Mesh(0);
    EXPECT_EQ(a0.mesh, resourceMesh.Get());
    EXPECT_EQ(a0.material, masked.Get());
    ASSERT_EQ(a0.materialCount, 2u);
    EXPECT_EQ(a0.materials[1].Get(), opaque.Get());
    // The category agrees with the first material, which is masked, even though the list also
    // contains an opaque one.
    EXPECT_EQ(a0.category, fr::category::kMasked);
    EXPECT_EQ(a0.instanceCount, 3u);
    // Size x the system's mesh scale, the particle's linear tint.
    EXPECT_FLOAT_EQ(a0.instances[1].m[0][0], 6.0f);
    // Particle 0 has the size 0.1 and gets 0.1 x 3 = 0.3. Particle 1, checked just above, gets 2 x
    // 3 = 6 on X from its size of (2, 9).
    EXPECT_FLOAT_EQ(a0.instances[0].m[1][1], 0.3f);
    // Row 3 of the matrix holds the position. It stays at 1, so the mesh scale enlarges the
    // instance without moving it.
    EXPECT_EQ(a0.instances[1].m[3][0], 1.0f);
    EXPECT_NEAR(a0.colors[1].r, 0.214041f, 1e-6f);
    EXPECT_EQ(a0.colors[1].a, 0.5f);
    EXPECT_EQ(a0.colors[0].r, 1.0f);
    // Bounds (0, 0, -1) to (2, 0, -3), plus the largest size times the scale.
    EXPECT_EQ(a0.boundsCenter, Float3(1.0f, 0.0f, -2.0f));
    // The half diagonal of the 2 x 0 x 2 box is sqrt(2). The margin takes the larger size
    // component, 9 and not 2, times the mesh scale of 3.
    EXPECT_FLOAT_EQ(a0.boundsRadius, std::sqrt(2.0f) + 9.0f * 3.0f);

    // a, system 2: one resource material gives no list; additive is transparent.
    const fr::MultiMeshRenderData& a2 = w.Mesh(1);
    EXPECT_EQ(a2.material, blended.Get());
    EXPECT_EQ(a2.materials, nullptr);
    EXPECT_EQ(a2.materialCount, 0u);
    EXPECT_EQ(a2.category, fr::category::kTransparent);

    // b: the component's mesh with its scale and its material, never a per-submesh list.
    for (uint64_t i = 2; i < 5; ++i)
    {
        const fr::MultiMeshRenderData& m = w.Mesh(i);
        EXPECT_EQ(m.mesh, ownMesh.Get());
        EXPECT_EQ(m.material, blended.Get());
        EXPECT_EQ(m.materials, nullptr);
        EXPECT_EQ(m.category, fr::category::kTransparent);
    }
    // Size 2 times the component's 0.5 gives 1. If the system's scale of 3 were applied on top,
    // the result would be 3, so the component's scale replaces it.
    EXPECT_FLOAT_EQ(w.Mesh(2).instances[1].m[0][0], 1.0f);

    // Without any material the record is opaque and has none.
    w.Component(b).material = Ref<Material>();
    w.Component(b).mesh = Ref<StaticMesh>();
    w.Component(a).SetRenderResources(nullptr);
    w.Component(a).mesh.SetDirect(ownMesh);
    w.Extract();
    ASSERT_EQ(w.Records(), 5u); // a: 0, 1 and 2 with its own mesh; b: 0 and 2 with the resource's
    // Mesh(0) is system 0 of the first entity, whose materials came from the resource that was
    // just taken away.
    EXPECT_EQ(w.Mesh(0).material, nullptr);
    EXPECT_EQ(w.Mesh(0).category, fr::category::kOpaque);
}

TEST(ParticleExtractMeshes, RotationsFollowTheAxisStreamAndTwoScenesShareKeysButNotSets)
{
    // In each scene the effect is played by the first entity, so both produce the same slot and
    // the same system index.
    ExtractWorld one, two;
    core::RefPtr<StaticMesh> mesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
    particles::ParticleEffect e1(u8"e"), e2(u8"e");
    for (particles::ParticleEffect* effect : {&e1, &e2})
    {
        ParticleSystem& s = Live(*effect, 2, {ParticleStreamId::Rotation, ParticleStreamId::Axis}, ParticleRenderMode::Mesh);
        (*s.Streams().Rotations())[0] = 1.5707963f;
        (*s.Streams().Axes())[0] = Float3(0.0f, 0.0f, 5.0f); // normalised
        (*s.Streams().Rotations())[1] = 1.5707963f;          // zero axis: about +Y
    }
    one.Component(one.Spawn(e1)).mesh.SetDirect(mesh);
    two.Component(two.Spawn(e2)).mesh.SetDirect(mesh);
    one.Extract();
    two.Extract();
    ASSERT_EQ(one.Records(), 1u);
    ASSERT_EQ(two.Records(), 1u);
    const core::Float4x4& z = one.Mesh(0).instances[0];
    // A quarter turn about +Z maps +X to +Y (scaled by the default size 0.1).
    EXPECT_NEAR(z.m[0][1], 0.1f, 1e-6f);
    EXPECT_NEAR(z.m[0][0], 0.0f, 1e-6f);
    const core::Float4x4& y = one.Mesh(0).instances[1];
    // A zero axis cannot be normalised, so +Y is used in its place. A quarter turn about +Y takes
    // +X to -Z, which puts -0.1 into the Z column of row 0.
    EXPECT_NEAR(y.m[0][2], -0.1f, 1e-6f);
    // Same slot, same system: the same producer key; the mesh renderer tells the scenes apart.
    EXPECT_EQ(one.Mesh(0).setKey, two.Mesh(0).setKey);
    // The producer's key is made of slot and system, which is 0 in both scenes. Without the
    // scene's Serial() in the final key, a renderer that serves both scenes would take their sets
    // for one.
    EXPECT_NE(fr::MeshRenderer::MultiMeshSetKey(one.scene.Serial(), one.Mesh(0).setKey),
              fr::MeshRenderer::MultiMeshSetKey(two.scene.Serial(), two.Mesh(0).setKey));
}

// One trail particle that recorded a point at each of `points` (oldest first), `dt` apart.
ParticleSystem& Trail(particles::ParticleEffect& effect, std::vector<Float3> points, float dt = 0.1f, int ring = 16)
{
    ParticleSystem& s = *effect.AddSystem(1, 3);
    s.renderMode = ParticleRenderMode::Trail;
    s.emitter.isEmitting = false;
    s.trail.enabled = true;
    s.trail.maxPoints = ring;
    // Together with the minimum distance of 0, this makes every Step() record a point, even when
    // the particle has not moved. The test with coincident points depends on it.
    s.trail.recordInterval = 0.0f;
    s.trail.minVertexDistance = 0.0f;
    s.Streams().aliveCount = 1;
    (*s.Streams().Lifetimes())[0] = 1.0e6f;
    for (const Float3& p : points)
    {
        (*s.Streams().Positions())[0] = p;
        // A point has age 0 after the step that records it, and each later step adds dt. Two
        // points with dt = 0.5 therefore end up 0.5 s and 0 s old.
        s.Step(dt, Float3());
    }
    return s;
}

TEST(ParticleExtractTrails, RibbonsOfQuadsWithWidthsFadesAndSkippedSegments)
{
    {
        // One point, a ring below 2, or a segment on the line of sight alone: nothing.
        ExtractWorld w;
        particles::ParticleEffect a(u8"a"), b(u8"b"), c(u8"c");
        Trail(a, {Float3(0.0f, 0.0f, -5.0f)});
        Trail(b, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f)}, 0.1f, 1);
        // Both points lie on one ray from the camera at the origin. The segment is parallel to the
        // view direction, so there is no sideways direction in which to give it a width.
        Trail(c, {Float3(0.0f, 0.0f, -6.0f), Float3(0.0f, 0.0f, -5.0f)});
        w.Spawn(a);
        w.Spawn(b);
        w.Spawn(c);
        w.Extract();
        EXPECT_EQ(w.Records(), 0u);
    }
    {
        // Three points: two quads, the newest from the start width to the middle width.
        ExtractWorld w;
        particles::ParticleEffect e(u8"e");
        ParticleSystem& s = Trail(e, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f), Float3(2.0f, 0.0f, -5.0f)});
        s.blendMode = ParticleBlendMode::Additive;
        w.Spawn(e);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u);
        const ep::ParticleRenderData& r = w.Particle(0);
        EXPECT_TRUE(r.isTrail);
        EXPECT_EQ(r.rendererId, kBillboardId);
        EXPECT_EQ(r.category, fr::category::kTransparent);
        EXPECT_EQ(r.blendMode, ParticleBlendMode::Additive);
        // Three points make two segments of six vertices each. The quad of the newest segment
        // comes first.
        ASSERT_EQ(r.count, 12u);
        const ep::TrailVertex* v = r.Vertices();
        // The width falls evenly from 0.15 at the newest point to 0 at the oldest. The middle
        // point is halfway along and gets 0.075.
        EXPECT_NEAR(core::Distance(v[0].position, v[1].position), 0.15f, 1e-6f);
        EXPECT_NEAR(core::Distance(v[2].position, v[4].position), 0.075f, 1e-6f);
        // The second quad begins with the width at which the first one ended, so the ribbon has no
        // step at the shared point.
        EXPECT_NEAR(core::Distance(v[6].position, v[7].position), 0.075f, 1e-6f);
        EXPECT_NEAR(core::Distance(v[8].position, v[10].position), 0.0f, 1e-6f);
        EXPECT_NEAR((v[0].position + v[1].position).x * 0.5f, 2.0f, 1e-6f); // A is the newest point
        EXPECT_NEAR((v[2].position + v[4].position).x * 0.5f, 1.0f, 1e-6f);
        // Each quad is two triangles, A0 A1 B0 and A1 B1 B0, where A is the newer end and the
        // digit is the side. The second coordinate gives the side, while the first stays at 0.5
        // along the whole ribbon, so a texture is not stretched over its length.
        const Float2 uv[] = {{0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, 1.0f}, {0.5f, 0.0f}};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(v[i].uv, uv[i % 6]) << i;
        EXPECT_EQ(v[1].position, v[3].position);
        EXPECT_EQ(v[2].position, v[5].position);
        // The ribbon faces the camera at the origin: its sides run along Y here.
        EXPECT_EQ(v[0].position.x, v[1].position.x);
        EXPECT_EQ(v[0].position.z, v[1].position.z);
        // Bounds: the box of the corners, plus widthStart.
        Float3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        for (int i = 0; i < 12; ++i)
        {
            lo = Float3(std::fmin(lo.x, v[i].position.x), std::fmin(lo.y, v[i].position.y), std::fmin(lo.z, v[i].position.z));
            hi = Float3(std::fmax(hi.x, v[i].position.x), std::fmax(hi.y, v[i].position.y), std::fmax(hi.z, v[i].position.z));
        }
        const Float3 centre = (lo + hi) * 0.5f;
        // The corners already contain the width of the ribbon; the full start width is added once
        // more as a margin.
        EXPECT_NEAR(r.boundsRadius, core::Length(hi - centre) + 0.15f, 1e-6f);
        EXPECT_NEAR(r.boundsCenter.x, centre.x, 1e-6f);
    }
    {
        // Two points 0.5 s apart with a 0.5 s lifetime: a wedge from alpha 1 to alpha 0.
        ExtractWorld w;
        particles::ParticleEffect e(u8"e");
        ParticleSystem& s = Trail(e, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f)}, 0.5f);
        // The lifetime is read when extracting, so setting it after the points were recorded still
        // counts. The older point is 0.5 s old and gets 1 - 0.5 / 0.5 = 0, the newest 1 - 0 = 1.
        // The colour, in contrast, was stored with each point.
        s.trail.lifetime = 0.5f;
        s.trail.trailColor = Float4(0.5f, 1.0f, 1.0f, 1.0f); // recorded before: white stays
        w.Spawn(e);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u);
        ASSERT_EQ(w.Particle(0).count, 6u);
        const ep::TrailVertex* v = w.Particle(0).Vertices();
        // The width is 0 at the oldest point, so its two sides fall together and the quad closes
        // to a wedge.
        EXPECT_EQ(v[2].position, v[4].position);
        EXPECT_EQ(v[4].position, v[5].position);
        EXPECT_EQ(v[0].color, Float4(1.0f, 1.0f, 1.0f, 1.0f));
        EXPECT_EQ(v[2].color, Float4(1.0f, 1.0f, 1.0f, 0.0f));
        EXPECT_EQ(v[1].color, v[0].color);
        // A lifetime of 0 fades over a millisecond.
        s.trail.lifetime = 0.0f;
        w.Extract();
        // An age of 0.5 s is 500 times the millisecond, so the fade must be clamped at 0 and not
        // reach 1 - 500. The newest point has age 0 and stays fully visible, with no division of
        // zero by zero.
        EXPECT_EQ(w.Particle(0).Vertices()[2].color.w, 0.0f);
        EXPECT_EQ(w.Particle(0).Vertices()[0].color.w, 1.0f);
    }
    {
        ExtractWorld w;
        particles::ParticleEffect e(u8"e");
        ParticleSystem& s = Trail(e, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f)}, 1.0f);
        s.trail.recordInterval = 100.0f; // no new point
        // Both limits are raised before the step. Otherwise the step would record a third point of
        // age 0, and the newest point would not have aged at all.
        s.trail.minVertexDistance = 100.0f;
        s.Step(0.0005f, Float3()); // the newest point is now 0.5 ms old...
        s.trail.lifetime = 0.0f;  // ...half of what a lifetime of 0 stands for
        w.Spawn(e);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u);
        ASSERT_EQ(w.Particle(0).count, 6u);
        // The fade is 1 - 0.0005 / 0.001. This is the case that tells a fade over one millisecond
        // from a plain cut-off at age 0.
        EXPECT_NEAR(w.Particle(0).Vertices()[0].color.w, 0.5f, 1e-2f);
    }
    {
        // A segment on the line of sight is skipped; the rest of the ribbon draws.
        ExtractWorld w;
        particles::ParticleEffect e(u8"e");
        // Of the three segments one is drawn. The newest joins two equal points, the oldest runs
        // along the line of sight, and the middle one, from (1, 0, -6) to (0, 0, -6), gives the
        // six vertices.
        Trail(e, {Float3(0.0f, 0.0f, -5.0f), Float3(0.0f, 0.0f, -6.0f), Float3(1.0f, 0.0f, -6.0f),
                  Float3(1.0f, 0.0f, -6.0f)});
        w.Spawn(e);
        w.Extract();
        ASSERT_EQ(w.Records(), 1u);
        EXPECT_EQ(w.Particle(0).count, 6u); // coincident points are skipped too
    }
}

TEST(ParticleExtract, WithoutAParticleRendererOnlyMeshesAndLightsAreMade)
{
    ep::ParticleEffectComponentManager fresh;
    EXPECT_EQ(fresh.BillboardRendererId(), ep::kNoRendererId);
    EXPECT_EQ(fresh.MeshRendererId(), ep::kNoRendererId);

    ExtractWorld w;
    // Takes back the id that the constructor set, while the mesh id stays in place.
    w.Manager().SetBillboardRendererId(ep::kNoRendererId);
    particles::ParticleEffect effect(u8"e");
    Live(effect, 3);
    Live(effect, 3, {}, ParticleRenderMode::BillboardAndLight);
    Live(effect, 3, {}, ParticleRenderMode::Mesh);
    Trail(effect, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f)});
    const fs::EntityHandle e = w.Spawn(effect);
    w.Component(e).mesh.SetDirect(core::MakeRef<StaticMesh>(core::DefaultAllocator()));
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    EXPECT_TRUE(w.extracted.Items()[0]->isMesh);
    EXPECT_EQ(w.extracted.Items()[0]->rendererId, kMeshId);
    // Lights go into a list of their own that carries no renderer id, so the light system still
    // lights the scene while its billboards are left out.
    EXPECT_EQ(w.extracted.Lights().Size(), 3u);
    w.Manager().SetBillboardRendererId(kBillboardId);
    w.Extract();
    // With the id back, the plain billboards, those of the light system, the mesh set and the
    // trail each give one record.
    EXPECT_EQ(w.Records(), 4u);
}

TEST(ParticleExtract, ANaNPositionSortsAsTheFarthestWithoutBreakingTheSort)
{
    ExtractWorld w;
    particles::ParticleEffect effect(u8"e");
    ParticleSystem& s = Live(effect, 1000);
    s.sortParticles = true;
    // The generator is seeded with constants, so each run sorts the same positions.
    core::Random random(5, 7);
    for (int i = 0; i < 1000; ++i)
        (*s.Streams().Positions())[i] = Float3(random.NextFloat() * 100.0f - 50.0f, 0.0f, random.NextFloat() * 100.0f);
    (*s.Streams().Positions())[617] = Float3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    w.Spawn(effect);
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    ASSERT_EQ(w.Particle(0).count, 1000u);
    const ep::ParticleBillboardInstance* b = w.Particle(0).Instances();
    // Every comparison with NaN is false, which would break the consistent order that a sort
    // depends on. Treating such a particle as the farthest gives it a fixed place at the front of
    // the list.
    EXPECT_TRUE(std::isnan(b[0].position.x));
    float previous = std::numeric_limits<float>::infinity();
    // Starts after the NaN. A NaN in any later place would fail as well, because the comparison
    // below would be false for it.
    for (int i = 1; i < 1000; ++i)
    {
        const float d = core::LengthSquared(b[i].position);
        EXPECT_LE(d, previous) << i;
        previous = d;
    }
    // Every particle once: the order is a permutation.
    const core::Span<const int32_t> order(w.Manager().BuildBackToFrontOrder(s), 1000);
    std::set<int32_t> seen(order.begin(), order.end());
    // With 1000 different values, a smallest of 0 and a largest of 999, each index must occur
    // exactly once. A sort that lost or doubled a particle would fail here.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 999);
    // The bounds ignore the NaN.
    EXPECT_TRUE(std::isfinite(w.Particle(0).boundsRadius));
}

TEST(ParticleExtract, TexturesComeFromTheAttachedResourceUntilTheNewEffectIsAttached)
{
    particles::RegisterParticleEffectResource(); // the modules the copies are made with
    ExtractWorld w;
    // What counts is that the two bytes have different addresses. Cast to view pointers, they let
    // the test recognise each texture, and the test does not read through them.
    static unsigned char oldView = 0, newView = 0;
    auto resourceWith = [](unsigned char* view) {
        core::RefPtr<foundation::texture::Texture> texture =
            core::MakeRef<foundation::texture::Texture>(core::DefaultAllocator());
        texture->Adopt(nullptr, nullptr, reinterpret_cast<foundation::rhi::TextureView*>(view), nullptr, 1, 1,
                       foundation::rhi::TextureFormat::RGBA8Unorm, false);
        core::RefPtr<ParticleEffectResource> r = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
        // The effect needs particles that are alive after the first update, since a system without
        // any gives no record.
        FillEmitter(r->Effect(), 64, 600.0f);
        core::Array<ParticleEffectResource::TextureProxy> textures;
        textures.PushBack(Holding(texture));
        r->SetSystemTextures(std::move(textures));
        return r;
    };
    core::RefPtr<ParticleEffectResource> before = resourceWith(&oldView);
    core::RefPtr<ParticleEffectResource> after = resourceWith(&newView);
    const fs::EntityHandle e = w.scene.CreateEntity(u8"fx");
    ep::ParticleEffectComponent& c = *w.Manager().Add(e);
    c.effectAsset.SetDirect(before);
    // Naming an asset on the component is not enough. The manager's update attaches it and makes
    // the first particles, so it has to run before there is anything to extract.
    w.Manager().OnUpdate(fs::ScenePhase::PostTransform, 0.1f);
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    EXPECT_EQ(w.Particle(0).textureView, reinterpret_cast<foundation::rhi::TextureView*>(&oldView));

    // A new effect named but not yet attached: the old copy plays on with its own texture.
    c.effectAsset.SetDirect(after);
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    EXPECT_EQ(w.Particle(0).textureView, reinterpret_cast<foundation::rhi::TextureView*>(&oldView));
    // This update attaches the new effect. From here on the texture comes from the new resource,
    // so particles and texture change over together.
    w.Manager().OnUpdate(fs::ScenePhase::PostTransform, 0.1f);
    w.Extract();
    ASSERT_EQ(w.Records(), 1u);
    EXPECT_EQ(w.Particle(0).textureView, reinterpret_cast<foundation::rhi::TextureView*>(&newView));
    // The resource lists one texture, for system 0. An index past the end of the list gives null
    // and is not read.
    EXPECT_EQ(ep::ParticleEffectComponentManager::SystemTextureView(c, 1), nullptr);
}

TEST(ParticleExtract, ASteadyExtractionAllocatesNothing)
{
    ExtractWorld w;
    particles::ParticleEffect effect(u8"e");
    // The systems are chosen to take every path that needs working memory: sorting, flipbook
    // frames, lights, mesh sets with tints, and ribbons.
    ParticleSystem& sorted = Live(effect, 500, {ParticleStreamId::Color, ParticleStreamId::Size});
    sorted.sortParticles = true;
    sorted.flipbook.enabled = true;
    sorted.flipbook.columns = 4;
    Live(effect, 300, {}, ParticleRenderMode::BillboardAndLight);
    Live(effect, 50, {}, ParticleRenderMode::Mesh);
    Trail(effect, {Float3(0.0f, 0.0f, -5.0f), Float3(1.0f, 0.0f, -5.0f), Float3(2.0f, 0.0f, -5.0f)});
    core::RefPtr<ParticleEffectResource> assets = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
    {
        core::Array<core::Array<ParticleEffectResource::MaterialProxy>> materials;
        // The mesh system is the third one added, so its materials belong at index 2. Two of them
        // make the record carry a list and not just a single material.
        materials.Resize(3);
        materials[2].PushBack(Holding(WithBlend(mat::BlendMode::Opaque)));
        materials[2].PushBack(Holding(WithBlend(mat::BlendMode::Masked)));
        assets->SetSystemMaterials(std::move(materials));
    }
    for (int i = 0; i < 3; ++i)
    {
        // All three entities play the same effect object, which multiplies the records without
        // further particle streams.
        const fs::EntityHandle e = w.Spawn(effect);
        w.Component(e).mesh.SetDirect(core::MakeRef<StaticMesh>(core::DefaultAllocator()));
        w.Component(e).SetRenderResources(assets.Get());
    }
    // The first extractions may allocate while the buffers grow to the size this scene needs. The
    // count starts after that, so it measures the repeated case alone.
    for (int i = 0; i < 3; ++i)
        w.Extract();
    const uint64_t before = test::ThreadAllocations();
    w.Extract();
    EXPECT_EQ(test::ThreadAllocations(), before);
    // Three entities with four records each: sorted billboards, billboards of the light system, a
    // mesh set and a trail.
    EXPECT_EQ(w.Records(), 12u);
    // The limit of 200 applies to each system of each entity and not to the whole scene: 300
    // particles are cut to 200 lights, three times over.
    EXPECT_EQ(w.extracted.Lights().Size(), 600u);
}

} // namespace
