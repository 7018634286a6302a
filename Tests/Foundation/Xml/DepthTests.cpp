// One depth bound for writing and reading: whatever the writers produce reads back, what is deeper
// is refused on both sides with a status, and no walk of a tree uses stack per level.
#include "Foundation/Xml/XmlSerializer.h"

#include "XmlTestSupport.h"
#include "Support/SmallStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace xmltest;
using foundation::core::ErrorCode;
using foundation::core::kMaxSerializedNesting;

namespace {

// A chain of `depth` elements "e" built through the document API; the deepest holds a text.
XmlElement* Chain(XmlDocument& document, int depth)
{
    XmlNode* parent = &document;
    XmlElement* element = nullptr;
    for (int i = 0; i < depth; ++i)
    {
        element = document.CreateElement(V("e"));
        parent->AppendChild(element);
        parent = element;
    }
    element->AppendChild(document.CreateTextNode(V("deep")));
    return element;
}

int DepthOf(const XmlDocument& document)
{
    int depth = 0;
    for (const XmlElement* e = document.RootElement(); e; e = e->FirstChildElement())
        ++depth;
    return depth;
}

TEST(XmlDepth, WrittenAtTheBoundReadsBackAndOnePastIsRefusedOnBothSides)
{
    XmlWriteSettings compact;
    compact.compact = true;
    for (const XmlWriteSettings& settings : {XmlWriteSettings::Default(), compact})
    {
        XmlDocument document;
        Chain(document, XmlLexer::kMaxDepth);
        XmlString text;
        ASSERT_EQ(Code(document.WriteTo(text, settings)), "0");
        XmlDocument again;
        ASSERT_EQ(Code(again.Parse(text.GetView())), "0");
        EXPECT_EQ(DepthOf(again), XmlLexer::kMaxDepth);
        XmlString inner;
        again.GetInnerText(inner);
        EXPECT_EQ(S(inner.GetView()), "deep");
    }

    XmlDocument tooDeep;
    XmlElement* deepest = Chain(tooDeep, XmlLexer::kMaxDepth + 1);
    XmlString text(V("before"));
    XmlWriter writer(text);
    EXPECT_EQ(Code(writer.WriteDocument(tooDeep)), "DEEP");
    EXPECT_EQ(writer.FailedNode(), deepest);
    EXPECT_EQ(S(text.GetView()), "before");
    // A fragment of it that fits is written.
    XmlString fragment;
    static_cast<XmlElement*>(tooDeep.RootElement()->FirstChild())->GetOuterXml(fragment);
    EXPECT_FALSE(fragment.IsEmpty());

    std::string nested;
    for (int i = 0; i <= XmlLexer::kMaxDepth; ++i)
        nested += "<e>";
    XmlDocument refused;
    EXPECT_EQ(Code(refused.Parse(V(nested))), "DEEP");
}

// Objects nested `depth` deep, each holding its level as "n" before the next object.
void WriteNested(foundation::core::ISerializer& s, uint32_t depth, bool arrays)
{
    for (uint32_t i = 0; i < depth; ++i)
    {
        s.Key("next");
        uint32_t one = 1;
        if (arrays)
            s.BeginArray(one);
        else
            s.BeginObject();
        s.Key("n");
        s.Scalar(&i, foundation::core::ScalarKind::U32);
    }
    for (uint32_t i = 0; i < depth; ++i)
    {
        if (arrays)
            s.EndArray();
        else
            s.EndObject();
    }
}

// Reads what WriteNested wrote; false at the first level that does not come back.
bool ReadNested(foundation::core::ISerializer& s, uint32_t depth, bool arrays)
{
    bool same = true;
    for (uint32_t i = 0; i < depth; ++i)
    {
        s.Key("next");
        uint32_t count = 0;
        if (arrays)
            s.BeginArray(count);
        else
            s.BeginObject();
        uint32_t n = ~0u;
        s.Key("n");
        s.Scalar(&n, foundation::core::ScalarKind::U32);
        same = same && n == i;
    }
    for (uint32_t i = 0; i < depth; ++i)
    {
        if (arrays)
            s.EndArray();
        else
            s.EndObject();
    }
    return same;
}

std::string Message(const XmlSerializer& s)
{
    foundation::core::String out;
    s.DescribeFailure(out);
    return S(out.GetView());
}

TEST(XmlDepth, SerializerNestingRoundTripsAtItsBoundAndRefusesOnePast)
{
    for (bool arrays : {false, true})
    {
        XmlSerializer writer(foundation::core::DefaultAllocator());
        WriteNested(writer, kMaxSerializedNesting, arrays);
        ASSERT_TRUE(writer.IsOk()) << Message(writer);
        XmlString text;
        ASSERT_EQ(Code(writer.GetOutput(text)), "0");
        XmlDocument document;
        ASSERT_EQ(Code(document.Parse(text.GetView())), "0");
        XmlSerializer reader(document);
        EXPECT_TRUE(ReadNested(reader, kMaxSerializedNesting, arrays));
        EXPECT_TRUE(reader.IsOk()) << Message(reader);

        // One more level: refused while writing, and a text holding it is refused while reading.
        XmlSerializer deeper(foundation::core::DefaultAllocator());
        WriteNested(deeper, kMaxSerializedNesting + 1, arrays);
        EXPECT_EQ(deeper.GetStatus(), ErrorCode::OutOfRange);
        EXPECT_EQ(Message(deeper), "objects and arrays nested deeper than 256 levels");
        XmlString written;
        EXPECT_EQ(Code(deeper.GetOutput(written)), "0");  // balanced: what was accepted prints

        const std::string open = arrays ? "<array name=\"next\" count=\"1\">" : "<object name=\"next\">";
        const std::string close = arrays ? "</array>" : "</object>";
        std::string hostile = "<root>";
        for (uint32_t i = 0; i <= kMaxSerializedNesting; ++i)
            hostile += open + "<u32 name=\"n\">" + std::to_string(i) + "</u32>";
        for (uint32_t i = 0; i <= kMaxSerializedNesting; ++i)
            hostile += close;
        hostile += "</root>";
        XmlDocument hostileDocument;
        ASSERT_EQ(Code(hostileDocument.Parse(V(hostile))), "0");
        XmlSerializer hostileReader(hostileDocument);
        EXPECT_FALSE(ReadNested(hostileReader, kMaxSerializedNesting + 1, arrays));
        EXPECT_EQ(hostileReader.GetStatus(), ErrorCode::OutOfRange);
        EXPECT_EQ(Message(hostileReader).rfind("objects and arrays nested deeper than 256 levels 'next' at next/", 0),
                  0u);
    }
}

TEST(XmlDepth, AMillionDeepChainIsWalkedWithoutRecursion)
{
    // A stack far too small for any walk that recurses per level.
    test::RunOnSmallStack(256 * 1024, [] {
        auto* document = new XmlDocument;
        XmlElement* deepest = Chain(*document, 1000000);
        XmlString inner;
        document->GetInnerText(inner);
        EXPECT_EQ(S(inner.GetView()), "deep");
        XmlString text;
        EXPECT_EQ(Code(document->WriteTo(text)), "DEEP");
        EXPECT_TRUE(text.IsEmpty());
        foundation::core::Array<XmlElement*> all;
        document->GetElementsByTagName(V("e"), all);
        EXPECT_EQ(all.Size(), 1000000u);
        EXPECT_EQ(deepest->OwnerDocument(), document);
        // A subtree taken out is destroyed on its own, then the rest with the document.
        XmlNode* middle = all[500000];
        middle->RemoveFromParent();
        XmlNode::Destroy(middle);
        delete document;
    });
}

} // namespace
