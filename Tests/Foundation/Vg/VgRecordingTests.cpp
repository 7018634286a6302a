// Recording a run of draws and replaying it: the replayed batch is the one drawing live makes,
// command merges with what was open before and after included; a replay under any other state
// appends nothing; runs that lean on what the context owns or on the stencil are not kept. A run
// replayed where it lay in the last frame is taken back from the batch's storage only while nothing
// since has written over it or moved it.
#include "Foundation/Vg/VGContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace vg_recording_test {

image::OwnedImageData Image(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0x80);
    return image::OwnedImageData(w, h, image::PixelFormat::RGBA8, core::Span<const uint8_t>(pixels.data(), pixels.size()));
}

void ExpectSameBatch(const VGBatch& actual, const VGBatch& expected)
{
    ASSERT_EQ(actual.vertices.Size(), expected.vertices.Size());
    ASSERT_EQ(actual.indices.Size(), expected.indices.Size());
    ASSERT_EQ(actual.commands.Size(), expected.commands.Size());
    ASSERT_EQ(actual.textures.Size(), expected.textures.Size());
    for (uint64_t i = 0; i < actual.vertices.Size(); ++i)
    {
        const VGVertex& a = actual.vertices[i];
        const VGVertex& e = expected.vertices[i];
        ASSERT_TRUE(a.position.x == e.position.x && a.position.y == e.position.y && a.uv.x == e.uv.x &&
                    a.uv.y == e.uv.y && a.color == e.color && a.coverage == e.coverage)
            << "vertex " << i;
    }
    for (uint64_t i = 0; i < actual.indices.Size(); ++i)
        ASSERT_EQ(actual.indices[i], expected.indices[i]) << "index " << i;
    for (uint64_t i = 0; i < actual.commands.Size(); ++i)
    {
        const VGCommand& a = actual.commands[i];
        const VGCommand& e = expected.commands[i];
        EXPECT_TRUE(a.indexStart == e.indexStart && a.indexCount == e.indexCount && a.textureIndex == e.textureIndex &&
                    a.clipMode == e.clipMode && a.blendMode == e.blendMode && a.drawMode == e.drawMode)
            << "command " << i;
    }
    for (uint64_t i = 1; i < actual.textures.Size(); ++i)
        EXPECT_EQ(actual.textures[i], expected.textures[i]) << "texture " << i;
}

struct Scene
{
    image::OwnedImageData picture = Image(16, 8);
    image::OwnedImageData other = Image(8, 8);

    // What comes before the run, the run, and what comes after: solid draws next to the run's
    // solid ones merge with them, a texture switch closes the command.
    void Before(VGContext& ctx, int variant) const
    {
        ctx.Translate(3.0f, 2.0f);
        if (variant == 1)
            ctx.FillRect({0, 0, 10, 10}, core::Color::Red);
        if (variant == 2)
            ctx.DrawImage(&other, core::Float2{40, 40});
    }
    void Run(VGContext& ctx, core::Color fill = core::Color{0.2f, 0.4f, 0.6f, 1.0f}) const
    {
        ctx.FillRoundedRect({10, 10, 60, 24}, 6.0f, fill);
        ctx.DrawBorderRoundedRect({10, 10, 60, 24}, 6.0f, core::Color::White, 1.0f);
        ctx.PushClipRect({0, 0, 50, 50});
        ctx.DrawImage(&picture, core::Rectangle{12, 12, 16, 8});
        ctx.PopClip();
        ctx.FillRect({80, 10, 5, 5}, core::Color::Green);
    }
    void After(VGContext& ctx) const
    {
        ctx.FillRect({90, 10, 5, 5}, core::Color::Blue);
        ctx.DrawImage(&other, core::Float2{100, 40});
    }
};

TEST(VgRecording, AReplayedRunMakesTheBatchDrawingLiveMakes)
{
    const Scene scene;
    for (int variant = 0; variant < 3; ++variant)
    {
        SCOPED_TRACE(variant);
        VGContext live;
        scene.Before(live, variant);
        VGRecording recording;
        ASSERT_TRUE(live.BeginRecording(recording));
        scene.Run(live);
        live.EndRecording(recording);
        ASSERT_TRUE(recording.IsValid());
        scene.After(live);

        // Replayed in another frame of another context, after the same draws as the live run.
        VGContext replayed;
        replayed.FillRect({0, 0, 1, 1}, core::Color::Black);
        replayed.Clear();
        scene.Before(replayed, variant);
        ASSERT_TRUE(replayed.Replay(recording));
        scene.After(replayed);
        ExpectSameBatch(replayed.GetBatch(), live.GetBatch());

        // And again in the context it was recorded in, the next frame.
        live.Clear();
        scene.Before(live, variant);
        ASSERT_TRUE(live.Replay(recording));
        scene.After(live);
        ExpectSameBatch(live.GetBatch(), replayed.GetBatch());
    }
}

TEST(VgRecording, ARunLeftInTheBatchIsTakenBackOnlyWhereNothingWroteOverIt)
{
    const Scene scene;
    // A second run of other vertices, drawn over the first one's storage by some of the frames. It
    // begins on an image and ends in a clip, so that it never shares a command with the draws
    // around it, and leaves the state as it found it.
    auto clipped = [](VGContext& c) {
        c.PushClipRect({0, 0, 40, 40});
        c.FillRect({0, 0, 30, 30}, core::Color::Black);
        c.PopClip();
    };
    auto other = [&](VGContext& c) {
        c.DrawImage(&scene.other, core::Float2{2, 2});
        c.FillRoundedRect({5, 5, 80, 30}, 4.0f, core::Color::Red);
        clipped(c);
    };
    struct Case
    {
        const char* what;
        // Runs between the frame that recorded both runs and the one that replays them.
        std::function<void(VGContext&, VGRecording&, VGRecording&)> between;
        // The replaying frame; its batch must be the one drawing `live` makes.
        std::function<void(VGContext&, VGRecording&, VGRecording&)> replay;
        std::function<void(VGContext&)> live;
    };
    const Case cases[] = {
        {"nothing between", [](VGContext&, VGRecording&, VGRecording&) {},
         [](VGContext& c, VGRecording& a, VGRecording& b) { EXPECT_TRUE(c.Replay(a) && c.Replay(b)); },
         [&](VGContext& c) { scene.Run(c), other(c); }},
        {"replayed in place for frames on end",
         [](VGContext& c, VGRecording& a, VGRecording& b) {
             for (int i = 0; i < 3; ++i)
             {
                 c.Clear();
                 EXPECT_TRUE(c.Replay(a) && c.Replay(b));
             }
         },
         [](VGContext& c, VGRecording& a, VGRecording& b) { EXPECT_TRUE(c.Replay(a) && c.Replay(b)); },
         [&](VGContext& c) { scene.Run(c), other(c); }},
        {"a frame drew over it",
         [&](VGContext& c, VGRecording&, VGRecording&) {
             c.Clear();
             for (int i = 0; i < 6; ++i)
                 other(c);
         },
         [](VGContext& c, VGRecording& a, VGRecording& b) { EXPECT_TRUE(c.Replay(a) && c.Replay(b)); },
         [&](VGContext& c) { scene.Run(c), other(c); }},
        {"the storage was regrown after the clear", [](VGContext&, VGRecording&, VGRecording&) {},
         [](VGContext& c, VGRecording& a, VGRecording& b) {
             c.GetBatch().Reserve(1u << 16, 1u << 17, 64);
             EXPECT_TRUE(c.Replay(a) && c.Replay(b));
         },
         [&](VGContext& c) { scene.Run(c), other(c); }},
        {"a live draw came first", [](VGContext&, VGRecording&, VGRecording&) {},
         [&](VGContext& c, VGRecording& a, VGRecording& b) {
             clipped(c);
             EXPECT_TRUE(c.Replay(a) && c.Replay(b));
         },
         [&](VGContext& c) {
             clipped(c);
             scene.Run(c);
             other(c);
         }},
        {"a live draw between the runs", [](VGContext&, VGRecording&, VGRecording&) {},
         [&](VGContext& c, VGRecording& a, VGRecording& b) {
             EXPECT_TRUE(c.Replay(a));
             clipped(c);
             EXPECT_TRUE(c.Replay(b));
         },
         [&](VGContext& c) {
             scene.Run(c);
             clipped(c);
             other(c);
         }},
        {"the first run's place drawn over live with as many vertices",
         [](VGContext&, VGRecording&, VGRecording&) {},
         [&](VGContext& c, VGRecording&, VGRecording& b) {
             scene.Run(c, core::Color::Red);
             EXPECT_TRUE(c.Replay(b));
         },
         [&](VGContext& c) {
             scene.Run(c, core::Color::Red);
             other(c);
         }},
        {"the runs swapped", [](VGContext&, VGRecording&, VGRecording&) {},
         [](VGContext& c, VGRecording& a, VGRecording& b) { EXPECT_TRUE(c.Replay(b) && c.Replay(a)); },
         [&](VGContext& c) { other(c), scene.Run(c); }},
        {"the first run left out", [](VGContext&, VGRecording&, VGRecording&) {},
         [](VGContext& c, VGRecording&, VGRecording& b) { EXPECT_TRUE(c.Replay(b)); },
         [&](VGContext& c) { other(c); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        VGContext ctx;
        VGRecording a, b;
        ASSERT_TRUE(ctx.BeginRecording(a));
        scene.Run(ctx);
        ctx.EndRecording(a);
        ASSERT_TRUE(ctx.BeginRecording(b));
        other(ctx);
        ctx.EndRecording(b);
        ASSERT_TRUE(a.IsValid() && b.IsValid());
        k.between(ctx, a, b);
        ctx.Clear();
        k.replay(ctx, a, b);

        VGContext expected;
        k.live(expected);
        ExpectSameBatch(ctx.GetBatch(), expected.GetBatch());
    }
}

TEST(VgRecording, AContextMadeWhereAGoneOneWasDoesNotFindItsRunsInPlace)
{
    const Scene scene;
    std::optional<VGContext> ctx;
    ctx.emplace();
    VGRecording recording;
    ASSERT_TRUE(ctx->BeginRecording(recording));
    scene.Run(*ctx);
    ctx->EndRecording(recording);
    ASSERT_TRUE(recording.IsValid());
    const VGContext* first = &*ctx;
    ctx.reset();
    // The new one at the same address draws other vertices where the run lay, in the cycle before.
    ctx.emplace();
    ASSERT_EQ(&*ctx, first);
    scene.Run(*ctx, core::Color::Red);
    ctx->Clear();
    ASSERT_TRUE(ctx->Replay(recording));
    VGContext expected;
    scene.Run(expected);
    ExpectSameBatch(ctx->GetBatch(), expected.GetBatch());
}

TEST(VgRecording, AReplayUnderAnotherStateAppendsNothing)
{
    const Scene scene;
    VGContext ctx;
    VGRecording recording;
    ASSERT_TRUE(ctx.BeginRecording(recording));
    scene.Run(ctx);
    ctx.EndRecording(recording);
    ASSERT_TRUE(recording.IsValid());
    const std::pair<const char*, std::function<void(VGContext&)>> states[] = {
        {"moved", [](VGContext& c) { c.Translate(1.0f, 0.0f); }},
        {"scaled", [](VGContext& c) { c.Scale(2.0f, 2.0f); }},
        {"clipped", [](VGContext& c) { c.PushClipRect({0, 0, 20, 20}); }},
        {"faded", [](VGContext& c) { c.PushOpacity(0.5f); }},
        {"blended", [](VGContext& c) { c.SetBlendMode(VGBlendMode::Additive); }},
        {"textured", [&](VGContext& c) { c.DrawImage(&scene.other, core::Float2{0, 0}); }},
        {"budgeted", [](VGContext& c) { c.SetFlattenBudget(1000); }},
        {"coarser", [](VGContext& c) { c.SetTolerance(0.5f); }},
    };
    for (const auto& [what, change] : states)
    {
        SCOPED_TRACE(what);
        VGContext other;
        change(other);
        const uint64_t vertices = other.Batch().VertexCount();
        EXPECT_FALSE(other.Replay(recording));
        EXPECT_EQ(other.Batch().VertexCount(), vertices);
    }
}

TEST(VgRecording, RunsOnWhatTheContextOwnsOrOnTheStencilAreNotKept)
{
    VGLinearGradientFill gradient({0, 0}, {10, 0});
    gradient.AddStop(0.0f, core::Color::Red);
    gradient.AddStop(1.0f, core::Color::Blue);
    const std::pair<const char*, std::function<void(VGContext&)>> runs[] = {
        {"gradient ramp", [&](VGContext& c) {
             PathBuilder b;
             b.MoveTo(0, 0);
             b.LineTo(10, 0);
             b.LineTo(10, 10);
             b.Close();
             Path path;
             b.ToPath(path);
             c.FillPath(path, gradient);
         }},
        {"clip path", [](VGContext& c) {
             PathBuilder b;
             b.MoveTo(0, 0);
             b.LineTo(10, 0);
             b.LineTo(0, 10);
             b.Close();
             Path path;
             b.ToPath(path);
             c.PushClipPath(path);
             c.FillRect({0, 0, 5, 5}, core::Color::Red);
             c.PopClipPath();
         }},
        {"cut by a new frame", [](VGContext& c) {
             c.FillRect({0, 0, 5, 5}, core::Color::Red);
             c.Clear();
         }},
        {"state left changed", [](VGContext& c) { c.Translate(4.0f, 0.0f); }},
        {"clip left pushed", [](VGContext& c) { c.PushClipRect({0, 0, 5, 5}); }},
    };
    for (const auto& [what, run] : runs)
    {
        SCOPED_TRACE(what);
        VGContext ctx;
        VGRecording recording;
        ASSERT_TRUE(ctx.BeginRecording(recording));
        run(ctx);
        ctx.EndRecording(recording);
        EXPECT_FALSE(recording.IsValid());
        EXPECT_FALSE(ctx.IsRecording());
    }
    // One recording at a time, and none under a flatten budget.
    VGContext ctx;
    VGRecording outer, inner;
    ASSERT_TRUE(ctx.BeginRecording(outer));
    EXPECT_FALSE(ctx.BeginRecording(inner));
    ctx.EndRecording(outer);
    ctx.SetFlattenBudget(100);
    EXPECT_FALSE(ctx.BeginRecording(inner));
}

} // namespace vg_recording_test
