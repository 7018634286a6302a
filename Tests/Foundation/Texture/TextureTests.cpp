#include "Foundation/Texture/Data.h"
#include <gtest/gtest.h>
TEST(Placeholder, X) {}
