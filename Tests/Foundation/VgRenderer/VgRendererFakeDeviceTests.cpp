// The vector renderer against a recording null device: which pipeline every command gets and
// with which blend and stencil states, what Render records (pipelines, stencil references,
// scissors, bind groups, draws), how batches share a slot's buffers, how buffers and the uniform
// ring grow, and how the texture cache makes, replaces, retires and uploads textures.
#include "Foundation/VgRenderer/VGRenderer.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Image/ImageData.h"
#include "VgRecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::vg;
using namespace foundation::vg::renderer;
using vgrtest::RecordingDevice;
using vgrtest::RecordingPass;

namespace {

// Captures the "VG" lines of the global logger while alive.
class VgLogCapture final : public core::ILogSink
{
public:
    // The logger is global and receives the address of this object, so the destructor must take it
    // out again before the memory goes away. Create the capture before the step whose warnings are
    // to be counted.
    VgLogCapture() { core::GlobalLogger().AddSink(this); }
    ~VgLogCapture() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Lines of other categories are dropped, so the tests can count exact numbers of messages.
        // The text is built from pointer and length, which needs no terminating zero.
        if (category == core::StringView(u8"VG"))
            lines.push_back({level, std::string(reinterpret_cast<const char*>(message.Data()), message.Size())});
    }
    struct Line
    {
        core::LogLevel level;
        std::string text;
    };
    std::vector<Line> lines;
};

// A batch of `quads` unit quads with one command each, all naming texture 0 (a white 1 x 1 image).
VGBatch QuadBatch(uint32_t quads, const image::ImageData* texture)
{
    VGBatch batch;
    for (uint32_t q = 0; q < quads; ++q)
    {
        // Quads are one unit wide with a gap of one between them: quad 2 spans x from 4 to 5.
        const float x = float(q) * 2;
        // Taken before the four vertices are pushed, so it is the index of the quad's first
        // corner: 0, 4, 8 and so on. Indices therefore count from the start of this batch, not of
        // the shared buffer.
        const uint32_t base = uint32_t(batch.vertices.Size());
        for (const core::Float2 p : {core::Float2{x, 0}, core::Float2{x + 1, 0}, core::Float2{x + 1, 1}, core::Float2{x, 1}})
            batch.vertices.PushBack(VGVertex{p, {0.5f, 0.5f}, {1, 1, 1, 1}, 1.0f});
        // Two triangles share the diagonal from corner 0 to corner 2. Quad 1, with base 4, gets 4,
        // 5, 6, 4, 6, 7.
        for (const uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            batch.indices.PushBack(base + i);
        VGCommand command;
        command.indexStart = q * 6;
        command.indexCount = 6;
        batch.commands.PushBack(command);
    }
    // With a null texture the batch's texture list stays empty.
    if (texture)
        batch.textures.PushBack(texture);
    return batch;
}

// Owns the device, the shader modules and the renderer under test. A test calls Make first to
// choose the configuration, then drives BeginFrame, Prepare and Render and reads the outcome from
// the device's records or from a RecordingPass.
class VgRendererFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The modules have empty descriptions; the tests tell them apart by address alone when
        // they check which one a pipeline received.
        for (rhi::ShaderModule** module : {&vs, &fsSolid, &fsDf, &fsRadial, &fsConic, &fsShadow})
            ASSERT_EQ(device.CreateShaderModule(rhi::ShaderModuleDesc{}, *module), rhi::kStatusOk);
    }
    void TearDown() override
    {
        // The renderer goes first because it releases its objects through the device and was given
        // these modules. The reset does nothing if a test has already dropped it.
        renderer.reset();
        for (rhi::ShaderModule** module : {&vs, &fsSolid, &fsDf, &fsRadial, &fsConic, &fsShadow})
            device.DestroyShaderModule(*module);
    }

    // Initialize answers 0 on success. Passing false for shadow hands over a null module, and
    // Undefined as stencil format asks for a renderer without stencil. The assertion ends only
    // this helper, so a test carries on after a failure here.
    void Make(rhi::TextureFormat stencil = rhi::TextureFormat::Depth24PlusStencil8, bool shadow = true,
              rhi::TextureFormat colour = rhi::TextureFormat::BGRA8Unorm, int frames = 2)
    {
        renderer = std::make_unique<VGRenderer>(core::DefaultAllocator());
        VGTargetConfig config;
        config.stencilFormat = stencil;
        ASSERT_EQ(renderer->Initialize(&device, vs, fsSolid, colour, frames, fsDf, fsRadial, fsConic, config,
                                       shadow ? fsShadow : nullptr),
                  0);
    }

    // An unknown or null pipeline yields an empty record, so the expectations fail with readable
    // values instead of a crash. References into the map survive later insertions and end when
    // that pipeline is destroyed.
    const vgrtest::RecordedPipeline& Desc(rhi::RenderPipeline* pipeline)
    {
        static const vgrtest::RecordedPipeline none;
        const auto found = device.pipelines.find(pipeline);
        return found == device.pipelines.end() ? none : found->second;
    }

    // Declared before the renderer, so it is destroyed after it; the renderer needs a living
    // device to release its objects.
    RecordingDevice device;
    rhi::ShaderModule *vs = nullptr, *fsSolid = nullptr, *fsDf = nullptr, *fsRadial = nullptr, *fsConic = nullptr,
                      *fsShadow = nullptr;
    std::unique_ptr<VGRenderer> renderer;
    // Must stay above the image below, whose initializer reads these bytes, since members are
    // initialized in order of declaration.
    const uint8_t whitePixel[4] = {255, 255, 255, 255};
    image::OwnedImageData white{1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(whitePixel, 4)};
};

TEST_F(VgRendererFake, EveryStencilRowAndBlendModeGetsItsPipelineState)
{
    Make();
    using C = rhi::CompareFunction;
    using O = rhi::StencilOperation;
    // One expected state for a combination of phase, fill rule and clip. The two pass operations
    // are separate because non-zero filling treats front and back faces differently; the fail
    // operation is expected on both faces, for depth failure too.
    struct Row
    {
        const char* name;
        VGFillPhase phase;
        FillRule rule;
        VGClipMode clip;
        bool stencilOn;
        C compare;
        uint8_t read, write;
        O passFront, passBack, fail;
        bool colour;
    };
    // The masks split the stencil byte: 128 is the clip bit, the low seven bits (127) hold the
    // winding. Non-zero counts up on front faces and down on back faces, so one back face turns 0
    // into 127, still not zero. Even-odd inverts the seven bits: 0, 127, 0. With reference 128, a
    // clipped cover matches where the winding is not zero and replaces the byte by 128, which
    // clears the count but keeps the clip.
    const Row rows[] = {
        {"draw", VGFillPhase::None, FillRule::NonZero, VGClipMode::None, false, C::Always, 255, 255, O::Keep, O::Keep, O::Keep, true},
        {"clipped draw", VGFillPhase::None, FillRule::NonZero, VGClipMode::Stencil, true, C::Equal, 128, 0, O::Keep, O::Keep, O::Keep, true},
        {"non-zero", VGFillPhase::Accumulate, FillRule::NonZero, VGClipMode::None, true, C::Always, 128, 127, O::IncrementWrap, O::DecrementWrap, O::Keep, false},
        {"clipped non-zero", VGFillPhase::Accumulate, FillRule::NonZero, VGClipMode::Stencil, true, C::Equal, 128, 127, O::IncrementWrap, O::DecrementWrap, O::Keep, false},
        {"even-odd", VGFillPhase::Accumulate, FillRule::EvenOdd, VGClipMode::None, true, C::Always, 128, 127, O::Invert, O::Invert, O::Keep, false},
        {"clipped even-odd", VGFillPhase::Accumulate, FillRule::EvenOdd, VGClipMode::Stencil, true, C::Equal, 128, 127, O::Invert, O::Invert, O::Keep, false},
        {"cover", VGFillPhase::Cover, FillRule::NonZero, VGClipMode::None, true, C::NotEqual, 127, 127, O::Zero, O::Zero, O::Zero, true},
        {"clipped cover", VGFillPhase::Cover, FillRule::NonZero, VGClipMode::Stencil, true, C::NotEqual, 127, 255, O::Replace, O::Replace, O::Keep, true},
        {"clip set", VGFillPhase::ClipSet, FillRule::NonZero, VGClipMode::None, true, C::NotEqual, 127, 255, O::Replace, O::Replace, O::Zero, false},
        {"clip clear", VGFillPhase::ClipClear, FillRule::NonZero, VGClipMode::None, true, C::Always, 255, 255, O::Replace, O::Replace, O::Keep, false},
    };
    for (const Row& row : rows)
    {
        VGCommand command;
        command.fillPhase = row.phase;
        command.fillRule = row.rule;
        command.clipMode = row.clip;
        rhi::RenderPipeline* pipeline = renderer->PipelineFor(command);
        // A null pipeline would make the remaining checks of the row meaningless, so this one
        // stops the test.
        ASSERT_NE(pipeline, nullptr) << row.name;
        const vgrtest::RecordedPipeline& d = Desc(pipeline);
        // Expected even for the plain draw, whose stencil test is off: a pipeline has to agree
        // with the depth-stencil attachment of the pass it is used in.
        EXPECT_TRUE(d.hasDepthStencil) << row.name;
        EXPECT_EQ(d.depthStencil.format, rhi::TextureFormat::Depth24PlusStencil8) << row.name;
        EXPECT_FALSE(d.depthStencil.depthTest) << row.name;
        EXPECT_EQ(d.depthStencil.stencilEnable, row.stencilOn) << row.name;
        EXPECT_EQ(d.depthStencil.stencilReadMask, row.read) << row.name;
        EXPECT_EQ(d.depthStencil.stencilWriteMask, row.write) << row.name;
        for (const rhi::StencilFaceState* face : {&d.depthStencil.stencilFront, &d.depthStencil.stencilBack})
        {
            EXPECT_EQ(face->compare, row.compare) << row.name;
            EXPECT_EQ(face->failOp, row.fail) << row.name;
            EXPECT_EQ(face->depthFailOp, row.fail) << row.name;
        }
        EXPECT_EQ(d.depthStencil.stencilFront.passOp, row.passFront) << row.name;
        EXPECT_EQ(d.depthStencil.stencilBack.passOp, row.passBack) << row.name;
        // Accumulate, clip set and clip clear touch only the stencil. If they wrote colour, the
        // helper geometry would show up on screen.
        EXPECT_EQ(d.target.writeMask, row.colour ? rhi::ColorWriteMask::All : rhi::ColorWriteMask::None) << row.name;
        EXPECT_EQ(d.fragment, fsSolid) << row.name;
        EXPECT_EQ(d.target.format, rhi::TextureFormat::BGRA8Unorm) << row.name;
    }

    using F = rhi::BlendFactor;
    struct Blend
    {
        VGBlendMode mode;
        F srcColour, dstColour, dstAlpha;
    };
    // A source factor of One fits colours already multiplied by alpha. Multiply gives source times
    // destination plus destination times (1 - alpha): white at half alpha is 0.5, so over 0.8 it
    // yields 0.4 + 0.4 = 0.8, no change. Screen of 0.5 over 0.5 gives 0.5 + 0.25 = 0.75.
    const Blend blends[] = {{VGBlendMode::Normal, F::One, F::OneMinusSrcAlpha, F::OneMinusSrcAlpha},
                            {VGBlendMode::Additive, F::One, F::One, F::One},
                            {VGBlendMode::Multiply, F::Dst, F::OneMinusSrcAlpha, F::OneMinusSrcAlpha},
                            {VGBlendMode::Screen, F::One, F::OneMinusSrc, F::OneMinusSrcAlpha}};
    // Four modes with two clips make eight variants. The clip may change the stencil state alone;
    // the blend factors must be the same in both.
    for (const Blend& blend : blends)
        for (const VGClipMode clip : {VGClipMode::None, VGClipMode::Stencil})
        {
            VGCommand command;
            command.blendMode = blend.mode;
            command.clipMode = clip;
            const vgrtest::RecordedPipeline& d = Desc(renderer->PipelineFor(command));
            EXPECT_TRUE(d.target.blendEnable);
            EXPECT_EQ(d.target.srcColor, blend.srcColour) << int(blend.mode);
            EXPECT_EQ(d.target.dstColor, blend.dstColour) << int(blend.mode);
            EXPECT_EQ(d.target.srcAlpha, F::One) << int(blend.mode);
            EXPECT_EQ(d.target.dstAlpha, blend.dstAlpha) << int(blend.mode);
            EXPECT_EQ(d.depthStencil.stencilEnable, clip == VGClipMode::Stencil) << int(blend.mode);
        }

    // Draw modes pick their fragment modules, covers included; a variant is made once.
    struct Mode
    {
        VGDrawMode mode;
        VGFillPhase phase;
        rhi::ShaderModule* fragment;
    };
    const Mode modes[] = {{VGDrawMode::DistanceField, VGFillPhase::None, fsDf},
                          {VGDrawMode::RadialGradient, VGFillPhase::None, fsRadial},
                          {VGDrawMode::ConicGradient, VGFillPhase::None, fsConic},
                          {VGDrawMode::Shadow, VGFillPhase::None, fsShadow},
                          {VGDrawMode::RadialGradient, VGFillPhase::Cover, fsRadial},
                          {VGDrawMode::ConicGradient, VGFillPhase::Cover, fsConic}};
    // The blend loop shows that the fragment module follows the draw mode and not the blend, and
    // that variants are kept apart by all three settings.
    for (const Mode& mode : modes)
        for (const VGBlendMode blend : {VGBlendMode::Normal, VGBlendMode::Screen})
        {
            VGCommand command;
            command.drawMode = mode.mode;
            command.fillPhase = mode.phase;
            command.blendMode = blend;
            rhi::RenderPipeline* pipeline = renderer->PipelineFor(command);
            EXPECT_EQ(Desc(pipeline).fragment, mode.fragment) << int(mode.mode);
            // Asking again must return the very same object; otherwise a pipeline would be made
            // for each draw.
            EXPECT_EQ(renderer->PipelineFor(command), pipeline);
        }
}

TEST_F(VgRendererFake, WithoutStencilTheStencilCommandsAreSkippedAndCounted)
{
    Make(rhi::TextureFormat::Undefined, false);
    EXPECT_FALSE(renderer->StencilFillsSupported());
    // Seven commands, of which the first stays plain. Commands 1 to 5 need stencil and command 6
    // needs the shadow module, hence one draw and six skipped.
    VGBatch batch = QuadBatch(7, &white);
    batch.commands[1].fillPhase = VGFillPhase::Accumulate;
    batch.commands[2].fillPhase = VGFillPhase::Cover;
    batch.commands[3].fillPhase = VGFillPhase::ClipSet;
    batch.commands[4].fillPhase = VGFillPhase::ClipClear;
    batch.commands[5].clipMode = VGClipMode::Stencil;
    batch.commands[6].drawMode = VGDrawMode::Shadow; // no shadow module given
    renderer->BeginFrame(0);
    const VGRenderSlice slice = renderer->Prepare(batch, 0, 64, 64);
    ASSERT_TRUE(slice.valid);
    RecordingPass pass;
    renderer->Render(pass, 64, 64, 0, slice);
    EXPECT_EQ(renderer->LastRenderStats().draws, 1u);
    EXPECT_EQ(renderer->LastRenderStats().skipped, 6u);
    EXPECT_TRUE(pass.Named("SetStencilReference").empty());
    // The pass has no depth-stencil attachment in this setup, so no pipeline may declare one.
    for (const auto& [pipeline, desc] : device.pipelines)
        EXPECT_FALSE(desc.hasDepthStencil);
}

TEST_F(VgRendererFake, RenderSetsReferencesScissorsAndGroupsOnlyWhenTheyChange)
{
    Make();
    VGBatch batch = QuadBatch(6, &white);
    batch.commands[0].clipMode = VGClipMode::Scissor;
    // The rectangle runs from -5.5 to 14.5 across and from 10.2 to 110.2 down. Its edges are
    // expected to round inward and stop at the target: 0 to 14 and 11 to 48, so 14 wide and 37
    // high, before the origin (3, 4) is added.
    batch.commands[0].clipRect = {-5.5f, 10.2f, 20, 100}; // cut to the target
    batch.commands[1].clipMode = VGClipMode::Scissor;
    batch.commands[1].clipRect = {8, 8, 0, 10}; // zero width
    batch.commands[2].fillPhase = VGFillPhase::Accumulate;
    batch.commands[3].fillPhase = VGFillPhase::ClipSet;
    batch.commands[4].clipMode = VGClipMode::Stencil;
    batch.commands[5].indexCount = 0; // passed over
    renderer->BeginFrame(0);
    const VGRenderSlice slice = renderer->Prepare(batch, 0, 64, 48);
    RecordingPass pass;
    // This overload takes an origin, 3 and 4, ahead of the size. Viewport and scissors must both
    // move by it, or content would be clipped in the wrong place.
    renderer->Render(pass, 3, 4, 64, 48, 0, slice);

    std::vector<std::vector<int64_t>> scissors;
    for (const auto& call : pass.Named("SetScissor"))
        scissors.push_back({call.a, call.b, call.c, call.d});
    // One scissor for each of the five drawn commands, the repeated full-target ones included. The
    // empty clip becomes all zeros without the origin, and its draw is still issued.
    const std::vector<std::vector<int64_t>> expected = {
        {3, 4 + 11, 14, 48 - 11}, {0, 0, 0, 0}, {3, 4, 64, 48}, {3, 4, 64, 48}, {3, 4, 64, 48}};
    EXPECT_EQ(scissors, expected);
    std::vector<int64_t> references;
    for (const auto& call : pass.Named("SetStencilReference"))
        references.push_back(call.a);
    // Commands 2, 3 and 4 use the stencil, yet two references suffice: 0 for the accumulate, then
    // 128, which is not sent again while it stays the same.
    EXPECT_EQ(references, (std::vector<int64_t>{0, 128}));
    EXPECT_EQ(pass.Named("SetBindGroup").size(), 1u);
    // The recorded number is the dynamic offset. Here it is the first uniform block at 0; the
    // recorder would have stored -1 had no offset been passed.
    EXPECT_EQ(pass.Named("SetBindGroup")[0].b, 0);
    EXPECT_EQ(pass.Named("DrawIndexed").size(), 5u);
    EXPECT_EQ(renderer->LastRenderStats().draws, 5u);
    const auto viewport = pass.Named("SetViewport");
    ASSERT_EQ(viewport.size(), 1u);
    EXPECT_EQ(std::vector<int64_t>({viewport[0].a, viewport[0].b, viewport[0].c, viewport[0].d}),
              (std::vector<int64_t>{3, 4, 64, 48}));
    // Pipelines: base, then accumulate, clip set, clipped draw; the first two draws keep the base.
    EXPECT_EQ(pass.Named("SetPipeline").size(), 4u);
}

TEST_F(VgRendererFake, TwoBatchesShareASlotBackToBack)
{
    Make();
    const uint8_t px[4 * 3] = {};
    const image::OwnedImageData wide(3, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(px, 12));
    VGBatch first = QuadBatch(2, &white);
    VGBatch second = QuadBatch(3, &white);
    // Gives the second batch a texture of its own at index 1, so the lookup must go through that
    // batch's list and not through the first one's. The width of 3 identifies the image later.
    second.textures.PushBack(&wide);
    second.commands[2].textureIndex = 1;
    renderer->BeginFrame(1);
    const VGRenderSlice a = renderer->Prepare(first, 1, 100, 100);
    const VGRenderSlice b = renderer->Prepare(second, 1, 100, 100);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.uniformOffset, 0u);
    // Uniform blocks sit 256 bytes apart, one per batch, so the second batch of the slot starts at
    // 256.
    EXPECT_EQ(b.uniformOffset, 256u);
    // The first batch left 2 quads: 8 vertices of 36 bytes put the second at byte 288, and 12
    // indices of 4 bytes put its indices at 48. Its commands follow the first batch's two.
    EXPECT_EQ(b.vertexOffset, 8u * 36u);
    EXPECT_EQ(b.indexOffset, 12u * 4u);
    EXPECT_EQ(b.firstCommand, 2);
    EXPECT_EQ(b.commandCount, 3);
    RecordingPass pass;
    renderer->Render(pass, 100, 100, 1, b);
    const auto groups = pass.Named("SetBindGroup");
    // Drawing the second batch alone binds twice: its first two commands share the white image,
    // and the third switches to the wide one.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].b, 256);
    // Texture index 1 of the second batch is frame texture 3: the wide image.
    rhi::TextureView* view = device.groupViews[static_cast<rhi::BindGroup*>(const_cast<void*>(groups[1].object))];
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->texture->desc.width, 3u);
    const auto vertexBuffers = pass.Named("SetVertexBuffer");
    ASSERT_EQ(vertexBuffers.size(), 1u);
    // The buffer is bound at the batch's own byte offset, which is why the indices of a batch can
    // start from 0 although the buffer is shared.
    EXPECT_EQ(vertexBuffers[0].b, int64_t(b.vertexOffset));
    EXPECT_EQ(pass.Named("SetIndexBuffer")[0].b, int64_t(b.indexOffset));
}

TEST_F(VgRendererFake, BuffersGrowForTheNextFrameOfTheSlot)
{
    Make();
    // One vertex past the capacity.
    VGBatch big;
    // The starting capacity is 131072 vertices, so this is the smallest batch that cannot fit.
    big.vertices.Resize(131073, VGVertex{});
    big.indices.Resize(3, 0);
    VGCommand command;
    command.indexCount = 3;
    big.commands.PushBack(command);
    big.textures.PushBack(&white);
    renderer->BeginFrame(0);
    // The batch is refused in the frame that discovers the need. The new capacity, twice 131072,
    // is known at once, but the buffers are remade only when the slot begins its next frame.
    EXPECT_FALSE(renderer->Prepare(big, 0, 64, 64).valid);
    EXPECT_EQ(renderer->VertexCapacity(), 262144);
    device.bufferSizes.clear();
    renderer->BeginFrame(0);
    // Both buffers grow together: 36 bytes per vertex, and 12 bytes of indices per vertex, which
    // is three indices of 4 bytes.
    EXPECT_EQ(device.bufferSizes, (std::vector<uint64_t>{262144u * 36u, 262144u * 12u}));
    EXPECT_TRUE(renderer->Prepare(big, 0, 64, 64).valid);

    // Few vertices but more indices than three per vertex of capacity: both needs must fit.
    VGBatch indexHeavy;
    indexHeavy.vertices.Resize(3, VGVertex{});
    // That is 786435 indices, one triangle more than the 786432 that a capacity of 262144 vertices
    // brings along.
    indexHeavy.indices.Resize(262144u * 3u + 3u, 0);
    indexHeavy.commands.PushBack(command);
    indexHeavy.textures.PushBack(&white);
    renderer->BeginFrame(1);
    renderer->BeginFrame(1);
    EXPECT_FALSE(renderer->Prepare(indexHeavy, 1, 64, 64).valid);
    // The capacity is shared by the slots: it starts here from the 262144 reached through slot 0.
    // Doubled to 524288, it allows 1572864 indices, enough for this batch.
    EXPECT_EQ(renderer->VertexCapacity(), 524288);
    renderer->BeginFrame(1);
    EXPECT_TRUE(renderer->Prepare(indexHeavy, 1, 64, 64).valid);
}

TEST_F(VgRendererFake, ADrawListPastTheCeilingWarnsOnceInCategoryVG)
{
    Make();
    VgLogCapture log;
    VGBatch huge;
    // The batch holds exactly as many vertices as the ceiling, and the message expected below
    // reports a need of one more, so a batch of this size is already refused.
    huge.vertices.Resize(2097152, VGVertex{});
    huge.indices.Resize(3, 0);
    VGCommand command;
    command.indexCount = 3;
    huge.commands.PushBack(command);
    // The second frame fails in the same way but must add no line; a warning repeated per frame
    // would flood the log.
    for (int frame = 0; frame < 2; ++frame)
    {
        renderer->BeginFrame(0);
        EXPECT_FALSE(renderer->Prepare(huge, 0, 64, 64).valid);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.lines[0].text, "UI draw list needs 2097153 vertices, past the 2097152 ceiling - the surface will not "
                                 "fully render this frame");
    // No permitted size would hold the batch, so the buffers must not grow for it.
    EXPECT_EQ(renderer->VertexCapacity(), 131072);
}

TEST_F(VgRendererFake, ASixtyFifthBatchIsDroppedAndTheUniformRingDoublesAtTheSlotsNextFrame)
{
    Make();
    VgLogCapture log;
    VGBatch batch = QuadBatch(1, &white);
    renderer->BeginFrame(0);
    // The ring starts with 64 blocks. These batches have 4 vertices each, 256 in total, so the
    // ring is the limit reached here and not the vertex buffer.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(renderer->Prepare(batch, 0, 64, 64).valid) << i;
    EXPECT_FALSE(renderer->Prepare(batch, 0, 64, 64).valid);
    // A second refusal in the same frame adds no warning and does not double the capacity again:
    // one line and 128 slots are expected after both.
    EXPECT_FALSE(renderer->Prepare(batch, 0, 64, 64).valid);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, core::LogLevel::Warning);
    EXPECT_EQ(renderer->UniformSlotCapacity(), 128u);
    device.bufferSizes.clear();
    renderer->BeginFrame(0);
    // Just one buffer is remade, 128 blocks of 256 bytes. The vertex and index buffers were large
    // enough and stay.
    EXPECT_EQ(device.bufferSizes, (std::vector<uint64_t>{128u * 256u}));
    for (int i = 0; i < 65; ++i)
        EXPECT_TRUE(renderer->Prepare(batch, 0, 64, 64).valid) << i;
    // The slot's groups were remade on the new ring.
    RecordingPass pass;
    renderer->Render(pass, 64, 64, 0, renderer->Prepare(batch, 0, 64, 64));
    EXPECT_EQ(renderer->LastRenderStats().draws, 1u);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(VgRendererFake, AnUnmappableBufferGivesAnInvalidSlice)
{
    // With a single frame in flight, BeginFrame(0) comes back to the very buffers that the pass
    // below reveals.
    Make(rhi::TextureFormat::Undefined, false, rhi::TextureFormat::BGRA8Unorm, 1);
    VGBatch batch = QuadBatch(1, &white);
    renderer->BeginFrame(0);
    ASSERT_TRUE(renderer->Prepare(batch, 0, 64, 64).valid);
    // The slot's buffers, found through a pass; their memory is hidden, then given back.
    RecordingPass pass;
    renderer->Render(pass, 64, 64, 0, renderer->Prepare(batch, 0, 64, 64));
    std::vector<std::pair<rhi::null::NullBuffer*, void*>> hidden;
    for (const char* name : {"SetVertexBuffer", "SetIndexBuffer"})
    {
        // The pass stores plain const pointers, so the casts restore the type. Taking the first
        // entry relies on the render above having drawn something.
        auto* buffer = static_cast<rhi::null::NullBuffer*>(const_cast<void*>(pass.Named(name)[0].object));
        hidden.push_back({buffer, buffer->memory});
        // Without memory the buffer cannot be mapped. The pointer is saved beside its buffer,
        // because the next Prepare and the buffer itself need it back.
        buffer->memory = nullptr;
    }
    renderer->BeginFrame(0);
    const VGRenderSlice slice = renderer->Prepare(batch, 0, 64, 64);
    EXPECT_FALSE(slice.valid);
    // An invalid slice must also be empty, so a caller that passes it on has no commands to draw.
    EXPECT_EQ(slice.commandCount, 0);
    for (auto& [buffer, memory] : hidden)
        buffer->memory = memory;
    // Nothing was appended: the next batch starts at the slot's first bytes and command.
    const VGRenderSlice next = renderer->Prepare(batch, 0, 64, 64);
    ASSERT_TRUE(next.valid);
    EXPECT_EQ(next.vertexOffset, 0u);
    EXPECT_EQ(next.firstCommand, 0);
}

TEST_F(VgRendererFake, ACommandWhoseTextureCannotBeMadeIsSkippedAndCounted)
{
    Make();
    // Claims 4 x 4 pixels but carries no bytes, so there is nothing to upload and no texture can
    // be made from it.
    const image::OwnedImageData empty(4, 4, image::PixelFormat::RGBA8, core::Span<const uint8_t>());
    VGBatch batch = QuadBatch(3, &white);
    batch.textures.PushBack(&empty);
    batch.commands[1].textureIndex = 1;
    renderer->BeginFrame(0);
    RecordingPass pass;
    renderer->Render(pass, 64, 64, 0, renderer->Prepare(batch, 0, 64, 64));
    EXPECT_EQ(renderer->LastRenderStats().draws, 2u);
    EXPECT_EQ(renderer->LastRenderStats().skipped, 1u);
    // Only the white image is cached; the failed one leaves no entry behind.
    EXPECT_EQ(renderer->CachedTextureCount(), 1u);
}

TEST_F(VgRendererFake, ANewInstanceAtTheSameAddressGetsAFreshTextureAndTheOldOneDiesLater)
{
    Make();
    std::optional<image::OwnedImageData> image;
    image.emplace(1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(whitePixel, 4));
    // The storage of an optional lies inside it, so a second emplace builds the new image at the
    // same address. The batch keeps this raw pointer and must not be prepared between the reset
    // and that emplace.
    const image::ImageData* address = &*image;
    VGBatch batch = QuadBatch(1, address);
    renderer->BeginFrame(0);
    renderer->Prepare(batch, 0, 8, 8);
    EXPECT_EQ(renderer->CachedTextureCount(), 1u);
    const uint64_t texturesBefore = device.texturesMade;
    image.reset();
    image.emplace(1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(whitePixel, 4));
    // The rest of the test proves nothing unless the address really is the same, so this is
    // asserted first.
    ASSERT_EQ(&*image, address);
    renderer->BeginFrame(1);
    renderer->Prepare(batch, 1, 8, 8);
    // A lookup by address alone would find the old entry and keep showing the old pixels. A new
    // texture must be made, with the old one moved to the retired list and not destroyed at once.
    EXPECT_EQ(device.texturesMade, texturesBefore + 1);
    EXPECT_EQ(renderer->CachedTextureCount(), 1u);
    EXPECT_EQ(renderer->RetiredTextureCount(), 1u);
    const uint64_t destroyed = device.texturesDestroyed;
    renderer->BeginFrame(0);
    // With two frames in flight a retired texture has to outlast one more BeginFrame, since the
    // other slot may still use it. The second BeginFrame destroys it.
    EXPECT_EQ(device.texturesDestroyed, destroyed);
    renderer->BeginFrame(1);
    EXPECT_EQ(device.texturesDestroyed, destroyed + 1);
    EXPECT_EQ(renderer->RetiredTextureCount(), 0u);
}

TEST_F(VgRendererFake, ReRegisteringAnExternalViewRetiresItsGroupsByFramesInFlight)
{
    Make();
    rhi::Texture* texture = nullptr;
    rhi::TextureView *viewA = nullptr, *viewB = nullptr;
    ASSERT_EQ(device.CreateTexture(rhi::TextureDesc{}, texture), 0);
    ASSERT_EQ(device.CreateTextureView(texture, {}, viewA), 0);
    ASSERT_EQ(device.CreateTextureView(texture, {}, viewB), 0);
    // Carries a size and a format but no pixels: what is drawn comes from the registered view, and
    // the image serves as the key.
    const image::ImageDataRef canvas(16, 16, image::PixelFormat::RGBA8);
    renderer->RegisterExternalTexture(&canvas, viewA);
    EXPECT_TRUE(renderer->IsExternalTextureRegistered(&canvas));
    VGBatch batch = QuadBatch(1, &canvas);
    renderer->BeginFrame(0);
    RecordingPass first;
    renderer->Render(first, 8, 8, 0, renderer->Prepare(batch, 0, 8, 8));
    ASSERT_EQ(first.Named("SetBindGroup").size(), 1u);
    // Kept as a key into the device's maps; its presence there tells whether the group is still
    // alive.
    auto* groupA = static_cast<rhi::BindGroup*>(const_cast<void*>(first.Named("SetBindGroup")[0].object));
    EXPECT_EQ(device.groupViews[groupA], viewA);

    renderer->RegisterExternalTexture(&canvas, viewB);
    EXPECT_EQ(device.groupViews.count(groupA), 1u); // still alive: frame 0 may be in flight
    renderer->BeginFrame(1);
    RecordingPass second;
    renderer->Render(second, 8, 8, 1, renderer->Prepare(batch, 1, 8, 8));
    auto* groupB = static_cast<rhi::BindGroup*>(const_cast<void*>(second.Named("SetBindGroup")[0].object));
    // The same image now resolves to the new view, through a group made for it, while the old
    // group still exists beside it.
    EXPECT_EQ(device.groupViews[groupB], viewB);
    EXPECT_EQ(device.groupViews.count(groupA), 1u); // one BeginFrame after it was retired
    renderer->BeginFrame(0);
    // This is the second BeginFrame since the view was replaced, matching the two frames in
    // flight, so the old group is gone.
    EXPECT_EQ(device.groupViews.count(groupA), 0u);
    renderer->UnregisterExternalTexture(&canvas);
    EXPECT_FALSE(renderer->IsExternalTextureRegistered(&canvas));
    // The renderer's groups refer to the views, so it must go before the views and the texture are
    // destroyed. The test made those itself and has to release them itself.
    renderer.reset();
    EXPECT_TRUE(device.groupViews.empty());
    device.DestroyTextureView(viewA);
    device.DestroyTextureView(viewB);
    device.DestroyTexture(texture);
}

TEST_F(VgRendererFake, AnEntryNoBatchNamesFor300FramesIsRetired)
{
    Make();
    VGBatch batch = QuadBatch(1, &white);
    renderer->BeginFrame(0);
    renderer->Prepare(batch, 0, 8, 8);
    // Runs 299 frames, 1 to 299, without preparing the batch. The entry must survive all of them,
    // which fixes the limit exactly and not just roughly.
    for (int frame = 1; frame < 300; ++frame)
        renderer->BeginFrame(frame % 2);
    EXPECT_EQ(renderer->CachedTextureCount(), 1u);
    EXPECT_EQ(renderer->RetiredTextureCount(), 0u);
    renderer->BeginFrame(0); // the 300th without it
    EXPECT_EQ(renderer->CachedTextureCount(), 0u);
    EXPECT_EQ(renderer->RetiredTextureCount(), 1u);
    // The texture was retired inside the previous BeginFrame, so the count runs from there: one
    // call later it is still held, two calls later it is freed.
    renderer->BeginFrame(1);
    EXPECT_EQ(renderer->RetiredTextureCount(), 1u);
    renderer->BeginFrame(0);
    EXPECT_EQ(renderer->RetiredTextureCount(), 0u);
    // Named again, it comes back.
    renderer->Prepare(batch, 0, 8, 8);
    EXPECT_EQ(renderer->CachedTextureCount(), 1u);
}

TEST_F(VgRendererFake, ShortAndThreeChannelPixelsUploadAsFullFourChannelBlocks)
{
    Make(rhi::TextureFormat::Depth24PlusStencil8, true, rhi::TextureFormat::BGRA8UnormSrgb);
    // A 4 x 4 image of four channels needs 64 bytes. Fifteen end in the middle of the fourth
    // pixel, so the padding must work on bytes and not on whole pixels or rows.
    std::vector<uint8_t> shortBytes(15);
    for (size_t i = 0; i < shortBytes.size(); ++i)
        shortBytes[i] = uint8_t(i + 1);
    const image::OwnedImageData shortImage(4, 4, image::PixelFormat::RGBA8,
                                           core::Span<const uint8_t>(shortBytes.data(), shortBytes.size()));
    const uint8_t rgb[2 * 2 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const image::OwnedImageData rgbImage(2, 2, image::PixelFormat::RGB8, core::Span<const uint8_t>(rgb, 12));
    // The same pixel format as the first image but marked linear, so it must keep the plain format
    // although the target is sRGB.
    const image::OwnedImageData linearImage(1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(whitePixel, 4),
                                            image::ImageColorSpace::Linear);
    VGBatch batch = QuadBatch(1, &shortImage);
    batch.textures.PushBack(&rgbImage);
    batch.textures.PushBack(&linearImage);
    renderer->BeginFrame(0);
    ASSERT_TRUE(renderer->Prepare(batch, 0, 8, 8).valid);
    // The single command names texture 0, yet all three textures are uploaded: Prepare goes
    // through the batch's list, in order, whether or not a command uses an entry.
    ASSERT_EQ(device.uploads.size(), 3u);
    const vgrtest::RecordedUpload& a = device.uploads[0];
    ASSERT_EQ(a.bytes.size(), 64u);
    EXPECT_TRUE(std::equal(shortBytes.begin(), shortBytes.end(), a.bytes.begin()));
    // The missing 49 bytes must be zeros and not whatever lies past the end of the source.
    for (size_t i = 15; i < 64; ++i)
        EXPECT_EQ(a.bytes[i], 0) << i;
    EXPECT_EQ(a.layout.bytesPerRow, 16u);
    EXPECT_EQ(a.extent.width, 4u);
    EXPECT_EQ(a.extent.height, 4u);
    EXPECT_EQ(a.texture->desc.format, rhi::TextureFormat::RGBA8UnormSrgb);
    const vgrtest::RecordedUpload& b = device.uploads[1];
    // Each three-byte pixel gains an alpha of 255, so the row of 2 pixels grows from 6 to 8 bytes,
    // which is what the layout must state.
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));
    EXPECT_EQ(b.layout.bytesPerRow, 8u);
    EXPECT_EQ(b.texture->desc.format, rhi::TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(device.uploads[2].texture->desc.format, rhi::TextureFormat::RGBA8Unorm);
}

TEST_F(VgRendererFake, AUnormTargetUploadsImagesAsUnormAndItsBlockSaysSo)
{
    Make();
    VGBatch batch = QuadBatch(1, &white);
    batch.distanceFieldRange = 6;
    batch.distanceFieldAtlasWidth = 256;
    batch.distanceFieldAtlasHeight = 128;
    renderer->BeginFrame(0);
    const VGRenderSlice slice = renderer->Prepare(batch, 0, 200, 100);
    ASSERT_TRUE(slice.valid);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].texture->desc.format, rhi::TextureFormat::RGBA8Unorm);
    // One slot and one texture make one group, so the first entry of the map is known to be the
    // right one.
    ASSERT_EQ(device.groupBuffers.size(), 1u);
    auto* uniforms = static_cast<rhi::null::NullBuffer*>(device.groupBuffers.begin()->second);
    float block[20];
    // Reads the block where Prepare left it, in the null buffer's memory at the slice's offset: 20
    // floats, 80 bytes.
    std::memcpy(block, static_cast<const uint8_t*>(uniforms->memory) + slice.uniformOffset, sizeof(block));
    // Sixteen matrix floats, then the distance field's range, width and height, then 0 for this
    // Unorm target. For 200 x 100 the scales are 2 / 200 = 0.01 and -2 / 100 = -0.02, so corner
    // (0, 0) maps to (-1, 1) and (200, 100) to (1, -1).
    const float expectedBlock[20] = {0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, -0.5f, 0, -1, 1, 0.5f, 1, 6, 256, 128, 0};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(block[i], expectedBlock[i]) << "float " << i;
    const core::Float4x4 m = VGRenderer::OrthoOffCenter(200, 100);
    const float expected[16] = {0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, -0.5f, 0, -1, 1, 0.5f, 1};
    // Compares bytes, which is stricter than the loop above: a negative zero would pass there and
    // fail here.
    EXPECT_EQ(std::memcmp(m.m, expected, sizeof(expected)), 0);
}

TEST_F(VgRendererFake, PickStencilCapableFormatTakesTheFirstThatCanBeMade)
{
    EXPECT_EQ(PickStencilCapableFormat(device, 1), rhi::TextureFormat::Depth24PlusStencil8);
    // With the first choice refused, the next one must be tried. The refusal comes from the
    // device's CreateTexture, so the function finds out by making a texture.
    device.refusedFormats = {rhi::TextureFormat::Depth24PlusStencil8};
    EXPECT_EQ(PickStencilCapableFormat(device, 4), rhi::TextureFormat::Depth32FloatStencil8);
    device.refusedFormats = {rhi::TextureFormat::Depth24PlusStencil8, rhi::TextureFormat::Depth32FloatStencil8,
                             rhi::TextureFormat::Stencil8};
    // Undefined is the answer when nothing works; handed to Make, that same value gives a renderer
    // without stencil.
    EXPECT_EQ(PickStencilCapableFormat(device, 1), rhi::TextureFormat::Undefined);
    // Each trial texture that was made must be destroyed again. Refused formats are not counted on
    // either side.
    EXPECT_EQ(device.texturesMade, device.texturesDestroyed);
}

TEST_F(VgRendererFake, AFailedPipelineFailsInitializeAndDisposeReleasesEverything)
{
    device.failPipelines = true;
    VGRenderer failing(core::DefaultAllocator());
    EXPECT_EQ(failing.Initialize(&device, vs, fsSolid, rhi::TextureFormat::BGRA8Unorm, 2, nullptr, nullptr, nullptr, {},
                                 nullptr),
              1);
    EXPECT_FALSE(failing.IsInitialized());
    // Dispose must cope with a renderer whose Initialize failed partway, and the totals at the end
    // of the test include whatever this one made.
    failing.Dispose();
    device.failPipelines = false;
    Make();
    VGBatch batch = QuadBatch(2, &white);
    // A second blend mode brings in a pipeline besides the base one, so Dispose has more than the
    // initial set to release.
    batch.commands[1].blendMode = VGBlendMode::Additive;
    renderer->BeginFrame(0);
    RecordingPass pass;
    renderer->Render(pass, 8, 8, 0, renderer->Prepare(batch, 0, 8, 8));
    // Called explicitly here, and TearDown destroys the renderer afterwards, so releasing must
    // also work when everything is already gone.
    renderer->Dispose();
    EXPECT_FALSE(renderer->IsInitialized());
    EXPECT_TRUE(device.pipelines.empty());
    EXPECT_TRUE(device.groupViews.empty());
    // Comparing totals catches a leak from either renderer, since both used the same device.
    EXPECT_EQ(device.buffersMade, device.buffersDestroyed);
    EXPECT_EQ(device.texturesMade, device.texturesDestroyed);
}

} // namespace
