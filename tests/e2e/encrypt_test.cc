// End-to-end tests of dnc-encrypt: status, standard output and error, and
// the files that exist afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dnc/encoder.h"
#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;

std::string banner(const std::string& input, const std::string& output) {
  return "Encrypting " + input + "\nOutput is " + output + "\n";
}

class Encrypt : public ::testing::Test {
 protected:
  RunResult encrypt(const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return runTool(encrypter, args, dir.path(), options);
  }
  TempDir dir;
};

TEST_F(Encrypt, WritesTheCipherTextBesideTheInput) {
  const std::string text = "Dear reader,\nthis is a letter.\n";
  writeFile(dir / "letter.txt", text);
  const RunResult r = encrypt({"letter.txt", "1234"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner("letter.txt", "letter.dnc"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "letter.dnc"), encoded(text, 1234));
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"letter.dnc", "letter.txt"}));
}

// The output is beside the input: the first-dot rule applies to the
// file's own name, whose leading dots belong to it.
TEST_F(Encrypt, NamesTheOutputAfterTheFirstDotOfTheInputsOwnName) {
  const struct {
    std::string input, output;
  } cases[] = {{"report.final.txt", "report.dnc"},
               {"README", "README.dnc"},
               {"./notes.txt", "./notes.dnc"},
               {"./other.txt", "./other.dnc"},
               {"sub.d/notes", "sub.d/notes.dnc"},
               {"v1.2/a.txt", "v1.2/a.dnc"},
               {".profile", ".profile.dnc"},
               {"sub.d/.config.old", "sub.d/.config.dnc"}};
  ASSERT_EQ(mkdir((dir / "sub.d").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "v1.2").c_str(), 0777), 0);
  for (const auto& c : cases) {
    writeFile(dir / c.input, "text of " + c.input + "\n");
    const RunResult r = encrypt({c.input});
    EXPECT_EQ(r.status, 0) << c.input << r.err;
    EXPECT_EQ(r.out, banner(c.input, c.output));
    EXPECT_EQ(r.err, "") << c.input;
    EXPECT_EQ(readFile(dir / c.output),
              encoded("text of " + c.input + "\n", DNC_DEFAULT_KEY));
  }
  // Nothing outside the inputs' folders, and one output for each input.
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{".profile", ".profile.dnc", "README",
                                      "README.dnc", "notes.dnc", "notes.txt",
                                      "other.dnc", "other.txt", "report.dnc",
                                      "report.final.txt", "sub.d", "v1.2"}));
  EXPECT_EQ(listDir(dir / "v1.2"),
            (std::vector<std::string>{"a.dnc", "a.txt"}));
}

TEST_F(Encrypt, ReadsTheKeyLikeStrtolClampedTo32Bits) {
  const struct {
    std::vector<std::string> args;
    uint32_t key;
  } cases[] = {
      {{"in.txt"}, DNC_DEFAULT_KEY},
      {{"in.txt", "0x10"}, 16},
      {{"in.txt", "010"}, 8},
      {{"in.txt", "-1"}, 0xFFFFFFFFu},
      {{"in.txt", "12abc"}, 12},
      {{"in.txt", "abc"}, 0},
      {{"in.txt", ""}, 0},
      {{"in.txt", "9999999999"}, 0x7FFFFFFFu},
      {{"in.txt", "0xFFFFFFFF"}, 0x7FFFFFFFu},
      {{"in.txt", "-9999999999"}, 0x80000000u},
      {{"in.txt", " 7", "extra", "ignored"}, 7},
  };
  writeFile(dir / "in.txt", "keyed text\n");
  for (const auto& c : cases) {
    const RunResult r = encrypt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "in.dnc"), encoded("keyed text\n", c.key))
        << (c.args.size() > 1 ? c.args[1] : "(no key)");
  }
}

// dnc-encrypt *.txt: a KEY that is not a number alone and names a file is
// a pattern that the shell expanded, refused before anything is written.
// A KEY that is a number is a key, whatever files exist.
TEST_F(Encrypt, AKeyThatNamesAFileIsRefused) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "2.txt", "7"}) {
    writeFile(dir / name, std::string(name) + "\n");
  }
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  const std::string refusal =
      "' is a file, not a key: dnc-encrypt encrypts one file (did a pattern "
      "such as *.txt give it several?); to encrypt several, each into "
      "FILE.dnc beside it, use dnc FILE...\n";
  const struct {
    std::vector<std::string> args;
    std::string refused;  // the KEY refused; empty: encrypted
    uint32_t key;
  } cases[] = {
      {{"a.txt", "b.txt"}, "b.txt", 0},
      {{"a.txt", "b.txt", "c.txt"}, "b.txt", 0},
      {{"a.txt", "2.txt"}, "2.txt", 0},
      {{"a.txt", "folder"}, "folder", 0},
      {{"a.txt", "dangling"}, "dangling", 0},
      {{"a.txt", "7"}, "", 7},
      {{"a.txt", "nofile"}, "", 0},
  };
  for (const auto& c : cases) {
    unlink((dir / "a.dnc").c_str());
    const RunResult r = encrypt(c.args);
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << c.args[1];
      EXPECT_EQ(readFile(dir / "a.dnc"), encoded("a.txt\n", c.key));
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, "dnc-encrypt: error: KEY '" + c.refused + refusal);
    EXPECT_FALSE(exists(dir / "a.dnc")) << c.args[1];
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"2.txt", "7", "a.dnc", "a.txt", "b.txt",
                                      "c.txt", "dangling", "folder"}));
}

TEST_F(Encrypt, EncodesEveryByteOfAnyInput) {
  std::string binary("a\0b\r\n\x1a\x80\xff", 8);
  std::string large;
  for (int i = 0; large.size() < 5'000'000; ++i) {
    large += "line " + std::to_string(i) + std::string(1, char(i)) + "\n";
  }
  const std::string longLine(10'000, 'x');
  for (const std::string& text : {std::string(), binary, longLine, large}) {
    writeFile(dir / "in.txt", text);
    const RunResult r = encrypt({"in.txt", "77"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(readFile(dir / "in.dnc"), encoded(text, 77)) << text.size();
  }
}

TEST_F(Encrypt, MissingInputCreatesNothing) {
  RunResult r = encrypt({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner("", ".dnc") + "Can't Open \n");
  EXPECT_NE(r.err.find("dnc-encrypt: error: "), std::string::npos);

  r = encrypt({"absent.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            banner("absent.txt", "absent.dnc") + "Can't Open absent.txt\n");
  EXPECT_EQ(r.err,
            "dnc-encrypt: error: absent.txt: No such file or directory\n");
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST_F(Encrypt, NeverWritesOverItsInput) {
  writeFile(dir / "archive.dnc", "precious\n");
  writeFile(dir / "hard.txt", "hard\n");
  ASSERT_EQ(link((dir / "hard.txt").c_str(), (dir / "hard.dnc").c_str()), 0);
  writeFile(dir / "soft.txt", "soft\n");
  ASSERT_EQ(symlink("soft.txt", (dir / "soft.dnc").c_str()), 0);
  const struct {
    std::string input, output, content;
  } cases[] = {{"archive.dnc", "archive.dnc", "precious\n"},
               {"hard.txt", "hard.dnc", "hard\n"},
               {"soft.txt", "soft.dnc", "soft\n"}};
  for (const auto& c : cases) {
    const RunResult r = encrypt({c.input});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.out,
              banner(c.input, c.output) + "Can't Open " + c.output + "\n");
    EXPECT_NE(r.err.find("is the input file itself"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(dir / c.input), c.content);
  }
  EXPECT_EQ(listDir(dir.path()).size(), 5u);
}

TEST_F(Encrypt, FailuresLeaveTheOlderOutputAsItWas) {
  writeFile(dir / "big.txt", std::string(100'000, 'z'));
  writeFile(dir / "big.dnc", "older output\n");
  ASSERT_EQ(mkdir((dir / "folder.txt").c_str(), 0777), 0);
  writeFile(dir / "folder.dnc", "older output\n");
  ASSERT_EQ(mkdir((dir / "taken.dnc").c_str(), 0777), 0);
  writeFile(dir / "taken.txt", "text\n");

  RunOptions limited;
  limited.fileSizeLimit = 4096;
  limited.ignoreSigxfsz = true;
  RunResult r = encrypt({"big.txt"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner("big.txt", "big.dnc"));
  EXPECT_EQ(r.err, "dnc-encrypt: error: writing big.dnc: File too large\n");
  EXPECT_EQ(readFile(dir / "big.dnc"), "older output\n");

  limited.ignoreSigxfsz = false;  // the tool itself ignores SIGXFSZ
  r = encrypt({"big.txt"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir / "big.dnc"), "older output\n");

  r = encrypt({"folder.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dnc-encrypt: error: reading folder.txt: Is a directory\n");
  EXPECT_EQ(readFile(dir / "folder.dnc"), "older output\n");

  r = encrypt({"taken.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner("taken.txt", "taken.dnc") + "Can't Open taken.dnc\n");
  EXPECT_EQ(r.err, "dnc-encrypt: error: taken.dnc: Is a directory\n");

  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"big.dnc", "big.txt", "folder.dnc",
                                      "folder.txt", "taken.dnc", "taken.txt"}));
}

TEST_F(Encrypt, NewOutputGetsTheModeOfOpeningWithW) {
  writeFile(dir / "a.txt", "mode\n");
  for (mode_t mask : {022, 077, 0}) {
    unlink((dir / "a.dnc").c_str());
    const mode_t old = umask(mask);
    const RunResult r = encrypt({"a.txt"});
    umask(old);
    ASSERT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "a.dnc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(Encrypt, NameTooLongIsAnErrorNotACorruption) {
  const RunResult r = encrypt({std::string(70'000, 'n')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("dnc-encrypt: error: input name too long"),
            std::string::npos);
}

TEST_F(Encrypt, ATracedProcessWritesNoCipherText) {
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the tool runs under DNC_TEST_WRAPPER, which traces it";
  }
  if (run({"strace", "-o", "/dev/null", "true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  writeFile(dir / "secret.txt", "traced\n");
  RunOptions traced;
  traced.prefix = {"strace", "-f", "-o", "/dev/null"};
  // LeakSanitizer cannot run in a traced process.
  traced.env = {"ASAN_OPTIONS=detect_leaks=0"};
  const RunResult r = encrypt({"secret.txt"}, traced);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner("secret.txt", "secret.dnc"));
  EXPECT_NE(r.err.find("traced"), std::string::npos) << r.err;
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace dnc::test
