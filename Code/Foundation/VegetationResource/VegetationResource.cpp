/*
 * Stores density planes as bytes and loads them from an asset. The record holds the sides and
 * plane count, while the bytes come from a separate data file. BuildFrom reads both, and Build
 * joins them only if the byte count is exactly what the record calls for. A wrong record gives
 * null, but bad sizes or data give an empty mask, which answers every share query with 0.
 */
#include "Foundation/VegetationResource/VegetationResource.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/AssetRecord.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace foundation::vegetation {

using namespace core;

namespace {
constexpr StringView kCategory = u8"Vegetation";
}

uint64_t VegetationMask::NextUid() noexcept
{
    // Ids start at 1. Relaxed order is enough because only the uniqueness of the number matters
    // and no other data is published through it.
    static std::atomic<uint64_t> s_next{0};
    return s_next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The plane count is forced into 1 to kMaxPlanes, but the sides are kept as given; unless both are
// positive, no storage is made.
VegetationMask::VegetationMask(int32_t width, int32_t height, uint32_t planeCount)
    : m_uid(NextUid()), m_width(width), m_height(height),
      m_planeCount(planeCount == 0 ? 1 : (planeCount > kMaxPlanes ? kMaxPlanes : planeCount))
{
    if (width > 0 && height > 0)
        m_densities.Resize(uint64_t(width) * uint64_t(height) * m_planeCount);
}

Span<const uint8_t> VegetationMask::Plane(uint32_t p) const noexcept
{
    // Planes lie one after another. With 16 bytes per plane, plane 2 covers bytes 32 to 47 and
    // needs 48 stored, so the size test also catches storage that could not be allocated.
    const uint64_t bytes = PlaneBytes();
    if (p >= m_planeCount || bytes == 0 || m_densities.Size() < bytes * (uint64_t(p) + 1))
        return {};
    return {m_densities.Data() + bytes * p, bytes};
}

Span<uint8_t> VegetationMask::Plane(uint32_t p) noexcept
{
    // Reuses the checks of the const overload. Casting const away is valid because this object is
    // not const here.
    const Span<const uint8_t> plane = static_cast<const VegetationMask&>(*this).Plane(p);
    return {const_cast<uint8_t*>(plane.Data()), plane.Size()};
}

uint8_t VegetationMask::DensityAt(uint32_t p, int32_t x, int32_t y) const noexcept
{
    // A refused position reads as 0, and SetDensity silently drops a write to one.
    return InRange(p, x, y) ? m_densities.Data()[Offset(p, x, y)] : 0;
}

void VegetationMask::SetDensity(uint32_t p, int32_t x, int32_t y, uint8_t value) noexcept
{
    if (InRange(p, x, y))
        m_densities.Data()[Offset(p, x, y)] = value;
}

float VegetationMask::ShareAt(uint32_t p, float u, float v) const noexcept
{
    if (p >= m_planeCount || IsEmpty())
        return 0.0f;
    // Written so that NaN lands on 0 rather than reaching the integer conversion.
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // Nearest texel: width 3 and u = 0.8 give 2 * 0.8 + 0.5 = 2.1, so texel 2. At u = 1 the sum is
    // 2.5, still the last texel.
    const int32_t tx = int32_t(float(m_width - 1) * u + 0.5f);
    const int32_t ty = int32_t(float(m_height - 1) * v + 0.5f);
    return float(DensityAt(p, tx, ty)) / 255.0f;
}

TypeInfo const& VegetationMask::StaticType() noexcept
{
    // Built on the first call, which also builds the base type's entry through its own StaticType.
    // Later calls return the same object.
    static const TypeInfo s_type =
        MakeTypeInfo<VegetationMask>("VegetationMask", "rtti::vegetation", &Object::StaticType(), 0);
    return s_type;
}

void VegetationMaskSource::Serialize(ISerializer& s)
{
    // Each key comes before its value. The density bytes are not part of the record; they travel
    // through DensityBlob and Build.
    s.Key("width");
    s.Scalar(&width, ScalarKind::I32);
    s.Key("height");
    s.Scalar(&height, ScalarKind::I32);
    s.Key("planeCount");
    s.Scalar(&planeCount, ScalarKind::U32);
}

TypeInfo const& VegetationMaskSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<VegetationMaskSource>("VegetationMaskSource", "rtti::vegetation", &ISerializable::StaticType(), 1);
    return s_type;
}

// Copies the sizes only. Saving a mask also takes DensityBlob, whose span views the mask's own
// bytes and is valid only while the mask keeps them.
void VegetationMaskSource::FromMask(const VegetationMask& mask, VegetationMaskSource& out) noexcept
{
    out.width = mask.Width();
    out.height = mask.Height();
    out.planeCount = mask.PlaneCount();
}

Span<const uint8_t> VegetationMaskSource::DensityBlob(const VegetationMask& mask) noexcept { return mask.Densities(); }

uint64_t VegetationMaskSource::ExpectedBytes() const noexcept
{
    // 0 means the sizes are not allowed and cannot be mistaken for a real size, since the smallest
    // valid mask has 1 byte. For example, 256 x 128 with 2 planes gives 65536.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || planeCount < 1 ||
        planeCount > VegetationMask::kMaxPlanes)
        return 0;
    return uint64_t(width) * uint64_t(height) * uint64_t(planeCount);
}

RefPtr<VegetationMask> VegetationMaskSource::Build(Span<const uint8_t> densities, IAllocator& allocator) const
{
    const uint64_t expected = ExpectedBytes();
    // Refuses both too few and too many bytes, so the copy below never runs past either buffer.
    // The caller gets an empty mask, not null.
    if (expected == 0 || densities.Size() != expected)
        return MakeRef<VegetationMask>(allocator);
    RefPtr<VegetationMask> built = MakeRef<VegetationMask>(allocator, width, height, planeCount);
    if (!built)
        return built;
    Span<uint8_t> into = built->Densities();
    if (into.Size() != expected)
        return MakeRef<VegetationMask>(allocator); // the planes could not be allocated
    std::memcpy(into.Data(), densities.Data(), expected);
    return built;
}

RefPtr<Object> VegetationMaskFactory::BuildFrom(content::Instance& instance) const
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    const VegetationMaskSource* source = Cast<VegetationMaskSource>(object.Get());
    // Covers a record that could not be read as well as one of another type.
    if (!source)
    {
        resource::WarnWrongRecord(instance, kCategory, object.Get(), u8"vegetation mask");
        return RefPtr<Object>();
    }
    // Only a file of exactly the size the record asks for is read, so a lying length allocates
    // nothing.
    Array<uint8_t> densities;
    const uint64_t expected = source->ExpectedBytes();
    UniquePtr<IStream> stream = instance.ReadData(u8"densities");
    // -1 stands for a missing file. The found >= 1 test comes before the cast, which would turn -1
    // into a huge unsigned number.
    const int64_t found = stream ? stream->Size() : -1;
    if (expected != 0 && found >= 1 && uint64_t(found) == expected)
    {
        densities.Resize(expected);
        // A short read drops the whole buffer, so Build sees a size mismatch and no partly filled
        // mask gets out.
        if (densities.Size() != expected || stream->Read(densities.Data(), found) != found)
            densities.Clear();
    }
    // Runs on the failure paths too, because Build is what supplies the empty mask.
    RefPtr<VegetationMask> built = source->Build({densities.Data(), densities.Size()}, m_allocator);
    if (built && built->IsEmpty())
    {
        // The first matching test names the reason, so a record with bad sizes is reported as such
        // even if its file is missing too.
        const char8_t* reason = expected == 0 ? u8"its sides are not 1 to 8192 or its plane count not 1 to 16"
                                : found < 0   ? u8"it has no \"densities\" file"
                                : uint64_t(found) != expected
                                    ? u8"its \"densities\" file is not width x height x planeCount bytes"
                                    : u8"its planes could not be allocated";
        Logf(LogLevel::Warning, kCategory,
             u8"vegetation mask asset '{}' (width {}, height {}, {} planes, densities {} bytes) loads empty: {}",
             EscapeForLog(instance.Path().GetView()), source->width, source->height, source->planeCount,
             found < 0 ? String(u8"no") : Format(u8"{}", found), StringView(reason));
    }
    return RefPtr<Object>(built);
}

RefPtr<Object> VegetationMaskFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildFrom(instance);
}

// Does the whole load without the resource manager, which leaves FinalizeStage nothing to do but
// pass the object on.
RefPtr<Object> VegetationMaskFactory::DecodeStage(content::Instance& instance) { return BuildFrom(instance); }

RefPtr<Object> VegetationMaskFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded)
{
    return decoded;
}

void RegisterVegetationMaskResourceTypes(TypeRegistry& types, SerializableRegistry& serializables)
{
    types.Register(VegetationMask::StaticType(), kRuntimeTypeDomain);
    types.Register(VegetationMaskSource::StaticType(), kRuntimeTypeDomain);
    // Only the source is registered as serializable, since it is what the asset record holds; the
    // mask is built from it.
    RegisterSerializable<VegetationMaskSource>(serializables);
}

void RegisterVegetationMaskResourceTypes()
{
    static std::once_flag s_once;
    // Repeated or concurrent calls register once with the global registries. The overload taking
    // registries has no such guard.
    std::call_once(s_once, [] { RegisterVegetationMaskResourceTypes(GlobalTypeRegistry(), GlobalSerializableRegistry()); });
}

} // namespace foundation::vegetation
