#include "text/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

#include "tool/output_name.h"

namespace dnc {
namespace {

TEST(BoundedString, FreshStringIsEmptyWithAnEightByteBuffer) {
  BoundedString s(0, 0);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.limit(), 7u);
  EXPECT_STREQ(s.chars(), "");
  EXPECT_FALSE(s.failed());
}

TEST(BoundedString, GrowsInMultiplesOfEight) {
  struct Case {
    const char* text;
    size_t limit;  // after assign() on a fresh string
  };
  const Case cases[] = {
      {"", 7},
      {"abcdef", 7},
      {"abcdefg", 7},
      {"abcdefgh", 15},
      {"0123456789abcdef", 23},
  };
  for (const Case& c : cases) {
    BoundedString s(0, 0);
    s.assign(c.text);
    EXPECT_STREQ(s.chars(), c.text);
    EXPECT_EQ(s.length(), std::string(c.text).size());
    EXPECT_EQ(s.limit(), c.limit) << c.text;
  }
  BoundedString appended(0, 0);
  appended.append("0123456789");  // n = 10 >= 7: (10 + 9) & ~7 = 16 bytes
  EXPECT_EQ(appended.limit(), 15u);
  appended.append("abcde");  // 15 >= 15: reserve(15, 16) gives 24 bytes
  EXPECT_EQ(appended.limit(), 23u);
  EXPECT_STREQ(appended.chars(), "0123456789abcde");
}

TEST(BoundedString, AssignNullLeavesAFreshStringEmpty) {
  BoundedString s(0, 0);
  s.assign(nullptr);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_STREQ(s.chars(), "");
}

TEST(BoundedString, SpanAndSlice) {
  BoundedString source(0, 0);
  source.assign("report.final.txt");
  struct Case {
    size_t start;
    const char* delimiters;
    const char* expected;
  };
  const Case cases[] = {
      {1, ".", "report"}, {8, ".", "final"}, {1, "/", "report.final.txt"},
      {14, ".", "txt"},   {17, ".", ""},     {99, ".", ""},
      {1, "r", ""},
  };
  for (const Case& c : cases) {
    BoundedString out(0, 0);
    EXPECT_EQ(out.assignSpan(source, c.start, c.delimiters),
              std::string(c.expected).size());
    EXPECT_STREQ(out.chars(), c.expected) << c.start << c.delimiters;
  }
  BoundedString empty(0, 0), out(0, 0);
  EXPECT_EQ(out.assignSpan(empty, 1, "."), 0u);
  EXPECT_STREQ(out.chars(), "");

  out.assignSlice(source, 14, 100);  // more than remains
  EXPECT_STREQ(out.chars(), "txt");
  out.assignSlice(source, 1, 3);
  EXPECT_STREQ(out.chars(), "rep");
  out.assignSlice(source, 17, 3);
  EXPECT_STREQ(out.chars(), "");
}

TEST(BoundedString, OutputNameFromInputName) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {{"report.final.txt", "report.dnc"},
               {"README", "README.dnc"},
               {"./notes.txt", "./notes.dnc"},
               {"archive.dnc", "archive.dnc"},
               {"", ".dnc"}};
  for (const auto& c : cases) {
    BoundedString input(0, 0), output(0, 0);
    input.assign(c.input);
    EXPECT_TRUE(outputNameFor(input, &output)) << c.input;
    EXPECT_STREQ(output.chars(), c.output);
  }
}

TEST(BoundedString, ReleaseTwiceFreesOnce) {
  BoundedString s(0, 0);
  s.assign("something longer than eight");
  s.release();
  EXPECT_EQ(s.limit(), 0u);
  EXPECT_STREQ(s.chars(), "");
  s.release();
  s.append("again");  // a released string grows from nothing
  EXPECT_STREQ(s.chars(), "again");
}

TEST(BoundedString, RequestsBeyondTheFieldsFailWithoutWriting) {
  const std::string longest(BoundedString::maxLength, 'a');
  BoundedString s(0, 0);
  s.assign(longest.c_str());
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(s.length(), BoundedString::maxLength);
  EXPECT_EQ(s.limit(), BoundedString::maxLength);

  s.append("b");  // one more than the fields can describe
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.length(), BoundedString::maxLength);
  EXPECT_EQ(std::string(s.chars()), longest);

  BoundedString t(0, 0);
  t.assign("keep");
  const std::string tooLong(70000, 'x');
  t.assign(tooLong.c_str());
  EXPECT_TRUE(t.failed());
  EXPECT_STREQ(t.chars(), "keep");

  BoundedString appended(0, 0);
  const std::string half(BoundedString::maxLength - 1, 'c');
  appended.append(half.c_str());  // needs room for one more: exactly fits
  EXPECT_FALSE(appended.failed());
  appended.append("d");  // n + 1 hint passes the limit
  EXPECT_TRUE(appended.failed());

  BoundedString constructed(70000, 0);
  EXPECT_TRUE(constructed.failed());
  EXPECT_EQ(constructed.length(), 0u);
}

}  // namespace
}  // namespace dnc
