// Texture and image assets in memory, shared by the texture and image resource tests, their fuzz
// targets and the texture benchmark: a file system of in-memory files (read without copying), a
// content database over it in either encoding, cooked records with side data, and texel blobs in
// which every byte tells its level, layer and position.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/ImageResource/ImageResource.h"
#include "Foundation/Texture/Data.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace texture_fixture {

using namespace foundation;

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// Reads shared bytes in place; the bytes stay alive while the stream does.
class SharedBytesStream final : public core::IStream
{
public:
    explicit SharedBytesStream(Bytes bytes) : m_bytes(std::move(bytes)) {}
    int64_t Read(void* destination, int64_t size) override
    {
        if (size <= 0 || m_position >= m_bytes->size())
            return 0;
        const uint64_t count = std::min<uint64_t>(uint64_t(size), m_bytes->size() - m_position);
        std::memcpy(destination, m_bytes->data() + m_position, count);
        m_position += count;
        return int64_t(count);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, core::sys::SeekOrigin origin) override
    {
        const int64_t base = origin == core::sys::SeekOrigin::Begin     ? 0
                             : origin == core::sys::SeekOrigin::Current ? int64_t(m_position)
                                                                         : int64_t(m_bytes->size());
        const int64_t target = base + offset;
        if (target < 0 || uint64_t(target) > m_bytes->size())
            return -1;
        m_position = uint64_t(target);
        return target;
    }
    int64_t Tell() const override { return int64_t(m_position); }
    int64_t Size() const override { return int64_t(m_bytes->size()); }
    bool IsValid() const override { return true; }

private:
    Bytes m_bytes;
    uint64_t m_position = 0;
};

// Files by path; no directories. `shortReads` names files whose reads deliver half the bytes.
class MemoryFileSystem final : public vfs::IFileSystem, public vfs::IWritableFileSystem
{
public:
    core::UniquePtr<core::IStream> Open(core::StringView path, core::sys::FileMode mode) override
    {
        const auto it = files.find(Key(path));
        if (mode != core::sys::FileMode::Read || it == files.end())
            return core::UniquePtr<core::IStream>();
        Bytes bytes = it->second;
        if (shortReads.count(it->first))
            bytes = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->begin() + bytes->size() / 2);
        core::IAllocator& allocator = core::DefaultAllocator();
        core::IStream* stream = allocator.New<SharedBytesStream>(std::move(bytes));
        if (shortReads.count(it->first))
        {
            // Claims the whole file but delivers half of it.
            stream = allocator.New<ClaimingStream>(stream, it->second->size());
        }
        return core::UniquePtr<core::IStream>(stream, &allocator);
    }
    bool Exists(core::StringView path) override { return files.count(Key(path)) != 0; }
    vfs::IWritableFileSystem* AsWritable() override { return this; }

    core::Status Save(core::StringView path, core::Span<const std::byte> bytes) override
    {
        const auto* first = reinterpret_cast<const uint8_t*>(bytes.Data());
        files[Key(path)] = std::make_shared<const std::vector<uint8_t>>(first, first + bytes.Size());
        return core::Status();
    }
    core::Status Delete(core::StringView path) override
    {
        files.erase(Key(path));
        return core::Status();
    }
    core::Status Move(core::StringView from, core::StringView to) override
    {
        const auto it = files.find(Key(from));
        if (it == files.end())
            return core::Status(core::ErrorCode::NotFound);
        files[Key(to)] = it->second;
        files.erase(it);
        return core::Status();
    }

    static std::string Key(core::StringView path) { return std::string(reinterpret_cast<const char*>(path.Data()), path.Size()); }

    std::map<std::string, Bytes> files;
    std::map<std::string, bool> shortReads;

private:
    // An inner stream (owned) that reports `size` as its size.
    class ClaimingStream final : public core::IStream
    {
    public:
        ClaimingStream(core::IStream* inner, uint64_t size) : m_inner(inner, &core::DefaultAllocator()), m_size(size) {}
        int64_t Read(void* destination, int64_t size) override { return m_inner->Read(destination, size); }
        int64_t Write(const void*, int64_t) override { return 0; }
        int64_t Seek(int64_t offset, core::sys::SeekOrigin origin) override { return m_inner->Seek(offset, origin); }
        int64_t Tell() const override { return m_inner->Tell(); }
        int64_t Size() const override { return int64_t(m_size); }
        bool IsValid() const override { return true; }

    private:
        core::UniquePtr<core::IStream> m_inner;
        uint64_t m_size;
    };
};

// The global registrations the records need to be read by type.
inline void RegisterTypes()
{
    texture::RegisterTextureResource();
    image::RegisterImageResource();
}

// A content database over memory files, in the binary or the XML encoding.
struct AssetWorld
{
    explicit AssetWorld(bool binary = true)
    {
        RegisterTypes();
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), fs, binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory(),
            binary ? u8".asset" : u8".xasset", core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
    }

    // A new asset named `name` holding `record`, with the side data `dataName` when `blob` is set.
    content::Instance* Add(const std::string& name, core::ISerializable& record, const char8_t* dataName = nullptr,
                           const std::vector<uint8_t>* blob = nullptr)
    {
        const core::StringView view(reinterpret_cast<const char8_t*>(name.data()), name.size());
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(core::Guid(0x7e7e, ++m_next), view,
                                                                          *record.GetType());
        if (!instance || !instance->WriteObject(record).IsOk())
            return nullptr;
        if (dataName && blob &&
            !instance->WriteData(dataName,
                                 core::Span<const std::byte>(reinterpret_cast<const std::byte*>(blob->data()), blob->size()),
                                 content::StreamEncoding::Data)
                 .IsOk())
            return nullptr;
        return instance;
    }

    // The bytes of the asset's envelope file.
    std::vector<uint8_t> Envelope(const content::Instance& instance) const
    {
        const core::String path = instance.EnvelopePath();
        const auto it = fs.files.find(MemoryFileSystem::Key(path.GetView()));
        return it == fs.files.end() ? std::vector<uint8_t>() : *it->second;
    }

    MemoryFileSystem fs;
    std::unique_ptr<content::ContentDatabase> db;

private:
    uint64_t m_next = 0;
};

// A cooked record with the given shape; other fields keep their defaults.
inline texture::TextureResource Record(uint32_t width, uint32_t height, uint32_t mips,
                                       rhi::TextureFormat format = rhi::TextureFormat::RGBA8Unorm, uint8_t shape = 0,
                                       uint32_t layers = 1)
{
    texture::TextureResource record;
    record.width = width;
    record.height = height;
    record.mipLevels = mips;
    record.format = uint32_t(format);
    record.shape = shape;
    record.depthOrArrayLayers = layers;
    return record;
}

// The byte at `index` of the subresource (mip, layer): never 0, and different between neighbouring
// subresources, so a level in the wrong place or a zeroed one shows.
inline uint8_t PatternByte(uint32_t mip, uint32_t layer, uint64_t index)
{
    return uint8_t(1 + (index * 7 + mip * 31 + layer * 57) % 251);
}

// The full blob of a record: every planned subresource filled with its pattern.
inline std::vector<uint8_t> PatternBlob(const texture::TextureResource& record)
{
    core::Array<texture::TextureWrite> writes;
    texture::EnumerateTextureWrites(record, UINT64_MAX, writes);
    std::vector<uint8_t> blob;
    for (const texture::TextureWrite& write : writes)
        for (uint64_t i = 0; i < write.size; ++i)
            blob.push_back(PatternByte(write.mipLevel, write.arrayLayer, i));
    return blob;
}

} // namespace texture_fixture

namespace texture_fixture {

// A fuzz input of the asset fuzz targets: one byte choosing the encoding (odd: binary, even:
// XML), the envelope's size as 4 bytes little-endian, the envelope, then the side data's bytes.
inline std::vector<uint8_t> FuzzInput(bool binary, const std::vector<uint8_t>& envelope, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> input;
    input.push_back(binary ? 1 : 0);
    const uint32_t size = uint32_t(envelope.size());
    for (int i = 0; i < 4; ++i)
        input.push_back(uint8_t(size >> (8 * i)));
    input.insert(input.end(), envelope.begin(), envelope.end());
    input.insert(input.end(), data.begin(), data.end());
    return input;
}

// Splits a fuzz input and stores it as the asset "fuzz" of `world` (made with the encoding of the
// input's first byte), with the side data `dataName`. Null when the input is too short.
inline content::Instance* StoreFuzzInput(AssetWorld& world, const uint8_t* input, size_t size,
                                         const core::TypeInfo& type, const char8_t* dataName)
{
    if (size < 5)
        return nullptr;
    const uint32_t envelopeSize = uint32_t(input[1]) | uint32_t(input[2]) << 8 | uint32_t(input[3]) << 16 |
                                  uint32_t(input[4]) << 24;
    const size_t envelopeEnd = 5 + std::min<size_t>(envelopeSize, size - 5);
    content::Instance* instance = world.db->RootGroup().CreateInstanceWithId(core::Guid(0xf022, 1), u8"fuzz", type);
    if (!instance)
        return nullptr;
    world.fs.files[MemoryFileSystem::Key(instance->EnvelopePath().GetView())] =
        std::make_shared<const std::vector<uint8_t>>(input + 5, input + envelopeEnd);
    world.fs.files[MemoryFileSystem::Key(instance->DataPath(dataName, content::StreamEncoding::Data).GetView())] =
        std::make_shared<const std::vector<uint8_t>>(input + envelopeEnd, input + size);
    return instance;
}

} // namespace texture_fixture
