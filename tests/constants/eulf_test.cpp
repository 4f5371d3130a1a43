#include "run.h"
#include <gtest/gtest.h>
TEST(Eulf, Placeholder) { EXPECT_EQ(tb::run("eulf", {}).status, 1); }
