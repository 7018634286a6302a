/*
 * Implements the script `string` type as one pointer per value, leading to a separately allocated
 * text block, with a null pointer standing for the empty string. Reads go through a view of the
 * block, and most writes go through one composing routine that decides whether to reuse the block
 * or replace it. Script calls arrive through the library's generic convention, so each wrapper
 * fetches its own arguments and sets its own result. Refused memory and bad positions become
 * script exceptions, and the work done in bytes is charged to the thread's counter. Registration
 * at the end ties script declarations to the wrappers.
 */
#include "Foundation/ScriptAngelScript/AngelScriptString.h"

#include "Foundation/ScriptAngelScript/AngelScriptMemory.h"

#include <angelscript.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace foundation::script {

using namespace AngelScript;

namespace {

// Heap part of a non-empty string: a header followed directly by the bytes. The array is declared
// with one element but allocated longer, so `sizeof(TextBlock)` says nothing about a block's real
// size.
struct TextBlock
{
    // Bytes in use, at most `capacity`. No terminating zero is promised, so readers must go by
    // this count and may meet zero bytes inside the text.
    uint32_t length;
    uint32_t capacity;
    char text[1]; // `capacity` bytes
};

// Longer texts than the library's 32-bit sizes can index are refused as out of memory.
constexpr uint64_t kMaxLength = 0x7fffffffull;
constexpr uint64_t kMinCapacity = 16;
// Field widths and precisions of the format functions beyond this would only build huge texts.
constexpr asUINT kMaxFormatWidth = 1u << 20;
constexpr const char* kOutOfRangeText = "Out of range";

// Reads the pointer stored in a string value. Copying it with memcpy makes no demand on the
// alignment or declared type of the memory the library hands over.
TextBlock* BlockAt(void const* address) noexcept
{
    TextBlock* block;
    std::memcpy(&block, address, sizeof(block));
    return block;
}

// Overwrites the stored pointer without freeing the block it led to; the caller must have freed
// that block, moved it elsewhere or know that there was none.
void SetBlock(void* address, TextBlock* block) noexcept { std::memcpy(address, &block, sizeof(block)); }

// Gives a view into the block, not a copy, so it is good only until the string is changed or
// destroyed. A null block reads as empty text.
std::string_view TextOf(void const* address) noexcept
{
    TextBlock const* block = BlockAt(address);
    return block ? std::string_view(block->text, block->length) : std::string_view();
}

// Turns a failure into an exception of the script now running on this thread. With no active
// context, as when a host function builds a string, nothing is raised and only the return value
// tells of the failure.
void Raise(const char* text) noexcept
{
    if (asIScriptContext* context = asGetActiveContext())
        context->SetException(text);
}

// A block of at least `capacity` bytes from the library's (counted) memory; null when refused.
TextBlock* NewBlock(uint64_t capacity) noexcept
{
    // Checked before the size is narrowed to 32 bits below, so a length above 0x7fffffff can't
    // wrap into a small capacity.
    if (capacity > kMaxLength)
        return nullptr;
    // Counts from the offset of `text` rather than from `sizeof`, so the one declared byte and any
    // padding are not added on top of the capacity.
    auto* block = static_cast<TextBlock*>(asAllocMem(offsetof(TextBlock, text) + capacity));
    if (!block)
        return nullptr;
    block->length = 0;
    block->capacity = static_cast<uint32_t>(capacity);
    return block;
}

// Replaces the value's text with `head` followed by `tail` (either may lie inside the old text);
// the old text stays when memory is refused.
bool Compose(void* address, std::string_view head, std::string_view tail, bool exact) noexcept
{
    // Summed in 64 bits, so two long texts can't wrap to a small length before the limit is
    // checked in NewBlock.
    const uint64_t length = uint64_t(head.size()) + tail.size();
    TextBlock* old = BlockAt(address);
    // Charged before the copying and even when memory is then refused.
    ChargeLibraryWork(length);
    if (length == 0)
    {
        // An emptied string gives its block back, so a script can hand its memory back at once.
        SetBlock(address, nullptr);
        if (old)
            asFreeMem(old);
        return true;
    }
    TextBlock* target = old;
    // Text is composed into the old block only when it fits and the head is the old text itself
    // (an append), so nothing is overwritten before it is read.
    const bool inPlace = old && length <= old->capacity && head.data() == old->text && head.size() == old->length;
    if (!inPlace)
    {
        // An exact request takes just the length; otherwise capacity at least doubles, so repeated
        // appends don't reallocate each time. Appending up to 20 bytes on a block of 16 gives 32,
        // while an exact 20 gives 20 and an exact 5 is raised to 16.
        uint64_t capacity = length;
        if (!exact && old)
            capacity = length > 2ull * old->capacity ? length : 2ull * old->capacity;
        // When doubling would pass the limit, the bare length is tried instead, so a long string
        // can still grow up to the limit itself.
        capacity = capacity < kMinCapacity ? kMinCapacity : (capacity > kMaxLength ? length : capacity);
        target = NewBlock(capacity);
        if (!target)
        {
            // Nothing has been written to the value yet, so it still holds its old text when the
            // exception is raised.
            Raise(kScriptMemoryText);
            return false;
        }
        if (!head.empty())
            std::memcpy(target->text, head.data(), head.size());
    }
    // In place, the head is already where it belongs and only the tail is written. For `s += s`
    // the tail is the old text itself, which lies before the bytes being written and is still
    // intact.
    if (!tail.empty())
        std::memmove(target->text + head.size(), tail.data(), tail.size());
    target->length = static_cast<uint32_t>(length);
    // The old block is freed only now, after both copies, because head and tail may be views into
    // it.
    if (target != old)
    {
        SetBlock(address, target);
        if (old)
            asFreeMem(old);
    }
    return true;
}

// Passes the whole text as the head with no spare room. A block is kept only when the text is the
// string's own, so assigning any other non-empty text allocates a new block even if the old one is
// large enough.
bool Assign(void* address, std::string_view text) noexcept { return Compose(address, text, std::string_view(), true); }

// Passes the string's own text as the head, which is what lets Compose write into the spare
// capacity. Views of this string taken earlier may dangle afterwards, since the block may have
// been replaced.
bool Append(void* address, std::string_view text) noexcept { return Compose(address, TextOf(address), text, false); }

core::StringView View(std::string_view text) noexcept
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

std::string_view Std(core::StringView text) noexcept
{
    return std::string_view(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// The text of a number as the add-on writes it.
struct NumberText
{
    // Holds the longest text the functions below produce: a 64-bit integer needs at most 20
    // characters and `%g` fewer, plus the terminator.
    char text[40];
    int length = 0;
    // Points into this object, so the NumberText must outlive the view. A negative length, which
    // snprintf returns on error, gives empty text.
    std::string_view View() const noexcept { return std::string_view(text, length > 0 ? size_t(length) : 0); }
};

// `%g` keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 1234567.0 gives
// "1.23457e+06".
NumberText FormatDouble(double value) noexcept
{
    NumberText n;
    n.length = std::snprintf(n.text, sizeof(n.text), "%g", value);
    return n;
}
NumberText FormatSigned(int64_t value) noexcept
{
    NumberText n;
    n.length = std::snprintf(n.text, sizeof(n.text), "%lld", static_cast<long long>(value));
    return n;
}
NumberText FormatUnsigned(uint64_t value) noexcept
{
    NumberText n;
    n.length = std::snprintf(n.text, sizeof(n.text), "%llu", static_cast<unsigned long long>(value));
    return n;
}
NumberText FormatBool(bool value) noexcept
{
    NumberText n;
    n.length = std::snprintf(n.text, sizeof(n.text), "%s", value ? "true" : "false");
    return n;
}

// --- the generic-convention functions --------------------------------------------------------------

void* Self(asIScriptGeneric* g) { return g->GetObject(); }
// For a `const string &in` parameter the argument's address is that of a string value, so the
// result can go straight to TextOf.
void* ArgText(asIScriptGeneric* g, asUINT i) { return g->GetArgAddress(i); }

// The library passes raw memory here; storing null makes it a valid empty string without
// allocating.
void Construct(asIScriptGeneric* g) { SetBlock(Self(g), nullptr); }
void CopyConstruct(asIScriptGeneric* g)
{
    // The memory is still raw, and Assign would otherwise take its leftover bytes for an old block
    // and free it.
    SetBlock(Self(g), nullptr);
    (void)Assign(Self(g), TextOf(ArgText(g, 0)));
}
void Destruct(asIScriptGeneric* g) { DestroyScriptString(Self(g)); }

void OpAssign(asIScriptGeneric* g)
{
    (void)Assign(Self(g), TextOf(ArgText(g, 0)));
    g->SetReturnAddress(Self(g));
}
void OpAddAssign(asIScriptGeneric* g)
{
    (void)Append(Self(g), TextOf(ArgText(g, 0)));
    g->SetReturnAddress(Self(g));
}
// Equality is decided on bytes and length. The shorter length is charged, as no comparison reads
// further than that.
void OpEquals(asIScriptGeneric* g)
{
    const std::string_view a = TextOf(Self(g)), b = TextOf(ArgText(g, 0));
    ChargeLibraryWork(a.size() < b.size() ? a.size() : b.size());
    g->SetReturnByte(a == b ? 1 : 0);
}
void OpCmp(asIScriptGeneric* g)
{
    const std::string_view a = TextOf(Self(g)), b = TextOf(ArgText(g, 0));
    ChargeLibraryWork(a.size() < b.size() ? a.size() : b.size());
    // `compare` promises only the sign, so the result is brought to -1, 0 or 1. Bytes decide
    // first, then length: "ab" sorts before "abc".
    const int order = a.compare(b);
    g->SetReturnDWord(static_cast<asDWORD>(order < 0 ? -1 : (order > 0 ? 1 : 0)));
}

// A string returned by value: built in the return location, empty when memory is refused.
void ReturnComposed(asIScriptGeneric* g, std::string_view head, std::string_view tail)
{
    void* result = g->GetAddressOfReturnLocation();
    // Compose reads the old block from this address, so the raw return memory must hold null
    // first. It also leaves a valid empty string for the library to destroy if memory is refused.
    SetBlock(result, nullptr);
    (void)Compose(result, head, tail, true);
}

void OpAdd(asIScriptGeneric* g) { ReturnComposed(g, TextOf(Self(g)), TextOf(ArgText(g, 0))); }

// Reads argument 0 with the getter that matches its declared type and formats it. The type id
// comes from the template argument chosen at registration, so the two must agree; an id not listed
// is read as a bool.
NumberText NumberArg(asIScriptGeneric* g, int typeId)
{
    switch (typeId)
    {
    case asTYPEID_DOUBLE: return FormatDouble(g->GetArgDouble(0));
    case asTYPEID_FLOAT: return FormatDouble(g->GetArgFloat(0));
    case asTYPEID_INT64: return FormatSigned(static_cast<int64_t>(g->GetArgQWord(0)));
    case asTYPEID_UINT64: return FormatUnsigned(g->GetArgQWord(0));
    default: return FormatBool(g->GetArgByte(0) != 0);
    }
}

template <int TypeId> void OpAssignNumber(asIScriptGeneric* g)
{
    (void)Assign(Self(g), NumberArg(g, TypeId).View());
    g->SetReturnAddress(Self(g));
}
template <int TypeId> void OpAddAssignNumber(asIScriptGeneric* g)
{
    (void)Append(Self(g), NumberArg(g, TypeId).View());
    g->SetReturnAddress(Self(g));
}
template <int TypeId> void OpAddNumber(asIScriptGeneric* g)
{
    // Kept in a local because the view passed on points into it.
    const NumberText n = NumberArg(g, TypeId);
    ReturnComposed(g, TextOf(Self(g)), n.View());
}
// Serves `opAdd_r`, where the number stands on the left: `5 + s` puts the digits first and the
// string's text after them.
template <int TypeId> void OpAddNumberReversed(asIScriptGeneric* g)
{
    const NumberText n = NumberArg(g, TypeId);
    ReturnComposed(g, n.View(), TextOf(Self(g)));
}

void Length(asIScriptGeneric* g) { g->SetReturnDWord(static_cast<asDWORD>(TextOf(Self(g)).size())); }
void IsEmpty(asIScriptGeneric* g) { g->SetReturnByte(TextOf(Self(g)).empty() ? 1 : 0); }

// Changes the length and reallocates only when the capacity is too small, without spare room.
// Shrinking keeps the block, even at length 0, unlike assigning empty text, which frees it.
// Growing "abc" to 5 within a capacity of 16 just clears two bytes and sets the length.
void Resize(asIScriptGeneric* g)
{
    TextBlock* block = BlockAt(Self(g));
    const uint64_t old = block ? block->length : 0;
    const uint64_t length = g->GetArgDWord(0);
    if (length > old && (!block || block->capacity < length))
    {
        TextBlock* grown = NewBlock(length);
        if (!grown)
        {
            // Raised before the string is touched, so its text and length stay as they were.
            Raise(kScriptMemoryText);
            return;
        }
        if (block)
        {
            std::memcpy(grown->text, block->text, old);
            asFreeMem(block);
        }
        SetBlock(Self(g), grown);
        block = grown;
    }
    // Reached without a block only when an empty string is resized to 0, which needs no work.
    if (!block)
        return;
    // Grown with zero bytes, as the add-on's resize does.
    if (length > old)
        std::memset(block->text + old, 0, length - old);
    ChargeLibraryWork(length);
    block->length = static_cast<uint32_t>(length);
}

// Serves both the const and the writable index operator by returning the byte's address inside the
// block. That address holds only until the string is reallocated or freed. An index equal to the
// length is already out of range, so an empty string has no valid index.
void CharAt(asIScriptGeneric* g)
{
    TextBlock* block = BlockAt(Self(g));
    const asUINT index = g->GetArgDWord(0);
    if (!block || index >= block->length)
    {
        Raise(kOutOfRangeText);
        g->SetReturnAddress(nullptr);
        return;
    }
    g->SetReturnAddress(block->text + index);
}

// A start at or past the end gives an empty string rather than an exception, and a negative count
// means the rest of the text. For "hello", start 1 and count 3 give "ell"; a count past the end is
// cut there.
void Substr(asIScriptGeneric* g)
{
    const std::string_view text = TextOf(Self(g));
    const asUINT start = g->GetArgDWord(0);
    const int count = static_cast<int>(g->GetArgDWord(1));
    std::string_view part;
    if (start < text.size() && count != 0)
        part = text.substr(start, count < 0 ? std::string_view::npos : size_t(count));
    ReturnComposed(g, part, std::string_view());
}

enum class Find
{
    First,
    FirstOf,
    FirstNotOf,
    Last,
    LastOf,
    LastNotOf,
};

// One body for the six searches, chosen at compile time. Forward kinds read the start as unsigned;
// backward kinds read it as signed, and a negative start, the default, means from the end. A miss
// returns -1.
template <Find Kind> void FindIn(asIScriptGeneric* g)
{
    const std::string_view text = TextOf(Self(g));
    const std::string_view what = TextOf(ArgText(g, 0));
    const bool forward = Kind == Find::First || Kind == Find::FirstOf || Kind == Find::FirstNotOf;
    const size_t start = forward ? size_t(g->GetArgDWord(1))
                                 : (static_cast<int>(g->GetArgDWord(1)) < 0 ? std::string_view::npos
                                                                             : size_t(g->GetArgDWord(1)));
    size_t at = std::string_view::npos;
    switch (Kind)
    {
    case Find::First: at = text.find(what, start); break;
    case Find::FirstOf: at = text.find_first_of(what, start); break;
    case Find::FirstNotOf: at = text.find_first_not_of(what, start); break;
    case Find::Last: at = text.rfind(what, start); break;
    case Find::LastOf: at = text.find_last_of(what, start); break;
    case Find::LastNotOf: at = text.find_last_not_of(what, start); break;
    }
    // The charge is a figure based on the whole text, whatever the start or the position found,
    // and doubles when more than one byte is searched for.
    ChargeLibraryWork(uint64_t(text.size()) * (what.size() > 1 ? 2 : 1));
    g->SetReturnDWord(static_cast<asDWORD>(at == std::string_view::npos ? -1 : static_cast<int>(at)));
}

void Insert(asIScriptGeneric* g)
{
    const std::string_view text = TextOf(Self(g));
    const asUINT at = g->GetArgDWord(0);
    // A position equal to the length is allowed and appends.
    if (at > text.size())
    {
        Raise(kOutOfRangeText);
        return;
    }
    const std::string_view other = TextOf(ArgText(g, 1));
    // Built aside: the inserted text may be this very string.
    ScriptStringValue built;
    // Joins the part before `at`, the inserted text and the rest. The views into this string stay
    // valid because its own block isn't touched until all three steps succeed; if one fails, the
    // string is unchanged.
    if (!built.Assign(View(text.substr(0, at))) || !Append(built.Address(), other) ||
        !Append(built.Address(), text.substr(at)))
        return;
    // Swaps the two blocks instead of copying: this string takes the finished text and `built` is
    // left owning the old block.
    TextBlock* mine = BlockAt(Self(g));
    SetBlock(Self(g), BlockAt(built.Address()));
    SetBlock(built.Address(), mine);
}

void Erase(asIScriptGeneric* g)
{
    const std::string_view text = TextOf(Self(g));
    const asUINT at = g->GetArgDWord(0);
    const int count = static_cast<int>(g->GetArgDWord(1));
    if (at > text.size())
    {
        Raise(kOutOfRangeText);
        return;
    }
    // Compares the count with what remains instead of adding first, so a large count can't
    // overflow. In "abcdef", at 2 with count 3 gives end 5; "f" moves down to index 2 and the
    // length becomes 3, leaving "abf".
    const size_t end = count < 0 || size_t(count) > text.size() - at ? text.size() : at + size_t(count);
    TextBlock* block = BlockAt(Self(g));
    if (!block || end == at)
        return;
    // The ranges may overlap, so this has to be memmove. The block keeps its capacity, even when
    // the whole text is erased.
    std::memmove(block->text + at, block->text + end, text.size() - end);
    ChargeLibraryWork(text.size() - end);
    block->length = static_cast<uint32_t>(text.size() - (end - at));
}

// --- formatting and parsing ------------------------------------------------------------------------

// The printf format of the add-on's options: l (left), + (sign), space, 0 (zero padding), and the
// conversion's letter.
void BuildFormat(char* format, std::string_view options, const char* conversion)
{
    // Each flag is written at most once however often the option occurs, so the longest result is
    // `%`, four flags, a four-letter conversion and the terminator: 10 of the callers' 16 bytes.
    char* at = format;
    *at++ = '%';
    if (options.find('l') != std::string_view::npos)
        *at++ = '-';
    if (options.find('+') != std::string_view::npos)
        *at++ = '+';
    if (options.find(' ') != std::string_view::npos)
        *at++ = ' ';
    if (options.find('0') != std::string_view::npos)
        *at++ = '0';
    std::strcpy(at, conversion);
}

// Formats twice with the same arguments: once without a buffer to learn the length, then into a
// block of that size. An error or an empty result leaves the returned string empty.
template <typename... Args> void ReturnFormatted(asIScriptGeneric* g, const char* format, Args... args)
{
    void* result = g->GetAddressOfReturnLocation();
    SetBlock(result, nullptr);
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0)
        return;
    // One byte more than the text, because snprintf also writes a terminator; `length` below
    // leaves it out.
    TextBlock* block = NewBlock(uint64_t(length) + 1);
    if (!block)
    {
        Raise(kScriptMemoryText);
        return;
    }
    std::snprintf(block->text, size_t(length) + 1, format, args...);
    block->length = static_cast<uint32_t>(length);
    ChargeLibraryWork(uint64_t(length));
    SetBlock(result, block);
}

// formatInt and formatUInt: options, then h or H for hexadecimal digits.
template <bool Signed> void FormatInteger(asIScriptGeneric* g)
{
    const std::string_view options = TextOf(ArgText(g, 1));
    const asUINT width = g->GetArgDWord(2);
    // Refused before formatting, as if memory had run out. The bound also keeps the later cast to
    // int from going negative, which printf would read as a request for left alignment.
    if (width > kMaxFormatWidth)
    {
        // The return location must hold a valid string even when an exception follows.
        SetBlock(g->GetAddressOfReturnLocation(), nullptr);
        Raise(kScriptMemoryText);
        return;
    }
    char format[16];
    const bool hex = options.find('h') != std::string_view::npos, upper = options.find('H') != std::string_view::npos;
    // The `*` takes the width from the argument list. `H` wins over `h`, and either replaces
    // decimal output. With options "0h", width 8 and the value 255, the format is `%0*llx` and the
    // text "000000ff".
    BuildFormat(format, options, upper ? "*llX" : (hex ? "*llx" : (Signed ? "*lld" : "*llu")));
    if (Signed)
        ReturnFormatted(g, format, int(width), static_cast<long long>(g->GetArgQWord(0)));
    else
        ReturnFormatted(g, format, int(width), static_cast<unsigned long long>(g->GetArgQWord(0)));
}

void FormatFloat(asIScriptGeneric* g)
{
    const std::string_view options = TextOf(ArgText(g, 1));
    const asUINT width = g->GetArgDWord(2), precision = g->GetArgDWord(3);
    if (width > kMaxFormatWidth || precision > kMaxFormatWidth)
    {
        SetBlock(g->GetAddressOfReturnLocation(), nullptr);
        Raise(kScriptMemoryText);
        return;
    }
    char format[16];
    const bool exponent = options.find('e') != std::string_view::npos;
    const bool upper = options.find('E') != std::string_view::npos;
    // Both stars are filled from the arguments, width first. `E` wins over `e`, and with neither
    // the notation is fixed: 3.14159 with width 8 and precision 2 gives "    3.14".
    BuildFormat(format, options, upper ? "*.*E" : (exponent ? "*.*e" : "*.*f"));
    ReturnFormatted(g, format, int(width), int(precision), g->GetArgDouble(0));
}

// Digits of `base` (10 or 16, as the add-on reads) from the start of `text`, with a sign for
// signed reads; the value wraps as the add-on's does. `used` is the number of bytes read.
uint64_t ParseDigits(std::string_view text, asUINT base, bool withSign, asUINT& used, bool& negative)
{
    used = 0;
    negative = false;
    // Any other base reads nothing: both the value and the byte count are 0.
    if (base != 10 && base != 16)
        return 0;
    size_t at = 0;
    // A sign is accepted only for signed decimal reads and counts as a byte read; in base 16 a
    // leading '-' stops the scan at once.
    if (withSign && base == 10 && at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    uint64_t value = 0;
    for (; at < text.size(); ++at)
    {
        const char c = text[at];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            break;
        // Shifts the earlier digits up one place and adds the new one: "7f" in base 16 goes 7,
        // then 7 * 16 + 15 = 127. Unsigned arithmetic makes the wrap on overflow well defined.
        value = value * base + digit;
    }
    ChargeLibraryWork(at);
    used = static_cast<asUINT>(at);
    return value;
}

// Stores the count through the address of the script's `&out` argument, and does nothing when
// there is none.
void SetByteCount(asIScriptGeneric* g, asUINT index, asUINT used)
{
    if (void* out = g->GetArgAddress(index))
        std::memcpy(out, &used, sizeof(used));
}

void ParseInt(asIScriptGeneric* g)
{
    asUINT used = 0;
    bool negative = false;
    const uint64_t value = ParseDigits(TextOf(ArgText(g, 0)), g->GetArgDWord(1), true, used, negative);
    SetByteCount(g, 2, used);
    // Negated in unsigned arithmetic, which gives the two's complement bits the script reads as
    // int64: "-12" reads 12 and returns 0 - 12, that is -12.
    g->SetReturnQWord(negative ? 0 - value : value);
}

void ParseUInt(asIScriptGeneric* g)
{
    asUINT used = 0;
    bool negative = false;
    const uint64_t value = ParseDigits(TextOf(ArgText(g, 0)), g->GetArgDWord(1), false, used, negative);
    SetByteCount(g, 2, used);
    g->SetReturnQWord(value);
}

void ParseFloat(asIScriptGeneric* g)
{
    std::string_view text = TextOf(ArgText(g, 0));
    // from_chars takes a leading '-' but not '+', so a plus is stepped over here. The byte count
    // is still measured from the start of the text and so includes it.
    const size_t sign = !text.empty() && text[0] == '+' ? 1 : 0;
    double value = 0.0;
    const std::from_chars_result read =
        std::from_chars(text.data() + sign, text.data() + text.size(), value, std::chars_format::general);
    const asUINT used = read.ec == std::errc() || read.ec == std::errc::result_out_of_range
                            ? static_cast<asUINT>(read.ptr - text.data())
                            : 0;
    ChargeLibraryWork(used);
    SetByteCount(g, 1, used);
    g->SetReturnDouble(used == 0 ? 0.0 : value);
}

// Literals are made while building, outside any entry, so they are not counted to a script.
class ScriptStringFactory final : public asIStringFactory
{
public:
    // Each call makes a new value: a slot from the library's allocator and, for non-empty text, a
    // block of its own. The length is given, so literals may contain zero bytes.
    const void* GetStringConstant(const char* data, asUINT length) override
    {
        void* value = asAllocMem(sizeof(ScriptStringSlot));
        if (!value)
            return nullptr;
        if (!ConstructScriptString(value, View(std::string_view(data, length))))
        {
            // Construction stored no block when it failed, so only the slot has to be freed.
            asFreeMem(value);
            return nullptr;
        }
        return value;
    }
    int ReleaseStringConstant(const void* value) override
    {
        if (!value)
            return asERROR;
        // The text block goes first, because its address is stored in the slot that is freed next.
        DestroyScriptString(const_cast<void*>(value));
        asFreeMem(const_cast<void*>(value));
        return asSUCCESS;
    }
    // Either output may be null, so a caller can ask for the length first and then pass a buffer
    // of at least that size; no terminator is written.
    int GetRawStringData(const void* value, char* data, asUINT* length) const override
    {
        if (!value)
            return asERROR;
        const std::string_view text = TextOf(value);
        if (length)
            *length = static_cast<asUINT>(text.size());
        if (data && !text.empty())
            std::memcpy(data, text.data(), text.size());
        return asSUCCESS;
    }
};

// Holds no state of its own, so every engine registered here can share it. It must outlive them,
// as they keep its address.
ScriptStringFactory g_factory;

struct Declaration
{
    const char* text;
    void (*function)(asIScriptGeneric*);
};

} // namespace

core::StringView ScriptStringText(void const* address) noexcept { return View(TextOf(address)); }

// For raw memory only: the pointer is set to null without freeing anything, so calling this on a
// live string would lose its block. On false the value is a valid empty string.
bool ConstructScriptString(void* address, core::StringView text) noexcept
{
    SetBlock(address, nullptr);
    return Assign(address, Std(text));
}

// Needs a value that has already been constructed, since its old block is read and may be freed.
// On false the old text stays.
bool AssignScriptString(void* address, core::StringView text) noexcept { return Assign(address, Std(text)); }

// Leaves null behind, so the value reads as empty afterwards and destroying it again does nothing.
void DestroyScriptString(void* address) noexcept
{
    if (TextBlock* block = BlockAt(address))
        asFreeMem(block);
    SetBlock(address, nullptr);
}

void RegisterScriptString(asIScriptEngine* engine)
{
    if (!engine)
        return;
    // The type comes first because everything registered below names it. The library reserves one
    // slot per value and leaves construction, copying and destruction to the functions that
    // follow.
    engine->RegisterObjectType("string", sizeof(ScriptStringSlot), asOBJ_VALUE | asOBJ_APP_CLASS_CDAK);
    engine->RegisterStringFactory("string", &g_factory);
    engine->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(Construct), asCALL_GENERIC);
    engine->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f(const string &in)", asFUNCTION(CopyConstruct),
                                    asCALL_GENERIC);
    engine->RegisterObjectBehaviour("string", asBEHAVE_DESTRUCT, "void f()", asFUNCTION(Destruct), asCALL_GENERIC);
    // The template argument of each number overload must match the parameter type in its
    // declaration, as it selects how the argument is read. Likewise, the backward searches declare
    // a signed start, which FindIn relies on for -1.
    static const Declaration kMethods[] = {
        {"string &opAssign(const string &in)", OpAssign},
        {"string &opAddAssign(const string &in)", OpAddAssign},
        {"bool opEquals(const string &in) const", OpEquals},
        {"int opCmp(const string &in) const", OpCmp},
        {"string opAdd(const string &in) const", OpAdd},
        {"uint length() const", Length},
        {"void resize(uint)", Resize},
        {"bool isEmpty() const", IsEmpty},
        {"uint8 &opIndex(uint)", CharAt},
        {"const uint8 &opIndex(uint) const", CharAt},
        {"string &opAssign(double)", OpAssignNumber<asTYPEID_DOUBLE>},
        {"string &opAddAssign(double)", OpAddAssignNumber<asTYPEID_DOUBLE>},
        {"string opAdd(double) const", OpAddNumber<asTYPEID_DOUBLE>},
        {"string opAdd_r(double) const", OpAddNumberReversed<asTYPEID_DOUBLE>},
        {"string &opAssign(float)", OpAssignNumber<asTYPEID_FLOAT>},
        {"string &opAddAssign(float)", OpAddAssignNumber<asTYPEID_FLOAT>},
        {"string opAdd(float) const", OpAddNumber<asTYPEID_FLOAT>},
        {"string opAdd_r(float) const", OpAddNumberReversed<asTYPEID_FLOAT>},
        {"string &opAssign(int64)", OpAssignNumber<asTYPEID_INT64>},
        {"string &opAddAssign(int64)", OpAddAssignNumber<asTYPEID_INT64>},
        {"string opAdd(int64) const", OpAddNumber<asTYPEID_INT64>},
        {"string opAdd_r(int64) const", OpAddNumberReversed<asTYPEID_INT64>},
        {"string &opAssign(uint64)", OpAssignNumber<asTYPEID_UINT64>},
        {"string &opAddAssign(uint64)", OpAddAssignNumber<asTYPEID_UINT64>},
        {"string opAdd(uint64) const", OpAddNumber<asTYPEID_UINT64>},
        {"string opAdd_r(uint64) const", OpAddNumberReversed<asTYPEID_UINT64>},
        {"string &opAssign(bool)", OpAssignNumber<asTYPEID_BOOL>},
        {"string &opAddAssign(bool)", OpAddAssignNumber<asTYPEID_BOOL>},
        {"string opAdd(bool) const", OpAddNumber<asTYPEID_BOOL>},
        {"string opAdd_r(bool) const", OpAddNumberReversed<asTYPEID_BOOL>},
        {"string substr(uint start = 0, int count = -1) const", Substr},
        {"int findFirst(const string &in, uint start = 0) const", FindIn<Find::First>},
        {"int findFirstOf(const string &in, uint start = 0) const", FindIn<Find::FirstOf>},
        {"int findFirstNotOf(const string &in, uint start = 0) const", FindIn<Find::FirstNotOf>},
        {"int findLast(const string &in, int start = -1) const", FindIn<Find::Last>},
        {"int findLastOf(const string &in, int start = -1) const", FindIn<Find::LastOf>},
        {"int findLastNotOf(const string &in, int start = -1) const", FindIn<Find::LastNotOf>},
        {"void insert(uint pos, const string &in other)", Insert},
        {"void erase(uint pos, int count = -1)", Erase},
    };
    for (const Declaration& method : kMethods)
        engine->RegisterObjectMethod("string", method.text, asFUNCTION(method.function), asCALL_GENERIC);
    static const Declaration kGlobals[] = {
        {"string formatInt(int64 val, const string &in options = \"\", uint width = 0)", FormatInteger<true>},
        {"string formatUInt(uint64 val, const string &in options = \"\", uint width = 0)", FormatInteger<false>},
        {"string formatFloat(double val, const string &in options = \"\", uint width = 0, uint precision = 0)",
         FormatFloat},
        {"int64 parseInt(const string &in, uint base = 10, uint &out byteCount = 0)", ParseInt},
        {"uint64 parseUInt(const string &in, uint base = 10, uint &out byteCount = 0)", ParseUInt},
        {"double parseFloat(const string &in, uint &out byteCount = 0)", ParseFloat},
    };
    for (const Declaration& global : kGlobals)
        engine->RegisterGlobalFunction(global.text, asFUNCTION(global.function), asCALL_GENERIC);
}

} // namespace foundation::script
