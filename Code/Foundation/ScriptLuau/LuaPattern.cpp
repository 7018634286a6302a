/*
 * Matches Lua patterns by backtracking over a PatternState that all the steps share. PatternMatch
 * enters Match, which loops over simple items and recurses for captures and quantifiers, where the
 * rest of the pattern may have to be tried again. Null means no match, a malformed pattern or a
 * stop requested by the tick; s.error and s.stopped tell these apart, and once either is set no
 * further alternative is tried. The caller must fill in the subject, the pattern end and the depth
 * allowance before the first call.
 */
#include "Foundation/ScriptLuau/LuaPattern.h"

#include <cctype>
#include <cstring>

namespace foundation::script::luavm {

namespace {

constexpr char kEscape = '%';

// The <cctype> functions need values from 0 to 255, so a char goes through unsigned char first:
// byte 0xE9 becomes 233 even where char is signed.
inline int Byte(const char* p) noexcept { return static_cast<unsigned char>(*p); }

bool Step(PatternState& s) noexcept
{
    if (s.error || s.stopped)
        return false;
    if (++s.stepsSinceTick >= kPatternTickSteps)
    {
        const uint64_t steps = s.stepsSinceTick;
        // Reset before the tick runs, so each tick is told only the steps since the last one. A
        // tick that returns false ends the match through stopped and leaves error null.
        s.stepsSinceTick = 0;
        if (s.tick && !s.tick(s.tickContext, steps))
        {
            s.stopped = true;
            return false;
        }
    }
    return true;
}

const char* Fail(PatternState& s, const char* message) noexcept
{
    // The first error is kept, so a failure met while unwinding cannot replace the message that
    // names the cause.
    if (!s.error)
        s.error = message;
    return nullptr;
}

// The end of the single-character class at p; null (error set) when malformed.
const char* ClassEnd(PatternState& s, const char* p) noexcept
{
    switch (*p++)
    {
    case kEscape:
        if (p >= s.patternEnd)
            return Fail(s, "malformed pattern (ends with '%')");
        return p + 1;
    case '[':
        if (p < s.patternEnd && *p == '^')
            ++p;
        // The body runs before the test for ']', so a ']' directly after '[' or '[^' is an
        // ordinary member: "[]]" is the set holding ']'. An escape takes the next character with
        // it, so the first ']' in "[%]]" does not close the set.
        do
        {
            if (p >= s.patternEnd)
                return Fail(s, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < s.patternEnd)
                ++p;
        } while (p >= s.patternEnd || *p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool MatchClass(int c, int cl) noexcept
{
    bool result;
    switch (std::tolower(cl))
    {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;
    // Not a class letter, so the escaped character stands for itself: "%." matches only a dot. It
    // returns here because the inversion below is meant for class letters.
    default: return cl == c;
    }
    // An upper-case letter is the complement: for "%D" and '7', isdigit holds and the result is
    // false.
    return std::isupper(cl) ? !result : result;
}

// p at '[', end at the closing ']'.
bool MatchBracketClass(int c, const char* p, const char* end) noexcept
{
    bool match = true;
    if (*(p + 1) == '^')
    {
        match = false;
        ++p;
    }
    while (++p < end)
    {
        if (*p == kEscape)
        {
            ++p;
            if (MatchClass(c, Byte(p)))
                return match;
        }
        else if (*(p + 1) == '-' && p + 2 < end)
        {
            // p moves to the upper bound, leaving the lower one at p - 2: in "[a-c]", 'b' (98)
            // lies between 97 and 99. In "[a-]" nothing follows the '-' inside the set, so this
            // branch is not taken and both characters are compared singly.
            p += 2;
            if (Byte(p - 2) <= c && c <= Byte(p))
                return match;
        }
        else if (Byte(p) == c)
            return match;
    }
    return !match;
}

bool SingleMatch(PatternState& s, const char* at, const char* p, const char* classEnd) noexcept
{
    // Nothing matches at the end of the subject, not even a negated set; this also keeps the read
    // below within the subject.
    if (at >= s.subjectEnd)
        return false;
    const int c = Byte(at);
    switch (*p)
    {
    case '.': return true;
    case kEscape: return MatchClass(c, Byte(p + 1));
    case '[': return MatchBracketClass(c, p, classEnd - 1);
    default: return Byte(p) == c;
    }
}

const char* Match(PatternState& s, const char* at, const char* p);

const char* MatchBalance(PatternState& s, const char* at, const char* p) noexcept
{
    if (p + 1 >= s.patternEnd)
        return Fail(s, "malformed pattern (missing arguments to '%b')");
    if (at >= s.subjectEnd || *at != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++at < s.subjectEnd)
    {
        if (!Step(s))
            return nullptr;
        // close is tested before open so that equal delimiters work: "%b''" ends at the second
        // quote instead of nesting. For "%b()" on "(a(b)c)" the depth goes 1, 2, 1, 0 and the
        // match covers all seven characters.
        if (*at == close)
        {
            if (--depth == 0)
                return at + 1;
        }
        else if (*at == open)
            ++depth;
    }
    return nullptr;
}

const char* MaxExpand(PatternState& s, const char* at, const char* p, const char* classEnd)
{
    ptrdiff_t count = 0;
    while (SingleMatch(s, at + count, p, classEnd))
    {
        if (!Step(s))
            return nullptr;
        ++count;
    }
    // Tries the longest run first and gives back one character at a time. For "a*ab" on "aaab"
    // count starts at 3, where the rest "ab" fails against "b"; at 2 it matches. Count 0 is tried
    // too.
    while (count >= 0)
    {
        if (const char* result = Match(s, at + count, classEnd + 1))
            return result;
        if (s.error || s.stopped)
            return nullptr;
        --count;
    }
    return nullptr;
}

const char* MinExpand(PatternState& s, const char* at, const char* p, const char* classEnd)
{
    for (;;)
    {
        // The rest of the pattern is tried before another character is taken, which gives the
        // shortest run. No Step is needed here, as every round enters Match, which counts one.
        if (const char* result = Match(s, at, classEnd + 1))
            return result;
        if (s.error || s.stopped)
            return nullptr;
        if (SingleMatch(s, at, p, classEnd))
            ++at;
        else
            return nullptr;
    }
}

const char* StartCapture(PatternState& s, const char* at, const char* p, ptrdiff_t what)
{
    if (s.level >= kPatternMaxCaptures)
        return Fail(s, "too many captures");
    s.captures[s.level].start = at;
    s.captures[s.level].length = what;
    ++s.level;
    const char* result = Match(s, at, p);
    // Undone on failure, so another alternative starts with the capture count it had before.
    if (!result)
        --s.level;
    return result;
}

const char* EndCapture(PatternState& s, const char* at, const char* p)
{
    // Searches backwards for the innermost capture still open. In "((a)b)" the first ')' closes
    // index 1 and the second index 0, so captures are numbered by their opening parenthesis.
    int open = s.level - 1;
    while (open >= 0 && s.captures[open].length != kCaptureUnfinished)
        --open;
    if (open < 0)
        return Fail(s, "invalid pattern capture");
    s.captures[open].length = at - s.captures[open].start;
    const char* result = Match(s, at, p);
    // Reopened on failure, because backtracking may reach this ')' again with a different end.
    if (!result)
        s.captures[open].length = kCaptureUnfinished;
    return result;
}

const char* MatchCapture(PatternState& s, const char* at, int digit) noexcept
{
    const int index = digit - '1';
    if (index < 0 || index >= s.level || s.captures[index].length == kCaptureUnfinished)
        return Fail(s, "invalid capture index");
    const size_t length = static_cast<size_t>(s.captures[index].length);
    if (static_cast<size_t>(s.subjectEnd - at) >= length && std::memcmp(s.captures[index].start, at, length) == 0)
        return at + length;
    return nullptr;
}

const char* Match(PatternState& s, const char* at, const char* p)
{
    if (!Step(s))
        return nullptr;
    // Limits how deeply Match may nest, and so how much native stack it uses, not the total work.
    // The allowance is given back at the exit below the loop, which is why the cases leave with
    // break.
    if (s.depthLeft-- == 0)
        return Fail(s, "pattern too complex");
    for (;;)
    {
        if (p >= s.patternEnd)
            break;
        if (*p == '(')
        {
            // "()" records a position instead of text and skips both characters. The recursive
            // call matches the whole remaining pattern, so its result is final.
            at = *(p + 1) == ')' ? StartCapture(s, at, p + 2, kCapturePosition)
                                 : StartCapture(s, at, p + 1, kCaptureUnfinished);
            break;
        }
        if (*p == ')')
        {
            at = EndCapture(s, at, p + 1);
            break;
        }
        // '$' is an anchor only as the last character; elsewhere it falls through and is matched
        // as itself.
        if (*p == '$' && p + 1 == s.patternEnd)
        {
            at = at == s.subjectEnd ? at : nullptr;
            break;
        }
        if (*p == kEscape && *(p + 1) == 'b')
        {
            at = MatchBalance(s, at, p + 2);
            if (!at)
                break;
            p += 4;
            continue;
        }
        if (*p == kEscape && *(p + 1) == 'f')
        {
            p += 2;
            if (p >= s.patternEnd || *p != '[')
            {
                at = Fail(s, "missing '[' after '%f' in pattern");
                break;
            }
            const char* end = ClassEnd(s, p);
            if (!end)
            {
                at = nullptr;
                break;
            }
            // Both edges of the subject count as a zero byte, so "%f[%a]" matches before a word at
            // the very start. The item consumes nothing: only p moves on.
            const int previous = at == s.subject ? 0 : Byte(at - 1);
            const int current = at < s.subjectEnd ? Byte(at) : 0;
            if (!MatchBracketClass(previous, p, end - 1) && MatchBracketClass(current, p, end - 1))
            {
                p = end;
                continue;
            }
            at = nullptr;
            break;
        }
        if (*p == kEscape && std::isdigit(Byte(p + 1)))
        {
            at = MatchCapture(s, at, Byte(p + 1));
            if (!at)
                break;
            p += 2;
            continue;
        }
        const char* end = ClassEnd(s, p);
        if (!end)
        {
            at = nullptr;
            break;
        }
        const char quantifier = end < s.patternEnd ? *end : '\0';
        if (!SingleMatch(s, at, p, end))
        {
            // These quantifiers accept zero repetitions, so the item is skipped and at stays put.
            // '+' needs at least one and fails.
            if (quantifier == '*' || quantifier == '?' || quantifier == '-')
            {
                p = end + 1;
                continue;
            }
            at = nullptr;
            break;
        }
        if (quantifier == '?')
        {
            if (const char* result = Match(s, at + 1, end + 1))
            {
                at = result;
                break;
            }
            if (s.error || s.stopped)
            {
                at = nullptr;
                break;
            }
            p = end + 1;
            continue;
        }
        if (quantifier == '+')
        {
            // The first repetition was matched above, so MaxExpand starts one character further on
            // and may itself find zero more.
            at = MaxExpand(s, at + 1, p, end);
            break;
        }
        if (quantifier == '*')
        {
            at = MaxExpand(s, at, p, end);
            break;
        }
        if (quantifier == '-')
        {
            at = MinExpand(s, at, p, end);
            break;
        }
        ++at;
        p = end;
    }
    ++s.depthLeft;
    return (s.error || s.stopped) ? nullptr : at;
}

} // namespace

const char* PatternMatch(PatternState& state, const char* at, const char* pattern)
{
    // Tries only a match that begins exactly at `at`; moving along the subject is left to the
    // caller, and so is a leading '^', which Match would compare as a plain character.
    return Match(state, at, pattern);
}

bool PatternIsPlain(const char* pattern, size_t length) noexcept
{
    // The size less one leaves out the terminator, so a zero byte in the pattern counts as plain.
    // An empty pattern is plain as well.
    static constexpr char kSpecials[] = "^$*+?.([%-";
    for (size_t i = 0; i < length; ++i)
        if (std::memchr(kSpecials, pattern[i], sizeof(kSpecials) - 1))
            return false;
    return true;
}

} // namespace foundation::script::luavm
