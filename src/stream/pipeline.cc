#include "stream/pipeline.h"

#include <cstring>
#include <new>

#include "stream/threads.h"

namespace dnc {

Pipeline::Pipeline(ByteSink& out, PieceCodec& codec, unsigned workers,
                   uint64_t firstOffset, unsigned maxParallelWrites)
    : out_(out),
      codec_(codec),
      workers_(workers),
      offsets_(out.canWriteAt()),
      maxParallelWrites_(maxParallelWrites < 1 ? 1 : maxParallelWrites),
      nextOffset_(firstOffset) {}

Pipeline::~Pipeline() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool Pipeline::allocate(unsigned slots) {
  slots_.clear();
  try {
    slots_.resize(slots);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (unsigned i = 0; i < slots; ++i) {
    Slot& slot = slots_[i];
    slot.in.reset(
        new (std::nothrow) char[codec_.maxCarry() + codec_.readSize() + 1]);
    slot.out.reset(
        new (std::nothrow) char[codec_.frontRoom() + codec_.outRoom()]);
    if (!slot.in || !slot.out) {
      slots_.clear();
      return false;
    }
    slot.piece.slot = i;
  }
  if (!codec_.prepare(slots)) {
    slots_.clear();
    return false;
  }
  return true;
}

Status Pipeline::run(ByteSource& in, const char* carry, size_t carryBytes) {
  unsigned workers = workers_;
  for (;;) {
    if (allocate(workers == 0 ? 1 : 2 * workers + 2)) break;
    if (workers == 0) return Status::outOfMemory();
    workers /= 2;
  }
  std::vector<char> tail;
  try {
    tail.reserve(codec_.maxCarry());
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
  tail.assign(carry, carry + carryBytes);
  workers_ = workers;
  in_ = &in;
  positional_ = in.canReadAt();
  if (positional_) {
    try {
      window_.resize(codec_.maxCarry() + 1);
    } catch (const std::bad_alloc&) {
      positional_ = false;
    }
  }
  if (workers == 0 || !startThreads(
                          workers, [this] { work(); }, &threads_)) {
    positional_ = false;
    return runAlone(in, &tail);
  }
  for (uint64_t seq = 0;; ++seq) {
    Slot& slot = slots_[seq % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      slotFreed_.wait(
          lock, [&] { return stop_ || end_ != UINT64_MAX || !slot.busy; });
      if (stop_ || end_ != UINT64_MAX) break;
      slot.busy = true;
    }
    slot.piece.seq = seq;
    const Status read =
        positional_ ? placePiece(in, slot, &tail) : readPiece(in, slot, &tail);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read.ok()) {
      fail(read);
      break;
    }
    filled_ = seq + 1;
    workReady_.notify_one();
    if (slot.piece.last) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readDone_ = true;
    workReady_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  return stop_ ? status_ : ending_;
}

Status Pipeline::readPiece(ByteSource& in, Slot& slot,
                           std::vector<char>* tail) {
  Piece& piece = slot.piece;
  piece.in = slot.in.get();
  // An empty tail's data() may be null, which memcpy() may not be given.
  if (!tail->empty()) std::memcpy(piece.in, tail->data(), tail->size());
  size_t got = 0;
  bool ended = false;
  const Status read =
      readArrived(in, piece.in + tail->size(), codec_.readSize(), &got, &ended);
  if (!read.ok()) return read;
  piece.at = taken_;
  piece.inSize = tail->size() + got;
  piece.last = ended;
  tail->clear();
  if (!piece.last) {
    const size_t carried = codec_.carry(piece);
    piece.inSize -= carried;
    tail->assign(piece.in + piece.inSize, piece.in + piece.inSize + carried);
  }
  taken_ += piece.inSize;
  return Status();
}

// Decides where the piece ends from the bytes just before the place where
// readPiece() would have stopped reading it, so that the pieces are those
// that readPiece() gives, and leaves the reading of the rest to fill().
Status Pipeline::placePiece(ByteSource& in, Slot& slot,
                            std::vector<char>* tail) {
  Piece& piece = slot.piece;
  piece.in = slot.in.get();
  if (!tail->empty()) std::memcpy(piece.in, tail->data(), tail->size());
  slot.prefix = tail->size();
  tail->clear();
  slot.from = placed_;
  piece.at = taken_;
  const uint64_t end = rawEnd_ + codec_.readSize();
  rawEnd_ = end;
  const size_t window = window_.size();
  size_t got = 0;
  const Status read = in.readAt(window_.data(), window, end - window, &got);
  if (!read.ok()) return read;
  piece.last = got < window;
  if (piece.last) {
    slot.length = static_cast<size_t>(end - slot.from);
    return Status();
  }
  Piece last;
  last.at = piece.at + slot.prefix + (end - window - slot.from);
  last.in = window_.data();
  last.inSize = window;
  const uint64_t cut = end - codec_.carry(last);
  slot.length = static_cast<size_t>(cut - slot.from);
  placed_ = cut;
  taken_ += slot.prefix + slot.length;
  return Status();
}

// A worker's read of a piece placed at offsets.
Status Pipeline::fill(Slot& slot) {
  size_t got = 0;
  const Status read =
      in_->readAt(slot.piece.in + slot.prefix, slot.length, slot.from, &got);
  if (!read.ok()) return read;
  if (got < slot.length && !slot.piece.last) {
    return Status(ErrorCode::readFailed,
                  "the input became shorter while it was read");
  }
  slot.piece.inSize = slot.prefix + got;
  return Status();
}

Status Pipeline::runAlone(ByteSource& in, std::vector<char>* tail) {
  Slot& slot = slots_[0];
  for (uint64_t seq = 0;; ++seq) {
    slot.piece.seq = seq;
    const Status read = readPiece(in, slot, tail);
    if (!read.ok()) return read;
    const Status transformed = transform(slot.piece);
    if (!transformed.ok()) return transformed;
    const Status ending = sequence(slot.piece);
    if (slot.piece.outSize != 0) {
      const Status written = out_.write(slot.piece.out, slot.piece.outSize);
      if (!written.ok()) return written;
    }
    if (!ending.ok() || slot.piece.last) return ending;
  }
}

// A worker's transform: what it allocates (a fault's message) may fail, and
// nothing may leave a worker thread.
Status Pipeline::transform(Piece& piece) {
  piece.out = slots_[piece.slot].out.get() + codec_.frontRoom();
  piece.outSize = 0;
  try {
    codec_.transform(piece);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
  return Status();
}

Status Pipeline::sequence(Piece& piece) {
  try {
    return codec_.sequence(piece);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
}

void Pipeline::fail(const Status& status) {
  if (!stop_) status_ = status;
  stop_ = true;
  workReady_.notify_all();
  slotFreed_.notify_all();
}

void Pipeline::release(Slot& slot) {
  slot.busy = false;
  slotFreed_.notify_one();  // only the reading thread waits there
}

// Each worker writes a sequenced piece at its offset when there is one and
// a write may start, or else transforms the next piece read; the worker
// that finishes a transform while no one is sequencing sequences every
// piece whose turn has come, so that no worker waits for its turn.
void Pipeline::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (!toWrite_.empty() && writing_ < maxParallelWrites_) {
      Slot& slot = *toWrite_.front();
      toWrite_.pop_front();
      ++writing_;
      lock.unlock();
      const Status written =
          out_.writeAt(slot.piece.out, slot.piece.outSize, slot.offset);
      lock.lock();
      --writing_;
      if (!written.ok()) {
        fail(written);
        return;
      }
      release(slot);
      continue;
    }
    if (claimed_ < filled_ && claimed_ < end_) {
      Slot& slot = slots_[claimed_++ % slots_.size()];
      lock.unlock();
      Status transformed = positional_ ? fill(slot) : Status();
      if (transformed.ok()) transformed = transform(slot.piece);
      lock.lock();
      if (!transformed.ok()) {
        fail(transformed);
        return;
      }
      slot.transformed = true;
      if (!sequencing_) {
        sequencing_ = true;
        const bool going = sequenceReady(lock);
        sequencing_ = false;
        if (!going) return;
      }
      continue;
    }
    if (readDone_ && toWrite_.empty() &&
        (claimed_ == filled_ || claimed_ >= end_)) {
      workReady_.notify_all();
      return;
    }
    workReady_.wait(lock);
  }
}

// Sequences the transformed pieces in order from turn_ on, and writes them
// in order unless the sink takes them at offsets. False once the run has
// stopped. REQUIRES: lock holds mutex_; sequencing_.
bool Pipeline::sequenceReady(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (stop_) return false;
    if (turn_ >= end_) return true;
    Slot& slot = slots_[turn_ % slots_.size()];
    if (!slot.busy || !slot.transformed || slot.piece.seq != turn_) {
      return true;
    }
    lock.unlock();
    const Status ending = sequence(slot.piece);
    lock.lock();
    slot.transformed = false;
    if (!ending.ok()) {
      end_ = turn_ + 1;
      ending_ = ending;
      slotFreed_.notify_all();
    }
    ++turn_;
    if (offsets_ && slot.piece.outSize != 0) {
      slot.offset = nextOffset_;
      nextOffset_ += slot.piece.outSize;
      toWrite_.push_back(&slot);
      workReady_.notify_one();
      continue;
    }
    if (slot.piece.outSize != 0) {
      lock.unlock();
      const Status written = out_.write(slot.piece.out, slot.piece.outSize);
      lock.lock();
      if (!written.ok()) {
        fail(written);
        return false;
      }
    }
    release(slot);
  }
}

}  // namespace dnc
