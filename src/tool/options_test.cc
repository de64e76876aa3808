#include "tool/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dnc {
namespace {

// -k is where dnc and dnc-decrypt read a job option differently: strictly,
// or as dnc-encrypt reads its KEY, clamped, with the note for a key that
// then does not match.
TEST(ReadJobOption, ReadsTheKeyInEachToolsSyntax) {
  const struct {
    const char* text;
    KeySyntax syntax;
    std::optional<uint32_t> key;
    std::string error, note;
  } cases[] = {
      {"0xffffffff", KeySyntax::strict, 0xFFFFFFFFu, "", ""},
      {"0xffffffff", KeySyntax::encryptKey, 0x7FFFFFFFu, "",
       "-k 0xffffffff reads as 2147483647; the key with those bits is "
       "written -1"},
      {"12x", KeySyntax::strict, std::nullopt,
       "option -k/--key: '12x' has characters after its number", ""},
      {"12x", KeySyntax::encryptKey, 12u, "", ""},
      {"-1", KeySyntax::strict, 0xFFFFFFFFu, "", ""},
      {"-1", KeySyntax::encryptKey, 0xFFFFFFFFu, "", ""},
  };
  for (const auto& c : cases) {
    JobOptions options;
    EXPECT_EQ(readJobOption('k', c.text, c.syntax, &options), c.error)
        << c.text;
    EXPECT_EQ(options.decode.key, c.key) << c.text;
    EXPECT_EQ(options.clampedKeyNote, c.note) << c.text;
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
      ASSERT_EQ(readJobOption('o', c.output, KeySyntax::strict, &options), "");
    }
    if (c.fill != nullptr) {
      ASSERT_EQ(readJobOption(optFill, c.fill, KeySyntax::strict, &options),
                "");
    }
    if (c.salvage) {
      ASSERT_EQ(readJobOption(optSalvage, nullptr, KeySyntax::strict, &options),
                "");
    }
    EXPECT_EQ(jobOptionsError(options), c.error)
        << (c.output ? c.output : "(no -o)") << " "
        << (c.fill ? c.fill : "(no --fill)");
  }
  JobOptions options;
  EXPECT_EQ(readJobOption(optFill, "zz", KeySyntax::strict, &options),
            "option --fill needs one byte, not 'zz'");
}

}  // namespace
}  // namespace dnc
