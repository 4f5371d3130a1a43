#include "run.h"
#include <gtest/gtest.h>
TEST(Euli, Placeholder) { EXPECT_EQ(tb::run("euli", {}).status, 1); }
