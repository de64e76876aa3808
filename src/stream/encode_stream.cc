#include <cstring>
#include <memory>
#include <new>

#include "cipher/encode_blocks.h"
#include "dnc/encoder.h"
#include "dnc/format.h"
#include "dnc/stream.h"
#include "stream/layout.h"
#include "stream/pipeline.h"
#include "stream/threads.h"

namespace dnc {

namespace {

// Pieces of whole blocks of text, the pipeline's input starting at a
// block's start: every piece's tokens are numbered from the piece's place
// in the stream, so that any worker can encode it.
class EncodeCodec : public PieceCodec {
 public:
  EncodeCodec(uint32_t key, uint64_t firstToken, size_t pieceBytes)
      : key_(key), firstToken_(firstToken), pieceBytes_(pieceBytes) {}

  size_t readSize() const override { return pieceBytes_; }
  size_t maxCarry() const override { return blockBytes - 1; }
  size_t outRoom() const override {
    return Encoder::maxOutputSize(pieceBytes_ + blockBytes);
  }
  size_t carry(const Piece& piece) const override {
    return static_cast<size_t>((piece.at + piece.inSize) % blockBytes);
  }
  void transform(Piece& piece) override {
    piece.outSize = encodePadded(
        reinterpret_cast<const unsigned char*>(piece.in), piece.inSize,
        firstToken_ + piece.at / blockBytes, key_, piece.out);
  }
  Status sequence(Piece&) override { return Status(); }

 private:
  const uint32_t key_;
  const uint64_t firstToken_;  // of the first piece
  const size_t pieceBytes_;
};

}  // namespace

Status encodeStreamWith(ByteSource& in, ByteSink& out, uint32_t key,
                        unsigned threads, const StreamLayout& layout) {
  const unsigned workers = streamThreads(threads);
  const size_t firstChunk = firstLineTextBytes + layout.encodeChunk;
  std::unique_ptr<unsigned char[]> text(
      new (std::nothrow) unsigned char[firstChunk]);
  std::unique_ptr<char[]> cipher(
      new (std::nothrow) char[Encoder::maxOutputSize(firstChunk) +
                              Encoder::maxOutputSize(0)]);
  if (!text || !cipher) return Status::outOfMemory();
  Encoder encoder(key);
  uint64_t written = 0;
  unsigned char carried[blockBytes];
  size_t carriedBytes = 0;
  for (;;) {
    const size_t want =
        encoder.textBytes() == 0 ? firstChunk : layout.encodeChunk;
    size_t got = 0;
    bool ended = false;
    const Status read = readArrived(in, text.get(), want, &got, &ended);
    if (!read.ok()) return read;
    // A steady input goes to the workers past the first MiB: the encoder
    // stops at the end of a block, and the bytes after it go first.
    const bool handOver = workers > 1 && !ended && got == want &&
                          encoder.textBytes() + got >= layout.encodeParallelAfter;
    const size_t take =
        handOver ? got - (encoder.textBytes() + got - 1) % blockBytes : got;
    size_t n = take == 0 ? 0 : encoder.update(text.get(), take, cipher.get());
    if (ended && encoder.status().ok()) n += encoder.finish(cipher.get() + n);
    if (!encoder.status().ok()) return encoder.status();
    const Status wrote = out.write(cipher.get(), n);
    if (!wrote.ok()) return wrote;
    written += n;
    if (ended) return Status();
    if (handOver) {
      carriedBytes = got - take;
      std::memcpy(carried, text.get() + take, carriedBytes);
      break;
    }
  }
  text.reset();
  cipher.reset();
  // The header tokens, then one token for every block after the first byte.
  const uint64_t tokens = headerTokens + (encoder.textBytes() - 1) / blockBytes;
  EncodeCodec codec(key, tokens + 1, layout.encodePiece);
  Pipeline pipeline(out, codec, workers, written, layout.maxParallelWrites);
  return pipeline.run(in, reinterpret_cast<const char*>(carried),
                      carriedBytes);
}

Status encodeStream(ByteSource& in, ByteSink& out, uint32_t key,
                    const StreamOptions& options) {
  return encodeStreamWith(in, out, key, options.threads, defaultLayout);
}

}  // namespace dnc
