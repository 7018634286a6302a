/*
 * Checks the render components of a scene: their defaults, their edit methods, their binary and
 * XML records, and the managers that store them. The filled fixtures are the shared input: the
 * golden and seed tests put them into a scene, write them through the manager and compare the
 * result with files on disk. Tests of the record format skip the manager and serialize a component
 * directly, at times from bytes built by hand in key order. A change to a fixture or to the stored
 * field order therefore changes the golden files and the seeds as well.
 */
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace render = engine::render;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace res = foundation::resource;

using render_test::GiveHandle;
using render_test::NoAssets;
using render_test::ReadWith;
using render_test::StoredBytes;
using render_test::WriteWith;

namespace {

// The asset ids differ from one another, so a reference written to the wrong field or slot changes
// the bytes instead of passing unnoticed.
constexpr core::Guid kMeshAsset{0x1111222233334444ull, 0x5555666677778888ull};
constexpr core::Guid kOtherAsset{0x0102030405060708ull, 0x090a0b0c0d0e0f10ull};
constexpr core::Guid kMaterialA{0xa1a1a1a1a1a1a1a1ull, 0x1ull};
constexpr core::Guid kMaterialB{0xb2b2b2b2b2b2b2b2ull, 0x2ull};
constexpr core::Guid kTextureAsset{0x7e7e7e7e00000000ull, 0x3ull};

// Only the fourth row changes, because matrices here multiply row vectors and keep the translation
// in m[3]. The rest of the default matrix stays as it is.
core::Float4x4 Translation(float x, float y, float z)
{
    core::Float4x4 m;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Filled fixtures: every stored field away from its default, with values that print exactly.
render::MeshComponent FilledMesh()
{
    render::MeshComponent mesh;
    mesh.mesh.SetAssetGuid(kMeshAsset);
    // Three slots with an unnamed one in the middle: the nil Guid must be stored too, or
    // kMaterialB would move from slot 2 to slot 1 when read back.
    mesh.materials.PushBack(res::Ref<render::Material>(kMaterialA));
    mesh.materials.PushBack(res::Ref<render::Material>());
    mesh.materials.PushBack(res::Ref<render::Material>(kMaterialB));
    mesh.color = core::Color(0.5f, 0.25f, 0.125f, 0.75f);
    mesh.visible = false;
    mesh.fade = 0.5f;
    mesh.lodBias = -1.5f;
    // The default is -1, so 2 shows that the field was read. Overrides, the override revision and
    // bones are left alone because the record does not hold them.
    mesh.forceLod = 2;
    return mesh;
}

render::InstancedMeshComponent FilledInstanced()
{
    render::InstancedMeshComponent mesh;
    mesh.mesh.SetAssetGuid(kMeshAsset);
    mesh.material.SetAssetGuid(kMaterialA);
    // A fresh component already holds one identity instance, so this is the second. The two tints
    // below match that count of two.
    mesh.Add(Translation(1.0f, 2.0f, -3.5f));
    mesh.color = core::Color(0.25f, 0.5f, 1.0f, 1.0f);
    mesh.tints.PushBack(core::Color(1.0f, 0.0f, 0.0f, 1.0f));
    mesh.tints.PushBack(core::Color(0.0f, 0.5f, 0.0f, 0.25f));
    mesh.visible = false;
    return mesh;
}

render::SpriteComponent FilledSprite()
{
    render::SpriteComponent sprite;
    sprite.textureAsset.SetAssetGuid(kTextureAsset);
    sprite.size = core::Float2{2.0f, 3.0f};
    sprite.uvRect = core::Float4{0.25f, 0.5f, 0.75f, 1.0f};
    sprite.tint = core::Color(0.5f, 0.5f, 0.5f, 0.5f);
    // Stored as the plain number 3, which differs from the default CameraFacing. The cast lets the
    // record be tested without an enumerator name.
    sprite.orientation = static_cast<render::SpriteOrientation>(3);
    sprite.additive = true;
    sprite.visible = false;
    return sprite;
}

render::DecalComponent FilledDecal()
{
    render::DecalComponent decal;
    decal.textureAsset.SetAssetGuid(kTextureAsset);
    decal.size = core::Float3{1.0f, 2.0f, 3.0f};
    decal.color = core::Color(0.75f, 0.5f, 0.25f, 1.0f);
    decal.fadeStart = 0.5f;
    decal.fadeEnd = 2.0f;
    decal.visible = false;
    return decal;
}

render::CameraComponent FilledCamera()
{
    render::CameraComponent camera;
    // The angle, aspect and planes are sums of powers of two, unlike the defaults of pi / 3, 16 /
    // 9 and 0.1, so their text form needs no rounding.
    camera.fovYRadians = 0.75f;
    camera.aspect = 1.5f;
    camera.nearZ = 0.5f;
    camera.farZ = 250.0f;
    camera.clearColor = core::Color(0.0f, 0.25f, 0.5f, 1.0f);
    camera.primary = false;
    // Both projections' parameters are set at once, since the record keeps the field of view and
    // the orthographic height whichever projection is chosen.
    camera.projection = render::CameraProjection::Orthographic;
    camera.orthoHeight = 6.0f;
    camera.target.SetAssetGuid(kTextureAsset);
    camera.targetInterval = 3;
    return camera;
}

render::LightComponent FilledLight()
{
    render::LightComponent light;
    light.type = render::LightType::Spot;
    light.color = core::Color(1.0f, 0.75f, 0.5f, 1.0f);
    light.intensity = 2.5f;
    light.range = 25.0f;
    light.innerAngle = 0.25f;
    light.outerAngle = 0.5f;
    // Static and Spot replace the defaults Realtime and Directional, and the two flags are
    // flipped, so an enumeration or flag left unread shows up in the comparison.
    light.shadowUpdate = render::ShadowUpdateMode::Static;
    light.enabled = false;
    light.castsShadows = true;
    light.shadowDepthBiasScale = 1.5f;
    light.shadowNormalBias = 0.5f;
    light.shadowStrength = 0.75f;
    return light;
}

render::ReflectionProbeComponent FilledProbe()
{
    render::ReflectionProbeComponent probe;
    probe.halfExtents = core::Float3{1.0f, 2.0f, 3.0f};
    probe.blendDistance = 0.5f;
    probe.intensity = 2.0f;
    // 256 and 4 stand against the defaults 128 and 0; both flags go from true to false.
    probe.resolution = 256;
    probe.priority = 4;
    probe.update = render::ProbeUpdateMode::Manual;
    probe.parallax = false;
    probe.enabled = false;
    return probe;
}

// A scene with the render managers and one entity.
struct RenderScene
{
    // Members are initialised before the constructor body runs, so the scene exists here although
    // it is declared further down.
    RenderScene() { render::AddRenderSceneManagers(scene); }
    template <typename M>
    M& Manager()
    {
        M* manager = scene.GetSystem<M>();
        EXPECT_NE(manager, nullptr);
        return *manager;
    }
    fs::Scene scene{core::DefaultAllocator(), u8"render components"};
};

// Takes a non-const reference because the same Serialize call serves both directions; the
// serializer passed in decides whether the record is read or written.
template <typename T>
std::string WriteRecord(T& record, bool binary)
{
    return WriteWith(binary, [&](core::ISerializer& s) { render::Serialize(s, record); });
}

// The record may already hold values. Several tests fill it first to see what a read replaces and
// what it leaves bound.
template <typename T>
core::ErrorCode ReadRecord(const std::string& bytes, bool binary, T& record)
{
    return ReadWith(bytes, binary, [&](core::ISerializer& s) { render::Serialize(s, record); });
}

// Copies the value's bytes in the host's order, with no padding or length before them, so
// hand-built records can be put together field by field.
void AppendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
void AppendF32(std::string& out, float value) { out.append(reinterpret_cast<const char*>(&value), 4); }
} // namespace

// --- mesh ----------------------------------------------------------------------------------------

TEST(RenderMeshComponent, DefaultsAndTheirWrittenForm)
{
    render::MeshComponent mesh;
    EXPECT_TRUE(mesh.mesh.AssetGuid().IsNil());
    EXPECT_EQ(mesh.materials.Size(), 0u);
    EXPECT_EQ(mesh.color, core::Color(1, 1, 1, 1));
    EXPECT_TRUE(mesh.visible);
    EXPECT_EQ(mesh.fade, 0.0f);
    EXPECT_EQ(mesh.lodBias, 0.0f);
    EXPECT_EQ(mesh.forceLod, -1);
    // Starts at 0 and counts changes to the overrides, not to the materials.
    EXPECT_EQ(mesh.overrideRevision, 0u);
    EXPECT_EQ(mesh.bones, nullptr);

    // Binary: the nil Guid, an empty array, then the values in key order.
    std::string expected(16, '\0');
    // The material array is stored as its 32-bit count followed by the Guids, so an empty one is
    // just four zero bytes.
    AppendU32(expected, 0);
    for (float channel : {1.0f, 1.0f, 1.0f, 1.0f})
        AppendF32(expected, channel);
    // The visible flag takes one byte. Fade and lodBias follow as floats, without padding after
    // the flag.
    expected.push_back('\1');
    AppendF32(expected, 0.0f);
    AppendF32(expected, 0.0f);
    // forceLod is -1, which is 0xFFFFFFFF in 32 bits. The whole record is 16 + 4 + 16 + 1 + 4 + 4
    // + 4 = 49 bytes, which leaves no room for overrides or bones.
    AppendU32(expected, 0xFFFFFFFFu);
    EXPECT_EQ(WriteRecord(mesh, true), expected);

    // The keyed text is checked by fragments here; the seed and golden tests compare it in full.
    const std::string xml = WriteRecord(mesh, false);
    EXPECT_NE(xml.find("name=\"mesh\">00000000-0000-0000-0000-000000000000<"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"materials\" count=\"0\""), std::string::npos) << xml;
}

TEST(RenderMeshComponent, OverridesAreOnePerSlotAndName)
{
    render::MeshComponent mesh;
    // Slot and name together are the key. The second call finds the first entry and replaces its
    // value, yet still raises the revision, so two calls give one entry and revision 2.
    mesh.SetMaterialProperty(0, u8"tint", core::Float4{1, 0, 0, 0}, 4);
    mesh.SetMaterialProperty(0, u8"tint", core::Float4{2, 0, 0, 0}, 4);
    ASSERT_EQ(mesh.overrides.Size(), 1u);
    EXPECT_EQ(mesh.overrides[0].value.x, 2.0f);
    EXPECT_EQ(mesh.overrideRevision, 2u);

    // Both halves of the key must match: slot 0 has no such name, and the tint entry belongs to
    // slot 0, not slot 1. A clear that finds nothing leaves the revision alone, so a user of the
    // overrides sees no false change.
    EXPECT_FALSE(mesh.ClearMaterialProperty(0, u8"missing"));
    EXPECT_FALSE(mesh.ClearMaterialProperty(1, u8"tint"));
    EXPECT_EQ(mesh.overrideRevision, 2u);

    // The same name on two slots is two entries; clearing one keeps the other where it was.
    mesh.SetMaterialProperty(1, u8"glow", core::Float4{1, 2, 3, 4}, 16);
    mesh.SetMaterialProperty(2, u8"glow", core::Float4{5, 6, 7, 8}, 16);
    ASSERT_EQ(mesh.overrides.Size(), 3u);
    // The list is tint on 0, glow on 1, glow on 2. Removing the middle one leaves glow of slot 2
    // at index 1 with its value and size intact.
    EXPECT_TRUE(mesh.ClearMaterialProperty(1, u8"glow"));
    ASSERT_EQ(mesh.overrides.Size(), 2u);
    EXPECT_EQ(mesh.overrides[0].name, u8"tint");
    EXPECT_EQ(mesh.overrides[1].slot, 2u);
    EXPECT_EQ(mesh.overrides[1].value, (core::Float4{5, 6, 7, 8}));
    EXPECT_EQ(mesh.overrides[1].valueSize, 16u);
    // Two tint calls, two glow calls and one successful clear: 2 + 2 + 1 = 5.
    EXPECT_EQ(mesh.overrideRevision, 5u);

    // An empty name is a name of its own: only an empty name finds it, and it finds no other.
    mesh.SetMaterialProperty(3, u8"", core::Float4{9, 0, 0, 0}, 4);
    EXPECT_FALSE(mesh.ClearMaterialProperty(3, u8"x"));
    // Replaces the 9 set above, because the empty name on slot 3 is found again. The count stays
    // at three.
    mesh.SetMaterialProperty(3, u8"", core::Float4{10, 0, 0, 0}, 4);
    ASSERT_EQ(mesh.overrides.Size(), 3u);
    EXPECT_EQ(mesh.overrides[2].value.x, 10.0f);
    EXPECT_TRUE(mesh.ClearMaterialProperty(3, u8""));
    // Slot 0 still has its tint entry, so an empty name must not act as a wildcard that would
    // remove it.
    EXPECT_FALSE(mesh.ClearMaterialProperty(0, u8""));
    EXPECT_EQ(mesh.overrides.Size(), 2u);
}

TEST(RenderMeshComponent, RunTimeMaterialsAreSlotsWithoutAssets)
{
    render::MeshComponent mesh;
    mesh.SetMaterialProperty(0, u8"a", core::Float4{}, 4);
    // A null material still makes one slot. It draws no distinction between a missing material and
    // a slot count of zero; that is what the empty list further down is for.
    mesh.SetMaterial(nullptr);
    ASSERT_EQ(mesh.materials.Size(), 1u);
    EXPECT_EQ(mesh.materials[0].Get(), nullptr);
    EXPECT_TRUE(mesh.materials[0].AssetGuid().IsNil());

    mesh.SetMaterials({});
    EXPECT_EQ(mesh.materials.Size(), 0u);
    EXPECT_EQ(mesh.overrides.Size(), 1u); // material changes leave the overrides alone
    EXPECT_EQ(mesh.overrideRevision, 1u);

    // Materials made at run time have no asset Guid, so the slots can hold them directly but have
    // nothing to store that could find them again.
    core::Array<core::RefPtr<render::Material>> list;
    list.PushBack(core::MakeRef<render::Material>(core::DefaultAllocator()));
    list.PushBack(core::MakeRef<render::Material>(core::DefaultAllocator()));
    mesh.SetMaterials(list);
    ASSERT_EQ(mesh.materials.Size(), 2u);
    EXPECT_EQ(mesh.materials[1].Get(), list[1].Get());

    // Stored as nil Guids, read back as as many empty, unbound slots.
    for (const bool binary : {true, false})
    {
        render::MeshComponent read;
        // The target begins with one named slot, so the read has to replace the array: two slots
        // must come out, and slot 0 must lose kMaterialA.
        read.materials.PushBack(res::Ref<render::Material>(kMaterialA));
        ASSERT_EQ(ReadRecord(WriteRecord(mesh, binary), binary, read), core::ErrorCode::Ok);
        ASSERT_EQ(read.materials.Size(), 2u);
        for (const res::Ref<render::Material>& slot : read.materials)
        {
            // Guid, direct object and handle are checked separately, since a slot could lose one
            // of them and keep another.
            EXPECT_TRUE(slot.AssetGuid().IsNil());
            EXPECT_EQ(slot.Get(), nullptr);
            EXPECT_EQ(slot.Handle().Get(), nullptr);
        }
    }
}

TEST(RenderMeshComponent, AnEqualGuidKeepsTheBindingAnotherDropsIt)
{
    render::MeshComponent written;
    written.mesh.SetAssetGuid(kMeshAsset);
    for (const bool binary : {true, false})
    {
        const std::string bytes = WriteRecord(written, binary);
        render::MeshComponent same;
        same.mesh.SetAssetGuid(kMeshAsset);
        GiveHandle(same.mesh);
        // Remembers which handle was bound, to tell a kept binding from a new one with the same
        // Guid.
        const res::ResourceHandle* held = same.mesh.Handle().Get();
        ASSERT_EQ(ReadRecord(bytes, binary, same), core::ErrorCode::Ok);
        // Reading a Guid the reference already has must not unbind it; otherwise reading a
        // component over itself would lose its loaded mesh until the next resolve.
        EXPECT_EQ(same.mesh.Handle().Get(), held);

        render::MeshComponent other;
        other.mesh.SetAssetGuid(kOtherAsset);
        // The handle belongs to kOtherAsset. Once the Guid becomes kMeshAsset the old handle would
        // show the wrong mesh, so it has to be gone.
        GiveHandle(other.mesh);
        ASSERT_EQ(ReadRecord(bytes, binary, other), core::ErrorCode::Ok);
        EXPECT_EQ(other.mesh.AssetGuid(), kMeshAsset);
        EXPECT_EQ(other.mesh.Handle().Get(), nullptr);
    }
}

// A stored count is checked against the bytes left before anything is reserved for it.
TEST(RenderMeshComponent, CountsTheBytesCannotHoldFailTheRecord)
{
    // Each case is a binary record that is well formed up to one count, and the count asks for
    // more than what follows it.
    struct Case
    {
        const char* what;
        std::string bytes;
        bool instanced;
    };
    std::vector<Case> cases;
    {
        // Ten Guids need 160 bytes and 40 follow. The claim can be refused from the count alone,
        // before the first Guid is read.
        std::string slots(16, '\0'); // mesh Guid
        AppendU32(slots, 10);        // ten Guids claimed, 40 bytes follow
        slots.append(40, '\0');
        cases.push_back({"material slots", slots, false});
    }
    std::string head(32, '\0'); // mesh and material Guids
    {
        std::string matrices = head;
        // A stored matrix begins with its own 32-bit length, so even thirty empty ones would need
        // 120 bytes, more than the 100 that follow.
        AppendU32(matrices, 30); // thirty matrices claimed, 100 bytes follow
        matrices.append(100, '\0');
        cases.push_back({"instances", matrices, true});
    }
    {
        std::string tints = head;
        // Zero matrices and then a valid colour of four floats, so that the reader gets as far as
        // the tint count.
        AppendU32(tints, 0);
        for (int i = 0; i < 4; ++i)
            AppendF32(tints, 1.0f);
        // A colour is 16 bytes, so five need 80.
        AppendU32(tints, 5); // five colours claimed, 60 bytes follow
        tints.append(60, '\0');
        cases.push_back({"tints", tints, true});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.instanced)
        {
            render::InstancedMeshComponent mesh;
            // A fresh component holds one instance and so has capacity already. The comparison is
            // with this value and not with 0.
            const uint64_t capacity = mesh.instances.Capacity();
            EXPECT_EQ(ReadRecord(c.bytes, true, mesh), core::ErrorCode::InvalidArgument);
            EXPECT_EQ(mesh.instances.Capacity(), capacity);
            // Holds in both instanced cases: the first fails before the tints are reached, the
            // second at their count before any room is made.
            EXPECT_EQ(mesh.tints.Capacity(), 0u);
        }
        else
        {
            render::MeshComponent mesh;
            EXPECT_EQ(ReadRecord(c.bytes, true, mesh), core::ErrorCode::InvalidArgument);
            EXPECT_EQ(mesh.materials.Capacity(), 0u);
        }
    }

    // The keyed encoding cannot tell its size: a huge claimed count ends at the missing elements.
    render::MeshComponent mesh;
    const std::string xml = WriteRecord(mesh, false);
    std::string claimed = xml;
    const std::string empty = "count=\"0\"";
    // The material array is the one array in a mesh record, so the first empty count found is its
    // own. The new number still fits in 32 bits, so the failure comes from the absent elements and
    // not from parsing the count.
    claimed.replace(claimed.find(empty), empty.size(), "count=\"4000000000\"");
    EXPECT_NE(ReadRecord(claimed, false, mesh), core::ErrorCode::Ok);
    // The bound shows that the claimed four billion did not decide the allocation. Some growth is
    // allowed, because the reader may make room before it finds that an element is missing.
    EXPECT_LE(mesh.materials.Capacity(), 64u);
}

// --- instanced mesh ------------------------------------------------------------------------------

TEST(RenderInstancedMeshComponent, InstanceEditsCountRevisions)
{
    render::InstancedMeshComponent mesh;
    ASSERT_EQ(mesh.Count(), 1u);
    EXPECT_EQ(mesh.instances[0], core::Float4x4::Identity());
    // The revision starts at 1 and the cached revision at 0, so the two differ before anything has
    // been built from the instances.
    EXPECT_EQ(mesh.revision, 1u);
    EXPECT_EQ(mesh.cachedRevision, 0u);
    EXPECT_EQ(mesh.buildSerial, 0u);
    EXPECT_EQ(mesh.poseMode, 0u);
    EXPECT_TRUE(mesh.tints.IsEmpty());

    // Reserving changes capacity but no instance, so it must not raise the revision.
    mesh.Reserve(100);
    EXPECT_EQ(mesh.Count(), 1u);
    EXPECT_EQ(mesh.revision, 1u);
    EXPECT_GE(mesh.instances.Capacity(), 100u);

    mesh.Clear();
    EXPECT_EQ(mesh.Count(), 0u);
    EXPECT_EQ(mesh.revision, 2u);

    mesh.SetInstance(0, Translation(1, 0, 0)); // past the end: ignored
    EXPECT_EQ(mesh.revision, 2u);
    mesh.Add(Translation(1, 0, 0));
    const core::Float4x4 set[] = {Translation(0, 1, 0), Translation(0, 0, 1)};
    // Replaces the instance added just before instead of appending to it, which is why the count
    // below is 2 and not 3.
    mesh.SetInstances(core::Span<const core::Float4x4>(set, 2));
    mesh.SetInstance(1, Translation(5, 5, 5));
    EXPECT_EQ(mesh.Count(), 2u);
    EXPECT_EQ(mesh.instances[0], set[0]);
    EXPECT_EQ(mesh.instances[1], Translation(5, 5, 5));
    // From 2 after Clear: Add gives 3, SetInstances 4 and SetInstance 5. The call past the end
    // added nothing.
    EXPECT_EQ(mesh.revision, 5u);

    const uint32_t poses[] = {3, 1};
    // The mode and the pose list are set together and count as one change, from 5 to 6.
    mesh.SetInstancePoses(2, core::Span<const uint32_t>(poses, 2));
    EXPECT_EQ(mesh.poseMode, 2u);
    ASSERT_EQ(mesh.instancePoses.Size(), 2u);
    EXPECT_EQ(mesh.instancePoses[0], 3u);
    EXPECT_EQ(mesh.revision, 6u);
    EXPECT_TRUE(mesh.tints.IsEmpty());
}

// A stored matrix of 17 floats reads its first 16 and drops the last, so the values after it are
// read in step; one of 3 floats reads the other 13 as 0.
TEST(RenderInstancedMeshComponent, MatrixElementsOfOtherLengthsStayInStep)
{
    std::string bytes(32, '\0');
    // Two matrices follow, each with its own length in front: first 17 floats with values 1 to 17,
    // then 3 floats with values -1 to -3.
    AppendU32(bytes, 2);
    AppendU32(bytes, 17);
    for (int i = 0; i < 17; ++i)
        AppendF32(bytes, float(i + 1));
    AppendU32(bytes, 3);
    for (int i = 0; i < 3; ++i)
        AppendF32(bytes, -float(i + 1));
    // Colour, an empty tint list and the visible byte. If the 17th float had stayed in the stream
    // it would have been taken for the next length, and these values could not come out right.
    for (float channel : {0.25f, 0.5f, 0.75f, 1.0f})
        AppendF32(bytes, channel);
    AppendU32(bytes, 0);
    bytes.push_back('\0');

    render::InstancedMeshComponent mesh;
    ASSERT_EQ(ReadRecord(bytes, true, mesh), core::ErrorCode::Ok);
    ASSERT_EQ(mesh.Count(), 2u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(mesh.instances[0].Data()[i], float(i + 1));
    EXPECT_EQ(mesh.instances[1].Data()[0], -1.0f);
    EXPECT_EQ(mesh.instances[1].Data()[2], -3.0f);
    // The missing elements become 0 and are not filled from the identity, which would have a 1 at
    // index 5, 10 and 15.
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(mesh.instances[1].Data()[i], 0.0f);
    EXPECT_EQ(mesh.color, core::Color(0.25f, 0.5f, 0.75f, 1.0f));
    // The last byte of the record, with true as its default, so false shows that the reader
    // arrived here in step.
    EXPECT_FALSE(mesh.visible);
}

// --- sprite, decal, camera, light, probe ---------------------------------------------------------

TEST(RenderComponents, DefaultsOfAFreshComponent)
{
    render::SpriteComponent sprite;
    EXPECT_EQ(sprite.overrideView, nullptr);
    EXPECT_EQ(sprite.size, (core::Float2{1, 1}));
    EXPECT_EQ(sprite.uvRect, (core::Float4{0, 0, 1, 1}));
    EXPECT_EQ(sprite.orientation, render::SpriteOrientation::CameraFacing);
    EXPECT_FALSE(sprite.additive);
    EXPECT_FALSE(sprite.worldUi);
    EXPECT_TRUE(sprite.visible);

    render::DecalComponent decal;
    EXPECT_EQ(decal.size, (core::Float3{1, 1, 1}));
    EXPECT_EQ(decal.fadeStart, 0.0f);
    EXPECT_EQ(decal.fadeEnd, 1.3f);
    EXPECT_TRUE(decal.visible);

    render::CameraComponent camera;
    // 60 degrees. This and the aspect are results of a division, so they are compared within a few
    // units in the last place; defaults given as literals are compared exactly.
    EXPECT_FLOAT_EQ(camera.fovYRadians, 3.14159265f / 3.0f);
    EXPECT_FLOAT_EQ(camera.aspect, 16.0f / 9.0f);
    EXPECT_EQ(camera.nearZ, 0.1f);
    EXPECT_EQ(camera.farZ, 1000.0f);
    EXPECT_EQ(camera.clearColor, core::Color(0.392f, 0.584f, 0.929f, 1.0f));
    EXPECT_TRUE(camera.primary);
    EXPECT_EQ(camera.projection, render::CameraProjection::Perspective);
    EXPECT_EQ(camera.orthoHeight, 10.0f);
    EXPECT_EQ(camera.targetInterval, 1u);
    // The reference is empty by default, so a fresh camera is an ordinary view camera.
    EXPECT_FALSE(camera.HasTarget());

    render::LightComponent light;
    EXPECT_EQ(light.type, render::LightType::Directional);
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_EQ(light.range, 10.0f);
    EXPECT_EQ(light.innerAngle, 0.5f);
    EXPECT_EQ(light.outerAngle, 0.6f);
    EXPECT_FALSE(light.castsShadows);
    EXPECT_TRUE(light.enabled);
    EXPECT_EQ(light.shadowUpdate, render::ShadowUpdateMode::Realtime);
    EXPECT_EQ(light.shadowStrength, 1.0f);
    EXPECT_EQ(light.shadowNormalBias, 0.02f);
    EXPECT_EQ(light.shadowDepthBiasScale, 1.0f);

    render::ReflectionProbeComponent probe;
    EXPECT_EQ(probe.halfExtents, (core::Float3{5, 5, 5}));
    EXPECT_EQ(probe.blendDistance, 1.0f);
    EXPECT_EQ(probe.intensity, 1.0f);
    EXPECT_EQ(probe.resolution, 128u);
    EXPECT_EQ(probe.priority, 0u);
    EXPECT_EQ(probe.update, render::ProbeUpdateMode::Static);
    EXPECT_TRUE(probe.parallax);
    EXPECT_TRUE(probe.enabled);
}

TEST(RenderComponents, CameraTargetCountsWhenNamedOrHeld)
{
    render::CameraComponent camera;
    GiveHandle(camera.target); // a handle without a texture is no target
    EXPECT_FALSE(camera.HasTarget());
    camera.target.SetAssetGuid(kTextureAsset); // named, not bound yet
    EXPECT_TRUE(camera.HasTarget());

    render::CameraComponent held;
    // An object set directly counts without a Guid or a handle.
    held.target.SetDirect(core::MakeRef<render::Texture>(core::DefaultAllocator()));
    EXPECT_TRUE(held.HasTarget());
    core::RefPtr<res::ResourceHandle> handle = core::MakeRef<res::ResourceHandle>(core::DefaultAllocator());
    // The handle now carries a texture, unlike the one at the start of the test, and that is what
    // turns a bound reference into a target.
    handle->Replace(core::MakeRef<render::Texture>(core::DefaultAllocator()));
    render::CameraComponent bound;
    bound.target.Assign(res::Proxy<render::Texture>(handle));
    EXPECT_TRUE(bound.HasTarget());
}

// Enumerations stored as a byte or as 32 bits, written and read back in both encodings.
TEST(RenderComponents, EnumerationsRoundTripAtTheirStoredWidth)
{
    render::LightComponent spot;
    spot.type = render::LightType::Spot;
    const std::string bytes = WriteRecord(spot, true);
    // A type stored in four bytes would make the record 51 bytes long.
    ASSERT_EQ(bytes.size(), 48u); // "type" is one byte
    EXPECT_EQ(bytes[0], '\2');
    EXPECT_NE(WriteRecord(spot, false).find("<u8 name=\"type\">2</u8>"), std::string::npos);

    render::SpriteComponent canvas;
    canvas.orientation = static_cast<render::SpriteOrientation>(3);
    render::CameraComponent camera;
    // 0x107 is 263, and 263 - 256 = 7. The reader hands the 7 back as it stands and does not
    // replace it with a known projection.
    camera.projection = static_cast<render::CameraProjection>(0x107); // written modulo 256
    for (const bool binary : {true, false})
    {
        render::LightComponent light;
        ASSERT_EQ(ReadRecord(bytes, true, light), core::ErrorCode::Ok);
        EXPECT_EQ(light.type, render::LightType::Spot);

        render::SpriteComponent sprite;
        ASSERT_EQ(ReadRecord(WriteRecord(canvas, binary), binary, sprite), core::ErrorCode::Ok);
        EXPECT_EQ(uint32_t(sprite.orientation), 3u);

        render::CameraComponent read;
        ASSERT_EQ(ReadRecord(WriteRecord(camera, binary), binary, read), core::ErrorCode::Ok);
        EXPECT_EQ(uint32_t(read.projection), 7u);
    }
}

// --- managers ------------------------------------------------------------------------------------

TEST(RenderComponentManagers, SevenManagersInOrderWithTheirTypeIds)
{
    RenderScene world;
    const char* const expected[] = {"mesh", "instanced_mesh", "sprite", "decal", "camera", "light", "reflection_probe"};
    std::vector<std::string> ids;
    // The scene also has systems that are not component managers; these give null here and are
    // passed over.
    for (fs::SceneSystem* system : world.scene.Systems())
        if (fs::ComponentManagerBase* manager = system->AsComponentManager())
        {
            EXPECT_TRUE(manager->IsSerializable());
            const core::StringView id = manager->SerializationTypeId();
            // The id's length is passed along, so nothing depends on a terminating zero after the
            // view.
            ids.emplace_back(reinterpret_cast<const char*>(id.Data()), id.Size());
        }
    // Must stop the test on a mismatch, because the loop below indexes up to 6.
    ASSERT_EQ(ids.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ids[i], expected[i]);
    // The data version belongs to the component's type and differs between components. A changed
    // stored layout has to go with a changed number here.
    EXPECT_EQ(world.Manager<render::MeshComponentManager>().ComponentType()->dataVersion, 5u);
    EXPECT_EQ(world.Manager<render::CameraComponentManager>().ComponentType()->dataVersion, 2u);
    EXPECT_EQ(world.Manager<render::LightComponentManager>().ComponentType()->dataVersion, 1u);
    EXPECT_EQ(world.Manager<render::SpriteComponentManager>().ComponentType()->dataVersion, 0u);
}

TEST(RenderComponentManagers, ReadingAddsOnceThenReadsOver)
{
    RenderScene world;
    auto& meshes = world.Manager<render::MeshComponentManager>();
    const fs::EntityHandle entity = world.scene.CreateEntity(u8"mesh");
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        render::MeshComponent filled = FilledMesh();
        // The writer is a scene of its own, so the record passes from one scene's entity to
        // another's and cannot depend on the entity it came from.
        RenderScene source;
        auto& from = source.Manager<render::MeshComponentManager>();
        const fs::EntityHandle owner = source.scene.CreateEntity(u8"source");
        *from.Add(owner) = filled;
        const std::string record =
            WriteWith(binary, [&](core::ISerializer& s) { from.WriteComponent(s, owner); });
        // The first record has fade 0.5 and the second 0.25. The other fields are equal, so fade
        // tells which of the two was read last.
        filled.fade = 0.25f; // the second read must bring the new value in
        *from.Get(owner) = filled;
        const std::string second =
            WriteWith(binary, [&](core::ISerializer& s) { from.WriteComponent(s, owner); });

        ASSERT_EQ(ReadWith(record, binary, [&](core::ISerializer& s) { meshes.ReadComponent(s, entity); }),
                  core::ErrorCode::Ok);
        ASSERT_EQ(meshes.ComponentCount(), 1u);
        // In the binary round this read adds the component. In the XML round the component is
        // still there with 0.25 from before, so the same check shows an overwrite.
        EXPECT_EQ(meshes.Get(entity)->fade, 0.5f);
        ASSERT_EQ(ReadWith(second, binary, [&](core::ISerializer& s) { meshes.ReadComponent(s, entity); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(meshes.ComponentCount(), 1u);
        EXPECT_EQ(StoredBytes(*meshes.Get(entity)), StoredBytes(filled));
    }
    // An entity without the component writes nothing.
    const fs::EntityHandle bare = world.scene.CreateEntity(u8"bare");
    // Absence is expressed by writing nothing at all, not by an empty record.
    EXPECT_EQ(WriteWith(true, [&](core::ISerializer& s) { meshes.WriteComponent(s, bare); }), "");
}

TEST(RenderComponentManagers, RemovalMovesTheLastIntoTheHole)
{
    RenderScene world;
    auto& lights = world.Manager<render::LightComponentManager>();
    fs::EntityHandle entities[3];
    for (int i = 0; i < 3; ++i)
    {
        entities[i] = world.scene.CreateEntity();
        // Intensities 1, 2 and 3 mark the lights, so a light can be recognised after it moves.
        lights.Add(entities[i])->intensity = float(i + 1);
    }
    lights.RemoveComponent(entities[0]);
    ASSERT_EQ(lights.ComponentCount(), 2u);
    // Storage stays dense: owners 0, 1, 2 become 2, 1. The light of entity 2 now sits at index 0,
    // so indices and pointers taken before a removal must be looked up again by entity.
    EXPECT_EQ(lights.OwnerHandles()[0], entities[2]);
    EXPECT_EQ(lights.Get(entities[0]), nullptr);
    EXPECT_EQ(lights.Get(entities[1])->intensity, 2.0f);
    EXPECT_EQ(lights.Get(entities[2])->intensity, 3.0f);
}

TEST(RenderComponentManagers, ResolvingBindsNamedReferencesOnly)
{
    RenderScene world;
    NoAssets assets;
    res::ResourceManager resources(core::DefaultAllocator(), assets, nullptr);

    auto& meshes = world.Manager<render::MeshComponentManager>();
    const fs::EntityHandle entity = world.scene.CreateEntity();
    render::MeshComponent* mesh = meshes.Add(entity);
    mesh->mesh.SetAssetGuid(kMeshAsset);
    // Slot 0 has neither Guid nor object and slot 1 has an object without a Guid. Neither names an
    // asset, so there is nothing to ask the resource manager for.
    mesh->materials.PushBack(res::Ref<render::Material>());
    const core::RefPtr<render::Material> runTime = core::MakeRef<render::Material>(core::DefaultAllocator());
    mesh->materials.PushBack(res::Ref<render::Material>(runTime));
    meshes.ResolveResources(resources);
    EXPECT_NE(mesh->mesh.Handle().Get(), nullptr);
    EXPECT_EQ(mesh->materials[0].Handle().Get(), nullptr);
    EXPECT_EQ(mesh->materials[1].Handle().Get(), nullptr);
    // Resolving must leave the directly held material in place, since no Guid exists to bring it
    // back.
    EXPECT_EQ(mesh->materials[1].Get(), runTime.Get());

    auto& cameras = world.Manager<render::CameraComponentManager>();
    cameras.Add(entity)->target.SetAssetGuid(kTextureAsset);
    // The variant for a single entity, as opposed to the pass over the whole manager used above.
    cameras.ResolveEntityResources(entity, resources);
    EXPECT_NE(cameras.Get(entity)->target.Handle().Get(), nullptr);

    // Lights and probes hold no references: resolving leaves them as they were.
    auto& lights = world.Manager<render::LightComponentManager>();
    auto& probes = world.Manager<render::ReflectionProbeComponentManager>();
    *lights.Add(entity) = FilledLight();
    *probes.Add(entity) = FilledProbe();
    // The stored bytes cover the record's fields at once, so one comparison before and after is
    // enough to notice a change.
    const std::string light = StoredBytes(*lights.Get(entity));
    const std::string probe = StoredBytes(*probes.Get(entity));
    lights.ResolveResources(resources);
    probes.ResolveResources(resources);
    EXPECT_EQ(StoredBytes(*lights.Get(entity)), light);
    EXPECT_EQ(StoredBytes(*probes.Get(entity)), probe);
}

// --- goldens -------------------------------------------------------------------------------------

namespace {

// The filled fixture through its manager as a scene stream holds it: the golden text and bytes,
// and both read back into records equal to the fixture.
template <typename Manager, typename T>
void CheckGoldenRecord(const std::string& name, T fixture)
{
    // The same function runs for several components, so the name tells which of them failed.
    SCOPED_TRACE(name);
    RenderScene world;
    Manager& manager = world.Manager<Manager>();
    const fs::EntityHandle entity = world.scene.CreateEntity();
    *manager.Add(entity) = fixture;
    for (const bool binary : {true, false})
    {
        const std::string written =
            WriteWith(binary, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
        // Golden files are kept per encoding: "light" gives light.bin and light.xml.
        const std::string golden = render_test::ReadRenderGolden(name + (binary ? ".bin" : ".xml"), written);
        EXPECT_EQ(written, golden);

        // A new entity for each encoding, so the read has to create the component and cannot pass
        // on values left from the round before.
        const fs::EntityHandle reader = world.scene.CreateEntity();
        // Reads the golden text and not what was just written: a stored record must still load
        // even when the writer's output no longer equals it.
        ASSERT_EQ(ReadWith(golden, binary, [&](core::ISerializer& s) { manager.ReadComponent(s, reader); }),
                  core::ErrorCode::Ok);
        ASSERT_NE(manager.Get(reader), nullptr);
        EXPECT_EQ(StoredBytes(*manager.Get(reader)), StoredBytes(fixture));
    }
}

// The fuzz target's seeds of one record: its defaults and the filled fixture in both encodings,
// each after the byte that selects the record (kind x 2, plus 1 for binary).
template <typename Manager, typename T>
void CheckSeeds(int kind, const std::string& name, T fixture)
{
    SCOPED_TRACE(name);
    RenderScene world;
    Manager& manager = world.Manager<Manager>();
    const fs::EntityHandle defaults = world.scene.CreateEntity();
    // Added and left untouched, so its seed holds the values of a fresh component.
    manager.Add(defaults);
    const fs::EntityHandle filled = world.scene.CreateEntity();
    *manager.Add(filled) = fixture;
    for (const bool binary : {true, false})
        for (const fs::EntityHandle entity : {defaults, filled})
        {
            // For the camera, kind 4, the XML seeds start with byte 8 and the binary ones with 9.
            std::string seed(1, char(kind * 2 + (binary ? 1 : 0)));
            seed += WriteWith(binary, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
            // Four files for each component, for example camera-defaults.xml and
            // camera-filled.bin.
            const std::string file = name + (entity == defaults ? "-defaults" : "-filled") + (binary ? ".bin" : ".xml");
            EXPECT_EQ(render_test::ReadGoldenFile(render_test::SeedPath(file), seed), seed) << file;
        }
}

} // namespace

// The kinds 0 to 6 follow the managers' order in the scene and become the selector bytes 0 to 13.
// Renumbering one changes the first byte of its seeds, and the fuzz target has to select by the
// same numbers.
TEST(RenderComponentGoldens, SeedCorpusOfTheRecordFuzzTarget)
{
    CheckSeeds<render::MeshComponentManager>(0, "mesh", FilledMesh());
    CheckSeeds<render::InstancedMeshComponentManager>(1, "instanced_mesh", FilledInstanced());
    CheckSeeds<render::SpriteComponentManager>(2, "sprite", FilledSprite());
    CheckSeeds<render::DecalComponentManager>(3, "decal", FilledDecal());
    CheckSeeds<render::CameraComponentManager>(4, "camera", FilledCamera());
    CheckSeeds<render::LightComponentManager>(5, "light", FilledLight());
    CheckSeeds<render::ReflectionProbeComponentManager>(6, "reflection_probe", FilledProbe());
}

// Seven components in two encodings give fourteen golden files. The names are the managers'
// serialization ids, used here as file names.
TEST(RenderComponentGoldens, EveryComponentWritesItsGoldenRecord)
{
    CheckGoldenRecord<render::MeshComponentManager>("mesh", FilledMesh());
    CheckGoldenRecord<render::InstancedMeshComponentManager>("instanced_mesh", FilledInstanced());
    CheckGoldenRecord<render::SpriteComponentManager>("sprite", FilledSprite());
    CheckGoldenRecord<render::DecalComponentManager>("decal", FilledDecal());
    CheckGoldenRecord<render::CameraComponentManager>("camera", FilledCamera());
    CheckGoldenRecord<render::LightComponentManager>("light", FilledLight());
    CheckGoldenRecord<render::ReflectionProbeComponentManager>("reflection_probe", FilledProbe());
}
