// Adapter preference, the default adapter record and the backend's surface convenience.
#include "Foundation/Rhi/Rhi.h"

#include <gtest/gtest.h>

using namespace foundation;
using namespace foundation::rhi;

namespace {

// Drives the base class code of Adapter and Backend through small fakes, with no graphics driver
// involved. The fake adapter reports a chosen name and type, or leaves the record untouched, which
// lets the tests observe both the sort order and the defaults that Info hands back. The recording
// backend keeps the arguments of the full CreateSurface, so the test can see what the short
// overload passes on.
class FakeAdapter final : public Adapter
{
public:
    FakeAdapter(const char* name, AdapterType type, bool fill = true) : m_name(name), m_type(type), m_fill(fill) {}
    void GetInfo(AdapterInfo& info) override
    {
        if (!m_fill)
            return;
        info.name = core::String(reinterpret_cast<const char8_t*>(m_name));
        info.type = m_type;
    }
    int CreateDevice(const DeviceDesc&, Device*& out) override
    {
        out = nullptr;
        return kStatusNotSupported;
    }
    const char* m_name;
    AdapterType m_type;
    bool m_fill;
};

std::string Order(const core::Array<Adapter*>& adapters)
{
    // Joins the names in list order into one string, so a whole ordering compares in one step. The
    // downcast relies on the list holding nothing but FakeAdapter objects.
    std::string names;
    for (Adapter* adapter : adapters)
        names += static_cast<FakeAdapter*>(adapter)->m_name;
    return names;
}

TEST(RhiAdapterTest, SortPrefersDiscreteThenIntegratedThenUnknownThenCpuAndIsStable)
{
    struct Case
    {
        std::vector<AdapterType> types;
        const char* expected;
    };
    const AdapterType D = AdapterType::DiscreteGpu, I = AdapterType::IntegratedGpu, C = AdapterType::Cpu,
                      U = AdapterType::Unknown, Odd = static_cast<AdapterType>(9);
    // Adapters are named A, B, C, D by input position. In the first row C is the discrete one, A
    // and D are integrated and keep their input order, and B is the CPU, which gives "CADB".
    const Case cases[] = {
        {{I, C, D, I}, "CADB"},
        {{C, U}, "BA"},            // a virtual adapter sorts before a CPU one
        {{Odd, C, U, D}, "DCBA"},  // an unknown type value ranks after everything
        {{I}, "A"},
        {{}, ""},
        {{D, D, D}, "ABC"},
    };
    static const char* names[] = {"A", "B", "C", "D"};
    for (const Case& c : cases)
    {
        std::vector<FakeAdapter> storage;
        storage.reserve(c.types.size());
        core::Array<Adapter*> adapters;
        for (size_t i = 0; i < c.types.size(); ++i)
            storage.emplace_back(names[i], c.types[i]);
        // Pointers are collected in a second loop, once storage has stopped growing, because a
        // reallocation would leave earlier ones dangling.
        for (auto& adapter : storage)
            adapters.PushBack(&adapter);
        SortAdaptersByPreference(adapters);
        EXPECT_EQ(Order(adapters), c.expected);
    }
}

TEST(RhiAdapterTest, InfoOfAnAdapterThatFillsNothingIsTheDefaultRecord)
{
    FakeAdapter adapter("A", AdapterType::Cpu, false);
    // With fill set to false GetInfo returns without writing, so the Cpu type given to the fake
    // must not appear and the record keeps its defaults.
    AdapterInfo info = adapter.Info();
    EXPECT_TRUE(info.name.IsEmpty());
    EXPECT_EQ(info.vendorId, 0u);
    EXPECT_EQ(info.deviceId, 0u);
    EXPECT_EQ(info.type, AdapterType::Unknown);
    const AdapterInfo::Features& f = info.features;
    for (bool flag : {f.bindless, f.timestampQuery, f.pipelineStatisticsQuery, f.multiDrawIndirect, f.depthClamp,
                      f.fillModeNonSolid, f.textureCompressionBC, f.textureCompressionASTC, f.independentBlend,
                      f.multiViewport, f.meshShader, f.rayTracing})
        EXPECT_FALSE(flag);
    EXPECT_EQ(f.maxBindGroups, 4u);
    EXPECT_EQ(f.maxSampledTexturesPerStage, 16u);
    EXPECT_EQ(f.maxPushConstantSize, 128u);
    EXPECT_EQ(f.maxTextureDimension2D, 8192u);
    EXPECT_EQ(f.maxTextureArrayLayers, 256u);
    EXPECT_EQ(f.maxComputeWorkgroupSizeX, 256u);
    EXPECT_EQ(f.maxComputeWorkgroupSizeY, 256u);
    EXPECT_EQ(f.maxComputeWorkgroupSizeZ, 64u);
    EXPECT_EQ(f.maxComputeWorkgroupsPerDimension, 65535u);
    EXPECT_EQ(f.minUniformBufferOffsetAlignment, 256u);
    EXPECT_EQ(f.minStorageBufferOffsetAlignment, 256u);
    EXPECT_EQ(f.timestampPeriod, 1u);
    EXPECT_EQ(f.maxBufferSize, 268435456u);
    EXPECT_EQ(f.maxMeshOutputVertices, 0u);
    EXPECT_EQ(f.maxTaskWorkgroupInvocations, 0u);
}

class SurfaceRecordingBackend final : public Backend
{
public:
    Span<Adapter*> EnumerateAdapters() override { return {}; }
    int CreateSurface(void* window, void* display, Surface*& out, SurfacePlatform platform) override
    {
        seenWindow = window;
        seenDisplay = display;
        seenPlatform = platform;
        out = nullptr;
        // A failure status, so the test can tell that the short overload returns the result of
        // this call and not a success of its own.
        return kStatusBackendFailure;
    }
    void Destroy() override {}
    using Backend::CreateSurface;

    // The display and platform start at values the test does not expect. If the call never
    // arrived, the null display and Unknown platform checks would fail instead of passing by
    // default.
    void* seenWindow = nullptr;
    void* seenDisplay = reinterpret_cast<void*>(1);
    SurfacePlatform seenPlatform = SurfacePlatform::X11;
};

TEST(RhiBackendTest, ShortCreateSurfacePassesNoDisplayAndAnUnknownPlatform)
{
    SurfaceRecordingBackend backend;
    Surface* surface = nullptr;
    int window = 0;
    // Called through the base class, so the two-argument form runs as a user of Backend would
    // reach it and lands in the override above.
    EXPECT_EQ(static_cast<Backend&>(backend).CreateSurface(&window, surface), kStatusBackendFailure);
    EXPECT_EQ(backend.seenWindow, &window);
    EXPECT_EQ(backend.seenDisplay, nullptr);
    EXPECT_EQ(backend.seenPlatform, SurfacePlatform::Unknown);
}

} // namespace
