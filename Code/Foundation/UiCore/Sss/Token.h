// Tokens of the style-sheet language: what the tokenizer makes of a sheet's bytes and what the
// parser's cursor walks. A token's text and unit are views into the source text, which must stay
// alive and unchanged while the tokens are in use. Pure values; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::ui {

enum class TokenKind : uint32_t
{
    End = 0,
    Ident = 1,
    String = 2,
    Number = 3,
    HexColor = 4,
    Variable = 5,
    Directive = 6,
    PseudoState = 7,
    ClassSelector = 8,
    LBrace = 9,
    RBrace = 10,
    LParen = 11,
    RParen = 12,
    Colon = 13, // also a lone "."; only the text tells the two apart
    Semicolon = 14,
    Comma = 15,
    Equals = 16,
    Percent = 17,
    Greater = 18,
    Plus = 19,
    Minus = 20,
    Bool = 21,
    Extends = 22,
};

struct Token
{
    TokenKind kind = TokenKind::End;
    core::StringView text;
    int32_t line = 0;   // of the first byte, from 1
    int32_t column = 0; // of the first byte, from 1, in bytes
    float number = 0.0f;  // a Number's value (infinite when it overflows a float); 0 otherwise
    core::StringView unit; // a Number's unit letters, possibly empty; empty otherwise
    int32_t offset = 0;   // byte offset of the first byte in the source
    // A byte that starts no token was stepped over since the previous token (a combinator or
    // character the style sheets do not support, such as "~" or "*").
    bool afterForeign = false;

    Token() noexcept = default;
    Token(TokenKind kind_, core::StringView text_, int32_t line_, int32_t column_) noexcept
        : kind(kind_), text(text_), line(line_), column(column_)
    {
    }
};

} // namespace foundation::ui
