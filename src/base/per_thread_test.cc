#include "base/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dnc {
namespace {

std::atomic<int> alive{0};

struct Counted {
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

// One object a thread, the same on every call, deleted when its thread
// ends.
TEST(PerThread, GivesEachThreadItsOwnObjectUntilItEnds) {
  static PerThread<Counted> objects;
  Counted* mine = objects.get();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(objects.get(), mine);
  const int before = alive;
  Counted* theirs = nullptr;
  std::thread other([&] {
    theirs = objects.get();
    EXPECT_EQ(objects.get(), theirs);
    EXPECT_EQ(alive, before + 1);
  });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(alive, before);
  EXPECT_EQ(objects.get(), mine);
}

}  // namespace
}  // namespace dnc
