#include "decode/grammar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "decode/line_parser.h"
#include "decode/reader.h"
#include "dnc/decoder.h"
#include "dnc/info.h"
#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

using test::encoded;
using test::replaced;
using test::withCrLf;

// Five full lines and a last one of three tokens.
const std::string text =
    std::string("Sixteen bytes: a") + "line of thirty bytes of text, " +
    "and then another one like it; " + "a third line of thirty bytes, " +
    "a fourth, and then the last:\n\n" + "The end.\n";

// Its cipher text under the key 6172; line 2 is the one that the cases
// damage where a line parser would read it.
const std::string lf = encoded(text, 6172);

// The same text with a block 0 as token 13, which is "0" under the key 0.
const std::string zeroText = std::string(text).replace(22, 3, 3, '\0');

// A token between the spaces around it.
std::string spacedToken(uint32_t value) {
  char s[16];
  std::snprintf(s, sizeof s, " %x ", value);
  return s;
}

// A grammar rule, kept or broken, and what each reader makes of it.
struct Case {
  const char* rule;
  std::string cipher;
  // The strict reading's fault, "" for a well-formed cipher text.
  std::string fault;
  // Salvage's faults where its rules for lines are its own (doc/format.md,
  // "Salvage"); else the strict reading's fault, or none.
  std::optional<std::vector<std::string>> salvage = std::nullopt;
  // Whole lines that the line parsers read after the first line end.
  size_t bodyLines = 4;
  LineEnds lineEnds = LineEnds::lf;
  std::optional<uint32_t> key = std::nullopt;
};

const char* const notTenth =
    "line end after a token that is not a line's tenth";

std::vector<Case> cases() {
  const std::string crLf = withCrLf(lf);
  const std::string wide = encoded(text, 0xF0000000u);
  const std::string ten = encoded("sixteen bytes..\n", 6172);
  return {
      // Tokens.
      {.rule = "well-formed, LF", .cipher = lf, .fault = ""},
      {.rule = "well-formed, CR LF",
       .cipher = crLf,
       .fault = "",
       .lineEnds = LineEnds::crlf},
      {.rule = "tokens of eight digits", .cipher = wide, .fault = ""},
      {.rule = "the zero token", .cipher = encoded(zeroText, 0), .fault = ""},
      {.rule = "an upper-case digit first",
       .cipher = replaced(lf, " 97d80e ", " A7d80e "),
       .fault = "line 2, column 16 (token 13): upper-case hex digit 'A'",
       .salvage = {{"line 2, column 16 (token 13): upper-case hex digit 'A', "
                    "read as lower-case; the later ones are counted in the "
                    "summary only",
                    "line 2, column 16 (token 13): token does not decode: it "
                    "gives the block 0x1a2b156, which is wider than 24 bits"}},
       .bodyLines = 0},
      {.rule = "an upper-case digit inside",
       .cipher = replaced(lf, " 97d80e ", " 97D80e "),
       .fault = "line 2, column 18 (token 13): upper-case hex digit 'D'",
       .salvage = {{"line 2, column 18 (token 13): upper-case hex digit 'D', "
                    "read as lower-case; the later ones are counted in the "
                    "summary only"}},
       .bodyLines = 0},
      {.rule = "a leading zero",
       .cipher = replaced(lf, " 97d80e ", " 097d80e "),
       .fault = "line 2, column 16 (token 13): token has a leading zero",
       .bodyLines = 0},
      {.rule = "a zero and a digit",
       .cipher = replaced(lf, " 97d80e ", " 07 "),
       .fault = "line 2, column 16 (token 13): token has a leading zero",
       .bodyLines = 0},
      {.rule = "nine digits",
       .cipher = replaced(lf, " 97d80e ", " 123456789 "),
       .fault = "line 2, column 24 (token 13): token has more than 8 hex "
                "digits (wider than 32 bits)",
       .bodyLines = 0},
      {.rule = "nine digits among eight-digit tokens",
       .cipher = replaced(wide, "\n", "\n1"),
       .fault = "line 2, column 9 (token 11): token has more than 8 hex "
                "digits (wider than 32 bits)",
       .bodyLines = 0},
      {.rule = "a byte that is not a digit inside",
       .cipher = replaced(lf, " 97d80e ", " 97d8ge "),
       .fault = "line 2, column 20 (token 13): expected a space after the "
                "token, found 'g'",
       .bodyLines = 0},
      {.rule = "a byte that is not a digit first",
       .cipher = replaced(lf, " 97d80e ", " g7d80e "),
       .fault = "line 2, column 16 (token 13): expected a token, found 'g'",
       .bodyLines = 0},
      {.rule = "a byte above 0x7f",
       .cipher = replaced(lf, " 97d80e ",
                          " 97d\x80"
                          "0e "),
       .fault = "line 2, column 19 (token 13): expected a space after the "
                "token, found byte 0x80",
       .bodyLines = 0},
      {.rule = "a NUL byte first",
       .cipher = replaced(lf, " 97d80e ",
                          std::string(" \0"
                                      "7d80e ",
                                      8)),
       .fault = "line 2, column 16 (token 13): expected a token, found byte "
                "0x00",
       .bodyLines = 0},
      {.rule = "two spaces",
       .cipher = replaced(lf, " 97d80e ", "  97d80e "),
       .fault = "line 2, column 16 (token 13): expected a token, found a "
                "space",
       .bodyLines = 0},
      {.rule = "two spaces in place of a token",
       .cipher = replaced(lf, " 97d80e ", "  "),
       .fault = "line 2, column 16 (token 13): expected a token, found a "
                "space",
       .salvage = {{"line 2, column 1 (token 11): the line holds 9 tokens, "
                    "not 10; its text is filled",
                    "line 2, column 16 (token 13): expected a token, found a "
                    "space"}},
       .bodyLines = 0},
      {.rule = "a space first in a line",
       .cipher = replaced(lf, "\nb53cc8 ", "\n b53cc8 "),
       .fault = "line 2, column 1 (token 11): expected a token, found a space",
       .bodyLines = 0},
      {.rule = "a carriage return in a token",
       .cipher = replaced(lf, " 97d80e ", " 97d80e\r "),
       .fault = "line 2, column 22 (token 13): expected a space after the "
                "token, found a carriage return",
       .salvage = {{"line 2, column 22 (token 13): line end that is not after "
                    "a line's tenth token; the tokens are taken in their "
                    "order, ten to a line",
                    "line 2, column 22 (token 13): carriage return without a "
                    "line feed, read as a line end; the later ones are counted "
                    "in the summary only"}},
       .bodyLines = 0},
      {.rule = "no space before the line end",
       .cipher = replaced(lf, " 588a79 \n", " 588a79\n"),
       .fault = "line 2, column 74 (token 20): expected a space after the "
                "token, found a line feed",
       .bodyLines = 0},
      {.rule = "no space before the line end, CR LF",
       .cipher = replaced(crLf, " 588a79 \r\n", " 588a79\r\n"),
       .fault = "line 2, column 74 (token 20): expected a space after the "
                "token, found a carriage return",
       .bodyLines = 0,
       .lineEnds = LineEnds::crlf},

      // Lines and their line ends.
      {.rule = "nine tokens in a line",
       .cipher = replaced(lf, " 588a79 \n", " \n"),
       .fault = "line 2, column 68 (token 20): " + std::string(notTenth),
       .salvage = {{"line 2, column 1 (token 11): the line holds 9 tokens, "
                    "not 10; its text is filled"}},
       .bodyLines = 0},
      {.rule = "a lost line end",
       .cipher = replaced(lf, " 588a79 \n", " 588a79 "),
       .fault = "line 2, column 75 (token 20): expected a line end after the "
                "line's tenth token, found '1'",
       .bodyLines = 0},
      {.rule = "a line end inside a token",
       .cipher = replaced(lf, " 97d80e ", " 97d\n80e "),
       .fault = "line 2, column 19 (token 13): expected a space after the "
                "token, found a line feed",
       .salvage = {{"line 2, column 19 (token 13): line end that is not after "
                    "a line's tenth token; the tokens are taken in their "
                    "order, ten to a line"}},
       .bodyLines = 0},
      {.rule = "a carriage return without its line feed",
       .cipher = replaced(crLf, " 588a79 \r\n", " 588a79 \r"),
       .fault = "line 2, column 75 (token 20): carriage return without a line "
                "feed after it (found '1')",
       .salvage = {{"line 2, column 75 (token 20): carriage return without a "
                    "line feed, read as a line end; the later ones are counted "
                    "in the summary only"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::crlf},
      {.rule = "LF in a CR LF file",
       .cipher = replaced(crLf, " 588a79 \r\n", " 588a79 \n"),
       .fault = "line 2, column 75 (token 20): LF line end in a file whose "
                "first line ends in CR LF",
       .salvage = {{"line 2, column 75 (token 20): LF line end in a file "
                    "whose first line ends in CR LF; the later ones are "
                    "counted in the summary only"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::crlf},
      {.rule = "a byte in place of a CR",
       .cipher = replaced(crLf, " 588a79 \r\n", " 588a79 x\n"),
       .fault = "line 2, column 75 (token 20): expected a line end after the "
                "line's tenth token, found 'x'",
       .salvage = {{"line 2, column 1 (token 11): the line holds 11 tokens, "
                    "not 10; its text is filled",
                    "line 2, column 75 (token 21): expected a token, found 'x'",
                    "line 2, column 76 (token 20): LF line end in a file whose "
                    "first line ends in CR LF; the later ones are counted in "
                    "the summary only"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::crlf},
      {.rule = "CR LF in an LF file",
       .cipher = replaced(lf, " 588a79 \n", " 588a79 \r\n"),
       .fault = "line 2, column 75 (token 20): CR LF line end in a file whose "
                "first line ends in LF",
       .salvage = {{"line 2, column 75 (token 20): CR LF line end in a file "
                    "whose first line ends in LF; the later ones are counted "
                    "in the summary only"}},
       .bodyLines = 0},
      {.rule = "a line end before the first token",
       .cipher = "\n" + lf,
       .fault = "line 1, column 1 (token 1): line end before the first token",
       .salvage = {{"line 1, column 1 (token 1): the line holds no token (it "
                    "is blank or spaces only)"}},
       .bodyLines = 5},
      {.rule = "an empty line",
       .cipher = replaced(lf, " 588a79 \n", " 588a79 \n\n"),
       .fault = "line 3, column 1 (token 21): " + std::string(notTenth),
       .salvage = {{"line 3, column 1 (token 21): the line holds no token (it "
                    "is blank or spaces only)"}},
       .bodyLines = 1},

      // The header.
      {.rule = "a key token over the modulus",
       .cipher = replaced(lf, "459cb ", "1ffffff "),
       .fault = "line 1, column 1 (token 1): the key token 0x1ffffff is not "
                "below the modulus 0x1dd00af"},
      {.rule = "a marker byte that is not printable",
       .cipher =
           replaced(lf, " 5b7700 ", spacedToken(blockPower(0x2D0166) ^ 6172)),
       .fault = "line 1, column 15 (token 3): the marker holds byte 0x01, "
                "which is not printable ASCII"},
      {.rule = "a key token that does not match the key",
       .cipher = replaced(lf, "459cb ", "459ca "),
       .fault = "line 1, column 1 (token 1): the key does not match the "
                "file's key token",
       .key = 6172},

      // Block tokens.
      {.rule = "a token that does not decode",
       .cipher = replaced(lf, " 97d80e ", " a97d80e "),
       .fault = "line 2, column 16 (token 13): token does not decode: its "
                "bits 25 to 31 differ from the key's"},

      // The end of the file.
      {.rule = "one line end after the last line",
       .cipher = lf + "\n",
       .fault = ""},
      {.rule = "one CR LF after the last line",
       .cipher = crLf + "\r\n",
       .fault = "",
       .lineEnds = LineEnds::crlf},
      {.rule = "the only line end, after the last line",
       .cipher = encoded("ab", 6172) + "\n",
       .fault = "",
       .bodyLines = 0},
      {.rule = "two line ends after the last line",
       .cipher = lf + "\n\n",
       .fault = "line 6, column 25 (token 54): " + std::string(notTenth),
       .salvage = {{"line 7, column 1 (token 54): the line holds no token (it "
                    "is blank or spaces only)"}}},
      {.rule = "CR LF after the last line of an LF file",
       .cipher = lf + "\r\n",
       .fault = "line 6, column 25 (token 54): " + std::string(notTenth),
       .salvage = {{"line 6, column 25 (token 60): CR LF line end in a file "
                    "whose first line ends in LF; the later ones are counted "
                    "in the summary only"}}},
      {.rule = "a line end after a tenth token",
       .cipher = ten + "\n",
       .fault = "line 2, column 1 (token 11): " + std::string(notTenth),
       .salvage = {{"line 2, column 1 (token 11): the line holds no token (it "
                    "is blank or spaces only)"}},
       .bodyLines = 0},
      {.rule = "the end inside a token",
       .cipher = lf.substr(0, lf.size() - 1),
       .fault = "line 6, column 24 (token 53): the file ends inside a token "
                "(no space after it)"},
      {.rule = "the end before a tenth token's line end",
       .cipher = ten.substr(0, ten.size() - 1),
       .fault = "line 1, column 73 (token 10): the file ends without the line "
                "end after the line's tenth token",
       .salvage = std::vector<std::string>(),
       .bodyLines = 0,
       .lineEnds = LineEnds::none},
      {.rule = "the end between CR and LF",
       .cipher = withCrLf(ten).substr(0, ten.size()),
       .fault = "line 1, column 73 (token 10): the file ends in a carriage "
                "return without a line feed after it",
       .salvage = {{"line 1, column 73 (token 10): carriage return without a "
                    "line feed, read as a line end; the later ones are counted "
                    "in the summary only"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::none},
      {.rule = "four tokens",
       .cipher = lf.substr(0, 28),
       .fault = "line 1, column 29: the file ends after 4 tokens; a cipher "
                "text has at least five",
       .salvage = {{"the file ends after 4 tokens; a cipher text has at least "
                    "five"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::none},
      {.rule = "no token",
       .cipher = "",
       .fault = "line 1, column 1: the file holds no token; a cipher text has "
                "at least five",
       .salvage = {{"the file holds no token; a cipher text has at least "
                    "five"}},
       .bodyLines = 0,
       .lineEnds = LineEnds::none},
  };
}

struct Reading {
  std::string fault;  // "" for none
  std::string text;
  uint64_t tokens = 0;
};

// The strict reader over the whole cipher text at once, so that whole
// lines go through the line parser of kernel and tokens through
// wholeToken(), or byte by byte, so that none does.
Reading strict(const Case& c, InstructionSet kernel, bool atOnce) {
  DecodeOptions options;
  options.key = c.key;
  CipherReader reader(options, kernel);
  Reading r;
  std::vector<char> out(Decoder::maxOutputSize(c.cipher.size()));
  if (atOnce) {
    r.text.append(out.data(),
                  reader.update(c.cipher.data(), c.cipher.size(), out.data()));
  } else {
    for (char b : c.cipher) {
      r.text.append(out.data(), reader.update(&b, 1, out.data()));
    }
  }
  r.text.append(out.data(), reader.finish(out.data()));
  r.fault = reader.status().ok() ? "" : reader.status().toString();
  r.tokens = reader.tokens();
  return r;
}

// The whole lines that the line parser of kernel reads after the first
// line end, with room after the cipher text; their values are checked
// against the digits of their tokens.
size_t bodyLines(const Case& c, InstructionSet kernel) {
  const std::string padded = c.cipher + std::string(lineParseSlack, ' ');
  const size_t first = padded.find('\n');
  if (first == std::string::npos) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(padded.data());
  const unsigned char* next = nullptr;
  std::vector<uint32_t> values(tokensPerLine * padded.size());
  const size_t lines =
      parseLinesWith(kernel, in + first + 1, in + padded.size(),
                     c.lineEnds == LineEnds::crlf ? 2 : 1, padded.size(),
                     values.data(), &next);
  const char* p = padded.data() + first + 1;
  for (size_t i = 0; i < tokensPerLine * lines; ++i) {
    char* end = nullptr;
    EXPECT_EQ(values[i], std::strtoul(p, &end, 16)) << c.rule << " " << i;
    p = end + 1;
  }
  return lines;
}

std::vector<std::string> salvaged(const Case& c, std::string* text) {
  std::vector<std::string> faults;
  DecodeOptions options;
  options.key = c.key;
  options.salvage = true;
  options.onFault = [&](const Status& s) { faults.push_back(s.toString()); };
  EXPECT_TRUE(decode(c.cipher, options, text).ok()) << c.rule;
  return faults;
}

CipherInfo described(const Case& c) {
  TextSource in(c.cipher, 7);
  DecodeOptions options;
  options.key = c.key;
  CipherInfo info;
  EXPECT_TRUE(describeCipher(in, options, &info).ok()) << c.rule;
  return info;
}

// Every reader of the grammar on every case: the strict reader byte by
// byte and at once with each line parser, the line parsers alone, salvage
// and the description of --info. Each gives the verdict and message of the
// case, and so each other's.
TEST(Grammar, EveryReaderGivesEachCaseItsVerdict) {
  for (const Case& c : cases()) {
    const Reading bytes = strict(c, InstructionSet::portable, false);
    EXPECT_EQ(bytes.fault, c.fault) << c.rule << ", byte by byte";
    for (InstructionSet kernel : {InstructionSet::portable, InstructionSet::avx2}) {
      if (!instructionSetAvailable(kernel)) continue;
      const std::string with =
          std::string(c.rule) + ", " + instructionSetName(kernel);
      const Reading whole = strict(c, kernel, true);
      EXPECT_EQ(whole.fault, c.fault) << with;
      EXPECT_EQ(whole.text, bytes.text) << with;
      EXPECT_EQ(whole.tokens, bytes.tokens) << with;
      EXPECT_EQ(bodyLines(c, kernel), c.bodyLines) << with << " line parser";
    }
    std::string text;
    const std::vector<std::string> faults = salvaged(c, &text);
    const std::vector<std::string> strictFaults =
        c.fault.empty() ? std::vector<std::string>() : std::vector{c.fault};
    EXPECT_EQ(faults, c.salvage.value_or(strictFaults))
        << c.rule << ", salvage";
    if (faults.empty()) {
      EXPECT_EQ(text, bytes.text) << c.rule << ", salvage";
    }
    const CipherInfo info = described(c);
    EXPECT_EQ(info.fault.ok() ? "" : info.fault.toString(), c.fault)
        << c.rule << ", info";
    EXPECT_EQ(info.tokens, bytes.tokens) << c.rule << ", info";
    EXPECT_EQ(info.lineEnds, c.lineEnds) << c.rule << ", info";
  }
}

}  // namespace
}  // namespace dnc
