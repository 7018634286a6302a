/*
 * Drives the parser and the lexer helpers with short inputs and checks the four-letter status, the
 * reported position and the tree that was built. Refused inputs sit in a table that feeds one
 * parameterised test, while accepted forms are checked by walking the resulting nodes. Documents
 * are often parsed into repeatedly, so the tests also rely on each parse dropping the former tree
 * and error position. The last part repeats its scans at many lengths on buffers of exact size, to
 * catch a scan that stops late or reads past its input.
 */
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace xmltest;

namespace {

// One input the parser must refuse. Lines and columns count from 1, and the position is where
// reading stopped, which is often just after the offending name and not at its start.
struct FailureCase
{
    const char* text;
    const char* code;
    int line;
    int column;
};

// Every status the grammar can reach, with the position the parse stopped at.
const FailureCase kFailures[] = {
    {"", "NORT", 1, 1},
    {"   ", "NORT", 1, 4},
    {"text", "NORT", 1, 1},
    {"<!-- only a comment -->", "NORT", 1, 24},
    {"<a>", "UNEF", 1, 4},
    {"\n\n<a>", "UNEF", 3, 4},
    {"<a b='1'", "UNEF", 1, 9},
    {"<a>text", "UNEF", 1, 8},
    {"<a></b>", "TAMS", 1, 7},
    {"<a><b></a></b>", "TAMS", 1, 10},
    {"<a></ab>", "TAMS", 1, 8},
    {"<ab></a>", "TAMS", 1, 8},
    {"<a:b><c/></a:bc>", "TAMS", 1, 16},
    {"<a/><b/>", "MULT", 1, 5},
    {"<a/></a>", "MULT", 1, 5},
    {"<a/><!DOCTYPE a>", "MULT", 1, 5},
    {"<a/>x", "CART", 1, 5},
    {"</a>", "TAUC", 1, 1},
    {"<!DOCTYPE a><a/>", "TAIV", 1, 2},
    {"<a><!DOCTYPE a></a>", "TAIV", 1, 5},
    {"<a></>", "TAIV", 1, 6},
    {"<a><", "TAIV", 1, 5},
    {"<a></a", "TAUN", 1, 7},
    {"<a></a x>", "TAUN", 1, 8},
    {"<a 1='x'/>", "ATIV", 1, 4},
    {"<a b='1' b='2'/>", "ATDP", 1, 11},
    {"<a b/>", "ATME", 1, 5},
    {"<a b=1/>", "ATMQ", 1, 6},
    {"<a b='1/>", "ATMQ", 1, 10},
    {"<a b='<'/>", "AVVI", 1, 7},
    {"<a><![CDATA[x</a>", "CDUN", 1, 18},
    {"<a><!-- x", "CMUN", 1, 10},
    {"<a><!-- a -- b --></a>", "CMIS", 1, 11},
    {"<a><!-- a ---></a>", "CMIS", 1, 11},
    {"<a><? x?></a>", "PIIV", 1, 6},
    {"<a><?pi x", "PIUN", 1, 10},
    {"<a/><?xml version='1.0'?>", "DCPS", 1, 5},
    {"<!--c--><?XML version='1.0'?><a/>", "DCPS", 1, 9},
    {"<a><?xml?></a>", "DCPS", 1, 4},
    {"<?xml version='1.0' encoding'utf-8'?><a/>", "DCIN", 1, 29},
    {"<?xml version='1.0' standalone=yes?><a/>", "DCIN", 1, 32},
    {"<?xml version='1.0'<a/>", "DCIN", 1, 20},
    {"<?xml ?><a/>", "DCVR", 1, 7},
    {"<?xml version=1.0?><a/>", "DCVR", 1, 15},
    {"<a>&#;</a>", "CRIV", 1, 6},
    {"<a>&#x;</a>", "CRIV", 1, 7},
    {"<a>&#12a;</a>", "CRIV", 1, 8},
    {"<a b='&#65'/>", "CRIV", 1, 11},
    {"<a>&#0;</a>", "CROR", 1, 6},
    {"<a>&#xD800;</a>", "CROR", 1, 7},
    {"<a>&#x110000;</a>", "CROR", 1, 12},
    {"<a>&#99999999999;</a>", "CROR", 1, 12},
    {"<a>& </a>", "ENMF", 1, 5},
    {"<a>&amp</a>", "ENMF", 1, 8},
    {"<a>&nbsp;</a>", "ENUK", 1, 5},
    {"<a>&;</a>", "ENUK", 1, 5},
    {"<a b='&bogus;'/>", "ENUK", 1, 8},
    // Columns count code points: "é" is two bytes and one column.
    {"<a>\xC3\xA9\xC3\xA9</b>", "TAMS", 1, 9},
    {"<a>\r\n<b>", "UNEF", 2, 4},
};

// Carries no state of its own; it only gives the table rows a test class to run under.
class ParseFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ParseFailure, ReportsStatusLineAndColumn)
{
    const FailureCase& c = GetParam();
    // A new document for each row, so no position or tree from another row can show through.
    XmlDocument document;
    EXPECT_EQ(Code(document.Parse(V(c.text))), c.code) << c.text;
    EXPECT_EQ(document.ErrorLine(), c.line) << c.text;
    // In "<a b='1' b='2'/>" the second b is column 10 and the error is reported at 11, after the
    // name has been read. For "\n\n<a>" the line is 3 and the column 4, just past the last
    // character.
    EXPECT_EQ(document.ErrorColumn(), c.column) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseFailure, testing::ValuesIn(kFailures));

TEST(XmlParse, StatusValuesAreTheirLettersBigEndian)
{
    // Each letter fills one byte, the first in the highest place: N, O, R, T are 4E, 4F, 52, 54 in
    // ASCII, giving 0x4E4F5254.
    EXPECT_EQ(XmlStatus::NORT, 0x4E4F5254u);
    EXPECT_EQ(XmlStatus::TAMS, 0x54414D53u);
    EXPECT_EQ(XmlStatus::NMEM, 0x4E4D454Du);
    EXPECT_EQ(XmlStatus::CROR, 0x43524F52u);
}

TEST(XmlParse, SuccessKeepsPositionAtOneAndBuildsTheTreeInOrder)
{
    XmlDocument document;
    ASSERT_EQ(Code(document.Parse(V("<?xml version='1.1' encoding='ascii' standalone='yes'?>\n"
                                    "<!--a--><?pi data ?><root/><!--b--><?tail?>"))),
              "0");
    // Success does not report the end of the input: line and column both read 1, although this
    // text spans two lines.
    EXPECT_EQ(document.ErrorLine(), 1);
    EXPECT_EQ(document.ErrorColumn(), 1);
    ASSERT_NE(document.Declaration(), nullptr);
    EXPECT_EQ(S(document.Declaration()->Version()), "1.1");
    EXPECT_EQ(S(document.Declaration()->Encoding()), "ascii");
    EXPECT_EQ(S(document.Declaration()->Standalone()), "yes");
    std::string kinds;
    for (const XmlNode* node : document.Children())
        kinds += char('0' + int(node->NodeType()));
    EXPECT_EQ(kinds, "657157"); // declaration, comment, instruction, root, comment, instruction
    // The instruction is the third child, after the declaration and the comment, and the cast
    // relies on that order having just been checked.
    auto* pi = static_cast<XmlProcessingInstruction*>(document.FirstChild()->NextSibling()->NextSibling());
    EXPECT_EQ(S(pi->Target()), "pi");
    EXPECT_EQ(S(pi->Data()), "data "); // trailing whitespace belongs to the data
    EXPECT_EQ(S(document.RootElement()->TagName()), "root");
}

// End tags match their start tag byte for byte at every length, whichever byte differs.
TEST(XmlParse, EndTagMustMatchEveryByteOfTheName)
{
    // Going through all the lengths up to 40 covers names shorter and longer than any likely block
    // of a comparison that works on several bytes at once.
    for (size_t n = 1; n <= 40; ++n)
    {
        const std::string name(n, 'n');
        EXPECT_EQ(Code(XmlDocument().Parse(V("<" + name + "></" + name + ">"))), "0") << n;
        for (size_t at = 0; at < n; ++at)
        {
            std::string other = name;
            // Only one byte changes and the length stays the same, so a comparison of lengths
            // cannot find the difference; the bytes have to be compared.
            other[at] = 'm';
            EXPECT_EQ(Code(XmlDocument().Parse(V("<" + name + "></" + other + ">"))), "TAMS") << n << " at " << at;
        }
    }
}

TEST(XmlParse, DeclarationForms)
{
    XmlDocument document;
    // Blank space before the declaration is accepted, though the XML standard does not allow it.
    EXPECT_EQ(Code(document.Parse(V("  \n<?xml version=\"1.0\"?><a/>"))), "0");
    EXPECT_EQ(S(document.Declaration()->Encoding()), "utf-8"); // absent encoding keeps the default
    // The blank after "xml" may be missing as well: "xmlversion" is read as the start of a
    // declaration and not as the target of an instruction.
    EXPECT_EQ(Code(document.Parse(V("<?xmlversion='1.0'?><a/>"))), "0");
    EXPECT_NE(document.Declaration(), nullptr);
    // An instruction whose target only begins with "xml" is no declaration, at the start or later.
    EXPECT_EQ(Code(document.Parse(V("<?xml-stylesheet href='s.css'?><a/>"))), "0");
    // The earlier parse had set a declaration, so this also shows that a reparse clears the
    // pointer.
    EXPECT_EQ(document.Declaration(), nullptr);
    auto* pi = static_cast<XmlProcessingInstruction*>(document.FirstChild());
    ASSERT_EQ(pi->NodeType(), XmlNodeType::ProcessingInstruction);
    EXPECT_EQ(S(pi->Target()), "xml-stylesheet");
    EXPECT_EQ(Code(document.Parse(V("<!--c--><?xml-stylesheet href='s.css'?><a/>"))), "0");
    // Ignoring instructions also stops "xml" from being refused.
    XmlParseSettings settings;
    settings.ignoreProcessingInstructions = true;
    EXPECT_EQ(Code(document.Parse(V("<a><?xml version='1.0'?></a>"), settings)), "0");
    EXPECT_FALSE(document.RootElement()->HasChildren());
}

TEST(XmlParse, ByteOrderMarkIsSkippedAndPositionsCountAfterIt)
{
    XmlDocument document;
    EXPECT_EQ(Code(document.Parse(V("\xEF\xBB\xBF<?xml version='1.0'?><a/>"))), "0");
    EXPECT_NE(document.Declaration(), nullptr);
    EXPECT_EQ(Code(document.Parse(V("\xEF\xBB\xBF<a></b>"))), "TAMS");
    // The same column as for "<a></b>" without the mark, so its three bytes do not count.
    EXPECT_EQ(document.ErrorColumn(), 7);
    EXPECT_EQ(Code(document.Parse(V("\xEF\xBB\xBF"))), "NORT");
    // With nothing after the mark the result equals that for empty input: no root, at column 1.
    EXPECT_EQ(document.ErrorColumn(), 1);
}

TEST(XmlParse, ReferencesDecodeInTextAndAttributes)
{
    XmlDocument document;
    // Covers the five named references, a decimal one, and hexadecimal ones with both x and X. The
    // larger code points need several bytes in UTF-8: U+20AC takes three and U+1F600 four.
    ASSERT_EQ(Code(document.Parse(V("<a v='&lt;&gt;&amp;&apos;&quot;&#x20AC;'>x&amp;y&#65;&#x41;&#X41;&#x1F600;</a>"))),
              "0");
    XmlElement* root = document.RootElement();
    EXPECT_EQ(S(root->GetAttribute(V("v"))), "<>&'\"\xE2\x82\xAC");
    // The references must not split the text: what was decoded and what stood there literally end
    // up in one node.
    ASSERT_EQ(root->ChildCount(), 1u);
    EXPECT_EQ(S(static_cast<XmlText*>(root->FirstChild())->Text()), "x&yAAA\xF0\x9F\x98\x80");
}

TEST(XmlParse, WhitespaceTextIsDroppedUnlessPreserved)
{
    XmlDocument document;
    ASSERT_EQ(Code(document.Parse(V("<a>\n\t<b> word </b>\r\n  <c>&#32;</c></a>"))), "0");
    XmlElement* root = document.RootElement();
    // The blank runs around <b> and <c> leave no nodes, so just the two elements remain.
    EXPECT_EQ(root->ChildCount(), 2u);
    // Only texts made wholly of whitespace are dropped; blanks around a word are kept.
    EXPECT_EQ(S(static_cast<XmlText*>(root->FirstChildElement()->FirstChild())->Text()), " word ");
    EXPECT_FALSE(root->LastChildElement()->HasChildren()); // decoded whitespace counts as whitespace

    XmlParseSettings settings;
    settings.preserveWhitespace = true;
    ASSERT_EQ(Code(document.Parse(V("<a>\n\t<b/> </a>"), settings)), "0");
    // The parse destroyed the former tree, so the old root pointer is dead and has to be fetched
    // again.
    root = document.RootElement();
    ASSERT_EQ(root->ChildCount(), 3u);
    auto* first = static_cast<XmlText*>(root->FirstChild());
    EXPECT_EQ(S(first->Text()), "\n\t");
    EXPECT_TRUE(first->IsWhitespace());
}

TEST(XmlParse, ValuesAreNotNormalised)
{
    XmlDocument document;
    // The XML standard has readers turn CR LF into a single LF, and line breaks in attributes into
    // spaces. This parser keeps the bytes as they are. The value also shows that ">" and the other
    // kind of quote need no escaping.
    ASSERT_EQ(Code(document.Parse(V("<a x=\"1>'2\r\n\" y='\"'>l1\r\nl2</a>"))), "0");
    XmlElement* root = document.RootElement();
    EXPECT_EQ(S(root->GetAttribute(V("x"))), "1>'2\r\n");
    EXPECT_EQ(S(root->GetAttribute(V("y"))), "\"");
    EXPECT_EQ(S(static_cast<XmlText*>(root->FirstChild())->Text()), "l1\r\nl2");
}

TEST(XmlParse, AttributeNamesAndNamespaces)
{
    XmlDocument document;
    // The prefix q is declared nowhere and still accepted, and p:k and q:k are no duplicates,
    // since they are compared by their full names.
    ASSERT_EQ(Code(document.Parse(V("<p:a xmlns:p='urn:p' p:k='1' q:k='2'/>"))), "0");
    XmlElement* root = document.RootElement();
    // The xmlns:p declaration counts as an attribute too, beside p:k and q:k.
    EXPECT_EQ(root->AttributeCount(), 3u);
    EXPECT_EQ(S(root->Prefix()), "p");
    EXPECT_EQ(S(root->LocalName()), "a");
    EXPECT_EQ(S(root->NamespaceUri()), ""); // nothing is resolved while parsing
    // The declaration was recorded all the same, so a prefix can be looked up afterwards on
    // request.
    EXPECT_EQ(S(root->ResolveNamespacePrefix(V("p"))), "urn:p");
}

TEST(XmlParse, CommentsAndCData)
{
    XmlDocument document;
    // A single dash is fine inside a comment; two in a row are refused. In the last section "]]"
    // followed by y does not end the data, and of the closing "]]]>" the first bracket still
    // belongs to it.
    ASSERT_EQ(Code(document.Parse(V("<a><!-- - --><![CDATA[]]><![CDATA[x]]y]]]></a>"))), "0");
    XmlElement* root = document.RootElement();
    ASSERT_EQ(root->ChildCount(), 3u);
    EXPECT_EQ(S(static_cast<XmlComment*>(root->FirstChild())->Text()), " - ");
    auto* empty = static_cast<XmlCData*>(root->FirstChild()->NextSibling());
    ASSERT_EQ(empty->NodeType(), XmlNodeType::CData);
    // An empty section still gives a node, unlike blank text between tags.
    EXPECT_EQ(S(empty->Data()), "");
    EXPECT_EQ(S(static_cast<XmlCData*>(root->LastChild())->Data()), "x]]y]");

    XmlParseSettings settings;
    settings.ignoreComments = true;
    ASSERT_EQ(Code(document.Parse(V("<!--x--><a><!--y--></a>"), settings)), "0");
    EXPECT_EQ(document.ChildCount(), 1u);
    EXPECT_FALSE(document.RootElement()->HasChildren());
    // Ignored comments are still scanned to their end, so an unclosed one remains an error.
    EXPECT_EQ(Code(document.Parse(V("<a><!--y</a>"), settings)), "CMUN");
}

TEST(XmlParse, FailureKeepsWhatWasAppendedAndReparseStartsOver)
{
    XmlDocument document;
    // The attribute y has no value, so the parse stops inside the start tag of <c>, after <b> has
    // been completed.
    EXPECT_EQ(Code(document.Parse(V("<a><b>t</b><c x='1' y</a>"))), "ATME");
    ASSERT_NE(document.RootElement(), nullptr);
    EXPECT_EQ(document.RootElement()->ChildCount(), 1u); // <b> stays, the failed <c> left no node
    // The tree of the failed parse before is dropped first, so the count of zero below also shows
    // that nothing of it is left over.
    EXPECT_EQ(Code(document.Parse(V("<?xml version='1.0' encoding=?><a/>"))), "DCIN");
    EXPECT_EQ(document.ChildCount(), 0u); // the failed declaration is not attached
    EXPECT_EQ(document.RootElement(), nullptr);
    EXPECT_EQ(Code(document.Parse(V("<z/>"))), "0");
    EXPECT_EQ(S(document.RootElement()->TagName()), "z");
    EXPECT_EQ(document.ErrorLine(), 1);
    EXPECT_EQ(document.ErrorColumn(), 1);
}

// Builds an input with `depth` elements, each the only child of the one before it.
std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

TEST(XmlParse, NestingDepthIsBounded)
{
    XmlDocument document;
    EXPECT_EQ(Code(document.Parse(V(Nested(XmlLexer::kMaxDepth)))), "0");
    EXPECT_EQ(Code(document.Parse(V(Nested(XmlLexer::kMaxDepth + 1)))), "DEEP");
    // Each accepted level takes the three columns of "<e>". The refused tag's "<" stands at 3 *
    // kMaxDepth + 1 and its name one column later.
    EXPECT_EQ(document.ErrorColumn(), 3 * XmlLexer::kMaxDepth + 2); // at the name of the refused tag
    // Far deeper than any stack would survive with unbounded recursion.
    EXPECT_EQ(Code(document.Parse(V(Nested(1000000)))), "DEEP");
}

TEST(XmlParse, ManyAttributesAreCheckedForDuplicatesWithoutQuadraticCost)
{
    // Left open on purpose, so that each parse below can add its own ending: a plain close or one
    // more attribute.
    std::string text = "<a";
    for (int i = 0; i < 50000; ++i)
        text += " n" + std::to_string(i) + "=''";
    XmlDocument document;
    EXPECT_EQ(Code(document.Parse(V(text + "/>"))), "0");
    EXPECT_EQ(document.RootElement()->AttributeCount(), 50000u);
    // Duplicates of early, late and just-past-the-scan names are all found.
    for (const char* duplicate : {" n0=''/>", " n49999=''/>", " n16=''/>", " n15=''/>"})
        EXPECT_EQ(Code(document.Parse(V(text + duplicate))), "ATDP") << duplicate;
    // The same check on a short list: n0 to n16 are seventeen different names, and the eighteenth
    // attribute repeats n3.
    EXPECT_EQ(Code(document.Parse(V("<a n0='' n1='' n2='' n3='' n4='' n5='' n6='' n7='' n8='' n9='' n10='' n11=''"
                                    " n12='' n13='' n14='' n15='' n16='' n3=''/>"))),
              "ATDP");
}

TEST(XmlLexer, NameAndClassHelpers)
{
    // Starts at a value no call here would give, so the zero checked below must have been written
    // by the failed read.
    size_t length = 99;
    XmlString name;
    EXPECT_EQ(Code(XmlLexer::ReadName(V("1abc"), length, name)), "NMEM");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Code(XmlLexer::ReadName(V(""), length)), "NMEM");
    EXPECT_EQ(Code(XmlLexer::ReadName(V("_a-b.c:9 rest"), length, name)), "0");
    // The name ends at the blank. Digits, dots and dashes are allowed after the first character,
    // and the colon is read as part of the name.
    EXPECT_EQ(S(name.GetView()), "_a-b.c:9");
    // Bytes outside ASCII may start a name as well as stand inside it.
    EXPECT_TRUE(XmlLexer::IsValidName(V("\xC3\xA9t\xC3\xA9")));
    EXPECT_FALSE(XmlLexer::IsValidName(V("a b")));
    EXPECT_FALSE(XmlLexer::IsValidName(V("-a")));
    EXPECT_EQ(foundation::core::HexDigitValue(u8'f'), 15);
    EXPECT_EQ(foundation::core::HexDigitValue(u8'G'), -1);
    EXPECT_TRUE(XmlLexer::IsValidXmlChar(0x10FFFF));
    EXPECT_FALSE(XmlLexer::IsValidXmlChar(0xFFFE));
    EXPECT_FALSE(XmlLexer::IsValidXmlChar(0x1F));
    XmlStringView prefix, local;
    // The split is at the first colon only; later ones stay in the local name.
    XmlLexer::SplitQualifiedName(V("a:b:c"), prefix, local);
    EXPECT_EQ(S(prefix), "a");
    EXPECT_EQ(S(local), "b:c");
}

TEST(XmlLexer, TextContentStopsAtAnyByteOfTheStopSet)
{
    size_t consumed = 0;
    XmlString text;
    EXPECT_EQ(Code(XmlLexer::ReadTextContent(V("a&amp;b|c<d"), consumed, text, V("|<"))), "0");
    EXPECT_EQ(S(text.GetView()), "a&b");
    // Counts bytes of input, not of output: "a", the five bytes of "&amp;" and "b" make 7, while
    // the decoded text has 3. The stop byte itself is not consumed.
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(Code(XmlLexer::ReadTextContent(V("a<b"), consumed, text, V(""))), "0");
    EXPECT_EQ(consumed, 3u); // an empty stop set reads to the end
}

} // namespace

namespace {

// Parses `text` from a block of exactly its size, so that a scan reading past the end is caught.
struct ExactInput
{
    // An empty text still gets a block of one byte, while the recorded size stays 0 and the view
    // is empty.
    explicit ExactInput(const std::string& text) : bytes(new char8_t[text.size() ? text.size() : 1]), size(text.size())
    {
        // No terminator is copied, so the parser has to stop by the size of the view and cannot
        // lean on a zero byte.
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    // The view borrows the block, so the object has to stay alive for as long as the view is in
    // use.
    XmlStringView View() const { return XmlStringView(bytes.get(), size); }
    std::unique_ptr<char8_t[]> bytes;
    uint64_t size;
};

} // namespace

// Texts, values and blank runs are scanned several bytes a step: the byte that ends each must be
// found at every offset within a step and across steps, with the input ending right there too.
TEST(XmlParse, ScansFindTheirEndAtEveryOffset)
{
    // Starts at 0 so that the end marker directly after the opening is covered as well.
    for (size_t length = 0; length <= 40; ++length)
    {
        const std::string run(length, 'x');
        // The run of spaces ends in a tab, a line feed and a carriage return, so it is never empty
        // and has the other blank characters at its end.
        const std::string blanks = std::string(length, ' ') + "\t\n\r";
        XmlDocument document;
        // A value and a text, plain.
        ExactInput plain("<a k='" + run + "'>" + run + "y</a>");
        ASSERT_EQ(Code(document.Parse(plain.View())), "0") << length;
        EXPECT_EQ(S(document.RootElement()->GetAttribute(V("k"))), run);
        EXPECT_EQ(S(static_cast<XmlText*>(document.RootElement()->FirstChild())->Text()), run + "y");
        // A reference right after the run, in the value and in the text.
        ExactInput referenced("<a k=\"" + run + "&amp;\">" + run + "&lt;</a>");
        ASSERT_EQ(Code(document.Parse(referenced.View())), "0") << length;
        EXPECT_EQ(S(document.RootElement()->GetAttribute(V("k"))), run + "&");
        EXPECT_EQ(S(static_cast<XmlText*>(document.RootElement()->FirstChild())->Text()), run + "<");
        // A "<" in the value ends the quick road; the lexer reports it.
        ExactInput lessThan("<a k='" + run + "<'/>");
        EXPECT_EQ(Code(document.Parse(lessThan.View())), "AVVI") << length;
        // Layout between tags is dropped, kept when asked for, and kept alone before an end tag.
        ExactInput layout("<a>" + blanks + "<b>" + blanks + "</b>" + blanks + "</a>");
        ASSERT_EQ(Code(document.Parse(layout.View())), "0") << length;
        EXPECT_EQ(document.RootElement()->ChildCount(), 1u);
        // The blanks between <b> and </b> are dropped too, so the element ends up without
        // children.
        EXPECT_FALSE(document.RootElement()->FirstChildElement()->HasChildren());
        XmlParseSettings preserve;
        preserve.preserveWhitespace = true;
        ASSERT_EQ(Code(document.Parse(layout.View(), preserve)), "0") << length;
        // With whitespace kept, the root has the run before <b>, the element itself and the run
        // after it.
        EXPECT_EQ(document.RootElement()->ChildCount(), 3u);
        auto* inner = static_cast<XmlText*>(document.RootElement()->FirstChildElement()->FirstChild());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(S(inner->Text()), blanks);
        EXPECT_TRUE(inner->IsWhitespace());
        // The input ends inside each kind of run.
        ExactInput openValue("<a k='" + run);
        // Checks only that the parse fails, since the value is cut off before its closing quote;
        // no particular status is asked for.
        EXPECT_NE(Code(document.Parse(openValue.View())), "0") << length;
        // The z makes sure there is real text even at length 0; the input with blanks alone
        // follows below.
        ExactInput openText("<a>" + run + "z");
        EXPECT_EQ(Code(document.Parse(openText.View())), "UNEF") << length;
        ExactInput openBlanks("<a>" + blanks);
        EXPECT_EQ(Code(document.Parse(openBlanks.View())), "UNEF") << length;
        // A text followed by an end tag cut short, or by another element's end tag.
        ExactInput cutEnd("<a>" + run + "z</a");
        EXPECT_EQ(Code(document.Parse(cutEnd.View())), "TAUN") << length;
        // The end tag's name is only the beginning of the open element's name, so comparing just
        // the bytes present would wrongly match; the lengths have to agree too.
        ExactInput wrongEnd("<ab>" + run + "z</a>");
        EXPECT_EQ(Code(document.Parse(wrongEnd.View())), "TAMS") << length;
    }
}
