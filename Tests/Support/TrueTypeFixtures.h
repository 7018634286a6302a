// Small TrueType files made in memory for the font tests and the font fuzz seeds: a face of square
// glyphs with a format-4 cmap, optional kerning pairs and chosen name records, and ".ttc"
// collections of whole files. Header-only, standard library only, so a seed generator can use it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_fonts {

using Bytes = std::vector<uint8_t>;

struct TtfGlyph
{
    int codepoint = 0;
    uint16_t advance = 500;
    bool box = true; // a filled square from (50, 0) to (advance - 50, 700); otherwise no outline
    // When not empty, a composite instead: (glyph index, x offset, y offset) per component.
    std::vector<std::array<int, 3>> components;
};

struct TtfName
{
    uint16_t platform = 3, encoding = 1, language = 0x409, nameId = 1;
    Bytes text; // the stored bytes
};

struct TtfKernPair
{
    int left = 0, right = 0; // code points
    int16_t value = 0;       // font units
};

struct TtfSpec
{
    uint16_t unitsPerEm = 1000;
    int16_t ascent = 800, descent = -200, lineGap = 0;
    std::vector<TtfGlyph> glyphs; // glyph 0 (.notdef, a box) comes first on its own
    std::vector<TtfName> names;
    std::vector<TtfKernPair> kerning;
    bool kerningInGpos = false; // a GPOS pair-adjustment lookup instead of a kern table
};

inline void PutU16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void PutU32(Bytes& b, uint32_t v)
{
    PutU16(b, v >> 16);
    PutU16(b, v & 0xFFFF);
}
inline void SetU16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void SetU32(Bytes& b, size_t at, uint32_t v)
{
    SetU16(b, at, v >> 16);
    SetU16(b, at + 2, v & 0xFFFF);
}
inline uint32_t GetU16(const Bytes& b, size_t at) { return (uint32_t(b[at]) << 8) | b[at + 1]; }
inline uint32_t GetU32(const Bytes& b, size_t at) { return (GetU16(b, at) << 16) | GetU16(b, at + 2); }

// Big-endian UTF-16 of an ASCII text.
inline Bytes Utf16Be(const std::string& ascii)
{
    Bytes out;
    for (char c : ascii)
        PutU16(out, uint8_t(c));
    return out;
}
inline Bytes Latin1(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void AppendBoxGlyph(Bytes& glyf, int16_t x0, int16_t y0, int16_t x1, int16_t y1)
{
    PutU16(glyf, 1); // one contour
    PutU16(glyf, uint16_t(x0));
    PutU16(glyf, uint16_t(y0));
    PutU16(glyf, uint16_t(x1));
    PutU16(glyf, uint16_t(y1));
    PutU16(glyf, 3); // last point
    PutU16(glyf, 0); // no instructions
    for (int i = 0; i < 4; ++i)
        glyf.push_back(1); // on the curve, 16-bit coordinates
    for (int dx : {int(x0), x1 - x0, 0, x0 - x1})
        PutU16(glyf, uint16_t(int16_t(dx)));
    for (int dy : {int(y0), 0, y1 - y0, 0})
        PutU16(glyf, uint16_t(int16_t(dy)));
}

// A single-face file of the tables in order, behind the version tag `magic`.
inline Bytes AssembleFontFile(uint32_t magic, const std::vector<std::pair<std::string, Bytes>>& tables)
{
    Bytes file;
    PutU32(file, magic);
    PutU16(file, uint32_t(tables.size()));
    PutU16(file, 0);
    PutU16(file, 0);
    PutU16(file, 0);
    size_t offset = 12 + 16 * tables.size();
    for (const auto& t : tables)
    {
        file.insert(file.end(), t.first.begin(), t.first.end());
        PutU32(file, 0);
        PutU32(file, uint32_t(offset));
        PutU32(file, uint32_t(t.second.size()));
        offset += (t.second.size() + 3) & ~size_t(3);
    }
    for (const auto& t : tables)
    {
        file.insert(file.end(), t.second.begin(), t.second.end());
        while (file.size() % 4)
            file.push_back(0);
    }
    return file;
}

inline Bytes BuildTtf(const TtfSpec& spec)
{
    const uint32_t numGlyphs = uint32_t(spec.glyphs.size()) + 1;
    auto glyphOf = [&](int codepoint) -> uint32_t {
        for (size_t i = 0; i < spec.glyphs.size(); ++i)
            if (spec.glyphs[i].codepoint == codepoint)
                return uint32_t(i) + 1;
        return 0;
    };

    Bytes glyf, loca, hmtx;
    PutU16(loca, 0);
    AppendBoxGlyph(glyf, 50, 0, 450, 700);
    PutU16(loca, uint32_t(glyf.size() / 2));
    PutU16(hmtx, 500);
    PutU16(hmtx, 50);
    for (const TtfGlyph& g : spec.glyphs)
    {
        if (!g.components.empty())
        {
            PutU16(glyf, 0xFFFF);
            for (int edge : {0, -100, int(g.advance), 800})
                PutU16(glyf, uint16_t(int16_t(edge)));
            for (size_t i = 0; i < g.components.size(); ++i)
            {
                const bool more = i + 1 < g.components.size();
                PutU16(glyf, 0x0003 | (more ? 0x0020 : 0)); // 16-bit x/y offsets
                PutU16(glyf, uint32_t(g.components[i][0]));
                PutU16(glyf, uint16_t(int16_t(g.components[i][1])));
                PutU16(glyf, uint16_t(int16_t(g.components[i][2])));
            }
        }
        else if (g.box)
            AppendBoxGlyph(glyf, 50, 0, int16_t(g.advance - 50), 700);
        PutU16(loca, uint32_t(glyf.size() / 2));
        PutU16(hmtx, g.advance);
        PutU16(hmtx, g.box ? 50 : 0);
    }

    // cmap: one format-4 segment per code point and the closing 0xFFFF segment.
    std::vector<TtfGlyph> sorted = spec.glyphs;
    std::sort(sorted.begin(), sorted.end(), [](const TtfGlyph& a, const TtfGlyph& b) { return a.codepoint < b.codepoint; });
    const uint32_t segments = uint32_t(sorted.size()) + 1;
    uint32_t selector = 0;
    while ((2u << selector) <= segments)
        ++selector;
    const uint32_t searchRange = 2u << selector;
    Bytes sub;
    PutU16(sub, 4);
    PutU16(sub, 16 + 8 * segments);
    PutU16(sub, 0);
    PutU16(sub, 2 * segments);
    PutU16(sub, searchRange);
    PutU16(sub, selector);
    PutU16(sub, 2 * segments - searchRange);
    for (const TtfGlyph& g : sorted)
        PutU16(sub, uint32_t(g.codepoint));
    PutU16(sub, 0xFFFF);
    PutU16(sub, 0);
    for (const TtfGlyph& g : sorted)
        PutU16(sub, uint32_t(g.codepoint));
    PutU16(sub, 0xFFFF);
    for (const TtfGlyph& g : sorted)
        PutU16(sub, (glyphOf(g.codepoint) - uint32_t(g.codepoint)) & 0xFFFF);
    PutU16(sub, 1);
    for (uint32_t i = 0; i < segments; ++i)
        PutU16(sub, 0);
    Bytes cmap;
    PutU16(cmap, 0);
    PutU16(cmap, 1);
    PutU16(cmap, 3);
    PutU16(cmap, 1);
    PutU32(cmap, 12);
    cmap.insert(cmap.end(), sub.begin(), sub.end());

    Bytes head(54, 0);
    SetU32(head, 0, 0x00010000);
    SetU32(head, 12, 0x5F0F3CF5);
    SetU16(head, 18, spec.unitsPerEm);
    SetU16(head, 36, 0);
    SetU16(head, 38, uint16_t(spec.descent));
    SetU16(head, 40, 1000);
    SetU16(head, 42, uint16_t(spec.ascent));

    Bytes hhea(36, 0);
    SetU32(hhea, 0, 0x00010000);
    SetU16(hhea, 4, uint16_t(spec.ascent));
    SetU16(hhea, 6, uint16_t(spec.descent));
    SetU16(hhea, 8, uint16_t(spec.lineGap));
    SetU16(hhea, 10, 1000);
    SetU16(hhea, 34, numGlyphs);

    Bytes maxp(32, 0);
    SetU32(maxp, 0, 0x00010000);
    SetU16(maxp, 4, numGlyphs);

    Bytes name;
    PutU16(name, 0);
    PutU16(name, uint32_t(spec.names.size()));
    PutU16(name, 6 + 12 * uint32_t(spec.names.size()));
    uint32_t stringAt = 0;
    for (const TtfName& n : spec.names)
    {
        PutU16(name, n.platform);
        PutU16(name, n.encoding);
        PutU16(name, n.language);
        PutU16(name, n.nameId);
        PutU16(name, uint32_t(n.text.size()));
        PutU16(name, stringAt);
        stringAt += uint32_t(n.text.size());
    }
    for (const TtfName& n : spec.names)
        name.insert(name.end(), n.text.begin(), n.text.end());

    std::vector<std::pair<std::string, Bytes>> tables = {{"cmap", cmap}, {"glyf", glyf}, {"head", head},
                                                         {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca},
                                                         {"maxp", maxp}, {"name", name}};
    if (!spec.kerning.empty() && spec.kerningInGpos)
    {
        // One lookup of type 2 with one format-1 subtable: first glyphs by coverage, a pair set each.
        std::vector<uint32_t> firsts;
        for (const TtfKernPair& k : spec.kerning)
            if (std::find(firsts.begin(), firsts.end(), glyphOf(k.left)) == firsts.end())
                firsts.push_back(glyphOf(k.left));
        std::sort(firsts.begin(), firsts.end());
        const uint32_t n = uint32_t(firsts.size());
        Bytes sub;
        PutU16(sub, 1);
        PutU16(sub, 10 + 2 * n); // coverage right after the header
        PutU16(sub, 4);
        PutU16(sub, 0);
        PutU16(sub, n);
        Bytes sets;
        const uint32_t setsAt = 10 + 2 * n + 4 + 2 * n;
        for (uint32_t first : firsts)
        {
            PutU16(sub, setsAt + uint32_t(sets.size()));
            std::vector<std::pair<uint32_t, int16_t>> seconds;
            for (const TtfKernPair& k : spec.kerning)
                if (glyphOf(k.left) == first)
                    seconds.push_back({glyphOf(k.right), k.value});
            std::sort(seconds.begin(), seconds.end());
            PutU16(sets, uint32_t(seconds.size()));
            for (const auto& second : seconds)
            {
                PutU16(sets, second.first);
                PutU16(sets, uint16_t(second.second));
            }
        }
        PutU16(sub, 1);
        PutU16(sub, n);
        for (uint32_t first : firsts)
            PutU16(sub, first);
        sub.insert(sub.end(), sets.begin(), sets.end());
        Bytes gpos;
        PutU16(gpos, 1);
        PutU16(gpos, 0);
        PutU16(gpos, 10); // empty script list
        PutU16(gpos, 12); // empty feature list
        PutU16(gpos, 14); // lookup list
        PutU16(gpos, 0);
        PutU16(gpos, 0);
        PutU16(gpos, 1);  // one lookup
        PutU16(gpos, 4);
        PutU16(gpos, 2);  // pair adjustment
        PutU16(gpos, 0);
        PutU16(gpos, 1);
        PutU16(gpos, 8);
        gpos.insert(gpos.end(), sub.begin(), sub.end());
        tables.insert(tables.begin(), {"GPOS", gpos});
    }
    else if (!spec.kerning.empty())
    {
        std::vector<std::pair<uint32_t, int16_t>> pairs;
        for (const TtfKernPair& k : spec.kerning)
            pairs.push_back({(glyphOf(k.left) << 16) | glyphOf(k.right), k.value});
        std::sort(pairs.begin(), pairs.end());
        Bytes kern;
        PutU16(kern, 0);
        PutU16(kern, 1);
        PutU16(kern, 0);
        PutU16(kern, 14 + 6 * uint32_t(pairs.size()));
        PutU16(kern, 1);
        PutU16(kern, uint32_t(pairs.size()));
        PutU16(kern, 6);
        PutU16(kern, 0);
        PutU16(kern, 0);
        for (const auto& p : pairs)
        {
            PutU32(kern, p.first);
            PutU16(kern, uint16_t(p.second));
        }
        tables.insert(tables.begin() + 5, {"kern", kern});
    }

    return AssembleFontFile(0x00010000, tables);
}

// Six glyphs (.notdef, space, A, V, H, e; H is a composite of A and a shifted V), a family name
// "Fixture" and a kerning pair A V of -80.
inline TtfSpec SixGlyphSpec()
{
    TtfSpec spec;
    spec.glyphs = {{' ', 250, false, {}}, {'A', 600, true, {}}, {'V', 600, true, {}},
                   {'H', 650, true, {{2, 0, 0}, {3, 50, -100}}}, {'e', 500, true, {}}};
    spec.names = {{3, 1, 0x409, 1, Utf16Be("Fixture")}};
    spec.kerning = {{'A', 'V', -80}};
    return spec;
}

// Where a table of a single-face file lies: its directory entry, or 0 when absent.
inline size_t FindTableEntry(const Bytes& file, const char* tag)
{
    const size_t count = GetU16(file, 4);
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(&file[12 + 16 * i], tag, 4) == 0)
            return 12 + 16 * i;
    return 0;
}

// CFF pieces for the OpenType fixture.
inline Bytes CffIndexOf(const std::vector<Bytes>& items)
{
    Bytes out;
    PutU16(out, uint32_t(items.size()));
    if (items.empty())
        return out;
    size_t total = 1;
    for (const Bytes& item : items)
        total += item.size();
    const uint32_t offSize = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : 4;
    out.push_back(uint8_t(offSize));
    auto putOffset = [&](size_t v) {
        for (uint32_t k = offSize; k-- > 0;)
            out.push_back(uint8_t(v >> (8 * k)));
    };
    size_t at = 1;
    putOffset(at);
    for (const Bytes& item : items)
        putOffset(at += item.size());
    for (const Bytes& item : items)
        out.insert(out.end(), item.begin(), item.end());
    return out;
}
// A charstring number (the compact forms up to 1131, a 16-bit one beyond).
inline void PutCharstringInt(Bytes& b, int v)
{
    if (v >= -107 && v <= 107)
        b.push_back(uint8_t(v + 139));
    else if (v >= 108 && v <= 1131)
    {
        b.push_back(uint8_t(247 + (v - 108) / 256));
        b.push_back(uint8_t((v - 108) % 256));
    }
    else if (v >= -1131 && v <= -108)
    {
        b.push_back(uint8_t(251 + (-v - 108) / 256));
        b.push_back(uint8_t((-v - 108) % 256));
    }
    else
    {
        b.push_back(28);
        PutU16(b, uint16_t(int16_t(v)));
    }
}
// A DICT operand in its 5-byte form, so that offsets can be patched in place.
inline void PutDictInt32(Bytes& b, uint32_t v)
{
    b.push_back(29);
    PutU32(b, v);
}

// Where the CFF builder put its pieces, relative to the CFF table, for tests that damage them.
struct CffLayout
{
    size_t charStrings = 0, privateDict = 0, localSubrs = 0, globalSubrs = 0, fdArray = 0, fdSelect = 0;
    size_t topDict = 0; // the Top DICT's data
};

// The same face as BuildTtf with its outlines in a "CFF " table instead of glyf and loca. Each box
// glyph draws three edges through a local subroutine (closing draws the fourth) and ends in a
// global one;
// a composite becomes a box of its advance. `cid` makes it a CID-keyed font (one font dict named
// by a format-3 FDSelect) holding the local subroutines in the font dict's Private DICT.
struct OtfOptions
{
    bool cid = false;
    std::vector<std::pair<size_t, Bytes>> charStrings; // (glyph, charstring) replacing the built ones
    std::vector<Bytes> localSubrs, globalSubrs;         // replacing the built ones when not empty
};

inline Bytes BuildOtf(const TtfSpec& spec, const OtfOptions& options = {}, CffLayout* layout = nullptr)
{
    const bool cid = options.cid;
    const Bytes ttf = BuildTtf(spec);
    const uint32_t numGlyphs = uint32_t(spec.glyphs.size()) + 1;

    // Local subr 0 draws the pairs its caller pushed as lines; global subr 0 ends the glyph.
    std::vector<Bytes> charStrings;
    const Bytes body = {0x05, 0x0B}; // rlineto, return
    auto boxAt = [&](int advance) {
        Bytes c;
        PutCharstringInt(c, 50);
        PutCharstringInt(c, 0);
        c.push_back(0x15);
        for (int v : {advance - 100, 0, 0, 700, 100 - advance, 0})
            PutCharstringInt(c, v);
        PutCharstringInt(c, -107);
        c.push_back(0x0A);
        PutCharstringInt(c, -107);
        c.push_back(0x1D);
        return c;
    };
    charStrings.push_back(boxAt(500));
    for (const TtfGlyph& g : spec.glyphs)
        charStrings.push_back(g.box || !g.components.empty() ? boxAt(g.advance) : Bytes{0x0E});

    for (const auto& replaced : options.charStrings)
        charStrings[replaced.first] = replaced.second;
    const Bytes localSubrs = CffIndexOf(options.localSubrs.empty() ? std::vector<Bytes>{body} : options.localSubrs);
    const Bytes globalSubrs =
        CffIndexOf(options.globalSubrs.empty() ? std::vector<Bytes>{Bytes{0x0E}} : options.globalSubrs);
    const Bytes charStringIndex = CffIndexOf(charStrings);
    Bytes privateDict;
    PutDictInt32(privateDict, 6); // Subrs right after this 6-byte dict
    privateDict.push_back(19);

    // Top DICT: fixed-size operands, so its size is known before the offsets are.
    auto topDictWith = [&](size_t charStringsAt, size_t privateAt, size_t fdArrayAt, size_t fdSelectAt) {
        Bytes d;
        PutDictInt32(d, uint32_t(charStringsAt));
        d.push_back(17);
        if (cid)
        {
            PutDictInt32(d, uint32_t(fdArrayAt));
            d.push_back(12);
            d.push_back(36);
            PutDictInt32(d, uint32_t(fdSelectAt));
            d.push_back(12);
            d.push_back(37);
        }
        else
        {
            PutDictInt32(d, uint32_t(privateDict.size()));
            PutDictInt32(d, uint32_t(privateAt));
            d.push_back(18);
        }
        return d;
    };
    const Bytes header = {1, 0, 4, 4};
    const Bytes names = CffIndexOf({Latin1("Fixture")});
    const Bytes strings = CffIndexOf({});
    const size_t topIndexSize = CffIndexOf({topDictWith(0, 0, 0, 0)}).size();
    CffLayout at;
    at.globalSubrs = header.size() + names.size() + topIndexSize + strings.size();
    at.charStrings = at.globalSubrs + globalSubrs.size();
    at.privateDict = at.charStrings + charStringIndex.size();
    at.localSubrs = at.privateDict + privateDict.size();
    Bytes fdArrayIndex, fdSelect;
    if (cid)
    {
        Bytes fontDict;
        PutDictInt32(fontDict, uint32_t(privateDict.size()));
        PutDictInt32(fontDict, uint32_t(at.privateDict));
        fontDict.push_back(18);
        fdArrayIndex = CffIndexOf({fontDict});
        at.fdArray = at.localSubrs + localSubrs.size();
        at.fdSelect = at.fdArray + fdArrayIndex.size();
        fdSelect = {3};
        PutU16(fdSelect, 1);
        PutU16(fdSelect, 0);
        fdSelect.push_back(0);
        PutU16(fdSelect, numGlyphs);
    }
    const Bytes topIndex = CffIndexOf({topDictWith(at.charStrings, at.privateDict, at.fdArray, at.fdSelect)});
    at.topDict = header.size() + names.size() + topIndex.size() - topDictWith(0, 0, 0, 0).size();

    Bytes cff;
    for (const Bytes* piece : std::initializer_list<const Bytes*>{&header, &names, &topIndex, &strings, &globalSubrs, &charStringIndex, &privateDict,
                               &localSubrs, &fdArrayIndex, &fdSelect})
        cff.insert(cff.end(), piece->begin(), piece->end());
    if (layout)
        *layout = at;

    // Reassemble the file from the TrueType one: every table but glyf and loca, and "CFF ".
    std::vector<std::pair<std::string, Bytes>> tables;
    const size_t count = GetU16(ttf, 4);
    for (size_t i = 0; i < count; ++i)
    {
        const std::string tag(reinterpret_cast<const char*>(&ttf[12 + 16 * i]), 4);
        const size_t offset = GetU32(ttf, 12 + 16 * i + 8), length = GetU32(ttf, 12 + 16 * i + 12);
        if (tag == "glyf")
            tables.push_back({"CFF ", cff});
        else if (tag != "loca")
            tables.push_back({tag, Bytes(ttf.begin() + long(offset), ttf.begin() + long(offset + length))});
    }
    return AssembleFontFile(0x4F54544F, tables); // "OTTO"
}

// A ".ttc" of whole single-face files, in order.
inline Bytes BuildCollection(const std::vector<Bytes>& faces)
{
    Bytes out;
    PutU32(out, 0x74746366); // "ttcf"
    PutU32(out, 0x00010000);
    PutU32(out, uint32_t(faces.size()));
    std::vector<size_t> bases;
    size_t at = 12 + 4 * faces.size();
    for (const Bytes& face : faces)
    {
        at = (at + 3) & ~size_t(3);
        bases.push_back(at);
        PutU32(out, uint32_t(at));
        at += face.size();
    }
    for (size_t f = 0; f < faces.size(); ++f)
    {
        while (out.size() < bases[f])
            out.push_back(0);
        const size_t base = out.size();
        out.insert(out.end(), faces[f].begin(), faces[f].end());
        const size_t count = GetU16(faces[f], 4);
        for (size_t i = 0; i < count; ++i)
        {
            const size_t entry = base + 12 + 16 * i;
            SetU32(out, entry + 8, GetU32(out, entry + 8) + uint32_t(base));
        }
    }
    return out;
}

} // namespace test_fonts
