#include "decode/salvage.h"

#include <gtest/gtest.h>

#include <map>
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
       text,
       {"line 3, column 25 (token 24): upper-case hex digit 'C', read as "
        "lower-case; the later ones are counted in the summary only"},
       {1, 0, 0, 0}},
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
       replaced(good, " 5b7700 ", " 5b77g0 "),
       std::nullopt,
       text,
       {"line 1, column 19 (token 3): expected a space after the token, "
        "found 'g'"},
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
           replaced(replaced(good, "459cb ", "459cg "), " 5b7700 ", " 5b77g0 "),
           " 6aa4e7 ", " 6aa4e7x "),
       std::nullopt,
       std::string(text.size(), '?'),
       {"line 1, column 5 (token 1): expected a space after the token, found "
        "'g'",
        "line 1, column 19 (token 3): expected a space after the token, "
        "found 'g'",
        "line 1, column 28 (token 4): expected a space after the token, found "
        "'x'",
        "the key cannot be found from the file (its key token and marker "
        "tokens are damaged), so every token is filled; give the key with -k "
        "KEY"},
       {4, 0, 38, 115}},
      {"CR LF, an upper-case digit",
       replaced(withCrLf(good), " 2c04b3 ", " 2C04b3 "),
       std::nullopt,
       text,
       {"line 3, column 25 (token 24): upper-case hex digit 'C', read as "
        "lower-case; the later ones are counted in the summary only"},
       {1, 0, 0, 0}},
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
        "ends in CR LF; the later ones are counted in the summary only"},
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

// The damage that copies and editors do to a file, made here as the tools
// make it.
std::string fold(const std::string& in, size_t width, bool atSpaces) {
  std::string out, line;
  auto flush = [&](bool lineEnd) {
    out += line;
    if (lineEnd) out += '\n';
    line.clear();
  };
  for (char c : in) {
    if (c == '\n') {
      flush(true);
      continue;
    }
    if (line.size() == width) {
      const size_t space = atSpaces ? line.rfind(' ') : std::string::npos;
      if (space == std::string::npos) {
        flush(true);
      } else {
        const std::string rest = line.substr(space + 1);
        line.resize(space + 1);
        flush(true);
        line = rest;
      }
    }
    line += c;
  }
  flush(false);
  return out;
}

std::string replacedAll(std::string s, const std::string& from,
                        const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;
       at += to.size()) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string upperCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A copy from a terminal: no space before a line end, and a line end last.
std::string trailingSpacesStripped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

struct Transport {
  std::string damage;
  std::string (*make)(const std::string& cipher);
};

const Transport transports[] = {
    {"fold -w 64", [](const std::string& c) { return fold(c, 64, false); }},
    {"fold -s -w 64", [](const std::string& c) { return fold(c, 64, true); }},
    {"fold -w 72", [](const std::string& c) { return fold(c, 72, false); }},
    {"fold -s -w 72", [](const std::string& c) { return fold(c, 72, true); }},
    {"fold -w 76", [](const std::string& c) { return fold(c, 76, false); }},
    {"fold -s -w 76", [](const std::string& c) { return fold(c, 76, true); }},
    {"fold -w 80", [](const std::string& c) { return fold(c, 80, false); }},
    {"fold -s -w 80", [](const std::string& c) { return fold(c, 80, true); }},
    {"unix2dos",
     [](const std::string& c) { return replacedAll(c, "\n", "\r\n"); }},
    {"dos2unix of a CR LF file",
     [](const std::string& c) {
       return replacedAll(withCrLf(c), "\r\n", "\n");
     }},
    {"CR line ends",
     [](const std::string& c) { return replacedAll(c, "\n", "\r"); }},
    {"tr a-f A-F", [](const std::string& c) { return upperCase(c); }},
    {"trailing spaces stripped", &trailingSpacesStripped},
    {"an editor's line end at the end",
     [](const std::string& c) { return c + "\n"; }},
    {"three line ends at the end",
     [](const std::string& c) { return c + "\n\n\n"; }},
    {"a byte-order mark",
     [](const std::string& c) { return "\xEF\xBB\xBF" + c; }},
    {"a blank line inside",
     [](const std::string& c) {
       return c.substr(0, c.find('\n') + 1) + "\n" + c.substr(c.find('\n') + 1);
     }},
};

// Every transport damage at a key below 2^25, one between 2^25 and 2^28 and
// one above, on a short text, one of a few hundred lines and one whose last
// line is whole: the exact text, the same faults whole, in pieces and on
// several threads, and a handful of reports however many lines changed.
TEST(Salvage, TransportDamageGivesTheExactText) {
  std::string hundreds = "Sixteen bytes...";
  for (int i = 0; hundreds.size() < 16 + 300 * 30 + 7; ++i) {
    hundreds += "line " + std::to_string(i % 10) + " of the text, ";
  }
  hundreds.resize(16 + 300 * 30 + 7);
  hundreds.back() = '.';
  std::string whole = hundreds.substr(0, 16 + 200 * 30);
  whole.back() = '\n';
  StreamLayout small;
  small.decodeChunk = 256;
  small.decodeParallelAfter = 256;
  small.salvageChunk = 256;
  small.salvagePiece = 200;
  for (const std::string* t :
       {&text, static_cast<const std::string*>(&hundreds),
        static_cast<const std::string*>(&whole)}) {
    for (uint32_t key : {6172u, 40000000u, 300000000u}) {
      const std::string good = encoded(*t, key);
      for (const Transport& d : transports) {
        const std::string cipher = d.make(good);
        const std::string name = d.damage + " at key " + std::to_string(key) +
                                 ", " + std::to_string(t->size()) + " bytes";
        std::string strict;
        const bool wellFormed = decode(cipher, DecodeOptions(), &strict).ok();
        const Salvaged s = salvageWhole(cipher);
        EXPECT_TRUE(s.text == *t) << name;
        EXPECT_EQ(s.summary.bytesFilled, 0u) << name;
        EXPECT_EQ(s.summary.faults == 0, wellFormed) << name;
        EXPECT_EQ(s.faults.empty(), wellFormed) << name;
        EXPECT_LE(s.faults.size(), 2u) << name;
        std::vector<Salvaged> others;
        for (size_t size : {size_t{1}, size_t{7}, size_t{4096}}) {
          others.push_back(salvagePieces(cipher, size, std::nullopt));
        }
        for (unsigned threads : {1u, 4u}) {
          others.push_back(salvageStream(cipher, threads, small, std::nullopt));
        }
        for (const Salvaged& o : others) {
          EXPECT_TRUE(o.text == s.text) << name;
          EXPECT_EQ(o.faults, s.faults) << name;
          EXPECT_EQ(o.summary.faults, s.summary.faults) << name;
        }
      }
    }
  }
}

// The reports of the damage to the short text: each kind once, at its
// first position, or a run with its lines and count.
TEST(Salvage, TransportDamageIsReportedOnceWithItsFirstPosition) {
  const std::string reflowed =
      ": line ends moved, added or lost, the tokens taken in their order, ten "
      "to a line ";
  const std::string counted =
      "; the later ones are counted in the summary only";
  const std::map<std::string, std::pair<std::vector<std::string>, uint64_t>>
      expected = {
          {"fold -w 64", {{"lines 1 to 7" + reflowed + "(4 faults)"}, 4}},
          {"fold -s -w 64", {{"lines 1 to 7" + reflowed + "(4 faults)"}, 4}},
          {"fold -w 72", {{"lines 1 to 5" + reflowed + "(3 faults)"}, 3}},
          {"fold -s -w 72", {{"lines 1 to 5" + reflowed + "(3 faults)"}, 3}},
          {"CR line ends",
           {{"line 1, column 76 (token 10): carriage return without a line "
             "feed, read as a line end" +
             counted},
            4}},
          {"tr a-f A-F",
           {{"line 1, column 4 (token 1): upper-case hex digit 'C', read as "
             "lower-case" +
             counted},
            41}},
          {"trailing spaces stripped",
           {{"lines 1 to 5: spaces missing or extra (5 faults)"}, 5}},
          {"three line ends at the end",
           {{"lines 6 to 7: blank lines or spaces only (2 faults)"}, 2}},
          {"a byte-order mark",
           {{"line 1, column 1 (token 1): UTF-8 byte-order mark before the "
             "first token, skipped"},
            1}},
          {"a blank line inside",
           {{"line 2, column 1 (token 11): the line holds no token (it is "
             "blank or spaces only)"},
            1}},
      };
  const std::string good = encoded(text, 6172);
  for (const Transport& d : transports) {
    const Salvaged s = salvageWhole(d.make(good));
    const auto it = expected.find(d.damage);
    const std::vector<std::string> faults =
        it == expected.end() ? std::vector<std::string>() : it->second.first;
    EXPECT_EQ(s.faults, faults) << d.damage;
    EXPECT_EQ(s.summary.faults, it == expected.end() ? 0 : it->second.second)
        << d.damage;
  }
}

}  // namespace
}  // namespace dnc
