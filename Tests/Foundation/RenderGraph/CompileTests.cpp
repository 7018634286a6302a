// Compiling a frame: reference counts, culling and revival, dependencies for every hazard, the
// breadth-first order with declaration order breaking ties, failures, and transient allocation
// from the pool with its warning.
#include "GraphTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace foundation::rendergraph {
namespace {

using rhi::TextureFormat;

// A pass named by one letter, declared by a list of (handle, kind) accesses on the resource X.
enum Use
{
    Read,       // ReadTexture of the whole range
    Write,      // WriteStorage of the whole range
    Clear,      // a colour target cleared and stored
    ReadMip0,
    ReadMip1,
    WriteMip0,
};

// The table rows fill this by position, so the order of the fields is part of how the rows read.
struct PassSpec
{
    const char8_t* name;
    std::vector<Use> uses;
    bool keep = false;         // NeverCull
    // A handle is the pass's index in declaration order, so a row can name a pass that is declared
    // later; the cycle row depends on that.
    std::vector<PassHandle> dependsOn;
};

struct Compiled
{
    bool failed;
    std::string order;                  // names in execution order
    std::string culled;                 // names of culled passes, in declaration order
    // Names appear in the order in which the graph stored the dependencies, repeats included, and
    // the comparison is sensitive to both.
    std::vector<std::string> dependencies; // per pass, the names it depends on
};

class CompileTest : public ::testing::Test
{
protected:
    // Declares the passes on a fresh graph, compiles it and turns the result into strings of pass
    // names. There is no device, so only culling and ordering are exercised, not texture creation.
    Compiled Run(const std::vector<PassSpec>& specs)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr);
        const RGHandle x = graph.CreateTransient(u8"X", {TextureFormat::RGBA8Unorm, 8, 8});
        // Two mips make {0, 1, 0, 1} and {1, 1, 0, 1} disjoint ranges. The count is set on the
        // resource itself because the short initialiser above gives only format and size.
        graph.Resolve(x)->textureDesc.mipLevels = 2;
        for (const PassSpec& spec : specs)
            graph.AddPass(spec.name, RGPassType::Render, [&](PassBuilder& pass) {
                for (Use use : spec.uses)
                    switch (use)
                    {
                    case Read: pass.ReadTexture(x); break;
                    case Write: pass.WriteStorage(x); break;
                    case Clear: pass.SetColorTarget(0, x, LoadOp::Clear, StoreOp::Store); break;
                    case ReadMip0: pass.ReadTexture(x, {0, 1, 0, 1}); break;
                    case ReadMip1: pass.ReadTexture(x, {1, 1, 0, 1}); break;
                    case WriteMip0: pass.WriteStorage(x, {0, 1, 0, 1}); break;
                    }
                for (PassHandle d : spec.dependsOn)
                    pass.DependsOn(d);
                if (spec.keep)
                    pass.NeverCull();
            });
        Compiled result;
        // True means failure here, the reverse of IsCompiled.
        result.failed = graph.Compile();
        EXPECT_EQ(graph.IsCompiled(), !result.failed);
        for (int32_t p : graph.ExecutionOrder())
            result.order += test::Std(graph.Passes()[uint64_t(p)]->name);
        for (uint32_t index = 0; index < graph.PassCount(); ++index)
        {
            const RenderGraphPass* pass = graph.Passes()[index];
            if (pass->culled)
                result.culled += test::Std(pass->name);
            std::string names;
            for (PassHandle d : pass->dependencies)
                names += test::Std(graph.Passes()[d]->name);
            result.dependencies.push_back(names);
            // executionIndex is the inverse of ExecutionOrder: looking up a pass's position must
            // lead back to its own index. Culled passes have no position, so they are left out.
            if (!result.failed && !pass->culled)
            {
                EXPECT_EQ(graph.ExecutionOrder()[uint64_t(pass->executionIndex)], int32_t(index));
            }
        }
        return result;
    }
};

TEST_F(CompileTest, CullingOrderingAndDependencies)
{
    struct Row
    {
        const char* what;
        std::vector<PassSpec> passes;
        Compiled expected;
    };
    // Expected values read {failed, order, culled, dependencies}. A writer lists the readers since
    // the previous writer, newest first, and then that writer: pass 4 in "321" waits for readers 3
    // and 2 and for writer 1. A reader lists only the nearest writer. In "ACB", C writes all of X,
    // yet A is kept too. A declared dependency does not revive its target, so B naming the culled
    // A would wait for a pass that never runs, and the compile fails.
    const Row rows[] = {
        {"reader after writer waits for it",
         {{u8"A", {Write}}, {u8"B", {Read}, true}},
         {false, "AB", "", {"", "A"}}},
        {"a reader declared first has no dependency and runs first",
         {{u8"B", {Read}, true}, {u8"A", {Write}}},
         {false, "BA", "", {"", "B"}}},
        {"a write nobody reads is culled",
         {{u8"A", {Write}}},
         {false, "", "A", {""}}},
        {"both writers are revived; the reader waits for the nearer one",
         {{u8"A", {Write}}, {u8"C", {Write}}, {u8"B", {Read}, true}},
         {false, "ACB", "", {"", "A", "C"}}},
        {"disjoint mips do not interact",
         {{u8"A", {WriteMip0}}, {u8"B", {ReadMip1}, true}},
         {false, "B", "A", {"", ""}}},
        {"overlapping mips do",
         {{u8"A", {WriteMip0}}, {u8"B", {ReadMip0}, true}},
         {false, "AB", "", {"", "A"}}},
        {"independent passes keep declaration order",
         {{u8"P", {}, true}, {u8"Q", {}, true}},
         {false, "PQ", "", {"", ""}}},
        {"a writer after a reader waits for it and for the writer before",
         {{u8"1", {Write}}, {u8"2", {Read}, true}, {u8"3", {Clear}}, {u8"4", {Read}, true}},
         {false, "1234", "", {"", "1", "21", "3"}}},
        {"a writer waits for every reader since the previous writer",
         {{u8"1", {Write}}, {u8"2", {Read}, true}, {u8"3", {Read}, true}, {u8"4", {Write}, true}},
         {false, "1234", "", {"", "1", "1", "321"}}},
        {"a dependency on a culled pass fails the compile",
         {{u8"A", {Write}}, {u8"B", {}, true, {0}}},
         {true, "", "A", {"", "A"}}},
        {"a cycle fails the compile",
         {{u8"A", {}, true, {1}}, {u8"B", {}, true, {0}}},
         {true, "", "", {"B", "A"}}},
        {"declared dependencies stay as given",
         {{u8"A", {}, true}, {u8"B", {}, true, {0, 0}}},
         {false, "AB", "", {"", "AA"}}},
    };
    for (const Row& row : rows)
    {
        const Compiled got = Run(row.passes);
        EXPECT_EQ(got.failed, row.expected.failed) << row.what;
        // After a failure the execution order is not compared, but culling and dependencies still
        // are.
        if (!row.expected.failed)
        {
            EXPECT_EQ(got.order, row.expected.order) << row.what;
        }
        EXPECT_EQ(got.culled, row.expected.culled) << row.what;
        EXPECT_EQ(got.dependencies, row.expected.dependencies) << row.what;
    }
}

TEST(CompileGraphTest, AnEmptyGraphDoesNotCompileAndReportsNoFailure)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // False only means that nothing failed. With no passes there is also no compiled order, so a
    // caller that needs one has to ask IsCompiled.
    EXPECT_FALSE(graph.Compile());
    EXPECT_FALSE(graph.IsCompiled());
    EXPECT_TRUE(graph.ExecutionOrder().IsEmpty());
}

TEST(CompileGraphTest, ReferencesCountEveryPassAndCulledOnlyUsersStillGetTextures)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    const RGHandle x = graph.CreateTransient(u8"X", {TextureFormat::RGBA8Unorm, 8, 8});
    const RGHandle unused = graph.CreateTransient(u8"unused", {TextureFormat::RGBA8Unorm, 8, 8});
    const RGHandle y = graph.CreateTransient(u8"Y", {TextureFormat::RGBA8Unorm, 8, 8});
    graph.AddPass(u8"A", RGPassType::Render, [&](PassBuilder& pass) { pass.SetColorTarget(0, x); });
    // B uses Y twice in one pass, which must not make it depend on itself or fail the compile.
    graph.AddComputePass(u8"B", [&](PassBuilder& pass) { pass.ReadWriteStorage(y).ReadTexture(y).NeverCull(); });
    const PassHandle c = graph.AddPass(u8"C", RGPassType::Copy, [&](PassBuilder& pass) { pass.ReadTexture(y).HasSideEffects(); });
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(graph.Passes()[1]->type, RGPassType::Compute);
    ASSERT_FALSE(graph.Compile());
    EXPECT_EQ(graph.CulledPassCount(), 1u);
    EXPECT_EQ(graph.PassCount(), 3u);
    EXPECT_TRUE(graph.Passes()[0]->culled);
    EXPECT_EQ(graph.Passes()[0]->executionIndex, -1);
    // Pass A is culled, yet X gets a texture: allocation goes by declared use, not by whether the
    // using pass runs. The unused transient, which no pass names, gets none.
    EXPECT_NE(graph.GetTexture(x), nullptr);
    EXPECT_EQ(graph.GetTexture(unused), nullptr);
    const RenderGraphResource& ry = *graph.Resolve(y);
    // C's single read accounts for one reference and B for the other two, so one pass can count
    // more than once.
    EXPECT_EQ(ry.refCount, 3u);
    // These are declaration indices. With A culled, B and C run at positions 0 and 1 but are
    // recorded here as 1 and 2.
    EXPECT_EQ(ry.firstUse, 1);
    EXPECT_EQ(ry.lastUse, 2);
    EXPECT_EQ(ry.lastWriter, 1);
    EXPECT_EQ(ry.lastReader, 2);
    EXPECT_EQ(graph.Resolve(x)->refCount, 1u);
    // -1 stands for no reader; the write by the culled pass is still counted as a reference.
    EXPECT_EQ(graph.Resolve(x)->lastReader, -1);
}

TEST(CompileGraphTest, AnImportWithAFinalStateKeepsItsWriterAlive)
{
    rhi::null::NullTexture backBuffer;
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    const RGHandle target = graph.ImportTarget(u8"back", &backBuffer, nullptr, rhi::ResourceState::Present);
    // Same texture as above but without a final state. That state is the only difference between
    // the two, and it counts as a use outside the graph, so draw survives without NeverCull while
    // other is culled.
    const RGHandle plain = graph.ImportTarget(u8"plain", &backBuffer, nullptr);
    graph.AddPass(u8"draw", RGPassType::Render, [&](PassBuilder& pass) { pass.SetColorTarget(0, target); });
    graph.AddPass(u8"other", RGPassType::Render, [&](PassBuilder& pass) { pass.SetColorTarget(0, plain); });
    ASSERT_FALSE(graph.Compile());
    EXPECT_FALSE(graph.Passes()[0]->culled);
    EXPECT_TRUE(graph.Passes()[1]->culled);
}

TEST(CompileGraphTest, PooledTexturesGoToTheFirstTransientInSlotOrder)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    const RGTextureDesc desc(TextureFormat::RGBA8Unorm, 32, 32);
    // Declares the given number of identical transients, binds them all to one pass and compiles.
    // The handles are replaced each time, because those of an earlier frame no longer apply.
    const auto declare = [&](std::vector<RGHandle>& handles, int count) {
        handles.clear();
        for (int i = 0; i < count; ++i)
            handles.push_back(graph.CreateTransient(u8"t", desc));
        graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& pass) {
            for (int i = 0; i < count; ++i)
                pass.SetColorTarget(i, handles[uint64_t(i)]);
            pass.NeverCull();
        });
        EXPECT_FALSE(graph.Compile());
    };
    std::vector<RGHandle> handles;
    declare(handles, 1);
    rhi::Texture* first = graph.GetTexture(handles[0]);
    const uint64_t firstGeneration = graph.GetTextureGeneration(handles[0]);
    EXPECT_NE(firstGeneration, 0u);
    graph.EndFrame();
    graph.BeginFrame(1); // the unrecorded frame's texture goes back to the pool
    ASSERT_EQ(graph.Pool()->Entries().Size(), 1u);

    declare(handles, 2);
    // Two textures are wanted and the pool holds one. The lower slot takes it, generation
    // included, and the second slot gets a new texture with the next generation, which brings the
    // device's total to 1 + 1 = 2.
    EXPECT_EQ(graph.GetTexture(handles[0]), first);
    EXPECT_EQ(graph.GetTextureGeneration(handles[0]), firstGeneration);
    EXPECT_NE(graph.GetTexture(handles[1]), first);
    EXPECT_EQ(graph.GetTextureGeneration(handles[1]), firstGeneration + 1);
    EXPECT_EQ(device.texturesCreated, 2);
    // A texture in use is taken out of the pool, not just marked, so the pool is empty until a
    // later frame returns it.
    EXPECT_TRUE(graph.Pool()->Entries().IsEmpty());

    // Compiling the same frame again neither counts twice nor allocates again.
    EXPECT_FALSE(graph.Compile());
    EXPECT_EQ(device.texturesCreated, 2);
    EXPECT_EQ(graph.Resolve(handles[0])->refCount, 1u);
}

TEST(CompileGraphTest, AGraphMadeAfterAnotherDestroyedOneRepeatsNoneOfItsTextureGenerations)
{
    // A pass's bind-group cache keyed by view and generation outlives the graph; the second
    // graph's texture may well sit where the first one's was.
    test::LoggingDevice device;
    uint64_t generations[2] = {};
    // Each graph is destroyed at the end of its iteration, so the second starts with an empty pool
    // and creates its own texture. The numbers can differ only if the counter outlives the graph.
    for (uint64_t& generation : generations)
    {
        RenderGraph graph(core::DefaultAllocator(), &device);
        const RGHandle texture = graph.CreateTransient(u8"t", RGTextureDesc(TextureFormat::RGBA8Unorm, 32, 32));
        graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& pass) { pass.SetColorTarget(0, texture).NeverCull(); });
        EXPECT_FALSE(graph.Compile());
        generation = graph.GetTextureGeneration(texture);
    }
    EXPECT_NE(generations[0], 0u);
    EXPECT_NE(generations[1], generations[0]);
}

TEST(CompileGraphTest, FailedCreationsAreReportedOncePerCompileAndLeaveTheResourceEmpty)
{
    ::test::LogRecorder log;
    test::LoggingDevice device;
    // Of the widths below, only 16 is within this limit, so three of the four creations fail.
    device.maxWidth = 4096;
    RenderGraph graph(core::DefaultAllocator(), &device);
    const RGHandle fine = graph.CreateTransient(u8"fine", {TextureFormat::RGBA8Unorm, 16, 16});
    const RGHandle nameless = graph.CreateTransient(u8"", {TextureFormat::RGBA8Unorm, 8192, 8});
    const RGHandle huge = graph.CreateTransient(u8"huge", {TextureFormat::RGBA8Unorm, 65536, 4});
    const RGHandle also = graph.CreateTransient(u8"also", {TextureFormat::RGBA8Unorm, 9000, 2});
    graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& pass) {
        pass.SetColorTarget(0, fine).SetColorTarget(1, nameless).SetColorTarget(2, huge).SetColorTarget(3, also).NeverCull();
    });
    // A failed allocation is not a compile failure: the frame still compiles, and a pass may then
    // find a null texture behind its handle.
    EXPECT_FALSE(graph.Compile());
    EXPECT_NE(graph.GetTexture(fine), nullptr);
    EXPECT_EQ(graph.GetTexture(huge), nullptr);
    // The serial moves on failure too.
    EXPECT_EQ(graph.GetTextureGeneration(huge), graph.GetTextureGeneration(fine) + 2);
    // Three failures produce a single warning that sums them up, which keeps a frame with many bad
    // sizes from flooding the log.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "RenderGraph");
    EXPECT_EQ(log.entries[0].message, "transient alloc FAILED 3/4 (poolHit=0); first fail 'huge' 65536x4");
}

} // namespace
} // namespace foundation::rendergraph
