#include "Foundation/FontsTrueType/FontFileCheck.h"

#include "Foundation/Core/Containers/Array.h"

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

    bool Has(uint64_t rel, uint64_t count) const noexcept { return rel <= length && count <= length - rel; }
    uint8_t U8(uint64_t rel) const noexcept { return data[offset + rel]; }
    uint16_t U16(uint64_t rel) const noexcept
    {
        return static_cast<uint16_t>((data[offset + rel] << 8) | data[offset + rel + 1]);
    }
    int16_t S16(uint64_t rel) const noexcept { return static_cast<int16_t>(U16(rel)); }
    uint32_t U32(uint64_t rel) const noexcept
    {
        return (uint32_t(data[offset + rel]) << 24) | (uint32_t(data[offset + rel + 1]) << 16) |
               (uint32_t(data[offset + rel + 2]) << 8) | uint32_t(data[offset + rel + 3]);
    }
    CheckRange Sub(uint64_t rel) const noexcept { return CheckRange{data, offset + rel, length - rel}; }
};

struct Extents
{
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
    Unchecked,
    Checking,
    Good,
    Bad,
};

struct GlyphSummary
{
    GlyphState state = GlyphState::Unchecked;
    int64_t vertices = 0;
    int64_t nodes = 1; // the glyph and every component its expansion visits
    Extents extents;
};

struct FaceCheck
{
    CheckRange file;
    CheckRange glyf;
    CheckRange loca;
    uint32_t numGlyphs = 0;
    bool longLoca = false;
    core::Array<GlyphSummary> glyphs;
};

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

bool HasFontTableTag(const CheckRange& file, uint64_t faceOffset, uint32_t numTables, const char* tag)
{
    for (uint32_t i = 0; i < numTables; ++i)
        if (std::memcmp(file.data + faceOffset + 12 + 16 * uint64_t(i), tag, 4) == 0)
            return file.U32(faceOffset + 12 + 16 * uint64_t(i) + 8) != 0;
    return false;
}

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
    return start <= end && end <= face.glyf.length;
}

// Walks a simple outline exactly as the library's reader does and checks every byte it takes.
bool CheckSimpleGlyph(const CheckRange& g, int contours, GlyphSummary& summary)
{
    const uint64_t endPts = 10;
    if (!g.Has(endPts, 2 * uint64_t(contours) + 2))
        return false;
    int previousEnd = -1;
    for (int k = 0; k < contours; ++k)
    {
        const int end = g.U16(endPts + 2 * uint64_t(k));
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
        const uint64_t lastStart = contours > 1 ? uint64_t(g.U16(endPts + 2 * uint64_t(contours - 2))) + 1 : 0;
        if (lastStart == points - 1)
            return false;
    }

    core::Array<int16_t> xs;
    xs.ResizeForOverwrite(points);
    int32_t x = 0;
    for (uint64_t i = 0; i < points; ++i)
    {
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
        summary.extents.Add(xs[i], static_cast<int16_t>(y));
    }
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
        if (!(flags & 2) || component < 0 || uint32_t(component) >= face.numGlyphs)
            return false;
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

        if (!CheckGlyph(face, uint32_t(component), depth + 1))
            return false;
        const GlyphSummary& part = face.glyphs[uint32_t(component)];
        vertices += part.vertices;
        nodes += part.nodes;
        if (vertices > kMaxCompositeVertices || nodes > kMaxCompositeNodes)
            return false;
        if (!part.extents.any)
            continue;
        const double sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
        const double sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
        const double cornersX[2] = {part.extents.minX, part.extents.maxX};
        const double cornersY[2] = {part.extents.minY, part.extents.maxY};
        for (double cx : cornersX)
            for (double cy : cornersY)
            {
                const double tx = sx * (m[0] * cx + m[2] * cy + m[4]);
                const double ty = sy * (m[1] * cx + m[3] * cy + m[5]);
                if (!(std::fabs(tx) <= kMaxCoordinate) || !(std::fabs(ty) <= kMaxCoordinate))
                    return false;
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
        if (!sub.Has(0, 16 + 8 * seg))
            return false;
        // The library's binary search trusts these three fields; only their exact values keep it
        // inside the segment arrays.
        uint32_t selector = 0;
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
                const uint32_t low = uint32_t(int32_t(first) + delta) & 0xFFFF;
                if (uint64_t(low) + count - 1 >= numGlyphs)
                    return false;
                continue;
            }
            mapped += count;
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
            if ((format == 12 ? glyph + (last - first) : glyph) >= numGlyphs)
                return false;
        }
        return true;
    }
    default:
        return true; // formats the library answers with glyph 0 without reading further
    }
}

bool CheckCoverage(const CheckRange& cov, int64_t& maxIndex)
{
    maxIndex = -1;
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
            if (gpos.U16(table + 4) != 4 || gpos.U16(table + 6) != 0)
                continue;
            if (format == 1)
            {
                if (!gpos.Has(table, 10))
                    return false;
                const uint64_t pairSets = gpos.U16(table + 8);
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
                const uint64_t classes = uint64_t(gpos.U16(table + 12)) * gpos.U16(table + 14);
                if (!gpos.Has(table + 16, 2 * classes))
                    return false;
            }
        }
    }
    return true;
}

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
        if (!name.Has(strings + name.U16(record + 10), name.U16(record + 8)))
            return false;
    }
    return true;
}

} // namespace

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
    if ((version != 0x00010000 && version != 0x00020000) || !file.Has(0, 16))
        return -1;
    if (int32_t(file.U32(8)) < 1)
        return -1;
    const uint32_t offset = file.U32(12);
    if (offset > 0x7FFFFFFFu || !file.Has(offset, 12))
        return -1;
    return offset;
}

bool CheckFace(core::Span<const uint8_t> bytes, uint64_t faceOffset, CheckedFace& result) noexcept
{
    if (bytes.Size() > kMaxFontFileSize)
        return false;
    FaceCheck face;
    face.file = CheckRange{bytes.Data(), 0, bytes.Size()};
    const CheckRange& file = face.file;
    if (!file.Has(faceOffset, 12))
        return false;
    const uint32_t numTables = file.U16(faceOffset + 4);
    if (!file.Has(faceOffset + 12, 16 * uint64_t(numTables)))
        return false;

    CheckRange cmap, head, hhea, hmtx, maxp, table;
    if (!FindFontTable(file, faceOffset, numTables, "cmap", cmap) ||
        !FindFontTable(file, faceOffset, numTables, "head", head) ||
        !FindFontTable(file, faceOffset, numTables, "hhea", hhea) ||
        !FindFontTable(file, faceOffset, numTables, "hmtx", hmtx) ||
        !FindFontTable(file, faceOffset, numTables, "maxp", maxp) ||
        !FindFontTable(file, faceOffset, numTables, "glyf", face.glyf) ||
        !FindFontTable(file, faceOffset, numTables, "loca", face.loca))
        return false;

    if (!head.Has(0, 54) || !maxp.Has(0, 6) || !hhea.Has(0, 36))
        return false;
    const uint16_t locaFormat = head.U16(50);
    if (locaFormat > 1)
        return false;
    face.longLoca = locaFormat == 1;
    face.numGlyphs = maxp.U16(4);
    if (face.numGlyphs == 0)
        return false;
    if (int32_t(hhea.S16(4)) - int32_t(hhea.S16(6)) <= 0)
        return false; // the pixel-height scale divides by it

    const uint64_t longMetrics = hhea.U16(34);
    if (longMetrics == 0)
        return false;
    const uint64_t metricsSize = longMetrics >= face.numGlyphs ? 4 * uint64_t(face.numGlyphs)
                                                               : 4 * longMetrics + 2 * (face.numGlyphs - longMetrics);
    if (!hmtx.Has(0, metricsSize))
        return false;

    if (!face.loca.Has(0, (face.longLoca ? 4 : 2) * (uint64_t(face.numGlyphs) + 1)))
        return false;
    face.glyphs.Resize(face.numGlyphs);
    for (uint32_t glyph = 0; glyph < face.numGlyphs; ++glyph)
        if (!CheckGlyph(face, glyph, 0))
            return false;

    // The subtable the library's set-up picks: the last Windows Unicode (BMP or full) or Unicode
    // platform entry.
    if (!cmap.Has(0, 4))
        return false;
    const uint64_t records = cmap.U16(2);
    if (!cmap.Has(4, 8 * records))
        return false;
    result.cmapSubtable = 0;
    for (uint64_t i = 0; i < records; ++i)
    {
        const uint64_t record = 4 + 8 * i;
        const uint16_t platform = cmap.U16(record);
        const uint16_t encoding = cmap.U16(record + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)
        {
            const uint64_t sub = cmap.U32(record + 4);
            if (sub >= cmap.length || !CheckCmapSubtable(cmap.Sub(sub), face.numGlyphs))
                return false;
            result.cmapSubtable = static_cast<uint32_t>(cmap.offset + sub);
        }
    }

    if (FindFontTable(file, faceOffset, numTables, "kern", table) && !CheckKern(table))
        return false;
    if (FindFontTable(file, faceOffset, numTables, "GPOS", table) && !CheckGpos(table))
        return false;
    if (FindFontTable(file, faceOffset, numTables, "name", table) && !CheckNames(table))
        return false;
    // A table that is named but lies outside the file is as bad as a broken one.
    for (const char* tag : {"kern", "GPOS", "name"})
        if (HasFontTableTag(file, faceOffset, numTables, tag) && !FindFontTable(file, faceOffset, numTables, tag, table))
            return false;
    return true;
}

} // namespace foundation::fonts::truetype_check
