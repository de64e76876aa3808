#include "io/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dnc {
namespace {

TEST(FormatBytes, UsesBinaryUnitsWithOneDecimal) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},  // not "1024.0 KiB"
      {100ull << 20, "100.0 MiB"},
      {(5ull << 30) + (1ull << 29), "5.5 GiB"},
      {3ull << 40, "3.0 TiB"},
      {~0ull, "16384.0 PiB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(formatBytes(bytes), text) << bytes;
  }
}

TEST(FormatDuration, MinutesThenHours) {
  const std::pair<double, const char*> cases[] = {
      {-3, "0:00"},      {0, "0:00"},       {0.4, "0:00"},
      {0.6, "0:01"},     {59.4, "0:59"},    {61, "1:01"},
      {3599.4, "59:59"}, {3600, "1:00:00"}, {360000 + 62, "100:01:02"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(formatDuration(seconds), text) << seconds;
  }
}

TEST(FormatProgress, ShowsShareRateAndTimeLeftWhenTheTotalIsKnown) {
  struct Case {
    uint64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {25ull << 20, 100ull << 20, 2,
       "25.0 MiB of 100.0 MiB (25%), "
       "12.5 MiB/s, 0:06 left"},
      {0, 100ull << 20, 2, "0 B of 100.0 MiB (0%)"},  // no rate yet
      {1 << 20, 1 << 20, 1, "1.0 MiB of 1.0 MiB (100%), 1.0 MiB/s"},
      // The file grew while it was read: no share above 100%, no time left.
      {3 << 20, 2 << 20, 1, "3.0 MiB of 2.0 MiB (100%), 3.0 MiB/s"},
      {99, 100, 0, "99 B of 100 B (99%)"},
      // Unknown total (a pipe, a terminal): bytes and rate only.
      {5ull << 30, 0, 10, "5.0 GiB, 512.0 MiB/s"},
      {0, 0, 10, "0 B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatProgress(c.done, c.total, c.seconds), c.line)
        << c.done << " of " << c.total;
  }
}

// Gives size-byte pieces, then the end, or a read error if failAt is reached.
class PieceSource : public ByteSource {
 public:
  PieceSource(size_t pieces, size_t failAt = ~size_t{0})
      : pieces_(pieces), failAt_(failAt) {}
  Status read(void* data, size_t size, size_t* got) override {
    if (reads_ == failAt_) {
      *got = 0;
      return Status::readFailed("reading", "failed");
    }
    *got = reads_++ < pieces_ ? size : 0;
    std::memset(data, 'x', *got);
    return Status();
  }

 private:
  size_t pieces_, failAt_, reads_ = 0;
};

// What erasing a line of that many columns writes.
std::string erased(size_t columns) {
  return std::string("\r").append(columns, ' ').append("\r");
}

class Progress : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
    options_.fd = pipe_[1];
    options_.label = "tool";
    options_.total = 4096;
    options_.clock = [this] { return time_; };
  }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // What has been drawn since the last call.
  std::string drawn() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, n);
    return text;
  }

  // Reads one 1 KiB piece at the clock's time t.
  void readAt(ProgressSource& source, double t) {
    time_ = t;
    char piece[1024];
    size_t got = 0;
    ASSERT_TRUE(source.read(piece, sizeof piece, &got).ok());
  }

  int pipe_[2] = {-1, -1};
  double time_ = 100;
  ProgressOptions options_;
};

TEST_F(Progress, DrawsAfterTheDelayAtMostOnceAnIntervalAndErasesAtTheEnd) {
  PieceSource inner(4);
  ProgressSource source(inner, options_);
  readAt(source, 100.5);
  EXPECT_EQ(drawn(), "") << "a short run shows nothing";
  readAt(source, 101.0);
  EXPECT_EQ(drawn(), "\rtool: 2.0 KiB of 4.0 KiB (50%), 2.0 KiB/s, 0:01 left");
  readAt(source, 101.1);
  EXPECT_EQ(drawn(), "") << "drawn again too soon";
  readAt(source, 101.25);
  // Spaces cover the rest of the longer line before it.
  EXPECT_EQ(drawn(), std::string("\rtool: 4.0 KiB of 4.0 KiB (100%), 3.2 KiB/s")
                         .append(10, ' '));
  source.finish();
  EXPECT_EQ(drawn(), erased(42));
  source.finish();
  readAt(source, 200);
  EXPECT_EQ(drawn(), "") << "nothing after finish()";
  EXPECT_EQ(source.bytesRead(), 4096u);
}

// A key search reads nothing: it shows its own step on the same line.
TEST_F(Progress, AStepBesidesReadingShowsUnderTheSameRules) {
  PieceSource inner(4);
  ProgressSource source(inner, options_);
  readAt(source, 100.1);
  time_ = 100.6;
  source.showStep("finding the key", 0.2);
  EXPECT_EQ(drawn(), "") << "not before the delay";
  time_ = 101.2;
  source.showStep("finding the key", 0.456);
  EXPECT_EQ(drawn(), "\rtool: finding the key (45%)");
  time_ = 101.3;
  source.showStep("finding the key", 0.5);
  EXPECT_EQ(drawn(), "") << "at most once an interval";
  readAt(source, 101.6);
  EXPECT_EQ(drawn(), "\rtool: 2.0 KiB of 4.0 KiB (50%), 1.2 KiB/s, 0:02 left");
  source.finish();
  EXPECT_EQ(
      drawn(),
      erased(std::string("tool: 2.0 KiB of 4.0 KiB (50%), 1.2 KiB/s, 0:02 left")
                 .size()));
}

// Pieces read at offsets by the workers of a stream count up to the
// furthest byte read; the line is drawn from the thread that made the
// source only.
TEST_F(Progress, ReadsAtOffsetsCountToTheFurthestByteAndDrawOnOneThread) {
  class Positional : public PieceSource {
   public:
    Positional() : PieceSource(1) {}
    bool canReadAt() const override { return true; }
    Status readAt(void*, size_t size, uint64_t, size_t* got) override {
      *got = size;
      return Status();
    }
  } inner;
  ProgressSource source(inner, options_);
  EXPECT_TRUE(source.canReadAt());
  readAt(source, 100.1);  // 1 KiB by read()
  time_ = 101;
  char piece[1024];
  size_t got = 0;
  std::thread worker(
      [&] { EXPECT_TRUE(source.readAt(piece, 1024, 1024, &got).ok()); });
  worker.join();
  EXPECT_EQ(drawn(), "") << "drawn from another thread";
  EXPECT_TRUE(source.readAt(piece, 512, 0, &got).ok());
  EXPECT_EQ(drawn(), "\rtool: 3.0 KiB of 4.0 KiB (75%), 3.0 KiB/s, 0:00 left");
  EXPECT_EQ(source.bytesRead(), 3072u);
}

TEST_F(Progress, CutsALineWiderThanTheTerminal) {
  options_.total = 0;
  options_.label = "";
  options_.width = 12;
  PieceSource inner(100);
  {
    ProgressSource source(inner, options_);
    readAt(source, 101);
    EXPECT_EQ(drawn(), "\r1.0 KiB, 1.");  // width - 1 columns
  }
  EXPECT_EQ(drawn(), erased(11)) << "the destructor erases the line";
}

TEST_F(Progress, RunsThatShowNoLineEraseNothing) {
  PieceSource inner(1);
  {
    ProgressSource source(inner, options_);
    readAt(source, 100.2);
  }
  EXPECT_EQ(drawn(), "");
}

TEST_F(Progress, WithoutATerminalPassesReadsThroughAndDrawsNothing) {
  options_.fd = -1;
  PieceSource inner(2, /*failAt=*/2);
  ProgressSource source(inner, options_);
  readAt(source, 105);
  readAt(source, 110);
  char piece[16];
  size_t got = 99;
  EXPECT_EQ(source.read(piece, sizeof piece, &got).toString(),
            "reading: failed")
      << "errors pass through";
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(source.bytesRead(), 2048u);
  EXPECT_EQ(drawn(), "");
}

}  // namespace
}  // namespace dnc
