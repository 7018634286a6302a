/*
 * Pins the exact bytes that XML trees turn into when written, by comparing whole output strings or
 * exact prefixes of them. Trees are either built by hand through a document's create calls or
 * parsed from text, then written through the document's own write calls or through a separate
 * writer object. Several tests parse the output again and compare values, so the writer is held to
 * what the parser reads back. The later tests cover content that cannot be printed as it stands:
 * it is escaped, split into sections, or refused with a status and the offending node.
 */
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace xmltest;

namespace {

// The document of the nine-line example: config with name, empty, a comment and a list of two items.
class WriterExample : public testing::Test
{
protected:
    // googletest builds a new fixture object for each test, so a test may add nodes to this tree,
    // as the declaration test does, without changing what the next one sees.
    void SetUp() override
    {
        XmlElement* config = Add(&document, document.CreateElement(V("config")));
        // The text is stored raw; the ampersand becomes &amp; only when written, which is why the
        // expected strings differ from what is set here.
        Add(config, document.CreateElement(V("name")))->SetTextContent(V("Demo & Test"));
        Add(config, document.CreateElement(V("empty")));
        Add(config, document.CreateComment(V(" note ")));
        XmlElement* list = Add(config, document.CreateElement(V("list")));
        Add(list, document.CreateElement(V("item")))->SetTextContent(V("1"));
        Add(list, document.CreateElement(V("item")))->SetTextContent(V("2"));
    }

    // Hands the child back under its own type rather than as a plain node, so that element calls
    // such as SetTextContent can be chained onto the append.
    template <typename T>
    static T* Add(XmlNode* parent, T* child)
    {
        parent->AppendChild(child);
        return child;
    }

    // The status of the write is not looked at here; a refused write would show up as a text that
    // differs from the expected one.
    std::string Write(const XmlWriteSettings& settings)
    {
        XmlString out;
        document.WriteTo(out, settings);
        return S(out.GetView());
    }

    XmlDocument document;
};

// The default layout uses one tab per depth and a line break between siblings, with no break after
// the closing root tag. An element whose only child is text stays on one line, and one without
// children is self-closed.
TEST_F(WriterExample, DefaultSettingsGiveTheNineLines)
{
    EXPECT_EQ(Write(XmlWriteSettings::Default()), "<config>\n"
                                                  "\t<name>Demo &amp; Test</name>\n"
                                                  "\t<empty/>\n"
                                                  "\t<!-- note -->\n"
                                                  "\t<list>\n"
                                                  "\t\t<item>1</item>\n"
                                                  "\t\t<item>2</item>\n"
                                                  "\t</list>\n"
                                                  "</config>");
}

TEST_F(WriterExample, CompactAndUnindentedForms)
{
    // Compact output drops the line breaks as well as the indentation, so the whole document is a
    // single line.
    XmlWriteSettings compact;
    compact.compact = true;
    const std::string oneLine =
        "<config><name>Demo &amp; Test</name><empty/><!-- note --><list><item>1</item><item>2</item></list></config>";
    EXPECT_EQ(Write(compact), oneLine);
    // The outer XML of the root has to equal the compact form, not the indented default; other
    // tests here rely on that to compare trees without their layout.
    XmlString outer;
    document.RootElement()->GetOuterXml(outer);
    EXPECT_EQ(S(outer.GetView()), oneLine);

    // Turning off the indentation removes only the tabs; the line breaks between nodes stay.
    XmlWriteSettings flat;
    flat.indent = false;
    EXPECT_EQ(Write(flat), "<config>\n<name>Demo &amp; Test</name>\n<empty/>\n<!-- note -->\n<list>\n"
                           "<item>1</item>\n<item>2</item>\n</list>\n</config>");

    XmlWriteSettings custom;
    custom.indentText = V("  ");
    custom.newLine = V("\r\n");
    // The first 46 characters reach just into the third line: 10 for the root tag with its
    // two-character break, 32 for the name line, and 4 for two spaces and "<e". That shows both
    // custom strings in use at depth 1.
    EXPECT_EQ(Write(custom).substr(0, 46), "<config>\r\n  <name>Demo &amp; Test</name>\r\n  <e");
}

TEST_F(WriterExample, DeclarationLeadsWithALineBreakUnlessCompactOrOmitted)
{
    // The declaration is made through the document's own allocator and linked after the config
    // element, so that its place in the output cannot come from its place in the tree.
    auto* declaration = document.Allocator().New<XmlDeclaration>(document.Allocator());
    document.AppendChild(declaration); // written first wherever it is linked
    // The declaration takes 38 characters, its line break one and "<config>" with its break nine,
    // 48 in all. No standalone value was given, so none is printed.
    EXPECT_EQ(Write(XmlWriteSettings::Default()).substr(0, 48), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n");
    XmlWriteSettings compact;
    compact.compact = true;
    EXPECT_EQ(Write(compact).substr(0, 47), "<?xml version=\"1.0\" encoding=\"utf-8\"?><config><");
    XmlWriteSettings omit;
    // Leaving out the declaration must take its line break along, or the output would start with
    // an empty line.
    omit.omitDeclaration = true;
    EXPECT_EQ(Write(omit).substr(0, 9), "<config>\n");
}

// Returns the document it was given so that the call can be nested inside Written. A parse failure
// is recorded with the text, but the test goes on and writes whatever tree there is.
XmlDocument* Parsed(XmlDocument& document, const char* text)
{
    EXPECT_EQ(Code(document.Parse(V(text))), "0") << text;
    return &document;
}

// Writes without passing settings, which gives the indented default layout, so the expected
// strings of its callers contain tabs and line breaks.
std::string Written(const XmlDocument& document)
{
    XmlString out;
    document.WriteTo(out);
    return S(out.GetView());
}

// Layout depends on an element's children: a lone text or CDATA child is written inline, anything
// else is broken into lines. Each input is parsed and written once, so parser and writer are
// tested together.
TEST(XmlWriter, ContentLayoutCases)
{
    struct Case
    {
        const char* input;
        const char* output;
    };
    // In the last case the attribute comes in with single quotes and decimal references and goes
    // out with double quotes and hexadecimal ones, so &#9; is written as &#x9;. The bare carriage
    // return in the text passes through both the parser and the writer unchanged.
    const Case cases[] = {
        // One text or CDATA child stays on the line, whatever it holds.
        {"<a>line1\nline2 &lt;long&gt;</a>", "<a>line1\nline2 &lt;long&gt;</a>"},
        {"<a><![CDATA[x]]></a>", "<a><![CDATA[x]]></a>"},
        // Mixed content puts every child on its own line.
        {"<a>t<b/></a>", "<a>\n\tt\n\t<b/>\n</a>"},
        {"<a><!--c--></a>", "<a>\n\t<!--c-->\n</a>"},
        {"<a><?pi d?></a>", "<a>\n\t<?pi d?>\n</a>"},
        // Nothing separates the document's top-level nodes.
        {"<!--c--><?pi?><a/><!--d-->", "<!--c--><?pi?><a/><!--d-->"},
        // Attribute escaping makes line breaks survive; text keeps its carriage returns.
        {"<a v='1&#xA;2&#9;&#xD;\"&apos;'>x\ry</a>", "<a v=\"1&#xA;2&#x9;&#xD;&quot;&apos;\">x\ry</a>"},
    };
    for (const Case& c : cases)
    {
        XmlDocument document;
        EXPECT_EQ(Written(*Parsed(document, c.input)), c.output) << c.input;
    }
}

// Indenting mixed content is not neutral: the text "t" is put on a line of its own, and the breaks
// and tabs around it become part of the text when it is read again. A second write of that tree
// would therefore not reproduce the first.
TEST(XmlWriter, MixedContentGainsWhitespaceOnReparse)
{
    XmlDocument document;
    const std::string first = Written(*Parsed(document, "<a>t<b/></a>"));
    XmlDocument again;
    Parsed(again, first.c_str());
    // The cast relies on the order of the input: the text stands before <b/>, so the first child
    // of the reparsed root is a text node.
    EXPECT_EQ(S(static_cast<XmlText*>(again.RootElement()->FirstChild())->Text()), "\n\tt\n\t");
}

// XML parsers turn raw tabs and line breaks in attribute values into spaces, so the value survives
// only because the writer prints these characters as references. The value also holds both kinds
// of quotes and the three markup characters.
TEST(XmlWriter, AttributeValuesRoundTrip)
{
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("a"));
    document.AppendChild(root);
    const char* value = "tab\there\nline\r\"q\" 'a' <&>";
    root->SetAttribute(V("v"), V(value));
    const std::string text = Written(document);
    XmlDocument again;
    Parsed(again, text.c_str());
    EXPECT_EQ(S(again.RootElement()->GetAttribute(V("v"))), value);
}

TEST(XmlWriter, OutputStringAndNodeDispatch)
{
    // The writer appends to a string it is given and keeps what is already there; the prefix makes
    // that visible in the checks below.
    XmlString out(V("prefix:"));
    XmlWriter writer(out);
    XmlDocument document;
    XmlText* topText = document.CreateTextNode(V("a<b"));
    document.AppendChild(topText);
    // This attribute is not attached to any element, so the tree does not release it and the test
    // destroys it by hand further down.
    XmlAttribute* attribute = document.CreateAttribute(V("k"));
    writer.WriteNode(document);
    writer.WriteNode(*attribute);
    EXPECT_EQ(S(writer.Output()), "prefix:"); // documents and attributes print nothing through WriteNode
    // WriteDocument prints what WriteNode skipped for the same document. The text is still escaped
    // although it stands outside any element.
    writer.WriteDocument(document);
    EXPECT_EQ(S(out.GetView()), "prefix:a&lt;b"); // top-level text at depth 0: no indentation
    XmlString copy;
    writer.CopyTo(copy);
    EXPECT_EQ(S(copy.GetView()), "prefix:a&lt;b");
    // Clearing empties the whole target string, including the prefix that was there before the
    // writer was made.
    writer.Clear();
    EXPECT_TRUE(out.IsEmpty());
    XmlNode::Destroy(attribute);

    // Without a target string the writer collects into one of its own, reached through Output.
    XmlWriter own;
    own.WriteText(*topText);
    EXPECT_EQ(S(own.Output()), "a&lt;b");
}

// What decides between <a></a> and <a/> is whether the element has a child node, not whether there
// is any text to print. An empty text node counts as a child; once the children are cleared the
// tag closes itself, with or without attributes.
TEST(XmlWriter, EmptyTextChildKeepsBothTags)
{
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("a"));
    document.AppendChild(root);
    root->AppendChild(document.CreateTextNode(V("")));
    EXPECT_EQ(Written(document), "<a></a>");
    root->ClearChildren();
    root->SetAttribute(V("x"), V("1"));
    EXPECT_EQ(Written(document), "<a x=\"1\"/>");
}

// A target that starts with a digit and holds a space is no valid XML name, yet the write reports
// success and prints it as it is. Empty data adds no space before the closing "?>".
TEST(XmlWriter, NamesArePrintedUnchecked)
{
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("r"));
    document.AppendChild(root);
    root->AppendChild(document.CreateProcessingInstruction(V("1 bad"), V("")));
    XmlWriteSettings compact;
    compact.compact = true;
    XmlString out;
    EXPECT_EQ(Code(document.WriteTo(out, compact)), "0");
    EXPECT_EQ(S(out.GetView()), "<r><?1 bad?></r>");
}

// CDATA holding "]]>" is split into consecutive sections, so its text reads back unchanged.
TEST(XmlWriter, CDataHoldingItsEndIsSplit)
{
    struct Case
    {
        const char* data;
        const char* written;
    };
    // The cut falls between "]]" and ">", so neither section contains the full end mark. For
    // "x]]>y" the first section holds "x]]" and the second ">y"; two marks give three sections. In
    // "a]]b]>" the brackets are not directly followed by ">", so nothing is split.
    const Case cases[] = {
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"a]]>]]>b", "<![CDATA[a]]]]><![CDATA[>]]]]><![CDATA[>b]]>"},
        {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"a]]b]>", "<![CDATA[a]]b]>]]>"},
    };
    for (const Case& c : cases)
    {
        XmlDocument document;
        XmlElement* root = document.CreateElement(V("r"));
        document.AppendChild(root);
        root->AppendChild(document.CreateCDataSection(V(c.data)));
        const std::string text = Written(document);
        EXPECT_EQ(text, std::string("<r>") + c.written + "</r>") << c.data;
        XmlDocument again;
        Parsed(again, text.c_str());
        // The inner text joins the neighbouring sections again, which is what makes the split
        // invisible to a reader of the value.
        XmlString inner;
        again.GetInnerText(inner);
        EXPECT_EQ(S(inner.GetView()), c.data);
    }
}

// A comment or instruction whose text would end it early, or be refused on reading, fails the
// write with the parser's status and the node; nothing of the refused call stays in the output.
TEST(XmlWriter, NodesThatCannotBePrintedFaithfullyFailTheWrite)
{
    struct Case
    {
        const char* comment;  // a comment with this text, or else
        const char* target;   // an instruction with this target and data
        const char* data;
        const char* code;
    };
    // A comment is refused if it holds "--" or ends in "-", since either would collide with its
    // closing mark. An instruction is refused if "?>" occurs in its data or its target. Near
    // misses pass: " - a - " has no two hyphens side by side, and in "a?" the first "?>" of the
    // printed text is still the real end.
    const Case cases[] = {
        {"a--b", nullptr, nullptr, "CMIS"},  {"--", nullptr, nullptr, "CMIS"},
        {"ends-", nullptr, nullptr, "CMIS"}, {"-", nullptr, nullptr, "CMIS"},
        {nullptr, "pi", "x?>y", "PIUN"},     {nullptr, "pi", "?>", "PIUN"},
        {nullptr, "p?>", "", "PIUN"},
        {" - a - ", nullptr, nullptr, "0"},  {"", nullptr, nullptr, "0"},
        {nullptr, "pi", "? >", "0"},         {nullptr, "pi", "a?", "0"},
    };
    for (const Case& c : cases)
    {
        XmlDocument document;
        XmlElement* root = document.CreateElement(V("r"));
        document.AppendChild(root);
        // One branch is cast to the base type because the two create calls return different
        // pointer types, which the conditional operator could not combine otherwise.
        XmlNode* node = c.comment ? static_cast<XmlNode*>(document.CreateComment(V(c.comment)))
                                  : document.CreateProcessingInstruction(V(c.target), V(c.data));
        // A printable element goes ahead of the tested node, so the writer already has output of
        // this call to take back when it fails.
        root->AppendChild(document.CreateElement(V("before")));
        root->AppendChild(node);
        const std::string what = c.comment ? c.comment : c.data;

        XmlString out(V("kept:"));
        XmlWriter writer(out);
        EXPECT_EQ(Code(writer.WriteDocument(document)), c.code) << what;
        if (std::string(c.code) == "0")
        {
            EXPECT_EQ(writer.FailedNode(), nullptr);
            XmlDocument again;
            // Parsing starts after the five characters of "kept:", which would otherwise stand as
            // text before the root.
            ASSERT_EQ(Code(again.Parse(XmlLexer::Rest(out.GetView(), 5))), "0") << what;
            XmlString first, second;
            // Both trees are compared in compact form. Line breaks that the writer put between the
            // nodes must not have come back as nodes, or the two strings would differ.
            document.GetOuterXml(first);
            again.GetOuterXml(second);
            EXPECT_EQ(S(first.GetView()), S(second.GetView()));
            continue;
        }
        EXPECT_EQ(writer.FailedNode(), node) << what;
        EXPECT_EQ(S(out.GetView()), "kept:") << what;
        // A refused GetOuterXml leaves its target as it was, so a caller finds the old content
        // there and not an empty string.
        XmlString outer(V("x"));
        root->GetOuterXml(outer);
        EXPECT_EQ(S(outer.GetView()), "x") << what;
        XmlString direct;
        EXPECT_EQ(Code(document.WriteTo(direct)), c.code);
        EXPECT_TRUE(direct.IsEmpty());
    }
}

// The declaration's values are escaped less than attribute values: "&", "<" and the double quote
// become references, while ">" and the apostrophe stay. The version therefore contains a raw "?>"
// in the output, and the parser must not take it for the end of the declaration while inside the
// quotes.
TEST(XmlWriter, DeclarationValuesAreEscaped)
{
    XmlDocument document;
    document.AppendChild(document.Allocator().New<XmlDeclaration>(document.Allocator(), V("1.0\"?><x"),
                                                                  V("a&b"), V("y'es")));
    document.AppendChild(document.CreateElement(V("r")));
    const std::string text = Written(document);
    EXPECT_EQ(text, "<?xml version=\"1.0&quot;?>&lt;x\" encoding=\"a&amp;b\" standalone=\"y'es\"?>\n<r/>");
    XmlDocument again;
    Parsed(again, text.c_str());
    ASSERT_NE(again.Declaration(), nullptr);
    EXPECT_EQ(S(again.Declaration()->Version()), "1.0\"?><x");
    EXPECT_EQ(S(again.Declaration()->Encoding()), "a&b");
    EXPECT_EQ(S(again.Declaration()->Standalone()), "y'es");
}

// The bytes written for text, attribute values and CDATA holding every character the writer
// escapes, and those it leaves as they are (quotes in text, C0 and C1 controls, DEL), at the start,
// in the middle and at the end of the value.
TEST(XmlWriter, EscapingEdgeCasesArePinned)
{
    struct Char
    {
        const char* raw;
        const char* inText;
        const char* inAttribute;
    };
    // Text escapes only the three markup characters. Attribute values also escape both quotes,
    // tab, line feed and carriage return; the other controls are the same in all columns. The last
    // two rows are single characters of two UTF-8 bytes each.
    const Char chars[] = {
        {"&", "&amp;", "&amp;"},       {"<", "&lt;", "&lt;"},         {">", "&gt;", "&gt;"},
        {"\"", "\"", "&quot;"},        {"'", "'", "&apos;"},          {"\t", "\t", "&#x9;"},
        {"\n", "\n", "&#xA;"},         {"\r", "\r", "&#xD;"},         {"\x01", "\x01", "\x01"},
        {"\x1F", "\x1F", "\x1F"},      {"\x7F", "\x7F", "\x7F"},      {"\xC2\x80", "\xC2\x80", "\xC2\x80"},
        {"\xC2\x9F", "\xC2\x9F", "\xC2\x9F"},
    };
    // `value` as the text, the attribute "a" or the CDATA section of a lone element "e".
    enum class As { Text, Attribute, CData };
    // Builds a new document for each value, so the element holds nothing but the one thing under
    // test and the expected string needs only the wrapping tags.
    const auto written = [](As as, const std::string& value) {
        XmlDocument document;
        XmlElement* root = document.CreateElement(V("e"));
        document.AppendChild(root);
        if (as == As::Attribute)
            root->SetAttribute(V("a"), V(value));
        else if (as == As::Text)
            root->AppendChild(document.CreateTextNode(V(value)));
        else
            root->AppendChild(document.CreateCDataSection(V(value)));
        return Written(document);
    };
    const auto text = [&](const std::string& value) { return written(As::Text, value); };
    const auto attribute = [&](const std::string& value) { return written(As::Attribute, value); };
    const auto cdata = [&](const std::string& value) { return written(As::CData, value); };
    for (const Char& c : chars)
    {
        const std::string raw = c.raw;
        const std::string t = c.inText;
        const std::string a = c.inAttribute;
        // Names the character in any failure below; PrintToString spells out control characters
        // that would not be visible in a log.
        SCOPED_TRACE(testing::PrintToString(raw));
        EXPECT_EQ(text(raw), "<e>" + t + "</e>");
        EXPECT_EQ(text(raw + "ab"), "<e>" + t + "ab</e>");
        EXPECT_EQ(text("a" + raw + "b"), "<e>a" + t + "b</e>");
        EXPECT_EQ(text("ab" + raw), "<e>ab" + t + "</e>");
        // Two escapes in a row leave no plain characters between them, a case the mixed values
        // above do not reach.
        EXPECT_EQ(text(raw + raw), "<e>" + t + t + "</e>");
        EXPECT_EQ(attribute(raw), "<e a=\"" + a + "\"/>");
        EXPECT_EQ(attribute(raw + "ab"), "<e a=\"" + a + "ab\"/>");
        EXPECT_EQ(attribute("a" + raw + "b"), "<e a=\"a" + a + "b\"/>");
        EXPECT_EQ(attribute("ab" + raw), "<e a=\"ab" + a + "\"/>");
        EXPECT_EQ(attribute(raw + raw), "<e a=\"" + a + a + "\"/>");
        // CDATA holds every one of them as it is.
        EXPECT_EQ(cdata(raw + "a" + raw), "<e><![CDATA[" + raw + "a" + raw + "]]></e>");
    }
    // Empty values still leave a trace in all three forms: both tags for the empty text node,
    // empty quotes for the attribute, and an empty section for CDATA.
    EXPECT_EQ(text(""), "<e></e>");
    EXPECT_EQ(attribute(""), "<e a=\"\"/>");
    EXPECT_EQ(cdata(""), "<e><![CDATA[]]></e>");
    EXPECT_EQ(cdata("]]>a"), "<e><![CDATA[]]]]><![CDATA[>a]]></e>");
    EXPECT_EQ(cdata("a]]>b"), "<e><![CDATA[a]]]]><![CDATA[>b]]></e>");
    EXPECT_EQ(cdata("a]]>"), "<e><![CDATA[a]]]]><![CDATA[>]]></e>");
    EXPECT_EQ(cdata("&<>\"'"), "<e><![CDATA[&<>\"']]></e>");
    // The zero byte must be written like any other character. Both strings are built with explicit
    // lengths, 3 and 10, because a plain literal would end at that byte.
    EXPECT_EQ(text(std::string("a\0b", 3)), std::string("<e>a\0b</e>", 10));

    // Long values, escapes on either side of every 16-byte boundary: the same bytes as the
    // one-character-at-a-time escaping of EscapeText and EscapeAttributeValue.
    for (size_t size = 1; size <= 40; ++size)
    {
        // Moves the character through each position of values up to 40 long, enough for two full
        // 16-byte blocks and a rest of 8. With size 20 and position 15 it sits on the last byte of
        // the first block and the ampersand at index 19.
        for (size_t at = 0; at < size; ++at)
        {
            for (const Char& c : chars)
            {
                std::string value(size, 'x');
                value.replace(at, 1, c.raw);
                // Puts a second escape at the far end, or at the front when the tested character
                // already holds the last position. With size 1 the ampersand replaces the
                // character itself.
                value[size - 1 == at ? 0 : size - 1] = '&';
                XmlString t;
                XmlWriter::EscapeText(V(value), t);
                XmlString a;
                XmlWriter::EscapeAttributeValue(V(value), a);
                // Asserts rather than expects, so that one wrong escape ends the test instead of
                // being reported for thousands of values.
                ASSERT_EQ(text(value), "<e>" + S(t.GetView()) + "</e>") << size << " " << at;
                ASSERT_EQ(attribute(value), "<e a=\"" + S(a.GetView()) + "\"/>") << size << " " << at;
            }
        }
    }
}

} // namespace
