// Shared by the heightfield resource tests, the heightfield_asset fuzz target and its seeds: a hilly
// test heightfield, a content database over an in-memory file system in the binary encoding, and
// the fuzz input's layout: three length-prefixed parts (u32 little-endian length, then bytes) for
// the envelope, the "heights" file and the "holes" file. A part whose length prefix is missing is
// no file at all; a length past the input's end takes what remains.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace heightfield_fixture {

using namespace foundation;
using heightfield::Heightfield;
using heightfield::HeightfieldSource;
using MemoryFileSystem = test::MemoryFileSystem;

// Hills whose cells are planar (one term in x plus one in z), so that the bilinear surface and any
// triangulation of the grid are the same surface.
inline uint16_t Hills(int32_t x, int32_t z)
{
    return uint16_t(30000.0f + 14000.0f * std::sin(float(x) * 0.19f) + 12000.0f * std::cos(float(z) * 0.13f));
}

// An N x N hilly heightfield over `worldSize`, heights -8..24, with the holes of `holeAt`.
template <typename HoleAt>
core::RefPtr<Heightfield> MakeHills(int32_t n, core::Float2 worldSize, HoleAt holeAt)
{
    core::RefPtr<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator(), n, worldSize, -8.0f, 24.0f);
    for (int32_t z = 0; z < n; ++z)
        for (int32_t x = 0; x < n; ++x)
        {
            field->SetSample(x, z, Hills(x, z));
            if (holeAt(x, z))
                field->SetHole(x, z, true);
        }
    return field;
}
inline core::RefPtr<Heightfield> MakeHills(int32_t n, core::Float2 worldSize)
{
    return MakeHills(n, worldSize, [](int32_t, int32_t) { return false; });
}

inline std::vector<uint8_t> Bytes(core::Span<const uint8_t> span) { return std::vector<uint8_t>(span.begin(), span.end()); }

// The heightfield's record and side files, as a writer makes them.
struct WrittenAsset
{
    HeightfieldSource record;
    std::vector<uint8_t> heights;
    std::vector<uint8_t> holes;
};
inline WrittenAsset Write(const Heightfield& field)
{
    WrittenAsset asset;
    HeightfieldSource::FromHeightfield(field, asset.record);
    asset.heights = Bytes(HeightfieldSource::HeightBlob(field));
    asset.holes = Bytes(HeightfieldSource::HoleBlob(field));
    return asset;
}

// A content database of binary ".asset" envelopes in memory, with the heightfield record types.
struct MemoryWorld
{
    MemoryWorld()
    {
        heightfield::RegisterHeightfieldResourceTypes();
        types.Register(HeightfieldSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<HeightfieldSource>(serializables);
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs, core::BinarySerializerFactory(),
                                                        u8".asset", serializables, types);
    }

    content::Instance* Instance()
    {
        if (!instance)
            instance = db->RootGroup().CreateInstanceWithId(core::Guid(0x4f1e, 1), u8"field", HeightfieldSource::StaticType());
        return instance;
    }
    std::string EnvelopePath() { return MemoryFileSystem::Key(Instance()->EnvelopePath().GetView()); }
    std::string DataPath(const char8_t* name)
    {
        return MemoryFileSystem::Key(Instance()->DataPath(name, content::StreamEncoding::Data).GetView());
    }

    MemoryFileSystem fs;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<content::ContentDatabase> db;
    content::Instance* instance = nullptr;
};

inline void PutPart(std::vector<uint8_t>& out, const std::vector<uint8_t>& part)
{
    const uint32_t size = uint32_t(part.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(size >> shift));
    out.insert(out.end(), part.begin(), part.end());
}

// The fuzz input for an asset: its binary envelope, then its side files.
inline std::vector<uint8_t> FuzzInput(HeightfieldSource& record, const std::vector<uint8_t>& heights,
                                      const std::vector<uint8_t>& holes)
{
    MemoryWorld world;
    std::vector<uint8_t> input;
    if (!world.Instance()->WriteObject(record).IsOk())
        return input;
    PutPart(input, world.fs.files[world.EnvelopePath()]);
    PutPart(input, heights);
    PutPart(input, holes);
    return input;
}

// Stores a fuzz input as the asset of `world`; the instance, or null when the input has no envelope.
inline content::Instance* StoreFuzzInput(MemoryWorld& world, const uint8_t* data, size_t size)
{
    const char8_t* names[] = {nullptr, u8"heights", u8"holes"};
    size_t at = 0;
    for (int part = 0; part < 3; ++part)
    {
        if (size - at < 4)
            return part == 0 ? nullptr : world.Instance();
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                                uint32_t(data[at + 3]) << 24;
        at += 4;
        const size_t take = std::min<size_t>(length, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + take);
        at += take;
        world.fs.files[part == 0 ? world.EnvelopePath() : world.DataPath(names[part])] = std::move(bytes);
    }
    return world.Instance();
}

} // namespace heightfield_fixture
