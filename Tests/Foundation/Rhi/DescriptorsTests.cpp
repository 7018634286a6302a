// Record defaults, the convenience constructors and the texture view identifier.
#include "Foundation/Rhi/Rhi.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace foundation::rhi;

namespace {

// Checks plain RHI records without a device: values after default construction, what the static
// constructors fill in, and the ids from NextTextureViewUniqueId. The constructor tests share one
// idea: build the expected record by hand, then compare it member by member with what the
// constructor returned, so a member set by accident fails as surely as one left out. For layout
// entries that comparison is shared by the test cases and goes through the helper below. The id
// test is the one that starts threads.
void ExpectSameEntry(const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b)
{
    EXPECT_EQ(a.binding, b.binding);
    EXPECT_EQ(a.visibility, b.visibility);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.viewDimension, b.viewDimension);
    EXPECT_EQ(a.sampleType, b.sampleType);
    EXPECT_EQ(a.nonFiltering, b.nonFiltering);
    EXPECT_EQ(a.multisampled, b.multisampled);
    EXPECT_EQ(a.storageFormat, b.storageFormat);
    EXPECT_EQ(a.hasDynamicOffset, b.hasDynamicOffset);
    EXPECT_EQ(a.structureStride, b.structureStride);
    EXPECT_EQ(a.count, b.count);
}

TEST(RhiDescriptorTest, DefaultsAreTheDocumentedOnes)
{
    TextureDesc texture;
    EXPECT_EQ(texture.dimension, TextureDimension::D2);
    EXPECT_EQ(texture.format, TextureFormat::Undefined);
    EXPECT_EQ(texture.width, 1u);
    EXPECT_EQ(texture.height, 1u);
    EXPECT_EQ(texture.depth, 1u);
    EXPECT_EQ(texture.arrayLayers, 1u);
    EXPECT_EQ(texture.mipLevels, 1u);
    EXPECT_EQ(texture.sampleCount, 1u);

    TextureViewDesc view;
    EXPECT_EQ(view.dimension, TextureViewDimension::D2);
    EXPECT_EQ(view.mipLevelCount, 1u);
    EXPECT_EQ(view.arrayLayerCount, 1u);
    EXPECT_EQ(view.aspect, TextureAspect::All);

    SamplerDesc sampler;
    EXPECT_EQ(sampler.minFilter, FilterMode::Linear);
    EXPECT_EQ(sampler.magFilter, FilterMode::Linear);
    EXPECT_EQ(sampler.mipmapFilter, MipmapFilterMode::Linear);
    EXPECT_EQ(sampler.addressModeW, AddressMode::Repeat);
    EXPECT_EQ(sampler.lodMaxClamp, 1000.0f);
    EXPECT_EQ(sampler.maxAnisotropy, 1u);
    EXPECT_FALSE(sampler.compare.HasValue());
    EXPECT_EQ(sampler.borderColor, BorderColor::TransparentBlack);

    ClearColor clear;
    EXPECT_EQ(clear.r, 0.0f);
    EXPECT_EQ(clear.a, 1.0f);

    RenderPassColorAttachment color;
    EXPECT_EQ(color.loadOp, LoadOp::Clear);
    EXPECT_EQ(color.storeOp, StoreOp::Store);
    EXPECT_EQ(color.clearColor.a, 1.0f);

    BufferBarrier buffer;
    EXPECT_EQ(buffer.offset, 0u);
    // All 64 bits set, so an untouched buffer barrier carries the largest possible size rather
    // than zero. The texture barrier counts below follow the same pattern in 32 bits.
    EXPECT_EQ(buffer.size, ~uint64_t(0));
    TextureBarrier barrier;
    EXPECT_EQ(barrier.mipLevelCount, 0xFFFFFFFFu);
    EXPECT_EQ(barrier.arrayLayerCount, 0xFFFFFFFFu);

    RenderPassDesc pass;
    // The array length is taken from the type through sizeof, so nothing in the record is read.
    // Both the pass and the bundle must hold 8 colour slots, the value MaxColorAttachments is
    // checked against in the enumeration test.
    EXPECT_EQ(sizeof(pass.colorAttachments) / sizeof(pass.colorAttachments[0]), 8u);
    RenderBundleDesc bundle;
    EXPECT_EQ(sizeof(bundle.colorFormats) / sizeof(bundle.colorFormats[0]), 8u);
    EXPECT_EQ(bundle.depthStencilFormat, TextureFormat::Undefined);

    DeviceDesc device;
    EXPECT_EQ(device.graphicsQueueCount, 1u);
    EXPECT_EQ(device.computeQueueCount, 0u);
    EXPECT_EQ(device.transferQueueCount, 0u);
}

TEST(RhiDescriptorTest, LayoutEntryConstructorsChangeOnlyWhatTheyName)
{
    const BindGroupLayoutEntry plain;
    EXPECT_EQ(plain.count, 1u);
    EXPECT_EQ(plain.viewDimension, TextureViewDimension::D2);
    EXPECT_EQ(plain.sampleType, TextureSampleType::Float);

    // Starts as a copy of the default entry and is changed step by step. Members that a
    // constructor does not name therefore keep their default in the expectation, and a constructor
    // that disturbs one of them fails.
    BindGroupLayoutEntry expected = plain;
    expected.binding = 3;
    expected.visibility = ShaderStage::Vertex | ShaderStage::Fragment;

    expected.type = BindingType::UniformBuffer;
    ExpectSameEntry(BindGroupLayoutEntry::UniformBuffer(3, expected.visibility), expected);

    expected.type = BindingType::Sampler;
    ExpectSameEntry(BindGroupLayoutEntry::Sampler(3, expected.visibility), expected);

    expected.type = BindingType::SampledTexture;
    ExpectSameEntry(BindGroupLayoutEntry::SampledTexture(3, expected.visibility), expected);
    expected.viewDimension = TextureViewDimension::D2Array;
    ExpectSameEntry(BindGroupLayoutEntry::SampledTexture(3, expected.visibility, TextureViewDimension::D2Array),
                    expected);
    // Back to the default before the buffer cases. The same record is reused, so without this line
    // the storage buffer checks would expect D2Array.
    expected.viewDimension = TextureViewDimension::D2;

    expected.type = BindingType::ReadOnlyStorageBuffer;
    // The stride stays at 16 for both remaining cases. Only the type differs between them: true as
    // the third argument gives ReadOnlyStorageBuffer, false gives StorageBuffer.
    expected.structureStride = 16;
    ExpectSameEntry(BindGroupLayoutEntry::StorageBuffer(3, expected.visibility, true, 16), expected);
    expected.type = BindingType::StorageBuffer;
    ExpectSameEntry(BindGroupLayoutEntry::StorageBuffer(3, expected.visibility, false, 16), expected);
}

TEST(RhiDescriptorTest, BindGroupEntryConstructorsSetOneMember)
{
    // Made-up addresses that are compared but never dereferenced. They differ from one another, so
    // a pointer stored in the wrong member cannot pass as the right one.
    auto* buffer = reinterpret_cast<Buffer*>(0x10);
    auto* view = reinterpret_cast<TextureView*>(0x20);
    auto* sampler = reinterpret_cast<Sampler*>(0x30);
    auto* accel = reinterpret_cast<AccelStruct*>(0x40);
    struct Case
    {
        BindGroupEntry entry;
        Buffer* buffer;
        uint64_t offset;
        uint64_t size;
        TextureView* view;
        Sampler* sampler;
        AccelStruct* accel;
    };
    // A row lists the constructed entry first, then all six members it should have. The texture
    // row, for example, expects 0x20 in textureView, null in the other pointers and 0 for offset
    // and size.
    const Case cases[] = {
        {BindGroupEntry::BufferEntry(buffer, 64, 128), buffer, 64, 128, nullptr, nullptr, nullptr},
        {BindGroupEntry::TextureEntry(view), nullptr, 0, 0, view, nullptr, nullptr},
        {BindGroupEntry::SamplerEntry(sampler), nullptr, 0, 0, nullptr, sampler, nullptr},
        {BindGroupEntry::AccelStructEntry(accel), nullptr, 0, 0, nullptr, nullptr, accel},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.entry.buffer, c.buffer);
        EXPECT_EQ(c.entry.offset, c.offset);
        EXPECT_EQ(c.entry.size, c.size);
        EXPECT_EQ(c.entry.textureView, c.view);
        EXPECT_EQ(c.entry.sampler, c.sampler);
        EXPECT_EQ(c.entry.accelStruct, c.accel);
    }
}

TEST(RhiDescriptorTest, TextureConstructorsMakeSingleLevel2DTextures)
{
    const TextureDesc color = TextureDesc::RenderTarget(TextureFormat::RGBA16Float, 640, 360, 4, u8"hdr");
    const TextureDesc depth = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, 640, 360, 1, u8"depth");
    // The two records differ in format, sample count, usage and label, which are checked
    // separately after the loop over their common shape.
    for (const TextureDesc* desc : {&color, &depth})
    {
        EXPECT_EQ(desc->dimension, TextureDimension::D2);
        EXPECT_EQ(desc->width, 640u);
        EXPECT_EQ(desc->height, 360u);
        EXPECT_EQ(desc->depth, 1u);
        EXPECT_EQ(desc->arrayLayers, 1u);
        EXPECT_EQ(desc->mipLevels, 1u);
    }
    EXPECT_EQ(color.format, TextureFormat::RGBA16Float);
    EXPECT_EQ(color.sampleCount, 4u);
    EXPECT_EQ(color.usage, TextureUsage::Sampled | TextureUsage::RenderTarget);
    EXPECT_TRUE(color.label == u8"hdr");
    // A depth buffer is an attachment only: nothing samples it.
    EXPECT_EQ(depth.usage, TextureUsage::DepthStencil);
    EXPECT_EQ(depth.sampleCount, 1u);
    EXPECT_TRUE(depth.label == u8"depth");
}

TEST(RhiDescriptorTest, TextureViewIdsAreUniqueAcrossThreads)
{
    constexpr int kPerThread = 10000;
    // Sized up front, one vector per thread, so the workers fill existing elements and share
    // nothing but the id source under test.
    std::vector<uint64_t> a(kPerThread), b(kPerThread);
    std::thread ta([&] {
        for (auto& id : a)
            id = NextTextureViewUniqueId();
    });
    std::thread tb([&] {
        for (auto& id : b)
            id = NextTextureViewUniqueId();
    });
    // Both joins must come before the vectors are read, since the threads write to them by
    // reference.
    ta.join();
    tb.join();
    std::vector<uint64_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    // Sorting puts equal ids side by side, so a single adjacent_find over the 20000 values finds a
    // duplicate whether it came from one thread or from both.
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
    // The smallest id must be at least 1, so 0 is not among the values handed out.
    EXPECT_GE(all.front(), 1u);
    // One more id, taken after both threads are done, must exceed the largest so far. Ids that
    // were merely unique, but not increasing, would fail here.
    EXPECT_GT(NextTextureViewUniqueId(), all.back());
}

} // namespace
