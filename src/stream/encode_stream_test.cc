#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dnc/encoder.h"
#include "dnc/stream.h"
#include "stream/layout.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

// The cuts of the default layout.
constexpr size_t serialChunk = defaultLayout.encodeChunk;
constexpr uint64_t parallelAfter = defaultLayout.encodeParallelAfter;
constexpr size_t pieceBytes = defaultLayout.encodePiece;

// Text that mixes repeated words (cache hits) with random bytes (misses).
std::string sampleText(size_t size) {
  std::mt19937 random(23);
  std::string text;
  static const char* const words[] = {"the ",   "cipher ",  "of ",
                                      "text\n", "blocks, ", "and "};
  while (text.size() < size) {
    if (random() % 4 == 0) {
      for (int i = 0; i < 40; ++i) text += static_cast<char>(random());
    } else {
      text += words[random() % 6];
    }
  }
  text.resize(size);
  return text;
}

// The text consumed before the workers start.
constexpr size_t serialText() {
  size_t n = firstLineTextBytes + serialChunk;
  while (n < parallelAfter) n += serialChunk;
  return n;
}

TEST(EncodeStream, EveryThreadCountGivesTheBytesOfTheWholeText) {
  const size_t s = serialText();
  const size_t sizes[] = {0,
                          1,
                          firstLineTextBytes,
                          firstLineTextBytes + serialChunk,
                          firstLineTextBytes + serialChunk + 1,
                          s - 1,
                          s,
                          s + 1,
                          s + 2,
                          s + 3,
                          s + pieceBytes - 1,
                          s + pieceBytes,
                          s + pieceBytes + 1,
                          s + 7 * pieceBytes + 29};
  const std::string all = sampleText(sizes[std::size(sizes) - 1]);
  struct Run {
    unsigned threads;
    bool offsets;
    size_t readSize;  // odd short reads must not move the cuts
  };
  const Run runs[] = {{1, false, SIZE_MAX},
                      {2, true, SIZE_MAX},
                      {3, false, 77777},
                      {8, true, 77777},
                      {8, false, SIZE_MAX}};
  for (size_t size : sizes) {
    // Keys of eight-digit tokens take another formatting path.
    for (uint32_t key : {6172u, 0xFFFFFFFFu}) {
      if (key != 6172 && size != s + 1 && size != sizes[std::size(sizes) - 1]) {
        continue;
      }
      const std::string text = all.substr(0, size);
      std::string expected;
      ASSERT_TRUE(encode(text, key, &expected).ok());
      for (const Run& run : runs) {
        // Writing at offsets goes with reading at offsets, as for files.
        TextSource sequential(text, run.readSize);
        PositionalTextSource positional(text, run.readSize);
        ByteSource& in =
            run.offsets ? static_cast<ByteSource&>(positional) : sequential;
        StringSink out(run.offsets);
        StreamOptions options;
        options.threads = run.threads;
        ASSERT_TRUE(encodeStream(in, out, key, options).ok());
        ASSERT_TRUE(out.bytes() == expected)
            << "size " << size << " threads " << run.threads << " offsets "
            << run.offsets << " key " << key;
      }
    }
  }
}

TEST(EncodeStream, FailuresStopTheRunWithTheirStatus) {
  const size_t size = serialText() + 20 * pieceBytes + 5;
  const std::string text = sampleText(size);
  struct Case {
    size_t readFailAt;
    size_t writeFailAt;
    ErrorCode code;
  };
  const Case cases[] = {
      {0, SIZE_MAX, ErrorCode::readFailed},
      {1000, SIZE_MAX, ErrorCode::readFailed},
      {serialText() + 3 * pieceBytes + 10, SIZE_MAX, ErrorCode::readFailed},
      {size - 1, SIZE_MAX, ErrorCode::readFailed},
      {SIZE_MAX, 0, ErrorCode::writeFailed},
      {SIZE_MAX, 100000, ErrorCode::writeFailed},
      {SIZE_MAX, 3 * serialText() + 5 * pieceBytes, ErrorCode::writeFailed},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u, 8u}) {
      for (bool offsets : {false, true}) {
        for (bool positional : {false, true}) {
          TextSource sequentialIn(text, SIZE_MAX, c.readFailAt);
          PositionalTextSource positionalIn(text, SIZE_MAX, c.readFailAt);
          ByteSource& in = positional ? static_cast<ByteSource&>(positionalIn)
                                      : sequentialIn;
          StringSink out(offsets, c.writeFailAt);
          StreamOptions options;
          options.threads = threads;
          EXPECT_EQ(encodeStream(in, out, 6172, options).code(), c.code)
              << c.readFailAt << " " << c.writeFailAt << " threads " << threads
              << " offsets " << offsets << " reads at offsets " << positional;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// Pieces of a few lines, so that short texts cross many cuts.
StreamLayout smallLayout() {
  StreamLayout layout;
  layout.encodeChunk = 2 * lineTextBytes;
  layout.encodeParallelAfter = 100;
  layout.encodePiece = 3 * lineTextBytes;
  layout.maxParallelWrites = 2;
  return layout;
}

TEST(EncodeStream, SmallPiecesGiveTheBytesOfTheWholeText) {
  const std::string all = sampleText(4000);
  for (size_t size = 0; size < all.size(); size += size < 300 ? 1 : 97) {
    const std::string text = all.substr(0, size);
    for (uint32_t key : {6172u, 0xFFFFFFFFu}) {
      std::string expected;
      ASSERT_TRUE(encode(text, key, &expected).ok());
      for (unsigned threads : {1u, 3u, 8u}) {
        for (bool offsets : {false, true}) {
          TextSource sequential(text, 41);
          PositionalTextSource positional(text, 41);
          ByteSource& in =
              offsets ? static_cast<ByteSource&>(positional) : sequential;
          StringSink out(offsets);
          ASSERT_TRUE(
              encodeStreamWith(in, out, key, threads, smallLayout()).ok());
          ASSERT_TRUE(out.bytes() == expected)
              << "size " << size << " threads " << threads << " offsets "
              << offsets << " key " << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// The pauses of a writer: small bursts at odd places, a steady stretch of
// two chunks that the workers take on from a place inside a block, then
// pauses among the workers' pieces; the last end is the text's.
std::vector<size_t> pausesFor(size_t size) {
  std::vector<size_t> ends = {1, 2, 17, 100, 5000, 70001};
  ends.push_back(ends.back() + 2 * defaultLayout.encodeChunk + 1);
  for (size_t step : {1, 2, 30, 1000, 4097, 300000, 29}) {
    ends.push_back(ends.back() + step);
  }
  EXPECT_LT(ends.back(), size);
  ends.push_back(size);
  return ends;
}

// From a pipe whose writer pauses, what has arrived is encoded and written
// before the writer goes on: at every pause the output holds what an
// Encoder gives for the text so far (the tokens of its whole blocks), on the
// calling thread and from the workers' pieces alike, and the one read that
// gives 0 ends the text.
TEST(EncodeStream, WhatHasArrivedIsWrittenWhenTheInputPauses) {
  const std::string text = sampleText(3 << 20);
  const std::vector<size_t> ends = pausesFor(text.size());
  std::string cipher;
  ASSERT_TRUE(encode(text, 77, &cipher).ok());
  std::vector<size_t> expected;
  {
    Encoder encoder(77);
    std::string out(Encoder::maxOutputSize(text.size()), '\0');
    size_t n = 0, at = 0;
    for (size_t end : ends) {
      n += encoder.update(text.data() + at, end - at, out.data() + n);
      at = end;
      expected.push_back(n);
    }
  }
  for (unsigned threads : {1u, 2u, 8u}) {
    for (bool offsets : {false, true}) {
      for (size_t readSize : {SIZE_MAX, size_t{4096}}) {
        StringSink out(offsets);
        PausingSource in(text, ends, readSize, out, cipher, expected);
        StreamOptions options;
        options.threads = threads;
        ASSERT_TRUE(encodeStream(in, out, 77, options).ok());
        const std::string how = "threads " + std::to_string(threads) +
                                " offsets " + std::to_string(offsets) +
                                " reads of " + std::to_string(readSize);
        EXPECT_TRUE(out.bytes() == cipher) << how;
        ASSERT_EQ(in.failures(), std::vector<std::string>()) << how;
      }
    }
  }
}

}  // namespace
}  // namespace dnc
