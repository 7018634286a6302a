// The debug overlay, drawn through group child drawing as a host with debug settings draws a root:
// which views get which marks, where the bands and rings lie, and what a clipping view cuts away.
// Checked on the reference rasteriser's pixels over a black clear.
#include "FirstFrame.h"
#include "Foundation/UiCore/UIDebugOverlay.h"
#include "Support/VgReferenceRaster.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

namespace foundation::ui {
namespace {

using uitest::New;
using uitest::Placed;

// Opaque black, so a non-zero red, green or blue value in the image was put there by a mark. The
// plain views in these trees paint nothing of their own.
const core::Color kBlack{0, 0, 0, 1};

// The root drawn as UIContext::DrawRootView does, but with the host's debug settings.
vgtest::VgReferenceRaster DrawWithOverlay(UIContext& context, RootView* root, UIDebugDrawSettings settings)
{
    // Each call runs a whole frame, so layout, padding or clip changes made since the last image
    // take effect before drawing.
    context.BeginFrame(1.0f / 60.0f);
    context.UpdateRootView(root);
    vg::VGContext vg;
    // Scale 1 matches the roots made by NewRoot with its default scale. Units and pixels then
    // coincide, and the tests can read pixels straight at layout coordinates.
    UIDrawContext draw(vg, 1.0f, nullptr, settings);
    root->OnDraw(draw);
    // The same 100 x 100 size as the root in OverlayTree.
    vgtest::VgReferenceRaster raster(100, 100);
    raster.Clear(kBlack);
    raster.Draw(vg.GetBatch());
    return raster;
}

// The largest value of one channel around a pixel: strokes land on pixel boundaries.
int Near(const vgtest::VgReferenceRaster& raster, int x, int y, int channel)
{
    // Takes the brightest of nine pixels, since a stroke centred on x = 25 is shared between
    // pixels 24 and 25. Keep x and y between 1 and 98: the neighbours must stay inside the
    // 100-pixel image, and -1 would wrap round when cast to unsigned.
    int most = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            most = std::max(most, int(raster.At(uint32_t(x + dx), uint32_t(y + dy))[channel]));
    return most;
}

bool AllBlack(const vgtest::VgReferenceRaster& raster)
{
    // Steps through RGBA pixels four bytes at a time and leaves out alpha, which the opaque clear
    // makes non-zero everywhere.
    for (size_t i = 0; i < raster.Pixels().size(); i += 4)
        if (raster.Pixels()[i] || raster.Pixels()[i + 1] || raster.Pixels()[i + 2])
            return false;
    return true;
}

// The bounds of a view in root units (no render transforms in these trees).
core::Rectangle OnRoot(const View& view)
{
    core::Rectangle r = view.Bounds();
    // Bounds are relative to the parent, so each ancestor's offset is added on the way up. For the
    // inner view that is 10 + 10 from the group + 5 from the host = 25.
    for (const View* p = view.Parent(); p; p = p->Parent())
    {
        r.x += p->Bounds().x;
        r.y += p->Bounds().y;
    }
    return r;
}

// The root lays its children out in its own way, so the placed views live in a host group set in
// by a margin: the root's own edges stay free of any mark.
struct OverlayTree
{
    // Only builds the tree; the bounds are worked out at the first UpdateRootView, so OnRoot is
    // meaningful only after an image has been drawn.
    OverlayTree()
    {
        root = uitest::NewRoot(context, 100, 100);
        host = New<ViewGroup>();
        LayoutStyle inset;
        inset.margin.Set(Thickness(5));
        root->AddView(host.Get(), inset);
        group = New<ViewGroup>();
        host->AddView(group.Get(), Placed(10, 10, 60, 60));
        inner = New<View>();
        group->AddView(inner.Get(), Placed(10, 10, 20, 20));
    }
    // Detaches the root while the context and all the views are still alive, since members are
    // destroyed only after this body.
    ~OverlayTree() { context.RemoveRootView(root.Get()); }

    // Declared first and so destroyed last, after the pointers to the views below have been
    // released.
    UIContext context{core::DefaultAllocator()};
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> host;  // (5, 5) to (95, 95)
    core::RefPtr<ViewGroup> group; // (15, 15) to (75, 75) on the root
    core::RefPtr<View> inner;      // (25, 25) to (45, 45)
};

TEST(UiDebugOverlay, BoundsOutlineEveryDrawnChildButNotTheRoot)
{
    OverlayTree tree;
    UIDebugDrawSettings bounds;
    bounds.bounds = true;
    const vgtest::VgReferenceRaster raster = DrawWithOverlay(tree.context, tree.root.Get(), bounds);
    // Stops the test if the layout is off, because every pixel position below is worked out from
    // it.
    ASSERT_EQ(OnRoot(*tree.inner).x, 25.0f) << "the tree's layout";
    EXPECT_GT(Near(raster, 5, 50, 0), 60) << "the host's left edge";
    EXPECT_GT(Near(raster, 15, 50, 0), 60) << "the group's left edge";
    EXPECT_GT(Near(raster, 25, 35, 0), 60) << "the nested child's left edge";
    // Equal green and blue beside a strong red make the mark a shade of red; a yellow one would
    // have more green than blue.
    EXPECT_EQ(Near(raster, 25, 35, 2), Near(raster, 25, 35, 1)) << "red, not another mark";
    EXPECT_EQ(raster.At(0, 50)[0], 0) << "the root has no outline";
    EXPECT_EQ(raster.At(99, 50)[0], 0);
    // This pixel lies inside both host and group but beyond the inner view, which ends at 45. A
    // fill of either ancestor would show here.
    EXPECT_EQ(raster.At(50, 50)[0], 0) << "an outline, not a fill";

    // The fourth and seventh switches cause the call and draw nothing.
    UIDebugDrawSettings silent;
    silent.fourth = true;
    silent.seventh = true;
    // The same tree is drawn into a fresh context and image, so none of the outlines above can
    // carry over.
    EXPECT_TRUE(AllBlack(DrawWithOverlay(tree.context, tree.root.Get(), silent)));
}

TEST(UiDebugOverlay, MarginBandsFollowTheLayoutMargin)
{
    OverlayTree tree;
    // Placed in the host below the group, which ends at y = 75 on the root, so the group's area
    // does not overlap the pixels read here.
    LayoutStyle layout = Placed(30, 72, 20, 10);
    layout.margin.Set(Thickness(4, 0, 4, 0));
    core::RefPtr<View> spaced = New<View>();
    tree.host->AddView(spaced.Get(), layout);
    UIDebugDrawSettings margin;
    margin.margin = true;
    const vgtest::VgReferenceRaster raster = DrawWithOverlay(tree.context, tree.root.Get(), margin);
    const core::Rectangle b = OnRoot(*spaced);
    // Pins the size but only a lower limit for the position. The pixels below are taken from the
    // actual bounds, so the test does not depend on how the margin shifts an absolutely placed
    // view.
    ASSERT_TRUE(b.width == 20.0f && b.height == 10.0f && b.x >= 30.0f && b.y >= 72.0f);
    const uint32_t midY = uint32_t(b.y + b.height / 2);
    const uint32_t midX = uint32_t(b.x + b.width / 2);
    EXPECT_GT(raster.At(uint32_t(b.x - 2), midY)[0], 0) << "left band";
    EXPECT_GT(raster.At(uint32_t(b.x + b.width + 2), midY)[0], 0) << "right band";
    // The band covers the 4 units left of the view: 2 units out is inside it, 5 units out is past
    // its end.
    EXPECT_EQ(raster.At(uint32_t(b.x - 5), midY)[0], 0) << "4 units wide";
    EXPECT_EQ(raster.At(midX, uint32_t(b.y - 2))[0], 0) << "no top band for a zero top margin";
    EXPECT_EQ(raster.At(midX, uint32_t(b.y + b.height + 2))[0], 0) << "nor a bottom one";
    EXPECT_EQ(raster.At(midX, midY)[0], 0) << "the view itself stays clear";
    // x = 12 lies between the host's edge at 5 and the group's at 15, where a band around the
    // group would show if it were drawn wide enough.
    EXPECT_EQ(raster.At(12, 50)[0], 0) << "views with no margin get no bands";
    EXPECT_GT(raster.At(2, 50)[0], 0) << "the host's own margin of 5";
}

TEST(UiDebugOverlay, PaddingBandsOnlyOnGroups)
{
    OverlayTree tree;
    // With the group at (15, 15) to (75, 75), 6 units of padding give a left band from x = 15 to
    // 21 and a bottom band from y = 69 to 75. The pixels at x = 18 and y = 72 fall in the middle
    // of these.
    tree.group->SetPadding(Thickness(6));
    core::RefPtr<View> padded = New<uitest::ContentView>(core::Float2{4, 4}, Thickness(6));
    // On the root this view spans x = 77 to 93, clear of the group. A padding band on it would
    // cover x = 77 to 83, which is why pixel 79 is read below.
    tree.host->AddView(padded.Get(), Placed(72, 10, 16, 60));
    UIDebugDrawSettings padding;
    padding.padding = true;
    const vgtest::VgReferenceRaster raster = DrawWithOverlay(tree.context, tree.root.Get(), padding);
    EXPECT_GT(raster.At(18, 50)[1], 0) << "the group's left band";
    EXPECT_GT(raster.At(50, 72)[1], 0) << "the group's bottom band";
    EXPECT_EQ(raster.At(50, 50)[1], 0) << "inside the padding stays clear";
    EXPECT_EQ(raster.At(79, 40)[1], 0) << "a plain view's style padding gets no bands";
    EXPECT_EQ(raster.At(7, 50)[1], 0) << "a group without padding gets none";
}

TEST(UiDebugOverlay, HoverFillsOnlyTheHoveredView)
{
    OverlayTree tree;
    UIDebugDrawSettings hover;
    hover.hover = true;
    // Besides checking the empty case, this first frame lays the tree out, so the mouse move below
    // has real bounds to hit.
    EXPECT_TRUE(AllBlack(DrawWithOverlay(tree.context, tree.root.Get(), hover))) << "nothing hovered, nothing filled";

    tree.inner->SetHitTestSelf(true);
    // (35, 35) is the centre of the inner view, which spans 25 to 45 on both axes.
    tree.context.GetInputManager()->ProcessMouseMove(35, 35);
    // The remaining checks mean something only with a hovered view, so the test is skipped here
    // instead of failing.
    if (!tree.inner->IsHovered())
        GTEST_SKIP() << "the input manager does not track the hovered view yet";
    const vgtest::VgReferenceRaster raster = DrawWithOverlay(tree.context, tree.root.Get(), hover);
    EXPECT_GT(raster.At(35, 35)[0], 60);
    EXPECT_GT(raster.At(35, 35)[1], 60);
    EXPECT_EQ(raster.At(35, 35)[2], 0) << "yellow";
    // (60, 60) belongs to the group and the host but not to the inner view, so it shows that the
    // ancestors under the pointer are not filled.
    EXPECT_EQ(raster.At(60, 60)[0], 0) << "only the hovered view";
}

TEST(UiDebugOverlay, FocusRingLiesOutsideAndIsCutByTheViewsOwnClip)
{
    OverlayTree tree;
    tree.inner->SetFocusable(true);
    UIDebugDrawSettings marks;
    // Both marks are on for both images and are told apart by channel: the ring is read in blue,
    // the margin bands in red. The inner view has no margin until the second image.
    marks.focus = true;
    marks.margin = true;
    tree.context.GetFocusManager()->SetFocus(tree.inner.Get(), FocusSource::Code);

    const vgtest::VgReferenceRaster open = DrawWithOverlay(tree.context, tree.root.Get(), marks);
    // Pixel 22 is lit while 20 and 26 are dark, which places the ring in the strip just left of
    // the edge at x = 25.
    EXPECT_GT(open.At(22, 35)[2], 100) << "the focused ring, 2 units out from x = 25";
    EXPECT_EQ(open.At(20, 35)[2], 0);
    EXPECT_EQ(open.At(26, 35)[2], 0) << "nothing on the bounds' inside";
    EXPECT_GT(open.At(14, 50)[2], 0) << "the group holding the focus gets the 1-unit ring";
    EXPECT_LT(open.At(14, 50)[2], open.At(22, 35)[2]) << "fainter than the focused ring";
    EXPECT_EQ(open.At(12, 50)[2], 0);

    // SetLayout is given a complete style, so the old placement is repeated and only the side
    // margins are new. Without them there would be no bands for the clip to cut.
    LayoutStyle layout = Placed(10, 10, 20, 20);
    layout.margin.Set(Thickness(4, 0, 4, 0));
    tree.inner->SetLayout(layout);
    tree.inner->SetClipsContent(true);
    const vgtest::VgReferenceRaster clipped = DrawWithOverlay(tree.context, tree.root.Get(), marks);
    // Read again after the second layout, since the new margin may have moved the view.
    const core::Rectangle b = OnRoot(*tree.inner);
    const uint32_t midY = uint32_t(b.y + 10);
    // All three columns lie within the 4-unit side margins, and the first is where the ring showed
    // in the open image, 25 - 3 = 22. Without the clip there would be marks here to find.
    for (const uint32_t x : {uint32_t(b.x - 3), uint32_t(b.x - 2), uint32_t(b.x + b.width + 2)})
    {
        EXPECT_EQ(clipped.At(x, midY)[2], 0) << "the ring is cut by the view's clip, x = " << x;
        EXPECT_EQ(clipped.At(x, midY)[0], 0) << "and so are the margin bands, x = " << x;
    }
    EXPECT_GT(clipped.At(14, 50)[2], 0) << "the group's ring lies outside its child's clip";
}

} // namespace
} // namespace foundation::ui
