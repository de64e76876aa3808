#include <memory>
#include <new>

#include "dnc/decoder.h"

namespace dnc {

namespace {

// Large enough that system calls cost little, small enough to stay in cache.
constexpr size_t readChunk = 1 << 20;

}  // namespace

Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key) {
  std::unique_ptr<char[]> cipher(new (std::nothrow) char[readChunk]);
  std::unique_ptr<char[]> text(
      new (std::nothrow) char[Decoder::maxOutputSize(readChunk)]);
  if (!cipher || !text) return Status(ErrorCode::outOfMemory, "out of memory");
  Decoder decoder(options);
  for (;;) {
    size_t got = 0;
    if (!in.read(cipher.get(), readChunk, &got)) {
      return Status(ErrorCode::readFailed, "read failed");
    }
    const size_t n = got == 0 ? decoder.finish(text.get())
                              : decoder.update(cipher.get(), got, text.get());
    if (key != nullptr && decoder.key()) *key = *decoder.key();
    // Text decoded before a fault stands.
    if (!out.write(text.get(), n)) {
      return Status(ErrorCode::writeFailed, "write failed");
    }
    if (!decoder.status().ok()) return decoder.status();
    if (got == 0) return Status();
  }
}

}  // namespace dnc
