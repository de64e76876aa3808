#include "dnc/encoder.h"

#include <cstring>

#include "cipher/blocks.h"
#include "cipher/cipher.h"
#include "cipher/token.h"
#include "cipher/trace_check.h"
#include "dnc/format.h"

namespace dnc {

static_assert(tokensPerLine > headerTokens,
              "the header tokens never end a line");

Encoder::Encoder(uint32_t key) : key_(key) {}

// Writes the key token, then checks for a tracer: a traced process gets the
// key token at most, never the text.
size_t Encoder::start(char* out) {
  started_ = true;
  const size_t n = writeToken(keyTokenValue(key_), out);
  tokens_ = 1;
  if (processIsTraced()) {
    status_ = Status(ErrorCode::traced,
                     "the process is being traced; no cipher text is produced");
  }
  return n;
}

// Writes the four marker tokens; the last one carries the first text byte.
size_t Encoder::header(unsigned char first, char* out) {
  unsigned char stream[plainMarkerLength + 1];
  std::memcpy(stream, plainMarker, plainMarkerLength);
  stream[plainMarkerLength] = first;
  static_assert(sizeof stream == (headerTokens - 1) * blockBytes);
  tokens_ = headerTokens;
  headerDone_ = true;
  return encodeBlocks(stream, headerTokens - 1, 2, key_, out);
}

size_t Encoder::update(const void* text, size_t size, char* out) {
  char* p = out;
  if (!started_) p += start(p);
  if (!status_.ok()) return static_cast<size_t>(p - out);
  const auto* in = static_cast<const unsigned char*>(text);
  textBytes_ += size;
  if (size == 0) return static_cast<size_t>(p - out);
  if (!headerDone_) {
    p += header(in[0], p);
    ++in;
    --size;
  }
  if (carryBytes_ != 0) {
    while (carryBytes_ < blockBytes - 1 && size != 0) {
      carry_[carryBytes_++] = *in++;
      --size;
    }
    if (carryBytes_ == blockBytes - 1 && size != 0) {
      const unsigned char block[3] = {carry_[0], carry_[1], *in++};
      --size;
      p += encodeBlocks(block, 1, tokens_ + 1, key_, p);
      ++tokens_;
      carryBytes_ = 0;
    }
  }
  const size_t blocks = size / blockBytes;
  p += encodeBlocks(in, blocks, tokens_ + 1, key_, p);
  tokens_ += blocks;
  in += blocks * blockBytes;
  size -= blocks * blockBytes;
  for (; size != 0; --size) carry_[carryBytes_++] = *in++;
  return static_cast<size_t>(p - out);
}

size_t Encoder::finish(char* out) {
  char* p = out;
  if (!started_) p += start(p);
  if (!status_.ok()) return static_cast<size_t>(p - out);
  if (!headerDone_) {
    p += header(padByte, p);
  } else if (carryBytes_ != 0) {
    const unsigned char block[3] = {
        carry_[0], carryBytes_ > 1 ? carry_[1] : padByte, padByte};
    p += encodeBlocks(block, 1, tokens_ + 1, key_, p);
    ++tokens_;
    carryBytes_ = 0;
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
