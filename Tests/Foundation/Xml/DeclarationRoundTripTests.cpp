// Declarations through write, parse and write again: what the writer prints reads back as the same
// declaration and prints the same text.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace xmltest;

TEST(XmlDeclaration, WhatIsWrittenReadsBackAndWritesTheSame)
{
    struct Case
    {
        const char* input;
        const char* encoding; // after the first parse
        const char* written;  // compact output of the first parse
    };
    const Case cases[] = {
        // The fuzz target's input: an empty encoding is no encoding, on both sides.
        {"<?xml version=\"1.0\" encoding=\"\"?><a/>", "utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        {"<?xml version='1.0' encoding='' standalone=''?><a/>", "utf-8",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        {"<?xml version=\"1.0\"?><a/>", "utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        {"<?xml version=\"1.1\" encoding=\"latin1\" standalone=\"no\"?><a/>", "latin1",
         "<?xml version=\"1.1\" encoding=\"latin1\" standalone=\"no\"?><a/>"},
    };
    XmlWriteSettings compact;
    compact.compact = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        XmlDocument first;
        ASSERT_EQ(Code(first.Parse(V(c.input))), "0");
        ASSERT_NE(first.Declaration(), nullptr);
        EXPECT_EQ(S(first.Declaration()->Encoding()), c.encoding);
        XmlString once;
        ASSERT_EQ(first.WriteTo(once, compact), XmlStatus::Ok);
        EXPECT_EQ(S(once.GetView()), c.written);

        XmlDocument second;
        ASSERT_EQ(Code(second.Parse(once.GetView())), "0");
        EXPECT_EQ(S(second.Declaration()->Encoding()), c.encoding);
        EXPECT_EQ(S(second.Declaration()->Version()), S(first.Declaration()->Version()));
        EXPECT_EQ(S(second.Declaration()->Standalone()), S(first.Declaration()->Standalone()));
        XmlString twice;
        ASSERT_EQ(second.WriteTo(twice, compact), XmlStatus::Ok);
        EXPECT_EQ(S(twice.GetView()), S(once.GetView()));
    }
}
