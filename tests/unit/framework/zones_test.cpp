#include <gtest/gtest.h>

#include "framework/core/zones.h"

TEST(ZoneRows, Placeholder) { EXPECT_EQ(cv::ZoneRows(486, 4, 3).rowCount, 123); }
