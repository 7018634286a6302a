/*
 * Turns serialized values into a tree of XML elements and back. Writing gives a value one element
 * under m_current, tagged by its kind and named by the pending key; begins and ends move m_current
 * down and up through m_elementStack. Reading keeps a stack of scopes, each with a cursor over an
 * element's children, and Locate searches forward from that cursor, so keyed values must be asked
 * for in the order they stand, though some may be skipped. The stream contexts at the end parse
 * the whole input before the first read, or print the whole tree in Flush.
 */
#include "Foundation/Xml/XmlSerializer.h"

#include "Foundation/Core/Log.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace foundation::xml {

using core::ErrorCode;
using core::IAllocator;
using core::ScalarKind;

namespace {

const XmlStringView kName(u8"name");

XmlStringView ViewOf(const char* text) { return XmlStringView(reinterpret_cast<const char8_t*>(text)); }

void Put(XmlString& out, const char* text) { out.Append(ViewOf(text)); }

// The key: the first "name" attribute. The writer puts it first, so that one is looked at directly.
XmlStringView NameOf(const XmlElement* element)
{
    const core::Array<XmlAttribute*>& attributes = element->Attributes();
    if (!attributes.IsEmpty())
    {
        const XmlStringView first = attributes[0]->Name();
        if (first.Size() == 4 && std::memcmp(first.Data(), "name", 4) == 0)
            return attributes[0]->Value();
    }
    return element->GetAttribute(kName);
}

// The first element at or after `node`; null when none is left.
XmlElement* ElementFrom(XmlNode* node)
{
    for (; node != nullptr; node = node->NextSibling())
        if (node->NodeType() == XmlNodeType::Element)
            return static_cast<XmlElement*>(node);
    return nullptr;
}

// `name` is the terminated `key` exactly; the key is read no further than its terminator, so its
// length is never counted (a read asks one key per value).
bool IsKey(XmlStringView name, const char* key) noexcept
{
    const char8_t* p = name.Data();
    const uint64_t n = name.Size();
    // Testing key[i] for the terminator first keeps the read inside the key. With name "position"
    // and key "pos" the loop stops at key[3], which is 0. With name "pos" and key "position" the
    // loop passes, and the test after it fails because key[3] is 'i'.
    for (uint64_t i = 0; i < n; ++i)
        if (key[i] == 0 || char8_t(key[i]) != p[i])
            return false;
    return key[n] == 0;
}

// A linear search that looks only at `node` and its later siblings. Of several elements with the
// same name the first one from `node` on is found, so repeated reads of one key walk through the
// duplicates.
XmlElement* KeyedFrom(XmlNode* node, const char* key)
{
    for (XmlElement* e = ElementFrom(node); e != nullptr; e = ElementFrom(e->NextSibling()))
        if (IsKey(NameOf(e), key))
            return e;
    return nullptr;
}

// Meant for kinds whose limits fit int64_t: the cast would turn the maximum of uint64_t into -1,
// and nothing would be in range.
template <typename T>
bool InRange(int64_t v)
{
    return v >= int64_t(std::numeric_limits<T>::min()) && v <= int64_t(std::numeric_limits<T>::max());
}

// Outside text quoted in a log line: control bytes as "\xNN" so no input can forge a line, and no
// more than a line's worth of it.
XmlString Quoted(XmlStringView text)
{
    // The bound counts input bytes, not printed ones: 64 control bytes come out as 256 characters
    // before the dots.
    constexpr uint64_t kMaxShown = 64;
    static const char kHex[] = "0123456789abcdef";
    XmlString out;
    for (uint64_t i = 0; i < text.Size() && i < kMaxShown; ++i)
    {
        const uint8_t c = uint8_t(text[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; a line feed becomes
        // \x0a.
        if (c < 0x20 || c == 0x7F)
        {
            const char8_t escaped[] = {u8'\\', u8'x', char8_t(kHex[c >> 4]), char8_t(kHex[c & 15])};
            out.Append(escaped, 4);
        }
        else
            out.PushBack(char8_t(c));
    }
    if (text.Size() > kMaxShown)
        out.Append(XmlStringView(u8"..."));
    return out;
}

// A decimal integer and nothing else ("-" first only for a signed kind) within the 64-bit range
// of its kind: the C library would read the same value; anything else is left to it.
bool FastInteger(XmlStringView text, bool isSigned, int64_t& signedOut, uint64_t& unsignedOut) noexcept
{
    const char8_t* p = text.Data();
    uint64_t n = text.Size();
    const bool negative = isSigned && n != 0 && p[0] == '-';
    if (negative)
    {
        ++p;
        --n;
    }
    // The largest uint64_t, 18446744073709551615, has 20 digits. An empty text or a lone "-" ends
    // here too, as does a number padded with zeros beyond 20 digits, which the C library then
    // reads.
    if (n == 0 || n > 20)
        return false;
    uint64_t value = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        // The subtraction is unsigned, so characters below '0' wrap to huge values and the one
        // test against 9 catches both sides.
        const unsigned digit = unsigned(p[i]) - unsigned('0');
        if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value))
            return false;
    }
    // Just one of the two results is written, the one matching isSigned, and neither is touched
    // when false is returned.
    if (!isSigned)
    {
        unsignedOut = value;
        return true;
    }
    // Negative numbers reach one further than positive ones: 9223372036854775808 is allowed after
    // a minus sign and refused without it.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (value > limit)
        return false;
    // The negation is done in unsigned arithmetic because the magnitude of INT64_MIN has no
    // int64_t value to negate.
    signedOut = negative ? int64_t(0 - value) : int64_t(value);
    return true;
}

// A plain decimal number ("-", digits, ".", exponent) read whole by std::from_chars, which rounds
// exactly as the C library does; false leaves the slower road to decide, range errors included.
template <typename T>
bool FastFloat(XmlStringView text, void* value) noexcept
{
    const char* first = reinterpret_cast<const char*>(text.Data());
    const char* last = first + text.Size();
    // A digit must follow the optional minus sign. That keeps "inf", "nan", ".5" and "+1" off this
    // road, although std::from_chars itself would accept the first three.
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || unsigned(*digits) - unsigned('0') > 9)
        return false;
    // Whole numbers, most of what a scene holds, need no rounding when they have few enough
    // digits to be values of T themselves: such a one is converted directly, to what from_chars
    // would give.
    constexpr uint64_t kExactDigits = sizeof(T) == sizeof(float) ? 7 : 15;
    // Seven digits reach 9999999, below 2^24, and fifteen stay below 2^53, so the conversion to
    // float or double is exact. The length counts every character after the sign, so the sum
    // cannot overflow either.
    if (uint64_t(last - digits) <= kExactDigits)
    {
        uint64_t whole = 0;
        const char* p = digits;
        for (; p != last && unsigned(*p) - unsigned('0') <= 9; ++p)
            whole = whole * 10 + (unsigned(*p) - unsigned('0'));
        // Only a text made of digits to its end is taken here; "1.5" stops at the point and goes
        // on to from_chars.
        if (p == last)
        {
            // The sign is applied after the conversion, so "-0" gives negative zero; negating the
            // integer would lose it.
            const T v = digits != first ? -T(whole) : T(whole);
            std::memcpy(value, &v, sizeof(v));
            return true;
        }
    }
    T v{};
    const std::from_chars_result result = std::from_chars(first, last, v, std::chars_format::general);
    // Anything left over, such as a trailing blank, sends the text to the slower road. `value` has
    // not been touched yet, so that road starts clean.
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    std::memcpy(value, &v, sizeof(v));
    return true;
}

// `text` as a terminated string for the C library; a view need not be terminated, so it is copied.
const char8_t* Terminated(XmlStringView text, XmlString& scratch)
{
    // The pointer returned belongs to `scratch` and holds until that string changes. `text` must
    // not be a view into `scratch`, since the clear comes before the copy.
    scratch.Clear();
    scratch.Append(text);
    return scratch.Data();
}

// The view points into `buffer`, which must outlive it. Sixteen characters do not hold every
// uint64_t (up to 20 digits), so this is for small numbers such as the nesting bound.
XmlStringView Digits(char8_t (&buffer)[16], uint64_t value)
{
    char* first = reinterpret_cast<char*>(buffer);
    return XmlStringView(buffer, uint64_t(std::to_chars(first, first + sizeof(buffer), value).ptr - first));
}

} // namespace

// Called while the writing constructor's members are being initialized, so the hold must be
// declared before m_document: it has to exist before the arena is stored in it and has to outlive
// the document that allocates from it. Without an arena the document uses the caller's allocator
// directly.
core::IAllocator& XmlSerializer::WriterAllocator(ArenaHold& hold, IAllocator& allocator)
{
    hold.arena = core::ArenaAllocator::Create(allocator);
    return hold.arena ? static_cast<IAllocator&>(*hold.arena) : allocator;
}

XmlSerializer::XmlSerializer(XmlDocument& document)
    : Serializer(core::SerializeMode::Read), m_allocator(document.Allocator()), m_document(document.Allocator()),
      m_failureMessage(document.Allocator())
{
    XmlElement* root = document.RootElement();
    // The bottom scope stands for the root and stays on the stack for good, as EndObject will not
    // pop it. A document without a root gets a scope with a null element, in which Locate finds
    // nothing. The scopes point into the document, so it must outlive the serializer.
    m_readStack.PushBack(ReadScope{root, root ? root->FirstChild() : nullptr});
}

XmlSerializer::XmlSerializer(IAllocator& allocator)
    : Serializer(core::SerializeMode::Write), m_arena(), m_allocator(allocator),
      m_document(WriterAllocator(m_arena, allocator)), m_failureMessage(allocator)
{
    // The element that holds all top-level values. If it cannot be made, m_current stays null, and
    // MakeElement uses that to refuse every later value.
    m_current = m_document.CreateElement(XmlStringView(u8"root"));
    if (m_current)
        m_document.AppendChild(m_current);
    else
        Fail(ErrorCode::OutOfMemory);
}

// Searches as Locate does but neither moves the cursor nor uses up the pending key. A key that
// stands before the cursor, because a later one was already read, counts as absent. When writing
// the answer is true, so code that asks before it handles a field also writes it.
bool XmlSerializer::HasKey(const char* key) const
{
    if (IsWriting())
        return true;
    if (m_readStack.IsEmpty())
        return false;
    return KeyedFrom(m_readStack.Back().cursor, key) != nullptr;
}

// Finds the element for the next value and moves the cursor past it. Key or position alone
// decides; the tag is not compared, so an i32 can be read from an element tagged u8 if its text
// parses.
XmlElement* XmlSerializer::Locate()
{
    ReadScope& scope = m_readStack.Back();
    const char* key = m_pendingKey;
    // Used up even when nothing is found; otherwise the key would stick to the next value, which
    // may have none.
    m_pendingKey = nullptr;
    if (scope.element == nullptr)
        return nullptr;
    // Kept for the messages of FailRead and WarnOutOfRange, which run after the pending key is
    // gone. It is null for an unkeyed value.
    m_lastKey = key;
    XmlElement* found = key ? KeyedFrom(scope.cursor, key) : ElementFrom(scope.cursor);
    // Moving past the hit also drops the siblings skipped on the way: with children a, b, c,
    // reading c leaves neither a nor b to be found. A keyed miss leaves the cursor alone, so the
    // fields after an absent one can still be read; an unkeyed miss means no element is left at
    // all.
    if (found)
        scope.cursor = found->NextSibling();
    else if (!key)
        scope.cursor = nullptr;
    return found;
}

// Composes the message for the first failure only; later calls just pass their code on. A missing
// value reads, for example, no i32 'hp' at player/stats (nothing left there).
void XmlSerializer::FailRead(ErrorCode code, const char* message, XmlStringView tag, XmlStringView tag2)
{
    if (IsOk())
    {
        // The message holds at most two "{}" holes, filled in order.
        XmlStringView fills[2] = {tag, tag2};
        int hole = 0;
        for (const char* p = message; *p; ++p)
        {
            // The fills are appended without being scanned again, so a "{}" inside a tag name is
            // printed as it stands and uses up no hole.
            if (p[0] == '{' && p[1] == '}' && hole < 2)
            {
                m_failureMessage.Append(fills[hole++]);
                ++p;
            }
            else
            {
                m_failureMessage.PushBack(char8_t(*p));
            }
        }
        if (m_lastKey)
        {
            Put(m_failureMessage, " '");
            Put(m_failureMessage, m_lastKey);
            Put(m_failureMessage, "'");
        }
        Put(m_failureMessage, " at ");
        bool named = false;
        // Starts at 1 because scope 0 is the root, which says nothing about the place. Elements
        // without a name, such as array items, are shown by their tag in angle brackets.
        for (uint64_t i = 1; i < m_readStack.Size(); ++i)
        {
            const XmlElement* element = m_readStack[i].element;
            if (named)
                Put(m_failureMessage, "/");
            named = true;
            XmlStringView name = element ? NameOf(element) : XmlStringView();
            if (name.Size() != 0)
            {
                m_failureMessage.Append(name);
            }
            else
            {
                Put(m_failureMessage, "<");
                if (element)
                    m_failureMessage.Append(element->TagName());
                Put(m_failureMessage, ">");
            }
        }
        if (!named)
            Put(m_failureMessage, "the top");
        if (!m_readStack.IsEmpty())
        {
            // After a keyed miss the cursor has not moved, so this is the first element the search
            // looked at. After a value that was found but could not be read it is already the
            // element behind that value.
            const XmlElement* next = ElementFrom(m_readStack.Back().cursor);
            if (next)
            {
                Put(m_failureMessage, " (next there: <");
                m_failureMessage.Append(next->TagName());
                XmlStringView name = NameOf(next);
                if (name.Size() != 0)
                {
                    Put(m_failureMessage, " name=\"");
                    m_failureMessage.Append(name);
                    Put(m_failureMessage, "\"");
                }
                Put(m_failureMessage, ">)");
            }
            else
            {
                Put(m_failureMessage, " (nothing left there)");
            }
        }
    }
    // Must come after the message is built: once the failure is recorded, IsOk is false and the
    // text above would be skipped.
    Fail(code);
}

// For input that failed before any value was asked for: there is no key or place to report, so the
// message is taken as given.
void XmlSerializer::FailInput(ErrorCode code, XmlStringView message)
{
    if (IsOk())
        m_failureMessage.Append(message);
    Fail(code);
}

XmlElement* XmlSerializer::MakeElement(const char* tag)
{
    XmlElement* element = m_current ? m_document.CreateElement(ViewOf(tag)) : nullptr;
    if (!element)
    {
        Fail(m_current ? ErrorCode::OutOfMemory : ErrorCode::Internal);
        m_pendingKey = nullptr;
        return nullptr;
    }
    // Set before any other attribute, so that the name is attribute 0, where NameOf looks first.
    // BeginArray adds its count only after this returns.
    if (m_pendingKey)
        element->SetAttribute(kName, ViewOf(m_pendingKey));
    // Cleared on success and on failure alike, so a key names one element at most.
    m_pendingKey = nullptr;
    m_current->AppendChild(element);
    return element;
}

void XmlSerializer::PushRead(XmlElement* element) { m_readStack.PushBack(ReadScope{element, element->FirstChild()}); }

void XmlSerializer::ResetCursor(ReadScope& scope) { scope.cursor = scope.element ? scope.element->FirstChild() : nullptr; }

// `open` is the number of levels already open, without the root: at kMaxSerializedNesting the next
// begin is refused. Callers return without opening anything when this is true.
bool XmlSerializer::RefuseNesting(uint64_t open)
{
    if (m_refusedLevels == 0 && open < core::kMaxSerializedNesting)
        return false;
    char8_t digits[16];
    const XmlStringView bound = Digits(digits, core::kMaxSerializedNesting);
    if (IsReading())
    {
        FailRead(ErrorCode::OutOfRange, "objects and arrays nested deeper than {} levels", bound);
        return true;
    }
    // Writing keeps count of what it refused, so that the matching ends close nothing real.
    ++m_refusedLevels;
    // MakeElement, which would have used up the key, is not reached for a refused level.
    m_pendingKey = nullptr;
    if (IsOk())
    {
        Put(m_failureMessage, "objects and arrays nested deeper than ");
        m_failureMessage.Append(bound);
        Put(m_failureMessage, " levels");
    }
    Fail(ErrorCode::OutOfRange);
    return true;
}

void XmlSerializer::BeginObject()
{
    if (IsWriting())
    {
        if (RefuseNesting(m_elementStack.Size()))
            return;
        if (XmlElement* element = MakeElement("object"))
        {
            // The parent is saved here, and EndObject makes it current again.
            m_elementStack.PushBack(m_current);
            m_current = element;
        }
        return;
    }
    XmlElement* element = Locate();
    if (!element)
        FailRead(ErrorCode::NotFound, "no object");
    else if (!RefuseNesting(m_readStack.Size() - 1))
        PushRead(element);
}

void XmlSerializer::EndObject()
{
    if (IsWriting())
    {
        // Refused levels are the innermost ones, so their ends come first. With two begins refused
        // at the bound, the next two ends only count down, and the third closes the deepest real
        // element.
        if (m_refusedLevels != 0)
        {
            --m_refusedLevels;
            return;
        }
        if (m_elementStack.IsEmpty())
        {
            Fail(ErrorCode::Internal);
            return;
        }
        m_current = m_elementStack.Back();
        m_elementStack.PopBack();
        return;
    }
    // Leaves the root scope in place, which Locate relies on when it takes the last scope.
    // Children not read are dropped with their scope; the parent's cursor already stands behind
    // this element.
    if (m_readStack.Size() > 1)
        m_readStack.PopBack();
    else
        Fail(ErrorCode::Internal);
}

// Writing stores the caller's count as an attribute; reading sets `count` from that attribute, not
// from the number of children. If fewer items follow, the reads of the missing ones fail in
// Locate.
void XmlSerializer::BeginArray(uint32_t& count)
{
    if (IsWriting())
    {
        if (RefuseNesting(m_elementStack.Size()))
            return;
        if (XmlElement* element = MakeElement("array"))
        {
            char8_t digits[16];
            // A uint32_t has at most 10 digits, so the buffer is large enough.
            auto end = std::to_chars(reinterpret_cast<char*>(digits), reinterpret_cast<char*>(digits) + sizeof(digits), count).ptr;
            element->SetAttribute(XmlStringView(u8"count"), XmlStringView(digits, uint64_t(end - reinterpret_cast<char*>(digits))));
            m_elementStack.PushBack(m_current);
            m_current = element;
        }
        return;
    }
    XmlElement* element = Locate();
    if (!element)
    {
        // Zero keeps a caller that loops over the count from asking for items that are not there.
        count = 0;
        FailRead(ErrorCode::NotFound, "no array");
        return;
    }
    uint64_t value = 0;
    if (ParseU64C(element->GetAttribute(XmlStringView(u8"count")), value))
    {
        count = static_cast<uint32_t>(value);
    }
    else
    {
        // The failure is recorded, but the array is still entered below, so that the matching end
        // has a scope to close.
        count = 0;
        FailRead(ErrorCode::Internal, "no count on the array");
    }
    if (RefuseNesting(m_readStack.Size() - 1))
    {
        count = 0;
        return;
    }
    PushRead(element);
}

// The kind's number is the index, so the table must keep the order of ScalarKind. The tags serve
// as element names and in messages; reading does not depend on them.
const char* XmlSerializer::ScalarTag(ScalarKind kind) noexcept
{
    static const char* const kTags[] = {"bool", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "f32", "f64"};
    auto index = static_cast<uint32_t>(kind);
    return index < sizeof(kTags) / sizeof(kTags[0]) ? kTags[index] : "scalar";
}

void XmlSerializer::WriteScalar(const void* value, ScalarKind kind, XmlString& out)
{
    char8_t buffer[64];
    char* first = reinterpret_cast<char*>(buffer);
    char* last = first + sizeof(buffer);
    char* end = first;
    // std::to_chars prints int8_t and uint8_t as numbers, not as characters. The longest 64-bit
    // integer takes 20 characters, sign included, well within the buffer.
    auto integer = [&](auto v) { end = std::to_chars(first, last, v).ptr; };
    // The argument only picks the type. Copying the bytes avoids assuming anything about the
    // alignment of `value`.
    auto load = [value](auto zero) {
        decltype(zero) v;
        std::memcpy(&v, value, sizeof(v));
        return v;
    };
    switch (kind)
    {
    // Read as a byte, so any nonzero value prints "true"; a bool holding something other than 0 or
    // 1 would be undefined to read.
    case ScalarKind::Bool: Put(out, load(uint8_t(0)) != 0 ? "true" : "false"); return;
    case ScalarKind::I8: integer(load(int8_t(0))); break;
    case ScalarKind::U8: integer(load(uint8_t(0))); break;
    case ScalarKind::I16: integer(load(int16_t(0))); break;
    case ScalarKind::U16: integer(load(uint16_t(0))); break;
    case ScalarKind::I32: integer(load(int32_t(0))); break;
    case ScalarKind::U32: integer(load(uint32_t(0))); break;
    case ScalarKind::I64: integer(load(int64_t(0))); break;
    case ScalarKind::U64: integer(load(uint64_t(0))); break;
    case ScalarKind::F32: end = first + core::detail::FloatToChars(buffer, sizeof(buffer), load(0.0f)); break;
    case ScalarKind::F64: end = first + core::detail::FloatToChars(buffer, sizeof(buffer), load(0.0)); break;
    // An unknown kind appends nothing, and Scalar then leaves its element without text.
    default: return;
    }
    out.Append(buffer, uint64_t(end - first));
}

namespace {

// The C-library value truncated to the kind's width is stored either way.
ErrorCode StoreInteger(void* value, ScalarKind kind, int64_t s, uint64_t u, bool overflow)
{
    auto store = [value](auto v) { std::memcpy(value, &v, sizeof(v)); };
    bool fits = !overflow;
    switch (kind)
    {
    // The range is tested on the full value before it is cut down. For the unsigned kinds below it
    // works alike: 300 for a u8 is stored as 44 (300 - 256) and reported as OutOfRange.
    case ScalarKind::I8: fits = fits && InRange<int8_t>(s); store(int8_t(s)); break;
    case ScalarKind::I16: fits = fits && InRange<int16_t>(s); store(int16_t(s)); break;
    case ScalarKind::I32: fits = fits && InRange<int32_t>(s); store(int32_t(s)); break;
    // No narrower range applies to 64 bits, so only the overflow flag of the C library can make
    // this kind, or the unsigned one under default, fail.
    case ScalarKind::I64: store(s); break;
    case ScalarKind::U8: fits = fits && u <= UINT8_MAX; store(uint8_t(u)); break;
    case ScalarKind::U16: fits = fits && u <= UINT16_MAX; store(uint16_t(u)); break;
    case ScalarKind::U32: fits = fits && u <= UINT32_MAX; store(uint32_t(u)); break;
    default: store(u); break;
    }
    return fits ? ErrorCode::Ok : ErrorCode::OutOfRange;
}

} // namespace

// Ok means the value was read; OutOfRange means a cut-down value was stored, which Scalar only
// warns about; Internal means the text was no value of this kind.
core::ErrorCode XmlSerializer::ReadScalar(void* value, ScalarKind kind, XmlStringView text, XmlString& scratch)
{
    auto store = [value](auto v) { std::memcpy(value, &v, sizeof(v)); };
    // The exact shortest forms the writer prints take the fast road; anything else (blanks, a
    // plus sign, hex, out of range) is read by the C library as before, from a terminated copy.
    if (kind == ScalarKind::F32 || kind == ScalarKind::F64)
    {
        // FastFloat leaves `value` alone when it gives up, so the text can still go to strtof or
        // strtod below.
        if (kind == ScalarKind::F32 ? FastFloat<float>(text, value) : FastFloat<double>(text, value))
            return ErrorCode::Ok;
    }
    else if (kind >= ScalarKind::I8 && kind <= ScalarKind::U64)
    {
        // The range test above relies on the integer kinds standing together in ScalarKind, from
        // I8 to U64, with Bool and the float kinds outside.
        const bool isSigned = kind == ScalarKind::I8 || kind == ScalarKind::I16 || kind == ScalarKind::I32 ||
                              kind == ScalarKind::I64;
        int64_t fs = 0;
        uint64_t fu = 0;
        // No overflow is passed on, because FastInteger gives up on anything beyond 64 bits;
        // StoreInteger still checks the narrower kinds.
        if (FastInteger(text, isSigned, fs, fu))
            return StoreInteger(value, kind, fs, fu, false);
    }
    if (kind == ScalarKind::Bool)
    {
        // Only these four exact spellings count, with no blanks or capitals; any other text leaves
        // the value as it was.
        if (text == XmlStringView(u8"1") || text == XmlStringView(u8"true"))
            store(uint8_t(1));
        else if (text == XmlStringView(u8"0") || text == XmlStringView(u8"false"))
            store(uint8_t(0));
        else
            return ErrorCode::Internal;
        return ErrorCode::Ok;
    }
    const char8_t* p = Terminated(text, scratch);
    auto readFloat = [&](auto convert) {
        const char* start = reinterpret_cast<const char*>(p);
        char* end = nullptr;
        auto v = convert(start, &end);
        // Without a number at the front, zero is stored and the failure returned. With one,
        // whatever follows it is ignored. errno is not consulted, so "1e50" for an f32 is stored
        // as infinity and returns Ok.
        if (end == start)
            v = 0;
        store(v);
        return end == start ? ErrorCode::Internal : ErrorCode::Ok;
    };
    bool overflow = false;
    int64_t s = 0;
    uint64_t u = 0;
    switch (kind)
    {
    // strtof rather than strtod for an f32, so the text is rounded once, straight to float; going
    // through double would round twice and could differ in the last bit.
    case ScalarKind::F32: return readFloat([](const char* a, char** b) { return std::strtof(a, b); });
    case ScalarKind::F64: return readFloat([](const char* a, char** b) { return std::strtod(a, b); });
    case ScalarKind::I8:
    case ScalarKind::I16:
    case ScalarKind::I32:
    case ScalarKind::I64:
        // Text with no number returns before StoreInteger, so the value is kept.
        if (!ParseI64(p, s, overflow))
            return ErrorCode::Internal;
        break;
    case ScalarKind::U8:
    case ScalarKind::U16:
    case ScalarKind::U32:
    case ScalarKind::U64:
        if (!ParseU64(p, u, overflow))
            return ErrorCode::Internal;
        break;
    default: return ErrorCode::Internal;
    }
    return StoreInteger(value, kind, s, u, overflow);
}

void XmlSerializer::WarnOutOfRange(const char* tag, XmlStringView text, const void* value, ScalarKind kind) const
{
    XmlString stored;
    // Prints the value as it now stands in memory, after the cut to the kind's width, so the log
    // shows what the program will work with.
    WriteScalar(value, kind, stored);
    core::Logf(core::LogLevel::Warning, u8"Xml", u8"'{}': \"{}\" is out of range for a {}, stored as {}",
               m_lastKey ? ViewOf(m_lastKey) : XmlStringView(u8"(unkeyed)"), Quoted(text).GetView(),
               ViewOf(tag), stored.GetView());
}

void XmlSerializer::Scalar(void* value, ScalarKind kind)
{
    const char* tag = ScalarTag(kind);
    if (IsWriting())
    {
        if (XmlElement* element = MakeElement(tag))
        {
            XmlString text(m_allocator);
            WriteScalar(value, kind, text);
            if (text.Size() != 0)
                element->SetTextContent(text.GetView());
        }
        return;
    }
    XmlElement* element = Locate();
    if (!element)
    {
        FailRead(ErrorCode::NotFound, "no {}", ViewOf(tag));
        return;
    }
    const XmlStringView text = ContentOf(element);
    // ReadScalar gets a scratch string of its own: `text` may be a view into m_scratchContent, and
    // Terminated clears its scratch before copying.
    ErrorCode code = ReadScalar(value, kind, text, m_scratchNumber);
    // Too large a number is not a failure: it is logged and reading goes on with the stored value.
    if (code == ErrorCode::OutOfRange)
        WarnOutOfRange(tag, text, value, kind);
    else if (code != ErrorCode::Ok)
        FailRead(code, "not a {}: <{}>", ViewOf(tag), element->TagName());
}

void XmlSerializer::Text(String& text)
{
    if (IsWriting())
    {
        // An empty string is an element without content, for which ContentOf gives an empty view
        // on reading.
        if (XmlElement* element = MakeElement("string"); element && text.Size() != 0)
            element->SetTextContent(text.GetView());
        return;
    }
    if (XmlElement* element = Locate())
    {
        const XmlStringView content = ContentOf(element);
        // Cleared only once the element is found, so a missing string leaves the caller's text as
        // it was.
        text.Clear();
        text.Append(content);
    }
    else
    {
        FailRead(ErrorCode::NotFound, "no string");
    }
}

void XmlSerializer::GuidValue(core::Guid& guid)
{
    if (IsWriting())
    {
        Serializer::GuidValue(guid);
        return;
    }
    // As the base reads it (a string; an unparsable text keeps the value), without the copy.
    if (XmlElement* element = Locate())
        core::Guid::TryParse(ContentOf(element), guid);
    else
        FailRead(ErrorCode::NotFound, "no string");
}

// The view points into the tree or into m_scratchContent, so use it before the next call and
// before the tree changes.
XmlStringView XmlSerializer::ContentOf(const XmlElement* element)
{
    const XmlNode* first = element->FirstChild();
    if (!first)
        return XmlStringView(u8"", 0);
    // A single text or CDATA child is handed out without a copy. Content in several pieces, such
    // as text broken by a CDATA section, is joined in the scratch string below.
    if (first == element->LastChild())
    {
        if (first->NodeType() == XmlNodeType::Text)
            return static_cast<const XmlText*>(first)->Text();
        if (first->NodeType() == XmlNodeType::CData)
            return static_cast<const XmlCData*>(first)->Data();
    }
    m_scratchContent.Clear();
    element->GetTextContent(m_scratchContent);
    return m_scratchContent.GetView();
}

// Two lower-case digits per byte, high half first: 0xAF becomes "af".
void XmlSerializer::EncodeHex(const uint8_t* bytes, uint64_t size, XmlString& out)
{
    static const char8_t kDigits[] = u8"0123456789abcdef";
    for (uint64_t i = 0; i < size; ++i)
    {
        out.PushBack(kDigits[bytes[i] >> 4]);
        out.PushBack(kDigits[bytes[i] & 15]);
    }
}

bool XmlSerializer::DecodeHex(XmlStringView text, uint8_t* bytes, uint64_t size)
{
    // Both tests are needed: five characters halved give 2 and would pass for a size of two bytes.
    // Halving the text length instead of doubling `size` also rules out an overflow.
    if (text.Size() / 2 != size || text.Size() % 2 != 0)
        return false;
    for (uint64_t i = 0; i < size; ++i)
    {
        int high = core::HexDigitValue(text[2 * i]);
        int low = core::HexDigitValue(text[2 * i + 1]);
        // Bytes decoded before the bad digit have already been written, so the caller's memory may
        // be partly changed on failure.
        if (high < 0 || low < 0)
            return false;
        bytes[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// The size is not stored apart from the digits, so the reader must ask for exactly the size
// written. Size 0 gives an empty element, which reads back as zero bytes.
void XmlSerializer::Blob(void* data, uint64_t size)
{
    if (IsWriting())
    {
        if (XmlElement* element = MakeElement("blob"); element && size != 0)
        {
            XmlString text(m_allocator);
            EncodeHex(static_cast<const uint8_t*>(data), size, text);
            element->SetTextContent(text.GetView());
        }
        return;
    }
    XmlElement* element = Locate();
    if (!element)
    {
        FailRead(ErrorCode::NotFound, "no blob");
        return;
    }
    if (!DecodeHex(ContentOf(element), static_cast<uint8_t*>(data), size))
        Fail(ErrorCode::Internal);
}

// Carries the part of a scope the caller does not understand. Reading hands out the markup of the
// elements from the cursor on and finishes the scope; writing parses such bytes and appends their
// elements to m_current.
bool XmlSerializer::RawRemainder(core::Array<uint8_t>& bytes)
{
    if (IsReading())
    {
        if (m_readStack.IsEmpty())
            return false;
        ReadScope& scope = m_readStack.Back();
        XmlString markup(m_allocator);
        // Takes elements only: text or comments between them are left out. Elements skipped before
        // the cursor are not included.
        for (XmlElement* e = ElementFrom(scope.cursor); e != nullptr; e = ElementFrom(e->NextSibling()))
            e->GetOuterXml(markup);
        bytes.Resize(markup.Size());
        if (markup.Size() != 0)
            std::memcpy(bytes.Data(), markup.Data(), markup.Size());
        // Later reads in this scope find nothing, as its remaining elements have now been handed
        // out.
        scope.cursor = nullptr;
        return true;
    }
    if (bytes.IsEmpty())
        return true;
    XmlString framed(m_allocator);
    // The bytes may hold several elements side by side, while an XML document needs a single root,
    // so they are wrapped in one before parsing.
    framed.Append(XmlStringView(u8"<__frame__>"));
    framed.Append(reinterpret_cast<const char8_t*>(bytes.Data()), bytes.Size());
    framed.Append(XmlStringView(u8"</__frame__>"));
    XmlDocument temporary(m_allocator);
    if (temporary.ParseKeepingLoneWhitespace(framed.GetView()) != XmlStatus::Ok || !m_current)
    {
        Fail(ErrorCode::Internal);
        return false;
    }
    XmlElement* frame = temporary.RootElement();
    // Asks for the first child each time because removing one changes the list; taking them from
    // the front keeps their order.
    while (XmlElement* child = frame->FirstChildElement())
    {
        frame->RemoveChild(child);
        m_current->AppendChild(child);
    }
    return true;
}

XmlWriteStatus XmlSerializer::GetOutput(XmlString& out) const { return GetOutput(out, XmlWriteSettings::Default()); }

XmlWriteStatus XmlSerializer::GetOutput(XmlString& out, const XmlWriteSettings& settings) const
{
    // Works on a copy so the caller's settings stay as they are; the declaration is left out
    // whatever they say.
    XmlWriteSettings own = settings;
    own.omitDeclaration = true;
    return m_document.WriteTo(out, own);
}

bool XmlSerializer::ParseU64C(XmlStringView view, uint64_t& out)
{
    int64_t unused = 0;
    if (FastInteger(view, false, unused, out))
        return true;
    // Reached for blanks, a plus sign and other forms FastInteger does not take. Text without
    // digits leaves `end` at the start, so the result is false.
    XmlString scratch;
    const char* start = reinterpret_cast<const char*>(Terminated(view, scratch));
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(start, &end, 10);
    return end != start;
}

bool XmlSerializer::ParseU64(const char8_t* text, uint64_t& out, bool& overflow)
{
    const char* start = reinterpret_cast<const char*>(text);
    const char* p = start;
    // Skips the same white space strtoull skips, so that a minus sign behind blanks is seen.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    // The C library wraps "-1" to the largest value, which is kept; it is out of any unsigned range.
    const bool negative = *p == '-';
    char* end = nullptr;
    // The C library sets errno on an error but does not reset it on success, so an old ERANGE
    // would look like an overflow here.
    errno = 0;
    out = std::strtoull(start, &end, 10);
    // "-1" for a u8 comes back as 18446744073709551615, counts as overflow and is stored as 255.
    // "-0" gives 0 and is in range.
    overflow = errno == ERANGE || (negative && out != 0);
    return end != start;
}

bool XmlSerializer::ParseI64(const char8_t* text, int64_t& out, bool& overflow)
{
    const char* start = reinterpret_cast<const char*>(text);
    char* end = nullptr;
    errno = 0;
    // Beyond 64 bits strtoll returns the nearest limit: twenty nines for an i32 give INT64_MAX,
    // whose low 32 bits are stored as -1, with OutOfRange.
    out = std::strtoll(start, &end, 10);
    overflow = errno == ERANGE;
    return end != start;
}

namespace detail {

XmlReadSerializerContext::XmlReadSerializerContext(core::IStream& stream)
{
    IAllocator& allocator = core::DefaultAllocator();
    int64_t size = stream.Size();
    if (size < 0)
        size = 0;
    // The extra byte leaves room for the terminator and keeps the request above zero for an empty
    // stream, so null can only mean that memory ran out.
    auto* buffer = static_cast<char8_t*>(allocator.Allocate(uint64_t(size) + 1, 1));
    int64_t got = 0;
    if (buffer)
    {
        // A short read is not repeated: the parser gets the bytes that arrived. A negative result
        // counts as nothing read.
        got = size > 0 ? stream.Read(buffer, size) : 0;
        if (got < 0)
            got = 0;
        buffer[got] = 0;  // only the bytes read are parsed; the terminator is for the C library
    }
    // Serializer input keeps whitespace-only text, so a string of spaces reads back as written,
    // but not the layout between tags (see ParseKeepingLoneWhitespace).
    XmlParseStatus status = buffer ? m_document.ParseKeepingLoneWhitespace(XmlStringView(buffer, uint64_t(got))) : XmlStatus::Ok;
    if (buffer)
        allocator.Free(buffer);
    // Taken before the second Parse, which works on the same document and would replace the
    // position of the error.
    int32_t line = m_document.ErrorLine();
    int32_t column = m_document.ErrorColumn();
    if (status != XmlStatus::Ok)
        m_document.Parse(XmlStringView());  // read nothing of a partial tree
    // Made only after parsing, since its constructor takes the root element at once. It is made
    // for unusable input as well, so that the caller meets the failure and its message through the
    // serializer.
    auto* serializer = allocator.New<XmlSerializer>(m_document);
    m_serializer = serializer;
    if (!serializer)
        return;
    if (!buffer)
    {
        serializer->FailInput(core::ErrorCode::OutOfMemory, XmlStringView(u8"no memory for the input"));
    }
    else if (status != XmlStatus::Ok)
    {
        XmlString message(u8"not XML: ");
        // The status is four characters packed into 32 bits, printed from the highest byte down,
        // so the bytes 44 45 45 50 in hex appear as DEEP.
        for (int shift = 24; shift >= 0; shift -= 8)
            message.PushBack(char8_t((status >> shift) & 0xff));
        char digits[16];
        Put(message, " at line ");
        message.Append(reinterpret_cast<const char8_t*>(digits), uint64_t(std::to_chars(digits, digits + 16, line).ptr - digits));
        Put(message, ", column ");
        message.Append(reinterpret_cast<const char8_t*>(digits), uint64_t(std::to_chars(digits, digits + 16, column).ptr - digits));
        serializer->FailInput(core::ErrorCode::Internal, message.GetView());
    }
}

XmlReadSerializerContext::~XmlReadSerializerContext()
{
    // Runs before the members are destroyed, so the document is still there while the serializer
    // that refers to it goes.
    core::DefaultAllocator().Delete(static_cast<XmlSerializer*>(m_serializer));
}

XmlWriteSerializerContext::XmlWriteSerializerContext()
{
    m_serializer = core::DefaultAllocator().New<XmlSerializer>(core::DefaultAllocator());
}

XmlWriteSerializerContext::~XmlWriteSerializerContext()
{
    core::DefaultAllocator().Delete(static_cast<XmlSerializer*>(m_serializer));
}

// Nothing reaches the stream before this call, because the whole tree is first printed into one
// string. A write that takes fewer bytes than asked counts as a failure.
core::Status XmlWriteSerializerContext::Flush(core::IStream& stream)
{
    if (!m_serializer)
        return core::Status(ErrorCode::OutOfMemory);
    XmlString text;
    // Only a tree too deep for the reader can be refused, and then nothing is written.
    if (static_cast<XmlSerializer*>(m_serializer)->GetOutput(text) != XmlStatus::Ok)
        return core::Status(ErrorCode::OutOfRange);
    int64_t written = stream.Write(text.Data(), int64_t(text.Size()));
    return written == int64_t(text.Size()) ? core::Status() : core::Status(ErrorCode::Internal);
}

} // namespace detail

core::SerializerContextFactory XmlSerializerFactory()
{
    return core::SerializerContextFactory([](core::IStream& stream, core::SerializeMode mode) -> core::UniquePtr<core::SerializerContext> {
        IAllocator& allocator = core::DefaultAllocator();
        core::SerializerContext* context = nullptr;
        if (mode == core::SerializeMode::Write)
            context = allocator.New<detail::XmlWriteSerializerContext>();
        else
            context = allocator.New<detail::XmlReadSerializerContext>(stream);
        if (!context)
            return core::UniquePtr<core::SerializerContext>();
        // A context whose serializer could not be allocated is deleted, so the caller gets either
        // null or a context with a serializer. Bad input still yields a context; its failure is
        // recorded in the serializer.
        if (!context->GetSerializer())
        {
            allocator.Delete(context);
            return core::UniquePtr<core::SerializerContext>();
        }
        // The pointer is given the allocator the context came from, so it is released there.
        return core::UniquePtr<core::SerializerContext>(context, &allocator);
    });
}

} // namespace foundation::xml
