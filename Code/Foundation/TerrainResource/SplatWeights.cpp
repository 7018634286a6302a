/*
 * Turns a stored splat map into one that can be queried by texel. On loading, the record's width
 * and height give the byte count both side files must have; each file is read only at that size,
 * and the two planes are then copied into a new object. One size check, Fault, both decides
 * whether the copy happens and words the warning when the result is empty. The texel readers all
 * go through TexelOffset, which clamps, and then test the offset against the plane's real size.
 */
#include "Foundation/TerrainResource/SplatWeights.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/AssetRecord.h"

#include <atomic>
#include <cstring>

namespace foundation::terrain {

using namespace core;

namespace {

constexpr StringView kSplatCategory = u8"Terrain";

int32_t Clamp(int32_t value, int32_t low, int32_t high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

uint64_t SplatWeights::NextUid() noexcept
{
    // fetch_add returns the value before the increment, so the added 1 makes the first id 1 and 0
    // is never handed out at the start. Relaxed order is enough: ids need only differ, and no
    // other data is published through the counter.
    static std::atomic<uint64_t> s_next{0};
    return s_next.fetch_add(1, std::memory_order_relaxed) + 1;
}

SplatWeights::SplatWeights() noexcept : m_uid(NextUid()) {}

SplatWeights::SplatWeights(int32_t width, int32_t height) : m_uid(NextUid()), m_width(width), m_height(height)
{
    if (IsEmpty())
        return;
    // Widened before multiplying, because this constructor sets no upper limit on the sides: 40000
    // x 40000 texels need 6,400,000,000 bytes, more than 32 bits hold.
    const uint64_t bytes = 4 * uint64_t(width) * uint64_t(height);
    m_indices.Resize(bytes);
    m_weights.Resize(bytes);
}

uint64_t SplatWeights::TexelOffset(int32_t x, int32_t y) const noexcept
{
    // Without this return, a side of 0 would give an upper bound of -1, which turns into a huge
    // offset once cast to unsigned.
    if (IsEmpty())
        return 0;
    // In a 4 x 3 map, (9, 1) clamps to (3, 1) and gives (1 * 4 + 3) * 4 = 28.
    return (uint64_t(Clamp(y, 0, m_height - 1)) * uint64_t(m_width) + uint64_t(Clamp(x, 0, m_width - 1))) * 4;
}

uint8_t SplatWeights::SlotIndex(int32_t x, int32_t y, uint32_t slot) const noexcept
{
    // The mask keeps the read inside the texel: slot 5 reads slot 1, not the neighbour's bytes.
    // The size test below covers a plane with no storage, where even offset 0 is out of range.
    const uint64_t at = TexelOffset(x, y) + (slot & 3);
    return at < m_indices.Size() ? m_indices[at] : 0;
}

uint8_t SplatWeights::SlotWeight(int32_t x, int32_t y, uint32_t slot) const noexcept
{
    const uint64_t at = TexelOffset(x, y) + (slot & 3);
    return at < m_weights.Size() ? m_weights[at] : 0;
}

uint8_t SplatWeights::WeightOfLayer(int32_t x, int32_t y, uint32_t layer) const noexcept
{
    const uint64_t at = TexelOffset(x, y);
    if (at + 4 > m_weights.Size() || at + 4 > m_indices.Size())
        return 0;
    // Zero weights are skipped so that an unused slot cannot hide a later one: indices 2, 2 with
    // weights 0, 90 give 90 for layer 2. Repeated layers are not summed.
    for (uint64_t slot = 0; slot < 4; ++slot)
        if (m_weights[at + slot] != 0 && m_indices[at + slot] == layer)
            return m_weights[at + slot];
    return 0;
}

uint8_t SplatWeights::BaseWeight(int32_t x, int32_t y) const noexcept
{
    const uint64_t at = TexelOffset(x, y);
    if (at + 4 > m_weights.Size())
        return 0; // an empty map has no base share to give either
    const uint32_t sum = uint32_t(m_weights[at]) + m_weights[at + 1] + m_weights[at + 2] + m_weights[at + 3];
    // Weights 100, 60, 40 and 0 leave 55. A sum such as 300 has to be caught first, since the
    // unsigned subtraction would wrap.
    return sum >= 255 ? 0 : uint8_t(255 - sum);
}

TypeInfo const& SplatWeights::StaticType() noexcept
{
    static const TypeInfo s_type = MakeTypeInfo<SplatWeights>("SplatWeights", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

// Values are taken as they come; the range check is left to ExpectedBytes.
void SplatWeightsSource::Serialize(ISerializer& s)
{
    s.Key("width");
    s.Scalar(&width, ScalarKind::I32);
    s.Key("height");
    s.Scalar(&height, ScalarKind::I32);
}

TypeInfo const& SplatWeightsSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<SplatWeightsSource>("SplatWeightsSource", "rtti::terrain", &ISerializable::StaticType(), 1);
    return s_type;
}

void SplatWeightsSource::FromWeights(const SplatWeights& weights, SplatWeightsSource& out) noexcept
{
    out.width = weights.Width();
    out.height = weights.Height();
}

// Both blobs are views into the map's own planes, so the map must outlive them.
Span<const uint8_t> SplatWeightsSource::WeightBlob(const SplatWeights& weights) noexcept { return weights.Weights(); }

Span<const uint8_t> SplatWeightsSource::IndexBlob(const SplatWeights& weights) noexcept { return weights.Indices(); }

uint64_t SplatWeightsSource::ExpectedBytes() const noexcept
{
    // Tested before the casts, which would turn a negative side into a huge count. 0 is free to
    // mean "invalid", as the smallest valid map, 1 x 1, needs 4 bytes.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return 0;
    return 4 * uint64_t(width) * uint64_t(height);
}

// The sides are judged first, otherwise two empty planes would match an expected size of 0. When
// both planes are wrong, only the weights are named. The first message spells out kMaxSide and
// must change with it.
const char* SplatWeightsSource::Fault(uint64_t indexBytes, uint64_t weightBytes) const noexcept
{
    const uint64_t expected = ExpectedBytes();
    if (expected == 0)
        return "the width and height are not both 1 to 8192";
    if (weightBytes != expected)
        return "the \"pixels\" file is not 4 x width x height bytes";
    if (indexBytes != expected)
        return "the \"indices\" file is not 4 x width x height bytes";
    return nullptr;
}

RefPtr<SplatWeights> SplatWeightsSource::Build(Span<const uint8_t> indexBytes, Span<const uint8_t> weightBytes,
                                               IAllocator& allocator) const
{
    if (Fault(indexBytes.Size(), weightBytes.Size()))
        return MakeRef<SplatWeights>(allocator);
    RefPtr<SplatWeights> built = MakeRef<SplatWeights>(allocator, width, height);
    if (!built)
        return built;
    // The copies below take their lengths from the input, so the destination planes must be known
    // to have that size.
    if (built->Indices().Size() != indexBytes.Size() || built->Weights().Size() != weightBytes.Size())
        return MakeRef<SplatWeights>(allocator); // the planes could not be allocated
    std::memcpy(built->Indices().Data(), indexBytes.Data(), indexBytes.Size());
    std::memcpy(built->Weights().Data(), weightBytes.Data(), weightBytes.Size());
    return built;
}

Array<uint8_t> SplatWeightsFactory::ReadBlob(const content::Instance& instance, StringView name, uint64_t expected,
                                             int64_t& found)
{
    Array<uint8_t> bytes;
    found = -1;
    UniquePtr<IStream> stream = instance.ReadData(name);
    if (!stream)
        return bytes;
    found = stream->Size();
    // The test for less than 1 comes first so that a negative size is never cast. `found` keeps
    // the real size even on a mismatch, for the caller's warning.
    if (found < 1 || uint64_t(found) != expected)
        return bytes;
    bytes.Resize(uint64_t(found));
    // A partial read is dropped whole, so the caller gets either the complete plane or nothing.
    if (bytes.Size() != uint64_t(found) || stream->Read(bytes.Data(), found) != found)
        bytes.Clear();
    return bytes;
}

RefPtr<Object> SplatWeightsFactory::BuildFrom(content::Instance& instance) const
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kSplatCategory);
    const SplatWeightsSource* source = Cast<SplatWeightsSource>(object.Get());
    if (!source)
    {
        resource::WarnWrongRecord(instance, kSplatCategory, object.Get(), u8"splat weights");
        return RefPtr<Object>();
    }
    const uint64_t expected = source->ExpectedBytes();
    int64_t pixelsFound = -1;
    int64_t indicesFound = -1;
    Array<uint8_t> pixels;
    Array<uint8_t> indices;
    // With invalid sides neither file is opened, and the warning shows -1 bytes for both.
    if (expected != 0)
    {
        pixels = ReadBlob(instance, u8"pixels", expected, pixelsFound);
        indices = ReadBlob(instance, u8"indices", expected, indicesFound);
    }
    RefPtr<SplatWeights> built =
        source->Build({indices.Data(), indices.Size()}, {pixels.Data(), pixels.Size()}, m_allocator);
    if (!built)
        return RefPtr<Object>();
    if (built->IsEmpty())
    {
        // Judged on the bytes that arrived, while the logged sizes are those of the files. No
        // fault here means that Build passed its size check but got no storage for the planes.
        const char* fault = source->Fault(indices.Size(), pixels.Size());
        Logf(LogLevel::Warning, kSplatCategory,
             u8"splat weights asset '{}' ({} x {}, pixels {} bytes, indices {} bytes) loads empty: {}",
             EscapeForLog(instance.Path().GetView()), source->width, source->height, pixelsFound, indicesFound,
             StringView(reinterpret_cast<const char8_t*>(fault ? fault : "its planes could not be allocated")));
    }
    return RefPtr<Object>(built);
}

RefPtr<Object> SplatWeightsFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildFrom(instance);
}

RefPtr<Object> SplatWeightsFactory::DecodeStage(content::Instance& instance) { return BuildFrom(instance); }

// A null from the decode stage passes through as null too.
RefPtr<Object> SplatWeightsFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded) { return decoded; }

} // namespace foundation::terrain
