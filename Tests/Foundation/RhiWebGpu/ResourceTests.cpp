// WebGPU resources: what reaches the library for buffers, textures, views, samplers and shader
// modules, and the upload shadow's queue writes, on the stand-in library; then the real library
// through the engine's shim on the machine's Vulkan device (lavapipe in CI).
#include "Foundation/RhiWebGpu/FormatSupport.h"
#include "Foundation/RhiWebGpu/Pipelines.h"
#include "Foundation/RhiWebGpu/Resources.h"
#include "StandInFixtures.h"

#include "Shaders/fill.comp.h"
#include "Shaders/sampled.frag.h"
#include "Shaders/solid.frag.h"
#include "Shaders/triangle.frag.h"
#include "Shaders/triangle.vert.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

class StandInResources : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // use the device without checking it.
        ASSERT_EQ(Create(), kStatusOk);
    }
    // CpuToGpu memory is what gives the buffer a shadow. A failed creation is recorded without
    // stopping the test, so a caller must still expect a null result. The downcast relies on this
    // device making WebGpuBuffer objects.
    WebGpuBuffer* Upload(uint64_t size)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = BufferUsage::Vertex;
        desc.memory = MemoryLocation::CpuToGpu;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        return static_cast<WebGpuBuffer*>(buffer);
    }
    // The pointer is passed by value, so the caller's copy keeps its old address after the buffer
    // is gone and must not be used again.
    void Destroy(WebGpuBuffer* buffer)
    {
        Buffer* base = buffer;
        device->DestroyBuffer(base);
    }
    // Turns the recorded queue writes into (offset, size) pairs that can be compared in one
    // expectation. The count may pass 32, but reading stops there. The list grows over a whole
    // test, so a test that wants a fresh list sets writeCount back to zero.
    std::vector<std::pair<uint64_t, size_t>> Writes() const
    {
        std::vector<std::pair<uint64_t, size_t>> writes;
        for (int i = 0; i < control->writeCount && i < 32; ++i)
            writes.emplace_back(control->writes[i].offset, control->writes[i].size);
        return writes;
    }
};

using WriteList = std::vector<std::pair<uint64_t, size_t>>;

TEST_F(StandInResources, TheShadowReachesTheBufferOnlyWhereItsBytesChanged)
{
    // A 10-byte buffer is 12 bytes in the library and in its shadow; a flushed byte writes its word.
    WebGpuBuffer* odd = Upload(10);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(control->buffer.size, 12u);
    EXPECT_EQ(odd->AlignedSize(), 12u);
    uint8_t* bytes = static_cast<uint8_t*>(odd->Map());
    ASSERT_NE(bytes, nullptr);
    bytes[9] = 7;
    // The flushed range is bytes 9 to 10. Its start rounds down to 8 and its end up to 12, so one
    // write of 4 bytes at offset 8 is expected.
    odd->FlushRange(9, 1);
    EXPECT_EQ(Writes(), (WriteList{{8, 4}}));
    // This is the buffer's first unmap, which would normally upload everything. The earlier flush
    // already counts as an upload and nothing has changed since, so no second write may appear.
    odd->Unmap();
    EXPECT_EQ(Writes(), (WriteList{{8, 4}})) << "the flush stood for the unmap";
    Destroy(odd);

    // A fresh buffer uploads once on its first unmap, even unwritten, and not again unchanged.
    control->writeCount = 0;
    WebGpuBuffer* fresh = Upload(64);
    ASSERT_NE(fresh->Map(), nullptr);
    fresh->Unmap();
    EXPECT_EQ(fresh->UploadCount(), 1u);
    ASSERT_NE(fresh->Map(), nullptr);
    fresh->Unmap();
    EXPECT_EQ(fresh->UploadCount(), 1u);
    EXPECT_EQ(Writes(), (WriteList{{0, 64}}));

    // Writing two ranges and flushing one: only that range goes, and the unmap adds nothing.
    control->writeCount = 0;
    bytes = static_cast<uint8_t*>(fresh->Map());
    bytes[0] = 1;
    bytes[40] = 2;
    // The range 38 to 42 widens to 36 to 44, giving the write {36, 8}. It covers the change at
    // byte 40 but not the one at byte 0. After an explicit flush the unmap does not look for
    // changes elsewhere, so a caller must flush every range it wrote.
    fresh->FlushRange(38, 4);
    fresh->Unmap();
    EXPECT_EQ(Writes(), (WriteList{{36, 8}}));

    // Kept mapped: each submission's flush uploads it once while its bytes change.
    control->writeCount = 0;
    WebGpuBuffer* kept = Upload(16);
    bytes = static_cast<uint8_t*>(kept->Map());
    WebGpuBufferRegistry& registry = Own()->BufferRegistry();
    // Two buffers are registered: the unmapped one from above and this one. Being mapped is
    // therefore not what puts a buffer in the registry. The 10-byte buffer left it when it was
    // destroyed.
    EXPECT_EQ(registry.Size(), 2u);
    // Nothing has been written to this buffer yet, but its first flush still uploads it, just as a
    // first unmap does. The second flush finds the shadow unchanged and sends nothing.
    registry.FlushOutstanding();
    EXPECT_EQ(kept->UploadCount(), 1u);
    registry.FlushOutstanding();
    EXPECT_EQ(kept->UploadCount(), 1u);
    // Writes through the pointer from the earlier Map, which stays valid across the flushes
    // because the buffer was not unmapped.
    bytes[3] = 9;
    registry.FlushOutstanding();
    EXPECT_EQ(kept->UploadCount(), 2u);
    // Its two uploads are the first unmap and the explicit range flush. The three registry flushes
    // added none.
    EXPECT_EQ(fresh->UploadCount(), 2u) << "an unmapped buffer is not flushed";
    Destroy(fresh);
    // This buffer is destroyed while still mapped, and it must leave the registry all the same.
    Destroy(kept);
    EXPECT_EQ(registry.Size(), 0u);
}

// A shadow over several pages reads zero until written, and the copy it is compared with follows
// it page by page: a change on any page uploads once, going back to earlier bytes uploads again,
// and nothing changed uploads nothing.
TEST_F(StandInResources, AShadowOverSeveralPagesUploadsEachChangeOnce)
{
    // This is 12298 bytes, which aligns up to 12300. The last page starts at 12288 and holds just
    // 12 bytes, so the partial page at the end is tested too.
    constexpr uint64_t size = 3 * 4096 + 10;
    WebGpuBuffer* big = Upload(size);
    ASSERT_NE(big, nullptr);
    uint8_t* bytes = static_cast<uint8_t*>(big->Map());
    ASSERT_NE(bytes, nullptr);
    // Checks up to the aligned size, so the two padding bytes past the requested 12298 must read
    // zero as well.
    EXPECT_TRUE(std::all_of(bytes, bytes + big->AlignedSize(), [](uint8_t b) { return b == 0; }));
    bytes[5000] = 1;
    // The first unmap sends the whole aligned buffer in one write, although a single byte was
    // changed.
    big->Unmap();
    EXPECT_EQ(big->UploadCount(), 1u);
    EXPECT_EQ(Writes(), (WriteList{{0, size_t(big->AlignedSize())}}));
    // The last column is the running total, starting from the one upload already made, so rows
    // depend on their order. For example, the second {12296, 3} expects no new upload because an
    // earlier row left 3 at that byte. Inserting a row shifts the totals after it.
    const struct
    {
        uint64_t at;
        uint8_t value;
        uint64_t uploads;
    } steps[] = {
        {5000, 1, 1},   // the same byte again
        {12296, 3, 2},  // the last page
        {5000, 0, 3},   // back to zero on the middle page
        {12296, 3, 3},  // unchanged
        {0, 9, 4},      // the first page
        {12299, 4, 5},  // the aligned word's byte past the requested size
    };
    for (const auto& step : steps)
    {
        bytes = static_cast<uint8_t*>(big->Map());
        ASSERT_NE(bytes, nullptr);
        // One byte is written per mapping, and the rest of the shadow must keep what earlier steps
        // wrote. If Map cleared the shadow, the rows that repeat a value would upload again.
        bytes[step.at] = step.value;
        big->Unmap();
        EXPECT_EQ(big->UploadCount(), step.uploads) << "byte " << step.at << " = " << int(step.value);
    }
    Destroy(big);
}

TEST_F(StandInResources, BufferDescriptionsAndTheLibrarysUsage)
{
    using U = BufferUsage;
    using M = MemoryLocation;
    struct Row
    {
        uint64_t size;
        U usage;
        M memory;
        int status;
        // Zero means that the library was not called, because the recorded descriptor is cleared
        // before each row.
        WGPUBufferUsage libraryUsage;
    };
    // Read-back memory has a fixed usage of MapRead and CopyDst whatever the description asks for,
    // so even None is accepted there. CpuToGpu adds CopyDst to the requested usage, since its
    // shadow arrives by queue writes. AccelStructInput adds no library bit, and StorageRead
    // becomes plain Storage.
    const Row rows[] = {
        {0, U::Vertex, M::CpuToGpu, kStatusInvalidArgument, 0},
        {16, U::None, M::CpuToGpu, kStatusInvalidArgument, 0},
        {16, U::None, M::GpuOnly, kStatusInvalidArgument, 0},
        {16, U::None, M::GpuToCpu, kStatusOk, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst},
        {16, U::Storage | U::Vertex | U::CopySrc, M::GpuToCpu, kStatusOk, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst},
        {16, U::Vertex, M::CpuToGpu, kStatusOk, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst},
        {16, U::StorageRead | U::Index | U::Indirect | U::AccelStructInput, M::GpuOnly, kStatusOk,
            WGPUBufferUsage_Storage | WGPUBufferUsage_Index | WGPUBufferUsage_Indirect},
        {16, U::Uniform | U::CopySrc | U::CopyDst, M::GpuPreferred, kStatusOk,
            WGPUBufferUsage_Uniform | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst},
        // One byte past the library's limit (the stand-in's 1 MiB) never reaches it.
        {(1u << 20) + 1, U::Storage, M::GpuOnly, kStatusInvalidArgument, 0},
    };
    for (const Row& row : rows)
    {
        // Without this reset, a refused row would still show the usage of the row before it.
        control->buffer = WGPUBufferDescriptor{};
        BufferDesc desc;
        desc.size = row.size;
        desc.usage = row.usage;
        desc.memory = row.memory;
        // A non-null dummy pointer, so that the null check below proves a failed creation writes
        // its output. It must never be dereferenced.
        Buffer* buffer = reinterpret_cast<Buffer*>(1);
        EXPECT_EQ(device->CreateBuffer(desc, buffer), row.status) << row.size << " " << static_cast<uint32_t>(row.usage);
        EXPECT_EQ(control->buffer.usage, row.libraryUsage) << row.size << " " << static_cast<uint32_t>(row.usage);
        if (row.status != kStatusOk)
        {
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        // Upload buffers are shadowed (GpuPreferred too); a device-local one cannot be mapped.
        // (Read-back maps wait for the library, which the stand-in never answers: a test below.)
        if (row.memory != M::GpuToCpu)
        {
            // The GpuOnly row gives a null Map and is still unmapped on the next line, so Unmap
            // has to tolerate a buffer that was never mapped.
            EXPECT_EQ(buffer->Map() != nullptr, row.memory == M::CpuToGpu || row.memory == M::GpuPreferred);
            buffer->Unmap();
        }
        device->DestroyBuffer(buffer);
    }
    // The limit is 1 << 20 = 1048576, and the last row asks for one byte more, which gives both
    // numbers in the message.
    EXPECT_TRUE(LoggedError("[webgpu] CreateBuffer: 1048577 bytes is beyond the device's limit (1048576)"));
    EXPECT_EQ(Own()->BufferRegistry().Size(), 0u);
}

// A map request can outlive the Map call that made it. After the timeout the library still holds
// the request's user data, so the record behind it cannot be freed until the callback runs.
TEST_F(StandInResources, AReadBackMapThatNeverAnswersGivesNullAndTheLateAnswerFreesItsRecord)
{
    BufferDesc desc;
    desc.size = 64;
    desc.memory = MemoryLocation::GpuToCpu;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
    EXPECT_EQ(buffer->Map(), nullptr);
    EXPECT_TRUE(LoggedError("[webgpu] Buffer::Map timed out with the map request PENDING"));
    // Stops the test unless exactly one request was recorded; otherwise the next line could call
    // an empty callback.
    ASSERT_EQ(control->mapRequests, 1);
    // Plays the library's part and delivers the answer after Map has given up. It passes back the
    // user data of the original request, which is how the callback finds the record to free.
    control->map.callback(WGPUMapAsyncStatus_Aborted, WGPUStringView{nullptr, 0}, control->map.userdata1, control->map.userdata2);
    device->DestroyBuffer(buffer);
    // The fixture's teardown checks that no byte is left.
}

TEST_F(StandInResources, TexturesAndViews)
{
    struct Row
    {
        TextureFormat format;
        TextureDimension dimension;
        uint32_t width, height, depth, layers, mips;
        int status;
        // The size the library should receive. It stays empty for refused rows, where it is not
        // compared.
        WGPUExtent3D size;
    };
    // Block-compressed sizes round up to whole blocks: 30 becomes 32 with 4x4 blocks, 11 by 4
    // becomes 15 by 5 with 5x5, and 9 becomes 16 with 8x8. The third extent is the depth for a 3D
    // texture and the layer count for a 2D one, so the 2D row with depth 5 and 6 layers expects 6.
    const Row rows[] = {
        {TextureFormat::BC1RGBAUnorm, TextureDimension::D2, 30, 30, 1, 1, 1, kStatusOk, {32, 32, 1}},
        {TextureFormat::ASTC5x5Unorm, TextureDimension::D2, 11, 4, 1, 2, 1, kStatusOk, {15, 5, 2}},
        {TextureFormat::ASTC8x8UnormSrgb, TextureDimension::D2, 9, 9, 1, 1, 1, kStatusOk, {16, 16, 1}},
        {TextureFormat::RGBA8Unorm, TextureDimension::D3, 8, 8, 5, 1, 1, kStatusOk, {8, 8, 5}},
        {TextureFormat::RGBA8Unorm, TextureDimension::D2, 8, 8, 5, 6, 1, kStatusOk, {8, 8, 6}},
        {TextureFormat::RGBA16Unorm, TextureDimension::D2, 8, 8, 1, 1, 1, kStatusNotSupported, {}},
        {TextureFormat::RGBA16Snorm, TextureDimension::D2, 8, 8, 1, 1, 1, kStatusNotSupported, {}},
        // Made by the library only with an optional feature the device does not take.
        {TextureFormat::Depth32FloatStencil8, TextureDimension::D2, 8, 8, 1, 1, 1, kStatusNotSupported, {}},
        // Outside the stand-in's limits (8192, 256 layers), or empty: refused before the library.
        {TextureFormat::RGBA8Unorm, TextureDimension::D2, 8193, 8, 1, 1, 1, kStatusInvalidArgument, {}},
        {TextureFormat::RGBA8Unorm, TextureDimension::D2, 8, 8, 1, 257, 1, kStatusInvalidArgument, {}},
        {TextureFormat::RGBA8Unorm, TextureDimension::D2, 0, 8, 1, 1, 1, kStatusInvalidArgument, {}},
    };
    for (const Row& row : rows)
    {
        // Clears the format to Undefined, which the refused rows rely on to show that no
        // descriptor arrived.
        control->texture = WGPUTextureDescriptor{};
        TextureDesc desc;
        desc.format = row.format;
        desc.dimension = row.dimension;
        desc.width = row.width;
        desc.height = row.height;
        desc.depth = row.depth;
        desc.arrayLayers = row.layers;
        desc.mipLevels = row.mips;
        desc.usage = TextureUsage::Sampled;
        Texture* texture = reinterpret_cast<Texture*>(1);
        // A fatal check, because an unexpected status would leave the code below using or
        // destroying a pointer that may still be the dummy value.
        ASSERT_EQ(device->CreateTexture(desc, texture), row.status) << static_cast<uint32_t>(row.format);
        if (row.status != kStatusOk)
        {
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(control->texture.format, WGPUTextureFormat_Undefined) << "the library saw nothing";
            continue;
        }
        EXPECT_EQ(control->texture.size.width, row.size.width);
        EXPECT_EQ(control->texture.size.height, row.size.height);
        EXPECT_EQ(control->texture.size.depthOrArrayLayers, row.size.depthOrArrayLayers);
        EXPECT_EQ(control->texture.format, ToWgpuTextureFormat(row.format));
        device->DestroyTexture(texture);
    }

    // Usage: a mipmapped colour-renderable 2D texture can also be drawn into; a depth one is not.
    const struct
    {
        TextureFormat format;
        TextureUsage usage;
        uint32_t mips;
        // The first row gains RenderAttachment because it has 4 mips; the same format with 1 mip
        // does not. The BC1 row has 4 mips but cannot be rendered to, so it gains nothing. The
        // depth row's RenderAttachment comes from its DepthStencil usage, and InputAttachment
        // becomes a texture binding.
        WGPUTextureUsage libraryUsage;
    } usages[] = {
        {TextureFormat::RGBA8Unorm, TextureUsage::CopyDst | TextureUsage::Sampled, 4,
            WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment},
        {TextureFormat::RGBA8Unorm, TextureUsage::CopyDst, 1, WGPUTextureUsage_CopyDst},
        {TextureFormat::Depth32Float, TextureUsage::DepthStencil | TextureUsage::InputAttachment, 4,
            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding},
        {TextureFormat::R32Float, TextureUsage::Storage | TextureUsage::CopySrc, 1,
            WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc},
        {TextureFormat::BC1RGBAUnorm, TextureUsage::Sampled, 4, WGPUTextureUsage_TextureBinding},
    };
    for (const auto& row : usages)
    {
        TextureDesc desc;
        desc.format = row.format;
        desc.width = 16;
        desc.height = 16;
        desc.mipLevels = row.mips;
        desc.usage = row.usage;
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
        EXPECT_EQ(control->texture.usage, row.libraryUsage) << static_cast<uint32_t>(row.format);
        device->DestroyTexture(texture);
    }

    // Six layers allow a cube view, and a format with both depth and stencil lets the aspects be
    // told apart.
    TextureDesc desc;
    desc.format = TextureFormat::Depth24PlusStencil8;
    desc.width = 16;
    desc.height = 16;
    desc.arrayLayers = 6;
    desc.usage = TextureUsage::Sampled;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    // D1Array is refused before the library, so both recorded fields stay Undefined. The value 9
    // names no known dimension and falls back to a plain 2D view instead of failing.
    const struct
    {
        TextureViewDimension dimension;
        TextureAspect aspect;
        int status;
        WGPUTextureViewDimension libraryDimension;
        WGPUTextureAspect libraryAspect;
    } views[] = {
        {TextureViewDimension::D1Array, TextureAspect::All, kStatusNotSupported, WGPUTextureViewDimension_Undefined,
            WGPUTextureAspect_Undefined},
        {TextureViewDimension::Cube, TextureAspect::DepthOnly, kStatusOk, WGPUTextureViewDimension_Cube,
            WGPUTextureAspect_DepthOnly},
        {TextureViewDimension::D2Array, TextureAspect::StencilOnly, kStatusOk, WGPUTextureViewDimension_2DArray,
            WGPUTextureAspect_StencilOnly},
        {static_cast<TextureViewDimension>(9), TextureAspect::All, kStatusOk, WGPUTextureViewDimension_2D,
            WGPUTextureAspect_All},
    };
    for (const auto& row : views)
    {
        control->view = WGPUTextureViewDescriptor{};
        TextureViewDesc viewDesc;
        viewDesc.dimension = row.dimension;
        viewDesc.aspect = row.aspect;
        viewDesc.arrayLayerCount = 6;
        TextureView* view = reinterpret_cast<TextureView*>(1);
        EXPECT_EQ(device->CreateTextureView(texture, viewDesc, view), row.status);
        EXPECT_EQ(control->view.dimension, row.libraryDimension);
        EXPECT_EQ(control->view.aspect, row.libraryAspect);
        // The refused row must have replaced the dummy pointer with null, or this branch would
        // dereference address 1.
        if (view != nullptr)
        {
            EXPECT_EQ(view->texture, texture);
            EXPECT_EQ(control->view.arrayLayerCount, 6u);
            // Undefined in a view descriptor tells WebGPU to take the format from the texture.
            EXPECT_EQ(control->view.format, WGPUTextureFormat_Undefined) << "the texture's own format";
        }
        // Also runs for the refused row, so destroying a null view must be harmless.
        device->DestroyTextureView(view);
    }
    TextureView* none = reinterpret_cast<TextureView*>(1);
    // A null texture gives an error status and a null view.
    EXPECT_EQ(device->CreateTextureView(nullptr, TextureViewDesc{}, none), kStatusInvalidArgument);
    EXPECT_EQ(none, nullptr);
    device->DestroyTexture(texture);
}

TEST_F(StandInResources, SamplersTakeWhatTheLibraryHas)
{
    using F = FilterMode;
    using MF = MipmapFilterMode;
    using A = AddressMode;
    struct Row
    {
        F min, mag;
        MF mip;
        uint16_t anisotropy;
        A address;
        core::Optional<CompareFunction> compare;
        uint16_t libraryAnisotropy;
        WGPUAddressMode libraryAddress;
        WGPUCompareFunction libraryCompare;
    };
    // Anisotropy gets through only when the min, mag and mip filters are all linear, as WebGPU
    // demands: 16 drops to 1 with a nearest mip filter, and 8 drops to 1 with a nearest min
    // filter. Zero is raised to 1, the lowest legal value. ClampToBorder becomes ClampToEdge
    // because core WebGPU has no border mode. Unknown values fall back to Repeat and Always.
    const Row rows[] = {
        {F::Linear, F::Linear, MF::Nearest, 16, A::Repeat, {}, 1, WGPUAddressMode_Repeat, WGPUCompareFunction_Undefined},
        {F::Linear, F::Linear, MF::Linear, 16, A::MirrorRepeat, {}, 16, WGPUAddressMode_MirrorRepeat,
            WGPUCompareFunction_Undefined},
        {F::Linear, F::Linear, MF::Linear, 0, A::ClampToBorder, CompareFunction::Never, 1, WGPUAddressMode_ClampToEdge,
            WGPUCompareFunction_Never},
        {F::Nearest, F::Linear, MF::Linear, 8, A::ClampToEdge, CompareFunction::LessEqual, 1, WGPUAddressMode_ClampToEdge,
            WGPUCompareFunction_LessEqual},
        {F::Linear, F::Linear, MF::Linear, 4, static_cast<A>(7), CompareFunction::Always, 4, WGPUAddressMode_Repeat,
            WGPUCompareFunction_Always},
        {F::Linear, F::Linear, MF::Linear, 1, A::Repeat, static_cast<CompareFunction>(12), 1, WGPUAddressMode_Repeat,
            WGPUCompareFunction_Always},
    };
    for (const Row& row : rows)
    {
        SamplerDesc desc;
        desc.minFilter = row.min;
        desc.magFilter = row.mag;
        desc.mipmapFilter = row.mip;
        desc.maxAnisotropy = row.anisotropy;
        desc.addressModeU = desc.addressModeV = desc.addressModeW = row.address;
        // An empty compare must arrive as Undefined, which makes an ordinary sampler. Never is a
        // real comparison, so it must not be mistaken for an empty one.
        desc.compare = row.compare;
        desc.lodMinClamp = 1.0f;
        desc.lodMaxClamp = 5.0f;
        Sampler* sampler = nullptr;
        ASSERT_EQ(device->CreateSampler(desc, sampler), kStatusOk);
        const WGPUSamplerDescriptor& seen = control->sampler;
        EXPECT_EQ(seen.maxAnisotropy, row.libraryAnisotropy);
        EXPECT_EQ(seen.addressModeU, row.libraryAddress);
        EXPECT_EQ(seen.addressModeW, row.libraryAddress);
        EXPECT_EQ(seen.compare, row.libraryCompare);
        EXPECT_EQ(seen.minFilter, row.min == F::Nearest ? WGPUFilterMode_Nearest : WGPUFilterMode_Linear);
        EXPECT_EQ(seen.mipmapFilter, row.mip == MF::Nearest ? WGPUMipmapFilterMode_Nearest : WGPUMipmapFilterMode_Linear);
        EXPECT_EQ(seen.lodMinClamp, 1.0f);
        EXPECT_EQ(seen.lodMaxClamp, 5.0f);
        device->DestroySampler(sampler);
    }
}

TEST_F(StandInResources, ShaderModulesAreToldByTheirFirstWord)
{
    const uint8_t spirvStart[] = {0x03, 0x02, 0x23, 0x07, 'f', 'n', ' ', 'x'};
    const char wgsl[] = "@compute @workgroup_size(1) fn main() {}";
    struct Row
    {
        const void* code;
        uint64_t size;
        WGPUSType source;
    };
    // The size without the terminator is passed for the text, since the length is explicit. The
    // 3-byte row has the same first bytes as the first row but must count as WGSL, which shows
    // that the size is checked before a whole word is compared.
    const Row rows[] = {
        {spirvStart, sizeof spirvStart, WGPUSType_ShaderSourceSPIRV}, // WGSL text that begins with the magic word
        {wgsl, sizeof wgsl - 1, WGPUSType_ShaderSourceWGSL},
        {spirvStart, 3, WGPUSType_ShaderSourceWGSL}, // too short for a word
    };
    for (const Row& row : rows)
    {
        ShaderModule* module = nullptr;
        ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{row.code, row.size, {}}, module), kStatusOk);
        EXPECT_EQ(control->shaderSource, row.source) << row.size;
        device->DestroyShaderModule(module);
    }
}

TEST_F(StandInResources, QuerySetsAndTheEmptyPipelineCache)
{
    const struct
    {
        QueryType type;
        bool timestamps; // what the device offers
        int status;
        WGPUQueryType libraryType;
    } rows[] = {
        {QueryType::Occlusion, false, kStatusOk, WGPUQueryType_Occlusion},
        {QueryType::Timestamp, true, kStatusOk, WGPUQueryType_Timestamp},
        // Without the timestamp features the library would hand back a set that fails later.
        {QueryType::Timestamp, false, kStatusNotSupported, WGPUQueryType{}},
        {QueryType::PipelineStatistics, true, kStatusNotSupported, WGPUQueryType{}},
    };
    for (const auto& row : rows)
    {
        // The zero query type left here is what the refused rows expect to find afterwards.
        control->querySet = WGPUQuerySetDescriptor{};
        // Changes the device's feature flag in place. CreateQuerySet must read it at the time of
        // the call, since one device serves rows with and without timestamps.
        device->features.timestampQuery = row.timestamps;
        QuerySet* set = reinterpret_cast<QuerySet*>(1);
        EXPECT_EQ(device->CreateQuerySet(QuerySetDesc{row.type, 8, u8"q"}, set), row.status) << static_cast<int>(row.type);
        EXPECT_EQ(control->querySet.type, row.libraryType);
        if (row.status == kStatusOk)
        {
            EXPECT_EQ(control->querySet.count, 8u);
            // The label is given as UTF-8 and recorded as data plus length, so the string is built
            // from both rather than up to a terminator.
            EXPECT_EQ(std::string(control->querySet.label.data, control->querySet.label.length), "q");
            EXPECT_EQ(static_cast<WebGpuQuerySet*>(set)->Type(), row.type);
        }
        else
        {
            EXPECT_EQ(set, nullptr);
        }
        // Refused rows pass null here, so destroying a null query set must do nothing.
        device->DestroyQuerySet(set);
    }
    // Counts the calls that reached the library: the occlusion row and the timestamp row with the
    // feature on.
    EXPECT_EQ(control->querySets, 2);

    PipelineCache* cache = nullptr;
    ASSERT_EQ(device->CreatePipelineCache(PipelineCacheDesc{}, cache), kStatusOk);
    EXPECT_EQ(cache->GetDataSize(), 0u);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(cache->GetData(Span<uint8_t>(bytes, 4)), kStatusOk);
    // The bytes still add up to 1 + 2 + 3 + 4 = 10. An empty cache reports success and leaves the
    // caller's buffer as it was.
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2] + bytes[3], 10);
    device->DestroyPipelineCache(cache);
    // Destroying the cache also clears the caller's pointer.
    EXPECT_EQ(cache, nullptr);
}

// An instance made without SPIR-V: SPIR-V modules are refused, said once, and WGSL still goes.
TEST_F(StandInDevice, AnInstanceWithoutSpirVRefusesSpirVModulesWithOneLine)
{
    // The fixture's backend already has its instance, so it is destroyed before the control block
    // is reset and a new one is made.
    backend->Destroy();
    backend = nullptr;
    *control = StandInControl{};
    // One instance request is answered with null. CreateBackend still succeeds, but the instance
    // it ends up with has no SPIR-V support. This must follow the reset, which would clear it, and
    // come before CreateBackend.
    control->nullInstances = 1;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusOk);
    ASSERT_EQ(Create(), kStatusOk);
    const uint32_t words[] = {kSpirvMagic, 0x00010300u};
    const char wgsl[] = "fn main() {}";
    // Two refusals are needed to show that the message is logged once and not per module.
    for (int i = 0; i < 2; ++i)
    {
        ShaderModule* module = reinterpret_cast<ShaderModule*>(1);
        EXPECT_EQ(device->CreateShaderModule(ShaderModuleDesc{words, sizeof words, {}}, module), kStatusNotSupported);
        EXPECT_EQ(module, nullptr);
    }
    ShaderModule* module = nullptr;
    EXPECT_EQ(device->CreateShaderModule(ShaderModuleDesc{wgsl, sizeof wgsl - 1, {}}, module), kStatusOk);
    device->DestroyShaderModule(module);
    const std::string line = "[webgpu] this library takes no SPIR-V shader modules (instance without SPIR-V support); only "
                             "cooked WGSL shaders can be used";
    // Comparing the whole list proves two things: the second refusal added no line, and the WGSL
    // module logged no error.
    EXPECT_EQ(g_log.errors, std::vector<std::string>{line});
}

TEST(WebGpuTextureFormats, EachRhiFormatHasTheLibraryFormatOfItsName)
{
    EXPECT_EQ(ToWgpuTextureFormat(TextureFormat::R8Unorm), WGPUTextureFormat_R8Unorm);
    EXPECT_EQ(ToWgpuTextureFormat(TextureFormat::RGBA8Unorm), WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(ToWgpuTextureFormat(TextureFormat::BGRA8UnormSrgb), WGPUTextureFormat_BGRA8UnormSrgb);
    EXPECT_EQ(ToWgpuTextureFormat(TextureFormat::Depth24PlusStencil8), WGPUTextureFormat_Depth24PlusStencil8);
    EXPECT_EQ(ToWgpuTextureFormat(TextureFormat::ASTC8x8UnormSrgb), WGPUTextureFormat_ASTC8x8UnormSrgb);
    // The values 35 and 36 lie inside the enum's range but have no library format. The loop below
    // skips the same two, so both places must change together if either gains one.
    for (uint32_t value : {0u, 35u, 36u, 68u, 1000u})
        EXPECT_EQ(ToWgpuTextureFormat(static_cast<TextureFormat>(value)), WGPUTextureFormat_Undefined) << value;
    // Runs over the whole range, so a format added to the enum without a library mapping fails
    // here by number.
    for (uint32_t value = 1; value < kTextureFormatCount; ++value)
    {
        if (value == 35 || value == 36)
            continue;
        EXPECT_NE(ToWgpuTextureFormat(static_cast<TextureFormat>(value)), WGPUTextureFormat_Undefined) << value;
    }
}

// ---- On the machine's device ------------------------------------------------------------------

TEST_F(WebGpuOnTheMachine, AReadBackBufferMapsWhatTheQueueWroteAndMapsAgain)
{
    BufferDesc desc;
    // Usage stays at its default. Read-back memory gets CopyDst by itself, which is what permits
    // the queue write below.
    desc.size = 256;
    desc.memory = MemoryLocation::GpuToCpu;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
    std::vector<uint8_t> bytes(256);
    // Multiplying by the odd number 7 gives 256 different byte values; for example, index 37 gives
    // 262, stored as 6. A shifted, repeated or zeroed copy would therefore not match.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    const WebGpuApi& api = Own()->Api();
    // Writes straight through the library's function table, because the buffer is not writable by
    // the CPU through Map. No explicit wait follows, so Map itself has to return the finished
    // contents.
    api.wgpuQueueWriteBuffer(static_cast<WebGpuQueue*>(device->GetQueue(QueueType::Graphics, 0))->Handle(),
        static_cast<WebGpuBuffer*>(buffer)->Handle(), 0, bytes.data(), bytes.size());
    // The second round shows that Unmap leaves the buffer ready to be mapped again with its
    // contents intact.
    for (int round = 0; round < 2; ++round)
    {
        const void* mapped = buffer->Map();
        ASSERT_NE(mapped, nullptr) << round;
        EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0) << round;
        buffer->Unmap();
    }
    device->DestroyBuffer(buffer);

    // One byte past the library's limit is refused here, with our line and none of the library's.
    BufferDesc huge;
    huge.size = device->features.maxBufferSize + 1;
    huge.usage = BufferUsage::Storage;
    Buffer* refused = reinterpret_cast<Buffer*>(1);
    EXPECT_EQ(device->CreateBuffer(huge, refused), kStatusInvalidArgument);
    EXPECT_EQ(refused, nullptr);
    // Exactly one line means that the size was refused before the library could report an error of
    // its own.
    ASSERT_EQ(g_log.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves out the numbers, which depend on the device.
    EXPECT_EQ(g_log.errors[0].rfind("[webgpu] CreateBuffer: ", 0), 0u) << g_log.errors[0];
    // Removes the expected line so that it does not stay behind as an error of this test.
    g_log.errors.clear();
}

TEST_F(WebGpuOnTheMachine, EverySampledFormatMakesTexturesViewsAndSamplers)
{
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, sampler), kStatusOk);
    int made = 0;
    for (uint32_t value = 1; value < kTextureFormatCount; ++value)
    {
        const TextureFormat format = static_cast<TextureFormat>(value);
        // Formats the device cannot sample are passed over. What remains is a promise: if a format
        // is reported as sampled, creating its texture must succeed.
        if ((device->GetFormatSupport(format) & FormatSupport::Sampled) == FormatSupport::None)
            continue;
        // With 4 mips the 16-texel side shrinks to 8, 4 and 2. That also covers the extra render
        // usage which mipmapped colour formats receive, and which the real library checks against
        // the format.
        for (uint32_t mips : {1u, 4u})
        {
            TextureDesc desc;
            desc.format = format;
            desc.width = 16;
            desc.height = 16;
            desc.mipLevels = mips;
            desc.usage = TextureUsage::Sampled;
            Texture* texture = nullptr;
            ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk) << value << " mips " << mips;
            TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, view), kStatusOk) << value;
            device->DestroyTextureView(view);
            device->DestroyTexture(texture);
            ++made;
        }
    }
    // At least 40 formats, each made with two mip counts. Without this floor, a device that
    // reported no sampled formats would pass with nothing tested.
    EXPECT_GE(made, 2 * 40);
    device->DestroySampler(sampler);
}

// Timestamps only where the device offers them (this library: not at all), occlusion always.
TEST_F(WebGpuOnTheMachine, QuerySetsTheDeviceOffers)
{
    for (QueryType type : {QueryType::Occlusion, QueryType::Timestamp})
    {
        QuerySet* set = nullptr;
        // The conditional operator binds last, so this reads as (occlusion or timestamps offered)
        // ? Ok : NotSupported.
        const int expected = type == QueryType::Occlusion || device->features.timestampQuery ? kStatusOk : kStatusNotSupported;
        EXPECT_EQ(device->CreateQuerySet(QuerySetDesc{type, 16, {}}, set), expected) << static_cast<int>(type);
        device->DestroyQuerySet(set);
    }
}

TEST_F(WebGpuOnTheMachine, CubeAndArrayViewsAndTheTestShaders)
{
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = 8;
    desc.height = 8;
    // A cube view needs six layers and square faces, and the same texture can serve the array
    // view.
    desc.arrayLayers = 6;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    for (TextureViewDimension dimension : {TextureViewDimension::Cube, TextureViewDimension::D2Array})
    {
        TextureViewDesc viewDesc;
        viewDesc.dimension = dimension;
        viewDesc.arrayLayerCount = 6;
        TextureView* view = nullptr;
        EXPECT_EQ(device->CreateTextureView(texture, viewDesc, view), kStatusOk) << static_cast<uint32_t>(dimension);
        device->DestroyTextureView(view);
    }
    device->DestroyTexture(texture);

    // The sizes are taken while the names are still arrays. Once stored as pointers, sizeof would
    // give the size of a pointer instead of the length of the code in bytes.
    const std::pair<const uint32_t*, size_t> shaders[] = {{k_triangle_vert, sizeof k_triangle_vert},
        {k_triangle_frag, sizeof k_triangle_frag}, {k_solid_frag, sizeof k_solid_frag},
        {k_sampled_frag, sizeof k_sampled_frag}, {k_fill_comp, sizeof k_fill_comp}};
    for (const auto& shader : shaders)
    {
        ShaderModule* module = nullptr;
        EXPECT_EQ(device->CreateShaderModule(ShaderModuleDesc{shader.first, shader.second, {}}, module), kStatusOk);
        EXPECT_NE(module, nullptr);
        device->DestroyShaderModule(module);
    }
    // Lets the device finish its work before the test ends, so that a late error is reported
    // within this test.
    device->WaitIdle();
}

} // namespace
} // namespace foundation::rhi::webgpu
