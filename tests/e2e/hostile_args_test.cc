// Hostile command lines: odd names and keys, missing and extra arguments.
// Each gets the documented message and status, and never a crash.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "dnc/encoder.h"
#include "e2e/run.h"
#include "text/bounded_string.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;

std::string encoded(const std::string& text, uint32_t key) {
  std::string out;
  EXPECT_TRUE(encode(text, key, &out).ok());
  return out;
}

std::string banner(const std::string& input, const std::string& output) {
  return "Encrypting " + input + "\nOutput is " + output + "\n";
}

// The key as the C library reads it: strtol base 0, clamped to 32 bits.
uint32_t strtolKey(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 0);
  const long clamped = value > INT32_MAX   ? INT32_MAX
                       : value < INT32_MIN ? INT32_MIN
                                           : value;
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

class HostileArgs : public ::testing::Test {
 protected:
  RunResult encrypt(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {encrypter};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir.path();
    return run(argv, options);
  }
  TempDir dir;
};

// Names that are only odd bytes: the encrypter has no options, so "-" and
// "--" are file names too.
TEST_F(HostileArgs, OddNamesAreFileNames) {
  const std::string text = "odd name\n";
  const struct {
    std::string input, output;
  } cases[] = {
      {"-", "-.dnc"},
      {"--", "--.dnc"},
      {"-h", "-h.dnc"},
      {"--help", "--help.dnc"},
      {"line\nbreak.txt", "line\nbreak.dnc"},
      {"\xff\xfe\x80.txt", "\xff\xfe\x80.dnc"},
      {" lead and trail ", " lead and trail .dnc"},
      {"tab\tname", "tab\tname.dnc"},
      {"%s%n%x", "%s%n%x.dnc"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.input, text);
    const RunResult r = encrypt({c.input, "5"});
    EXPECT_EQ(r.status, 0) << c.input << r.err;
    EXPECT_EQ(r.out, banner(c.input, c.output));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / c.output), encoded(text, 5)) << c.input;
    EXPECT_EQ(readFile(dir / c.input), text);
  }
}

TEST_F(HostileArgs, BadNamesFailWithTheirReason) {
  const std::string longest(BoundedString::maxLength, 'n');
  const std::string component(300, 'c');
  writeFile(dir / "file", "not a folder\n");
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{},
       banner("", ".dnc") + "Can't Open \n",
       "dnc-encrypt: error: : No such file or directory\n"},
      {{""},
       banner("", ".dnc") + "Can't Open \n",
       "dnc-encrypt: error: : No such file or directory\n"},
      {{"-"},
       banner("-", "-.dnc") + "Can't Open -\n",
       "dnc-encrypt: error: -: No such file or directory\n"},
      {{"--", "7"},
       banner("--", "--.dnc") + "Can't Open --\n",
       "dnc-encrypt: error: --: No such file or directory\n"},
      {{component},
       banner(component, component + ".dnc") + "Can't Open " + component + "\n",
       "dnc-encrypt: error: " + component + ": File name too long\n"},
      {{"file/"},
       banner("file/", "file/.dnc") + "Can't Open file/\n",
       "dnc-encrypt: error: file/: Not a directory\n"},
      {{"."},
       banner(".", ".dnc"),
       "dnc-encrypt: error: reading .: Is a directory\n"},
      {{std::string(70'000, 'n')},
       "",
       "dnc-encrypt: error: input name too long (the most is 65527 bytes)\n"},
      {{longest},
       banner(longest, "").substr(0, 11 + longest.size() + 1),
       "dnc-encrypt: error: output name too long (the most is 65527 "
       "bytes)\n"},
  };
  for (const auto& c : cases) {
    const std::string what =
        c.args.empty() ? "(no arguments)" : c.args[0].substr(0, 40);
    const RunResult r = encrypt(c.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"file"}) << what;
  }
}

// Keys of every odd form read as strtol reads them, clamped to 32 bits;
// arguments after the key are ignored.
TEST_F(HostileArgs, OddKeysReadAsStrtolDoes) {
  const std::string keys[] = {
      "",
      " ",
      "-",
      "+",
      "0x",
      "0X",
      "0x-1",
      "-0x80000000",
      "-0",
      "+0x7fffffff",
      "\t\n\v\f\r 12",
      "12 ",
      "0b101",
      "1e3",
      "08",
      "0777777777777",
      "-2147483648",
      "-2147483649",
      "2147483647",
      "2147483648",
      "99999999999999999999999999",
      "-99999999999999999999999999",
      "0xffffffffffffffffffff",
      "\xef\xbc\x91",
      "\xff",
      "--5",
      "+-5",
      "0x1g",
      "00000000000000000000000000000000001",
      std::string(70'000, '9'),
  };
  const std::string text = "keyed\n";
  writeFile(dir / "in.txt", text);
  for (const std::string& key : keys) {
    const RunResult r = encrypt({"in.txt", key, "extra", "--", "-k"});
    EXPECT_EQ(r.status, 0) << key.substr(0, 40) << r.err;
    EXPECT_EQ(r.out, banner("in.txt", "in.dnc"));
    EXPECT_EQ(readFile(dir / "in.dnc"), encoded(text, strtolKey(key)))
        << key.substr(0, 40);
  }
}

}  // namespace
}  // namespace dnc::test
