#include "rules/action_exec.h"

#include <gtest/gtest.h>

namespace {

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r";
  return s;
}

TEST(SplitPartsTest, Parts) {
  EXPECT_TRUE(SplitParts(Lines(1, 10), 10, 10).empty());  // short enough already
  const std::vector<std::string> p = SplitParts(Lines(1, 25), 25, 10);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "\x01SPLITTED: By Bravik. Part 1 of 3\r" + Lines(1, 10));
  EXPECT_EQ(p[1], "\x01SPLITTED: By Bravik. Part 2 of 3\r" + Lines(11, 20));
  EXPECT_EQ(p[2], "\x01SPLITTED: By Bravik. Part 3 of 3\r" + Lines(21, 25));
  const std::vector<std::string> q = SplitParts("a\rb\rc", 3, 2);  // the last line has no CR
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], "\x01SPLITTED: By Bravik. Part 1 of 2\ra\rb\r");
  EXPECT_EQ(q[1], "\x01SPLITTED: By Bravik. Part 2 of 2\rc");
}

}  // namespace
