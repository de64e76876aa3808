#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "stream/layout.h"
#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

using test::encoded;
using test::withCrLf;

// Words and runs of spaces, so that many pieces end in spaces that may be
// padding, and a text far longer than what the calling thread decodes
// alone.
std::string sampleText(size_t size, const std::string& end) {
  std::mt19937 random(37);
  static const char* const words[] = {"alpha ",  "beta\n",     "  ",
                                      "gamma, ", "\xe9t\xe9 ", "\x01\x02"};
  std::string text;
  while (text.size() < size) {
    text += random() % 50 == 0 ? std::string(40, ' ') : words[random() % 6];
  }
  text.resize(size);
  return text + end;
}

// Every thread count gives what one decoder over the whole string gives:
// the same text (before a fault too), status, message and position.
void expectSameAsWhole(const std::string& cipher, const DecodeOptions& base,
                       const std::string& what) {
  std::string expected;
  const Status whole = decode(cipher, base, &expected);
  struct Run {
    unsigned threads;
    size_t readSize;
    bool positional;  // the workers read their pieces at offsets
  };
  for (const Run& run :
       {Run{1, SIZE_MAX, false}, Run{2, SIZE_MAX, false}, Run{3, 77777, false},
        Run{8, SIZE_MAX, false}, Run{3, 77777, true}, Run{8, SIZE_MAX, true}}) {
    DecodeOptions options = base;
    options.threads = run.threads;
    TextSource sequential(cipher, run.readSize);
    PositionalTextSource positional(cipher, run.readSize);
    ByteSource& in =
        run.positional ? static_cast<ByteSource&>(positional) : sequential;
    StringSink out(false);
    const Status status = decodeStream(in, out, options);
    const std::string how = what + " threads " + std::to_string(run.threads) +
                            (run.positional ? " at offsets" : "");
    EXPECT_EQ(status.toString(), whole.toString()) << how;
    EXPECT_TRUE(out.bytes() == expected)
        << how << ": " << out.bytes().size() << " bytes, expected "
        << expected.size();
  }
}

TEST(DecodeStream, EveryThreadCountGivesTheWholeDecodersResult) {
  for (const std::string& end : {std::string("\n"), std::string(" "),
                                 std::string("  "), std::string(3000, ' ')}) {
    const std::string text = sampleText(1500000, end);
    const std::string cipher = encoded(text, 6172);
    for (bool keepPadding : {false, true}) {
      DecodeOptions options;
      options.keepPadding = keepPadding;
      expectSameAsWhole(cipher, options, "LF");
      expectSameAsWhole(withCrLf(cipher), options, "CR LF");
    }
  }
}

TEST(DecodeStream, AFaultAnywhereGivesTheWholeDecodersFaultAndText) {
  const std::string cipher = encoded(sampleText(1500000, "\n"), 0xFFFFFFFF);
  struct Damage {
    const char* what;
    size_t at;   // where, as a fraction of the size in thousandths
    int change;  // 0: upper-case a digit, 1: line feed to space,
                 // 2: extra line feed, 3: cut here, 4: junk byte
  };
  const Damage damages[] = {
      {"early digit", 10, 0},
      {"late digit", 500, 0},
      {"last digit", 999, 0},
      {"lost line end", 300, 1},
      {"late lost line end", 910, 1},
      {"extra line end", 450, 2},
      {"cut", 700, 3},
      {"cut near the end", 998, 3},
      {"junk", 600, 4},
  };
  for (const Damage& d : damages) {
    for (size_t shift = 0; shift < 3; ++shift) {
      std::string damaged = cipher;
      size_t at = damaged.size() / 1000 * d.at + 97 * shift;
      switch (d.change) {
        case 0:
          at = damaged.find_first_of("abcdef", at);
          damaged[at] = static_cast<char>(damaged[at] - 'a' + 'A');
          break;
        case 1:
          at = damaged.find('\n', at);
          damaged[at] = ' ';
          break;
        case 2:
          damaged.insert(damaged.begin() + damaged.find(' ', at) + 1, '\n');
          break;
        case 3:
          damaged.resize(at);
          break;
        case 4:
          damaged[at] = '\x7f';
          break;
      }
      expectSameAsWhole(damaged, {}, d.what);
    }
  }
  // CR LF files whose later line ends in LF alone.
  std::string mixed = withCrLf(cipher);
  mixed.erase(mixed.find('\r', mixed.size() / 2), 1);
  expectSameAsWhole(mixed, {}, "LF in a CR LF file");
}

TEST(DecodeStream, ReadAndWriteFailuresStopTheRun) {
  const std::string cipher = encoded(sampleText(1500000, "\n"), 6172);
  struct Case {
    size_t readFailAt;
    size_t writeFailAt;
    ErrorCode code;
  };
  const Case cases[] = {
      {100, SIZE_MAX, ErrorCode::readFailed},
      {cipher.size() / 2, SIZE_MAX, ErrorCode::readFailed},
      {SIZE_MAX, 10, ErrorCode::writeFailed},
      {SIZE_MAX, 1000000, ErrorCode::writeFailed},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u, 8u}) {
      for (bool positional : {false, true}) {
        TextSource sequentialIn(cipher, SIZE_MAX, c.readFailAt);
        PositionalTextSource positionalIn(cipher, SIZE_MAX, c.readFailAt);
        ByteSource& in =
            positional ? static_cast<ByteSource&>(positionalIn) : sequentialIn;
        StringSink out(false, c.writeFailAt);
        DecodeOptions options;
        options.threads = threads;
        EXPECT_EQ(decodeStream(in, out, options).code(), c.code)
            << c.readFailAt << " " << c.writeFailAt << " threads " << threads
            << (positional ? " at offsets" : "");
      }
    }
  }
}

// A file that another process shortens while its pieces are read at
// offsets: a piece known to be whole comes back short, and the run fails
// rather than decode a text cut short.
TEST(DecodeStream, AnInputThatShrinksWhileItIsReadAtOffsetsFails) {
  const std::string cipher = encoded(sampleText(1500000, "\n"), 6172);
  // The calling thread reads two chunks, then places the first piece (the
  // first read at offsets); from the second read at offsets on, the file
  // ends before that piece's end or before its start.
  const size_t firstPiece = 2 * defaultLayout.decodeChunk;
  for (size_t shrunkTo : {size_t{0}, firstPiece + 1000}) {
    PositionalTextSource in(cipher, SIZE_MAX, SIZE_MAX, 2, shrunkTo);
    StringSink out(true);
    DecodeOptions options;
    options.threads = 4;
    const Status status = decodeStream(in, out, options);
    EXPECT_EQ(status.code(), ErrorCode::readFailed) << shrunkTo;
    EXPECT_EQ(status.message(), "the input became shorter while it was read");
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// Whole tokens are read at once where the piece holds them, byte by byte
// elsewhere: a piece size of one byte takes the second way everywhere. Bodies
// of random tokens, damaged in every way that bytes allow, must give the
// same result both ways.
TEST(DecodeStream, TokensReadAtOnceMatchTokensReadByteByByte) {
  std::mt19937 random(41);
  static const char alphabet[] = "0123456789abcdef \nA\r\x80g";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 200); i > 0; --i) {
      text += static_cast<char>(random());
    }
    // Keys from 2^28 up give eight-digit tokens.
    std::string cipher = encoded(text, round % 2 ? 6172 : 0xF0000000u + round);
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
      cipher[random() % cipher.size()] =
          alphabet[random() % (sizeof alphabet - 1)];
    }
    std::string whole;
    const Status atOnce = decode(cipher, {}, &whole);
    Decoder decoder;
    std::string single;
    char out[Decoder::maxOutputSize(1) + Decoder::maxOutputSize(0)];
    for (char c : cipher) single.append(out, decoder.update(&c, 1, out));
    single.append(out, decoder.finish(out));
    ASSERT_EQ(atOnce.toString(), decoder.status().toString()) << cipher;
    ASSERT_TRUE(whole == single) << cipher;
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// Pieces of a few lines, so that short cipher texts cross many cuts.
StreamLayout smallLayout(size_t pieceBytes = maxDecodeCarry + 32) {
  StreamLayout layout;
  layout.decodeChunk = pieceBytes + 100;
  layout.decodeParallelAfter = pieceBytes + 100;
  layout.decodePiece = pieceBytes;
  layout.maxParallelWrites = 2;
  return layout;
}

// What decodeStreamWith() gives, for each thread count and sink, against
// what one decoder over the whole cipher text gives.
void expectSmallPiecesLikeWhole(
    const std::string& cipher, const std::string& what,
    size_t pieceBytes = maxDecodeCarry + 32,
    const std::vector<unsigned>& threadCounts = {1, 3, 8}) {
  std::string expected;
  const Status whole = decode(cipher, {}, &expected);
  for (unsigned threads : threadCounts) {
    for (bool offsets : {false, true}) {
      DecodeOptions options;
      options.threads = threads;
      // Writing at offsets goes with reading at offsets, as for a file.
      TextSource sequential(cipher, 53);
      PositionalTextSource positional(cipher, 53);
      ByteSource& in =
          offsets ? static_cast<ByteSource&>(positional) : sequential;
      StringSink out(offsets);
      const Status status =
          decodeStreamWith(in, out, options, smallLayout(pieceBytes), nullptr);
      ASSERT_EQ(status.toString(), whole.toString())
          << what << " threads " << threads << " offsets " << offsets;
      ASSERT_TRUE(out.bytes() == expected)
          << what << " threads " << threads << " offsets " << offsets << ": "
          << out.bytes().size() << " bytes, expected " << expected.size();
    }
  }
}

// Every line's text ends in two spaces, which the decoder holds back as
// they may be padding; a fault at the first token of a line that starts a
// piece must not let them out, as one decoder never writes them.
TEST(DecodeStream, AFaultRightAfterACutKeepsTheHeldSpacesBack) {
  std::string text(firstLineTextBytes, 'f');
  for (int line = 0; line < 60; ++line) {
    text += std::string(lineTextBytes - 2, static_cast<char>('a' + line % 26));
    text += "  ";
  }
  const std::string cipher = encoded(text, 6172);
  size_t lineStart = 0;
  for (int line = 1;; ++line) {
    lineStart = cipher.find('\n', lineStart);
    if (lineStart == std::string::npos || lineStart + 1 == cipher.size()) {
      break;
    }
    ++lineStart;
    std::string damaged = cipher;
    damaged[lineStart] = 'X';  // the first token of line `line + 1`
    expectSmallPiecesLikeWhole(damaged,
                               "fault at line " + std::to_string(line + 1));
  }
}

TEST(DecodeStream, SmallPiecesGiveTheWholeDecodersResult) {
  std::mt19937 random(5);
  const std::string text = sampleText(3000, "\n");
  for (uint32_t key : {6172u, 0xFFFFFFFFu}) {
    const std::string cipher = encoded(text, key);
    for (const std::string& c : {cipher, withCrLf(cipher)}) {
      expectSmallPiecesLikeWhole(c, "undamaged");
      for (int round = 0; round < 60; ++round) {
        std::string damaged = c;
        const size_t at = random() % damaged.size();
        damaged[at] = "x \n0A"[random() % 5];
        expectSmallPiecesLikeWhole(damaged, "damaged at " + std::to_string(at));
      }
    }
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// A final line end is known to be the file's last byte only at the end of
// the input: pieces cut anywhere near it, and the calling thread's chunk,
// give what one decoder gives.
TEST(DecodeStream, AFinalLineEndInPiecesOfEverySize) {
  const std::string notTenth = encoded(sampleText(1000, "\n"), 0xFFFFFFFF);
  const std::string tenth = encoded(sampleText(1005, "\n"), 6172);
  ASSERT_NE(notTenth.back(), '\n');
  ASSERT_EQ(tenth.back(), '\n');
  // Pieces from the shortest that a layout may have on.
  const size_t shortest = maxDecodeCarry + 1;
  // A line end after the fourth or fifth token of a line in the middle,
  // where the calling thread's second chunk ends for one of the sizes below
  // (the chunks are 100 bytes longer than the pieces): at an odd offset.
  std::string inserted = notTenth;
  size_t fourth = inserted.find('\n', 2 * (shortest + 100)) + 1;
  for (int i = 0; i < 4 || fourth % 2 == 0; ++i) {
    fourth = inserted.find(' ', fourth) + 1;
  }
  ASSERT_LT(fourth, 2 * (shortest + 181));
  inserted.insert(inserted.begin() + static_cast<ptrdiff_t>(fourth), '\n');
  const struct {
    const char* what;
    std::string cipher;
    bool ok;
  } cases[] = {
      {"LF", notTenth + "\n", true},
      {"two LF", notTenth + "\n\n", false},
      {"CR LF", withCrLf(notTenth) + "\r\n", true},
      {"two CR LF", withCrLf(notTenth) + "\r\n\r\n", false},
      {"CR", withCrLf(notTenth) + "\r", false},
      {"LF after a tenth token", tenth + "\n", false},
      {"CR LF after a tenth token", withCrLf(tenth) + "\r\n", false},
      {"a token after the LF", notTenth + "\n1 ", false},
      {"a second cipher text after the LF", notTenth + "\n" + tenth, false},
      {"a second cipher text after the last token", notTenth + tenth, false},
      {"an LF in the middle", inserted, false},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(decode(c.cipher, {}, &text).ok(), c.ok) << c.what;
    for (size_t piece = shortest; piece <= shortest + 81; ++piece) {
      expectSmallPiecesLikeWhole(
          c.cipher,
          std::string(c.what) + " in pieces of " + std::to_string(piece), piece,
          {1, 3});
    }
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// What a Decoder has written after the first size bytes of cipher.
size_t decodedAfter(const std::string& cipher, size_t size) {
  Decoder decoder;
  std::string out(Decoder::maxOutputSize(size), '\0');
  return decoder.update(cipher.data(), size, out.data());
}

// From a pipe whose writer pauses, what has arrived is decoded and written
// before the writer goes on: on the calling thread, every token that has
// arrived whole (as a Decoder gives it, spaces that may be padding held
// back); once a steady stretch has gone to the workers, every line that
// has arrived whole, and at the end of a line everything. The one read
// that gives 0 ends the cipher text.
TEST(DecodeStream, WhatHasArrivedIsWrittenWhenTheInputPauses) {
  for (const std::string& end : {std::string("\n"), std::string("  ")}) {
    for (const bool crlf : {false, true}) {
      const std::string plain = encoded(sampleText(1500000, end), 0xFFFFFFFF);
      const std::string cipher = crlf ? withCrLf(plain) : plain;
      std::vector<size_t> ends = {1, 7, 60, 99, 100, 4000, 70001};
      std::vector<size_t> expected;
      for (size_t e : ends) expected.push_back(decodedAfter(cipher, e));
      const size_t steady = ends.back() + 2 * defaultLayout.decodeChunk + 7;
      ends.push_back(steady);
      expected.push_back(
          decodedAfter(cipher, cipher.rfind('\n', steady - 1) + 1));
      // Then pauses at line ends some lines apart, and one inside a line,
      // among the pieces.
      size_t at = steady;
      for (size_t lines : {1, 1, 3, 20, 3000, 0}) {
        at = cipher.find('\n', at + 1);
        const size_t lineEnd = at + 1;
        ends.push_back(lines == 0 ? lineEnd + 40 : lineEnd);
        expected.push_back(decodedAfter(cipher, lineEnd));
        at += lines * 80;
      }
      ASSERT_TRUE(std::is_sorted(ends.begin(), ends.end()));
      ASSERT_LT(ends.back(), cipher.size());
      ends.push_back(cipher.size());
      expected.push_back(0);
      std::string text;
      ASSERT_TRUE(decode(cipher, {}, &text).ok());
      for (unsigned threads : {1u, 2u, 8u}) {
        for (bool offsets : {false, true}) {
          for (size_t readSize : {SIZE_MAX, size_t{4096}}) {
            StringSink out(offsets);
            PausingSource in(cipher, ends, readSize, out, text, expected);
            DecodeOptions options;
            options.threads = threads;
            const Status status = decodeStream(in, out, options);
            const std::string how =
                "threads " + std::to_string(threads) + " offsets " +
                std::to_string(offsets) + " reads of " +
                std::to_string(readSize) + (crlf ? " CR LF" : " LF");
            ASSERT_TRUE(status.ok()) << how << ": " << status.toString();
            EXPECT_TRUE(out.bytes() == text) << how;
            ASSERT_EQ(in.failures(), std::vector<std::string>()) << how;
          }
        }
      }
    }
  }
}

// Salvage reads on the calling thread: what has arrived is decoded there,
// and one read of 0 ends it.
TEST(DecodeStream, SalvageWritesWhatHasArrivedWhenTheInputPauses) {
  const std::string text = sampleText(200000, "\n");
  std::string cipher = encoded(text, 6172);
  const size_t damaged = cipher.find('\n', 5000) + 3;
  cipher[damaged] = 'X';
  DecodeOptions options;
  options.salvage = true;
  std::string salvaged;
  (void)decode(cipher, options, &salvaged);
  // The text of the lines up to each pause, as salvage keeps the last line
  // until it knows what follows.
  std::vector<size_t> ends, expected;
  for (size_t at : {size_t{2000}, damaged + 500, size_t{100000}}) {
    ends.push_back(at);
    Decoder decoder(options);
    std::string out(Decoder::maxSalvageOutputSize(at), '\0');
    expected.push_back(decoder.update(cipher.data(), at, out.data()));
  }
  ends.push_back(cipher.size());
  StringSink out(false);
  PausingSource in(cipher, ends, SIZE_MAX, out, salvaged, expected);
  ASSERT_TRUE(decodeStream(in, out, options).ok());
  EXPECT_TRUE(out.bytes() == salvaged);
  EXPECT_EQ(in.failures(), std::vector<std::string>());
}

}  // namespace
}  // namespace dnc
