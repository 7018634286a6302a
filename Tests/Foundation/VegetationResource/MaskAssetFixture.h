// Shared by the vegetation mask resource tests, the vegetation_mask_asset fuzz target and its seeds:
// a content database over an in-memory file system in the binary encoding, and the fuzz input's
// layout: two length-prefixed parts (u32 little-endian length, then bytes), the envelope and the
// "densities" file. A part whose length prefix is missing is no file at all; a length past the
// input's end takes what remains.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mask_fixture {

using namespace foundation;
using vegetation::VegetationMask;
using vegetation::VegetationMaskSource;
using MemoryFileSystem = test::MemoryFileSystem;

inline VegetationMaskSource Record(int32_t width, int32_t height, uint32_t planeCount)
{
    VegetationMaskSource record;
    record.width = width;
    record.height = height;
    record.planeCount = planeCount;
    return record;
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 37 + seed);
    return bytes;
}

struct MemoryWorld
{
    MemoryWorld()
    {
        vegetation::RegisterVegetationMaskResourceTypes();
        types.Register(VegetationMaskSource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<VegetationMaskSource>(serializables);
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs, core::BinarySerializerFactory(),
                                                        u8".asset", serializables, types);
    }

    content::Instance* Instance()
    {
        if (!instance)
            instance =
                db->RootGroup().CreateInstanceWithId(core::Guid(0x3a5c, 1), u8"mask", VegetationMaskSource::StaticType());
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

// The fuzz input for an asset: its binary envelope, then its side file.
inline std::vector<uint8_t> FuzzInput(VegetationMaskSource& record, const std::vector<uint8_t>& densities)
{
    MemoryWorld world;
    std::vector<uint8_t> input;
    if (!world.Instance()->WriteObject(record).IsOk())
        return input;
    PutPart(input, world.fs.files[world.EnvelopePath()]);
    PutPart(input, densities);
    return input;
}

// Stores a fuzz input as the asset of `world`; the instance, or null when the input has no envelope.
inline content::Instance* StoreFuzzInput(MemoryWorld& world, const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (int part = 0; part < 2; ++part)
    {
        if (size - at < 4)
            return part == 0 ? nullptr : world.Instance();
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                                uint32_t(data[at + 3]) << 24;
        at += 4;
        const size_t take = std::min<size_t>(length, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + take);
        at += take;
        world.fs.files[part == 0 ? world.EnvelopePath() : world.DataPath(u8"densities")] = std::move(bytes);
    }
    return world.Instance();
}

} // namespace mask_fixture
