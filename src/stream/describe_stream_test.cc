#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "dnc/info.h"
#include "stream/layout.h"
#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

using test::encoded;
using test::withCrLf;

// Gives start, then pattern over and over: an input without an end, as
// /dev/zero or yes gives. It does end after limit bytes, so that a reader
// that reads on to the end fails the test instead of hanging it; and it
// counts the bytes read.
class EndlessSource : public ByteSource {
 public:
  EndlessSource(const std::string& start, const std::string& pattern,
                uint64_t limit = uint64_t{256} << 20)
      : start_(start), pattern_(pattern), limit_(limit) {}

  Status read(void* data, size_t size, size_t* got) override {
    char* out = static_cast<char*>(data);
    size_t n = 0;
    for (; n < size && read_ < limit_; ++n, ++read_) {
      out[n] = read_ < start_.size()
                   ? start_[read_]
                   : pattern_[(read_ - start_.size()) % pattern_.size()];
    }
    *got = n;
    return Status();
  }

  uint64_t bytesRead() const { return read_; }

 private:
  const std::string& start_;
  const std::string& pattern_;
  const uint64_t limit_;
  uint64_t read_ = 0;
};

// Lines of text, long enough that the stream hands pieces to the workers.
std::string longText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i) + " of a long text\n";
  }
  return text;
}

// Describing reads no further than the first fault, whatever follows it:
// at most what the pipeline reads ahead of the piece that holds it.
TEST(DescribeStream, AnEndlessInputEndsWithItsFirstFault) {
  const std::string cipher = encoded(longText(3 << 20), 6172);
  const uint64_t readAhead = uint64_t{64} << 20;
  const struct {
    const char* what;
    std::string start;
    std::string pattern;
    LineEnds lineEnds;
  } cases[] = {
      {"zeros", "", std::string(1, '\0'), LineEnds::unknown},
      {"y and a line feed", "", "y\n", LineEnds::unknown},
      {"blank lines", "", "\n", LineEnds::unknown},
      {"a cipher text, then zeros", cipher, std::string(1, '\0'),
       LineEnds::lf},
      {"a cipher text, then y and a line feed", cipher, "y\n", LineEnds::lf},
  };
  for (const auto& c : cases) {
    std::string text;
    const Status fault =
        decode(c.start + std::string(3 * maxLineCipherBytes, c.pattern[0]) +
                   c.pattern,
               {}, &text);
    for (unsigned threads : {1u, 4u}) {
      EndlessSource in(c.start, c.pattern);
      DecodeOptions options;
      options.threads = threads;
      CipherInfo info;
      ASSERT_TRUE(describeCipher(in, options, &info).ok()) << c.what;
      EXPECT_EQ(info.fault.toString(), fault.toString()) << c.what;
      EXPECT_EQ(info.lineEnds, c.lineEnds) << c.what;
      EXPECT_LE(in.bytesRead(), c.start.size() + readAhead)
          << c.what << " threads " << threads;
    }
  }
}

void expectSameInfo(const CipherInfo& got, const CipherInfo& expected,
                    const std::string& what) {
  EXPECT_EQ(got.marker, expected.marker) << what;
  EXPECT_EQ(got.key, expected.key) << what;
  EXPECT_EQ(got.lineEnds, expected.lineEnds) << what;
  EXPECT_EQ(got.tokens, expected.tokens) << what;
  EXPECT_EQ(got.plainBytes, expected.plainBytes) << what;
  EXPECT_EQ(got.endSpaces, expected.endSpaces) << what;
  EXPECT_EQ(got.fault.toString(), expected.fault.toString()) << what;
  EXPECT_EQ(got.fault.salvageable(), expected.fault.salvageable()) << what;
}

// On any number of threads, in pieces cut anywhere, a description is that
// of one reader over the whole cipher text.
TEST(DescribeStream, EveryThreadCountGivesWhatOneReaderGives) {
  const std::string text = longText(40000);
  const std::string cipher = encoded(text, 6172);
  const std::string wide = encoded(text + "  ", 0xF00DF00Du);
  const size_t late = cipher.size() * 9 / 10;
  const size_t lateLine = cipher.find('\n', late) + 1;
  auto changed = [&](size_t at, const std::string& with, size_t length) {
    std::string damaged = cipher;
    damaged.replace(at, length, with);
    return damaged;
  };
  const struct {
    const char* what;
    std::string cipher;
  } cases[] = {
      {"well-formed", cipher},
      {"CR LF", withCrLf(cipher)},
      {"ends in spaces, eight-digit tokens", wide},
      {"an upper-case digit", changed(cipher.find_first_of("abcdef", late),
                                      "A", 1)},
      {"a lost line end", changed(lateLine - 1, " ", 1)},
      {"a re-wrapped line",
       changed(cipher.find(' ', lateLine) + 1, "\n", 0)},
      {"a blank line", changed(lateLine, "\n", 0)},
      {"two cipher texts joined", cipher + cipher},
      {"cut short", cipher.substr(0, late)},
  };
  StreamLayout small;
  small.decodeChunk = maxDecodeCarry + 200;
  small.decodeParallelAfter = maxDecodeCarry + 200;
  small.decodePiece = maxDecodeCarry + 100;
  for (const auto& c : cases) {
    DecodeOptions one;
    one.threads = 1;
    TextSource whole(c.cipher, SIZE_MAX);
    CipherInfo expected;
    ASSERT_TRUE(describeCipherWith(whole, one, defaultLayout, &expected).ok());
    for (unsigned threads : {2u, 3u, 8u}) {
      for (bool positional : {false, true}) {
        DecodeOptions options;
        options.threads = threads;
        TextSource sequential(c.cipher, 61);
        PositionalTextSource atOffsets(c.cipher, 61);
        ByteSource& in =
            positional ? static_cast<ByteSource&>(atOffsets) : sequential;
        CipherInfo info;
        ASSERT_TRUE(describeCipherWith(in, options, small, &info).ok());
        const std::string how = std::string(c.what) + " threads " +
                                std::to_string(threads) +
                                (positional ? " at offsets" : "");
        expectSameInfo(info, expected, how);
        // The workers read their pieces: the stream went parallel.
        if (positional) {
          EXPECT_GT(atOffsets.readsAt(), 1u) << how;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dnc
