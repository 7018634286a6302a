/*
 * Walks the bytes of a TrueType or OpenType file the way the font library will read them, and
 * refuses a face whose tables would lead those reads out of bounds or cost too much work.
 * FirstFaceOffset finds the face; CheckFace locates its tables, checks the fixed-size ones, walks
 * the outlines through the glyf or the CFF path, and ends with the character map, kerning and
 * names. Table contents are read through CheckRange windows, tested before the read. The glyph
 * count from maxp bounds later checks, so the order in CheckFace matters.
 */
#include "Foundation/FontsTrueType/FontFileCheck.h"

#include "Foundation/Core/Containers/Array.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace foundation::fonts::truetype_check {

namespace {

// The library keeps offsets in int; larger files are no fonts anyway.
constexpr uint64_t kMaxFontFileSize = uint64_t(1) << 30;
// Bounds for what one composite outline may expand to. The library copies the vertices gathered so
// far once per component and expands every reference anew, so the work of one glyph grows with
// the expanded components times the vertices: both stay small (real composites have a handful).
constexpr int64_t kMaxCompositeVertices = int64_t(1) << 16;
constexpr int64_t kMaxCompositeNodes = 64;
// This also bounds how deep CheckGlyph and CheckCompositeGlyph can call each other.
constexpr int kMaxCompositeDepth = 16;
// The most code points a format-4 subtable may map through its glyph id array.
constexpr uint64_t kMaxMappedCodepoints = uint64_t(1) << 20;
// Transformed composite coordinates must stay clear of the 16-bit range the library stores them in.
constexpr double kMaxCoordinate = 32000.0;

// A range of the file; every read goes through Has first.
struct CheckRange
{
    const uint8_t* data = nullptr;
    uint64_t offset = 0; // absolute
    uint64_t length = 0;

    // Nothing is added here, so nothing can overflow: with a length of 10, Has(8, 3) asks whether
    // 3 <= 2 and fails, and a `rel` past the end fails the first test before the subtraction could
    // wrap.
    bool Has(uint64_t rel, uint64_t count) const noexcept { return rel <= length && count <= length - rel; }
    uint8_t U8(uint64_t rel) const noexcept { return data[offset + rel]; }
    uint16_t U16(uint64_t rel) const noexcept
    {
        // Font files are big-endian: the bytes 0x01 0x02 read as 258.
        return static_cast<uint16_t>((data[offset + rel] << 8) | data[offset + rel + 1]);
    }
    int16_t S16(uint64_t rel) const noexcept { return static_cast<int16_t>(U16(rel)); }
    uint32_t U32(uint64_t rel) const noexcept
    {
        return (uint32_t(data[offset + rel]) << 24) | (uint32_t(data[offset + rel + 1]) << 16) |
               (uint32_t(data[offset + rel + 2]) << 8) | uint32_t(data[offset + rel + 3]);
    }
    // `rel` must not be greater than `length`, or the remaining length would wrap to a huge value
    // and Has would accept everything; callers test it first.
    CheckRange Sub(uint64_t rel) const noexcept { return CheckRange{data, offset + rel, length - rel}; }
};

struct Extents
{
    // Tells an outline without points from one whose box is a single point at the origin;
    // composites skip the former.
    bool any = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;

    void Add(double x, double y) noexcept
    {
        if (!any)
        {
            any = true;
            minX = maxX = x;
            minY = maxY = y;
            return;
        }
        minX = x < minX ? x : minX;
        maxX = x > maxX ? x : maxX;
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
    }
};

enum class GlyphState : uint8_t
{
    // Checking marks a glyph whose walk is still under way, so meeting it again means that a
    // composite contains itself. Good and Bad keep the result, and a glyph used by many composites
    // is walked once.
    Unchecked,
    Checking,
    Good,
    Bad,
};

// What a composite needs from a component without walking it again. Vertices and nodes count the
// full expansion, so a composite of two simple glyphs has 3 nodes: itself and its two parts.
struct GlyphSummary
{
    GlyphState state = GlyphState::Unchecked;
    int64_t vertices = 0;
    int64_t nodes = 1; // the glyph and every component its expansion visits
    Extents extents;
};

// State shared by the glyf walk. The ranges, the glyph count and the loca format must be set, loca
// must be known to hold one entry more than there are glyphs, and `glyphs` must have its full size
// before the first CheckGlyph call.
struct FaceCheck
{
    CheckRange file;
    CheckRange glyf;
    CheckRange loca;
    uint32_t numGlyphs = 0;
    bool longLoca = false;
    core::Array<GlyphSummary> glyphs;
};

// Directory entries are 16 bytes, after a 12-byte header, with the offset at 8 and the length at
// 12. The caller must have checked that the whole directory lies in the file. Offsets count from
// the start of the file and not from the face. False means absent or out of the file.
bool FindFontTable(const CheckRange& file, uint64_t faceOffset, uint32_t numTables, const char* tag, CheckRange& out)
{
    // The library takes the first entry with the tag, and an offset of 0 for no table.
    for (uint32_t i = 0; i < numTables; ++i)
    {
        const uint64_t entry = faceOffset + 12 + 16 * uint64_t(i);
        if (std::memcmp(file.data + entry, tag, 4) != 0)
            continue;
        const uint32_t offset = file.U32(entry + 8);
        const uint32_t length = file.U32(entry + 12);
        if (offset == 0)
            return false;
        out = CheckRange{file.data, offset, length};
        return file.Has(offset, length);
    }
    return false;
}

// Unlike FindFontTable this is also true for a table that reaches past the end of the file, which
// lets CheckFace tell a bad table from an absent one.
bool HasFontTableTag(const CheckRange& file, uint64_t faceOffset, uint32_t numTables, const char* tag)
{
    for (uint32_t i = 0; i < numTables; ++i)
        if (std::memcmp(file.data + faceOffset + 12 + 16 * uint64_t(i), tag, 4) == 0)
            return file.U32(faceOffset + 12 + 16 * uint64_t(i) + 8) != 0;
    return false;
}

// A glyph's bytes run from its own loca entry to the next one, which is why loca needs one extra
// entry at the end. The short format stores half the offset: a stored 50 means byte 100.
bool GlyphRange(const FaceCheck& face, uint32_t glyph, uint64_t& start, uint64_t& end)
{
    if (face.longLoca)
    {
        start = face.loca.U32(4 * uint64_t(glyph));
        end = face.loca.U32(4 * uint64_t(glyph) + 4);
    }
    else
    {
        start = uint64_t(face.loca.U16(2 * uint64_t(glyph))) * 2;
        end = uint64_t(face.loca.U16(2 * uint64_t(glyph) + 2)) * 2;
    }
    // Equal offsets are allowed and mean a glyph without an outline.
    return start <= end && end <= face.glyf.length;
}

// Walks a simple outline exactly as the library's reader does and checks every byte it takes.
bool CheckSimpleGlyph(const CheckRange& g, int contours, GlyphSummary& summary)
{
    const uint64_t endPts = 10;
    // Covers the end point of each contour and the two-byte instruction length after them.
    if (!g.Has(endPts, 2 * uint64_t(contours) + 2))
        return false;
    int previousEnd = -1;
    for (int k = 0; k < contours; ++k)
    {
        const int end = g.U16(endPts + 2 * uint64_t(k));
        // End points must grow strictly, so no contour is empty and the last one gives the number
        // of points.
        if (end <= previousEnd)
            return false;
        previousEnd = end;
    }
    const uint64_t points = uint64_t(previousEnd) + 1;
    const uint64_t instructions = g.U16(endPts + 2 * uint64_t(contours));
    uint64_t at = endPts + 2 * uint64_t(contours) + 2 + instructions;
    if (at > g.length)
        return false;

    core::Array<uint8_t> flags;
    flags.ResizeForOverwrite(points);
    uint8_t flag = 0;
    uint32_t repeat = 0;
    for (uint64_t i = 0; i < points; ++i)
    {
        if (repeat == 0)
        {
            if (!g.Has(at, 1))
                return false;
            flag = g.U8(at++);
            // Bit 3 says that a repeat count follows: a count of 3 gives the same flag to this
            // point and the next three. A count that runs past the last point is simply cut off by
            // the loop.
            if (flag & 8)
            {
                if (!g.Has(at, 1))
                    return false;
                repeat = g.U8(at++);
            }
        }
        else
            --repeat;
        flags[i] = flag;
    }
    // A contour that starts off the curve makes the library look at the point after it.
    if (!(flags[points - 1] & 1))
    {
        // The last contour starts one after the end of the contour before it. With contours ending
        // at points 3 and 4 it starts at 4, the very last point; if that point is off the curve,
        // there is no point after it to look at.
        const uint64_t lastStart = contours > 1 ? uint64_t(g.U16(endPts + 2 * uint64_t(contours - 2))) + 1 : 0;
        if (lastStart == points - 1)
            return false;
    }

    core::Array<int16_t> xs;
    xs.ResizeForOverwrite(points);
    int32_t x = 0;
    for (uint64_t i = 0; i < points; ++i)
    {
        // Coordinates are stored as differences. Bit 1 means a one-byte distance whose sign is bit
        // 4 (set for plus); without bit 1, a set bit 4 means no change and no bytes, and a clear
        // one means a signed 16-bit difference. The y loop does the same with bits 2 and 5.
        if (flags[i] & 2)
        {
            if (!g.Has(at, 1))
                return false;
            const int32_t dx = g.U8(at++);
            x += (flags[i] & 16) ? dx : -dx;
        }
        else if (!(flags[i] & 16))
        {
            if (!g.Has(at, 2))
                return false;
            x += g.S16(at);
            at += 2;
        }
        // Cut to 16 bits because the library stores it so; the extents then describe the
        // coordinates it will work with, even after a sum has wrapped.
        xs[i] = static_cast<int16_t>(x);
    }
    int32_t y = 0;
    for (uint64_t i = 0; i < points; ++i)
    {
        if (flags[i] & 4)
        {
            if (!g.Has(at, 1))
                return false;
            const int32_t dy = g.U8(at++);
            y += (flags[i] & 32) ? dy : -dy;
        }
        else if (!(flags[i] & 32))
        {
            if (!g.Has(at, 2))
                return false;
            y += g.S16(at);
            at += 2;
        }
        // The x values form one run and the y values another, so the box can be filled only in
        // this second pass.
        summary.extents.Add(xs[i], static_cast<int16_t>(y));
    }
    // Room for the points that closing a contour and starting it off the curve add: four points in
    // one contour count as 6.
    summary.vertices = int64_t(points) + 2 * int64_t(contours);
    return true;
}

bool CheckGlyph(FaceCheck& face, uint32_t glyph, int depth);

// Components as the library reads them: every one must give its offset as x/y values (the library
// does not handle point matching), name a glyph of the face and stay in the coordinate range once
// transformed.
bool CheckCompositeGlyph(FaceCheck& face, const CheckRange& g, int depth, GlyphSummary& summary)
{
    uint64_t at = 10;
    int64_t vertices = 0;
    int64_t nodes = 1;
    Extents extents;
    for (bool more = true; more;)
    {
        if (!g.Has(at, 4))
            return false;
        const uint16_t flags = g.U16(at);
        const int32_t component = g.S16(at + 2);
        at += 4;
        // Bit 1 marks the arguments as x/y offsets. The component number is read as signed, so
        // values from 0x8000 up are refused as negative.
        if (!(flags & 2) || component < 0 || uint32_t(component) >= face.numGlyphs)
            return false;
        // The first four values are the 2 x 2 matrix and the last two the offset; this start is
        // the identity without an offset. Bit 0 chooses 16-bit offsets over signed bytes, and bits
        // 3, 6 and 7 choose one scale, two scales or a full matrix.
        double m[6] = {1, 0, 0, 1, 0, 0};
        if (flags & 1)
        {
            if (!g.Has(at, 4))
                return false;
            m[4] = g.S16(at);
            m[5] = g.S16(at + 2);
            at += 4;
        }
        else
        {
            if (!g.Has(at, 2))
                return false;
            m[4] = static_cast<int8_t>(g.U8(at));
            m[5] = static_cast<int8_t>(g.U8(at + 1));
            at += 2;
        }
        if (flags & (1 << 3))
        {
            if (!g.Has(at, 2))
                return false;
            // Scales have 14 fraction bits: 0x4000 is 1.0 and 0x2000 is 0.5.
            m[0] = m[3] = g.S16(at) / 16384.0;
            at += 2;
        }
        else if (flags & (1 << 6))
        {
            if (!g.Has(at, 4))
                return false;
            m[0] = g.S16(at) / 16384.0;
            m[3] = g.S16(at + 2) / 16384.0;
            at += 4;
        }
        else if (flags & (1 << 7))
        {
            if (!g.Has(at, 8))
                return false;
            m[0] = g.S16(at) / 16384.0;
            m[1] = g.S16(at + 2) / 16384.0;
            m[2] = g.S16(at + 4) / 16384.0;
            m[3] = g.S16(at + 6) / 16384.0;
            at += 8;
        }
        more = (flags & (1 << 5)) != 0;

        // The component is checked before its summary is read below, since only a finished check
        // fills in its vertices, nodes and extents.
        if (!CheckGlyph(face, uint32_t(component), depth + 1))
            return false;
        const GlyphSummary& part = face.glyphs[uint32_t(component)];
        vertices += part.vertices;
        nodes += part.nodes;
        // Tested after every component, so the sums stay small and the loop ends early even when
        // the glyph's bytes hold a long list of components.
        if (vertices > kMaxCompositeVertices || nodes > kMaxCompositeNodes)
            return false;
        if (!part.extents.any)
            continue;
        // The library multiplies by the length of the matrix rows once more, offset included, and
        // the check has to follow it: with a scale of 0.5 and an offset of 10, x = 100 gives 0.5 *
        // (50 + 10) = 30.
        const double sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
        const double sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
        const double cornersX[2] = {part.extents.minX, part.extents.maxX};
        const double cornersY[2] = {part.extents.minY, part.extents.maxY};
        // The transform is linear plus an offset, so the extremes over the component's box lie at
        // its four corners and no single point needs to be visited.
        for (double cx : cornersX)
            for (double cy : cornersY)
            {
                const double tx = sx * (m[0] * cx + m[2] * cy + m[4]);
                const double ty = sy * (m[1] * cx + m[3] * cy + m[5]);
                // Written as a negated <= so that a value that is not a number is refused too.
                if (!(std::fabs(tx) <= kMaxCoordinate) || !(std::fabs(ty) <= kMaxCoordinate))
                    return false;
                // Both roundings are added, so the box holds the result whichever way the
                // conversion to whole units goes.
                extents.Add(std::floor(tx), std::floor(ty));
                extents.Add(std::ceil(tx), std::ceil(ty));
            }
    }
    summary.vertices = vertices;
    summary.nodes = nodes;
    summary.extents = extents;
    return true;
}

bool CheckGlyph(FaceCheck& face, uint32_t glyph, int depth)
{
    // This reference is held across the recursion below, which works because CheckFace sizes the
    // array beforehand and nothing here grows it.
    GlyphSummary& summary = face.glyphs[glyph];
    if (summary.state == GlyphState::Good)
        return true;
    if (summary.state != GlyphState::Unchecked || depth > kMaxCompositeDepth)
        return false; // a bad glyph, or a cycle of composites
    summary.state = GlyphState::Checking;

    uint64_t start = 0, end = 0;
    bool good = GlyphRange(face, glyph, start, end);
    if (good && start != end)
    {
        const CheckRange g{face.glyf.data, face.glyf.offset + start, end - start};
        // The ten header bytes are the contour count and the box as xMin, yMin, xMax, yMax; a box
        // turned inside out is refused. A count of zero passes as a glyph without an outline.
        if (!g.Has(0, 10) || g.S16(2) > g.S16(6) || g.S16(4) > g.S16(8))
            good = false;
        else
        {
            const int contours = g.S16(0);
            GlyphSummary result;
            if (contours > 0)
                good = CheckSimpleGlyph(g, contours, result);
            else if (contours < 0)
                good = CheckCompositeGlyph(face, g, depth, result);
            summary.vertices = result.vertices;
            summary.nodes = result.nodes;
            summary.extents = result.extents;
        }
    }
    summary.state = good ? GlyphState::Good : GlyphState::Bad;
    return good;
}

// Checks one character map subtable so that no lookup reads outside it or yields a glyph number at
// or past `numGlyphs`. The layout depends on the format in its first two bytes; the ranges may be
// empty, and such a range is skipped because no code point falls into it.
bool CheckCmapSubtable(const CheckRange& sub, uint32_t numGlyphs)
{
    if (!sub.Has(0, 2))
        return false;
    const uint16_t format = sub.U16(0);
    switch (format)
    {
    case 0: {
        if (!sub.Has(0, 6))
            return false;
        const uint32_t bytes = sub.U16(2);
        // The six header bytes count towards this length, so a subtable this short holds no glyph
        // numbers.
        if (bytes <= 6)
            return true;
        if (!sub.Has(0, bytes))
            return false;
        for (uint32_t i = 6; i < bytes; ++i)
            if (sub.U8(i) >= numGlyphs)
                return false;
        return true;
    }
    case 6: {
        if (!sub.Has(0, 10))
            return false;
        const uint32_t count = sub.U16(8);
        if (!sub.Has(10, 2 * uint64_t(count)))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (sub.U16(10 + 2 * uint64_t(i)) >= numGlyphs)
                return false;
        return true;
    }
    case 4: {
        if (!sub.Has(0, 14))
            return false;
        const uint32_t segX2 = sub.U16(6);
        if (segX2 == 0 || (segX2 & 1))
            return false;
        const uint64_t seg = segX2 / 2;
        // A 14-byte header, two bytes of padding and four arrays of `seg` 16-bit values: last code
        // points, first code points, deltas and range offsets. The padding sits after the first
        // array, hence 14 for that one and 16 for the rest.
        if (!sub.Has(0, 16 + 8 * seg))
            return false;
        // The library's binary search trusts these three fields; only their exact values keep it
        // inside the segment arrays.
        uint32_t selector = 0;
        // Finds the largest power of two not above the segment count. With 5 segments the selector
        // is 2 and the search range 2 << 2 = 8; twice the segment count is 10, which leaves 2 for
        // the third field.
        while ((uint64_t(2) << selector) <= seg)
            ++selector;
        const uint32_t searchRange = uint32_t(2) << selector;
        if (sub.U16(8) != searchRange || sub.U16(10) != selector || sub.U16(12) != segX2 - searchRange)
            return false;
        uint64_t mapped = 0;
        for (uint64_t i = 0; i < seg; ++i)
        {
            const uint32_t last = sub.U16(14 + 2 * i);
            const uint32_t first = sub.U16(16 + 2 * seg + 2 * i);
            const int32_t delta = sub.S16(16 + 4 * seg + 2 * i);
            const uint64_t rangeOffsetAt = 16 + 6 * seg + 2 * i;
            const uint32_t rangeOffset = sub.U16(rangeOffsetAt);
            if (first > last)
                continue;
            const uint32_t count = last - first + 1;
            if (rangeOffset == 0)
            {
                // Without a range offset the glyph is the code point plus the delta, modulo 65536:
                // 65 with a delta of -36 gives 29, and 0xFFFF with a delta of 1 gives 0. A segment
                // that would wrap in its middle is refused, since its end then exceeds the largest
                // possible glyph count.
                const uint32_t low = uint32_t(int32_t(first) + delta) & 0xFFFF;
                if (uint64_t(low) + count - 1 >= numGlyphs)
                    return false;
                continue;
            }
            // Segments may overlap and name the same bytes, so their number alone does not bound
            // the loop below; this running sum does.
            mapped += count;
            // A range offset counts from the place where it is stored, not from the start of the
            // subtable.
            if (mapped > kMaxMappedCodepoints || !sub.Has(rangeOffsetAt + rangeOffset, 2 * uint64_t(count)))
                return false;
            for (uint32_t k = 0; k < count; ++k)
                if (sub.U16(rangeOffsetAt + rangeOffset + 2 * uint64_t(k)) >= numGlyphs)
                    return false;
        }
        return true;
    }
    case 12:
    case 13: {
        if (!sub.Has(0, 16))
            return false;
        const uint64_t groups = sub.U32(12);
        if (!sub.Has(16, 12 * groups))
            return false;
        for (uint64_t i = 0; i < groups; ++i)
        {
            const uint64_t first = sub.U32(16 + 12 * i);
            const uint64_t last = sub.U32(20 + 12 * i);
            const uint64_t glyph = sub.U32(24 + 12 * i);
            if (first > last)
                continue;
            // Format 12 numbers its glyphs upwards through a group, so the last is the largest:
            // code points 100 to 109 from glyph 5 reach 14. Format 13 gives the whole group one
            // glyph. The 64-bit sum cannot wrap.
            if ((format == 12 ? glyph + (last - first) : glyph) >= numGlyphs)
                return false;
        }
        return true;
    }
    default:
        return true; // formats the library answers with glyph 0 without reading further
    }
}

// Gives the largest coverage index a glyph can get, or -1 when nothing is covered. The caller
// needs it because the library uses the index to pick a pair set without comparing it with their
// number.
bool CheckCoverage(const CheckRange& cov, int64_t& maxIndex)
{
    maxIndex = -1;
    // A table of two or three bytes passes only with a format other than 1 and 2, for which
    // nothing after the format is read.
    if (!cov.Has(0, 4))
        return cov.Has(0, 2) && cov.U16(0) != 1 && cov.U16(0) != 2;
    const uint16_t format = cov.U16(0);
    const uint64_t count = cov.U16(2);
    if (format == 1)
    {
        if (!cov.Has(4, 2 * count))
            return false;
        maxIndex = int64_t(count) - 1;
    }
    else if (format == 2)
    {
        if (!cov.Has(4, 6 * count))
            return false;
        for (uint64_t i = 0; i < count; ++i)
        {
            const int64_t first = cov.U16(4 + 6 * i);
            const int64_t last = cov.U16(6 + 6 * i);
            if (first > last)
                continue;
            // A range numbers its glyphs from its start index: glyphs 10 to 14 starting at 3 reach
            // index 7.
            const int64_t index = int64_t(cov.U16(8 + 6 * i)) + last - first;
            maxIndex = index > maxIndex ? index : maxIndex;
        }
    }
    return true;
}

bool CheckClassDef(const CheckRange& def)
{
    if (!def.Has(0, 2))
        return false;
    const uint16_t format = def.U16(0);
    if (format == 1)
        return def.Has(0, 6) && def.Has(6, 2 * uint64_t(def.U16(4)));
    if (format == 2)
        return def.Has(0, 4) && def.Has(4, 6 * uint64_t(def.U16(2)));
    return true;
}

// The pair-adjustment lookups the library's kerning reads.
bool CheckGpos(const CheckRange& gpos)
{
    if (!gpos.Has(0, 10))
        return false;
    if (gpos.U16(0) != 1 || gpos.U16(2) != 0)
        return true; // the library reads nothing more of other versions
    const uint64_t list = gpos.U16(8);
    if (!gpos.Has(list, 2))
        return false;
    const uint64_t lookups = gpos.U16(list);
    if (!gpos.Has(list + 2, 2 * lookups))
        return false;
    for (uint64_t i = 0; i < lookups; ++i)
    {
        const uint64_t lookup = list + gpos.U16(list + 2 + 2 * i);
        if (!gpos.Has(lookup, 6))
            return false;
        if (gpos.U16(lookup) != 2)
            continue;
        const uint64_t subtables = gpos.U16(lookup + 4);
        if (!gpos.Has(lookup + 6, 2 * subtables))
            return false;
        for (uint64_t s = 0; s < subtables; ++s)
        {
            const uint64_t table = lookup + gpos.U16(lookup + 6 + 2 * s);
            if (!gpos.Has(table, 4))
                return false;
            const uint64_t coverage = table + gpos.U16(table + 2);
            // Has to come before Sub, whose remaining length would wrap for an offset past the
            // end.
            if (coverage > gpos.length)
                return false;
            int64_t maxCoverage = -1;
            if (!CheckCoverage(gpos.Sub(coverage), maxCoverage))
                return false;
            if (maxCoverage < 0)
                continue; // never matches: the library reads no further
            const uint16_t format = gpos.U16(table);
            if (format != 1 && format != 2)
                continue;
            if (!gpos.Has(table, 8))
                return false;
            // The pair records are read only when the first value is a lone advance (4) and the
            // second is absent (0). This fixes the record sizes used below: 4 bytes in a pair set,
            // 2 in the class matrix.
            if (gpos.U16(table + 4) != 4 || gpos.U16(table + 6) != 0)
                continue;
            if (format == 1)
            {
                if (!gpos.Has(table, 10))
                    return false;
                const uint64_t pairSets = gpos.U16(table + 8);
                // Coverage indices start at 0, so the largest must be below the number of pair
                // sets.
                if (uint64_t(maxCoverage) >= pairSets || !gpos.Has(table + 10, 2 * pairSets))
                    return false;
                for (uint64_t p = 0; p < pairSets; ++p)
                {
                    const uint64_t set = table + gpos.U16(table + 10 + 2 * p);
                    if (!gpos.Has(set, 2) || !gpos.Has(set + 2, 4 * uint64_t(gpos.U16(set))))
                        return false;
                }
            }
            else
            {
                if (!gpos.Has(table, 16))
                    return false;
                const uint64_t def1 = table + gpos.U16(table + 8);
                const uint64_t def2 = table + gpos.U16(table + 10);
                if (def1 > gpos.length || def2 > gpos.length || !CheckClassDef(gpos.Sub(def1)) ||
                    !CheckClassDef(gpos.Sub(def2)))
                    return false;
                // One 16-bit advance for each pair of a first and a second class; the product is
                // taken in 64 bits, where it cannot overflow.
                const uint64_t classes = uint64_t(gpos.U16(table + 12)) * gpos.U16(table + 14);
                if (!gpos.Has(table + 16, 2 * classes))
                    return false;
            }
        }
    }
    return true;
}

// Looks at the first subtable alone. Its pairs are needed only when the table has a subtable and
// the coverage field is exactly 1; then the pair count is at byte 10 and the 6-byte pairs start at
// byte 18. Otherwise the table passes without a look at its pairs.
bool CheckKern(const CheckRange& kern)
{
    if (!kern.Has(0, 4))
        return false;
    if (kern.U16(2) < 1)
        return true;
    if (!kern.Has(0, 10))
        return false;
    if (kern.U16(8) != 1)
        return true;
    return kern.Has(0, 12) && kern.Has(18, 6 * uint64_t(kern.U16(10)));
}

bool CheckNames(const CheckRange& name)
{
    if (!name.Has(0, 6))
        return false;
    const uint64_t count = name.U16(2);
    const uint64_t strings = name.U16(4);
    if (!name.Has(6, 12 * count))
        return false;
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint64_t record = 6 + 12 * i;
        // The string's offset counts from the start of the string storage. If that start already
        // lies past the table, Has refuses the sum, even for an empty string.
        if (!name.Has(strings + name.U16(record + 10), name.U16(record + 8)))
            return false;
    }
    return true;
}


// CFF outlines. The library reads the CFF table through a window it takes to be 512 MiB long, so
// every structure it follows from there is checked to lie inside the table (itself inside the
// file): the header, the Name, Top DICT, String and Global Subr INDEXes, the Top DICT's
// CharStrings, Private, FDArray and FDSelect, each Private DICT's Subrs. Charstrings are then run
// here the way the library runs them, since their work is bounded only by the depth of subroutine
// calls (10): a glyph whose run takes too many steps, makes too many vertices or leaves the
// coordinate range refuses the face.
// Per glyph: real glyphs take a few hundred steps and vertices. Cubic segments cost the rasteriser
// more than TrueType's quadratic ones, hence the lower vertex bound. Per face the check's own work
// grows with the table, as a large font has many glyphs.
constexpr int64_t kMaxCharstringSteps = int64_t(1) << 16;
constexpr int64_t kMaxCharstringVertices = int64_t(1) << 15;
// Shared by all glyphs of a face on top of the limit for a single glyph, so many glyphs just under
// their own limit cannot add up without bound.
constexpr int64_t kFaceCharstringStepsBase = int64_t(1) << 22;
constexpr int64_t kFaceCharstringStepsPerByte = 16;
constexpr int kMaxSubrDepth = 10; // the library's own limit

// An INDEX inside the CFF table, with the window the library derives from it.
struct CffIndex
{
    uint64_t start = 0; // relative to the table
    uint64_t end = 0;   // first byte after the INDEX
    uint32_t count = 0;
    uint32_t offSize = 0;

    // Offsets are big-endian and 1 to 4 bytes wide, and follow the two-byte count and the size
    // byte.
    uint64_t Offset(const CheckRange& cff, uint32_t i) const noexcept
    {
        uint64_t v = 0;
        for (uint32_t k = 0; k < offSize; ++k)
            v = (v << 8) | cff.U8(start + 3 + uint64_t(i) * offSize + k);
        return v;
    }
    // Element i as a range of the table; the offsets were checked to run forwards from 1.
    CheckRange Element(const CheckRange& cff, uint32_t i) const noexcept
    {
        // The base is one byte before the data, because offsets count from 1. For an INDEX at 10
        // with two elements, one-byte offsets and the values 1, 4, 6, the base is 15; element 0 is
        // bytes 16 to 18 and element 1 bytes 19 and 20.
        const uint64_t base = start + 2 + (uint64_t(count) + 1) * offSize;
        const uint64_t first = Offset(cff, i);
        return CheckRange{cff.data, cff.offset + base + first, Offset(cff, i + 1) - first};
    }
};

// Reads and checks one INDEX at `at`. Success means that Element works for each i below `count`.
// An empty INDEX is two bytes long and has no offset size, so Element must not be called on it.
bool ReadCffIndex(const CheckRange& cff, uint64_t at, CffIndex& index)
{
    if (!cff.Has(at, 2))
        return false;
    index = CffIndex{};
    index.start = at;
    index.count = cff.U16(at);
    if (index.count == 0)
    {
        index.end = at + 2;
        return true;
    }
    if (!cff.Has(at + 2, 1))
        return false;
    index.offSize = cff.U8(at + 2);
    if (index.offSize < 1 || index.offSize > 4 || !cff.Has(at + 3, (uint64_t(index.count) + 1) * index.offSize))
        return false;
    uint64_t previous = index.Offset(cff, 0);
    if (previous != 1)
        return false;
    for (uint32_t i = 1; i <= index.count; ++i)
    {
        const uint64_t offset = index.Offset(cff, i);
        // Equal offsets are allowed and give an empty element; a step back would make an element's
        // length wrap.
        if (offset < previous)
            return false;
        previous = offset;
    }
    // For the INDEX at 10 above, with offsets 1, 4, 6, this is 10 + 2 + 3 + 6 = 21, the byte after
    // its last element.
    index.end = at + 2 + (uint64_t(index.count) + 1) * index.offSize + previous;
    return index.end <= cff.length;
}

// A DICT operand as the library decodes it (unknown leading bytes read as 0).
uint32_t ReadCffDictInt(const CheckRange& dict, uint64_t& at)
{
    auto next = [&]() -> uint32_t { return at < dict.length ? dict.U8(at++) : 0; };
    const uint32_t b0 = next();
    // One byte holds -107 to 107: 139 is 0, and 100 is -39 as a wrapped unsigned value. The
    // two-byte forms go on from there: 247 0 is 108 and 251 0 is -108.
    if (b0 >= 32 && b0 <= 246)
        return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
        return (b0 - 247) * 256 + next() + 108;
    if (b0 >= 251 && b0 <= 254)
        return uint32_t(-int32_t(b0 - 251) * 256 - int32_t(next()) - 108);
    if (b0 == 28)
    {
        const uint32_t hi = next();
        return (hi << 8) | next();
    }
    if (b0 == 29)
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | next();
        return v;
    }
    return 0;
}

// The operands of the first entry for `key`, read as the library reads them; absent keys leave
// `out` unchanged.
void ReadCffDictInts(const CheckRange& dict, uint32_t key, uint32_t count, uint32_t* out)
{
    uint64_t at = 0;
    auto peek = [&]() -> uint32_t { return at < dict.length ? dict.U8(at) : 0; };
    while (at < dict.length)
    {
        const uint64_t start = at;
        // Operands come before their operator, and bytes from 28 up start an operand. A real
        // number (30) is skipped up to the half byte 0xF that ends it. Each turn consumes at least
        // one byte, so the walk ends.
        while (peek() >= 28)
        {
            if (peek() == 30)
            {
                ++at;
                while (at < dict.length)
                {
                    const uint32_t v = dict.U8(at++);
                    if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                        break;
                }
            }
            else
                ReadCffDictInt(dict, at);
        }
        const uint64_t end = at;
        uint32_t op = at < dict.length ? dict.U8(at++) : 0;
        // Byte 12 starts a two-byte operator; bit 8 keeps those keys apart from the one-byte ones,
        // so 12 36 is looked up as 0x100 | 36.
        if (op == 12)
            op = (at < dict.length ? dict.U8(at++) : 0) | 0x100;
        if (op == key)
        {
            uint64_t operand = start;
            // Ends the window at the operator, so a decoded operand cannot take the operator's
            // bytes for its own.
            const CheckRange operands{dict.data, dict.offset, end};
            for (uint32_t i = 0; i < count && operand < end; ++i)
                out[i] = ReadCffDictInt(operands, operand);
            return;
        }
    }
}

// The Subrs INDEX a font dict's Private DICT names; `subrs.count` stays 0 when there is none.
bool CheckCffPrivate(const CheckRange& cff, const CheckRange& fontDict, CffIndex& subrs)
{
    subrs = CffIndex{};
    uint32_t privateLoc[2] = {0, 0};
    ReadCffDictInts(fontDict, 18, 2, privateLoc);
    // The two operands are the size and then the offset of the Private DICT. If either is 0 there
    // are no local subroutines, which is allowed: a call to one then finds an empty INDEX.
    if (privateLoc[0] == 0 || privateLoc[1] == 0)
        return true;
    if (!cff.Has(privateLoc[1], privateLoc[0]))
        return false;
    uint32_t subrsOffset = 0;
    ReadCffDictInts(CheckRange{cff.data, cff.offset + privateLoc[1], privateLoc[0]}, 19, 1, &subrsOffset);
    if (subrsOffset == 0)
        return true;
    // The Subrs offset counts from the start of the Private DICT, not from the table; the sum is
    // made in 64 bits.
    return ReadCffIndex(cff, uint64_t(privateLoc[1]) + subrsOffset, subrs);
}

// Everything a charstring run reads, filled in by CheckCff before the first run. With `cid` set,
// `glyphFd` picks the glyph's entry of `fdSubrs`; otherwise `localSubrs` serves the whole face.
// `stepsLeft` is counted down across all glyphs.
struct CffFace
{
    CheckRange cff;
    CffIndex charStrings;
    CffIndex globalSubrs;
    CffIndex localSubrs;
    bool cid = false;
    core::Array<CffIndex> fdSubrs;
    core::Array<uint8_t> glyphFd;
    int64_t stepsLeft = 0;
};

// The outline state of one run, kept as the library keeps it (in float) so that the coordinates
// checked are the ones it will convert.
struct CffPen
{
    float x = 0, y = 0, firstX = 0, firstY = 0;
    int64_t vertices = 0;
    bool outOfRange = false;

    void Vertex(float vx, float vy) noexcept
    {
        ++vertices;
        if (!(std::fabs(vx) <= float(kMaxCoordinate)) || !(std::fabs(vy) <= float(kMaxCoordinate)))
            outOfRange = true;
    }
    void Close() noexcept
    {
        // A contour that does not end where it started gets one more vertex back to its start.
        if (firstX != x || firstY != y)
            Vertex(firstX, firstY);
    }
    void MoveBy(float dx, float dy) noexcept
    {
        // A move ends the contour before it. On the first move of a glyph both points are still at
        // zero, so Close adds nothing.
        Close();
        firstX = x = x + dx;
        firstY = y = y + dy;
        Vertex(x, y);
    }
    void LineBy(float dx, float dy) noexcept
    {
        x += dx;
        y += dy;
        Vertex(x, y);
    }
    void CurveBy(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) noexcept
    {
        const float cx1 = x + dx1, cy1 = y + dy1;
        const float cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        // A curve counts three vertices, and its control points must stay in range too, not just
        // its end.
        Vertex(x, y);
        Vertex(cx1, cy1);
        Vertex(cx2, cy2);
    }
};

// A subroutine as the library looks it up: the biased number, or an empty range.
CheckRange CffSubr(const CheckRange& cff, const CffIndex& index, int n)
{
    const int count = int(index.count);
    // The stored number is shifted so that small operands reach many subroutines: with 200 of them
    // the bias is 107, -107 calls the first and 92 the last.
    const int bias = count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    n += bias;
    if (index.count == 0 || n < 0 || n >= count)
        return CheckRange{cff.data, cff.offset, 0};
    return index.Element(cff, uint32_t(n));
}

// Runs glyph `glyph`'s charstring as the library does (same operators, same stack rules, same
// early ends); false when the run is too long or leaves the coordinate range.
bool CheckCharstring(CffFace& face, uint32_t glyph)
{
    CffPen pen;
    float s[48];
    int sp = 0, maskBits = 0, depth = 0;
    bool inHeader = true, hasSubrs = false;
    const CffIndex* subrs = &face.localSubrs;
    CheckRange stack[kMaxSubrDepth];
    CheckRange b = face.charStrings.Element(face.cff, glyph);
    uint64_t at = 0;
    uint64_t returnAt[kMaxSubrDepth];
    int64_t steps = 0;
    auto next = [&]() -> uint32_t { return at < b.length ? b.U8(at++) : 0; };

    while (at < b.length)
    {
        // A step is one operand or operator, and a subroutine's steps count again on each call.
        // That bounds nested calls, whose work can multiply from level to level although the depth
        // is limited.
        if (++steps > kMaxCharstringSteps || --face.stepsLeft < 0 || pen.vertices > kMaxCharstringVertices)
            return false;
        if (pen.outOfRange)
            return false;
        int i = 0;
        bool clearStack = true;
        const uint32_t b0 = next();
        switch (b0)
        {
        case 0x13:
        case 0x14:
            // Operands still on the stack at the first mask are stem hints without an operator of
            // their own and must be counted, as the mask has one bit per stem: 9 stems take 2
            // bytes. A wrong count would make the run read mask bytes as operators.
            if (inHeader)
                maskBits += sp / 2;
            inHeader = false;
            at = std::min<uint64_t>(at + uint64_t((maskBits + 7) / 8), b.length);
            break;
        case 0x01:
        case 0x03:
        case 0x12:
        case 0x17:
            maskBits += sp / 2;
            break;
        case 0x15:
            inHeader = false;
            if (sp < 2)
                return true;
            // Taken from the top of the stack, because the first move may have an extra width
            // operand at the bottom.
            pen.MoveBy(s[sp - 2], s[sp - 1]);
            break;
        case 0x04:
            inHeader = false;
            if (sp < 1)
                return true;
            pen.MoveBy(0, s[sp - 1]);
            break;
        case 0x16:
            inHeader = false;
            if (sp < 1)
                return true;
            pen.MoveBy(s[sp - 1], 0);
            break;
        case 0x05:
            if (sp < 2)
                return true;
            for (; i + 1 < sp; i += 2)
                pen.LineBy(s[i], s[i + 1]);
            break;
        case 0x06:
        case 0x07: {
            if (sp < 1)
                return true;
            bool horizontal = b0 == 0x06;
            // Directions alternate: 10, 20, 5 after 0x06 goes 10 across, 20 up and 5 across; 0x07
            // starts with the vertical.
            for (; i < sp; ++i, horizontal = !horizontal)
                horizontal ? pen.LineBy(s[i], 0) : pen.LineBy(0, s[i]);
            break;
        }
        case 0x1E:
        case 0x1F: {
            if (sp < 4)
                return true;
            bool vertical = b0 == 0x1E;
            for (; i + 3 < sp; i += 4, vertical = !vertical)
            {
                // A fifth operand left for the last curve is the end coordinate that is otherwise
                // 0. With nine operands the first curve sees 9 left and uses 0, the second sees 5
                // and takes s[8].
                const float last = (sp - i == 5) ? s[i + 4] : 0.0f;
                if (vertical)
                    pen.CurveBy(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
                else
                    pen.CurveBy(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
            }
            break;
        }
        case 0x08:
            if (sp < 6)
                return true;
            for (; i + 5 < sp; i += 6)
                pen.CurveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x18:
            if (sp < 8)
                return true;
            // The last two operands are kept for the line: eight operands make one curve and one
            // line.
            for (; i + 5 < sp - 2; i += 6)
                pen.CurveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            if (i + 1 >= sp)
                return true;
            pen.LineBy(s[i], s[i + 1]);
            break;
        case 0x19:
            if (sp < 8)
                return true;
            // The mirror case: the last six operands are kept for the curve, so eight make one
            // line and one curve.
            for (; i + 1 < sp - 6; i += 2)
                pen.LineBy(s[i], s[i + 1]);
            if (i + 5 >= sp)
                return true;
            pen.CurveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x1A:
        case 0x1B: {
            if (sp < 4)
                return true;
            float f = 0;
            // An odd operand at the front is the sideways start of the first curve; the loop
            // resets it to 0 for the others.
            if (sp & 1)
                f = s[i++];
            for (; i + 3 < sp; i += 4, f = 0)
            {
                if (b0 == 0x1B)
                    pen.CurveBy(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0);
                else
                    pen.CurveBy(f, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
            }
            break;
        }
        case 0x0A:
        case 0x1D: {
            // The font dict's subroutines are looked up at the first local call and kept for the
            // rest of the run. CheckCff has made sure that the glyph's font dict number is in
            // range.
            if (b0 == 0x0A && !hasSubrs)
            {
                if (face.cid)
                    subrs = &face.fdSubrs[face.glyphFd[glyph]];
                hasSubrs = true;
            }
            if (sp < 1)
                return true;
            const int v = int(s[--sp]);
            if (depth >= kMaxSubrDepth)
                return true;
            // The caller's window and position are saved together, since a subroutine is a range
            // of its own. Operands stay on the stack across call and return, as they are often
            // pushed on one side and used on the other.
            stack[depth] = b;
            returnAt[depth++] = at;
            b = CffSubr(face.cff, b0 == 0x0A ? *subrs : face.globalSubrs, v);
            at = 0;
            if (b.length == 0)
                return true;
            clearStack = false;
            break;
        }
        case 0x0B:
            if (depth <= 0)
                return true;
            --depth;
            b = stack[depth];
            at = returnAt[depth];
            clearStack = false;
            break;
        case 0x0E:
            pen.Close();
            return !pen.outOfRange && pen.vertices <= kMaxCharstringVertices;
        case 0x0C: {
            const uint32_t b1 = next();
            if (b1 < 0x22 || b1 > 0x25)
                return true;
            // The operand counts for 0x22 to 0x25 in order. The thirteenth operand of 0x23 is
            // required but not drawn with.
            static const int kNeeded[4] = {7, 13, 9, 11};
            if (sp < kNeeded[b1 - 0x22])
                return true;
            if (b1 == 0x22)
            {
                pen.CurveBy(s[0], 0, s[1], s[2], s[3], 0);
                // The second curve takes back the rise of the first, so the pair ends at the
                // height it started from.
                pen.CurveBy(s[4], 0, s[5], -s[2], s[6], 0);
            }
            else if (b1 == 0x23)
            {
                pen.CurveBy(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.CurveBy(s[6], s[7], s[8], s[9], s[10], s[11]);
            }
            else if (b1 == 0x24)
            {
                pen.CurveBy(s[0], s[1], s[2], s[3], s[4], 0);
                pen.CurveBy(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
            }
            else
            {
                const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
                const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
                // The last operand belongs to the axis with the larger travel; on the other axis
                // the pair of curves returns to its start. With sums of 50 across and 8 up, dx6 is
                // s[10] and dy6 is -8.
                float dx6 = s[10], dy6 = s[10];
                if (std::fabs(dx) > std::fabs(dy))
                    dy6 = -dy;
                else
                    dx6 = -dx;
                pen.CurveBy(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.CurveBy(s[6], s[7], s[8], s[9], dx6, dy6);
            }
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32)
                return true;
            float f = 0;
            if (b0 == 255)
            {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k)
                    v = (v << 8) | next();
                // A 16.16 fixed-point number: 0x00018000 is 1.5.
                f = float(int32_t(v)) / 0x10000;
            }
            else
            {
                // Steps back so that the DICT decoder sees the leading byte again. The cast to 16
                // bits brings the sign back: bytes 28 0xFF 0xFF decode to 65535 and become -1.
                --at;
                f = float(int16_t(ReadCffDictInt(b, at)));
            }
            if (sp >= 48)
                return true;
            s[sp++] = f;
            clearStack = false;
            break;
        }
        }
        // Drawing and hint operators consume the whole stack; pushing a number, calling and
        // returning leave it alone.
        if (clearStack)
            sp = 0;
    }
    return !pen.outOfRange && pen.vertices <= kMaxCharstringVertices; // no endchar: the library gives no outline
}

// Reads the table's structure first and runs the charstrings last, since a run relies on checked
// INDEXes and, for a CID-keyed font, on a checked font dict number for each glyph.
bool CheckCff(const CheckRange& cff, uint32_t numGlyphs)
{
    CffFace face;
    face.cff = cff;
    // A table of 1 MiB gets 4194304 + 16777216 = 20971520 steps for all its glyphs together.
    face.stepsLeft = kFaceCharstringStepsBase + kFaceCharstringStepsPerByte * int64_t(cff.length);
    if (!cff.Has(0, 4) || cff.U8(0) != 1)
        return false;
    const uint64_t headerSize = cff.U8(2);
    if (headerSize < 4)
        return false;
    CffIndex names, topDicts, strings;
    // The four INDEXes follow one another without offsets of their own, so each starts where the
    // one before it ends and they have to be read in this order.
    if (!ReadCffIndex(cff, headerSize, names) || !ReadCffIndex(cff, names.end, topDicts) || topDicts.count < 1 ||
        !ReadCffIndex(cff, topDicts.end, strings) || !ReadCffIndex(cff, strings.end, face.globalSubrs))
        return false;
    const CheckRange topDict = topDicts.Element(cff, 0);
    // These starting values stand for absent keys: the charstring type then counts as 2, and an
    // offset of 0 means that the structure is not there.
    uint32_t charStrings = 0, charstringType = 2, fdArray = 0, fdSelect = 0;
    ReadCffDictInts(topDict, 17, 1, &charStrings);
    ReadCffDictInts(topDict, 0x100 | 6, 1, &charstringType);
    ReadCffDictInts(topDict, 0x100 | 36, 1, &fdArray);
    ReadCffDictInts(topDict, 0x100 | 37, 1, &fdSelect);
    if (!CheckCffPrivate(cff, topDict, face.localSubrs))
        return false;
    // Glyph numbers come from maxp, so there must be a charstring for each of its glyphs; extra
    // ones are not run.
    if (charstringType != 2 || charStrings == 0 || !ReadCffIndex(cff, charStrings, face.charStrings) ||
        face.charStrings.count < numGlyphs)
        return false;

    if (fdArray != 0)
    {
        // A CID-keyed font: each glyph takes its subroutines from the font dict FDSelect names.
        face.cid = true;
        CffIndex fontDicts;
        // A glyph names its font dict with a single byte, so more than 256 could not be reached.
        if (fdSelect == 0 || !ReadCffIndex(cff, fdArray, fontDicts) || fontDicts.count == 0 ||
            fontDicts.count > 256 || !cff.Has(fdSelect, 1))
            return false;
        face.fdSubrs.Resize(fontDicts.count);
        for (uint32_t i = 0; i < fontDicts.count; ++i)
            if (!CheckCffPrivate(cff, fontDicts.Element(cff, i), face.fdSubrs[i]))
                return false;
        face.glyphFd.Resize(numGlyphs);
        const CheckRange select = cff.Sub(fdSelect);
        const uint8_t format = select.U8(0);
        if (format == 0)
        {
            if (!select.Has(1, numGlyphs))
                return false;
            for (uint32_t g = 0; g < numGlyphs; ++g)
                face.glyphFd[g] = select.U8(1 + uint64_t(g));
        }
        else if (format == 3)
        {
            if (!select.Has(1, 4))
                return false;
            const uint64_t ranges = select.U16(1);
            // The first range has to start at glyph 0; together with the gapless ranges below,
            // this leaves no glyph without a font dict.
            if (!select.Has(5, 3 * ranges) || select.U16(3) != 0)
                return false;
            uint32_t first = 0;
            for (uint64_t r = 0; r < ranges; ++r)
            {
                // A range ends where the next one starts, so each turn reads its font dict and
                // then the following start. For ranges from 0 and 10 with a closing 20, the first
                // turn covers glyphs 0 to 9 and the second 10 to 19.
                const uint8_t fd = select.U8(5 + 3 * r);
                const uint32_t end = select.U16(6 + 3 * r);
                if (end <= first)
                    return false;
                for (uint32_t g = first; g < end && g < numGlyphs; ++g)
                    face.glyphFd[g] = fd;
                first = end;
            }
            if (first < numGlyphs)
                return false; // glyphs no range covers
        }
        else
            return false;
        // Done for both formats at once, before CheckCharstring uses these numbers as indices into
        // `fdSubrs`.
        for (uint32_t g = 0; g < numGlyphs; ++g)
            if (face.glyphFd[g] >= fontDicts.count)
                return false;
    }

    for (uint32_t glyph = 0; glyph < numGlyphs; ++glyph)
        if (!CheckCharstring(face, glyph))
            return false;
    return true;
}
} // namespace

// The offset of the face's offset table: 0 for a single font, the first listed face for a
// collection, -1 for anything else. Just the signature and this offset are looked at; the tables
// are left to CheckFace.
int64_t FirstFaceOffset(core::Span<const uint8_t> bytes) noexcept
{
    if (bytes.Size() < 12 || bytes.Size() > kMaxFontFileSize)
        return -1;
    const CheckRange file{bytes.Data(), 0, bytes.Size()};
    const uint8_t* d = bytes.Data();
    const bool single = (d[0] == '1' && d[1] == 0 && d[2] == 0 && d[3] == 0) || std::memcmp(d, "typ1", 4) == 0 ||
                        std::memcmp(d, "OTTO", 4) == 0 || (d[0] == 0 && d[1] == 1 && d[2] == 0 && d[3] == 0) ||
                        std::memcmp(d, "true", 4) == 0;
    if (single)
        return 0;
    if (std::memcmp(d, "ttcf", 4) != 0)
        return -1;
    const uint32_t version = file.U32(4);
    // The size test at the top covers 12 bytes, and the first face's offset is at bytes 12 to 15.
    if ((version != 0x00010000 && version != 0x00020000) || !file.Has(0, 16))
        return -1;
    if (int32_t(file.U32(8)) < 1)
        return -1;
    const uint32_t offset = file.U32(12);
    if (offset > 0x7FFFFFFFu || !file.Has(offset, 12))
        return -1;
    return offset;
}

namespace {

// Returns false so that a failed check can note its reason and leave in one statement.
bool Refuse(CheckedFace& face, const char* reason) noexcept
{
    face.failure = reason;
    return false;
}

} // namespace

// Fills `result` as it goes, so after a false its offsets may be partly set and only the failure
// reason is meaningful. On success the reason is left as it came.
bool CheckFace(core::Span<const uint8_t> bytes, uint64_t faceOffset, CheckedFace& result) noexcept
{
    if (bytes.Size() > kMaxFontFileSize)
        return Refuse(result, "file larger than the font size cap");
    FaceCheck face;
    face.file = CheckRange{bytes.Data(), 0, bytes.Size()};
    const CheckRange& file = face.file;
    if (!file.Has(faceOffset, 12))
        return Refuse(result, "offset table past the end of the file");
    const uint32_t numTables = file.U16(faceOffset + 4);
    if (!file.Has(faceOffset + 12, 16 * uint64_t(numTables)))
        return Refuse(result, "table directory past the end of the file");

    CheckRange cmap, head, hhea, hmtx, maxp, table;
    if (!FindFontTable(file, faceOffset, numTables, "cmap", cmap) ||
        !FindFontTable(file, faceOffset, numTables, "head", head) ||
        !FindFontTable(file, faceOffset, numTables, "hhea", hhea) ||
        !FindFontTable(file, faceOffset, numTables, "hmtx", hmtx) ||
        !FindFontTable(file, faceOffset, numTables, "maxp", maxp))
        return Refuse(result, "a cmap, head, hhea, hmtx or maxp table missing or past the end of the file");
    // Like the library, a face without a glyf table has its outlines in CFF.
    const bool trueTypeOutlines = HasFontTableTag(file, faceOffset, numTables, "glyf");
    CheckRange cff;
    if (trueTypeOutlines ? !FindFontTable(file, faceOffset, numTables, "glyf", face.glyf) ||
                               !FindFontTable(file, faceOffset, numTables, "loca", face.loca)
                         : !FindFontTable(file, faceOffset, numTables, "CFF ", cff))
        return Refuse(result, "glyf and loca, or CFF, table missing or past the end of the file");

    // These sizes cover the fixed fields read below, such as the loca format at byte 50 of head
    // and the long metric count at byte 34 of hhea.
    if (!head.Has(0, 54) || !maxp.Has(0, 6) || !hhea.Has(0, 36))
        return Refuse(result, "head, maxp or hhea table too short");
    const uint16_t locaFormat = head.U16(50);
    if (locaFormat > 1)
        return Refuse(result, "unknown loca format in head");
    face.longLoca = locaFormat == 1;
    face.numGlyphs = maxp.U16(4);
    if (face.numGlyphs == 0)
        return Refuse(result, "no glyphs in maxp");
    if (int32_t(hhea.S16(4)) - int32_t(hhea.S16(6)) <= 0)
        return Refuse(result, "ascent not above descent in hhea"); // the pixel-height scale divides by it

    const uint64_t longMetrics = hhea.U16(34);
    if (longMetrics == 0)
        return Refuse(result, "no long metrics in hhea");
    // Glyphs past the long metrics share the last advance and store only a two-byte bearing: 100
    // glyphs with 3 long metrics need 12 + 2 * 97 = 206 bytes.
    const uint64_t metricsSize = longMetrics >= face.numGlyphs ? 4 * uint64_t(face.numGlyphs)
                                                               : 4 * longMetrics + 2 * (face.numGlyphs - longMetrics);
    if (!hmtx.Has(0, metricsSize))
        return Refuse(result, "hmtx table shorter than its metrics");

    if (trueTypeOutlines)
    {
        // One entry more than there are glyphs, because the end of the last glyph is read from it.
        if (!face.loca.Has(0, (face.longLoca ? 4 : 2) * (uint64_t(face.numGlyphs) + 1)))
            return Refuse(result, "loca table shorter than its glyph count");
        face.glyphs.Resize(face.numGlyphs);
        for (uint32_t glyph = 0; glyph < face.numGlyphs; ++glyph)
            if (!CheckGlyph(face, glyph, 0))
                return Refuse(result, "a glyph outline out of bounds or malformed");
        // Zeros tell the caller that the outlines are in glyf.
        result.cffOffset = result.cffLength = 0;
    }
    else
    {
        if (!CheckCff(cff, face.numGlyphs))
            return Refuse(result, "CFF table out of bounds or malformed");
        result.cffOffset = cff.offset;
        result.cffLength = cff.length;
    }

    // The subtable the library's set-up picks: the last Windows Unicode (BMP or full) or Unicode
    // platform entry.
    if (!cmap.Has(0, 4))
        return Refuse(result, "cmap header past the end of its table");
    const uint64_t records = cmap.U16(2);
    if (!cmap.Has(4, 8 * records))
        return Refuse(result, "cmap encoding records past the end of their table");
    // Stays 0 when no record matches; such a face is not refused here.
    result.cmapSubtable = 0;
    for (uint64_t i = 0; i < records; ++i)
    {
        const uint64_t record = 4 + 8 * i;
        const uint16_t platform = cmap.U16(record);
        const uint16_t encoding = cmap.U16(record + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)
        {
            const uint64_t sub = cmap.U32(record + 4);
            // Every matching subtable is checked, also one that a later record replaces.
            if (sub >= cmap.length || !CheckCmapSubtable(cmap.Sub(sub), face.numGlyphs))
                return Refuse(result, "cmap subtable past the end of the file or malformed");
            // Turned from an offset inside cmap into one from the start of the file.
            result.cmapSubtable = static_cast<uint32_t>(cmap.offset + sub);
        }
    }

    // These three tables may be absent. FindFontTable answers false for an absent table and for
    // one that leaves the file, so both slip past these tests and the loop at the end has to
    // separate them.
    if (FindFontTable(file, faceOffset, numTables, "kern", table) && !CheckKern(table))
        return Refuse(result, "kern table malformed");
    if (FindFontTable(file, faceOffset, numTables, "GPOS", table) && !CheckGpos(table))
        return Refuse(result, "GPOS table malformed");
    if (FindFontTable(file, faceOffset, numTables, "name", table) && !CheckNames(table))
        return Refuse(result, "name table malformed");
    // A table that is named but lies outside the file is as bad as a broken one.
    for (const char* tag : {"kern", "GPOS", "name"})
        if (HasFontTableTag(file, faceOffset, numTables, tag) && !FindFontTable(file, faceOffset, numTables, tag, table))
            return Refuse(result, "a kern, GPOS or name table past the end of the file");
    return true;
}

} // namespace foundation::fonts::truetype_check
