#include "tool/key_syntax.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dnc/key.h"

namespace dnc {
namespace {

TEST(ReadKey, SaysWhatWasOddAboutTheText) {
  const struct {
    const char* text;
    uint32_t key;
    bool hasDigits;
    size_t end;
    bool clamped;
    std::optional<uint32_t> unsignedBits;
  } cases[] = {
      {"6172", 6172, true, 4, false, {}},
      {"mykey", 0, false, 0, false, {}},
      {"", 0, false, 0, false, {}},
      {"-", 0, false, 0, false, {}},
      {"12abc", 12, true, 2, false, {}},
      {" 7", 7, true, 2, false, {}},
      {"0x", 0, true, 1, false, {}},  // the 0, then an 'x' after it
      {"0xffffffff", 0x7FFFFFFFu, true, 10, true, 0xFFFFFFFFu},
      {"0xdeadbeef", 0x7FFFFFFFu, true, 10, true, 0xDEADBEEFu},
      {"2147483648", 0x7FFFFFFFu, true, 10, true, 0x80000000u},
      {"4294967296", 0x7FFFFFFFu, true, 10, true, {}},
      {"99999999999999999999", 0x7FFFFFFFu, true, 20, true, {}},
      {"-2147483649", 0x80000000u, true, 11, true, {}},
      {"-2147483648", 0x80000000u, true, 11, false, {}},
      {"2147483647", 0x7FFFFFFFu, true, 10, false, {}},
  };
  for (const auto& c : cases) {
    const KeyReading r = readKey(c.text);
    EXPECT_EQ(r.key, c.key) << c.text;
    EXPECT_EQ(r.key, parseKey(c.text)) << c.text;
    EXPECT_EQ(r.hasDigits, c.hasDigits) << c.text;
    EXPECT_EQ(r.end, c.end) << c.text;
    EXPECT_EQ(r.clamped, c.clamped) << c.text;
    EXPECT_EQ(r.unsignedBits, c.unsignedBits) << c.text;
  }
}

TEST(ParseStrictKey, TakesOnlyAWholeNumberInThe32BitRange) {
  const struct {
    const char* text;
    std::optional<uint32_t> key;
    std::string why;
  } cases[] = {
      {"6172", 6172u, ""},
      {"0x1f", 31u, ""},
      {"0X1F", 31u, ""},
      {"017", 15u, ""},
      {"0", 0u, ""},
      {"+5", 5u, ""},
      {"-1", 0xFFFFFFFFu, ""},
      {"-2147483648", 0x80000000u, ""},
      {"-0x80000000", 0x80000000u, ""},
      {"4294967295", 0xFFFFFFFFu, ""},
      {"0xffffffff", 0xFFFFFFFFu, ""},
      {"0xdeadbeef", 0xDEADBEEFu, ""},
      {"", std::nullopt, "an empty key"},
      {"mykey", std::nullopt, "'mykey' is not a number"},
      {"-", std::nullopt, "'-' is not a number"},
      {" 7", std::nullopt, "' 7' is not a number"},
      {"7 ", std::nullopt, "'7 ' has characters after its number"},
      {"12abc", std::nullopt, "'12abc' has characters after its number"},
      {"08", std::nullopt,
       "'08' has a leading 0, which means octal, and octal has no digit 8"},
      {"-0129", std::nullopt,
       "'-0129' has a leading 0, which means octal, and octal has no digit 9"},
      {"0x8", 8u, ""},
      {"98", 98u, ""},
      {"0x", std::nullopt, "'0x' has characters after its number"},
      {"0x1g", std::nullopt, "'0x1g' has characters after its number"},
      {"4294967296", std::nullopt,
       "'4294967296' is outside -2147483648 to 4294967295"},
      {"-2147483649", std::nullopt,
       "'-2147483649' is outside -2147483648 to 4294967295"},
      {"0x100000000", std::nullopt,
       "'0x100000000' is outside -2147483648 to 4294967295"},
      {"99999999999999999999999", std::nullopt,
       "'99999999999999999999999' is outside -2147483648 to 4294967295"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(parseStrictKey(c.text, &why), c.key) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(SignedKeyText, WritesTheTopBitAsASign) {
  EXPECT_EQ(signedKeyText(5), "5");
  EXPECT_EQ(signedKeyText(0x7FFFFFFFu), "2147483647");
  EXPECT_EQ(signedKeyText(0xFFFFFFFFu), "-1");
  EXPECT_EQ(signedKeyText(0xDEADBEEFu), "-559038737");
  for (uint32_t key : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(parseKey(signedKeyText(key).c_str()), key);
  }
}

}  // namespace
}  // namespace dnc
