#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "decode/grammar.h"
#include "decode/salvage.h"
#include "decode/salvage_faults.h"
#include "dnc/decoder.h"
#include "dnc/format.h"
#include "stream/layout.h"
#include "stream/pipeline.h"
#include "stream/threads.h"

namespace dnc {

namespace {

void addFilled(SalvageSummary* to, const SalvageSummary& from,
               const SalvageSummary& before = SalvageSummary()) {
  to->linesFilled += from.linesFilled - before.linesFilled;
  to->tokensFilled += from.tokensFilled - before.tokensFilled;
  to->bytesFilled += from.bytesFilled - before.bytesFilled;
}

// Salvage in pieces. A piece that starts with a well-formed line (at a
// line start: pieces are cut after a line feed where there is one) is read
// by a reader of its own, since salvage takes such a line in its place
// whatever came before; its turn then settles the lines that the reader
// before it held back. Any other piece goes on with the reader that the
// piece before ended with, after it. Cut points depend on the bytes alone,
// never on where a read ended, so every layout gives the same text and
// faults as one reader over the whole file. The readers keep their faults;
// each piece's are told in its turn, moved by the lines and token places
// before the reader's start.
class SalvageCodec : public PieceCodec {
 public:
  SalvageCodec(std::unique_ptr<SalvageReader> first, FaultReporter& reporter,
               size_t pieceBytes)
      : template_(SalvageReader::forStretch(*first)),
        reporter_(reporter),
        pieceBytes_(pieceBytes),
        maxCarry_(std::min<size_t>(1024, pieceBytes - 1)),
        lineEndBytes_(first->lineEndBytes()) {
    ends_[0] = End{std::move(first), SalvageSummary()};
  }

  size_t readSize() const override { return pieceBytes_; }
  size_t maxCarry() const override { return maxCarry_; }
  size_t outRoom() const override {
    return Decoder::maxSalvageOutputSize(pieceBytes_ + maxCarry_) +
           Decoder::maxSalvageOutputSize(0);
  }
  size_t frontRoom() const override {
    return SalvageReader::maxResolveOutput + 2;
  }

  bool prepare(unsigned slots) override {
    try {
      results_.assign(slots, Result());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // After the last line feed that starts a whole well-formed line, else
  // after the last line feed; without one, so that the next piece starts
  // with more than a line's bytes without a line feed.
  size_t carry(const Piece& piece) const override {
    const size_t window = std::min(piece.inSize, maxCarry_ + 1);
    const auto* b = reinterpret_cast<const unsigned char*>(piece.in) +
                    (piece.inSize - window);
    size_t lastLineFeed = window;
    for (size_t i = window; i-- > 0;) {
      if (b[i] != lineFeed) continue;
      if (lastLineFeed == window) lastLineFeed = i;
      if (wellFormedLineAt(b + i + 1, window - i - 1, lineEndBytes_) != 0) {
        return window - i - 1;
      }
    }
    return lastLineFeed != window ? window - lastLineFeed - 1 : maxCarry_;
  }

  void transform(Piece& piece) override {
    Result& r = results_[piece.slot];
    r = Result();
    const auto* in = reinterpret_cast<const unsigned char*>(piece.in);
    r.ownReader = piece.seq != 0 &&
                  wellFormedLineAt(in, piece.inSize, lineEndBytes_) != 0;
    std::unique_ptr<SalvageReader> reader;
    try {
      if (r.ownReader) {
        reader = SalvageReader::forStretch(*template_);
      } else {
        reader = take(piece.seq).reader;
        if (!reader) throw std::bad_alloc();
      }
      const SalvageSummary before = reader->filled();
      const uint64_t textBefore = reader->textBytes();
      size_t n = reader->update(piece.in, piece.inSize, piece.out);
      if (piece.last) n += reader->finish(piece.out + n);
      piece.outSize = n;
      r.log = reader->log().take();
      addFilled(&r.filled, reader->filled(), before);
      r.madeText = reader->textBytes() != textBefore;
      const SalvageSummary at = reader->filled();
      publish(piece.seq + 1, End{std::move(reader), at});
    } catch (...) {
      publish(piece.seq + 1, End());
      throw;
    }
  }

  Status sequence(Piece& piece) override {
    Result& r = results_[piece.slot];
    if (r.ownReader) {
      // The lines that the reader before held back are settled as
      // followed by this piece's first line, in their place.
      End before = take(piece.seq);
      SalvageReader& reader = *before.reader;
      char* const room = piece.out - frontRoom();
      const size_t n = reader.resolve(room);
      const unsigned held = r.madeText ? reader.heldSpaces() : 0;
      std::memmove(piece.out - n - held, room, n);
      std::memset(piece.out - held, padByte, held);
      piece.out -= n + held;
      piece.outSize += n + held;
      reporter_.take(reader.log(), lines_, places_);
      addFilled(&filled_, reader.filled(), before.filled);
      lines_ += reader.lines();
      places_ += reader.places();
    }
    reporter_.take(r.log, lines_, places_);
    addFilled(&filled_, r.filled);
    if (piece.last) reporter_.finish();
    return Status();
  }

  // Fill counts of the pieces sequenced.
  const SalvageSummary& filled() const { return filled_; }

 private:
  struct Result {
    bool ownReader = false;
    bool madeText = false;
    FaultLog log;
    SalvageSummary filled;
  };

  // The reader that a piece ended with, and its fill counts then.
  struct End {
    std::unique_ptr<SalvageReader> reader;
    SalvageSummary filled;
  };

  // The reader at the start of piece seq, once the piece before has ended.
  End take(uint64_t seq) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return ends_.count(seq) != 0; });
    End end = std::move(ends_[seq]);
    ends_.erase(seq);
    return end;
  }

  void publish(uint64_t seq, End end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ends_[seq] = std::move(end);
    }
    ended_.notify_all();
  }

  std::unique_ptr<SalvageReader> template_;
  FaultReporter& reporter_;
  const size_t pieceBytes_;
  const size_t maxCarry_;
  const unsigned lineEndBytes_;
  std::vector<Result> results_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<uint64_t, End> ends_;
  // Of the pieces sequenced: the lines and token places before the
  // reader that the last one was read with, and the fill counts.
  uint64_t lines_ = 0;
  uint64_t places_ = 0;
  SalvageSummary filled_;
};

}  // namespace

Status salvageStreamWith(ByteSource& in, ByteSink& out,
                         const DecodeOptions& options,
                         const StreamLayout& layout, uint32_t* key,
                         SalvageSummary* summary) {
  const size_t chunk = std::min(layout.decodeChunk, layout.salvageChunk);
  const unsigned workers = streamThreads(options.threads);
  std::unique_ptr<char[]> cipher(new (std::nothrow) char[chunk]);
  std::unique_ptr<char[]> text(
      new (std::nothrow) char[Decoder::maxSalvageOutputSize(chunk)]);
  std::unique_ptr<SalvageReader> reader(new (std::nothrow)
                                            SalvageReader(options));
  if (!cipher || !text || !reader) return Status::outOfMemory();
  uint64_t read = 0, written = 0;
  for (;;) {
    size_t got = 0;
    bool ended = false;
    const Status status = readArrived(in, cipher.get(), chunk, &got, &ended);
    if (!status.ok()) return status;
    read += got;
    // What has arrived is decoded and written; one read of 0 ends it.
    for (const bool last : {false, true}) {
      if (last ? !ended : got == 0) continue;
      const size_t n = last ? reader->finish(text.get())
                            : reader->update(cipher.get(), got, text.get());
      if (key != nullptr && reader->key()) *key = *reader->key();
      if (summary != nullptr) *summary = reader->salvageSummary();
      const Status wrote = out.write(text.get(), n);
      if (!wrote.ok()) return wrote;
      written += n;
    }
    if (ended) return reader->status();
    // Past the first stretch, with a report limit (which bounds what the
    // pieces keep of their faults), the workers take the rest.
    if (workers < 2 || got < chunk || read <= layout.decodeParallelAfter ||
        options.maxFaults == 0 || !reader->readsStretches()) {
      continue;
    }
    text.reset();
    const SalvageSummary before = reader->filled();
    std::unique_ptr<FaultReporter> reporter = reader->keepFaults();
    SalvageCodec codec(std::move(reader), *reporter,
                       std::min(layout.decodePiece, layout.salvagePiece));
    Pipeline pipeline(out, codec, workers, written, layout.maxParallelWrites);
    const Status ran = pipeline.run(in, nullptr, 0);
    if (summary != nullptr) {
      *summary = before;
      addFilled(summary, codec.filled());
      summary->faults = reporter->faults();
    }
    return ran;
  }
}

}  // namespace dnc
