/*
 * Turns up to three DebugDraw buffers into render graph passes: one for world-space lines and
 * triangles, one for text and rectangles in pixels. DeclareGeometry and DeclareScreen each flatten
 * the buffers into one vertex list, copy it into a vertex buffer slot taken for that declaration,
 * fetch a cached pipeline and add a pass that holds copies of what it needs. Initialize has to run
 * first, as it makes the layouts, sampler and font atlas; BeginFrame then restarts the slot
 * counters each frame. Buffers and pipelines replaced between frames go through a retire queue,
 * while Shutdown releases everything.
 */
#include "Foundation/Render/DebugDrawPass.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// One byte per glyph row, top to bottom, most significant bit leftmost; each glyph keeps to the
// top-left 7 x 7 texels of its cell so that neighbours stay one texel apart.
constexpr uint8_t kFontData[debug::kFontGlyphCount * 8] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // space
    0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x20, 0x00,  // !
    0x50, 0x50, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00,  // "
    0x50, 0x50, 0xF8, 0x50, 0xF8, 0x50, 0x50, 0x00,  // #
    0x20, 0x78, 0xA0, 0x70, 0x28, 0xF0, 0x20, 0x00,  // $
    0xC0, 0xC8, 0x10, 0x20, 0x40, 0x98, 0x18, 0x00,  // %
    0x60, 0x90, 0xA0, 0x40, 0xA8, 0x90, 0x68, 0x00,  // &
    0x60, 0x20, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,  // '
    0x10, 0x20, 0x40, 0x40, 0x40, 0x20, 0x10, 0x00,  // (
    0x40, 0x20, 0x10, 0x10, 0x10, 0x20, 0x40, 0x00,  // )
    0x00, 0x20, 0xA8, 0x70, 0xA8, 0x20, 0x00, 0x00,  // *
    0x00, 0x20, 0x20, 0xF8, 0x20, 0x20, 0x00, 0x00,  // +
    0x00, 0x00, 0x00, 0x00, 0x60, 0x20, 0x40, 0x00,  // ,
    0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,  // -
    0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x60, 0x00,  // .
    0x00, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x00,  // /
    0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70, 0x00,  // 0
    0x20, 0x60, 0x20, 0x20, 0x20, 0x20, 0x70, 0x00,  // 1
    0x70, 0x88, 0x08, 0x10, 0x20, 0x40, 0xF8, 0x00,  // 2
    0xF8, 0x10, 0x20, 0x10, 0x08, 0x88, 0x70, 0x00,  // 3
    0x10, 0x30, 0x50, 0x90, 0xF8, 0x10, 0x10, 0x00,  // 4
    0xF8, 0x80, 0xF0, 0x08, 0x08, 0x88, 0x70, 0x00,  // 5
    0x30, 0x40, 0x80, 0xF0, 0x88, 0x88, 0x70, 0x00,  // 6
    0xF8, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40, 0x00,  // 7
    0x70, 0x88, 0x88, 0x70, 0x88, 0x88, 0x70, 0x00,  // 8
    0x70, 0x88, 0x88, 0x78, 0x08, 0x10, 0x60, 0x00,  // 9
    0x00, 0x60, 0x60, 0x00, 0x60, 0x60, 0x00, 0x00,  // :
    0x00, 0x60, 0x60, 0x00, 0x60, 0x20, 0x40, 0x00,  // ;
    0x10, 0x20, 0x40, 0x80, 0x40, 0x20, 0x10, 0x00,  // <
    0x00, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00,  // =
    0x40, 0x20, 0x10, 0x08, 0x10, 0x20, 0x40, 0x00,  // >
    0x70, 0x88, 0x08, 0x10, 0x20, 0x00, 0x20, 0x00,  // ?
    0x70, 0x88, 0x08, 0x68, 0xA8, 0xA8, 0x70, 0x00,  // @
    0x70, 0x88, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x00,  // A
    0xF0, 0x88, 0x88, 0xF0, 0x88, 0x88, 0xF0, 0x00,  // B
    0x70, 0x88, 0x80, 0x80, 0x80, 0x88, 0x70, 0x00,  // C
    0xE0, 0x90, 0x88, 0x88, 0x88, 0x90, 0xE0, 0x00,  // D
    0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0xF8, 0x00,  // E
    0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0x80, 0x00,  // F
    0x70, 0x88, 0x80, 0xB8, 0x88, 0x88, 0x78, 0x00,  // G
    0x88, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88, 0x00,  // H
    0x70, 0x20, 0x20, 0x20, 0x20, 0x20, 0x70, 0x00,  // I
    0x38, 0x10, 0x10, 0x10, 0x10, 0x90, 0x60, 0x00,  // J
    0x88, 0x90, 0xA0, 0xC0, 0xA0, 0x90, 0x88, 0x00,  // K
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF8, 0x00,  // L
    0x88, 0xD8, 0xA8, 0xA8, 0x88, 0x88, 0x88, 0x00,  // M
    0x88, 0x88, 0xC8, 0xA8, 0x98, 0x88, 0x88, 0x00,  // N
    0x70, 0x88, 0x88, 0x88, 0x88, 0x88, 0x70, 0x00,  // O
    0xF0, 0x88, 0x88, 0xF0, 0x80, 0x80, 0x80, 0x00,  // P
    0x70, 0x88, 0x88, 0x88, 0xA8, 0x90, 0x68, 0x00,  // Q
    0xF0, 0x88, 0x88, 0xF0, 0xA0, 0x90, 0x88, 0x00,  // R
    0x78, 0x80, 0x80, 0x70, 0x08, 0x08, 0xF0, 0x00,  // S
    0xF8, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00,  // T
    0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x70, 0x00,  // U
    0x88, 0x88, 0x88, 0x88, 0x88, 0x50, 0x20, 0x00,  // V
    0x88, 0x88, 0x88, 0xA8, 0xA8, 0xA8, 0x50, 0x00,  // W
    0x88, 0x88, 0x50, 0x20, 0x50, 0x88, 0x88, 0x00,  // X
    0x88, 0x88, 0x88, 0x50, 0x20, 0x20, 0x20, 0x00,  // Y
    0xF8, 0x08, 0x10, 0x20, 0x40, 0x80, 0xF8, 0x00,  // Z
    0x70, 0x40, 0x40, 0x40, 0x40, 0x40, 0x70, 0x00,  // [
    0x00, 0x80, 0x40, 0x20, 0x10, 0x08, 0x00, 0x00,  // backslash
    0x70, 0x10, 0x10, 0x10, 0x10, 0x10, 0x70, 0x00,  // ]
    0x20, 0x50, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00,  // ^
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00,  // _
    0x40, 0x20, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,  // `
    0x00, 0x00, 0x70, 0x08, 0x78, 0x88, 0x78, 0x00,  // a
    0x80, 0x80, 0xB0, 0xC8, 0x88, 0x88, 0xF0, 0x00,  // b
    0x00, 0x00, 0x70, 0x80, 0x80, 0x88, 0x70, 0x00,  // c
    0x08, 0x08, 0x68, 0x98, 0x88, 0x88, 0x78, 0x00,  // d
    0x00, 0x00, 0x70, 0x88, 0xF8, 0x80, 0x70, 0x00,  // e
    0x30, 0x48, 0x40, 0xE0, 0x40, 0x40, 0x40, 0x00,  // f
    0x00, 0x78, 0x88, 0x88, 0x78, 0x08, 0x70, 0x00,  // g
    0x80, 0x80, 0xB0, 0xC8, 0x88, 0x88, 0x88, 0x00,  // h
    0x20, 0x00, 0x60, 0x20, 0x20, 0x20, 0x70, 0x00,  // i
    0x10, 0x00, 0x30, 0x10, 0x10, 0x90, 0x60, 0x00,  // j
    0x80, 0x80, 0x90, 0xA0, 0xC0, 0xA0, 0x90, 0x00,  // k
    0x60, 0x20, 0x20, 0x20, 0x20, 0x20, 0x70, 0x00,  // l
    0x00, 0x00, 0xD0, 0xA8, 0xA8, 0x88, 0x88, 0x00,  // m
    0x00, 0x00, 0xB0, 0xC8, 0x88, 0x88, 0x88, 0x00,  // n
    0x00, 0x00, 0x70, 0x88, 0x88, 0x88, 0x70, 0x00,  // o
    0x00, 0x00, 0xF0, 0x88, 0xF0, 0x80, 0x80, 0x00,  // p
    0x00, 0x00, 0x68, 0x98, 0x78, 0x08, 0x08, 0x00,  // q
    0x00, 0x00, 0xB0, 0xC8, 0x80, 0x80, 0x80, 0x00,  // r
    0x00, 0x00, 0x70, 0x80, 0x70, 0x08, 0xF0, 0x00,  // s
    0x40, 0x40, 0xE0, 0x40, 0x40, 0x48, 0x30, 0x00,  // t
    0x00, 0x00, 0x88, 0x88, 0x88, 0x98, 0x68, 0x00,  // u
    0x00, 0x00, 0x88, 0x88, 0x88, 0x50, 0x20, 0x00,  // v
    0x00, 0x00, 0x88, 0x88, 0xA8, 0xA8, 0x50, 0x00,  // w
    0x00, 0x00, 0x88, 0x50, 0x20, 0x50, 0x88, 0x00,  // x
    0x00, 0x00, 0x88, 0x88, 0x78, 0x08, 0x70, 0x00,  // y
    0x00, 0x00, 0xF8, 0x10, 0x20, 0x40, 0xF8, 0x00,  // z
    0x10, 0x20, 0x20, 0x40, 0x20, 0x20, 0x10, 0x00,  // {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00,  // |
    0x40, 0x20, 0x20, 0x10, 0x20, 0x20, 0x40, 0x00,  // }
    0x00, 0x00, 0x40, 0xA8, 0x10, 0x00, 0x00, 0x00,  // ~
};

// Top-left corner of the solid white cell that GenerateTextureData fills: column 120 of 128 is
// 0.9375 and row 40 of 48 is 0.8333333. Rectangles sample from here to (1, 1), so they share the
// text pipeline and come out in their plain vertex colour. These two values and the fill loops
// there have to change together.
constexpr float kSolidMinU = 0.9375f;
constexpr float kSolidMinV = 0.8333333f;


// The bytes of one text command laid out from (x, y) with advance `advance`.
void LayOutText(core::Array<DebugTextVertex>& out, const core::Array<char8_t>& chars, uint32_t first, uint32_t count,
                float x, float y, float advance, uint32_t color)
{
    // The position advances for every byte, drawn or not. Bytes outside 32 to 126 leave a blank
    // cell, so a line break does not start a new line and a UTF-8 character of three bytes leaves
    // three blanks.
    for (uint32_t i = 0; i < count; ++i)
    {
        // The index is widened before the addition so that first + i cannot wrap at 32 bits.
        const uint32_t b = uint8_t(chars[uint64_t(first) + i]);
        if (b >= 32 && b <= 126)
        {
            // The atlas holds 16 cells per row starting at byte 32. As 32 is a multiple of 16, b %
            // 16 already gives the column without subtracting it. For 'A' (65) the column is 1 and
            // the row is (65 - 32) / 16 = 2, so minU is 8 / 128 = 0.0625 and minV is 16 / 48 =
            // 0.3333.
            const float minU = float(b % 16) * 8.0f / 128.0f;
            const float minV = float((b - 32) / 16) * 8.0f / 48.0f;
            DebugDrawPass::EmitQuad(out, x, y, advance, advance, minU, minV, minU + 8.0f / 128.0f,
                                    minV + 8.0f / 48.0f, color);
        }
        x += advance;
    }
}

// Replaced objects wait until no pass of this frame or a frame in flight can use them.
template <typename T>
void RetireLater(GpuRetireQueue& queue, T*& object)
{
    // A null object is skipped, so callers can pass a slot that was never filled. The reference is
    // nulled afterwards, which leaves it ready to receive the replacement and keeps the same
    // object from being retired twice.
    if (object)
        queue.Retire(object);
    object = nullptr;
}

} // namespace

// Expands the one-bit font rows into one byte per texel, 255 for lit and 0 for unlit, in rows of
// kFontAtlasWidth bytes. Glyph k lands in the cell at column k % 16 and row k / 16, the same
// mapping LayOutText uses to find it again.
core::Array<uint8_t> debug::GenerateTextureData()
{
    core::Array<uint8_t> bytes;
    bytes.Resize(uint64_t(kFontAtlasWidth) * kFontAtlasHeight);
    std::memset(bytes.Data(), 0, bytes.Size());
    for (uint32_t k = 0; k < kFontGlyphCount; ++k)
        for (uint32_t r = 0; r < 8; ++r)
        {
            // For 'A', k is 33, so its first font byte 0x70 goes to atlas row 8 * 2 + 0 = 16,
            // starting at column 8. Bit 7 is the leftmost texel; 0x70 has bits 6, 5 and 4 set, so
            // columns 9, 10 and 11 become 255.
            const uint8_t bits = kFontData[8 * k + r];
            const uint32_t row = 8 * (k / 16) + r;
            for (uint32_t c = 0; c < 8; ++c)
                bytes[uint64_t(row) * kFontAtlasWidth + 8 * (k % 16) + c] = (bits >> (7 - c)) & 1 ? 255 : 0;
        }
    // Fills the last cell, at column 15 and row 5, which is index 95 and directly follows '~' at
    // index 94. A further glyph in the table would land in this cell and be overwritten, leaving
    // the text without it.
    for (uint32_t row = 40; row < 48; ++row)
        for (uint32_t column = 120; column < 128; ++column)
            bytes[uint64_t(row) * kFontAtlasWidth + column] = 255;
    return bytes;
}

// Only stores its references and sets up the retire queue; the GPU objects come from Initialize. A
// frame count of 0 is raised to 1. The device is kept as a pointer and used again by the
// destructor, so it has to outlive this pass.
DebugDrawPass::DebugDrawPass(rhi::Device& device_, shaders::ShaderSystem& shaders_, uint32_t framesInFlight_)
    : device(&device_), shaders(&shaders_), framesInFlight(framesInFlight_ ? framesInFlight_ : 1)
{
    retired.Initialize(device, int32_t(framesInFlight));
}

// Shutdown may already have been called by the owner. It nulls each handle it releases, so this
// second run finds no live object left to release.
DebugDrawPass::~DebugDrawPass()
{
    Shutdown();
}

// Returns 0 on success and 1 on failure. The order matters: the screen pipeline layout refers to
// fontLayout, and CreateFontAtlas needs both fontLayout and fontSampler for its bind group.
// Objects made before a failing step stay in their members until Shutdown releases them.
int DebugDrawPass::Initialize()
{
    // The geometry layout has no bind groups: the view-projection matrix reaches the vertex shader
    // as push constants alone. DeclareGeometry reads kGeomPushBytes straight from a Float4x4, so
    // that constant must not exceed the matrix size.
    rhi::PushConstantRange geomPush{rhi::ShaderStage::Vertex, 0, kGeomPushBytes, kGeomPushGroup};
    rhi::PipelineLayoutDesc geomDesc;
    geomDesc.pushConstantRanges = {&geomPush, 1};
    geomDesc.label = u8"debug.geomLayout";
    if (device->CreatePipelineLayout(geomDesc, geomLayout) != rhi::kStatusOk || !geomLayout)
        return 1;

    // Binding 0 is used for both the texture and the sampler. The entries in CreateFontAtlas
    // follow the same order, texture first, and the two lists have to stay matched.
    const rhi::BindGroupLayoutEntry entries[] = {
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
    rhi::BindGroupLayoutDesc fontDesc;
    fontDesc.entries = {entries, 2};
    fontDesc.label = u8"debug.fontLayout";
    if (device->CreateBindGroupLayout(fontDesc, fontLayout) != rhi::kStatusOk || !fontLayout)
        return 1;

    rhi::PushConstantRange screenPush{rhi::ShaderStage::Vertex, 0, kScreenPushBytes, kScreenPushGroup};
    rhi::PipelineLayoutDesc screenDesc;
    screenDesc.bindGroupLayouts = {&fontLayout, 1};
    screenDesc.pushConstantRanges = {&screenPush, 1};
    screenDesc.label = u8"debug.screenLayout";
    if (device->CreatePipelineLayout(screenDesc, screenLayout) != rhi::kStatusOk || !screenLayout)
        return 1;

    // Nearest filtering keeps the glyph texels hard-edged when text is scaled up and stops
    // neighbouring atlas cells from blending into each other, which matters most for the solid
    // cell beside the glyphs.
    rhi::SamplerDesc sampler;
    sampler.minFilter = rhi::FilterMode::Nearest;
    sampler.magFilter = rhi::FilterMode::Nearest;
    sampler.mipmapFilter = rhi::MipmapFilterMode::Linear;
    sampler.addressModeU = rhi::AddressMode::ClampToEdge;
    sampler.addressModeV = rhi::AddressMode::ClampToEdge;
    sampler.addressModeW = rhi::AddressMode::ClampToEdge;
    sampler.label = u8"debug.fontSampler";
    if (device->CreateSampler(sampler, fontSampler) != rhi::kStatusOk || !fontSampler)
        return 1;

    // An upload that could not be submitted is retried by the screen pass; missing objects are not.
    return CreateFontAtlas() != 0 && !fontBindGroup ? 1 : 0;
}

// Can be called again after a failure: each step is skipped when its object already exists, so a
// retry resumes where the last call stopped. Each step needs the one before it, from texture to
// view to bind group to upload. Returns 0 only once the texel data has been submitted.
int DebugDrawPass::CreateFontAtlas()
{
    if (!fontTexture)
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::R8Unorm;
        desc.width = debug::kFontAtlasWidth;
        desc.height = debug::kFontAtlasHeight;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        desc.label = u8"debug.font";
        if (device->CreateTexture(desc, fontTexture) != rhi::kStatusOk || !fontTexture)
        {
            fontTexture = nullptr;
            return 1;
        }
    }
    if (!fontView)
    {
        if (device->CreateTextureView(fontTexture, {}, fontView) != rhi::kStatusOk || !fontView)
        {
            fontView = nullptr;
            return 1;
        }
    }
    if (!fontBindGroup)
    {
        const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(fontView),
                                               rhi::BindGroupEntry::SamplerEntry(fontSampler)};
        rhi::BindGroupDesc desc;
        desc.layout = fontLayout;
        desc.entries = {entries, 2};
        desc.label = u8"debug.fontGroup";
        if (device->CreateBindGroup(desc, fontBindGroup) != rhi::kStatusOk || !fontBindGroup)
        {
            fontBindGroup = nullptr;
            return 1;
        }
    }
    if (!fontUploaded)
    {
        // Sampling a texture that was never written is undefined, so without an upload the
        // screen pass stays off rather than drawing garbage.
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        if (!queue || queue->CreateTransferBatch(batch) != rhi::kStatusOk || !batch)
            return 1;
        const core::Array<uint8_t> bytes = debug::GenerateTextureData();
        rhi::TextureDataLayout layout;
        // One byte per texel in R8Unorm, so the row pitch in bytes equals the width in texels.
        layout.bytesPerRow = debug::kFontAtlasWidth;
        layout.rowsPerImage = debug::kFontAtlasHeight;
        batch->WriteTexture(fontTexture, core::Span<const uint8_t>(bytes.Data(), bytes.Size()), layout,
                            {debug::kFontAtlasWidth, debug::kFontAtlasHeight, 1}, 0, 0);
        const int submitted = batch->Submit();
        // The batch is destroyed whether or not the submit succeeded. On failure fontUploaded
        // stays 0, and the next DeclareScreen that has something to draw builds a new batch.
        queue->DestroyTransferBatch(batch);
        if (submitted != 0)
            return 1;
        fontUploaded = 1;
    }
    return 0;
}

// Call once per frame, before the first declaration. Restarting the ordinals lets this frame reuse
// the slots from the first one on; without it they would keep climbing from frame to frame. The
// tick lets the retire queue count frames, so a second call within a frame would age retired
// objects too quickly.
void DebugDrawPass::BeginFrame(uint32_t frameIndex)
{
    (void)frameIndex;
    geomOrdinal = 0;
    screenOrdinal = 0;
    retired.Tick();
}

// Destroys the slot buffers and the screen pipeline directly instead of retiring them, so the GPU
// must have finished all frames that use them before this is called.
void DebugDrawPass::Shutdown()
{
    for (uint32_t i = 0; i < kSlotCount; ++i)
    {
        device->DestroyBuffer(geomBuffers[i]);
        geomBuffers[i] = nullptr;
        geomCapacity[i] = 0;
    }
    for (uint32_t i = 0; i < kSlotCount; ++i)
    {
        device->DestroyBuffer(screenBuffers[i]);
        screenBuffers[i] = nullptr;
        screenCapacity[i] = 0;
    }
    retired.Flush();
    // This retires the cached pipelines rather than destroying them, which is why a second flush
    // follows: the first one ran before they were in the queue.
    DestroyAllGeomPipelines();
    retired.Flush();
    device->DestroyRenderPipeline(screenPipeline);
    screenPipeline = nullptr;
    device->DestroyBindGroup(fontBindGroup);
    device->DestroyTextureView(fontView);
    device->DestroyTexture(fontTexture);
    device->DestroySampler(fontSampler);
    device->DestroyPipelineLayout(geomLayout);
    device->DestroyPipelineLayout(screenLayout);
    device->DestroyBindGroupLayout(fontLayout);
    fontBindGroup = nullptr;
    fontView = nullptr;
    fontTexture = nullptr;
    fontSampler = nullptr;
    geomLayout = nullptr;
    screenLayout = nullptr;
    fontLayout = nullptr;
    // A texture made by a later Initialize starts without contents, so the flag has to fall
    // together with the texture or the upload would be skipped.
    fontUploaded = 0;
}

// Two triangles sharing the diagonal from top-left to bottom-right, as six separate vertices
// because the draws use no index buffer. Both wind the same way. A negative w or h would flip
// that, which does no harm because the screen pipeline culls no faces.
void DebugDrawPass::EmitQuad(core::Array<DebugTextVertex>& out, float x, float y, float w, float h, float minU,
                             float minV, float maxU, float maxV, uint32_t color)
{
    const DebugTextVertex corners[6] = {
        {x, y, 0.0f, minU, minV, color},         {x + w, y, 0.0f, maxU, minV, color},
        {x + w, y + h, 0.0f, maxU, maxV, color}, {x, y, 0.0f, minU, minV, color},
        {x + w, y + h, 0.0f, maxU, maxV, color}, {x, y + h, 0.0f, minU, maxV, color}};
    for (const DebugTextVertex& corner : corners)
        out.PushBack(corner);
}

// Appends the lists in the order a, b, c and skips null ones, which stand for buffers the caller
// did not supply.
void DebugDrawPass::AppendVerts(core::Array<debug::DebugVertex>& out, const core::Array<debug::DebugVertex>* a,
                                const core::Array<debug::DebugVertex>* b, const core::Array<debug::DebugVertex>* c)
{
    for (const core::Array<debug::DebugVertex>* list : {a, b, c})
        if (list)
            for (const debug::DebugVertex& vertex : *list)
                out.PushBack(vertex);
}

// Appends one buffer's rectangles and screen text in the order they were recorded, then its 3D
// labels. The screen pipeline has no depth test, so this order decides what covers what: a
// rectangle recorded before a text lies behind it, and labels lie over both. A null buffer adds
// nothing.
void DebugDrawPass::BuildScreenQuads(core::Array<DebugTextVertex>& out, const debug::DebugDraw* buffer,
                                     const core::Float4x4& viewProjection, uint32_t width, uint32_t height)
{
    if (!buffer)
        return;
    const core::Array<char8_t>& chars = buffer->TextChars();
    for (const debug::Debug2DCommand& command : buffer->Commands2D())
    {
        const uint32_t color = debug::PackColor(command.color);
        if (command.kind == debug::Debug2DKind::Rect)
        {
            // A rectangle's x is used as it stands. The right-edge encoding below applies to text
            // only, so a negative x just starts the rectangle left of the viewport.
            EmitQuad(out, command.x, command.y, command.width, command.height, kSolidMinU, kSolidMinV, 1.0f, 1.0f,
                     color);
            continue;
        }
        const float advance = command.scale * 8.0f;
        // With a margin of 10, the stored x is -11. For 5 bytes at scale 1 in a viewport 1280
        // wide, the result is -11 + 1 + 1280 - 5 * 8 = 1230, so the text ends at 1270, 10 pixels
        // from the edge. The width counts bytes, matching the advance in LayOutText.
        float x = command.x;
        // Right-aligned text stores -(margin + 1); NaN is taken as right-aligned too.
        if (!(x >= 0.0f))
            x = x + 1.0f + float(width) - float(command.charCount) * advance;
        LayOutText(out, chars, command.firstChar, command.charCount, x, command.y, advance, color);
    }
    // Labels are transformed as row vectors (x, y, z, 1) times the matrix, the convention
    // DebugDraw uses for its boxes. Clip z is not computed because labels are not depth-tested;
    // they show through geometry.
    const float (&m)[4][4] = viewProjection.m;
    for (const debug::Debug3DTextCommand& label : buffer->TextCommands3D())
    {
        const core::Float3 p = label.position;
        const float px = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
        const float py = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
        const float pw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
        // Points at or behind the camera plane have w <= 0; dividing by it would mirror the label
        // back into view or give infinity. Written as a negated comparison, the test also drops a
        // NaN w.
        if (!(pw > 0.0f) || label.charCount == 0)
            continue;
        // Maps -1..1 to pixels, with y flipped because clip space points up and the viewport down.
        // In a 1280 x 720 viewport, (0.5, 0.5) after the divide gives x = 0.75 * 1280 = 960 and y
        // = 0.25 * 720 = 180. That is the top-left corner of the first glyph, so the label is not
        // centred on its point, and its 8-pixel glyphs do not shrink with distance.
        const float x = (px / pw * 0.5f + 0.5f) * float(width);
        const float y = (1.0f - (py / pw * 0.5f + 0.5f)) * float(height);
        LayOutText(out, chars, label.firstChar, label.charCount, x, y, 8.0f, debug::PackColor(label.color));
    }
}

// Makes sure the buffer holds at least `needed` bytes, growing but not shrinking it. The old
// contents are not carried over, so callers have to write all their data after this call. On
// failure both buffer and capacity are reset, and the next call starts afresh.
bool DebugDrawPass::EnsureBuffer(rhi::Buffer*& buffer, uint64_t& capacity, uint64_t needed)
{
    if (buffer && capacity >= needed)
        return true;
    uint64_t size = kInitialCapacity;
    if (!buffer && capacity != 0)
        size = capacity;
    // An older frame's passes may still read the smaller buffer.
    RetireLater(retired, buffer);
    // Doubling keeps reallocations rare when the vertex count creeps up. Starting from a capacity
    // C, a need of 5C goes through 2C and 4C to 8C.
    while (size < needed)
        size *= 2;
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = rhi::BufferUsage::Vertex;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = u8"debug.vtx";
    if (device->CreateBuffer(desc, buffer) != rhi::kStatusOk || !buffer)
    {
        buffer = nullptr;
        capacity = 0;
        return false;
    }
    capacity = size;
    return true;
}

namespace {

// Overwrites the slot's buffer from offset 0 and returns it, or null when it could not be made.
// The write happens at declaration time, so a slot must not be shared by two declarations of a
// frame: the later one would replace the vertices before the earlier pass is drawn.
template <typename Vertex>
rhi::Buffer* UploadInto(DebugDrawPass& pass, rhi::Buffer*& buffer, uint64_t& capacity,
                        core::Span<const Vertex> vertices)
{
    const uint64_t bytes = vertices.Size() * sizeof(Vertex);
    if (!pass.EnsureBuffer(buffer, capacity, bytes))
        return nullptr;
    if (void* mapped = buffer->Map())
    {
        // An empty span may carry a null pointer, which memcpy does not accept even for a size of
        // 0.
        if (bytes != 0)
            std::memcpy(mapped, vertices.Data(), bytes);
        buffer->Unmap();
    }
    return buffer;
}

} // namespace

// A slot past the end gives null, and DeclareGeometry then adds no pass: declarations beyond the
// slot limit are dropped rather than overwriting another one's vertices.
rhi::Buffer* DebugDrawPass::UploadGeom(uint32_t slot, core::Span<const debug::DebugVertex> vertices)
{
    if (slot >= kSlotCount)
        return nullptr;
    return UploadInto(*this, geomBuffers[slot], geomCapacity[slot], vertices);
}

rhi::Buffer* DebugDrawPass::UploadScreen(uint32_t slot, core::Span<const DebugTextVertex> vertices)
{
    if (slot >= kSlotCount)
        return nullptr;
    return UploadInto(*this, screenBuffers[slot], screenCapacity[slot], vertices);
}

// Empties one cache entry. The pipelines are retired because passes already declared may still
// hold their pointers, and nulling linesDepth is what marks the entry as free for EnsurePipelines.
void DebugDrawPass::DestroyGeomPipelines(Pipelines& pipelines)
{
    for (rhi::RenderPipeline** pipeline :
         {&pipelines.linesDepth, &pipelines.linesOverlay, &pipelines.trisDepth, &pipelines.trisOverlay})
        RetireLater(retired, *pipeline);
    pipelines.colorFormat = rhi::TextureFormat::Undefined;
    pipelines.depthFormat = rhi::TextureFormat::Undefined;
}

void DebugDrawPass::DestroyAllGeomPipelines()
{
    for (Pipelines& pipelines : geomPipelines)
        DestroyGeomPipelines(pipelines);
}

rhi::RenderPipeline* DebugDrawPass::MakeGeomPipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                                     rhi::PrimitiveTopology topology,
                                                     rhi::CompareFunction depthCompare)
{
    rhi::ShaderModule* vertex = shaders->GetVariant(u8"debug_geom", shaders::ShaderStage::Vertex,
                                                    shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = shaders->GetVariant(u8"debug_geom", shaders::ShaderStage::Pixel,
                                                   shaders::ShaderFlags::None);
    if (!vertex || !pixel)
        return nullptr;
    // Offsets follow DebugVertex: three floats of position, then the packed colour at byte 12.
    // Unorm8x4 reads the bytes as R, G, B, A, which is the order PackColor leaves in memory. A
    // change to that struct has to be repeated here.
    const rhi::VertexAttribute attributes[] = {{rhi::VertexFormat::Float32x3, 0, 0},
                                               {rhi::VertexFormat::Unorm8x4, 12, 1}};
    rhi::VertexBufferLayout buffer;
    buffer.arrayStride = sizeof(debug::DebugVertex);
    buffer.attributes = {attributes, 2};
    const rhi::ColorTargetState target = fullscreen::AlphaBlendedTarget(colorFormat);
    rhi::RenderPipelineDesc desc;
    desc.layout = geomLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = {&buffer, 1};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = {&target, 1};
    desc.topology = topology;
    // Culling is off because debug triangles come with whatever winding the caller gave them and
    // should be visible from both sides.
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    desc.hasDepthStencil = true;
    desc.depthStencil.format = depthFormat;
    // Depth writes stay off since the pass binds the depth target read-only. The overlay variants
    // keep the depth state too and pass Always, so that all four pipelines fit the same pass with
    // its depth attachment.
    desc.depthStencil.depthTest = true;
    desc.depthStencil.depthWrite = false;
    desc.depthStencil.depthCompare = depthCompare;
    desc.depthStencil.stencilReadMask = 0xFF;
    desc.depthStencil.stencilWriteMask = 0xFF;
    desc.depthStencil.stencilFront.compare = rhi::CompareFunction::Always;
    desc.depthStencil.stencilBack.compare = rhi::CompareFunction::Always;
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.label = u8"debug.geom";
    rhi::RenderPipeline* pipeline = nullptr;
    if (device->CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk)
        return nullptr;
    return pipeline;
}

// Returns the four pipelines for a pair of formats, rebuilding them when the shader version has
// changed. An entry holds either all four or none, so testing linesDepth alone tells whether it is
// filled. Null means a shader or pipeline was not available; nothing is cached then, and the next
// call tries again.
DebugDrawPass::Pipelines* DebugDrawPass::EnsurePipelines(rhi::TextureFormat colorFormat,
                                                         rhi::TextureFormat depthFormat)
{
    const uint64_t version = shaders->Version(u8"debug_geom");
    Pipelines* slot = nullptr;
    for (Pipelines& candidate : geomPipelines)
        if (candidate.linesDepth && candidate.colorFormat == colorFormat && candidate.depthFormat == depthFormat)
        {
            if (candidate.version == version)
                return &candidate;
            // Same formats but an outdated shader: the entry is rebuilt in place, so one pair of
            // formats does not take up two entries.
            slot = &candidate;
            break;
        }
    if (!slot)
        for (Pipelines& candidate : geomPipelines)
            if (!candidate.linesDepth)
            {
                slot = &candidate;
                break;
            }
    // With no match and no free entry, the first one is evicted. Using more format pairs than
    // there are entries therefore costs pipeline rebuilds, though passes already declared keep
    // working.
    if (!slot)
        slot = &geomPipelines[0];

    DestroyGeomPipelines(*slot);
    // GreaterEqual lets a fragment through when its depth is at or above the stored one, so the
    // depth buffer is expected to hold larger values for nearer surfaces. Equal depth passes as
    // well, which lets lines drawn on a surface show.
    slot->linesDepth =
        MakeGeomPipeline(colorFormat, depthFormat, rhi::PrimitiveTopology::LineList, rhi::CompareFunction::GreaterEqual);
    slot->linesOverlay =
        MakeGeomPipeline(colorFormat, depthFormat, rhi::PrimitiveTopology::LineList, rhi::CompareFunction::Always);
    slot->trisDepth = MakeGeomPipeline(colorFormat, depthFormat, rhi::PrimitiveTopology::TriangleList,
                                       rhi::CompareFunction::GreaterEqual);
    slot->trisOverlay =
        MakeGeomPipeline(colorFormat, depthFormat, rhi::PrimitiveTopology::TriangleList, rhi::CompareFunction::Always);
    if (slot->linesDepth && slot->linesOverlay && slot->trisDepth && slot->trisOverlay)
    {
        slot->colorFormat = colorFormat;
        slot->depthFormat = depthFormat;
        slot->version = version;
        return slot;
    }
    // Never used by a pass, so they can go at once.
    for (rhi::RenderPipeline** pipeline : {&slot->linesDepth, &slot->linesOverlay, &slot->trisDepth, &slot->trisOverlay})
    {
        device->DestroyRenderPipeline(*pipeline);
        *pipeline = nullptr;
    }
    slot->colorFormat = rhi::TextureFormat::Undefined;
    return nullptr;
}

// Keeps a single pipeline, for the last colour format used. Views that alternate between two
// formats rebuild it at each change; the old one is retired, so passes declared earlier in the
// frame can still draw with it. After a failure the member is null and the next call tries again.
rhi::RenderPipeline* DebugDrawPass::EnsureScreenPipeline(rhi::TextureFormat colorFormat)
{
    const uint64_t version = shaders->Version(u8"debug_screen");
    if (screenPipeline && screenFormat == colorFormat && screenVersion == version)
        return screenPipeline;
    RetireLater(retired, screenPipeline);
    rhi::ShaderModule* vertex = shaders->GetVariant(u8"debug_screen", shaders::ShaderStage::Vertex,
                                                    shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = shaders->GetVariant(u8"debug_screen", shaders::ShaderStage::Pixel,
                                                   shaders::ShaderFlags::None);
    if (!vertex || !pixel)
        return nullptr;
    // Matches the order in which EmitQuad fills DebugTextVertex: position at 0, texture
    // coordinates at 12 and the packed colour at 20.
    const rhi::VertexAttribute attributes[] = {{rhi::VertexFormat::Float32x3, 0, 0},
                                               {rhi::VertexFormat::Float32x2, 12, 1},
                                               {rhi::VertexFormat::Unorm8x4, 20, 2}};
    rhi::VertexBufferLayout buffer;
    buffer.arrayStride = sizeof(DebugTextVertex);
    buffer.attributes = {attributes, 3};
    const rhi::ColorTargetState target = fullscreen::AlphaBlendedTarget(colorFormat);
    rhi::RenderPipelineDesc desc;
    desc.layout = screenLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = {&buffer, 1};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = {&target, 1};
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.label = u8"debug.screen";
    if (device->CreateRenderPipeline(desc, screenPipeline) != rhi::kStatusOk || !screenPipeline)
    {
        screenPipeline = nullptr;
        return nullptr;
    }
    screenFormat = colorFormat;
    screenVersion = version;
    return screenPipeline;
}

// Adds one pass drawing the lines and triangles of the given buffers, any of which may be null.
// All vertices are copied into the slot's buffer here, so the pass itself does not read the
// DebugDraw objects. When there is nothing to draw it returns before taking a slot; if the upload
// or the pipelines fail, it adds no pass.
void DebugDrawPass::DeclareGeometry(rg::RenderGraph& graph, rg::RGHandle colorTarget, rg::RGHandle depthTarget,
                                    const core::Float4x4& viewProjection, const debug::DebugDraw* world,
                                    const debug::DebugDraw* scene, const debug::DebugDraw* view,
                                    rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat, int32_t viewportX,
                                    int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight,
                                    uint32_t frameIndex, uint32_t viewIndex)
{
    (void)viewIndex;
    using List = const core::Array<debug::DebugVertex>*;
    const debug::DebugDraw* buffers[3] = {world, scene, view};
    // First index is the kind of draw, in the same order as `draws` below; second is the source
    // buffer. The two orders have to agree, or a range would be drawn with the wrong topology or
    // depth test.
    List lists[4][3] = {};
    for (uint32_t i = 0; i < 3; ++i)
        if (buffers[i])
        {
            lists[0][i] = &buffers[i]->LineVertices();
            lists[1][i] = &buffers[i]->OverlayLineVertices();
            lists[2][i] = &buffers[i]->TriVertices();
            lists[3][i] = &buffers[i]->OverlayTriVertices();
        }
    core::Array<debug::DebugVertex> vertices;
    uint32_t counts[4] = {};
    for (uint32_t range = 0; range < 4; ++range)
    {
        // Grouping by kind first lets the three buffers share one draw per kind. If the world
        // buffer has 4 line vertices and the scene buffer 2, counts[0] is 6, and the overlay lines
        // start at vertex 6.
        const uint64_t before = vertices.Size();
        AppendVerts(vertices, lists[range][0], lists[range][1], lists[range][2]);
        counts[range] = uint32_t(vertices.Size() - before);
    }
    if (vertices.IsEmpty())
        return;
    // Each declaration of the frame takes the next slot, whatever its view index.
    const uint32_t slot = SlotFor(geomOrdinal++, frameIndex);
    rhi::Buffer* buffer = UploadGeom(slot, core::Span<const debug::DebugVertex>(vertices.Data(), vertices.Size()));
    if (!buffer)
        return;
    const Pipelines* pipelines = EnsurePipelines(colorFormat, depthFormat);
    if (!pipelines)
        return;
    // By value: a later declaration of this frame may evict the cache slot.
    rhi::RenderPipeline* const draws[4] = {pipelines->linesDepth, pipelines->linesOverlay, pipelines->trisDepth,
                                           pipelines->trisOverlay};
    // The outer lambda captures by reference and may only run during this call. The execute lambda
    // captures copies, so it does not depend on these locals once the function has returned.
    graph.AddPass(u8"debug.geom", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Load keeps the image already in the target; the clear colour has no effect with it.
        builder.SetColorTarget(0, colorTarget, rhi::LoadOp::Load, rhi::StoreOp::Store,
                               rhi::ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
        builder.SetReadOnlyDepthTarget(depthTarget);
        builder.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        builder.NeverCull();
        builder.SetExecute([buffer, draws, counts, viewProjection](rhi::RenderPassEncoder& encoder) {
            encoder.SetVertexBuffer(0, buffer, 0);
            uint32_t first = 0;
            for (uint32_t range = 0; range < 4; ++range)
            {
                if (counts[range] != 0)
                {
                    encoder.SetPipeline(draws[range]);
                    encoder.SetPushConstants(rhi::ShaderStage::Vertex, 0, kGeomPushBytes, &viewProjection);
                    encoder.Draw(counts[range], 1, first, 0);
                }
                // Advances past empty ranges as well. Counts of {6, 2, 0, 3} give start vertices
                // 0, 6, 8 and 8. Overlay triangles come last and so blend over the lines.
                first += counts[range];
            }
        });
    });
}

// Adds one pass with the text and rectangles of the given buffers, blended in the order world,
// scene, view. It has a slot counter and buffers of its own, separate from those of
// DeclareGeometry, so the two can be called in either order.
void DebugDrawPass::DeclareScreen(rg::RenderGraph& graph, rg::RGHandle colorTarget,
                                  const core::Float4x4& viewProjection, const debug::DebugDraw* world,
                                  const debug::DebugDraw* scene, const debug::DebugDraw* view,
                                  rhi::TextureFormat colorFormat, int32_t viewportX, int32_t viewportY,
                                  uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                                  uint32_t viewIndex)
{
    (void)viewIndex;
    core::Array<DebugTextVertex> vertices;
    for (const debug::DebugDraw* buffer : {world, scene, view})
        BuildScreenQuads(vertices, buffer, viewProjection, viewportWidth, viewportHeight);
    if (vertices.IsEmpty())
        return;
    const uint32_t slot = SlotFor(screenOrdinal++, frameIndex);
    if (slot >= kSlotCount)
        return;
    // Retries an upload that failed during Initialize. This comes after the empty check, so a
    // frame without text does not cause a retry, and before the pass is added, so no pass samples
    // an atlas that was not submitted.
    if (!fontUploaded && CreateFontAtlas() != 0)
        return;
    if (!fontBindGroup)
        return;
    rhi::Buffer* buffer = UploadScreen(slot, core::Span<const DebugTextVertex>(vertices.Data(), vertices.Size()));
    if (!buffer)
        return;
    rhi::RenderPipeline* pipeline = EnsureScreenPipeline(colorFormat);
    if (!pipeline)
        return;
    // The reciprocal viewport size lets the vertex shader scale pixel positions without a
    // division. The encoder reads kScreenPushBytes from this array, so that constant must not
    // exceed its 16 bytes.
    const float push[4] = {1.0f / float(viewportWidth), 1.0f / float(viewportHeight), 0.0f, 0.0f};
    const uint32_t count = uint32_t(vertices.Size());
    // Copied to a local because the execute lambda would otherwise have to capture `this` and read
    // the member when it runs.
    rhi::BindGroup* group = fontBindGroup;
    graph.AddPass(u8"debug.screen", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, colorTarget, rhi::LoadOp::Load, rhi::StoreOp::Store,
                               rhi::ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
        builder.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        builder.NeverCull();
        builder.SetExecute([pipeline, group, buffer, push, count](rhi::RenderPassEncoder& encoder) {
            encoder.SetPipeline(pipeline);
            encoder.SetBindGroup(0, group, {});
            encoder.SetVertexBuffer(0, buffer, 0);
            encoder.SetPushConstants(rhi::ShaderStage::Vertex, 0, kScreenPushBytes, push);
            encoder.Draw(count, 1, 0, 0);
        });
    });
}

} // namespace foundation::render
