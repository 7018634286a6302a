// The navigation zone asset: its registration and module record, the record through both
// serializers, the factory's products for good, damaged and foreign payloads, bounded reads of the
// blob's count, loads through the resource manager from real files, and the fuzz seeds.
#include "ZoneAssetFixture.h"

#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/AllocationCount.h"
#include "Support/CategoryWarnings.h"
#include "Support/FileTestSupport.h"
#include "Support/ResourceRegistrationTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using navigation::NavigationZoneFactory;
using navigation::NavigationZoneResource;
using navigation::NavigationZoneSource;

// A baked 1 x 1 blob: an 8 x 8 plane with a box, agent radius 0.6 and height 2.
const std::vector<uint8_t>& BakedBlob()
{
    // Baked on the first call and then shared by the tests that ask for it, so a test that wants
    // damage must change a copy.
    static const std::vector<uint8_t> blob = [] {
        test::navigation::TriangleSoup soup;
        test::navigation::AddPlane(soup, 0, 0, 8, 8);
        test::navigation::AddBox(soup, 4, 4, 1, 1, 1.5f);
        navigation::NavigationBakeParams params;
        params.tileSize = 32;
        core::Array<std::byte> bytes;
        // EXPECT and not ASSERT: ASSERT returns without a value, and this lambda has to return a
        // vector.
        EXPECT_TRUE(navigation::NavigationMeshBuilder::Build(soup.vertices, soup.indices, params, bytes).IsOk());
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes.Data());
        return std::vector<uint8_t>(begin, begin + bytes.Size());
    }();
    return blob;
}

// Copies the bytes as they are, with no look at what they mean, so that damaged blobs can be put
// in a record as easily as good ones.
NavigationZoneSource Record(const std::vector<uint8_t>& blob)
{
    NavigationZoneSource record;
    for (uint8_t b : blob)
        record.navMeshBlob.PushBack(b);
    return record;
}

// The way back from Record, into a std::vector so that whole blobs compare with ==.
std::vector<uint8_t> BlobOf(const NavigationZoneSource& record)
{
    return std::vector<uint8_t>(record.navMeshBlob.begin(), record.navMeshBlob.end());
}

// Another serializable record, to be refused by the factory.
class OtherRecord final : public core::ISerializable
{
public:
    uint32_t value = 7;
    void Serialize(core::ISerializer& s) override { core::KeyedScalar(s, "value", value); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        // One static TypeInfo gives the type one address, and types are compared by that address,
        // as with ProductType() below.
        static const core::TypeInfo s_type =
            core::MakeTypeInfo<OtherRecord>("OtherRecord", "rtti::navigation.test", &core::ISerializable::StaticType(), 1);
        return s_type;
    }
};

TEST(NavigationZoneRegistration, EntersTheSourceItsCreatorThenTheResource)
{
    // The cast picks the overload that fills the registries passed to it; the module record
    // further down takes the one without parameters. In the last list, true marks the entry of a
    // creator and false that of a type, so the source's type has to come before its creator.
    test::ExpectRegistration(
        static_cast<void (*)(core::TypeRegistry&, core::SerializableRegistry&)>(&navigation::RegisterNavigationResource),
        {
            {&NavigationZoneSource::StaticType(), "NavigationZoneSource", "rtti::navigation",
             &core::ISerializable::StaticType(), 2, true},
            {&NavigationZoneResource::StaticType(), "NavigationZoneResource", "rtti::navigation",
             &core::Object::StaticType(), 0, false},
        },
        {{false, &NavigationZoneSource::StaticType()}, {true, &NavigationZoneSource::StaticType()},
         {false, &NavigationZoneResource::StaticType()}});
    test::RecordingRegistries registries;
    navigation::RegisterNavigationResource(registries.types, registries.serializables);
    // Making a record from the type's id alone shows that the creator was entered under that id,
    // and that a new record starts with no blob.
    const auto made = registries.serializables.Create(NavigationZoneSource::StaticType().id);
    const auto* record = core::Cast<NavigationZoneSource>(made.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->navMeshBlob.IsEmpty());

    test::ExpectModuleRecord(navigation::kNavigationResourceModule, "navigation",
                             static_cast<void (*)()>(&navigation::RegisterNavigationResource),
                             {{&NavigationZoneResource::StaticType(), &NavigationZoneSource::StaticType(),
                               &test::IsFactoryClass<NavigationZoneFactory>}});
    // The product type is what a caller binds, the cooked type is the record stored in the
    // envelope; the factory turns the second into the first.
    const NavigationZoneFactory factory(core::DefaultAllocator());
    EXPECT_EQ(factory.ProductType(), &NavigationZoneResource::StaticType());
    EXPECT_EQ(factory.CookedType(), &NavigationZoneSource::StaticType());
    EXPECT_FALSE(factory.SupportsAsync());
}

// XML envelopes below a fresh temporary folder, read through the native file system, and a
// manager that binds at once.
struct DiskAssets
{
    DiskAssets()
    {
        // The types go in before the database is built over both registries, and the file system,
        // database and manager follow in that order because each is built on the one before it.
        navigation::RegisterNavigationResource(types, serializables);
        // The foreign record is registered too, so that the database can read it back. Without
        // that, the factory's refusal could come from a failed read and not from the record's
        // type.
        types.Register(OtherRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<OtherRecord>(serializables);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        manager->AddFactory(&factory);
    }

    // Stores a record as a new asset under the root group. A failed creation is reported and gives
    // null, which Load accepts; a failed write is reported, but the instance is still returned.
    content::Instance* Add(const std::string& name, core::ISerializable& record)
    {
        // The counter goes up before use, so the first asset gets the id (0x7a0e, 1) and the
        // second (0x7a0e, 2). The type is asked of the record itself, so an OtherRecord is stored
        // under its own type.
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(core::Guid(0x7a0e, ++next), test::View(name),
                                                                           *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (instance)
        {
            EXPECT_TRUE(instance->WriteObject(record).IsOk());
        }
        return instance;
    }

    core::RefPtr<core::Object> Load(content::Instance* instance)
    {
        if (!instance)
            return {};
        core::RefPtr<resource::ResourceHandle> handle = manager->Bind(NavigationZoneResource::StaticType(), instance->Id());
        // The caller gets a reference of its own to the product, since the handle is released on
        // return. A failed bind gives null.
        return handle ? core::RefPtr<core::Object>(handle->Get()) : core::RefPtr<core::Object>();
    }

    // The order of the members matters: they are destroyed from last to first, so the manager goes
    // before the factory and database it points to, the database before its file system and
    // registries, and the folder last.
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    NavigationZoneFactory factory{core::DefaultAllocator()};
    std::unique_ptr<resource::ResourceManager> manager;
    uint64_t next = 0;
};

TEST(NavigationZoneSource, BothSerializersGiveTheBytesBack)
{
    std::vector<uint8_t> baked = BakedBlob();
    std::vector<uint8_t> odd = baked;
    // 301 is not a multiple of 2 or 4, so a serializer that rounded the length, say to 304, would
    // not give the same bytes back.
    odd.resize(301); // any bytes: the record does not look inside
    for (std::vector<uint8_t>* blob : {&baked, &odd})
    {
        zone_fixture::MemoryWorld binary;
        NavigationZoneSource record = Record(*blob);
        ASSERT_TRUE(binary.Instance()->WriteObject(record).IsOk());
        const core::RefPtr<core::ISerializable> fromBinary = binary.Instance()->ReadObject();
        ASSERT_NE(core::Cast<NavigationZoneSource>(fromBinary.Get()), nullptr);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole blobs.
        EXPECT_TRUE(BlobOf(*core::Cast<NavigationZoneSource>(fromBinary.Get())) == *blob);

        DiskAssets xml;
        content::Instance* asset = xml.Add("zone", record);
        ASSERT_NE(asset, nullptr);
        const std::string text = xml.tree.Read(test::Std(asset->EnvelopePath().GetView()));
        // The round trip alone would still pass if the key were renamed in both directions;
        // looking for it in the text pins the name that stored files use.
        EXPECT_NE(text.find("name=\"navMeshBlob\""), std::string::npos) << text.substr(0, 400);
        const core::RefPtr<core::ISerializable> fromXml = asset->ReadObject();
        ASSERT_NE(core::Cast<NavigationZoneSource>(fromXml.Get()), nullptr);
        EXPECT_TRUE(BlobOf(*core::Cast<NavigationZoneSource>(fromXml.Get())) == *blob);
    }
}

TEST(NavigationZoneFactory, EmptyAndDamagedBlobsGiveInvalidZonesAndForeignRecordsNone)
{
    std::vector<uint8_t> wrongPayload = BakedBlob();
    // XOR changes the bit whatever its value was, so the field is sure to be wrong while the blob
    // keeps its length.
    wrongPayload[16] ^= 0x01; // the payload size field no longer matches the blob
    std::vector<uint8_t> cut = BakedBlob();
    // The reverse of the case above: the header is untouched, but one byte of what it promises is
    // gone.
    cut.resize(cut.size() - 1);
    // A tile grid placed at a NaN origin: every lookup on it would find nothing.
    std::vector<uint8_t> nanOrigin = BakedBlob();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The sizes still agree here, so this blob gets past the check that stops the two above and is
    // refused for a reason of its own.
    std::memcpy(nanOrigin.data() + 20, &nan, 4);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> blob;
        bool valid;
        const char* reason; // in the one Warning of a refused blob; null for none
    };
    // One world serves all the cases: each write replaces the envelope of the same instance.
    zone_fixture::MemoryWorld world;
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    NavigationZoneFactory factory(core::DefaultAllocator());
    for (const Case& c : {Case{"baked", BakedBlob(), true, nullptr}, Case{"empty", {}, false, nullptr},
                          Case{"wrong payload size", wrongPayload, false, "not a navigation mesh blob of this version"},
                          Case{"cut short", cut, false, "not a navigation mesh blob of this version"},
                          Case{"NaN grid origin", nanOrigin, false, "tile grid's origin is not finite"}})
    {
        // Made anew for each case, so that the count below holds the warnings of this one load.
        test::CategoryWarnings warnings(u8"Navigation");
        NavigationZoneSource record = Record(c.blob);
        ASSERT_TRUE(world.Instance()->WriteObject(record).IsOk()) << c.name;
        const core::RefPtr<core::Object> product = factory.Create(manager, *world.Instance());
        const auto* zone = core::Cast<NavigationZoneResource>(product.Get());
        // A refused blob still gives a zone, only an invalid one. Null is kept for an envelope
        // that yields no zone record, as at the end of this test.
        ASSERT_NE(zone, nullptr) << c.name;
        EXPECT_EQ(zone->IsValid(), c.valid) << c.name;
        // BakedBlob sets nothing but the tile size, so 0.6 and 2 are the bake's default agent. An
        // invalid zone reports zero for both.
        EXPECT_EQ(zone->mesh.BakedAgentRadius(), c.valid ? 0.6f : 0.0f) << c.name;
        EXPECT_EQ(zone->mesh.BakedAgentHeight(), c.valid ? 2.0f : 0.0f) << c.name;
        // An empty blob is invalid but draws no warning. ASSERT, because the lines below index the
        // first warning.
        ASSERT_EQ(warnings.lines.size(), c.reason ? 1u : 0u) << c.name;
        if (c.reason)
        {
            EXPECT_NE(warnings.lines[0].find(c.reason), std::string::npos) << warnings.lines[0];
            EXPECT_NE(warnings.lines[0].find("the navigation mesh of zone '"), std::string::npos) << warnings.lines[0];
        }
    }

    // No envelope at all, and a payload of another type.
    world.Envelope().clear();
    // The envelope file now has no bytes, so there is no record to read, and the answer is null
    // and not an invalid zone as for an empty blob.
    EXPECT_EQ(factory.Create(manager, *world.Instance()), nullptr);
    DiskAssets assets;
    OtherRecord other;
    content::Instance* foreign = assets.Add("other", other);
    ASSERT_NE(foreign, nullptr);
    // The envelope must read well by itself first; then the null from the factory below can only
    // be about the type.
    ASSERT_NE(foreign->ReadObject(), nullptr);
    EXPECT_EQ(assets.factory.Create(*assets.manager, *foreign), nullptr);
}

TEST(NavigationZoneSource, ClaimedCountsAreHeldAgainstTheInputAndTheCap)
{
    // A run of 64 equal bytes is easy to find in the envelope. It is no navigation mesh, which
    // does not matter here, as the record does not look inside.
    const std::vector<uint8_t> blob(64, 0xAB);
    const std::vector<uint8_t> envelope = zone_fixture::ZoneEnvelope(blob.data(), blob.size());
    ASSERT_FALSE(envelope.empty());
    // The count is the u32 just before the blob's bytes.
    const auto at = std::search(envelope.begin(), envelope.end(), blob.begin(), blob.end());
    ASSERT_NE(at, envelope.end());
    const size_t countAt = size_t(at - envelope.begin()) - 4;
    uint32_t stored;
    std::memcpy(&stored, envelope.data() + countAt, 4);
    // Proves that these four bytes are the count. If the encoding changes, the test stops here and
    // does not go on to patch some other field.
    ASSERT_EQ(stored, 64u);

    // 65 is one more than the blob holds, the second is one past the cap, and UINT32_MAX is the
    // largest claim that fits, where adding an offset in 32 bits would wrap round.
    for (const uint32_t claim : {uint32_t(65), uint32_t(navigation::kNavigationZoneMaxBlobBytes + 1), UINT32_MAX})
    {
        std::vector<uint8_t> bytes = envelope;
        std::memcpy(bytes.data() + countAt, &claim, 4);
        zone_fixture::MemoryWorld world;
        // The bytes go straight into the file, past the writer, which would store a true count.
        content::Instance* instance = zone_fixture::StoreFuzzInput(world, bytes.data(), bytes.size());
        resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
        NavigationZoneFactory factory(core::DefaultAllocator());
        // Reset right before the call, so that building the world and the manager is not measured.
        test::ResetLargestThreadAllocation();
        EXPECT_EQ(factory.Create(manager, *instance), nullptr) << claim;
        if (ENGINE_TEST_COUNTS_ALLOCATIONS)
        {
            // A refusal alone is not enough: a reader that made room first and checked later would
            // ask for about 4 GiB at UINT32_MAX. No single allocation may reach 1 MiB.
            EXPECT_LT(test::LargestThreadAllocation(), uint64_t(1) << 20) << claim;
        }
    }

    // A writer never makes what the reader refuses.
    NavigationZoneSource tooLarge;
    tooLarge.navMeshBlob.Resize(navigation::kNavigationZoneMaxBlobBytes + 1);
    zone_fixture::MemoryWorld world;
    // The record is one byte over the cap, the smallest size that must be refused.
    EXPECT_FALSE(world.Instance()->WriteObject(tooLarge).IsOk());
}

TEST(NavigationZoneFactory, ABakedZoneLoadsThroughTheManagerFromRealFiles)
{
    DiskAssets assets;
    NavigationZoneSource record = Record(BakedBlob());
    const core::RefPtr<core::Object> product = assets.Load(assets.Add("courtyard", record));
    const auto* zone = core::Cast<NavigationZoneResource>(product.Get());
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(zone->IsValid());
    EXPECT_EQ(zone->mesh.BakedAgentRadius(), 0.6f);
    core::Array<core::Float3> triangles;
    zone->mesh.DebugTriangles(triangles);
    // Triangles show that the surface itself came through the files, not just the values of the
    // bake.
    EXPECT_FALSE(triangles.IsEmpty());

    NavigationZoneSource empty;
    // An empty zone is no failed load: the manager hands out a product, and it is for the user of
    // the zone to ask IsValid.
    const core::RefPtr<core::Object> emptyProduct = assets.Load(assets.Add("nothing", empty));
    ASSERT_NE(core::Cast<NavigationZoneResource>(emptyProduct.Get()), nullptr);
    EXPECT_FALSE(core::Cast<NavigationZoneResource>(emptyProduct.Get())->IsValid());
}

// The fuzz target's seeds, kept in Fuzz/corpus/navigation_zone_asset: the zone envelopes of the
// navmesh_blob seeds, and one whose count claims more than the cap. They must stay what the current writer makes; with
// NAVIGATION_ZONE_ASSET_SEEDS set to a directory they are written there instead of compared.
TEST(NavigationZoneSource, FuzzSeedsAreTheBakedBlobsAsWrittenNow)
{
    const char* out = std::getenv("NAVIGATION_ZONE_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/";
    // A file that cannot be opened reads as empty. For a source blob the ASSERT below catches
    // that; for a stored seed it shows as a difference.
    const auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const char* name : {"baked_1x1", "baked_3x2_sparse", "header_only", "claims_past_cap"})
    {
        const bool claims = std::string(name) == "claims_past_cap";
        // claims_past_cap has no blob of its own and borrows that of baked_1x1.
        const std::vector<uint8_t> blob = readAll(corpus + "navmesh_blob/" + (claims ? "baked_1x1" : name));
        ASSERT_FALSE(blob.empty()) << name;
        std::vector<uint8_t> seed = zone_fixture::ZoneEnvelope(blob.data(), blob.size());
        ASSERT_FALSE(seed.empty()) << name;
        if (claims)
        {
            // baked_1x1's envelope with a count one past the cap in front of its bytes.
            const size_t countAt = size_t(std::search(seed.begin(), seed.end(), blob.begin(), blob.end()) - seed.begin()) - 4;
            const uint32_t claim = uint32_t(navigation::kNavigationZoneMaxBlobBytes + 1);
            // Only the count changes. The seed keeps its length, so it also claims far more than
            // it holds.
            std::memcpy(seed.data() + countAt, &claim, 4);
        }
        // A variable that is set but empty counts as not set, and the seeds are compared.
        if (out && *out)
        {
            std::filesystem::create_directories(out);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement.
            std::ofstream(std::string(out) + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            // When writing, nothing is compared, so outdated seeds do not fail the run that
            // replaces them.
            continue;
        }
        // EXPECT, so that one run names every seed that differs.
        EXPECT_TRUE(readAll(corpus + "navigation_zone_asset/" + name) == seed) << name << " differs from the writer's";
    }
}

} // namespace
