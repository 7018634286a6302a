#include "Foundation/VgSvg/SVGParsers.h"

#include <gtest/gtest.h>

namespace foundation::vg::svg {
namespace {
TEST(SvgColorParser, Placeholder) { EXPECT_TRUE(SVGColorParser::Parse(u8"red").HasValue()); }
}
}
