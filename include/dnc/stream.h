// Encoding between byte streams: the library reads, encodes and writes, and
// the caller supplies where the bytes come from and go to.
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
  // means the end of the stream. Returns false on a read error, which the
  // source itself describes to its owner.
  virtual bool read(void* data, size_t size, size_t* got) = 0;
};

// Where a stream's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes all size bytes of data. Returns false on a write error, which the
  // sink itself describes to its owner.
  virtual bool write(const void* data, size_t size) = 0;
};

struct StreamOptions {
  // Worker threads for large streams; 0 chooses from the machine's cores.
  // Small streams are always encoded on the calling thread.
  unsigned threads = 0;
};

// Reads the whole text from in and writes its cipher text under key to out.
// Returns ok, or readFailed / writeFailed when in or out failed (out may then
// hold part of the cipher text), or the encoder's fault.
Status encodeStream(ByteSource& in, ByteSink& out, uint32_t key,
                    const StreamOptions& options = {});

}  // namespace dnc

#endif  // DNC_STREAM_H_
