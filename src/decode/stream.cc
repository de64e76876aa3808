#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/stream_layout.h"
#include "dnc/decoder.h"
#include "dnc/format.h"

namespace dnc {

namespace {

using streamLayout::readFully;
using streamLayout::startThreads;

// Large enough that system calls cost little, small enough to stay in cache.
constexpr size_t readChunk = 1 << 20;

// Cipher text decoded on the calling thread alone before any thread starts,
// so that small files never pay for threads.
constexpr uint64_t parallelAfter = 1 << 20;

// Cipher text in one piece of the parallel pipeline, before it is cut after
// its last line end.
constexpr size_t pieceBytes = 256 << 10;

// The longest well-formed line: ten tokens of eight digits, CR LF. A longer
// run without a line feed is a fault, so a piece never carries more than
// this past its last line feed into the next.
constexpr size_t maxLineBytes = tokensPerLine * maxTokenBytes + 2;

// Reads pieces that start at line starts on the calling thread, decodes
// each with its own decoder on a worker and writes them in order. The first
// fault in the file is in the first piece that has one, and every decoder
// before it started where the whole-file decoder would be: so the text
// written and the fault are those of one decoder over the whole file.
class Pipeline {
 public:
  Pipeline(ByteSink& out, const Decoder& start, unsigned workers)
      : out_(out),
        start_(start),
        heldSpaces_(start.heldSpaces()),
        workers_(workers),
        slots_(2 * workers + 2) {}

  bool allocate() {
    for (Slot& slot : slots_) {
      slot.cipher.reset(new (std::nothrow) char[pieceBytes + maxLineBytes]);
      slot.text.reset(new (
          std::nothrow) char[Decoder::maxOutputSize(pieceBytes + maxLineBytes) +
                             Decoder::maxOutputSize(0)]);
      if (!slot.cipher || !slot.text) return false;
    }
    return true;
  }

  bool start() {
    return startThreads(
        workers_, [this] { work(); }, &threads_);
  }

  // Reads the rest of in, starting with the carry bytes, through the
  // workers; then joins them.
  Status run(ByteSource& in, const char* carry, size_t carryBytes) {
    std::vector<char> tail(carry, carry + carryBytes);
    for (uint64_t seq = 0;; ++seq) {
      Slot* slot = &slots_[seq % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot->busy; });
        if (stop_) break;
        slot->busy = true;
      }
      std::memcpy(slot->cipher.get(), tail.data(), tail.size());
      size_t got = 0;
      const bool ok =
          readFully(in, slot->cipher.get() + tail.size(), pieceBytes, &got);
      size_t size = tail.size() + got;
      const bool last = got < pieceBytes;
      tail.clear();
      if (ok && !last) {
        // Cut after the last line feed, unless what follows it is too long
        // for a line: then the piece holds a fault before its end.
        const char* begin = slot->cipher.get();
        const char* end = begin + size;
        const char* lineFeed = begin;
        for (const char* p = end; p != begin; --p) {
          if (p[-1] == '\n') {
            lineFeed = p;
            break;
          }
        }
        if (lineFeed != begin &&
            static_cast<size_t>(end - lineFeed) <= maxLineBytes) {
          tail.assign(lineFeed, end);
          size = static_cast<size_t>(lineFeed - begin);
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) {
        fail(Status(ErrorCode::readFailed, "read failed"));
        break;
      }
      slot->cipherSize = size;
      slot->last = last;
      filled_ = seq + 1;
      if (last) readDone_ = true;
      changed_.notify_all();
      if (last) break;
    }
    for (std::thread& t : threads_) t.join();
    return status_;
  }

 private:
  struct Slot {
    std::unique_ptr<char[]> cipher;
    std::unique_ptr<char[]> text;
    size_t cipherSize = 0;
    size_t textSize = 0;
    uint64_t lineFeeds = 0;  // in the piece
    bool last = false;
    bool busy = false;       // being read, decoded or written
    bool decoded = false;    // waiting to be written
    bool hasTokens = false;  // completed a token, so flushed held spaces
    unsigned heldSpaces = 0;
    Status status;
  };

  // REQUIRES: mutex_ held.
  void fail(const Status& status) {
    if (!stop_) status_ = status;
    stop_ = true;
    changed_.notify_all();
  }

  // Decodes a piece as if it came right after start_; write() then moves
  // the position of a fault by the lines in between.
  void decode(Slot& slot) {
    slot.lineFeeds = static_cast<uint64_t>(std::count(
        slot.cipher.get(), slot.cipher.get() + slot.cipherSize, '\n'));
    Decoder decoder;
    decoder.continueAfter(start_, 0);
    const uint64_t before = decoder.tokens();
    size_t n =
        decoder.update(slot.cipher.get(), slot.cipherSize, slot.text.get());
    if (slot.last) n += decoder.finish(slot.text.get() + n);
    slot.textSize = n;
    slot.hasTokens = decoder.tokens() > before;
    slot.heldSpaces = decoder.heldSpaces();
    slot.status = decoder.status();
  }

  // Writes a piece in order: the spaces that the piece before held back,
  // which are text when this piece goes on with tokens, then its own.
  bool write(Slot& slot) {
    if (slot.hasTokens && heldSpaces_ != 0) {
      const char spaces[2] = {char(padByte), char(padByte)};
      if (!out_.write(spaces, heldSpaces_)) return false;
    }
    if (slot.hasTokens) heldSpaces_ = slot.heldSpaces;
    return out_.write(slot.text.get(), slot.textSize);
  }

  // Decodes pieces; the worker that finds the next piece to write decoded
  // writes it and every decoded piece after it, while the others go on
  // decoding, so that no worker waits for its turn to write.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stop_ || claimed_ < filled_ ||
               (readDone_ && claimed_ == filled_);
      });
      if (stop_ || claimed_ == filled_) return;
      const uint64_t seq = claimed_++;
      Slot& slot = slots_[seq % slots_.size()];
      lock.unlock();
      decode(slot);
      lock.lock();
      slot.decoded = true;
      if (writing_) continue;
      writing_ = true;
      if (!writeReady(lock)) return;
      writing_ = false;
    }
  }

  // Writes the decoded pieces in order from turn_ on; false once the run
  // stops. REQUIRES: lock holds mutex_; writing_.
  bool writeReady(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stop_) return false;
      Slot& slot = slots_[turn_ % slots_.size()];
      if (!slot.busy || !slot.decoded) return true;
      lock.unlock();
      const bool ok = write(slot);
      lock.lock();
      if (!ok) {
        fail(Status(ErrorCode::writeFailed, "write failed"));
        return false;
      }
      if (!slot.status.ok()) {
        const Position at = slot.status.position();
        fail(Status(slot.status.code(), slot.status.message(),
                    Position{at.line + linesBefore_, at.column,
                             at.token + linesBefore_ * tokensPerLine}));
        return false;
      }
      linesBefore_ += slot.lineFeeds;
      ++turn_;
      slot.decoded = false;
      slot.busy = false;
      changed_.notify_all();
    }
  }

  ByteSink& out_;
  const Decoder& start_;
  unsigned heldSpaces_;       // of the pieces written so far
  uint64_t linesBefore_ = 0;  // their line feeds
  const unsigned workers_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;
  uint64_t claimed_ = 0;
  uint64_t turn_ = 0;     // the piece whose write comes next
  bool writing_ = false;  // a worker is writing
  bool readDone_ = false;
  bool stop_ = false;
  Status status_;
};

}  // namespace

Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key) {
  const unsigned workers = streamLayout::streamThreads(options.threads);
  std::unique_ptr<char[]> cipher(new (std::nothrow) char[readChunk]);
  std::unique_ptr<char[]> text(
      new (std::nothrow) char[Decoder::maxOutputSize(readChunk)]);
  if (!cipher || !text) return Status(ErrorCode::outOfMemory, "out of memory");
  Decoder decoder(options);
  uint64_t read = 0;
  for (;;) {
    size_t got = 0;
    if (!readFully(in, cipher.get(), readChunk, &got)) {
      return Status(ErrorCode::readFailed, "read failed");
    }
    read += got;
    // Past the first chunk, a full chunk is decoded up to its last line
    // feed; if that leaves the decoder at a line start, the workers take
    // the rest.
    size_t take = got;
    if (workers > 1 && got == readChunk && read > parallelAfter) {
      const void* lineFeed = nullptr;
      for (size_t i = got; i != 0; --i) {
        if (cipher[i - 1] == '\n') {
          lineFeed = cipher.get() + i;
          break;
        }
      }
      if (lineFeed != nullptr) {
        take = static_cast<size_t>(static_cast<const char*>(lineFeed) -
                                   cipher.get());
      }
    }
    const size_t n = got == 0 ? decoder.finish(text.get())
                              : decoder.update(cipher.get(), take, text.get());
    if (key != nullptr && decoder.key()) *key = *decoder.key();
    // Text decoded before a fault stands.
    if (!out.write(text.get(), n)) {
      return Status(ErrorCode::writeFailed, "write failed");
    }
    if (!decoder.status().ok()) return decoder.status();
    if (got == 0) return Status();
    if (take < got ||
        (got == readChunk && read > parallelAfter && workers > 1)) {
      if (!decoder.atLineStart() || got - take > maxLineBytes) {
        // Not at a line start, or a line too long (a fault will show): go
        // on alone with the rest of the chunk.
        const size_t m =
            decoder.update(cipher.get() + take, got - take, text.get());
        if (!out.write(text.get(), m)) {
          return Status(ErrorCode::writeFailed, "write failed");
        }
        if (!decoder.status().ok()) return decoder.status();
        continue;
      }
      Pipeline pipeline(out, decoder, workers);
      if (!pipeline.allocate()) {
        return Status(ErrorCode::outOfMemory, "out of memory");
      }
      if (pipeline.start()) {
        return pipeline.run(in, cipher.get() + take, got - take);
      }
      // No thread could start: go on alone.
      const size_t m =
          decoder.update(cipher.get() + take, got - take, text.get());
      if (!out.write(text.get(), m)) {
        return Status(ErrorCode::writeFailed, "write failed");
      }
      if (!decoder.status().ok()) return decoder.status();
    }
  }
}

}  // namespace dnc
