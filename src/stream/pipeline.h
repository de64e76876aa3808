// One ordered pipeline of pieces for both directions of the stream: the
// calling thread reads pieces, workers transform them in parallel, and each
// piece's output is written in the order of the stream, or at its offset in
// parallel where the sink can write at offsets. Where the source can read
// at offsets, the calling thread reads only the few bytes that decide where
// each piece ends, and each worker reads its own piece.
#ifndef DNC_STREAM_PIPELINE_H_
#define DNC_STREAM_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// One piece of a stream on its way through a Pipeline.
struct Piece {
  unsigned slot = 0;   // which buffers it has, below the pipeline's slots
  uint64_t seq = 0;    // 0, 1, 2, ... in the order of the stream
  uint64_t at = 0;     // where in begins in what the pipeline was given
  char* in = nullptr;  // the bytes read
  size_t inSize = 0;
  bool last = false;    // the stream ends with this piece
  char* out = nullptr;  // what transform() made of it: what is written
  size_t outSize = 0;
};

// What a direction does with its pieces. The pipeline calls carry() on the
// reading thread, transform() on workers in parallel, and sequence() for
// every piece once, in the order of the stream, one at a time.
class PieceCodec {
 public:
  virtual ~PieceCodec() = default;

  // The most bytes that one read puts into a piece, after the bytes that
  // the piece before carried over. REQUIRES of the result: more than
  // maxCarry().
  virtual size_t readSize() const = 0;
  // The most bytes that a piece carries over to the next.
  virtual size_t maxCarry() const { return 0; }
  // The most bytes that transform() writes at out.
  virtual size_t outRoom() const = 0;
  // Bytes before out that sequence() may fill.
  virtual size_t frontRoom() const { return 0; }

  // Makes the state of slots pieces at once; false if memory ran out.
  virtual bool prepare(unsigned slots) {
    (void)slots;
    return true;
  }

  // How many bytes at the end of a piece just read (not the last) belong to
  // the next piece instead, decided by piece.at and the piece's last
  // maxCarry() + 1 bytes alone (the pipeline may give only those). A piece
  // may be shorter than readSize() where the input paused. REQUIRES of
  // the result: at most maxCarry().
  virtual size_t carry(const Piece& piece) const {
    (void)piece;
    return 0;
  }

  // Transforms piece.in into piece.out and sets piece.outSize.
  virtual void transform(Piece& piece) = 0;

  // Sees the transformed piece in its turn. It may put bytes before the
  // output (moving piece.out back into the front room). A status that is
  // not ok ends the stream with this piece: its output is still written,
  // and the status is the stream's result.
  virtual Status sequence(Piece& piece) = 0;
};

class Pipeline {
 public:
  // firstOffset: the bytes that out has received before the pipeline.
  Pipeline(ByteSink& out, PieceCodec& codec, unsigned workers,
           uint64_t firstOffset, unsigned maxParallelWrites);
  ~Pipeline();

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs the rest of in through the codec, beginning with the carried
  // bytes, and returns the first failure of in or out, or the status that
  // ended the stream. Where in pauses (readArrived()), the piece that has
  // arrived goes through at once. Buffers are allocated once, for fewer workers when
  // memory is short (on the calling thread alone at the least), so memory
  // does not depend on the stream's length; out of memory only when not
  // even one piece fits. REQUIRES: carryBytes <= codec.maxCarry().
  Status run(ByteSource& in, const char* carry, size_t carryBytes);

 private:
  struct Slot {
    std::unique_ptr<char[]> in;
    std::unique_ptr<char[]> out;
    Piece piece;
    // Read at offsets: the worker reads length bytes from the source's
    // offset from (fewer only for the last piece) after the prefix bytes
    // that the piece starts with.
    uint64_t from = 0;
    size_t length = 0;
    size_t prefix = 0;
    uint64_t offset = 0;       // of the output, where it is written at offsets
    bool busy = false;         // being read, transformed or written
    bool transformed = false;  // waiting for its turn
  };

  bool allocate(unsigned slots);
  Status runAlone(ByteSource& in, std::vector<char>* tail);
  Status readPiece(ByteSource& in, Slot& slot, std::vector<char>* tail);
  Status placePiece(ByteSource& in, Slot& slot, std::vector<char>* tail);
  Status fill(Slot& slot);
  Status transform(Piece& piece);
  Status sequence(Piece& piece);
  void work();
  bool sequenceReady(std::unique_lock<std::mutex>& lock);
  void release(Slot& slot);
  void fail(const Status& status);

  ByteSink& out_;
  PieceCodec& codec_;
  unsigned workers_;
  const bool offsets_;
  const unsigned maxParallelWrites_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  ByteSource* in_ = nullptr;
  bool positional_ = false;   // the workers read their pieces at offsets
  std::vector<char> window_;  // the end of a piece placed at offsets
  uint64_t placed_ = 0;       // where the next piece placed at offsets begins
  uint64_t rawEnd_ = 0;       // where the piece before would have been read to
  uint64_t taken_ = 0;        // the bytes of the pieces so far (Piece::at)

  std::mutex mutex_;
  // Workers wait for pieces to transform or write, the reading thread for
  // its next slot: each is woken only by what it waits for.
  std::condition_variable workReady_;
  std::condition_variable slotFreed_;
  uint64_t filled_ = 0;        // pieces read
  uint64_t claimed_ = 0;       // pieces taken by a worker
  uint64_t turn_ = 0;          // the piece whose sequence() comes next
  uint64_t end_ = UINT64_MAX;  // pieces before this one are all there is
  uint64_t nextOffset_;
  std::deque<Slot*> toWrite_;  // sequenced, waiting for writeAt()
  unsigned writing_ = 0;       // writeAt() calls under way
  bool sequencing_ = false;    // a worker is in sequenceReady()
  bool readDone_ = false;
  bool stop_ = false;  // a read or write failed: status_ says which
  Status status_;
  Status ending_;  // what sequence() ended the stream with
};

}  // namespace dnc

#endif  // DNC_STREAM_PIPELINE_H_
