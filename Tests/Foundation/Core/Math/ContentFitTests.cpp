/*
 * Checks how content of a given size is placed in a window under each fit mode, and the rectangle
 * operations. A fit yields a destination rectangle in the window and a source rectangle in the
 * content, and its scale is source size over destination size. ToContent and FromContent use these
 * to map points in both directions.
 */
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation::core;
using test::Near;

namespace {

::testing::AssertionResult RectNear(const Rectangle& a, const Rectangle& e)
{
    return test::ComponentsNear({a.x, a.y, a.width, a.height}, {e.x, e.y, e.width, e.height}, 1e-4f);
}

} // namespace

// Letterbox enlarges by the smaller ratio, 1000 / 640 = 1.5625: the height becomes 562.5 and (1000
// - 562.5) / 2 = 218.75 is left on each side. Crop uses the larger, 1000 / 360, so 360 of the 640
// columns show, starting at (640 - 360) / 2 = 140. Mode values outside the enumeration behave like
// Stretch.
TEST(MathContentFit, SquareWindowTable)
{
    const Rectangle window{0, 0, 1000, 1000};
    const Float2 content{640, 360};
    struct Case
    {
        FitMode mode;
        Rectangle dst, src;
        Float2 scale;
    } cases[] = {
        {FitMode::Stretch, {0, 0, 1000, 1000}, {0, 0, 640, 360}, {0.64f, 0.36f}},
        {FitMode::Letterbox, {0, 218.75f, 1000, 562.5f}, {0, 0, 640, 360}, {0.64f, 0.64f}},
        {FitMode::Crop, {0, 0, 1000, 1000}, {140, 0, 360, 360}, {0.36f, 0.36f}},
        {FitMode::IntegerScale, {180, 320, 640, 360}, {0, 0, 640, 360}, {1, 1}}, // 1.5625 truncates to 1
        {static_cast<FitMode>(4), {0, 0, 1000, 1000}, {0, 0, 640, 360}, {0.64f, 0.36f}},
        {static_cast<FitMode>(-1), {0, 0, 1000, 1000}, {0, 0, 640, 360}, {0.64f, 0.36f}},
    };
    for (const Case& c : cases)
    {
        const ContentFit fit{window, content, c.mode};
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_TRUE(RectNear(fit.Compute().dst, c.dst));
        EXPECT_TRUE(RectNear(fit.Compute().src, c.src));
        // DstRect and SrcRect must agree with the pair from Compute.
        EXPECT_TRUE(RectNear(fit.DstRect(), c.dst));
        EXPECT_TRUE(RectNear(fit.SrcRect(), c.src));
        EXPECT_TRUE(Near(fit.Scale(), c.scale));
    }
}

TEST(MathContentFit, MapsPointsBetweenSpaces)
{
    const Rectangle window{0, 0, 1000, 1000};
    const Float2 content{640, 360};
    // A value no mapping here produces, so an untouched output can be recognised after a failed
    // call.
    Float2 out{-7, -7};

    EXPECT_TRUE((ContentFit{window, content, FitMode::Stretch}.ToContent({0, 0}, out)));
    EXPECT_EQ(out, Float2(0, 0));
    EXPECT_TRUE((ContentFit{window, content, FitMode::Stretch}.ToContent({1000, 500}, out))); // border
    EXPECT_TRUE(Near(out, {640, 180}));

    const ContentFit letterbox{window, content, FitMode::Letterbox};
    EXPECT_TRUE(letterbox.ToContent({500, 500}, out));
    // The point is 500 - 218.75 = 281.25 below the image's top, and 281.25 * 0.64 = 180.
    EXPECT_TRUE(Near(out, {320, 180}));
    out = {-7, -7};
    EXPECT_FALSE(letterbox.ToContent({0, 0}, out)); // top bar
    EXPECT_EQ(out, Float2(-7, -7));

    const ContentFit crop{window, content, FitMode::Crop};
    EXPECT_TRUE(crop.ToContent({0, 0}, out));
    EXPECT_TRUE(Near(out, {140, 0}, 1e-4f));
    EXPECT_TRUE(Near(crop.FromContent({320, 180}), {500, 500}, 1e-3f));
    // FromContent doesn't clamp: (0 - 140) / 0.36 is about -388.89, left of the window.
    EXPECT_TRUE(Near(crop.FromContent({0, 0}), {-388.8889f, 0}, 1e-2f)); // outside what is shown

    // Round trip through the integer-scaled image.
    const ContentFit integer{{10, 20, 1920, 1080}, content, FitMode::IntegerScale};
    // At scale 3 the point goes to (10 + 300, 20 + 150) = (310, 170) and back.
    EXPECT_TRUE(integer.ToContent(integer.FromContent({100, 50}), out));
    EXPECT_TRUE(Near(out, {100, 50}, 1e-4f));
}

TEST(MathContentFit, WholeMultipleWindow)
{
    const Float2 content{640, 360};
    // 1920 / 640 and 1080 / 360 are both 3, so the two modes must agree.
    for (FitMode mode : {FitMode::Letterbox, FitMode::IntegerScale})
    {
        const ContentFit fit{{10, 20, 1920, 1080}, content, mode};
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_TRUE(RectNear(fit.DstRect(), {10, 20, 1920, 1080}));
        EXPECT_TRUE(Near(fit.Scale(), {1.0f / 3, 1.0f / 3}));
        EXPECT_TRUE(Near(fit.FromContent({320, 180}), {970, 560}));
    }
    // A destination smaller than the content keeps scale 1 and overhangs it.
    const ContentFit small{{0, 0, 320, 180}, content, FitMode::IntegerScale};
    // The ratio 0.5 truncates to 0 and is raised to 1, which leaves (320 - 640) / 2 = -160 as the
    // left edge.
    EXPECT_TRUE(RectNear(small.DstRect(), {-160, -90, 640, 360}));
}

TEST(MathContentFit, UnusableFitFallsBackToUnfitted)
{
    // A content width of 0 gives no usable ratio, so the whole window and whole content are used.
    // The x scale is then 0, and FromContent returns 0 on that axis instead of dividing by it.
    const ContentFit fit{{0, 0, 100, 100}, {0, 50}, FitMode::Letterbox};
    EXPECT_TRUE(RectNear(fit.DstRect(), {0, 0, 100, 100}));
    EXPECT_TRUE(RectNear(fit.SrcRect(), {0, 0, 0, 50}));
    EXPECT_TRUE(Near(fit.Scale(), {0, 0.5f}));
    EXPECT_TRUE(Near(fit.FromContent({320, 180}), {0, 360}));

    const ContentFit noWindow{{5, 5, 0, 0}, {640, 360}, FitMode::Crop};
    EXPECT_EQ(noWindow.Scale(), Float2(0, 0)); // divisors of 0 give 0
    Float2 out{1, 1};
    // Fails even for the window's own origin, and leaves the output alone.
    EXPECT_FALSE(noWindow.ToContent({5, 5}, out));
    EXPECT_EQ(out, Float2(1, 1));
}

TEST(MathRectangle, ContainsIntersects)
{
    const Rectangle r{10, 20, 30, 40};
    EXPECT_EQ(r.Min(), Float2(10, 20));
    EXPECT_EQ(r.Max(), Float2(40, 60));
    EXPECT_EQ(r.Center(), Float2(25, 40));
    for (Float2 p : {Float2(10, 30), Float2(40, 30), Float2(20, 20), Float2(20, 60)}) // each border
        EXPECT_TRUE(r.Contains(p));
    EXPECT_FALSE(r.Contains({40.001f, 30}));
    EXPECT_FALSE((Rectangle{0, 0, -5, 5}.Contains({-1, 1}))); // negative extent holds nothing

    EXPECT_TRUE(r.Intersects({40, 20, 5, 5})); // shares an edge
    EXPECT_FALSE(r.Intersects({40.5f, 20, 5, 5}));
    // Each axis is clamped separately: the width min(10, 25) - 20 is negative and becomes 0, while
    // the height stays 5.
    EXPECT_EQ(Rectangle::Intersect({0, 0, 10, 10}, {20, 0, 5, 5}), Rectangle(20, 0, 0, 5));
    EXPECT_EQ(Rectangle::Intersect({0, 0, 10, 10}, {5, -5, 10, 10}), Rectangle(5, 0, 5, 5));
    EXPECT_EQ(Rectangle(), Rectangle(0, 0, 0, 0));
}
