// The checks a font file passes before stb_truetype sees it. stb_truetype trusts every offset,
// count and index it reads, so each table it reads is checked here against the file with
// overflow-safe arithmetic: the offset table and table directory, head, hhea, maxp, hmtx against
// numberOfHMetrics, cmap and the subtable stb_truetype will choose (every glyph it can map lies below
// numGlyphs), loca against numGlyphs, every glyph outline at its loca offsets (point and flag
// streams, composite components, their depth, total size and transformed coordinates), kern, the
// pair-kerning lookups of GPOS, and name. Faces with CFF outlines (no glyf table) have every CFF
// structure the library follows checked instead, and every glyph's charstring run once here with a
// bound on its work, its vertices and its coordinates.
#pragma once

#include "Foundation/Core/Containers/Span.h"

#include <cstdint>

namespace foundation::fonts::truetype_check {

// What stb_truetype's face set-up will find, for the caller to compare with its result.
struct CheckedFace
{
    uint32_t cmapSubtable = 0; // absolute offset of the cmap subtable stb_truetype selects
    uint64_t cffOffset = 0;    // absolute offset and length of the CFF table; 0 for glyf outlines
    uint64_t cffLength = 0;
    // Which check failed, for the refusal's log line; null when all passed.
    const char* failure = nullptr;
};

// Offset of face 0: 0 for a single face, the first entry of a ".ttc" header; -1 when the bytes are
// neither (or the header is cut off or points outside the file).
int64_t FirstFaceOffset(core::Span<const uint8_t> bytes) noexcept;

// True when every table the library reads for the face at `faceOffset` lies inside `bytes` and is
// consistent; `face` then holds what the set-up must select. Allocates a little per glyph.
bool CheckFace(core::Span<const uint8_t> bytes, uint64_t faceOffset, CheckedFace& face) noexcept;

} // namespace foundation::fonts::truetype_check
