// What both directions of the stream need of threads and reads.
#ifndef DNC_STREAM_THREADS_H_
#define DNC_STREAM_THREADS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// How long bytes that have arrived wait at most for more before a stream
// codes and writes them, when the input keeps coming in small reads.
inline constexpr std::chrono::milliseconds arrivalWait{50};

// Reads into data until size bytes, the end of the stream, or a pause in
// the input: a read that gives fewer bytes than asked while in.wouldWait(),
// or arrivalWait after the first byte came. *got is the number read, and
// *ended tells whether a read gave 0 (the end: a terminal gives it once per
// Ctrl-D, so the stream must not read again). Returns the source's status
// when a read fails.
Status readArrived(ByteSource& in, void* data, size_t size, size_t* got,
                   bool* ended);

// Starts up to count threads that run work into *threads; fewer when the
// system refuses more, or when the address space has no room for another
// stack with some to spare. Returns false if not even one could start.
bool startThreads(unsigned count, const std::function<void()>& work,
                  std::vector<std::thread>* threads);

// The worker threads for a stream: requested, or with 0 the processors that
// this process may run on; at most maxStreamThreads.
unsigned streamThreads(unsigned requested);

}  // namespace dnc

#endif  // DNC_STREAM_THREADS_H_
