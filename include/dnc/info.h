// Describing a cipher text without writing its text: its marker, key, line
// ends, tokens and text length, and whether it is well formed.
#ifndef DNC_INFO_H_
#define DNC_INFO_H_

#include <cstdint>
#include <optional>
#include <string>

#include "dnc/decoder.h"
#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// The kind of a cipher text's line ends, which its first one chooses:
// none in a file without one, unknown when the reading stopped at a fault
// before the first.
enum class LineEnds { none, lf, crlf, unknown };

struct CipherInfo {
  // The 11 marker bytes, once the key is known and the marker tokens decode
  // to blocks (printable or not).
  std::optional<std::string> marker;
  // The key, once the header is read and the key is found or the given one
  // matches the key token; after a given key that does not match (the
  // fault), the file's own key where it can be found, with the marker under
  // it.
  std::optional<uint32_t> key;
  // The kind of the first line end read, LF or CR LF (the final one that
  // editors add counts); none when the whole input has none, unknown when
  // the reading stopped at a fault before one.
  LineEnds lineEnds = LineEnds::none;
  uint64_t tokens = 0;      // read before the end or the fault
  uint64_t plainBytes = 0;  // decoded after the marker, padding included
  unsigned endSpaces = 0;   // spaces among the last two of them
  Status fault;             // ok, or the first fault
};

// Reads the cipher text from in and describes it in *info, from one strict
// reading as decodeStream() reads it under options (key, threads and
// keySearchProgress count; keepPadding and salvage do not): a large one on
// all the processors, and up to its first fault only, so that an input
// without end ends with its first fault. Returns ok, or the status of in
// when reading failed (*info then tells what was read before), or out of
// memory.
// REQUIRES: info is not null.
Status describeCipher(ByteSource& in, const DecodeOptions& options,
                      CipherInfo* info);

}  // namespace dnc

#endif  // DNC_INFO_H_
