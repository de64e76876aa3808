// End-to-end tests of dnc-decrypt --salvage and --fill: the text written,
// the faults and the summary on standard error, the status and the files
// left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;

// Five lines: the header and 16 bytes, three lines of 30, the last of 9.
const std::string text = std::string("First sixteen b.") +
                         "The second line: thirty bytes." +
                         "The third line has thirty too." +
                         "A fourth line, of thirty bytes" + "The end.\n";

class Salvage : public ::testing::Test {
 protected:
  RunResult decrypt(const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return runTool(decrypter, args, options);
  }
  RunResult runTool(const std::string& tool,
                    const std::vector<std::string>& args,
                    RunOptions options = {}) {
    return test::runTool(tool, args, dir.path(), options);
  }
  TempDir dir;
  const std::string good = encoded(text, 6172);
  // An upper-case digit in token 24 and a token lost from line 3.
  const std::string damaged =
      replaced(replaced(good, " 2c04b3 ", " 2C04b3 "), " 569045 ", " ");
  const std::string salvaged = std::string(text).replace(46, 30, 30, '?');
  const std::string faults =
      "dnc-decrypt: error: bad.dnc: line 3, column 1 (token 21): the line "
      "holds 9 tokens, not 10; its text is filled\n"
      "dnc-decrypt: error: bad.dnc: line 3, column 18 (token 23): upper-case "
      "hex digit 'C', read as lower-case; the later ones are counted in the "
      "summary only\n"
      "dnc-decrypt: bad.dnc: 2 faults; 1 line and 30 bytes filled\n";
};

TEST_F(Salvage, WritesTheWholeTextAndEveryFault) {
  writeFile(dir / "bad.dnc", damaged);
  RunResult r = decrypt({"--salvage", "-o", "out.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, faults);
  EXPECT_EQ(readFile(dir / "out.txt"), salvaged);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"bad.dnc", "out.txt"}));

  r = decrypt({"--salvage", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, salvaged);
  EXPECT_EQ(r.err, faults);

  RunOptions in;
  in.stdinData = damaged;
  r = decrypt({"--salvage", "-"}, in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, salvaged);
  EXPECT_EQ(r.err.substr(0, 40), "dnc-decrypt: error: standard input: line");

  r = decrypt({"--salvage", "--check", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, faults);

  // Without --salvage, the first fault ends the run as before.
  r = decrypt({"-o", "new.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dnc-decrypt: error: bad.dnc: line 3, column 18 (token 23): "
            "upper-case hex digit 'C'\n");
  EXPECT_FALSE(exists(dir / "new.txt"));
}

TEST_F(Salvage, AFileWithoutFaultGivesItsTextAndStatusZero) {
  writeFile(dir / "good.dnc", good);
  const RunResult r = decrypt({"--salvage", "-o", "out.txt", "good.dnc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "out.txt"), text);
}

TEST_F(Salvage, FillTakesOneByteOrANumber) {
  writeFile(dir / "bad.dnc", damaged);
  const struct {
    std::string fill;
    char byte;
  } fills[] = {{"#", '#'}, {"0x00", '\0'}, {"32", ' '}, {"?", '?'}};
  for (const auto& f : fills) {
    const RunResult r = decrypt({"--salvage", "--fill", f.fill, "bad.dnc"});
    EXPECT_EQ(r.status, 1) << f.fill;
    EXPECT_EQ(r.out, std::string(text).replace(46, 30, 30, f.byte)) << f.fill;
  }
  const std::vector<std::string> usage[] = {
      {"--fill", "#", "bad.dnc"},
      {"--salvage", "--fill", "ab", "bad.dnc"},
      {"--salvage", "--fill", "256", "bad.dnc"},
      {"--salvage", "--fill", "", "bad.dnc"},
      {"--salvage", "bad.dnc", "--fill"},
  };
  for (const auto& args : usage) {
    const RunResult r = decrypt(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("\nTry 'dnc-decrypt --help'.\n")) << r.err;
  }
}

// dnc -d salvages as dnc-decrypt does, with its own name in the messages.
TEST_F(Salvage, DncDecryptSalvagesTheSame) {
  writeFile(dir / "bad.dnc", damaged);
  std::string dncFaults = faults;
  for (size_t at = 0;
       (at = dncFaults.find("dnc-decrypt:", at)) != std::string::npos;) {
    dncFaults.replace(at, 12, "dnc:");
  }
  RunResult r = runTool(filter, {"-d", "--salvage", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, salvaged);
  EXPECT_EQ(r.err, dncFaults);
  r = runTool(filter,
              {"-d", "--salvage", "--fill", "#", "-o", "out.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dncFaults);
  EXPECT_EQ(readFile(dir / "out.txt"),
            std::string(text).replace(46, 30, 30, '#'));
  writeFile(dir / "good.dnc", good);
  r = runTool(filter, {"-d", "--salvage", "good.dnc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, text);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> usage[] = {
      {"--salvage", "bad.dnc"},
      {"--check", "--salvage", "bad.dnc"},
      {"-d", "--fill", "#", "bad.dnc"},
      {"-d", "--salvage", "--fill", "ab", "bad.dnc"},
  };
  for (const auto& args : usage) {
    r = runTool(filter, args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("\nTry 'dnc --help'.\n")) << r.err;
  }
}

// Lines re-wrapped at 64 columns, as fold -w 64 makes them: the exact
// text, one report for the run of moved line ends, and the summary.
TEST_F(Salvage, ReWrappedLinesGiveTheTextWithOneReport) {
  std::string folded;
  size_t column = 0;
  for (char c : good) {
    if (c != '\n' && column == 64) {
      folded += '\n';
      column = 0;
    }
    folded += c;
    column = c == '\n' ? 0 : column + 1;
  }
  writeFile(dir / "bad.dnc", folded);
  const std::string report =
      ": error: bad.dnc: lines 1 to 7: line ends moved, added or lost, the "
      "tokens taken in their order, ten to a line (4 faults)\n";
  const std::string summary =
      ": bad.dnc: 4 faults; 0 lines and 0 bytes "
      "filled\n";
  RunResult r = decrypt({"--salvage", "-o", "out.txt", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dnc-decrypt" + report + "dnc-decrypt" + summary);
  EXPECT_EQ(readFile(dir / "out.txt"), text);
  r = runTool(filter, {"-d", "--salvage", "bad.dnc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, text);
  EXPECT_EQ(r.err, "dnc" + report + "dnc" + summary);
}

// --max-faults N reports N faults and then says that the rest are counted;
// the summary counts them all; 0 reports every one.
TEST_F(Salvage, MaxFaultsStopsTheReportsButNotTheCount) {
  std::string many = good;
  for (size_t at = many.find('\n'); at != std::string::npos;
       at = many.find('\n', at + 1)) {
    if (at + 1 < many.size()) many[at + 1] = 'x';  // each line's first token
  }
  writeFile(dir / "bad.dnc", many);
  const struct {
    std::vector<std::string> args;
    size_t reports;
    std::string last;
  } cases[] = {
      {{"--max-faults", "1"},
       2,
       "1 fault is reported; the rest are counted in the summary only"},
      {{"--max-faults", "3"},
       4,
       "3 faults are reported; the rest are counted in the summary only"},
      {{"--max-faults", "0"}, 4, "expected a token, found 'x'"},
      {{}, 4, "expected a token, found 'x'"},
  };
  for (const auto& c : cases) {
    for (const std::string& tool : {decrypter, filter}) {
      std::vector<std::string> args = {"--salvage", "bad.dnc"};
      if (tool == filter) args.insert(args.begin(), "-d");
      args.insert(args.end() - 1, c.args.begin(), c.args.end());
      const RunResult r = runTool(tool, args);
      EXPECT_EQ(r.status, 1) << tool;
      const size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
      EXPECT_EQ(lines, c.reports + 1) << r.err;
      const size_t last = r.err.rfind('\n', r.err.size() - 2);
      EXPECT_TRUE(r.err.substr(0, last).ends_with(c.last)) << r.err;
      EXPECT_TRUE(
          r.err.ends_with(": bad.dnc: 4 faults; 0 lines and 12 "
                          "bytes filled\n"))
          << r.err;
    }
  }
  const std::vector<std::string> usage[] = {
      {"--max-faults", "3", "bad.dnc"},
      {"--salvage", "--max-faults", "-1", "bad.dnc"},
      {"--salvage", "--max-faults", "x", "bad.dnc"},
      {"--salvage", "--max-faults", "", "bad.dnc"},
      {"--salvage", "--max-faults", "99999999999999999999", "bad.dnc"},
  };
  for (const auto& args : usage) {
    const RunResult r = decrypt(args);
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("\nTry 'dnc-decrypt --help'.\n")) << r.err;
  }
}

// A large file goes through the stream: only the damaged line is filled,
// and every later byte stays in its place.
TEST_F(Salvage, ALargeFileKeepsEveryLaterByteInItsPlace) {
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + "\n";
  }
  std::string cipher = encoded(large, 0xFFFFFFFF);
  const size_t lineStart = cipher.find('\n', cipher.size() / 2) + 1;
  cipher.erase(lineStart, cipher.find(' ', lineStart) + 1 - lineStart);
  writeFile(dir / "big.dnc", cipher);
  const RunResult r = decrypt({"--salvage", "-o", "big.txt", "big.dnc"});
  EXPECT_EQ(r.status, 1);
  const std::string out = readFile(dir / "big.txt");
  ASSERT_EQ(out.size(), large.size());
  size_t differ = 0;
  for (size_t i = 0; i < out.size(); ++i) differ += out[i] != large[i];
  EXPECT_LE(differ, 30u);
  EXPECT_NE(r.err.find("the line holds 9 tokens, not 10"), std::string::npos);
}

}  // namespace
}  // namespace dnc::test
