// The C interface's dnc_reader: decodeStream() on a thread of its own,
// whose reads are served and whose text is taken by the caller's thread,
// inside ThreadedReader::read().
#ifndef DNC_CAPI_READER_H_
#define DNC_CAPI_READER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "dnc/decoder.h"
#include "dnc/status.h"

namespace dnc {

// A cipher text decoded as decodeStream() decodes it (on all its threads,
// in fixed memory), its text waiting in the stream's buffers until the
// caller's read() copies it out. The cipher text comes either through a
// read function that only the caller's thread calls (the stream's thread
// asks for bytes, and waits until the caller's next read() reads them into
// its buffer) or through a read-at function that the stream's threads call
// themselves, several at once, each reading its own piece. Between calls
// the stream goes on until it needs bytes from the caller or has text for
// it.
class ThreadedReader {
 public:
  // Reads up to size bytes into data and sets *got, 0 at the end; a status
  // that is not ok ends the stream with it.
  using ReadFunction =
      std::function<Status(void* data, size_t size, size_t* got)>;
  // Reads up to size bytes at offset into data and sets *got, fewer only
  // at the end; called from several threads at once.
  using ReadAtFunction = std::function<Status(void* data, size_t size,
                                              uint64_t offset, size_t* got)>;

  ThreadedReader(const DecodeOptions& options, ReadFunction read);
  ThreadedReader(const DecodeOptions& options, ReadAtFunction readAt);
  // Stops the stream (its reads and writes fail from then on) and waits for
  // its thread.
  ~ThreadedReader();

  ThreadedReader(const ThreadedReader&) = delete;
  ThreadedReader& operator=(const ThreadedReader&) = delete;

  // Starts the stream's thread; out of memory when no thread can be had.
  // REQUIRES: called once, before read().
  Status start();

  // Copies the next capacity bytes of text into out, fewer only where the
  // stream has ended, and sets *outSize. Returns ok, or the status that
  // ended the stream once all the text before it was copied (returned
  // again by every later call, which copies nothing). Calls the read
  // function, on this thread, whenever the stream asks for bytes.
  // REQUIRES: start() succeeded; one call at a time.
  Status read(void* out, size_t capacity, size_t* outSize);

 private:
  class Source;
  class Sink;

  void run();
  Status streamRead(void* data, size_t size, size_t* got);
  Status streamWrite(const void* data, size_t size);

  const DecodeOptions options_;
  const ReadFunction read_;  // or
  const ReadAtFunction readAt_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable callerWake_;  // the caller waits for the stream
  std::condition_variable streamWake_;  // the stream waits for the caller
  // A read of the stream's, waiting for the caller to serve it.
  void* want_ = nullptr;
  size_t wantSize_ = 0;
  bool wanting_ = false;
  bool served_ = false;
  size_t got_ = 0;
  Status readStatus_;
  // Text of the stream's, waiting for the caller to copy it.
  const char* text_ = nullptr;
  size_t textLeft_ = 0;
  bool done_ = false;  // the stream has ended with result_
  Status result_;
  bool closed_ = false;  // the destructor runs
};

}  // namespace dnc

#endif  // DNC_CAPI_READER_H_
