/*
 * Takes meshes through the whole asset path: FromMesh turns a mesh into a record, MeshWorld writes
 * it as an envelope in memory, and a factory reads it back and builds a new mesh. The results are
 * compared byte for byte with the source mesh, or the logged warnings are compared with the
 * expected text when no mesh comes back. Further tests run the same factory through resource
 * managers, with and without job workers, and keep the fuzz seeds in step with the writer.
 */
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/GeometryResource/MeshFixture.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace meshfixture;
using geometry::SkinnedMeshFactory;
using geometry::StaticMeshFactory;

namespace {

// The factory is a temporary that is gone when this returns, so the mesh handed back must not
// depend on it. A null reference means that the asset was refused.
core::RefPtr<core::Object> Static(content::Instance& instance)
{
    return StaticMeshFactory(core::DefaultAllocator()).BuildMesh(instance);
}

// Unlike Static, this also gives null for a readable asset whose record is not skinned.
core::RefPtr<core::Object> Skinned(content::Instance& instance)
{
    return SkinnedMeshFactory(core::DefaultAllocator()).BuildMesh(instance);
}

// Warnings of the geometry module, as the console shows them.
std::vector<std::string> GeometryWarnings(const test::LogRecorder& log)
{
    std::vector<std::string> out;
    // A line counts only if the prefix is at its very start. The last character, the line end, is
    // cut so that tests can compare whole messages.
    for (const std::string& line : log.lines)
        if (line.rfind("[Warning] Geometry: ", 0) == 0)
            out.push_back(line.substr(0, line.size() - 1));
    return out;
}

} // namespace

TEST(MeshFactory, BuildsTheMeshOfTheRecordTypeInBothEncodings)
{
    // The expectations are the same for both encodings, so a value lost by only one of them fails
    // here.
    for (bool binary : {true, false})
    {
        MeshWorld world(binary);
        StaticMesh quad;
        FillQuad(quad);
        StaticMeshSource quadRecord;
        StaticMeshSource::FromMesh(quad, quadRecord);
        SkinnedMesh arm;
        FillSkinnedTriangle(arm);
        SkinnedMeshSource armRecord;
        SkinnedMeshSource::FromMesh(arm, armRecord);
        content::Instance* quadAsset = world.Add("quad", quadRecord);
        content::Instance* armAsset = world.Add("arm", armRecord);
        ASSERT_TRUE(quadAsset && armAsset);

        core::RefPtr<core::Object> built = Static(*quadAsset);
        const StaticMesh* mesh = core::Cast<StaticMesh>(built.Get());
        ASSERT_NE(mesh, nullptr);
        EXPECT_FALSE(mesh->IsSkinned());
        EXPECT_TRUE(SameMesh(*mesh, quad));

        // A static reference to a skinned asset still skins; a skinned factory takes only skinned records.
        core::RefPtr<core::Object> skinnedByStatic = Static(*armAsset);
        ASSERT_NE(core::Cast<SkinnedMesh>(skinnedByStatic.Get()), nullptr);
        EXPECT_TRUE(core::Cast<StaticMesh>(skinnedByStatic.Get())->IsSkinned());
        EXPECT_TRUE(SameMesh(*core::Cast<StaticMesh>(skinnedByStatic.Get()), arm));
        core::RefPtr<core::Object> skinned = Skinned(*armAsset);
        ASSERT_NE(core::Cast<SkinnedMesh>(skinned.Get()), nullptr);
        EXPECT_EQ(core::Cast<SkinnedMesh>(skinned.Get())->skeletonIndex, 2);
        // FillSkinnedTriangle uses joints i and i + 300 for i up to 2, so 302 is the highest. It
        // never records that itself, so the value must come from the factory.
        EXPECT_EQ(core::Cast<SkinnedMesh>(skinned.Get())->highestJoint, 302) << "recorded at load, weights aside";
        EXPECT_FALSE(Skinned(*quadAsset));
        // Two builds of one asset are two separate meshes with uids of their own.
        EXPECT_NE(core::Cast<StaticMesh>(skinned.Get())->Uid(), core::Cast<StaticMesh>(skinnedByStatic.Get())->Uid());
    }
}

// An envelope the database refuses gives no mesh and one Warning per read naming the asset: the
// database only reports a null object, so the factory tells what went wrong.
TEST(MeshFactory, UnreadableAssetsGiveNoMeshAndOneWarningPerReadNamingTheAsset)
{
    // Recording starts before the first read, because the test counts the warnings of all four
    // reads together.
    test::LogRecorder log;
    MeshWorld world(true);
    SkinnedMeshSource bad;
    // 156 bytes are three vertices of 52, while 48 bytes are only two skinning entries of 24. One
    // entry per vertex is required.
    bad.vertexBlob.Resize(156);
    bad.skinningBlob.Resize(48); // written as is, refused on reading
    content::Instance* mismatched = world.Add("mismatched", bad);
    ASSERT_NE(mismatched, nullptr);
    EXPECT_FALSE(Static(*mismatched));
    EXPECT_FALSE(Skinned(*mismatched));

    // The instance is created but no object is written to it, so it exists in the database without
    // an envelope.
    content::Instance* missing =
        world.db->RootGroup().CreateInstanceWithId(core::Guid(9, 9), u8"missing", StaticMeshSource::StaticType());
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(Static(*missing));

    content::Instance* truncated = world.Add("truncated", bad);
    ASSERT_NE(truncated, nullptr);
    // This is a reference to the stored file itself, so cutting it in half damages what the next
    // read sees.
    std::vector<uint8_t>& bytes = world.EnvelopeOf(*truncated);
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(Static(*truncated));
    const std::vector<std::string> warnings = GeometryWarnings(log);
    // Two for the mismatched asset, which both factories tried, and one for each of the others.
    ASSERT_EQ(warnings.size(), 4u);
    const char* const names[] = {"'mismatched'", "'mismatched'", "'missing': the envelope does not open", "'truncated'"};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(warnings[i].rfind("[Warning] Geometry: asset ", 0), 0u) << warnings[i];
        EXPECT_NE(warnings[i].find(names[i]), std::string::npos) << warnings[i];
    }
}

TEST(MeshFactory, ARefusedRecordGivesNoMeshAndAWarningNamingTheAsset)
{
    struct Case
    {
        const char* asset;
        std::function<void(StaticMeshSource&)> change;
        const char* warning; // null: the mesh loads
    };
    // The quad has four vertices, six indices and the ranges 0..3 and 3..6, and each change breaks
    // one rule. In "past the end" the sum 3 + INT32_MAX does not fit 32 bits, so the check must
    // add in a wider type to notice it. The name with a line break must appear escaped, which
    // keeps the warning on one line.
    const Case cases[] = {
        {"valid", [](StaticMeshSource&) {}, nullptr},
        {"short counts", [](StaticMeshSource& r) { r.subCount.PopBack(); },
         "mesh asset 'short counts' refused: \"subCount\" has fewer entries than \"subStart\""},
        {"negative", [](StaticMeshSource& r) { r.subStart[0] = -1; },
         "mesh asset 'negative' refused: a sub-mesh start or count is negative"},
        {"past the end", [](StaticMeshSource& r) { r.subCount[1] = INT32_MAX; },
         "mesh asset 'past the end' refused: a sub-mesh reaches past the index data"},
        {"bad index", [](StaticMeshSource& r) { r.indexData[2] = 4; },
         "mesh asset 'bad index' refused: an index is not below the vertex count"},
        {"line\nbreak", [](StaticMeshSource& r) { r.indexData[2] = 4; },
         "mesh asset 'line\\nbreak' refused: an index is not below the vertex count"},
    };
    for (bool skinned : {false, true})
    {
        for (const Case& c : cases)
        {
            MeshWorld world(true);
            StaticMesh quad;
            FillQuad(quad);
            SkinnedMeshSource skinnedRecord;
            StaticMeshSource staticRecord;
            // Binding to the base type lets the same changes run on both kinds of record. Add
            // still writes the real type, which it takes from the record at run time.
            StaticMeshSource& record = skinned ? skinnedRecord : staticRecord;
            StaticMeshSource::FromMesh(quad, record);
            // FromMesh above fills only the static part. One entry of 24 bytes for each of the
            // four vertices keeps the skinned record readable, so that a refusal comes from the
            // change under test.
            skinnedRecord.skinningBlob.Resize(4 * 24);
            c.change(record);
            content::Instance* asset = world.Add(c.asset, record);
            ASSERT_NE(asset, nullptr) << c.asset;
            // Created after the asset is written, so only what the build logs is counted.
            test::LogRecorder log;
            // The static factory accepts both kinds of record, so it serves both rounds.
            core::RefPtr<core::Object> built = Static(*asset);
            const std::vector<std::string> warnings = GeometryWarnings(log);
            if (!c.warning)
            {
                ASSERT_TRUE(built) << c.asset;
                EXPECT_TRUE(SameSubMeshes(core::Cast<StaticMesh>(built.Get())->subMeshes, quad.subMeshes));
                EXPECT_TRUE(warnings.empty());
                continue;
            }
            EXPECT_FALSE(built) << c.asset;
            ASSERT_EQ(warnings.size(), 1u) << c.asset;
            EXPECT_EQ(warnings[0], std::string("[Warning] Geometry: ") + c.warning);
        }
    }

    // Indices over no vertices at all are the loader's own refusal too.
    MeshWorld world(true);
    StaticMesh quad;
    FillQuad(quad);
    StaticMeshSource record;
    StaticMeshSource::FromMesh(quad, record);
    // The indices stay, so the record now refers to vertices that are gone.
    record.vertexBlob.Clear();
    content::Instance* asset = world.Add("no vertices", record);
    ASSERT_NE(asset, nullptr);
    test::LogRecorder log;
    EXPECT_FALSE(Static(*asset));
    const std::vector<std::string> warnings = GeometryWarnings(log);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "[Warning] Geometry: mesh asset 'no vertices' refused: it has indices but no vertices");
}

TEST(MeshFactory, BindAsyncOnJobWorkersGivesTheMeshBindGives)
{
    MeshWorld world(true);
    std::vector<core::Guid> ids;
    for (int i = 0; i < 6; ++i)
    {
        StaticMesh quad;
        FillQuad(quad);
        // Gives each quad different bytes, so a handle that received another quad's mesh would
        // fail the comparison.
        quad.vertices[0].position.x = float(i);
        StaticMeshSource record;
        StaticMeshSource::FromMesh(quad, record);
        SkinnedMesh arm;
        FillSkinnedTriangle(arm);
        SkinnedMeshSource armRecord;
        SkinnedMeshSource::FromMesh(arm, armRecord);
        // Even numbers are quads and odd numbers skinned triangles. The check on IsSkinned below
        // relies on this order.
        content::Instance* asset = i % 2 ? world.Add("arm" + std::to_string(i), armRecord)
                                         : world.Add("quad" + std::to_string(i), record);
        ASSERT_NE(asset, nullptr);
        ids.push_back(asset->Id());
    }
    // One factory serves both managers, so it has to cope with builds on several workers at once.
    // It is declared before them and therefore outlives them.
    StaticMeshFactory staticFactory(core::DefaultAllocator());
    core::JobSystem jobs(core::DefaultAllocator(), 2);
    ASSERT_EQ(jobs.WorkerCount(), 2u);
    resource::ResourceManager async(core::DefaultAllocator(), *world.db, &jobs);
    // Without a job system this manager gives the reference result that the asynchronous one is
    // measured against.
    resource::ResourceManager sync(core::DefaultAllocator(), *world.db, nullptr);
    async.AddFactory(&staticFactory);
    sync.AddFactory(&staticFactory);

    // All requests are issued before any wait, so that builds can overlap.
    std::vector<core::RefPtr<resource::ResourceHandle>> pending;
    for (const core::Guid& id : ids)
        pending.push_back(async.BindAsync(StaticMesh::StaticType(), id));
    // The states are read only after this, when no request is still under way.
    EXPECT_EQ(async.WaitAll(), 0u);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        core::RefPtr<resource::ResourceHandle> direct = sync.Bind(StaticMesh::StaticType(), ids[i]);
        ASSERT_EQ(pending[i]->State(), resource::ResourceState::Ready) << i;
        ASSERT_EQ(direct->State(), resource::ResourceState::Ready) << i;
        const StaticMesh* a = core::Cast<StaticMesh>(pending[i]->Get());
        const StaticMesh* b = core::Cast<StaticMesh>(direct->Get());
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->IsSkinned(), i % 2 == 1);
        // The managers built separate objects, so the contents are compared, not the pointers.
        EXPECT_TRUE(SameMesh(*a, *b)) << i;
        EXPECT_TRUE(InvariantsHold(*a));
    }
}

TEST(MeshFactory, TheModuleMakesBothFactoriesWithTheResourceAllocator)
{
    resource::ResourceFactorySet set;
    const resource::ResourceModule* modules[] = {&geometry::kGeometryResourceModule};
    // Registers the record types too, which the two registry lookups at the end depend on.
    geometry::kGeometryResourceModule.RegisterTypes();
    set.Create(core::Span<const resource::ResourceModule* const>(modules, 1), core::DefaultAllocator(),
               resource::NoResourceServices());
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(set.Has(StaticMesh::StaticType().id));
    EXPECT_TRUE(set.Has(SkinnedMesh::StaticType().id));
    EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::geometry", "SkinnedMeshSource"),
              &SkinnedMeshSource::StaticType());
    // A stored record can be read only if an empty one can be created from its type id.
    EXPECT_TRUE(core::GlobalSerializableRegistry().Create(StaticMeshSource::StaticType().id));
    set.Clear();
}

// The fuzz target's seeds are the envelopes of the test meshes in both encodings, each behind its
// encoding byte, kept in Fuzz/corpus/mesh_asset. They must stay what the current writer makes;
// with MESH_ASSET_SEEDS set to a directory they are written there instead of compared.
TEST(MeshFactory, FuzzSeedsAreTheTestMeshesAsWrittenNow)
{
    const char* out = std::getenv("MESH_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/mesh_asset";
    for (bool binary : {true, false})
    {
        MeshWorld world(binary);
        StaticMesh quad;
        FillQuad(quad);
        StaticMeshSource quadRecord;
        StaticMeshSource::FromMesh(quad, quadRecord);
        SkinnedMesh arm;
        FillSkinnedTriangle(arm);
        SkinnedMeshSource armRecord;
        SkinnedMeshSource::FromMesh(arm, armRecord);
        StaticMesh narrow;
        // The format has to be chosen before FillQuad, since assigning a new buffer afterwards
        // would throw the indices away.
        narrow.indices = geometry::IndexBuffer(geometry::IndexBuffer::Format::Uint16);
        FillQuad(narrow);
        // Set after FillQuad, which writes 3. The level entries stay, so the seed has levels
        // listed under a count of zero.
        narrow.lodCount = 0;
        StaticMeshSource narrowRecord;
        StaticMeshSource::FromMesh(narrow, narrowRecord);
        // A copy, so the valid quad seed stays as it is. Index data that reaches past the four
        // vertices gives a seed that opens but is refused by the loader.
        StaticMeshSource refused = quadRecord;
        refused.indexData[2] = 9;
        const std::pair<const char*, StaticMeshSource*> seeds[] = {
            {"quad", &quadRecord}, {"arm", &armRecord}, {"narrow", &narrowRecord}, {"refused", &refused}};
        for (const auto& [name, record] : seeds)
        {
            // Ids come from a counter in the world, so the same order of seeds gives the same ids
            // on every run.
            content::Instance* asset = world.Add(name, *record);
            ASSERT_NE(asset, nullptr);
            const std::vector<uint8_t>& envelope = world.EnvelopeOf(*asset);
            // Built with a length of 1, so the zero that marks the text encoding is kept as a real
            // byte.
            std::string seed(1, binary ? '\1' : '\0');
            seed.append(reinterpret_cast<const char*>(envelope.data()), envelope.size());
            const std::string file = std::string(name) + (binary ? "-binary" : "-xml");
            // A variable that is set but empty counts as unset, and the seeds are compared.
            if (out && *out)
            {
                std::filesystem::create_directories(out);
                std::ofstream(std::string(out) + "/" + file, std::ios::binary) << seed;
                continue;
            }
            // A seed file that is missing reads as an empty string and fails the comparison like a
            // changed one.
            std::ifstream in(corpus + "/" + file, std::ios::binary);
            const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Comparing inside EXPECT_TRUE keeps a failure to the file name instead of printing
            // two binary strings.
            EXPECT_TRUE(stored == seed) << file << " differs from what the writer makes now";
        }
    }
}
