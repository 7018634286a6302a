// The forgiving SVG loader: UI icons, style-sheet drawables and vector-image assets arrive as SVG
// text from themes, games and mods, so everything here treats the text as hostile. A fixed subset
// is read with an own scanner (no XML library, namespaces, entities or style sheets); whatever is
// not known is skipped, and the only failure is a text without a root "svg" element.
//
// Work is linear in the text up to the geometry it describes: the scanner keeps an explicit stack
// of open elements (at most kMaxDepth below the root; deeper ones are skipped with their content
// without a stack), and every loop advances the position. Closing tags match their element by
// name; a stray one is skipped. Pure functions of the text; any thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/VgSvg/SVGTypes.h"

namespace foundation::vg::svg {

struct SVGLoader
{
    // InvalidArgument when the text has no root "svg" element.
    static core::Result<SVGDocument> Load(core::StringView text);

    // Number scanners. Numeric prefix: the leading run of digits, signs and points (an exponent
    // taken when digits follow it), so "24px" reads 24 and "50%" reads 50.
    static core::Optional<float> ParseFloatValue(core::StringView value) noexcept;
    // The numeric prefix, divided by 100 when the trimmed value ends in "%"; `fallback` when not
    // numeric.
    static float ParsePercentAware(core::StringView value, float fallback) noexcept;
    // Next number of a list ("viewBox", "points"): skips spaces, tabs, commas and line feeds.
    static bool ParseFloatFromView(core::StringView text, uint64_t& pos, float& out) noexcept;
    // The id of "url(#id)", or empty.
    static core::StringView ParseUrlReference(core::StringView value) noexcept;
    // Tabs and line breaks fold to one space (none at the start or after a space), then the ends
    // are trimmed of spaces. Entities stay as written.
    static void AppendTrimmedText(core::StringView raw, core::String& out);
    // Without leading and trailing spaces and tabs.
    static core::StringView Trim(core::StringView text) noexcept;

    // Tag scanning for callers that look into SVG text without loading it (Load does not use
    // these). FindTag: from `pos`, the next start tag "<name" whose name equals `name` ignoring
    // ASCII case and ends at a space, "/" or ">"; true with `pos` at its "<", else false with `pos`
    // at the end. A longer name ("<svgx") or a closing tag ("</svg") does not match.
    static bool FindTag(core::StringView text, uint64_t& pos, core::StringView name) noexcept;
    // From `pos` inside a tag, moves past the ">" that ends it, stepping over quoted values (a ">"
    // inside quotes does not end it); true when a "/" came right before that ">" (a self-closing
    // tag). Unterminated: `pos` at the end and false.
    static bool SkipOneTag(core::StringView text, uint64_t& pos) noexcept;
};

} // namespace foundation::vg::svg
