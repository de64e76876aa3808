#include "tool/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dnc {
namespace {

// -k takes one number strictly; where dnc-encrypt's clamped reading of the
// same KEY differs (from 2^31 up), that reading is the alternate key.
TEST(ReadJobOption, ReadsTheKeyStrictlyWithTheEncryptersReadingBeside) {
  const struct {
    const char* text;
    std::optional<uint32_t> key, alternate;
    std::string error;
  } cases[] = {
      {"6172", 6172u, std::nullopt, ""},
      {"-1", 0xFFFFFFFFu, std::nullopt, ""},
      {"-2147483648", 0x80000000u, std::nullopt, ""},
      {"2147483647", 0x7FFFFFFFu, std::nullopt, ""},
      {"2147483648", 0x80000000u, 0x7FFFFFFFu, ""},
      {"0xffffffff", 0xFFFFFFFFu, 0x7FFFFFFFu, ""},
      {"12x", std::nullopt, std::nullopt,
       "option -k/--key: '12x' has characters after its number"},
      {"08", std::nullopt, std::nullopt,
       "option -k/--key: '08' has a leading 0, which means octal, and octal "
       "has no digit 8"},
  };
  for (const auto& c : cases) {
    JobOptions options;
    EXPECT_EQ(readJobOption('k', c.text, &options), c.error) << c.text;
    EXPECT_EQ(options.decode.key, c.key) << c.text;
    EXPECT_EQ(options.decode.alternateKey, c.alternate) << c.text;
  }
}

// dnc tells an empty -o FILE as soon as it reads it, by this same message,
// which must come first.
TEST(JobOptionsError, SaysWhatIsWrongWithTheOptionsTogether) {
  const struct {
    const char* output;  // null: no -o
    const char* fill;    // null: no --fill
    bool salvage;
    std::string error;
  } cases[] = {
      {nullptr, nullptr, false, ""},
      {"out", "0", true, ""},
      {"-", nullptr, false, ""},
      {"", nullptr, false, "option -o/--output needs a file name, not ''"},
      {"", "x", false, "option -o/--output needs a file name, not ''"},
      {nullptr, "x", false, "--fill goes with --salvage"},
  };
  for (const auto& c : cases) {
    JobOptions options;
    if (c.output != nullptr) {
      ASSERT_EQ(readJobOption('o', c.output, &options), "");
    }
    if (c.fill != nullptr) {
      ASSERT_EQ(readJobOption(optFill, c.fill, &options), "");
    }
    if (c.salvage) {
      ASSERT_EQ(readJobOption(optSalvage, nullptr, &options), "");
    }
    EXPECT_EQ(jobOptionsError(options), c.error)
        << (c.output ? c.output : "(no -o)") << " "
        << (c.fill ? c.fill : "(no --fill)");
  }
  JobOptions options;
  EXPECT_EQ(readJobOption(optFill, "zz", &options),
            "option --fill needs one byte, not 'zz'");
}

}  // namespace
}  // namespace dnc
