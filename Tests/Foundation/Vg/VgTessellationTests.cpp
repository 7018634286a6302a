#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/Tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

using Polygon = std::vector<core::Float2>;

core::Array<uint32_t> Tri(const Polygon& p)
{
    core::Array<uint32_t> indices;
    Triangulator::Triangulate({p.data(), p.size()}, FillRule::NonZero, indices, 0);
    return indices;
}

float TriangleArea(const Polygon& p, const core::Array<uint32_t>& idx, uint64_t t)
{
    const core::Float2 a = p[idx[t * 3]], b = p[idx[t * 3 + 1]], c = p[idx[t * 3 + 2]];
    return 0.5f * Triangulator::Cross(b - a, c - a);
}

TEST(VgTriangulator, PolygonTable)
{
    EXPECT_TRUE(Tri({}).IsEmpty());
    EXPECT_TRUE(Tri({{0, 0}, {1, 1}}).IsEmpty());

    const Polygon ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Polygon cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    for (const Polygon* quad : {&ccw, &cw})
    {
        const core::Array<uint32_t> idx = Tri(*quad);
        ASSERT_EQ(idx.Size(), 6u);
        for (uint64_t t = 0; t < 2; ++t)
            EXPECT_GT(TriangleArea(*quad, idx, t), 0.0f);
    }

    // An L-shaped hexagon needs ear clipping: four triangles covering its area.
    const Polygon l{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
    const core::Array<uint32_t> lIdx = Tri(l);
    ASSERT_EQ(lIdx.Size(), 12u);
    float area = 0;
    for (uint64_t t = 0; t < 4; ++t)
    {
        EXPECT_GT(TriangleArea(l, lIdx, t), 0.0f);
        area += TriangleArea(l, lIdx, t);
    }
    EXPECT_FLOAT_EQ(area, 300.0f);

    // A bow-tie with mixed turns finds no ear and falls back to a fan over what remains.
    const Polygon bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    // (Its area is 0, so the working list runs backwards: one ear, then three failures in a row.)
    const core::Array<uint32_t> bIdx = Tri(bowTie);
    EXPECT_EQ(std::vector<uint32_t>(bIdx.begin(), bIdx.end()), (std::vector<uint32_t>{3, 2, 1, 3, 1, 0}));

    const core::Array<uint32_t> base = [] {
        core::Array<uint32_t> indices;
        const Polygon tri{{0, 0}, {1, 0}, {0, 1}};
        Triangulator::Triangulate({tri.data(), tri.size()}, FillRule::EvenOdd, indices, 7);
        return indices;
    }();
    EXPECT_EQ(base[0], 7u);
    EXPECT_EQ(base[2], 9u);

    EXPECT_FALSE(Triangulator::IsConvexPolygon({l.data(), l.size()}));
    EXPECT_TRUE(Triangulator::IsConvexPolygon({ccw.data(), ccw.size()}));
    EXPECT_TRUE(Triangulator::PointInTriangle({5, 0}, {0, 0}, {10, 0}, {0, 10})); // on an edge
    EXPECT_FLOAT_EQ(Triangulator::PolygonArea({cw.data(), cw.size()}), -100.0f);
    EXPECT_EQ(Triangulator::MaxX({}), -3.4028235e38f);
}

// A comb of `teeth` teeth one unit wide and `height` high on a bar one unit high: 4 * teeth
// vertices, counter-clockwise.
Polygon Comb(uint32_t teeth, float height)
{
    Polygon p{{0, 0}, {float(2 * teeth - 1), 0}};
    for (uint32_t k = teeth; k-- > 0;)
    {
        p.push_back({float(2 * k + 1), height});
        p.push_back({float(2 * k), height});
        if (k > 0)
        {
            p.push_back({float(2 * k), 1});
            p.push_back({float(2 * k - 1), 1});
        }
    }
    return p;
}

// A zigzag out and a zigzag back that crosses it at every step: 2 * steps vertices.
Polygon Zigzag(uint32_t steps)
{
    Polygon p;
    for (uint32_t i = 0; i < steps; ++i)
        p.push_back({float(i), i % 2 ? 10.0f : 0.0f});
    for (uint32_t i = steps; i-- > 0;)
        p.push_back({float(i) + 0.5f, i % 2 ? 5.0f : 15.0f});
    return p;
}

// A circle of `n` points with one point pulled in to the centre.
Polygon NotchedCircle(uint32_t n)
{
    Polygon p;
    for (uint32_t i = 0; i < n; ++i)
    {
        const double a = 2.0 * 3.14159265358979 * i / n;
        p.push_back({float(15000 * std::cos(a)), float(15000 * std::sin(a))});
    }
    p[0] = {0, 0};
    return p;
}

// Ear clipping visits only the vertices near each candidate ear, so a large non-convex contour
// costs a small multiple of its vertex count in steps, where a search over the whole contour
// for every ear took the square of it (64,000 vertices: about 4 * 10^9 steps). The circle's
// points are close enough that rounding makes about every other one look reflex.
TEST(VgTriangulator, LargeNonConvexContoursTakeNearLinearWork)
{
    struct Case
    {
        const char* name;
        Polygon polygon;
        bool simple;
    };
    const Case cases[] = {
        {"comb 4000", Comb(1000, 40), true},       {"comb 16000", Comb(4000, 40), true},
        {"comb 64000", Comb(16000, 400), true},    {"zigzag 4000", Zigzag(2000), false},
        {"zigzag 16000", Zigzag(8000), false},     {"zigzag 64000", Zigzag(32000), false},
        {"zigzag 256000", Zigzag(128000), false},  {"notched circle 16000", NotchedCircle(16000), true},
        {"notched circle 64000", NotchedCircle(64000), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint64_t n = c.polygon.size();
        Triangulator::WorkCounter() = 0;
        const core::Array<uint32_t> idx = Tri(c.polygon);
        const uint64_t work = Triangulator::WorkCounter();
        EXPECT_LE(work, 128 * n);
        EXPECT_LE(idx.Size(), 3 * (n - 2));
        for (uint32_t i : idx)
            ASSERT_LT(i, n);
        if (!c.simple)
            continue;
        // A simple contour is covered exactly, by triangles that all keep its winding (points on a
        // straight run may be left out).
        double area = 0;
        for (uint64_t t = 0; t < idx.Size() / 3; ++t)
        {
            const float a = TriangleArea(c.polygon, idx, t);
            ASSERT_GE(a, 0.0f);
            area += a;
        }
        EXPECT_NEAR(area, Triangulator::PolygonArea({c.polygon.data(), n}), 1e-3 * area);
    }
}

TEST(VgTriangulator, SquareHoleIsBridged)
{
    const Polygon outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Polygon hole{{3, 3}, {3, 7}, {7, 7}, {7, 3}}; // wound the other way
    const core::Span<const core::Float2> holes[] = {{hole.data(), hole.size()}};
    core::Array<uint32_t> indices;
    core::Array<core::Float2> points;
    points.PushBack({99, 99}); // already there: indices start after it
    Triangulator::TriangulateWithHoles({outer.data(), outer.size()}, {holes, 1}, FillRule::NonZero, indices, points);
    EXPECT_EQ(points.Size(), 1u + 4 + 4 + 2);
    ASSERT_FALSE(indices.IsEmpty());
    float area = 0;
    for (uint64_t t = 0; t < indices.Size() / 3; ++t)
    {
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_GE(indices[t * 3 + k], 1u);
            EXPECT_LT(indices[t * 3 + k], 11u);
        }
        const core::Float2 a = points[indices[t * 3]], b = points[indices[t * 3 + 1]], c = points[indices[t * 3 + 2]];
        area += 0.5f * Triangulator::Cross(b - a, c - a);
    }
    EXPECT_NEAR(area, 100.0f - 16.0f, 1e-3f);

    core::Array<uint32_t> none;
    Triangulator::TriangulateWithHoles({outer.data(), 2}, {holes, 1}, FillRule::NonZero, none, points);
    EXPECT_TRUE(none.IsEmpty());
}

Path SquarePath(float size, bool repeatStart = false)
{
    PathBuilder b;
    b.MoveTo(0, 0);
    b.LineTo(size, 0);
    b.LineTo(size, size);
    b.LineTo(0, size);
    if (repeatStart)
        b.LineTo(0.00001f, 0);
    b.Close();
    return b.ToPath();
}

TEST(VgFillTessellator, AntiAliasedUnitSquare)
{
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    FillTessellator::Tessellate(SquarePath(1), FillRule::NonZero, core::Color::Red, true, vertices, indices, 0.05f, 0.75f);
    ASSERT_EQ(vertices.Size(), 8u);
    EXPECT_EQ(indices.Size(), (2u + 8u) * 3);
    const float h = 0.375f;
    const float inner[4][2] = {{h, h}, {1 - h, h}, {1 - h, 1 - h}, {h, 1 - h}};
    const float outer[4][2] = {{-h, -h}, {1 + h, -h}, {1 + h, 1 + h}, {-h, 1 + h}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(vertices[uint64_t(i)].position.x, inner[i][0], 1e-5f);
        EXPECT_NEAR(vertices[uint64_t(i)].position.y, inner[i][1], 1e-5f);
        EXPECT_EQ(vertices[uint64_t(i)].coverage, 1.0f);
        EXPECT_EQ(vertices[uint64_t(i)].color.a, 1.0f);
        EXPECT_NEAR(vertices[uint64_t(i) + 4].position.x, outer[i][0], 1e-5f);
        EXPECT_NEAR(vertices[uint64_t(i) + 4].position.y, outer[i][1], 1e-5f);
        EXPECT_EQ(vertices[uint64_t(i) + 4].coverage, 0.0f);
        EXPECT_EQ(vertices[uint64_t(i) + 4].color.a, 1.0f); // the fringe fades by coverage alone
    }
    // At the corners the rings sit 0.375 x sqrt 2 from the corner, along the diagonal.
    EXPECT_NEAR(std::sqrt(2 * h * h), 0.375f * std::sqrt(2.0f), 1e-6f);

    // A repeated closing point is left out; a three-point sub-path with one is skipped.
    vertices.Clear();
    indices.Clear();
    FillTessellator::Tessellate(SquarePath(10, true), FillRule::NonZero, core::Color::Red, false, vertices, indices, 0.05f,
                                0.75f);
    EXPECT_EQ(vertices.Size(), 4u);
    PathBuilder tri;
    tri.MoveTo(0, 0);
    tri.LineTo(10, 0);
    tri.LineTo(0.00001f, 0.00001f);
    vertices.Clear();
    FillTessellator::Tessellate(tri.ToPath(), FillRule::NonZero, core::Color::Red, false, vertices, indices, 0.05f,
                                0.75f);
    EXPECT_TRUE(vertices.IsEmpty());
}

TEST(VgFillTessellator, GradientModes)
{
    EXPECT_EQ(FillTessellator::LutU(-1), 1.0f / 512);
    EXPECT_EQ(FillTessellator::LutU(0), 1.0f / 512);
    EXPECT_EQ(FillTessellator::LutU(1), 255.5f / 256);
    EXPECT_EQ(FillTessellator::LutU(4), 255.5f / 256);

    // A fill that needs no interpolation gives exactly the solid output.
    core::Array<VGVertex> solidV, fillV;
    core::Array<uint32_t> solidI, fillI;
    FillTessellator::Tessellate(SquarePath(4), FillRule::NonZero, core::Color::Blue, true, solidV, solidI, 0.05f, 0.75f);
    FillTessellator::TessellateWithFill(SquarePath(4), FillRule::NonZero, VGSolidFill::Blue(), true, fillV, fillI, 0.05f,
                                        0.75f, VGGradientTess::LinearLut);
    ASSERT_EQ(solidV.Size(), fillV.Size());
    for (uint64_t i = 0; i < solidV.Size(); ++i)
    {
        EXPECT_EQ(solidV[i].position.x, fillV[i].position.x);
        EXPECT_EQ(solidV[i].color.b, fillV[i].color.b);
        EXPECT_EQ(solidV[i].coverage, fillV[i].coverage);
    }
    EXPECT_EQ(solidI.Size(), fillI.Size());

    VGLinearGradientFill linear({0, 0}, {4, 0});
    linear.AddStop(0, core::Color::Red);
    linear.AddStop(1, core::Color::Blue);
    const core::Rectangle bounds{0, 0, 4, 4};
    EXPECT_EQ(FillTessellator::GradientTexCoord(VGGradientTess::LinearLut, linear, {4, 0}, bounds).x, 255.5f / 256);
    linear.m_spread = 1;
    EXPECT_EQ(FillTessellator::GradientTexCoord(VGGradientTess::LinearLut, linear, {6, 0}, bounds).x, 1.5f);
    EXPECT_EQ(FillTessellator::GradientTexCoord(VGGradientTess::PerVertexColor, linear, {6, 0}, bounds).x, 0.5f);
    EXPECT_EQ(FillTessellator::GradientTexCoord(static_cast<VGGradientTess>(9), linear, {6, 0}, bounds).y, 0.5f);
    linear.m_spread = 0;

    core::Array<VGVertex> v;
    core::Array<uint32_t> idx;
    FillTessellator::TessellateWithFill(SquarePath(4), FillRule::NonZero, linear, false, v, idx, 0.05f, 0.75f,
                                        VGGradientTess::PerVertexColor);
    ASSERT_EQ(v.Size(), 4u);
    EXPECT_EQ(v[1].color.b, 1.0f); // the vertex at x = 4
    EXPECT_EQ(v[0].color.r, 1.0f);
    v.Clear();
    FillTessellator::TessellateWithFill(SquarePath(4), FillRule::NonZero, linear, true, v, idx, 0.05f, 0.75f,
                                        VGGradientTess::LinearLut);
    ASSERT_EQ(v.Size(), 8u);
    EXPECT_EQ(v[5].color.a, 1.0f); // outer ring stays white: the fade is the coverage alone
    EXPECT_EQ(v[5].coverage, 0.0f);
    EXPECT_EQ(v[5].uv.x, v[1].uv.x); // both rings share the point's uv

    VGRadialGradientFill radial({0, 0}, 2);
    radial.AddStop(0, core::Color::Red);
    radial.AddStop(1, core::Color::Blue);
    EXPECT_EQ(FillTessellator::GradientTexCoord(VGGradientTess::Radial, radial, {4, 2}, bounds).x, 2.0f);
}

TEST(VgClipPathManager, References)
{
    ClipPathManager clips;
    clips.PopClip();
    EXPECT_EQ(clips.CurrentStencilRef(), 0u);
    EXPECT_EQ(clips.Depth(), 0u);
    VGBatch batch;
    clips.PushClipPath(SquarePath(10), FillRule::NonZero, batch, 0.05f);
    clips.PushClipPath(Path(), FillRule::NonZero, batch, 0.05f); // nothing to tessellate: no command
    EXPECT_EQ(clips.CurrentStencilRef(), 2u);
    EXPECT_EQ(clips.Depth(), 2u);
    ASSERT_EQ(batch.CommandCount(), 1u);
    const VGCommand c = batch.GetCommand(0);
    EXPECT_EQ(c.indexCount, 6u);
    EXPECT_EQ(c.textureIndex, -1);
    EXPECT_EQ(c.clipMode, VGClipMode::Stencil);
    EXPECT_EQ(c.stencilRef, 1u);
    clips.PopClip();
    EXPECT_EQ(clips.CurrentStencilRef(), 1u);
    EXPECT_EQ(clips.Depth(), 1u);
    clips.Clear();
    EXPECT_EQ(clips.CurrentStencilRef(), 0u);
    EXPECT_EQ(clips.Depth(), 0u);
}

} // namespace
