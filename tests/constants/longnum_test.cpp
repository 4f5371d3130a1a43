#include "constants/longnum.h"
#include <gtest/gtest.h>
TEST(Longnum, Builds) { EXPECT_EQ(mulversion, 1); }
