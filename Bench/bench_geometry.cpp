// Cooked mesh decoding and tangent generation over one 1,000,000-vertex, 3,000,000-index mesh
// (a 1000 x 1000 grid, 52 MB of vertices and 12 MB of indices). The floor, Memcpy/MeshBlobs,
// copies the same vertex and index blobs into storage of the same kind; MeshSource/Decode1M fills
// a mesh from the cooked record held in memory with every check of the factory (sub-mesh ranges,
// the one pass over the indices) and the bounds; MeshSource/ReadDecode1M also reads the record
// from its binary encoding first, as a load from a file in memory does. Destinations are reused
// the way a reload reuses a mesh (ClearForReload keeps its storage), so page faults of fresh
// allocations are measured by none of the cases. GenerateTangents/1M reports its time per vertex
// (per_vertex, in seconds with an SI prefix); it includes the two scratch arrays it allocates.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/GeometryResource/MeshSource.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace foundation;
using geometry::StaticMesh;
using geometry::StaticMeshSource;
using geometry::StaticMeshVertex;

namespace {

constexpr uint32_t kSide = 1000; // vertices per grid row and column
constexpr uint32_t kVertices = kSide * kSide;
constexpr uint32_t kIndices = 3000000;

// The grid mesh as its cooked record: quads of two triangles, row after row, until 3,000,000
// indices; four sub-meshes of equal size.
const StaticMeshSource& Record()
{
    static const StaticMeshSource s_record = [] {
        StaticMesh mesh;
        mesh.vertices.Resize(kVertices);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
            {
                StaticMeshVertex& v = mesh.vertices[uint64_t(y) * kSide + x];
                v.position = {float(x), 0.25f * float((x * 7 + y * 3) % 5), float(y)};
                v.uv = {float(x) / kSide, float(y) / kSide};
            }
        mesh.indices.Resize(kIndices);
        for (uint32_t quad = 0; mesh.indices.Count() > 0 && quad < kIndices / 6; ++quad)
        {
            const uint32_t x = quad % (kSide - 1), y = quad / (kSide - 1);
            const uint32_t i = y * kSide + x;
            mesh.indices.AddTriangle(i, i + kSide, i + 1);
            mesh.indices.AddTriangle(i + 1, i + kSide, i + kSide + 1);
        }
        for (int32_t s = 0; s < 4; ++s)
            mesh.subMeshes.PushBack(geometry::SubMesh{s * int32_t(kIndices / 4), int32_t(kIndices / 4), s, 0});
        StaticMeshSource record;
        StaticMeshSource::FromMesh(mesh, record);
        return record;
    }();
    return s_record;
}

// The record's binary payload, as a cooked file holds it.
const core::MemoryStream& Encoded()
{
    static const core::MemoryStream* s_stream = [] {
        auto* stream = new core::MemoryStream(core::DefaultAllocator());
        core::BinarySerializer writer(*stream, core::SerializeMode::Write);
        StaticMeshSource copy = Record();
        copy.Serialize(writer);
        return stream;
    }();
    return *s_stream;
}

void MemcpyMeshBlobs(benchmark::State& state)
{
    const StaticMeshSource& record = Record();
    core::Array<StaticMeshVertex> vertices;
    vertices.Resize(kVertices);
    core::Array<uint8_t> indices;
    indices.Resize(uint64_t(kIndices) * 4);
    for (auto _ : state)
    {
        std::memcpy(static_cast<void*>(vertices.Data()), record.vertexBlob.Data(), record.vertexBlob.Size());
        std::memcpy(indices.Data(), record.indexData.Data(), record.indexData.Size() * 4);
        benchmark::DoNotOptimize(vertices.Data());
        benchmark::DoNotOptimize(indices.Data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.vertexBlob.Size() + record.indexData.Size() * 4));
}

void MeshSourceDecode(benchmark::State& state)
{
    const StaticMeshSource& record = Record();
    StaticMesh mesh;
    (void)record.FillStatic(mesh); // the mesh's storage touched once, as for the floor's
    for (auto _ : state)
    {
        mesh.ClearForReload();
        if (!record.FillStatic(mesh).IsOk())
            state.SkipWithError("the record was refused");
        benchmark::DoNotOptimize(mesh.VertexData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.vertexBlob.Size() + record.indexData.Size() * 4));
}

void MeshSourceReadDecode(benchmark::State& state)
{
    const StaticMeshSource& record = Record();
    const core::Span<const uint8_t> bytes = Encoded().Bytes();
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.Data(), int64_t(bytes.Size()));
    StaticMeshSource read = record;
    StaticMesh mesh;
    (void)record.FillStatic(mesh);
    for (auto _ : state)
    {
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        read.Serialize(reader);
        mesh.ClearForReload();
        if (!reader.IsOk() || !read.FillStatic(mesh).IsOk())
            state.SkipWithError("the record did not load");
        benchmark::DoNotOptimize(mesh.VertexData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.vertexBlob.Size() + record.indexData.Size() * 4));
}

void GenerateTangents(benchmark::State& state)
{
    StaticMesh mesh;
    if (!Record().FillStatic(mesh).IsOk())
        state.SkipWithError("the record was refused");
    for (auto _ : state)
    {
        mesh.GenerateTangents();
        benchmark::DoNotOptimize(mesh.VertexData());
        benchmark::ClobberMemory();
    }
    // Seconds per vertex, which the report prints with its SI prefix ("n" for nanoseconds).
    state.counters["per_vertex"] =
        benchmark::Counter(double(kVertices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(MemcpyMeshBlobs)->Name("Memcpy/MeshBlobs")->Unit(benchmark::kMillisecond);
BENCHMARK(MeshSourceDecode)->Name("MeshSource/Decode1M")->Unit(benchmark::kMillisecond);
BENCHMARK(MeshSourceReadDecode)->Name("MeshSource/ReadDecode1M")->Unit(benchmark::kMillisecond);
BENCHMARK(GenerateTangents)->Name("GenerateTangents/1M")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
