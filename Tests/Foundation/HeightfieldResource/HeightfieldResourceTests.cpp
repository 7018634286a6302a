// Heightfield assets through the resource manager, over real files in a temporary folder, bound
// synchronously and decoded on job workers: the record and its side files decide the grid, sizes
// the grid cannot take give an empty heightfield, a record of another type gives none.
#include "HeightfieldAssetFixture.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using heightfield::Heightfield;
using heightfield::HeightfieldFactory;
using heightfield::HeightfieldSource;
using namespace heightfield_fixture;

// A record of another type, as a mislabelled asset would hold.
class OtherRecord final : public core::ISerializable
{
public:
    // The key and the value 65 match those of a good heightfield record, so the type alone tells
    // the two apart.
    int32_t size = 65;
    void Serialize(core::ISerializer& s) override
    {
        s.Key("size");
        s.Scalar(&size, core::ScalarKind::I32);
    }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // The function-local static is one object for the whole run, so its address serves as the
    // type's identity. GetType and the registrations in DiskAssets pass on that same object.
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_type =
            core::MakeTypeInfo<OtherRecord>("OtherRecord", "rtti::heightfield.test", &core::ISerializable::StaticType(), 1);
        return s_type;
    }
};

// The factor 31 is odd, so 256 bytes in a row all differ and a shifted or swapped byte shows. Seed
// 3 gives 3, 34, 65, 96 and so on, modulo 256.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

// The defaults are valid for size 65, with a finite world size and a height span of 8, so a test
// case changes just the value it is about.
HeightfieldSource Record(int32_t size, core::Float2 worldSize = {64, 64}, float minY = -2, float maxY = 6)
{
    HeightfieldSource record;
    record.size = size;
    record.worldSize = worldSize;
    record.minY = minY;
    record.maxY = maxY;
    return record;
}

// XML envelopes and ".data" side files below a fresh temporary folder, read through the native file
// system; a manager that binds at once and one that decodes on two job workers.
struct DiskAssets
{
    // The module's call without arguments fills the global registries. The database here reads
    // from the registries of this struct, so the record types are entered there as well, together
    // with OtherRecord, which the module does not know.
    DiskAssets()
    {
        heightfield::RegisterHeightfieldResourceTypes();
        types.Register(HeightfieldSource::StaticType(), core::kRuntimeTypeDomain);
        types.Register(OtherRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<HeightfieldSource>(serializables);
        core::RegisterSerializable<OtherRecord>(serializables);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        // A null job system gives the manager that binds on the calling thread. The other one gets
        // the workers, and both read the same database and share one factory.
        sync = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        async = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, &jobs);
        sync->AddFactory(&factory);
        async->AddFactory(&factory);
    }

    // A new asset holding `record`, with each side file that is given.
    content::Instance* Add(const std::string& name, core::ISerializable& record, const std::vector<uint8_t>* heights,
                           const std::vector<uint8_t>* holes)
    {
        // The counter gives each asset an id of its own, from 1 up. The type comes from the record
        // itself, so an OtherRecord is stored under its own type.
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0x4f1e, ++next), test::View(name), *record.GetType());
        // This function returns a value, where gtest's ASSERT macros do not compile, so the null
        // case is reported here and then handled by hand.
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return nullptr;
        EXPECT_TRUE(instance->WriteObject(record).IsOk());
        // A null pointer leaves the file out, while a pointer to an empty vector writes a file of
        // no bytes. The cases "no heights file" and "empty heights file" rest on that difference.
        for (const auto& [side, bytes] : {std::pair{u8"heights", heights}, std::pair{u8"holes", holes}})
            if (bytes)
            {
                EXPECT_TRUE(instance
                                ->WriteData(side,
                                            core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes->data()),
                                                                        bytes->size()),
                                            content::StreamEncoding::Data)
                                .IsOk());
            }
        return instance;
    }
    content::Instance* Add(const std::string& name, const WrittenAsset& asset)
    {
        // The copy is needed because the other overload takes a non-const record, Serialize being
        // a non-const method for reading and writing alike.
        HeightfieldSource record = asset.record;
        return Add(name, record, &asset.heights, &asset.holes);
    }

    // The product of a bind: at once, or decoded on a worker and finalized by WaitAll.
    core::RefPtr<core::Object> Load(content::Instance* instance, bool onWorkers)
    {
        // A failed Add arrives here as null and goes on as a null product, which the calling test
        // then reports.
        if (!instance)
            return {};
        core::RefPtr<resource::ResourceHandle> handle =
            onWorkers ? async->BindAsync(Heightfield::StaticType(), instance->Id())
                      : sync->Bind(Heightfield::StaticType(), instance->Id());
        if (onWorkers)
        {
            // The wait has to come before Get below, since the product is in place only once the
            // decode is finalized. The expected result is 0 for refused assets too.
            EXPECT_EQ(async->WaitAll(), 0u);
        }
        // The returned reference keeps the product alive after the local handle is gone.
        return handle ? core::RefPtr<core::Object>(handle->Get()) : core::RefPtr<core::Object>();
    }

    // The order of the members matters, as they are destroyed from last to first: the managers go
    // before the job system, factory and database they point to, and the folder goes last, when
    // nothing reads from it any more. Keep a new member below whatever it uses.
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    HeightfieldFactory factory{core::DefaultAllocator()};
    core::JobSystem jobs{core::DefaultAllocator(), 2};
    std::unique_ptr<resource::ResourceManager> sync;
    std::unique_ptr<resource::ResourceManager> async;
    uint64_t next = 0;
};

// Compares all that a stored asset carries. Uid and Version are left out: two equal heightfields
// still have different Uids.
void ExpectSame(const Heightfield& a, const Heightfield& b)
{
    EXPECT_EQ(a.Size(), b.Size());
    EXPECT_EQ(a.WorldSize(), b.WorldSize());
    EXPECT_EQ(a.MinY(), b.MinY());
    EXPECT_EQ(a.MaxY(), b.MaxY());
    EXPECT_EQ(Bytes(HeightfieldSource::HeightBlob(a)), Bytes(HeightfieldSource::HeightBlob(b)));
    EXPECT_EQ(Bytes(a.Holes()), Bytes(b.Holes()));
    EXPECT_EQ(a.HoleCount(), b.HoleCount());
}

// The parameter is the onWorkers argument of Load, so each TEST_P below runs once per kind of
// bind.
class HeightfieldAssets : public ::testing::TestWithParam<bool>
{
};

// Each case stores a record with side files of the given sizes and loads it. A refused record must
// still give a heightfield, but an empty one, with exactly one Warning that names the asset.
TEST_P(HeightfieldAssets, TheRecordAndBothSideFilesDecideTheGrid)
{
    struct Case
    {
        // Also the name of the stored asset, and so part of the Warning that is looked for. Keep
        // the names distinct.
        const char* name;
        HeightfieldSource record;
        int64_t heights; // bytes; -1: no file
        int64_t holes;
        bool empty;
        // Part of the Warning after the asset's name: the files' sizes as found and the reason.
        const char* text = nullptr;
    };
    // Comparisons such as maxY < minY are false for a NaN, and infinity passes a test for being
    // above zero, so both need cases of their own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A grid of N x N needs 2 x N x N height bytes and N x N hole bytes: 8450 and 4225 for 65. The
    // cases of size 33, 64, 66 and 128 have files that fit their own size, so only the size can be
    // at fault. In the span case both ends are finite floats, but 3e38 - (-3e38) = 6e38 is past
    // the largest float, about 3.4e38.
    const std::vector<Case> cases = {
        {"65 x 65", Record(65), 8450, 4225, false},
        {"size 64", Record(64), 2 * 64 * 64, 64 * 64, true},
        {"size 66", Record(66), 2 * 66 * 66, 66 * 66, true},
        {"size 128", Record(128), 2 * 128 * 128, 128 * 128, true},
        {"heights one byte short", Record(65), 8449, 4225, true},
        {"holes one byte long", Record(65), 8450, 4226, true},
        {"no holes file", Record(65), 8450, -1, true},
        {"no heights file", Record(65), -1, 4225, true},
        {"empty heights file", Record(65), 0, 4225, true},
        {"a header of 65537 with small files", Record(65537), 262146, 131073, true},
        {"world size 0", Record(65, {0, 64}), 8450, 4225, true},
        {"world size negative", Record(65, {64, -1}), 8450, 4225, true},
        {"world size not a number", Record(65, {nan, 64}), 8450, 4225, true},
        {"world size infinite", Record(65, {64, inf}), 8450, 4225, true},
        {"maxY below minY", Record(65, {64, 64}, 3, 2), 8450, 4225, true},
        {"minY not a number", Record(65, {64, 64}, nan, 2), 8450, 4225, true},
        {"maxY infinite", Record(65, {64, 64}, 0, inf), 8450, 4225, true},
        {"a flat range", Record(65, {64, 64}, 2, 2), 8450, 4225, false},
        {"a span past the float range", Record(65, {64, 64}, -3e38f, 3e38f), 8450, 4225, true,
         "(size 65, heights 8450 bytes, holes 4225 bytes) loads empty: the height span maxY - minY is not finite"},
        {"size 33", Record(33), 2178, 1089, true,
         "(size 33, heights 2178 bytes, holes 1089 bytes) loads empty: the size is not one of 65, 129"},
        {"heights a byte short", Record(65), 8449, 4225, true,
         "(size 65, heights 8449 bytes, holes 4225 bytes) loads empty: the \"heights\" file is not 2 x N x N bytes"},
        {"without holes", Record(65), 8450, -1, true,
         "(size 65, heights 8450 bytes, holes no bytes) loads empty: the \"holes\" file is not N x N bytes"},
    };
    DiskAssets assets;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The -1 for "no file" is raised to 0 first, since as a size_t it would be a huge length.
        // The empty vector is then not handed to Add.
        const std::vector<uint8_t> heights = Pattern(size_t(std::max<int64_t>(c.heights, 0)), 3);
        const std::vector<uint8_t> holes(size_t(std::max<int64_t>(c.holes, 0)), 0);
        HeightfieldSource record = c.record;
        content::Instance* asset =
            assets.Add(c.name, record, c.heights >= 0 ? &heights : nullptr, c.holes >= 0 ? &holes : nullptr);
        // The recorder is made after Add and anew for each case, so the Warnings counted below
        // belong to this load.
        test::LogRecorder log;
        const core::RefPtr<core::Object> product = assets.Load(asset, GetParam());
        const Heightfield* field = core::Cast<Heightfield>(product.Get());
        ASSERT_NE(field, nullptr) << "never null for a heightfield record";
        std::vector<std::string> warned;
        for (const auto& entry : log.entries)
            if (entry.category == "Heightfield" && entry.level == core::LogLevel::Warning)
                warned.push_back(entry.message);
        // Empty or filled, a freshly loaded heightfield is at version 1.
        EXPECT_EQ(field->Version(), 1u);
        EXPECT_EQ(field->IsEmpty(), c.empty);
        if (c.empty)
        {
            EXPECT_EQ(field->Size(), 0);
            EXPECT_TRUE(field->Samples().IsEmpty());
            ASSERT_EQ(warned.size(), 1u);
            // Without a text the match ends at the quote that closes the asset's name. With one, a
            // space and the sizes and reason must follow directly.
            EXPECT_NE(warned[0].find(std::string("heightfield asset '") + c.name + "'" + (c.text ? " " : "") +
                                     (c.text ? c.text : "")),
                      std::string::npos)
                << warned[0];
            continue;
        }
        // gtest evaluates the streamed part only on failure, and then the vector holds at least
        // one entry, so the index is valid.
        EXPECT_TRUE(warned.empty()) << warned[0];
        // Both cases that load filled, "65 x 65" and "a flat range", have size 65.
        EXPECT_EQ(field->Size(), 65);
        EXPECT_EQ(field->WorldSize(), record.worldSize);
        EXPECT_EQ(field->MinY(), record.minY);
        EXPECT_EQ(field->MaxY(), record.maxY);
        EXPECT_EQ(Bytes(HeightfieldSource::HeightBlob(*field)), heights);
        // Sample (1, 0) is the second of the first row, so it takes bytes 2 and 3 of the pattern:
        // 65 + 96 * 256 = 24641.
        EXPECT_EQ(field->GetSample(1, 0), uint16_t(heights[2] | heights[3] << 8)); // little-endian
        EXPECT_EQ(field->HoleCount(), 0);
    }
}

TEST_P(HeightfieldAssets, HoleBytesAreStoredAs0Or255AndCounted)
{
    DiskAssets assets;
    HeightfieldSource record = Record(65);
    const std::vector<uint8_t> heights(8450, 0);
    std::vector<uint8_t> holes(4225, 0);
    int sevens = 0;
    // Rows are 65 long and 37 shares no factor with that, so the holes fall in changing columns:
    // index 37 is (37, 0) and index 74 is (9, 1). The steps run from 0 to 4218, which makes 115
    // holes.
    for (size_t i = 0; i < holes.size(); i += 37)
    {
        // 7 is neither 0 nor 255, so a loader that copied the bytes as they are would fail the
        // comparison below.
        holes[i] = 7;
        ++sevens;
    }
    const core::RefPtr<core::Object> product = assets.Load(assets.Add("holed", record, &heights, &holes), GetParam());
    const Heightfield* field = core::Cast<Heightfield>(product.Get());
    ASSERT_NE(field, nullptr);
    // The sizes must agree before the loop indexes both arrays.
    ASSERT_EQ(field->Holes().Size(), holes.size());
    for (size_t i = 0; i < holes.size(); ++i)
        ASSERT_EQ(field->Holes()[i], holes[i] ? 255 : 0) << i;
    EXPECT_EQ(field->HoleCount(), sevens);
    EXPECT_TRUE(field->IsHole(37, 0));
    EXPECT_FALSE(field->IsHole(1, 0));
}

// The side files have the right sizes for 65 samples a side, so the record's type is the one
// reason to refuse the asset. Unlike a bad heightfield record, it gives null and not an empty
// heightfield.
TEST_P(HeightfieldAssets, ARecordOfAnotherTypeGivesNoProduct)
{
    DiskAssets assets;
    OtherRecord other;
    const std::vector<uint8_t> heights(8450, 0);
    const std::vector<uint8_t> holes(4225, 0);
    test::LogRecorder log;
    EXPECT_EQ(assets.Load(assets.Add("other", other, &heights, &holes), GetParam()), nullptr);
    bool named = false;
    // The search is case-sensitive: "other" matches the asset's name, but not the type name
    // OtherRecord.
    for (const auto& entry : log.entries)
        named = named || (entry.category == "Heightfield" && entry.message.find("other") != std::string::npos);
    EXPECT_TRUE(named);
}

TEST_P(HeightfieldAssets, TwoLoadsAreTwoHeightfieldsBothAtVersionOne)
{
    DiskAssets assets;
    content::Instance* asset = assets.Add("hills", Write(*MakeHills(65, {32, 32})));
    // Each manager keeps its own handle: the second load is a second build.
    const core::RefPtr<core::Object> first = assets.Load(asset, GetParam());
    // The negated parameter picks the other manager, so the two runs of this test cover both
    // orders, at once then on workers and the reverse.
    const core::RefPtr<core::Object> again = assets.Load(asset, !GetParam());
    const Heightfield* a = core::Cast<Heightfield>(first.Get());
    const Heightfield* b = core::Cast<Heightfield>(again.Get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Equal content must not mean equal identity: the Uid tells the two builds apart even though
    // both are at version 1.
    EXPECT_NE(a->Uid(), b->Uid());
    EXPECT_EQ(a->Version(), 1u);
    EXPECT_EQ(b->Version(), 1u);
    ExpectSame(*a, *b);
}

TEST_P(HeightfieldAssets, AWrittenHeightfieldReadsBackEqual)
{
    DiskAssets assets;
    const core::RefPtr<Heightfield> written =
        MakeHills(129, {96, 80}, [](int32_t x, int32_t z) { return (x >= 60 && x < 64 && z >= 50 && z < 54) || x == 128; });
    // The block covers x 60..63 and z 50..53, 4 x 4 = 16 samples, and the edge column x = 128 adds
    // 129. They do not overlap, so the count is 145. The world size of 96 by 80 would also show
    // swapped axes.
    ASSERT_EQ(written->HoleCount(), 16 + 129);
    const core::RefPtr<core::Object> product = assets.Load(assets.Add("written", Write(*written)), GetParam());
    const Heightfield* read = core::Cast<Heightfield>(product.Get());
    ASSERT_NE(read, nullptr);
    ExpectSame(*read, *written);
    EXPECT_NE(read->Uid(), written->Uid());
    // The floats can be compared exactly, because equal samples and extents go through the same
    // arithmetic in both heightfields.
    EXPECT_EQ(read->GetHeightAt(3.1f, -7.7f), written->GetHeightAt(3.1f, -7.7f));
}

// The generator gives each run a readable suffix, AtOnce or OnWorkers, in place of an index.
INSTANTIATE_TEST_SUITE_P(Binds, HeightfieldAssets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "AtOnce"; });

TEST(HeightfieldSource, SizesAreCheckedIn64BitsAndCappedBeforeAnythingIsRead)
{
    // 2 x 65537^2 and 65537^2 wrap in 32 bits to 262146 and 131073: files of those sizes must not pass.
    const HeightfieldSource huge = Record(65537);
    const std::vector<uint8_t> heights(262146, 0);
    const std::vector<uint8_t> holes(131073, 0);
    const core::RefPtr<Heightfield> built =
        huge.Build({heights.data(), heights.size()}, {holes.data(), holes.size()}, core::DefaultAllocator());
    // Build is called directly, without a database or manager, and keeps the same rule: a refused
    // record gives an empty heightfield, not null.
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->IsEmpty());
    EXPECT_EQ(huge.ExpectedHoleBytes(), 0u);
    // 8193 is the largest size; 8257 (the next of the form 64 k + 1) is refused with its exact byte counts.
    EXPECT_EQ(Record(8193).ExpectedHeightBytes(), 2ull * 8193 * 8193);
    // Fault returns null when there is nothing to refuse, and otherwise the reason. It takes only
    // the byte counts, so the 134250498 height bytes of size 8193 need not be allocated here.
    EXPECT_EQ(Record(8193).Fault(2ull * 8193 * 8193, 8193ull * 8193), nullptr);
    EXPECT_NE(Record(8257).Fault(2ull * 8257 * 8257, 8257ull * 8257), nullptr);
    // -63 is 64 x (-1) + 1 and its square is a positive 3969, so neither the form of the size nor
    // the product reveals the sign. It must be refused for being negative.
    EXPECT_EQ(Record(-63).ExpectedHoleBytes(), 0u);
    EXPECT_FALSE(Record(-63).IsBuildable());
    EXPECT_TRUE(Record(129).IsBuildable());
}

TEST(HeightfieldSource, KeysTravelInOrderAndTheModuleMakesTheFactory)
{
    DiskAssets assets;
    // The negative world size could not be built, yet it must come back unchanged: writing and
    // reading a record do not judge its values. No side files are needed, as just the record is
    // read.
    HeightfieldSource record = Record(129, {12.5f, -3}, -1.5f, 9);
    content::Instance* asset = assets.Add("keys", record, nullptr, nullptr);
    ASSERT_NE(asset, nullptr);
    const std::string text = assets.tree.Read(test::Std(asset->EnvelopePath().GetView()));
    size_t at = 0;
    // Each search starts behind the last match, so the keys are found only in this order. The
    // quotes in the pattern keep "size" from matching inside "worldSize".
    for (const char* key : {"size", "worldSize", "x", "y", "minY", "maxY"})
    {
        const size_t found = text.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
        at = found + 1;
    }
    const core::RefPtr<core::ISerializable> read = asset->ReadObject();
    const HeightfieldSource* back = core::Cast<HeightfieldSource>(read.Get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size, 129);
    EXPECT_EQ(back->worldSize, core::Float2(12.5f, -3));
    EXPECT_EQ(back->minY, -1.5f);
    EXPECT_EQ(back->maxY, 9.0f);

    // The module: its name, the factory through FactoryWithAllocator, the types and the creator.
    EXPECT_TRUE(heightfield::kHeightfieldResourceModule.name == core::StringView(u8"heightfield"));
    resource::ResourceFactorySet set;
    const resource::ResourceModule* modules[] = {&heightfield::kHeightfieldResourceModule};
    // DiskAssets has already run this registration, so the lookups below also show that a second
    // call leaves the entries in place.
    heightfield::kHeightfieldResourceModule.RegisterTypes();
    set.Create(core::Span<const resource::ResourceModule* const>(modules, 1), core::DefaultAllocator(),
               resource::NoResourceServices());
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_TRUE(set.Has(Heightfield::StaticType().id));
    set.Clear();
    // These are the global registries, which the module fills when called without arguments, not
    // the ones DiskAssets owns.
    const core::TypeRegistry& types = core::GlobalTypeRegistry();
    EXPECT_EQ(types.FindByName("rtti::heightfield", "Heightfield"), &Heightfield::StaticType());
    EXPECT_EQ(types.FindByName("rtti::heightfield", "HeightfieldSource"), &HeightfieldSource::StaticType());
    EXPECT_EQ(Heightfield::StaticType().base, &core::Object::StaticType());
    EXPECT_EQ(HeightfieldSource::StaticType().base, &core::ISerializable::StaticType());
    EXPECT_EQ(HeightfieldSource::StaticType().dataVersion, 2u);
    const core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(HeightfieldSource::StaticType().id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), &HeightfieldSource::StaticType());
    EXPECT_EQ(core::Cast<HeightfieldSource>(made.Get())->size, 0);
    // Heightfield is a registered type without a creator, so asking for one by its id gives null.
    EXPECT_EQ(core::GlobalSerializableRegistry().Create(Heightfield::StaticType().id), nullptr);

    HeightfieldFactory& factory = assets.factory;
    EXPECT_EQ(factory.ProductType(), &Heightfield::StaticType());
    EXPECT_EQ(factory.CookedType(), &HeightfieldSource::StaticType());
    EXPECT_TRUE(factory.SupportsAsync());
    const core::RefPtr<Heightfield> decoded = core::MakeRef<Heightfield>(core::DefaultAllocator());
    // The last stage hands back the very object that was decoded, not a copy.
    EXPECT_EQ(factory.FinalizeStage(*assets.sync, core::RefPtr<core::Object>(decoded)).Get(), decoded.Get());
}

// The fuzz target's seeds are the writer's assets in the fuzz input's layout, kept in
// Fuzz/corpus/heightfield_asset: 65 and 129 samples a side, a holed one, a header of 65537 with
// small files, a height span past the float range and a refused size of 33. They must stay what the current writer makes; with
// HEIGHTFIELD_ASSET_SEEDS set to a directory they are written there instead of compared.
TEST(HeightfieldSource, FuzzSeedsAreTheAssetsAsWrittenNow)
{
    // Set but empty counts as not set, so the seeds are then compared as usual.
    const char* out = std::getenv("HEIGHTFIELD_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/heightfield_asset";
    const auto check = [&](const std::string& file, const std::vector<uint8_t>& seed) {
        // FuzzInput returns no bytes when the record cannot be written. In a lambda the ASSERT
        // leaves only the lambda, so the other seeds are still checked.
        ASSERT_FALSE(seed.empty());
        if (out && *out)
        {
            std::filesystem::create_directories(out);
            // Binary mode keeps bytes that look like line ends from being translated on Windows,
            // here and in the read below.
            std::ofstream(std::string(out) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            return;
        }
        // A seed that is not in the corpus reads as no bytes and so fails the comparison, since
        // the new seed is not empty.
        std::ifstream in(corpus + "/" + file, std::ios::binary);
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(stored == seed) << file << " differs from what the writer makes now";
    };
    // The holes of holed-129 are the 8 x 8 blocks on the diagonal: 16 full blocks of 64 samples,
    // plus the single sample (128, 128) in the block cut off by the edge, 1025 in all.
    for (const auto& [file, field] :
         {std::pair{"hills-65", MakeHills(65, {64, 64})}, std::pair{"hills-129", MakeHills(129, {128, 96})},
          std::pair{"holed-129", MakeHills(129, {128, 96}, [](int32_t x, int32_t z) { return x / 8 == z / 8; })}})
    {
        WrittenAsset asset = Write(*field);
        check(file, FuzzInput(asset.record, asset.heights, asset.holes));
    }
    HeightfieldSource header = Record(65537);
    // The files hold just 64 and 32 bytes, so the seed stays small while its header claims 65537
    // samples a side.
    check("header-65537", FuzzInput(header, std::vector<uint8_t>(64, 1), std::vector<uint8_t>(32, 0)));
    // A height span past the float range, and a refused size with files of its own size.
    HeightfieldSource span = Record(65, {64, 64}, -3e38f, 3e38f);
    // Both files have the right sizes for 65, which leaves the height span as the only reason to
    // refuse it.
    check("span-overflow", FuzzInput(span, std::vector<uint8_t>(8450, 7), std::vector<uint8_t>(4225, 0)));
    HeightfieldSource small = Record(33);
    // 2178 is 2 x 33 x 33 and 1089 is 33 x 33, so only the size itself is refused.
    check("size-33", FuzzInput(small, std::vector<uint8_t>(2178, 7), std::vector<uint8_t>(1089, 0)));
}

} // namespace
