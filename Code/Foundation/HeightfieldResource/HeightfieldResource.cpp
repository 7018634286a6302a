/*
 * Turns a stored heightfield asset into a runtime Heightfield. The asset is a small record (size,
 * extents, height range) and two side files, "heights" and "holes", holding raw bytes. The factory
 * reads the record, loads each side file only if its length fits the record, and lets Build check
 * everything again and copy it into a new grid. Bad data yields an empty heightfield and a
 * Warning, while a record of the wrong type yields null. Create and DecodeStage share this one
 * path.
 */
#include "Foundation/HeightfieldResource/HeightfieldResource.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/AssetRecord.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace foundation::heightfield {

using namespace core;

// The side file holds little-endian samples and Build copies them as they are.
static_assert(std::endian::native == std::endian::little, "heightfield samples are stored little-endian");

namespace {

constexpr StringView kCategory = u8"Heightfield";

// The side file `name` in `out` when it has exactly `expected` bytes (0: none is wanted, only its
// size is taken); otherwise `out` stays empty, and nothing is allocated for a file of another size.
// `found` is its size, -1 when there is none.
void ReadSide(const content::Instance& instance, StringView name, uint64_t expected, Array<uint8_t>& out,
              int64_t& found)
{
    // Stays -1 when there is no stream, so that the caller can tell a missing file from one of 0
    // bytes.
    found = -1;
    UniquePtr<IStream> stream = instance.ReadData(name);
    if (!stream)
        return;
    found = stream->Size();
    // An expected size of 0 always stops here, because a file that gets past the first test has at
    // least one byte.
    if (found < 1 || uint64_t(found) != expected)
        return;
    out.ResizeForOverwrite(uint64_t(found));
    // A short read discards the partial data, so the array is either complete or empty.
    if (out.Size() != uint64_t(found) || stream->Read(out.Data(), found) != found)
        out.Clear();
}

} // namespace

void HeightfieldSource::Serialize(ISerializer& s)
{
    // Only the description goes through the serializer; samples and hole bytes travel in the side
    // files.
    s.Key("size");
    s.Scalar(&size, ScalarKind::I32);
    s.Key("worldSize");
    s.BeginObject();
    s.Key("x");
    s.Scalar(&worldSize.x, ScalarKind::F32);
    s.Key("y");
    s.Scalar(&worldSize.y, ScalarKind::F32);
    s.EndObject();
    s.Key("minY");
    s.Scalar(&minY, ScalarKind::F32);
    s.Key("maxY");
    s.Scalar(&maxY, ScalarKind::F32);
}

TypeInfo const& HeightfieldSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<HeightfieldSource>("HeightfieldSource", "rtti::heightfield", &ISerializable::StaticType(), 2);
    return s_type;
}

void HeightfieldSource::FromHeightfield(const Heightfield& heightfield, HeightfieldSource& out) noexcept
{
    out.size = heightfield.Size();
    out.worldSize = heightfield.WorldSize();
    out.minY = heightfield.MinY();
    out.maxY = heightfield.MaxY();
}

// A view into the heightfield's own samples, not a copy, so it must not outlive them. The bytes
// are in memory order, which the assertion above ties to the little-endian file layout.
Span<const uint8_t> HeightfieldSource::HeightBlob(const Heightfield& heightfield) noexcept
{
    const Span<const uint16_t> samples = heightfield.Samples();
    return {reinterpret_cast<const uint8_t*>(samples.Data()), samples.Size() * sizeof(uint16_t)};
}

Span<const uint8_t> HeightfieldSource::HoleBlob(const Heightfield& heightfield) noexcept { return heightfield.Holes(); }

// Two bytes per sample; a refused size gives 0 here too.
uint64_t HeightfieldSource::ExpectedHeightBytes() const noexcept { return 2 * ExpectedHoleBytes(); }

uint64_t HeightfieldSource::ExpectedHoleBytes() const noexcept
{
    // 0 stands for a refused size and is what Fault tests first. A size of 129 passes, as 129 = 2
    // * 64 + 1, and gives 16641 hole bytes and 33282 height bytes.
    if (size < kMinSize || size > kMaxSize || size % 64 != 1)
        return 0;
    return uint64_t(size) * uint64_t(size);
}

// Gives the first failed rule as a string literal, which the caller does not free, or null when
// all pass. The file lengths come last because they mean something only once the size is accepted.
const char* HeightfieldSource::Fault(uint64_t heightBytes, uint64_t holeBytes) const noexcept
{
    const uint64_t samples = ExpectedHoleBytes();
    if (samples == 0)
        return "the size is not one of 65, 129, 193, ... (64 k + 1) up to 8193";
    if (!(std::isfinite(worldSize.x) && std::isfinite(worldSize.y) && worldSize.x > 0.0f && worldSize.y > 0.0f))
        return "the world size is not finite and above 0";
    // Equal values pass: such a terrain is flat, with every sample at minY.
    if (!(std::isfinite(minY) && std::isfinite(maxY) && maxY >= minY))
        return "minY and maxY are not finite with maxY at least minY";
    // Each height is minY + s / 65535 x (maxY - minY): a span past the float range makes them infinite.
    if (!std::isfinite(maxY - minY))
        return "the height span maxY - minY is not finite";
    if (heightBytes != 2 * samples)
        return "the \"heights\" file is not 2 x N x N bytes";
    if (holeBytes != samples)
        return "the \"holes\" file is not N x N bytes";
    return nullptr;
}

RefPtr<Heightfield> HeightfieldSource::Build(Span<const uint8_t> heights, Span<const uint8_t> holes,
                                             IAllocator& allocator) const
{
    // Refused input gives an empty heightfield, not null. Past this check the size is accepted and
    // both spans have exactly the lengths it calls for.
    if (Fault(heights.Size(), holes.Size()))
        return MakeRef<Heightfield>(allocator);
    RefPtr<Heightfield> built = MakeRef<Heightfield>(allocator, size, worldSize, minY, maxY);
    if (!built)
        return built;
    Span<uint16_t> samples = built->Samples();
    // The copy below writes heights.Size() bytes, so the grid must really have that much room.
    if (samples.Size() * sizeof(uint16_t) != heights.Size())
        return MakeRef<Heightfield>(allocator); // the grid's arrays could not be allocated
    std::memcpy(samples.Data(), heights.Data(), heights.Size());
    // SetHoles is used rather than a plain copy because it also turns nonzero bytes into 255 and
    // takes the hole count, without which the hole queries would report none.
    if (!built->SetHoles(holes))
        return MakeRef<Heightfield>(allocator);
    return built;
}

RefPtr<Object> HeightfieldFactory::BuildFrom(content::Instance& instance) const
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    // Points into the record held by object, which therefore has to live until the last use of
    // source below.
    const HeightfieldSource* source = Cast<HeightfieldSource>(object.Get());
    if (!source)
    {
        resource::WarnWrongRecord(instance, kCategory, object.Get(), u8"heightfield");
        return RefPtr<Object>();
    }
    Array<uint8_t> heights;
    Array<uint8_t> holes;
    int64_t heightsFound = -1;
    int64_t holesFound = -1;
    // The files are sized even when the record is refused, so that the Warning quotes them.
    const bool buildable = source->IsBuildable();
    // For a refused record the expected size is 0, so both arrays stay empty and Build answers
    // with an empty heightfield.
    ReadSide(instance, u8"heights", buildable ? source->ExpectedHeightBytes() : 0, heights, heightsFound);
    ReadSide(instance, u8"holes", buildable ? source->ExpectedHoleBytes() : 0, holes, holesFound);
    RefPtr<Heightfield> built =
        source->Build({heights.Data(), heights.Size()}, {holes.Data(), holes.Size()}, m_allocator);
    if (!built)
        return RefPtr<Object>();
    if (built->IsEmpty())
    {
        // Asked again with the sizes found on disk rather than those of the arrays, which are
        // empty for a mismatched file, so that the message fits the files themselves.
        const char* fault = source->Fault(heightsFound < 0 ? 0 : uint64_t(heightsFound),
                                          holesFound < 0 ? 0 : uint64_t(holesFound));
        auto sizeText = [](int64_t found) {
            // A missing file is logged as "no bytes", an empty one as "0 bytes".
            return found < 0 ? String(u8"no") : core::Format(u8"{}", found);
        };
        Logf(LogLevel::Warning, kCategory,
             u8"heightfield asset '{}' (size {}, heights {} bytes, holes {} bytes) loads empty: {}",
             EscapeForLog(instance.Path().GetView()), source->size, sizeText(heightsFound), sizeText(holesFound),
             StringView(reinterpret_cast<const char8_t*>(fault ? fault : "its grid could not be allocated")));
    }
    return RefPtr<Object>(built);
}

RefPtr<Object> HeightfieldFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildFrom(instance);
}

// All the work is done in this stage, which needs only the instance and not the resource manager.
RefPtr<Object> HeightfieldFactory::DecodeStage(content::Instance& instance) { return BuildFrom(instance); }

// Nothing is left to do, so the decoded object, null or empty included, passes through unchanged.
RefPtr<Object> HeightfieldFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded) { return decoded; }

void RegisterHeightfieldResourceTypes(TypeRegistry& types, SerializableRegistry& serializables)
{
    // Both types are registered, but only HeightfieldSource is made serializable, since it is what
    // an asset record holds.
    types.Register(Heightfield::StaticType(), kRuntimeTypeDomain);
    types.Register(HeightfieldSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<HeightfieldSource>(serializables);
}

void RegisterHeightfieldResourceTypes()
{
    static std::once_flag s_once;
    // Repeated or concurrent calls register with the global registries once; the overload taking
    // registries has no such guard.
    std::call_once(s_once, [] { RegisterHeightfieldResourceTypes(GlobalTypeRegistry(), GlobalSerializableRegistry()); });
}

} // namespace foundation::heightfield
