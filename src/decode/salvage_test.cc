#include "decode/salvage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "stream/layout.h"
#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

using test::encoded;
using test::replaced;
using test::withCrLf;

// Five lines: the header and 16 bytes, three lines of 30 bytes, and a last
// line of three tokens.
const std::string text = std::string("First sixteen b.") +
                         "The second line: thirty bytes." +
                         "The third line has thirty too." +
                         "A fourth line, of thirty bytes" + "The end.\n";

struct Salvaged {
  std::string text;
  std::vector<std::string> faults;
  SalvageSummary summary;
};

DecodeOptions salvageOptions(std::vector<std::string>* faults,
                             std::optional<uint32_t> key = std::nullopt) {
  DecodeOptions options;
  options.salvage = true;
  options.key = key;
  options.onFault = [faults](const Status& s) {
    faults->push_back(s.toString());
  };
  return options;
}

Salvaged salvageWhole(const std::string& cipher,
                      std::optional<uint32_t> key = std::nullopt) {
  Salvaged s;
  const Status status = decode(cipher, salvageOptions(&s.faults, key), &s.text,
                               nullptr, &s.summary);
  EXPECT_TRUE(status.ok()) << status.toString();
  return s;
}

Salvaged salvagePieces(const std::string& cipher, size_t size,
                       std::optional<uint32_t> key) {
  Salvaged s;
  Decoder decoder(salvageOptions(&s.faults, key));
  std::vector<char> out(Decoder::maxSalvageOutputSize(size));
  for (size_t at = 0; at < cipher.size(); at += size) {
    const size_t n = std::min(size, cipher.size() - at);
    s.text.append(out.data(),
                  decoder.update(cipher.data() + at, n, out.data()));
  }
  s.text.append(out.data(), decoder.finish(out.data()));
  EXPECT_TRUE(decoder.status().ok());
  s.summary = decoder.salvageSummary();
  return s;
}

Salvaged salvageStream(const std::string& cipher, unsigned threads,
                       const StreamLayout& layout,
                       std::optional<uint32_t> key) {
  Salvaged s;
  DecodeOptions options = salvageOptions(&s.faults, key);
  options.threads = threads;
  TextSource in(cipher, 61);
  StringSink out(threads > 1);
  EXPECT_TRUE(
      decodeStreamWith(in, out, options, layout, nullptr, &s.summary).ok());
  s.text = out.bytes();
  return s;
}

// The text with n fill bytes from the text byte at.
std::string filled(size_t at, size_t n, const std::string& from = text) {
  return std::string(from).replace(at, n, n, '?');
}

// The text byte where token place p (6 or more) starts.
size_t byteOf(size_t place) { return 1 + 3 * (place - 6); }

TEST(Salvage, TheBaseIsFiveLinesOfFortyThreeTokens) {
  const std::string cipher = encoded(text, 6172);
  EXPECT_EQ(std::count(cipher.begin(), cipher.end(), '\n'), 4);
  EXPECT_EQ(std::count(cipher.begin(), cipher.end(), ' '), 43);
  EXPECT_EQ(cipher.substr(0, 28), "459cb 190b5a1 5b7700 6aa4e7 ");
}

TEST(Salvage, EveryDamagedFileGivesItsTextAndFaults) {
  const std::string good = encoded(text, 6172);
  const struct {
    const char* damage;
    std::string cipher;
    std::optional<uint32_t> key;
    std::string text;
    std::vector<std::string> faults;
    SalvageSummary summary;  // faults, lines, tokens, bytes
  } cases[] = {
      {"none", good, std::nullopt, text, {}, {0, 0, 0, 0}},
      {"none, with the key", good, 6172, text, {}, {0, 0, 0, 0}},
      {"an upper-case digit",
       replaced(good, " 2c04b3 ", " 2C04b3 "),
       std::nullopt,
       filled(byteOf(24), 3),
       {"line 3, column 25 (token 24): upper-case hex digit 'C'"},
       {1, 0, 1, 3}},
      {"a flipped digit",
       replaced(good, " 19f1fea ", " 99f1fea "),
       std::nullopt,
       filled(byteOf(16), 3),
       {"line 2, column 39 (token 16): token does not decode: its bits 25 to "
        "31 differ from the key's"},
       {1, 0, 1, 3}},
      {"a deleted space",
       replaced(good, " d7af96 1d3d166 ", " d7af961d3d166 "),
       std::nullopt,
       filled(byteOf(13), 6),
       {"line 2, column 24 (token 13): token has more than 8 hex digits "
        "(wider than 32 bits)"},
       {1, 0, 2, 6}},
      {"a lost line end",
       replaced(good, "97a8f5 \n", "97a8f5 "),
       std::nullopt,
       text,
       {"line 2, column 77 (token 20): expected a line end after the line's "
        "tenth token, found '1'"},
       {1, 0, 0, 0}},
      {"an inserted byte",
       replaced(good, " 1d0276f ", " 1xd0276f "),
       std::nullopt,
       filled(byteOf(33), 3),
       {"line 4, column 15 (token 33): expected a space after the token, "
        "found 'x'"},
       {1, 0, 1, 3}},
      {"a token lost with its space",
       replaced(good, " 569045 ", " "),
       std::nullopt,
       filled(byteOf(21), 30),
       {"line 3, column 1 (token 21): the line holds 9 tokens, not 10; its "
        "text is filled"},
       {1, 1, 0, 30}},
      {"a truncated last line",
       good.substr(0, good.size() - 4),
       std::nullopt,
       filled(byteOf(43), 3),
       {"line 5, column 21 (token 43): the file ends inside a token (no "
        "space after it)"},
       {1, 0, 1, 3}},
      {"a damaged key token",
       replaced(good, "459cb ", "459cg "),
       std::nullopt,
       text,
       {"line 1, column 5 (token 1): expected a space after the token, found "
        "'g'"},
       {1, 0, 0, 0}},
      {"a damaged key token, with the key",
       replaced(good, "459cb ", "459cg "),
       6172,
       text,
       {"line 1, column 5 (token 1): expected a space after the token, found "
        "'g'"},
       {1, 0, 0, 0}},
      {"a damaged marker token",
       replaced(good, " 5b7700 ", " 5B7700 "),
       std::nullopt,
       text,
       {"line 1, column 16 (token 3): upper-case hex digit 'B'"},
       {1, 0, 0, 0}},
      {"a damaged last marker token",
       replaced(good, " 166a366 ", " 166a36g "),
       std::nullopt,
       filled(0, 1),
       {"line 1, column 35 (token 5): expected a space after the token, found "
        "'g'"},
       {1, 0, 0, 1}},
      {"the key token and two marker tokens damaged",
       replaced(
           replaced(replaced(good, "459cb ", "459cg "), " 5b7700 ", " 5B7700 "),
           " 6aa4e7 ", " 6aa4e7x "),
       std::nullopt,
       std::string(text.size(), '?'),
       {"line 1, column 5 (token 1): expected a space after the token, found "
        "'g'",
        "line 1, column 16 (token 3): upper-case hex digit 'B'",
        "line 1, column 28 (token 4): expected a space after the token, found "
        "'x'",
        "the key cannot be found from the file (its key token and marker "
        "tokens are damaged), so every token is filled; give the key with -k "
        "KEY"},
       {4, 0, 38, 115}},
      {"CR LF, an upper-case digit",
       replaced(withCrLf(good), " 2c04b3 ", " 2C04b3 "),
       std::nullopt,
       filled(byteOf(24), 3),
       {"line 3, column 25 (token 24): upper-case hex digit 'C'"},
       {1, 0, 1, 3}},
      {"CR LF, a lost line end",
       replaced(withCrLf(good), "97a8f5 \r\n", "97a8f5 "),
       std::nullopt,
       text,
       {"line 2, column 77 (token 20): expected a line end after the line's "
        "tenth token, found '1'"},
       {1, 0, 0, 0}},
      {"CR LF, an LF line end",
       replaced(withCrLf(good), "97a8f5 \r\n", "97a8f5 \n"),
       std::nullopt,
       text,
       {"line 2, column 77 (token 20): LF line end in a file whose first line "
        "ends in CR LF"},
       {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Salvaged whole = salvageWhole(c.cipher, c.key);
    EXPECT_EQ(whole.text, c.text) << c.damage;
    EXPECT_EQ(whole.faults, c.faults) << c.damage;
    EXPECT_EQ(whole.summary.faults, c.summary.faults) << c.damage;
    EXPECT_EQ(whole.summary.linesFilled, c.summary.linesFilled) << c.damage;
    EXPECT_EQ(whole.summary.tokensFilled, c.summary.tokensFilled) << c.damage;
    EXPECT_EQ(whole.summary.bytesFilled, c.summary.bytesFilled) << c.damage;
    std::vector<Salvaged> others;
    for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
      others.push_back(salvagePieces(c.cipher, size, c.key));
    }
    StreamLayout small;
    small.decodeChunk = 200;
    small.decodeParallelAfter = 200;
    small.decodePiece = 150;
    for (unsigned threads : {1u, 8u}) {
      others.push_back(salvageStream(c.cipher, threads, defaultLayout, c.key));
      others.push_back(salvageStream(c.cipher, threads, small, c.key));
    }
    for (const Salvaged& s : others) {
      EXPECT_EQ(s.text, whole.text) << c.damage;
      EXPECT_EQ(s.faults, whole.faults) << c.damage;
      EXPECT_EQ(s.summary.bytesFilled, whole.summary.bytesFilled) << c.damage;
    }
  }
}

// Salvage of a file without fault is the normal decode: the vectors (other
// markers too), texts that end in spaces, CR LF files, and a file large
// enough for the whole-line reading.
TEST(Salvage, AFileWithoutFaultGivesTheNormalText) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* index : {"vectors.tsv", "other-marker.tsv"}) {
    for (const test::Vector& v : test::loadVectors(index)) {
      if (v.key < exactKeyLimit || std::string(index) == "vectors.tsv") {
        files.push_back({v.name, v.cipher});
      }
    }
  }
  std::mt19937 random(53);
  std::string large;
  while (large.size() < 200000) large += static_cast<char>(random() % 96 + 32);
  for (const std::string& t : {std::string("ab"), std::string("ab  "),
                               std::string("a "), std::string(""), large}) {
    for (uint32_t key : {0u, 6172u, 0xFFFFFFFFu}) {
      files.push_back({t.substr(0, 8), encoded(t, key)});
      files.push_back({t.substr(0, 8) + " CR LF", withCrLf(encoded(t, key))});
    }
  }
  for (const auto& [name, cipher] : files) {
    for (bool keepPadding : {false, true}) {
      DecodeOptions plain;
      plain.keepPadding = keepPadding;
      std::string expected;
      ASSERT_TRUE(decode(cipher, plain, &expected).ok()) << name;
      std::vector<std::string> faults;
      DecodeOptions options = salvageOptions(&faults);
      options.keepPadding = keepPadding;
      std::string salvaged;
      SalvageSummary summary;
      EXPECT_TRUE(decode(cipher, options, &salvaged, nullptr, &summary).ok());
      EXPECT_TRUE(salvaged == expected) << name << " " << keepPadding;
      EXPECT_EQ(faults, std::vector<std::string>()) << name;
      EXPECT_EQ(summary.faults + summary.bytesFilled, 0u) << name;
    }
  }
}

// Salvage takes a given key as the file's; of a key and its alternate, the
// one that a surviving key token matches, else the key.
TEST(Salvage, TheKeyTokenChoosesBetweenTheKeyAndItsAlternate) {
  const struct {
    uint32_t fileKey;
    bool keyTokenDamaged;
    uint32_t used;
  } cases[] = {
      {0x7FFFFFFF, false, 0x7FFFFFFF},
      {0xFFFFFFFF, false, 0xFFFFFFFF},
      {0x7FFFFFFF, true, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    std::string cipher = encoded(text, c.fileKey);
    if (c.keyTokenDamaged) cipher[0] = 'g';
    std::vector<std::string> faults;
    DecodeOptions options = salvageOptions(&faults, 0xFFFFFFFF);
    options.alternateKey = 0x7FFFFFFF;
    std::string salvaged;
    uint32_t key = 0;
    ASSERT_TRUE(decode(cipher, options, &salvaged, &key).ok());
    EXPECT_EQ(key, c.used) << c.fileKey;
    if (!c.keyTokenDamaged) {
      EXPECT_EQ(salvaged, text) << c.fileKey;
      EXPECT_EQ(faults, std::vector<std::string>()) << c.fileKey;
    }
  }
}

}  // namespace
}  // namespace dnc
