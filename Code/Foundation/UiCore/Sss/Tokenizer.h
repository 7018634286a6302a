// The style-sheet tokenizer: one forward pass over a sheet's bytes into a flat token array that
// always ends with one End token. It never fails: a byte that starts no token (punctuation the
// language does not use, or a whole UTF-8 sequence outside a string) is stepped over, so one
// foreign character costs at most the declaration that holds it, never the rest of the sheet.
// Tokens view the source; the caller keeps it alive. One tokenizer per text; any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/UiCore/Sss/Token.h"

#include <cstdint>

namespace foundation::ui {

class Tokenizer
{
public:
    // Offsets are signed 32-bit: only the first 2^31 - 1 bytes of a longer text are read.
    explicit Tokenizer(core::StringView text) noexcept;

    // The next token; at the end an End token at the current position, again on every call.
    Token NextToken();
    // Appends every token up to and including the End token to what `out` holds.
    void TokenizeAll(core::Array<Token>& out);

    void SkipWhitespaceAndComments() noexcept;
    // One byte forward on the same line.
    void Advance() noexcept
    {
        ++m_offset;
        ++m_column;
    }

    Token ReadIdent(int32_t line, int32_t column);
    Token ReadString(int32_t line, int32_t column);
    Token ReadNumber(int32_t line, int32_t column);
    Token ReadHexColor(int32_t line, int32_t column);
    Token ReadVariable(int32_t line, int32_t column);
    Token ReadDirective(int32_t line, int32_t column);
    Token ReadPseudoState(int32_t line, int32_t column);
    Token ReadClassSelector(int32_t line, int32_t column);

    core::StringView Slice(int32_t begin, int32_t end) const noexcept;

private:
    // The byte at offset + ahead, or 0 beyond the end (0 matches no class the dispatch tests).
    char8_t At(int32_t ahead) const noexcept
    {
        const int64_t at = int64_t(m_offset) + ahead;
        return at < m_size ? m_text[at] : char8_t(0);
    }
    bool AtEnd() const noexcept { return m_offset >= m_size; }
    // One byte forward; past a newline the next byte is column 1 of the next line.
    void AdvanceAny() noexcept
    {
        if (m_text[m_offset] == '\n')
        {
            ++m_offset;
            ++m_line;
            m_column = 1;
        }
        else
            Advance();
    }
    // Lead character taken, then name characters.
    Token ReadLeadAndName(TokenKind kind, int32_t line, int32_t column);
    Token Make(TokenKind kind, int32_t begin, int32_t line, int32_t column) const noexcept;
    // Steps over a byte that starts no token: a UTF-8 lead byte takes its continuation bytes along.
    void SkipForeignByte() noexcept;
    // NextToken without the afterForeign mark.
    Token NextTokenAfterForeign();

    const char8_t* m_text;
    int32_t m_size;
    int32_t m_offset = 0;
    int32_t m_line = 1;
    bool m_steppedOverForeign = false;
    int32_t m_column = 1;
};

} // namespace foundation::ui
