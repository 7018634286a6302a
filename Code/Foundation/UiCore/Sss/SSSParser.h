// The style-sheet parser: one parser walks one token array once, with free look-ahead. This file
// holds its state, its token cursor and the readers of value notations (colours, numbers,
// lengths with calc, thicknesses, corner radii, durations, easings).
//
// Every reader is lenient and silent: one that does not find its notation returns its fixed
// fallback (white for colours, 0, a zero thickness, a none value) and, unless it had already taken
// a function name, consumes nothing, so the caller's recovery resynchronises on ";" or "}".
// Nesting of colour functions is bounded; input past the bound reads as the fallback and marks
// the parser (TooDeep) so the declaration holding it can be dropped.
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
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/Style/StyleValue.h"
#include "Foundation/UiCore/Thickness.h"
#include "Foundation/Vg/Shapes.h"

#include <cstdint>

namespace foundation::ui {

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
    int m_depth = 0; // colour functions currently open
    bool m_tooDeep = false;
};

} // namespace foundation::ui
