// A view whose drawing is replayed: the frame after two equal ones appends the recording instead of
// running OnDraw, and draws what the live frame drew; any change the view draws from (its text,
// its own or inherited style, a class rule, its size or place, its visibility, an ancestor's
// enabled state) shows on the next frame, as on a tree that never replayed.
#include "Support/VgTextSheet.h"
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace foundation::ui {
namespace view_replay_test {

using uitest::New;
using uitest::Placed;

// Only the pointer type changes, nothing is converted, so the bytes must already be UTF-8. The
// callers here pass string literals, which live as long as the program.
core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// Counts the frames it was drawn live.
class CountingLabel final : public Label
{
public:
    explicit CountingLabel(core::StringView text) : Label(text) {}
    void OnDraw(UIDrawContext& context) override
    {
        // A replayed frame skips OnDraw, so the count stands still exactly when the recording was
        // used. Equal pictures alone could not show that.
        ++liveDraws;
        Label::OnDraw(context);
    }
    int liveDraws = 0;
};

const core::Color kWarm{0.95f, 0.45f, 0.2f, 1.0f};

// Claims to replay although it draws children: their drawing must keep it from being recorded.
class ReplayingGroup final : public ViewGroup
{
public:
    // The answer is a flat yes that takes no account of children, so anything that keeps a stale
    // recording off the screen has to come from the replay code and not from this class.
    bool CanReplayDrawing() const override { return true; }
};

// A panel (drawn live every frame) holding the counting label, centred so that a new size moves
// its glyphs, and a plain label beside it.
struct ReplayScene
{
    // The members are built in declaration order, context before vgc. Both work with the font
    // service inside the fixture, which has to outlive the scene.
    explicit ReplayScene(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator()), vgc(&fonts.service)
    {
        context.SetFontService(&fonts.service);
        core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
        // The rule is in the sheet from the start but no view carries the class yet. The "class
        // rule" case therefore changes one thing, the label's class list.
        sheet->ForClass(u8"warm")->Set(StyleProperty::TextColor, kWarm);
        context.SetStyleSheet(sheet);
        root = uitest::NewRoot(context, 320.0f, 120.0f);
        panel = New<Panel>();
        panel->SetStyle(StyleProperty::Background,
                        New<RoundedRectDrawable>(core::Color{0.2f, 0.22f, 0.3f, 1.0f}, 6.0f,
                                                 core::Color{0.5f, 0.55f, 0.65f, 1.0f}, 1.0f));
        root->AddView(panel.Get(), Placed(10.0f, 10.0f, 300.0f, 100.0f));
        label = New<CountingLabel>(Utf8("Replayed text"));
        // At width 200 the text is centred on x 100, and at the 120 of the "size" case on x 60, so
        // stale glyphs would sit 40 units off. Left-aligned text could look right by chance.
        label->TextAlign.SetValue(fonts::TextAlignment::Center);
        panel->AddView(label.Get(), Placed(8.0f, 8.0f, 200.0f, 30.0f));
        other = New<Label>(Utf8("Beside it"));
        panel->AddView(other.Get(), Placed(8.0f, 50.0f, 200.0f, 30.0f));
    }
    // The root is taken out while the context is still alive. The members are destroyed after this
    // body, in reverse order, with the context last.
    ~ReplayScene() { context.RemoveRootView(root.Get()); }

    // Runs one whole frame in the order begin, layout, clear, draw. The reference points into vgc
    // and the next call overwrites what it shows, so a caller that needs the batch for longer has
    // to copy it.
    const vg::VGBatch& Frame()
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        // Without the clear the batch would hold the earlier frames' vertices too and could not
        // equal the batch of a single frame.
        vgc.Clear();
        vgc.ResetTransform();
        context.DrawRootView(root.Get(), vgc);
        return vgc.GetBatch();
    }

    UIContext context;
    vg::VGContext vgc;
    core::RefPtr<RootView> root;
    core::RefPtr<Panel> panel;
    core::RefPtr<CountingLabel> label;
    core::RefPtr<Label> other;
};

class UiViewReplay : public ::testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running, so no scene is built without its
    // font.
    void SetUp() override
    {
        if (!fonts.loaded)
            GTEST_SKIP() << "Roboto is not installed";
    }
    // The fixture is made anew for each test and outlives the locals of the test body, so scenes
    // can hold a pointer to its font service.
    vgtest::VgTextFonts fonts;
};

TEST_F(UiViewReplay, TheThirdEqualFrameReplaysWhatTheLiveOneDrew)
{
    ReplayScene scene(fonts);
    // Taken as a copy, since the frames that follow are drawn into the same batch.
    const vg::VGBatch first = scene.Frame();
    // Two empty batches would compare equal, so the comparisons below mean something only once the
    // first frame is known to have drawn.
    ASSERT_GT(first.VertexCount(), 0u);
    scene.Frame();
    // Frames one and two run OnDraw, the second because equality with the first has to be seen
    // before the recording may stand in for it. Frames three to five leave the count at 2.
    EXPECT_EQ(scene.label->liveDraws, 2) << "drawn live until it stayed the same for a frame";
    for (int frame = 0; frame < 3; ++frame)
    {
        const vg::VGBatch& replayed = scene.Frame();
        uitest::ExpectSameBatch(replayed, first, "replayed frame");
    }
    EXPECT_EQ(scene.label->liveDraws, 2) << "the frames after replay the recording";
}

TEST_F(UiViewReplay, AChangeShowsOnTheFrameAfterAReplayedOne)
{
    struct Case
    {
        const char* what;
        std::function<void(ReplayScene&)> change;
        // False for the hidden case, where the label is not drawn at all and its count cannot
        // rise. The batch comparison still covers that case.
        bool drawsLabel;
        // Made on both trees before their first frame.
        std::function<void(ReplayScene&)> prepare = [](ReplayScene&) {};
    };
    // "sheet rule edited" touches no view: the label has had the class "cool" since before its
    // first frame, and the change gives that class its colour. The replay has to notice the edit
    // through the sheet. The two panel cases likewise reach the label only through its parent.
    const Case cases[] = {
        {"text", [](ReplayScene& s) { s.label->SetText(Utf8("Another text")); }, true},
        {"own style", [](ReplayScene& s) { s.label->SetStyle(StyleProperty::TextColor, kWarm); }, true},
        {"class rule", [](ReplayScene& s) { s.label->AddClass(u8"warm"); }, true},
        {"inherited style", [](ReplayScene& s) { s.panel->SetStyle(StyleProperty::TextColor, kWarm); }, true},
        {"sheet rule edited",
         [](ReplayScene& s) { s.context.GetStyleSheet()->ForClass(u8"cool")->Set(StyleProperty::TextColor, kWarm); },
         true, [](ReplayScene& s) { s.label->AddClass(u8"cool"); }},
        {"size", [](ReplayScene& s) { s.label->SetLayout(Placed(8.0f, 8.0f, 120.0f, 30.0f)); }, true},
        {"place", [](ReplayScene& s) { s.label->SetLayout(Placed(40.0f, 12.0f, 200.0f, 30.0f)); }, true},
        {"hidden", [](ReplayScene& s) { s.label->SetVisibility(Visibility::Hidden); }, false},
        {"parent disabled", [](ReplayScene& s) { s.panel->SetEnabled(false); }, true},
        {"parent faded", [](ReplayScene& s) { s.panel->SetOpacity(0.5f); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from a new scene, so no change carries over into the next one.
        ReplayScene scene(fonts);
        c.prepare(scene);
        for (int frame = 0; frame < 3; ++frame)
            scene.Frame();
        // Two live draws in three frames prove that the last one was replayed. Without that the
        // change would land on a label that was being drawn live anyway and the case would show
        // nothing.
        ASSERT_EQ(scene.label->liveDraws, 2);
        c.change(scene);
        // Read after the change and before the frame, so the comparison below counts draws made by
        // that frame alone.
        const int before = scene.label->liveDraws;
        // A reference is enough here, because the fresh tree draws into a context of its own and
        // this scene draws no further frame.
        const vg::VGBatch& changed = scene.Frame();

        // The same change made before a tree's first frame, which never replays.
        ReplayScene fresh(fonts);
        // The same two steps in the same order as above, so the trees differ in their frame
        // history and in nothing else.
        c.prepare(fresh);
        c.change(fresh);
        const vg::VGBatch& expected = fresh.Frame();
        uitest::ExpectSameBatch(changed, expected, c.what);
        if (c.drawsLabel)
        {
            EXPECT_GT(scene.label->liveDraws, before) << "drawn live after the change";
        }
    }
}

TEST_F(UiViewReplay, AGroupThatClaimsToReplayStillShowsItsChildrensChanges)
{
    // The group has no reference left outside the tree once this returns; the root keeps it alive.
    // The root and the label are handed back because the test still has to draw the one and change
    // the other.
    auto build = [&](UIContext& context) {
        context.SetFontService(&fonts.service);
        core::RefPtr<RootView> root = uitest::NewRoot(context, 200.0f, 60.0f);
        core::RefPtr<ReplayingGroup> group = New<ReplayingGroup>();
        root->AddView(group.Get(), Placed(0.0f, 0.0f, 200.0f, 60.0f));
        core::RefPtr<Label> label = New<Label>(Utf8("Inside"));
        group->AddView(label.Get(), Placed(4.0f, 4.0f, 150.0f, 30.0f));
        return std::make_pair(root, label);
    };
    // The return type is spelled out because a deduced one would drop the reference and copy the
    // batch on each call.
    auto frame = [](UIContext& context, RootView* root, vg::VGContext& vgc) -> const vg::VGBatch& {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root);
        vgc.Clear();
        context.DrawRootView(root, vgc);
        return vgc.GetBatch();
    };
    UIContext context(core::DefaultAllocator());
    vg::VGContext vgc(&fonts.service);
    auto [root, label] = build(context);
    // Three frames are what a plain label needs to reach its first replay, so a group that was
    // wrongly recorded would be replaying by now.
    for (int i = 0; i < 3; ++i)
        frame(context, root.Get(), vgc);
    // Only the child changes and the group itself is left alone. A recording of the group would
    // still hold the glyphs of "Inside".
    label->SetText(Utf8("Changed inside"));
    const vg::VGBatch& changed = frame(context, root.Get(), vgc);

    UIContext freshContext(core::DefaultAllocator());
    vg::VGContext freshVg(&fonts.service);
    auto [freshRoot, freshLabel] = build(freshContext);
    freshLabel->SetText(Utf8("Changed inside"));
    uitest::ExpectSameBatch(changed, frame(freshContext, freshRoot.Get(), freshVg), "child of a replaying group");
    // Both roots leave their contexts by hand, as there is no scene struct here whose destructor
    // would do it.
    context.RemoveRootView(root.Get());
    freshContext.RemoveRootView(freshRoot.Get());
}

TEST_F(UiViewReplay, AViewShownAgainDrawsAsBeforeItWasHidden)
{
    ReplayScene scene(fonts);
    const vg::VGBatch first = scene.Frame();
    scene.Frame();
    scene.Frame();
    scene.label->SetVisibility(Visibility::Hidden);
    // Fewer vertices and not none: the panel's background and the second label are still drawn
    // while the first label is hidden.
    EXPECT_LT(scene.Frame().VertexCount(), first.VertexCount());
    scene.label->SetVisibility(Visibility::Visible);
    // Hiding and showing leave text, style and place as they were, so the batch has to match the
    // first frame whether the label is replayed or drawn live.
    uitest::ExpectSameBatch(scene.Frame(), first, "shown again");
}

// Labels straight in the root: every view replays, so a steady frame finds its whole batch where the
// last frame left it. A change to one of them, to its siblings or to the tree still shows on the
// next frame, including the ones that move every run after it.
struct LabelRow
{
    explicit LabelRow(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator()), vgc(&fonts.service)
    {
        context.SetFontService(&fonts.service);
        core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
        sheet->ForClass(u8"warm")->Set(StyleProperty::TextColor, kWarm);
        context.SetStyleSheet(sheet);
        root = uitest::NewRoot(context, 320.0f, 120.0f);
        const char* texts[] = {"First label", "Second label", "Third label"};
        for (int i = 0; i < 3; ++i)
        {
            // The rows start at y 8, 38 and 68 and are 28 high, which leaves a gap of 2 so that no
            // label overlaps the next.
            labels[i] = New<Label>(Utf8(texts[i]));
            root->AddView(labels[i].Get(), Placed(8.0f, 8.0f + 30.0f * float(i), 200.0f, 28.0f));
        }
    }
    ~LabelRow() { context.RemoveRootView(root.Get()); }

    const vg::VGBatch& Frame()
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vgc.Clear();
        vgc.ResetTransform();
        context.DrawRootView(root.Get(), vgc);
        return vgc.GetBatch();
    }

    UIContext context;
    vg::VGContext vgc;
    core::RefPtr<RootView> root;
    // Holding references here keeps a label alive after a case takes it out of the root.
    core::RefPtr<Label> labels[3];
};

TEST_F(UiViewReplay, AWholeTreeLeftInTheBatchStillShowsEveryChange)
{
    {
        LabelRow row(fonts);
        const vg::VGBatch first = row.Frame();
        ASSERT_GT(first.VertexCount(), 0u);
        // Five frames in all, counting the one above: they cover the live frames, the first replay
        // and the frames that find the batch already in place.
        for (int frame = 0; frame < 4; ++frame)
            uitest::ExpectSameBatch(row.Frame(), first, "steady frame");
    }
    // The cases differ in what they do to the labels behind the changed one. A longer first text
    // pushes the later vertices back, a shorter middle text pulls them forward, and a new last
    // text moves nothing else.
    const std::pair<const char*, std::function<void(LabelRow&)>> cases[] = {
        {"first text longer", [](LabelRow& r) { r.labels[0]->SetText(Utf8("A much longer first label")); }},
        {"middle text shorter", [](LabelRow& r) { r.labels[1]->SetText(Utf8("Two")); }},
        {"last text", [](LabelRow& r) { r.labels[2]->SetText(Utf8("Third label!")); }},
        {"own style", [](LabelRow& r) { r.labels[1]->SetStyle(StyleProperty::TextColor, kWarm); }},
        {"class rule", [](LabelRow& r) { r.labels[0]->AddClass(u8"warm"); }},
        {"sheet rule edited",
         [](LabelRow& r) { r.context.GetStyleSheet()->ForClass(u8"warm")->Set(StyleProperty::FontSize, 20.0f); }},
        {"size", [](LabelRow& r) { r.labels[0]->SetLayout(Placed(8.0f, 8.0f, 120.0f, 28.0f)); }},
        {"place", [](LabelRow& r) { r.labels[2]->SetLayout(Placed(30.0f, 70.0f, 200.0f, 28.0f)); }},
        {"first hidden", [](LabelRow& r) { r.labels[0]->SetVisibility(Visibility::Hidden); }},
        {"middle gone", [](LabelRow& r) { r.labels[1]->SetVisibility(Visibility::Gone); }},
        {"first removed", [](LabelRow& r) { r.root->RemoveView(r.labels[0].Get()); }},
        {"child added in front",
         [](LabelRow& r) {
             // The local reference ends with the lambda and the root keeps the label. At index 0
             // it is drawn before the other three, so the vertices of each of them move.
             core::RefPtr<Label> added = New<Label>(Utf8("Added"));
             r.root->InsertView(added.Get(), 0, Placed(240.0f, 8.0f, 70.0f, 28.0f));
         }},
        {"child added at the end",
         [](LabelRow& r) {
             core::RefPtr<Label> added = New<Label>(Utf8("Added"));
             // Added last, it leaves the vertices before it where they were, the opposite of the
             // case above.
             r.root->AddView(added.Get(), Placed(240.0f, 8.0f, 70.0f, 28.0f));
         }},
        {"root resized", [](LabelRow& r) { r.root->SetPhysicalSize({300.0f, 100.0f}); }},
    };
    for (const auto& [what, change] : cases)
    {
        SCOPED_TRACE(what);
        LabelRow row(fonts);
        for (int frame = 0; frame < 4; ++frame)
            row.Frame();
        change(row);
        // These three are copies, because they are compared only after later frames have reused
        // the batch.
        const vg::VGBatch changed = row.Frame();
        // Again on the frame after, when the changed tree settles and replays once more.
        const vg::VGBatch after = row.Frame();
        const vg::VGBatch settled = row.Frame();

        LabelRow fresh(fonts);
        change(fresh);
        // One live frame serves as the measure for all three, since nothing changes between them.
        const vg::VGBatch& expected = fresh.Frame();
        uitest::ExpectSameBatch(changed, expected, what);
        uitest::ExpectSameBatch(after, expected, what);
        uitest::ExpectSameBatch(settled, expected, what);
    }
}

// A view as a grid cell draws: a drawable behind a text of its own, the text changing every frame.
class TextCell final : public View
{
public:
    // The text pointer is stored as it is, so the characters must outlive the cell. The test
    // passes literals.
    TextCell(core::RefPtr<Drawable> background, const char* text) : m_background(std::move(background)), m_text(text) {}
    bool CanReplayDrawing() const override { return true; }
    void OnDraw(UIDrawContext& context) override
    {
        // The background goes first so that the text lies on top. It is drawn with the cell's
        // current size, so a new layout size alters the drawable's geometry as well.
        m_background->Draw(context, {0.0f, 0.0f, Width(), Height()}, ControlState::None);
        context.VG().DrawText(Utf8(m_text), 16.0f, {2.0f, Height() - 4.0f}, core::Color::White);
    }
    void SetText(const char* text)
    {
        m_text = text;
        // The cell claims it can replay, and swapping a pointer tells the view nothing. Without
        // this call an old recording could go on showing the previous text.
        InvalidateVisual();
    }

private:
    core::RefPtr<Drawable> m_background;
    const char* m_text;
};

// Three cells on one rounded drawable and one on a colour, at DPI 1.5 so that the rounded corners
// are arcs of several points.
struct CellRow
{
    explicit CellRow(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator()), vgc(&fonts.service)
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, 480.0f, 90.0f, 1.5f);
        // Cells 0, 1 and 3 share this one object, so a single change to it has to show in three
        // places.
        rounded = New<RoundedRectDrawable>(core::Color{0.2f, 0.3f, 0.45f, 1.0f}, 3.0f,
                                           core::Color{0.6f, 0.7f, 0.8f, 1.0f}, 1.0f);
        flat = New<ColorDrawable>(core::Color{0.3f, 0.2f, 0.1f, 1.0f});
        for (int i = 0; i < 4; ++i)
        {
            // Both branches are converted to the base pointer because the conditional operator
            // needs one common type.
            cells[i] = New<TextCell>(i == 2 ? core::RefPtr<Drawable>(flat) : core::RefPtr<Drawable>(rounded), "1.1");
            // The cells start at x 4, 80, 156 and 232 and are 72 wide, so 4 units stay free
            // between neighbours.
            root->AddView(cells[i].Get(), Placed(4.0f + 76.0f * float(i), 4.0f, 72.0f, 24.0f));
        }
    }
    ~CellRow() { context.RemoveRootView(root.Get()); }

    // Every frame a text of as many glyphs as the last.
    void SetTexts(int frame)
    {
        // Even frames show "1.1" and odd ones "1:1", so the text differs from the frame before and
        // a cell as a whole is never the same twice running.
        for (const core::RefPtr<TextCell>& cell : cells)
            cell->SetText(frame % 2 ? "1:1" : "1.1");
    }
    const vg::VGBatch& Frame()
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vgc.Clear();
        vgc.ResetTransform();
        context.DrawRootView(root.Get(), vgc);
        return vgc.GetBatch();
    }

    UIContext context;
    vg::VGContext vgc;
    core::RefPtr<RootView> root;
    core::RefPtr<RoundedRectDrawable> rounded;
    core::RefPtr<ColorDrawable> flat;
    core::RefPtr<TextCell> cells[4];
};

TEST_F(UiViewReplay, ADrawableUnderAChangingTextIsKeptAndStillShowsItsOwnChanges)
{
    // "nothing else" is the control, with the text alone changing. The radius and colour cases
    // edit a drawable without telling the cells, so what was kept of it has to be checked against
    // the drawable itself.
    const std::pair<const char*, std::function<void(CellRow&)>> cases[] = {
        {"nothing else", [](CellRow&) {}},
        {"corners squared", [](CellRow& r) { r.rounded->SetRadii(vg::CornerRadii(0.0f)); }},
        {"corners rounder", [](CellRow& r) { r.rounded->SetRadii(vg::CornerRadii(6.0f)); }},
        {"colour", [](CellRow& r) { r.flat->SetColor(core::Color{0.1f, 0.6f, 0.2f, 1.0f}); }},
        {"first cell narrower", [](CellRow& r) { r.cells[0]->SetLayout(Placed(4.0f, 4.0f, 50.0f, 24.0f)); }},
        {"first text longer, the rest moved on", [](CellRow& r) { r.cells[0]->SetText("1.1.1.1"); }},
        {"second cell hidden", [](CellRow& r) { r.cells[1]->SetVisibility(Visibility::Hidden); }},
        {"cell removed",
         [](CellRow& r) {
             // The change runs again before each of three frames on the same row, and from the
             // second time on the cell has no parent any more.
             if (r.cells[1]->Parent())
                 r.root->RemoveView(r.cells[1].Get());
         }},
    };
    for (const auto& [what, change] : cases)
    {
        SCOPED_TRACE(what);
        CellRow row(fonts);
        int frame = 0;
        // The counter runs on into the loop below: frames 0 to 4 here, 5 to 7 there. The texts
        // thus keep alternating across the change.
        for (; frame < 5; ++frame)
        {
            row.SetTexts(frame);
            const vg::VGBatch drawn = row.Frame();
            // A new tree for each frame has no history to draw from, so it gives the live picture
            // for exactly this frame's text.
            CellRow fresh(fonts);
            fresh.SetTexts(frame);
            uitest::ExpectSameBatch(drawn, fresh.Frame(), "text changing every frame");
        }
        // The change lands between two frames, after the texts were set for the next one, and
        // stays for the frames after.
        for (int after = 0; after < 3; ++after, ++frame)
        {
            row.SetTexts(frame);
            change(row);
            const vg::VGBatch drawn = row.Frame();
            CellRow fresh(fonts);
            fresh.SetTexts(frame);
            // Applied once here, but up to three times on the old row, so a case must set fixed
            // values and not add to what is there.
            change(fresh);
            uitest::ExpectSameBatch(drawn, fresh.Frame(), what);
        }
    }
}

} // namespace view_replay_test
} // namespace foundation::ui
