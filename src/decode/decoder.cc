#include "dnc/decoder.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "cipher/block_power.h"
#include "cipher/blocks.h"
#include "cipher/cipher.h"
#include "decode/blocks.h"
#include "dnc/format.h"

namespace dnc {

static_assert(tokensPerLine * maxTokenBytes < 256,
              "a token's column fits in a byte");
static_assert(tokensPerLine > headerTokens,
              "the header tokens never end a line");

namespace {

// Byte classes: 0 to 15 are the lowercase hex digits' values.
enum : unsigned char {
  classSpace = 16,
  classLineFeed,
  classReturn,
  classUpper,  // 'A' to 'F'
  classOther,
};

constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> c{};
  for (unsigned i = 0; i < 256; ++i) c[i] = classOther;
  for (unsigned i = 0; i < 10; ++i) c['0' + i] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < 6; ++i) {
    c['a' + i] = static_cast<unsigned char>(10 + i);
    c['A' + i] = classUpper;
  }
  c[' '] = classSpace;
  c['\n'] = classLineFeed;
  c['\r'] = classReturn;
  return c;
}

constexpr std::array<unsigned char, 256> byteClass = makeClasses();

std::string hex(uint32_t value) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%x", value);
  return s;
}

// A byte as a message names it.
std::string describe(unsigned char byte) {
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

// The digits of the well-formed token at in (lowercase hex, no leading
// zero, then a space), with its value in *value; 0 when the bytes are not
// one, and the byte-by-byte reading must tell why.
// REQUIRES: in has at least maxTokenBytes + 1 bytes.
unsigned wholeToken(const unsigned char* in, uint32_t* value) {
  unsigned digits = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at once: where the first space is, whether every byte before
  // it is a lowercase hex digit, and their nibbles.
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, in, 8);
  const uint64_t spaces = w ^ (ones * ' ');
  const uint64_t firstSpace = (spaces - ones) & ~spaces & highs;
  if (firstSpace != 0) {
    digits = static_cast<unsigned>(__builtin_ctzll(firstSpace)) / 8;
  } else if (in[8] == ' ') {
    digits = 8;
  } else {
    return 0;
  }
  if (digits == 0) return 0;
  const uint64_t inToken =
      digits == 8 ? highs : highs & ((uint64_t{1} << (8 * digits)) - 1);
  if ((w & inToken) != 0) return 0;  // a byte above 0x7f
  // For bytes below 0x80, (byte + 0x80 - c) has its top bit set when
  // byte >= c; a carry can only reach bytes after the token.
  auto atLeast = [&](unsigned c) { return (w + ones * (0x80 - c)) & highs; };
  const uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
  const uint64_t letter = atLeast('a') & ~atLeast('f' + 1);
  if (((digit | letter) & inToken) != inToken) return 0;
  if (digits > 1 && in[0] == '0') return 0;  // a leading zero
  // Nibbles: the low four bits, plus 9 for the letters (bit 6 set).
  uint64_t n = (w & (ones * 0x0F)) + ((w >> 6) & ones) * 9;
  n = __builtin_bswap64(n);  // the first digit most significant
  n = (n | (n >> 4)) & 0x00FF00FF00FF00FFull;
  n = (n | (n >> 8)) & 0x0000FFFF0000FFFFull;
  n = (n | (n >> 16)) & 0x00000000FFFFFFFFull;
  *value = static_cast<uint32_t>(n >> (4 * (8 - digits)));
  return digits;
#else
  uint32_t v = 0;
  unsigned k = byteClass[in[0]];
  if (k == 0 && byteClass[in[1]] != classSpace) return 0;
  for (; digits < 8 && (k = byteClass[in[digits]]) < 16; ++digits) {
    v = (v << 4) | k;
  }
  if (digits == 0 || byteClass[in[digits]] != classSpace) return 0;
  *value = v;
  return digits;
#endif
}

bool printable(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

std::string blockFaultMessage(BlockFault fault, uint32_t token, uint32_t key,
                              uint32_t block) {
  switch (fault) {
    case BlockFault::topBits:
      return "token does not decode: its bits 25 to 31 differ from the key's";
    case BlockFault::modulus:
      return "token does not decode: token XOR key is " + hex(token ^ key) +
             ", not below the modulus";
    case BlockFault::wideRoot:
      return "token does not decode: it gives the block " + hex(block) +
             ", which is wider than 24 bits";
    case BlockFault::none:
      break;
  }
  return "token does not decode";
}

// The fault of block token number token, of the given value, at column.
Status blockFault(uint64_t token, uint32_t value, unsigned column, uint32_t key,
                  BlockFault fault, uint32_t block) {
  return Status(ErrorCode::malformed,
                blockFaultMessage(fault, value, key, block),
                Position{(token - 1) / tokensPerLine + 1, column, token});
}

// How the four marker tokens decode under a key.
struct MarkerCheck {
  unsigned token = 0;  // the first token at fault (2 to 5), 0 for none
  BlockFault fault = BlockFault::none;
  uint32_t block = 0;            // for BlockFault::wideRoot
  unsigned char badByte = 0;     // a byte that is not printable
  unsigned char bytes[12] = {};  // the marker and the first text byte
};

MarkerCheck checkMarker(const uint32_t* header, uint32_t key) {
  MarkerCheck check;
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t block = 0;
    const BlockFault fault = decodeBlock(header[i + 1], key, &block);
    if (fault != BlockFault::none) {
      check.token = i + 2;
      check.fault = fault;
      check.block = block;
      return check;
    }
    check.bytes[3 * i] = static_cast<unsigned char>(block >> 16);
    check.bytes[3 * i + 1] = static_cast<unsigned char>(block >> 8);
    check.bytes[3 * i + 2] = static_cast<unsigned char>(block);
  }
  for (unsigned j = 0; j < plainMarkerLength; ++j) {
    if (!printable(check.bytes[j])) {
      check.token = j / 3 + 2;
      check.badByte = check.bytes[j];
      return check;
    }
  }
  return check;
}

}  // namespace

Decoder::Decoder(const DecodeOptions& options) : options_(options) {}

bool Decoder::atLineStart() const {
  return status_.ok() && !finished_ && keyKnown_ && lineEndBytes_ != 0 &&
         state_ == State::tokenStart && column_ == 1 && batchSize_ == 0;
}

void Decoder::continueAfter(const Decoder& at, uint64_t lines) {
  options_ = at.options_;
  keyKnown_ = true;
  key_ = at.key_;
  lineEndBytes_ = at.lineEndBytes_;
  line_ = at.line_ + lines;
  tokens_ = at.tokens_ + lines * tokensPerLine;
  column_ = 1;
  state_ = State::tokenStart;
}

Position Decoder::here(uint64_t column) const {
  return Position{line_, column, tokens_ + 1};
}

bool Decoder::findKey() {
  const uint32_t keyToken = header_[0];
  const auto* marker = reinterpret_cast<const unsigned char*>(plainMarker);
  // A file with this library's marker: its first marker token gives the key
  // outright, whatever its size.
  const uint32_t own = header_[1] ^ blockPower(blockAt(marker));
  if (keyTokenValue(own) == keyToken) {
    key_ = own;
    return true;
  }
  // Another marker. Below 2^28 the key token is the exact power of the key,
  // so it fixes the key modulo cipherModulus; bits 25 to 31 of every block
  // token and the marker's validity choose among the few candidates.
  const uint32_t topBits = header_[1] >> residueBits;
  unsigned found = 0;
  uint32_t foundKey = 0;
  for (uint64_t k = residueRoot(keyToken); k < exactKeyLimit;
       k += cipherModulus) {
    const auto candidate = static_cast<uint32_t>(k);
    if ((candidate >> residueBits) != topBits) continue;
    if (keyTokenValue(candidate) != keyToken) continue;
    if (checkMarker(header_, candidate).token != 0) continue;
    foundKey = candidate;
    ++found;
  }
  if (found == 1) {
    key_ = foundKey;
    return true;
  }
  status_ = Status(
      ErrorCode::keyNotFound,
      found == 0 ? "the key cannot be found from the file (its marker is not "
                   "this tool's or is damaged, and no key below 2^28 decodes "
                   "it); give the key with -k KEY"
                 : "the key cannot be found from the file (several keys "
                   "decode its marker); give the key with -k KEY");
  return false;
}

bool Decoder::startText(char*& p) {
  const Position keyPosition{1, headerColumns_[0], 1};
  if (options_.key) {
    key_ = *options_.key;
    if (keyTokenValue(key_) != header_[0]) {
      status_ =
          Status(ErrorCode::wrongKey,
                 "the key does not match the file's key token", keyPosition);
      return false;
    }
  } else if (!findKey()) {
    return false;
  }
  keyKnown_ = true;
  const MarkerCheck check = checkMarker(header_, key_);
  if (check.token != 0) {
    const unsigned i = check.token - 1;
    if (check.fault != BlockFault::none) {
      status_ = blockFault(check.token, header_[i], headerColumns_[i], key_,
                           check.fault, check.block);
    } else {
      status_ = Status(ErrorCode::malformed,
                       "the marker holds " + describe(check.badByte) +
                           ", which is not printable ASCII",
                       Position{1, headerColumns_[i], check.token});
    }
    return false;
  }
  const unsigned char first = check.bytes[plainMarkerLength];
  if (first == padByte && !options_.keepPadding) {
    heldSpaces_ = 1;
  } else {
    *p++ = static_cast<char>(first);
  }
  return true;
}

bool Decoder::endToken(char*& p) {
  const uint64_t number = ++tokens_;
  if (number <= headerTokens) {
    header_[number - 1] = value_;
    headerColumns_[number - 1] = static_cast<unsigned char>(tokenColumn_);
    if (number == 1 && value_ >= cipherModulus) {
      status_ = Status(ErrorCode::malformed,
                       "the key token " + hex(value_) +
                           " is not below the modulus " + hex(cipherModulus),
                       Position{1, tokenColumn_, 1});
      return false;
    }
    return number < headerTokens || startText(p);
  }
  if (batchSize_ == 0) batchFirstToken_ = number;
  batch_[batchSize_] = value_;
  batchColumns_[batchSize_] = static_cast<unsigned char>(tokenColumn_);
  return ++batchSize_ < batchTokens || flush(p);
}

bool Decoder::flush(char*& p) {
  if (batchSize_ == 0) return true;
  std::memset(p, padByte, heldSpaces_);
  p += heldSpaces_;
  heldSpaces_ = 0;
  BlockFault fault = BlockFault::none;
  uint32_t block = 0;
  const size_t n = batchSize_;
  const size_t done = decodeBlocks(
      batch_, n, key_, reinterpret_cast<unsigned char*>(p), &fault, &block);
  batchSize_ = 0;
  p += blockBytes * done;
  if (done < n) {
    status_ = blockFault(batchFirstToken_ + done, batch_[done],
                         batchColumns_[done], key_, fault, block);
    return false;
  }
  // The last block may be the text's last: hold back what can be padding.
  if (!options_.keepPadding && p[-1] == char(padByte)) {
    heldSpaces_ = p[-2] == char(padByte) ? 2 : 1;
    p -= heldSpaces_;
  }
  return true;
}

size_t Decoder::update(const void* data, size_t size, char* out) {
  char* p = out;
  if (!status_.ok() || finished_) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + size;
  State state = state_;
  uint64_t column = column_;
  Status grammar;
  auto stop = [&](std::string message, Position position) {
    grammar = Status(ErrorCode::malformed, std::move(message), position);
  };
  for (; in != end; ++in, ++column) {
    // The common case at once: a whole well-formed token and its space.
    // Anything else goes byte by byte below, which finds the faults.
    if (state == State::tokenStart &&
        static_cast<size_t>(end - in) > maxTokenBytes) {
      uint32_t value = 0;
      const unsigned digits = wholeToken(in, &value);
      if (digits != 0) {
        tokenColumn_ = column;
        value_ = value;
        digits_ = digits;
        in += digits;  // at the space
        column += digits;
        state = State::digits;
        if (!endToken(p)) break;
        state =
            tokens_ % tokensPerLine == 0 ? State::lineEnd : State::tokenStart;
        continue;
      }
    }
    const unsigned char c = *in;
    const unsigned k = byteClass[c];
    switch (state) {
      case State::tokenStart:
        if (k < 16) {
          tokenColumn_ = column;
          value_ = k;
          digits_ = 1;
          state = k == 0 ? State::zero : State::digits;
          continue;
        }
        if (k == classUpper) {
          stop("upper-case hex digit " + describe(c), here(column));
        } else if (k == classLineFeed || k == classReturn) {
          stop(tokens_ == 0 ? std::string("line end before the first token")
                            : "line end after a token that is not a line's "
                              "tenth",
               here(column));
        } else {
          stop("expected a token, found " + describe(c), here(column));
        }
        break;
      case State::zero:
        if (k < 16) {
          stop("token has a leading zero", here(tokenColumn_));
          break;
        }
        [[fallthrough]];
      case State::digits:
        if (k < 16) {
          if (digits_ == 8) {
            stop("token has more than 8 hex digits (wider than 32 bits)",
                 here(column));
            break;
          }
          value_ = (value_ << 4) | k;
          ++digits_;
          state = State::digits;
          continue;
        }
        if (k == classSpace) {
          if (!endToken(p)) break;
          state =
              tokens_ % tokensPerLine == 0 ? State::lineEnd : State::tokenStart;
          continue;
        }
        if (k == classUpper) {
          stop("upper-case hex digit " + describe(c), here(column));
        } else {
          stop("expected a space after the token, found " + describe(c),
               here(column));
        }
        break;
      case State::lineEnd:
        if (c == '\n' && lineEndBytes_ != 2) {
          lineEndBytes_ = 1;
          ++line_;
          column = 0;
          state = State::tokenStart;
          continue;
        }
        if (c == '\r' && lineEndBytes_ != 1) {
          state = State::lineFeed;
          continue;
        }
        if (c == '\n' || c == '\r') {
          stop(lineEndBytes_ == 1 ? "CR LF line end in a file whose first "
                                    "line ends in LF"
                                  : "LF line end in a file whose first line "
                                    "ends in CR LF",
               Position{line_, column, tokens_});
        } else {
          stop("expected a line end after the line's tenth token, found " +
                   describe(c),
               Position{line_, column, tokens_});
        }
        break;
      case State::lineFeed:
        if (c == '\n') {
          lineEndBytes_ = 2;
          ++line_;
          column = 0;
          state = State::tokenStart;
          continue;
        }
        stop("carriage return without a line feed after it (found " +
                 describe(c) + ")",
             Position{line_, column - 1, tokens_});
        break;
    }
    break;  // a fault
  }
  state_ = state;
  column_ = column;
  if (!status_.ok() || !flush(p)) return static_cast<size_t>(p - out);
  if (!grammar.ok()) status_ = std::move(grammar);
  return static_cast<size_t>(p - out);
}

size_t Decoder::finish(char* out) {
  (void)out;
  if (!status_.ok() || finished_) return 0;
  finished_ = true;
  const Position end{line_, column_, tokens_ + 1};
  switch (state_) {
    case State::digits:
    case State::zero:
      status_ = Status(ErrorCode::malformed,
                       "the file ends inside a token (no space after it)", end);
      break;
    case State::lineEnd:
      status_ = Status(ErrorCode::malformed,
                       "the file ends without the line end after the line's "
                       "tenth token",
                       Position{line_, column_, tokens_});
      break;
    case State::lineFeed:
      status_ = Status(ErrorCode::malformed,
                       "the file ends in a carriage return without a line "
                       "feed after it",
                       Position{line_, column_ - 1, tokens_});
      break;
    case State::tokenStart:
      if (tokens_ < headerTokens) {
        status_ = Status(
            ErrorCode::malformed,
            tokens_ == 0 ? std::string("the file holds no token; a cipher "
                                       "text has at least five")
                         : "the file ends after " + std::to_string(tokens_) +
                               (tokens_ == 1 ? " token" : " tokens") +
                               "; a cipher text has at least five",
            Position{line_, column_, 0});
      }
      break;
  }
  heldSpaces_ = 0;  // the padding
  return 0;
}

Status decode(std::string_view cipher, const DecodeOptions& options,
              std::string* text, uint32_t* key) {
  text->resize(Decoder::maxOutputSize(cipher.size()) +
               Decoder::maxOutputSize(0));
  Decoder decoder(options);
  size_t n = decoder.update(cipher.data(), cipher.size(), text->data());
  n += decoder.finish(text->data() + n);
  text->resize(n);
  if (key != nullptr && decoder.key()) *key = *decoder.key();
  return decoder.status();
}

}  // namespace dnc
