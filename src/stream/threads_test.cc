#include "stream/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dnc {
namespace {

// Gives the reads of a script: each step is the bytes that one read gives
// (0 the end, -1 a failure), and whether a read then would wait.
class ScriptedSource : public ByteSource {
 public:
  struct Step {
    int bytes;
    bool thenWaits;
  };
  explicit ScriptedSource(std::vector<Step> steps, int sleepMs = 0)
      : steps_(std::move(steps)), sleepMs_(sleepMs) {}
  Status read(void* data, size_t size, size_t* got) override {
    *got = 0;
    if (sleepMs_ != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
    }
    const Step step = reads_ < steps_.size() ? steps_[reads_] : Step{1, false};
    ++reads_;
    waits_ = step.thenWaits;
    if (step.bytes < 0) return Status::readFailed("reading", "failed");
    *got = std::min(size, static_cast<size_t>(step.bytes));
    std::fill_n(static_cast<char*>(data), *got, 'x');
    return Status();
  }
  bool wouldWait() override { return waits_; }
  size_t reads() const { return reads_; }

 private:
  std::vector<Step> steps_;
  int sleepMs_;
  size_t reads_ = 0;
  bool waits_ = false;
};

TEST(ReadArrived, StopsAtTheSizeTheEndOrAPause) {
  const struct {
    const char* what;
    std::vector<ScriptedSource::Step> steps;
    size_t got;
    bool ended;
    size_t reads;
  } cases[] = {
      {"one whole read", {{100, false}}, 100, false, 1},
      {"short reads with more ready", {{30, false}, {30, false}, {40, true}},
       100, false, 3},
      {"a short read, then nothing ready", {{30, true}, {70, false}}, 30,
       false, 1},
      {"bytes, then a pause", {{30, false}, {20, true}}, 50, false, 2},
      {"the end at once", {{0, false}}, 0, true, 1},
      {"bytes, then the end", {{30, false}, {0, false}}, 30, true, 2},
      // A source that cannot tell is read on, as a file is.
      {"short reads of a file", {{30, false}, {30, false}, {0, false}}, 60,
       true, 3},
  };
  for (const auto& c : cases) {
    ScriptedSource in(c.steps);
    std::string data(100, '\0');
    size_t got = 0;
    bool ended = false;
    ASSERT_TRUE(readArrived(in, data.data(), data.size(), &got, &ended).ok())
        << c.what;
    EXPECT_EQ(got, c.got) << c.what;
    EXPECT_EQ(ended, c.ended) << c.what;
    EXPECT_EQ(in.reads(), c.reads) << c.what;
  }
}

TEST(ReadArrived, AFailedReadGivesItsStatus) {
  ScriptedSource in({{30, false}, {-1, false}});
  char data[100];
  size_t got = 0;
  bool ended = false;
  EXPECT_EQ(readArrived(in, data, sizeof data, &got, &ended).code(),
            ErrorCode::readFailed);
}

// Bytes that keep coming, a few at a time and always more ready, are given
// back after arrivalWait, not once the buffer is full: reads of one byte
// every 5 ms would take ten seconds to fill it.
TEST(ReadArrived, ATrickleIsGivenBackAfterTheWait) {
  ScriptedSource in({}, 5);
  std::string data(2000, '\0');
  size_t got = 0;
  bool ended = false;
  ASSERT_TRUE(readArrived(in, data.data(), data.size(), &got, &ended).ok());
  EXPECT_GE(got, 2u);
  EXPECT_LT(got, data.size());
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace dnc
