#include "decode/faults.h"

#include <cstdio>
#include <string>
#include <utility>

#include "dnc/format.h"

namespace dnc::faults {

namespace {

Status malformed(std::string message, Position at) {
  return Status(ErrorCode::malformed, std::move(message), at);
}

// A byte as a message names it: "a space", "'x'", "byte 0x01".
std::string describeByte(unsigned char byte) {
  switch (byte) {
    case ' ':
      return "a space";
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
  }
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + char(byte) + "'";
  char s[16];
  std::snprintf(s, sizeof s, "byte 0x%02x", byte);
  return s;
}

// A value as a message shows it: "0x1f".
std::string hexValue(uint32_t value) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%x", value);
  return s;
}

// A count as the run messages show it: "10,000,201".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

const char* lineEndName(LineEnd kind) {
  switch (kind) {
    case LineEnd::lineFeed:
      return "LF";
    case LineEnd::crLf:
      return "CR LF";
    case LineEnd::carriageReturn:
      break;
  }
  return "CR";
}

const char* const laterCounted =
    "; the later ones are counted in the "
    "summary only";

}  // namespace

Status upperCaseDigit(unsigned char byte, Position at) {
  return malformed("upper-case hex digit " + describeByte(byte), at);
}

Status notAToken(unsigned char byte, Position at) {
  return malformed("expected a token, found " + describeByte(byte), at);
}

Status leadingZero(Position at) {
  return malformed("token has a leading zero", at);
}

Status tooManyDigits(Position at) {
  return malformed("token has more than 8 hex digits (wider than 32 bits)", at);
}

Status noTokenEnd(unsigned char byte, Position at) {
  return malformed(
      "expected a space after the token, found " + describeByte(byte), at);
}

Status tokenFault(TokenByte kind, unsigned char byte, Position at,
                  uint64_t tokenColumn) {
  switch (kind) {
    case TokenByte::upperCase:
      return upperCaseDigit(byte, at);
    case TokenByte::leadingZero:
      return leadingZero(Position{at.line, tokenColumn, at.token});
    case TokenByte::tooManyDigits:
      return tooManyDigits(at);
    case TokenByte::notAToken:
      return notAToken(byte, at);
    case TokenByte::notTheEnd:
    case TokenByte::digit:
    case TokenByte::end:
      break;
  }
  return noTokenEnd(byte, at);
}

Status lineEndBeforeFirstToken(Position at) {
  return malformed("line end before the first token", at);
}

Status lineEndNotAfterTenth(Position at) {
  return malformed("line end after a token that is not a line's tenth", at);
}

Status otherLineEnd(unsigned fileLineEndBytes, Position at) {
  return malformed(fileLineEndBytes == 1
                       ? "CR LF line end in a file whose first line ends in LF"
                       : "LF line end in a file whose first line ends in CR LF",
                   at);
}

Status noLineEndAfterTenth(unsigned char byte, Position at) {
  return malformed("expected a line end after the line's tenth token, found " +
                       describeByte(byte),
                   at);
}

Status returnWithoutLineFeed(unsigned char byte, Position at) {
  return malformed("carriage return without a line feed after it (found " +
                       describeByte(byte) + ")",
                   at);
}

Status endsInsideToken(Position at) {
  return malformed("the file ends inside a token (no space after it)", at);
}

Status endsBeforeLineEnd(Position at) {
  return malformed(
      "the file ends without the line end after the line's tenth token", at);
}

Status endsInReturn(Position at) {
  return malformed(
      "the file ends in a carriage return without a line feed after it", at);
}

Status tooFewTokens(uint64_t tokens, Position at) {
  return malformed(
      tokens == 0 ? std::string("the file holds no token; a cipher text has "
                                "at least five")
                  : "the file ends after " + std::to_string(tokens) +
                        (tokens == 1 ? " token" : " tokens") +
                        "; a cipher text has at least five",
      at);
}

Status keyTokenOverModulus(uint32_t keyToken, Position at) {
  return malformed("the key token " + hexValue(keyToken) +
                       " is not below the modulus " + hexValue(cipherModulus),
                   at);
}

Status markerNotPrintable(unsigned char byte, Position at) {
  return malformed("the marker holds " + describeByte(byte) +
                       ", which is not printable ASCII",
                   at);
}

Status keyMismatch(std::optional<uint32_t> fileKey, Position at) {
  std::string message = "the key does not match the file's key token";
  if (fileKey) message += "; the file's key is " + std::to_string(*fileKey);
  return Status(ErrorCode::wrongKey, message, at);
}

Status keyNotFound() {
  return Status(ErrorCode::keyNotFound,
                "the key cannot be found from the file (its marker is not "
                "this tool's or is damaged, and no key decodes it); give the "
                "key with -k KEY");
}

Status severalKeys(const std::vector<uint32_t>& keys) {
  std::string list;
  for (uint32_t k : keys) {
    list += (list.empty() ? "" : ", ") + std::to_string(k);
  }
  return Status(ErrorCode::keyNotFound,
                "the key cannot be found from the file (the keys " + list +
                    " all decode its marker); give the key with -k KEY");
}

Status keyNotFoundInDamagedHeader() {
  return Status(ErrorCode::keyNotFound,
                "the key cannot be found from the file (its key token and "
                "marker tokens are damaged), so every token is filled; give "
                "the key with -k KEY");
}

Status blockFault(BlockFault fault, uint32_t token, uint32_t key,
                  uint32_t block, Position at) {
  switch (fault) {
    case BlockFault::topBits:
      return malformed(
          "token does not decode: its bits 25 to 31 differ from the key's", at);
    case BlockFault::modulus:
      return malformed("token does not decode: token XOR key is " +
                           hexValue(token ^ key) + ", not below the modulus",
                       at);
    case BlockFault::wideRoot:
      return malformed("token does not decode: it gives the block " +
                           hexValue(block) + ", which is wider than 24 bits",
                       at);
    case BlockFault::none:
      break;
  }
  return malformed("token does not decode", at);
}

Status lineNotSplit(uint64_t fields, uint64_t tokens, Position at) {
  return malformed("the line holds " + std::to_string(fields) +
                       (fields == 1 ? " token" : " tokens") + ", not " +
                       std::to_string(tokens) + "; its text is filled",
                   at);
}

Status byteOrderMark(Position at) {
  return malformed("UTF-8 byte-order mark before the first token, skipped", at);
}

Status upperCaseRead(unsigned char byte, Position at) {
  return malformed("upper-case hex digit " + describeByte(byte) +
                       ", read as lower-case" + laterCounted,
                   at);
}

Status returnLineEnd(Position at) {
  return malformed(std::string("carriage return without a line feed, read "
                               "as a line end") +
                       laterCounted,
                   at);
}

Status mixedLineEnd(LineEnd kind, LineEnd fileKind, Position at) {
  return malformed(std::string(lineEndName(kind)) +
                       " line end in a file whose first line ends in " +
                       lineEndName(fileKind) + laterCounted,
                   at);
}

Status blankLine(Position at) {
  return malformed("the line holds no token (it is blank or spaces only)", at);
}

Status lineEndMoved(Position at) {
  return malformed(
      "line end that is not after a line's tenth token; the tokens are "
      "taken in their order, ten to a line",
      at);
}

Status reflowShort(uint64_t filled, Position at) {
  return malformed(
      "the re-wrapped tokens before this line do not make whole "
      "lines; the last " +
          std::to_string(filled) +
          (filled == 1 ? " token of theirs is"
                       : " tokens of "
                         "theirs are") +
          " filled",
      at);
}

Status keyTokenNotTheKeys(uint32_t keyToken, uint32_t key, Position at) {
  return malformed("the key token " + hexValue(keyToken) +
                       " is not that of the key " + std::to_string(key) +
                       ", which the marker tokens give and which is used",
                   at);
}

Status keyChosen(const std::vector<uint32_t>& keys, uint32_t key) {
  std::string list;
  for (uint32_t k : keys) {
    list += (list.empty() ? "" : ", ") + std::to_string(k);
  }
  return malformed("the keys " + list +
                       " all decode the marker; the file decodes under " +
                       std::to_string(key) + ", which is used",
                   Position());
}

Status faultRun(uint64_t first, uint64_t last, uint64_t blankLines,
                uint64_t lineEnds, uint64_t spacing) {
  std::string message =
      first == last ? "line " + grouped(first)
                    : "lines " + grouped(first) + " to " + grouped(last);
  const char* separator = ": ";
  auto part = [&](uint64_t count, const char* what) {
    if (count == 0) return;
    message += separator;
    message += what;
    message += " (" + grouped(count) + (count == 1 ? " fault)" : " faults)");
    separator = "; ";
  };
  part(blankLines, "blank lines or spaces only");
  part(lineEnds,
       "line ends moved, added or lost, the tokens taken in their order, ten "
       "to a line");
  part(spacing, "spaces missing or extra");
  return malformed(message, Position());
}

Status restCountedOnly(uint64_t reported) {
  return malformed(grouped(reported) +
                       (reported == 1 ? " fault is" : " faults are") +
                       " reported; the rest are counted in the summary only",
                   Position());
}

}  // namespace dnc::faults
