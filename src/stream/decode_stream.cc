#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode/grammar.h"
#include "decode/reader.h"
#include "dnc/decoder.h"
#include "dnc/format.h"
#include "stream/layout.h"
#include "stream/pipeline.h"
#include "stream/threads.h"

namespace dnc {

namespace {

// Pieces that start at line starts, each decoded by its own reader as if it
// came right after the reader that the calling thread stopped at. The first
// fault in the file is in the first piece that has one, and every reader
// before it started where a reader of the whole file would be: so the text
// written and the fault are those of one decoder over the whole file.
class DecodeCodec : public PieceCodec {
 public:
  DecodeCodec(const CipherReader& start, size_t pieceBytes)
      : start_(start), pieceBytes_(pieceBytes), held_(start.heldSpaces()) {}

  size_t readSize() const override { return pieceBytes_; }
  size_t maxCarry() const override { return maxLineCipherBytes; }
  size_t outRoom() const override {
    return Decoder::maxOutputSize(pieceBytes_ + maxLineCipherBytes) +
           Decoder::maxOutputSize(0);
  }
  size_t frontRoom() const override { return 2; }  // held spaces

  bool prepare(unsigned slots) override {
    try {
      results_.assign(slots, Result());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Cut after the last line feed, unless what follows it is too long for a
  // line: then the piece holds a fault before its end. A last line that
  // ends the piece with a line end after fewer than ten tokens goes to the
  // next piece too, since only what follows tells whether that line end is
  // the file's last byte or a fault: a piece never ends in one. A short
  // piece (the input paused) without such a cut goes to the next whole.
  size_t carry(const Piece& piece) const override {
    const char* begin = piece.in;
    const char* end = begin + piece.inSize;
    const char* from = end;
    if (end != begin && end[-1] == char(lineFeed)) {
      const char* lineStart = end - 1;
      unsigned spaces = 0;
      while (lineStart != begin && lineStart[-1] != char(lineFeed) &&
             end - lineStart <= ptrdiff_t(maxLineCipherBytes)) {
        spaces += *--lineStart == ' ';
      }
      if (spaces == tokensPerLine) return 0;
      from = end - 1;
    }
    for (const char* p = from; p != begin; --p) {
      if (p[-1] == char(lineFeed)) {
        const size_t after = static_cast<size_t>(end - p);
        return after <= maxLineCipherBytes ? after : 0;
      }
    }
    return piece.inSize <= maxLineCipherBytes ? piece.inSize : 0;
  }

  void transform(Piece& piece) override {
    Result& r = results_[piece.slot];
    CipherReader reader(DecodeOptions{});
    reader.continueAfter(start_);
    const uint64_t before = reader.tokens();
    size_t n = reader.update(piece.in, piece.inSize, piece.out);
    if (piece.last) {
      n += reader.finish(piece.out + n);
    } else {
      reader.expectMore();
    }
    piece.outSize = n;
    // Without a fault, every line feed of the piece ended a line.
    r.lineFeeds = reader.line() - start_.line();
    r.hasTokens = reader.tokens() > before;
    r.heldSpaces = reader.heldSpaces();
    r.status = reader.status();
  }

  // The spaces that the pieces before held back are text when this piece
  // goes on with tokens; a fault's position moves by the lines before.
  Status sequence(Piece& piece) override {
    const Result& r = results_[piece.slot];
    if (r.hasTokens && held_ != 0) {
      piece.out -= held_;
      piece.outSize += held_;
      std::memset(piece.out, padByte, held_);
    }
    if (r.hasTokens) held_ = r.heldSpaces;
    if (!r.status.ok()) {
      const Position at = r.status.position();
      return Status(r.status.code(), r.status.message(),
                    Position{at.line + linesBefore_, at.column,
                             at.token + linesBefore_ * tokensPerLine});
    }
    linesBefore_ += r.lineFeeds;
    return Status();
  }

 private:
  struct Result {
    uint64_t lineFeeds = 0;
    bool hasTokens = false;  // completed a token, so flushed held spaces
    unsigned heldSpaces = 0;
    Status status;
  };

  const CipherReader& start_;
  const size_t pieceBytes_;
  std::vector<Result> results_;
  unsigned held_;             // of the pieces sequenced so far
  uint64_t linesBefore_ = 0;  // their line feeds
};

}  // namespace

Status decodeStreamWith(ByteSource& in, ByteSink& out,
                        const DecodeOptions& options,
                        const StreamLayout& layout, uint32_t* key,
                        SalvageSummary* summary) {
  if (options.salvage) {
    return salvageStreamWith(in, out, options, layout, key, summary);
  }
  if (summary != nullptr) *summary = SalvageSummary();
  const unsigned workers = streamThreads(options.threads);
  const size_t chunk = layout.decodeChunk;
  std::unique_ptr<char[]> cipher(new (std::nothrow) char[chunk]);
  std::unique_ptr<char[]> text(
      new (std::nothrow) char[Decoder::maxOutputSize(chunk)]);
  std::unique_ptr<CipherReader> reader(new (std::nothrow)
                                           CipherReader(options));
  if (!cipher || !text || !reader) return Status::outOfMemory();
  uint64_t read = 0, written = 0;
  // Decodes size bytes at data, or with none ends the cipher text, and
  // writes the text; the text before a fault stands.
  auto decodeAlone = [&](const char* data, size_t size) {
    const size_t n = size == 0 ? reader->finish(text.get())
                               : reader->update(data, size, text.get());
    if (key != nullptr && reader->key()) *key = *reader->key();
    const Status wrote = out.write(text.get(), n);
    written += n;
    return wrote.ok() ? reader->status() : wrote;
  };
  for (;;) {
    size_t got = 0;
    bool ended = false;
    const Status status = readArrived(in, cipher.get(), chunk, &got, &ended);
    if (!status.ok()) return status;
    read += got;
    // Past the first chunk, a full chunk is decoded up to its last line
    // feed; if that leaves the reader at a line start, the workers take the
    // rest.
    const bool handOver = workers > 1 && !ended && got == chunk &&
                          read > layout.decodeParallelAfter;
    size_t take = got;
    if (handOver) {
      for (size_t i = got; i != 0; --i) {
        if (cipher[i - 1] == char(lineFeed)) {
          take = i;
          break;
        }
      }
    }
    if (take != 0) {
      const Status decoded = decodeAlone(cipher.get(), take);
      if (!decoded.ok()) return decoded;
    }
    if (ended) return decodeAlone(nullptr, 0);
    if (!handOver) continue;
    const size_t rest = got - take;
    if (!reader->atLineStart() || rest > maxLineCipherBytes) {
      // Not at a line start, or a line too long (a fault will show): go on
      // alone with the rest of the chunk.
      if (rest != 0) {
        const Status more = decodeAlone(cipher.get() + take, rest);
        if (!more.ok()) return more;
      }
      continue;
    }
    text.reset();
    DecodeCodec codec(*reader, layout.decodePiece);
    Pipeline pipeline(out, codec, workers, written, layout.maxParallelWrites);
    return pipeline.run(in, cipher.get() + take, rest);
  }
}

Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key, SalvageSummary* summary) {
  return decodeStreamWith(in, out, options, defaultLayout, key, summary);
}

}  // namespace dnc
