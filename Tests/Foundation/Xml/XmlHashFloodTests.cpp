#include "Foundation/Xml/Document.h"

#include "Support/HashFloodKeys.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace xmltest;

namespace {

std::string StartTagWith(const std::vector<std::string>& names)
{
    std::string text = "<r";
    for (const std::string& name : names)
        text += " " + name + "=\"1\"";
    return text + "/>";
}

// The fastest of three parses, in seconds; every parse must succeed with every attribute.
double ParseSeconds(const std::string& text, size_t attributes)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
    {
        XmlDocument document;
        const auto start = std::chrono::steady_clock::now();
        const XmlParseStatus status = document.Parse(V(text));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Code(status), "0");
        if (document.RootElement() == nullptr)
            return best;
        EXPECT_EQ(document.RootElement()->Attributes().Size(), attributes);
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

// A start tag whose many attribute names share the low 24 bits of their text hash is checked for
// duplicates about as fast as one with random names; sharing home slots made it quadratic.
TEST(XmlHashFlood, CraftedAttributeNamesParseAsFastAsRandomOnes)
{
    const uint64_t count = 1 << 15;
    const std::string crafted = StartTagWith(test::CraftedFloodNames(count));
    const std::string random = StartTagWith(test::RandomFloodNames(count));
    ASSERT_EQ(crafted.size(), random.size());

    const double randomSeconds = ParseSeconds(random, count);
    const double craftedSeconds = ParseSeconds(crafted, count);
    EXPECT_LT(craftedSeconds, 3 * randomSeconds + 0.05) << "random names: " << randomSeconds << " s";
}
