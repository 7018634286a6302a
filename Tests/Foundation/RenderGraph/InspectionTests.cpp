// The graph as people see it: the validator's messages and text, the DOT export and the summary.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace foundation::rendergraph {
namespace {

// Each case declares passes on a fresh graph and runs the validator alone, without compiling. The
// messages are compared as one ordered list, so a missing, extra, reordered or reworded message
// fails the case.
TEST(GraphValidatorTest, MessagesForQuestionableDeclarations)
{
    using Declare = std::function<void(RenderGraph&)>;
    struct Case
    {
        const char* what;
        Declare declare;
        // The messages in the order the validator emits them. An empty list means the declarations
        // must pass without any message.
        std::vector<std::string> expected; // "E:" errors, "W:" warnings
    };
    // Gives a copy pass the callback it needs, so that the warning about a missing callback does
    // not mix with the message a case is about.
    const auto body = [](PassBuilder& p) { p.SetCopyExecute([](rhi::CommandEncoder&) {}); };
    const Case cases[] = {
        {"a transient read first",
         [&](RenderGraph& g) {
             // Takes index 0, so the resource under test gets index 1 and the expected message
             // shows that the real index is printed.
             g.CreateTransient(u8"pad", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
             const RGHandle t = g.CreateTransient(u8"t", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
             g.AddPass(u8"blur", RGPassType::Copy, [&](PassBuilder& p) { body(p.ReadTexture(t)); });
         },
         {"E:Pass 'blur' reads resource 't' (index 1) which has not been written to"}},
        {"an import read before any write, and an unknown index",
         [&](RenderGraph& g) {
             rhi::null::NullTexture swap;
             const RGHandle back = g.ImportTarget(u8"swap", &swap, nullptr, {}, ResourceState::Present);
             // Two reads but one message: the import may hold contents from outside the graph, so
             // reading it first is accepted. Index 7 is past the single declared resource, so the
             // name falls back to three question marks. They are escaped in the expected text
             // because two question marks followed by a quote form a trigraph.
             g.AddPass(u8"peek", RGPassType::Copy, [&](PassBuilder& p) { body(p.CopySrc(back).CopySrc(RGHandle(7, 1))); });
         },
         {"E:Pass 'peek' reads resource '?\?\?' (index 7) which has not been written to"}},
        {"a read-write first use is a read of nothing",
         [&](RenderGraph& g) {
             const RGHandle t = g.CreateTransient(u8"acc", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
             g.AddComputePass(u8"sum", [&](PassBuilder& p) {
                 // The read half is checked before the pass's own write counts, so a read-write
                 // access cannot serve as the first write of a transient.
                 p.ReadWriteStorage(t).SetComputeExecute([](rhi::ComputePassEncoder&) {});
             });
         },
         {"E:Pass 'sum' reads resource 'acc' (index 0) which has not been written to"}},
        {"written twice before the read",
         [&](RenderGraph& g) {
             const RGHandle x = g.CreateTransientBuffer(u8"X", {16, rhi::BufferUsage::Storage});
             g.AddPass(u8"A", RGPassType::Copy, [&](PassBuilder& p) { body(p.CopyDst(x)); });
             // B overwrites what A wrote with no read in between, which makes A's work pointless.
             // The warning names the later writer first. The read in C comes too late to prevent
             // it, and adds no message of its own.
             g.AddPass(u8"B", RGPassType::Copy, [&](PassBuilder& p) { body(p.CopyDst(x)); });
             g.AddPass(u8"C", RGPassType::Copy, [&](PassBuilder& p) { body(p.ReadBuffer(x)); });
         },
         {"W:Resource 'X' written by pass 'B' was already written by 'A' without being read"}},
        {"one pass writing twice",
         [&](RenderGraph& g) {
             const RGHandle x = g.CreateTransientBuffer(u8"X", {16, rhi::BufferUsage::Storage});
             // Writes are tracked per access and not per pass, so the second write of the same
             // pass is reported against the first and both names are equal.
             g.AddPass(u8"twice", RGPassType::Copy, [&](PassBuilder& p) { body(p.CopyDst(x).WriteStorage(x)); });
         },
         {"W:Resource 'X' written by pass 'twice' was already written by 'twice' without being read"}},
        {"read-write accesses never warn by themselves",
         [&](RenderGraph& g) {
             const RGHandle x = g.CreateTransientBuffer(u8"X", {16, rhi::BufferUsage::Storage});
             g.AddPass(u8"A", RGPassType::Copy, [&](PassBuilder& p) { body(p.CopyDst(x)); });
             g.AddComputePass(u8"B", [&](PassBuilder& p) {
                 // The read half consumes what A wrote, so the write half is not an overwrite of
                 // unread data. The earlier write by A also keeps this from being a read of
                 // nothing.
                 p.ReadWriteStorage(x).SetComputeExecute([](rhi::ComputePassEncoder&) {});
             });
         },
         {}},
        {"passes without the body their type needs",
         [&](RenderGraph& g) {
             // A callback is present, but the bundle callback alone does not count as the body of
             // a render pass.
             g.AddPass(u8"bundles", RGPassType::Render, [](PassBuilder& p) {
                 p.SetBundleExecute([](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&) {});
             });
             g.AddComputePass(u8"copyish", [](PassBuilder& p) { p.SetCopyExecute([](rhi::CommandEncoder&) {}); });
             // The type value 9 matches none of the pass types used here, and the warning appears
             // even though a render callback is set.
             g.AddPass(u8"odd", RGPassType(9), [](PassBuilder& p) { p.SetExecute([](rhi::RenderPassEncoder&) {}); });
             // The counterpart to the three passes above: a render pass with a render callback
             // gives no message.
             g.AddPass(u8"drawn", RGPassType::Render, [](PassBuilder& p) { p.SetExecute([](rhi::RenderPassEncoder&) {}); });
         },
         {"W:Pass 'bundles' has no execute callback", "W:Pass 'copyish' has no execute callback",
          "W:Pass 'odd' has no execute callback"}},
    };
    for (const Case& c : cases)
    {
        // A new graph for each case keeps resource indices starting at 0 and lets no writes carry
        // over. No device is needed, because validation looks at declarations only.
        RenderGraph graph(core::DefaultAllocator(), nullptr);
        graph.BeginFrame(0);
        c.declare(graph);
        core::Array<ValidationMessage> messages;
        GraphValidator::Validate(graph, messages);
        std::vector<std::string> got;
        // Severity is folded into the text as a prefix, so one vector comparison covers severity,
        // wording and order.
        for (const ValidationMessage& m : messages)
            got.push_back((m.severity == ValidationSeverity::Error ? "E:" : "W:") + test::Std(m.message.GetView()));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(GraphValidatorTest, TheTextListsErrorsBeforeWarningsOrSaysOk)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    core::String ok;
    // This runs before any BeginFrame, so a graph that was never used must also validate as fine.
    GraphValidator::ValidateToString(graph, ok);
    EXPECT_EQ(test::Std(ok.GetView()), "Render graph validation: OK (no issues)\n");

    graph.BeginFrame(0);
    const RGHandle t = graph.CreateTransient(u8"t", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
    // One pass raises both severities: it reads a transient nobody wrote, and it has no callback.
    // The heading counts errors and warnings together, hence 2 issues.
    graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& p) { p.ReadTexture(t); });
    core::String out;
    GraphValidator::ValidateToString(graph, out);
    EXPECT_EQ(test::Std(out.GetView()), "Render graph validation: 2 issue(s)\n"
                                        "  [ERROR] Pass 'p' reads resource 't' (index 0) which has not been written to\n"
                                        "  [WARNING] Pass 'p' has no execute callback\n");
}

TEST(GraphDebugTest, DotOfOnePassWritingATransient)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    graph.BeginFrame(0);
    const RGHandle t = graph.CreateTransient(u8"t", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
    // Nothing reads t, so NeverCull keeps the pass alive. A culled pass would be drawn in the
    // dashed grey style that the next test expects.
    graph.AddPass(u8"a", RGPassType::Render, [&](PassBuilder& p) { p.NeverCull().SetColorTarget(0, t); });
    // Compile gives a value that tests false on success. It has to run before the export, because
    // it decides which passes are culled.
    ASSERT_FALSE(graph.Compile());
    core::String dot;
    GraphDebug::ExportDOT(graph, dot);
    // The whole text is compared, including the blank lines between the pass, resource and edge
    // sections. The doubled backslash in the label leaves a literal \n in the output, which
    // Graphviz turns into a line break inside the node.
    EXPECT_EQ(test::Std(dot.GetView()), "digraph RenderGraph {\n"
                                        "  rankdir=LR;\n"
                                        "  node [fontname=\"Helvetica\"];\n"
                                        "\n"
                                        "  pass0 [label=\"a\" shape=box style=filled fillcolor=\"#4488cc\" fontcolor=\"white\"];\n"
                                        "\n"
                                        "  res0 [label=\"t\\n(transient)\" shape=ellipse];\n"
                                        "\n"
                                        "  pass0 -> res0 [label=\"color-out\"];\n"
                                        "}\n");
}

TEST(GraphDebugTest, DotGreysOutCulledPassesAndDrawsBothEdgesOfReadWrite)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    graph.BeginFrame(0);
    rhi::null::NullBuffer storage;
    const RGHandle b = graph.ImportBuffer(u8"b", &storage);
    const RGHandle c = graph.CreateTransient(u8"c", {rhi::TextureFormat::RGBA8Unorm, 4, 4});
    // Neither access keeps the pass alive: a read-write of an imported buffer is not enough to
    // count as output here, and the pass has no NeverCull.
    graph.AddComputePass(u8"unused", [&](PassBuilder& p) { p.ReadWriteStorage(b).ReadTexture(c); });
    ASSERT_FALSE(graph.Compile());
    // The expected text below only makes sense for a culled pass, so the test stops here if the
    // pass survived.
    ASSERT_TRUE(graph.Passes()[0]->culled);
    core::String dot;
    GraphDebug::ExportDOT(graph, dot);
    // Culled passes stay in the drawing, dashed and grey, as do their edges. The read-write access
    // gives one edge in each direction with the same label, while the plain read gives only the
    // edge from resource to pass.
    EXPECT_EQ(test::Std(dot.GetView()),
              "digraph RenderGraph {\n  rankdir=LR;\n  node [fontname=\"Helvetica\"];\n\n"
              "  pass0 [label=\"unused\" shape=box style=dashed fillcolor=\"#cc8844\" fontcolor=\"gray\" color=gray];\n"
              "\n"
              "  res0 [label=\"b\\n(imported)\" shape=diamond];\n"
              "  res1 [label=\"c\\n(transient)\" shape=ellipse];\n"
              "\n"
              "  res0 -> pass0 [label=\"rw-storage\" style=dashed color=gray];\n"
              "  pass0 -> res0 [label=\"rw-storage\" style=dashed color=gray];\n"
              "  res1 -> pass0 [label=\"read\" style=dashed color=gray];\n"
              "}\n");
    // A value outside the known access kinds must give a placeholder label.
    EXPECT_EQ(test::Std(GraphDebug::AccessLabel(RGAccessKind(40))), "?");
}

TEST(GraphDebugTest, EmptyGraphAndTheSummaryBeforeAndAfterACompile)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    core::String dot, summary;
    GraphDebug::ExportDOT(graph, dot);
    // Without passes or resources the section separators are still written, which is why blank
    // lines remain before the closing brace.
    EXPECT_EQ(test::Std(dot.GetView()), "digraph RenderGraph {\n  rankdir=LR;\n  node [fontname=\"Helvetica\"];\n\n\n\n}\n");
    GraphDebug::ExportSummary(graph, summary);
    // 1920x1080 is the output size a graph has until SetOutputSize is called.
    EXPECT_EQ(test::Std(summary.GetView()), "=== Render Graph Summary ===\n"
                                            "Passes: 0 active, 0 culled, 0 total\n"
                                            "Resources: 0 total (0 transient, 0 persistent, 0 imported)\n"
                                            "Output: 1920x1080\n\n");

    graph.BeginFrame(0);
    graph.SetOutputSize(640, 360);
    rhi::null::NullTexture history, swap;
    const RGHandle keep = graph.RegisterPersistent(u8"history", &history, nullptr);
    const RGHandle back = graph.ImportTarget(u8"back", &swap, nullptr, ResourceState::Present, ResourceState::Undefined);
    const RGHandle t = graph.CreateTransient(u8"t", {rhi::TextureFormat::RGBA8Unorm, SizeMode::Half});
    graph.AddPass(u8"scene", RGPassType::Render, [&](PassBuilder& p) { p.SetColorTarget(0, t).ReadTexture(keep); });
    // This pass reads t but produces nothing, so compiling culls it. The scene pass survives
    // because blit copies t into the imported back buffer.
    graph.AddComputePass(u8"dead", [&](PassBuilder& p) { p.ReadTexture(t); });
    graph.AddPass(u8"blit", RGPassType::Copy, [&](PassBuilder& p) { p.CopySrc(t).CopyDst(back); });
    const std::string before = "=== Render Graph Summary ===\n"
                               "Passes: 3 active, 0 culled, 3 total\n"
                               "Resources: 3 total (1 transient, 1 persistent, 1 imported)\n"
                               "Output: 640x360\n\n";
    summary.Clear();
    GraphDebug::ExportSummary(graph, summary);
    // Before compiling, nothing has been culled yet, so all three passes count as active and there
    // is no execution order section.
    EXPECT_EQ(test::Std(summary.GetView()), before);
    ASSERT_FALSE(graph.Compile());
    // The string is emptied so that the comparison covers the second summary alone.
    summary.Clear();
    GraphDebug::ExportSummary(graph, summary);
    // The order is numbered over the surviving passes, so blit is 2 although it was declared
    // third.
    EXPECT_EQ(test::Std(summary.GetView()), "=== Render Graph Summary ===\n"
                                            "Passes: 2 active, 1 culled, 3 total\n"
                                            "Resources: 3 total (1 transient, 1 persistent, 1 imported)\n"
                                            "Output: 640x360\n\n"
                                            "Execution order:\n"
                                            "  1. [Render] scene\n"
                                            "  2. [Copy] blit\n");
}

} // namespace
} // namespace foundation::rendergraph
