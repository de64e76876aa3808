// Hostile command lines: odd names and keys, missing and extra arguments.
// Each gets the documented message and status, and never a crash.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "dnc/encoder.h"
#include "e2e/run.h"
#include "support/test_data.h"
#include "text/bounded_string.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;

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
    return runIn(encrypter, args);
  }
  RunResult decrypt(const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return runIn(decrypter, args, options);
  }
  RunResult runIn(const std::string& tool, const std::vector<std::string>& args,
                  RunOptions options = {}) {
    return runTool(tool, args, dir.path(), options);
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
  // After no name, an empty one, or one that looks like an option.
  const std::string usage =
      "usage: dnc-encrypt NAME [KEY] (to read standard input or choose the "
      "output, use dnc; see 'dnc --help')\n";
  const std::string longest(BoundedString::maxLength, 'n');
  const std::string component(300, 'c');
  writeFile(dir / "file", "not a folder\n");
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{},
       banner("", ".dnc") + "Can't Open \n",
       "dnc-encrypt: error: : No such file or directory\n" + usage},
      {{""},
       banner("", ".dnc") + "Can't Open \n",
       "dnc-encrypt: error: : No such file or directory\n" + usage},
      {{"-"},
       banner("-", "-.dnc") + "Can't Open -\n",
       "dnc-encrypt: error: -: No such file or directory\n" + usage},
      {{"--", "7"},
       banner("--", "--.dnc") + "Can't Open --\n",
       "dnc-encrypt: error: --: No such file or directory\n" + usage},
      {{component},
       banner(component, component + ".dnc") + "Can't Open " + component + "\n",
       "dnc-encrypt: error: " + component + ": File name too long\n"},
      {{"file/"},
       banner("file/", "file/.dnc") + "Can't Open file/\n",
       "dnc-encrypt: error: file/: Not a directory\n"},
      {{"."},
       banner(".", "..dnc"),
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

// Names of every odd form, as INPUT and as -o FILE: an error naming the
// file, status 1, and no file created or changed.
TEST_F(HostileArgs, DecrypterNamesBadFilesInItsErrors) {
  const std::string cipher = encoded("text\n", 1);
  writeFile(dir / "in.dnc", cipher);
  writeFile(dir / "exists.txt", "older\n");
  const std::string huge(70'000, 'n');
  const std::string component(300, 'c');
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{huge}, huge + ": File name too long"},
      {{component}, component + ": File name too long"},
      {{"line\nbreak.dnc"}, "line\\nbreak.dnc: No such file or directory"},
      {{"x\x1b]0;title\a.dnc"},
       "x\\e]0;title\\a.dnc: No such file or directory"},
      {{"\xff\xfe.dnc"}, "\xff\xfe.dnc: No such file or directory"},
      {{"--", "-k"}, "-k: No such file or directory"},
      {{"--", "--"}, "--: No such file or directory"},
      {{""}, ": No such file or directory"},
      {{"in.dnc/"}, "in.dnc/: Not a directory"},
      {{"."}, ".: Is a directory"},
      {{"-o", huge, "in.dnc"}, huge + ": File name too long"},
      {{"-o", "absent/out.txt", "in.dnc"},
       "absent/out.txt: No such file or directory"},
      {{"-o", "exists.txt", "in.dnc"},
       "exists.txt: exists; give -f to "
       "replace it"},
      {{"-f", "-o", "in.dnc", "in.dnc"},
       "in.dnc: is the input file itself; it is left as it is"},
      {{"-f", "-o", ".", "in.dnc"}, ".: Is a directory"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0].substr(0, 40);
    const RunResult r = decrypt(c.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "dnc-decrypt: error: " + c.err + "\n") << what;
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"exists.txt", "in.dnc"}))
        << what;
    EXPECT_EQ(readFile(dir / "in.dnc"), cipher);
    EXPECT_EQ(readFile(dir / "exists.txt"), "older\n");
  }
}

// -k takes what dnc -k takes: an odd key that dnc refuses, dnc-decrypt
// refuses in the same words; one that dnc takes decrypts the files that dnc
// and dnc-encrypt wrote with the same KEY.
TEST_F(HostileArgs, DecrypterTakesOddKeysAsDncDoes) {
  const std::string keys[] = {"",
                              " ",
                              "0x",
                              "-0",
                              "0x-1",
                              "-1",
                              "08",
                              "0777777777777",
                              "017777777777",
                              "020000000000",
                              "2147483648",
                              "0xffffffff",
                              "-2147483649",
                              "1e3",
                              "\xff",
                              "+-5",
                              "\t\n 42",
                              std::string(70'000, '9')};
  const std::string text = "keyed text\n";
  writeFile(dir / "in.txt", text);
  for (const std::string& key : keys) {
    const std::string what = key.substr(0, 40);
    const RunResult byDnc = runIn(DNC_FILTER_PATH, {"-k", key, "in.txt"});
    writeFile(dir / "in.dnc", encoded(text, strtolKey(key)));
    const RunResult r = decrypt({"-k", key, "in.dnc"});
    if (byDnc.status == 2) {
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.out, "") << what;
      ASSERT_TRUE(byDnc.err.starts_with("dnc: ")) << what;
      std::string err = "dnc-decrypt: " + byDnc.err.substr(5);
      err.replace(err.find("'dnc --help'"), 12, "'dnc-decrypt --help'");
      EXPECT_EQ(r.err, err) << what;
      continue;
    }
    ASSERT_EQ(byDnc.status, 0) << what << byDnc.err;
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.out, text) << what;
    writeFile(dir / "in.dnc", byDnc.out);
    const RunResult mine = decrypt({"-k", key, "in.dnc"});
    EXPECT_EQ(mine.status, 0) << what << mine.err;
    EXPECT_EQ(mine.out, text) << what;
    EXPECT_EQ(mine.err, "") << what;
  }
}

// Standard output that cannot be written is a failure, whatever was to be
// printed.
TEST_F(HostileArgs, DecrypterReportsAFullStandardOutput) {
  writeFile(dir / "in.dnc", encoded("text\n", 1));
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        {"--version"},
        {"in.dnc"},
        {"-o", "-", "in.dnc"}}) {
    const RunResult r = decrypt(args, full);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("dnc-decrypt: error: "), std::string::npos)
        << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos)
        << args[0] << ": " << r.err;
  }
}

// A descriptor 0, 1 or 2 that the tool is started without takes no file's
// place: messages do not go into the output, output does not go into the
// input, and a mode that needs the closed one fails with the reason.
TEST_F(HostileArgs, ClosedStandardDescriptorsAreNotTakenByFiles) {
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the tool runs under DNC_TEST_WRAPPER, which needs the "
                    "descriptors that this test closes";
  }
  const std::string text(100, 't');
  const std::string cipher = encoded(text, 5);
  // A token of the second line in upper case: salvage fills it and says so.
  const size_t line2 = cipher.find('\n') + 1;
  std::string bad = cipher;
  for (size_t i = line2; bad[i] != ' '; ++i) {
    bad[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(bad[i])));
  }
  ASSERT_NE(bad, cipher);
  writeFile(dir / "s.dnc", cipher);
  writeFile(dir / "bad.dnc", bad);
  writeFile(dir / "in.txt", text);
  const std::string filter = DNC_FILTER_PATH;
  const auto runWith = [&](const std::vector<std::string>& argv,
                           const std::string& redirect) {
    RunOptions options;
    options.cwd = dir.path();
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" " + redirect};
    return run(argv, options);
  };
  const std::vector<std::string> salvage = {filter, "-d", "--salvage", "-o",
                                            "out", "-"};
  const RunResult reference = runWith(salvage, "< bad.dnc");
  ASSERT_EQ(reference.status, 1);
  ASSERT_NE(reference.err, "");
  const std::string salvaged = readFile(dir / "out");
  ASSERT_EQ(::unlink((dir / "out").c_str()), 0);

  const RunResult quiet = runWith(salvage, "< bad.dnc 2>&-");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(readFile(dir / "out"), salvaged) << "messages in the output";
  ASSERT_EQ(::unlink((dir / "out").c_str()), 0);

  const struct {
    std::vector<std::string> argv;
    std::string redirect, err;
  } cases[] = {
      {{filter, "-d", "s.dnc"},
       ">&-",
       "dnc: error: standard output: Bad file descriptor\n"},
      {{decrypter, "s.dnc"},
       ">&-",
       "dnc-decrypt: error: standard output: Bad file descriptor\n"},
      {{filter, "-k", "5", "in.txt"},
       ">&-",
       "dnc: error: standard output: Bad file descriptor\n"},
      {{filter, "-k", "5", "-o", "out.dnc"},
       "<&-",
       "dnc: error: standard input: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.argv[1] + " ... " + c.redirect;
    const RunResult r = runWith(c.argv, c.redirect);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"bad.dnc", "in.txt", "s.dnc"}))
        << what;
    EXPECT_EQ(readFile(dir / "s.dnc"), cipher) << what;
    EXPECT_EQ(readFile(dir / "in.txt"), text) << what;
  }
}

}  // namespace
}  // namespace dnc::test
