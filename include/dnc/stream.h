// The byte streams of encodeStream() (dnc/encoder.h) and decodeStream()
// (dnc/decoder.h): the library reads, codes and writes, and the caller
// supplies where the bytes come from and go to.
#ifndef DNC_STREAM_H_
#define DNC_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "dnc/status.h"

namespace dnc {

// Where a stream's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to size bytes into data and sets *got to the number read; 0
  // means the end of the stream. On a read error returns a readFailed
  // status that says what was read and why it failed.
  virtual Status read(void* data, size_t size, size_t* got) = 0;

  // Whether a read() now would wait for bytes that have not arrived yet (a
  // pipe or a terminal whose writer pauses). The streams ask after a read
  // that gave fewer bytes than asked, and then code and write what has
  // arrived before they read on. False where the source cannot tell, as by
  // default: the streams then go on reading.
  virtual bool wouldWait() { return false; }

  // Whether readAt() works. Then large streams read their pieces in
  // parallel, each from its place, and do not call read() again.
  virtual bool canReadAt() const { return false; }

  // Reads size bytes at offset, counted from the next byte that read()
  // would give, into data, and sets *got to the number read: fewer than
  // size only where the stream ends. Does not move where read() goes on,
  // and may be called from several threads at once. On a read error
  // returns a readFailed status, as read() does. REQUIRES: canReadAt();
  // read() is not called at the same time.
  virtual Status readAt(void* data, size_t size, uint64_t offset, size_t* got) {
    (void)data, (void)size, (void)offset;
    *got = 0;
    return Status(ErrorCode::readFailed, "this source cannot read at offsets");
  }
};

// Where a stream's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes all size bytes of data. On a write error returns a writeFailed
  // status that says what was written and why it failed.
  virtual Status write(const void* data, size_t size) = 0;

  // Whether writeAt() works. Then large streams write their pieces in
  // parallel, each at its place.
  virtual bool canWriteAt() const { return false; }

  // Writes all size bytes of data at offset, counted from the first byte
  // that this sink received, and may be called from several threads at once
  // for distinct ranges. On a write error returns a writeFailed status, as
  // write() does. REQUIRES: canWriteAt(); write() is not called at the same
  // time.
  virtual Status writeAt(const void* data, size_t size, uint64_t offset) {
    (void)data, (void)size, (void)offset;
    return Status(ErrorCode::writeFailed, "this sink cannot write at offsets");
  }
};

struct StreamOptions {
  // Worker threads for large streams; 0 chooses from the processors that
  // this process may run on (at most maxStreamThreads). Small streams, and
  // any stream with threads == 1, are encoded on the calling thread alone.
  unsigned threads = 0;
};

// The most worker threads that a stream uses.
inline constexpr unsigned maxStreamThreads = 16;

}  // namespace dnc

#endif  // DNC_STREAM_H_
