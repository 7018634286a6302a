// The stand-in's steered calls: an instance (or not), one adapter, its info and limits.
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "StandInControl.h"

#include <cstring>

// Holds the shared control block and answers the steered instance, adapter, device and resource
// calls from it. A test resets the block and sets its fields before the backend calls in, and
// these calls leave what they were asked for in the same block for the test to read. A device
// request is only stored; its callback runs in a later wgpuInstanceProcessEvents, which also
// delivers the queued work-done callbacks. Handles are addresses of static integers, good only for
// comparing. Descriptors are copied shallowly, so pointers inside the copies still lead to the
// caller's memory.
extern "C" __attribute__((visibility("default"))) StandInControl standin_control;
// A declaration directly under extern "C" without an initialiser only declares, so this line
// creates the object. It keeps the linkage and visibility given above, which dlsym needs to find
// it by name.
StandInControl standin_control;

namespace {
int g_instance;
int g_adapter;
int g_device;
int g_queue;
int g_object;
// Gives the same address for every handle type and call, so objects made through it cannot be told
// apart by handle.
template <typename Handle>
Handle Object()
{
    return reinterpret_cast<Handle>(&g_object);
}
} // namespace

extern "C" __attribute__((visibility("default"))) WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor)
{
    ++standin_control.instanceCalls;
    standin_control.lastFeatureCount = descriptor != nullptr ? descriptor->requiredFeatureCount : 0;
    // The count is raised before the test: with nullInstances at 1, the first call compares 1 <= 1
    // and fails, the second compares 2 <= 1 and succeeds.
    if (standin_control.instanceCalls <= standin_control.nullInstances)
        return nullptr;
    return reinterpret_cast<WGPUInstance>(&g_instance);
}

extern "C" __attribute__((visibility("default"))) size_t wgpuInstanceEnumerateAdapters(WGPUInstance,
    WGPUInstanceEnumerateAdapterOptions const*, WGPUAdapter* adapters)
{
    // A null array is a query for the count alone; otherwise the caller must have room for one
    // handle.
    if (adapters != nullptr)
        adapters[0] = reinterpret_cast<WGPUAdapter>(&g_adapter);
    return 1;
}

extern "C" __attribute__((visibility("default"))) WGPUStatus wgpuAdapterGetInfo(WGPUAdapter, WGPUAdapterInfo* info)
{
    // Static, because the returned view points at these characters after the call ends. The length
    // leaves out the terminator: 9 bytes give 8.
    static const char kName[] = "stand-in";
    *info = WGPUAdapterInfo{};
    info->device = WGPUStringView{kName, sizeof kName - 1};
    info->backendType = WGPUBackendType_Vulkan;
    info->adapterType = static_cast<WGPUAdapterType>(standin_control.adapterType);
    info->vendorID = 0x1234;
    return WGPUStatus_Success;
}

extern "C" __attribute__((visibility("default"))) WGPUStatus wgpuAdapterGetLimits(WGPUAdapter, WGPULimits* limits)
{
    // A steered failure returns before the caller's limits are touched.
    if (standin_control.limitsStatus != WGPUStatus_Success)
        return static_cast<WGPUStatus>(standin_control.limitsStatus);
    // Clears everything after the leading chain pointer, which belongs to the caller. Limits not
    // set below therefore read as zero.
    std::memset(reinterpret_cast<char*>(limits) + sizeof(void*), 0, sizeof(WGPULimits) - sizeof(void*));
    limits->maxBindGroups = standin_control.maxBindGroups;
    limits->maxTextureDimension2D = 8192;
    limits->maxTextureArrayLayers = 256;
    limits->maxBufferSize = 1u << 20;
    return WGPUStatus_Success;
}

extern "C" __attribute__((visibility("default"))) WGPUBool wgpuAdapterHasFeature(WGPUAdapter, WGPUFeatureName feature)
{
    return feature == WGPUFeatureName_PushConstants && standin_control.pushConstants;
}

extern "C" __attribute__((visibility("default"))) WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter,
    WGPUDeviceDescriptor const* descriptor, WGPURequestDeviceCallbackInfo callbackInfo)
{
    // Nothing is answered here, so the caller has to pump events. There is one slot: a second
    // request made before the answer replaces the first.
    standin_control.request = callbackInfo;
    standin_control.requestPending = true;
    standin_control.lost = descriptor->deviceLostCallbackInfo;
    standin_control.uncaptured = descriptor->uncapturedErrorCallbackInfo;
    return WGPUFuture{1};
}

extern "C" __attribute__((visibility("default"))) void wgpuInstanceProcessEvents(WGPUInstance)
{
    StandInControl& c = standin_control;
    ++c.eventPasses;
    if (c.deliverWorkDone && c.workDoneCount > 0)
    {
        // The count is taken and cleared before the callbacks run; clearing it afterwards would
        // drop a request that a callback itself registers.
        const int count = c.workDoneCount;
        c.workDoneCount = 0;
        for (int i = 0; i < count; ++i)
            c.workDone[i].callback(WGPUQueueWorkDoneStatus_Success, WGPUStringView{nullptr, 0}, c.workDone[i].userdata1,
                c.workDone[i].userdata2);
    }
    // With answer 2 the request stays pending, so changing deviceAnswer later lets the next pass
    // answer it.
    if (!standin_control.requestPending || standin_control.deviceAnswer == 2)
        return;
    // Cleared before the callback, so a request is answered once and a new one made inside the
    // callback waits for the next pass.
    standin_control.requestPending = false;
    static const char kRefusal[] = "no device for you";
    const WGPURequestDeviceCallbackInfo& request = standin_control.request;
    if (standin_control.deviceAnswer == 1)
        request.callback(WGPURequestDeviceStatus_Error, nullptr, WGPUStringView{kRefusal, sizeof kRefusal - 1},
            request.userdata1, request.userdata2);
    else
        request.callback(WGPURequestDeviceStatus_Success, reinterpret_cast<WGPUDevice>(&g_device), WGPUStringView{nullptr, 0},
            request.userdata1, request.userdata2);
}

extern "C" __attribute__((visibility("default"))) WGPUQueue wgpuDeviceGetQueue(WGPUDevice)
{
    return reinterpret_cast<WGPUQueue>(&g_queue);
}

extern "C" __attribute__((visibility("default"))) void wgpuDeviceRelease(WGPUDevice)
{
    ++standin_control.devicesReleased;
}

extern "C" __attribute__((visibility("default"))) WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice, WGPUBufferDescriptor const* descriptor)
{
    standin_control.buffer = *descriptor;
    standin_control.Log("wgpuDeviceCreateBuffer", {descriptor->size, descriptor->usage});
    // Distinct handles: writes to different buffers must not look like writes to one.
    static int buffers[256];
    // Lives outside the control block, so resetting the block does not restart it. After 256
    // buffers the handles repeat.
    static int made = 0;
    return reinterpret_cast<WGPUBuffer>(&buffers[made++ % 256]);
}

extern "C" __attribute__((visibility("default"))) void wgpuQueueWriteBuffer(WGPUQueue, WGPUBuffer buffer, uint64_t offset,
    void const*, size_t size)
{
    standin_control.Log("wgpuQueueWriteBuffer", {reinterpret_cast<uintptr_t>(buffer), offset, size});
    // The array keeps the first 32 writes while the counter goes on: after 40 writes it reads 40,
    // so readers must bound their index.
    if (standin_control.writeCount < 32)
        standin_control.writes[standin_control.writeCount] = StandInControl::Write{offset, size};
    ++standin_control.writeCount;
}

extern "C" __attribute__((visibility("default"))) WGPUFuture wgpuBufferMapAsync(WGPUBuffer, WGPUMapMode, size_t, size_t,
    WGPUBufferMapCallbackInfo callbackInfo)
{
    // Keeps only the latest request; a test completes the mapping by calling the stored callback
    // itself.
    standin_control.map = callbackInfo;
    ++standin_control.mapRequests;
    return WGPUFuture{2};
}

extern "C" __attribute__((visibility("default"))) WGPUTexture wgpuDeviceCreateTexture(WGPUDevice, WGPUTextureDescriptor const* descriptor)
{
    standin_control.texture = *descriptor;
    return Object<WGPUTexture>();
}

extern "C" __attribute__((visibility("default"))) WGPUTextureView wgpuTextureCreateView(WGPUTexture,
    WGPUTextureViewDescriptor const* descriptor)
{
    standin_control.view = *descriptor;
    return Object<WGPUTextureView>();
}

extern "C" __attribute__((visibility("default"))) WGPUSampler wgpuDeviceCreateSampler(WGPUDevice, WGPUSamplerDescriptor const* descriptor)
{
    standin_control.sampler = *descriptor;
    return Object<WGPUSampler>();
}

extern "C" __attribute__((visibility("default"))) WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice,
    WGPUShaderModuleDescriptor const* descriptor)
{
    // Only the type of the first chained struct is kept, enough to tell which form of source was
    // passed.
    standin_control.shaderSource = descriptor->nextInChain != nullptr ? descriptor->nextInChain->sType : WGPUSType{};
    return Object<WGPUShaderModule>();
}

extern "C" __attribute__((visibility("default"))) WGPUQuerySet wgpuDeviceCreateQuerySet(WGPUDevice, WGPUQuerySetDescriptor const* descriptor)
{
    standin_control.querySet = *descriptor;
    ++standin_control.querySets;
    return Object<WGPUQuerySet>();
}

extern "C" __attribute__((visibility("default"))) WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice,
    WGPUBindGroupLayoutDescriptor const* descriptor)
{
    static int layouts[64];
    // An empty layout still gets a handle and is counted, but leaves the recorded entries of the
    // last non-empty one in place.
    if (descriptor->entryCount > 0)
    {
        // The true count is stored even though 8 entries at most are copied: a layout of 10
        // records 10 and keeps the first 8.
        standin_control.layoutEntryCount = descriptor->entryCount;
        for (size_t i = 0; i < descriptor->entryCount && i < 8; ++i)
            standin_control.layoutEntries[i] = descriptor->entries[i];
    }
    return reinterpret_cast<WGPUBindGroupLayout>(&layouts[standin_control.layoutsCreated++ % 64]);
}

extern "C" __attribute__((visibility("default"))) WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice, WGPUBindGroupDescriptor const* descriptor)
{
    // Unlike layouts, an empty group does overwrite the count, with 0; the old entries stay behind
    // it.
    standin_control.groupEntryCount = descriptor->entryCount;
    for (size_t i = 0; i < descriptor->entryCount && i < 8; ++i)
        standin_control.groupEntries[i] = descriptor->entries[i];
    ++standin_control.groupsCreated;
    return Object<WGPUBindGroup>();
}

extern "C" __attribute__((visibility("default"))) WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice,
    WGPUPipelineLayoutDescriptor const* descriptor)
{
    standin_control.pipelineLayoutCount = descriptor->bindGroupLayoutCount;
    // These handles can be matched with the ones wgpuDeviceCreateBindGroupLayout gave out, which
    // shows the order of the sets.
    for (size_t i = 0; i < descriptor->bindGroupLayoutCount && i < 8; ++i)
        standin_control.pipelineLayouts[i] = descriptor->bindGroupLayouts[i];
    standin_control.immediateSize = descriptor->immediateSize;
    return Object<WGPUPipelineLayout>();
}

extern "C" __attribute__((visibility("default"))) WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice,
    WGPURenderPipelineDescriptor const* descriptor)
{
    StandInControl& c = standin_control;
    ++c.renderPipelines;
    c.primitive = descriptor->primitive;
    c.hadDepthStencil = descriptor->depthStencil != nullptr;
    // Without depth state the copy from an earlier pipeline remains, so check hadDepthStencil
    // before reading it. The blend and target fields depend on their flags in the same way.
    if (c.hadDepthStencil)
        c.depthStencil = *descriptor->depthStencil;
    c.sampleCount = descriptor->multisample.count;
    // A fragment stage with no colour targets counts as no fragment here.
    c.hadFragment = descriptor->fragment != nullptr && descriptor->fragment->targetCount > 0;
    if (c.hadFragment)
    {
        const WGPUColorTargetState& target = descriptor->fragment->targets[0];
        c.targetFormat = target.format;
        c.targetBlend = target.blend != nullptr;
        if (c.targetBlend)
            c.blend = *target.blend;
        c.writeMask = target.writeMask;
    }
    c.vertexBuffers = descriptor->vertex.bufferCount;
    if (c.vertexBuffers > 0 && descriptor->vertex.buffers[0].attributeCount > 0)
    {
        c.attribute = descriptor->vertex.buffers[0].attributes[0];
        c.stepMode = descriptor->vertex.buffers[0].stepMode;
    }
    const WGPUStringView entry = descriptor->vertex.entryPoint;
    std::memset(c.entryPoint, 0, sizeof c.entryPoint);
    // Copies the name only if it fits with its terminator (15 characters at most) and is
    // zero-terminated right after its length. For "main" the byte at index 4 must be 0. Otherwise
    // entryPoint stays blank, and the length test comes first so that an oversized length is not
    // used as an index.
    if (entry.data != nullptr && entry.length < sizeof c.entryPoint && entry.data[entry.length] == 0)
        std::memcpy(c.entryPoint, entry.data, entry.length);
    return Object<WGPURenderPipeline>();
}

extern "C" __attribute__((visibility("default"))) WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice,
    WGPUComputePipelineDescriptor const*)
{
    ++standin_control.computePipelines;
    return Object<WGPUComputePipeline>();
}
