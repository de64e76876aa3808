// End-to-end tests of dnc-decrypt: status, standard output and error, and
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
const std::string decrypter = DNC_DECRYPT_PATH;
const std::string vectors = DNC_TESTDATA_DIR "/vectors/";

RunOptions withStdin(const std::string& data) {
  RunOptions options;
  options.stdinData = data;
  return options;
}

// Runs dnc-encrypt in folder.
int encrypt(const std::string& folder, const std::vector<std::string>& args) {
  return runTool(encrypter, args, folder).status;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

class Decrypt : public ::testing::Test {
 protected:
  RunResult decrypt(const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return runTool(decrypter, args, dir.path(), options);
  }
  TempDir dir;
};

TEST_F(Decrypt, GivesBackWhatTheEncrypterWrote) {
  std::string high, nuls("\0a\0\0b\0", 6);
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  const std::string texts[] = {"",
                               "a",
                               "ab",
                               "abc",
                               "abcd",
                               "abcde",
                               "fourteen bytes",
                               "seventeen bytes!\n",
                               std::string(20'000, 'l') + "\n",
                               high,
                               nuls,
                               "text file\nwith lines\n"};
  // As dnc-encrypt reads them: 2^28 - 1, 2^28, the top bit, all bits.
  const struct {
    std::string arg;
    uint32_t key;
  } keys[] = {{"0", 0},
              {"5", 5},
              {"0xFFFFFFF", 0x0FFFFFFF},
              {"0x10000000", 0x10000000},
              {"2147483647", 0x7FFFFFFF},
              {"-2147483648", 0x80000000},
              {"-1", 0xFFFFFFFF}};
  for (const std::string& text : texts) {
    writeFile(dir / "in", text);
    for (const auto& k : keys) {
      ASSERT_EQ(encrypt(dir.path(), {"in", k.arg}), 0);
      const RunResult r = decrypt({"in.dnc"});
      EXPECT_EQ(r.status, 0) << k.arg << ": " << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, text) << text.size() << " bytes, key " << k.arg;
    }
  }
}

TEST_F(Decrypt, LargeFileThroughAFileAndStandardInput) {
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + std::string(1, char(i)) + "\n";
  }
  writeFile(dir / "big", large);
  ASSERT_EQ(encrypt(dir.path(), {"big", "-7"}), 0);
  RunResult r = decrypt({"-o", "big.txt", "big.dnc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(readFile(dir / "big.txt") == large);
  r = decrypt({"-"}, withStdin(readFile(dir / "big.dnc")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == large);
}

TEST_F(Decrypt, FindsTheKeyOrSaysToGiveIt) {
  // Another encoder's marker, keys from 2^28 up: found by a search, which
  // under a wrapper (valgrind) takes minutes; the sanitizer build runs it.
  const std::string file = vectors + "other-key-2-28.dnc";
  RunResult r;
  if (testWrapper().empty()) {
    for (const char* name :
         {"other-key-2-28", "search-key-2-31", "other-key-all-bits"}) {
      r = decrypt({vectors + name + ".dnc"});
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(r.out, readFile(vectors + name + ".txt")) << name;
    }
    // A marker damaged beyond any key.
    std::string damaged = readFile(file);
    const size_t digit = damaged.find(' ') + 1;  // of the first marker token
    damaged[digit] = damaged[digit] == '1' ? '2' : '1';
    writeFile(dir / "damaged.dnc", damaged);
    r = decrypt({"damaged.dnc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "dnc-decrypt: error: damaged.dnc: the key cannot be found from "
              "the file (its marker is not this tool's or is damaged, and no "
              "key decodes it); give the key with -k KEY\n");
  }
  r = decrypt({"-k", "0x10000000", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(vectors + "other-key-2-28.txt"));
  r = decrypt({"--key=268435456", file});
  EXPECT_EQ(r.status, 0) << r.err;

  r = decrypt({vectors + "other-key-mid.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(vectors + "other-key-mid.txt"));

  writeFile(dir / "k.dnc", encoded("keyed\n", 1234));
  r = decrypt({"-k", "1235", "k.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: k.dnc: line 1, column 1 (token 1): the key "
            "does not match the file's key token; the file's key is 1234\n");
  r = decrypt({"-k", "02322", "k.dnc"});  // octal, as dnc-encrypt reads it
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "keyed\n");
}

TEST_F(Decrypt, AFaultGivesItsPositionAndStatusOne) {
  const std::string text = "one line of text that spans two lines of tokens\n";
  const std::string junk = encoded(text, 6172) + "x";
  writeFile(dir / "junk.dnc", junk);
  const std::string error =
      "dnc-decrypt: error: junk.dnc: line 3, column 9 (token 22): expected "
      "a token, found 'x'\n";
  // Text written before the fault stands on standard output.
  RunResult r = decrypt({"junk.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, text);
  EXPECT_EQ(r.err, error);

  r = decrypt({"--check", "junk.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error);

  r = decrypt({"-"}, withStdin(junk));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: standard input: line 3, column 9 (token 22): "
            "expected a token, found 'x'\n");

  writeFile(dir / "ok.dnc", encoded(text, 6172));
  r = decrypt({"--check", "ok.dnc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"junk.dnc", "ok.dnc"}));
}

TEST_F(Decrypt, WritesAnOutputFileOnlyWhenComplete) {
  writeFile(dir / "ok.dnc", encoded("the text\n", 6172));
  writeFile(dir / "bad.dnc", encoded("the text\n", 6172) + "\n\n");

  RunResult r = decrypt({"-o", "out.txt", "ok.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir / "out.txt"), "the text\n");

  writeFile(dir / "out.txt", "older\n");
  r = decrypt({"-o", "out.txt", "ok.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: out.txt: exists; give -f to replace it\n");
  EXPECT_EQ(readFile(dir / "out.txt"), "older\n");

  r = decrypt({"-f", "--output", "out.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: bad.dnc: line 2, column 1 (token 9): a blank "
            "line: an extra line end, as editors add them (dnc-decrypt "
            "--salvage may recover the text)\n");
  EXPECT_EQ(readFile(dir / "out.txt"), "older\n");

  r = decrypt({"--force", "-o", "out.txt", "ok.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir / "out.txt"), "the text\n");

  r = decrypt({"-o", "new.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(dir / "new.txt"));

  r = decrypt({"-o", "no/such/folder.txt", "ok.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "dnc-decrypt: error: no/such/folder.txt: "))
      << r.err;

  r = decrypt({"-o", "-", "ok.dnc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "the text\n");

  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"bad.dnc", "ok.dnc", "out.txt"}));
}

TEST_F(Decrypt, AcceptsTheLineEndThatAnEditorAdds) {
  writeFile(dir / "saved.dnc", encoded("the text\n", 6172) + "\n");
  RunResult r = decrypt({"--check", "saved.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = decrypt({"-o", "saved.txt", "saved.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir / "saved.txt"), "the text\n");
}

TEST_F(Decrypt, AWriteFailureLeavesNothing) {
  std::string large(200'000, 'w');
  writeFile(dir / "big.dnc", encoded(large, 1));
  RunOptions limited;
  limited.fileSizeLimit = 4096;
  const RunResult r = decrypt({"-o", "big.txt", "big.dnc"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dnc-decrypt: error: big.txt: File too large\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"big.dnc"});
}

TEST_F(Decrypt, NeverWritesOverItsInput) {
  const std::string cipher = encoded("precious\n", 6172);
  writeFile(dir / "a.dnc", cipher);
  ASSERT_EQ(link((dir / "a.dnc").c_str(), (dir / "hard.dnc").c_str()), 0);
  ASSERT_EQ(symlink("a.dnc", (dir / "soft.dnc").c_str()), 0);
  for (const char* output : {"a.dnc", "hard.dnc", "soft.dnc", "./a.dnc"}) {
    const RunResult r = decrypt({"-f", "-o", output, "a.dnc"});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err, std::string("dnc-decrypt: error: ") + output +
                         ": is the input file itself; it is left as it is\n");
    EXPECT_EQ(readFile(dir / "a.dnc"), cipher);
  }
  // Standard input that is the output file.
  RunOptions redirected;
  redirected.stdinFile = dir / "a.dnc";
  const RunResult r = decrypt({"-f", "-o", "a.dnc", "-"}, redirected);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: a.dnc: is the input file itself; it is left "
            "as it is\n");
  EXPECT_EQ(readFile(dir / "a.dnc"), cipher);
}

TEST_F(Decrypt, FilesThatCannotBeRead) {
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  RunResult r = decrypt({"absent.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: absent.dnc: No such file or directory\n");
  r = decrypt({"folder"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dnc-decrypt: error: folder: Is a directory\n");
  // A file whose name looks like an option.
  writeFile(dir / "-x", encoded("dash\n", 3));
  r = decrypt({"--", "-x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "dash\n");
}

TEST_F(Decrypt, ReadsCrLfLineEnds) {
  const std::string text(100, 'r');
  std::string crlf;
  for (char c : encoded(text, 6172)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  writeFile(dir / "crlf.dnc", crlf);
  RunResult r = decrypt({"crlf.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text);
  r = decrypt({"--check", "crlf.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Decrypt, KeepPaddingWritesThePlainStream) {
  writeFile(dir / "ab.dnc", encoded("ab", 6172));
  RunResult r = decrypt({"ab.dnc"});
  EXPECT_EQ(r.out, "ab");
  r = decrypt({"--keep-padding", "ab.dnc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ab  ");
}

// A wrong command line gets one line that says what is wrong and a pointer
// to --help, status 2, and nothing written.
TEST_F(Decrypt, UsageErrorsGiveStatusTwo) {
  writeFile(dir / "in.dnc", encoded("text\n", 1));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing INPUT"},
      {{"-f"}, "missing INPUT"},
      {{"in.dnc", "b.dnc"}, "more than one INPUT ('b.dnc')"},
      {{"in.dnc", "-", "--"}, "more than one INPUT ('-')"},
      {{"-x", "in.dnc"}, "unknown option '-x'"},
      {{"--bogus", "in.dnc"}, "unknown option '--bogus'"},
      {{"in.dnc", "--bogus"}, "unknown option '--bogus'"},
      {{"--\xff", "in.dnc"}, "unknown option '--\xff'"},
      {{"-k"}, "option -k/--key needs an argument"},
      {{"--key"}, "option -k/--key needs an argument"},
      {{"in.dnc", "-k"}, "option -k/--key needs an argument"},
      // dnc's key syntax.
      {{"-k", "", "in.dnc"}, "option -k/--key: an empty key"},
      {{"-k", "12abc", "in.dnc"},
       "option -k/--key: '12abc' has characters after its number"},
      {{"-k", " 7", "in.dnc"}, "option -k/--key: ' 7' is not a number"},
      {{"--key=08", "in.dnc"},
       "option -k/--key: '08' has a leading 0, which means octal, and octal "
       "has no digit 8"},
      {{"-k", "99999999999", "in.dnc"},
       "option -k/--key: '99999999999' is outside -2147483648 to "
       "4294967295"},
      {{"in.dnc", "-o"}, "option -o/--output needs an argument"},
      {{"-o", "", "in.dnc"}, "option -o/--output needs a file name, not ''"},
      {{"--check=yes", "in.dnc"}, "option --check takes no argument"},
      {{"--check", "-o", "out", "in.dnc"},
       "--check writes no text; -o cannot go with it"},
      {{"--help=yes"}, "option -h/--help takes no argument"},
      {{"--ke", "1", "in.dnc"},
       "option '--ke' is ambiguous: it may be --key, --keep-padding"},
      {{"--ke=1", "in.dnc"},
       "option '--ke' is ambiguous: it may be --key, --keep-padding"},
  };
  for (const auto& c : cases) {
    const RunResult r = decrypt(c.args);
    std::string label;
    for (const std::string& arg : c.args) label += "'" + arg + "' ";
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err,
              "dnc-decrypt: " + c.message + "\nTry 'dnc-decrypt --help'.\n")
        << label;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.dnc"})
        << label;
  }
  // Abbreviations of one option stand for it.
  const RunResult r = decrypt({"--kee", "--che", "in.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.dnc"});
}

TEST_F(Decrypt, HelpAndVersion) {
  for (const char* help : {"-h", "--help"}) {
    const RunResult r = decrypt({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: dnc-decrypt [OPTION]... INPUT\n", 0), 0u);
    EXPECT_TRUE(contains(r.out, "\nEXIT STATUS\n"));
  }
  const RunResult r = decrypt({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dnc-decrypt " DNC_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace dnc::test
