// What a test tells the stand-in library to do, through its exported `standin_control`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Foundation/RhiWebGpu/WebGpuC.h"

struct StandInControl
{
    int nullInstances = 0;           // the first n instance creations return null
    int instanceCalls = 0;           // how many were made
    size_t lastFeatureCount = 0;     // required instance features of the last creation
    uint32_t limitsStatus = 1;       // what the limits query returns (1 success)
    uint32_t maxBindGroups = 7;      // the limit reported when it succeeds
    uint32_t adapterType = 1;        // of the one adapter
    // Device requests: 0 answer with a device at the next event pass, 1 refuse, 2 never answer.
    int deviceAnswer = 0;
    bool pushConstants = false;      // what the adapter says of the native push-constant feature
    int devicesReleased = 0;
    // What the last device request passed, so a test can play the library's callbacks.
    WGPURequestDeviceCallbackInfo request{};
    bool requestPending = false;
    WGPUDeviceLostCallbackInfo lost{};
    WGPUUncapturedErrorCallbackInfo uncaptured{};

    // Resources: every create call answers with an object and keeps what it was asked for.
    WGPUBufferDescriptor buffer{};
    WGPUTextureDescriptor texture{};
    WGPUTextureViewDescriptor view{};
    WGPUSamplerDescriptor sampler{};
    WGPUSType shaderSource{};
    struct Write
    {
        uint64_t offset;
        size_t size;
    };
    Write writes[32]{};              // the queue writes, in order (at most 32 kept)
    int writeCount = 0;
    WGPUBufferMapCallbackInfo map{}; // a map request, never answered by the stand-in
    WGPUQuerySetDescriptor querySet{};
    int querySets = 0;
    // Bind group layouts are distinct handles; the last one with entries is kept.
    WGPUBindGroupLayoutEntry layoutEntries[8]{};
    size_t layoutEntryCount = 0;
    int layoutsCreated = 0;
    WGPUBindGroupEntry groupEntries[8]{};
    size_t groupEntryCount = 0;
    int groupsCreated = 0;
    WGPUBindGroupLayout pipelineLayouts[8]{};
    size_t pipelineLayoutCount = 0;
    uint32_t immediateSize = 0;
    // The last render pipeline: its primitive state, depth state (when given), first target and
    // first vertex attribute.
    int renderPipelines = 0;
    WGPUPrimitiveState primitive{};
    bool hadDepthStencil = false;
    WGPUDepthStencilState depthStencil{};
    uint32_t sampleCount = 0;
    bool hadFragment = false;
    WGPUTextureFormat targetFormat{};
    bool targetBlend = false;
    WGPUBlendState blend{};
    WGPUColorWriteMask writeMask = 0;
    size_t vertexBuffers = 0;
    WGPUVertexAttribute attribute{};
    WGPUVertexStepMode stepMode{};
    char entryPoint[16]{};
    int computePipelines = 0;
    int mapRequests = 0;

    // Recording: every recording, release and blit-helper call in order, with its numeric
    // arguments (at most kCallsKept kept, all counted).
    struct Call
    {
        const char* name;
        uint64_t args[10];
    };
    static constexpr int kCallsKept = 1024;
    Call calls[kCallsKept]{};
    int callCount = 0;
    void Log(const char* name, std::initializer_list<uint64_t> args = {})
    {
        if (callCount < kCallsKept)
        {
            Call& call = calls[callCount];
            call = Call{name, {}};
            int i = 0;
            for (uint64_t value : args)
            {
                if (i < 10)
                    call.args[i++] = value;
            }
        }
        ++callCount;
    }
    bool nullBundles = false;        // bundle encoders finish with no bundle
    // The last render pass begun: its first colour attachment and its depth attachment (when given).
    size_t passColourCount = 0;
    WGPURenderPassColorAttachment passColour{};
    bool passHadDepth = false;
    WGPURenderPassDepthStencilAttachment passDepth{};
    WGPURenderBundleEncoderDescriptor bundleEncoder{};

    // Submission: indices count up from 1; work-done callbacks wait (at most 64) until an event
    // pass finds `deliverWorkDone` set.
    uint64_t submissions = 0;
    WGPUQueueWorkDoneCallbackInfo workDone[64]{};
    int workDoneCount = 0;
    bool deliverWorkDone = false;
    uint64_t eventPasses = 0;

    // Presenting: what the surface offers, what it was configured with, and its next image.
    WGPUSType surfaceSource{};
    WGPUTextureFormat surfaceFormats[8]{};
    size_t surfaceFormatCount = 0;
    WGPUPresentMode presentModes[4]{};
    size_t presentModeCount = 0;
    WGPUTextureUsage surfaceUsages = 0;
    WGPUSurfaceConfiguration configuration{};
    int configurations = 0;
    WGPUSurfaceGetCurrentTextureStatus imageStatus = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
};
