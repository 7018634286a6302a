// Shared by the terrain resource tests, the terrain_asset fuzz target and its seeds: a null GPU
// device for texture products; palette array streams and splat maps as a writer makes them; a
// content database over an in-memory file system in the binary encoding that already holds a
// heightfield and a texture at fixed ids, with a resource manager and every factory a terrain
// needs; and the fuzz input's layout: nine length-prefixed parts (u32 little-endian length, then
// bytes): the terrain envelope, its streams "palette", "palette.normal", "palette.orm",
// "palette.height" and "palette.mask", the splat weights envelope, its "pixels" and its "indices".
// A part whose length prefix is missing is no file at all; a length past the input's end takes
// what remains.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/TextureResource/TextureFactory.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace terrain_fixture {

using namespace foundation;
using heightfield::HeightfieldSource;
using terrain::SplatWeights;
using terrain::SplatWeightsSource;
using terrain::TerrainPaletteData;
using terrain::TerrainSource;
using MemoryFileSystem = test::MemoryFileSystem;

inline constexpr core::Guid kHeightfieldId{0x7e44a1, 1};
inline constexpr core::Guid kTextureId{0x7e44a1, 2};
inline constexpr core::Guid kTerrainId{0x7e44a1, 3};
inline constexpr core::Guid kSplatId{0x7e44a1, 4};

// Every record type the assets hold, in the global registries (the content databases read by them).
inline void RegisterTypes()
{
    terrain::RegisterTerrainResourceModuleTypes();
    heightfield::RegisterHeightfieldResourceTypes();
    texture::RegisterTextureResource();
}

// A null backend's device; texture products are made on it.
struct NullGpu
{
    NullGpu()
    {
        if (rhi::null::CreateNullBackend(backend, core::DefaultAllocator()) == 0 && backend)
            backend->EnumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc{}, device);
    }
    ~NullGpu()
    {
        if (device)
            device->Destroy();
        if (backend)
            backend->Destroy();
    }
    NullGpu(const NullGpu&) = delete;
    NullGpu& operator=(const NullGpu&) = delete;

    rhi::Backend* backend = nullptr;
    rhi::Device* device = nullptr;
};

// One palette array stream: the header, then layerCount slices of the mip chain (whatever the
// header claims, `texelBytes` says how many texel bytes follow; -1: exactly what the header asks).
inline std::vector<uint8_t> PaletteStream(uint32_t size, uint32_t mips, uint32_t layers, uint8_t seed,
                                          int64_t texelBytes = -1)
{
    std::vector<uint8_t> bytes;
    for (uint32_t field : {size, mips, layers})
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(field >> shift));
    const uint64_t count =
        texelBytes >= 0 ? uint64_t(texelBytes) : TerrainPaletteData::SliceBytes(size, mips) * uint64_t(layers);
    for (uint64_t i = 0; i < count; ++i)
        bytes.push_back(uint8_t(i * 7 + seed));
    return bytes;
}

// A width x height splat map whose texel (x, y) has indices (x, y, 2, 3) and weights
// (10 + x, 20 + y, 30, 0).
inline core::RefPtr<SplatWeights> MakeSplat(int32_t width, int32_t height)
{
    core::RefPtr<SplatWeights> splat = core::MakeRef<SplatWeights>(core::DefaultAllocator(), width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const uint64_t at = splat->TexelOffset(x, y);
            const uint8_t indices[4] = {uint8_t(x), uint8_t(y), 2, 3};
            const uint8_t weights[4] = {uint8_t(10 + x), uint8_t(20 + y), 30, 0};
            for (uint64_t s = 0; s < 4; ++s)
            {
                splat->Indices()[at + s] = indices[s];
                splat->Weights()[at + s] = weights[s];
            }
        }
    return splat;
}

inline std::vector<uint8_t> Bytes(core::Span<const uint8_t> span) { return std::vector<uint8_t>(span.begin(), span.end()); }

inline void PutPart(std::vector<uint8_t>& out, const std::vector<uint8_t>& part)
{
    const uint32_t size = uint32_t(part.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(size >> shift));
    out.insert(out.end(), part.begin(), part.end());
}

inline std::vector<uint8_t> ToVector(core::Span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.Data());
    return std::vector<uint8_t>(data, data + bytes.Size());
}

inline core::Span<const std::byte> AsBytes(const std::vector<uint8_t>& bytes)
{
    return core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
}

// Binary ".asset" envelopes in memory: a 65 x 65 flat heightfield and a 4 x 4 RGBA8 texture of one
// level at their fixed ids, and the terrain and splat weights assets the fuzz input fills. The
// manager has the terrain, splat weights, heightfield and texture factories.
struct MemoryWorld
{
    explicit MemoryWorld(rhi::Device& device) : textures(core::DefaultAllocator(), device)
    {
        RegisterTypes();
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs, core::BinarySerializerFactory(),
                                                        u8".asset", core::GlobalSerializableRegistry(),
                                                        core::GlobalTypeRegistry());
        HeightfieldSource field;
        field.size = 65;
        field.worldSize = {64, 64};
        field.maxY = 8;
        Add(kHeightfieldId, u8"field", field, {{u8"heights", std::vector<uint8_t>(2 * 65 * 65, 0)},
                                              {u8"holes", std::vector<uint8_t>(65 * 65, 0)}});
        texture::TextureResource image;
        image.width = 4;
        image.height = 4;
        image.generateMipmaps = false;
        Add(kTextureId, u8"albedo", image, {{u8"data", std::vector<uint8_t>(64, 0x80)}});
        TerrainSource terrainRecord;
        terrainInstance = Add(kTerrainId, u8"terrain", terrainRecord, {});
        SplatWeightsSource splatRecord;
        splatInstance = Add(kSplatId, u8"splat", splatRecord, {});
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        for (resource::IResourceFactory* factory :
             std::initializer_list<resource::IResourceFactory*>{&terrains, &splats, &fields, &textures})
            manager->AddFactory(factory);
    }

    content::Instance* Add(const core::Guid& id, const char8_t* name, core::ISerializable& record,
                           const std::vector<std::pair<const char8_t*, std::vector<uint8_t>>>& sides)
    {
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(id, name, *record.GetType());
        if (!instance || !instance->WriteObject(record).IsOk())
            return nullptr;
        for (const auto& [side, bytes] : sides)
            if (!instance->WriteData(side, AsBytes(bytes), content::StreamEncoding::Data).IsOk())
                return nullptr;
        return instance;
    }

    std::string EnvelopePath(const content::Instance& instance)
    {
        return MemoryFileSystem::Key(instance.EnvelopePath().GetView());
    }
    std::string DataPath(const content::Instance& instance, const char8_t* name)
    {
        return MemoryFileSystem::Key(instance.DataPath(name, content::StreamEncoding::Data).GetView());
    }
    // The envelope `record` makes.
    std::vector<uint8_t> Envelope(content::Instance& instance, core::ISerializable& record)
    {
        if (!instance.WriteObject(record).IsOk())
            return {};
        return fs.files[EnvelopePath(instance)];
    }

    MemoryFileSystem fs;
    std::unique_ptr<content::ContentDatabase> db;
    terrain::TerrainFactory terrains{core::DefaultAllocator()};
    terrain::SplatWeightsFactory splats{core::DefaultAllocator()};
    heightfield::HeightfieldFactory fields{core::DefaultAllocator()};
    texture::TextureFactory textures;
    content::Instance* terrainInstance = nullptr;
    content::Instance* splatInstance = nullptr;
    // Last: it holds products of the factories above and is gone before they are.
    std::unique_ptr<resource::ResourceManager> manager;
};

inline constexpr const char8_t* kPaletteNames[] = {u8"palette", u8"palette.normal", u8"palette.orm", u8"palette.height",
                                                   u8"palette.mask"};

// The fuzz input for a terrain and a splat map: their envelopes (written in `world`) and side files.
inline std::vector<uint8_t> FuzzInput(MemoryWorld& world, TerrainSource& terrainRecord,
                                      const std::vector<std::vector<uint8_t>>& paletteStreams,
                                      SplatWeightsSource& splatRecord, const std::vector<uint8_t>& pixels,
                                      const std::vector<uint8_t>& indices)
{
    std::vector<uint8_t> input;
    PutPart(input, world.Envelope(*world.terrainInstance, terrainRecord));
    for (size_t i = 0; i < 5; ++i)
        PutPart(input, i < paletteStreams.size() ? paletteStreams[i] : std::vector<uint8_t>());
    PutPart(input, world.Envelope(*world.splatInstance, splatRecord));
    PutPart(input, pixels);
    PutPart(input, indices);
    return input;
}

// Stores a fuzz input as the terrain and splat weights assets of `world`: every part present
// replaces its file, every part missing removes it.
inline void StoreFuzzInput(MemoryWorld& world, const uint8_t* data, size_t size)
{
    const std::string paths[] = {world.EnvelopePath(*world.terrainInstance),
                                 world.DataPath(*world.terrainInstance, kPaletteNames[0]),
                                 world.DataPath(*world.terrainInstance, kPaletteNames[1]),
                                 world.DataPath(*world.terrainInstance, kPaletteNames[2]),
                                 world.DataPath(*world.terrainInstance, kPaletteNames[3]),
                                 world.DataPath(*world.terrainInstance, kPaletteNames[4]),
                                 world.EnvelopePath(*world.splatInstance),
                                 world.DataPath(*world.splatInstance, u8"pixels"),
                                 world.DataPath(*world.splatInstance, u8"indices")};
    size_t at = 0;
    for (const std::string& path : paths)
    {
        if (size - at < 4)
        {
            world.fs.files.erase(path);
            continue;
        }
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                                uint32_t(data[at + 3]) << 24;
        at += 4;
        const size_t take = std::min<size_t>(length, size - at);
        world.fs.files[path] = std::vector<uint8_t>(data + at, data + at + take);
        at += take;
    }
}

// The seeds' terrain: the fixed heightfield, the splat map and three palette layers on the fixed
// texture, with 4 x 4 palette arrays of 3 mips and 3 layers.
inline TerrainSource SeedTerrain()
{
    TerrainSource record;
    record.heightfieldId = kHeightfieldId;
    record.weightsId = kSplatId;
    record.baseAlbedoId = kTextureId;
    record.baseTileScale = 4.0f;
    for (int i = 0; i < 3; ++i)
        record.paletteAlbedoIds.PushBack(kTextureId);
    record.paletteTileScales.PushBack(2.0f);
    record.paletteTileScales.PushBack(0.5f);
    record.paletteNormalIds.PushBack(kTextureId);
    record.heightBlendContrast = 0.4f;
    return record;
}

} // namespace terrain_fixture
