// How encodeStream() cuts a stream, shared with its tests, which probe the
// sizes around each cut; and what the pipelines of the encoder and the
// decoder share.
#ifndef DNC_CIPHER_STREAM_LAYOUT_H_
#define DNC_CIPHER_STREAM_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "dnc/format.h"
#include "dnc/stream.h"

namespace dnc {
namespace streamLayout {

// Text bytes that make one line of cipher text.
inline constexpr size_t lineBytes = tokensPerLine * blockBytes;

// The key token, the marker tokens and the first text byte, then the blocks
// of the first text bytes after it, fill the first line: from this text
// offset on, every lineBytes of text make exactly one line.
inline constexpr size_t firstLineText =
    1 + (tokensPerLine - headerTokens) * blockBytes;

// What the calling thread reads and encodes at a time before workers start:
// whole lines, large enough that system calls cost little.
inline constexpr size_t serialChunk = lineBytes * 34952;  // just under 1 MiB

// Text encoded on the calling thread alone before any thread starts, so that
// small files never pay for threads.
inline constexpr uint64_t parallelAfter = 1 << 20;

// The most pieces written at their offsets at once. Writes into one file
// mostly queue for it in the kernel; more writers than this only spend
// processor time waiting there.
inline constexpr unsigned maxParallelWrites = 4;

// Text in one piece of the parallel pipeline: whole lines.
inline constexpr size_t pieceBytes = lineBytes * 8192;  // 240 KiB

// Reads into data until size bytes or the end of the stream; *got is the
// number read. False on a read error.
bool readFully(ByteSource& in, void* data, size_t size, size_t* got);

// Starts up to count threads that run work into *threads; returns false if
// not even one could start.
bool startThreads(unsigned count, const std::function<void()>& work,
                  std::vector<std::thread>* threads);

// The worker threads for a stream: requested, or with 0 the processors that
// this process may run on; at most maxStreamThreads.
unsigned streamThreads(unsigned requested);

}  // namespace streamLayout
}  // namespace dnc

#endif  // DNC_CIPHER_STREAM_LAYOUT_H_
