#include "dnc/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "cipher/encode_blocks.h"
#include "decode/decode_blocks.h"
#include "dnc/encoder.h"
#include "dnc/format.h"
#include "support/test_data.h"

namespace dnc {
namespace {

using test::encoded;
using test::loadVectors;
using test::replaced;
using test::Vector;
using test::withCrLf;

struct Decoded {
  Status status;
  std::string text;
  std::optional<uint32_t> key;
};

// Decodes cipher fed in pieces of the given sizes (cycled).
Decoded decodePieces(const std::string& cipher, const DecodeOptions& options,
                     const std::vector<size_t>& sizes) {
  Decoder decoder(options);
  Decoded d;
  std::vector<char> buffer;
  size_t at = 0;
  for (size_t i = 0; at < cipher.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], cipher.size() - at);
    buffer.resize(Decoder::maxOutputSize(n));
    const size_t got = decoder.update(cipher.data() + at, n, buffer.data());
    EXPECT_LE(got, Decoder::maxOutputSize(n));
    d.text.append(buffer.data(), got);
    at += n;
  }
  buffer.resize(Decoder::maxOutputSize(0));
  d.text.append(buffer.data(), decoder.finish(buffer.data()));
  d.status = decoder.status();
  d.key = decoder.key();
  return d;
}

// The text with the padding that the encoder adds, as --keep-padding gives.
std::string padded(const std::string& text) {
  if (text.empty()) return " ";
  std::string s = text;
  while ((plainMarkerLength + s.size()) % blockBytes != 0) s += ' ';
  return s;
}

TEST(Decoder, KnownAnswerVectorsDecodeWithoutAKey) {
  const std::vector<Vector> vectors = loadVectors("vectors.tsv");
  ASSERT_GE(vectors.size(), 10u);
  for (const Vector& v : vectors) {
    std::string text;
    uint32_t key = 0;
    const Status s = decode(v.cipher, {}, &text, &key);
    ASSERT_TRUE(s.ok()) << v.name << ": " << s.toString();
    EXPECT_EQ(text, v.text) << v.name;
    EXPECT_EQ(key, v.key) << v.name;
    DecodeOptions given;
    given.key = v.key;
    EXPECT_TRUE(decode(v.cipher, given, &text).ok()) << v.name;
    EXPECT_EQ(text, v.text) << v.name;
    for (const std::vector<size_t>& sizes :
         std::vector<std::vector<size_t>>{{1}, {2}, {3}, {7, 1}, {64}}) {
      const Decoded d = decodePieces(v.cipher, {}, sizes);
      EXPECT_TRUE(d.status.ok()) << v.name << ": " << d.status.toString();
      EXPECT_EQ(d.text, v.text) << v.name << " in pieces of " << sizes[0];
    }
  }
}

const char keyNotFound[] =
    "the key cannot be found from the file (its marker is not this tool's or "
    "is damaged, and no key decodes it); give the key with -k KEY";

// Files of another encoder, with keys on both sides of 2^28 (where the key
// token stops being the exact power) up to all bits set: each gives its key
// and text without -k, and with it.
TEST(Decoder, OtherMarkersGiveTheirKeyAtAnyKey) {
  std::vector<Vector> vectors = loadVectors("other-marker.tsv");
  const std::vector<Vector> search = loadVectors("search.tsv");
  vectors.insert(vectors.end(), search.begin(), search.end());
  ASSERT_GE(vectors.size(), 12u);
  for (const Vector& v : vectors) {
    std::string text;
    uint32_t key = 0;
    const Status s = decode(v.cipher, {}, &text, &key);
    ASSERT_TRUE(s.ok()) << v.name << ": " << s.toString();
    EXPECT_EQ(text, v.text) << v.name;
    EXPECT_EQ(key, v.key) << v.name;
    DecodeOptions given;
    given.key = v.key;
    ASSERT_TRUE(decode(v.cipher, given, &text).ok()) << v.name;
    EXPECT_EQ(text, v.text) << v.name;
  }
}

// The cipher text of text under key with the marker of the given blocks.
std::string withMarker(const uint32_t* markerBlocks, const std::string& text,
                       uint32_t key) {
  char token[16];
  std::string out;
  std::snprintf(token, sizeof token, "%x ", keyTokenValue(key));
  out += token;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(token, sizeof token, "%x ",
                  blockPower(markerBlocks[i]) ^ key);
    out += token;
  }
  for (size_t i = 0; i + 3 <= text.size(); i += 3) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + i);
    std::snprintf(token, sizeof token, "%x ", blockPower(blockAt(b)) ^ key);
    out += token;
  }
  return out;
}

bool printableBlock(uint32_t block, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    const uint32_t byte = (block >> (16 - 8 * i)) & 0xFF;
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return block < blockLimit;
}

const uint32_t key = 490494615, other = 490557503;

// A marker of blocks that decode to printable bytes under key and other,
// which have the same top bits and key token.
bool markerOfTwoKeys(uint32_t* marker) {
  if (keyTokenValue(key) != keyTokenValue(other) ||
      key >> residueBits != other >> residueBits) {
    return false;
  }
  int found = 0;
  for (uint32_t b = 0x202020; found < 4 && b < 0x7F7F7F; ++b) {
    const int printable = found < 3 ? 3 : 2;  // the last ends in text
    if (!printableBlock(b, printable)) continue;
    const uint32_t residue = blockPower(b) ^ key ^ other;
    if (residue >= cipherModulus) continue;
    if (printableBlock(residueRoot(residue), printable)) marker[found++] = b;
  }
  return found == 4;
}

// The file cannot tell its key.
TEST(Decoder, SeveralKeysThatDecodeTheMarkerAreListed) {
  uint32_t marker[4];
  ASSERT_TRUE(markerOfTwoKeys(marker));
  const std::string cipher = withMarker(marker, "abc", key);
  std::string text;
  const Status s = decode(cipher, {}, &text);
  EXPECT_EQ(s.code(), ErrorCode::keyNotFound);
  EXPECT_EQ(s.toString(),
            "the key cannot be found from the file (the keys 490494615, "
            "490557503 all decode its marker); give the key with -k KEY");
  DecodeOptions given;
  given.key = key;
  ASSERT_TRUE(decode(cipher, given, &text).ok());
  EXPECT_EQ(text.substr(1), "abc");
}

// Salvage tries each key over the file and keeps the one under which it
// decodes, and says so; the tokens after the marker decode under one key.
TEST(Decoder, SalvageChoosesTheKeyUnderWhichTheFileDecodes) {
  uint32_t marker[4];
  ASSERT_TRUE(markerOfTwoKeys(marker));
  std::string text = "abc";
  for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of it";
  text.resize(text.size() / 3 * 3);
  for (uint32_t used : {key, other}) {
    std::string cipher;
    size_t tokens = 0;
    for (char c : withMarker(marker, text, used)) {
      cipher += c;
      if (c == ' ' && ++tokens % 10 == 0) cipher += '\n';
    }
    DecodeOptions options;
    options.salvage = true;
    std::vector<std::string> faults;
    options.onFault = [&](const Status& f) { faults.push_back(f.toString()); };
    std::string salvaged;
    ASSERT_TRUE(decode(cipher, options, &salvaged).ok());
    EXPECT_EQ(salvaged.substr(1), text) << used;
    EXPECT_EQ(faults, std::vector<std::string>{
                          "the keys 490494615, 490557503 all decode the "
                          "marker; the file decodes under " +
                          std::to_string(used) + ", which is used"})
        << used;
  }
}

TEST(Decoder, RoundTripOverTextsKeysAndPieces) {
  std::mt19937 random(3);
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(random());
  const std::string texts[] = {
      "",
      "a",
      "ab",
      "abc",
      "abcd",
      "abcde",
      "fourteen bytes",      // ten tokens
      "seventeen bytes!\n",  // eleven tokens
      std::string(5000, 'x') + "\n",
      std::string("\x80\x81\xfe\xff\xc3\xa9", 6),
      std::string("\0\0a\0", 4),
      std::string(1, '\0'),
      "ends in a line end\n",
      "CR LF line ends\r\n",
      binary,
  };
  const uint32_t keys[] = {0,          1,          6172,
                           0x0FFFFFFF, 0x10000000, 0x7FFFFFFF,
                           0x80000000, 0xFFFFFFFF, 0x12345678};
  for (const std::string& text : texts) {
    for (uint32_t key : keys) {
      const std::string cipher = encoded(text, key);
      const std::string label =
          std::to_string(text.size()) + " bytes, key " + std::to_string(key);
      std::vector<size_t> sizes;
      for (int i = 0; i < 8; ++i) sizes.push_back(1 + random() % 40);
      for (const std::string& c : {cipher, withCrLf(cipher)}) {
        const Decoded d = decodePieces(c, {}, sizes);
        ASSERT_TRUE(d.status.ok()) << label << ": " << d.status.toString();
        EXPECT_EQ(d.text, text) << label;
        EXPECT_EQ(d.key, key) << label;
      }
      DecodeOptions keep;
      keep.keepPadding = true;
      EXPECT_EQ(decodePieces(cipher, keep, sizes).text, padded(text)) << label;
    }
  }
}

TEST(Decoder, DropsOnlyTheSpacesThatCanBePadding) {
  const struct {
    std::string text, decoded;
  } cases[] = {
      {"", ""},
      {" ", ""},  // the same cipher text as the empty text
      {"a", "a"},
      {"a ", "a "},   // "a" and three spaces: the last two are padding
      {"ab ", "ab"},  // "ab" and two spaces: one is text, both may be padding
      {"  ", "  "},
      {"x   y", "x   y"},
      {"x  \n", "x  \n"},
      {"abcd  ", "abcd "},  // one space of padding, but two are dropped
      {"abc   ", "abc  "},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(decode(encoded(c.text, 77), {}, &text).ok());
    EXPECT_EQ(text, c.decoded) << '"' << c.text << '"';
    // Held-back spaces come out when more text follows them.
    EXPECT_EQ(decodePieces(encoded(c.text, 77), {}, {1}).text, c.decoded);
    DecodeOptions keep;
    keep.keepPadding = true;
    ASSERT_TRUE(decode(encoded(c.text, 77), keep, &text).ok());
    EXPECT_EQ(text, padded(c.text)) << '"' << c.text << '"';
  }
}

// The base of the damaged files: "Damaged files start from this text of
// three lines.\n" under the key 6172, 22 tokens on three lines.
const std::string base =
    "459cb 190b5a1 5b7700 6aa4e7 17c6730 e1b500 1b267f9 7680c4 1d7c53a "
    "64190b \n"
    "a1b821 7c55b3 1871411 1be7898 166b141 f8fa53 497926 1c3e6bb c46771 "
    "2c04b3 \n"
    "16af884 5b2d44 ";

std::string token(uint32_t value) {
  char s[16];
  std::snprintf(s, sizeof s, "%x", value);
  return s;
}

TEST(Decoder, TheBaseOfTheDamagedFilesIsWellFormed) {
  const std::string text =
      "Damaged files start from this text of three lines.\n";
  EXPECT_EQ(encoded(text, 6172), base);
}

TEST(Decoder, EveryDamagedFileGivesItsFaultAndPosition) {
  const uint32_t key = 6172;
  const std::string lineEnd = "64190b \n";
  const struct {
    const char* fault;
    std::string cipher;
    std::string error;
  } cases[] = {
      {"flipped top hex digit", replaced(base, "1b267f9", "9b267f9"),
       "line 1, column 44 (token 7): token does not decode: its bits 25 to 31 "
       "differ from the key's"},
      {"flipped hex digit, over the modulus",
       replaced(base, "17c6730", "1fc6730"),
       "line 1, column 29 (token 5): token does not decode: token XOR key is "
       "0x1fc7f2c, not below the modulus"},
      {"block wider than 24 bits",
       replaced(base, "7680c4",
                token(exactPowerMod(blockLimit, cipherExponent) ^ key)),
       "line 1, column 52 (token 8): token does not decode: it gives the "
       "block 0x1000000, which is wider than 24 bits"},
      {"upper-case token", replaced(base, "5b7700", "5B7700"),
       "line 1, column 16 (token 3): upper-case hex digit 'B'"},
      {"leading zero", replaced(base, "6aa4e7", "06aa4e7"),
       "line 1, column 22 (token 4): token has a leading zero"},
      {"zero token in the marker (it decodes to 0x48b5a4)",
       replaced(base, "6aa4e7", "0"),
       "line 1, column 22 (token 4): the marker holds byte 0xb5, which is "
       "not printable ASCII"},
      {"token over 32 bits", replaced(base, "e1b500", "123456789"),
       "line 1, column 45 (token 6): token has more than 8 hex digits (wider "
       "than 32 bits)"},
      {"not a hex digit", replaced(base, "5b7700", "5b7g00"),
       "line 1, column 18 (token 3): expected a space after the token, found "
       "'g'"},
      {"NUL byte", replaced(base, " 5b7700", std::string(" \0", 2)),
       "line 1, column 15 (token 3): expected a token, found byte 0x00"},
      {"double space", replaced(base, " 5b7700", "  5b7700"),
       "line 1, column 15 (token 3): expected a token, found a space"},
      {"missing line end", replaced(base, lineEnd, "64190b "),
       "line 1, column 74 (token 10): expected a line end after the line's "
       "tenth token, found 'a'"},
      {"extra line end", replaced(base, "7c55b3 ", "7c55b3 \n"),
       "line 2, column 15 (token 13): line end after a token that is not a "
       "line's tenth"},
      {"line end inside a token", replaced(base, "5b7700", "5b77\n00"),
       "line 1, column 19 (token 3): expected a space after the token, found "
       "a line feed"},
      {"line end before the space", replaced(base, lineEnd, "64190b\n"),
       "line 1, column 73 (token 10): expected a space after the token, "
       "found a line feed"},
      {"CR without LF", replaced(base, lineEnd, "64190b \r"),
       "line 1, column 74 (token 10): carriage return without a line feed "
       "after it (found 'a')"},
      {"LF after a CR LF line", replaced(base, lineEnd, "64190b \r\n"),
       "line 2, column 75 (token 20): LF line end in a file whose first line "
       "ends in CR LF"},
      {"CR LF after an LF line", replaced(base, "2c04b3 \n", "2c04b3 \r\n"),
       "line 2, column 75 (token 20): CR LF line end in a file whose first "
       "line ends in LF"},
      {"truncated last token", base.substr(0, base.size() - 3),
       "line 3, column 13 (token 22): the file ends inside a token (no space "
       "after it)"},
      {"last token without its space", base.substr(0, base.size() - 1),
       "line 3, column 15 (token 22): the file ends inside a token (no space "
       "after it)"},
      {"trailing junk", base + "junk",
       "line 3, column 16 (token 23): expected a token, found 'j'"},
      {"two trailing line ends", base + "\n\n",
       "line 3, column 16 (token 23): line end after a token that is not a "
       "line's tenth"},
      {"trailing CR", base + "\r",
       "line 3, column 16 (token 23): line end after a token that is not a "
       "line's tenth"},
      {"four tokens", "459cb 190b5a1 5b7700 6aa4e7 ",
       "line 1, column 29: the file ends after 4 tokens; a cipher text has "
       "at least five"},
      {"empty file", "",
       "line 1, column 1: the file holds no token; a cipher text has at least "
       "five"},
      {"line end first", "\n459cb ",
       "line 1, column 1 (token 1): line end before the first token"},
      {"key token over the modulus", replaced(base, "459cb", "1ffffff"),
       "line 1, column 1 (token 1): the key token 0x1ffffff is not below the "
       "modulus 0x1dd00af"},
      {"marker byte not printable",
       replaced(base, "5b7700", token(blockPower(0x2D0166) ^ key)),
       "line 1, column 15 (token 3): the marker holds byte 0x01, which is not "
       "printable ASCII"},
      {"block fault before a later grammar fault",
       replaced(base, "1b267f9", "9b267f9") + "junk",
       "line 1, column 44 (token 7): token does not decode: its bits 25 to 31 "
       "differ from the key's"},
  };
  for (const auto& c : cases) {
    std::string text;
    const Status s = decode(c.cipher, {}, &text);
    EXPECT_EQ(s.code(), ErrorCode::malformed) << c.fault;
    EXPECT_EQ(s.toString(), c.error) << c.fault;
    for (const std::vector<size_t>& sizes :
         std::vector<std::vector<size_t>>{{1}, {5, 2}, {70}}) {
      EXPECT_EQ(decodePieces(c.cipher, {}, sizes).status.toString(), c.error)
          << c.fault << " in pieces of " << sizes[0];
    }
  }
}

// Editors add one line end after the last token of a file: it is accepted
// in the file's style, and a second one, or anything after it, is a fault
// at it. After a tenth token the line end is the line's own, so one more is
// the second.
TEST(Decoder, OneFinalLineEndIsAccepted) {
  const std::string text =
      "Damaged files start from this text of three lines.\n";
  const std::string ten = encoded("sixteen bytes..\n", 6172);
  const std::string twenty = encoded(std::string(46, 't'), 6172);
  ASSERT_EQ(ten.back(), '\n');
  ASSERT_EQ(std::count(twenty.begin(), twenty.end(), ' '), 20);
  const std::string notTenth =
      ": line end after a token that is not a line's tenth";
  const struct {
    const char* what;
    std::string cipher;
    std::string error;  // empty: accepted
  } cases[] = {
      {"LF", base + "\n", ""},
      {"CR LF", withCrLf(base) + "\r\n", ""},
      {"two LF", base + "\n\n", "line 3, column 16 (token 23)" + notTenth},
      {"two CR LF", withCrLf(base) + "\r\n\r\n",
       "line 3, column 16 (token 23)" + notTenth},
      {"LF and a space", base + "\n ",
       "line 3, column 16 (token 23)" + notTenth},
      {"LF and a token", base + "\n1 ",
       "line 3, column 16 (token 23)" + notTenth},
      {"CR LF in an LF file", base + "\r\n",
       "line 3, column 16 (token 23)" + notTenth},
      {"LF in a CR LF file", withCrLf(base) + "\n",
       "line 3, column 16 (token 23)" + notTenth},
      {"CR alone", base + "\r", "line 3, column 16 (token 23)" + notTenth},
      {"CR and a space", base + "\r ",
       "line 3, column 16 (token 23)" + notTenth},
      {"after a tenth token", ten + "\n",
       "line 2, column 1 (token 11)" + notTenth},
      {"CR LF after a tenth token", withCrLf(ten) + "\r\n",
       "line 2, column 1 (token 11)" + notTenth},
      {"after the twentieth token", twenty + "\n",
       "line 3, column 1 (token 21)" + notTenth},
      {"the only line end, LF", encoded("ab", 6172) + "\n", ""},
      {"the only line end, CR LF", encoded("ab", 6172) + "\r\n", ""},
      {"after four tokens", "459cb 190b5a1 5b7700 6aa4e7 \n",
       "line 1, column 29: the file ends after 4 tokens; a cipher text has at "
       "least five"},
  };
  for (const auto& c : cases) {
    std::string expected;
    const Status s = decode(c.cipher, {}, &expected);
    EXPECT_EQ(s.ok() ? "" : s.toString(), c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(expected, c.cipher.size() > 100 ? text : "ab") << c.what;
    }
    for (size_t size = 1; size <= c.cipher.size(); ++size) {
      const Decoded d = decodePieces(c.cipher, {}, {size});
      EXPECT_EQ(d.status.toString(), s.toString()) << c.what << " in " << size;
      EXPECT_EQ(d.text, expected) << c.what << " in " << size;
    }
  }
}

TEST(Decoder, TextBeforeAFaultStands) {
  std::string text;
  EXPECT_FALSE(decode(replaced(base, "1b267f9", "9b267f9"), {}, &text).ok());
  EXPECT_EQ(text, "Dama");
  EXPECT_FALSE(decode(base + "junk", {}, &text).ok());
  EXPECT_EQ(text, "Damaged files start from this text of three lines.\n");
}

TEST(Decoder, TheLastTenthTokenNeedsItsLineEnd) {
  const std::string cipher = encoded("sixteen bytes..\n", 6172);
  ASSERT_EQ(cipher.back(), '\n');
  std::string text;
  EXPECT_EQ(decode(cipher.substr(0, cipher.size() - 1), {}, &text).toString(),
            "line 1, column 73 (token 10): the file ends without the line end "
            "after the line's tenth token");
  EXPECT_EQ(
      decode(withCrLf(cipher).substr(0, cipher.size()), {}, &text).toString(),
      "line 1, column 73 (token 10): the file ends in a carriage return "
      "without a line feed after it");
}

TEST(Decoder, AFaultDeepInALargeFileHasItsPosition) {
  std::string text;
  for (int i = 0; text.size() < 30'000; ++i) text += std::to_string(i) + ",";
  std::string cipher = encoded(text, 0x9E3779B9);
  // Token 2777 is the 7th of line 278; give it a wrong top digit.
  size_t at = 0;
  for (int line = 1; line < 278; ++line) at = cipher.find('\n', at) + 1;
  const size_t lineStart = at;
  for (int i = 1; i < 7; ++i) at = cipher.find(' ', at) + 1;
  cipher[at] = cipher[at] == '1' ? '2' : '1';
  const std::string error =
      "line 278, column " + std::to_string(at - lineStart + 1) +
      " (token 2777): token does not decode: its bits 25 to 31 differ from "
      "the key's";
  for (const std::vector<size_t>& sizes :
       std::vector<std::vector<size_t>>{{1 << 20}, {1}, {999, 7}}) {
    const Decoded d = decodePieces(cipher, {}, sizes);
    EXPECT_EQ(d.status.toString(), error) << sizes[0];
    // Tokens 5 to 2776 stand: 1 + 3 * 2771 bytes.
    EXPECT_EQ(d.text, text.substr(0, 1 + 3 * 2771)) << sizes[0];
  }
}

TEST(Decoder, PiecesGiveTheWholeResultOnDamagedFiles) {
  std::mt19937 random(11);
  const std::string good = encoded(std::string(300, 'q') + "\n", 0x0123ABCD);
  const char bytes[] = "0123456789abcdefA \n\r\0g";
  for (int round = 0; round < 2000; ++round) {
    std::string cipher = good;
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      const size_t at = random() % cipher.size();
      const char byte = bytes[random() % (sizeof bytes - 1)];
      switch (random() % 3) {
        case 0:
          cipher[at] = byte;
          break;
        case 1:
          cipher.insert(cipher.begin() + at, byte);
          break;
        default:
          cipher.erase(at, 1 + random() % 12);
          break;
      }
    }
    std::string whole;
    const Status s = decode(cipher, {}, &whole);
    std::vector<size_t> sizes;
    for (int i = 0; i < 5; ++i) sizes.push_back(1 + random() % 30);
    const Decoded d = decodePieces(cipher, {}, sizes);
    ASSERT_EQ(d.status.toString(), s.toString()) << round;
    ASSERT_EQ(d.text, whole) << round;
  }
}

TEST(Decoder, ADamagedFirstMarkerTokenHidesTheKey) {
  // Under the key 6172 the token decodes to 0x480618.
  const std::string cipher = replaced(base, "190b5a1", "190b5a2");
  std::string text;
  const Status s = decode(cipher, {}, &text);
  EXPECT_EQ(s.code(), ErrorCode::keyNotFound);
  EXPECT_EQ(s.toString(), keyNotFound);
  DecodeOptions given;
  given.key = 6172;
  EXPECT_EQ(decode(cipher, given, &text).toString(),
            "line 1, column 7 (token 2): the marker holds byte 0x06, which is "
            "not printable ASCII");
}

TEST(Decoder, AKeyThatDoesNotMatchTheKeyTokenIsWrong) {
  DecodeOptions options;
  options.key = 6173;
  std::string text;
  const Status s = decode(base, options, &text);
  EXPECT_EQ(s.code(), ErrorCode::wrongKey);
  EXPECT_EQ(s.toString(),
            "line 1, column 1 (token 1): the key does not match the file's "
            "key token; the file's key is 6172");
  EXPECT_EQ(text, "");
}

TEST(Decoder, BlocksDecodeWhatTheEncoderEncodes) {
  const uint32_t key = 0xA5000000;
  const uint32_t blocks[] = {0, 1, 0x414243, 0xFFFFFF, 0x800000};
  uint32_t tokens[5];
  for (int i = 0; i < 5; ++i) tokens[i] = blockPower(blocks[i]) ^ key;
  unsigned char out[16];
  BlockFault fault = BlockFault::wideRoot;
  uint32_t faultBlock = 0;
  EXPECT_EQ(decodeBlocks(tokens, 5, key, out, &fault, &faultBlock), 5u);
  EXPECT_EQ(fault, BlockFault::none);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ((uint32_t{out[3 * i]} << 16) | (uint32_t{out[3 * i + 1]} << 8) |
                  out[3 * i + 2],
              blocks[i]);
  }
  tokens[3] ^= 1u << 30;
  EXPECT_EQ(decodeBlocks(tokens, 5, key, out, &fault, &faultBlock), 3u);
  EXPECT_EQ(fault, BlockFault::topBits);
}

}  // namespace
}  // namespace dnc
