// Terrain, splat weights, heightfield and texture assets as real files: XML envelopes and ".data"
// side files below a fresh temporary folder, read through the native file system, with a manager
// that binds at once and one that decodes on two job workers, each with every factory a terrain
// needs (textures on a null device).
#pragma once

#include "TerrainAssetFixture.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace terrain_fixture {

// A record of another type, as a mislabelled asset would hold.
class OtherRecord final : public core::ISerializable
{
public:
    int32_t width = 2;
    void Serialize(core::ISerializer& s) override
    {
        s.Key("width");
        s.Scalar(&width, core::ScalarKind::I32);
    }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_type =
            core::MakeTypeInfo<OtherRecord>("OtherRecord", "rtti::terrain.test", &core::ISerializable::StaticType(), 1);
        return s_type;
    }
};

using SideFiles = std::vector<std::pair<const char8_t*, std::vector<uint8_t>>>;

struct DiskAssets
{
    DiskAssets()
    {
        RegisterTypes();
        core::GlobalTypeRegistry().Register(OtherRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<OtherRecord>(core::GlobalSerializableRegistry());
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", core::GlobalSerializableRegistry(),
                                                        core::GlobalTypeRegistry());
        textures = std::make_unique<texture::TextureFactory>(core::DefaultAllocator(), *gpu.device);
        sync = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        async = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, &jobs);
        for (resource::ResourceManager* manager : {sync.get(), async.get()})
            for (resource::IResourceFactory* factory : std::initializer_list<resource::IResourceFactory*>{
                     &terrains, &splats, &fields, textures.get()})
                manager->AddFactory(factory);
    }

    // A new asset holding `record` with the given side files, at `id` (the next free one when nil).
    content::Instance* Add(const std::string& name, core::ISerializable& record, const SideFiles& sides = {},
                           core::Guid id = {})
    {
        if (id.IsNil())
            id = core::Guid(0xd15c, ++next);
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(id, test::View(name), *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return nullptr;
        EXPECT_TRUE(instance->WriteObject(record).IsOk());
        for (const auto& [side, bytes] : sides)
            EXPECT_TRUE(instance->WriteData(side, AsBytes(bytes), content::StreamEncoding::Data).IsOk());
        return instance;
    }

    // A 65 x 65 heightfield, a 4 x 4 texture, a splat map.
    core::Guid AddHeightfield(const std::string& name)
    {
        HeightfieldSource record;
        record.size = 65;
        record.worldSize = {64, 64};
        record.maxY = 4;
        return Add(name, record, {{u8"heights", std::vector<uint8_t>(2 * 65 * 65, 1)}, {u8"holes", std::vector<uint8_t>(65 * 65, 0)}})
            ->Id();
    }
    core::Guid AddTexture(const std::string& name)
    {
        texture::TextureResource record;
        record.width = 4;
        record.height = 4;
        return Add(name, record, {{u8"data", std::vector<uint8_t>(64, 0x40)}})->Id();
    }
    core::Guid AddSplat(const std::string& name, const SplatWeights& splat)
    {
        SplatWeightsSource record;
        SplatWeightsSource::FromWeights(splat, record);
        return Add(name, record,
                   {{u8"pixels", Bytes(SplatWeightsSource::WeightBlob(splat))},
                    {u8"indices", Bytes(SplatWeightsSource::IndexBlob(splat))}})
            ->Id();
    }

    // The handle of a bind as `type`: at once, or decoded on a worker and finalized by WaitAll.
    core::RefPtr<resource::ResourceHandle> Bind(const core::TypeInfo& type, const core::Guid& id, bool onWorkers = false)
    {
        core::RefPtr<resource::ResourceHandle> handle = onWorkers ? async->BindAsync(type, id) : sync->Bind(type, id);
        if (onWorkers)
        {
            EXPECT_EQ(async->WaitAll(), 0u);
        }
        return handle;
    }
    template <typename T>
    T* Load(content::Instance* instance, bool onWorkers = false)
    {
        if (!instance)
            return nullptr;
        core::RefPtr<resource::ResourceHandle> handle = Bind(T::StaticType(), instance->Id(), onWorkers);
        kept.push_back(handle);
        return handle ? core::Cast<T>(handle->Get()) : nullptr;
    }

    test::TempTree tree;
    NullGpu gpu;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    terrain::TerrainFactory terrains{core::DefaultAllocator()};
    terrain::SplatWeightsFactory splats{core::DefaultAllocator()};
    heightfield::HeightfieldFactory fields{core::DefaultAllocator()};
    std::unique_ptr<texture::TextureFactory> textures;
    core::JobSystem jobs{core::DefaultAllocator(), 2};
    std::unique_ptr<resource::ResourceManager> sync;
    std::unique_ptr<resource::ResourceManager> async;
    std::vector<core::RefPtr<resource::ResourceHandle>> kept;
    uint64_t next = 0;

    ~DiskAssets()
    {
        // Products first (textures call their device), then the managers, then the factories.
        kept.clear();
        sync.reset();
        async.reset();
        textures.reset();
    }
};

// The Warnings of category "Terrain" the recorder saw.
inline std::vector<std::string> TerrainWarnings(const test::LogRecorder& log)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.entries)
        if (entry.category == "Terrain" && entry.level == core::LogLevel::Warning)
            lines.push_back(entry.message);
    return lines;
}

} // namespace terrain_fixture
