// The numeric vocabulary against the values the interface fixes: each expected table below is
// written out independently of the X-macro lists, so a changed or dropped list row shows up here.
#include "Foundation/Rhi/Rhi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace foundation::rhi;

namespace {

// Compares enumerations with numbers written out by hand, so that a renumbered enumerator fails a
// test. Formats and resource states are first expanded from their X-macro lists into rows, then
// matched by position against the expected tables. The smaller enumerations skip that step and sit
// in one table of actual and expected values. Order matters for the lists: a row must stand at the
// position its expected entry has, even if its own number is right.
struct FormatRow
{
    const char* name;
    uint32_t value;
    uint32_t bytes;
    uint32_t blockWidth;
    uint32_t blockHeight;
    bool depth;
    bool stencil;
};

std::vector<FormatRow> FormatsFromList()
{
    std::vector<FormatRow> rows;
// Turns one list row into one FormatRow, with #name supplying the text for the name check. The
// number comes from the TextureFormat enumerator and not from the value column, which the
// expansion leaves unused, so the test sees what code using the enumeration sees.
#define RHI_X(name, value, bytes, bw, bh, depth, stencil) \
    rows.push_back({#name, static_cast<uint32_t>(TextureFormat::name), bytes, bw, bh, depth, stencil});
    RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    return rows;
}

TEST(RhiTextureFormatTest, ListMatchesTheFixedNumberingAndSizes)
{
    // {first value, texel or block bytes, block edge} per group of consecutive formats.
    struct Group
    {
        // Both ends are inclusive, and a group of a single format repeats its number, as in {40,
        // 40, 2, 1}.
        uint32_t first;
        uint32_t last;
        uint32_t bytes;
        // One edge length serves for width and height, since the expected blocks are square.
        // Formats that are not block compressed use 1.
        uint32_t block;
    };
    // The ranges follow one another without gap or overlap from 0 to 67, so a format is checked
    // against exactly one group. Format 62, ASTC5x5Unorm, falls in {62, 63, 16, 5}: 16 bytes for a
    // block of 5 by 5 texels. Undefined has a group of its own with 0 bytes.
    const Group groups[] = {
        {0, 0, 0, 1},    {1, 4, 1, 1},    {5, 11, 2, 1},   {12, 28, 4, 1},  {29, 36, 8, 1},  {37, 39, 16, 1},
        {40, 40, 2, 1},  {41, 43, 4, 1},  {44, 44, 8, 1},  {45, 45, 1, 1},  {46, 47, 8, 4},  {48, 51, 16, 4},
        {52, 53, 8, 4},  {54, 59, 16, 4}, {60, 61, 16, 4}, {62, 63, 16, 5}, {64, 65, 16, 6}, {66, 67, 16, 8},
    };
    // The position in this array is the expected number: Undefined is 0, R8Unorm is 1 and
    // ASTC8x8UnormSrgb is 67. A new format therefore needs its name here at the place of its
    // value, and a group above that covers it.
    const char* names[] = {
        "Undefined", "R8Unorm", "R8Snorm", "R8Uint", "R8Sint", "R16Uint", "R16Sint", "R16Float", "RG8Unorm",
        "RG8Snorm", "RG8Uint", "RG8Sint", "R32Uint", "R32Sint", "R32Float", "RG16Uint", "RG16Sint", "RG16Float",
        "RGBA8Unorm", "RGBA8UnormSrgb", "RGBA8Snorm", "RGBA8Uint", "RGBA8Sint", "BGRA8Unorm", "BGRA8UnormSrgb",
        "RGB10A2Unorm", "RGB10A2Uint", "RG11B10Ufloat", "RGB9E5Ufloat", "RG32Uint", "RG32Sint", "RG32Float",
        "RGBA16Uint", "RGBA16Sint", "RGBA16Float", "RGBA16Unorm", "RGBA16Snorm", "RGBA32Uint", "RGBA32Sint",
        "RGBA32Float", "Depth16Unorm", "Depth24Plus", "Depth24PlusStencil8", "Depth32Float", "Depth32FloatStencil8",
        "Stencil8", "BC1RGBAUnorm", "BC1RGBAUnormSrgb", "BC2RGBAUnorm", "BC2RGBAUnormSrgb", "BC3RGBAUnorm",
        "BC3RGBAUnormSrgb", "BC4RUnorm", "BC4RSnorm", "BC5RGUnorm", "BC5RGSnorm", "BC6HRGBUfloat", "BC6HRGBFloat",
        "BC7RGBAUnorm", "BC7RGBAUnormSrgb", "ASTC4x4Unorm", "ASTC4x4UnormSrgb", "ASTC5x5Unorm", "ASTC5x5UnormSrgb",
        "ASTC6x6Unorm", "ASTC6x6UnormSrgb", "ASTC8x8Unorm", "ASTC8x8UnormSrgb",
    };
    // Counts the names at compile time, so a name forgotten or entered twice in this table is not
    // mistaken for an error in the list.
    static_assert(sizeof(names) / sizeof(names[0]) == 68);

    std::vector<FormatRow> rows = FormatsFromList();
    // An ASSERT rather than an EXPECT, because the loop uses the row index on names as well and a
    // longer list would run past its end.
    ASSERT_EQ(rows.size(), 68u);
    EXPECT_EQ(kTextureFormatCount, 68u);
    for (uint32_t i = 0; i < rows.size(); ++i)
    {
        // Adds the expected format name to failures inside this iteration, which would otherwise
        // show bare numbers.
        SCOPED_TRACE(names[i]);
        const FormatRow& row = rows[i];
        // Ties the list order to the numbering. Two swapped list rows fail here even though both
        // enumerators keep their values.
        EXPECT_EQ(row.value, i);
        EXPECT_STREQ(row.name, names[i]);
        for (const Group& g : groups)
        {
            if (i < g.first || i > g.last)
                continue;
            EXPECT_EQ(row.bytes, g.bytes);
            EXPECT_EQ(row.blockWidth, g.block);
            EXPECT_EQ(row.blockHeight, g.block);
        }
        // Formats 40 to 44 carry depth. Stencil is present in 42 and 44, which combine both, and
        // in 45, which is stencil alone, so 45 must report no depth.
        EXPECT_EQ(row.depth, i >= 40 && i <= 44);
        EXPECT_EQ(row.stencil, i == 42 || i == 44 || i == 45);
    }
}

TEST(RhiResourceStateTest, ListMatchesTheFixedBits)
{
    struct Row
    {
        const char* name;
        uint32_t value;
    };
    std::vector<Row> rows;
// The same expansion for a list of two columns. Here too the number is read from the enumerator
// and the value column is dropped.
#define RHI_X(name, value) rows.push_back({#name, static_cast<uint32_t>(ResourceState::name)});
    RHI_RESOURCE_STATES(RHI_X)
#undef RHI_X
    const Row expected[] = {
        {"Undefined", 0},          {"VertexBuffer", 1},  {"IndexBuffer", 2},     {"ConstantBuffer", 4},
        {"ShaderRead", 8},         {"StorageWrite", 16}, {"RenderTarget", 32},   {"DepthWrite", 64},
        {"DepthRead", 128},        {"IndirectArgument", 256}, {"CopySource", 512}, {"CopyDest", 1024},
        {"Present", 2048},         {"General", 8192},    {"AccelStructRead", 16384}, {"AccelStructWrite", 32768},
    };
    // Stops the test on a length mismatch, before the loop indexes both tables together. Apart
    // from Undefined, the expected values are single bits, and 4096 between Present and General is
    // not among them.
    ASSERT_EQ(rows.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_STREQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].value, expected[i].value) << expected[i].name;
    }
    // States combine as bits: 512 for CopySource and 32 for RenderTarget give 544, which shows
    // that the operator merges them without losing either.
    EXPECT_EQ(static_cast<uint32_t>(ResourceState::CopySource | ResourceState::RenderTarget), 544u);
}

TEST(RhiEnumTest, SmallEnumerationsHaveTheirFixedValues)
{
    struct Row
    {
        // Holds the enumerator as written in the table, and is printed when its value does not
        // match.
        const char* what;
        uint32_t actual;
        uint32_t expected;
    };
// Writes the enumerator once and uses it twice, as text for the failure message and as the number
// to compare, so the two cannot drift apart. The cast brings scoped enumerations, status codes and
// plain constants to one type, which lets them share a table.
#define ROW(e, v) {#e, static_cast<uint32_t>(e), v}
    // Flag enumerations are expected to be powers of two, the others to count up from 0.
    // VertexFormat is sampled at eight places instead of listed in full. A format inserted between
    // Snorm8x4 at 7 and Float16x4 at 17 would still be noticed, as it moves the later ones up.
    const Row rows[] = {
        ROW(BufferUsage::CopySrc, 1), ROW(BufferUsage::CopyDst, 2), ROW(BufferUsage::Vertex, 4),
        ROW(BufferUsage::Index, 8), ROW(BufferUsage::Uniform, 16), ROW(BufferUsage::Storage, 32),
        ROW(BufferUsage::StorageRead, 64), ROW(BufferUsage::Indirect, 128), ROW(BufferUsage::AccelStructInput, 256),
        ROW(BufferUsage::ShaderBindingTable, 512), ROW(BufferUsage::AccelStructScratch, 1024),
        ROW(MemoryLocation::GpuOnly, 0), ROW(MemoryLocation::CpuToGpu, 1), ROW(MemoryLocation::GpuToCpu, 2),
        ROW(MemoryLocation::GpuPreferred, 3),
        ROW(TextureUsage::CopySrc, 1), ROW(TextureUsage::CopyDst, 2), ROW(TextureUsage::Sampled, 4),
        ROW(TextureUsage::Storage, 8), ROW(TextureUsage::RenderTarget, 16), ROW(TextureUsage::DepthStencil, 32),
        ROW(TextureUsage::InputAttachment, 64),
        ROW(TextureDimension::D1, 0), ROW(TextureDimension::D2, 1), ROW(TextureDimension::D3, 2),
        ROW(TextureViewDimension::D1, 0), ROW(TextureViewDimension::D1Array, 1), ROW(TextureViewDimension::D2, 2),
        ROW(TextureViewDimension::D2Array, 3), ROW(TextureViewDimension::Cube, 4),
        ROW(TextureViewDimension::CubeArray, 5), ROW(TextureViewDimension::D3, 6),
        ROW(TextureAspect::All, 0), ROW(TextureAspect::DepthOnly, 1), ROW(TextureAspect::StencilOnly, 2),
        ROW(FilterMode::Nearest, 0), ROW(FilterMode::Linear, 1), ROW(MipmapFilterMode::Linear, 1),
        ROW(AddressMode::Repeat, 0), ROW(AddressMode::MirrorRepeat, 1), ROW(AddressMode::ClampToEdge, 2),
        ROW(AddressMode::ClampToBorder, 3),
        ROW(CompareFunction::Never, 0), ROW(CompareFunction::Less, 1), ROW(CompareFunction::Equal, 2),
        ROW(CompareFunction::LessEqual, 3), ROW(CompareFunction::Greater, 4), ROW(CompareFunction::NotEqual, 5),
        ROW(CompareFunction::GreaterEqual, 6), ROW(CompareFunction::Always, 7),
        ROW(BorderColor::TransparentBlack, 0), ROW(BorderColor::OpaqueBlack, 1), ROW(BorderColor::OpaqueWhite, 2),
        ROW(ShaderStage::Vertex, 1), ROW(ShaderStage::Fragment, 2), ROW(ShaderStage::Compute, 4),
        ROW(ShaderStage::Mesh, 8), ROW(ShaderStage::Task, 16), ROW(ShaderStage::RayGen, 32),
        ROW(ShaderStage::ClosestHit, 64), ROW(ShaderStage::Miss, 128), ROW(ShaderStage::AnyHit, 256),
        ROW(ShaderStage::Intersection, 512), ROW(ShaderStage::Callable, 1024),
        ROW(BindingType::UniformBuffer, 0), ROW(BindingType::ReadOnlyStorageBuffer, 1),
        ROW(BindingType::StorageBuffer, 2), ROW(BindingType::SampledTexture, 3),
        ROW(BindingType::ReadOnlyStorageTexture, 4), ROW(BindingType::StorageTexture, 5),
        ROW(BindingType::Sampler, 6), ROW(BindingType::ComparisonSampler, 7), ROW(BindingType::BindlessTextures, 8),
        ROW(BindingType::BindlessSamplers, 9), ROW(BindingType::BindlessStorageBuffers, 10),
        ROW(BindingType::BindlessStorageTextures, 11), ROW(BindingType::AccelStruct, 12),
        ROW(TextureSampleType::Float, 0), ROW(TextureSampleType::UnfilterableFloat, 1),
        ROW(TextureSampleType::Depth, 2), ROW(TextureSampleType::Uint, 3), ROW(TextureSampleType::Sint, 4),
        ROW(QueueType::Graphics, 0), ROW(QueueType::Compute, 1), ROW(QueueType::Transfer, 2),
        ROW(QueryType::Timestamp, 0), ROW(QueryType::Occlusion, 1), ROW(QueryType::PipelineStatistics, 2),
        ROW(PresentMode::Immediate, 0), ROW(PresentMode::Mailbox, 1), ROW(PresentMode::Fifo, 2),
        ROW(PresentMode::FifoRelaxed, 3), ROW(IndexFormat::Uint16, 0), ROW(IndexFormat::Uint32, 1),
        ROW(FormatSupport::Sampled, 1), ROW(FormatSupport::Storage, 2), ROW(FormatSupport::RenderTarget, 4),
        ROW(FormatSupport::DepthStencil, 8), ROW(FormatSupport::UniformTexelBuffer, 16),
        ROW(FormatSupport::StorageTexelBuffer, 32), ROW(FormatSupport::VertexBuffer, 64),
        ROW(FormatSupport::Blendable, 128), ROW(FormatSupport::Filterable, 256),
        ROW(SurfacePlatform::Unknown, 0), ROW(SurfacePlatform::Win32, 1), ROW(SurfacePlatform::X11, 2),
        ROW(SurfacePlatform::Wayland, 3), ROW(SurfacePlatform::Cocoa, 4),
        ROW(AdapterType::DiscreteGpu, 0), ROW(AdapterType::IntegratedGpu, 1), ROW(AdapterType::Cpu, 2),
        ROW(AdapterType::Unknown, 3), ROW(ShaderFormat::SpirV, 0), ROW(ShaderFormat::Dxil, 1),
        ROW(ShaderFormat::Wgsl, 2), ROW(GraphicsApi::Vulkan, 0), ROW(GraphicsApi::D3D12, 1),
        ROW(GraphicsApi::Null, 2), ROW(GraphicsApi::WebGpu, 3),
        // Pipeline and pass enumerations.
        ROW(PrimitiveTopology::PointList, 0), ROW(PrimitiveTopology::LineList, 1),
        ROW(PrimitiveTopology::LineStrip, 2), ROW(PrimitiveTopology::TriangleList, 3),
        ROW(PrimitiveTopology::TriangleStrip, 4), ROW(FrontFace::Ccw, 0), ROW(FrontFace::Cw, 1),
        ROW(CullMode::None, 0), ROW(CullMode::Front, 1), ROW(CullMode::Back, 2), ROW(FillMode::Solid, 0),
        ROW(FillMode::Wireframe, 1), ROW(BlendFactor::Zero, 0), ROW(BlendFactor::One, 1), ROW(BlendFactor::Src, 2),
        ROW(BlendFactor::OneMinusSrc, 3), ROW(BlendFactor::SrcAlpha, 4), ROW(BlendFactor::OneMinusSrcAlpha, 5),
        ROW(BlendFactor::Dst, 6), ROW(BlendFactor::OneMinusDst, 7), ROW(BlendFactor::DstAlpha, 8),
        ROW(BlendFactor::OneMinusDstAlpha, 9), ROW(BlendFactor::SrcAlphaSaturated, 10),
        ROW(BlendFactor::Constant, 11), ROW(BlendFactor::OneMinusConstant, 12), ROW(BlendOperation::Add, 0),
        ROW(BlendOperation::Subtract, 1), ROW(BlendOperation::ReverseSubtract, 2), ROW(BlendOperation::Min, 3),
        ROW(BlendOperation::Max, 4), ROW(StencilOperation::Keep, 0), ROW(StencilOperation::Zero, 1),
        ROW(StencilOperation::Replace, 2), ROW(StencilOperation::IncrementClamp, 3),
        ROW(StencilOperation::DecrementClamp, 4), ROW(StencilOperation::Invert, 5),
        ROW(StencilOperation::IncrementWrap, 6), ROW(StencilOperation::DecrementWrap, 7),
        ROW(ColorWriteMask::Red, 1), ROW(ColorWriteMask::Green, 2), ROW(ColorWriteMask::Blue, 4),
        ROW(ColorWriteMask::Alpha, 8), ROW(ColorWriteMask::All, 15), ROW(VertexFormat::Uint8x2, 0),
        ROW(VertexFormat::Snorm8x4, 7), ROW(VertexFormat::Float16x4, 17), ROW(VertexFormat::Float32, 18),
        ROW(VertexFormat::Float32x4, 21), ROW(VertexFormat::Uint32, 22), ROW(VertexFormat::Sint32, 26),
        ROW(VertexFormat::Sint32x4, 29), ROW(VertexStepMode::Vertex, 0), ROW(VertexStepMode::Instance, 1),
        ROW(LoadOp::Load, 0), ROW(LoadOp::Clear, 1), ROW(LoadOp::DontCare, 2), ROW(StoreOp::Store, 0),
        ROW(StoreOp::Discard, 1),
        // Statuses share core::ErrorCode's numbering.
        ROW(kStatusOk, 0), ROW(kStatusBackendFailure, 1), ROW(kStatusInvalidArgument, 2),
        ROW(kStatusOutOfMemory, 4), ROW(kStatusLibraryNotFound, 5), ROW(kStatusNotSupported, 6),
        ROW(MaxColorAttachments, 8),
    };
#undef ROW
    // EXPECT lets the loop go on after a mismatch, so one run reports all the wrong values, with
    // the enumerator's text beside the two numbers.
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.what;
    // The table fixes All at 15, and this ties it to its parts: 1, 2, 4 and 8 combined give 15. A
    // channel moved to another bit would break the equality.
    EXPECT_EQ(ColorWriteMask::Red | ColorWriteMask::Green | ColorWriteMask::Blue | ColorWriteMask::Alpha,
              ColorWriteMask::All);
}

} // namespace
