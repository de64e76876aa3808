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
      : start_(start),
        pieceBytes_(pieceBytes),
        held_(start.heldSpaces()),
        tokens_(start.tokens()) {}

  size_t readSize() const override { return pieceBytes_; }
  size_t maxCarry() const override { return maxDecodeCarry; }
  size_t outRoom() const override {
    return Decoder::maxOutputSize(pieceBytes_ + maxCarry()) +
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
  // line: then the piece holds a fault that the reader settles before its
  // end. A piece that ends in a full line's line end is cut there, so that
  // what has arrived is decoded at once. A last line that ends the piece
  // with a line end after fewer than ten tokens goes to the next piece, since
  // only what follows tells whether that line end is the file's last byte or
  // a fault: a piece never ends in one. A reader may wait at the end of a
  // line that is not full for what follows (the next line's first tokens
  // tell a re-wrapped line from two cipher texts joined): such a line goes
  // to the next piece whole, unless the line before it is not full either,
  // as then the reader's fault is settled before the cut. A short piece (the
  // input paused) without a line feed goes to the next whole. The lines are
  // judged by the last maxCarry() + 1 bytes alone.
  size_t carry(const Piece& piece) const override {
    const char* end = piece.in + piece.inSize;
    const char* begin =
        end - std::min(piece.inSize, maxCarry() + size_t{1});
    const bool endsInLineFeed = end != begin && end[-1] == char(lineFeed);
    if (endsInLineFeed) {
      const char* last = lineStartBefore(begin, end - 1, maxLineCipherBytes);
      if (last == nullptr && begin == piece.in &&
          static_cast<size_t>(end - 1 - begin) <= maxLineCipherBytes) {
        last = begin;
      }
      if (last != nullptr && looksFull(last, end - 1)) return 0;
    }
    const char* from = endsInLineFeed ? end - 1 : end;
    const char* cut = lineStartBefore(begin, from, maxCarriedRun + 1);
    if (cut == nullptr) {
      return piece.inSize <= maxCarriedRun ? piece.inSize : 0;
    }
    if (static_cast<size_t>(end - cut) > maxCarriedRun) return 0;
    const char* line = lineStartBefore(begin, cut - 1, maxLineCipherBytes);
    if (line != nullptr && !looksFull(line, cut - 1)) {
      const char* before =
          lineStartBefore(begin, line - 1, maxLineCipherBytes);
      if (before != nullptr && looksFull(before, line - 1)) {
        return static_cast<size_t>(end - line);
      }
    }
    return static_cast<size_t>(end - cut);
  }

  void transform(Piece& piece) override {
    Result& r = results_[piece.slot];
    CipherReader reader(DecodeOptions{});
    reader.continueAfter(start_);
    const uint64_t before = reader.tokens();
    size_t n = reader.update(piece.in, piece.inSize, piece.out);
    r.faultAtEnd = false;
    if (piece.last) {
      const bool before = reader.status().ok();
      n += reader.finish(piece.out + n);
      r.faultAtEnd = before && !reader.status().ok();
    } else {
      reader.expectMore();
    }
    piece.outSize = n;
    // Without a fault, every line feed of the piece ended a line.
    r.lineFeeds = reader.line() - start_.line();
    r.hasTokens = reader.tokens() > before;
    r.tokens = reader.tokens() - before;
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
    tokens_ += r.tokens;
    if (!r.status.ok()) {
      faultAtEnd_ = r.faultAtEnd;
      const Position at = r.status.position();
      const Status moved(r.status.code(), r.status.message(),
                         Position{at.line + linesBefore_, at.column,
                                  at.token + linesBefore_ * tokensPerLine});
      return r.status.salvageable() ? moved.asSalvageable() : moved;
    }
    linesBefore_ += r.lineFeeds;
    return Status();
  }

  // After the run: the tokens read in all, and whether a fault came only
  // with the end of the input.
  uint64_t tokens() const { return tokens_; }
  bool faultAtEnd() const { return faultAtEnd_; }

 private:
  struct Result {
    uint64_t lineFeeds = 0;
    bool hasTokens = false;  // completed a token, so flushed held spaces
    uint64_t tokens = 0;
    unsigned heldSpaces = 0;
    Status status;
    bool faultAtEnd = false;  // the fault came from finish()
  };

  // Where the line that ends in the line feed at lf starts: after the line
  // feed before it, which lies at most maxBytes bytes before lf and not
  // before begin; null where there is none.
  static const char* lineStartBefore(const char* begin, const char* lf,
                                     size_t maxBytes) {
    const char* stop =
        static_cast<size_t>(lf - begin) > maxBytes ? lf - maxBytes : begin;
    for (const char* p = lf; p != stop; --p) {
      if (p[-1] == char(lineFeed)) return p;
    }
    return nullptr;
  }

  // Whether the line from line to its line feed at lf holds ten tokens by
  // its look: ten spaces, the last one before its line end. A reader that
  // read such a line has either found a fault in it or stands at the start
  // of the next line, waiting for nothing.
  static bool looksFull(const char* line, const char* lf) {
    const char* lineEnd =
        lf != line && lf[-1] == char(carriageReturn) ? lf - 1 : lf;
    return lineEnd != line && lineEnd[-1] == char(tokenEnd) &&
           std::count(line, lineEnd, char(tokenEnd)) == tokensPerLine;
  }

  const CipherReader& start_;
  const size_t pieceBytes_;
  std::vector<Result> results_;
  unsigned held_;             // of the pieces sequenced so far
  uint64_t linesBefore_ = 0;  // their line feeds
  uint64_t tokens_;           // their tokens, from the start reader's on
  bool faultAtEnd_ = false;
};

}  // namespace

Status decodeStreamWith(ByteSource& in, ByteSink& out,
                        const DecodeOptions& options,
                        const StreamLayout& layout, uint32_t* key,
                        SalvageSummary* summary, StrictReading* reading) {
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
  // What the calling thread's reader knows.
  auto tell = [&](uint64_t tokens, bool toTheEnd) {
    if (reading == nullptr) return;
    reading->tokens = tokens;
    reading->lineEndBytes = reader->lineEndBytes();
    reading->toTheEnd = toTheEnd;
    if (const uint32_t* header = reader->header()) {
      reading->headerKnown = true;
      reading->key = reader->key() ? reader->key() : reader->fileKey();
      std::copy(header, header + headerTokens, reading->header);
    }
  };
  // Decodes size bytes at data and writes the text; the text before a fault
  // stands.
  auto decodeAlone = [&](const char* data, size_t size) {
    const bool before = reader->status().ok();
    const size_t n = size == 0 ? reader->finish(text.get())
                               : reader->update(data, size, text.get());
    if (key != nullptr && reader->key()) *key = *reader->key();
    tell(reader->tokens(), size == 0 && before);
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
    const Status done = pipeline.run(in, cipher.get() + take, rest);
    tell(codec.tokens(), done.ok() || codec.faultAtEnd());
    return done;
  }
}

Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key, SalvageSummary* summary) {
  return decodeStreamWith(in, out, options, defaultLayout, key, summary);
}

}  // namespace dnc
