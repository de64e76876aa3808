// End-to-end tests of what the tools say on standard error besides their
// errors: warnings about keys, extra arguments, replaced files and trailing
// spaces, the usage line, and names with control bytes. Standard output
// keeps its lines exactly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;

std::string banner(const std::string& input, const std::string& output) {
  return "Encrypting " + input + "\nOutput is " + output + "\n";
}

class Messages : public ::testing::Test {
 protected:
  RunResult runTool(const std::string& tool,
                    const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return test::runTool(tool, args, dir.path(), options);
  }
  TempDir dir;
};

TEST_F(Messages, EncryptWarnsAboutKeysAndArgumentsThatReadOddly) {
  const std::string w = "dnc-encrypt: warning: ";
  const struct {
    std::vector<std::string> args;
    uint32_t key;
    std::string err;
  } cases[] = {
      {{"in.txt", "6172"}, 6172, ""},
      {{"in.txt", "-1"}, 0xFFFFFFFFu, ""},
      {{"in.txt", "0x1f"}, 31, ""},
      {{"in.txt", "mykey"},
       0,
       w + "KEY 'mykey' has no digits; the key used is 0\n"},
      {{"in.txt", ""}, 0, w + "KEY '' has no digits; the key used is 0\n"},
      {{"in.txt", "12abc"},
       12,
       w + "KEY '12abc' has characters after its number, which are "
           "ignored; the key used is 12\n"},
      {{"in.txt", "0xffffffff"},
       0x7FFFFFFFu,
       w + "KEY 0xffffffff reads as 2147483647; the key with those bits is "
           "written -1\n"},
      {{"in.txt", "0xdeadbeef"},
       0x7FFFFFFFu,
       w + "KEY 0xdeadbeef reads as 2147483647; the key with those bits is "
           "written -559038737\n"},
      {{"in.txt", "99999999999"},
       0x7FFFFFFFu,
       w + "KEY 99999999999 reads as 2147483647; a key has 32 bits, and one "
           "with its top bit set is written as a negative number\n"},
      {{"in.txt", "-9999999999"},
       0x80000000u,
       w + "KEY -9999999999 reads as -2147483648; a key has 32 bits, and "
           "one with its top bit set is written as a negative number\n"},
      {{"in.txt", "7", "b.txt"},
       7,
       w + "1 argument after KEY ignored ('b.txt'); dnc-encrypt encrypts one "
           "file: run it once for each\n"},
      {{"in.txt", "08"},
       0,
       w + "KEY '08' has characters after its number, which are ignored (a "
           "leading 0 means octal, which has no digit 8); the key used is 0\n"},
      // Names after NAME that are not files (of files, see
      // Encrypt.AKeyThatNamesAFileIsRefused).
      {{"in.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"},
       0,
       w + "KEY 'b.txt' has no digits; the key used is 0\n" + w +
           "4 arguments after KEY ignored ('c.txt' 'd.txt' 'e.txt' ...); "
           "dnc-encrypt encrypts one file: run it once for each\n"},
  };
  writeFile(dir / "in.txt", "text\n");
  for (const auto& c : cases) {
    unlink((dir / "in.dnc").c_str());
    const RunResult r = runTool(encrypter, c.args);
    const std::string what = c.args.size() > 1 ? c.args[1] : "";
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, banner("in.txt", "in.dnc")) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(readFile(dir / "in.dnc"), encoded("text\n", c.key)) << what;
  }
}

// Texts whose names share the part before the first dot share an output.
TEST_F(Messages, EncryptSaysWhenItReplacesAnOlderOutput) {
  writeFile(dir / "notes.txt", "the notes\n");
  writeFile(dir / "notes.md", "# the notes\n");
  RunResult r = runTool(encrypter, {"notes.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = runTool(encrypter, {"notes.md"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner("notes.md", "notes.dnc"));
  EXPECT_EQ(r.err, "dnc-encrypt: replacing the older notes.dnc\n");
  EXPECT_EQ(readFile(dir / "notes.dnc"), encoded("# the notes\n", 6172));
}

// The warning says what decrypting gives back, which depends on the
// padding that the text's length leaves: each case is decrypted to show it.
TEST_F(Messages, EncryptingATextThatEndsInASpaceSaysWhatComesBack) {
  const std::string warning =
      " ends in a space, which the format cannot tell from padding: dnc -d "
      "and dnc-decrypt give it back ";
  const struct {
    std::string text, decrypted, kept, err;  // err: after the warning
  } cases[] = {
      {"line\n", "line\n", "line\n  ", ""},
      {"", "", " ", ""},
      {"ab ", "ab", "ab  ",
       "without its last space, --keep-padding with one space more"},
      {"x  ", "x ", "x   ",
       "without its last space, --keep-padding with one space more"},
      {"trailing ", "trailing", "trailing  ",
       "without its last space, --keep-padding with one space more"},
      {"two  ", "two  ", "two    ",
       "exactly, --keep-padding with two spaces more"},
      {"abc ", "abc", "abc ", "without its last space, --keep-padding exactly"},
      {" ", "", " ", "without its last space, --keep-padding exactly"},
      {"ab  ", "ab", "ab  ",
       "without its last two spaces, --keep-padding exactly"},
      {"a   ", "a ", "a   ",
       "without its last two spaces, --keep-padding exactly"},
      {std::string(2'000'000, 'y') + " ", std::string(2'000'000, 'y'),
       std::string(2'000'000, 'y') + "  ",
       "without its last space, --keep-padding with one space more"},
  };
  for (const auto& c : cases) {
    const std::string what = c.text.substr(0, 10) + "|";
    writeFile(dir / "in.txt", c.text);
    unlink((dir / "in.dnc").c_str());
    RunResult r = runTool(encrypter, {"in.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner("in.txt", "in.dnc"));
    EXPECT_EQ(r.err, c.err.empty() ? ""
                                   : "dnc-encrypt: warning: in.txt" + warning +
                                         c.err + "\n")
        << what;
    RunOptions piped;
    piped.stdinData = c.text;
    r = runTool(filter, {}, piped);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == encoded(c.text, 6172)) << what;
    EXPECT_EQ(r.err, c.err.empty() ? ""
                                   : "dnc: warning: standard input" + warning +
                                         c.err + "\n")
        << what;
    r = runTool(filter, {"-d", "in.dnc"});
    EXPECT_TRUE(r.out == c.decrypted) << what;
    r = runTool(filter, {"-d", "--keep-padding", "in.dnc"});
    EXPECT_TRUE(r.out == c.kept) << what;
  }
}

// Decrypting takes dnc's key syntax in both tools; a KEY from 2^31 up also
// reads as dnc-encrypt clamps it, and the file's key token chooses, with a
// note when the clamped reading matched and, when neither did, one that
// says both were tried.
TEST_F(Messages, DecryptingTakesEitherReadingOfAKeyAndSaysWhichMatched) {
  const std::string text = "keyed\n";
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + "\n";
  }
  const std::string clamped =
      ", read as dnc-encrypt reads KEY (clamped to the signed 32-bit range), "
      "is 2147483647, the file's key\n";
  const std::string mismatch =
      "line 1, column 1 (token 1): the key does not match the file's key "
      "token; the file's key is ";
  const struct {
    uint32_t fileKey;
    std::string key, text;
    int status;
    std::string err;  // after "TOOL: "
  } cases[] = {
      {0x7FFFFFFF, "0xffffffff", text, 0, "-k 0xffffffff" + clamped},
      {0x7FFFFFFF, "0xffffffff", large, 0, "-k 0xffffffff" + clamped},
      {0x7FFFFFFF, "4294967295", text, 0, "-k 4294967295" + clamped},
      {0x7FFFFFFF, "2147483648", text, 0, "-k 2147483648" + clamped},
      {0x7FFFFFFF, "2147483647", text, 0, ""},
      {0xFFFFFFFF, "0xffffffff", text, 0, ""},
      {0xFFFFFFFF, "-1", text, 0, ""},
      {0xDEADBEEF, "0xdeadbeef", text, 0, ""},
      {0x80000000, "-2147483648", text, 0, ""},
      {12, "0xdeadbeef", text, 1,
       "error: f.dnc: " + mismatch +
           "12\nTOOL: -k 0xdeadbeef was tried as 3735928559 and, read as "
           "dnc-encrypt reads KEY (clamped to the signed 32-bit range), as "
           "2147483647\n"},
      {0xDEADBEEF, "12", text, 1, "error: f.dnc: " + mismatch + "3735928559\n"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "f.dnc", encoded(c.text, c.fileKey));
    for (const std::string& tool : {decrypter, filter}) {
      const std::string name = tool == filter ? "dnc" : "dnc-decrypt";
      std::vector<std::string> args = {"-k", c.key, "f.dnc"};
      if (tool == filter) args.insert(args.begin(), "-d");
      const std::string what =
          name + " -k " + c.key + " of " + std::to_string(c.fileKey);
      std::string err = c.err.empty() ? "" : name + ": " + c.err;
      for (size_t at; (at = err.find("TOOL")) != std::string::npos;) {
        err.replace(at, 4, name);
      }
      RunResult r = runTool(tool, args);
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_TRUE(r.out == (c.status == 0 ? c.text : "")) << what;
      EXPECT_EQ(r.err, err) << what;
      // The same for --check and, with dnc, --info, which shows the key.
      args[tool == filter ? 0 : 2] = "--check";
      if (tool != filter) args.push_back("f.dnc");
      r = runTool(tool, args);
      EXPECT_EQ(r.status, c.status) << what << " --check";
      EXPECT_EQ(r.err, err) << what << " --check";
      if (tool != filter) continue;
      args[0] = "--info";
      r = runTool(tool, args);
      EXPECT_EQ(r.status, c.status) << what << " --info";
      const std::string key = std::to_string(c.fileKey);
      EXPECT_NE(r.out.find("\nkey: " + key + " ("), std::string::npos)
          << what << " --info: " << r.out;
      EXPECT_EQ(r.err, c.status == 0 ? err : err.substr(err.find('\n') + 1))
          << what << " --info";
    }
  }
}

// A fault whose cause salvage undoes ends with the command that salvages,
// as the user runs it; other faults, and salvage's own, say none.
TEST_F(Messages, AFaultThatSalvageMayRecoverNamesTheCommand) {
  const std::string cipher = encoded("A text of two lines.\nAnd its end.\n", 6172);
  std::string upper = cipher;
  for (char& c : upper) c = c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c;
  writeFile(dir / "upper.dnc", upper);
  writeFile(dir / "joined.dnc", cipher + cipher);
  const std::string upperFault =
      "upper.dnc: line 1, column 4 (token 1): upper-case hex digit 'C': the "
      "file's hex digits were upper-cased, and the format's are lowercase";
  const std::string joinedFault =
      "joined.dnc: line 2, column 49 (token 17): a second cipher text starts "
      "here: a key token and marker follow the tokens of the first, as when "
      "two files are joined; split the file here and decrypt each part\n";
  const std::string byDecrypt = " (dnc-decrypt --salvage may recover the text)\n";
  const std::string byDnc = " (dnc -d --salvage may recover the text)\n";
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {decrypter, {"upper.dnc"}, "dnc-decrypt: error: " + upperFault + byDecrypt},
      {decrypter, {"--check", "upper.dnc"},
       "dnc-decrypt: error: " + upperFault + byDecrypt},
      {decrypter, {"-o", "out", "upper.dnc"},
       "dnc-decrypt: error: " + upperFault + byDecrypt},
      {filter, {"-d", "upper.dnc"}, "dnc: error: " + upperFault + byDnc},
      {filter, {"--check", "upper.dnc"}, "dnc: error: " + upperFault + byDnc},
      {decrypter, {"joined.dnc"}, "dnc-decrypt: error: " + joinedFault},
      {filter, {"-d", "joined.dnc"}, "dnc: error: " + joinedFault},
  };
  for (const auto& c : cases) {
    const RunResult r = runTool(c.tool, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  RunResult r = runTool(filter, {"--info", "upper.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\nfault: " +
                              upperFault.substr(upperFault.find(' ') + 1) +
                              byDnc))
      << r.out;
  r = runTool(decrypter, {"--salvage", "upper.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("may recover"), std::string::npos) << r.err;
}

// On standard error always, and on standard output when it is a terminal,
// a name's control bytes are shown escaped; standard output into a file or
// pipe keeps the name's bytes.
TEST_F(Messages, ControlBytesInNamesAreShownEscaped) {
  const std::string name = "x\x1b]0;pwned\ay.txt";
  const std::string shown = "x\\e]0;pwned\\ay.txt";
  RunResult r = runTool(encrypter, {name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            banner(name, "x\x1b]0;pwned\ay.dnc") + "Can't Open " + name + "\n");
  EXPECT_EQ(r.err,
            "dnc-encrypt: error: " + shown + ": No such file or directory\n");
  r = runTool(decrypter, {name});
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: " + shown + ": No such file or directory\n");
  r = runTool(filter, {"-d", name});
  EXPECT_EQ(r.err, "dnc: error: " + shown + ": No such file or directory\n");

  if (!exists("/usr/bin/script")) GTEST_SKIP() << "no script(1)";
  // script(1) gives the tool a terminal and copies what it shows.
  RunOptions inDir;
  inDir.cwd = dir.path();
  r = run({"/usr/bin/script", "-qec", "'" + encrypter + "' '" + name + "'",
           "/dev/null"},
          inDir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Encrypting " + shown + "\r\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Can't Open " + shown + "\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// An output name that is there but cannot be a file is named for what it
// is, with -f or without.
TEST_F(Messages, AnOutputThatIsNotAFileIsSaidSo) {
  writeFile(dir / "in.dnc", encoded("text\n", 1));
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {decrypter,
       {"-o", "folder", "in.dnc"},
       "dnc-decrypt: error: folder: Is a directory\n"},
      {decrypter,
       {"-f", "-o", "folder", "in.dnc"},
       "dnc-decrypt: error: folder: Is a directory\n"},
      {decrypter,
       {"-o", "pipe", "in.dnc"},
       "dnc-decrypt: error: pipe: is a named pipe, not a regular file\n"},
      {decrypter,
       {"-f", "-o", "pipe", "in.dnc"},
       "dnc-decrypt: error: pipe: is a named pipe, not a regular file\n"},
      {filter,
       {"-d", "-o", "/dev/null", "in.dnc"},
       "dnc: error: /dev/null: is a character device, not a regular file\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = runTool(c.tool, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"folder", "in.dnc", "pipe"}));
}

}  // namespace
}  // namespace dnc::test
