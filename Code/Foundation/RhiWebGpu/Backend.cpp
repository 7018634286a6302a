/*
 * Brings up the WebGPU backend: loads the library, creates an instance, wraps the adapters it
 * reports and sorts them by preference. CreateBackend drives this through Initialize, which ends
 * in EnumerateNow; that step asks each adapter for its type and backend, and OrderAdapters turns
 * these keys into the order of `m_adapters`. The function table lives inside the backend and the
 * adapters point to it, so they must not outlive it. ReleaseAll undoes the steps in reverse and
 * serves both a failed start and Destroy.
 */
#include "Foundation/RhiWebGpu/Backend.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/BackendImpl.h"

#include <cstring>

namespace foundation::rhi::webgpu {

namespace {

constexpr char kAdapterVariable[] = "ENV_WEBGPU_ADAPTER";

uint32_t TypeRank(AdapterType type)
{
    // Lower ranks come first. CPU adapters fall to the default, behind those of unknown type.
    switch (type)
    {
    case AdapterType::DiscreteGpu: return 0;
    case AdapterType::IntegratedGpu: return 1;
    case AdapterType::Unknown: return 2;
    default: return 3;
    }
}

uint32_t BackendClass(uint32_t backendType)
{
    return backendType == WGPUBackendType_Vulkan || backendType == WGPUBackendType_Metal ? 0 : 1;
}

// Stable insertion by key: few adapters, and equal keys keep the enumeration order.
void StableSort(core::Array<uint32_t>& order, Span<const AdapterOrderKey> adapters, bool byBackend)
{
    // The rank is doubled so that the backend class, 0 or 1, breaks ties within a type but never
    // outweighs it: discrete on OpenGL is 0 * 2 + 1 = 1, integrated on Vulkan is 1 * 2 + 0 = 2.
    auto key = [&](uint32_t index) {
        return TypeRank(adapters[index].type) * 2 + (byBackend ? BackendClass(adapters[index].backendType) : 0);
    };
    for (uint64_t i = 1; i < order.Size(); ++i)
    {
        const uint32_t moving = order[i];
        uint64_t j = i;
        // Stability rests on > here; with >= equal keys would swap. Keys 2, 1, 0 for the indices
        // 0, 1, 2 give the order 2, 1, 0.
        while (j > 0 && key(order[j - 1]) > key(moving))
        {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = moving;
    }
}

const char* TypeName(AdapterType type)
{
    switch (type)
    {
    case AdapterType::DiscreteGpu: return "discrete";
    case AdapterType::IntegratedGpu: return "integrated";
    case AdapterType::Cpu: return "cpu";
    default: return "unknown";
    }
}

const char* BackendName(uint32_t backendType)
{
    switch (backendType)
    {
    case WGPUBackendType_D3D12: return "d3d12";
    case WGPUBackendType_Metal: return "metal";
    case WGPUBackendType_Vulkan: return "vulkan";
    case WGPUBackendType_OpenGL:
    case WGPUBackendType_OpenGLES: return "gl";
    default: return "?";
    }
}

AdapterType FromLibraryType(uint32_t type)
{
    switch (type)
    {
    case WGPUAdapterType_DiscreteGPU: return AdapterType::DiscreteGpu;
    case WGPUAdapterType_IntegratedGPU: return AdapterType::IntegratedGpu;
    case WGPUAdapterType_CPU: return AdapterType::Cpu;
    default: return AdapterType::Unknown;
    }
}

} // namespace

core::Array<uint32_t> OrderAdapters(Span<const AdapterOrderKey> adapters, const char* variable)
{
    core::Array<uint32_t> order;
    for (uint32_t i = 0; i < adapters.Size(); ++i)
        order.PushBack(i);
    if (variable == nullptr || variable[0] == '\0')
    {
        StableSort(order, adapters, true);
        return order;
    }
    uint64_t chosen = 0;
    bool valid = true;
    // Accepts decimal digits only, so a sign or a space makes the value invalid. With three
    // adapters "2" passes, while "12" passes at 1 and fails at 12.
    for (const char* c = variable; *c != '\0' && valid; ++c)
    {
        valid = *c >= '0' && *c <= '9';
        chosen = chosen * 10 + static_cast<uint64_t>(*c - '0');
        // Checking the range after each digit keeps `chosen` below the adapter count before the
        // next multiplication, so a long digit string cannot overflow it. The bogus value a
        // non-digit produces is discarded, because `valid` is already false.
        valid = valid && chosen < adapters.Size();
    }
    if (!valid)
    {
        LogErrorf("[webgpu] ENV_WEBGPU_ADAPTER is not a valid index into the list above - using the default order");
        StableSort(order, adapters, true);
        return order;
    }
    LogInfof("[webgpu] ENV_WEBGPU_ADAPTER=%u", static_cast<unsigned>(chosen));
    core::Array<uint32_t> rest;
    for (uint32_t i = 0; i < adapters.Size(); ++i)
    {
        if (i != chosen)
            rest.PushBack(i);
    }
    StableSort(rest, adapters, false);
    order.Clear();
    order.PushBack(static_cast<uint32_t>(chosen));
    for (uint32_t index : rest)
        order.PushBack(index);
    return order;
}

// ---- Adapter ---------------------------------------------------------------------------------

void WebGpuAdapter::GetInfo(AdapterInfo& info)
{
    WGPUAdapterInfo own{};
    if (m_api->wgpuAdapterGetInfo(m_adapter, &own) == WGPUStatus_Success)
    {
        if (own.device.data != nullptr)
        {
            // WGPU_STRLEN as the length marks a null-terminated string; any other length is
            // explicit, and the text need not end in a null.
            const size_t length = own.device.length == WGPU_STRLEN ? std::strlen(own.device.data) : own.device.length;
            info.name = core::String(core::StringView(reinterpret_cast<const char8_t*>(own.device.data), length));
        }
        info.vendorId = own.vendorID;
        info.deviceId = own.deviceID;
        info.type = FromLibraryType(own.adapterType);
        m_api->wgpuAdapterInfoFreeMembers(own);
    }

    WGPULimits limits;
    // All bits set is WebGPU's "undefined" value for a limit, so one the library leaves unwritten
    // is not mistaken for zero. The chain pointer must then be nulled, or the library would follow
    // a garbage address.
    std::memset(&limits, 0xFF, sizeof limits);
    limits.nextInChain = nullptr;
    AdapterInfo::Features& features = info.features;
    if (m_api->wgpuAdapterGetLimits(m_adapter, &limits) == WGPUStatus_Success)
    {
        features.maxBindGroups = limits.maxBindGroups;
        features.maxSampledTexturesPerStage = limits.maxSampledTexturesPerShaderStage;
        features.maxTextureDimension2D = limits.maxTextureDimension2D;
        features.maxTextureArrayLayers = limits.maxTextureArrayLayers;
        features.maxComputeWorkgroupSizeX = limits.maxComputeWorkgroupSizeX;
        features.maxComputeWorkgroupSizeY = limits.maxComputeWorkgroupSizeY;
        features.maxComputeWorkgroupSizeZ = limits.maxComputeWorkgroupSizeZ;
        features.maxComputeWorkgroupsPerDimension = limits.maxComputeWorkgroupsPerDimension;
        features.minUniformBufferOffsetAlignment = limits.minUniformBufferOffsetAlignment;
        features.minStorageBufferOffsetAlignment = limits.minStorageBufferOffsetAlignment;
        features.maxBufferSize = limits.maxBufferSize;
    }

    WGPUSupportedFeatures supported{};
    m_api->wgpuAdapterGetFeatures(m_adapter, &supported);
    for (size_t i = 0; i < supported.featureCount; ++i)
    {
        switch (supported.features[i])
        {
        case WGPUFeatureName_TimestampQuery: features.timestampQuery = true; break;
        case WGPUFeatureName_DepthClipControl: features.depthClamp = true; break;
        case WGPUFeatureName_TextureCompressionBC: features.textureCompressionBC = true; break;
        case WGPUFeatureName_TextureCompressionASTC: features.textureCompressionASTC = true; break;
        default: break;
        }
    }
    m_api->wgpuSupportedFeaturesFreeMembers(supported);
    // Core WebGPU gives each colour target its own blend state, so there is no feature to query.
    features.independentBlend = true;
}

uint32_t WebGpuAdapter::WgpuBackendType() const
{
    WGPUAdapterInfo own{};
    // A failed query yields Undefined, which sorts with the backends other than Vulkan and Metal
    // and is logged as "?".
    if (m_api->wgpuAdapterGetInfo(m_adapter, &own) != WGPUStatus_Success)
        return WGPUBackendType_Undefined;
    const uint32_t type = own.backendType;
    m_api->wgpuAdapterInfoFreeMembers(own);
    return type;
}

// ---- Backend ---------------------------------------------------------------------------------

int CreateBackend(const WebGpuBackendDesc& desc, Backend*& out, core::IAllocator& allocator)
{
    out = nullptr;
    WebGpuBackend* backend = allocator.New<WebGpuBackend>(allocator);
    if (backend == nullptr)
        return kStatusOutOfMemory;
    const int status = backend->Initialize(desc);
    if (status != kStatusOk)
    {
        // ReleaseAll copes with a partial start: an empty adapter list, a null instance and a null
        // library handle are each skipped.
        backend->ReleaseAll();
        allocator.Delete(backend);
        return status;
    }
    backend->initialized = true;
    out = backend;
    return kStatusOk;
}

int WebGpuBackend::Initialize(const WebGpuBackendDesc& desc)
{
    const int loaded = LoadWebGpuApi(m_api, desc.libraryPath);
    if (loaded != kStatusOk)
        return loaded;
    WGPUInstanceExtras extras{};
    extras.chain.sType = WGPUSType_InstanceExtras;
    extras.backends = WGPUInstanceBackend_Primary;
    const WGPUInstanceFeatureName spirv = WGPUInstanceFeatureName_ShaderSourceSPIRV;
    // The first attempt asks for SPIR-V shader sources. If it returns null, the retry below drops
    // that request but keeps the extras chain, and `instanceSpirV` records which of the two
    // attempts worked.
    WGPUInstanceDescriptor descriptor{&extras.chain, 1, &spirv, nullptr};
    m_instance = m_api.wgpuCreateInstance(&descriptor);
    m_api.instanceSpirV = m_instance != nullptr;
    if (m_instance == nullptr)
    {
        descriptor.requiredFeatureCount = 0;
        descriptor.requiredFeatures = nullptr;
        m_instance = m_api.wgpuCreateInstance(&descriptor);
    }
    if (m_instance == nullptr)
    {
        LogErrorf("WebGpuBackend: wgpuCreateInstance returned null");
        UnloadWebGpuApi(m_api);
        return kStatusBackendFailure;
    }
    EnumerateNow();
    return kStatusOk;
}

void WebGpuBackend::EnumerateNow()
{
    const size_t count = m_api.wgpuInstanceEnumerateAdapters(m_instance, nullptr, nullptr);
    core::Array<WGPUAdapter> handles;
    for (size_t i = 0; i < count; ++i)
        handles.PushBack(nullptr);
    // The first call only counts and this one fills. The loop is bounded by both numbers, in case
    // the second differs, and slots that are still null are skipped.
    const size_t filled = count == 0 ? 0 : m_api.wgpuInstanceEnumerateAdapters(m_instance, nullptr, handles.Data());
    core::Array<Adapter*> enumerated;
    core::Array<AdapterOrderKey> keys;
    for (size_t i = 0; i < filled && i < count; ++i)
    {
        if (handles[i] == nullptr)
            continue;
        WebGpuAdapter* adapter = m_allocator->New<WebGpuAdapter>(&m_api, m_instance, handles[i], m_allocator);
        if (adapter == nullptr)
        {
            // No wrapper took the handle, so nothing else would release it.
            m_api.wgpuAdapterRelease(handles[i]);
            continue;
        }
        AdapterInfo info;
        adapter->GetInfo(info);
        const uint32_t backendType = adapter->WgpuBackendType();
        // The number logged is the position in `enumerated`, not in `handles`, so it still matches
        // the index ENV_WEBGPU_ADAPTER expects after a handle was skipped.
        LogInfof("[webgpu] adapter %u: '%s' (%s, %s)", static_cast<unsigned>(enumerated.Size()),
            reinterpret_cast<const char*>(info.name.CStr()), TypeName(info.type), BackendName(backendType));
        enumerated.PushBack(adapter);
        keys.PushBack(AdapterOrderKey{info.type, backendType});
    }
    char variable[1024] = {};
    core::sys::GetEnvironmentVariable(kAdapterVariable, variable, sizeof variable);
    // `keys` and `enumerated` grow together, so an index into one is valid for the other.
    for (uint32_t index : OrderAdapters(Span<const AdapterOrderKey>(keys.Data(), keys.Size()), variable))
        m_adapters.PushBack(enumerated[index]);
    // Frees just the array; the handles in it now belong to the adapters, until ReleaseAll.
    handles.Destroy();
}

Span<Adapter*> WebGpuBackend::EnumerateAdapters()
{
    return Span<Adapter*>(m_adapters.Data(), m_adapters.Size());
}

void WebGpuBackend::ReleaseAll()
{
    for (Adapter* adapter : m_adapters)
    {
        WebGpuAdapter* own = static_cast<WebGpuAdapter*>(adapter);
        m_api.wgpuAdapterRelease(own->Handle());
        m_allocator->Delete(own);
    }
    m_adapters.Destroy();
    if (m_instance != nullptr)
        m_api.wgpuInstanceRelease(m_instance);
    m_instance = nullptr;
    // Unloading comes last because the releases above call into the library's code.
    UnloadWebGpuApi(m_api);
}

void WebGpuBackend::Destroy()
{
    ReleaseAll();
    // The pointer is copied out first because Delete ends the life of the object that holds it.
    core::IAllocator* allocator = m_allocator;
    allocator->Delete(this);
}

} // namespace foundation::rhi::webgpu
