// End-to-end tests of dnc, the filter command: status, standard output and
// error, and the files left, for each mode, option and error; and the same
// bytes as dnc-encrypt and dnc-decrypt through pipes and through files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dnc/format.h"
#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;

class Dnc : public ::testing::Test {
 protected:
  RunResult dnc(const std::vector<std::string>& args,
                const std::string& input = "") {
    RunOptions options;
    options.stdinData = input;
    return runTool(filter, args, dir.path(), options);
  }
  // What dnc-encrypt writes for text under its KEY argument.
  std::string byEncrypter(const std::string& text, const std::string& key) {
    TempDir scratch;
    writeFile(scratch / "t", text);
    RunOptions options;
    options.cwd = scratch.path();
    std::vector<std::string> argv = {encrypter, "t"};
    if (!key.empty()) argv.push_back(key);
    EXPECT_EQ(run(argv, options).status, 0);
    return readFile(scratch / "t.dnc");
  }
  TempDir dir;
};

// The ways of writing a key in dnc's syntax: decimal, hexadecimal, octal,
// and, for a key with its top bit set, negative.
std::vector<std::string> keyForms(uint32_t key) {
  char hex[16], octal[16];
  std::snprintf(hex, sizeof hex, "0x%x", key);
  std::snprintf(octal, sizeof octal, "0%o", key);
  std::vector<std::string> forms = {std::to_string(key), hex, octal};
  if (key >= 0x80000000u) {
    forms.push_back(std::to_string(static_cast<int32_t>(key)));
  }
  return forms;
}

TEST_F(Dnc, RoundTripsEveryVectorThroughPipesAndFiles) {
  for (const Vector& v : loadVectors()) {
    // dnc-encrypt can write the key only as a signed number.
    const std::string signedKey = std::to_string(static_cast<int32_t>(v.key));
    ASSERT_EQ(byEncrypter(v.text, signedKey), v.cipher) << v.name;
    // Every form through a pipe, the last through files.
    for (const std::string& key : keyForms(v.key)) {
      const std::string what = v.name + ", -k " + key;
      RunResult r = dnc({"-k", key}, v.text);
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_TRUE(r.out == v.cipher) << what;
      if (key != keyForms(v.key).back()) continue;
      writeFile(dir / "in.txt", v.text);
      unlink((dir / "out.dnc").c_str());
      r = dnc({"-e", "--key=" + key, "-o", "out.dnc", "in.txt"});
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(readFile(dir / "out.dnc") == v.cipher) << what;
    }
    RunResult r = dnc({"-d"}, v.cipher);
    EXPECT_EQ(r.status, 0) << v.name << r.err;
    EXPECT_TRUE(r.out == v.text) << v.name;
    writeFile(dir / "in.dnc", v.cipher);
    r = dnc({"-d", "-f", "-o", "out.txt", "in.dnc"});
    EXPECT_EQ(r.status, 0) << v.name << r.err;
    EXPECT_TRUE(readFile(dir / "out.txt") == v.text) << v.name;
  }
  // Another encoder's files decrypt as dnc-decrypt decrypts them. Under a
  // wrapper (valgrind) a search of the keys from 2^28 up takes minutes: the
  // sanitizer build runs those.
  for (const Vector& v : loadVectors("other-marker.tsv")) {
    if (v.key >= exactKeyLimit && !testWrapper().empty()) continue;
    writeFile(dir / "o.dnc", v.cipher);
    const RunResult mine = dnc({"-d", "-"}, v.cipher);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult theirs = run({decrypter, "o.dnc"}, options);
    EXPECT_EQ(mine.status, theirs.status) << v.name;
    EXPECT_EQ(mine.out, theirs.out) << v.name;
    std::string expected = theirs.err;
    const std::string from = "dnc-decrypt: error: o.dnc: ";
    if (expected.starts_with(from)) {
      expected = "dnc: error: standard input: " + expected.substr(from.size());
    }
    EXPECT_EQ(mine.err, expected) << v.name;
  }
}

// The texts of dnc-decrypt's end-to-end tests, and a large one that takes
// the parallel path, through one pipeline of both directions, and through
// files with the bytes that dnc-encrypt writes.
TEST_F(Dnc, GivesBackEveryTextThroughPipesAndFiles) {
  std::string high, large;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + std::string(1, char(i)) + "\n";
  }
  const std::string texts[] = {"",
                               "a",
                               "ab",
                               "abc",
                               "abcd",
                               "fourteen bytes",
                               std::string(20'000, 'l') + "\n",
                               high,
                               std::string("\0a\0\0b\0", 6),
                               "text file\nwith lines\n",
                               large};
  for (const std::string& text : texts) {
    for (const std::string& key : {std::string(), std::string("0xffffffff")}) {
      const std::string keyed = key.empty() ? "" : " -k " + key;
      RunOptions options;
      options.stdinData = text;
      const RunResult r =
          run({"sh", "-c",
               "\"$0\"" + keyed + " | \"$0\" -d" + keyed + " --keep-padding",
               filter},
              options);
      EXPECT_EQ(r.status, 0) << text.size() << r.err;
      // The padding is kept: the text and up to two spaces.
      EXPECT_TRUE(r.out.starts_with(text) && r.out.size() - text.size() <= 2)
          << text.size() << " bytes, key " << key;

      // The large text through files once: it takes long under a wrapper.
      if (text.size() > 1'000'000 && !key.empty()) continue;
      writeFile(dir / "t.txt", text);
      std::vector<std::string> args = {"-f", "-o", "t.dnc", "t.txt"};
      if (!key.empty()) args.insert(args.begin(), {"-k", key});
      ASSERT_EQ(dnc(args).status, 0);
      EXPECT_TRUE(readFile(dir / "t.dnc") ==
                  byEncrypter(text, key.empty() ? "" : "-1"))
          << text.size() << " bytes, key " << key;
      ASSERT_EQ(
          dnc({"-d", "--keep-padding", "-f", "-o", "back", "t.dnc"}).status, 0);
      const std::string back = readFile(dir / "back");
      EXPECT_TRUE(back.starts_with(text) && back.size() - text.size() <= 2)
          << text.size() << " bytes, key " << key;
    }
  }
}

TEST_F(Dnc, ModesAndTheirOutput) {
  const std::string text = "one line of text that spans two lines of tokens\n";
  const std::string cipher = encoded(text, 6172);
  writeFile(dir / "in.txt", text);
  writeFile(dir / "in.dnc", cipher);
  writeFile(dir / "junk.dnc", cipher + "x");
  writeFile(dir / "-d", text);
  const std::string junkFault =
      "line 3, column 9 (token 22): expected a token, found 'x'";
  const struct {
    std::vector<std::string> args;
    std::string stdinData;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, text, 0, cipher, ""},
      {{"-"}, text, 0, cipher, ""},
      {{"in.txt"}, "", 0, cipher, ""},
      {{"-e", "in.txt"}, "", 0, cipher, ""},
      {{"--encrypt", "-k", "6172", "in.txt"}, "", 0, cipher, ""},
      {{"--", "-d"}, "", 0, cipher, ""},
      {{"-d"}, cipher, 0, text, ""},
      {{"--decrypt", "in.dnc"}, "", 0, text, ""},
      {{"-d", "-k", "6172", "in.dnc"}, "", 0, text, ""},
      {{"-d", "-k", "6173", "in.dnc"},
       "",
       1,
       "",
       "dnc: error: in.dnc: line 1, column 1 (token 1): the key does not "
       "match the file's key token; the file's key is 6172\n"},
      {{"-d", "junk.dnc"},
       "",
       1,
       text,
       "dnc: error: junk.dnc: " + junkFault + "\n"},
      {{"-d"},
       cipher + "x",
       1,
       text,
       "dnc: error: standard input: " + junkFault + "\n"},
      {{"-d", "--keep-padding"}, encoded("ab", 6172), 0, "ab  ", ""},
      {{"-d"}, encoded("ab", 6172), 0, "ab", ""},
      {{"--check", "in.dnc"}, "", 0, "", ""},
      {{"--check"}, cipher, 0, "", ""},
      {{"--check", "-k", "6172", "in.dnc"}, "", 0, "", ""},
      {{"--check", "junk.dnc"},
       "",
       1,
       "",
       "dnc: error: junk.dnc: " + junkFault + "\n"},
      {{"absent"},
       "",
       1,
       "",
       "dnc: error: absent: No such file or directory\n"},
      {{"-d", "absent"},
       "",
       1,
       "",
       "dnc: error: absent: No such file or directory\n"},
      {{"."}, "", 1, "", "dnc: error: .: Is a directory\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const RunResult r = dnc(c.args, c.stdinData);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_TRUE(r.out == c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"-d", "in.dnc", "in.txt", "junk.dnc"}));
}

TEST_F(Dnc, WritesAFileWithDashOOnlyWhenComplete) {
  const std::string text = "the text\n";
  const std::string cipher = encoded(text, 6172);
  writeFile(dir / "in.txt", text);
  writeFile(dir / "in.dnc", cipher);
  writeFile(dir / "bad.dnc", cipher + "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string file, content;  // what the file holds afterwards
  } cases[] = {
      {{"-o", "a.dnc", "in.txt"}, 0, "", "a.dnc", cipher},
      {{"-o", "a.dnc", "in.txt"},
       1,
       "dnc: error: a.dnc: exists; give -f to replace it\n",
       "a.dnc",
       cipher},
      {{"-d", "-o", "a.dnc", "in.dnc"},
       1,
       "dnc: error: a.dnc: exists; give -f to replace it\n",
       "a.dnc",
       cipher},
      {{"-d", "-f", "-o", "a.dnc", "in.dnc"}, 0, "", "a.dnc", text},
      {{"-d", "-o", "b.txt", "bad.dnc"},
       1,
       "dnc: error: bad.dnc: line 1, column 59 (token 9): expected a token, "
       "found 'x'\n",
       "b.txt",
       ""},
      {{"-f", "-o", "in.txt", "in.txt"},
       1,
       "dnc: error: in.txt: is the input file itself; it is left as it is\n",
       "in.txt",
       text},
      {{"-o", "no/such/folder", "in.txt"},
       1,
       "dnc: error: no/such/folder: No such file or directory\n",
       "",
       ""},
      {{"-o", "-", "in.txt"}, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const RunResult r = dnc(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, c.args[1] == "-" ? cipher : "") << what;
    if (!c.file.empty()) {
      EXPECT_EQ(exists(dir / c.file), !c.content.empty()) << what;
      if (!c.content.empty()) {
        EXPECT_EQ(readFile(dir / c.file), c.content) << what;
      }
    }
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"a.dnc", "bad.dnc", "in.dnc", "in.txt"}));
}

// Standard output into a file is written at offsets, in parallel: what
// the shell writes before and after stays in its place, in every mode of
// opening the file.
TEST_F(Dnc, StandardOutputIntoAFileKeepsItsPlace) {
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + "\n";
  }
  const std::string cipher = encoded(large, 6172);
  // A plain folder, and tmpfs, where the pieces go through a mapping.
  std::vector<std::unique_ptr<TempDir>> folders;
  folders.push_back(std::make_unique<TempDir>());
  if (!tmpfsFolder().empty()) {
    folders.push_back(std::make_unique<TempDir>(tmpfsFolder()));
  }
  for (const auto& folder : folders) {
    const TempDir& dir = *folder;
    writeFile(dir / "big.txt", large);
    writeFile(dir / "big.dnc", cipher);
    writeFile(dir / "bad.dnc", cipher.substr(0, 2'000'000) + "x");
    const struct {
      std::string label, script, expected;  // empty: the text up to a fault
    } cases[] = {
        {"after other output",
         "{ echo before; \"$0\" big.txt; echo after; } > out",
         "before\n" + cipher + "after\n"},
        {"appended", "echo before > out; \"$0\" big.txt >> out",
         "before\n" + cipher},
        {"over a longer file",
         "head -c 9000000 /dev/zero | tr '\\0' z > out; \"$0\" big.txt 1<> out",
         cipher + std::string(9'000'000 - cipher.size(), 'z')},
        {"decrypted", "{ \"$0\" -d big.dnc; echo after; } > out",
         large + "after\n"},
        {"decrypted up to a fault",
         "{ \"$0\" -d bad.dnc; echo \"status $?\"; } > out 2>/dev/null", ""},
    };
    for (const auto& c : cases) {
      RunOptions options;
      options.cwd = dir.path();
      const RunResult r = run({"sh", "-c", c.script, filter}, options);
      EXPECT_EQ(r.status, 0) << c.label << r.err;
      const std::string out = readFile(dir / "out");
      if (c.expected.empty()) {
        // The text before the fault, then the shell's line.
        EXPECT_TRUE(out.ends_with("status 1\n")) << c.label;
        const std::string text = out.substr(0, out.size() - 9);
        EXPECT_TRUE(large.starts_with(text) && text.size() > 500'000)
            << c.label << ": " << text.size();
        continue;
      }
      EXPECT_TRUE(out == c.expected) << c.label << ": " << out.size();
    }
  }
}

TEST_F(Dnc, InfoDescribesACipherText) {
  writeFile(dir / "big.txt", std::string(40, 't') + "\n");
  ASSERT_EQ(dnc({"-k", "0xdeadbeef", "-o", "big.dnc", "big.txt"}).status, 0);
  RunResult r = dnc({"--info", "big.dnc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "marker: this tool's, \"dnc-format1\"\n"
            "key: 3735928559 (0xdeadbeef)\n"
            "line ends: LF\n"
            "tokens: 19\n"
            "text length: 41 to 43 bytes (it ends in spaces that may be "
            "padding; decrypting writes 41 without --keep-padding)\n"
            "well-formed: yes\n");
  EXPECT_EQ(r.err, "");

  const std::string other = DNC_TESTDATA_DIR "/vectors/other-key-2-28.dnc";
  r = dnc({"--info", "-k", "0x10000000", other});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("marker: another encoder's, \"ciphertext:\"\n"
                        "key: 268435456 (0x10000000)\n"))
      << r.out;

  r = dnc({"--info"}, encoded("text\n", 5) + "x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "marker: this tool's, \"dnc-format1\"\n"
            "key: 5 (0x5)\n"
            "line ends: none\n"
            "tokens: 7\n"
            "text length: unknown\n"
            "well-formed: no\n"
            "fault: line 1, column 52 (token 8): expected a token, found "
            "'x'\n");
  EXPECT_EQ(r.err, "");

  r = dnc({"--info", "absent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dnc: error: absent: No such file or directory\n");
}

TEST_F(Dnc, UsageErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--ke", "1"},
       "option '--ke' is ambiguous: it may be --key, --keep-padding"},
      {{"-k"}, "option -k/--key needs an argument"},
      {{"-o"}, "option -o/--output needs an argument"},
      {{"-o", ""}, "option -o/--output needs a file name, not ''"},
      {{"-k", ""}, "option -k/--key: an empty key"},
      {{"-k", "mykey"}, "option -k/--key: 'mykey' is not a number"},
      {{"-k", "12abc"},
       "option -k/--key: '12abc' has characters after its number"},
      {{"-k", " 7"}, "option -k/--key: ' 7' is not a number"},
      {{"-k", "4294967296"},
       "option -k/--key: '4294967296' is outside -2147483648 to 4294967295"},
      {{"-k", "-2147483649"},
       "option -k/--key: '-2147483649' is outside -2147483648 to 4294967295"},
      {{"-d", "--check"}, "-d/--decrypt and --check cannot go together"},
      {{"-e", "-d"}, "-e/--encrypt and -d/--decrypt cannot go together"},
      {{"--info", "--check"}, "--info and --check cannot go together"},
      {{"--check", "-o", "x"}, "--check writes no file; -o cannot go with it"},
      {{"--info", "-o", "x"}, "--info writes no file; -o cannot go with it"},
      {{"--keep-padding"}, "--keep-padding goes with -d/--decrypt only"},
      {{"--check", "--keep-padding"},
       "--keep-padding goes with -d/--decrypt only"},
      {{"--help=1"}, "option -h/--help takes no argument"},
  };
  for (const auto& c : cases) {
    const RunResult r = dnc(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, "dnc: " + c.message + "\nTry 'dnc --help'.\n");
  }
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST_F(Dnc, HelpAndVersion) {
  for (const char* help : {"-h", "--help"}) {
    const RunResult r = dnc({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        r.out.starts_with("Usage: dnc [-e] [-k KEY] [-o FILE [-f]] "
                          "[INPUT]\n"))
        << r.out;
    EXPECT_NE(r.out.find("without -k\n                      uses " +
                         std::to_string(DNC_DEFAULT_KEY)),
              std::string::npos)
        << r.out;
  }
  const RunResult r = dnc({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dnc " DNC_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace dnc::test
