// The stand-in's steered calls: an instance (or not), one adapter, its info and limits.
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "StandInControl.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) StandInControl standin_control;
StandInControl standin_control;

namespace {
int g_instance;
int g_adapter;
} // namespace

extern "C" __attribute__((visibility("default"))) WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor)
{
    ++standin_control.instanceCalls;
    standin_control.lastFeatureCount = descriptor != nullptr ? descriptor->requiredFeatureCount : 0;
    if (standin_control.instanceCalls <= standin_control.nullInstances)
        return nullptr;
    return reinterpret_cast<WGPUInstance>(&g_instance);
}

extern "C" __attribute__((visibility("default"))) size_t wgpuInstanceEnumerateAdapters(WGPUInstance,
    WGPUInstanceEnumerateAdapterOptions const*, WGPUAdapter* adapters)
{
    if (adapters != nullptr)
        adapters[0] = reinterpret_cast<WGPUAdapter>(&g_adapter);
    return 1;
}

extern "C" __attribute__((visibility("default"))) WGPUStatus wgpuAdapterGetInfo(WGPUAdapter, WGPUAdapterInfo* info)
{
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
    if (standin_control.limitsStatus != WGPUStatus_Success)
        return static_cast<WGPUStatus>(standin_control.limitsStatus);
    std::memset(reinterpret_cast<char*>(limits) + sizeof(void*), 0, sizeof(WGPULimits) - sizeof(void*));
    limits->maxBindGroups = standin_control.maxBindGroups;
    return WGPUStatus_Success;
}
