/*
 * Reads SVG text into an SVGDocument in one forward pass. Load finds the root tag and its size,
 * then ParseContent walks the rest with a stack of open elements, turning shapes, groups and text
 * into SVGElements and gradients into entries keyed by id. Both move one Scanner, whose position
 * is the only parse state, and refill one AttributeList per tag, so a tag's attributes must be
 * used before the next tag is read. Names and values are slices of the input until they are copied
 * into the document. FindTag and SkipOneTag work on plain text and a caller's position, without
 * the Scanner.
 */
#include "Foundation/VgSvg/SVGLoader.h"

#include "Foundation/Vg/Shapes.h"
#include "Foundation/VgSvg/SVGParsers.h"

#include <utility>

namespace foundation::vg::svg {

namespace {

using core::StringView;
using detail::EqualsIgnoreCase;
using detail::IsXmlSpace;

// "=" is not in the set, so the attribute loop in ParseAttributes tests for it separately.
bool IsNameEnd(char8_t c) noexcept { return IsXmlSpace(c) || c == '/' || c == '>'; }

struct Attribute
{
    StringView name;
    StringView value;
};

// A start tag's attributes in the order written; a repeated name keeps its last value.
struct AttributeList
{
    // Cleared and refilled by ParseAttributes, so a pointer returned by Find holds only until the
    // next tag is parsed.
    core::Array<Attribute> items;

    const StringView* Find(StringView name) const noexcept
    {
        // Searching backwards makes the last of several equal names win. The comparison is exact,
        // while element names are matched without regard to case.
        for (uint64_t i = items.Size(); i-- > 0;)
            if (items[i].name == name)
                return &items[i].value;
        return nullptr;
    }
};

// Declarations "name: value; ..." of a style attribute, names and values trimmed.
template <typename OnDeclaration>
void ForEachDeclaration(StringView style, OnDeclaration&& onDeclaration)
{
    uint64_t pos = 0;
    while (pos < style.Size())
    {
        uint64_t end = pos;
        while (end < style.Size() && style.Data()[end] != ';')
            ++end;
        const StringView declaration = style.SubStr(pos, end - pos);
        // Only the first colon splits, so a value may hold further colons. A piece without a
        // colon, such as the empty one in "a:b;;c:d", is passed over.
        uint64_t colon = 0;
        while (colon < declaration.Size() && declaration.Data()[colon] != ':')
            ++colon;
        if (colon < declaration.Size())
            onDeclaration(SVGLoader::Trim(declaration.SubStr(0, colon)),
                          SVGLoader::Trim(declaration.SubStr(colon + 1, declaration.Size() - colon - 1)));
        // After a last declaration without ";" this lands one past the size, which the "<" in the
        // loop condition allows for.
        pos = end + 1;
    }
}

// A cursor over the text. The position is public so that callers can save it, read ahead and put
// it back; it must stay within the text's size.
class Scanner
{
public:
    explicit Scanner(StringView text) noexcept : m_text(text) {}

    uint64_t pos = 0;

    bool AtEnd() const noexcept { return pos >= m_text.Size(); }
    // Yields 0 at the end, so a comparison with a delimiter simply fails there and needs no end
    // check of its own.
    char8_t Peek() const noexcept { return pos < m_text.Size() ? m_text.Data()[pos] : char8_t(0); }
    bool StartsWith(StringView prefix) const noexcept
    {
        // The size test comes first and is unsigned: a position beyond the end would wrap round
        // and let SubStr run out of range.
        return m_text.Size() - pos >= prefix.Size() && m_text.SubStr(pos, prefix.Size()) == prefix;
    }
    void SkipWhitespace() noexcept
    {
        while (pos < m_text.Size() && IsXmlSpace(m_text.Data()[pos]))
            ++pos;
    }
    // To the next "<", or the end.
    void SkipText() noexcept
    {
        while (pos < m_text.Size() && m_text.Data()[pos] != '<')
            ++pos;
    }
    // Past the first `terminator` from here, or to the end.
    void SkipPast(StringView terminator) noexcept
    {
        while (pos < m_text.Size() && !StartsWith(terminator))
            ++pos;
        // When the terminator was not found the position is already at the end, and the sum would
        // pass it, so it is held at the size.
        pos = pos + terminator.Size() <= m_text.Size() ? pos + terminator.Size() : m_text.Size();
    }
    // Can be empty, as when the position is already on whitespace, "/" or ">"; nothing is consumed
    // then.
    StringView ReadName() noexcept
    {
        const uint64_t start = pos;
        while (pos < m_text.Size() && !IsNameEnd(m_text.Data()[pos]))
            ++pos;
        return m_text.SubStr(start, pos - start);
    }
    StringView Slice(uint64_t start, uint64_t end) const noexcept { return m_text.SubStr(start, end - start); }

    // At "<": a comment, CDATA section, processing instruction or declaration ("<!DOCTYPE ...>")
    // is skipped and true returned.
    bool SkipMarkupUnit() noexcept
    {
        // The longer openers are tested first. "<!" also matches comments and CDATA sections and
        // would end them at the first ">" inside.
        if (StartsWith(u8"<!--"))
            SkipPast(u8"-->");
        else if (StartsWith(u8"<![CDATA["))
            SkipPast(u8"]]>");
        else if (StartsWith(u8"<?"))
            SkipPast(u8"?>");
        else if (StartsWith(u8"<!"))
            SkipPast(u8">");
        else
            return false;
        return true;
    }

    // Inside a tag: to just past its ">" (quoted ">" ignored); whether "/" came right before it.
    bool SkipToTagEnd() noexcept
    {
        char8_t quote = 0;
        // Quoted characters are recorded here too, but the closing quote overwrites them before an
        // ending ">" can be seen: in <a b="/"> the last character is the quote, so the tag does
        // not count as self-closing.
        char8_t last = 0;
        while (pos < m_text.Size())
        {
            const char8_t c = m_text.Data()[pos++];
            if (quote)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                return last == '/';
            last = c;
        }
        // Text that ends inside a tag reports an open tag; SkipTag then finds the end of the text
        // and stops.
        return false;
    }

    // At "</": the name, and the position past the tag's ">".
    StringView ReadClosingTag() noexcept
    {
        // Steps over "</" unchecked, so callers test for it with StartsWith first.
        pos += 2;
        SkipWhitespace();
        const StringView name = ReadName();
        SkipToTagEnd();
        return name;
    }

    // At "<": one markup unit, one closing tag, or one element with all its content. Nesting is
    // counted, not recursed into.
    void SkipTag() noexcept
    {
        if (SkipMarkupUnit())
            return;
        if (StartsWith(u8"</"))
        {
            ReadClosingTag();
            return;
        }
        ++pos;
        if (SkipToTagEnd())
            return;
        // Counts open elements without comparing names. For <a><b/><c></c></a> the count starts at
        // 1, stays 1 at b, rises to 2 at c, and falls to 1 and then 0 at the two closing tags.
        uint64_t open = 1;
        while (open > 0)
        {
            SkipText();
            if (AtEnd())
                return;
            // Comments and CDATA sections are stepped over whole, so tags written inside them do
            // not disturb the count.
            if (SkipMarkupUnit())
                continue;
            if (StartsWith(u8"</"))
            {
                ReadClosingTag();
                --open;
                continue;
            }
            ++pos;
            if (!SkipToTagEnd())
                ++open;
        }
    }

    // After the element name: the attributes up to and including ">" or "/>"; true for "/>".
    bool ParseAttributes(AttributeList& out)
    {
        out.items.Clear();
        for (;;)
        {
            SkipWhitespace();
            if (AtEnd())
                return false;
            const char8_t c = Peek();
            if (c == '/')
            {
                ++pos;
                if (Peek() == '>')
                    ++pos;
                return true;
            }
            if (c == '>')
            {
                ++pos;
                return false;
            }
            const uint64_t nameStart = pos;
            while (!AtEnd() && Peek() != '=' && !IsNameEnd(Peek()))
                ++pos;
            const StringView name = Slice(nameStart, pos);
            if (name.IsEmpty() && Peek() != '=')
            {
                ++pos; // a stray quote or other byte
                continue;
            }
            SkipWhitespace();
            // A name without a value is dropped. The position has already moved past it, so the
            // loop still advances.
            if (Peek() != '=')
                continue;
            ++pos;
            SkipWhitespace();
            const char8_t quote = Peek();
            // The characters of an unquoted value are then read as a name of their own: in a=b
            // c="1", b has no "=" and is dropped, and c is stored.
            if (quote != '"' && quote != '\'')
                continue; // an unquoted value is not stored
            const uint64_t valueStart = ++pos;
            // Only the matching quote ends the value, so it may contain ">", "/" or the other kind
            // of quote. An unterminated value runs to the end of the text and is still stored.
            while (!AtEnd() && Peek() != quote)
                ++pos;
            const StringView value = Slice(valueStart, pos);
            if (!AtEnd())
                ++pos;
            out.items.PushBack(Attribute{name, value});
        }
    }

    // Whitespace, then the closing tag of `name` when it follows; any other closing tag is left for
    // the element it belongs to.
    void SkipClosingTag(StringView name) noexcept
    {
        SkipWhitespace();
        if (!StartsWith(u8"</"))
            return;
        // ReadClosingTag moves the position before the name can be compared, so it is saved in
        // order to undo a mismatch.
        const uint64_t start = pos;
        if (!EqualsIgnoreCase(ReadClosingTag(), name))
            pos = start;
    }

private:
    StringView m_text;
};

// Missing and unreadable values both give 0, so callers cannot tell them from a written 0.
// Trailing units are ignored: "12px" gives 12.
float Attr(const AttributeList& attributes, StringView name) noexcept
{
    const StringView* value = attributes.Find(name);
    if (!value)
        return 0.0f;
    const core::Optional<float> number = SVGLoader::ParseFloatValue(*value);
    return number ? *number : 0.0f;
}

// The fallback covers an unreadable value as well as a missing attribute. Percentages become
// fractions, so "50%" and "0.5" both give 0.5.
float CoordAttr(const AttributeList& attributes, StringView name, float fallback) noexcept
{
    const StringView* value = attributes.Find(name);
    return value ? SVGLoader::ParsePercentAware(*value, fallback) : fallback;
}

// False when the attribute is missing, which lets chains of these tests end in the default.
bool ValueIs(const AttributeList& attributes, StringView name, StringView expected) noexcept
{
    const StringView* value = attributes.Find(name);
    return value && EqualsIgnoreCase(*value, expected);
}

// An unknown word leaves the rule as it was, so a bad style value does not undo a valid attribute.
void ReadFillRule(StringView value, FillRule& rule) noexcept
{
    if (value == StringView(u8"evenodd"))
        rule = FillRule::EvenOdd;
    else if (value == StringView(u8"nonzero"))
        rule = FillRule::NonZero;
}

void ReadPresentation(const AttributeList& attributes, SVGElement& element)
{
    // No attribute means black, while "none" or an unreadable colour means no fill. The url test
    // has to precede the colour parser, which would otherwise be handed the reference.
    const StringView* fill = attributes.Find(u8"fill");
    if (!fill)
        element.fill = core::Color::Black;
    else if (EqualsIgnoreCase(*fill, u8"none"))
        element.fill.Reset();
    else if (const StringView id = SVGLoader::ParseUrlReference(*fill); !id.IsEmpty())
    {
        // Only the id is stored, as a copy that does not depend on the input text. The gradient is
        // not looked up here, so it may be defined later in the document.
        element.fillGradientId = core::String(id);
        element.fill = core::Color::Black; // drawn when the gradient is missing or empty
    }
    else if (core::Result<core::Color> colour = SVGColorParser::Parse(*fill))
        element.fill = colour.Value();
    else
        element.fill.Reset();

    const StringView* stroke = attributes.Find(u8"stroke");
    element.stroke.Reset();
    if (stroke && !EqualsIgnoreCase(*stroke, u8"none"))
        if (core::Result<core::Color> colour = SVGColorParser::Parse(*stroke))
            element.stroke = colour.Value();

    // For width, opacity and transform, a missing or unreadable value keeps what the SVGElement
    // was constructed with. Numbers are stored without clamping.
    if (const StringView* width = attributes.Find(u8"stroke-width"))
        if (const core::Optional<float> number = SVGLoader::ParseFloatValue(*width))
            element.strokeWidth = *number;
    if (const StringView* opacity = attributes.Find(u8"opacity"))
        if (const core::Optional<float> number = SVGLoader::ParseFloatValue(*opacity))
            element.opacity = *number;
    if (const StringView* transform = attributes.Find(u8"transform"))
        if (core::Result<core::Float4x4> matrix = SVGTransformParser::Parse(*transform))
            element.transform = matrix.Value();

    // The fill rule decides where overlapping outlines leave holes, so it is honoured from the
    // attribute and, winning over it, from the style.
    if (const StringView* rule = attributes.Find(u8"fill-rule"))
        ReadFillRule(*rule, element.fillRule);
    if (const StringView* style = attributes.Find(u8"style"))
        ForEachDeclaration(*style, [&](StringView name, StringView value) {
            if (EqualsIgnoreCase(name, u8"fill-rule"))
                ReadFillRule(value, element.fillRule);
        });
}

// Pairs of a "points" list: a move, then a line per complete pair.
void BuildPoints(StringView points, bool close, PathBuilder& builder)
{
    uint64_t pos = 0;
    float x = 0.0f, y = 0.0f;
    bool first = true;
    // The x must be read before the y because both calls advance the same position. An odd number
    // at the end is dropped: "0,0 10,0 5" gives two points.
    while (SVGLoader::ParseFloatFromView(points, pos, x) && SVGLoader::ParseFloatFromView(points, pos, y))
    {
        if (first)
            builder.MoveTo(x, y);
        else
            builder.LineTo(x, y);
        first = false;
    }
    // An empty list has made no move, so there is no outline to close.
    if (close && !first)
        builder.Close();
}

// The geometry of a shape element; false when it has none.
bool BuildGeometry(SVGElementType type, const AttributeList& a, PathBuilder& builder)
{
    // Missing numbers read as 0, so the rect, circle, ellipse and line cases report success even
    // with no attributes at all.
    switch (type)
    {
    case SVGElementType::Path: {
        const StringView* d = a.Find(u8"d");
        // The builder may hold part of an outline after a parse error; the false result keeps the
        // caller from turning it into a path.
        return d && SVGPathParser::Parse(*d, builder) == core::ErrorCode::Ok;
    }
    case SVGElementType::Rect: {
        const float x = Attr(a, u8"x"), y = Attr(a, u8"y"), w = Attr(a, u8"width"), h = Attr(a, u8"height");
        // A single given radius serves both directions: rx="3" alone makes ry 3, and ry="4" alone
        // makes rx 4. The order matters, since rx falls back on the ry settled here.
        const float ry = Attr(a, u8"ry") != 0.0f ? Attr(a, u8"ry") : Attr(a, u8"rx");
        const float rx = Attr(a, u8"rx") != 0.0f ? Attr(a, u8"rx") : ry;
        if (rx > 0.0f || ry > 0.0f)
        {
            ShapeBuilder::BuildRoundedRect({x, y, w, h}, CornerRadii(rx), builder);
            return true;
        }
        builder.MoveTo(x, y);
        builder.LineTo(x + w, y);
        builder.LineTo(x + w, y + h);
        builder.LineTo(x, y + h);
        builder.Close();
        return true;
    }
    case SVGElementType::Circle:
        ShapeBuilder::BuildCircle({Attr(a, u8"cx"), Attr(a, u8"cy")}, Attr(a, u8"r"), builder);
        return true;
    case SVGElementType::Ellipse:
        ShapeBuilder::BuildEllipse({Attr(a, u8"cx"), Attr(a, u8"cy")}, Attr(a, u8"rx"), Attr(a, u8"ry"), builder);
        return true;
    case SVGElementType::Line:
        builder.MoveTo(Attr(a, u8"x1"), Attr(a, u8"y1"));
        builder.LineTo(Attr(a, u8"x2"), Attr(a, u8"y2"));
        return true;
    case SVGElementType::Polygon:
    case SVGElementType::Polyline: {
        const StringView* points = a.Find(u8"points");
        if (!points)
            return false;
        // A list without a complete pair still counts as success and leaves the builder without
        // points.
        BuildPoints(*points, type == SVGElementType::Polygon, builder);
        return true;
    }
    default:
        return false;
    }
}

// Decides how ParseContent goes on: Unknown is skipped with all its content, Group and Defs may
// open a new level, Gradient goes to the document's table, and Shape and Text become elements.
enum class Kind
{
    Unknown,
    Shape,
    Group,
    Text,
    Defs,
    Gradient,
};

// The type is written only for a Shape, and radial says something only for a Gradient, so the
// caller gives both a starting value.
Kind Classify(StringView name, SVGElementType& type, bool& radial) noexcept
{
    static constexpr struct
    {
        const char8_t* name;
        SVGElementType type;
    } kShapes[] = {
        {u8"path", SVGElementType::Path},       {u8"rect", SVGElementType::Rect},
        {u8"circle", SVGElementType::Circle},   {u8"ellipse", SVGElementType::Ellipse},
        {u8"line", SVGElementType::Line},       {u8"polygon", SVGElementType::Polygon},
        {u8"polyline", SVGElementType::Polyline},
    };
    for (const auto& shape : kShapes)
        if (EqualsIgnoreCase(name, shape.name))
        {
            type = shape.type;
            return Kind::Shape;
        }
    if (EqualsIgnoreCase(name, u8"g"))
        return Kind::Group;
    if (EqualsIgnoreCase(name, u8"text"))
        return Kind::Text;
    if (EqualsIgnoreCase(name, u8"defs"))
        return Kind::Defs;
    radial = EqualsIgnoreCase(name, u8"radialGradient");
    if (radial || EqualsIgnoreCase(name, u8"linearGradient"))
        return Kind::Gradient;
    return Kind::Unknown;
}

void ReadStop(const AttributeList& a, SVGGradient& gradient)
{
    GradientStop stop;
    const StringView* offset = a.Find(u8"offset");
    // "50%" and "0.5" both give 0.5. Offsets are neither clamped nor sorted; stops stay in the
    // order written.
    stop.offset = offset ? SVGLoader::ParsePercentAware(*offset, 0.0f) : 0.0f;
    stop.color = core::Color::Black;
    float opacity = 1.0f;
    if (const StringView* colour = a.Find(u8"stop-color"))
        if (core::Result<core::Color> parsed = SVGColorParser::Parse(*colour))
            stop.color = parsed.Value();
    if (const StringView* value = a.Find(u8"stop-opacity"))
        if (const core::Optional<float> number = SVGLoader::ParseFloatValue(*value))
            opacity = *number;
    if (const StringView* style = a.Find(u8"style"))
        ForEachDeclaration(*style, [&](StringView name, StringView value) {
            if (EqualsIgnoreCase(name, u8"stop-color"))
            {
                if (core::Result<core::Color> parsed = SVGColorParser::Parse(value))
                    stop.color = parsed.Value();
            }
            else if (EqualsIgnoreCase(name, u8"stop-opacity"))
            {
                if (const core::Optional<float> number = SVGLoader::ParseFloatValue(value))
                    opacity = *number;
            }
        });
    // Applied last because the style may replace the colour after an opacity was read. A colour
    // alpha of 0.5 with a stop opacity of 0.5 ends at 0.25.
    stop.color.a *= opacity;
    gradient.stops.PushBack(stop);
}

// The stops of a gradient up to its own closing tag. A stop may be self-closing or closed; a
// closing tag of another element ends the gradient and is left for that element.
void ParseGradientStops(Scanner& s, StringView gradientName, SVGGradient& gradient, AttributeList& attributes)
{
    for (;;)
    {
        s.SkipText();
        if (s.AtEnd())
            return;
        if (s.StartsWith(u8"</"))
        {
            const uint64_t start = s.pos;
            const StringView name = s.ReadClosingTag();
            // Belongs to a stop written with a separate closing tag. Ignoring it here is why the
            // result of ParseAttributes below is not needed.
            if (EqualsIgnoreCase(name, u8"stop"))
                continue;
            if (!EqualsIgnoreCase(name, gradientName))
                s.pos = start;
            return;
        }
        if (s.SkipMarkupUnit())
            continue;
        // SkipTag has to start at "<", so an element that is not a stop is rewound and then
        // skipped together with its content.
        const uint64_t start = s.pos;
        ++s.pos;
        s.SkipWhitespace();
        if (!EqualsIgnoreCase(s.ReadName(), u8"stop"))
        {
            s.pos = start;
            s.SkipTag();
            continue;
        }
        // Overwrites the list that held the gradient's own attributes, so ReadGradient takes
        // everything it needs from it beforehand.
        s.ParseAttributes(attributes);
        ReadStop(attributes, gradient);
    }
}

void ReadGradient(Scanner& s, StringView name, bool radial, bool selfClosing, AttributeList& attributes,
                  SVGDocument& document)
{
    SVGGradient gradient;
    gradient.radial = radial;
    // Without coordinates, a radial gradient is centred at 0.5, 0.5 with radius 0.5, and a linear
    // one runs from 0 to 1 along x.
    if (radial)
    {
        gradient.cx = CoordAttr(attributes, u8"cx", 0.5f);
        gradient.cy = CoordAttr(attributes, u8"cy", 0.5f);
        gradient.r = CoordAttr(attributes, u8"r", 0.5f);
    }
    else
    {
        gradient.x1 = CoordAttr(attributes, u8"x1", 0.0f);
        gradient.y1 = CoordAttr(attributes, u8"y1", 0.0f);
        gradient.x2 = CoordAttr(attributes, u8"x2", 1.0f);
        gradient.y2 = CoordAttr(attributes, u8"y2", 0.0f);
    }
    gradient.userSpaceOnUse = ValueIs(attributes, u8"gradientUnits", u8"userSpaceOnUse");
    // 0 covers a missing attribute and every value other than "repeat" and "reflect".
    gradient.spread = ValueIs(attributes, u8"spreadMethod", u8"repeat")    ? 1
                      : ValueIs(attributes, u8"spreadMethod", u8"reflect") ? 2
                                                                             : 0;
    // Copied before the stops are parsed, because that refills the list and the pointer from Find
    // would no longer be valid.
    core::String id;
    if (const StringView* value = attributes.Find(u8"id"))
        id = core::String(*value);
    // A self-closing gradient has no content; reading on would consume the elements that follow
    // it.
    if (!selfClosing)
        ParseGradientStops(s, name, gradient, attributes);
    // A gradient without an id is dropped, but its stops were still read so that the scanner is
    // past them. When an id is repeated, the later gradient replaces the earlier one.
    if (!id.IsEmpty())
        document.gradients.InsertOrAssign(id, std::move(gradient));
}

// One open element whose children are being read: where kept children go (null inside "defs",
// whose shapes are dropped), and the name its closing tag carries.
struct Frame
{
    // Points into an element already stored in its parent's array. That array gets no new elements
    // while this frame is open, because children go to the innermost frame, so the pointer is not
    // invalidated by growth.
    core::Array<SVGElement>* children;
    StringView name;
};

void ParseContent(Scanner& s, SVGDocument& document)
{
    core::Array<Frame> open;
    // A frame is pushed only while the size is at most kMaxDepth, so the stack reaches kMaxDepth +
    // 1 frames at most and does not outgrow this reserve.
    open.Reserve(kMaxDepth + 1);
    // The root has its own frame so that "</svg>" empties the stack and ends the loop; whatever
    // follows is not read.
    open.PushBack(Frame{&document.elements, u8"svg"});
    AttributeList attributes;
    while (!open.IsEmpty())
    {
        s.SkipText();
        // When the text ends early, the elements and gradients read so far are kept.
        if (s.AtEnd())
            return;
        if (s.StartsWith(u8"</"))
        {
            // Closes the innermost open element of that name and any left open inside it.
            const StringView name = s.ReadClosingTag();
            // In <g><defs></g> the closing tag matches the outer frame, and the defs frame is
            // popped with it. A name with no frame, such as the "</rect>" of a shape, changes
            // nothing.
            for (uint64_t i = open.Size(); i-- > 0;)
                if (EqualsIgnoreCase(open[i].name, name))
                {
                    while (open.Size() > i)
                        open.PopBack();
                    break;
                }
            continue;
        }
        if (s.SkipMarkupUnit())
            continue;
        const uint64_t start = s.pos;
        ++s.pos;
        s.SkipWhitespace();
        const StringView name = s.ReadName();
        SVGElementType type = SVGElementType::Path;
        bool radial = false;
        const Kind kind = Classify(name, type, radial);
        // At the depth limit every element is skipped whole, not just groups, which bounds the
        // nesting of the element tree.
        if (kind == Kind::Unknown || open.Size() > kMaxDepth)
        {
            s.pos = start;
            s.SkipTag();
            continue;
        }
        const bool selfClosing = s.ParseAttributes(attributes);
        core::Array<SVGElement>* siblings = open.Back().children;
        switch (kind)
        {
        case Kind::Gradient:
            ReadGradient(s, name, radial, selfClosing, attributes, document);
            continue;
        // Null children make shapes inside drop out, while gradients are still recorded because
        // ReadGradient writes to the document directly.
        case Kind::Defs:
            if (!selfClosing)
                open.PushBack(Frame{nullptr, name});
            continue;
        default:
            break;
        }
        SVGElement element(kind == Kind::Group  ? SVGElementType::Group
                           : kind == Kind::Text ? SVGElementType::Text
                                                : type);
        ReadPresentation(attributes, element);
        if (kind == Kind::Shape)
        {
            PathBuilder builder;
            // On failure the path keeps its initial state, but the element is still added to its
            // parent.
            if (BuildGeometry(type, attributes, builder))
                element.path = builder.ToPath();
        }
        else if (kind == Kind::Text)
        {
            element.textPosition = {Attr(attributes, u8"x"), Attr(attributes, u8"y")};
            if (const StringView* size = attributes.Find(u8"font-size"))
                if (const core::Optional<float> number = SVGLoader::ParseFloatValue(*size))
                    element.fontSize = *number;
            element.textAnchor = ValueIs(attributes, u8"text-anchor", u8"middle") ? 1
                                 : ValueIs(attributes, u8"text-anchor", u8"end")  ? 2
                                                                                  : 0;
            element.bold = ValueIs(attributes, u8"font-weight", u8"bold");
            // A self-closing text element has no content; scanning on would take the following
            // markup as its text.
            if (!selfClosing)
            {
                const uint64_t textStart = s.pos;
                while (!s.AtEnd() && !s.StartsWith(u8"</"))
                    ++s.pos;
                SVGLoader::AppendTrimmedText(s.Slice(textStart, s.pos), element.text);
                s.SkipClosingTag(name);
            }
        }
        if (!siblings)
        {
            // A dropped group still needs a frame. In <g><defs><g></g> the closing tag would
            // otherwise match the outer group and close the defs along with it.
            if (kind == Kind::Group && !selfClosing)
                open.PushBack(Frame{nullptr, name});
            continue;
        }
        // The reference is to the stored element. The frame must point at that one's children, as
        // the local element has been moved from.
        SVGElement& kept = siblings->PushBack(std::move(element));
        if (kind == Kind::Group && !selfClosing)
            open.PushBack(Frame{&kept.children, name});
    }
}

} // namespace

// Strips spaces and tabs only, not line breaks. Text made up of nothing else gives an empty view.
StringView SVGLoader::Trim(StringView text) noexcept
{
    uint64_t begin = 0, end = text.Size();
    while (begin < end && (text.Data()[begin] == ' ' || text.Data()[begin] == '\t'))
        ++begin;
    while (end > begin && (text.Data()[end - 1] == ' ' || text.Data()[end - 1] == '\t'))
        --end;
    return text.SubStr(begin, end - begin);
}

core::Optional<float> SVGLoader::ParseFloatValue(StringView value) noexcept
{
    const char8_t* s = value.Data();
    const uint64_t n = value.Size();
    uint64_t i = 0;
    // Takes the leading run of digits, signs and dots without checking its shape; ConvertNumber
    // decides whether it is a number.
    while (i < n && (detail::IsDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    // The "e" counts as an exponent only when a digit follows, directly or after a sign. "1e-3" is
    // taken whole, while "2em" stays at "2" and the unit is ignored.
    if (i > 0 && i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        uint64_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < n && detail::IsDigit(s[e]))
        {
            while (e < n && detail::IsDigit(s[e]))
                ++e;
            i = e;
        }
    }
    float out = 0.0f;
    if (!detail::ConvertNumber(s, i, out))
        return {};
    return out;
}

float SVGLoader::ParsePercentAware(StringView value, float fallback) noexcept
{
    const core::Optional<float> number = ParseFloatValue(value);
    if (!number)
        return fallback;
    // Trimming lets "50% " still count as a percentage and give 0.5. Only the last character is
    // examined.
    const StringView trimmed = Trim(value);
    return !trimmed.IsEmpty() && trimmed[trimmed.Size() - 1] == '%' ? *number / 100.0f : *number;
}

// A run of whitespace and commas counts as one separator, and the position moves past it even when
// no number follows.
bool SVGLoader::ParseFloatFromView(StringView text, uint64_t& pos, float& out) noexcept
{
    // Carriage returns separate too, so lists written with CRLF line ends read whole.
    while (pos < text.Size() && (IsXmlSpace(text.Data()[pos]) || text.Data()[pos] == ','))
        ++pos;
    return detail::ScanNumber(text, pos, out);
}

// An empty result means that this is no reference, and ReadPresentation then tries the value as a
// colour. Spaces around the id are allowed: "url( #sky )" gives "sky".
StringView SVGLoader::ParseUrlReference(StringView value) noexcept
{
    uint64_t pos = 0;
    while (pos < value.Size() && IsXmlSpace(value.Data()[pos]))
        ++pos;
    if (value.Size() - pos < 4 || value.SubStr(pos, 4) != StringView(u8"url("))
        return {};
    pos += 4;
    while (pos < value.Size() && IsXmlSpace(value.Data()[pos]))
        ++pos;
    if (pos >= value.Size() || value.Data()[pos] != '#')
        return {};
    const uint64_t start = ++pos;
    while (pos < value.Size() && value.Data()[pos] != ')' && value.Data()[pos] != ' ')
        ++pos;
    return value.SubStr(start, pos - start);
}

void SVGLoader::AppendTrimmedText(StringView raw, core::String& out)
{
    core::String folded;
    for (const char8_t c : raw)
    {
        if (c == '\t' || c == '\n' || c == '\r')
        {
            // Line breaks and tabs become one space, and none at all after an existing space or at
            // the start, so CRLF gives one. Ordinary spaces are not merged: "Hello", a line break,
            // two spaces and "world" keep three spaces between the words.
            if (!folded.IsEmpty() && folded[folded.Size() - 1] != ' ')
                folded.PushBack(' ');
        }
        else
            folded.PushBack(c);
    }
    uint64_t begin = 0, end = folded.Size();
    while (begin < end && folded[begin] == ' ')
        ++begin;
    while (end > begin && folded[end - 1] == ' ')
        --end;
    out.Append(folded.GetView().SubStr(begin, end - begin));
}

core::Result<SVGDocument> SVGLoader::Load(StringView text)
{
    Scanner s(text);
    // Searches for the first "<svg" and passes over other tags on the way, so a root inside
    // another element is found too. Finding none is the only case in which Load returns an error.
    for (;;)
    {
        s.SkipText();
        if (s.AtEnd())
            return core::ErrorCode::InvalidArgument;
        if (s.SkipMarkupUnit())
            continue;
        // Stepping over "<" makes each round advance, even when the name read is empty.
        ++s.pos;
        // Any whitespace ends the name: exported icons often break the line right after "<svg".
        if (EqualsIgnoreCase(s.ReadName(), u8"svg"))
            break;
    }
    AttributeList attributes;
    const bool selfClosing = s.ParseAttributes(attributes);
    SVGDocument document(Attr(attributes, u8"width"), Attr(attributes, u8"height"));
    // The viewBox is used only when neither size is given, readable and nonzero. "0 0 24 24" gives
    // 24 by 24; a list that breaks off after three numbers sets the width alone.
    if (document.width == 0.0f && document.height == 0.0f)
        if (const StringView* viewBox = attributes.Find(u8"viewBox"))
        {
            uint64_t pos = 0;
            float value[4] = {};
            for (int i = 0; i < 4 && ParseFloatFromView(*viewBox, pos, value[i]); ++i)
            {
                if (i == 2)
                    document.width = value[2];
                if (i == 3)
                    document.height = value[3];
            }
        }
    if (!selfClosing)
        ParseContent(s, document);
    return document;
}

// On success the position is at the "<" of the match, and on failure at the end of the text.
// Looking for "g" from 0 in "<rect><g/>" stops at 6.
bool SVGLoader::FindTag(core::StringView text, uint64_t& pos, core::StringView name) noexcept
{
    const uint64_t size = text.Size();
    for (uint64_t at = pos; at < size; ++at)
    {
        if (text[at] != '<' || name.IsEmpty() || at + 1 + name.Size() > size)
            continue;
        if (!EqualsIgnoreCase(text.SubStr(at + 1, name.Size()), name))
            continue;
        const uint64_t after = at + 1 + name.Size();
        // The character after the name must end it, so that looking for "g" does not stop at
        // "<glyph>".
        if (after < size && (text[after] == ' ' || text[after] == '/' || text[after] == '>'))
        {
            pos = at;
            return true;
        }
    }
    pos = size;
    return false;
}

// Moves past one tag only, not its content, and returns whether it was self-closing. Without an
// ending ">" the position goes to the end and the result is false.
bool SVGLoader::SkipOneTag(core::StringView text, uint64_t& pos) noexcept
{
    const uint64_t size = text.Size();
    char8_t quote = 0;
    bool slash = false;
    for (uint64_t at = pos; at < size; ++at)
    {
        const char8_t c = text[at];
        if (quote)
        {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            quote = c;
            // Quoted characters do not reach the assignment at the bottom of the loop, so a slash
            // seen before the quote has to be cleared here.
            slash = false;
            continue;
        }
        if (c == '>')
        {
            pos = at + 1;
            return slash;
        }
        slash = c == '/';
    }
    pos = size;
    return false;
}

} // namespace foundation::vg::svg
