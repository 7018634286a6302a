#include "Foundation/Vg/Tessellation.h"

#include "Foundation/Vg/Curves.h"
#include "Foundation/Vg/Scratch.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

namespace {

float LengthOf(core::Float2 v) noexcept { return std::sqrt(v.x * v.x + v.y * v.y); }

void Emit(core::Array<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c)
{
    indices.PushBack(a);
    indices.PushBack(b);
    indices.PushBack(c);
}

// The points of a flattened sub-path a fill triangulates: none under 3 points, and a last point
// that repeats the first is left out.
bool FillablePoints(const FlattenedSubPath& sub, core::Span<const core::Float2>& out) noexcept
{
    uint64_t n = sub.points.Size();
    if (n < 3)
        return false;
    if (LengthOf(sub.points[n - 1] - sub.points[0]) < 1e-4f)
        --n;
    if (n < 3)
        return false;
    out = core::Span<const core::Float2>(sub.points.Data(), n);
    return true;
}


// Each flattened sub-path a fill triangulates, as its own polygon.
template <typename Fn>
void ForEachFillable(const core::Array<FlattenedSubPath>& subPaths, Fn&& fn)
{
    for (const FlattenedSubPath& sub : subPaths)
    {
        core::Span<const core::Float2> points;
        if (FillablePoints(sub, points))
            fn(points);
    }
}

template <typename Fn>
void ForEachFillable(const Path& path, float tolerance, Fn&& fn)
{
    core::Array<FlattenedSubPath> subPaths;
    PathFlattener::Flatten(path, tolerance, subPaths);
    ForEachFillable(subPaths, fn);
}

} // namespace

// --- triangulation -------------------------------------------------------------------------------

float Triangulator::PolygonArea(core::Span<const core::Float2> p) noexcept
{
    const uint64_t n = p.Size();
    float area = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const core::Float2 a = p[i];
        const core::Float2 b = p[(i + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    return area * 0.5f;
}

bool Triangulator::IsConvex(core::Float2 a, core::Float2 b, core::Float2 c) noexcept { return Cross(b - a, c - a) > 0.0f; }

float Triangulator::Sign(core::Float2 p1, core::Float2 p2, core::Float2 p3) noexcept
{
    return (p1.x - p3.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p3.y);
}

bool Triangulator::PointInTriangle(core::Float2 p, core::Float2 a, core::Float2 b, core::Float2 c) noexcept
{
    const float d1 = Sign(p, a, b);
    const float d2 = Sign(p, b, c);
    const float d3 = Sign(p, c, a);
    const bool negative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
    const bool positive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
    return !(negative && positive);
}

bool Triangulator::IsConvexPolygon(core::Span<const core::Float2> p) noexcept
{
    const uint64_t n = p.Size();
    if (n < 3)
        return false;
    bool positive = false;
    bool negative = false;
    for (uint64_t i = 0; i < n; ++i)
    {
        const float t = Cross(p[(i + 1) % n] - p[i], p[(i + 2) % n] - p[(i + 1) % n]);
        positive = positive || t > 1e-4f;
        negative = negative || t < -1e-4f;
    }
    return !(positive && negative);
}

bool Triangulator::IsEarTip(uint32_t prev, uint32_t cur, uint32_t next, core::Span<const core::Float2> polygon,
                            const core::Array<uint32_t>& remaining, uint64_t position) noexcept
{
    const core::Float2 a = polygon[prev];
    const core::Float2 b = polygon[cur];
    const core::Float2 c = polygon[next];
    if (Cross(b - a, c - a) <= 0.0f)
        return false;
    const uint64_t m = remaining.Size();
    const uint64_t prevPos = (position + m - 1) % m;
    const uint64_t nextPos = (position + 1) % m;
    auto same = [](core::Float2 x, core::Float2 y) { return x.x == y.x && x.y == y.y; };
    for (uint64_t k = 0; k < m; ++k)
    {
        if (k == prevPos || k == position || k == nextPos)
            continue;
        const core::Float2 p = polygon[remaining[k]];
        if (same(p, a) || same(p, b) || same(p, c))
            continue;
        if (PointInTriangle(p, a, b, c))
            return false;
    }
    return true;
}

void Triangulator::Triangulate(core::Span<const core::Float2> p, FillRule, core::Array<uint32_t>& indices,
                               uint32_t base)
{
    const auto n = static_cast<uint32_t>(p.Size());
    if (n < 3)
        return;
    const bool positiveArea = PolygonArea(p) > 0.0f;
    if (IsConvexPolygon(p))
    {
        for (uint32_t j = 2; j < n; ++j)
        {
            if (positiveArea)
                Emit(indices, base, base + j - 1, base + j);
            else
                Emit(indices, base, base + j, base + j - 1);
        }
        return;
    }

    core::Array<uint32_t> v;
    v.Reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        v.PushBack(positiveArea ? i : n - 1 - i);
    uint64_t e = 0;
    uint64_t failures = 0;
    for (;;)
    {
        const uint64_t m = v.Size();
        if (failures >= m)
        {
            for (uint64_t k = 1; k + 1 < m; ++k)
                Emit(indices, base + v[0], base + v[k], base + v[k + 1]);
            return;
        }
        const uint64_t position = e % m;
        const uint32_t prev = v[(e + m - 1) % m];
        const uint32_t cur = v[position];
        const uint32_t next = v[(e + 1) % m];
        if (!IsEarTip(prev, cur, next, p, v, position))
        {
            e = (e + 1) % m;
            ++failures;
            continue;
        }
        Emit(indices, base + prev, base + cur, base + next);
        v.RemoveAt(position);
        if (v.Size() <= 2)
            return;
        failures = 0;
        e = position;
        if (e >= v.Size())
            e = 0;
    }
}

float Triangulator::MaxX(core::Span<const core::Float2> points) noexcept
{
    float x = -3.4028235e38f;
    for (const core::Float2& p : points)
        x = std::max(x, p.x);
    return x;
}

void Triangulator::MergeHole(core::Array<core::Float2>& contour, core::Span<const core::Float2> hole)
{
    const uint64_t h = hole.Size();
    if (h == 0 || contour.IsEmpty())
        return;
    uint64_t e = 0;
    for (uint64_t i = 1; i < h; ++i)
        if (hole[i].x > hole[e].x)
            e = i;
    uint64_t c = 0;
    float best = 3.4028235e38f;
    for (uint64_t i = 0; i < contour.Size(); ++i)
    {
        const core::Float2 d = contour[i] - hole[e];
        const float distanceSq = d.x * d.x + d.y * d.y;
        if (distanceSq < best)
        {
            best = distanceSq;
            c = i;
        }
    }
    core::Array<core::Float2> merged;
    merged.Reserve(contour.Size() + h + 2);
    for (uint64_t i = 0; i <= c; ++i)
        merged.PushBack(contour[i]);
    for (uint64_t k = 0; k < h; ++k)
        merged.PushBack(hole[(e + k) % h]);
    merged.PushBack(hole[e]);
    merged.PushBack(contour[c]);
    for (uint64_t i = c + 1; i < contour.Size(); ++i)
        merged.PushBack(contour[i]);
    contour = std::move(merged);
}

void Triangulator::TriangulateWithHoles(core::Span<const core::Float2> outer,
                                        core::Span<const core::Span<const core::Float2>> holes, FillRule rule,
                                        core::Array<uint32_t>& indices, core::Array<core::Float2>& outPoints)
{
    if (outer.Size() <= 2)
        return;
    core::Array<core::Float2> contour;
    for (const core::Float2& p : outer)
        contour.PushBack(p);
    if (holes.Size() > 0)
    {
        // By their largest x, descending; equal keys keep their order.
        core::Array<uint64_t> order;
        for (uint64_t i = 0; i < holes.Size(); ++i)
        {
            order.PushBack(i);
            for (uint64_t k = order.Size() - 1; k > 0 && MaxX(holes[order[k - 1]]) < MaxX(holes[order[k]]); --k)
                std::swap(order[k - 1], order[k]);
        }
        for (uint64_t i : order)
            MergeHole(contour, holes[i]);
    }
    const auto base = static_cast<uint32_t>(outPoints.Size());
    for (const core::Float2& p : contour)
        outPoints.PushBack(p);
    Triangulate({contour.Data(), contour.Size()}, rule, indices, base);
}

// --- fills ---------------------------------------------------------------------------------------

float FillTessellator::LutU(float t) noexcept
{
    if (t < 0.0f)
        return 1.0f / 512.0f;
    return (std::min(t, 1.0f) * 255.0f + 0.5f) / 256.0f;
}

core::Float2 FillTessellator::GradientTexCoord(VGGradientTess mode, const IVGFill& fill, core::Float2 position,
                                               const core::Rectangle& bounds)
{
    switch (mode)
    {
    case VGGradientTess::LinearLut: {
        const float t = fill.GetParameterAt(position, bounds).x;
        return {fill.Spread() != 0 ? t : LutU(t), 0.5f};
    }
    case VGGradientTess::Radial:
    case VGGradientTess::Conic:
        return fill.GradientCoord(position, bounds);
    default:
        return {0.5f, 0.5f};
    }
}

void FillTessellator::ComputeFringeNormals(core::Span<const core::Float2> p, core::Array<core::Float2>& normals)
{
    const uint64_t n = p.Size();
    normals.Resize(n);
    const float s = Triangulator::PolygonArea(p) > 0.0f ? 1.0f : -1.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        core::Float2 d0 = p[i] - p[(i + n - 1) % n];
        core::Float2 d1 = p[(i + 1) % n] - p[i];
        const float l0 = LengthOf(d0);
        const float l1 = LengthOf(d1);
        if (l0 > 1e-4f)
            d0 = d0 * (1.0f / l0);
        if (l1 > 1e-4f)
            d1 = d1 * (1.0f / l1);
        const core::Float2 nA{s * d0.y, -s * d0.x};
        const core::Float2 nB{s * d1.y, -s * d1.x};
        core::Float2 m{(nA.x + nB.x) * 0.5f, (nA.y + nB.y) * 0.5f};
        const float length = LengthOf(m);
        if (length > 1e-4f)
        {
            m = m * (1.0f / length);
            const float c = m.x * nA.x + m.y * nA.y;
            if (c > 0.1f)
                m = m * std::min(3.0f, 1.0f / c);
        }
        else
            m = nA;
        normals[i] = m;
    }
}

void FillTessellator::EmitFringeRing(core::Span<const core::Float2> p, FillRule rule,
                                     const core::Array<core::Float2>& normals,
                                     const core::Array<core::Color>& innerColors,
                                     const core::Array<core::Color>& outerColors, float fringeWidth,
                                     core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices,
                                     const core::Array<core::Float2>* uvs, core::Array<core::Float2>* insetStorage)
{
    const uint64_t n = p.Size();
    const float h = fringeWidth * 0.5f;
    const auto base0 = static_cast<uint32_t>(vertices.Size());
    core::Array<core::Float2> own;
    core::Array<core::Float2>& inset = insetStorage ? *insetStorage : own;
    inset.Clear();
    inset.Reserve(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        const core::Float2 q = p[i] - normals[i] * h;
        inset.PushBack(q);
        vertices.PushBack(VGVertex{q, uvs ? (*uvs)[i] : core::Float2{0.5f, 0.5f}, innerColors[i], 1.0f});
    }
    Triangulator::Triangulate({inset.Data(), inset.Size()}, rule, indices, base0);
    const auto base1 = static_cast<uint32_t>(vertices.Size());
    for (uint64_t i = 0; i < n; ++i)
        vertices.PushBack(VGVertex{p[i] + normals[i] * h, uvs ? (*uvs)[i] : core::Float2{0.5f, 0.5f}, outerColors[i], 0.0f});
    for (uint32_t i = 0; i < uint32_t(n); ++i)
    {
        const uint32_t j = (i + 1) % uint32_t(n);
        Emit(indices, base0 + i, base0 + j, base1 + j);
        Emit(indices, base0 + i, base1 + j, base1 + i);
    }
}

void FillTessellator::TessellateWithAA(core::Span<const core::Float2> polygon, FillRule rule, core::Color color,
                                       core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices,
                                       float fringeWidth, VgScratch* scratch)
{
    VgScratch own;
    VgScratch& s = scratch ? *scratch : own;
    ComputeFringeNormals(polygon, s.fringeNormals);
    s.innerColors.Clear();
    s.outerColors.Clear();
    s.innerColors.Resize(polygon.Size(), color);
    s.outerColors.Resize(polygon.Size(), color); // the fringe fades by coverage alone
    EmitFringeRing(polygon, rule, s.fringeNormals, s.innerColors, s.outerColors, fringeWidth, vertices, indices,
                   nullptr, &s.inset);
}

void FillTessellator::TessellateWithAAFill(core::Span<const core::Float2> polygon, FillRule rule, const IVGFill& fill,
                                           const core::Rectangle& bounds, core::Array<VGVertex>& vertices,
                                           core::Array<uint32_t>& indices, float fringeWidth, VGGradientTess mode)
{
    core::Array<core::Float2> normals;
    ComputeFringeNormals(polygon, normals);
    core::Array<core::Color> inner;
    core::Array<core::Color> outer;
    if (mode == VGGradientTess::PerVertexColor)
    {
        for (const core::Float2& q : polygon)
        {
            const core::Color c = fill.GetColorAt(q, bounds);
            inner.PushBack(c);
            outer.PushBack(c);
        }
        EmitFringeRing(polygon, rule, normals, inner, outer, fringeWidth, vertices, indices, nullptr);
        return;
    }
    core::Array<core::Float2> uvs;
    for (const core::Float2& q : polygon)
        uvs.PushBack(GradientTexCoord(mode, fill, q, bounds));
    inner.Resize(polygon.Size(), core::Color::White);
    outer.Resize(polygon.Size(), core::Color::White);
    EmitFringeRing(polygon, rule, normals, inner, outer, fringeWidth, vertices, indices, &uvs);
}

void FillTessellator::Tessellate(const Path& path, FillRule rule, core::Color color, bool antiAlias,
                                 core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float tolerance,
                                 float fringeWidth)
{
    core::Array<FlattenedSubPath> subPaths;
    PathFlattener::Flatten(path, tolerance, subPaths);
    TessellateFlattened(subPaths, rule, color, antiAlias, vertices, indices, fringeWidth);
}

void FillTessellator::TessellateFlattened(const core::Array<FlattenedSubPath>& subPaths, FillRule rule,
                                          core::Color color, bool antiAlias, core::Array<VGVertex>& vertices,
                                          core::Array<uint32_t>& indices, float fringeWidth, VgScratch* scratch)
{
    ForEachFillable(subPaths, [&](core::Span<const core::Float2> points) {
        if (antiAlias)
        {
            TessellateWithAA(points, rule, color, vertices, indices, fringeWidth, scratch);
            return;
        }
        const auto base = static_cast<uint32_t>(vertices.Size());
        for (const core::Float2& q : points)
            vertices.PushBack(VGVertex{q, {0.5f, 0.5f}, color, 1.0f});
        Triangulator::Triangulate(points, rule, indices, base);
    });
}

void FillTessellator::TessellateWithFill(const Path& path, FillRule rule, const IVGFill& fill, bool antiAlias,
                                         core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices,
                                         float tolerance, float fringeWidth, VGGradientTess mode)
{
    if (!fill.RequiresInterpolation())
    {
        Tessellate(path, rule, fill.BaseColor(), antiAlias, vertices, indices, tolerance, fringeWidth);
        return;
    }
    const core::Rectangle bounds = path.GetBounds();
    const bool perVertex = mode == VGGradientTess::PerVertexColor;
    ForEachFillable(path, tolerance, [&](core::Span<const core::Float2> points) {
        if (antiAlias)
        {
            TessellateWithAAFill(points, rule, fill, bounds, vertices, indices, fringeWidth, mode);
            return;
        }
        const auto base = static_cast<uint32_t>(vertices.Size());
        for (const core::Float2& q : points)
            vertices.PushBack(VGVertex{q, GradientTexCoord(mode, fill, q, bounds),
                                       perVertex ? fill.GetColorAt(q, bounds) : core::Color::White, 1.0f});
        Triangulator::Triangulate(points, rule, indices, base);
    });
}

// --- stencil clip stack --------------------------------------------------------------------------

void ClipPathManager::PushClipPath(const Path& path, FillRule rule, VGBatch& batch, float tolerance)
{
    m_savedRefs.PushBack(int32_t(m_currentRef));
    ++m_currentRef;
    const auto start = static_cast<uint32_t>(batch.indices.Size());
    FillTessellator::Tessellate(path, rule, core::Color::White, false, batch.vertices, batch.indices, tolerance, 0.75f);
    const auto count = static_cast<uint32_t>(batch.indices.Size());
    if (count <= start)
        return;
    VGCommand command;
    command.indexStart = start;
    command.indexCount = count - start;
    command.textureIndex = -1;
    command.clipMode = VGClipMode::Stencil;
    command.stencilRef = m_currentRef;
    batch.commands.PushBack(command);
}

void ClipPathManager::PopClip()
{
    if (m_savedRefs.IsEmpty())
    {
        m_currentRef = 0;
        return;
    }
    m_currentRef = uint32_t(m_savedRefs.Back());
    m_savedRefs.PopBack();
}

void ClipPathManager::Clear() noexcept
{
    m_savedRefs.Clear();
    m_currentRef = 0;
}

} // namespace foundation::vg
