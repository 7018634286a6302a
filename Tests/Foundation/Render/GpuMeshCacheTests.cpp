// The GPU mesh cache on a null device that records every transfer: one upload per mesh and
// content revision, the refusals and their capped warning, the skin stream rules, chunking, index
// addressing, Clear, and an upload that cannot be made leaving nothing behind.
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/GpuMesh.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::render {
namespace {

using geometry::IndexBuffer;
using geometry::SkinnedMesh;
using geometry::StaticMesh;
using mesh_test::LedgerDevice;
using mesh_test::LogCapture;

// Drives GpuMeshCache::GetOrUpload with small hand-made meshes and judges it by what reached the
// device: the recorded writes, the buffers still alive under each name and the captured warning
// lines. Fill gives a mesh its counts and indices that wrap at the vertex count, so 4 vertices
// give 1, 0, 3, 2 and so on; without vertices it writes zeros, which avoids a division by zero.
// Each test builds its cache after the device it uses, so the cache goes first.
void Fill(StaticMesh& mesh, uint32_t vertexCount, uint32_t indexCount, const char* name = "box")
{
    mesh.name = core::String(reinterpret_cast<const char8_t*>(name));
    mesh.vertices.Resize(vertexCount);
    mesh.indices.Resize(indexCount);
    for (uint32_t i = 0; i < indexCount; ++i)
        mesh.indices.Set(i, vertexCount == 0 ? 0 : (i * 7 + 1) % vertexCount);
}

// A mesh type whose second stream is not empty although it does not call itself skinned.
class StreamButNotSkinned final : public StaticMesh
{
public:
    // Three entries, to match the three vertices its test fills in, so nothing but the missing
    // skinned flag can keep the stream from being uploaded.
    core::Span<const geometry::VertexSkinning> SkinningStream() const noexcept override
    {
        return core::Span<const geometry::VertexSkinning>(stream, 3);
    }
    geometry::VertexSkinning stream[3];
};

// The warning count belongs to the GpuMeshCache class and not to one cache. Without the resets the
// number of lines a test sees would depend on the tests run before it in the same process.
class GpuMeshCacheTest : public testing::Test
{
protected:
    void SetUp() override { GpuMeshCache::ResetUploadWarningsForTesting(); }
    void TearDown() override { GpuMeshCache::ResetUploadWarningsForTesting(); }

    // The queue has a single batch object whose writes pile up over all uploads, so tests with
    // several uploads compare against a size taken beforehand.
    const std::vector<mesh_test::RecordedWrite>& Writes() const { return device.queue.batch.writes; }

    LedgerDevice device;
};

// The capture starts before the call, so even one warning about the null mesh would fail the test.
TEST_F(GpuMeshCacheTest, NullMeshIsNullAndSilent)
{
    LogCapture log;
    GpuMeshCache cache(device);
    EXPECT_EQ(cache.GetOrUpload(nullptr), nullptr);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(cache.Size(), 0u);
}

// One zero count is enough for a refusal. A refused mesh gets no entry, so it is looked at and
// reported again on the next call.
TEST_F(GpuMeshCacheTest, UndrawableMeshesAreRefusedWithACappedWarning)
{
    GpuMeshCache cache(device);
    StaticMesh noIndices;
    Fill(noIndices, 3, 0, "crate");
    StaticMesh unnamed;
    Fill(unnamed, 0, 3, "");
    StaticMesh hostile;
    Fill(hostile, 4, 0, "a\nb");

    LogCapture log;
    EXPECT_EQ(cache.GetOrUpload(&noIndices), nullptr);
    EXPECT_EQ(cache.GetOrUpload(&unnamed), nullptr);
    EXPECT_EQ(cache.GetOrUpload(&hostile), nullptr);
    // The three refusals above and these six make nine, one more than the eight lines expected
    // below, so the last one has to be silent.
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(cache.GetOrUpload(&noIndices), nullptr);
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(log.lines[0], "[GpuMeshCache] mesh 'crate' not uploadable: 3 vertices, 0 indices (indexed draw path "
                            "needs both non-zero) - skipping.");
    EXPECT_EQ(log.lines[1], "[GpuMeshCache] mesh '<unnamed>' not uploadable: 0 vertices, 3 indices (indexed draw "
                            "path needs both non-zero) - skipping.");
    // An asset's name cannot start a line of its own.
    EXPECT_EQ(log.lines[2], "[GpuMeshCache] mesh 'a\\nb' not uploadable: 4 vertices, 0 indices (indexed draw path "
                            "needs both non-zero) - skipping.");
    // The last line allowed also tells the reader that the warnings stop here.
    EXPECT_EQ(log.lines[7], "[GpuMeshCache] mesh 'crate' not uploadable: 3 vertices, 0 indices (indexed draw path "
                            "needs both non-zero) - skipping. Further such warnings suppressed.");
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(device.Count("buffer"), 0);
}

TEST_F(GpuMeshCacheTest, ASecondCallReturnsTheSameEntryWithoutUploading)
{
    GpuMeshCache cache(device);
    StaticMesh mesh;
    Fill(mesh, 24, 36);
    const GpuMesh* first = cache.GetOrUpload(&mesh);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->indexCount, 36u);
    EXPECT_TRUE(first->index32);
    EXPECT_FALSE(first->HasSkinStream());
    EXPECT_EQ(first->skinOffset, 0u);
    // Vertices go first at 52 bytes each, 24 x 52 = 1248, then indices at 4 bytes each, 36 x 4 =
    // 144. The buffers behind them are whole chunks, so their sizes are the chunk constants and
    // not these.
    ASSERT_EQ(Writes().size(), 2u);
    EXPECT_EQ(Writes()[0].buffer, first->vertexBuffer);
    EXPECT_EQ(Writes()[0].size, 24u * 52u);
    EXPECT_EQ(Writes()[1].buffer, first->indexBuffer);
    EXPECT_EQ(Writes()[1].size, 36u * 4u);
    EXPECT_EQ(device.BufferSizes("mesh.vertexPool"), std::vector<uint64_t>{GpuMeshCache::kVertexChunkBytes});
    EXPECT_EQ(device.BufferSizes("mesh.indexPool"), std::vector<uint64_t>{GpuMeshCache::kIndexChunkBytes});

    const GpuMesh* second = cache.GetOrUpload(&mesh);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Writes().size(), 2u);
    // Both writes shared one batch, and the second call opened none.
    EXPECT_EQ(device.queue.batchesOpened, 1);
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(GpuMeshCacheTest, OnlyASkinnedMeshWithEntriesGetsASkinStream)
{
    GpuMeshCache cache(device);
    // Skinned by its type, but Fill sets only vertices and indices, so its skin stream has no
    // entries.
    SkinnedMesh emptySkin;
    Fill(emptySkin, 3, 3);
    StreamButNotSkinned notSkinned;
    Fill(notSkinned, 3, 3);
    SkinnedMesh skinned;
    Fill(skinned, 3, 3);
    skinned.skinning.Resize(3);

    const GpuMesh* a = cache.GetOrUpload(&emptySkin);
    const GpuMesh* b = cache.GetOrUpload(&notSkinned);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->HasSkinStream());
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->HasSkinStream());
    EXPECT_EQ(device.Count("buffer", "mesh.skinPool"), 0);

    // The two meshes above have already left writes, so those of the third are found relative to
    // this count.
    const uint64_t before = Writes().size();
    const GpuMesh* c = cache.GetOrUpload(&skinned);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->HasSkinStream());
    EXPECT_EQ(c->skinOffset % 16, 0u);
    // Vertices, indices, then the skin stream.
    ASSERT_EQ(Writes().size(), before + 3);
    EXPECT_EQ(Writes()[before + 2].buffer, c->skinBuffer);
    EXPECT_EQ(Writes()[before + 2].size, 3u * 24u);
    EXPECT_EQ(device.BufferSizes("mesh.skinPool"), std::vector<uint64_t>{GpuMeshCache::kSkinChunkBytes});
}

TEST_F(GpuMeshCacheTest, AMeshAboveTheChunkSizeGetsAChunkOfItsOwn)
{
    GpuMeshCache cache(device);
    StaticMesh small;
    Fill(small, 3, 3);
    StaticMesh large;
    // The division drops its remainder, so the ten extra vertices put the mesh 469 to 520 bytes
    // above the chunk size.
    const uint32_t largeVertices = uint32_t(GpuMeshCache::kVertexChunkBytes / 52) + 10;
    Fill(large, largeVertices, 3);
    StaticMesh next;
    Fill(next, 3, 3);

    const GpuMesh* s = cache.GetOrUpload(&small);
    ASSERT_NE(s, nullptr);
    rhi::Buffer* const smallChunk = s->vertexBuffer;
    const GpuMesh* l = cache.GetOrUpload(&large);
    ASSERT_NE(l, nullptr);
    EXPECT_NE(l->vertexBuffer, smallChunk);
    EXPECT_EQ(l->vertexOffset, 0u);
    EXPECT_EQ(l->vertexBuffer->GetSize(), uint64_t(largeVertices) * 52u);
    rhi::Buffer* const largeChunk = l->vertexBuffer;
    // The first chunk still has room, yet the third mesh opens a new one: the cache does not go
    // back to a chunk it has moved on from.
    const GpuMesh* n = cache.GetOrUpload(&next);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->vertexBuffer, largeChunk);
    EXPECT_NE(n->vertexBuffer, smallChunk);
    EXPECT_EQ(device.Count("buffer", "mesh.vertexPool"), 3);
}

TEST_F(GpuMeshCacheTest, SixteenBitIndicesAtAnOffsetThatIsNotAMultipleOfEightAddressCorrectly)
{
    GpuMeshCache cache(device);
    StaticMesh first;
    // The format has to be chosen before Fill, which resizes and sets the index buffer already in
    // the mesh.
    first.indices = IndexBuffer(IndexBuffer::Format::Uint16);
    Fill(first, 8, 6); // 12 bytes of indices
    StaticMesh second;
    second.indices = IndexBuffer(IndexBuffer::Format::Uint16);
    Fill(second, 9, 6);
    // The values 100 to 105 cannot come from the first mesh, whose indices stay below 8, so the
    // value read back shows which mesh it belongs to. They exceed the vertex count, which does not
    // matter because nothing is drawn.
    for (uint32_t i = 0; i < 6; ++i)
        second.indices.Set(i, 100 + i);

    ASSERT_NE(cache.GetOrUpload(&first), nullptr);
    const GpuMesh* entry = cache.GetOrUpload(&second);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->index32);
    // The first mesh's six 16-bit indices take 12 bytes, a multiple of 4 but not of 8.
    EXPECT_EQ(entry->indexOffset, 12u);
    EXPECT_EQ(entry->indexOffset % 4, 0u);
    EXPECT_NE(entry->indexOffset % 8, 0u);
    // A draw of the sub-range starting at index 3 reads from indexOffset + 3 x 2.
    const uint8_t* bytes = static_cast<const uint8_t*>(entry->indexBuffer->Map());
    uint16_t value = 0;
    // Index 3 lies at byte 12 + 3 x 2 = 18 and holds 100 + 3 = 103.
    std::memcpy(&value, bytes + entry->indexOffset + 3 * 2, 2);
    EXPECT_EQ(value, 103);
}

TEST_F(GpuMeshCacheTest, ClearDestroysTheChunksAndTheNextUseUploadsAgain)
{
    GpuMeshCache cache(device);
    StaticMesh mesh;
    Fill(mesh, 4, 6);
    ASSERT_NE(cache.GetOrUpload(&mesh), nullptr);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(device.Count("buffer"), 0);
    // Clear drops the buffers and entries, but the recorded writes of the first upload remain.
    const uint64_t before = Writes().size();
    ASSERT_NE(cache.GetOrUpload(&mesh), nullptr);
    EXPECT_EQ(Writes().size(), before + 2);
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(GpuMeshCacheTest, AReloadedMeshIsUploadedAgainIntoFreshRanges)
{
    GpuMeshCache cache(device);
    StaticMesh mesh;
    Fill(mesh, 4, 6);
    const GpuMesh* before = cache.GetOrUpload(&mesh);
    ASSERT_NE(before, nullptr);
    // Copied now, because the second upload may rewrite the entry that `before` points to.
    const uint64_t oldIndexOffset = before->indexOffset;

    // The mesh keeps its address, so the cache has to notice the new content by the revision and
    // not by the pointer.
    mesh.ClearForReload();
    Fill(mesh, 8, 30);
    const uint64_t writes = Writes().size();
    const GpuMesh* after = cache.GetOrUpload(&mesh);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->indexCount, 30u);
    EXPECT_EQ(Writes().size(), writes + 2);
    EXPECT_NE(after->indexOffset, oldIndexOffset); // frames in flight may still read the old range
    EXPECT_EQ(Writes()[writes + 1].size, 30u * 4u);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.GetOrUpload(&mesh), after);
}

TEST_F(GpuMeshCacheTest, NoTransferBatchMeansNoEntryAndNothingAllocated)
{
    GpuMeshCache cache(device);
    StaticMesh mesh;
    Fill(mesh, 4, 6);
    device.queue.refuseBatches = true;
    EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
    // Asked twice, since a failed attempt must not leave a half-made entry for the next call to
    // find.
    EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(device.Count("buffer"), 0);

    // The next frame's attempt succeeds once batches open again.
    device.queue.refuseBatches = false;
    const GpuMesh* entry = cache.GetOrUpload(&mesh);
    ASSERT_NE(entry, nullptr);
    // Offsets of zero show that the refused attempts took no space in the pools.
    EXPECT_EQ(entry->vertexOffset, 0u);
    EXPECT_EQ(entry->indexOffset, 0u);
    EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(GpuMeshCacheTest, FailedUploadsAndAllocationsLeaveNoEntry)
{
    StaticMesh mesh;
    Fill(mesh, 4, 6);
    {
        // A device of its own, so that the missing queue does not affect the steps after this
        // block.
        LedgerDevice noQueue;
        noQueue.noQueue = true;
        GpuMeshCache cache(noQueue);
        EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
        EXPECT_EQ(noQueue.Count("buffer"), 0);
    }
    GpuMeshCache cache(device);
    LogCapture log;
    device.refuseBuffers = true;
    EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
    // A batch opened before the allocation failed still has to be closed.
    EXPECT_EQ(device.queue.batchesOpened, device.queue.batchesClosed);
    device.refuseBuffers = false;
    // Buffers can be made again, so the failure now comes at the submit, after the writes; even
    // then no entry may be kept.
    device.queue.batch.failSubmit = true;
    EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
    EXPECT_EQ(cache.Size(), 0u);
    device.queue.batch.failSubmit = false;
    EXPECT_NE(cache.GetOrUpload(&mesh), nullptr);
    // Device failures give no warning line, unlike meshes that cannot be drawn.
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
} // namespace foundation::render
