// The texture factory on a recording null device: upload plans, what each build asks of the
// device, record validation, sampler tables, uids and loading through the resource manager.

#include "Foundation/TextureResource/RecordingDevice.h"
#include "Foundation/TextureResource/TextureAssetFixture.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TextureResource/TextureFactory.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace texture_fixture;
using rhi::TextureFormat;
using texture::EnumerateTextureWrites;
using texture::TextureFactory;
using texture::TextureWrite;

// Runs EnumerateTextureWrites and copies its result into a std::vector. The blob is given by its
// size alone, so a test can plan for 349524 bytes or for UINT64_MAX without making them. The build
// tests use it as the expected list of uploads.
std::vector<TextureWrite> Plan(const texture::TextureResource& record, uint64_t blobSize)
{
    core::Array<TextureWrite> writes;
    EnumerateTextureWrites(record, blobSize, writes);
    return std::vector<TextureWrite>(writes.begin(), writes.end());
}

// The blob's bytes of one planned write.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& blob, const TextureWrite& write)
{
    // The range is not checked here: `write` has to come from a plan made for a blob no longer
    // than this one.
    return std::vector<uint8_t>(blob.begin() + write.sourceOffset, blob.begin() + write.sourceOffset + write.size);
}

// The texture a handle holds, or null when the handle is null or holds something that is not a
// texture. The pointer keeps nothing alive: callers that pass the temporary handle from Bind use
// it while the manager still exists.
texture::Texture* TextureOf(const core::RefPtr<resource::ResourceHandle>& handle)
{
    return handle ? core::Cast<texture::Texture>(handle->Get()) : nullptr;
}

TEST(TexturePlan, LevelsLayersAndFacesFollowTheBlobLayout)
{
    // A full 256 x 256 chain is 349524 bytes; its last level is one texel.
    const auto mips = Record(256, 256, 9);
    // 4 bytes times 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1 texels is 349524, so the
    // last level starts 4 bytes before the end, at 349520.
    auto full = Plan(mips, 349524);
    ASSERT_EQ(full.size(), 9u);
    EXPECT_EQ(full[8].sourceOffset, 349520u);
    EXPECT_EQ(full[8].size, 4u);
    EXPECT_EQ(full[8].extent.width, 1u);
    EXPECT_EQ(full[8].extent.height, 1u);
    EXPECT_EQ(full[8].mipLevel, 8u);
    // Level 1 is 128 texels wide and high: 128 x 4 = 512 bytes a row, with no padding between
    // rows.
    EXPECT_EQ(full[1].layout.bytesPerRow, 512u);
    EXPECT_EQ(full[1].layout.rowsPerImage, 128u);
    // A short blob keeps only the levels that fit completely.
    auto partial = Plan(mips, 330000);
    // Level 0 takes 262144 bytes and level 1 takes 65536, together 327680. Level 2 needs 16384
    // more and would end at 344064, beyond 330000, so the plan stops after two levels.
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[1].mipLevel, 1u);
    EXPECT_TRUE(Plan(mips, 0).empty());

    // A cube uploads the six faces of mip 0, whatever else the blob holds.
    auto cube = Plan(Record(64, 64, 7, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube), 6 * 16384 + 5000);
    // A face is 64 x 64 x 4 = 16384 bytes. The 5000 bytes left over would hold a 32 x 32 level of
    // 4096 bytes, so a count of exactly six shows that lower cube levels are not planned even when
    // bytes for one are there.
    ASSERT_EQ(cube.size(), 6u);
    for (uint32_t face = 0; face < 6; ++face)
    {
        EXPECT_EQ(cube[face].size, 16384u);
        EXPECT_EQ(cube[face].sourceOffset, face * 16384u);
        EXPECT_EQ(cube[face].arrayLayer, face);
        EXPECT_EQ(cube[face].mipLevel, 0u);
    }
    // One missing byte costs the whole last face: a subresource is planned completely or not at
    // all.
    EXPECT_EQ(Plan(Record(64, 64, 1, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube), 6 * 16384 - 1).size(), 5u);

    // Block-compressed rows count blocks: 3 blocks of 8 bytes across, 2 block rows.
    auto bc1 = Plan(Record(10, 6, 1, TextureFormat::BC1RGBAUnorm), 1000);
    // Blocks are 4 x 4 texels and partly filled ones count: 10 texels across round up to 3 blocks,
    // 6 down to 2 block rows, and 24 x 2 gives 48 bytes. The layout's rowsPerImage is therefore 2
    // and not 6.
    ASSERT_EQ(bc1.size(), 1u);
    EXPECT_EQ(bc1[0].layout.bytesPerRow, 24u);
    EXPECT_EQ(bc1[0].layout.rowsPerImage, 2u);
    EXPECT_EQ(bc1[0].size, 48u);

    // Odd sides halve down to 1: 5 x 3, 2 x 1, 1 x 1.
    auto odd = Plan(Record(5, 3, 3), 1000);
    // The levels are 15, 2 and 1 texels of 4 bytes, so level 2 starts after 60 + 8 = 68 bytes. A
    // side that would halve to 0 stays at 1.
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[1].extent.width, 2u);
    EXPECT_EQ(odd[1].extent.height, 1u);
    EXPECT_EQ(odd[2].sourceOffset, 60u + 8u);

    // A layered 2D texture holds layer 0's chain, then layer 1's.
    auto layered = Plan(Record(4, 4, 3, TextureFormat::RGBA8Unorm, 0, 2), 1000);
    // The layer is the outer loop and the level the inner one: entries 0 to 2 are layer 0's 4 x 4,
    // 2 x 2 and 1 x 1 levels, and entry 3 starts layer 1 at byte 84.
    ASSERT_EQ(layered.size(), 6u);
    EXPECT_EQ(layered[3].arrayLayer, 1u);
    EXPECT_EQ(layered[3].mipLevel, 0u);
    EXPECT_EQ(layered[3].sourceOffset, 64u + 16u + 4u);

    // Formats without a size plan nothing, and huge sides cannot overflow the plan.
    EXPECT_TRUE(Plan(Record(4, 4, 1, TextureFormat::Undefined), 1000).empty());
    // The level would need about 2^68 bytes, more than 64 bits hold. A product that wrapped around
    // could look small enough to fit, even though UINT64_MAX bytes are on offer, so the plan has
    // to come out empty.
    EXPECT_TRUE(Plan(Record(UINT32_MAX, UINT32_MAX, 1, TextureFormat::RGBA32Float), UINT64_MAX).empty());
}

// Pins the cooked format: the defaults a new record starts with, and the order in which its fields
// are written. Changing either changes what stored assets mean or how they are laid out.
TEST(TextureRecords, KeysInOrderAndDefaults)
{
    texture::RegisterTextureResource();
    // The second registration is deliberate: AssetWorld registers the types again for each world,
    // so repeating it must leave the registry able to create the record.
    texture::RegisterTextureResource();
    // Creates the record by type id through the registry, not by its constructor, so the
    // registration itself is tested too.
    core::RefPtr<core::ISerializable> made =
        core::GlobalSerializableRegistry().Create(texture::TextureResource::StaticType().id);
    auto* cooked = made ? core::Cast<texture::TextureResource>(made.Get()) : nullptr;
    ASSERT_NE(cooked, nullptr);
    // 18 is RGBA8Unorm. A render texture defaults to 19 instead, its sRGB form, as checked below.
    EXPECT_EQ(cooked->format, 18u);
    EXPECT_EQ(cooked->mipLevels, 1u);
    EXPECT_EQ(cooked->depthOrArrayLayers, 1u);
    EXPECT_EQ(cooked->minFilter, 1u);
    EXPECT_EQ(cooked->magFilter, 1u);
    EXPECT_TRUE(cooked->generateMipmaps);
    EXPECT_EQ(cooked->anisotropy, 1.0f);
    const texture::RenderTextureResource target;
    EXPECT_EQ(target.width, 256u);
    EXPECT_EQ(target.format, 19u);

    // The XML encoding, because the keys are searched for as text in the envelope.
    AssetWorld world(false);
    content::Instance* asset = world.Add("Keys", *cooked);
    ASSERT_NE(asset, nullptr);
    const std::vector<uint8_t> envelope = world.Envelope(*asset);
    const std::string text(envelope.begin(), envelope.end());
    // The quotes are part of each search string, so a key matches as a whole name and not as a
    // piece of a longer one.
    const char* const kKeys[] = {"\"width\"", "\"height\"", "\"depthOrArrayLayers\"", "\"mipLevels\"", "\"format\"",
                                 "\"shape\"", "\"minFilter\"", "\"magFilter\"", "\"wrapU\"", "\"wrapV\"",
                                 "\"wrapW\"", "\"generateMipmaps\"", "\"anisotropy\""};
    size_t at = 0;
    for (const char* key : kKeys)
    {
        // The search starts where the previous key was found, not at the beginning. A key written
        // before its predecessor is therefore not found, and the loop checks order and presence at
        // once.
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in " << text;
        at = found;
    }
}

// The number tables from cooked values to sampler settings, first one by one, then combined by
// SamplerFor. Records hold plain numbers, so values outside the known ones need a defined result
// too.
TEST(TextureFactoryTables, FiltersWrapsAndAnisotropy)
{
    using texture::TextureFilter;
    using texture::TextureWrap;
    EXPECT_EQ(TextureFactory::ToFilterMode(TextureFilter(0)), rhi::FilterMode::Nearest);
    EXPECT_EQ(TextureFactory::ToFilterMode(TextureFilter(1)), rhi::FilterMode::Linear);
    EXPECT_EQ(TextureFactory::ToFilterMode(TextureFilter(2)), rhi::FilterMode::Nearest);
    EXPECT_EQ(TextureFactory::ToFilterMode(TextureFilter(3)), rhi::FilterMode::Linear);
    EXPECT_EQ(TextureFactory::ToAddressMode(TextureWrap(0)), rhi::AddressMode::Repeat);
    EXPECT_EQ(TextureFactory::ToAddressMode(TextureWrap(1)), rhi::AddressMode::ClampToEdge);
    EXPECT_EQ(TextureFactory::ToAddressMode(TextureWrap(2)), rhi::AddressMode::ClampToBorder);
    EXPECT_EQ(TextureFactory::ToAddressMode(TextureWrap(3)), rhi::AddressMode::MirrorRepeat);
    // 7 is no known wrap mode and falls back to Repeat.
    EXPECT_EQ(TextureFactory::ToAddressMode(TextureWrap(7)), rhi::AddressMode::Repeat);

    auto record = Record(4, 4, 1);
    record.minFilter = 3;
    // This record has one level, so the linear mipmap filter comes from minFilter 3 and not from
    // the level count.
    EXPECT_EQ(TextureFactory::SamplerFor(record).mipmapFilter, rhi::MipmapFilterMode::Linear);
    EXPECT_EQ(TextureFactory::SamplerFor(record).minFilter, rhi::FilterMode::Linear);
    record.minFilter = 2;
    EXPECT_EQ(TextureFactory::SamplerFor(record).minFilter, rhi::FilterMode::Nearest);
    EXPECT_EQ(TextureFactory::SamplerFor(record).mipmapFilter, rhi::MipmapFilterMode::Nearest);
    // With a second level the mipmap filter becomes linear although minFilter is still 2, which
    // gave Nearest for a single level just above. The level count takes part in the choice.
    record.mipLevels = 2;
    EXPECT_EQ(TextureFactory::SamplerFor(record).mipmapFilter, rhi::MipmapFilterMode::Linear);
    // The fraction is cut off (16.9 gives 16), anything below 1 gives 1, and 1e30 stops at 65535,
    // the largest uint16_t. NaN gives 1. The limits have to be applied before the conversion,
    // since C++ leaves converting a float that does not fit the integer type undefined.
    const struct
    {
        float anisotropy;
        uint16_t expected;
    } kAnisotropy[] = {{0.5f, 1}, {16.9f, 16}, {-3.0f, 1}, {1e30f, 65535}, {__builtin_nanf(""), 1}};
    for (const auto& row : kAnisotropy)
    {
        record.anisotropy = row.anisotropy;
        EXPECT_EQ(TextureFactory::SamplerFor(record).maxAnisotropy, row.expected) << row.anisotropy;
    }
    record.wrapU = 7;
    record.wrapV = 1;
    record.wrapW = 3;
    EXPECT_EQ(TextureFactory::SamplerFor(record).addressModeU, rhi::AddressMode::Repeat);
    EXPECT_EQ(TextureFactory::SamplerFor(record).addressModeV, rhi::AddressMode::ClampToEdge);
    EXPECT_EQ(TextureFactory::SamplerFor(record).addressModeW, rhi::AddressMode::MirrorRepeat);
}

TEST(TextureUidDeathTest, TheFirstTextureOfAProcessHasUidOne)
{
    // The threadsafe style runs the statement in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Uids come from a counter shared by the whole process, and a forked child would inherit it as
    // earlier tests left it; hence the new process. The child exits with 0 when the first uid is 1
    // and with 3 otherwise. std::_Exit ends it there without running destructors, so teardown
    // cannot change the result.
    EXPECT_EXIT(
        {
            RecordingDevice device;
            TextureFactory factory(core::DefaultAllocator(), device);
            core::RefPtr<texture::Texture> first = factory.BuildTexture(Record(4, 4, 1), core::Array<uint8_t>());
            std::_Exit(first && first->Uid() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// A uid names what a texture holds, not the object: it is 0 before anything is adopted, and each
// Adopt takes a higher one. The second half checks the order in which a product gives its GPU
// objects back.
TEST(TextureProduct, AdoptTakesANewUidAndDestructionWaitsForTheDevice)
{
    RecordingDevice device;
    TextureFactory factory(core::DefaultAllocator(), device);
    core::RefPtr<texture::Texture> product = factory.BuildTexture(Record(8, 8, 4), core::Array<uint8_t>());
    ASSERT_TRUE(product);
    // The three live objects are the texture, its view and its sampler.
    EXPECT_EQ(device.live, 3);
    const uint64_t before = product->Uid();
    EXPECT_NE(before, 0u);

    texture::Texture empty;
    EXPECT_EQ(empty.Uid(), 0u);
    // Null GPU objects are enough here, as only the uid and the plain values are looked at.
    empty.Adopt(nullptr, nullptr, nullptr, nullptr, 2, 3, TextureFormat::R8Unorm, true);
    EXPECT_GT(empty.Uid(), before);
    EXPECT_EQ(empty.Width(), 2u);
    EXPECT_TRUE(empty.IsCube());
    const uint64_t adopted = empty.Uid();
    // Nearly the same values on the same object, and still a higher uid, so the object's earlier
    // contents can be told from its present ones.
    empty.Adopt(nullptr, nullptr, nullptr, nullptr, 2, 3, TextureFormat::R8Unorm, false);
    EXPECT_GT(empty.Uid(), adopted);

    // Drops the calls made while building, so the list below holds those of the destruction alone.
    device.calls.clear();
    product = nullptr;
    // The order matters: the GPU may still be using the objects, so the wait comes first, and the
    // view goes before the texture it refers to.
    const std::vector<std::string> expected = {"WaitIdle", "DestroyTextureView", "DestroySampler", "DestroyTexture"};
    EXPECT_EQ(device.calls, expected);
    EXPECT_EQ(device.live, 0);
}

// Builds textures from complete, cut and empty blobs and accounts for every subresource. What the
// plan covers has to arrive through the transfer batch with the right bytes, and all the rest
// through zero copies in the command encoder. The recording device keeps the two routes apart.
TEST(TextureFactoryBuild, ShortBlobsUploadZerosForWhatTheyLack)
{
    // `fromBlob` and `zeros` add up to levels times layers. The 64 x 64 cube has 7 x 6 = 42
    // subresources: six faces of level 0 come from the blob and 36 are cleared. In "layers short"
    // a layer takes 256 + 64 = 320 bytes, so the 420 given hold layer 0 and only 100 of the 256
    // bytes that layer 1's first level needs: 2 and 4.
    const struct
    {
        const char* name;
        texture::TextureResource record;
        uint64_t blobBytes; // of the full pattern blob; UINT64_MAX: all of it
        size_t fromBlob;
        size_t zeros;
    } kCases[] = {
        {"full chain", Record(256, 256, 9), UINT64_MAX, 9, 0},
        {"short chain", Record(256, 256, 9), 330000, 2, 7},
        {"empty blob", Record(256, 256, 9), 0, 0, 9},
        {"cube with levels", Record(64, 64, 7, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube), UINT64_MAX, 6,
         36},
        {"cube short a face", Record(16, 16, 1, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube), 5 * 1024 + 1,
         5, 1},
        {"layers", Record(8, 8, 2, TextureFormat::RGBA8Unorm, 0, 3), UINT64_MAX, 6, 0},
        {"layers short", Record(8, 8, 2, TextureFormat::RGBA8Unorm, 0, 3), 256 + 64 + 100, 2, 4},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A new device for each case, because its counters and records add up over its lifetime.
        RecordingDevice device;
        TextureFactory factory(core::DefaultAllocator(), device);
        std::vector<uint8_t> blob = PatternBlob(c.record);
        // Each size in the table is below the full one, so this cuts the blob and adds no bytes.
        // For a cube the full blob is level 0 alone, as PatternBlob follows the plan.
        if (c.blobBytes != UINT64_MAX)
            blob.resize(c.blobBytes);
        core::Array<uint8_t> texels;
        for (uint8_t b : blob)
            texels.PushBack(b);
        core::RefPtr<texture::Texture> product = factory.BuildTexture(c.record, texels);
        ASSERT_TRUE(product);
        // The texture keeps its full descriptor whatever the blob held.
        const rhi::TextureDesc& desc = product->GpuTexture()->desc;
        EXPECT_EQ(desc.mipLevels, c.record.mipLevels);
        // Layers() counts a cube's six faces even though its record has depthOrArrayLayers 1.
        EXPECT_EQ(desc.arrayLayers, c.record.Layers());
        EXPECT_EQ(desc.usage, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled);
        // This has to hold on both routes, also for the empty blob, where the batch wrote nothing.
        EXPECT_EQ(product->GpuTexture()->state, rhi::ResourceState::ShaderRead);
        EXPECT_EQ(device.queue.batchesCreated, 1);
        // A batch with nothing to write submits nothing.
        EXPECT_EQ(device.queue.batch.submits, c.fromBlob > 0 ? 1 : 0);

        // Every subresource is written exactly once: planned ones with their bytes through the
        // batch, the rest cleared on the GPU from one zero buffer (small levels in one copy each).
        const std::vector<TextureWrite> plan = Plan(c.record, blob.size());
        ASSERT_EQ(plan.size(), c.fromBlob);
        const auto& writes = device.queue.batch.writes;
        ASSERT_EQ(writes.size(), c.fromBlob);
        ASSERT_EQ(device.Clears().size(), c.zeros);
        // One counter for each subresource, at level + layer x levels: with 2 levels, level 1 of
        // layer 2 is at 1 + 2 x 2 = 5. A gap leaves a 0 and a double write gives a 2, so the check
        // for 1 at the end catches both.
        std::vector<int> seen(size_t(c.record.mipLevels) * c.record.Layers());
        for (size_t i = 0; i < writes.size(); ++i)
        {
            ++seen[writes[i].mip + size_t(writes[i].layer) * c.record.mipLevels];
            EXPECT_EQ(writes[i].bytes, Slice(blob, plan[i])) << i;
            // The bytes handed over are exactly the rows the layout describes, without padding.
            const uint64_t rowBytes = uint64_t(writes[i].layout.bytesPerRow) * writes[i].layout.rowsPerImage;
            EXPECT_EQ(writes[i].bytes.size(), rowBytes) << i;
        }
        for (const RecordingEncoder::Copy& clear : device.Clears())
        {
            ++seen[clear.region.mipLevel + size_t(clear.region.arrayLayer) * c.record.mipLevels];
            EXPECT_EQ(clear.texture, product->GpuTexture());
            // One copy starting at row 0 with the full size of the level: the largest level here
            // is 256 x 256 x 4 = 262144 bytes, which fits the zero buffer, so none is split into
            // bands.
            EXPECT_EQ(clear.region.originY, 0u);
            EXPECT_EQ(clear.region.width, std::max(1u, c.record.width >> clear.region.mipLevel));
            EXPECT_EQ(clear.region.height, std::max(1u, c.record.height >> clear.region.mipLevel));
        }
        for (int count : seen)
            EXPECT_EQ(count, 1);
    }
}

// A large record without texels costs no host copy of its levels: all fifteen are cleared on the
// GPU in bands from one buffer of at most 1 MiB, and nothing goes through the batch.
TEST(TextureFactoryBuild, ALargeTextureWithoutTexelsIsClearedFromOneSmallBuffer)
{
    RecordingDevice device;
    // Sides are checked against the device's limit as well as the factory's own, so the device has
    // to allow 16384 for this record to be accepted.
    device.features.maxTextureDimension2D = 16384;
    TextureFactory factory(core::DefaultAllocator(), device);
    // 16384 is 2^14, which gives 15 levels down to one texel. Level 0 alone is 1 GiB, and a row of
    // it is 65536 bytes, so a 1 MiB buffer covers at most 16 rows in one copy.
    core::RefPtr<texture::Texture> product = factory.BuildTexture(Record(16384, 16384, 15), core::Array<uint8_t>());
    ASSERT_TRUE(product);
    EXPECT_TRUE(device.queue.batch.writes.empty());
    EXPECT_LE(device.largestBuffer, TextureFactory::kZeroBufferBytes);
    // The rows cleared so far in each level. Every copy has to begin where the one before it in
    // the same level ended, and the sums must equal the heights, so the bands leave no gap and do
    // not overlap. Copies of different levels may come in any order.
    std::vector<uint32_t> rows(15);
    for (const RecordingEncoder::Copy& clear : device.Clears())
    {
        ASSERT_LT(clear.region.mipLevel, 15u);
        EXPECT_EQ(clear.region.originY, rows[clear.region.mipLevel]);
        rows[clear.region.mipLevel] += clear.region.height;
    }
    for (uint32_t mip = 0; mip < 15; ++mip)
        EXPECT_EQ(rows[mip], 16384u >> mip) << mip;
    EXPECT_EQ(product->GpuTexture()->state, rhi::ResourceState::ShaderRead);
}

// The full pattern blob of `record` as the factory takes it.
core::Array<uint8_t> PatternTexels(const texture::TextureResource& record)
{
    const std::vector<uint8_t> blob = PatternBlob(record);
    core::Array<uint8_t> texels;
    // Sized first, so that the copy below fills the whole array in one step.
    texels.ResizeForOverwrite(blob.size());
    std::memcpy(texels.Data(), blob.data(), blob.size());
    return texels;
}

// The queue hands out the same RecordingBatch object for each creation, so its created and
// destroyed counts, not the pointers, tell how many batches the factory asked for.
TEST(TextureFactoryBuild, OneBatchServesTextureAfterTextureUpToItsKeptSize)
{
    const texture::TextureResource small = Record(64, 64, 7);
    RecordingDevice device;
    {
        TextureFactory factory(core::DefaultAllocator(), device);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(factory.BuildTexture(small, PatternTexels(small)));
        // This device raises the fence at each submission, so the kept batch is free again when
        // the next texture comes: three submissions and three resets, but one creation.
        EXPECT_EQ(device.queue.batchesCreated, 1);
        EXPECT_EQ(device.queue.batch.submits, 3);
        EXPECT_EQ(device.queue.batch.resets, 3);
        EXPECT_EQ(device.queue.batchesDestroyed, 0);
        // A texture above the kept size has a batch of its own; without texels it uploads
        // nothing through it, so the batch goes at once (one with an upload on the GPU goes
        // when that is complete, below).
        ASSERT_TRUE(factory.BuildTexture(Record(4096, 4096, 2), core::Array<uint8_t>()));
        EXPECT_EQ(device.queue.batchesCreated, 2);
        // The one destroyed is the large texture's own batch; the kept one lives until the factory
        // goes.
        EXPECT_EQ(device.queue.batchesDestroyed, 1);
    }
    EXPECT_EQ(device.queue.batchesDestroyed, 2);
}

// No upload waits for the GPU: while the kept batch's upload is still running, the next texture
// gets a batch of its own and is returned at once; those batches go once the GPU has finished
// them, and no more than kMaxOwnBatches are in flight (the one beyond waits for the oldest, which
// on this device raises the fence).
TEST(TextureFactoryBuild, AnUploadStillOnTheGpuIsNotWaitedFor)
{
    const texture::TextureResource small = Record(64, 64, 7);
    RecordingDevice device;
    // Submissions are still counted and accepted, but the fence stays behind, so the factory sees
    // each upload as unfinished.
    device.queue.batch.holdUploads = true;
    {
        TextureFactory factory(core::DefaultAllocator(), device);
        // The first texture takes the kept batch and each further one a batch of its own, which
        // fills the allowed number exactly without any wait.
        const int textures = 1 + int(TextureFactory::kMaxOwnBatches);
        for (int i = 0; i < textures; ++i)
        {
            const auto product = factory.BuildTexture(small, PatternTexels(small));
            ASSERT_TRUE(product);
            // The texture is handed out in its final state although its upload has not completed.
            EXPECT_EQ(product->GpuTexture()->state, rhi::ResourceState::ShaderRead);
        }
        EXPECT_EQ(device.queue.batch.submits, textures);
        EXPECT_EQ(device.queue.batchesCreated, textures);
        EXPECT_EQ(device.queue.batchesDestroyed, 0);
        // One more: the oldest own upload is waited for, and every upload up to it is released.
        ASSERT_TRUE(factory.BuildTexture(small, PatternTexels(small)));
        // The kept batch was still busy when this texture came, so it gets a new batch too. The
        // wait then completes the oldest own upload and the earlier one in the kept batch, but
        // just the own batch is destroyed: the kept one is only free for use again.
        EXPECT_EQ(device.queue.batchesCreated, textures + 1);
        EXPECT_EQ(device.queue.batchesDestroyed, 1);
        // Once the GPU has caught up, the kept batch serves again and the own batches go.
        device.queue.batch.holdUploads = false;
        // This build uses the kept batch and its submission raises the fence to the newest value.
        // Since the values rise with each submission, that marks all held uploads as complete, so
        // by the end of the second build the remaining own batches are gone. Of the `textures` + 1
        // created, only the kept one is left.
        ASSERT_TRUE(factory.BuildTexture(small, PatternTexels(small)));
        ASSERT_TRUE(factory.BuildTexture(small, PatternTexels(small)));
        EXPECT_EQ(device.queue.batchesCreated, textures + 1);
        EXPECT_EQ(device.queue.batchesDestroyed, textures);
    }
    EXPECT_EQ(device.queue.batchesDestroyed, device.queue.batchesCreated);
}

// The view's dimension follows from the shape and the layer count, and the view covers all levels
// and layers of the texture. No case checks a counter, so one device serves them all.
TEST(TextureFactoryBuild, ViewsFollowTheShape)
{
    RecordingDevice device;
    TextureFactory factory(core::DefaultAllocator(), device);
    // More than one layer turns a 2D view into an array view. The cube asks for 40 layers and must
    // still get a plain cube view. The last row has shape 2 with one layer and gets an ordinary 2D
    // view.
    const struct
    {
        texture::TextureResource record;
        rhi::TextureViewDimension dimension;
    } kCases[] = {
        {Record(8, 8, 4), rhi::TextureViewDimension::D2},
        {Record(8, 8, 4, TextureFormat::RGBA8Unorm, 0, 5), rhi::TextureViewDimension::D2Array},
        {Record(8, 8, 1, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube, 40), rhi::TextureViewDimension::Cube},
        {Record(8, 8, 1, TextureFormat::RGBA8Unorm, 2), rhi::TextureViewDimension::D2},
    };
    for (const auto& c : kCases)
    {
        core::RefPtr<texture::Texture> product = factory.BuildTexture(c.record, core::Array<uint8_t>());
        ASSERT_TRUE(product);
        EXPECT_EQ(product->View()->desc.dimension, c.dimension);
        EXPECT_EQ(product->View()->desc.arrayLayerCount, c.record.Layers());
        EXPECT_EQ(product->View()->desc.mipLevelCount, c.record.mipLevels);
        // The product's cube flag has to agree with the view, as it is kept separately from it.
        EXPECT_EQ(product->IsCube(), c.dimension == rhi::TextureViewDimension::Cube);
        EXPECT_NE(product->Sampler(), nullptr);
    }
}

TEST(TextureFactoryBuild, BadRecordsAreRefusedBeforeAnyDeviceCall)
{
    // Each message is a part of the expected warning, not the whole of it. The longer side sets
    // the level count: 256 halves eight times down to 1, so 9 levels are the most and 10 are
    // refused. Format 99 stands for a number outside the enum, as a damaged asset may hold.
    const struct
    {
        const char* name;
        texture::TextureResource record;
        const char* message;
    } kCases[] = {
        {"zero width", Record(0, 4, 1), "is 0x4: each side must be 1 to 16384"},
        {"too wide", Record(16385, 4, 1), "is 16385x4: each side must be 1 to 16384"},
        {"too many levels", Record(256, 256, 10), "has 10 mip levels: a 256x256 texture has 1 to 9"},
        {"no levels", Record(256, 256, 0), "has 0 mip levels"},
        {"no layers", Record(4, 4, 1, TextureFormat::RGBA8Unorm, 0, 0), "has 0 layers: 1 to 2048 are allowed"},
        {"too many layers", Record(4, 4, 1, TextureFormat::RGBA8Unorm, 0, 2049), "has 2049 layers"},
        {"oblong cube", Record(64, 32, 1, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube),
         "is 64x32: its faces must be square"},
        {"undefined format", Record(4, 4, 1, TextureFormat::Undefined), "has the format 0, which this device"},
        {"depth format", Record(4, 4, 1, TextureFormat::Depth32Float), "has the format 43"},
        {"unknown format", Record(4, 4, 1, TextureFormat(99)), "has the format 99"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        RecordingDevice device;
        // Both device limits are set above the factory's own 16384 and 2048, so the refusals and
        // the numbers in their messages come from the factory's limits.
        device.features.maxTextureDimension2D = 32768;
        device.features.maxTextureArrayLayers = 4096;
        TextureFactory factory(core::DefaultAllocator(), device);
        test::LogRecorder log;
        // The line break in the name has to appear escaped in the message, so an asset's name
        // cannot split one warning over two lines.
        EXPECT_FALSE(factory.BuildTexture(c.record, core::Array<uint8_t>(), u8"Textures/bad\nline"));
        // `calls` records texture, view and sampler creation, so an empty list shows that the
        // record was refused before any of these was tried.
        EXPECT_TRUE(device.calls.empty());
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].category, "Texture");
        EXPECT_NE(log.entries[0].message.find("'Textures/bad\\nline'"), std::string::npos) << log.entries[0].message;
        EXPECT_NE(log.entries[0].message.find(c.message), std::string::npos) << log.entries[0].message;
    }

    // The device's own limits count too.
    RecordingDevice small;
    // Here the device allows less than the factory, and the lower limit has to win in the check
    // and in the message.
    small.features.maxTextureDimension2D = 1024;
    small.features.maxTextureArrayLayers = 8;
    TextureFactory factory(core::DefaultAllocator(), small);
    test::LogRecorder log;
    EXPECT_FALSE(factory.BuildTexture(Record(2048, 4, 1), core::Array<uint8_t>(), u8"wide"));
    EXPECT_FALSE(factory.BuildTexture(Record(4, 4, 1, TextureFormat::RGBA8Unorm, 0, 9), core::Array<uint8_t>(), u8"deep"));
    // Exactly at the limit, and accepted: 1024 is 2^10, so 11 levels are allowed even though the
    // short side reaches 1 after two halvings. The log has two entries afterwards, so a build that
    // succeeds says nothing.
    EXPECT_TRUE(factory.BuildTexture(Record(1024, 4, 11), core::Array<uint8_t>(), u8"fits"));
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].message.find("each side must be 1 to 1024"), std::string::npos);
    EXPECT_NE(log.entries[1].message.find("1 to 8 are allowed"), std::string::npos);
}

// What the device refuses is said once, naming the asset, for cooked and render textures alike;
// nothing the factory made is left alive.
TEST(TextureFactoryBuild, DeviceRefusalsAreOneWarningNamingTheAsset)
{
    const struct
    {
        bool render, refuseTexture;
        const char* warning;
    } kCases[] = {
        {false, true, "the device refused the texture 'Textures/t' (4x4, format 18, 1 levels, 1 layers)"},
        {false, false, "the device refused a view of the texture 'Textures/t'"},
        {true, true, "the device refused the render texture 'Textures/t' (4x4, format 19)"},
        {true, false, "the device refused a view of the render texture 'Textures/t'"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.warning);
        RecordingDevice device;
        device.refuseTextures = c.refuseTexture;
        // Exactly one of the two calls fails in each case. When the view is refused the texture
        // already exists, so `live` returning to 0 shows that the factory gave it back.
        device.refuseViews = !c.refuseTexture;
        TextureFactory factory(core::DefaultAllocator(), device);
        test::LogRecorder log;
        texture::RenderTextureResource target;
        // The format keeps its default, 19, which is the number in the expected messages.
        target.width = target.height = 4;
        const bool built = c.render ? bool(factory.BuildRenderTexture(target, u8"Textures/t"))
                                    : bool(factory.BuildTexture(Record(4, 4, 1), core::Array<uint8_t>(), u8"Textures/t"));
        EXPECT_FALSE(built);
        std::vector<std::string> warnings;
        for (const test::LogRecorder::Entry& entry : log.entries)
            warnings.push_back(entry.category + ": " + entry.message);
        // The whole list is compared, so a second warning about the same refusal fails the test as
        // well.
        EXPECT_EQ(warnings, std::vector<std::string>{std::string("Texture: ") + c.warning});
        EXPECT_EQ(device.live, 0);
    }
}

// Render textures have rules of their own: sides up to 4096 and two formats. The test checks that
// IsValid and BuildRenderTexture agree on each record, then that an accepted one is cleared
// completely.
TEST(TextureFactoryBuild, RenderTexturesAreZeroedTargetsWithinTheirLimits)
{
    const struct
    {
        uint32_t width, height, format;
        bool valid;
        const char* warning = nullptr; // of a refused record, naming the asset and the field
    } kCases[] = {
        {4096, 4096, 34, true},
        {256, 256, 19, true},
        {4097, 16, 19, false, "the render texture 'Textures/target' is 4097x16: each side must be 1 to 4096"},
        {16, 0, 19, false, "the render texture 'Textures/target' is 16x0: each side must be 1 to 4096"},
        {16, 16, 18, false,
         "the render texture 'Textures/target' has the format 18: a render texture is 19 (RGBA8UnormSrgb) or 34 "
         "(RGBA16Float)"},
        {1, 1, 34, true},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " + std::to_string(c.format));
        texture::RenderTextureResource record;
        record.width = c.width;
        record.height = c.height;
        record.format = c.format;
        EXPECT_EQ(record.IsValid(), c.valid);
        RecordingDevice device;
        TextureFactory factory(core::DefaultAllocator(), device);
        test::LogRecorder log;
        core::RefPtr<texture::Texture> product = factory.BuildRenderTexture(record, u8"Textures/target");
        // Ends the test on a mismatch, since the checks below use the product.
        ASSERT_EQ(bool(product), c.valid);
        std::vector<std::string> warnings;
        for (const test::LogRecorder::Entry& entry : log.entries)
            warnings.push_back(entry.category + ": " + entry.message);
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{std::string("Texture: ") + c.warning}
                                      : std::vector<std::string>{});
        if (!c.valid)
        {
            EXPECT_TRUE(device.calls.empty());
            continue;
        }
        const rhi::TextureDesc& desc = product->GpuTexture()->desc;
        // CopyDst is needed for the zero copies that clear the target, besides its use for drawing
        // and sampling.
        EXPECT_EQ(desc.usage, rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget |
                                  rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst);
        EXPECT_EQ(test::Std(desc.label), "RenderTexture");
        EXPECT_FALSE(product->IsCube());
        EXPECT_EQ(product->Sampler()->desc.addressModeU, rhi::AddressMode::ClampToEdge);
        // Zeroed on the GPU in bands of whole rows from one buffer of at most 1 MiB, never from a
        // host copy of the level.
        EXPECT_TRUE(device.queue.batch.writes.empty());
        // Counts the rows cleared. For 4096 x 4096 in format 34 a row is 4096 x 8 = 32768 bytes,
        // so at most 32 rows fit 1 MiB and clearing takes at least 128 copies.
        uint32_t rows = 0;
        for (const RecordingEncoder::Copy& clear : device.Clears())
        {
            EXPECT_EQ(clear.region.originY, rows);
            EXPECT_EQ(clear.region.width, c.width);
            // Format 34 has 8 bytes a texel and 19 has 4. Rows are packed without padding, even
            // the 8-byte row of the 1 x 1 target.
            EXPECT_EQ(clear.region.bytesPerRow, c.width * (c.format == 34 ? 8 : 4));
            rows += clear.region.height;
        }
        EXPECT_EQ(rows, c.height);
        EXPECT_LE(device.largestBuffer, TextureFactory::kZeroBufferBytes);
    }
}

// The parameter is the encoding of the content database, true for binary and false for XML; each
// test hands it to its AssetWorld.
class TextureAssets : public ::testing::TestWithParam<bool>
{
};

// Texels whose file fails to read give the texture zeros and say so once, naming the asset.
TEST_P(TextureAssets, TexelsThatFailToReadAreOneWarning)
{
    AssetWorld world(GetParam());
    RecordingDevice device;
    TextureFactory factory(core::DefaultAllocator(), device);
    auto cooked = Record(4, 4, 1);
    const std::vector<uint8_t> blob = PatternBlob(cooked);
    content::Instance* asset = world.Add("Short", cooked, u8"data", &blob);
    ASSERT_NE(asset, nullptr);
    // The file system now reports the data file with its full 64 bytes but delivers 32, so the
    // failure appears while reading and not when the file is opened. It is set after Add because
    // the path comes from the stored instance.
    world.fs.shortReads[MemoryFileSystem::Key(asset->DataPath(u8"data", content::StreamEncoding::Data).GetView())] = true;
    // Declared after the factory and the device, so it is destroyed first and its products can
    // still return their GPU objects. There is no job system, as Bind does all this test needs.
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    manager.AddFactory(&factory);
    test::LogRecorder log;
    // Unreadable texels are no reason to refuse the asset: the record is intact, so the texture is
    // still made.
    EXPECT_NE(TextureOf(manager.Bind(texture::Texture::StaticType(), asset->Id())), nullptr);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].message, "the texels of the texture '" + test::Std(asset->Path().GetView()) +
                                          "' could not be read: its levels are uploaded as zeros");
}

// The same record is loaded by Bind and by BindAsync, next to a render texture and an asset of a
// foreign type, so one factory is seen handling both of its record types and refusing the third.
TEST_P(TextureAssets, LoadThroughTheResourceManagerBothWays)
{
    AssetWorld world(GetParam());
    RecordingDevice device;
    TextureFactory factory(core::DefaultAllocator(), device);
    core::JobSystem jobs(core::DefaultAllocator(), 2);

    auto cooked = Record(256, 256, 9);
    cooked.wrapU = 1;
    cooked.anisotropy = 4.0f;
    const std::vector<uint8_t> blob = PatternBlob(cooked);
    content::Instance* sync = world.Add("Sync", cooked, u8"data", &blob);
    content::Instance* async = world.Add("Async", cooked, u8"data", &blob);
    texture::RenderTextureResource target;
    target.width = 32;
    target.height = 16;
    // A render texture has no texels, so it is stored without side data.
    content::Instance* render = world.Add("Target", target);
    image::ImageResource other;
    content::Instance* wrongType = world.Add("Other", other);
    ASSERT_TRUE(sync && async && render && wrongType);

    {
        // In its own scope, so the manager is gone and its products released when `live` is
        // checked at the end.
        resource::ResourceManager manager(core::DefaultAllocator(), *world.db, &jobs);
        manager.AddFactory(&factory);
        texture::Texture* first = TextureOf(manager.Bind(texture::Texture::StaticType(), sync->Id()));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Width(), 256u);
        EXPECT_EQ(first->GpuTexture()->desc.mipLevels, 9u);
        EXPECT_EQ(first->Sampler()->desc.addressModeU, rhi::AddressMode::ClampToEdge);
        EXPECT_EQ(first->Sampler()->desc.maxAnisotropy, 4u);
        ASSERT_EQ(device.queue.batch.writes.size(), 9u);
        // The last level is the final 4 bytes of the blob, so it matches only if the offsets of
        // all the levels before it were right.
        EXPECT_EQ(device.queue.batch.writes[8].bytes, Slice(blob, Plan(cooked, blob.size())[8]));

        // Forgets the first texture's writes, so the nine counted below belong to the asynchronous
        // load.
        device.queue.batch.writes.clear();
        core::RefPtr<resource::ResourceHandle> pending = manager.BindAsync(texture::Texture::StaticType(), async->Id());
        core::RefPtr<resource::ResourceHandle> pendingTarget =
            manager.BindAsync(texture::Texture::StaticType(), render->Id());
        // Both loads are started before this wait, and their handles are read only after it.
        EXPECT_EQ(manager.WaitAll(), 0u);
        texture::Texture* second = TextureOf(pending);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second->Uid(), first->Uid());
        EXPECT_EQ(second->GpuTexture()->desc.mipLevels, 9u);
        texture::Texture* targetTexture = TextureOf(pendingTarget);
        ASSERT_NE(targetTexture, nullptr);
        EXPECT_EQ(targetTexture->Height(), 16u);
        EXPECT_EQ(targetTexture->Format(), TextureFormat::RGBA8UnormSrgb);
        // The render texture's one level is cleared on the GPU, not written.
        EXPECT_EQ(device.queue.batch.writes.size(), 9u);
        EXPECT_EQ(device.Clears().size(), 1u);

        test::LogRecorder quiet;
        EXPECT_EQ(TextureOf(manager.Bind(texture::Texture::StaticType(), wrongType->Id())), nullptr);
        // The stages are also called directly, since each has to refuse by itself: decoding
        // refuses a record of another type, and finalizing refuses a null object as well as one of
        // the wrong type.
        EXPECT_FALSE(factory.DecodeStage(*wrongType));
        EXPECT_FALSE(factory.FinalizeStage(manager, core::RefPtr<core::Object>()));
        EXPECT_FALSE(factory.FinalizeStage(
            manager, core::RefPtr<core::Object>(core::MakeRef<image::ImageResource>(core::DefaultAllocator()))));
    }
    // The manager's teardown released every product and so every GPU object.
    EXPECT_EQ(device.live, 0);
}

// Runs each test above once for each encoding and names the runs Binary and Xml.
INSTANTIATE_TEST_SUITE_P(Encodings, TextureAssets, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Xml"; });

// ReadCookedPixels gives one answer, an empty array, to three different conditions, so a caller
// that gets no bytes cannot tell which of them it was.
TEST(TextureAssetsBlob, MissingEmptyAndShortDataFilesReadAsNoBytes)
{
    AssetWorld world;
    auto record = Record(4, 4, 1);
    const std::vector<uint8_t> blob = PatternBlob(record);
    const std::vector<uint8_t> none;
    // "Missing" has no data file at all, while "Empty" has one of zero bytes.
    content::Instance* missing = world.Add("Missing", record);
    content::Instance* empty = world.Add("Empty", record, u8"data", &none);
    content::Instance* whole = world.Add("Whole", record, u8"data", &blob);
    content::Instance* shortRead = world.Add("Short", record, u8"data", &blob);
    ASSERT_TRUE(missing && empty && whole && shortRead);
    world.fs.shortReads[MemoryFileSystem::Key(shortRead->DataPath(u8"data", content::StreamEncoding::Data).GetView())] =
        true;
    EXPECT_TRUE(TextureFactory::ReadCookedPixels(*missing).IsEmpty());
    EXPECT_TRUE(TextureFactory::ReadCookedPixels(*empty).IsEmpty());
    // The 32 bytes that did arrive are dropped: a partly read file gives nothing rather than a cut
    // blob.
    EXPECT_TRUE(TextureFactory::ReadCookedPixels(*shortRead).IsEmpty());
    const core::Array<uint8_t> read = TextureFactory::ReadCookedPixels(*whole);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), blob);

    // An empty blob still gives the texture its full descriptor (and zeros in every level).
    RecordingDevice device;
    TextureFactory factory(core::DefaultAllocator(), device);
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    manager.AddFactory(&factory);
    // Loads the asset with the empty data file through the manager, to show that no bytes still
    // leads to a usable texture.
    texture::Texture* product = TextureOf(manager.Bind(texture::Texture::StaticType(), empty->Id()));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GpuTexture()->desc.width, 4u);
    EXPECT_TRUE(device.queue.batch.writes.empty());
    // The single 4 x 4 level is cleared by one copy over all four rows. The count is asserted
    // first, because the next line reads that copy.
    ASSERT_EQ(device.Clears().size(), 1u);
    EXPECT_EQ(device.Clears()[0].region.height, 4u);
}

} // namespace
