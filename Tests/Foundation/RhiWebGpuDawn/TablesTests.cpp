// The shim's translation tables against the numbers of both header generations, and its book of
// submissions. No library is needed.
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "Foundation/RhiWebGpuDawn/Tables.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace foundation::rhi::webgpu_dawn {
namespace {

// One texture format under three numberings. Only the engine and library numbers are fed to the
// translation functions, in both directions: R16Uint goes from 0x07 to 0x05 and must come back as
// 0x07.
struct FormatRow
{
    // Used only to label the failure trace; no expectation compares it.
    uint32_t rhi;     // the RHI's TextureFormat
    uint32_t engine;  // the engine's WebGPU number for it
    // Zero means there is no such format, and both functions must map zero to zero for rows 35 and
    // 36 to pass.
    uint32_t library; // the library's number for the same format
};

// RGBA16Unorm and RGBA16Snorm have no WebGPU format in the engine's mapping.
constexpr FormatRow kFormats[] = {
    {1, 0x01, 0x01}, // R8Unorm
    {2, 0x02, 0x02}, // R8Snorm
    {3, 0x03, 0x03}, // R8Uint
    {4, 0x04, 0x04}, // R8Sint
    {5, 0x07, 0x05}, // R16Uint
    {6, 0x08, 0x06}, // R16Sint
    {7, 0x09, 0x07}, // R16Float
    {8, 0x0A, 0x08}, // RG8Unorm
    {9, 0x0B, 0x09}, // RG8Snorm
    {10, 0x0C, 0x0A}, // RG8Uint
    {11, 0x0D, 0x0B}, // RG8Sint
    {12, 0x0F, 0x0D}, // R32Uint
    {13, 0x10, 0x0E}, // R32Sint
    {14, 0x0E, 0x0C}, // R32Float
    {15, 0x13, 0x0F}, // RG16Uint
    {16, 0x14, 0x10}, // RG16Sint
    {17, 0x15, 0x11}, // RG16Float
    {18, 0x16, 0x12}, // RGBA8Unorm
    {19, 0x17, 0x13}, // RGBA8UnormSrgb
    {20, 0x18, 0x14}, // RGBA8Snorm
    {21, 0x19, 0x15}, // RGBA8Uint
    {22, 0x1A, 0x16}, // RGBA8Sint
    {23, 0x1B, 0x17}, // BGRA8Unorm
    {24, 0x1C, 0x18}, // BGRA8UnormSrgb
    {25, 0x1E, 0x1A}, // RGB10A2Unorm
    {26, 0x1D, 0x19}, // RGB10A2Uint
    {27, 0x1F, 0x1B}, // RG11B10Ufloat
    {28, 0x20, 0x1C}, // RGB9E5Ufloat
    {29, 0x22, 0x1E}, // RG32Uint
    {30, 0x23, 0x1F}, // RG32Sint
    {31, 0x21, 0x1D}, // RG32Float
    {32, 0x26, 0x20}, // RGBA16Uint
    {33, 0x27, 0x21}, // RGBA16Sint
    {34, 0x28, 0x22}, // RGBA16Float
    {35, 0x00, 0x00}, // RGBA16Unorm: none in this generation's mapping
    {36, 0x00, 0x00}, // RGBA16Snorm: none in this generation's mapping
    {37, 0x2A, 0x24}, // RGBA32Uint
    {38, 0x2B, 0x25}, // RGBA32Sint
    {39, 0x29, 0x23}, // RGBA32Float
    {40, 0x2D, 0x27}, // Depth16Unorm
    {41, 0x2E, 0x28}, // Depth24Plus
    {42, 0x2F, 0x29}, // Depth24PlusStencil8
    {43, 0x30, 0x2A}, // Depth32Float
    {44, 0x31, 0x2B}, // Depth32FloatStencil8
    {45, 0x2C, 0x26}, // Stencil8
    {46, 0x32, 0x2C}, // BC1RGBAUnorm
    {47, 0x33, 0x2D}, // BC1RGBAUnormSrgb
    {48, 0x34, 0x2E}, // BC2RGBAUnorm
    {49, 0x35, 0x2F}, // BC2RGBAUnormSrgb
    {50, 0x36, 0x30}, // BC3RGBAUnorm
    {51, 0x37, 0x31}, // BC3RGBAUnormSrgb
    {52, 0x38, 0x32}, // BC4RUnorm
    {53, 0x39, 0x33}, // BC4RSnorm
    {54, 0x3A, 0x34}, // BC5RGUnorm
    {55, 0x3B, 0x35}, // BC5RGSnorm
    {56, 0x3C, 0x36}, // BC6HRGBUfloat
    {57, 0x3D, 0x37}, // BC6HRGBFloat
    {58, 0x3E, 0x38}, // BC7RGBAUnorm
    {59, 0x3F, 0x39}, // BC7RGBAUnormSrgb
    {60, 0x4A, 0x44}, // ASTC4x4Unorm
    {61, 0x4B, 0x45}, // ASTC4x4UnormSrgb
    {62, 0x4E, 0x48}, // ASTC5x5Unorm
    {63, 0x4F, 0x49}, // ASTC5x5UnormSrgb
    {64, 0x52, 0x4C}, // ASTC6x6Unorm
    {65, 0x53, 0x4D}, // ASTC6x6UnormSrgb
    {66, 0x58, 0x52}, // ASTC8x8Unorm
    {67, 0x59, 0x53}, // ASTC8x8UnormSrgb
};

// A labelled pair of numbers, shared by two tables that are checked differently: the feature rows
// go through the translation functions, while the rows of passed values are compared with each
// other directly.
struct ValueRow
{
    const char* what;
    uint32_t engine;
    uint32_t library; // 0: no counterpart, left out
};

// Features, from the engine's numbering to the library's older one.
constexpr ValueRow kFeatures[] = {
    {"CoreFeaturesAndLimits", 0x01, 0x12}, {"DepthClipControl", 0x02, 0x01}, {"Depth32FloatStencil8", 0x03, 0x02},
    {"TextureCompressionBC", 0x04, 0x04}, {"TextureCompressionBCSliced3D", 0x05, 0x05},
    {"TextureCompressionETC2", 0x06, 0x06}, {"TextureCompressionASTC", 0x07, 0x07},
    {"TextureCompressionASTCSliced3D", 0x08, 0x08}, {"TimestampQuery", 0x09, 0x03},
    {"IndirectFirstInstance", 0x0A, 0x09}, {"ShaderF16", 0x0B, 0x0A}, {"RG11B10UfloatRenderable", 0x0C, 0x0B},
    {"BGRA8UnormStorage", 0x0D, 0x0C}, {"Float32Filterable", 0x0E, 0x0D}, {"Float32Blendable", 0x0F, 0x0E},
    {"ClipDistances", 0x10, 0x0F}, {"DualSourceBlending", 0x11, 0x10}, {"Subgroups", 0x12, 0x11},
    {"TextureFormatsTier1", 0x13, 0}, {"PushConstants", 0x30001, 0},
    {"TimestampQueryInsideEncoders", 0x30024, 0x50003},
};

// Values passed through unchanged: the engine's constant and the library's number must agree.
constexpr ValueRow kSameValues[] = {
    {"vertex Uint8x2", WGPUVertexFormat_Uint8x2, 0x02}, {"vertex Uint8x4", WGPUVertexFormat_Uint8x4, 0x03},
    {"vertex Sint8x2", WGPUVertexFormat_Sint8x2, 0x05}, {"vertex Sint8x4", WGPUVertexFormat_Sint8x4, 0x06},
    {"vertex Unorm8x2", WGPUVertexFormat_Unorm8x2, 0x08}, {"vertex Unorm8x4", WGPUVertexFormat_Unorm8x4, 0x09},
    {"vertex Snorm8x2", WGPUVertexFormat_Snorm8x2, 0x0B}, {"vertex Snorm8x4", WGPUVertexFormat_Snorm8x4, 0x0C},
    {"vertex Uint16x2", WGPUVertexFormat_Uint16x2, 0x0E}, {"vertex Uint16x4", WGPUVertexFormat_Uint16x4, 0x0F},
    {"vertex Sint16x2", WGPUVertexFormat_Sint16x2, 0x11}, {"vertex Sint16x4", WGPUVertexFormat_Sint16x4, 0x12},
    {"vertex Unorm16x2", WGPUVertexFormat_Unorm16x2, 0x14}, {"vertex Unorm16x4", WGPUVertexFormat_Unorm16x4, 0x15},
    {"vertex Snorm16x2", WGPUVertexFormat_Snorm16x2, 0x17}, {"vertex Snorm16x4", WGPUVertexFormat_Snorm16x4, 0x18},
    {"vertex Float16x2", WGPUVertexFormat_Float16x2, 0x1A}, {"vertex Float16x4", WGPUVertexFormat_Float16x4, 0x1B},
    {"vertex Float32", WGPUVertexFormat_Float32, 0x1C}, {"vertex Float32x2", WGPUVertexFormat_Float32x2, 0x1D},
    {"vertex Float32x3", WGPUVertexFormat_Float32x3, 0x1E}, {"vertex Float32x4", WGPUVertexFormat_Float32x4, 0x1F},
    {"vertex Uint32", WGPUVertexFormat_Uint32, 0x20}, {"vertex Uint32x2", WGPUVertexFormat_Uint32x2, 0x21},
    {"vertex Uint32x3", WGPUVertexFormat_Uint32x3, 0x22}, {"vertex Uint32x4", WGPUVertexFormat_Uint32x4, 0x23},
    {"vertex Sint32", WGPUVertexFormat_Sint32, 0x24}, {"vertex Sint32x2", WGPUVertexFormat_Sint32x2, 0x25},
    {"vertex Sint32x3", WGPUVertexFormat_Sint32x3, 0x26}, {"vertex Sint32x4", WGPUVertexFormat_Sint32x4, 0x27},
    {"status Success", WGPUStatus_Success, 1}, {"request adapter Success", WGPURequestAdapterStatus_Success, 1},
    {"request device Success", WGPURequestDeviceStatus_Success, 1}, {"map Success", WGPUMapAsyncStatus_Success, 1},
    {"work done Success", WGPUQueueWorkDoneStatus_Success, 1},
    {"surface texture SuccessOptimal", WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, 1},
    {"surface texture SuccessSuboptimal", WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, 2},
    {"device lost Destroyed", WGPUDeviceLostReason_Destroyed, 2},
    {"callback mode AllowProcessEvents", WGPUCallbackMode_AllowProcessEvents, 2},
    {"present Fifo", WGPUPresentMode_Fifo, 1}, {"present FifoRelaxed", WGPUPresentMode_FifoRelaxed, 2},
    {"present Immediate", WGPUPresentMode_Immediate, 3}, {"present Mailbox", WGPUPresentMode_Mailbox, 4},
    {"sType ShaderSourceSPIRV", WGPUSType_ShaderSourceSPIRV, 1}, {"sType ShaderSourceWGSL", WGPUSType_ShaderSourceWGSL, 2},
    {"sType SurfaceSourceMetalLayer", WGPUSType_SurfaceSourceMetalLayer, 4},
    {"sType SurfaceSourceWindowsHWND", WGPUSType_SurfaceSourceWindowsHWND, 5},
    {"sType SurfaceSourceXlibWindow", WGPUSType_SurfaceSourceXlibWindow, 6},
    {"sType SurfaceSourceWaylandSurface", WGPUSType_SurfaceSourceWaylandSurface, 7},
    {"sType SurfaceSourceXCBWindow", WGPUSType_SurfaceSourceXCBWindow, 9},
    {"backend D3D12", WGPUBackendType_D3D12, 4}, {"backend Metal", WGPUBackendType_Metal, 5},
    {"backend Vulkan", WGPUBackendType_Vulkan, 6}, {"backend OpenGL", WGPUBackendType_OpenGL, 7},
    {"backend OpenGLES", WGPUBackendType_OpenGLES, 8}, {"adapter DiscreteGPU", WGPUAdapterType_DiscreteGPU, 1},
    {"adapter IntegratedGPU", WGPUAdapterType_IntegratedGPU, 2}, {"adapter CPU", WGPUAdapterType_CPU, 3},
};

// Runs each format there and back, probes numbers outside the tables, then does the same for
// features that have a counterpart. The values that get no translation are compared last, before
// the log levels.
TEST(TranslationTable, FormatsFeaturesAndPassedValuesRoundTrip)
{
    for (const FormatRow& row : kFormats)
    {
        // Names the row for both expectations below, since their own messages show only the
        // translated numbers.
        SCOPED_TRACE(::testing::Message() << "RHI format " << row.rhi);
        // The gap between the numberings grows in steps, so no single offset can replace the
        // table: 0x04 stays 0x04, 0x07 becomes 0x05 (2 less), 0x13 becomes 0x0F (4 less) and 0x26
        // becomes 0x20 (6 less).
        EXPECT_EQ(FormatToLibrary(row.engine), row.library);
        // Holds only if the two functions are exact inverses over these rows. Two engine formats
        // sharing one library number would fail here, even if the forward check above had been
        // adjusted to match.
        EXPECT_EQ(FormatFromLibrary(FormatToLibrary(row.engine)), row.engine);
    }
    // What running the library showed: its RGBA8Unorm renders as 0x12, its surface reports 0x18
    // and 0x17, the sRGB and plain BGRA8.
    EXPECT_EQ(FormatFromLibrary(0x12), uint32_t{WGPUTextureFormat_RGBA8Unorm});
    // These two are easily swapped: 0x17 is BGRA8Unorm in the library but RGBA8UnormSrgb in the
    // engine, so an untranslated surface format would pass for a different, valid one.
    EXPECT_EQ(FormatFromLibrary(0x18), uint32_t{WGPUTextureFormat_BGRA8UnormSrgb});
    EXPECT_EQ(FormatFromLibrary(0x17), uint32_t{WGPUTextureFormat_BGRA8Unorm});
    // An unknown number must become 0. Carrying on with the last offset of 6 would give 0x60
    // instead, a number nobody vouched for.
    EXPECT_EQ(FormatToLibrary(0x66), 0u) << "past the last format";
    EXPECT_EQ(FormatFromLibrary(0x50006), 0u) << "a library-only multi-planar format";

    for (const ValueRow& row : kFeatures)
    {
        SCOPED_TRACE(row.what);
        // The order differs between the numberings, not just the offset. CoreFeaturesAndLimits
        // goes from 0x01 to 0x12, while the library's 0x01 is DepthClipControl, so a raw number
        // would ask for another feature.
        EXPECT_EQ(FeatureToLibrary(row.engine), row.library);
        // TextureFormatsTier1 and PushConstants both map to 0, so 0 has no single engine feature
        // to go back to and the return trip is skipped.
        if (row.library != 0)
        {
            EXPECT_EQ(FeatureFromLibrary(row.library), row.engine);
        }
    }
    EXPECT_EQ(FeatureFromLibrary(0x50000), 0u) << "the library's own features are dropped";

    // No function of the shim is called here. The left side comes from the engine's header and the
    // right side is the library's number written out, so a failure means that this value can no
    // longer be handed over as it is and needs a translation.
    for (const ValueRow& row : kSameValues)
        EXPECT_EQ(row.engine, row.library) << row.what;

    // The library's numbers rise with severity across these four levels, from 1 for debug to 4 for
    // error.
    EXPECT_EQ(LogLevelFromLibrary(4), uint32_t{WGPULogLevel_Error});
    EXPECT_EQ(LogLevelFromLibrary(3), uint32_t{WGPULogLevel_Warn});
    EXPECT_EQ(LogLevelFromLibrary(2), uint32_t{WGPULogLevel_Info});
    EXPECT_EQ(LogLevelFromLibrary(1), uint32_t{WGPULogLevel_Debug});
}

// Walks one book through its whole life. Adding a future returns an index, asking for an index
// returns its future while it is pending, and completing an index removes it.
TEST(SubmissionBook, IndicesCountFromOneAndFinishedOnesAreForgotten)
{
    SubmissionBook book;
    EXPECT_TRUE(book.Empty());
    // Zero plays two parts: as an argument it asks for the newest pending submission, as a result
    // it says that nothing is pending. Indices therefore start at one.
    EXPECT_EQ(book.PendingFuture(0), 0u);
    EXPECT_EQ(book.Add(100), 1u);
    EXPECT_EQ(book.Add(200), 2u);
    EXPECT_EQ(book.Add(300), 3u);
    EXPECT_EQ(book.PendingFuture(0), 300u) << "no index: the newest submission";
    EXPECT_EQ(book.PendingFuture(2), 200u);
    // Submissions may finish out of order: 2 goes while 1 and 3 are still pending.
    book.Complete(2);
    // A finished index gives the same 0 as an empty book, so a caller has nothing left to wait
    // for.
    EXPECT_EQ(book.PendingFuture(2), 0u);
    book.Complete(7); // unknown: ignored
    // Three were added and one was completed; the unknown index 7 must not lower the count.
    EXPECT_EQ(book.PendingCount(), 2u);
    book.Complete(3);
    // With 2 and 3 finished, the newest submission still pending is the first one, with future
    // 100. The answer follows what is pending, not what was added last.
    EXPECT_EQ(book.PendingFuture(0), 100u);
    book.Complete(1);
    EXPECT_TRUE(book.Empty());
    // Restarting at 1 in the emptied book would let an index kept from an earlier submission match
    // a new one.
    EXPECT_EQ(book.Add(400), 4u) << "indices keep growing";
}

} // namespace
} // namespace foundation::rhi::webgpu_dawn
