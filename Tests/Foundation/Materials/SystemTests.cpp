// The material system on a null device that records bind groups and counts the live objects of
// each kind the system makes.
#include "Foundation/Materials/System.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/RhiNull/NullBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::materials {
namespace {

// Wraps the null device so that tests can see what the system creates, destroys and binds. Each
// counter goes up on creation and down on destruction, so it holds the number of live objects, and
// a return to an earlier value proves that nothing leaked in between. The two refuse switches make
// creation fail on demand.
class CountingDevice final : public rhi::null::NullDevice
{
public:
    CountingDevice() : NullDevice(core::DefaultAllocator()) {}

    int CreateBuffer(const rhi::BufferDesc& desc, rhi::Buffer*& out) override
    {
        // A refused call returns before the counter moves, so failures do not look like live
        // buffers. Nonzero means failure, as with the other creation calls.
        if (refuseBuffers)
            return 1;
        ++buffers;
        lastBufferSize = desc.size;
        return NullDevice::CreateBuffer(desc, out);
    }
    void DestroyBuffer(rhi::Buffer*& buffer) override
    {
        // The comparison adds 0 or 1, so destroying a null pointer leaves the count alone. It is
        // done before the base call because the pointer is passed by reference and may be changed
        // there.
        buffers -= buffer != nullptr;
        NullDevice::DestroyBuffer(buffer);
    }
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        ++groups;
        // The entries are copied because the description only views the caller's array. Each
        // creation overwrites the last copy, so tests must look at it before another group is
        // made.
        lastEntries.assign(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
        return NullDevice::CreateBindGroup(desc, out);
    }
    void DestroyBindGroup(rhi::BindGroup*& group) override
    {
        groups -= group != nullptr;
        NullDevice::DestroyBindGroup(group);
    }
    int CreateBindGroupLayout(const rhi::BindGroupLayoutDesc& desc, rhi::BindGroupLayout*& out) override
    {
        ++layouts;
        lastLayout.assign(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
        return NullDevice::CreateBindGroupLayout(desc, out);
    }
    void DestroyBindGroupLayout(rhi::BindGroupLayout*& layout) override
    {
        layouts -= layout != nullptr;
        NullDevice::DestroyBindGroupLayout(layout);
    }
    int CreateSampler(const rhi::SamplerDesc& desc, rhi::Sampler*& out) override
    {
        ++samplers;
        return NullDevice::CreateSampler(desc, out);
    }
    void DestroySampler(rhi::Sampler*& sampler) override
    {
        samplers -= sampler != nullptr;
        NullDevice::DestroySampler(sampler);
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        // Only views are refused; textures are still created and counted, which lets a test check
        // that a half-finished setup is cleaned up.
        if (refuseViews)
            return 1;
        return NullDevice::CreateTextureView(texture, desc, out);
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        ++textures;
        return NullDevice::CreateTexture(desc, out);
    }
    void DestroyTexture(rhi::Texture*& texture) override
    {
        textures -= texture != nullptr;
        NullDevice::DestroyTexture(texture);
    }

    int buffers = 0, groups = 0, layouts = 0, samplers = 0, textures = 0;
    uint64_t lastBufferSize = 0;
    bool refuseBuffers = false;
    bool refuseViews = false;
    std::vector<rhi::BindGroupEntry> lastEntries;
    std::vector<rhi::BindGroupLayoutEntry> lastLayout;
};

// Gives each test a new device and a system already initialised on it. Counters therefore do not
// start at zero inside a test, as the system's own default objects may already be counted, so the
// tests compare with values saved beforehand.
class MaterialSystemTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(system.Initialize(device), 0); }

    // Reads back what was written to the instance's uniform buffer as floats, which can differ
    // from the authored values in the instance. It returns an empty vector when the instance has
    // no buffer, so callers check the size before indexing.
    std::vector<float> Uploaded(MaterialInstance& instance)
    {
        rhi::Buffer* buffer = system.GetUniformBuffer(instance);
        if (buffer == nullptr)
            return {};
        const auto* floats = static_cast<const float*>(buffer->Map());
        return std::vector<float>(floats, floats + buffer->GetSize() / 4);
    }

    // The device is declared before the system, so it is destroyed after it and outlives it.
    CountingDevice device;
    MaterialSystem system;
};

// Entries come in a fixed order: the uniform block at index 0, five textures at 1 to 5 and the
// sampler at 6. Binding numbers start again at 0 for each kind, so the third texture has index 3
// but binding 2.
TEST_F(MaterialSystemTest, APbrMaterialBindsItsBlockFiveTexturesWithFallbacksAndOneSampler)
{
    RefPtr<Material> pbr = CreatePBR(u8"pbr", Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
    MaterialInstance instance(pbr.Get());
    rhi::BindGroup* group = system.PrepareInstance(instance, nullptr);
    ASSERT_NE(group, nullptr);

    ASSERT_EQ(device.lastLayout.size(), 7u);
    EXPECT_EQ(device.lastLayout[0].binding, 0u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(device.lastLayout[1 + i].binding, i);
    EXPECT_EQ(device.lastLayout[6].binding, 0u);

    ASSERT_EQ(device.lastEntries.size(), 7u);
    EXPECT_EQ(device.lastEntries[0].buffer, system.GetUniformBuffer(instance));
    EXPECT_EQ(device.lastEntries[0].size, pbr->UniformDataSize());
    // No textures were set, so each slot shows its fallback. The second slot gets the normal
    // texture and the others get white.
    rhi::TextureView* const expected[] = {system.WhiteTexture(), system.NormalTexture(), system.WhiteTexture(),
                                          system.WhiteTexture(), system.WhiteTexture()};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(device.lastEntries[1 + i].textureView, expected[i]) << i;
    EXPECT_NE(device.lastEntries[6].sampler, nullptr);
    EXPECT_EQ(device.lastBufferSize, 64u);

    // Clean: no work, same group.
    const int groupsBefore = device.groups;
    EXPECT_EQ(system.PrepareInstance(instance, nullptr), group);
    EXPECT_EQ(device.groups, groupsBefore);
    // Releasing gives up the GPU objects and clearing the sink cuts the instance's link to the
    // system, both before the local instance is destroyed.
    system.ReleaseInstance(&instance);
    instance.SetSink(nullptr);
}

// Materials a and b differ in property names and values but have the same kinds in the same order,
// so they share one layout. Material c has a texture and a sampler, which needs another.
TEST_F(MaterialSystemTest, LayoutsAreSharedBySignatureAndACollisionStillSplitsThem)
{
    RefPtr<Material> a = MaterialBuilder(u8"a").Shader(u8"s").Color(u8"C", Float4(1, 1, 1, 1)).Texture(u8"T", nullptr).Build();
    RefPtr<Material> b = MaterialBuilder(u8"b").Shader(u8"s").Color(u8"D", Float4(0, 0, 0, 1)).Texture(u8"U", nullptr).Build();
    RefPtr<Material> c = MaterialBuilder(u8"c").Shader(u8"s").Texture(u8"T", nullptr).Sampler(u8"S", nullptr).Build();
    EXPECT_EQ(system.GetOrCreateLayout(*a), system.GetOrCreateLayout(*b));
    EXPECT_EQ(system.LayoutCount(), 1u);

    // A constant hash forces each material into the same bucket, so only a comparison of the
    // actual signatures can keep a and c apart.
    system.SetLayoutHashForTesting([](const Material&) -> uint64_t { return 42; });
    rhi::BindGroupLayout* shared = system.GetOrCreateLayout(*a);
    rhi::BindGroupLayout* other = system.GetOrCreateLayout(*c);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(shared, other);
    // Both layouts are looked up again after the collision, to show that the second one did not
    // hide or replace the first.
    EXPECT_EQ(system.GetOrCreateLayout(*c), other);
    EXPECT_EQ(system.GetOrCreateLayout(*b), shared);

    // A material without properties has nothing to bind, so null is the normal result here and not
    // an error. No objects were made for the instance, so there is nothing to release.
    RefPtr<Material> empty = MaterialBuilder(u8"e").Shader(u8"s").Build();
    EXPECT_EQ(system.GetOrCreateLayout(*empty), nullptr);
    MaterialInstance instance(empty.Get());
    EXPECT_EQ(system.PrepareInstance(instance, nullptr), nullptr);
    instance.SetSink(nullptr);
}

// Authored colours are sRGB and are converted on upload: 0.5 becomes about 0.214. The HDR colour
// is also multiplied by its alpha, 0.214 * 0.5 = 0.107, and its alpha is then written as 1. A
// plain float passes through unchanged, and so does the alpha of an ordinary colour.
TEST_F(MaterialSystemTest, ColoursUploadLinearAndHdrColoursPremultiplyTheirAlpha)
{
    RefPtr<Material> material = MaterialBuilder(u8"m")
                                    .Shader(u8"s")
                                    .Float(u8"F", 0.5f)
                                    .Color(u8"C", Float4(0.5f, 0.5f, 0.5f, 0.5f))
                                    .ColorHdr(u8"H", Float4(0.5f, 0.5f, 0.5f, 0.5f))
                                    .Build();
    MaterialInstance instance(material.Get());
    ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
    const std::vector<float> block = Uploaded(instance);
    // Property offsets are in bytes, so dividing by 4 gives the index into the float vector.
    const uint32_t f = material->FindProperty(u8"F")->offset / 4;
    const uint32_t c = material->FindProperty(u8"C")->offset / 4;
    const uint32_t h = material->FindProperty(u8"H")->offset / 4;
    ASSERT_GE(block.size(), h + 4u);
    EXPECT_FLOAT_EQ(block[f], 0.5f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(block[c + i], 0.214f, 0.001f);
        EXPECT_NEAR(block[h + i], 0.107f, 0.001f);
    }
    EXPECT_FLOAT_EQ(block[c + 3], 0.5f);
    EXPECT_FLOAT_EQ(block[h + 3], 1.0f);
    // The instance keeps what was authored.
    float authored[4];
    // This goes back to a byte offset and reads the instance's own copy, which must still hold
    // 0.5. Converting in place would darken the colour again with each upload.
    std::memcpy(authored, instance.UniformData().Data() + c * 4, 16);
    EXPECT_FLOAT_EQ(authored[0], 0.5f);
    system.ReleaseInstance(&instance);
    instance.SetSink(nullptr);
}

// A change does not overwrite a buffer that is already bound. The system makes a new buffer and
// group and retires the old pair, which stays alive until the third TickRetired() call.
TEST_F(MaterialSystemTest, AChangedInstanceGetsANewPairAndTheOldOneLivesThreeTicks)
{
    RefPtr<Material> material = BuiltinMaterialTemplate(u8"unlit");
    MaterialInstance instance(material.Get());
    rhi::BindGroup* first = system.PrepareInstance(instance, nullptr);
    rhi::Buffer* firstBuffer = system.GetUniformBuffer(instance);
    ASSERT_NE(first, nullptr);
    // Saved with one prepared instance in place, so one retired pair shows as exactly one more
    // buffer and one more group.
    const int liveBuffers = device.buffers, liveGroups = device.groups;

    instance.SetColor(u8"BaseColor", Float4(1.0f, 0.5f, 0.5f, 1.0f));
    rhi::BindGroup* second = system.PrepareInstance(instance, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_NE(system.GetUniformBuffer(instance), firstBuffer);
    EXPECT_EQ(device.lastEntries[0].buffer, system.GetUniformBuffer(instance));
    // Buffer and group are counted separately, so one replaced pair gives 2.
    EXPECT_EQ(system.RetiredCount(), 2u);
    EXPECT_EQ(device.buffers, liveBuffers + 1);
    EXPECT_EQ(device.groups, liveGroups + 1);
    system.TickRetired();
    system.TickRetired();
    // After two ticks the old pair must still exist; the next tick destroys it.
    EXPECT_EQ(device.buffers, liveBuffers + 1);
    system.TickRetired();
    EXPECT_EQ(system.RetiredCount(), 0u);
    EXPECT_EQ(device.buffers, liveBuffers);
    EXPECT_EQ(device.groups, liveGroups);

    // A new texture rebuilds the group only.
    rhi::TextureView* black = system.BlackTexture();
    instance.SetTexture(u8"AlbedoMap", black);
    // The setter has marked the instance dirty, so the system finds it by itself without a direct
    // PrepareInstance() call. Only the old group is retired, since the uniform data did not change
    // and its buffer is used again.
    system.PrepareDirtyInstances();
    EXPECT_EQ(device.lastEntries[1].textureView, black);
    EXPECT_EQ(system.RetiredCount(), 1u);
    EXPECT_EQ(device.buffers, liveBuffers);

    // Detached objects are the caller's; releasing afterwards finds nothing.
    rhi::BindGroup* group = system.DetachBindGroup(&instance);
    rhi::Buffer* buffer = system.DetachUniformBuffer(&instance);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(buffer, nullptr);
    // Detaching clears the system's own record, so a second call finds nothing to hand out.
    EXPECT_EQ(system.DetachBindGroup(&instance), nullptr);
    const int groupsAfterDetach = device.groups;
    system.ReleaseInstance(&instance);
    EXPECT_EQ(device.groups, groupsAfterDetach);
    // After detaching, the caller has to destroy both objects itself, as the system no longer
    // tracks them.
    device.DestroyBindGroup(group);
    device.DestroyBuffer(buffer);
    instance.SetSink(nullptr);
}

TEST_F(MaterialSystemTest, AFailedUploadKeepsTheInstanceDirtyForTheNextTry)
{
    RefPtr<Material> material = BuiltinMaterialTemplate(u8"unlit");
    MaterialInstance instance(material.Get());
    // Set after the fixture has initialised the system, so the default objects exist and only the
    // instance's own buffer fails.
    device.refuseBuffers = true;
    EXPECT_EQ(system.PrepareInstance(instance, nullptr), nullptr);
    // The flag may be cleared only after a successful upload. If it were cleared on failure, the
    // next call would take the instance for clean and never write its data.
    EXPECT_TRUE(instance.IsUniformDirty());
    device.refuseBuffers = false;
    EXPECT_NE(system.PrepareInstance(instance, nullptr), nullptr);
    EXPECT_FALSE(instance.IsUniformDirty());
    system.ReleaseInstance(&instance);
    instance.SetSink(nullptr);
}

TEST_F(MaterialSystemTest, ADestroyedInstanceLeavesTheDirtyListAndItsObjects)
{
    RefPtr<Material> material = BuiltinMaterialTemplate(u8"unlit");
    // Saved before the instance is prepared, so the counts must come all the way back once it is
    // gone.
    const int liveBuffers = device.buffers, liveGroups = device.groups;
    {
        MaterialInstance instance(material.Get());
        ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
        // Changing a texture after preparing puts the instance back in the dirty list, so it is
        // destroyed while the system still refers to it.
        instance.SetTexture(u8"AlbedoMap", system.BlackTexture());
        EXPECT_TRUE(instance.IsInDirtyList());
    }
    // No tick is run in between: the destructor alone frees the objects, without the three-tick
    // wait that replaced ones go through.
    EXPECT_EQ(device.buffers, liveBuffers);
    EXPECT_EQ(device.groups, liveGroups);
    system.PrepareDirtyInstances(); // the dead instance's entry is null now
}

// The full set of modes forms the cache key: the same five values return the same sampler, and a
// change in the mipmap filter alone gives another.
TEST_F(MaterialSystemTest, SamplersAreCachedByModesAndShutdownLeavesNothing)
{
    using rhi::AddressMode;
    using rhi::FilterMode;
    rhi::Sampler* a = system.GetOrCreateSampler(AddressMode::Repeat, AddressMode::ClampToEdge, FilterMode::Linear,
                                                FilterMode::Nearest, rhi::MipmapFilterMode::Linear);
    EXPECT_EQ(system.GetOrCreateSampler(AddressMode::Repeat, AddressMode::ClampToEdge, FilterMode::Linear,
                                        FilterMode::Nearest, rhi::MipmapFilterMode::Linear),
              a);
    EXPECT_NE(system.GetOrCreateSampler(AddressMode::Repeat, AddressMode::ClampToEdge, FilterMode::Linear,
                                        FilterMode::Nearest, rhi::MipmapFilterMode::Nearest),
              a);
    RefPtr<Material> material = BuiltinMaterialTemplate(u8"unlit");
    MaterialInstance instance(material.Get());
    ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
    // Preparing again after a change leaves a retired pair waiting. Shutdown() must destroy that
    // pair as well as the live one, although no tick has run and the instance was not released.
    instance.SetColor(u8"BaseColor", Float4(0, 0, 0, 1));
    ASSERT_NE(system.PrepareInstance(instance, nullptr), nullptr);
    system.Shutdown();
    EXPECT_EQ(system.Device(), nullptr);
    EXPECT_EQ(device.buffers, 0);
    EXPECT_EQ(device.groups, 0);
    EXPECT_EQ(device.layouts, 0);
    EXPECT_EQ(device.samplers, 0);
    EXPECT_EQ(device.textures, 0);
    instance.SetSink(nullptr);
}

// Written without the fixture, whose SetUp() requires initialisation to succeed. With views
// refused the fallback textures are missing, so PrepareInstance() returns null instead of building
// a group with an entry left out, and the instance stays dirty.
TEST(MaterialSystemDefaults, WithoutDefaultTexturesABindGroupIsRefusedNotShortened)
{
    CountingDevice device;
    device.refuseViews = true;
    MaterialSystem system;
    EXPECT_EQ(system.Initialize(device), 1);
    EXPECT_EQ(system.WhiteTexture(), nullptr);
    RefPtr<Material> material = BuiltinMaterialTemplate(u8"unlit");
    MaterialInstance instance(material.Get());
    EXPECT_EQ(system.PrepareInstance(instance, nullptr), nullptr);
    EXPECT_TRUE(instance.IsBindGroupDirty());
    EXPECT_EQ(device.groups, 0);
    system.ReleaseInstance(&instance);
    instance.SetSink(nullptr);
    // Shutdown() has to work after a failed Initialize() too, destroying the textures that were
    // created before their views were refused.
    system.Shutdown();
    EXPECT_EQ(device.textures, 0);
    EXPECT_EQ(device.buffers, 0);
}

// The match is a plain, contiguous substring search. Searching for "ormal" without its first
// letter finds the word whether it starts with a capital or not. A text shorter than the search
// string, such as "orm", does not match even though it is a prefix of it.
TEST(MaterialSystemText, Contains)
{
    EXPECT_TRUE(MaterialSystem::Contains(u8"Normal", u8"ormal"));
    EXPECT_TRUE(MaterialSystem::Contains(u8"DetailNormalMap", u8"ormal"));
    EXPECT_FALSE(MaterialSystem::Contains(u8"Albedo", u8"ormal"));
    EXPECT_FALSE(MaterialSystem::Contains(u8"Normal", u8""));
    EXPECT_FALSE(MaterialSystem::Contains(u8"", u8""));
    EXPECT_FALSE(MaterialSystem::Contains(u8"orm", u8"ormal"));
}

} // namespace
} // namespace foundation::materials
