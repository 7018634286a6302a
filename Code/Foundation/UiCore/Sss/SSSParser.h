// The style-sheet parser: one parser walks one token array once, with free look-ahead, either
// through Parse (a whole sheet: rules, selectors, at-rules) or through ParseDeclarations (the
// declarations of an inline style). It holds its state, its token cursor, the readers of value
// notations (colours, numbers, lengths with calc, thicknesses, corner radii, durations, easings)
// and the declaration grammar of each property class.
//
// Every reader is lenient and silent: one that does not find its notation returns its fixed
// fallback (white for colours, 0, a zero thickness, a none value) and, unless it had already taken
// a function name, consumes nothing, so the caller's recovery resynchronises on ";" or "}".
// Nesting of colour functions, drawable functions and variable fallbacks is bounded; input past
// the bound reads as the fallback and marks the parser (TooDeep), and the declaration holding it
// is dropped. A selector holds at most 32 compounds; imports nest at most 16 deep and one parse
// imports at most 256 sheets; a file already being imported is skipped. Paths a sheet names stay below the base path's root: one that
// is absolute or holds "..", a backslash or NUL is refused with a warning and never loaded.
//
// The palette, SVG and image maps belong to the caller and must outlive the parser; palette
// variables are copied into values when read. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Sss/Token.h"
#include "Foundation/UiCore/Style/IResourceProvider.h"
#include "Foundation/UiCore/Style/StyleSelector.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/Style/StyleValue.h"
#include "Foundation/UiCore/Thickness.h"
#include "Foundation/Vg/Shapes.h"

#include <cstdint>

namespace foundation::ui {

class View;

using PaletteVariables = core::HashMap<core::String, core::Color>;
using NamedSvgs = core::HashMap<core::String, core::String>;
using NamedImages = core::HashMap<core::String, image::ImageData const*>;

class SSSParser
{
public:
    SSSParser(core::IAllocator& allocator, core::Array<Token> tokens, PaletteVariables* paletteVariables,
              NamedSvgs* namedSvgs, NamedImages* namedImages, IResourceProvider* provider, core::String basePath);
    SSSParser(const SSSParser&) = delete;
    SSSParser& operator=(const SSSParser&) = delete;

    // Token cursor. Past the end of the array the current token is an End token at line 0, column 0.
    const Token& Peek() const noexcept;
    // The token after the current one, under the same rule.
    const Token& PeekNext() const noexcept;
    // Returns the current token and moves on, never past the end of the array.
    Token Consume() noexcept;
    bool IsAtEnd() const noexcept;
    // Consumes the current token when it is of `kind`; reports nothing either way.
    void Expect(TokenKind kind) noexcept;
    bool MatchComma() noexcept;
    bool MatchSemicolon() noexcept;
    bool IsAtRParen() const noexcept { return Peek().kind == TokenKind::RParen; }
    bool PeekIsNumber() const noexcept { return Peek().kind == TokenKind::Number; }
    // The current identifier's text, else empty.
    core::StringView PeekIdent() const noexcept;
    core::StringView ConsumeIdent() noexcept;
    core::StringView ConsumeString() noexcept;
    // The name of a keyword argument (an identifier followed by "="), else empty.
    core::StringView PeekKeywordArg() const noexcept;
    // Takes the name and the "=", whatever they are.
    void ConsumeKeywordArg() noexcept;
    void SkipUntilSemicolon() noexcept;
    // Stops in front of a "}" without taking it.
    void SkipUntilSemicolonOrBrace() noexcept;
    core::IAllocator& Allocator() const noexcept { return m_allocator; }

    // Value readers, each from the current token.
    core::Color ParseColorValue();
    core::Color ParseColorArg() { return ParseColorValue(); }
    // A palette colour by name (one leading "$" dropped), white when absent.
    core::Color ResolveVariable(core::StringView name) const;
    core::Color ParseRgbFunction();
    core::Color ParseColorFunction();
    // A number (a following "%" divides it by 100; units ignored); 0 for anything else, and for a
    // number too large for a float.
    float ParseFloatValue() noexcept;
    // "calc(...)", a percentage or an em length as a Length; another number as a Float (a pt
    // number converted to its size in plain units); a none value for anything else.
    StyleValue ParseLengthOrFloat();
    Unit ParseLengthTerm() noexcept;
    Thickness ParseThicknessValue() noexcept;
    vg::CornerRadii ParseCornerRadiiValue() noexcept;
    // Takes the current token whatever it is: "s" seconds, anything else milliseconds; never negative.
    float ParseTimeSeconds() noexcept;
    static TransitionEasing ParseEasingName(core::StringView name) noexcept;

    // Declarations. Property classes by value: drawables 0 to 2, colours 3 to 12, the five string
    // properties, width and height, padding and margin, word-wrap.
    static bool IsDrawableProperty(StyleProperty p) noexcept { return uint32_t(p) < 3; }
    static bool IsColorProperty(StyleProperty p) noexcept { return uint32_t(p) >= 3 && uint32_t(p) <= 12; }
    static bool IsStringProperty(StyleProperty p) noexcept;
    static bool IsSizeSpecProperty(StyleProperty p) noexcept
    {
        return p == StyleProperty::Width || p == StyleProperty::Height;
    }
    static bool IsThicknessProperty(StyleProperty p) noexcept
    {
        return p == StyleProperty::Padding || p == StyleProperty::Margin;
    }
    static bool IsBoolProperty(StyleProperty p) noexcept { return p == StyleProperty::WordWrap; }

    // One declaration at the current token, stored in `rule`. An unreadable value stores nothing,
    // so an earlier winner stays; "none" for a drawable property stores Initial.
    void ParseProperty(StyleRule& rule);
    static core::Optional<StyleProperty> ResolvePropertyName(core::StringView name) noexcept;
    StyleValue ParseStyleValue(StyleProperty property);
    // The full value including inherit, initial and var: a variable reference's fallback.
    StyleValue ParseTypedValue(StyleProperty property);
    StyleValue ParseCustomValue();
    StyleValue ParseVarReference(StyleProperty property);
    core::StringView ParseStringOrIdent() noexcept;
    StyleValue ParseBoxShadowValue();
    StyleValue ParseTransitionValue();
    // A registered drawable function, or a flat fill of a readable colour owned by `sheet`; null
    // for anything else.
    core::RefPtr<Drawable> ParseDrawableValue(StyleSheet& sheet);
    // A colour notation, or no value (a hex text that is no colour is consumed; anything else is not).
    core::Optional<core::Color> TryParseColorValue();
    // Views the text in the named-SVG map.
    core::Optional<core::StringView> ResolveSvg(core::StringView name) const;
    image::ImageData const* ResolveImage(core::StringView name) const;
    // Reads declarations from the first token into `rule` up to the end or a "}".
    void ParseDeclarations(StyleSheet* sheet, StyleRule& rule);
    // The declarations of an inline style merged into the inline element rule of `inlineSheet`
    // (made with MakeRef), with the sheet's allocator, no palette, no named resources and no
    // provider.
    static void ApplyInlineStyle(StyleSheet& inlineSheet, core::StringView text);
    // Merges the declarations into the view's own inline sheet, then invalidates the view. A null
    // view takes nothing.
    static void ApplyInlineStyle(View* view, core::StringView text);

    // Sheets. Parse reads the whole array into a new sheet; call once.
    core::RefPtr<StyleSheet> Parse();
    void ParseDirective();
    void ParseRule();
    // False when the compound was not followed by a part.
    bool ParseCompound(SelectorCompound& out, core::Optional<core::String>* part, ControlState& partState,
                       bool& partStateSet);
    static void ApplyPseudoClass(core::StringView name, ControlState& state, bool& stateSet,
                                 StructuralMatch& structural) noexcept;
    // The current token starts where the previous one ends, on the same line.
    bool TouchesPrevious() const noexcept;
    bool PeekStartsCompound() const noexcept;
    void ParsePaletteDirective();
    void ParseIconDirective();
    void ParseImageDirective();
    void ParseImportDirective();
    // The base path and `path` joined, without "." or empty segments; empty (and a warning) when
    // the result would leave the root: an absolute path, "..", a backslash or NUL.
    core::String ResolvePath(core::StringView path) const;
    // Takes the path string of @icon, @image or @import and the ";" after it, and resolves it;
    // empty when there is nothing to load (no provider, no or an empty string, a refused path).
    // Without a string the at-rule is skipped through its ";".
    core::String ConsumeDirectivePath();

    static constexpr int kMaxSelectorCompounds = 32;
    static constexpr int kMaxImportDepth = 16;
    static constexpr int kMaxImportsPerParse = 256;
    // Rules one load may hold, imports included: past it the load fails.
    static constexpr uint64_t kMaxRules = 65536;

    // Why Parse gave no sheet (shared by every parser of one load, imports included).
    bool OverRuleCap() const noexcept { return m_imports->overRuleCap; }
    bool OutOfMemory() const noexcept { return m_imports->outOfMemory; }

    // Whether some input nested deeper than the readers follow since the flag was last cleared.
    bool TooDeep() const noexcept { return m_tooDeep; }
    void ClearTooDeep() noexcept { m_tooDeep = false; }
    int32_t Position() const noexcept { return m_position; }

private:
    core::IAllocator& m_allocator;
    core::Array<Token> m_tokens;
    int32_t m_position = 0;
    PaletteVariables* m_paletteVariables;
    NamedSvgs* m_namedSvgs;
    NamedImages* m_namedImages;
    IResourceProvider* m_provider;
    core::RefPtr<StyleSheet> m_resultSheet;
    StyleSheet* m_currentSheet = nullptr;
    core::String m_basePath;
    int m_depth = 0; // colour functions, drawable functions and var fallbacks currently open
    bool m_tooDeep = false;
    // Shared down a chain of imports: the full paths being read, outermost first, and how many
    // sheets the whole load has imported (a sheet importing a sibling many times would otherwise
    // fan out exponentially within the depth bound).
    struct ImportState
    {
        core::Array<core::String> open;
        int loaded = 0;
        uint64_t rules = 0;
        bool overRuleCap = false;
        bool outOfMemory = false;
    };
    // Stops the whole load: the position goes to the end token.
    void Abandon() noexcept;
    ImportState m_ownImports;
    ImportState* m_imports = &m_ownImports;
};

} // namespace foundation::ui
