#include "dnc/stream.h"

#include <memory>
#include <new>

#include "dnc/encoder.h"

namespace dnc {

namespace {

// Large enough that system calls cost little, small enough to stay in cache.
constexpr size_t readChunk = 1 << 20;

}  // namespace

Status encodeStream(ByteSource& in, ByteSink& out, uint32_t key,
                    const StreamOptions& options) {
  (void)options;
  std::unique_ptr<unsigned char[]> text(
      new (std::nothrow) unsigned char[readChunk]);
  std::unique_ptr<char[]> cipher(
      new (std::nothrow) char[Encoder::maxOutputSize(readChunk)]);
  if (!text || !cipher) return Status(ErrorCode::outOfMemory, "out of memory");
  Encoder encoder(key);
  for (;;) {
    size_t got = 0;
    if (!in.read(text.get(), readChunk, &got)) {
      return Status(ErrorCode::readFailed, "read failed");
    }
    const size_t n = got == 0 ? encoder.finish(cipher.get())
                              : encoder.update(text.get(), got, cipher.get());
    if (!encoder.status().ok()) return encoder.status();
    if (!out.write(cipher.get(), n)) {
      return Status(ErrorCode::writeFailed, "write failed");
    }
    if (got == 0) return Status();
  }
}

}  // namespace dnc
