// What both directions of the stream need of threads and reads.
#ifndef DNC_STREAM_THREADS_H_
#define DNC_STREAM_THREADS_H_

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// Reads into data until size bytes or the end of the stream; *got is the
// number read. Returns the source's status when a read fails.
Status readFully(ByteSource& in, void* data, size_t size, size_t* got);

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
