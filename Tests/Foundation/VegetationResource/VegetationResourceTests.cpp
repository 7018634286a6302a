// Vegetation masks: the grid and its reads (no clamping for bytes, nearest texel for shares), the
// record's checks, and loads through the resource manager over real files, bound at once and
// decoded on job workers.
#include "MaskAssetFixture.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using vegetation::MaskRegion;
using vegetation::VegetationMaskFactory;
using namespace mask_fixture;

TEST(VegetationMask, ConstructionClampsPlanesAndZeroesTheGrid)
{
    struct Case
    {
        int32_t width, height;
        uint32_t planes, wantPlanes;
        uint64_t wantBytes;
    };
    // Planes are brought into 1 to 16, so 0 becomes 1 and 40 becomes 16. A side of 0 or less gives
    // a grid without bytes but leaves the plane count alone; the negative side must not turn into
    // a huge unsigned size.
    for (const Case& c : {Case{4, 4, 0, 1, 16}, Case{4, 4, 40, 16, 256}, Case{3, 5, 2, 2, 30}, Case{0, 5, 2, 2, 0},
                          Case{5, -1, 3, 3, 0}})
    {
        VegetationMask mask(c.width, c.height, c.planes);
        EXPECT_EQ(mask.PlaneCount(), c.wantPlanes) << c.planes;
        EXPECT_EQ(mask.Densities().Size(), c.wantBytes);
        EXPECT_EQ(mask.Version(), 1u);
        for (uint8_t byte : mask.Densities())
            EXPECT_EQ(byte, 0);
    }
    VegetationMask empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.PlaneCount(), 1u);
    // Reads from an empty mask give a share of 0 and an empty plane, so callers need no check of
    // their own before them.
    EXPECT_EQ(empty.ShareAt(0, 0.5f, 0.5f), 0.0f);
    EXPECT_TRUE(empty.Plane(0).IsEmpty());
    VegetationMask other;
    // Both masks are at version 1, so the version cannot tell them apart. The uid does, as it
    // grows from one construction to the next.
    EXPECT_GT(other.Uid(), empty.Uid());
}

TEST(VegetationMask, BytesOutsideTheGridReadZeroAndIgnoreWrites)
{
    VegetationMask mask(4, 3, 2);
    // The four positions lie one step outside each edge. Unchecked, (4, 0) would land on (0, 1) of
    // the next row and (0, 3) on the first texel of plane 1; the loop over all bytes below shows
    // that no write went astray.
    for (const auto& [x, y] : {std::pair{4, 0}, std::pair{-1, 0}, std::pair{0, 3}, std::pair{0, -1}})
    {
        mask.SetDensity(0, x, y, 9);
        EXPECT_EQ(mask.DensityAt(0, x, y), 0);
    }
    // A plane past the last one is treated like a position outside the grid: the write is dropped
    // and the read gives 0.
    mask.SetDensity(2, 0, 0, 9);
    EXPECT_EQ(mask.DensityAt(2, 0, 0), 0);
    for (uint8_t byte : mask.Densities())
        EXPECT_EQ(byte, 0);

    mask.SetDensity(1, 3, 2, 200);
    EXPECT_EQ(mask.DensityAt(1, 3, 2), 200);
    // The offset is width x (plane x height + y) + x, here 4 x (3 + 2) + 3 = 23, the last of the
    // 24 bytes.
    EXPECT_EQ(mask.Densities()[4 * (1 * 3 + 2) + 3], 200);
    // Writing a density leaves the version as it is. Whoever edits a mask must call BumpVersion
    // afterwards, or a reader that compares versions sees no change.
    EXPECT_EQ(mask.Version(), 1u);
    mask.BumpVersion();
    EXPECT_EQ(mask.Version(), 2u);
}

TEST(VegetationMask, PlanesFollowEachOther)
{
    VegetationMask mask(4, 4, 2);
    EXPECT_EQ(mask.PlaneBytes(), 16u);
    EXPECT_EQ(mask.Plane(1).Data(), mask.Densities().Data() + 16);
    EXPECT_EQ(mask.Plane(1).Size(), 16u);
    EXPECT_TRUE(mask.Plane(2).IsEmpty());
    // Plane returns a view into the grid, not a copy: byte 5 of plane 1 is row 1, column 1, and
    // DensityAt reads the new value there.
    mask.Plane(1)[5] = 77;
    EXPECT_EQ(mask.DensityAt(1, 1, 1), 77);
}

TEST(VegetationMask, SharesReadTheNearestClampedTexel)
{
    VegetationMask mask(3, 4, 2);
    // The twelve texels get distinct values from 5 to 115, so a wrong row or column shows in the
    // share that is read.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x)
            mask.SetDensity(0, x, y, uint8_t(10 * (y * 3 + x) + 5));
    // Both coordinates are clamped on their own: x = -3 reads column 0 and y = 2 the last row,
    // value 95. The next line shows that 1.0 is still the last column, not one past it.
    EXPECT_FLOAT_EQ(mask.ShareAt(0, -3.0f, 2.0f), float(mask.DensityAt(0, 0, 3)) / 255.0f);
    EXPECT_FLOAT_EQ(mask.ShareAt(0, 1.0f, 0.0f), float(mask.DensityAt(0, 2, 0)) / 255.0f);
    // Plane 2 does not exist and plane 1 was not written; both give 0, so a share alone does not
    // tell a missing plane from an empty one.
    EXPECT_EQ(mask.ShareAt(2, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(mask.ShareAt(1, 0.5f, 0.5f), 0.0f);

    VegetationMask two(2, 2, 1);
    two.SetDensity(0, 1, 0, 255);
    // Shares are not blended between texels. With two columns the value jumps from 0 to 1 at
    // exactly 0.5, which already belongs to the right one.
    EXPECT_EQ(two.ShareAt(0, 0.49f, 0.0f), 0.0f);
    EXPECT_EQ(two.ShareAt(0, 0.5f, 0.0f), 1.0f);
}

TEST(MaskRegion, AddWidensFromEmpty)
{
    MaskRegion region;
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 0);
    // Both ends of a region belong to it and points may come in any order: x from -2 to 3 is 6
    // wide and y from 7 to 9 is 3 high.
    region.Add(3, 7);
    region.Add(-2, 9);
    EXPECT_FALSE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 6);
    EXPECT_EQ(region.Height(), 3);
    const MaskRegion wide{INT32_MIN, 0, INT32_MAX, 0};
    // From INT32_MIN to INT32_MAX there are 2^32 columns, so the width must be computed and
    // returned in 64 bits.
    EXPECT_EQ(wide.Width(), int64_t(1) << 32);
}

TEST(VegetationMaskSource, BuildTakesOnlyMatchingSizes)
{
    struct Case
    {
        int32_t width, height;
        uint32_t planes;
        uint64_t bytes;
        bool built;
    };
    // Build is stricter than the mask's constructor, which would clamp the planes. 17 planes with
    // a fitting 272 bytes and 0 planes with 16 bytes are both refused, as is one byte too few or
    // too many. A side may be 8192 but not 8193.
    for (const Case& c : {Case{4, 4, 2, 32, true}, Case{4, 4, 17, 17 * 16, false}, Case{4, 4, 0, 16, false},
                          Case{4, 4, 2, 31, false}, Case{4, 4, 2, 33, false}, Case{0, 4, 1, 0, false},
                          Case{8193, 1, 1, 8193, false}, Case{8192, 1, 1, 8192, true}})
    {
        const std::vector<uint8_t> bytes = Pattern(c.bytes, 3);
        core::RefPtr<VegetationMask> mask = Record(c.width, c.height, c.planes).Build({bytes.data(), bytes.size()},
                                                                                      core::DefaultAllocator());
        // A refused record still yields an object, never null here: a default mask with no width,
        // one plane and version 1.
        ASSERT_TRUE(mask);
        EXPECT_EQ(!mask->IsEmpty(), c.built) << c.width << " x " << c.height << " x " << c.planes;
        if (c.built)
            EXPECT_TRUE(std::vector<uint8_t>(mask->Densities().begin(), mask->Densities().end()) == bytes);
        else
        {
            EXPECT_EQ(mask->Width(), 0);
            EXPECT_EQ(mask->PlaneCount(), 1u);
            EXPECT_EQ(mask->Version(), 1u);
        }
    }
    // 8192 x 8192 x 16 bytes is 2^30: computed in 64 bits, never wrapped into a small count.
    EXPECT_EQ(Record(8192, 8192, 16).ExpectedBytes(), uint64_t(1) << 30);
    // 16 x INT32_MAX x INT32_MAX is about 2^66 and would not fit 64 bits either. Sides beyond the
    // limit therefore give 0 instead of a product.
    EXPECT_EQ(Record(INT32_MAX, INT32_MAX, 16).ExpectedBytes(), 0u);
}

// A record of another kind, as an asset whose id was mistaken for a mask's would hold.
class TileRecord final : public core::ISerializable
{
public:
    uint32_t tiles = 4;
    void Serialize(core::ISerializer& s) override
    {
        s.Key("tiles");
        s.Scalar(&tiles, core::ScalarKind::U32);
    }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        // A function-local static gives the type one TypeInfo for the whole run, which matters
        // because types are identified by its address in these tests.
        static const core::TypeInfo s_type =
            core::MakeTypeInfo<TileRecord>("TileRecord", "rtti::vegetation.test", &core::ISerializable::StaticType(), 1);
        return s_type;
    }
};

// XML envelopes and ".data" side files below a fresh temporary folder, read through the native
// file system; a manager that binds at once and one that decodes on two job workers.
struct DiskAssets
{
    DiskAssets()
    {
        vegetation::RegisterVegetationMaskResourceTypes();
        // The database works on the fixture's own registries, so the types and creators are
        // entered here as well as through the module's call above. TileRecord has to be known too;
        // otherwise its asset could not be read back as a record at all.
        types.Register(VegetationMaskSource::StaticType(), core::kRuntimeTypeDomain);
        types.Register(TileRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<VegetationMaskSource>(serializables);
        core::RegisterSerializable<TileRecord>(serializables);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        sync = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        async = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, &jobs);
        // Both managers share one factory object by pointer, so differences between the two ways
        // of loading cannot come from the factory's setup.
        sync->AddFactory(&factory);
        async->AddFactory(&factory);
    }

    // The record is taken by value because writing needs a non-const reference, and this lets the
    // tests pass a temporary such as Record(4, 4, 2).
    content::Instance* Add(const std::string& name, VegetationMaskSource record, const std::vector<uint8_t>* densities)
    {
        return AddRecord(name, record, densities);
    }
    content::Instance* AddRecord(const std::string& name, core::ISerializable& record,
                                 const std::vector<uint8_t>* densities)
    {
        // A counter gives the assets of one fixture distinct ids, and the instance takes its type
        // from the record itself. That is how AddRecord can store a TileRecord where a mask is
        // later asked for.
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(core::Guid(0x3a5c, ++next), test::View(name),
                                                                           *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return nullptr;
        EXPECT_TRUE(instance->WriteObject(record).IsOk());
        // Null writes no side file at all, which is another case than a file of the wrong size:
        // the warnings for the two differ.
        if (densities)
        {
            EXPECT_TRUE(instance
                            ->WriteData(u8"densities",
                                        core::Span<const std::byte>(reinterpret_cast<const std::byte*>(densities->data()),
                                                                    densities->size()),
                                        content::StreamEncoding::Data)
                            .IsOk());
        }
        return instance;
    }

    // Accepts the null that a failed AddRecord returns, so such a failure shows up as a missing
    // product and not as a crash.
    core::RefPtr<core::Object> Load(content::Instance* instance, bool onWorkers)
    {
        if (!instance)
            return {};
        core::RefPtr<resource::ResourceHandle> handle =
            onWorkers ? async->BindAsync(VegetationMask::StaticType(), instance->Id())
                      : sync->Bind(VegetationMask::StaticType(), instance->Id());
        if (onWorkers)
        {
            // BindAsync returns before the decoding is done, so the wait must come before the
            // handle is asked for its product. It returns 0 for assets that load empty or as null,
            // too.
            EXPECT_EQ(async->WaitAll(), 0u);
        }
        return handle ? core::RefPtr<core::Object>(handle->Get()) : core::RefPtr<core::Object>();
    }

    // Members are destroyed from the last to the first: the managers go before the job system, the
    // factory and the database they use, the database before its file system, and the temporary
    // folder last. Keep this order when adding members.
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    VegetationMaskFactory factory{core::DefaultAllocator()};
    core::JobSystem jobs{core::DefaultAllocator(), 2};
    std::unique_ptr<resource::ResourceManager> sync;
    std::unique_ptr<resource::ResourceManager> async;
    uint64_t next = 0;
};

TEST(VegetationMaskSource, KeysTravelInOrderAndTheModuleMakesTheFactory)
{
    DiskAssets assets;
    content::Instance* asset = assets.Add("keys", Record(5, 2, 3), nullptr);
    ASSERT_NE(asset, nullptr);
    const std::string text = assets.tree.Read(test::Std(asset->EnvelopePath().GetView()));
    size_t at = 0;
    for (const char* key : {"width", "height", "planeCount"})
    {
        // The search starts behind the key found before, so the loop checks the order of the keys
        // and not only that they are there.
        const size_t found = text.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
        at = found + 1;
    }
    const core::RefPtr<core::ISerializable> read = asset->ReadObject();
    const VegetationMaskSource* back = core::Cast<VegetationMaskSource>(read.Get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->planeCount, 3u);

    VegetationMask mask(5, 2, 3);
    // The last texel of the last plane: 5 x (2 x 2 + 1) + 4 = 29. Finding 99 at byte 29 of a 30
    // byte blob shows that the blob has the layout of the grid, with no header.
    mask.SetDensity(2, 4, 1, 99);
    VegetationMaskSource record;
    VegetationMaskSource::FromMask(mask, record);
    EXPECT_EQ(record.width, 5);
    EXPECT_EQ(record.height, 2);
    EXPECT_EQ(record.planeCount, 3u);
    ASSERT_EQ(VegetationMaskSource::DensityBlob(mask).Size(), 30u);
    EXPECT_EQ(VegetationMaskSource::DensityBlob(mask)[29], 99);

    // The module: its name, the factory through FactoryWithAllocator, the types and the creator.
    EXPECT_TRUE(vegetation::kVegetationResourceModule.name == core::StringView(u8"vegetation"));
    resource::ResourceFactorySet set;
    const resource::ResourceModule* modules[] = {&vegetation::kVegetationResourceModule};
    // The types are registered before the set creates its factories. This call fills the global
    // registries, which are the ones looked up below, not those of the fixture.
    vegetation::kVegetationResourceModule.RegisterTypes();
    set.Create(core::Span<const resource::ResourceModule* const>(modules, 1), core::DefaultAllocator(),
               resource::NoResourceServices());
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_TRUE(set.Has(VegetationMask::StaticType().id));
    set.Clear();
    const core::TypeRegistry& types = core::GlobalTypeRegistry();
    EXPECT_EQ(types.FindByName("rtti::vegetation", "VegetationMask"), &VegetationMask::StaticType());
    EXPECT_EQ(types.FindByName("rtti::vegetation", "VegetationMaskSource"), &VegetationMaskSource::StaticType());
    EXPECT_EQ(VegetationMask::StaticType().base, &core::Object::StaticType());
    EXPECT_EQ(VegetationMaskSource::StaticType().base, &core::ISerializable::StaticType());
    // The data versions differ: 0 for the mask, 1 for the record, which is the one that is stored.
    EXPECT_EQ(VegetationMask::StaticType().dataVersion, 0u);
    EXPECT_EQ(VegetationMaskSource::StaticType().dataVersion, 1u);
    const core::RefPtr<core::ISerializable> made =
        core::GlobalSerializableRegistry().Create(VegetationMaskSource::StaticType().id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(core::Cast<VegetationMaskSource>(made.Get())->planeCount, 0u);

    VegetationMaskFactory& factory = assets.factory;
    EXPECT_EQ(factory.ProductType(), &VegetationMask::StaticType());
    EXPECT_EQ(factory.CookedType(), &VegetationMaskSource::StaticType());
    EXPECT_TRUE(factory.SupportsAsync());
}

// The parameter chooses the path in Load: false binds at once, true decodes on the job workers.
// Both must give the same results, so the tests below do not branch on it.
class VegetationMaskAssets : public ::testing::TestWithParam<bool>
{
};

TEST_P(VegetationMaskAssets, TheRecordAndTheDensitiesDecideTheMask)
{
    DiskAssets assets;
    const std::vector<uint8_t> bytes = Pattern(4 * 4 * 2, 11);
    core::RefPtr<core::Object> product = assets.Load(assets.Add("good", Record(4, 4, 2), &bytes), GetParam());
    const VegetationMask* mask = core::Cast<VegetationMask>(product.Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width(), 4);
    EXPECT_EQ(mask->Height(), 4);
    EXPECT_EQ(mask->PlaneCount(), 2u);
    EXPECT_EQ(mask->Version(), 1u);
    EXPECT_TRUE(std::vector<uint8_t>(mask->Densities().begin(), mask->Densities().end()) == bytes);

    const std::vector<uint8_t> short_ = Pattern(31, 1);
    const std::vector<uint8_t> seventeen = Pattern(16 * 17, 1);
    const std::vector<uint8_t> sixteen = Pattern(16, 1);
    struct Case
    {
        const char* name;
        VegetationMaskSource record;
        const std::vector<uint8_t>* densities;
    };
    // Four ways for record and densities to disagree with the rules: 31 bytes where 32 are due, no
    // file, 17 planes with a fitting 272 bytes, and 0 planes with 16 bytes. The last two show that
    // a fitting file does not make up for a bad plane count.
    for (const Case& c : {Case{"short", Record(4, 4, 2), &short_}, Case{"missing", Record(4, 4, 2), nullptr},
                          Case{"planes17", Record(4, 4, 17), &seventeen}, Case{"planes0", Record(4, 4, 0), &sixteen}})
    {
        core::RefPtr<core::Object> loaded = assets.Load(assets.Add(c.name, c.record, c.densities), GetParam());
        const VegetationMask* empty = core::Cast<VegetationMask>(loaded.Get());
        // A broken asset still produces a mask, so users of the resource get shares of 0 and not a
        // null product.
        ASSERT_NE(empty, nullptr) << c.name;
        EXPECT_TRUE(empty->IsEmpty()) << c.name;
        EXPECT_EQ(empty->PlaneCount(), 1u);
        EXPECT_EQ(empty->ShareAt(0, 0.5f, 0.5f), 0.0f);
    }
}

// A mask that loads empty, and a record of another kind, each say so in one Warning that names the
// asset and the reason.
TEST_P(VegetationMaskAssets, EmptyLoadsAndRecordsOfAnotherKindWarnOnce)
{
    DiskAssets assets;
    const std::vector<uint8_t> short_ = Pattern(31, 1);
    const std::vector<uint8_t> sixteen = Pattern(16, 1);
    const struct
    {
        const char* name;
        VegetationMaskSource record;
        const std::vector<uint8_t>* densities;
        const char* text;
    } cases[] = {
        {"short", Record(4, 4, 2), &short_,
         "mask asset 'short' (width 4, height 4, 2 planes, densities 31 bytes) loads empty: its \"densities\" file "
         "is not width x height x planeCount bytes"},
        {"missing", Record(4, 4, 2), nullptr,
         "mask asset 'missing' (width 4, height 4, 2 planes, densities no bytes) loads empty: it has no \"densities\" "
         "file"},
        {"planes0", Record(4, 4, 0), &sixteen,
         "mask asset 'planes0' (width 4, height 4, 0 planes, densities 16 bytes) loads empty: its sides are not 1 to "
         "8192 or its plane count not 1 to 16"},
        {"wide", Record(0, 4, 1), &sixteen, "mask asset 'wide' (width 0, height 4, 1 planes"},
    };
    // Other parts may log during a load, so only entries of the category "Vegetation" are
    // gathered. Each of them must be a Warning.
    const auto warnings = [](const test::LogRecorder& log) {
        std::vector<std::string> warned;
        for (const auto& entry : log.entries)
            if (entry.category == "Vegetation")
            {
                EXPECT_EQ(entry.level, core::LogLevel::Warning);
                warned.push_back(entry.message);
            }
        return warned;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new recorder per case, made before the load, so the count of one applies to this asset
        // alone. On workers the messages are in by the time Load returns, since it waits for the
        // decoding.
        test::LogRecorder log;
        const core::RefPtr<core::Object> loaded = assets.Load(assets.Add(c.name, c.record, c.densities), GetParam());
        ASSERT_NE(core::Cast<VegetationMask>(loaded.Get()), nullptr);
        const std::vector<std::string> warned = warnings(log);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(c.text), std::string::npos) << warned[0];
    }

    TileRecord tiles;
    test::LogRecorder log;
    // Unlike a broken mask, a record of another type gives no product at all, although it has a
    // densities file. The warning names the type that was found.
    EXPECT_EQ(assets.Load(assets.AddRecord("tiles", tiles, &sixteen), GetParam()), nullptr);
    const std::vector<std::string> warned = warnings(log);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("'tiles' holds a TileRecord record, not a vegetation mask"), std::string::npos)
        << warned[0];

    // A good mask says nothing.
    const std::vector<uint8_t> good = Pattern(32, 2);
    test::LogRecorder quiet;
    EXPECT_NE(assets.Load(assets.Add("good", Record(4, 4, 2), &good), GetParam()), nullptr);
    EXPECT_TRUE(warnings(quiet).empty());
}

INSTANTIATE_TEST_SUITE_P(Binds, VegetationMaskAssets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "AtOnce"; });

// The fuzz target's seeds, kept in Fuzz/corpus/vegetation_mask_asset: a 4 x 4 mask of 2 planes, a
// record of 17 planes, one with its densities a byte short and one of 0 planes. They must stay what the current writer makes; with
// VEGETATION_MASK_ASSET_SEEDS set to a directory they are written there instead of compared.
TEST(VegetationMaskSource, FuzzSeedsAreTheAssetsAsWrittenNow)
{
    const char* out = std::getenv("VEGETATION_MASK_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/vegetation_mask_asset";
    const auto check = [&](const std::string& file, const std::vector<uint8_t>& seed) {
        // ASSERT only leaves the lambda, so the other seeds are still checked. FuzzInput returns
        // nothing when the envelope could not be written.
        ASSERT_FALSE(seed.empty());
        // A variable that is set but empty counts as unset, and the seeds are compared.
        if (out && *out)
        {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            return;
        }
        std::ifstream in(corpus + "/" + file, std::ios::binary);
        // A missing corpus file reads as no bytes and fails the comparison, as the seed is known
        // not to be empty. The extra parentheses around the first argument keep the line from
        // being parsed as a function declaration.
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(stored == seed) << file << " differs from what the writer makes now";
    };
    VegetationMaskSource twoPlanes = Record(4, 4, 2);
    check("mask-4x4x2", FuzzInput(twoPlanes, Pattern(32, 5)));
    VegetationMaskSource seventeen = Record(4, 4, 17);
    // The densities have the 272 bytes that 17 planes ask for, so the plane count alone makes this
    // asset load empty.
    check("planes-17", FuzzInput(seventeen, Pattern(16 * 17, 5)));
    // A record whose densities are one byte short, and one that holds no planes: both load empty.
    VegetationMaskSource shortOne = Record(4, 4, 2);
    check("densities-short", FuzzInput(shortOne, Pattern(31, 5)));
    VegetationMaskSource noPlanes = Record(4, 4, 0);
    check("planes-0", FuzzInput(noPlanes, Pattern(16, 5)));
}

} // namespace
