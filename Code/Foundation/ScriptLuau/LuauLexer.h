// The tokenizer under the Luau lowering: Luau's lexical grammar, including interpolated strings
// (split into segments around their expressions), Luau's numeric literals and the operators Lua 5.1
// lacks. Tokens are spans of the source; nothing is copied. Internal to the module.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::script::lowering {

enum class Tok : uint8_t
{
    Eof,
    Name,
    Number,
    String,       // a quoted string
    LongString,   // [[...]] or [==[...]==]
    InterpSimple, // `text` without expressions
    InterpBegin,  // `text{
    InterpMid,    // }text{
    InterpEnd,    // }text`
    // Keywords
    And,
    Break,
    Do,
    Else,
    Elseif,
    End,
    False,
    For,
    Function,
    If,
    In,
    Local,
    Nil,
    Not,
    Or,
    Repeat,
    Return,
    Then,
    True,
    Until,
    While,
    // Symbols
    Plus,
    Minus,
    Star,
    Slash,
    DoubleSlash,
    Percent,
    Caret,
    Hash,
    Eq,
    Ne,
    Le,
    Ge,
    Lt,
    Gt,
    Assign,
    LParen,
    RParen,
    LBrace,
    RBrace,
    LBracket,
    RBracket,
    Semicolon,
    Colon,
    DoubleColon,
    Comma,
    Dot,
    Concat,
    Dots,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    DoubleSlashAssign,
    PercentAssign,
    CaretAssign,
    ConcatAssign,
    Arrow,
    Question,
    Pipe,
    Ampersand,
};

struct Token
{
    Tok kind = Tok::Eof;
    // Strings: a carriage return inside, which the emitter drops (LuaJIT would count it as a line).
    // Numbers: underscores or a binary literal, which the emitter rewrites.
    bool rewrite = false;
    uint32_t line = 1;    // line of the first character
    uint32_t endLine = 1; // line of the last character (strings may span lines)
    uint64_t begin = 0;   // source offsets of the token's text
    uint64_t end = 0;
};

class Lexer
{
public:
    Lexer(const char8_t* text, uint64_t size) : m_text(text), m_size(size) {}

    // The next token; false on a lexical error, with ErrorText() and ErrorLine() set.
    bool Next(Token& token);

    const core::String& ErrorText() const { return m_error; }
    uint32_t ErrorLine() const { return m_errorLine; }

private:
    bool Fail(uint32_t line, core::StringView text);
    bool ReadName(Token& token);
    bool ReadNumber(Token& token);
    bool ReadQuoted(Token& token);
    bool ReadLong(Token& token, uint64_t level, bool comment);
    bool ReadInterpolated(Token& token, bool first);
    bool ReadEscape(uint64_t& at, bool& carriageReturn);
    // The level of a long bracket starting at `at` ('[' followed by '='s and '['), or -1.
    int64_t LongBracketLevel(uint64_t at) const;
    char8_t At(uint64_t index) const { return index < m_size ? m_text[index] : char8_t(0); }

    const char8_t* m_text;
    uint64_t m_size;
    uint64_t m_pos = 0;
    uint32_t m_line = 1;
    // One entry per open brace: 1 for the brace of an interpolated string's expression, 0 for a
    // table brace, so that the matching '}' resumes the string.
    core::Array<uint8_t> m_braces;
    core::String m_error;
    uint32_t m_errorLine = 0;
};

} // namespace foundation::script::lowering
