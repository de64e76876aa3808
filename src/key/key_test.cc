#include "dnc/key.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dnc {
namespace {

struct KeyCase {
  const char* text;
  uint32_t key;
};

TEST(ParseKey, FollowsStrtolBaseZeroClampedTo32Bits) {
  const KeyCase cases[] = {
      {"6172", 6172},
      {"0x1f", 31},
      {"0X1F", 31},
      {"017", 15},
      {"09", 0},  // octal stops at 9
      {"0", 0},
      {"-1", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"-2147483649", 0x80000000u},  // below the range: the smallest value
      {"-99999999999999999999", 0x80000000u},
      {"2147483647", 0x7FFFFFFFu},
      {"2147483648", 0x7FFFFFFFu},  // above the range: the largest value
      {"4294967295", 0x7FFFFFFFu},
      {"0xFFFFFFFF", 0x7FFFFFFFu},
      {"99999999999999999999999", 0x7FFFFFFFu},
      {"  \t\n42", 42},
      {"+42", 42},
      {"-0x10", 0xFFFFFFF0u},
      {"12abc", 12},
      {"0x", 0},  // "0" then an 'x' that starts no hex digits
      {"0xg", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-1", 0},
      {" - 1", 0},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(parseKey(c.text), c.key) << '"' << c.text << '"';
  }
  EXPECT_EQ(parseKey(nullptr), 0u);
}

TEST(ParseKey, AgreesWithStrtolOnItsOwnRange) {
  const char* texts[] = {"123",     "-123", "0x7fffffff", "-0x80000000", "0777",
                         "  0x10z", "1e5",  "0b11",       "\v12"};
  for (const char* text : texts) {
    long value = std::strtol(text, nullptr, 0);
    value = std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, value));
    EXPECT_EQ(parseKey(text),
              static_cast<uint32_t>(static_cast<int32_t>(value)))
        << text;
  }
}

}  // namespace
}  // namespace dnc
