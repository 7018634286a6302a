// The grammar steps of XmlDocument: one recursive-descent pass over the text. Every step takes the
// remaining text by reference and advances it past what it accepted; on failure the view is left
// at the fault, which is where Parse reports the error line and column.
#include "Foundation/Xml/Document.h"

#include <cstring>

#include <emmintrin.h>

namespace foundation::xml {

namespace {

bool StartsWith(XmlStringView view, const char* literal) noexcept
{
    const size_t n = std::strlen(literal);
    return view.Size() >= n && std::memcmp(view.Data(), literal, n) == 0;
}

// "<?xml" opens the declaration only when the target is exactly "xml" (or "version" follows
// directly, which the declaration accepts): "<?xml-stylesheet" is an ordinary instruction.
bool IsDeclarationStart(XmlStringView view) noexcept
{
    if (!StartsWith(view, "<?xml"))
        return false;
    return view.Size() == 5 || !XmlLexer::IsNameChar(view.Data()[5]) || StartsWith(XmlLexer::Rest(view, 5), "version");
}

const char8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

void Step(XmlStringView& view, uint64_t count) noexcept { view = XmlLexer::Rest(view, count); }

// The scans below look at 16 bytes a step: runs of text, values and layout are found with a few
// compares instead of a test and a branch per byte. The tail shorter than a step goes byte-wise,
// so nothing past `n` is read.
constexpr uint64_t kStep = 16;
constexpr uint64_t kReadAhead = 1024;

__m128i Load(const char8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The length of the run of blanks (tab, line feed, carriage return, space) that starts `p`.
[[gnu::always_inline]] inline uint64_t BlankRun(const char8_t* p, uint64_t n) noexcept
{
    uint64_t i = 0;
    for (; i + kStep <= n; i += kStep)
    {
        const __m128i v = Load(p + i);
        const __m128i blanks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        if (const unsigned other = ~unsigned(_mm_movemask_epi8(blanks)) & 0xFFFFu)
            return i + uint64_t(__builtin_ctz(other));
    }
    while (i < n && XmlLexer::IsWhitespace(p[i]))
        ++i;
    return i;
}

// The offset of the first of the bytes `a`, `b` and `c` in `p`; `n` when none is there.
[[gnu::always_inline]] inline uint64_t FindAny(const char8_t* p, uint64_t n, char8_t a, char8_t b, char8_t c) noexcept
{
    uint64_t i = 0;
    const __m128i va = _mm_set1_epi8(char(a));
    const __m128i vb = _mm_set1_epi8(char(b));
    const __m128i vc = _mm_set1_epi8(char(c));
    for (; i + kStep <= n; i += kStep)
    {
        const __m128i v = Load(p + i);
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(hit)))
            return i + uint64_t(__builtin_ctz(mask));
    }
    while (i < n && p[i] != a && p[i] != b && p[i] != c)
        ++i;
    return i;
}
void SkipBlanks(XmlStringView& view) noexcept { Step(view, XmlLexer::GetWhitespaceLength(view)); }

} // namespace


void XmlDocument::AppendParsed(XmlNode* parent, XmlNode* node) noexcept
{
    parent->LinkLast(node);
    // Only the document itself does more than link a child (it tracks its root and declaration).
    if (parent == this)
        TakeTopLevel(node);
}

template <typename T>
T* XmlDocument::NewParsedNode(uint64_t room, char8_t*& at)
{
    if (m_parsedTree)
        return Parsed(detail::NewNodeWithRoom<T>(m_parsedTree->Arena(), *m_parsedTree, room, at));
    return detail::NewNodeWithRoom<T>(NodeAllocator(), room, at);
}

bool XmlDocument::EqualsIgnoreCaseAscii(XmlStringView a, XmlStringView b) noexcept
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
    {
        char8_t x = a.Data()[i], y = b.Data()[i];
        if (x >= 'A' && x <= 'Z')
            x = char8_t(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char8_t(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool XmlDocument::HasNonWhitespace(XmlStringView view) noexcept
{
    return XmlLexer::GetWhitespaceLength(view) != view.Size();
}

void XmlDocument::RecordErrorPosition(XmlStringView text, const char8_t* position)
{
    const char8_t* begin = text.Data();
    const char8_t* end = begin + text.Size();
    if (position < begin || position > end)
        position = end;
    int32_t line = 1;
    int32_t column = 1;
    for (const char8_t* p = begin; p < position; ++p)
    {
        if (*p == '\n')
        {
            ++line;
            column = 1;
        }
        else if ((uint8_t(*p) & 0xC0) != 0x80)
            ++column;
    }
    m_errorLine = line;
    m_errorColumn = column;
}

XmlParseStatus XmlDocument::Parse(XmlStringView text) { return Parse(text, XmlParseSettings::Default()); }

XmlParseStatus XmlDocument::ParseKeepingLoneWhitespace(XmlStringView text)
{
    XmlParseSettings settings;
    settings.preserveWhitespace = true;
    m_dropLayoutWhitespace = true;
    const XmlParseStatus status = Parse(text, settings);
    m_dropLayoutWhitespace = false;
    return status;
}

XmlParseStatus XmlDocument::Parse(XmlStringView text, const XmlParseSettings& settings)
{
    DropChildren();
    BeginParsedTree();
    m_declaration = nullptr;
    m_rootElement = nullptr;
    m_settings = settings;
    m_errorLine = 1;
    m_errorColumn = 1;
    m_depth = 0;
    m_openElements.Clear();
    // The byte-order mark is no character of the document: positions count from after it.
    if (text.Size() >= 3 && std::memcmp(text.Data(), kByteOrderMark, 3) == 0)
        Advance(text, 3);
    XmlStringView view = text;
    const XmlParseStatus status = ParseDocument(view);
    if (status != XmlStatus::Ok)
        RecordErrorPosition(text, view.Data());
    return status;
}

XmlParseStatus XmlDocument::ParseDocument(XmlStringView& view)
{
    SkipWhitespace(view);
    if (view.IsEmpty())
        return XmlStatus::NORT;
    if (IsDeclarationStart(view))
    {
        if (const XmlParseStatus status = ParseDeclaration(view))
            return status;
        SkipWhitespace(view);
    }
    if (const XmlParseStatus status = ParseMisc(view))
        return status;
    if (view.IsEmpty() || view.Data()[0] != '<')
        return XmlStatus::NORT;
    if (StartsWith(view, "</"))
        return XmlStatus::TAUC;
    if (const XmlParseStatus status = ParseElement(view, this))
        return status;
    for (;;)
    {
        SkipWhitespace(view);
        if (view.IsEmpty())
            return XmlStatus::Ok;
        if (StartsWith(view, "<!--") || StartsWith(view, "<?"))
        {
            if (const XmlParseStatus status = ParseMiscItem(view, this))
                return status;
            continue;
        }
        return view.Data()[0] == '<' ? XmlStatus::MULT : XmlStatus::CART;
    }
}

namespace {

// `keyword`, optional whitespace, "=", optional whitespace and a quoted value.
XmlParseStatus ReadPseudoAttribute(XmlStringView& view, const char* keyword, XmlParseStatus failure,
                                   XmlString& value)
{
    if (!StartsWith(view, keyword))
        return failure;
    Step(view, std::strlen(keyword));
    SkipBlanks(view);
    if (view.IsEmpty() || view.Data()[0] != '=')
        return failure;
    Step(view, 1);
    SkipBlanks(view);
    size_t consumed = 0;
    const XmlParseStatus status = XmlLexer::ReadAttributeValue(view, consumed, value);
    Step(view, consumed);
    return status == XmlStatus::Ok ? XmlStatus::Ok : failure;
}

} // namespace

XmlParseStatus XmlDocument::ParseDeclaration(XmlStringView& view)
{
    Advance(view, 5);
    SkipWhitespace(view);
    XmlDeclaration* declaration = Parsed(NodeAllocator().New<XmlDeclaration>(NodeAllocator()));
    if (!declaration)
        return XmlStatus::NMEM;
    XmlParseStatus status =
        ReadPseudoAttribute(view, "version", XmlStatus::DCVR, m_scratchValue);
    if (status == XmlStatus::Ok)
        declaration->SetVersion(m_scratchValue.GetView());
    if (status == XmlStatus::Ok)
    {
        SkipWhitespace(view);
        if (StartsWith(view, "encoding"))
        {
            status = ReadPseudoAttribute(view, "encoding", XmlStatus::DCIN, m_scratchValue);
            // The writer leaves an empty encoding out, so an empty one reads as an absent one
            // (the default stays): what is written reads back as the same declaration.
            if (status == XmlStatus::Ok && !m_scratchValue.IsEmpty())
                declaration->SetEncoding(m_scratchValue.GetView());
            SkipWhitespace(view);
        }
    }
    if (status == XmlStatus::Ok && StartsWith(view, "standalone"))
    {
        status = ReadPseudoAttribute(view, "standalone", XmlStatus::DCIN, m_scratchValue);
        if (status == XmlStatus::Ok)
            declaration->SetStandalone(m_scratchValue.GetView());
        SkipWhitespace(view);
    }
    if (status == XmlStatus::Ok && !StartsWith(view, "?>"))
        status = XmlStatus::DCIN;
    if (status != XmlStatus::Ok)
    {
        Destroy(declaration);
        return status;
    }
    Advance(view, 2);
    AppendParsed(this, declaration);
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::ParseMisc(XmlStringView& view)
{
    while (StartsWith(view, "<!--") || StartsWith(view, "<?"))
    {
        if (const XmlParseStatus status = ParseMiscItem(view, this))
            return status;
        SkipWhitespace(view);
    }
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::ParseMiscItem(XmlStringView& view, XmlNode* parent)
{
    if (StartsWith(view, "<!--"))
        return m_settings.ignoreComments ? SkipComment(view) : ParseComment(view, parent);
    return m_settings.ignoreProcessingInstructions ? SkipProcessingInstruction(view)
                                                   : ParseProcessingInstruction(view, parent);
}

XmlParseStatus XmlDocument::ParseElement(XmlStringView& view, XmlNode* parent)
{
    XmlElement* element = nullptr;
    if (const XmlParseStatus status = ParseStartTag(view, parent, element); status != XmlStatus::Ok || !element)
        return status;
    ++m_depth;
    const XmlParseStatus contentStatus = ParseContent(view, element);
    --m_depth;
    if (contentStatus != XmlStatus::Ok)
        return contentStatus;
    return ParseEndTag(view, element);
}

XmlParseStatus XmlDocument::ParseStartTag(XmlStringView& view, XmlNode* parent, XmlElement*& opened)
{
    opened = nullptr;
    if (view.IsEmpty() || view.Data()[0] != '<')
        return XmlStatus::SYNT;
    Advance(view, 1);
    size_t nameLength = 0;
    if (XmlLexer::ReadName(view, nameLength) != XmlStatus::Ok)
        return XmlStatus::TAIV;
    if (m_depth >= XmlLexer::kMaxDepth)
        return XmlStatus::DEEP;
    // Parsed nodes are made in one block with their texts (see detail::NodeText).
    const XmlStringView name(view.Data(), nameLength);
    char8_t* room = nullptr;
    XmlElement* element = NewParsedNode<XmlElement>(detail::NodeText::RoomFor(name), room);
    if (!element)
        return XmlStatus::NMEM;
    element->m_tagName.Borrow(room, name, element->m_localStart);
    Advance(view, nameLength);
    if (const XmlParseStatus status = ParseAttributes(view, element))
    {
        Destroy(element);
        return status;
    }
    SkipWhitespace(view);
    if (StartsWith(view, "/>"))
    {
        Advance(view, 2);
        AppendParsed(parent, element);
        return XmlStatus::Ok;
    }
    if (view.IsEmpty() || view.Data()[0] != '>')
    {
        Destroy(element);
        return XmlStatus::TAUN;
    }
    Advance(view, 1);
    AppendParsed(parent, element);
    // Most elements hold one plain text and end right after it: that is read here, and the
    // element is complete without a trip through the content loop.
    if (!ParseTextLeaf(view, element))
        opened = element;
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::ParseEndTag(XmlStringView& view, const XmlElement* element)
{
    if (!StartsWith(view, "</"))
        return XmlStatus::TAUN;
    Advance(view, 2);
    // The end tag nearly always names its element: the name is compared in place, and only a
    // byte after it that could continue a name sends it through the lexer (as does a mismatch).
    const XmlStringView tag = element->TagName();
    if (tag.Size() != 0 && view.Size() > tag.Size() && std::memcmp(view.Data(), tag.Data(), tag.Size()) == 0 &&
        !XmlLexer::IsNameChar(view.Data()[tag.Size()]))
    {
        Advance(view, tag.Size());
    }
    else
    {
        size_t nameLength = 0;
        if (XmlLexer::ReadName(view, nameLength) != XmlStatus::Ok)
            return XmlStatus::TAIV;
        const XmlStringView endName(view.Data(), nameLength);
        Advance(view, nameLength);
        if (!detail::Equal(endName, tag))
            return XmlStatus::TAMS;
    }
    SkipWhitespace(view);
    if (view.IsEmpty() || view.Data()[0] != '>')
        return XmlStatus::TAUN;
    Advance(view, 1);
    return XmlStatus::Ok;
}

bool XmlDocument::IsDuplicateAttribute(const XmlElement* element, XmlStringView name)
{
    const uint64_t count = element->AttributeCount();
    if (count < kAttributeScanLimit)
        return element->GetAttributeNode(name) != nullptr;
    if (count == kAttributeScanLimit)
    {
        // The names live in the attribute nodes, which stay put while the start tag is read.
        m_attributeNames.Clear();
        for (const XmlAttribute* attribute : element->Attributes())
            m_attributeNames.Insert(attribute->Name());
    }
    // Insert reports whether the name was new; the caller then adds that attribute.
    return !m_attributeNames.Insert(name);
}

// IsDuplicateAttribute with its common case, a start tag of a few attributes, scanned here: the
// names are compared in place instead of through an out-of-line lookup per attribute.
[[gnu::always_inline]] inline bool XmlDocument::HasParsedAttribute(const XmlElement* element, XmlStringView name)
{
    const uint64_t count = element->m_attributes.Size();
    if (count >= kAttributeScanLimit)
        return IsDuplicateAttribute(element, name);
    XmlAttribute* const* attributes = element->m_attributes.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        if (detail::Equal(attributes[i]->Name(), name))
            return true;
    }
    return false;
}

XmlParseStatus XmlDocument::ParseAttributes(XmlStringView& view, XmlElement* element)
{
    // The cursor lives in locals: the attribute's texts are written through byte pointers, which
    // may alias anything, so a cursor kept in `view` would be stored and reloaded around every
    // copy. `view` is brought up to the cursor before every return (a fault is reported where
    // the cursor stands).
    const char8_t* p = view.Data();
    const char8_t* const end = p + view.Size();
    const auto sync = [&]() { view = XmlStringView(p, uint64_t(end - p)); };
    const auto skipBlanks = [&]() {
        while (p != end && XmlLexer::IsWhitespace(*p))
            ++p;
    };
    for (;;)
    {
        skipBlanks();
        if (p == end)
        {
            sync();
            return XmlStatus::UNEF;
        }
        if (*p == '>' || (*p == '/' && end - p >= 2 && p[1] == '>'))
        {
            sync();
            return XmlStatus::Ok;
        }
        if (!XmlLexer::IsNameStartChar(*p))
        {
            sync();
            return XmlStatus::ATIV;
        }
        const char8_t* const nameStart = p;
        ++p;
        while (p != end && XmlLexer::IsNameChar(*p))
            ++p;
        const XmlStringView name(nameStart, uint64_t(p - nameStart));
        skipBlanks();
        if (element->AttributeCount() != 0 && HasParsedAttribute(element, name))
        {
            sync();
            return XmlStatus::ATDP;
        }
        if (p == end || *p != '=')
        {
            sync();
            return XmlStatus::ATME;
        }
        ++p;
        skipBlanks();
        // A quoted value without references or "<" is taken from the text as it stands; anything
        // else goes through the lexer, which decodes and reports faults at their position.
        XmlStringView value;
        const uint64_t n = uint64_t(end - p);
        uint64_t close = 0;
        if (n >= 2 && (p[0] == '"' || p[0] == '\''))
        {
            const char8_t quote = p[0];
            close = 1 + FindAny(p + 1, n - 1, quote, '<', '&');
            if (close == n || p[close] != quote)
                close = 0;
        }
        if (close != 0)
        {
            value = XmlStringView(p + 1, close - 1);
            p += close + 1;
        }
        else
        {
            size_t consumed = 0;
            const XmlParseStatus status =
                XmlLexer::ReadAttributeValue(XmlStringView(p, n), consumed, m_scratchValue);
            p += consumed < n ? consumed : n;
            if (status != XmlStatus::Ok)
            {
                sync();
                return status;
            }
            value = m_scratchValue.GetView();
        }
        // The element came from the arena when there is one.
        if (!(m_parsedTree ? element->AddAttribute(m_parsedTree->Arena(), name, value)
                           : element->AddAttribute(name, value)))
        {
            sync();
            return XmlStatus::NMEM;
        }
    }
}

// Reads the content of `element` up to its own end tag, which is left to ParseElement. Nested
// elements are entered and left through m_openElements rather than by recursion, so the stack
// stays flat at any depth the bound allows.
XmlParseStatus XmlDocument::ParseContent(XmlStringView& view, XmlElement* element)
{
    XmlElement* current = element;
    const uint64_t base = m_openElements.Size();
    for (;;)
    {
        const uint64_t n = view.Size();
        if (n == 0)
            return XmlStatus::UNEF;
        const char8_t* p = view.Data();
        // The text is read front to back once, and a few bytes per node: asking ahead for its
        // lines keeps the reads from waiting at every new page.
        if (n > kReadAhead)
            __builtin_prefetch(p + kReadAhead, 0, 0);
        XmlParseStatus status;
        if (p[0] != '<')
        {
            // Layout between tags is a run of blanks that makes no node: stepped over here.
            if (XmlLexer::IsWhitespace(p[0]))
            {
                const uint64_t blanks = BlankRun(p, n);
                if (blanks < n && p[blanks] == '<' &&
                    !KeepsBlankText(current, XmlStringView(p + blanks, n - blanks)))
                {
                    Advance(view, blanks);
                    continue;
                }
            }
            status = ParseTextContent(view, current);
        }
        else if (n >= 2 && p[1] == '/')
        {
            if (m_openElements.Size() == base)
                return XmlStatus::Ok;
            status = ParseEndTag(view, current);
            current = m_openElements.Back();
            m_openElements.PopBack();
            --m_depth;
        }
        else if (n >= 2 && p[1] == '!' && StartsWith(view, "<![CDATA["))
            status = ParseCData(view, current);
        else if (n >= 2 && p[1] == '!' && StartsWith(view, "<!--"))
            status = m_settings.ignoreComments ? SkipComment(view) : ParseComment(view, current);
        else if (n >= 2 && p[1] == '?')
            status = m_settings.ignoreProcessingInstructions ? SkipProcessingInstruction(view)
                                                             : ParseProcessingInstruction(view, current);
        else
        {
            XmlElement* opened = nullptr;
            status = ParseStartTag(view, current, opened);
            if (status == XmlStatus::Ok && opened)
            {
                m_openElements.PushBack(current);
                current = opened;
                ++m_depth;
            }
        }
        if (status != XmlStatus::Ok)
            return status;
    }
}

namespace {

XmlStringView TrimBlankEdges(XmlStringView text)
{
    const char8_t* begin = text.Data();
    const char8_t* end = begin + text.Size();
    while (begin < end && XmlLexer::IsWhitespace(*begin))
        ++begin;
    while (end > begin && XmlLexer::IsWhitespace(end[-1]))
        --end;
    return XmlStringView(begin, uint64_t(end - begin));
}

} // namespace

bool XmlDocument::KeepsBlankText(const XmlNode* parent, XmlStringView rest) const noexcept
{
    if (!m_settings.preserveWhitespace)
        return false;
    // Text runs up to "<", and with comments and instructions making nodes, whatever follows the
    // run other than its element's end tag makes a node (or fails the parse): the run is the
    // element's only child exactly when the element has none yet and the end tag comes next.
    return !m_dropLayoutWhitespace || (!parent->FirstChild() && StartsWith(rest, "</"));
}

bool XmlDocument::ParseTextLeaf(XmlStringView& view, XmlElement* element)
{
    // Only text that starts with a byte other than a blank, "<" or "&" and runs without a
    // reference straight into this element's own end tag: it is a node whatever the settings.
    const char8_t* p = view.Data();
    const uint64_t n = view.Size();
    if (n == 0 || p[0] == '<' || p[0] == '&' || XmlLexer::IsWhitespace(p[0]))
        return false;
    const uint64_t length = FindAny(p, n, '<', '&', '<');
    const XmlStringView tag = element->TagName();
    const uint64_t close = length + 2 + tag.Size();
    if (close >= n || p[length] != '<' || p[length + 1] != '/' || p[close] != '>' ||
        !detail::Equal(XmlStringView(p + length + 2, tag.Size()), tag))
        return false;
    const XmlStringView text(p, length);
    char8_t* room = nullptr;
    XmlText* node = NewParsedNode<XmlText>(detail::NodeText::RoomFor(text), room);
    if (!node)
        return false; // the content loop meets the same shortage and reports it
    node->m_text.Borrow(room, text);
    node->m_textIsWhitespace = false;
    AppendParsed(element, node);
    Advance(view, close + 1);
    return true;
}

XmlParseStatus XmlDocument::ParseTextContent(XmlStringView& view, XmlNode* parent)
{
    // One pass finds the end of the run and whether it holds references or anything but blanks:
    // the blanks first (layout between tags is nothing else), then up to "<" or a reference.
    const char8_t* p = view.Data();
    const uint64_t n = view.Size();
    uint64_t rawLength = BlankRun(p, n);
    const bool blank = rawLength == n || p[rawLength] == '<';
    rawLength += FindAny(p + rawLength, n - rawLength, '<', '&', '<');
    bool reference = false;
    if (rawLength < n && p[rawLength] == '&')
    {
        reference = true;
        const void* lt = std::memchr(p + rawLength, '<', n - rawLength);
        rawLength = lt ? uint64_t(static_cast<const char8_t*>(lt) - p) : n;
    }
    XmlStringView text(p, rawLength);
    if (reference)
    {
        size_t consumed = 0;
        const XmlParseStatus status =
            XmlLexer::ReadTextContent(view, consumed, m_scratchValue, XmlStringView(u8"<", 1));
        Advance(view, consumed);
        if (status != XmlStatus::Ok)
            return status;
        text = m_scratchValue.GetView();
    }
    else
        Advance(view, rawLength);
    // Decoded text is judged as decoded: a reference may stand for a blank.
    const bool whitespace = reference ? !HasNonWhitespace(text) : blank;
    if (text.IsEmpty() || (whitespace && !KeepsBlankText(parent, view)))
        return XmlStatus::Ok;
    // Beside other nodes a text's blank edges are the layout the writer puts around each child;
    // kept, they would grow by one indentation with every save and parse.
    if (m_dropLayoutWhitespace && !whitespace && !KeepsBlankText(parent, view))
        text = TrimBlankEdges(text);
    char8_t* room = nullptr;
    XmlText* node = NewParsedNode<XmlText>(detail::NodeText::RoomFor(text), room);
    if (!node)
        return XmlStatus::NMEM;
    node->m_text.Borrow(room, text);
    node->m_textIsWhitespace = whitespace;
    AppendParsed(parent, node);
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::ParseCData(XmlStringView& view, XmlNode* parent)
{
    if (!StartsWith(view, "<![CDATA["))
        return XmlStatus::CDMF;
    Advance(view, 9);
    size_t consumed = 0;
    const XmlParseStatus status = XmlLexer::ReadCDataContent(view, consumed, m_scratchValue);
    Advance(view, consumed);
    if (status != XmlStatus::Ok)
        return status;
    char8_t* room = nullptr;
    XmlCData* node = Parsed(
        detail::NewNodeWithRoom<XmlCData>(NodeAllocator(), detail::NodeText::RoomFor(m_scratchValue.GetView()), room));
    if (!node)
        return XmlStatus::NMEM;
    node->m_data.Borrow(room, m_scratchValue.GetView());
    AppendParsed(parent, node);
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::SkipComment(XmlStringView& view) { return ParseComment(view, nullptr); }

// A null parent checks and consumes the comment without making a node.
XmlParseStatus XmlDocument::ParseComment(XmlStringView& view, XmlNode* parent)
{
    if (!StartsWith(view, "<!--"))
        return XmlStatus::CMMF;
    Advance(view, 4);
    size_t consumed = 0;
    const XmlParseStatus status = XmlLexer::ReadCommentContent(view, consumed, m_scratchValue);
    Advance(view, consumed);
    if (status != XmlStatus::Ok || !parent)
        return status;
    char8_t* room = nullptr;
    XmlComment* node = Parsed(
        detail::NewNodeWithRoom<XmlComment>(NodeAllocator(), detail::NodeText::RoomFor(m_scratchValue.GetView()), room));
    if (!node)
        return XmlStatus::NMEM;
    node->m_text.Borrow(room, m_scratchValue.GetView());
    AppendParsed(parent, node);
    return XmlStatus::Ok;
}

XmlParseStatus XmlDocument::SkipProcessingInstruction(XmlStringView& view)
{
    return ParseProcessingInstruction(view, nullptr);
}

// A null parent checks and consumes the instruction without making a node or looking at its target.
XmlParseStatus XmlDocument::ParseProcessingInstruction(XmlStringView& view, XmlNode* parent)
{
    if (!StartsWith(view, "<?"))
        return XmlStatus::PIIV;
    const XmlStringView start = view;
    Advance(view, 2);
    size_t consumed = 0;
    const XmlParseStatus status =
        XmlLexer::ReadProcessingInstruction(view, consumed, m_scratchName, m_scratchValue);
    Advance(view, consumed);
    if (status != XmlStatus::Ok || !parent)
        return status;
    if (EqualsIgnoreCaseAscii(m_scratchName.GetView(), XmlStringView(u8"xml", 3)))
    {
        view = start;
        return XmlStatus::DCPS;
    }
    XmlProcessingInstruction* node = Parsed(
        NodeAllocator().New<XmlProcessingInstruction>(NodeAllocator(), m_scratchName.GetView(), m_scratchValue.GetView()));
    if (!node)
        return XmlStatus::NMEM;
    AppendParsed(parent, node);
    return XmlStatus::Ok;
}

} // namespace foundation::xml
