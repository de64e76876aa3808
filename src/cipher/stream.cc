#include "dnc/stream.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/blocks.h"
#include "cipher/stream_layout.h"
#include "dnc/encoder.h"
#include "dnc/format.h"

namespace dnc {

namespace {

using namespace streamLayout;

// Encodes size bytes of text that start a line, with the first token
// numbered firstToken, padding a last partial block.
size_t encodePiece(const unsigned char* text, size_t size, uint64_t firstToken,
                   uint32_t key, char* out) {
  const size_t blocks = size / blockBytes;
  size_t n = encodeBlocks(text, blocks, firstToken, key, out);
  const size_t rest = size % blockBytes;
  if (rest != 0) {
    const unsigned char* tail = text + blocks * blockBytes;
    const unsigned char last[3] = {tail[0], rest > 1 ? tail[1] : padByte,
                                   padByte};
    n += encodeBlocks(last, 1, firstToken + blocks, key, out + n);
  }
  return n;
}

// Reads pieces on the calling thread, encodes them on workers and writes
// them in order: each worker writes its own piece when all before it are
// written (or, when the sink can write at offsets, as soon as its offset is
// known). The buffers are allocated once, so memory does not depend on the
// stream's length.
class Pipeline {
 public:
  Pipeline(ByteSink& out, uint32_t key, uint64_t firstToken,
           uint64_t firstOffset, unsigned workers)
      : out_(out),
        key_(key),
        firstToken_(firstToken),
        nextOffset_(firstOffset),
        parallelWrites_(out.canWriteAt()),
        workers_(workers),
        slots_(2 * workers + 2) {}

  // Allocates the buffers; false if memory ran out.
  bool allocate() {
    for (Slot& slot : slots_) {
      slot.text.reset(new (std::nothrow) unsigned char[pieceBytes]);
      slot.cipher.reset(
          new (std::nothrow) char[Encoder::maxOutputSize(pieceBytes)]);
      if (!slot.text || !slot.cipher) return false;
    }
    return true;
  }

  // Starts the workers; false if not even one could start.
  bool start() {
    return startThreads(
        workers_, [this] { work(); }, &threads_);
  }

  // Reads the rest of in through the workers, then joins them.
  Status run(ByteSource& in) {
    for (uint64_t seq = 0;; ++seq) {
      Slot* slot = &slots_[seq % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot->busy; });
        if (stop_) break;
        slot->busy = true;
      }
      size_t got = 0;
      const bool ok = readFully(in, slot->text.get(), pieceBytes, &got);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) {
        fail(Status(ErrorCode::readFailed, "read failed"));
        break;
      }
      if (got == 0) {
        slot->busy = false;
        readDone_ = true;
        changed_.notify_all();
        break;
      }
      slot->textSize = got;
      slot->firstToken = firstToken_ + seq * (pieceBytes / blockBytes);
      filled_ = seq + 1;
      if (got < pieceBytes) readDone_ = true;
      changed_.notify_all();
      if (readDone_) break;
    }
    for (std::thread& t : threads_) t.join();
    return status_;
  }

  // Reads, encodes and writes the rest of in on the calling thread.
  Status runAlone(ByteSource& in) {
    Slot& slot = slots_[0];
    for (uint64_t seq = 0;; ++seq) {
      size_t got = 0;
      if (!readFully(in, slot.text.get(), pieceBytes, &got)) {
        return Status(ErrorCode::readFailed, "read failed");
      }
      const size_t n = encodePiece(
          slot.text.get(), got, firstToken_ + seq * (pieceBytes / blockBytes),
          key_, slot.cipher.get());
      if (!out_.write(slot.cipher.get(), n)) {
        return Status(ErrorCode::writeFailed, "write failed");
      }
      if (got < pieceBytes) return Status();
    }
  }

 private:
  struct Slot {
    std::unique_ptr<unsigned char[]> text;
    std::unique_ptr<char[]> cipher;
    size_t textSize = 0;
    size_t cipherSize = 0;
    uint64_t firstToken = 0;
    bool busy = false;  // being read, waiting, encoded or written
  };

  // REQUIRES: mutex_ held.
  void fail(const Status& status) {
    if (!stop_) status_ = status;
    stop_ = true;
    changed_.notify_all();
  }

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
      slot.cipherSize = encodePiece(slot.text.get(), slot.textSize,
                                    slot.firstToken, key_, slot.cipher.get());
      lock.lock();
      changed_.wait(lock, [&] { return stop_ || turn_ == seq; });
      if (stop_) return;
      bool ok;
      if (parallelWrites_) {
        const uint64_t offset = nextOffset_;
        nextOffset_ += slot.cipherSize;
        ++turn_;
        changed_.notify_all();
        changed_.wait(lock,
                      [&] { return stop_ || writing_ < maxParallelWrites; });
        if (stop_) return;
        ++writing_;
        lock.unlock();
        ok = out_.writeAt(slot.cipher.get(), slot.cipherSize, offset);
        lock.lock();
        --writing_;
      } else {
        lock.unlock();
        ok = out_.write(slot.cipher.get(), slot.cipherSize);
        lock.lock();
        ++turn_;
      }
      if (!ok) {
        fail(Status(ErrorCode::writeFailed, "write failed"));
        return;
      }
      slot.busy = false;
      changed_.notify_all();
    }
  }

  ByteSink& out_;
  const uint32_t key_;
  const uint64_t firstToken_;
  uint64_t nextOffset_;
  const bool parallelWrites_;
  const unsigned workers_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;   // pieces read
  uint64_t claimed_ = 0;  // pieces taken by a worker
  uint64_t turn_ = 0;     // the piece whose write comes next
  unsigned writing_ = 0;  // writeAt() calls under way
  bool readDone_ = false;
  bool stop_ = false;
  Status status_;
};

}  // namespace

bool streamLayout::readFully(ByteSource& in, void* data, size_t size,
                             size_t* got) {
  auto* bytes = static_cast<unsigned char*>(data);
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    if (!in.read(bytes + *got, size - *got, &n)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

bool streamLayout::startThreads(unsigned count,
                                const std::function<void()>& work,
                                std::vector<std::thread>* threads) {
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads->emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  return !threads->empty();
}

unsigned streamLayout::streamThreads(unsigned requested) {
  unsigned n = requested;
  if (n == 0) {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      n = static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
  }
  return std::clamp(n, 1u, maxStreamThreads);
}

Status encodeStream(ByteSource& in, ByteSink& out, uint32_t key,
                    const StreamOptions& options) {
  const unsigned workers = streamThreads(options.threads);
  const size_t firstChunk = firstLineText + serialChunk;
  std::unique_ptr<unsigned char[]> text(
      new (std::nothrow) unsigned char[firstChunk]);
  std::unique_ptr<char[]> cipher(
      new (std::nothrow) char[Encoder::maxOutputSize(firstChunk) +
                              Encoder::maxOutputSize(0)]);
  if (!text || !cipher) return Status(ErrorCode::outOfMemory, "out of memory");
  Encoder encoder(key);
  uint64_t written = 0;
  for (;;) {
    // Every full read ends where a line ends.
    const size_t want = encoder.textBytes() == 0 ? firstChunk : serialChunk;
    size_t got = 0;
    if (!readFully(in, text.get(), want, &got)) {
      return Status(ErrorCode::readFailed, "read failed");
    }
    size_t n = got == 0 ? 0 : encoder.update(text.get(), got, cipher.get());
    if (got < want && encoder.status().ok()) {
      n += encoder.finish(cipher.get() + n);
    }
    if (!encoder.status().ok()) return encoder.status();
    if (!out.write(cipher.get(), n)) {
      return Status(ErrorCode::writeFailed, "write failed");
    }
    written += n;
    if (got < want) return Status();
    if (workers > 1 && encoder.textBytes() >= parallelAfter) break;
  }
  text.reset();
  cipher.reset();
  // The header tokens, then one token for every block after the first byte.
  const uint64_t tokens = headerTokens + (encoder.textBytes() - 1) / blockBytes;
  Pipeline pipeline(out, key, tokens + 1, written, workers);
  if (!pipeline.allocate()) {
    return Status(ErrorCode::outOfMemory, "out of memory");
  }
  // If no thread could start, the calling thread encodes the rest.
  return pipeline.start() ? pipeline.run(in) : pipeline.runAlone(in);
}

}  // namespace dnc
