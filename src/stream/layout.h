// How the streams of both directions are cut into pieces: the sizes, in one
// place, so that tests can aim at each cut, and the stream functions with a
// layout of the caller's choosing, so that tests can cut small streams often.
#ifndef DNC_STREAM_LAYOUT_H_
#define DNC_STREAM_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "dnc/decoder.h"
#include "dnc/format.h"
#include "dnc/stream.h"

namespace dnc {

struct StreamLayout {
  // Encoding. The calling thread reads and encodes encodeChunk bytes at a
  // time (whole lines, after the first line's firstLineTextBytes) until
  // encodeParallelAfter bytes of text are done; then pieces of encodePiece
  // bytes (whole lines) go to the workers. Small files never pay for
  // threads.
  size_t encodeChunk = lineTextBytes * 34952;  // just under 1 MiB
  uint64_t encodeParallelAfter = 1 << 20;
  size_t encodePiece = lineTextBytes * 8192;  // 240 KiB

  // Decoding. The calling thread reads decodeChunk bytes at a time; past
  // decodeParallelAfter bytes it decodes a full chunk up to its last line
  // feed and, if that leaves it at a line start, the workers take pieces of
  // decodePiece bytes, each cut after its last line feed. A longer run than
  // maxLineCipherBytes without a line feed is a fault, so a piece never
  // carries more than that past its last line feed into the next.
  size_t decodeChunk = 1 << 20;
  uint64_t decodeParallelAfter = 1 << 20;
  size_t decodePiece =
      512 << 10;  // fewer hand-overs; memory stays under 40 MiB

  // Salvage reads at most salvageChunk bytes at a time on the calling
  // thread, and gives the workers pieces of at most salvagePiece bytes:
  // its text may be 15 times the cipher text.
  size_t salvageChunk = 64 << 10;
  size_t salvagePiece = 128 << 10;

  // The most pieces written at their offsets at once. Copies into a
  // mapping of one file (on tmpfs) go faster with more threads up to about
  // eight, and no faster beyond; the other workers go on transforming.
  unsigned maxParallelWrites = 8;
};

// REQUIRES of a layout: encodeChunk and encodePiece are multiples of
// lineTextBytes; decodeChunk and decodePiece are larger than
// maxLineCipherBytes, and the smaller of decodePiece and salvagePiece more
// than twice as large.
inline constexpr StreamLayout defaultLayout{};

static_assert(defaultLayout.encodeChunk % lineTextBytes == 0);
static_assert(defaultLayout.encodePiece % lineTextBytes == 0);
static_assert(defaultLayout.decodeChunk > maxLineCipherBytes);
static_assert(defaultLayout.decodePiece > maxLineCipherBytes);

// encodeStream() and decodeStream() with the given layout and threads
// (0 for the processors that this process may run on).
Status encodeStreamWith(ByteSource& in, ByteSink& out, uint32_t key,
                        unsigned threads, const StreamLayout& layout);
Status decodeStreamWith(ByteSource& in, ByteSink& out,
                        const DecodeOptions& options,
                        const StreamLayout& layout, uint32_t* key,
                        SalvageSummary* summary = nullptr);

// decodeStreamWith() with options.salvage: the calling thread reads the
// first stretch, the workers the rest in pieces (where options.threads,
// the processors and options.maxFaults allow), and the text and every
// report are those of one Decoder over the whole cipher text.
Status salvageStreamWith(ByteSource& in, ByteSink& out,
                         const DecodeOptions& options,
                         const StreamLayout& layout, uint32_t* key,
                         SalvageSummary* summary);

}  // namespace dnc

#endif  // DNC_STREAM_LAYOUT_H_
