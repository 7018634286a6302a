/*
 * Holds the parts of the device layer that need no graphics API: short forms that forward to a
 * backend's virtual methods, refusals for optional features, and the ordering of adapters. A
 * backend that offers mesh shading or ray tracing has to override creation and destruction as a
 * pair, because the destroy bodies here release nothing. Sorting learns an adapter's type through
 * Info, which calls GetInfo again each time.
 */
#include "Foundation/Rhi/Device.h"

namespace foundation::rhi {

AdapterInfo Adapter::Info()
{
    AdapterInfo info;
    GetInfo(info);
    return info;
}

int Backend::CreateSurface(void* windowHandle, Surface*& out)
{
    return CreateSurface(windowHandle, nullptr, out, SurfacePlatform::Unknown);
}

bool Device::GetPipelineCacheIdentity(PipelineCacheIdentity&) const { return false; }

void Device::SetDefaultPipelineCache(PipelineCache*) {}

int Device::CreateMeshPipeline(const MeshPipelineDesc&, MeshPipeline*& out)
{
    out = nullptr;
    return kStatusNotSupported;
}

void Device::DestroyMeshPipeline(MeshPipeline*&) {}

int Device::CreateAccelStruct(const AccelStructDesc&, AccelStruct*& out)
{
    out = nullptr;
    return kStatusNotSupported;
}

void Device::DestroyAccelStruct(AccelStruct*&) {}

int Device::CreateRayTracingPipeline(const RayTracingPipelineDesc&, RayTracingPipeline*& out)
{
    out = nullptr;
    return kStatusNotSupported;
}

void Device::DestroyRayTracingPipeline(RayTracingPipeline*&) {}

int Device::GetShaderGroupHandles(RayTracingPipeline*, uint32_t, uint32_t, Span<uint8_t>)
{
    return kStatusNotSupported;
}

namespace {

uint32_t PreferenceRank(Adapter* adapter)
{
    switch (adapter->Info().type)
    {
    case AdapterType::DiscreteGpu: return 0;
    case AdapterType::IntegratedGpu: return 1;
    case AdapterType::Unknown: return 2;
    case AdapterType::Cpu: return 3;
    }
    // Reached only by a type value outside the listed enumerators, which therefore sorts behind
    // the CPU adapters.
    return 4;
}

} // namespace

void SortAdaptersByPreference(core::Array<Adapter*>& adapters)
{
    const uint64_t count = adapters.Size();
    if (count < 2)
        return;
    // Ranks are taken once: Info() may be costly (it asks the driver) and must not be asked per move.
    core::Array<uint32_t> ranks;
    ranks.Reserve(count);
    for (Adapter* adapter : adapters)
        ranks.PushBack(PreferenceRank(adapter));
    // Stable insertion sort: an adapter passes its predecessor only when that one ranks strictly worse.
    for (uint64_t i = 1; i < count; ++i)
    {
        Adapter* adapter = adapters[i];
        uint32_t rank = ranks[i];
        uint64_t j = i;
        // j is tested first because j - 1 would wrap around at 0. Ranks 1, 0, 3, 0 become 0, 1, 3,
        // 0 and finally 0, 0, 1, 3: the last adapter passes 3 and 1, then stops behind the equal
        // 0.
        while (j > 0 && ranks[j - 1] > rank)
        {
            adapters[j] = adapters[j - 1];
            ranks[j] = ranks[j - 1];
            --j;
        }
        adapters[j] = adapter;
        ranks[j] = rank;
    }
}

} // namespace foundation::rhi
