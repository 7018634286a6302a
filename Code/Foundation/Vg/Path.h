// Paths: the immutable command-and-point list every shape, clip and stroke is made of, the builder
// that makes one (elliptical arcs become cubics), and the iterator that walks it segment by
// segment. Coordinates are the caller's. Paths may be made, copied and moved on any thread (only
// the instance id counter is shared, and it is atomic); builders and iterators are single-threaded.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::vg {

enum class PathCommand : uint8_t
{
    MoveTo = 0,  // 1 point
    LineTo = 1,  // 1 point
    QuadTo = 2,  // control, end
    CubicTo = 3, // first control, second control, end
    Close = 4,   // none
};

namespace detail {
// A fresh path id from one process-wide counter; the first is 1.
uint64_t NextPathInstanceId() noexcept;
} // namespace detail

struct PathSegment
{
    PathCommand type = PathCommand::MoveTo;
    core::Span<const core::Float2> points; // the command's own points; empty for Close
    core::Float2 from;                     // the current point before the segment
};

class PathIterator
{
public:
    PathIterator() noexcept = default;
    PathIterator(core::Span<const PathCommand> commands, core::Span<const core::Float2> points) noexcept
        : m_commands(commands), m_points(points)
    {
    }
    // False once every command is consumed (`out` is cleared either way).
    bool GetNext(PathSegment& out);

private:
    core::Span<const PathCommand> m_commands;
    core::Span<const core::Float2> m_points;
    uint64_t m_command = 0;
    uint64_t m_point = 0;
    core::Float2 m_current;
    core::Float2 m_start;
};

class Path
{
public:
    Path() noexcept : m_id(detail::NextPathInstanceId()) {}
    Path(core::Array<PathCommand>&& commands, core::Array<core::Float2>&& points) noexcept;
    Path(const Path& other);
    Path(Path&& other) noexcept;
    Path& operator=(const Path& other);
    Path& operator=(Path&& other) noexcept;
    ~Path() = default;

    // Tells path values apart: a copy gets a fresh id, a move carries it along.
    uint64_t InstanceId() const noexcept { return m_id; }
    core::Span<const PathCommand> Commands() const noexcept { return {m_commands.Data(), m_commands.Size()}; }
    core::Span<const core::Float2> Points() const noexcept { return {m_points.Data(), m_points.Size()}; }
    uint64_t CommandCount() const noexcept { return m_commands.Size(); }
    uint64_t PointCount() const noexcept { return m_points.Size(); }
    PathIterator GetIterator() const noexcept { return PathIterator(Commands(), Points()); }
    uint64_t SubPathCount() const noexcept;
    // Over every stored point, control points included.
    core::Rectangle GetBounds() const noexcept;
    bool Contains(core::Float2 p, FillRule rule) const;
    // The closing edge is no part of the length.
    float GetLength() const;
    core::Float2 GetPointAtDistance(float distance) const;
    core::Float2 GetTangentAtDistance(float distance) const;

    // +1 or -1 when the edge a->b crosses the ray from p towards +x upwards or downwards, else 0.
    static int RayCrossing(core::Float2 p, core::Float2 a, core::Float2 b) noexcept;
    static float CrossProduct(core::Float2 a, core::Float2 b) noexcept { return a.x * b.y - a.y * b.x; }

private:
    friend class PathBuilder;

    core::Array<PathCommand> m_commands;
    core::Array<core::Float2> m_points;
    uint64_t m_id;
};

class PathBuilder
{
public:
    PathBuilder() noexcept = default;
    PathBuilder(core::IAllocator& commandAllocator, core::IAllocator& pointAllocator) noexcept
        : m_commands(commandAllocator), m_points(pointAllocator)
    {
    }

    void MoveTo(float x, float y) { MoveTo({x, y}); }
    void MoveTo(core::Float2 p);
    // Drawing calls start a sub-path at (0, 0) when none is open.
    void LineTo(float x, float y) { LineTo({x, y}); }
    void LineTo(core::Float2 p);
    void QuadTo(float cx, float cy, float x, float y) { QuadTo({cx, cy}, {x, y}); }
    void QuadTo(core::Float2 c, core::Float2 p);
    void CubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) { CubicTo({c1x, c1y}, {c2x, c2y}, {x, y}); }
    void CubicTo(core::Float2 c1, core::Float2 c2, core::Float2 p);
    // An SVG elliptical arc to `end`; `rotation` in radians.
    void ArcTo(float rx, float ry, float rotation, bool largeArc, bool sweep, float x, float y)
    {
        ArcTo(rx, ry, rotation, largeArc, sweep, core::Float2{x, y});
    }
    void ArcTo(float rx, float ry, float rotation, bool largeArc, bool sweep, core::Float2 end);
    // Back to the sub-path's start; the sub-path stays open, so drawing goes on from there.
    void Close();
    void EnsureMoveTo();
    void Clear() noexcept;

    core::Float2 CurrentPoint() const noexcept { return m_current; }
    uint64_t CommandCount() const noexcept { return m_commands.Size(); }
    // A snapshot; the builder is unchanged.
    Path ToPath() const;
    // The same snapshot made in `out`'s own storage (growing it only when too small), with a fresh id.
    void ToPath(Path& out) const;

private:
    core::Array<PathCommand> m_commands;
    core::Array<core::Float2> m_points;
    core::Float2 m_current;
    core::Float2 m_start;
    bool m_open = false;
};

} // namespace foundation::vg
