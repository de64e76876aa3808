// Both tools under a limit on their address space, as `ulimit -v` sets it:
// with a few MB to spare they complete with fewer threads and buffers, and
// with too little they say "out of memory" and leave nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/run.h"
#include "support/test_data.h"

#if defined(__SANITIZE_ADDRESS__)
#define DNC_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DNC_TESTS_SANITIZED 1
#endif
#endif

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;

std::string fewMegabytes() {
  std::string text;
  for (int i = 0; text.size() < 4'000'000; ++i) {
    text += "a line of text, number " + std::to_string(i) + "\n";
  }
  return text;
}

struct Tool {
  std::string label;
  std::vector<std::string> argv;
  std::string input, inputContent, output, expected, errorPrefix;
};

TEST(Memory, ToolsCompleteInLittleMemoryOrSaySoAndLeaveNothing) {
#ifdef DNC_TESTS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than any "
                  "limit here";
#endif
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the tools run under DNC_TEST_WRAPPER, which needs more "
                    "address space";
  }
  const std::string text = fewMegabytes();
  const std::string cipher = encoded(text, 5);
  const Tool tools[] = {
      {"dnc-encrypt",
       {encrypter, "in.txt", "5"},
       "in.txt",
       text,
       "in.dnc",
       cipher,
       "dnc-encrypt: error: out of memory\n"},
      {"dnc-decrypt -f -o",
       {decrypter, "-f", "-o", "out.txt", "in.dnc"},
       "in.dnc",
       cipher,
       "out.txt",
       text,
       "dnc-decrypt: error: in.dnc: out of memory\n"},
  };
  // KiB, as ulimit -v counts; the first two must be enough.
  const long limits[] = {150000, 100000, 40000, 16000, 12000,
                         10000,  8000,   6000,  4000,  2000};
  for (const Tool& tool : tools) {
    int outOfMemory = 0;
    for (long limit : limits) {
      TempDir dir;
      writeFile(dir / tool.input, tool.inputContent);
      writeFile(dir / tool.output, "older output\n");
      RunOptions options;
      options.cwd = dir.path();
      options.addressSpaceLimit = limit * 1024;
      const RunResult r = run(tool.argv, options);
      const std::string what = tool.label + " under ulimit -v " +
                               std::to_string(limit) + ": " + r.err;
      std::vector<std::string> names = {tool.input, tool.output};
      std::sort(names.begin(), names.end());
      EXPECT_EQ(listDir(dir.path()), names) << what;
      EXPECT_EQ(readFile(dir / tool.input), tool.inputContent) << what;
      if (limit >= 100000) {
        ASSERT_EQ(r.status, 0) << what;
      }
      if (r.status == 0) {
        EXPECT_TRUE(readFile(dir / tool.output) == tool.expected) << what;
      } else if (r.status == 127) {
        // The program itself did not fit: its libraries failed to load.
        EXPECT_NE(r.err.find("error while loading shared libraries"),
                  std::string::npos)
            << what;
        EXPECT_EQ(readFile(dir / tool.output), "older output\n") << what;
      } else {
        ++outOfMemory;
        EXPECT_EQ(r.status, 1) << what;
        // Memory may run out before the input is open, then without its
        // name.
        EXPECT_TRUE(r.err == tool.errorPrefix ||
                    r.err == tool.label.substr(0, tool.label.find(' ')) +
                                 ": error: out of memory\n")
            << what;
        EXPECT_EQ(readFile(dir / tool.output), "older output\n") << what;
      }
    }
    EXPECT_GT(outOfMemory, 0) << tool.label << ": no limit ran out of memory";
  }
}

// Between the limits above, a tool never ends by an abort: where the
// address space runs out as threads start, the C library cannot allocate
// for a new thread's first thread_local and would end the process, so
// the tools stop starting threads short of that. Every limit completes or
// says "out of memory", leaving the older output.
TEST(Memory, NoLimitOfTheAddressSpaceEndsAToolByAnAbort) {
#ifdef DNC_TESTS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than any "
                  "limit here";
#endif
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the tools run under DNC_TEST_WRAPPER, which needs more "
                    "address space";
  }
  const std::string text = fewMegabytes();
  const std::string cipher = encoded(text, 5);
  const struct {
    std::vector<std::string> argv;
    std::string input, content, output;
  } tools[] = {
      {{encrypter, "in.txt", "5"}, "in.txt", text, "in.dnc"},
      {{decrypter, "-f", "-o", "out.txt", "in.dnc"}, "in.dnc", cipher,
       "out.txt"},
  };
  for (const auto& tool : tools) {
    TempDir dir;
    writeFile(dir / tool.input, tool.content);
    int completed = 0;
    for (long limit = 40000; limit <= 160000; limit += 2000) {
      writeFile(dir / tool.output, "older output\n");
      RunOptions options;
      options.cwd = dir.path();
      options.addressSpaceLimit = limit * 1024;
      const RunResult r = run(tool.argv, options);
      const std::string what =
          tool.argv[0] + " under ulimit -v " + std::to_string(limit);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status "
                                                  << r.status << ", " << r.err;
      if (r.status == 0) ++completed;
      if (r.status != 0) {
        EXPECT_EQ(readFile(dir / tool.output), "older output\n") << what;
      }
      EXPECT_EQ(listDir(dir.path()).size(), 2u) << what;
    }
    EXPECT_GT(completed, 0) << tool.argv[0];
  }
}

}  // namespace
}  // namespace dnc::test
