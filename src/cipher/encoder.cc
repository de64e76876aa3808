#include "dnc/encoder.h"

#include <cstring>
#include <new>

#include "base/trace_check.h"
#include "cipher/cipher.h"
#include "cipher/encode_blocks.h"
#include "cipher/token.h"
#include "dnc/format.h"

namespace dnc {

static_assert(tokensPerLine > headerTokens,
              "the header tokens never end a line");

struct Encoder::State {
  explicit State(uint32_t key) : key(key) {}

  // Writes the key token, then checks for a tracer: a traced process gets
  // the key token at most, never the text.
  size_t start(char* out) {
    started = true;
    const size_t n = writeToken(keyTokenValue(key), out);
    tokens = 1;
    if (processIsTraced()) {
      status = Status(ErrorCode::traced,
                      "the process is being traced; no cipher text is "
                      "produced");
    }
    return n;
  }

  // Writes the four marker tokens; the last one carries the first text
  // byte.
  size_t header(unsigned char first, char* out) {
    unsigned char stream[plainMarkerLength + 1];
    std::memcpy(stream, plainMarker, plainMarkerLength);
    stream[plainMarkerLength] = first;
    static_assert(sizeof stream == (headerTokens - 1) * blockBytes);
    tokens = headerTokens;
    headerDone = true;
    return encodeBlocks(stream, headerTokens - 1, 2, key, out);
  }

  // Writes the token of the block of the carried bytes and `next` (or
  // padding when it is the end).
  size_t flushCarry(const unsigned char* next, char* out) {
    unsigned char bytes[3] = {carry[0], carry[1], 0};
    size_t size = carryBytes;
    if (next != nullptr) bytes[size++] = *next;
    carryBytes = 0;
    return encodePadded(bytes, size, ++tokens, key, out);
  }

  uint32_t key;
  bool started = false;
  bool headerDone = false;
  unsigned char carry[2] = {0, 0};
  unsigned carryBytes = 0;
  uint64_t tokens = 0;
  uint64_t textBytes = 0;
  Status status;
};

Encoder::Encoder(uint32_t key) : state_(new (std::nothrow) State(key)) {}

Encoder::~Encoder() = default;

const Status& Encoder::status() const {
  static const Status outOfMemory = Status::outOfMemory();
  return state_ ? state_->status : outOfMemory;
}

uint64_t Encoder::textBytes() const { return state_ ? state_->textBytes : 0; }

size_t Encoder::update(const void* text, size_t size, char* out) {
  if (!state_) return 0;
  State& s = *state_;
  char* p = out;
  if (!s.started) p += s.start(p);
  if (!s.status.ok()) return static_cast<size_t>(p - out);
  const auto* in = static_cast<const unsigned char*>(text);
  s.textBytes += size;
  if (size == 0) return static_cast<size_t>(p - out);
  if (!s.headerDone) {
    p += s.header(in[0], p);
    ++in;
    --size;
  }
  if (s.carryBytes != 0) {
    while (s.carryBytes < blockBytes - 1 && size != 0) {
      s.carry[s.carryBytes++] = *in++;
      --size;
    }
    if (s.carryBytes == blockBytes - 1 && size != 0) {
      p += s.flushCarry(in++, p);
      --size;
    }
  }
  const size_t blocks = size / blockBytes;
  p += encodeBlocks(in, blocks, s.tokens + 1, s.key, p);
  s.tokens += blocks;
  in += blocks * blockBytes;
  size -= blocks * blockBytes;
  for (; size != 0; --size) s.carry[s.carryBytes++] = *in++;
  return static_cast<size_t>(p - out);
}

size_t Encoder::finish(char* out) {
  if (!state_) return 0;
  State& s = *state_;
  char* p = out;
  if (!s.started) p += s.start(p);
  if (!s.status.ok()) return static_cast<size_t>(p - out);
  if (!s.headerDone) {
    p += s.header(padByte, p);
  } else if (s.carryBytes != 0) {
    p += s.flushCarry(nullptr, p);
  }
  return static_cast<size_t>(p - out);
}

Status encode(std::string_view text, uint32_t key, std::string* out) {
  out->resize(Encoder::maxOutputSize(text.size()) + Encoder::maxOutputSize(0));
  Encoder encoder(key);
  size_t n = encoder.update(text.data(), text.size(), out->data());
  n += encoder.finish(out->data() + n);
  out->resize(n);
  if (!encoder.status().ok()) out->clear();
  return encoder.status();
}

}  // namespace dnc
