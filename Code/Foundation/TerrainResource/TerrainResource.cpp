/*
 * Turns a stored terrain record into the terrain used at run time. Create reads the record, binds
 * the assets it names, then reads the texture arrays beside it through ReadArrayStream, albedo
 * first because the other arrays must match its shape. The size rules of TerrainPaletteData serve
 * both the stream check and IsValid, so both accept the same shapes. Once the terrain object
 * exists, a fault in the palette costs that data and not the terrain.
 */
#include "Foundation/TerrainResource/TerrainResource.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/AssetRecord.h"
#include "Foundation/Resource/ResourceManager.h"

#include <mutex>
#include <utility>

namespace foundation::terrain {

using namespace core;

namespace {

constexpr StringView kTerrainCategory = u8"Terrain";
constexpr uint64_t kArrayHeaderBytes = 12;

StringView Text(const char* text)
{
    return StringView(reinterpret_cast<const char8_t*>(text));
}

void KeyedGuid(ISerializer& s, const char* key, Guid& guid)
{
    s.Key(key);
    s.GuidValue(guid);
}

// Binds `id` as T at once and keeps the id and the handle in `ref`; a zero id leaves it empty.
template <typename T>
void BindInto(resource::ResourceManager& manager, const Guid& id, resource::Ref<T>& ref)
{
    if (id.IsNil())
        return;
    ref.SetAssetGuid(id);
    ref.Assign(resource::Proxy<T>(manager.Bind(T::StaticType(), id)));
}

// Returns a reference, so the nil Guid is a static that outlives the call. BindInto skips a nil
// id, which is how a short palette array leaves its later layers without that texture.
const Guid& EntryOr(const Array<Guid>& ids, uint64_t i)
{
    static const Guid s_none;
    return i < ids.Size() ? ids[i] : s_none;
}

} // namespace

void TerrainSource::Serialize(ISerializer& s)
{
    KeyedGuid(s, "heightfieldId", heightfieldId);
    KeyedGuid(s, "weightsId", weightsId);
    KeyedGuid(s, "baseAlbedoId", baseAlbedoId);
    KeyedScalar(s, "baseTileScale", baseTileScale);
    KeyedArray(s, "paletteAlbedoIds", paletteAlbedoIds);
    KeyedArray(s, "paletteTileScales", paletteTileScales);
    KeyedGuid(s, "baseNormalId", baseNormalId);
    KeyedGuid(s, "baseOrmId", baseOrmId);
    KeyedArray(s, "paletteNormalIds", paletteNormalIds);
    KeyedArray(s, "paletteOrmIds", paletteOrmIds);
    KeyedGuid(s, "baseHeightId", baseHeightId);
    KeyedArray(s, "paletteHeightIds", paletteHeightIds);
    KeyedScalar(s, "heightBlendContrast", heightBlendContrast);
    KeyedArray(s, "paletteMaskIds", paletteMaskIds);
    KeyedScalar(s, "castShadows", castShadows);
}

TypeInfo const& TerrainSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainSource>("TerrainSource", "rtti::terrain", &ISerializable::StaticType(), 5);
    return s_type;
}

// The arrays and the shape are public, so writing to them does not touch the version; code that
// changes them must call BumpVersion for caches to notice.
TerrainPaletteData::TerrainPaletteData() noexcept : m_uid(SplatWeights::NextUid()) {}

// Size 4 with 3 mips adds 64 and 16 in the loop, then 4 for the one level left: 84 bytes. With 5
// mips the tail counts three 1 x 1 levels, 12 bytes, for 92.
uint64_t TerrainPaletteData::SliceBytes(uint32_t size, uint32_t mipCount) noexcept
{
    // Levels above 1 x 1 are at most 32 (the size is 32-bit); the 1 x 1 tail is counted at once,
    // so a claimed mip count of four billion costs nothing.
    unsigned __int128 total = 0;
    uint64_t side = size;
    uint32_t level = 0;
    for (; level < mipCount && side > 1; ++level)
    {
        // Widened before multiplying: a side near 2^32 gives almost 2^66 bytes, more than 64 bits
        // hold.
        total += static_cast<unsigned __int128>(side) * side * 4;
        side /= 2;
    }
    // Here the side is 1, or 0 for size 0, unless the mip count ran out first; then mipCount -
    // level is 0 and nothing is added.
    total += static_cast<unsigned __int128>(mipCount - level) * side * side * 4;
    return total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
}

// Counts the significant bits: 4096 gives 13, and 5 goes 5, 2, 1 for 3 levels.
uint32_t TerrainPaletteData::FullMipCount(uint32_t size) noexcept
{
    uint32_t levels = 0;
    for (; size != 0; size >>= 1)
        ++levels;
    return levels;
}

bool TerrainPaletteData::IsWithinLimits(uint32_t size, uint32_t mipCount, uint32_t layerCount) noexcept
{
    return size >= 1 && size <= kMaxSize && mipCount >= 1 && mipCount <= FullMipCount(size) && layerCount >= 1 &&
           layerCount <= kMaxPaletteLayers;
}

uint64_t TerrainPaletteData::ArrayBytes() const noexcept
{
    if (mipCount == 0)
        return 0;
    // Even a saturated slice times a 32-bit layer count fits in 128 bits, so the clamp below sees
    // the true product.
    const unsigned __int128 total = static_cast<unsigned __int128>(SliceBytes(size, mipCount)) * layerCount;
    return total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
}

bool TerrainPaletteData::IsValid() const noexcept
{
    return IsWithinLimits(size, mipCount, layerCount) && albedo.Size() == ArrayBytes();
}

TypeInfo const& TerrainPaletteData::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainPaletteData>("TerrainPaletteData", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& TerrainResource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainResource>("TerrainResource", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

bool TerrainFactory::ReadArrayStream(const content::Instance& instance, StringView name, uint32_t (&header)[3],
                                     Array<uint8_t>& bytes, const char** fault)
{
    const auto fail = [&](const char* why) {
        if (fault)
            *fault = why;
        return false;
    };
    // Cleared on entry so that a caller can reuse one pointer for several streams without seeing
    // the reason of an earlier one. A false return with a null fault means there was no stream.
    if (fault)
        *fault = nullptr;
    bytes.Clear();
    header[0] = header[1] = header[2] = 0;
    UniquePtr<IStream> stream = instance.ReadData(name);
    if (!stream)
        return false;
    const int64_t size = stream->Size();
    uint8_t raw[kArrayHeaderBytes];
    // The comparison is signed, so a negative size is refused here too, and a header with nothing
    // after it does not count as an array.
    if (size <= int64_t(kArrayHeaderBytes) || stream->Read(raw, int64_t(kArrayHeaderBytes)) != int64_t(kArrayHeaderBytes))
        return fail("the stream holds no texels after its 12-byte header");
    // Assembled from the lowest byte up, so the result does not depend on the host's byte order:
    // 00 04 00 00 reads as 1024.
    for (int field = 0; field < 3; ++field)
        header[field] = uint32_t(raw[4 * field]) | uint32_t(raw[4 * field + 1]) << 8 |
                        uint32_t(raw[4 * field + 2]) << 16 | uint32_t(raw[4 * field + 3]) << 24;
    if (!TerrainPaletteData::IsWithinLimits(header[0], header[1], header[2]))
        return fail("its header is not a size of 1 to 4096, 1 to floor(log2 size) + 1 mips and 1 to 256 layers");
    // The limits must be checked before this. They cap the product at 89478484 x 256 bytes (size
    // 4096, 13 mips, 256 layers), so plain 64-bit arithmetic cannot wrap.
    const uint64_t expected = TerrainPaletteData::SliceBytes(header[0], header[1]) * header[2];
    // An exact match refuses both cut-off streams and trailing bytes before any texel memory is
    // requested. Size 4 with 3 mips and 2 layers needs 168 bytes after the header, a stream of
    // 180.
    if (uint64_t(size) - kArrayHeaderBytes != expected)
        return fail("its texels are not layerCount x SliceBytes(size, mipCount) bytes");
    bytes.Resize(expected);
    // The array's size is tested first, so Read does not write into a buffer that failed to reach
    // the wanted size.
    if (bytes.Size() != expected || stream->Read(bytes.Data(), int64_t(expected)) != int64_t(expected))
    {
        bytes.Clear();
        return fail("its texels do not all arrive");
    }
    return true;
}

RefPtr<Object> TerrainFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kTerrainCategory);
    // This points into the record that `object` holds, so `object` has to live as long as `source`
    // is used.
    const TerrainSource* source = Cast<TerrainSource>(object.Get());
    if (!source)
    {
        resource::WarnWrongRecord(instance, kTerrainCategory, object.Get(), u8"terrain");
        return RefPtr<Object>();
    }
    const String path = EscapeForLog(instance.Path().GetView());
    if (source->paletteAlbedoIds.Size() > kMaxPaletteLayers)
    {
        Logf(LogLevel::Warning, kTerrainCategory, u8"terrain asset '{}' names {} palette layers, more than {}: not loaded", path,
             source->paletteAlbedoIds.Size(), kMaxPaletteLayers);
        return RefPtr<Object>();
    }
    RefPtr<TerrainResource> terrain = MakeRef<TerrainResource>(m_allocator);
    if (!terrain)
        return RefPtr<Object>();
    terrain->castShadows = source->castShadows;
    terrain->heightBlendContrast = source->heightBlendContrast;

    BindInto(manager, source->heightfieldId, terrain->heightfield);
    // A handle without a product is left as it is, since its asset may be missing or not loaded.
    // The reference is dropped below when a product is there but the typed Get still gives null.
    BindInto(manager, source->weightsId, terrain->weights);
    // An id that names an asset of another kind (a heightfield's, say) binds a product the terrain
    // cannot use: it says so and keeps no weights, rather than leave users waiting for them.
    if (const Object* product = terrain->weights.Handle() ? terrain->weights.Handle()->Get() : nullptr;
        product != nullptr && terrain->weights.Get() == nullptr)
    {
        const TypeInfo* type = product->GetType();
        const char* name = type != nullptr && type->name != nullptr ? type->name : "?";
        Logf(LogLevel::Warning, kTerrainCategory,
             u8"terrain asset '{}': weightsId names a {} asset, not splat weights - the terrain loads without weights",
             path, Text(name));
        terrain->weights = resource::Ref<SplatWeights>();
    }

    TerrainResource::Layer& base = terrain->base;
    base.tileScale = source->baseTileScale;
    BindInto(manager, source->baseAlbedoId, base.albedo);
    BindInto(manager, source->baseNormalId, base.normal);
    BindInto(manager, source->baseOrmId, base.orm);
    BindInto(manager, source->baseHeightId, base.height);

    terrain->layers.Reserve(source->paletteAlbedoIds.Size());
    for (uint64_t i = 0; i < source->paletteAlbedoIds.Size(); ++i)
    {
        // The index ties the parallel arrays together. A nil albedo id still makes a layer, so
        // later layers keep their positions. With three albedo ids and two tile scales, the layer
        // at index 2 gets 1.0; entries beyond the albedo count are ignored.
        TerrainResource::Layer layer;
        layer.tileScale = i < source->paletteTileScales.Size() ? source->paletteTileScales[i] : 1.0f;
        BindInto(manager, source->paletteAlbedoIds[i], layer.albedo);
        BindInto(manager, EntryOr(source->paletteNormalIds, i), layer.normal);
        BindInto(manager, EntryOr(source->paletteOrmIds, i), layer.orm);
        BindInto(manager, EntryOr(source->paletteHeightIds, i), layer.height);
        BindInto(manager, EntryOr(source->paletteMaskIds, i), layer.mask);
        terrain->layers.PushBack(std::move(layer));
    }

    uint32_t header[3] = {};
    Array<uint8_t> bytes;
    const char* fault = nullptr;
    // Without albedo the other arrays are not looked at. A missing stream is normal and stays
    // silent, since the palette is optional; a stream that is refused gives a warning.
    if (!ReadArrayStream(instance, u8"palette", header, bytes, &fault))
    {
        if (fault)
            Logf(LogLevel::Warning, kTerrainCategory, u8"terrain asset '{}' loads without its palette: \"palette\": {}", path,
                 Text(fault));
        return RefPtr<Object>(terrain);
    }
    RefPtr<TerrainPaletteData> palette = MakeRef<TerrainPaletteData>(m_allocator);
    if (!palette)
        return RefPtr<Object>(terrain);
    palette->size = header[0];
    palette->mipCount = header[1];
    palette->layerCount = header[2];
    palette->albedo = std::move(bytes);
    // ReadArrayStream has checked this already; the palette attached must be one IsValid takes.
    if (!palette->IsValid())
        return RefPtr<Object>(terrain);

    // Pairs each stream name with the member it fills, so one loop applies the same checks to the
    // four optional arrays.
    const struct
    {
        const char8_t* name;
        Array<uint8_t> TerrainPaletteData::*array;
    } others[] = {{u8"palette.normal", &TerrainPaletteData::normal},
                  {u8"palette.orm", &TerrainPaletteData::orm},
                  {u8"palette.height", &TerrainPaletteData::height},
                  {u8"palette.mask", &TerrainPaletteData::mask}};
    for (const auto& other : others)
    {
        uint32_t otherHeader[3] = {};
        Array<uint8_t> otherBytes;
        if (!ReadArrayStream(instance, other.name, otherHeader, otherBytes, &fault))
        {
            if (fault)
                Logf(LogLevel::Warning, kTerrainCategory, u8"terrain asset '{}' leaves out \"{}\": {}", path,
                     StringView(other.name), Text(fault));
            continue;
        }
        // Equal byte counts do not prove equal shapes: with one mip, 4 layers of size 2 and 1
        // layer of size 4 both take 64 bytes. The header fields are therefore compared as well.
        if (otherHeader[0] != header[0] || otherHeader[1] != header[1] || otherHeader[2] != header[2] ||
            otherBytes.Size() != palette->albedo.Size())
        {
            Logf(LogLevel::Warning, kTerrainCategory,
                 u8"terrain asset '{}' leaves out \"{}\": its header ({}, {} mips, {} layers) is not the albedo "
                 u8"array's ({}, {} mips, {} layers)",
                 path, StringView(other.name), otherHeader[0], otherHeader[1], otherHeader[2], header[0], header[1],
                 header[2]);
            continue;
        }
        (*palette).*(other.array) = std::move(otherBytes);
    }
    // Attached last, when the optional arrays are in place or left out.
    terrain->palette = std::move(palette);
    return RefPtr<Object>(terrain);
}

// The two source types also get a creator in the serializable registry, because they are the
// records read from storage; the products need just their type entry.
void RegisterTerrainResourceModuleTypes(TypeRegistry& types, SerializableRegistry& serializables)
{
    types.Register(TerrainResource::StaticType(), kRuntimeTypeDomain);
    types.Register(TerrainPaletteData::StaticType(), kRuntimeTypeDomain);
    types.Register(TerrainSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<TerrainSource>(serializables);
    types.Register(SplatWeights::StaticType(), kRuntimeTypeDomain);
    types.Register(SplatWeightsSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<SplatWeightsSource>(serializables);
}

void RegisterTerrainResourceModuleTypes()
{
    // Callers that arrive during the first registration wait until it is done, so the types are
    // registered when this returns on any thread.
    static std::once_flag s_once;
    std::call_once(s_once, [] { RegisterTerrainResourceModuleTypes(GlobalTypeRegistry(), GlobalSerializableRegistry()); });
}

} // namespace foundation::terrain
