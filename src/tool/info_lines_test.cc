#include "tool/info_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

std::vector<std::string> describe(const std::string& cipher,
                                  DecodeOptions options = {}) {
  TextSource in(cipher, 7);
  CipherInfo info;
  EXPECT_TRUE(describeCipher(in, options, &info).ok());
  return infoLines(info);
}

TEST(CipherInfo, DescribesEachKindOfFile) {
  const std::string vectors = DNC_TESTDATA_DIR "/vectors/";
  const std::string letter = test::testDataFile(vectors + "letter.dnc");
  std::string damaged = test::encoded("ab\n", 6172);
  damaged[7] = 'A';
  const struct {
    std::string label, cipher;
    std::vector<std::string> lines;
  } cases[] = {
      {"two lines",
       test::encoded(std::string(40, 't') + "\n", 6172),
       {"marker: this tool's, \"dnc-format1\"", "key: 6172 (0x181c)",
        "line ends: LF", "tokens: 19",
        "text length: 41 to 43 bytes (it ends in spaces that may be padding; "
        "decrypting writes 41 without --keep-padding)",
        "well-formed: yes"}},
      {"one line, all key bits",
       test::encoded("hello\n", 0xFFFFFFFFu),
       {"marker: this tool's, \"dnc-format1\"", "key: 4294967295 (0xffffffff)",
        "line ends: none", "tokens: 7",
        "text length: 6 to 7 bytes (it ends in spaces that may be padding; "
        "decrypting writes 6 without --keep-padding)",
        "well-formed: yes"}},
      {"CR LF",
       test::withCrLf(test::encoded(std::string(40, 'c'), 5)),
       {"marker: this tool's, \"dnc-format1\"", "key: 5 (0x5)",
        "line ends: CR LF", "tokens: 18", "text length: 40 bytes",
        "well-formed: yes"}},
      {"ends in spaces",
       test::encoded("ab  ", 6172),
       {"marker: this tool's, \"dnc-format1\"", "key: 6172 (0x181c)",
        "line ends: none", "tokens: 6",
        "text length: 2 to 4 bytes (it ends in spaces that may be padding; "
        "decrypting writes 2 without --keep-padding)",
        "well-formed: yes"}},
      {"empty",
       test::encoded("", 6172),
       {"marker: this tool's, \"dnc-format1\"", "key: 6172 (0x181c)",
        "line ends: none", "tokens: 5",
        "text length: 0 to 1 bytes (it ends in spaces that may be padding; "
        "decrypting writes 0 without --keep-padding)",
        "well-formed: yes"}},
      {"another encoder's marker",
       test::testDataFile(vectors + "other-small-key.dnc"),
       {"marker: another encoder's, \"ciphertext:\"", "key: 6172 (0x181c)",
        "line ends: LF", "tokens: 10", "text length: 16 bytes",
        "well-formed: yes"}},
      {"a fault",
       damaged,
       {"marker: unknown", "key: unknown", "line ends: unknown", "tokens: 1",
        "text length: unknown", "well-formed: no",
        "fault: line 1, column 8 (token 2): upper-case hex digit 'A': the "
        "file's hex digits were upper-cased, and the format's are lowercase"}},
      {"a fault at the end, without a line end",
       test::encoded("ab", 6172) + "1",
       {"marker: this tool's, \"dnc-format1\"", "key: 6172 (0x181c)",
        "line ends: none", "tokens: 6", "text length: unknown",
        "well-formed: no",
        "fault: line 1, column 45 (token 7): the file ends inside a token (no "
        "space after it)"}},
      {"another encoder's marker, a key above 2^28",
       test::testDataFile(vectors + "other-key-2-28.dnc"),
       {"marker: another encoder's, \"ciphertext:\"",
        "key: 268435456 (0x10000000)", "line ends: none", "tokens: 9",
        "text length: 13 bytes", "well-formed: yes"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.cipher), c.lines) << c.label;
  }
  EXPECT_EQ(describe(letter).size(), 6u);
}

// The tool's hint follows a fault that salvage may recover, and no other.
TEST(CipherInfo, AFaultThatSalvageMayRecoverTakesTheHint) {
  std::string upperCased = test::encoded("ab\n", 6172);
  upperCased[7] = 'A';
  const std::string tail = " (salvage)";
  const struct {
    std::string cipher;
    std::string fault;
  } cases[] = {
      {upperCased,
       "fault: line 1, column 8 (token 2): upper-case hex digit 'A': the "
       "file's hex digits were upper-cased, and the format's are lowercase" +
           tail},
      {test::encoded("ab", 6172) + "x",
       "fault: line 1, column 44 (token 7): expected a token, found 'x'"},
  };
  for (const auto& c : cases) {
    TextSource in(c.cipher, 7);
    CipherInfo info;
    ASSERT_TRUE(describeCipher(in, {}, &info).ok());
    EXPECT_EQ(infoLines(info, tail).back(), c.fault);
  }
}

TEST(CipherInfo, UsesTheGivenKey) {
  const std::string cipher = test::encoded("keyed\n", 1234);
  DecodeOptions options;
  options.key = 1234;
  EXPECT_EQ(describe(cipher, options)[1], "key: 1234 (0x4d2)");
}

// A given key that is not the file's is the fault; the key and marker
// shown are the file's own, where they can be found.
TEST(CipherInfo, AWrongKeyShowsTheFilesKey) {
  std::string other =
      test::testDataFile(DNC_TESTDATA_DIR "/vectors/other-small-key.dnc");
  const size_t digit = other.find(' ') + 1;  // of the first marker token
  other[digit] = other[digit] == '1' ? '2' : '1';
  const struct {
    std::string label, cipher;
    std::vector<std::string> lines;
  } cases[] = {
      {"this tool's marker",
       test::encoded("keyed\n", 1234),
       {"marker: this tool's, \"dnc-format1\"", "key: 1234 (0x4d2)",
        "line ends: unknown", "tokens: 5", "text length: unknown",
        "well-formed: no",
        "fault: line 1, column 1 (token 1): the key does not match the "
        "file's key token; the file's key is 1234"}},
      {"a marker that no key decodes",
       other,
       {"marker: unknown", "key: unknown", "line ends: unknown", "tokens: 5",
        "text length: unknown", "well-formed: no",
        "fault: line 1, column 1 (token 1): the key does not match the "
        "file's key token"}},
  };
  DecodeOptions options;
  options.key = 1235;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.cipher, options), c.lines) << c.label;
  }
}

}  // namespace
}  // namespace dnc
