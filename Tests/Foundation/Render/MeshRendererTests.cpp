// The mesh renderer's long-lived GPU side on a null device with a ledger of live objects: the
// dummies with their labels and sizes (and their zero fill), the layouts, the per-frame
// preparation, the view bind group and record, probes, local shadows, cluster groups, the
// pipeline configuration rules, the delayed release of replaced groups and Shutdown.
#include "Foundation/Materials/Instance.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace foundation::render {
namespace {

using materials::BlendMode;
using materials::DepthMode;
using materials::PipelineConfig;
using mesh_test::LedgerDevice;
using mesh_test::MeshRendererRig;
using core::StringView;
using shaders::ShaderFlags;

// Flag sets are compared as plain integers, so a failed check prints the bits that differ.
constexpr uint32_t Bits(ShaderFlags flags) { return shaders::ToBits(flags); }

// Each test starts from a renderer that has been initialized but has no frame prepared. Calls that
// need a ready frame must therefore come after the test's own PrepareFrame.
class MeshRendererTest : public testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use the layouts and
    // dummies without checking Initialize again. Zero means success; the last test of the suite
    // shows a failure returning 1.
    void SetUp() override { ASSERT_EQ(rig.renderer->Initialize(), 0); }
    MeshRenderer& R() { return *rig.renderer; }
    LedgerDevice& D() { return rig.device; }

    // Holds the device, the material system and the renderer together. A test that creates its own
    // textures or buffers on the device and binds them calls Shutdown before destroying them, so
    // the renderer's groups go before the objects they refer to.
    MeshRendererRig rig;
};

// Follows the view to the texture it was made from. The view must not be null, which is why the
// loop below asserts that first.
const rhi::TextureDesc& TextureDescOf(const rhi::TextureView* view) { return view->texture->desc; }

TEST_F(MeshRendererTest, DummiesCarryTheirLabelsAndSizesAndAreZeroFilled)
{
    struct BufferCase
    {
        const char* label;
        uint64_t size;
    };
    // The comparison is with a vector of exactly one size, so a second live buffer under the same
    // label fails just as a wrong size does.
    for (const BufferCase& c : {BufferCase{"mesh.dummySH", 144}, BufferCase{"mesh.dummyProbeBuf", 1024},
                                BufferCase{"cluster.dummyOffsets", 8}, BufferCase{"cluster.dummyIndices", 4}})
        EXPECT_EQ(D().BufferSizes(c.label), std::vector<uint64_t>{c.size}) << c.label;

    struct TextureCase
    {
        const rhi::TextureView* view;
        const char* label;
        rhi::TextureFormat format;
        uint32_t layers;
        uint32_t usage;
        rhi::TextureViewDimension dimension;
    };
    // The layer count is checked on the texture and again on its view. A cube needs six layers, so
    // the probe dummy has 6, enough for an array of one cube.
    const TextureCase textures[] = {
        {R().DummyShadowView(), "mesh.dummyShadow", rhi::TextureFormat::Depth32Float, 1, 0x24,
         rhi::TextureViewDimension::D2Array},
        {R().DummyAtlasView(), "mesh.dummyAtlas", rhi::TextureFormat::Depth32Float, 2, 0x24,
         rhi::TextureViewDimension::D2Array},
        {R().DummyProbeView(), "mesh.dummyProbeCube", rhi::TextureFormat::RGBA16Float, 6, 0x06,
         rhi::TextureViewDimension::CubeArray},
    };
    for (const TextureCase& c : textures)
    {
        ASSERT_NE(c.view, nullptr) << c.label;
        const rhi::TextureDesc& desc = TextureDescOf(c.view);
        // The label is built from its pointer and size, so the check does not depend on a
        // terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size()), c.label);
        EXPECT_EQ(desc.format, c.format) << c.label;
        EXPECT_EQ(desc.width, 1u);
        EXPECT_EQ(desc.height, 1u);
        EXPECT_EQ(desc.arrayLayers, c.layers) << c.label;
        EXPECT_EQ(desc.mipLevels, 1u);
        EXPECT_EQ(desc.sampleCount, 1u);
        EXPECT_EQ(static_cast<uint32_t>(desc.usage), c.usage) << c.label;
        EXPECT_EQ(c.view->desc.dimension, c.dimension) << c.label;
        EXPECT_EQ(c.view->desc.arrayLayerCount, c.layers) << c.label;
        // Zero-filled at creation and waiting in the state the shaders sample it in.
        EXPECT_EQ(c.view->texture->state, c.format == rhi::TextureFormat::Depth32Float ? rhi::ResourceState::DepthRead
                                                                                       : rhi::ResourceState::ShaderRead)
            << c.label;
    }
    EXPECT_EQ(D().Count("texture", "mesh.dummyCube"), 1);
    EXPECT_EQ(D().Count("texture", "mesh.dummyBRDF"), 1);
    EXPECT_EQ(D().Count("sampler", "mesh.shadowSampler"), 1);
    EXPECT_EQ(D().Count("sampler", "mesh.envSampler"), 1);
    EXPECT_TRUE(R().DummyTexturesReady());

    // Every dummy buffer took zeros; every layer of every colour dummy too (6 + 1 + 6).
    int bufferFills = 0;
    // Counts the writes that start at offset 0 and cover the whole of a buffer that is still live.
    // The liveness test comes first because at() throws for a buffer that has left the ledger. A
    // partial write adds nothing, so each dummy has to be filled in one piece.
    for (const mesh_test::RecordedWrite& write : D().queue.batch.writes)
        bufferFills += D().live.count(write.buffer) != 0 && write.offset == 0 &&
                       write.size == D().live.at(write.buffer).size;
    EXPECT_EQ(bufferFills, 4);
    int textureFills = 0;
    // Each recorded write names one texture and one layer. rfind with position 0 is a prefix test,
    // so textures with other labels, such as the material system's fallbacks, do not count. The
    // depth dummies do not add to the sum either, since they are cleared through a command pool
    // instead of written.
    for (const auto& [texture, layer] : D().queue.batch.textureWrites)
        textureFills += D().live.count(texture) != 0 && D().live.at(texture).label.rfind("mesh.dummy", 0) == 0;
    EXPECT_EQ(textureFills, 13);
    // The clears of the depth dummies used a pool of their own, gone afterwards.
    EXPECT_EQ(D().Count("commandPool"), 0);

    // Nothing has been set yet, so each optional input already resolves to its dummy. The view
    // group can therefore be built before any shadow or probe data exists.
    EXPECT_EQ(R().ShadowMapView(), R().DummyShadowView());
    EXPECT_EQ(R().AtlasView(), R().DummyAtlasView());
    EXPECT_EQ(R().ProbeArrayView(), R().DummyProbeView());
    EXPECT_EQ(R().ProbeBuffer(), R().DummyProbeBuffer());
    const MeshViewRecord defaults = MeshViewRecord::MirrorDefaults();
    // The byte comparison covers the entire record, so a field that starts with some other value
    // than its default fails here without a check of its own.
    EXPECT_EQ(std::memcmp(&R().ViewMirror(), &defaults, sizeof(defaults)), 0);
    ASSERT_NE(R().DefaultMaterial(), nullptr);
    EXPECT_EQ(R().DefaultMaterial()->Name(), StringView(u8"__default_pbr"));
    const core::Span<const uint16_t> categories = R().SupportedCategories();
    // The size is asserted before the elements are read, since index 2 exists only if there are
    // three.
    ASSERT_EQ(categories.Size(), 3u);
    EXPECT_EQ(categories[0], 0);
    EXPECT_EQ(categories[2], 2);
}

TEST_F(MeshRendererTest, LayoutsFollowTheResourceClassesOfTheShaders)
{
    // These counts are taken right after Initialize. Layouts that depend on a material are created
    // on demand later and are not part of them.
    EXPECT_EQ(D().Count("bindGroupLayout"), 5);
    EXPECT_EQ(D().Count("pipelineLayout"), 2);
    // Returns a copy of the entries recorded when the layout was created. at() throws for a layout
    // the device never made, so a wrong accessor cannot pass as an empty layout.
    auto entriesOf = [this](const rhi::BindGroupLayout* layout) { return D().layoutEntries.at(layout); };
    const std::vector<rhi::BindGroupLayoutEntry> view = entriesOf(R().ViewLayout());
    ASSERT_EQ(view.size(), 13u);
    struct Expected
    {
        uint32_t binding;
        rhi::BindingType type;
        uint32_t stride;
    };
    // Binding numbers repeat because each class of resource counts on its own: one uniform buffer
    // at 0, textures and read-only storage buffers sharing 0 to 9, and samplers at 0 and 1. That
    // gives 1 + 10 + 2 = 13 entries, and only class and number together identify one.
    const Expected expected[] = {
        {0, rhi::BindingType::UniformBuffer, 0},         {0, rhi::BindingType::ReadOnlyStorageBuffer, 64},
        {1, rhi::BindingType::SampledTexture, 0},        {2, rhi::BindingType::SampledTexture, 0},
        {3, rhi::BindingType::ReadOnlyStorageBuffer, 96}, {0, rhi::BindingType::ComparisonSampler, 0},
        {4, rhi::BindingType::ReadOnlyStorageBuffer, 64}, {5, rhi::BindingType::ReadOnlyStorageBuffer, 16},
        {6, rhi::BindingType::SampledTexture, 0},        {7, rhi::BindingType::SampledTexture, 0},
        {1, rhi::BindingType::Sampler, 0},               {8, rhi::BindingType::SampledTexture, 0},
        {9, rhi::BindingType::ReadOnlyStorageBuffer, 64},
    };
    for (uint32_t i = 0; i < 13; ++i)
    {
        EXPECT_EQ(view[i].binding, expected[i].binding) << i;
        EXPECT_EQ(view[i].type, expected[i].type) << i;
        EXPECT_EQ(view[i].structureStride, expected[i].stride) << i;
    }
    // The view records lie one after another in a ring, so one group serves them all and the draw
    // supplies the offset. Without the dynamic offset each record would need its own group.
    EXPECT_TRUE(view[0].hasDynamicOffset);
    // The index is the position in the layout, not the binding number: entry 2 is the texture at
    // binding 1, and entry 11 below is the texture at binding 8.
    EXPECT_EQ(view[2].sampleType, rhi::TextureSampleType::Depth);
    EXPECT_EQ(view[11].viewDimension, rhi::TextureViewDimension::CubeArray);
    // The object record is visible to the vertex stage alone. A fragment shader that starts to
    // read it needs this layout changed as well.
    EXPECT_EQ(entriesOf(R().ObjectLayout())[0].visibility, rhi::ShaderStage::Vertex);
    EXPECT_TRUE(entriesOf(R().ObjectLayout())[0].hasDynamicOffset);
    EXPECT_EQ(entriesOf(R().InstancesLayout())[0].structureStride, 144u);
    ASSERT_EQ(entriesOf(R().ClusterLayout()).size(), 2u);
    EXPECT_EQ(entriesOf(R().ClusterLayout())[1].structureStride, 4u);
    ASSERT_EQ(entriesOf(R().ShadowViewLayout()).size(), 2u);
    // Position and binding number differ here too: the second entry sits at binding 4, so code
    // that fills this group must not number its entries by counting.
    EXPECT_EQ(entriesOf(R().ShadowViewLayout())[1].binding, 4u);
}

// Uses a rig of its own instead of the fixture, because the ledger has to be read before
// Initialize runs and the renderer has to be destroyed inside the test.
TEST(MeshRendererLifetimeTest, ShutdownLeavesNoLiveObject)
{
    MeshRendererRig rig(2);
    // The material system already has objects on the device at this point, so the final check
    // compares with this number and not with zero.
    const int before = int(rig.device.live.size());
    MeshRenderer& renderer = *rig.renderer;
    ASSERT_EQ(renderer.Initialize(), 0);
    renderer.PrepareFrame(10, 0);
    ASSERT_TRUE(renderer.IsReady());
    RenderRecordContext context;
    // This call and the two layout requests below fill the caches that Initialize leaves empty.
    // Shutdown then has a view group and both kinds of material pipeline layout to release, not
    // just the fixed objects.
    ASSERT_TRUE(renderer.EnsureViewBindGroup(context));
    rhi::BindGroupLayout* materialLayout = rig.materialSystem.GetOrCreateLayout(*renderer.DefaultMaterial());
    EXPECT_NE(renderer.GetOrCreatePipelineLayout(materialLayout, true), nullptr);
    EXPECT_NE(renderer.GetOrCreateShadowMaskedLayout(materialLayout, false), nullptr);
    renderer.FinishFrame();
    renderer.Shutdown();
    renderer.Shutdown(); // idempotent
    // Destroys the renderer after it has been shut down twice, so the destructor also has to cope
    // with having nothing left to release.
    rig.renderer.reset();
    // Only the material system's own objects remain.
    EXPECT_EQ(int(rig.device.live.size()), before + 1) << "the material layout stays the material system's";
    EXPECT_EQ(rig.device.Count("buffer"), 0);
    EXPECT_EQ(rig.device.Count("bindGroup"), 0);
    EXPECT_EQ(rig.device.Count("pipelineLayout"), 0);
}

// A frame with zero draws still does its housekeeping: unused shared instances are dropped,
// retired groups age and the frame counter advances. Only readiness is withheld, so resolving has
// to do nothing.
TEST_F(MeshRendererTest, PrepareFrameWithoutDrawsPrunesAndTicksButStaysNotReady)
{
    core::RefPtr<materials::Material> material =
        materials::CreatePBR(u8"temp", core::Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
    // The renderer keeps one shared instance for the material. That entry refers to the material
    // too, so it can be pruned only once the renderer is its last user.
    ASSERT_NE(R().InstanceFor(material.Get()), nullptr);
    EXPECT_EQ(R().SharedInstanceCount(), 1u);
    R().PrepareFrame(0, 0);
    EXPECT_EQ(R().SharedInstanceCount(), 1u); // still referenced outside the renderer
    // Gives up the test's reference. The entry is not removed at this moment; a following
    // PrepareFrame finds it unused and prunes it.
    material = nullptr;

    rhi::BindGroup* group = nullptr;
    rhi::BindGroupDesc desc;
    desc.layout = R().ObjectLayout();
    ASSERT_EQ(D().CreateBindGroup(desc, group), rhi::kStatusOk);
    // Hands the group over to the renderer, which destroys it later. The counter stands at 1 here,
    // and two more PrepareFrame calls bring it to 3, by which time the group is gone.
    R().RetireBindGroup(group);
    R().PrepareFrame(0, 1);
    R().PrepareFrame(0, 2);
    EXPECT_EQ(R().SharedInstanceCount(), 0u);
    EXPECT_FALSE(D().IsLive(group));
    EXPECT_FALSE(R().IsReady());
    // The three calls each counted, although none of them had draws. If empty frames did not
    // count, groups retired before a pause in drawing would never be released.
    EXPECT_EQ(R().FrameCounter(), 3u);

    // Nothing resolves while not ready: no view-ring slot is taken.
    DrawItem item;
    core::Array<ResolvedDraw> out;
    R().Resolve(RenderRecordContext{}, core::Span<const DrawItem>(&item, 1), out);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(R().ViewRing().FrameAllocatedSlots(), 0u);
    // No resolve got as far as building a view group, so there is none to return.
    EXPECT_EQ(R().ViewBindGroup(), nullptr);
}

// With two frames in flight, a group retired during frame F may still be in use by the GPU while F
// + 1 is prepared. It survives that PrepareFrame and is destroyed by the one for F + 2.
TEST_F(MeshRendererTest, AReplacedGroupGoesAtTheFramesInFlightThPrepareFrameAfterIt)
{
    R().PrepareFrame(4, 0); // frame F
    rhi::BindGroup* group = nullptr;
    rhi::BindGroupDesc desc;
    desc.layout = R().ObjectLayout();
    ASSERT_EQ(D().CreateBindGroup(desc, group), rhi::kStatusOk);
    R().RetireBindGroup(group);
    // Retiring null is allowed and queues nothing, so the count below stays at 1. Callers can
    // retire a slot's group without checking whether there was one.
    R().RetireBindGroup(nullptr);
    EXPECT_EQ(R().RetiredBindGroupCount(), 1u);
    R().FinishFrame();
    R().PrepareFrame(4, 1);
    EXPECT_TRUE(D().IsLive(group));
    R().FinishFrame();
    R().PrepareFrame(4, 2);
    EXPECT_FALSE(D().IsLive(group));
    EXPECT_EQ(R().RetiredBindGroupCount(), 0u);
}

TEST_F(MeshRendererTest, WithoutAShadowSystemTheViewBindsTheDummiesAndTheRecordHasNoCascades)
{
    // A null view discards the generation passed with it: the slot below records 0, not 7. Calls
    // that keep passing null with changing generations thus leave the bound input the same.
    R().SetShadowMap(nullptr, 7);
    R().SetShadowAtlas(nullptr, 9, 12);
    // Without an atlas there is nothing to draw into it, so the draw count is 0 whatever numbers
    // came with the null view.
    EXPECT_EQ(R().AtlasDraws(), 0u);
    R().PrepareFrame(3, 0);
    RenderRecordContext context;
    // Starts at a value that is no multiple of 1024, so the check below fails if the call does not
    // write the offset.
    uint32_t viewOffset = 99;
    rhi::BindGroup* clusterGroup = nullptr;
    ASSERT_TRUE(R().BeginForwardResolve(context, viewOffset, clusterGroup));
    EXPECT_EQ(clusterGroup, R().DummyClusterBindGroup());
    // Slots in the view ring start 1024 bytes apart, and the offset is passed on as the dynamic
    // offset of the view group.
    EXPECT_EQ(viewOffset % 1024, 0u);
    // The context was left at its defaults, which select view slot 0. The slot remembers the
    // inputs its group was built from, and these are what decide whether a later call can reuse
    // it.
    const MeshRenderer::ViewBGSlot& slot = R().ViewSlots()[0];
    EXPECT_EQ(slot.shadowMapView, R().DummyShadowView());
    EXPECT_EQ(slot.shadowMapGeneration, 0u);
    EXPECT_EQ(slot.atlasView, R().DummyAtlasView());
    EXPECT_EQ(slot.bindGroup, R().ViewBindGroup());
    // A cascade count of zero tells the shader to leave the bound dummy alone. The other fields
    // keep their defaults, so a view without shadows still has a fade distance of 40.
    EXPECT_EQ(R().ViewMirror().cascadeCount, 0.0f);
    EXPECT_EQ(R().ViewMirror().fadeDistance, 40.0f);
    EXPECT_EQ(R().ViewMirror().iblMaxLod, -1.0f);
    EXPECT_EQ(R().ViewMirror().clipYFlip, -1.0f);
    // The slot's bytes are the mirror's.
    const uint8_t* ring = static_cast<const uint8_t*>(R().ViewRing().Buffer()->Map());
    // Map returns the start of the whole ring, so the byte offset returned by the resolve has to
    // be added to reach this view's record.
    EXPECT_EQ(std::memcmp(ring + viewOffset, &R().ViewMirror(), sizeof(MeshViewRecord)), 0);

    // Valid cascades fill the cascade fields.
    context.cascades.valid = 1;
    context.cascades.fadeDistance = 75.0f;
    context.cascades.splitFar[2] = 30.0f;
    context.cascadeBaseLayer = 4;
    // A second resolve in the same frame is allowed; it fills the record again from the changed
    // context.
    ASSERT_TRUE(R().BeginForwardResolve(context, viewOffset, clusterGroup));
    // Counts and layers are stored as floats in the record, hence the comparison with 4.0f for
    // four cascades.
    EXPECT_EQ(R().ViewMirror().cascadeCount, 4.0f);
    EXPECT_EQ(R().ViewMirror().fadeDistance, 75.0f);
    EXPECT_EQ(R().ViewMirror().cascadeSplitFar[2], 30.0f);
    EXPECT_EQ(R().ViewMirror().cascadeBaseLayer, 4.0f);
    // The matrices were left as identities. The first element of the second one being 1 shows that
    // the matrices after the first are copied too.
    EXPECT_EQ(R().ViewMirror().cascadeViewProj[1][0], 1.0f);
}

TEST_F(MeshRendererTest, ABoundInputChangeRebuildsTheViewGroupAndRetiresTheOldOne)
{
    R().PrepareFrame(3, 0);
    RenderRecordContext context;
    ASSERT_TRUE(R().EnsureViewBindGroup(context));
    rhi::BindGroup* first = R().ViewBindGroup();
    // The number of groups created is compared as well as the pointer, because a new group could
    // be given the address of a destroyed one.
    const int created = D().bindGroupsCreated;
    ASSERT_TRUE(R().EnsureViewBindGroup(context));
    EXPECT_EQ(R().ViewBindGroup(), first);
    EXPECT_EQ(D().bindGroupsCreated, created);

    rhi::Texture* texture = nullptr;
    rhi::TextureView* shadowView = nullptr;
    ASSERT_EQ(D().CreateTexture(rhi::TextureDesc{}, texture), rhi::kStatusOk);
    ASSERT_EQ(D().CreateTextureView(texture, rhi::TextureViewDesc{}, shadowView), rhi::kStatusOk);
    // Both the view and its generation differ from what slot 0 remembers, so the next call cannot
    // reuse the group.
    R().SetShadowMap(shadowView, 3);
    ASSERT_TRUE(R().EnsureViewBindGroup(context));
    EXPECT_NE(R().ViewBindGroup(), first);
    EXPECT_EQ(R().ViewSlots()[0].shadowMapGeneration, 3u);
    EXPECT_EQ(R().RetiredBindGroupCount(), 1u);
    // The old group has been replaced but not destroyed, since commands recorded earlier may still
    // use it. It now waits in the retired list, which is why the count above is 1.
    EXPECT_TRUE(D().IsLive(first));

    // Another view slot gets a group of its own.
    context.viewSlot = 2;
    // The slot array grows to hold the highest index used: asking for slot 2 gives a size of 3,
    // and slot 1 exists although nothing has used it.
    ASSERT_TRUE(R().EnsureViewBindGroup(context));
    EXPECT_EQ(R().ViewSlots().Size(), 3u);
    R().FinishFrame();
    // The renderer's groups still refer to shadowView, so they have to go before the test destroys
    // the view and its texture.
    R().Shutdown();
    D().DestroyTextureView(shadowView);
    D().DestroyTexture(texture);
}

TEST_F(MeshRendererTest, ProbesBindTheirDummiesUnlessViewBufferAndCountAreAllSet)
{
    rhi::Texture* texture = nullptr;
    rhi::TextureView* probes = nullptr;
    rhi::Buffer* buffer = nullptr;
    ASSERT_EQ(D().CreateTexture(rhi::TextureDesc{}, texture), rhi::kStatusOk);
    ASSERT_EQ(D().CreateTextureView(texture, rhi::TextureViewDesc{}, probes), rhi::kStatusOk);
    rhi::BufferDesc bufferDesc;
    bufferDesc.size = 1024;
    ASSERT_EQ(D().CreateBuffer(bufferDesc, buffer), rhi::kStatusOk);
    // The first three cases each leave out one of the three inputs and the last gives them all. A
    // partial set must not be bound in part: view and buffer both fall back, and the stored count
    // becomes 0.
    struct Case
    {
        rhi::TextureView* view;
        rhi::Buffer* buffer;
        uint32_t count;
        bool bound;
        uint32_t storedCount;
    };
    const Case cases[] = {
        {probes, buffer, 0, false, 0}, {nullptr, buffer, 5, false, 0}, {probes, nullptr, 5, false, 0},
        {probes, buffer, 3, true, 3},
    };
    // One prepared frame serves all the cases. Each resolve checks the probe inputs again and
    // rebuilds the group of view slot 0 when they have changed.
    R().PrepareFrame(1, 0);
    for (const Case& c : cases)
    {
        R().SetProbes(c.view, c.buffer, c.count);
        EXPECT_EQ(R().ProbeArrayView(), c.bound ? probes : R().DummyProbeView());
        EXPECT_EQ(R().ProbeBuffer(), c.bound ? buffer : R().DummyProbeBuffer());
        EXPECT_EQ(R().ProbeCount(), c.storedCount);
        RenderRecordContext context;
        // Differs from the 3 given to SetProbes on purpose. The record must show 7, the context's
        // count, while the stored count only helps decide whether the probes are bound at all.
        context.probeCount = 7;
        uint32_t offset = 0;
        rhi::BindGroup* cluster = nullptr;
        ASSERT_TRUE(R().BeginForwardResolve(context, offset, cluster));
        EXPECT_EQ(R().ViewSlots()[0].probeArrayView, R().ProbeArrayView());
        // With the dummies bound the shader is told there is nothing to read.
        EXPECT_EQ(R().ViewMirror().probeCount, c.bound ? 7.0f : 0.0f);
    }
    R().FinishFrame();
    R().Shutdown();
    D().DestroyBuffer(buffer);
    D().DestroyTextureView(probes);
    D().DestroyTexture(texture);
}

TEST_F(MeshRendererTest, LocalShadowsUploadAtMostSixtyFourRecordsWhileReady)
{
    // Six more than the limit of 64. The record at index 63 is marked because it is the last one
    // that should be kept.
    std::vector<GpuLocalShadow> shadows(70);
    shadows[63].layer = 1.0f;
    R().UploadLocalShadows(core::Span<const GpuLocalShadow>(shadows.data(), shadows.size()), 0);
    EXPECT_EQ(R().LocalShadowFirst(), 0u); // not ready
    R().PrepareFrame(2, 1);
    R().UploadLocalShadows(core::Span<const GpuLocalShadow>(shadows.data(), shadows.size()), 1);
    // The surplus records are dropped and the first 64 are kept, so an oversized list does not
    // make the whole upload fail.
    EXPECT_EQ(R().LocalShadowRing().FrameAllocatedSlots(), 64u);
    EXPECT_EQ(R().LocalShadowFirst(), 64u); // frame 1's region starts at slot 64
    const uint8_t* ring = static_cast<const uint8_t*>(R().LocalShadowRing().Buffer()->Map());
    GpuLocalShadow last;
    // The slot index is turned into bytes with the record size of 96: (64 + 63) * 96 = 12192.
    // Widening to 64 bits before the multiplication keeps a larger ring from overflowing.
    std::memcpy(&last, ring + uint64_t(R().LocalShadowFirst() + 63) * 96, sizeof(last));
    EXPECT_EQ(last.layer, 1.0f);

    RenderRecordContext context;
    // The context's base counts from the start of this frame's upload. The record needs an index
    // into the whole ring, so the two are added: 64 + 5 = 69.
    context.localShadowBase = 5;
    uint32_t offset = 0;
    rhi::BindGroup* cluster = nullptr;
    ASSERT_TRUE(R().BeginForwardResolve(context, offset, cluster));
    EXPECT_EQ(R().ViewMirror().localShadowFirst, 69u);
    // An empty upload resets the first index, so no later view points at records of an earlier
    // list.
    R().UploadLocalShadows({}, 1);
    EXPECT_EQ(R().LocalShadowFirst(), 0u);
}

TEST_F(MeshRendererTest, ClusterGroupsPerSlotAndTheDummyBeyondThem)
{
    rhi::Buffer* offsets = nullptr;
    rhi::Buffer* indices = nullptr;
    rhi::BufferDesc desc;
    desc.size = 64;
    ASSERT_EQ(D().CreateBuffer(desc, offsets), rhi::kStatusOk);
    ASSERT_EQ(D().CreateBuffer(desc, indices), rhi::kStatusOk);
    // A slot index beyond the range and a null buffer both give the dummy group instead of null. A
    // draw therefore has something to bind for its clusters in either case.
    EXPECT_EQ(R().EnsureClusterBindGroup(64, offsets, indices, 1), R().DummyClusterBindGroup());
    EXPECT_EQ(R().EnsureClusterBindGroup(3, nullptr, indices, 1), R().DummyClusterBindGroup());
    rhi::BindGroup* group = R().EnsureClusterBindGroup(3, offsets, indices, 1);
    EXPECT_NE(group, R().DummyClusterBindGroup());
    // The same slot, buffers and generation return the same group. The generation is part of the
    // comparison because the buffers behind unchanged pointers may have been replaced.
    EXPECT_EQ(R().EnsureClusterBindGroup(3, offsets, indices, 1), group);
    // A new generation replaces the slot's group at once: its frame slot is done with it.
    const int liveGroups = D().Count("bindGroup");
    const int created = D().bindGroupsCreated;
    EXPECT_NE(R().EnsureClusterBindGroup(3, offsets, indices, 2), nullptr);
    // One group was created and the live count did not move, so the old one was destroyed within
    // the call. The view group, in contrast, is put on the retired list, because its slot is not
    // tied to a frame in flight.
    EXPECT_EQ(D().Count("bindGroup"), liveGroups);
    EXPECT_EQ(D().bindGroupsCreated, created + 1);
    // When the device refuses a group, the caller gets the dummy and can still draw. The failure
    // does not block the slot, which is used again with generation 4 below.
    D().refuseBindGroups = true;
    EXPECT_EQ(R().EnsureClusterBindGroup(3, offsets, indices, 3), R().DummyClusterBindGroup());
    D().refuseBindGroups = false;

    // A resolve picks the slot of its view and frame in flight.
    R().PrepareFrame(1, 3);
    RenderRecordContext context;
    context.clusters.offsets = offsets;
    context.clusters.indices = indices;
    context.clusters.generation = 4;
    context.viewSlot = 1;
    // Picks the cluster slot together with the view slot: view 1 and frame 3 give 2 * 1 + 3 % 2 =
    // 3.
    context.frameIndex = 3;
    uint32_t viewOffset = 0;
    rhi::BindGroup* chosen = nullptr;
    ASSERT_TRUE(R().BeginForwardResolve(context, viewOffset, chosen));
    // Asking for slot 3 with the same inputs must return the group the resolve chose. Had the
    // resolve used another slot or fallen back to the dummy, this call would build a different
    // group.
    EXPECT_EQ(R().EnsureClusterBindGroup(2 * 1 + 3 % 2, offsets, indices, 4), chosen);
    R().FinishFrame();
    R().Shutdown();
    D().DestroyBuffer(offsets);
    D().DestroyBuffer(indices);
}

TEST_F(MeshRendererTest, LightsGoToTheLightRingAndIntoTheViewRecord)
{
    R().PrepareFrame(2, 0);
    // More lights than a view can take: 256 go into the record's range and the remaining 44 are
    // dropped. The context holds only a span, so this vector has to outlive the resolves.
    std::vector<GpuLight> lights(300);
    lights[0].intensity = 2.0f;
    RenderRecordContext context;
    context.lights = core::Span<const GpuLight>(lights.data(), lights.size());
    context.time = 1.5f;
    context.debugViewFlag = 1;
    uint32_t offset = 0;
    rhi::BindGroup* cluster = nullptr;
    ASSERT_TRUE(R().BeginForwardResolve(context, offset, cluster));
    EXPECT_EQ(R().ViewMirror().lightCount, 256.0f);
    EXPECT_EQ(R().ViewMirror().lightFirst, 0u);
    EXPECT_EQ(R().ViewMirror().time, 1.5f);
    EXPECT_EQ(R().ViewMirror().debugViewFlag, 1.0f);
    EXPECT_EQ(R().ViewMirror().iblDiffuseIntensity, 1.0f);
    // The ring is full now: the next view has no lights but still draws.
    ASSERT_TRUE(R().BeginForwardResolve(context, offset, cluster));
    // The second view gets the next slot of the view ring, one stride of 1024 bytes further on,
    // even though its lights found no room.
    EXPECT_EQ(offset, 1024u);
    EXPECT_EQ(R().ViewMirror().lightCount, 0.0f);
    EXPECT_EQ(R().ViewMirror().lightFirst, 0u);
}

// PrepareFrame can fail at two stages, first when the rings reserve their buffers and then when
// the groups over them are created. Either failure leaves the renderer not ready, and the next
// call tries again without a new Initialize.
TEST_F(MeshRendererTest, AFailedReservationOrGroupLeavesTheFrameNotReady)
{
    D().refuseBuffers = true;
    R().PrepareFrame(5, 0);
    EXPECT_FALSE(R().IsReady());
    D().refuseBuffers = false;
    // Buffers are allowed again, so this call gets past the reservation and fails at the groups.
    D().refuseBindGroups = true;
    R().PrepareFrame(5, 1);
    EXPECT_FALSE(R().IsReady());
    D().refuseBindGroups = false;
    R().PrepareFrame(5, 2);
    EXPECT_TRUE(R().IsReady());
    EXPECT_NE(R().ObjectBindGroup(), nullptr);
    EXPECT_NE(R().InstancesBindGroup(), nullptr);
    EXPECT_NE(R().ShadowViewBindGroup(), nullptr);
    ASSERT_NE(R().BoneDevice(), nullptr);
    // The device buffer has the same size as the staging ring, so every staged offset also exists
    // in the buffer.
    EXPECT_EQ(R().BoneDevice()->GetSize(), R().BoneStagingRing().ByteCapacity());
    EXPECT_EQ(R().BonePoolSlotsPerFrame(), 4096u);
    // Rings are sized for the frame: 5 draws and their passes.
    EXPECT_EQ(R().ViewRing().SlotsPerFrame(), 261u);
    // The shadow view ring has 512 slots a frame, while the view ring above has 5 + 256 = 261 and
    // the object ring below takes six slots for each draw.
    EXPECT_EQ(R().ShadowViewRing().SlotsPerFrame(), 512u);
    EXPECT_EQ(R().ObjectRing().SlotsPerFrame(), 5u * 6u);
    R().FinishFrame();
    // Finishing ends readiness, so everything that allocates from the rings has to happen between
    // PrepareFrame and FinishFrame.
    EXPECT_FALSE(R().IsReady());
}

TEST(MeshRendererRulesTest, InstanceSlotsAndTransparentDepth)
{
    // The results fit the larger of the first two arguments times two plus the last two: 10 * (2 +
    // 4 + 0) = 60, then 40 * (2 + 5 + 2) = 360.
    EXPECT_EQ(MeshRenderer::InstanceSlotsPerFrame(10, 4, 4, 0), 60u);
    EXPECT_EQ(MeshRenderer::InstanceSlotsPerFrame(10, 40, 5, 2), 360u);
    // Six times 0x80000000 does not fit in 32 bits, and its low 32 bits are all zero. A wrapped
    // product would therefore reserve no slots; the result is clamped to the largest value
    // instead.
    EXPECT_EQ(MeshRenderer::InstanceSlotsPerFrame(0x80000000u, 0, 4, 0), 0xFFFFFFFFu);
    // A disabled depth test stays disabled. The other modes, including write-only, become
    // read-only, so a transparent surface never hides what is drawn after it.
    EXPECT_EQ(MeshRenderer::TransparentPassDepth(DepthMode::Disabled), DepthMode::Disabled);
    EXPECT_EQ(MeshRenderer::TransparentPassDepth(DepthMode::ReadWrite), DepthMode::ReadOnly);
    EXPECT_EQ(MeshRenderer::TransparentPassDepth(DepthMode::ReadOnly), DepthMode::ReadOnly);
    EXPECT_EQ(MeshRenderer::TransparentPassDepth(DepthMode::WriteOnly), DepthMode::ReadOnly);
}

TEST(MeshRendererRulesTest, WindIsWantedOnlyForAPositiveFloatWindStrength)
{
    const core::RefPtr<materials::Material> calm =
        materials::CreatePBR(u8"calm", core::Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
    const core::RefPtr<materials::Material> windy =
        materials::MaterialBuilder(u8"windy").Shader(u8"forward").Float(u8"WindStrength", 0.3f).Build();
    // Has the right property name but two floats instead of one. Read without a check of the type,
    // its first component would look like a strength of 1.
    const core::RefPtr<materials::Material> wrongType =
        materials::MaterialBuilder(u8"odd").Shader(u8"forward").Float2(u8"WindStrength", core::Float2(1, 1)).Build();
    EXPECT_FALSE(MeshRenderer::MaterialWantsWind(nullptr));
    EXPECT_FALSE(MeshRenderer::MaterialWantsWind(calm.Get()));
    EXPECT_TRUE(MeshRenderer::MaterialWantsWind(windy.Get()));
    EXPECT_FALSE(MeshRenderer::MaterialWantsWind(wrongType.Get()));
}

TEST_F(MeshRendererTest, ForwardConfigurationPerBlendMode)
{
    const core::RefPtr<materials::Material> masked =
        materials::MaterialBuilder(u8"leaf").Shader(u8"forward").Blend(BlendMode::Masked).Build();
    const core::RefPtr<materials::Material> glass = materials::MaterialBuilder(u8"glass")
                                                        .Shader(u8"forward")
                                                        .Blend(BlendMode::Transparent)
                                                        .Depth(DepthMode::ReadWrite)
                                                        .Build();
    const core::RefPtr<materials::Material> windy =
        materials::MaterialBuilder(u8"grass").Shader(u8"forward").Float(u8"WindStrength", 1.0f).Build();
    RenderRecordContext context;
    // Depth format and sample count belong to the pass, not to the material, so they have to come
    // through from the context unchanged.
    context.depthFormat = rhi::TextureFormat::Depth32FloatStencil8;
    context.sampleCount = 4;

    MeshRenderData data;
    // The draw data holds plain pointers; the references above keep the materials alive while they
    // are used.
    data.material = masked.Get();
    PipelineConfig config = R().ConfigFor(data, context, false);
    EXPECT_EQ(Bits(config.flags), Bits(ShaderFlags::GBuffer | ShaderFlags::AlphaTest));
    EXPECT_EQ(config.colorTargetCount, 5);
    EXPECT_EQ(config.colorFormats[1], rhi::TextureFormat::RG16Float);
    EXPECT_EQ(config.colorFormats[2], rhi::TextureFormat::RG16Float);
    EXPECT_EQ(config.colorFormats[3], rhi::TextureFormat::RG8Unorm);
    EXPECT_EQ(config.colorFormats[4], rhi::TextureFormat::RGBA8Unorm);
    // GreaterEqual also lets a surface pass at exactly the depth already stored, as happens when a
    // prepass has drawn it before. Larger depth values are nearer here.
    EXPECT_EQ(config.depthCompare, rhi::CompareFunction::GreaterEqual);
    EXPECT_EQ(config.depthFormat, rhi::TextureFormat::Depth32FloatStencil8);
    EXPECT_EQ(config.sampleCount, 4);

    data.material = glass.Get();
    config = R().ConfigFor(data, context, false);
    // The material asks for ReadWrite but gets ReadOnly, by the rule in TransparentPassDepth. It
    // also writes only the colour target, so the GBuffer flag and the four extra formats are gone,
    // and the depth comparison is strict.
    EXPECT_EQ(config.depthMode, DepthMode::ReadOnly);
    EXPECT_EQ(config.colorTargetCount, 1);
    EXPECT_EQ(Bits(config.flags), 0u);
    EXPECT_EQ(config.depthCompare, rhi::CompareFunction::Greater);

    data.material = windy.Get();
    // A fade between the two ends selects the dithered variant. With the fade back at 0 in the
    // last case, the Dither flag is absent.
    data.fade = 0.5f;
    config = R().ConfigFor(data, context, true);
    EXPECT_EQ(Bits(config.flags),
              Bits(ShaderFlags::GBuffer | ShaderFlags::Instanced | ShaderFlags::Wind | ShaderFlags::Dither));
    EXPECT_TRUE(config.instanced);

    data.material = nullptr;
    data.fade = 0.0f;
    // A draw without a material still gets a usable configuration: opaque, with the forward
    // shader.
    config = R().ConfigFor(data, context, false);
    EXPECT_EQ(config.shaderName, StringView(u8"forward"));
    EXPECT_EQ(Bits(config.flags), Bits(ShaderFlags::GBuffer));
    EXPECT_EQ(config.blendMode, BlendMode::Opaque);
}

TEST(MeshRendererRulesTest, DepthLikeConfigurations)
{
    RenderRecordContext context;
    context.sampleCount = 4;
    context.colorFormat = rhi::TextureFormat::RG32Uint;
    // Shadow maps ignore the context's four samples and its colour format: one sample, no colour
    // target. The negative bias moves casters away from the light, because larger depth values are
    // nearer under the Greater comparison.
    const PipelineConfig shadow = MeshRenderer::ShadowConfigFor(context, false, false, false);
    EXPECT_EQ(shadow.shaderName, StringView(u8"shadow_depth"));
    EXPECT_EQ(shadow.depthBias, -50);
    EXPECT_EQ(shadow.depthBiasSlopeScale, -1.5f);
    EXPECT_EQ(shadow.sampleCount, 1);
    EXPECT_EQ(shadow.colorTargetCount, 0);
    EXPECT_TRUE(shadow.depthOnly);
    EXPECT_EQ(shadow.depthCompare, rhi::CompareFunction::Greater);

    // The prepass goes through the same function, but its depth is compared with that of the
    // forward pass. It must therefore take no bias and keep the pass's four samples.
    context.isDepthPrepass = 1;
    const PipelineConfig prepass = MeshRenderer::ShadowConfigFor(context, true, true, true);
    EXPECT_EQ(prepass.depthBias, 0);
    EXPECT_EQ(prepass.sampleCount, 4);
    EXPECT_FALSE(prepass.depthOnly); // alpha testing needs the fragment stage
    EXPECT_EQ(Bits(prepass.flags), Bits(ShaderFlags::Wind | ShaderFlags::Instanced | ShaderFlags::AlphaTest));
    EXPECT_TRUE(prepass.instanced);

    // The context still says prepass and four samples, yet picking uses one sample, since ids
    // cannot be blended within a pixel. The last argument alone is true here, and it sets only the
    // Wind flag.
    const PipelineConfig pick = MeshRenderer::PickConfigFor(context, false, false, true);
    EXPECT_EQ(pick.shaderName, StringView(u8"pick_ids"));
    EXPECT_EQ(pick.colorFormats[0], rhi::TextureFormat::RG32Uint);
    EXPECT_EQ(pick.colorTargetCount, 1);
    EXPECT_EQ(pick.sampleCount, 1);
    EXPECT_EQ(pick.depthBias, 0);
    // Picking writes its ids to a colour target, so it needs the fragment stage even without alpha
    // testing.
    EXPECT_FALSE(pick.depthOnly);
    EXPECT_EQ(Bits(pick.flags), Bits(ShaderFlags::Wind));
    EXPECT_EQ(pick.vertexLayout, materials::VertexLayoutType::Mesh);
}

TEST_F(MeshRendererTest, PipelineLayoutsAreCachedPerMaterialLayoutAndKind)
{
    rhi::BindGroupLayout* materialLayout = rig.materialSystem.GetOrCreateLayout(*R().DefaultMaterial());
    ASSERT_NE(materialLayout, nullptr);
    rhi::PipelineLayout* single = R().GetOrCreatePipelineLayout(materialLayout, false);
    rhi::PipelineLayout* instanced = R().GetOrCreatePipelineLayout(materialLayout, true);
    ASSERT_NE(single, nullptr);
    EXPECT_NE(single, instanced);
    EXPECT_EQ(R().GetOrCreatePipelineLayout(materialLayout, false), single);
    // The third request was answered from the cache, so there are two entries: one material layout
    // in two kinds.
    EXPECT_EQ(R().ForwardLayoutCount(), 2u);

    // A refused layout returns null and must not be remembered. If null were cached, the request
    // after the device recovers would fail as well.
    D().refusePipelineLayouts = true;
    EXPECT_EQ(R().GetOrCreateShadowMaskedLayout(materialLayout, false), nullptr);
    D().refusePipelineLayouts = false;
    rhi::PipelineLayout* masked = R().GetOrCreateShadowMaskedLayout(materialLayout, false);
    EXPECT_NE(masked, nullptr);
    EXPECT_EQ(R().GetOrCreateShadowMaskedLayout(materialLayout, false), masked);
}

TEST(MeshRendererLifetimeTest, InitializeStopsAtTheFirstFailure)
{
    // The fixture cannot be used here, since its SetUp requires Initialize to succeed.
    MeshRendererRig rig(1);
    rig.device.refuseBindGroups = true; // the dummy cluster group comes last
    EXPECT_EQ(rig.renderer->Initialize(), 1);
    // Shutdown has to work after an Initialize that stopped part way, releasing what had been
    // created and skipping what had not.
    rig.renderer->Shutdown();
    EXPECT_EQ(rig.device.Count("buffer"), 0);
    EXPECT_EQ(rig.device.Count("texture"), 3); // the material system's fallbacks
}

} // namespace
} // namespace foundation::render
