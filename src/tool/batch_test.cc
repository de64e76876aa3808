#include "tool/batch.h"

#include <gtest/gtest.h>

#include <string>

namespace dnc {
namespace {

TEST(FormatBatchProgress, CountsFilesThenBytes) {
  const struct {
    uint64_t filesDone, files, bytesDone, bytes;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1, 0, 0, 0, "0 of 1 file, 0 B"},
      {3, 10, 5 << 20, 20 << 20, 2,
       "3 of 10 files, 5.0 MiB of 20.0 MiB (25%), 2.5 MiB/s, 0:06 left"},
      {5000, 5000, 10 << 20, 10 << 20, 1,
       "5000 of 5000 files, 10.0 MiB of 10.0 MiB (100%), 10.0 MiB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatBatchProgress(c.filesDone, c.files, c.bytesDone, c.bytes,
                                  c.seconds),
              c.line);
  }
}

}  // namespace
}  // namespace dnc
