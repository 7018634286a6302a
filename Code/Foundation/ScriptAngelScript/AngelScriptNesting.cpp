// The nesting scan run over a script's source before the library builds it. The library's parser
// and compiler recurse once per level of brackets, of statements under if/else/for/while/do and
// of chained conditions and assignments, so a few thousand levels overflow the native stack. The
// scan counts those levels outside comments and string literals; it only has to bound them, so it
// errs on the side of counting a level the parser would not.
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

namespace foundation::script {

namespace {

// One open bracket (the root is the source itself): the statement keywords and expression chain
// links seen in it since its last statement ended.
struct Frame
{
    uint32_t controls = 0;
    uint32_t chain = 0;
    // The controls of the statement that just ended, which an `else` continues.
    uint32_t endedControls = 0;
};

bool IsWordChar(char8_t c) noexcept
{
    return (c >= u8'a' && c <= u8'z') || (c >= u8'A' && c <= u8'Z') || (c >= u8'0' && c <= u8'9') || c == u8'_';
}

class NestingScan
{
public:
    explicit NestingScan(StringView source) noexcept : m_text(source.Data()), m_size(source.Size()) {}

    uint32_t Run() noexcept
    {
        while (m_at < m_size && m_tooDeepAt == 0)
            Step();
        return m_tooDeepAt;
    }

    // The line of the first name longer than kAngelScriptMaxNameBytes, else 0; nesting is not bounded.
    uint32_t RunForNames() noexcept
    {
        m_names = true;
        while (m_at < m_size && m_longNameAt == 0)
            Step();
        return m_longNameAt;
    }

private:
    char8_t At(uint64_t i) const noexcept { return i < m_size ? m_text[i] : char8_t(0); }

    void Add(uint32_t& counter) noexcept
    {
        ++counter;
        ++m_depth;
        if (m_depth > kAngelScriptMaxNesting && !m_names)
            m_tooDeepAt = m_line;
    }
    Frame& Top() noexcept { return m_frames[m_open < kMaxFrames ? m_open : kMaxFrames - 1]; }

    // The frame's statement (and its expression chain) is over.
    void EndStatement(Frame& frame) noexcept
    {
        frame.endedControls = frame.controls;
        m_depth -= frame.controls + frame.chain;
        frame.controls = 0;
        frame.chain = 0;
    }

    void Open() noexcept
    {
        uint32_t level = 0;
        Add(level);
        ++m_open;
        if (m_open < kMaxFrames)
            m_frames[m_open] = Frame();
    }

    void Close(bool endsStatement) noexcept
    {
        if (m_open == 0)
            return; // the build reports the stray bracket
        Frame& frame = Top();
        m_depth -= 1 + frame.controls + frame.chain;
        --m_open;
        if (endsStatement)
            EndStatement(Top());
    }

    void Word() noexcept
    {
        const uint64_t start = m_at;
        while (m_at < m_size && IsWordChar(m_text[m_at]))
            ++m_at;
        const StringView word(m_text + start, m_at - start);
        if (word.Size() > kAngelScriptMaxNameBytes && m_longNameAt == 0)
            m_longNameAt = m_line;
        const bool afterElse = m_afterElse;
        m_afterElse = false;
        if (word == StringView(u8"else"))
        {
            Frame& frame = Top();
            m_depth += frame.endedControls;
            frame.controls += frame.endedControls;
            frame.endedControls = 0;
            Add(frame.controls);
            m_afterElse = true;
        }
        else if (word == StringView(u8"if"))
        {
            if (!afterElse) // `else if` is one level
                Add(Top().controls);
        }
        else if (word == StringView(u8"for") || word == StringView(u8"while") || word == StringView(u8"do"))
            Add(Top().controls);
    }

    void SkipLineComment() noexcept
    {
        while (m_at < m_size && m_text[m_at] != u8'\n')
            ++m_at;
    }

    void SkipUntil(StringView end) noexcept
    {
        while (m_at < m_size)
        {
            if (m_text[m_at] == u8'\n')
                ++m_line;
            if (m_size - m_at >= end.Size() && StringView(m_text + m_at, end.Size()) == end)
            {
                m_at += end.Size();
                return;
            }
            ++m_at;
        }
    }

    void SkipQuoted(char8_t quote) noexcept
    {
        ++m_at;
        while (m_at < m_size && m_text[m_at] != quote)
        {
            if (m_text[m_at] == u8'\n')
                ++m_line;
            m_at += m_text[m_at] == u8'\\' && m_at + 1 < m_size && m_text[m_at + 1] != u8'\n' ? 2 : 1;
        }
        ++m_at;
    }

    // An assignment (=, +=, <<=, >>>=, ...) chains; a comparison (==, !=, <=, >=) does not.
    bool IsAssignment() const noexcept
    {
        if (At(m_at + 1) == u8'=')
            return false;
        const char8_t before = m_at > 0 ? m_text[m_at - 1] : char8_t(0);
        if (before == u8'=' || before == u8'!')
            return false;
        if (before == u8'<' || before == u8'>')
            return m_at > 1 && m_text[m_at - 2] == before; // <<= and >>= (>>>= too), not <= or >=
        return true;
    }

    void Step() noexcept
    {
        const char8_t c = m_text[m_at];
        if (IsWordChar(c))
        {
            if (c >= u8'0' && c <= u8'9')
            {
                while (m_at < m_size && (IsWordChar(m_text[m_at]) || m_text[m_at] == u8'.'))
                    ++m_at;
                m_afterElse = false;
                return;
            }
            Word();
            return;
        }
        if (c == u8'\n')
            ++m_line;
        if (c == u8'/' && At(m_at + 1) == u8'/')
        {
            SkipLineComment();
            return;
        }
        if (c == u8'/' && At(m_at + 1) == u8'*')
        {
            m_at += 2;
            SkipUntil(StringView(u8"*/"));
            return;
        }
        if (c == u8'"' && At(m_at + 1) == u8'"' && At(m_at + 2) == u8'"')
        {
            m_at += 3;
            SkipUntil(StringView(u8"\"\"\""));
            m_afterElse = false;
            return;
        }
        if (c == u8'"' || c == u8'\'')
        {
            SkipQuoted(c);
            m_afterElse = false;
            return;
        }
        if (c != u8' ' && c != u8'\t' && c != u8'\r' && c != u8'\n')
            m_afterElse = false;
        switch (c)
        {
        case u8'(':
        case u8'[':
        case u8'{':
            Open();
            break;
        case u8')':
        case u8']':
            Close(false);
            break;
        case u8'}':
            Close(true);
            break;
        case u8';':
            EndStatement(Top());
            break;
        case u8',':
            m_depth -= Top().chain;
            Top().chain = 0;
            break;
        case u8'?':
            Add(Top().chain);
            break;
        case u8'=':
            if (IsAssignment())
                Add(Top().chain);
            break;
        default:
            break;
        }
        ++m_at;
    }

    // Past the bound the scan stops, so frames beyond it are never needed.
    static constexpr uint32_t kMaxFrames = kAngelScriptMaxNesting + 2;

    const char8_t* m_text;
    uint64_t m_size;
    uint64_t m_at = 0;
    uint32_t m_line = 1;
    uint32_t m_depth = 0;
    uint32_t m_open = 0;
    uint32_t m_tooDeepAt = 0;
    uint32_t m_longNameAt = 0;
    bool m_names = false;
    bool m_afterElse = false;
    Frame m_frames[kMaxFrames];
};

} // namespace

uint32_t FindTooDeepNesting(StringView source) noexcept { return NestingScan(source).Run(); }

uint32_t FindTooLongName(StringView source) noexcept { return NestingScan(source).RunForNames(); }

} // namespace foundation::script
