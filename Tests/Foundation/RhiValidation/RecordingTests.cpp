// The recording wrappers over a recording double (inner encoders that log every call they get):
// each row is one check of the command encoder, render and compute pass, bundle encoder or
// transfer batch, with its setup, the lines reported in order with their level, and the calls the
// inner objects saw.
#include "Foundation/RhiValidation/ValidatedCommands.h"

#include "ValidationTestSupport.h"

#include <functional>
#include <memory>

namespace foundation::rhi::validation {
namespace {

using namespace testing_support;
using Calls = std::vector<std::string>;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Each RECORD_ macro is handed to an RHI_..._RECORDING list and turns a listed method into an
// override that only appends its prefixed name, so a Draw on the pass double becomes "pass.Draw".
// The name comes from the # operator, so renaming an interface method also changes the string a
// row must expect. args is accepted because the list supplies it, and stays unused.
#define RECORD_PASS(name, params, args) \
    void name params override { calls->push_back("pass." #name); }
// Mesh calls get a prefix of their own although RecordingPass receives them too, so a row can tell
// a call through the extension from one through the plain pass interface.
#define RECORD_MESH(name, params, args) \
    void name params override { calls->push_back("mesh." #name); }
#define RECORD_COMPUTE(name, params, args) \
    void name params override { calls->push_back("compute." #name); }
#define RECORD_BUNDLE(name, params, args) \
    void name params override { calls->push_back("bundle." #name); }
#define RECORD_ENCODER(name, params, args) \
    void name params override { calls->push_back("encoder." #name); }
// Ray-tracing calls land on RecordingEncoder but log as "rt.". SetBindGroup and SetPushConstants
// exist here as well as on the passes, and the prefix keeps them apart in the shared log.
#define RECORD_RT(name, params, args) \
    void name params override { calls->push_back("rt." #name); }

// One object plays both the pass and its mesh extension, so AsMeshShaderExt can answer with this
// or with null according to the flag. The methods check no arguments and no state: whatever
// appears in the log is what the wrapper chose to forward. calls has to be set before the first
// recorded call, since it is dereferenced without a test.
class RecordingPass final : public RenderPassEncoder, public MeshShaderPassExt
{
public:
    RHI_RENDER_COMMAND_RECORDING(RECORD_PASS)
    MeshShaderPassExt* AsMeshShaderExt() override { return mesh ? this : nullptr; }
    RHI_RENDER_PASS_RECORDING(RECORD_PASS)
    RHI_MESH_SHADER_RECORDING(RECORD_MESH)

    Calls* calls = nullptr;
    // Cleared by Rig for kNoMesh. It changes only what AsMeshShaderExt returns, and that null is
    // how a wrapper finds out that the inner pass has no mesh shading.
    bool mesh = true;
};

// Compute counterpart of RecordingPass with no optional extension, so it has no capability flag.
class RecordingCompute final : public ComputePassEncoder
{
public:
    RHI_COMPUTE_PASS_RECORDING(RECORD_COMPUTE)
    Calls* calls = nullptr;
};

// It takes the same render command list as RecordingPass but with the "bundle." prefix, so a draw
// recorded into a bundle cannot be mistaken for one recorded straight into a pass.
class RecordingBundleEncoder final : public RenderBundleEncoder
{
public:
    RHI_RENDER_COMMAND_RECORDING(RECORD_BUNDLE)
    RenderBundle* Finish() override
    {
        // Logged before the result is chosen, so a Finish that gives null still leaves
        // "bundle.Finish" behind and a row can tell a failed inner call from one that was never
        // forwarded.
        calls->push_back("bundle.Finish");
        return finishesNull ? nullptr : &bundle;
    }
    Calls* calls = nullptr;
    // Set by a row after its setup has run. It is read only inside Finish, so it can be changed at
    // any moment before that call.
    bool finishesNull = false;
    // A member and not an allocation: its address is known in advance, which lets a row check that
    // the wrapped bundle's inner() is exactly this object.
    null::NullRenderBundle bundle;
};

// The root double. It owns the pass, compute and bundle doubles by value and hands out their
// addresses, so they live as long as it does and nothing has to be freed. It keeps no recording
// state and would accept calls in any order, which leaves every ordering check to the wrapper
// above it.
class RecordingEncoder final : public CommandEncoder, public RayTracingEncoderExt
{
public:
    // A null answer here is what makes the wrapper treat the inner encoder as lacking ray tracing,
    // while the wrapper still offers its own extension to callers.
    RayTracingEncoderExt* AsRayTracingExt() override { return rayTracing ? this : nullptr; }
    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override
    {
        calls->push_back("encoder.BeginRenderPass");
        // The same pass object comes back on each call, so two passes begun in one row log into
        // the same place. Telling a fresh pass from an ended one is therefore the wrapper's own
        // work.
        return &pass;
    }
    ComputePassEncoder* BeginComputePass(core::StringView label) override
    {
        calls->push_back("encoder.BeginComputePass");
        return &compute;
    }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override
    {
        calls->push_back("encoder.CreateRenderBundleEncoder");
        return &bundleEncoder;
    }
    RHI_COMMAND_ENCODER_RECORDING(RECORD_ENCODER)
    CommandBuffer* Finish() override
    {
        calls->push_back("encoder.Finish");
        // The address of a member, so never null. When Finish on the wrapper gives null, the
        // wrapper decided that itself.
        return &commandBuffer;
    }
    RHI_RAY_TRACING_RECORDING(RECORD_RT)

    Calls* calls = nullptr;
    bool rayTracing = true;
    RecordingPass pass;
    RecordingCompute compute;
    RecordingBundleEncoder bundleEncoder;
    null::NullCommandBuffer commandBuffer;
};

// Double for a transfer batch. Both submissions succeed whatever was written, so a failure status
// seen by a row comes from the wrapper. Destroy only logs, which keeps the object usable for rows
// that go on calling after it.
class RecordingBatch final : public TransferBatch
{
public:
    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override
    {
        calls->push_back("batch.WriteBuffer");
    }
    void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout, Extent3D extent,
                      uint32_t mipLevel, uint32_t arrayLayer) override
    {
        calls->push_back("batch.WriteTexture");
    }
    int Submit() override
    {
        calls->push_back("batch.Submit");
        return kStatusOk;
    }
    int SubmitAsync(Fence* fence, uint64_t value) override
    {
        calls->push_back("batch.SubmitAsync");
        // Keeps the fence pointer as it arrived, so a row can check that the wrapper passed on the
        // inner fence and not its own ValidatedFence.
        signalled = fence;
        return kStatusOk;
    }
    void Reset() override { calls->push_back("batch.Reset"); }
    void Destroy() override { calls->push_back("batch.Destroy"); }

    Calls* calls = nullptr;
    Fence* signalled = nullptr;
};
#pragma GCC diagnostic pop

// Stand-ins for resources: the wrappers only test them for null.
StandInBuffer g_buffer;
null::NullTexture g_texture;
null::NullTextureView g_view;
null::NullQuerySet g_querySet;
null::NullBindGroup g_group;
null::NullRenderPipeline g_pipeline;
null::NullComputePipeline g_computePipeline;
null::NullMeshPipeline g_meshPipeline;
null::NullRayTracingPipeline g_rtPipeline;
null::NullAccelStruct g_accel;
// Four words, 16 bytes, as push-constant data. The largest range the rows name is offset 2 with
// size 6, and the doubles never read through the pointer.
const uint32_t g_words[4] = {};
const uint8_t g_bytes[16] = {};

// The flags are separate bits, 1, 2 and 4, combined in Row::flags and tested with &. A further
// flag needs the next free bit, 8. With flags at 0 the doubles offer both mesh shading and ray
// tracing and the API is Null.
constexpr int kNoMesh = 1;
constexpr int kNoRayTracing = 2;
constexpr int kVulkan = 4;

// How far the recording has got before a row's call runs. The P, V and S suffixes accumulate:
// PassPVS has pipeline, viewport and scissor. A row picks the state in which only the check it is
// about can fail. A new value needs a case in Rig::Apply.
enum class Setup
{
    Top,
    Pass,       // a render pass begun, nothing set
    PassP,      // with a pipeline
    PassPV,     // and a viewport
    PassPVS,    // and a scissor
    PassEnded,  // begun and ended
    Compute,    // a compute pass begun
    ComputeP,   // with a pipeline
    ComputeEnded,
    Finished,   // the encoder finished
    Bundle,     // a bundle encoder made by the command encoder
    BundleP,    // with a pipeline
    BundleDone, // finished
    Batch,      // a transfer batch
};

// Everything one row needs: the doubles, the wrappers over them and the log they share. The
// wrappers hold pointers to sibling members, so a Rig must not be copied or moved. Declaration
// order matters too: each inner object stands before its wrapper, so it is built first and
// destroyed last.
struct Rig
{
    explicit Rig(int flags)
        : encoder(&inner, core::DefaultAllocator(), (flags & kVulkan) ? GraphicsApi::Vulkan : GraphicsApi::Null)
    {
        // All five doubles write to one list, which keeps the order of calls across objects:
        // ending a pass and beginning another gives "pass.End" and then "encoder.BeginRenderPass".
        // A double left out of this chain would dereference null at its first recorded call.
        inner.calls = inner.pass.calls = inner.compute.calls = inner.bundleEncoder.calls = innerBatch.calls = &calls;
        // The capabilities sit on different doubles, mesh shading on the pass and ray tracing on
        // the encoder. The flags name what is missing, hence the negation: flags 1 gives mesh
        // false and rayTracing true, flags 0 gives both true.
        inner.pass.mesh = !(flags & kNoMesh);
        inner.rayTracing = !(flags & kNoRayTracing);
    }

    // Brings the rig to the requested state by calling the wrappers, not the doubles, so their
    // state tracking advances as in real use. These calls also log and may report; RunRows
    // discards both before the row's own call. It is meant to run once on a fresh Rig.
    void Apply(Setup setup)
    {
        // One attachment with a view, and an 8 by 8 bundle rectangle below, so that the setup
        // itself meets the descriptor checks the rows exercise elsewhere.
        RenderPassDesc desc;
        desc.colorAttachmentCount = 1;
        desc.colorAttachments[0].view = &g_view;
        RenderBundleDesc bundleDesc;
        bundleDesc.width = bundleDesc.height = 8;
        switch (setup)
        {
        // Nothing is begun, so pass, compute and bundle stay null and a Top row may use only the
        // encoder, the batch or the fence.
        case Setup::Top: break;
        case Setup::Pass:
        case Setup::PassP:
        case Setup::PassPV:
        case Setup::PassPVS:
        case Setup::PassEnded:
            pass = encoder.BeginRenderPass(desc);
            // The conditions nest so that later setups contain the earlier ones: PassP runs this
            // step, PassPV this and the viewport, PassPVS all three. Pass and PassEnded run none
            // of them.
            if (setup == Setup::PassP || setup == Setup::PassPV || setup == Setup::PassPVS)
                pass->SetPipeline(&g_pipeline);
            if (setup == Setup::PassPV || setup == Setup::PassPVS)
                pass->SetViewport(0, 0, 8, 8, 0, 1);
            if (setup == Setup::PassPVS)
                pass->SetScissor(0, 0, 8, 8);
            if (setup == Setup::PassEnded)
                pass->End();
            break;
        case Setup::Compute:
        case Setup::ComputeP:
        case Setup::ComputeEnded:
            compute = encoder.BeginComputePass({});
            // ComputeP alone gets a pipeline. ComputeEnded goes straight from begin to end, so its
            // rows show what an ended pass reports when no pipeline was ever set.
            if (setup == Setup::ComputeP)
                compute->SetPipeline(&g_computePipeline);
            if (setup == Setup::ComputeEnded)
                compute->End();
            break;
        // The command buffer is dropped, since these rows are only about the encoder refusing work
        // afterwards.
        case Setup::Finished: encoder.Finish(); break;
        case Setup::Bundle:
        case Setup::BundleP:
        case Setup::BundleDone:
            bundle = encoder.CreateRenderBundleEncoder(bundleDesc);
            // True for BundleP and for BundleDone, so a finished bundle also had a pipeline and
            // its refusals cannot be put down to a missing one.
            if (setup != Setup::Bundle)
                bundle->SetPipeline(&g_pipeline);
            if (setup == Setup::BundleDone)
                bundle->Finish();
            break;
        // The batch and its double are members of every Rig, so nothing has to be made here. The
        // value only tells the reader which object the row works on.
        case Setup::Batch: break;
        }
    }

    Calls calls;
    RecordingEncoder inner;
    ValidatedCommandEncoder encoder;
    // These three point at the wrappers that Apply received from the encoder. Each stays null
    // unless the setup began that kind of object, so a row's call must match its setup.
    RenderPassEncoder* pass = nullptr;
    ComputePassEncoder* compute = nullptr;
    RenderBundleEncoder* bundle = nullptr;
    RecordingBatch innerBatch;
    ValidatedTransferBatch batch{&innerBatch};
    // The fence pair starts at value 0. A row submits with the wrapper and then compares what the
    // batch double received with the address of innerFence.
    null::NullFence innerFence{0};
    ValidatedFence fence{&innerFence};
    null::NullRenderBundle innerBundle;
    // A bundle that is already wrapped, so pass rows can execute one without first recording it.
    // It has the form that the wrapped bundle encoder's Finish hands out.
    ValidatedRenderBundle wrappedBundle{&innerBundle};
};

// One check as data. The expected lines and the expected inner calls are both complete and
// ordered, so an extra report or an extra forwarded call fails the row as surely as a missing one.
// An empty inner list means that the wrapper stopped the call.
struct Row
{
    const char* name;
    Setup setup;
    // A std::function so that a row may capture the test's locals by reference. Those locals
    // outlive the call because RunRows finishes before the enclosing test returns.
    std::function<void(Rig&)> call;
    std::vector<Line> lines;
    Calls inner; // what the inner objects saw during the call
    int flags = 0;
};

// Runs each row on a new Rig and compares reports and forwarded calls separately. The two together
// separate three outcomes: reported and stopped, reported but forwarded, and accepted in silence.
// The comparisons are EXPECTs, so one failing row does not hide the rest.
void RunRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Declared before the Rig so that it is already capturing while the wrappers are built and
        // is still there when they are destroyed.
        LogCapture log;
        Rig rig(row.flags);
        rig.Apply(row.setup);
        // Both records are emptied between setup and call. Without this, a PassPVS row would also
        // have to list the begin, pipeline, viewport and scissor calls made by Apply.
        rig.calls.clear();
        log.Take();
        // An ASSERT that fails inside the lambda leaves only the lambda, so the two comparisons
        // below still run for that row.
        row.call(rig);
        EXPECT_EQ(log.Take(), row.lines);
        EXPECT_EQ(rig.calls, row.inner);
    }
}

// A default descriptor has neither colour nor depth. The wrapper answers with a warning and still
// begins the pass.
RenderPassDesc NoAttachments()
{
    return {};
}

// The count is 2 but only view 0 is filled in, so the report names attachment 1. Such a pass is
// still forwarded. Used in a wrong state, the same descriptor shows that the state check comes
// first and stops: only the state line appears, without the line about the view.
RenderPassDesc NullColourView()
{
    RenderPassDesc desc;
    desc.colorAttachmentCount = 2;
    desc.colorAttachments[0].view = &g_view;
    return desc;
}

// Rows for the command encoder outside its ray-tracing part. A wrong state or a null resource is
// an error and stops the call. A copy of size 0 is only a warning and goes on. A null colour view
// is reported as an error and yet forwarded, so the level of a line does not by itself tell
// whether the inner encoder saw the call.
TEST(ValidatedCommandEncoderTest, EncoderRows)
{
    // Both regions stay at their defaults. The copy rows that pass them with valid resources
    // expect no report, so their contents are not part of what is checked here.
    const BufferTextureCopyRegion region;
    const TextureCopyRegion copy;
    RunRows({
        {"a pass without attachments", Setup::Top, [](Rig& r) { r.encoder.BeginRenderPass(NoAttachments()); },
         {W("[Validation] beginRenderPass: no color or depth attachment")}, {"encoder.BeginRenderPass"}},
        {"a colour attachment without a view", Setup::Top, [](Rig& r) { r.encoder.BeginRenderPass(NullColourView()); },
         {E("[Validation] beginRenderPass: color attachment 1 view is null")}, {"encoder.BeginRenderPass"}},
        {"a render pass inside a compute pass", Setup::Compute,
         [](Rig& r) { r.encoder.BeginRenderPass(NullColourView()); },
         {E("[Validation] beginRenderPass: wrong state (expected Recording, got InComputePass)")}, {}},
        {"a refused pass that was never begun refuses its draws", Setup::Compute,
         [](Rig& r) {
             // A refused begin hands out a pass that already counts as ended, not null, so callers
             // that chain on the result do not crash. Of the calls below, SetViewport, Draw and
             // End each report, while SetBlendConstant is dropped in silence: with the begin
             // itself that makes four lines, and nothing reaches the inner encoder.
             RenderPassEncoder* pass = r.encoder.BeginRenderPass(NullColourView());
             ASSERT_NE(pass, nullptr);
             pass->SetViewport(0, 0, 1, 1, 0, 1);
             pass->Draw(3, 1, 0, 0);
             pass->SetBlendConstant(0, 0, 0, 0);
             pass->End();
         },
         {E("[Validation] beginRenderPass: wrong state (expected Recording, got InComputePass)"),
          E("[Validation] setViewport: render pass ended"), E("[Validation] draw: render pass ended"),
          E("[Validation] RenderPassEncoder::End: already ended")},
         {}},
        {"a compute pass inside a render pass", Setup::Pass,
         [](Rig& r) {
             // The compute side follows the same rule: the refused pass can be called, and its
             // first dispatch reports that the pass has ended.
             ComputePassEncoder* compute = r.encoder.BeginComputePass({});
             compute->Dispatch(1, 1, 1);
         },
         {E("[Validation] beginComputePass: wrong state (expected Recording, got InRenderPass)"),
          E("[Validation] dispatch: pass ended")},
         {}},
        {"a pass after Finish", Setup::Finished, [](Rig& r) { r.encoder.BeginRenderPass(NullColourView()); },
         {E("[Validation] beginRenderPass: encoder already finished")}, {}},
        {"a bundle encoder inside a pass", Setup::Pass,
         [](Rig& r) { EXPECT_EQ(r.encoder.CreateRenderBundleEncoder({}), nullptr); },
         {E("[Validation] createRenderBundleEncoder: wrong state (expected Recording, got InRenderPass)")}, {}},
        {"a Vulkan bundle without a viewport rectangle", Setup::Top,
         [](Rig& r) { EXPECT_EQ(r.encoder.CreateRenderBundleEncoder({}), nullptr); },
         {E("[Validation] createRenderBundleEncoder: bundle has no viewport rectangle (Vulkan bundles do not "
            "inherit the pass viewport)")},
         {}, kVulkan},
        {"a bundle without a rectangle elsewhere", Setup::Top,
         [](Rig& r) { EXPECT_NE(r.encoder.CreateRenderBundleEncoder({}), nullptr); }, {},
         {"encoder.CreateRenderBundleEncoder"}},
        {"a barrier inside a pass", Setup::Pass, [](Rig& r) { r.encoder.Barrier({}); },
         {E("[Validation] barrier: wrong state (expected Recording, got InRenderPass)")}, {}},
        {"a barrier", Setup::Top, [](Rig& r) { r.encoder.Barrier({}); }, {}, {"encoder.Barrier"}},
        {"a buffer copy without a source", Setup::Top,
         [](Rig& r) { r.encoder.CopyBufferToBuffer(nullptr, 0, &g_buffer, 0, 4); },
         {E("[Validation] copyBufferToBuffer: src is null")}, {}},
        {"a buffer copy without a destination", Setup::Top,
         [](Rig& r) { r.encoder.CopyBufferToBuffer(&g_buffer, 0, nullptr, 0, 4); },
         {E("[Validation] copyBufferToBuffer: dst is null")}, {}},
        {"a buffer copy of size 0", Setup::Top, [](Rig& r) { r.encoder.CopyBufferToBuffer(&g_buffer, 0, &g_buffer, 0, 0); },
         {W("[Validation] copyBufferToBuffer: size is 0")}, {"encoder.CopyBufferToBuffer"}},
        {"buffer to texture without a source", Setup::Top,
         [&](Rig& r) { r.encoder.CopyBufferToTexture(nullptr, &g_texture, region); },
         {E("[Validation] copyBufferToTexture: src is null")}, {}},
        {"buffer to texture without a destination", Setup::Top,
         [&](Rig& r) { r.encoder.CopyBufferToTexture(&g_buffer, nullptr, region); },
         {E("[Validation] copyBufferToTexture: dst is null")}, {}},
        {"texture to buffer without a source", Setup::Top,
         [&](Rig& r) { r.encoder.CopyTextureToBuffer(nullptr, &g_buffer, region); },
         {E("[Validation] copyTextureToBuffer: src is null")}, {}},
        {"texture to buffer without a destination", Setup::Top,
         [&](Rig& r) { r.encoder.CopyTextureToBuffer(&g_texture, nullptr, region); },
         {E("[Validation] copyTextureToBuffer: dst is null")}, {}},
        {"texture to texture without a source", Setup::Top,
         [&](Rig& r) { r.encoder.CopyTextureToTexture(nullptr, &g_texture, copy); },
         {E("[Validation] copyTextureToTexture: src is null")}, {}},
        {"texture to texture without a destination", Setup::Top,
         [&](Rig& r) { r.encoder.CopyTextureToTexture(&g_texture, nullptr, copy); },
         {E("[Validation] copyTextureToTexture: dst is null")}, {}},
        {"texture copies", Setup::Top,
         [&](Rig& r) {
             // One texture is both source and destination of the last copy, and that goes through:
             // the wrapper tests the two for null, not for being different.
             r.encoder.CopyBufferToTexture(&g_buffer, &g_texture, region);
             r.encoder.CopyTextureToBuffer(&g_texture, &g_buffer, region);
             r.encoder.CopyTextureToTexture(&g_texture, &g_texture, copy);
         },
         {}, {"encoder.CopyBufferToTexture", "encoder.CopyTextureToBuffer", "encoder.CopyTextureToTexture"}},
        {"a blit without a destination", Setup::Top, [](Rig& r) { r.encoder.Blit(&g_texture, nullptr); },
         {E("[Validation] blit: src or dst is null")}, {}},
        {"mipmaps of no texture", Setup::Top, [](Rig& r) { r.encoder.GenerateMipmaps(nullptr); },
         {E("[Validation] generateMipmaps: texture is null")}, {}},
        {"a resolve without a source", Setup::Top, [](Rig& r) { r.encoder.ResolveTexture(nullptr, &g_texture); },
         {E("[Validation] resolveTexture: src or dst is null")}, {}},
        {"a blit, mipmaps and a resolve", Setup::Top,
         [](Rig& r) {
             r.encoder.Blit(&g_texture, &g_texture);
             r.encoder.GenerateMipmaps(&g_texture);
             r.encoder.ResolveTexture(&g_texture, &g_texture);
         },
         {}, {"encoder.Blit", "encoder.GenerateMipmaps", "encoder.ResolveTexture"}},
        {"a reset of no query set", Setup::Top, [](Rig& r) { r.encoder.ResetQuerySet(nullptr, 0, 1); },
         {E("[Validation] resetQuerySet: querySet is null")}, {}},
        {"a timestamp into no query set", Setup::Top, [](Rig& r) { r.encoder.WriteTimestamp(nullptr, 0); },
         {E("[Validation] writeTimestamp: querySet is null")}, {}},
        {"a query resolve without a set", Setup::Top,
         [](Rig& r) { r.encoder.ResolveQuerySet(nullptr, 0, 1, &g_buffer, 0); },
         {E("[Validation] resolveQuerySet: querySet is null")}, {}},
        {"a query resolve without a destination", Setup::Top,
         [](Rig& r) { r.encoder.ResolveQuerySet(&g_querySet, 0, 1, nullptr, 0); },
         {E("[Validation] resolveQuerySet: dst is null")}, {}},
        {"queries", Setup::Top,
         [](Rig& r) {
             r.encoder.ResetQuerySet(&g_querySet, 0, 1);
             r.encoder.WriteTimestamp(&g_querySet, 0);
             r.encoder.ResolveQuerySet(&g_querySet, 0, 1, &g_buffer, 0);
         },
         {}, {"encoder.ResetQuerySet", "encoder.WriteTimestamp", "encoder.ResolveQuerySet"}},
        {"a copy after Finish", Setup::Finished,
         [](Rig& r) { r.encoder.CopyBufferToBuffer(&g_buffer, 0, &g_buffer, 0, 4); },
         {E("[Validation] copyBufferToBuffer: encoder already finished")}, {}},
        {"a label after Finish", Setup::Finished, [](Rig& r) { r.encoder.BeginDebugLabel({}, 0, 0, 0, 0); },
         {E("[Validation] beginDebugLabel: encoder finished")}, {}},
        {"labels inside a pass", Setup::Pass,
         [](Rig& r) {
             // Debug labels are allowed while a pass is open, unlike barriers, builds and nested
             // passes, which demand the Recording state. Begin and end balance here, so no
             // unmatched-label error arises.
             r.encoder.BeginDebugLabel({}, 0, 0, 0, 0);
             r.encoder.InsertDebugLabel({}, 0, 0, 0, 0);
             r.encoder.EndDebugLabel();
         },
         {}, {"encoder.BeginDebugLabel", "encoder.InsertDebugLabel", "encoder.EndDebugLabel"}},
        {"an end of a label never begun", Setup::Top, [](Rig& r) { r.encoder.EndDebugLabel(); },
         {E("[Validation] endDebugLabel: no matching begin")}, {}},
        {"an end of a label after Finish", Setup::Finished, [](Rig& r) { r.encoder.EndDebugLabel(); },
         {E("[Validation] endDebugLabel: encoder finished")}, {}},
        {"a marker after Finish", Setup::Finished, [](Rig& r) { r.encoder.InsertDebugLabel({}, 0, 0, 0, 0); }, {},
         {}},
        {"Finish with two labels open", Setup::Top,
         [](Rig& r) {
             // Each begin adds one open label and nothing closes them, so Finish warns with the
             // count 2. The warning does not stop it: the command buffer comes back and the state
             // moves to Finished.
             r.encoder.BeginDebugLabel({}, 0, 0, 0, 0);
             r.encoder.BeginDebugLabel({}, 0, 0, 0, 0);
             EXPECT_NE(r.encoder.Finish(), nullptr);
             EXPECT_EQ(r.encoder.state(), EncoderState::Finished);
         },
         {W("[Validation] finish: 2 debug label(s) not closed")},
         {"encoder.BeginDebugLabel", "encoder.BeginDebugLabel", "encoder.Finish"}},
        {"Finish in a render pass, then Finish again", Setup::Pass,
         [](Rig& r) {
             // An open pass is an error, but the first Finish is still forwarded and gives a
             // command buffer. The second is refused with null, which is why "encoder.Finish"
             // appears once for two calls.
             EXPECT_NE(r.encoder.Finish(), nullptr);
             EXPECT_EQ(r.encoder.Finish(), nullptr);
         },
         {E("[Validation] finish: render pass still open"), E("[Validation] finish: encoder already finished")},
         {"encoder.Finish"}},
        {"Finish in a compute pass", Setup::Compute, [](Rig& r) { r.encoder.Finish(); },
         {E("[Validation] finish: compute pass still open")}, {"encoder.Finish"}},
    });
}

// Rows for the encoder's ray-tracing extension. Missing support is reported by the acceleration
// structure builds but not by the pipeline or the trace calls, as the last row shows. Binding
// before a pipeline is a warning and goes on, whereas tracing without one is an error and stops.
TEST(ValidatedCommandEncoderTest, RayTracingRows)
{
    RunRows({
        {"the extension is the wrapper's own", Setup::Top,
         [](Rig& r) { EXPECT_EQ(r.encoder.AsRayTracingExt(), static_cast<RayTracingEncoderExt*>(&r.encoder)); }, {},
         {}, kNoRayTracing},
        {"a build inside a pass", Setup::Pass,
         [](Rig& r) { r.encoder.BuildBottomLevelAccelStruct(&g_accel, &g_buffer, 0, {}, {}); },
         {E("[Validation] buildBLAS: wrong state (expected Recording, got InRenderPass)")}, {}},
        {"a bottom-level build without a destination", Setup::Top,
         [](Rig& r) { r.encoder.BuildBottomLevelAccelStruct(nullptr, &g_buffer, 0, {}, {}); },
         {E("[Validation] buildBLAS: dst is null")}, {}},
        {"a bottom-level build without scratch", Setup::Top,
         [](Rig& r) { r.encoder.BuildBottomLevelAccelStruct(&g_accel, nullptr, 0, {}, {}); },
         {E("[Validation] buildBLAS: scratch is null")}, {}},
        {"a bottom-level build without ray tracing", Setup::Top,
         [](Rig& r) { r.encoder.BuildBottomLevelAccelStruct(&g_accel, &g_buffer, 0, {}, {}); },
         {E("[Validation] buildBLAS: inner encoder does not support ray tracing")}, {}, kNoRayTracing},
        {"a top-level build without instances", Setup::Top,
         [](Rig& r) { r.encoder.BuildTopLevelAccelStruct(&g_accel, &g_buffer, 0, nullptr, 0, 1); },
         {E("[Validation] buildTLAS: null argument")}, {}},
        {"a top-level build without ray tracing", Setup::Top,
         [](Rig& r) { r.encoder.BuildTopLevelAccelStruct(&g_accel, &g_buffer, 0, &g_buffer, 0, 1); },
         {E("[Validation] buildTLAS: inner encoder does not support ray tracing")}, {}, kNoRayTracing},
        {"both builds", Setup::Top,
         [](Rig& r) {
             // With all arguments present and the extension available, both builds go through in
             // call order. The empty geometry lists given to the bottom-level build draw no
             // report.
             r.encoder.BuildBottomLevelAccelStruct(&g_accel, &g_buffer, 0, {}, {});
             r.encoder.BuildTopLevelAccelStruct(&g_accel, &g_buffer, 0, &g_buffer, 0, 1);
         },
         {}, {"rt.BuildBottomLevelAccelStruct", "rt.BuildTopLevelAccelStruct"}},
        {"no ray-tracing pipeline", Setup::Top, [](Rig& r) { r.encoder.SetRayTracingPipeline(nullptr); },
         {E("[Validation] setRayTracingPipeline: pipeline is null")}, {}},
        {"bind group and push constants before a pipeline", Setup::Top,
         [](Rig& r) {
             // These two need no pipeline to be forwarded: each warns and then goes on, so a
             // caller may bind in either order at the price of a line in the log.
             r.encoder.SetBindGroup(0, &g_group, {});
             r.encoder.SetPushConstants(ShaderStage::RayGen, 0, 4, g_words);
         },
         {W("[Validation] RT setBindGroup: no RT pipeline bound"),
          W("[Validation] RT setPushConstants: no RT pipeline bound")},
         {"rt.SetBindGroup", "rt.SetPushConstants"}},
        {"no bind group", Setup::Top, [](Rig& r) { r.encoder.SetBindGroup(0, nullptr, {}); },
         {E("[Validation] RT setBindGroup: group is null")}, {}},
        {"push constants without data", Setup::Top,
         [](Rig& r) {
             // The pipeline is bound first so that null data is the only thing wrong. The inner
             // list then holds the pipeline call alone, which shows that the push was stopped.
             r.encoder.SetRayTracingPipeline(&g_rtPipeline);
             r.encoder.SetPushConstants(ShaderStage::RayGen, 0, 4, nullptr);
         },
         {E("[Validation] RT setPushConstants: data is null")}, {"rt.SetRayTracingPipeline"}},
        {"rays without a pipeline", Setup::Top,
         [](Rig& r) { r.encoder.TraceRays(&g_buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1); },
         {E("[Validation] traceRays: no RT pipeline bound")}, {}},
        {"rays without a ray-generation table", Setup::Top,
         [](Rig& r) {
             // With a pipeline bound, the missing ray-generation table is the only thing left to
             // report.
             r.encoder.SetRayTracingPipeline(&g_rtPipeline);
             r.encoder.TraceRays(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
         },
         {E("[Validation] traceRays: raygenSBT is null")}, {"rt.SetRayTracingPipeline"}},
        {"rays", Setup::Top,
         [](Rig& r) {
             r.encoder.SetRayTracingPipeline(&g_rtPipeline);
             // The two null buffers after the ray-generation table are accepted without a line, so
             // only the first table is mandatory.
             r.encoder.TraceRays(&g_buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
         },
         {}, {"rt.SetRayTracingPipeline", "rt.TraceRays"}},
        {"a pipeline without ray tracing is remembered and nothing is recorded", Setup::Top,
         [](Rig& r) {
             // Neither call reports. The trace does not complain about a missing pipeline, so the
             // first call was remembered although the inner encoder has no extension to receive
             // it. A mesh pipeline without support behaves differently: it is remembered too, but
             // with an error.
             r.encoder.SetRayTracingPipeline(&g_rtPipeline);
             r.encoder.TraceRays(&g_buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
         },
         {}, {}, kNoRayTracing},
    });
}

// Rows for the render pass. A draw needs an open pass, a pipeline, a viewport and a scissor, and
// the setups leave out one of them at a time. Push constants have three outcomes: no pipeline
// warns and goes on, size 0 warns and stops, and a misaligned range such as offset 2 with size 6
// gives two errors, since neither divides by 4, yet is still forwarded.
TEST(ValidatedRenderPassTest, Rows)
{
    // A named array because the span passed to ExecuteBundles only refers to it. It has to live
    // until RunRows has called the row.
    RenderBundle* const none[] = {nullptr};
    RunRows({
        {"a draw before the viewport", Setup::PassP, [](Rig& r) { r.pass->Draw(3, 1, 0, 0); },
         {E("[Validation] draw: viewport not set")}, {}},
        {"a draw before the scissor", Setup::PassPV, [](Rig& r) { r.pass->Draw(3, 1, 0, 0); },
         {E("[Validation] draw: scissor not set")}, {}},
        {"a draw without a pipeline", Setup::Pass, [](Rig& r) { r.pass->DrawIndexed(3, 1, 0, 0, 0); },
         {E("[Validation] drawIndexed: no pipeline bound")}, {}},
        {"a draw in an ended pass", Setup::PassEnded, [](Rig& r) { r.pass->Draw(3, 1, 0, 0); },
         {E("[Validation] draw: render pass ended")}, {}},
        {"draws of nothing", Setup::PassPVS,
         [](Rig& r) {
             // A count of 0 is legal but pointless, so both draws warn and are still recorded.
             r.pass->Draw(0, 1, 0, 0);
             r.pass->DrawIndexed(0, 1, 0, 0, 0);
         },
         {W("[Validation] draw: vertexCount is 0"), W("[Validation] drawIndexed: indexCount is 0")},
         {"pass.Draw", "pass.DrawIndexed"}},
        {"indirect draws without arguments", Setup::PassPVS,
         [](Rig& r) {
             // An indirect draw reads its arguments from the buffer, so without one there is
             // nothing to forward and both calls stop.
             r.pass->DrawIndirect(nullptr, 0, 1, 0);
             r.pass->DrawIndexedIndirect(nullptr, 0, 1, 0);
         },
         {E("[Validation] drawIndirect: buffer is null"), E("[Validation] drawIndexedIndirect: buffer is null")}, {}},
        {"indirect draws", Setup::PassPVS,
         [](Rig& r) {
             r.pass->DrawIndirect(&g_buffer, 0, 1, 0);
             r.pass->DrawIndexedIndirect(&g_buffer, 0, 1, 0);
         },
         {}, {"pass.DrawIndirect", "pass.DrawIndexedIndirect"}},
        {"state set in an ended pass", Setup::PassEnded,
         [](Rig& r) {
             r.pass->SetPipeline(&g_pipeline);
             r.pass->SetBindGroup(0, &g_group, {});
             r.pass->SetPushConstants(ShaderStage::Vertex, 0, 4, g_words);
             r.pass->SetVertexBuffer(0, &g_buffer, 0);
             r.pass->SetIndexBuffer(&g_buffer, IndexFormat::Uint16, 0);
             r.pass->SetViewport(0, 0, 1, 1, 0, 1);
             r.pass->SetScissor(0, 0, 1, 1);
             r.pass->ExecuteBundles({});
             // From here to EndOcclusionQuery five calls are dropped without a line. Fourteen
             // calls are made on the ended pass, nine report and none is forwarded. Code that
             // relies on the log to find late calls will not see these five.
             r.pass->SetBlendConstant(0, 0, 0, 0);
             r.pass->SetStencilReference(0);
             r.pass->WriteTimestamp(&g_querySet, 0);
             r.pass->BeginOcclusionQuery(&g_querySet, 0);
             r.pass->EndOcclusionQuery(&g_querySet, 0);
             r.pass->End();
         },
         {E("[Validation] setPipeline: render pass ended"), E("[Validation] setBindGroup: render pass ended"),
          E("[Validation] setPushConstants: render pass ended"), E("[Validation] setVertexBuffer: render pass ended"),
          E("[Validation] setIndexBuffer: render pass ended"), E("[Validation] setViewport: render pass ended"),
          E("[Validation] setScissor: render pass ended"), E("[Validation] executeBundles: render pass ended"),
          E("[Validation] RenderPassEncoder::End: already ended")},
         {}},
        {"null arguments", Setup::PassPVS,
         [](Rig& r) {
             // The setup meets every draw requirement, so each line below comes from the null
             // itself. One refusal does not end the pass: all six calls are examined and reported
             // in turn.
             r.pass->SetPipeline(nullptr);
             r.pass->SetBindGroup(0, nullptr, {});
             r.pass->SetVertexBuffer(0, nullptr, 0);
             r.pass->SetIndexBuffer(nullptr, IndexFormat::Uint16, 0);
             r.pass->WriteTimestamp(nullptr, 0);
             r.pass->BeginOcclusionQuery(nullptr, 0);
         },
         {E("[Validation] setPipeline: pipeline is null"), E("[Validation] setBindGroup: group is null"),
          E("[Validation] setVertexBuffer: buffer is null"), E("[Validation] setIndexBuffer: buffer is null"),
          E("[Validation] writeTimestamp: querySet is null"), E("[Validation] beginOcclusionQuery: querySet is null")},
         {}},
        {"state and queries", Setup::PassPVS,
         [](Rig& r) {
             // All eight calls are forwarded once and in order, without a line. The pipeline,
             // viewport and scissor calls from the setup are absent because the log was cleared
             // after it.
             r.pass->SetBindGroup(0, &g_group, {});
             r.pass->SetVertexBuffer(0, &g_buffer, 0);
             r.pass->SetIndexBuffer(&g_buffer, IndexFormat::Uint16, 0);
             r.pass->SetBlendConstant(0, 0, 0, 0);
             r.pass->SetStencilReference(0);
             r.pass->WriteTimestamp(&g_querySet, 0);
             r.pass->BeginOcclusionQuery(&g_querySet, 0);
             r.pass->EndOcclusionQuery(&g_querySet, 0);
         },
         {},
         {"pass.SetBindGroup", "pass.SetVertexBuffer", "pass.SetIndexBuffer", "pass.SetBlendConstant",
          "pass.SetStencilReference", "pass.WriteTimestamp", "pass.BeginOcclusionQuery", "pass.EndOcclusionQuery"}},
        {"push constants without a pipeline", Setup::Pass,
         [](Rig& r) { r.pass->SetPushConstants(ShaderStage::Vertex, 0, 4, g_words); },
         {W("[Validation] setPushConstants: no pipeline bound")}, {"pass.SetPushConstants"}},
        {"push constants without data", Setup::PassP,
         [](Rig& r) { r.pass->SetPushConstants(ShaderStage::Vertex, 0, 4, nullptr); },
         {E("[Validation] setPushConstants: data is null but size > 0")}, {}},
        {"push constants of size 0", Setup::PassP,
         [](Rig& r) { r.pass->SetPushConstants(ShaderStage::Vertex, 0, 0, g_words); },
         {W("[Validation] setPushConstants: size is 0")}, {}},
        {"push constants at offset 2 of size 6", Setup::PassP,
         [](Rig& r) { r.pass->SetPushConstants(ShaderStage::Vertex, 2, 6, g_words); },
         {E("[Validation] setPushConstants: offset must be 4-byte aligned"),
          E("[Validation] setPushConstants: size must be 4-byte aligned")},
         {"pass.SetPushConstants"}},
        {"bundles before viewport and scissor", Setup::PassP,
         [](Rig& r) {
             // PassP has neither viewport nor scissor, so two warnings come, and the bundle is
             // executed all the same. A plain draw in the same state would be stopped with an
             // error.
             RenderBundle* const bundles[] = {&r.wrappedBundle};
             r.pass->ExecuteBundles({bundles, 1});
         },
         {W("[Validation] executeBundles: viewport not set - bundles inherit viewport from the parent pass"),
          W("[Validation] executeBundles: scissor not set - bundles inherit scissor from the parent pass")},
         {"pass.ExecuteBundles"}},
        {"a null second bundle", Setup::PassPVS,
         [](Rig& r) {
             // One null refuses the whole span: the valid bundle at index 0 is not executed on its
             // own, and the report names index 1.
             RenderBundle* const bundles[] = {&r.wrappedBundle, nullptr};
             r.pass->ExecuteBundles({bundles, 2});
         },
         {E("[Validation] executeBundles: bundle 1 is null")}, {}},
        {"a null first bundle", Setup::PassPVS, [&](Rig& r) { r.pass->ExecuteBundles({none, 1}); },
         {E("[Validation] executeBundles: bundle 0 is null")}, {}},
        {"End returns the encoder to the top level", Setup::PassPVS,
         [](Rig& r) {
             r.pass->End();
             // End has to give the encoder back to Recording; otherwise the begin on the next line
             // would be refused as a nested pass.
             EXPECT_EQ(r.encoder.state(), EncoderState::Recording);
             // The null view at index 1 adds one error line but does not refuse the pass, so the
             // draw below is judged as one in an open pass and reports the missing pipeline, not
             // an ended pass.
             RenderPassEncoder* again = r.encoder.BeginRenderPass(NullColourView());
             again->Draw(3, 1, 0, 0); // a new pass sets its pipeline, viewport and scissor again
         },
         {E("[Validation] beginRenderPass: color attachment 1 view is null"),
          E("[Validation] draw: no pipeline bound")},
         {"pass.End", "encoder.BeginRenderPass"}},
        {"the mesh extension is the wrapper's own", Setup::Pass,
         [](Rig& r) { EXPECT_EQ(r.pass->AsMeshShaderExt(), static_cast<MeshShaderPassExt*>(
                                                               static_cast<ValidatedRenderPassEncoder*>(r.pass))); },
         {}, {}, kNoMesh},
        {"a mesh pipeline in an ended pass, and none", Setup::PassEnded,
         [](Rig& r) {
             // The extension can still be fetched after End, and it shares the ended state of the
             // pass, so both calls report and stop.
             r.pass->AsMeshShaderExt()->SetMeshPipeline(&g_meshPipeline);
             r.pass->AsMeshShaderExt()->DrawMeshTasks(1, 1, 1);
         },
         {E("[Validation] setMeshPipeline: render pass ended"), E("[Validation] drawMeshTasks: render pass ended")},
         {}},
        {"no mesh pipeline", Setup::Pass, [](Rig& r) { r.pass->AsMeshShaderExt()->SetMeshPipeline(nullptr); },
         {E("[Validation] setMeshPipeline: pipeline is null")}, {}},
        {"a mesh pipeline without mesh shading passes the draw check and records nothing", Setup::PassPVS,
         [](Rig& r) {
             MeshShaderPassExt* mesh = r.pass->AsMeshShaderExt();
             // Reported as an error because the inner pass has no extension, yet counted as bound.
             // That is why the mesh draw below adds no line, although it cannot be recorded
             // either.
             mesh->SetMeshPipeline(&g_meshPipeline);
             mesh->DrawMeshTasks(1, 1, 1);
             r.pass->Draw(3, 1, 0, 0); // the render pipeline was replaced, yet a pipeline is bound
         },
         {E("[Validation] setMeshPipeline: inner encoder does not support mesh shaders")}, {"pass.Draw"}, kNoMesh},
        {"mesh draws", Setup::PassPVS,
         [](Rig& r) {
             MeshShaderPassExt* mesh = r.pass->AsMeshShaderExt();
             mesh->SetMeshPipeline(&g_meshPipeline);
             // The setup had bound a render pipeline; setting a mesh pipeline must leave
             // pipelineBound false, so the two kinds are tracked apart. The flag is not part of
             // the RHI interface, hence the cast to the wrapper.
             EXPECT_FALSE(static_cast<ValidatedRenderPassEncoder*>(r.pass)->pipelineBound);
             mesh->DrawMeshTasks(1, 1, 1);
             mesh->DrawMeshTasksIndirect(&g_buffer, 0, 1, 0);
             mesh->DrawMeshTasksIndirectCount(&g_buffer, 0, &g_buffer, 0, 1, 0);
         },
         {},
         {"mesh.SetMeshPipeline", "mesh.DrawMeshTasks", "mesh.DrawMeshTasksIndirect",
          "mesh.DrawMeshTasksIndirectCount"}},
        {"indirect mesh draws without buffers", Setup::PassPVS,
         [](Rig& r) {
             MeshShaderPassExt* mesh = r.pass->AsMeshShaderExt();
             mesh->DrawMeshTasksIndirect(nullptr, 0, 1, 0);
             // The first buffer is valid and the second is null, so the row shows that both are
             // tested. A null in either place gives the same line.
             mesh->DrawMeshTasksIndirectCount(&g_buffer, 0, nullptr, 0, 1, 0);
         },
         {E("[Validation] drawMeshTasksIndirect: buffer is null"),
          E("[Validation] drawMeshTasksIndirectCount: buffer is null")},
         {}},
    });
}

// Rows for the compute pass, whose rules differ from the render pass in places. Size 0 push
// constants are forwarded here without a line, where the render pass warns and stops. A misaligned
// offset or size is reported and forwarded in both. A dispatch with a zero dimension warns and
// goes on.
TEST(ValidatedComputePassTest, Rows)
{
    RunRows({
        {"recording in an ended pass", Setup::ComputeEnded,
         [](Rig& r) {
             r.compute->SetPipeline(&g_computePipeline);
             // Of the eight calls on the ended pass only SetPipeline, Dispatch, DispatchIndirect
             // and End report. Bind group, push constants, barrier and timestamp are dropped in
             // silence, although a render pass does report the first two of those.
             r.compute->SetBindGroup(0, &g_group, {});
             r.compute->SetPushConstants(ShaderStage::Compute, 0, 4, g_words);
             r.compute->Dispatch(1, 1, 1);
             r.compute->DispatchIndirect(&g_buffer, 0);
             r.compute->ComputeBarrier();
             r.compute->WriteTimestamp(&g_querySet, 0);
             r.compute->End();
         },
         {E("[Validation] compute setPipeline: pass ended"), E("[Validation] dispatch: pass ended"),
          E("[Validation] dispatchIndirect: pass ended"), E("[Validation] ComputePassEncoder::End: already ended")},
         {}},
        {"null arguments", Setup::ComputeP,
         [](Rig& r) {
             // Five nulls give five lines, each about its own argument and none about a missing
             // pipeline, and nothing is forwarded.
             r.compute->SetPipeline(nullptr);
             r.compute->SetBindGroup(0, nullptr, {});
             r.compute->SetPushConstants(ShaderStage::Compute, 0, 4, nullptr);
             r.compute->DispatchIndirect(nullptr, 0);
             r.compute->WriteTimestamp(nullptr, 0);
         },
         {E("[Validation] compute setPipeline: pipeline is null"), E("[Validation] compute setBindGroup: group is null"),
          E("[Validation] compute setPushConstants: data is null"), E("[Validation] dispatchIndirect: buffer is null"),
          E("[Validation] compute writeTimestamp: querySet is null")},
         {}},
        {"binding before a pipeline", Setup::Compute,
         [](Rig& r) {
             // Binding ahead of the pipeline warns and goes on, while the dispatches in the next
             // row stop with an error: the order of binding is left to the caller, but work cannot
             // start without a pipeline.
             r.compute->SetBindGroup(0, &g_group, {});
             r.compute->SetPushConstants(ShaderStage::Compute, 0, 4, g_words);
         },
         {W("[Validation] compute setBindGroup: no pipeline bound"),
          W("[Validation] compute setPushConstants: no pipeline bound")},
         {"compute.SetBindGroup", "compute.SetPushConstants"}},
        {"dispatches without a pipeline", Setup::Compute,
         [](Rig& r) {
             r.compute->Dispatch(1, 1, 1);
             r.compute->DispatchIndirect(&g_buffer, 0);
         },
         {E("[Validation] dispatch: no pipeline bound"), E("[Validation] dispatchIndirect: no pipeline bound")}, {}},
        {"push constants of size 0 go on", Setup::ComputeP,
         [](Rig& r) { r.compute->SetPushConstants(ShaderStage::Compute, 0, 0, g_words); }, {},
         {"compute.SetPushConstants"}},
        {"push constants at offset 2 of size 6", Setup::ComputeP,
         [](Rig& r) { r.compute->SetPushConstants(ShaderStage::Compute, 2, 6, g_words); },
         {E("[Validation] compute setPushConstants: offset not 4-byte aligned"),
          E("[Validation] compute setPushConstants: size not 4-byte aligned")},
         {"compute.SetPushConstants"}},
        {"a dispatch of zero width", Setup::ComputeP, [](Rig& r) { r.compute->Dispatch(0, 1, 1); },
         {W("[Validation] dispatch: zero dimension")}, {"compute.Dispatch"}},
        {"a pass", Setup::ComputeP,
         [](Rig& r) {
             r.compute->DispatchIndirect(&g_buffer, 0);
             r.compute->ComputeBarrier();
             r.compute->WriteTimestamp(&g_querySet, 0);
             r.compute->End();
             // Ending a compute pass returns the encoder to Recording just as a render pass does,
             // so another pass or a copy may follow.
             EXPECT_EQ(r.encoder.state(), EncoderState::Recording);
         },
         {}, {"compute.DispatchIndirect", "compute.ComputeBarrier", "compute.WriteTimestamp", "compute.End"}},
    });
}

// Rows for the bundle encoder. It has no viewport or scissor to wait for, so a draw asks only for
// a pipeline and an unfinished bundle. The misaligned range, offset 2 with size 6, is reported
// twice and forwarded, as in the passes.
TEST(ValidatedRenderBundleTest, Rows)
{
    RunRows({
        {"recording into a finished bundle", Setup::BundleDone,
         [](Rig& r) {
             // All six calls report, bind group and push constants included, and each gives a
             // single line. The finished check stops the call before any other test adds to it.
             r.bundle->SetPipeline(&g_pipeline);
             r.bundle->SetBindGroup(0, &g_group, {});
             r.bundle->SetPushConstants(ShaderStage::Vertex, 0, 4, g_words);
             r.bundle->SetVertexBuffer(0, &g_buffer, 0);
             r.bundle->SetIndexBuffer(&g_buffer, IndexFormat::Uint32, 0);
             r.bundle->Draw(3, 1, 0, 0);
         },
         {E("[Validation] bundle setPipeline: bundle already finished"),
          E("[Validation] bundle setBindGroup: bundle already finished"),
          E("[Validation] bundle setPushConstants: bundle already finished"),
          E("[Validation] bundle setVertexBuffer: bundle already finished"),
          E("[Validation] bundle setIndexBuffer: bundle already finished"),
          E("[Validation] bundle draw: bundle already finished")},
         {}},
        {"null arguments", Setup::BundleP,
         [](Rig& r) {
             // Seven nulls, seven errors, nothing forwarded. The indirect draws have a pipeline
             // from the setup, so the missing buffer is the only thing they can report.
             r.bundle->SetPipeline(nullptr);
             r.bundle->SetBindGroup(0, nullptr, {});
             r.bundle->SetPushConstants(ShaderStage::Vertex, 0, 4, nullptr);
             r.bundle->SetVertexBuffer(0, nullptr, 0);
             r.bundle->SetIndexBuffer(nullptr, IndexFormat::Uint32, 0);
             r.bundle->DrawIndirect(nullptr, 0, 1, 0);
             r.bundle->DrawIndexedIndirect(nullptr, 0, 1, 0);
         },
         {E("[Validation] bundle setPipeline: pipeline is null"), E("[Validation] bundle setBindGroup: group is null"),
          E("[Validation] bundle setPushConstants: data is null but size > 0"),
          E("[Validation] bundle setVertexBuffer: buffer is null"),
          E("[Validation] bundle setIndexBuffer: buffer is null"),
          E("[Validation] bundle drawIndirect: buffer is null"),
          E("[Validation] bundle drawIndexedIndirect: buffer is null")},
         {}},
        {"draws without a pipeline", Setup::Bundle,
         [](Rig& r) {
             // The draws are otherwise valid, with counts of 3 and real buffers, so the pipeline
             // is the only thing missing. All four kinds of draw make this check.
             r.bundle->Draw(3, 1, 0, 0);
             r.bundle->DrawIndexed(3, 1, 0, 0, 0);
             r.bundle->DrawIndirect(&g_buffer, 0, 1, 0);
             r.bundle->DrawIndexedIndirect(&g_buffer, 0, 1, 0);
         },
         {E("[Validation] bundle draw: no pipeline bound"), E("[Validation] bundle drawIndexed: no pipeline bound"),
          E("[Validation] bundle drawIndirect: no pipeline bound"),
          E("[Validation] bundle drawIndexedIndirect: no pipeline bound")},
         {}},
        {"push constants at offset 2 of size 6", Setup::BundleP,
         [](Rig& r) { r.bundle->SetPushConstants(ShaderStage::Vertex, 2, 6, g_words); },
         {E("[Validation] bundle setPushConstants: offset must be 4-byte aligned"),
          E("[Validation] bundle setPushConstants: size must be 4-byte aligned")},
         {"bundle.SetPushConstants"}},
        {"draws of nothing and a bundle", Setup::BundleP,
         [](Rig& r) {
             r.bundle->SetBindGroup(0, &g_group, {});
             r.bundle->SetVertexBuffer(0, &g_buffer, 0);
             r.bundle->SetIndexBuffer(&g_buffer, IndexFormat::Uint32, 0);
             r.bundle->Draw(0, 1, 0, 0);
             r.bundle->DrawIndexed(0, 1, 0, 0, 0);
             r.bundle->DrawIndirect(&g_buffer, 0, 1, 0);
             r.bundle->DrawIndexedIndirect(&g_buffer, 0, 1, 0);
             RenderBundle* bundle = r.bundle->Finish();
             ASSERT_NE(bundle, nullptr);
             // Finish hands out a wrapper around the double's own bundle. The static_cast relies
             // on that, as would any caller that needs the inner bundle.
             EXPECT_EQ(static_cast<ValidatedRenderBundle*>(bundle)->inner(), &r.inner.bundleEncoder.bundle);
             // A second Finish reports an error but gives the same wrapper again, unlike the
             // command encoder, whose second Finish gives null. The inner list ends with one
             // "bundle.Finish", so the inner encoder is not asked twice.
             EXPECT_EQ(r.bundle->Finish(), bundle);
         },
         {W("[Validation] bundle draw: vertexCount is 0"), W("[Validation] bundle drawIndexed: indexCount is 0"),
          E("[Validation] bundle finish: already finished")},
         {"bundle.SetBindGroup", "bundle.SetVertexBuffer", "bundle.SetIndexBuffer", "bundle.Draw", "bundle.DrawIndexed",
          "bundle.DrawIndirect", "bundle.DrawIndexedIndirect", "bundle.Finish"}},
        {"an inner bundle that failed", Setup::BundleP,
         [](Rig& r) {
             // Set after the setup, so the pipeline was recorded normally and only the end of the
             // recording fails.
             r.inner.bundleEncoder.finishesNull = true;
             EXPECT_EQ(r.bundle->Finish(), nullptr);
             // The failed attempt counts as the one Finish allowed: this call reports that the
             // bundle is already finished, gives null again and does not retry the inner encoder.
             EXPECT_EQ(r.bundle->Finish(), nullptr);
         },
         {E("[Validation] bundle finish: inner returned null"), E("[Validation] bundle finish: already finished")},
         {"bundle.Finish"}},
    });
}

// Rows for the transfer batch wrapper, which counts the writes it has forwarded, swaps the fence
// for its inner one and tracks whether the batch was destroyed. Submissions return a status, so a
// refused one can be told from its result as well as from the log.
TEST(ValidatedTransferBatchTest, Rows)
{
    const Span<const uint8_t> data(g_bytes, sizeof g_bytes);
    const TextureDataLayout layout;
    RunRows({
        {"writes that stop", Setup::Batch,
         [&](Rig& r) {
             r.batch.WriteBuffer(nullptr, 0, data);
             // Empty data is a warning, unlike the null destination above it, but it stops the
             // write just the same.
             r.batch.WriteBuffer(&g_buffer, 0, {});
             r.batch.WriteTexture(nullptr, data, layout, {1, 1, 1}, 0, 0);
             r.batch.WriteTexture(&g_texture, {}, layout, {1, 1, 1}, 0, 0);
             // A width of 0 makes the extent empty. Destination and data are valid, so this is the
             // only one of the three texture checks that can report.
             r.batch.WriteTexture(&g_texture, data, layout, {0, 1, 1}, 0, 0);
         },
         {E("[Validation] TransferBatch::writeBuffer: dst is null"),
          W("[Validation] TransferBatch::writeBuffer: data is empty"),
          E("[Validation] TransferBatch::writeTexture: dst is null"),
          W("[Validation] TransferBatch::writeTexture: data is empty"),
          E("[Validation] TransferBatch::writeTexture: extent is zero")},
         {}},
        {"a submission with nothing written", Setup::Batch,
         [](Rig& r) {
             EXPECT_EQ(r.batch.Submit(), kStatusOk);
             // Having no writes does not stop a submission, since the fence still has to be
             // signalled for anyone waiting on it. Both calls warn, are forwarded and return the
             // inner status.
             EXPECT_EQ(r.batch.SubmitAsync(&r.fence, 1), kStatusOk);
         },
         {W("[Validation] TransferBatch::submit: no pending writes"),
          W("[Validation] TransferBatch::submitAsync: no pending writes")},
         {"batch.Submit", "batch.SubmitAsync"}},
        {"writes, a reset, writes and an asynchronous submission", Setup::Batch,
         [&](Rig& r) {
             r.batch.WriteBuffer(&g_buffer, 0, data);
             r.batch.Reset();
             // The write before the reset no longer counts. Were the counter left standing, a
             // later submission with nothing written would miss its warning.
             EXPECT_EQ(r.batch.pendingWrites, 0);
             r.batch.WriteTexture(&g_texture, data, layout, {1, 1, 0}, 0, 0); // the depth is not tested
             // The texture write is pending, so no warning comes. The wrapper passes on the inner
             // fence and notes 3 on its own one, as the next two lines check.
             EXPECT_EQ(r.batch.SubmitAsync(&r.fence, 3), kStatusOk);
             EXPECT_EQ(r.innerBatch.signalled, &r.innerFence);
             EXPECT_EQ(r.fence.lastSignaled, 3u);
             // Without a fence an asynchronous submission has nothing to signal, so it is refused
             // with a failure status. The inner list holds one "batch.SubmitAsync" for the two
             // calls.
             EXPECT_EQ(r.batch.SubmitAsync(nullptr, 4), kStatusBackendFailure);
         },
         {E("[Validation] TransferBatch::submitAsync: fence is null")},
         {"batch.WriteBuffer", "batch.Reset", "batch.WriteTexture", "batch.SubmitAsync"}},
        {"a batch destroyed twice, then used", Setup::Batch,
         [&](Rig& r) {
             r.batch.Destroy();
             // The second Destroy warns and is not forwarded, so the inner batch is released once.
             r.batch.Destroy();
             EXPECT_EQ(r.batch.Submit(), kStatusBackendFailure);
             EXPECT_EQ(r.batch.SubmitAsync(&r.fence, 1), kStatusBackendFailure);
             r.batch.WriteBuffer(&g_buffer, 0, data);
             r.batch.WriteTexture(&g_texture, data, layout, {1, 1, 1}, 0, 0);
             // Reset has no destroyed check: it reports nothing and reaches the inner batch, which
             // is why the expected calls are "batch.Destroy" and then "batch.Reset".
             r.batch.Reset();
         },
         {W("[Validation] TransferBatch::destroy: already destroyed"),
          E("[Validation] TransferBatch::submit: batch already destroyed"),
          E("[Validation] TransferBatch::submitAsync: batch already destroyed"),
          E("[Validation] TransferBatch::writeBuffer: batch already destroyed"),
          E("[Validation] TransferBatch::writeTexture: batch already destroyed")},
         {"batch.Destroy", "batch.Reset"}},
    });
}

// The pool wrapper wraps every encoder and bundle encoder it hands out and gives the real ones
// back; the queue wrapper does the same for transfer batches.
TEST_F(WrappedDeviceTest, PoolsAndQueuesHandOutRecordingWrappers)
{
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* first = nullptr;
    CommandEncoder* second = nullptr;
    ASSERT_EQ(pool->CreateEncoder(first), kStatusOk);
    ASSERT_EQ(pool->CreateEncoder(second), kStatusOk);
    EXPECT_NE(first, second); // a wrapper per call, even over the null pool's single encoder
    auto* wrapper = dynamic_cast<ValidatedCommandEncoder*>(first);
    ASSERT_NE(wrapper, nullptr);
    // The downcasts follow the known layers, a validating pool over a null pool, to compare the
    // wrapper's inner encoder with the null pool's own. They hold only while this fixture's device
    // sits on the null backend.
    EXPECT_EQ(wrapper->inner(), &static_cast<null::NullCommandPool*>(static_cast<ValidatedCommandPool*>(pool)->inner())
                                      ->encoder);
    // The descriptor has no viewport rectangle. That is accepted here because only a Vulkan device
    // refuses it, and the empty log at the end confirms that nothing was reported.
    RenderBundleEncoder* bundleEncoder = pool->CreateRenderBundleEncoder({});
    EXPECT_NE(dynamic_cast<ValidatedRenderBundleEncoder*>(bundleEncoder), nullptr);
    // The pool keeps the bundle encoder wrappers it hands out, as callers have no call here to
    // give one back. Reset empties that list, so bundleEncoder must not be used after it.
    EXPECT_EQ(static_cast<ValidatedCommandPool*>(pool)->bundleEncoders.Size(), 1u);
    EXPECT_EQ(pool->Reset(), kStatusOk);
    EXPECT_TRUE(static_cast<ValidatedCommandPool*>(pool)->bundleEncoders.IsEmpty());
    pool->DestroyEncoder(first);
    pool->DestroyEncoder(second);
    // DestroyEncoder takes the pointer by reference and clears it, so a later use of first would
    // meet null and not a released wrapper. DestroyTransferBatch does the same for batch below.
    EXPECT_EQ(first, nullptr);

    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    EXPECT_NE(dynamic_cast<ValidatedTransferBatch*>(batch), nullptr);
    queue->DestroyTransferBatch(batch);
    EXPECT_EQ(batch, nullptr);
    device->DestroyCommandPool(pool);
    // Checked last so that it covers the whole sequence: creating, resetting and giving back in
    // this order must not produce a single line, not even a warning.
    EXPECT_TRUE(log.Take().empty());
}

} // namespace
} // namespace foundation::rhi::validation
