/*
 * Keeps a path as a list of commands beside a flat list of points, and answers bounds, hit, length
 * and distance queries on it. PathBuilder appends to both lists and ToPath copies them into a
 * Path; PathIterator walks the two in step and turns each command into a segment with its start
 * point. The number of points the builder writes per command must therefore match what PointsOf
 * reports. Each Path also carries an id, which is renewed when contents are copied in and travels
 * with the contents when they are moved.
 */
#include "Foundation/Vg/Path.h"

#include "Foundation/Vg/Curves.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace foundation::vg {

namespace detail {

// Relaxed order is enough, since callers need only distinct numbers and no other memory is
// published through the counter.
uint64_t NextPathInstanceId() noexcept
{
    static std::atomic<uint64_t> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace detail

namespace {

// The iterator advances through the point list by these counts, so a new command with points needs
// a case here, or later segments read the wrong points.
uint32_t PointsOf(PathCommand command) noexcept
{
    switch (command)
    {
    case PathCommand::MoveTo:
    case PathCommand::LineTo:
        return 1;
    case PathCommand::QuadTo:
        return 2;
    case PathCommand::CubicTo:
        return 3;
    default:
        return 0;
    }
}

float Distance(core::Float2 a, core::Float2 b) noexcept { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

// Copies into `target`'s own storage, growing it to exactly the size when too small.
template <typename T>
void CopyInto(core::Array<T>& target, const core::Array<T>& source)
{
    target.Clear();
    target.Reserve(source.Size());
    for (const T& v : source)
        target.PushBack(v);
}

template <typename T>
core::Array<T> ExactCopy(const core::Array<T>& source)
{
    // The copy draws on the source's allocator, and reserving first spares it any growth while it
    // is filled.
    core::Array<T> copy(source.Allocator());
    copy.Reserve(source.Size());
    for (const T& v : source)
        copy.PushBack(v);
    return copy;
}

// The length the distance queries walk by; MoveTo and Close have none.
float SegmentLength(const PathSegment& s) noexcept
{
    switch (s.type)
    {
    case PathCommand::LineTo:
        return Distance(s.from, s.points[0]);
    case PathCommand::QuadTo:
        return CurveUtils::QuadraticLength(s.from, s.points[0], s.points[1], 16);
    case PathCommand::CubicTo:
        return CurveUtils::CubicLength(s.from, s.points[0], s.points[1], s.points[2], 16);
    default:
        return 0.0f;
    }
}

bool IsDrawn(PathCommand type) noexcept
{
    return type == PathCommand::LineTo || type == PathCommand::QuadTo || type == PathCommand::CubicTo;
}

} // namespace

bool PathIterator::GetNext(PathSegment& out)
{
    out = PathSegment{};
    if (m_command >= m_commands.Size())
        return false;
    const PathCommand type = m_commands[m_command++];
    out.type = type;
    out.from = m_current;
    const uint32_t count = PointsOf(type);
    if (type == PathCommand::Close)
    {
        // Drawing after a Close goes on from the start of the sub-path, the same rule
        // PathBuilder::Close follows.
        m_current = m_start;
        return true;
    }
    if (count == 0)
        return true;
    CORE_ASSERT_MSG(m_point + count <= m_points.Size(), "offset + count <= m_size");
    // A command list that asks for more points than exist ends the walk for good: the command
    // index jumps to the end, so later calls return false too.
    if (m_point + count > m_points.Size())
    {
        m_command = m_commands.Size();
        return false;
    }
    // The span is a view into the path's own points, valid only while that array is neither
    // changed nor freed.
    out.points = core::Span<const core::Float2>(m_points.Data() + m_point, count);
    m_point += count;
    m_current = out.points[count - 1];
    if (type == PathCommand::MoveTo)
        m_start = m_current;
    return true;
}

Path::Path(core::Array<PathCommand>&& commands, core::Array<core::Float2>&& points) noexcept
    : m_commands(std::move(commands)), m_points(std::move(points)), m_id(detail::NextPathInstanceId())
{
}

Path::Path(const Path& other)
    : m_commands(ExactCopy(other.m_commands)), m_points(ExactCopy(other.m_points)), m_id(detail::NextPathInstanceId())
{
}

Path::Path(Path&& other) noexcept
    : m_commands(std::move(other.m_commands)), m_points(std::move(other.m_points)), m_id(other.m_id)
{
    // Leaves the source an empty path with a new id, because its old id now belongs to the
    // contents that moved here.
    other.m_commands.Destroy();
    other.m_points.Destroy();
    other.m_id = detail::NextPathInstanceId();
}

Path& Path::operator=(const Path& other)
{
    // CopyInto clears its target before reading the source, so a self-assignment would wipe the
    // path.
    if (this == &other)
        return *this;
    CopyInto(m_commands, other.m_commands);
    CopyInto(m_points, other.m_points);
    m_id = detail::NextPathInstanceId();
    return *this;
}

Path& Path::operator=(Path&& other) noexcept
{
    // Without this test a self-move would go on to destroy its own arrays.
    if (this == &other)
        return *this;
    m_commands = std::move(other.m_commands);
    m_points = std::move(other.m_points);
    m_id = other.m_id;
    other.m_commands.Destroy();
    other.m_points.Destroy();
    other.m_id = detail::NextPathInstanceId();
    return *this;
}

uint64_t Path::SubPathCount() const noexcept
{
    uint64_t n = 0;
    for (PathCommand c : m_commands)
        n += c == PathCommand::MoveTo ? 1 : 0;
    return n;
}

core::Rectangle Path::GetBounds() const noexcept
{
    if (m_points.IsEmpty())
        return {};
    core::Float2 lo = m_points[0];
    core::Float2 hi = m_points[0];
    // Control points count as well, so the box encloses each curve, which lies within the hull of
    // its control points, but may be larger than the curve itself.
    for (const core::Float2& p : m_points)
    {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// Signed crossing of the edge a to b with the ray from p towards +x: 1 where y rises along the
// edge, -1 where it falls. For p (0, 1) and the edge (1, 0) to (1, 2), s is 2 and the result is 1.
// Each span takes in its lower y and leaves out its upper one, so a vertex shared by two rising
// edges counts once and a horizontal edge never counts.
int Path::RayCrossing(core::Float2 p, core::Float2 a, core::Float2 b) noexcept
{
    const float s = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y && p.y < b.y)
        return s > 0 ? 1 : 0;
    if (b.y <= p.y && p.y < a.y)
        return s < 0 ? -1 : 0;
    return 0;
}

// Sums the signed crossings of all edges. Curves are replaced by a fixed number of chords, 8 for a
// quadratic and 16 for a cubic, whatever their size, so close to a curved edge the answer is that
// of the polygon.
bool Path::Contains(core::Float2 p, FillRule rule) const
{
    int winding = 0;
    core::Float2 current;
    core::Float2 start;
    PathIterator it = GetIterator();
    PathSegment s;
    while (it.GetNext(s))
    {
        switch (s.type)
        {
        case PathCommand::MoveTo:
            start = current = s.points[0];
            break;
        case PathCommand::LineTo:
            winding += RayCrossing(p, current, s.points[0]);
            current = s.points[0];
            break;
        case PathCommand::QuadTo: {
            core::Float2 previous = s.from;
            for (int i = 1; i <= 8; ++i)
            {
                const core::Float2 q = CurveUtils::QuadraticPointAt(s.from, s.points[0], s.points[1], float(i) * 0.125f);
                winding += RayCrossing(p, previous, q);
                previous = q;
            }
            current = s.points[1];
            break;
        }
        case PathCommand::CubicTo: {
            core::Float2 previous = s.from;
            for (int i = 1; i <= 16; ++i)
            {
                const core::Float2 q =
                    CurveUtils::CubicPointAt(s.from, s.points[0], s.points[1], s.points[2], float(i) * 0.0625f);
                winding += RayCrossing(p, previous, q);
                previous = q;
            }
            current = s.points[2];
            break;
        }
        case PathCommand::Close:
            // The closing edge has no points of its own, so it is tested here from the tracked
            // start.
            winding += RayCrossing(p, current, start);
            current = start;
            break;
        }
    }
    if (rule == FillRule::NonZero)
        return winding != 0;
    // Every crossing changes the sum by 1 either way, so its lowest bit is the parity of the
    // crossings, for negative sums too.
    if (rule == FillRule::EvenOdd)
        return (winding & 1) != 0;
    return false;
}

float Path::GetLength() const
{
    float length = 0.0f;
    PathIterator it = GetIterator();
    PathSegment s;
    while (it.GetNext(s))
        length += SegmentLength(s);
    return length;
}

namespace {

// The drawn segment at `distance` along the path and its parameter there. Segments not longer
// than `minLength` (repeated points, degenerate curves) are skipped: they hold no distance, and
// dividing by their length would give NaN.
bool SegmentAtDistance(PathIterator it, float distance, float minLength, PathSegment& s, float& t)
{
    float rest = distance;
    while (it.GetNext(s))
    {
        if (!IsDrawn(s.type))
            continue;
        const float length = SegmentLength(s);
        // Written as a negated comparison so that a NaN length is skipped as well.
        if (!(length > minLength))
            continue;
        if (length >= rest)
        {
            // With lines of length 3 and 4, distance 5 passes the first, leaves 2 and gives t = 2
            // / 4 = 0.5 on the second. On a curve this share of the length serves directly as the
            // curve parameter, so the position is approximate there.
            t = rest / length;
            return true;
        }
        rest -= length;
    }
    return false;
}

} // namespace

core::Float2 Path::GetPointAtDistance(float distance) const
{
    PathSegment s;
    float t = 0.0f;
    // A distance past the end gives the last stored point; a path without points gives the origin.
    if (!SegmentAtDistance(GetIterator(), distance, 0.0f, s, t))
        return m_points.IsEmpty() ? core::Float2{} : m_points.Back();
    switch (s.type)
    {
    case PathCommand::LineTo:
        return s.from + (s.points[0] - s.from) * t;
    case PathCommand::QuadTo:
        return CurveUtils::QuadraticPointAt(s.from, s.points[0], s.points[1], t);
    default:
        return CurveUtils::CubicPointAt(s.from, s.points[0], s.points[1], s.points[2], t);
    }
}

core::Float2 Path::GetTangentAtDistance(float distance) const
{
    PathSegment s;
    float t = 0.0f;
    // The larger minimum length keeps nearly collapsed segments from setting the direction, and it
    // bounds the division by the length below.
    if (!SegmentAtDistance(GetIterator(), distance, 1e-4f, s, t))
        return {1.0f, 0.0f};
    switch (s.type)
    {
    case PathCommand::LineTo:
        return (s.points[0] - s.from) * (1.0f / SegmentLength(s));
    case PathCommand::QuadTo:
        return CurveUtils::QuadraticTangentAt(s.from, s.points[0], s.points[1], t);
    default:
        return CurveUtils::CubicTangentAt(s.from, s.points[0], s.points[1], s.points[2], t);
    }
}

void PathBuilder::MoveTo(core::Float2 p)
{
    m_commands.PushBack(PathCommand::MoveTo);
    m_points.PushBack(p);
    m_current = m_start = p;
    m_open = true;
}

void PathBuilder::EnsureMoveTo()
{
    // Only before the first MoveTo or after Clear is m_open false; drawing then starts at the
    // origin, so every built path that draws begins with a MoveTo.
    if (!m_open)
        MoveTo(0.0f, 0.0f);
}

void PathBuilder::LineTo(core::Float2 p)
{
    EnsureMoveTo();
    m_commands.PushBack(PathCommand::LineTo);
    m_points.PushBack(p);
    m_current = p;
}

void PathBuilder::QuadTo(core::Float2 c, core::Float2 p)
{
    EnsureMoveTo();
    m_commands.PushBack(PathCommand::QuadTo);
    m_points.PushBack(c);
    m_points.PushBack(p);
    m_current = p;
}

void PathBuilder::CubicTo(core::Float2 c1, core::Float2 c2, core::Float2 p)
{
    EnsureMoveTo();
    m_commands.PushBack(PathCommand::CubicTo);
    m_points.PushBack(c1);
    m_points.PushBack(c2);
    m_points.PushBack(p);
    m_current = p;
}

void PathBuilder::ArcTo(float rx, float ry, float rotation, bool largeArc, bool sweep, core::Float2 end)
{
    // Has to come before the conversion, which takes m_current as the start of the arc.
    EnsureMoveTo();
    core::Array<core::Float2> cubics;
    CurveUtils::ArcToCubics(m_current, rx, ry, rotation, largeArc, sweep, end, cubics);
    // Each triple is two control points and an end; the iterator supplies the start from the
    // previous segment.
    for (uint64_t i = 0; i + 2 < cubics.Size(); i += 3)
    {
        m_commands.PushBack(PathCommand::CubicTo);
        m_points.PushBack(cubics[i]);
        m_points.PushBack(cubics[i + 1]);
        m_points.PushBack(cubics[i + 2]);
    }
    m_current = end;
}

void PathBuilder::Close()
{
    if (!m_open)
        return;
    // m_open stays set, so a following LineTo continues from the sub-path's start without a new
    // MoveTo.
    m_commands.PushBack(PathCommand::Close);
    m_current = m_start;
}

void PathBuilder::Clear() noexcept
{
    m_commands.Clear();
    m_points.Clear();
    m_current = m_start = {};
    m_open = false;
}

Path PathBuilder::ToPath() const { return Path(ExactCopy(m_commands), ExactCopy(m_points)); }

void PathBuilder::ToPath(Path& out) const
{
    CopyInto(out.m_commands, m_commands);
    CopyInto(out.m_points, m_points);
    // The contents of `out` were replaced in place, so it must not keep the id of the old ones.
    out.m_id = detail::NextPathInstanceId();
}

} // namespace foundation::vg
