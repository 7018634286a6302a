/*
 * Turns a convex hull or triangle mesh into a tagged, versioned byte blob and back. Reading checks
 * the header, then each count against its cap and the bytes left, and only then sizes the output
 * arrays; a cursor over the blob carries the position from field to field. Writing validates the
 * whole shape first and then appends header, counts and data in the order the reader takes them,
 * so a layout change must be made on both sides. The peek follows the same header path but stops
 * after the counts.
 */
#include "Foundation/Physics/CookedShapeFormat.h"

#include <cmath>
#include <cstring>

namespace foundation::physics {

namespace {

using core::ErrorCode;
using core::Float3;
using core::Span;
using core::Status;

constexpr uint8_t kMagic[4] = {'C', 'S', 'H', 'P'};
// One kind byte, four tag bytes and a two-byte version: 7 bytes, with the kind ahead of the tag.
constexpr uint64_t kHeaderSize = 1 + 4 + 2;

// The limit itself passes, so 1e6 is accepted; NaN and infinities fail the finite test.
bool IsCoordinate(float value) noexcept
{
    return std::isfinite(value) && std::fabs(value) <= kCookedShapeMaxCoordinate;
}

bool ArePoints(Span<const Float3> points) noexcept
{
    for (const Float3& p : points)
        if (!IsCoordinate(p.x) || !IsCoordinate(p.y) || !IsCoordinate(p.z))
            return false;
    return true;
}

class BlobReader
{
public:
    explicit BlobReader(Span<const uint8_t> bytes) noexcept : m_bytes(bytes) {}

    // m_offset never passes the span's size, so this unsigned subtraction cannot wrap.
    uint64_t Remaining() const noexcept { return m_bytes.Size() - m_offset; }

    bool Read(void* out, uint64_t size) noexcept
    {
        // Comparing with what remains, rather than adding size to the offset, leaves no sum to
        // overflow. A failed read moves neither the cursor nor any bytes.
        if (size > Remaining())
            return false;
        std::memcpy(out, m_bytes.Data() + m_offset, size);
        m_offset += size;
        return true;
    }
    bool ReadU16(uint16_t& out) noexcept
    {
        uint8_t b[2];
        if (!Read(b, 2))
            return false;
        // Low byte first whatever the host's order: bytes 01 02 give 0x0201, which is 513.
        out = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool ReadU32(uint32_t& out) noexcept
    {
        uint8_t b[4];
        if (!Read(b, 4))
            return false;
        // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
        // be shifted into the sign bit.
        out = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        return true;
    }
    bool ReadF32(float& out) noexcept
    {
        uint32_t bits;
        if (!ReadU32(bits))
            return false;
        // Copies the bit pattern, so NaNs and infinities arrive as stored and are left for
        // ArePoints to refuse.
        std::memcpy(&out, &bits, 4);
        return true;
    }

private:
    Span<const uint8_t> m_bytes;
    uint64_t m_offset = 0;
};

void AppendU16(core::Array<uint8_t>& out, uint16_t v)
{
    out.PushBack(uint8_t(v));
    out.PushBack(uint8_t(v >> 8));
}

void AppendU32(core::Array<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.PushBack(uint8_t(v >> shift));
}

void AppendF32(core::Array<uint8_t>& out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    AppendU32(out, bits);
}

void AppendHeader(core::Array<uint8_t>& out, CookedShapeKind kind)
{
    out.PushBack(uint8_t(kind));
    for (uint8_t c : kMagic)
        out.PushBack(c);
    AppendU16(out, kCookedShapeVersion);
}

void AppendPoints(core::Array<uint8_t>& out, Span<const Float3> points)
{
    for (const Float3& p : points)
    {
        AppendF32(out, p.x);
        AppendF32(out, p.y);
        AppendF32(out, p.z);
    }
}

// Stores the pointer and not a copy, so text must outlive the call; the callers pass string
// literals.
Status Refuse(const char** reason, const char* text, ErrorCode code = ErrorCode::InvalidArgument) noexcept
{
    if (reason)
        *reason = text;
    return code;
}

// Reads `count` points after checking that the blob holds them, so a claimed count never sizes an
// allocation beyond the input.
bool ReadPoints(BlobReader& in, uint32_t count, core::Array<Float3>& out)
{
    // The product is taken in 64 bits: in 32 bits a count of 357913942 would wrap to 8 bytes and
    // pass.
    if (uint64_t(count) * 12 > in.Remaining())
        return false;
    out.Resize(count);
    for (Float3& p : out)
        if (!in.ReadF32(p.x) || !in.ReadF32(p.y) || !in.ReadF32(p.z))
            return false;
    return true;
}

} // namespace

// A refusal after the header can leave the kind and part of the arrays in `out`, so its contents
// count only on success.
Status ReadCookedShape(Span<const uint8_t> blob, CookedShape& out, const char** reason)
{
    out.points.Clear();
    out.indices.Clear();
    out.triangleUserData.Clear();
    if (blob.Size() < kHeaderSize)
        return Refuse(reason, "cooked shape is shorter than its header");
    const uint8_t kind = blob[0];
    if (kind != uint8_t(CookedShapeKind::Hull) && kind != uint8_t(CookedShapeKind::Mesh))
        return Refuse(reason, "cooked shape kind is neither hull (1) nor mesh (2)");
    if (std::memcmp(blob.Data() + 1, kMagic, 4) != 0)
        return Refuse(reason, "cooked shape lacks its \"CSHP\" tag");
    // Starts at byte 5, past kind and tag. The size check above guarantees the two version bytes,
    // so that read's result is not tested.
    BlobReader in(Span<const uint8_t>(blob.Data() + 5, blob.Size() - 5));
    uint16_t version = 0;
    in.ReadU16(version);
    if (version != kCookedShapeVersion)
        return Refuse(reason, "cooked shape version is not 1", ErrorCode::NotSupported);
    out.kind = CookedShapeKind(kind);

    if (out.kind == CookedShapeKind::Hull)
    {
        uint32_t count = 0;
        if (!in.ReadU32(count))
            return Refuse(reason, "cooked hull is cut short");
        if (count == 0)
            return Refuse(reason, "cooked hull has no points");
        if (count > kMaxHullPoints)
            return Refuse(reason, "cooked hull has more than 65536 points");
        if (!ReadPoints(in, count, out.points))
            return Refuse(reason, "cooked hull claims more points than it holds");
    }
    else
    {
        uint32_t vertexCount = 0;
        uint32_t triangleCount = 0;
        if (!in.ReadU32(vertexCount) || !in.ReadU32(triangleCount))
            return Refuse(reason, "cooked mesh is cut short");
        if (triangleCount == 0)
            return Refuse(reason, "cooked mesh has no triangles");
        if (triangleCount > kMaxMeshTriangles)
            return Refuse(reason, "cooked mesh has more than 4194304 triangles");
        // Vertices, indices and user data must all fit before any of them is reserved.
        if (uint64_t(vertexCount) * 12 + uint64_t(triangleCount) * 16 > in.Remaining())
            return Refuse(reason, "cooked mesh claims more data than it holds");
        // The check above covers every read from here on, which is why their results are ignored.
        // It counts 12 bytes per vertex and 16 per triangle (three indices and one user value): 4
        // vertices and 2 triangles need 48 + 32 = 80 bytes.
        ReadPoints(in, vertexCount, out.points);
        out.indices.Resize(uint64_t(triangleCount) * 3);
        for (uint32_t& index : out.indices)
        {
            // With no vertices, the first index already fails this test, so an empty vertex list
            // needs no check of its own.
            in.ReadU32(index);
            if (index >= vertexCount)
                return Refuse(reason, "cooked mesh index is past its vertices");
        }
        out.triangleUserData.Resize(triangleCount);
        for (uint32_t& data : out.triangleUserData)
            in.ReadU32(data);
    }
    if (in.Remaining() != 0)
        return Refuse(reason, "cooked shape has bytes after its end");
    // Runs once for both kinds, after the points are loaded.
    if (!ArePoints(out.points))
        return Refuse(reason, "cooked shape has a coordinate that is not finite or beyond 1e6");
    return {};
}

// The outputs mean something only when this returns true: a mesh blob cut after its vertex count
// has already set `kind` and `vertices`. The caps are not applied here.
bool PeekCookedShapeCounts(Span<const uint8_t> blob, CookedShapeKind& kind, uint32_t& count, uint32_t& vertices)
{
    if (blob.Size() < kHeaderSize + 4 || std::memcmp(blob.Data() + 1, kMagic, 4) != 0)
        return false;
    BlobReader in(Span<const uint8_t>(blob.Data() + 5, blob.Size() - 5));
    uint16_t version = 0;
    in.ReadU16(version);
    if (version != kCookedShapeVersion)
        return false;
    if (blob[0] == uint8_t(CookedShapeKind::Hull))
    {
        kind = CookedShapeKind::Hull;
        vertices = 0;
        return in.ReadU32(count);
    }
    if (blob[0] != uint8_t(CookedShapeKind::Mesh))
        return false;
    kind = CookedShapeKind::Mesh;
    return in.ReadU32(vertices) && in.ReadU32(count);
}

Status WriteCookedHull(Span<const Float3> points, core::Array<uint8_t>& out)
{
    if (points.IsEmpty() || points.Size() > kMaxHullPoints || !ArePoints(points))
        return ErrorCode::InvalidArgument;
    // Grows past what `out` already holds; 4 points add 7 + 4 + 48 = 59 bytes.
    out.Reserve(out.Size() + kHeaderSize + 4 + points.Size() * 12);
    AppendHeader(out, CookedShapeKind::Hull);
    AppendU32(out, uint32_t(points.Size()));
    AppendPoints(out, points);
    return {};
}

Status WriteCookedMesh(Span<const Float3> vertices, Span<const uint32_t> indices, Span<const uint32_t> triangleUserData,
                       core::Array<uint8_t>& out)
{
    // Rounds down, so 7 indices give 2 triangles; the remainder test below refuses them.
    const uint64_t triangles = indices.Size() / 3;
    if (triangles == 0 || indices.Size() % 3 != 0 || triangleUserData.Size() != triangles ||
        vertices.Size() > 0xFFFFFFFFu || triangles > kMaxMeshTriangles || !ArePoints(vertices))
        return ErrorCode::InvalidArgument;
    // Runs before the first append, so a bad index leaves `out` as it was.
    for (uint32_t index : indices)
        if (index >= vertices.Size())
            return ErrorCode::InvalidArgument;
    out.Reserve(out.Size() + kHeaderSize + 8 + vertices.Size() * 12 + triangles * 16);
    AppendHeader(out, CookedShapeKind::Mesh);
    AppendU32(out, uint32_t(vertices.Size()));
    AppendU32(out, uint32_t(triangles));
    AppendPoints(out, vertices);
    for (uint32_t index : indices)
        AppendU32(out, index);
    for (uint32_t data : triangleUserData)
        AppendU32(out, data);
    return {};
}

} // namespace foundation::physics
