// Writing and reading a 10,000-entity scene with two component types in both stream encodings,
// against copying the binary bytes and parsing the same XML text with a plain XML parser; and
// reading chains of entities each the child of the one before (1,000,000 deep in binary, 100,000
// in XML) with the same components, whose time per entity compares with the flat scene's.
#include "../Tests/Foundation/SceneResource/SceneStreamFixture.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using foundation::scene::Scene;
using foundation::scene::ScenePrefabMode;
using foundation::scene::detail::SceneStreamEncoding;

namespace {

constexpr int kEntities = 10000;

constexpr int kChainBinary = 1000000;
constexpr int kChainXml = 100000;

// `count` entities with the flat scene's names, transforms and components: in groups of ten under
// the group's first (flat), or each under the one before (a chain, linked from the bottom up so
// that building it stays linear).
void Build(Scene& scene, int count = kEntities, bool chain = false)
{
    scenefixture::AddSystems(scene);
    auto* glow = scene.GetSystem<scenefixture::GlowManager>();
    auto* tag = scene.GetSystem<scenefixture::TagManager>();
    scene::EntityHandle parent;
    std::vector<scene::EntityHandle> created;
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "entity" + std::to_string(i);
        const scene::EntityHandle e = scene.CreateEntity(
            core::StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()));
        if (chain)
            created.push_back(e);
        else if (i % 10 == 0)
            parent = e;
        else
            scene.SetParent(e, parent);
        core::Transform t;
        t.position = {float(i), float(i % 7), -float(i % 13)};
        scene.SetLocalTransform(e, t);
        glow->Add(e)->intensity = float(i) * 0.5f;
        if (i % 2 == 0)
            tag->Add(e)->value = uint32_t(i);
    }
    for (size_t i = created.size(); i > 1; --i)
        scene.SetParent(created[i - 1], created[i - 2]);
}

std::vector<uint8_t> EncodeBinary(Scene& scene)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    scene::SerializeScene(writer, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Binary);
    return std::vector<uint8_t>(stream.Bytes().Data(), stream.Bytes().Data() + stream.Bytes().Size());
}

std::string EncodeXml(Scene& scene)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    scene::SerializeScene(writer, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Xml);
    core::String out;
    writer.GetOutput(out);
    return std::string(reinterpret_cast<const char*>(out.Data()), out.Size());
}

struct Chains
{
    Chains()
    {
        {
            Scene scene(core::DefaultAllocator(), u8"chain");
            Build(scene, kChainBinary, true);
            binary = EncodeBinary(scene);
        }
        Scene scene(core::DefaultAllocator(), u8"chain");
        Build(scene, kChainXml, true);
        text = EncodeXml(scene);
    }
    std::vector<uint8_t> binary;
    std::string text;
};

const Chains& SharedChains()
{
    static const Chains s_chains;
    return s_chains;
}

struct Data
{
    Data()
    {
        Scene scene(core::DefaultAllocator(), u8"bench");
        Build(scene);
        binary = EncodeBinary(scene);
        text = EncodeXml(scene);
    }
    std::vector<uint8_t> binary;
    std::string text;
};

const Data& Shared()
{
    static const Data s_data;
    return s_data;
}

void Read(benchmark::State& state, const void* bytes, size_t size, uint32_t entities = kEntities)
{
    for (auto _ : state)
    {
        Scene scene(core::DefaultAllocator(), u8"read");
        scenefixture::AddSystems(scene);
        core::MemoryStream stream(core::DefaultAllocator());
        stream.Write(bytes, int64_t(size));
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        scene::detail::SceneStreamReader reader;
        core::Serializer* serializer = reader.Open(stream);
        scene::SerializeScene(*serializer, scene, ScenePrefabMode::Referenced, true, reader.Encoding());
        if (!serializer->IsOk() || scene.EntityCount() != entities)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(scene.EntityCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    // Time per entity read, to compare scenes of different sizes and shapes.
    state.counters["per_entity"] = benchmark::Counter(double(state.iterations()) * entities,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SceneStreamReadBinary(benchmark::State& state)
{
    Read(state, Shared().binary.data(), Shared().binary.size());
}

void SceneStreamReadXml(benchmark::State& state)
{
    Read(state, Shared().text.data(), Shared().text.size());
}

void ReadBinaryDeepChain(benchmark::State& state)
{
    Read(state, SharedChains().binary.data(), SharedChains().binary.size(), kChainBinary);
}

void ReadXmlDeepChain(benchmark::State& state)
{
    Read(state, SharedChains().text.data(), SharedChains().text.size(), kChainXml);
}

void SceneStreamWriteBinary(benchmark::State& state)
{
    Scene scene(core::DefaultAllocator(), u8"bench");
    Build(scene);
    for (auto _ : state)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        scene::SerializeScene(writer, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Binary);
        benchmark::DoNotOptimize(stream.Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Shared().binary.size()));
}

void SceneStreamWriteXml(benchmark::State& state)
{
    Scene scene(core::DefaultAllocator(), u8"bench");
    Build(scene);
    for (auto _ : state)
    {
        xml::XmlSerializer writer(core::DefaultAllocator());
        scene::SerializeScene(writer, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Xml);
        core::String out;
        writer.GetOutput(out);
        benchmark::DoNotOptimize(out.Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Shared().text.size()));
}

void PugixmlParseXml(benchmark::State& state)
{
    const std::string& text = Shared().text;
    for (auto _ : state)
    {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
        if (!result)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void MemcpyBinary(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Shared().binary;
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

BENCHMARK(SceneStreamReadBinary)->Name("SceneStream/ReadBinary")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneStreamReadXml)->Name("SceneStream/ReadXml")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBinaryDeepChain)->Name("ReadBinary/DeepChain1M")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadXmlDeepChain)->Name("ReadXml/DeepChain100k")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneStreamWriteBinary)->Name("SceneStream/WriteBinary")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneStreamWriteXml)->Name("SceneStream/WriteXml")->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlParseXml)->Name("Pugixml/ParseXml")->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyBinary)->Name("Memcpy/Binary")->Unit(benchmark::kMicrosecond);

// Every case makes and frees tens of megabytes per iteration. Left to itself the C library hands
// freed memory back to the system and takes it again page by page on the next iteration, so what
// would be timed is the kernel's page faults, and which cases pay them depends on what ran before.
// Keeping freed memory in the process measures every case, floors included, on the same footing.
int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
