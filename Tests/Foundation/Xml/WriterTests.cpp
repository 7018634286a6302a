#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace xmltest;

namespace {

// The document of the nine-line example: config with name, empty, a comment and a list of two items.
class WriterExample : public testing::Test
{
protected:
    void SetUp() override
    {
        XmlElement* config = Add(&document, document.CreateElement(V("config")));
        Add(config, document.CreateElement(V("name")))->SetTextContent(V("Demo & Test"));
        Add(config, document.CreateElement(V("empty")));
        Add(config, document.CreateComment(V(" note ")));
        XmlElement* list = Add(config, document.CreateElement(V("list")));
        Add(list, document.CreateElement(V("item")))->SetTextContent(V("1"));
        Add(list, document.CreateElement(V("item")))->SetTextContent(V("2"));
    }

    template <typename T>
    static T* Add(XmlNode* parent, T* child)
    {
        parent->AppendChild(child);
        return child;
    }

    std::string Write(const XmlWriteSettings& settings)
    {
        XmlString out;
        document.WriteTo(out, settings);
        return S(out.GetView());
    }

    XmlDocument document;
};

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
    XmlWriteSettings compact;
    compact.compact = true;
    const std::string oneLine =
        "<config><name>Demo &amp; Test</name><empty/><!-- note --><list><item>1</item><item>2</item></list></config>";
    EXPECT_EQ(Write(compact), oneLine);
    XmlString outer;
    document.RootElement()->GetOuterXml(outer);
    EXPECT_EQ(S(outer.GetView()), oneLine);

    XmlWriteSettings flat;
    flat.indent = false;
    EXPECT_EQ(Write(flat), "<config>\n<name>Demo &amp; Test</name>\n<empty/>\n<!-- note -->\n<list>\n"
                           "<item>1</item>\n<item>2</item>\n</list>\n</config>");

    XmlWriteSettings custom;
    custom.indentText = V("  ");
    custom.newLine = V("\r\n");
    EXPECT_EQ(Write(custom).substr(0, 46), "<config>\r\n  <name>Demo &amp; Test</name>\r\n  <e");
}

TEST_F(WriterExample, DeclarationLeadsWithALineBreakUnlessCompactOrOmitted)
{
    auto* declaration = document.Allocator().New<XmlDeclaration>(document.Allocator());
    document.AppendChild(declaration); // written first wherever it is linked
    EXPECT_EQ(Write(XmlWriteSettings::Default()).substr(0, 48), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n");
    XmlWriteSettings compact;
    compact.compact = true;
    EXPECT_EQ(Write(compact).substr(0, 47), "<?xml version=\"1.0\" encoding=\"utf-8\"?><config><");
    XmlWriteSettings omit;
    omit.omitDeclaration = true;
    EXPECT_EQ(Write(omit).substr(0, 9), "<config>\n");
}

XmlDocument* Parsed(XmlDocument& document, const char* text)
{
    EXPECT_EQ(Code(document.Parse(V(text))), "0") << text;
    return &document;
}

std::string Written(const XmlDocument& document)
{
    XmlString out;
    document.WriteTo(out);
    return S(out.GetView());
}

TEST(XmlWriter, ContentLayoutCases)
{
    struct Case
    {
        const char* input;
        const char* output;
    };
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

TEST(XmlWriter, MixedContentGainsWhitespaceOnReparse)
{
    XmlDocument document;
    const std::string first = Written(*Parsed(document, "<a>t<b/></a>"));
    XmlDocument again;
    Parsed(again, first.c_str());
    EXPECT_EQ(S(static_cast<XmlText*>(again.RootElement()->FirstChild())->Text()), "\n\tt\n\t");
}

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
    XmlString out(V("prefix:"));
    XmlWriter writer(out);
    XmlDocument document;
    XmlText* topText = document.CreateTextNode(V("a<b"));
    document.AppendChild(topText);
    XmlAttribute* attribute = document.CreateAttribute(V("k"));
    writer.WriteNode(document);
    writer.WriteNode(*attribute);
    EXPECT_EQ(S(writer.Output()), "prefix:"); // documents and attributes print nothing through WriteNode
    writer.WriteDocument(document);
    EXPECT_EQ(S(out.GetView()), "prefix:a&lt;b"); // top-level text at depth 0: no indentation
    XmlString copy;
    writer.CopyTo(copy);
    EXPECT_EQ(S(copy.GetView()), "prefix:a&lt;b");
    writer.Clear();
    EXPECT_TRUE(out.IsEmpty());
    XmlNode::Destroy(attribute);

    XmlWriter own;
    own.WriteText(*topText);
    EXPECT_EQ(S(own.Output()), "a&lt;b");
}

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
        XmlNode* node = c.comment ? static_cast<XmlNode*>(document.CreateComment(V(c.comment)))
                                  : document.CreateProcessingInstruction(V(c.target), V(c.data));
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
            ASSERT_EQ(Code(again.Parse(XmlLexer::Rest(out.GetView(), 5))), "0") << what;
            XmlString first, second;
            document.GetOuterXml(first);
            again.GetOuterXml(second);
            EXPECT_EQ(S(first.GetView()), S(second.GetView()));
            continue;
        }
        EXPECT_EQ(writer.FailedNode(), node) << what;
        EXPECT_EQ(S(out.GetView()), "kept:") << what;
        XmlString outer(V("x"));
        root->GetOuterXml(outer);
        EXPECT_EQ(S(outer.GetView()), "x") << what;
        XmlString direct;
        EXPECT_EQ(Code(document.WriteTo(direct)), c.code);
        EXPECT_TRUE(direct.IsEmpty());
    }
}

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

} // namespace
