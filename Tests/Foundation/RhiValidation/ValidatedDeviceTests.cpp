// The validating wrapper over the null backend: the device's creation checks with their exact
// lines, the bind-group entry walk, tracking and double destroys, the leak report, fences, swap
// chains, queues, the backend and adapter wrappers, and a wrapper allocation that fails.
#include "ValidationTestSupport.h"

#include <functional>

namespace foundation::rhi::validation {
namespace {

using namespace testing_support;

// Drives the validating layer through its public calls, then compares the captured log with the
// expected lines, word for word and in order, and often also checks the counters of the device
// underneath. The fixture supplies device, inner and log, while the backend tests build their own.
// log.Take() hands over the captured lines and empties the capture, so a check covers just what
// was logged since the previous Take; dropping one pushes its lines into the next check. A
// creation check that only reports still forwards the call, while one that stops it returns an
// error status, and the case table keeps these two outcomes apart.
class ValidatedDeviceTest : public WrappedDeviceTest
{
};

// One row of the creation table. A row passes only if the status, the log lines and the arrival at
// the inner device all match, so a check that logs correctly but forwards a call it should have
// stopped still fails.
struct CreationCase
{
    const char* name;
    // Runs the operation on the wrapped device and returns its status.
    std::function<int(ValidatedDevice&, CountingDevice&)> run;
    // The complete log of the run, in the order reported. An empty list demands silence, so an
    // extra line fails the row as much as a missing one.
    std::vector<Line> lines;
    // Compared with inner->calls > 0 after the run. It is true for rows that log errors yet go on,
    // and for the mesh pipeline row, where the refusal comes from the inner device itself.
    bool reachedInner;
    int status;
};

BufferDesc BufferOf(uint64_t size, BufferUsage usage, MemoryLocation memory)
{
    BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = memory;
    return desc;
}

// Creates a buffer and destroys it at once, so that a row leaves nothing tracked on the shared
// device. On failure DestroyBuffer receives null, and the rows that expect a single error line
// rely on that call logging nothing.
int TryBuffer(ValidatedDevice& device, const BufferDesc& desc)
{
    rhi::Buffer* buffer = nullptr;
    const int status = device.CreateBuffer(desc, buffer);
    EXPECT_EQ(status == kStatusOk, buffer != nullptr);
    device.DestroyBuffer(buffer);
    return status;
}

// A bind group over a layout of the given entry types; the entries given are checked against it.
int MakeBindGroup(ValidatedDevice& device, std::vector<BindingType> types, std::vector<BindGroupEntry> entries,
                  Label label = {})
{
    std::vector<BindGroupLayoutEntry> layoutEntries;
    for (BindingType type : types)
    {
        BindGroupLayoutEntry entry;
        // Only the type is set and the rest stays at its defaults, because the entry walk under
        // test is decided by the type alone.
        entry.type = type;
        layoutEntries.push_back(entry);
    }
    BindGroupLayout* layout = nullptr;
    EXPECT_EQ(device.CreateBindGroupLayout({{layoutEntries.data(), layoutEntries.size()}}, layout), kStatusOk);
    BindGroupDesc desc;
    desc.layout = layout;
    // The descriptor only points into the entries parameter, which is held by value and so
    // outlives the CreateBindGroup call.
    desc.entries = {entries.data(), entries.size()};
    desc.label = label;
    BindGroup* group = nullptr;
    const int status = device.CreateBindGroup(desc, group);
    // The out pointer must agree with the status: a refused group stays null, an accepted one is
    // set even when the walk logged errors.
    EXPECT_EQ(status == kStatusOk, group != nullptr);
    device.DestroyBindGroup(group);
    device.DestroyBindGroupLayout(layout);
    return status;
}

TEST_F(ValidatedDeviceTest, CreationChecksReportTheirLinesAndStopOrGoOn)
{
    // These are static so that the lambdas with an empty capture list can name them; a plain local
    // object would need a capture.
    static StandInBuffer someBuffer;
    static rhi::null::NullSampler someSampler;
    const auto storage = BufferUsage::Storage;
    const CreationCase cases[] = {
        {"size 0 reports only the size",
         [](ValidatedDevice& d, CountingDevice&) {
             // Storage on CpuToGpu memory is itself an error, as a later row shows with size 64.
             // Expecting one line here proves that the size check returns before the memory check
             // runs.
             return TryBuffer(d, BufferOf(0, BufferUsage::Storage, MemoryLocation::CpuToGpu));
         },
         {E("[Validation] CreateBuffer: size is 0")}, false, kStatusInvalidArgument},
        {"Storage on GpuPreferred memory",
         [](ValidatedDevice& d, CountingDevice&) {
             return TryBuffer(d, BufferOf(64, BufferUsage::Storage, MemoryLocation::GpuPreferred));
         },
         {}, true, kStatusOk},
        {"Storage on GpuOnly memory",
         [](ValidatedDevice& d, CountingDevice&) {
             // Together with the GpuPreferred row, this pins the accepted side of the memory
             // check: Storage is refused for the two CPU-visible locations below, each with its
             // own message, and an added CopyDst changes nothing.
             return TryBuffer(d, BufferOf(64, BufferUsage::Storage | BufferUsage::CopyDst, MemoryLocation::GpuOnly));
         },
         {}, true, kStatusOk},
        {"Storage on CpuToGpu memory",
         [&](ValidatedDevice& d, CountingDevice&) { return TryBuffer(d, BufferOf(64, storage, MemoryLocation::CpuToGpu)); },
         {E("[Validation] CreateBuffer: Storage usage is not compatible with CpuToGpu memory. DX12 UPLOAD heaps "
            "cannot have ALLOW_UNORDERED_ACCESS. Use StorageRead for read-only structured buffers, or GpuOnly memory "
            "with a staging copy pattern.")},
         false, kStatusInvalidArgument},
        {"Storage on GpuToCpu memory",
         [&](ValidatedDevice& d, CountingDevice&) { return TryBuffer(d, BufferOf(64, storage, MemoryLocation::GpuToCpu)); },
         {E("[Validation] CreateBuffer: Storage usage is not compatible with GpuToCpu memory. DX12 READBACK heaps "
            "cannot have ALLOW_UNORDERED_ACCESS.")},
         false, kStatusInvalidArgument},
        {"texture of width 0",
         [](ValidatedDevice& d, CountingDevice&) {
             TextureDesc desc;
             desc.width = 0;
             Texture* texture = nullptr;
             return d.CreateTexture(desc, texture);
         },
         {E("[Validation] CreateTexture: width or height is 0")}, false, kStatusInvalidArgument},
        {"view of a null texture",
         [](ValidatedDevice& d, CountingDevice&) {
             TextureView* view = nullptr;
             return d.CreateTextureView(nullptr, {}, view);
         },
         {E("[Validation] CreateTextureView: texture is null")}, false, kStatusInvalidArgument},
        {"empty shader code",
         [](ValidatedDevice& d, CountingDevice&) {
             ShaderModule* module = nullptr;
             return d.CreateShaderModule({}, module);
         },
         {E("[Validation] CreateShaderModule: code is empty")}, false, kStatusInvalidArgument},
        {"query set of count 0",
         [](ValidatedDevice& d, CountingDevice&) {
             QuerySet* set = nullptr;
             return d.CreateQuerySet({}, set);
         },
         {E("[Validation] CreateQuerySet: count is 0")}, false, kStatusInvalidArgument},
        {"swap chain without a surface",
         [](ValidatedDevice& d, CountingDevice&) {
             SwapChain* chain = nullptr;
             return d.CreateSwapChain(nullptr, {8, 8}, chain);
         },
         {E("[Validation] CreateSwapChain: surface is null")}, false, kStatusInvalidArgument},
        {"bind group without a layout",
         [](ValidatedDevice& d, CountingDevice&) {
             BindGroup* group = nullptr;
             // An empty descriptor has no layout to walk, so the check has to return before any
             // entry is compared.
             return d.CreateBindGroup({}, group);
         },
         {E("[Validation] CreateBindGroup: layout is null")}, false, kStatusInvalidArgument},
        {"layout entries 0, 8, 6 take a buffer and a sampler",
         [](ValidatedDevice& d, CountingDevice&) {
             // The bindless layout entry takes no group entry, so the walk skips it without
             // advancing in the group. Layout entry 0 pairs with group entry 0, layout entry 1 is
             // skipped, and layout entry 2 pairs with group entry 1.
             return MakeBindGroup(d, {BindingType::UniformBuffer, BindingType::BindlessTextures, BindingType::Sampler},
                                  {BindGroupEntry::BufferEntry(&someBuffer, 0, 0),
                                   BindGroupEntry::SamplerEntry(&someSampler)});
         },
         {}, true, kStatusOk},
        {"layout entries 0, 8, 6 with the members missing",
         [](ValidatedDevice& d, CountingDevice&) {
             // The same two entries swapped, so each lacks the member its slot needs. The second
             // message says entry [1] although the sampler is layout entry 2: the index counts
             // group entries. Both errors are reported and the group is still created.
             return MakeBindGroup(d, {BindingType::UniformBuffer, BindingType::BindlessTextures, BindingType::Sampler},
                                  {BindGroupEntry::SamplerEntry(&someSampler), BindGroupEntry::BufferEntry(&someBuffer, 0, 0)});
         },
         {E("[Validation] CreateBindGroup: entry [0] expects a buffer but Buffer is null"),
          E("[Validation] CreateBindGroup: entry [1] expects a sampler but Sampler is null")},
         true, kStatusOk},
        {"layout entries 0, 8, 6 given three entries",
         [](ValidatedDevice& d, CountingDevice&) {
             // Three layout entries minus one bindless leaves 2, and 3 entries were given, so the
             // count check stops the call before the walk. Otherwise the three empty entries would
             // add lines of their own. The row also relies on the layout creation in MakeBindGroup
             // not raising inner->calls.
             return MakeBindGroup(d, {BindingType::UniformBuffer, BindingType::BindlessTextures, BindingType::Sampler},
                                  {{}, {}, {}});
         },
         {E("[Validation] CreateBindGroup: entry count (3) does not match non-bindless layout entry count (2)")},
         false, kStatusInvalidArgument},
        {"texture entry without a view names the group",
         [](ValidatedDevice& d, CountingDevice&) {
             // The count matches, 2 against 2, so both empty entries are walked. The label appears
             // in the texture view line but not in the acceleration structure line, and the
             // expected text fixes that difference.
             return MakeBindGroup(d, {BindingType::SampledTexture, BindingType::AccelStruct}, {{}, {}}, u8"material");
         },
         {E("[Validation] CreateBindGroup('material'): entry [0] expects a texture view but TextureView is null"),
          E("[Validation] CreateBindGroup: entry [1] expects an acceleration structure but AccelStruct is null")},
         true, kStatusOk},
        {"mesh pipeline on a device without mesh shading",
         [](ValidatedDevice& d, CountingDevice&) {
             MeshPipeline* pipeline = nullptr;
             // The wrapper forwards this and passes the inner status back. A failed creation must
             // leave the out pointer null and nothing in the tracking table, or the device would
             // later report a leak for an object that never existed.
             const int status = d.CreateMeshPipeline({}, pipeline);
             EXPECT_EQ(pipeline, nullptr);
             EXPECT_TRUE(d.meshPipelines.IsEmpty());
             return status;
         },
         {}, true, kStatusNotSupported},
    };
    for (const CreationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The counter is cumulative and the device is shared by all rows, so without this reset a
        // row that must stop early would see the calls of the rows before it.
        inner->calls = 0;
        EXPECT_EQ(c.run(*device, *inner), c.status);
        EXPECT_EQ(log.Take(), c.lines);
        EXPECT_EQ(inner->calls > 0, c.reachedInner);
    }
}

TEST_F(ValidatedDeviceTest, AViewOfASwapChainImageIsReportedAndStillCreated)
{
    null::NullSurface surface;
    SwapChain* chain = nullptr;
    ASSERT_EQ(device->CreateSwapChain(&surface, {16, 16}, chain), kStatusOk);
    TextureView* view = nullptr;
    // The image belongs to the swap chain and never went through CreateTexture, so the device does
    // not track it. The missing entry gives an error line, not a refusal.
    ASSERT_EQ(device->CreateTextureView(chain->CurrentTexture(), {}, view), kStatusOk);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] CreateTextureView: texture has been destroyed or was not "
                                              "created by this device")});
    // A view's label is built from its texture's label plus /view; an untracked texture has none,
    // so the placeholder takes its place.
    EXPECT_TRUE(device->LabelOf(view) == core::StringView(u8"(unlabelled)/view"));
    device->DestroyTextureView(view);
    device->DestroySwapChain(chain);
    EXPECT_EQ(chain, nullptr);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(ValidatedDeviceTest, DestroyingTwiceWarnsOnceAndDestroysOnce)
{
    rhi::Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(BufferOf(16, BufferUsage::Vertex, MemoryLocation::GpuOnly), buffer), kStatusOk);
    // DestroyBuffer clears the pointer it is given, so a second destroy of the same object needs a
    // copy taken beforehand.
    rhi::Buffer* copy = buffer;
    device->DestroyBuffer(buffer);
    EXPECT_EQ(buffer, nullptr);
    device->DestroyBuffer(copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(inner->destroys, 1);
    EXPECT_EQ(log.Take(), std::vector<Line>{W("[Validation] DestroyBuffer: resource was not tracked (double-destroy "
                                              "or wrong device?)")});
    // The same for a wrapped kind: the stale wrapper is neither unwrapped nor passed on.
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    Fence* stale = fence;
    device->DestroyFence(fence);
    device->DestroyFence(stale);
    // The count runs on from the buffer: 1 for the buffer plus 1 for the fence, so the second
    // DestroyFence added nothing. Unlike the buffer's second destroy, it is also expected to log
    // nothing.
    EXPECT_EQ(inner->destroys, 2);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(ValidatedDeviceTest, TheLeakReportNamesEachKindThenEachLiveObject)
{
    TextureDesc shadowDesc;
    shadowDesc.label = u8"shadow";
    Texture* shadow = nullptr;
    ASSERT_EQ(device->CreateTexture(shadowDesc, shadow), kStatusOk);
    TextureView* view = nullptr;
    TextureViewDesc viewDesc;
    // A view takes its name from its texture, so this label must not appear in the report, which
    // reads shadow/view.
    viewDesc.label = u8"ignored";
    ASSERT_EQ(device->CreateTextureView(shadow, viewDesc, view), kStatusOk);
    // The texture goes before the view on purpose: the report must still name it, so the view's
    // label cannot be looked up through the texture at report time. It also leaves TextureView as
    // the only kind with a live object.
    device->DestroyTexture(shadow);
    // The leaked view is freed behind the wrapper's back so that only the report is left.
    device->inner()->DestroyTextureView(view);
    device->Destroy();
    // Destroy ends the device, so the fixture's pointer is cleared to keep it from being used
    // again.
    device = nullptr;
    EXPECT_EQ(log.Take(), (std::vector<Line>{W("[Validation] Device destroyed with 1 live TextureView(s)"),
                                             W("[Validation]   live TextureView: shadow/view")}));
}

TEST_F(ValidatedDeviceTest, ALeakedLabelledTextureGivesTheTwoLeakLines)
{
    TextureDesc desc;
    desc.label = u8"albedo";
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    Texture* unlabelled = nullptr;
    ASSERT_EQ(device->CreateTexture({}, unlabelled), kStatusOk);
    // Tracked and then released, this texture must drop out of the report. The expected count is
    // therefore 1, not 2.
    device->DestroyTexture(unlabelled);
    // Textures are handed out unwrapped, so the pointer can go straight to the inner device. The
    // validating device is not told and still counts the texture as live.
    device->inner()->DestroyTexture(texture);
    device->Destroy();
    device = nullptr;
    EXPECT_EQ(log.Take(), (std::vector<Line>{W("[Validation] Device destroyed with 1 live Texture(s)"),
                                             W("[Validation]   live Texture: albedo")}));
}

TEST_F(ValidatedDeviceTest, FenceSignalsMustRiseAndWaitsBeyondTheLastSignalWarn)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    // Signals 1 and 2 rise and stay silent. The third, 2 again, is not above the last value 2, so
    // it warns, yet the submission still returns kStatusOk.
    for (uint64_t value : {1, 2, 2})
        EXPECT_EQ(queue->Submit({}, fence, value), kStatusOk);
    EXPECT_EQ(log.Take(), std::vector<Line>{W("[Validation] Fence signal value 2 is not monotonically increasing "
                                              "(last=2)")});
    // 3 is above the highest signalled value, 2, so the wait warns; the repeated signal of 2 did
    // not raise it.
    fence->Wait(3, 0);
    EXPECT_EQ(log.Take(), std::vector<Line>{W("[Validation] Fence::wait: waiting for value 3 but highest signaled "
                                              "is 2")});
    // The inner queue was given the real fence.
    Fence* other = nullptr;
    // The initial value 7 does not count as a signal. Waiting for 9 would otherwise be reported as
    // beyond 7.
    ASSERT_EQ(device->CreateFence(7, other), kStatusOk);
    EXPECT_TRUE(other->Wait(9, 0)); // never signalled through the wrapper: no report
    EXPECT_TRUE(log.Take().empty());
    queue->Submit({}, {}, {}, fence, 5);
    // The caller holds the wrapper, and the inner queue must receive the fence inside it, so the
    // two are compared after unwrapping.
    EXPECT_EQ(inner->graphics.lastSignalFence, static_cast<ValidatedFence*>(fence)->inner());
    device->DestroyFence(other);
    device->DestroyFence(fence);
}

TEST_F(ValidatedDeviceTest, SubmissionsWithANullSignalFenceAreReportedAndStillSubmitted)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    null::NullCommandBuffer commands;
    // A span of length 1 over this array leaves the null out and a span of length 2 includes it,
    // so one array serves both kinds of submission.
    CommandBuffer* list[] = {&commands, nullptr};
    EXPECT_EQ(queue->Submit({list, 1}, nullptr, 4), kStatusOk);
    EXPECT_EQ(queue->Submit({list, 1}, {}, {}, nullptr, 4), kStatusOk);
    const uint64_t values[] = {1};
    EXPECT_EQ(queue->Submit({list, 2}), kStatusOk);
    // No wait fences against one wait value is a mismatch, and the signal fence is null too. Both
    // are reported, in that order.
    queue->Submit({list, 1}, {}, {values, 1}, nullptr, 0);
    EXPECT_EQ(inner->graphics.submits, 4);
    // Four submissions give five lines: one each from the first two overloads, one for the null
    // command buffer, whose overload takes no fence and so adds no fence line, and two from the
    // last call.
    EXPECT_EQ(log.Take(), (std::vector<Line>{E("[Validation] Queue::submit: signalFence is null"),
                                             E("[Validation] Queue::submit: signalFence is null"),
                                             E("[Validation] Queue::submit: commandBuffer[1] is null"),
                                             E("[Validation] Queue::submit: waitFences and waitValues count mismatch"),
                                             E("[Validation] Queue::submit: signalFence is null")}));
}

TEST_F(ValidatedDeviceTest, SwapChainAcquisitionsAndPresentsAreCheckedInTurn)
{
    null::NullSurface surface;
    SwapChain* chain = nullptr;
    ASSERT_EQ(device->CreateSwapChain(&surface, {16, 16, TextureFormat::BGRA8Unorm, PresentMode::Fifo, 3}, chain),
              kStatusOk);
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    EXPECT_EQ(chain->AcquireNextImage(), kStatusOk);
    EXPECT_EQ(chain->AcquireNextImage(), kStatusOk);
    EXPECT_EQ(chain->CurrentImageIndex(), 2u); // both forwarded
    EXPECT_EQ(log.Take(), std::vector<Line>{W("[Validation] SwapChain::acquireNextImage: image already acquired")});
    // Both faults are reported and the resize still returns kStatusOk. The acquired state survives
    // it, which is why the next Present is silent.
    EXPECT_EQ(chain->Resize(32, 0), kStatusOk);
    EXPECT_EQ(log.Take(), (std::vector<Line>{E("[Validation] SwapChain::resize: cannot resize while image is acquired"),
                                             E("[Validation] SwapChain::resize: dimensions are zero")}));
    EXPECT_EQ(chain->Present(queue), kStatusOk);
    EXPECT_TRUE(log.Take().empty());
    // The first Present cleared the acquired state, so this one warns, but it is forwarded and
    // succeeds.
    EXPECT_EQ(chain->Present(queue), kStatusOk);
    EXPECT_EQ(log.Take(), std::vector<Line>{W("[Validation] SwapChain::present: no image acquired")});
    device->DestroySwapChain(chain);
}

TEST_F(ValidatedDeviceTest, EachQueueHasOneWrapperAndMissingQueuesAreNull)
{
    Queue* first = device->GetQueue(QueueType::Graphics, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device->GetQueue(QueueType::Graphics, 0), first);
    EXPECT_EQ(static_cast<ValidatedQueue*>(first)->inner(), &inner->graphics);
    EXPECT_NE(device->GetQueue(QueueType::Compute, 0), first);
    EXPECT_EQ(device->GetQueue(QueueType::Transfer, 0), nullptr);
    // Graphics and Compute make 2. The repeated Graphics request reused its wrapper, and the
    // missing Transfer queue must not leave an entry behind.
    EXPECT_EQ(device->queueWrappers.Size(), 2u);
}

TEST_F(ValidatedDeviceTest, AWrapperTheAllocatorCannotHoldFailsWithOutOfMemory)
{
    FailingAllocator allocator;
    auto* innerDevice = core::DefaultAllocator().New<CountingDevice>();
    // The failing allocator is given to the validating device alone; both devices come from the
    // default allocator. Only the allocations the wrapper makes for itself can therefore fail.
    auto* wrapped = core::DefaultAllocator().New<ValidatedDevice>(innerDevice, allocator);
    allocator.failNext = true;
    // A non-null junk value, never dereferenced, so that the null check afterwards proves that the
    // failed call wrote the out parameter.
    Fence* fence = reinterpret_cast<Fence*>(1);
    EXPECT_EQ(wrapped->CreateFence(0, fence), kStatusOutOfMemory);
    EXPECT_EQ(fence, nullptr);
    allocator.failNext = true;
    CommandPool* pool = reinterpret_cast<CommandPool*>(1);
    EXPECT_EQ(wrapped->CreateCommandPool(QueueType::Graphics, pool), kStatusOutOfMemory);
    EXPECT_EQ(pool, nullptr);
    // The inner object already exists when its wrapper cannot be allocated, so it has to be
    // destroyed again or it would be lost. One fence and one pool make 2.
    EXPECT_EQ(innerDevice->destroys, 2); // both inner objects given back
    EXPECT_TRUE(wrapped->fences.IsEmpty() && wrapped->commandPools.IsEmpty());
    // With both tables empty, Destroy has no leak to report, which the next line confirms. It must
    // run while allocator is still in scope.
    wrapped->Destroy();
    EXPECT_TRUE(log.Take().empty());
}

TEST(ValidatedBackendTest, AdaptersAreWrappedOnceAndDevicesComeWrapped)
{
    LogCapture log;
    EXPECT_EQ(CreateValidatedBackend(nullptr, core::DefaultAllocator()), nullptr);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] CreateValidatedBackend: inner is null")});

    Backend* nullBackend = nullptr;
    ASSERT_EQ(null::CreateNullBackend(nullBackend, core::DefaultAllocator()), kStatusOk);
    Backend* backend = CreateValidatedBackend(nullBackend, core::DefaultAllocator());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->initialized);
    Span<Adapter*> adapters = backend->EnumerateAdapters();
    ASSERT_EQ(adapters.Size(), 1u);
    EXPECT_EQ(static_cast<ValidatedAdapter*>(adapters[0])->inner(), nullBackend->EnumerateAdapters()[0]);
    // A second enumeration must return the same wrapper, so adapter pointers kept by a caller stay
    // valid across calls.
    EXPECT_EQ(backend->EnumerateAdapters()[0], adapters[0]);
    EXPECT_EQ(adapters[0]->Info().name, core::String(u8"Null Device"));

    Surface* surface = reinterpret_cast<Surface*>(1);
    EXPECT_EQ(backend->CreateSurface(nullptr, surface), kStatusInvalidArgument);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] createSurface: windowHandle is null")});

    Device* device = nullptr;
    ASSERT_EQ(adapters[0]->CreateDevice(DeviceDesc{}, device), kStatusOk);
    // The dynamic_cast proves that the adapter wrapped the device it created and did not hand out
    // the inner one.
    auto* wrapped = dynamic_cast<ValidatedDevice*>(device);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->api, GraphicsApi::Null);
    // The device goes before the backend it came from, and the empty log then shows that a device
    // with nothing live is destroyed without a report.
    device->Destroy();
    backend->Destroy();
    EXPECT_TRUE(log.Take().empty());
}

TEST(ValidatedBackendTest, AnUninitializedBackendListsNoAdapters)
{
    LogCapture log;
    Backend* nullBackend = nullptr;
    ASSERT_EQ(null::CreateNullBackend(nullBackend, core::DefaultAllocator()), kStatusOk);
    Backend* backend = CreateValidatedBackend(nullBackend, core::DefaultAllocator());
    // The flag is cleared on the inner backend after wrapping, so the check must follow the inner
    // state at the time of the call, not a value remembered from creation.
    nullBackend->initialized = false;
    EXPECT_EQ(backend->EnumerateAdapters().Size(), 0u);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] enumerateAdapters: backend not initialized")});
    backend->Destroy();
}

} // namespace
} // namespace foundation::rhi::validation
