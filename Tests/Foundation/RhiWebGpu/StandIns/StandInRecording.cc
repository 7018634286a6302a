// The stand-in's recording calls: each is logged with its numeric arguments; creations answer
// with an object (a bundle encoder's Finish with none when told so).
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "StandInControl.h"

#include <cstdint>

// Writes the recording, submission and presenting calls into the control block's call log, so a
// test can check their order and numbers after driving the backend. Descriptors too rich for the
// log, such as pass attachments, bundle encoders and surface configurations, are copied to their
// own fields, where the latest call wins. Work-done requests are queued here but run only from
// wgpuInstanceProcessEvents, when the test has allowed delivery. The surface calls go the other
// way and report what the test has put in the block. No GPU work happens: handles are one shared
// address.
extern "C" StandInControl standin_control;

// Exported so that symbol lookup in the loaded library finds these, and not weak, so they win over
// the do-nothing definitions of the same names.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_recorded;
// One address serves every type, so two encoders or command buffers look alike; tests have to tell
// calls apart by name, order and arguments.
template <typename Handle>
Handle Recorded()
{
    return reinterpret_cast<Handle>(&g_recorded);
}
// Turns a handle into a number the log can hold, for comparing with another handle's number.
uint64_t Bits(const void* handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}
// Gives both copy directions one argument order: 0 to 2 are the buffer layout, 3 the mip level, 4
// to 6 the texture origin, 7 to 9 the extent. That fills all ten slots of a logged call; an
// eleventh value would be dropped by Log.
void LogCopy(const char* name, const WGPUTexelCopyBufferLayout& layout, const WGPUTexelCopyTextureInfo& texture,
    const WGPUExtent3D* size)
{
    standin_control.Log(name, {layout.offset, layout.bytesPerRow, layout.rowsPerImage, texture.mipLevel, texture.origin.x,
                                  texture.origin.y, texture.origin.z, size->width, size->height, size->depthOrArrayLayers});
}
} // namespace

STANDIN_EXPORT WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice, WGPUCommandEncoderDescriptor const*)
{
    standin_control.Log("wgpuDeviceCreateCommandEncoder");
    return Recorded<WGPUCommandEncoder>();
}

STANDIN_EXPORT WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder, WGPURenderPassDescriptor const* descriptor)
{
    StandInControl& c = standin_control;
    c.passColourCount = descriptor->colorAttachmentCount;
    // Only the first attachment is kept. A pass without colours resets the field, so a test does
    // not see the attachment of an earlier pass; the depth attachment below is reset likewise.
    c.passColour = descriptor->colorAttachmentCount > 0 ? descriptor->colorAttachments[0] : WGPURenderPassColorAttachment{};
    c.passHadDepth = descriptor->depthStencilAttachment != nullptr;
    c.passDepth = c.passHadDepth ? *descriptor->depthStencilAttachment : WGPURenderPassDepthStencilAttachment{};
    c.Log("wgpuCommandEncoderBeginRenderPass", {descriptor->colorAttachmentCount});
    return Recorded<WGPURenderPassEncoder>();
}

STANDIN_EXPORT WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder, WGPUComputePassDescriptor const*)
{
    standin_control.Log("wgpuCommandEncoderBeginComputePass");
    return Recorded<WGPUComputePassEncoder>();
}

STANDIN_EXPORT void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder, WGPUBuffer source, uint64_t sourceOffset,
    WGPUBuffer destination, uint64_t destinationOffset, uint64_t size)
{
    // Buffer handles are logged because wgpuDeviceCreateBuffer hands out distinct ones, so a test
    // can check which buffer was source (argument 0) and which destination (argument 2).
    standin_control.Log("wgpuCommandEncoderCopyBufferToBuffer", {Bits(source), sourceOffset, Bits(destination), destinationOffset, size});
}

STANDIN_EXPORT void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder, WGPUTexelCopyBufferInfo const* source,
    WGPUTexelCopyTextureInfo const* destination, WGPUExtent3D const* copySize)
{
    // Here the source holds the buffer layout and the destination is the texture; the
    // texture-to-buffer copy passes them the other way round, so the logged order stays the same.
    LogCopy("wgpuCommandEncoderCopyBufferToTexture", source->layout, *destination, copySize);
}

STANDIN_EXPORT void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder, WGPUTexelCopyTextureInfo const* source,
    WGPUTexelCopyBufferInfo const* destination, WGPUExtent3D const* copySize)
{
    LogCopy("wgpuCommandEncoderCopyTextureToBuffer", destination->layout, *source, copySize);
}

STANDIN_EXPORT void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder, WGPUTexelCopyTextureInfo const* source,
    WGPUTexelCopyTextureInfo const* destination, WGPUExtent3D const* copySize)
{
    // Logs the mip level and z of the source, then of the destination, then the extent. The x and
    // y origins are left out, so a wrong one would not show in the log.
    standin_control.Log("wgpuCommandEncoderCopyTextureToTexture", {source->mipLevel, source->origin.z, destination->mipLevel,
                                                                      destination->origin.z, copySize->width, copySize->height,
                                                                      copySize->depthOrArrayLayers});
}

STANDIN_EXPORT void wgpuCommandEncoderWriteTimestamp(WGPUCommandEncoder, WGPUQuerySet, uint32_t queryIndex)
{
    standin_control.Log("wgpuCommandEncoderWriteTimestamp", {queryIndex});
}

STANDIN_EXPORT void wgpuCommandEncoderResolveQuerySet(WGPUCommandEncoder, WGPUQuerySet, uint32_t firstQuery, uint32_t queryCount,
    WGPUBuffer, uint64_t destinationOffset)
{
    // The query set and the destination buffer are not logged, only the range and the offset.
    standin_control.Log("wgpuCommandEncoderResolveQuerySet", {firstQuery, queryCount, destinationOffset});
}

STANDIN_EXPORT void wgpuCommandEncoderPushDebugGroup(WGPUCommandEncoder, WGPUStringView label)
{
    // Only the length is kept, since the log stores numbers and the text belongs to the caller.
    standin_control.Log("wgpuCommandEncoderPushDebugGroup", {label.length});
}

STANDIN_EXPORT void wgpuCommandEncoderPopDebugGroup(WGPUCommandEncoder)
{
    standin_control.Log("wgpuCommandEncoderPopDebugGroup");
}

STANDIN_EXPORT void wgpuCommandEncoderInsertDebugMarker(WGPUCommandEncoder, WGPUStringView label)
{
    standin_control.Log("wgpuCommandEncoderInsertDebugMarker", {label.length});
}

STANDIN_EXPORT WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder, WGPUCommandBufferDescriptor const*)
{
    standin_control.Log("wgpuCommandEncoderFinish");
    return Recorded<WGPUCommandBuffer>();
}

// Releases and simple commands: logged by name with their numbers.
#define STANDIN_LOGGED(name, params, ...) \
    STANDIN_EXPORT void name params { standin_control.Log(#name, {__VA_ARGS__}); }

// The parameter list sits in its own parentheses so its commas count as one macro argument; what
// follows becomes the logged values. The stringised name is a literal, so the pointer in the log
// stays valid while the library is loaded. Values go through a braced list of uint64_t, which
// rejects signed variables, hence the cast on the base vertex of the indexed draw: -1 is logged as
// 18446744073709551615, and casting back to int32_t gives -1 again.
STANDIN_LOGGED(wgpuCommandEncoderRelease, (WGPUCommandEncoder))
STANDIN_LOGGED(wgpuCommandBufferRelease, (WGPUCommandBuffer))
STANDIN_LOGGED(wgpuBufferRelease, (WGPUBuffer))
STANDIN_LOGGED(wgpuTextureViewRelease, (WGPUTextureView))
STANDIN_LOGGED(wgpuBindGroupRelease, (WGPUBindGroup))
STANDIN_LOGGED(wgpuRenderPassEncoderSetPipeline, (WGPURenderPassEncoder, WGPURenderPipeline))
STANDIN_LOGGED(wgpuRenderPassEncoderSetBindGroup, (WGPURenderPassEncoder, uint32_t index, WGPUBindGroup, size_t count, uint32_t const*),
    index, count)
STANDIN_LOGGED(wgpuRenderPassEncoderSetVertexBuffer, (WGPURenderPassEncoder, uint32_t slot, WGPUBuffer, uint64_t offset, uint64_t size),
    slot, offset, size)
STANDIN_LOGGED(wgpuRenderPassEncoderSetIndexBuffer, (WGPURenderPassEncoder, WGPUBuffer, WGPUIndexFormat format, uint64_t offset,
    uint64_t size), format, offset, size)
STANDIN_LOGGED(wgpuRenderPassEncoderSetScissorRect, (WGPURenderPassEncoder, uint32_t x, uint32_t y, uint32_t width, uint32_t height),
    x, y, width, height)
STANDIN_LOGGED(wgpuRenderPassEncoderSetStencilReference, (WGPURenderPassEncoder, uint32_t reference), reference)
STANDIN_LOGGED(wgpuRenderPassEncoderDraw, (WGPURenderPassEncoder, uint32_t vertices, uint32_t instances, uint32_t first,
    uint32_t firstInstance), vertices, instances, first, firstInstance)
STANDIN_LOGGED(wgpuRenderPassEncoderDrawIndexed, (WGPURenderPassEncoder, uint32_t indices, uint32_t instances, uint32_t first,
    int32_t base, uint32_t firstInstance), indices, instances, first, static_cast<uint64_t>(base), firstInstance)
STANDIN_LOGGED(wgpuRenderPassEncoderDrawIndirect, (WGPURenderPassEncoder, WGPUBuffer, uint64_t offset), offset)
STANDIN_LOGGED(wgpuRenderPassEncoderDrawIndexedIndirect, (WGPURenderPassEncoder, WGPUBuffer, uint64_t offset), offset)
STANDIN_LOGGED(wgpuRenderPassEncoderExecuteBundles, (WGPURenderPassEncoder, size_t count, WGPURenderBundle const*), count)
STANDIN_LOGGED(wgpuRenderPassEncoderBeginOcclusionQuery, (WGPURenderPassEncoder, uint32_t index), index)
STANDIN_LOGGED(wgpuRenderPassEncoderEndOcclusionQuery, (WGPURenderPassEncoder))
STANDIN_LOGGED(wgpuRenderPassEncoderEnd, (WGPURenderPassEncoder))
STANDIN_LOGGED(wgpuRenderPassEncoderRelease, (WGPURenderPassEncoder))
STANDIN_LOGGED(wgpuRenderPassEncoderSetImmediates, (WGPURenderPassEncoder, uint32_t offset, uint32_t size, void const*), offset, size)
STANDIN_LOGGED(wgpuComputePassEncoderSetPipeline, (WGPUComputePassEncoder, WGPUComputePipeline))
STANDIN_LOGGED(wgpuComputePassEncoderSetBindGroup, (WGPUComputePassEncoder, uint32_t index, WGPUBindGroup, size_t count,
    uint32_t const*), index, count)
STANDIN_LOGGED(wgpuComputePassEncoderDispatchWorkgroups, (WGPUComputePassEncoder, uint32_t x, uint32_t y, uint32_t z), x, y, z)
STANDIN_LOGGED(wgpuComputePassEncoderEnd, (WGPUComputePassEncoder))
STANDIN_LOGGED(wgpuComputePassEncoderRelease, (WGPUComputePassEncoder))
STANDIN_LOGGED(wgpuComputePassEncoderSetImmediates, (WGPUComputePassEncoder, uint32_t offset, uint32_t size, void const*), offset, size)
STANDIN_LOGGED(wgpuRenderBundleEncoderSetPipeline, (WGPURenderBundleEncoder, WGPURenderPipeline))
STANDIN_LOGGED(wgpuRenderBundleEncoderSetBindGroup, (WGPURenderBundleEncoder, uint32_t index, WGPUBindGroup, size_t count,
    uint32_t const*), index, count)
STANDIN_LOGGED(wgpuRenderBundleEncoderDraw, (WGPURenderBundleEncoder, uint32_t vertices, uint32_t instances, uint32_t first,
    uint32_t firstInstance), vertices, instances, first, firstInstance)
STANDIN_LOGGED(wgpuRenderBundleEncoderDrawIndirect, (WGPURenderBundleEncoder, WGPUBuffer, uint64_t offset), offset)
STANDIN_LOGGED(wgpuRenderBundleEncoderRelease, (WGPURenderBundleEncoder))
STANDIN_LOGGED(wgpuRenderBundleRelease, (WGPURenderBundle))
STANDIN_LOGGED(wgpuRenderPipelineRelease, (WGPURenderPipeline))
STANDIN_LOGGED(wgpuTextureRelease, (WGPUTexture))
STANDIN_LOGGED(wgpuSurfaceRelease, (WGPUSurface))
STANDIN_LOGGED(wgpuSurfaceUnconfigure, (WGPUSurface))
STANDIN_LOGGED(wgpuSurfaceCapabilitiesFreeMembers, (WGPUSurfaceCapabilities))

STANDIN_EXPORT WGPURenderBundleEncoder wgpuDeviceCreateRenderBundleEncoder(WGPUDevice, WGPURenderBundleEncoderDescriptor const* descriptor)
{
    // A shallow copy: the colour format array still belongs to the caller, so its pointer should
    // not be followed after the caller has let it go. The number of formats is logged as well.
    standin_control.bundleEncoder = *descriptor;
    standin_control.Log("wgpuDeviceCreateRenderBundleEncoder", {descriptor->colorFormatCount});
    return Recorded<WGPURenderBundleEncoder>();
}

STANDIN_EXPORT WGPURenderBundle wgpuRenderBundleEncoderFinish(WGPURenderBundleEncoder, WGPURenderBundleDescriptor const*)
{
    standin_control.Log("wgpuRenderBundleEncoderFinish");
    // The call is logged before this choice, so a finish that yields no bundle still appears in
    // the log.
    return standin_control.nullBundles ? nullptr : Recorded<WGPURenderBundle>();
}

STANDIN_EXPORT WGPUSubmissionIndex wgpuQueueSubmitForIndex(WGPUQueue, size_t commandCount, WGPUCommandBuffer const*)
{
    standin_control.Log("wgpuQueueSubmitForIndex", {commandCount});
    // Raised before it is returned, so the first submission gets 1 and 0 stays free to mean no
    // index, as wgpuDevicePoll logs it.
    return ++standin_control.submissions;
}

STANDIN_EXPORT WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue, WGPUQueueWorkDoneCallbackInfo callbackInfo)
{
    StandInControl& c = standin_control;
    c.Log("wgpuQueueOnSubmittedWorkDone");
    // The 65th waiting request is logged and gets a future like the others, but its callback is
    // not stored and so will not run.
    if (c.workDoneCount < 64)
        c.workDone[c.workDoneCount++] = callbackInfo;
    return WGPUFuture{3};
}

STANDIN_EXPORT WGPUBool wgpuDevicePoll(WGPUDevice, WGPUBool wait, WGPUSubmissionIndex const* submissionIndex)
{
    // Waiting polls are logged; the many of a pumping loop are not.
    if (wait)
        standin_control.Log("wgpuDevicePoll", {1, submissionIndex != nullptr ? *submissionIndex : 0});
    // Returns at once and runs no callbacks, even for a waiting poll; queued work-done callbacks
    // still need an event pass.
    return 1;
}

STANDIN_EXPORT void wgpuQueueWriteTexture(WGPUQueue, WGPUTexelCopyTextureInfo const* destination, void const*, size_t dataSize,
    WGPUTexelCopyBufferLayout const* layout, WGPUExtent3D const* size)
{
    // The source data is not kept, only its size; the x and y origin and the rows per image are
    // not logged either.
    standin_control.Log("wgpuQueueWriteTexture", {dataSize, layout->bytesPerRow, destination->mipLevel, destination->origin.z,
                                                     size->width, size->height, size->depthOrArrayLayers});
}

STANDIN_EXPORT WGPUSurface wgpuInstanceCreateSurface(WGPUInstance, WGPUSurfaceDescriptor const* descriptor)
{
    // Keeps only the type of the first chained struct, which shows the kind of window source the
    // surface was made from.
    standin_control.surfaceSource = descriptor->nextInChain != nullptr ? descriptor->nextInChain->sType : WGPUSType{};
    return Recorded<WGPUSurface>();
}

STANDIN_EXPORT WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface, WGPUAdapter, WGPUSurfaceCapabilities* capabilities)
{
    const StandInControl& c = standin_control;
    capabilities->usages = c.surfaceUsages;
    capabilities->formatCount = c.surfaceFormatCount;
    // The pointers lead straight into the control block and nothing is allocated, which is why
    // wgpuSurfaceCapabilitiesFreeMembers need only be logged. A test that edits the arrays later
    // changes what an earlier caller still sees through them.
    capabilities->formats = c.surfaceFormats;
    capabilities->presentModeCount = c.presentModeCount;
    capabilities->presentModes = c.presentModes;
    // No alpha modes are offered, so a caller must cope with an empty list and a null pointer.
    capabilities->alphaModeCount = 0;
    capabilities->alphaModes = nullptr;
    return WGPUStatus_Success;
}

STANDIN_EXPORT void wgpuSurfaceConfigure(WGPUSurface, WGPUSurfaceConfiguration const* config)
{
    // Keeps the latest configuration, while the counter lets a test see that a reconfigure took
    // place even when the values are the same.
    standin_control.configuration = *config;
    ++standin_control.configurations;
}

STANDIN_EXPORT void wgpuSurfaceGetCurrentTexture(WGPUSurface, WGPUSurfaceTexture* surfaceTexture)
{
    standin_control.Log("wgpuSurfaceGetCurrentTexture");
    // A texture is handed out whatever the status, so a caller has to judge the image by the
    // status and not by a null handle. Each call gives the same handle, and a release of it is
    // only logged.
    surfaceTexture->texture = Recorded<WGPUTexture>();
    surfaceTexture->status = standin_control.imageStatus;
}

STANDIN_EXPORT uint32_t wgpuTextureGetWidth(WGPUTexture)
{
    // Reads the size the test has set for the surface image, whichever texture is asked about; it
    // is 0 until then. The height works the same way.
    return standin_control.imageWidth;
}

STANDIN_EXPORT uint32_t wgpuTextureGetHeight(WGPUTexture)
{
    return standin_control.imageHeight;
}

STANDIN_EXPORT WGPUStatus wgpuSurfacePresent(WGPUSurface)
{
    standin_control.Log("wgpuSurfacePresent");
    // Presenting succeeds regardless of imageStatus; a test steers failure through the status of
    // the acquired image instead.
    return WGPUStatus_Success;
}
