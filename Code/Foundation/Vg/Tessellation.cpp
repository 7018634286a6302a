/*
 * Triangulates flattened outlines into vertex and index arrays, for plain and gradient fills and
 * for stencil clips. A fill flattens its path, takes each sub-path as a polygon, writes the
 * vertices and hands the points to Triangulator::Triangulate, which fans convex outlines, searches
 * small ones for ears and passes larger ones to the grid-backed EarClipper. Anti-aliased fills go
 * through EmitFringeRing, which triangulates an inset copy and surrounds it with a strip fading to
 * coverage 0. Indices are offset by the vertex count at the time, so output can be appended to
 * arrays already in use.
 */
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
    // A closing point that repeats the first would make a zero-length edge. The count is tested
    // again after dropping it, so three points A, B, A are refused.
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

// The sub-paths live for this call alone, so fn must not keep the span it is given.
template <typename Fn>
void ForEachFillable(const Path& path, float tolerance, Fn&& fn)
{
    core::Array<FlattenedSubPath> subPaths;
    PathFlattener::Flatten(path, tolerance, subPaths);
    ForEachFillable(subPaths, fn);
}

} // namespace

// --- triangulation -------------------------------------------------------------------------------

namespace {

// One vertex of the contour still being clipped, in a ring by `prev`/`next`.
struct EarNode
{
    // Index into the caller's points, unchanged when the ring runs reversed, so output indices
    // need no mapping back.
    uint32_t point;
    uint32_t prev;
    uint32_t next;
    // The list of filed reflex vertices still in the ring.
    uint32_t filedPrev;
    uint32_t filedNext;
    bool removed;
    bool filed;
};

constexpr uint32_t kNoNode = 0xffffffffu;
// Up to this many vertices a contour is clipped by a plain search.
constexpr uint32_t kSmallContour = 80;
// The first round cuts only ears whose box covers at most this many grid cells, each later one
// four times as many: cut as they come, a large contour's ears would become long slivers fanning
// from one corner, each spanning (and testing) much of the grid. Small ears first leave few
// vertices to the rounds with large boxes; the work budget bounds what they cannot.
constexpr uint64_t kSmallEarCells = 4;

struct CellEntry
{
    uint32_t cell;
    uint32_t node;
};

// Ear clipping where an ear test looks only at the reflex vertices (the only ones that can lie in
// an ear of a simple contour) filed in the grid cells its triangle's box covers, so a large
// contour costs a small multiple of its vertex count where a search of the whole contour for
// every ear costs its square. Three passes clip ears (the second after dropping repeated and
// collinear points, the third after also cutting off local self-crossings); what is left (a contour
// crossing itself where no ear can be cut), or once the steps pass a budget linear in the vertex
// count (a hostile contour whose every ear spans the whole grid), is fanned.
class EarClipper
{
public:
    // Borrows the points, the index array and the work counter; they must outlive the clipper.
    EarClipper(core::Span<const core::Float2> points, core::Array<uint32_t>& indices, uint32_t base,
               uint64_t& work) noexcept
        : m_p(points), m_indices(indices), m_base(base), m_work(work)
    {
    }

    // Builds the ring, sizes the grid and starts clipping. The nodes are appended without emptying
    // the array, so a clipper runs once. `reversed` links the points last to first, so that a
    // contour of negative area still has positive turns at its convex corners, which the ear test
    // relies on.
    void Run(bool reversed)
    {
        const auto n = static_cast<uint32_t>(m_p.Size());
        m_nodes.Reserve(n);
        for (uint32_t k = 0; k < n; ++k)
        {
            const uint32_t i = reversed ? n - 1 - k : k;
            m_nodes.PushBack(EarNode{i, k == 0 ? n - 1 : k - 1, k + 1 == n ? 0 : k + 1, kNoNode, kNoNode, false, false});
        }
        // The counter runs on across calls, so the limit is set from its present value: 1000
        // vertices allow 512,000 + 1,048,576 further steps.
        m_budget = m_work + 512 * uint64_t(n) + (uint64_t(1) << 20);
        float x0 = m_p[0].x, y0 = m_p[0].y, x1 = x0, y1 = y0;
        for (const core::Float2& q : m_p)
        {
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
        const float w = x1 - x0;
        const float h = y1 - y0;
        // An infinite extent cannot be divided into cells, so such a contour is fanned from its
        // first node.
        if (!std::isfinite(w) || !std::isfinite(h))
        {
            Fan(0);
            return;
        }
        m_hashed = n > kSmallContour;
        if (m_hashed)
        {
            // About one cell for every two vertices, shaped like the contour's box.
            const double cells = std::max(1.0, double(n) / 2.0);
            // For 200 vertices in a box of 400 by 100: 100 cells, across = sqrt(100 * 4) = 20,
            // leaving 5 rows. A box with no height gets one row, one with no width a single
            // column.
            double across = 1.0;
            if (h <= 0.0f)
                across = cells;
            else if (w > 0.0f)
                across = std::sqrt(cells * double(w) / double(h));
            m_cellsX = uint32_t(std::clamp(across, 1.0, cells));
            m_cellsY = uint32_t(std::clamp(cells / double(m_cellsX), 1.0, cells));
            m_minX = x0;
            m_minY = y0;
            // Cells per unit of length, or zero on a flat axis, where coordinates then fall in
            // cell 0.
            m_scaleX = w > 0.0f ? float(m_cellsX) / w : 0.0f;
            m_scaleY = h > 0.0f ? float(m_cellsY) / h : 0.0f;
            m_earCellLimit = kSmallEarCells;
        }
        Clip(0, 0);
    }

private:
    core::Float2 P(uint32_t node) const noexcept { return m_p[m_nodes[node].point]; }
    // Positive when a, b, c turn the contour's way (counter-clockwise by this sign).
    static float Turn(core::Float2 a, core::Float2 b, core::Float2 c) noexcept
    {
        return Triangulator::Cross(b - a, c - a);
    }
    float Turn(uint32_t a, uint32_t b, uint32_t c) const noexcept { return Turn(P(a), P(b), P(c)); }
    static bool Same(core::Float2 a, core::Float2 b) noexcept { return a.x == b.x && a.y == b.y; }

    // The far edge of the box computes to m_cellsX itself and is pulled back to the last column.
    // The inner bound keeps the conversion within uint32_t, and a NaN fails the comparison and
    // lands in column 0.
    uint32_t CellX(float x) const noexcept
    {
        const float c = (x - m_minX) * m_scaleX;
        return c >= 0.0f ? std::min(uint32_t(std::min(c, 4.0e9f)), m_cellsX - 1) : 0;
    }
    uint32_t CellY(float y) const noexcept
    {
        const float c = (y - m_minY) * m_scaleY;
        return c >= 0.0f ? std::min(uint32_t(std::min(c, 4.0e9f)), m_cellsY - 1) : 0;
    }

    // Files the ring's reflex vertices by cell (rebuilt at each pass: a clean-up pass can change
    // which vertices are reflex).
    void FileReflexVertices(uint32_t start)
    {
        const uint64_t cells = uint64_t(m_cellsX) * m_cellsY;
        m_cellStart.Clear();
        // A counting sort with one slot more than there are cells: the count of cell c goes to
        // slot c + 1, so the running sum below leaves the start of c in slot c and its end in slot
        // c + 1. Counts 2, 0, 1 become 0, 2, 2, 3.
        m_cellStart.Resize(cells + 1, 0);
        m_cellOf.Clear();
        m_filedHead = kNoNode;
        m_filedCount = 0;
        uint32_t node = start;
        do
        {
            ++m_work;
            EarNode& e = m_nodes[node];
            e.filed = Turn(e.prev, node, e.next) < 0.0f;
            e.filedPrev = kNoNode;
            e.filedNext = kNoNode;
            if (e.filed)
            {
                // New nodes go in at the list's head, linked both ways so that Remove can take one
                // out without a search.
                e.filedNext = m_filedHead;
                if (m_filedHead != kNoNode)
                    m_nodes[m_filedHead].filedPrev = node;
                m_filedHead = node;
                ++m_filedCount;
                const core::Float2 q = P(node);
                const uint64_t cell = uint64_t(CellY(q.y)) * m_cellsX + CellX(q.x);
                m_cellOf.PushBack(CellEntry{uint32_t(cell), node});
                ++m_cellStart[cell + 1];
            }
            node = e.next;
        } while (node != start);
        for (uint64_t c = 0; c < cells; ++c)
            m_cellStart[c + 1] += m_cellStart[c];
        m_entries.Clear();
        m_entries.Resize(m_cellOf.Size(), 0);
        core::Array<uint32_t> cursor;
        cursor.Resize(cells, 0);
        for (const auto& entry : m_cellOf)
            m_entries[m_cellStart[entry.cell] + cursor[entry.cell]++] = entry.node;
    }

    // Unlinks the node from the ring and, if filed, from the reflex list. Its own prev and next
    // stay readable, which Filter uses straight after. m_entries still names it, so a reader of
    // the grid must test `removed`.
    void Remove(uint32_t node) noexcept
    {
        EarNode& e = m_nodes[node];
        m_nodes[e.prev].next = e.next;
        m_nodes[e.next].prev = e.prev;
        e.removed = true;
        if (!e.filed)
            return;
        e.filed = false;
        --m_filedCount;
        if (e.filedPrev != kNoNode)
            m_nodes[e.filedPrev].filedNext = e.filedNext;
        else
            m_filedHead = e.filedNext;
        if (e.filedNext != kNoNode)
            m_nodes[e.filedNext].filedPrev = e.filedPrev;
    }

    void Emit(uint32_t a, uint32_t b, uint32_t c)
    {
        m_indices.PushBack(m_base + m_nodes[a].point);
        m_indices.PushBack(m_base + m_nodes[b].point);
        m_indices.PushBack(m_base + m_nodes[c].point);
    }

    // Whether the vertex `q` of the contour blocks the ear a, b, c: only a reflex (or flat) vertex
    // inside it can, and a vertex repeating a corner (a hole's bridge) never does.
    bool Blocks(uint32_t q, uint32_t a, uint32_t b, uint32_t c) const noexcept
    {
        const core::Float2 pa = P(a), pb = P(b), pc = P(c), pq = P(q);
        if (q == a || q == b || q == c || Same(pq, pa) || Same(pq, pb) || Same(pq, pc))
            return false;
        // The corner is measured on the ring as it is now, since cuts made after filing can turn a
        // reflex vertex convex.
        return Triangulator::PointInTriangle(pq, pa, pb, pc) &&
               Turn(m_nodes[q].prev, q, m_nodes[q].next) <= 0.0f;
    }

    // Whether the vertex can be cut: its corner must turn the contour's way and no vertex may
    // block its triangle. False can also mean that the box is too big for the current round, in
    // which case a later round can ask again.
    bool IsEar(uint32_t ear)
    {
        const uint32_t a = m_nodes[ear].prev;
        const uint32_t c = m_nodes[ear].next;
        if (!(Turn(a, ear, c) > 0.0f))
            return false;
        if (!m_hashed)
        {
            for (uint32_t q = m_nodes[c].next; q != a; q = m_nodes[q].next)
            {
                ++m_work;
                if (Blocks(q, a, ear, c))
                    return false;
            }
            return true;
        }
        const core::Float2 pa = P(a), pb = P(ear), pc = P(c);
        const float x0 = std::min({pa.x, pb.x, pc.x}), y0 = std::min({pa.y, pb.y, pc.y});
        const float x1 = std::max({pa.x, pb.x, pc.x}), y1 = std::max({pa.y, pb.y, pc.y});
        const uint32_t cx0 = CellX(x0), cx1 = CellX(x1), cy0 = CellY(y0), cy1 = CellY(y1);
        auto blocks = [&](uint32_t q) {
            ++m_work;
            if (m_nodes[q].removed)
                return false;
            const core::Float2 pq = P(q);
            return pq.x >= x0 && pq.x <= x1 && pq.y >= y0 && pq.y <= y1 && Blocks(q, a, ear, c);
        };
        const uint64_t covered = uint64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1);
        if (covered > m_earCellLimit)
            return false;
        // A box over more cells than there are reflex vertices left reads the vertices instead.
        if (covered > m_filedCount)
        {
            for (uint32_t q = m_filedHead; q != kNoNode; q = m_nodes[q].filedNext)
                if (blocks(q))
                    return false;
            return true;
        }
        // CellX and CellY never decrease as the coordinate grows, so a filed vertex inside the box
        // is found in one of these cells.
        for (uint32_t cy = cy0; cy <= cy1; ++cy)
            for (uint32_t cx = cx0; cx <= cx1; ++cx)
            {
                const uint64_t cell = uint64_t(cy) * m_cellsX + cx;
                ++m_work;
                for (uint32_t k = m_cellStart[cell]; k < m_cellStart[cell + 1]; ++k)
                    if (blocks(m_entries[k]))
                        return false;
            }
        return true;
    }

    // Drops repeated points and points on a straight run; the start of what is left.
    uint32_t Filter(uint32_t start)
    {
        // After a removal the walk steps back, as the previous vertex now has a new corner, and
        // moves `end` there so that a full lap must pass without a removal. It stops early at two
        // nodes. Of (0,0), (5,0), (10,0) the middle one has a turn of 0 and goes.
        uint32_t node = start;
        uint32_t end = start;
        for (;;)
        {
            ++m_work;
            const uint32_t next = m_nodes[node].next;
            if (next == m_nodes[node].prev)
                return node;
            if (Same(P(node), P(next)) || Turn(m_nodes[node].prev, node, next) == 0.0f)
            {
                Remove(node);
                node = end = m_nodes[node].prev;
                continue;
            }
            node = next;
            if (node == end)
                return end;
        }
    }

    static int Side(float v) noexcept { return v > 0.0f ? 1 : v < 0.0f ? -1 : 0; }
    // A box test, which settles whether q lies between p and r only when the three are already
    // known to be collinear.
    static bool OnSegment(core::Float2 p, core::Float2 q, core::Float2 r) noexcept
    {
        return q.x <= std::max(p.x, r.x) && q.x >= std::min(p.x, r.x) && q.y <= std::max(p.y, r.y) &&
               q.y >= std::min(p.y, r.y);
    }
    // The segments cross when each one's ends lie on different sides of the other; OnSegment
    // settles the collinear cases, so touching counts. For (0,0)-(2,2) and (0,2)-(2,0) the sides
    // are 1, -1 and -1, 1.
    static bool Crosses(core::Float2 p1, core::Float2 q1, core::Float2 p2, core::Float2 q2) noexcept
    {
        const int o1 = Side(Turn(p1, q1, p2));
        const int o2 = Side(Turn(p1, q1, q2));
        const int o3 = Side(Turn(p2, q2, p1));
        const int o4 = Side(Turn(p2, q2, q1));
        if (o1 != o2 && o3 != o4)
            return true;
        return (o1 == 0 && OnSegment(p1, p2, q1)) || (o2 == 0 && OnSegment(p1, q2, q1)) ||
               (o3 == 0 && OnSegment(p2, p1, q2)) || (o4 == 0 && OnSegment(p2, q1, q2));
    }
    // Whether the line from a towards b sets out into the contour's inside. At a convex corner b
    // must lie within both edges at a; at a reflex one it is enough to be on the inner side of
    // either.
    bool LocallyInside(uint32_t a, uint32_t b) const noexcept
    {
        const uint32_t ap = m_nodes[a].prev, an = m_nodes[a].next;
        return Turn(ap, a, an) > 0.0f ? Turn(a, b, an) <= 0.0f && Turn(a, ap, b) <= 0.0f
                                      : Turn(a, b, ap) > 0.0f || Turn(a, an, b) > 0.0f;
    }

    // Where the edges before and after a short run cross, the small triangle between them is cut
    // off, so the rest no longer crosses itself there.
    uint32_t CureLocalCrossings(uint32_t start)
    {
        uint32_t node = start;
        do
        {
            ++m_work;
            const uint32_t a = m_nodes[node].prev;
            const uint32_t next = m_nodes[node].next;
            const uint32_t b = m_nodes[next].next;
            if (a != b && !Same(P(a), P(b)) && Crosses(P(a), P(node), P(next), P(b)) && LocallyInside(a, b) &&
                LocallyInside(b, a))
            {
                // In the run a, node, next, b the first and last edges cross. One triangle is
                // written, both middle nodes go and a is linked to b. The lap restarts from b,
                // since the old start may be one of the removed nodes.
                Emit(a, node, b);
                Remove(node);
                Remove(next);
                node = start = b;
            }
            node = m_nodes[node].next;
        } while (node != start && m_nodes[node].next != m_nodes[node].prev);
        return Filter(node);
    }

    // With m nodes left it writes m - 2 triangles sharing start, and none when two are left. It
    // tests no geometry, so it ends whatever the contour's shape.
    void Fan(uint32_t start)
    {
        for (uint32_t q = m_nodes[start].next; m_nodes[q].next != start; q = m_nodes[q].next)
            Emit(start, q, m_nodes[q].next);
    }

    // Cuts ears until none is left: every vertex is tried once, and again only when a cut beside
    // it changed its corner, so a pass takes a number of ear tests linear in the vertex count
    // (going round the ring until a whole lap finds no ear took a lap per sliver of a fan).
    void Clip(uint32_t start, int pass)
    {
        if (m_hashed)
            FileReflexVertices(start);
        m_candidates.Clear();
        uint32_t node = start;
        do
        {
            // Pushed while walking backwards, so that pops from the end go forwards, beginning
            // with the vertex after start.
            m_candidates.PushBack(node);
            node = m_nodes[node].prev;
        } while (node != start);
        // A node known to be in the ring. It moves to the ear's neighbour on each cut, since start
        // itself may be cut.
        uint32_t live = start;
        while (!m_candidates.IsEmpty())
        {
            if (m_nodes[live].prev == m_nodes[live].next)
                return;
            ++m_work;
            if (m_work > m_budget)
            {
                Fan(live);
                return;
            }
            const uint32_t ear = m_candidates.Back();
            m_candidates.PopBack();
            // A node can be on the stack more than once, and may have been cut since it was
            // pushed.
            if (m_nodes[ear].removed || !IsEar(ear))
                continue;
            const uint32_t prev = m_nodes[ear].prev;
            const uint32_t next = m_nodes[ear].next;
            Emit(prev, ear, next);
            Remove(ear);
            live = prev;
            // Each cut adds two candidates and n vertices allow at most n - 2 cuts, so one call
            // pops fewer than 3n.
            m_candidates.PushBack(prev);
            m_candidates.PushBack(next);
        }
        if (m_nodes[live].prev == m_nodes[live].next)
            return;
        // With 100 cells the limit goes 4, 16, 64, 256, after which no box is too large. The
        // raised limit stays for the later passes, and each call hands on `live`, so the next
        // starts from the ring that is left.
        if (m_earCellLimit < uint64_t(m_cellsX) * m_cellsY)
        {
            m_earCellLimit *= 4;
            Clip(live, pass);
        }
        else if (pass == 0)
            Clip(Filter(live), 1);
        else if (pass == 1)
            Clip(CureLocalCrossings(Filter(live)), 2);
        else
            Fan(live);
    }

    core::Span<const core::Float2> m_p;
    core::Array<uint32_t>& m_indices;
    uint32_t m_base;
    uint64_t& m_work;
    // Nodes keep their index for the whole run; cutting one just relinks its neighbours.
    core::Array<EarNode> m_nodes;
    core::Array<uint32_t> m_candidates;
    // Cell c owns m_entries from m_cellStart[c] up to, but not including, m_cellStart[c + 1].
    core::Array<uint32_t> m_cellStart;
    core::Array<uint32_t> m_entries;
    core::Array<CellEntry> m_cellOf;
    // The value of m_work at which clipping gives way to a fan, not a number of steps left.
    uint64_t m_budget = 0;
    uint32_t m_filedHead = kNoNode;
    uint64_t m_filedCount = 0;
    bool m_hashed = false;
    // Ears whose box covers more grid cells wait for a later round.
    uint64_t m_earCellLimit = UINT64_MAX;
    uint32_t m_cellsX = 1;
    uint32_t m_cellsY = 1;
    float m_minX = 0.0f;
    float m_minY = 0.0f;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
};

} // namespace

// Each thread has its own count, which grows across calls unless a caller writes to the reference.
uint64_t& Triangulator::WorkCounter() noexcept
{
    thread_local uint64_t work = 0;
    return work;
}

// Shoelace sum: the square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 and returns +1; the
// reverse order returns -1. Triangulate and ComputeFringeNormals take the winding from this sign.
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

// The three signs agree for a point inside, whichever way the triangle winds. A zero counts as
// neither sign, so points on an edge are inside.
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
        // The edges are not normalised, so the tolerance of 1e-4 is an area, not an angle.
        // Straight corners and repeated points count for neither side.
        const float t = Cross(p[(i + 1) % n] - p[i], p[(i + 2) % n] - p[(i + 1) % n]);
        positive = positive || t > 1e-4f;
        negative = negative || t < -1e-4f;
    }
    return !(positive && negative);
}

// `remaining` holds the contour positions not yet cut, and `position` is the place of cur in it.
// Points equal to a corner are passed over, because the bridge to a hole repeats points at the
// same coordinates.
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

// Indices are base plus the position in p, so p's vertices must sit in order from base in the
// caller's array. A contour of negative area is walked backwards so that its ears come out with
// positive winding. The fill rule takes no part.
void Triangulator::Triangulate(core::Span<const core::Float2> p, FillRule, core::Array<uint32_t>& indices,
                               uint32_t base)
{
    const auto n = static_cast<uint32_t>(p.Size());
    if (n < 3)
        return;
    const bool positiveArea = PolygonArea(p) > 0.0f;
    if (IsConvexPolygon(p))
    {
        // A square gives (0,1,2) and (0,2,3), or with negative area (0,2,1) and (0,3,2).
        for (uint32_t j = 2; j < n; ++j)
        {
            if (positiveArea)
                Emit(indices, base, base + j - 1, base + j);
            else
                Emit(indices, base, base + j, base + j - 1);
        }
        return;
    }

    if (n > kSmallContour)
    {
        EarClipper(p, indices, base, WorkCounter()).Run(!positiveArea);
        return;
    }
    // A small contour: the search over the whole contour for each ear costs little there.
    core::Array<uint32_t> v;
    v.Reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        v.PushBack(positiveArea ? i : n - 1 - i);
    uint64_t e = 0;
    uint64_t failures = 0;
    for (;;)
    {
        const uint64_t m = v.Size();
        // A whole lap of the remaining vertices found no ear, as can happen where a contour
        // crosses itself. The rest is fanned so that the loop ends.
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
        WorkCounter() += m;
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
        // After the removal `position` names the vertex that followed the ear, or one past the
        // end, which wraps to 0.
        e = position;
        if (e >= v.Size())
            e = 0;
    }
}

// The starting value is the lowest finite float, so an empty hole sorts last.
float Triangulator::MaxX(core::Span<const core::Float2> points) noexcept
{
    float x = -3.4028235e38f;
    for (const core::Float2& p : points)
        x = std::max(x, p.x);
    return x;
}

// Joins the hole to the contour by a bridge walked both ways, making one outline of both point
// counts plus 2. With four contour points, a three-point hole, c = 2 and e = 1 the result is c0 c1
// c2 h1 h2 h0 h1 c2 c3. The hole's order is kept, so it must wind opposite to the contour.
void Triangulator::MergeHole(core::Array<core::Float2>& contour, core::Span<const core::Float2> hole)
{
    const uint64_t h = hole.Size();
    if (h == 0 || contour.IsEmpty())
        return;
    // The bridge runs from the hole's rightmost point to the nearest contour vertex; on a tie the
    // first one found wins.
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

// The indices refer to the points appended to outPoints, bridge repeats included, not to positions
// in outer or holes.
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
        // Each merge changes the contour that the next hole bridges to, so a later hole may attach
        // to an earlier one.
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
    // Maps 0..1 onto the centres of the first and last of 256 texels: 0 gives 1/512 and 1 gives
    // 255.5/256, so the coordinate stays half a texel inside either end.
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
    // The sign makes (s * d.y, -s * d.x) point outwards for either winding. With positive area,
    // the edge of least y runs towards +x and gets (0, -1).
    const float s = Triangulator::PolygonArea(p) > 0.0f ? 1.0f : -1.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        core::Float2 d0 = p[i] - p[(i + n - 1) % n];
        core::Float2 d1 = p[(i + 1) % n] - p[i];
        const float l0 = LengthOf(d0);
        const float l1 = LengthOf(d1);
        // An edge too short to normalise is left near zero, so the other edge settles the normal.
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
            // Lengthening by 1 / c moves both edges out by the same distance: 1.414 at a right
            // angle. The cap of 3 stops long spikes at sharp corners, and at c of 0.1 or less the
            // unit length is kept.
            if (c > 0.1f)
                m = m * std::min(3.0f, 1.0f / c);
        }
        else
            m = nA;
        normals[i] = m;
    }
}

// Writes 2n vertices: the inset ring from base0 with coverage 1, triangulated as the body, then
// the outset ring from base1 with coverage 0. A strip of 2n triangles joins them, so coverage
// passes one half on the polygon's own edge. The normals, colours and any uvs need one entry per
// point.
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
    // p must not view this storage, which is emptied before p is read.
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
            // Sampled at the polygon's own point and given to both rings, so the colour is the
            // same across the fringe and coverage alone does the fading.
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
    // In these modes the gradient travels in the texture coordinates, so the vertex colour stays
    // white.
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

// The sub-paths may be the scratch's own: TessellateWithAA writes to other arrays of the scratch,
// so the points stay valid from one sub-path to the next.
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
        // Taken anew for each sub-path, since the ones before it have added vertices.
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
    // Taken once from the whole path, so its sub-paths share one gradient box. Control points
    // count, so the box can be larger than the drawn outline.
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
    // The ref is saved and raised before the path is tessellated, so a path that yields no
    // triangles still has an entry for its PopClip. Nested pushes from 0 give 1, then 2; the pops
    // return to 1 and 0.
    m_savedRefs.PushBack(int32_t(m_currentRef));
    ++m_currentRef;
    const auto start = static_cast<uint32_t>(batch.indices.Size());
    // Without anti-aliasing the fringe width is not used.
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

// Changes the ref alone and adds nothing to a batch. An extra pop with nothing saved settles on 0.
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
