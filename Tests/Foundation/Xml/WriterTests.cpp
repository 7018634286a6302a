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

TEST(XmlWriter, UncheckedTextIsPrintedAsItStands)
{
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("r"));
    document.AppendChild(root);
    root->AppendChild(document.CreateComment(V("a--b")));
    root->AppendChild(document.CreateCDataSection(V("x]]>y")));
    root->AppendChild(document.CreateProcessingInstruction(V("1 bad"), V("")));
    XmlWriteSettings compact;
    compact.compact = true;
    XmlString out;
    document.WriteTo(out, compact);
    EXPECT_EQ(S(out.GetView()), "<r><!--a--b--><![CDATA[x]]>y]]><?1 bad?></r>");
}

} // namespace
