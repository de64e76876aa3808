// Decoding .dnc cipher text back into the text, whole or as a stream, with
// strict checking of the format.
#ifndef DNC_DECODER_H_
#define DNC_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

class Reader;

struct DecodeOptions {
  // The key to decode with. Without one, the key is found from the file:
  // every file that this library's encoder writes gives its key at once; a
  // file with another marker gives it when exactly one key decodes its
  // marker (below 2^28 at once, above it by trying the 2^25 keys that have
  // the key's top bits, a fraction of a second on one processor).
  std::optional<uint32_t> key;

  // Told, on the thread that reads the header, the fraction done of a key
  // search that takes longer than a quarter of a second. May be empty.
  std::function<void(double)> keySearchProgress;

  // Write the plain stream after the marker as it is. By default the spaces
  // that can only be padding are dropped: at most two, and only at the very
  // end of the text, so that a text which itself ends in spaces may lose up
  // to two of them.
  bool keepPadding = false;

  // Worker threads for large streams in decodeStream() and for a key
  // search; 0 chooses from the processors that this process may run on.
  // Small streams, and any stream with threads == 1, are decoded on the
  // calling thread alone.
  unsigned threads = 0;

  // Salvage a damaged cipher text: decode the whole of it whatever it
  // holds, keeping every byte of text in its place. Every line of a
  // well-formed cipher text carries ten tokens, 30 bytes of text (the first
  // line 16 after the marker), so a line is the unit of damage inside it: a
  // token that does not decode gives three fill bytes, a line that does not
  // split into its tokens gives its 30 fill bytes, and decoding goes on at
  // the next line. What transport does to a file is repaired: lines
  // re-wrapped, split or joined (their tokens are taken in their order, ten
  // to a line), blank lines, spaces stripped at line ends, upper-case
  // digits, CR or mixed line ends and a byte-order mark (doc/format.md,
  // "Salvage", has every rule). Every fault goes to onFault, and the
  // decoder's status stays ok; the padding is dropped at the end as
  // without salvage.
  bool salvage = false;

  // With salvage, the byte that stands for each byte of text that cannot be
  // decoded.
  unsigned char fill = '?';

  // With salvage, called for the faults with their positions, in the order
  // of the file and from one thread at a time (the thread that decodes, not
  // necessarily the caller's). A fault's token is the place of the token in
  // the text: the key token is 1, and every line of text ten more. So that
  // a file does not flood it, a run of like faults of the kinds that cost
  // no text (blank lines, line ends moved, spaces missing or extra) comes
  // as one report once the run ends, with no position and a message that
  // names its lines and counts its faults; of upper-case digits, CR line
  // ends and line ends of the other kind only the first is told. After
  // maxFaults reports (0: no limit) one more says that the rest are
  // counted in the summary only. May be empty.
  std::function<void(const Status& fault)> onFault;

  // With salvage, the most reports given to onFault before the one that
  // says that the rest are counted only; 0 for every report.
  uint64_t maxFaults = 1000;
};

// What salvage found in a cipher text.
struct SalvageSummary {
  uint64_t faults = 0;        // every fault, told on its own or not
  uint64_t linesFilled = 0;   // lines of text filled whole
  uint64_t tokensFilled = 0;  // other tokens filled, three bytes each
  uint64_t bytesFilled = 0;   // fill bytes written in all
};

// Decodes a cipher text that arrives in pieces of any size (a piece may end
// inside a token or between CR and LF), in memory that does not depend on
// the cipher text's size. The text that update() and finish() write,
// concatenated, is the text of the whole cipher text.
//
// The reading is strict: lowercase hex tokens without leading zeros, each
// followed by one space; a line end after every tenth token and nowhere
// else, either LF or CR LF, the same in the whole file (the first line end
// chooses); at least five tokens and nothing after the last one. Every block
// token must decode under the key to a 24-bit block and carry the key's bits
// 25 to 31; the 11 marker bytes must be printable ASCII. One line end of
// the file's style after a last line that is not full is accepted, as
// editors add it. The first fault stops the decoder: status() then tells it
// with its position, and the text written before it stands. With
// DecodeOptions::salvage the decoder reads on instead (see there).
class Decoder {
 public:
  explicit Decoder(const DecodeOptions& options = {});
  ~Decoder();

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The most bytes that update() of cipherBytes bytes, or finish() with
  // cipherBytes == 0, writes into its buffer without salvage. Every token
  // that a piece completes has its space in the piece, and gives three
  // bytes.
  static constexpr size_t maxOutputSize(size_t cipherBytes) {
    return (cipherBytes / 2 + 2) * 3 + 8;
  }

  // The same with salvage, where a line of one byte gives a line's 30 fill
  // bytes, and a line whose place depends on what follows it is written
  // with the byte after it.
  static constexpr size_t maxSalvageOutputSize(size_t cipherBytes) {
    return cipherBytes * 15 + 8192;
  }

  // Reads the next size bytes of the cipher text and writes the text that
  // they complete into out. Returns the number of bytes written. Writes
  // nothing before the five header tokens are read and the key is known,
  // and holds back trailing spaces until it is known whether they are
  // padding. After a fault, writes nothing more.
  // REQUIRES: out has room for maxOutputSize(size) bytes, with salvage
  // maxSalvageOutputSize(size); finish() has not been called.
  size_t update(const void* data, size_t size, char* out);

  // Ends the cipher text: checks that it is complete and drops the spaces
  // held back, which are then padding. Returns the number of bytes written
  // into out, which is 0 without salvage: every byte of text comes from
  // update(). With salvage it writes the text of the last line.
  // REQUIRES: out has room for maxOutputSize(0) bytes, with salvage
  // maxSalvageOutputSize(0); finish() has not been called.
  size_t finish(char* out);

  // Ok, or the first fault (out of memory when the decoder's state could not
  // be allocated; then it writes nothing).
  const Status& status() const;

  // The key, once the header tokens are read and it is known.
  std::optional<uint32_t> key() const;

  // Tokens read completely so far, the key token included; with salvage,
  // the token places taken so far.
  uint64_t tokens() const;

  // With salvage, what was found so far; all zero without.
  SalvageSummary salvageSummary() const;

 private:
  // The strict reader, or with salvage the salvage reader; null if memory
  // ran out.
  std::unique_ptr<Reader> reader_;
};

// Decodes a whole cipher text into *text (replacing its contents). On a
// fault, *text holds the text decoded before it. When key is not null, it
// receives the key if it became known; when summary is not null, it
// receives what salvage found.
Status decode(std::string_view cipher, const DecodeOptions& options,
              std::string* text, uint32_t* key = nullptr,
              SalvageSummary* summary = nullptr);

// Reads the whole cipher text from in and writes its text to out, piece by
// piece. Returns ok, the status of in or out when one failed, or the
// decoder's first fault; out then holds the text decoded before the fault.
// The text written and the fault are those of one Decoder over the whole
// cipher text, on any number of threads. When key is not null, it receives
// the key if it became known; when summary is not null, it receives what
// salvage found. Memory does not depend on the cipher text's length; when
// it is short, fewer threads run, and out of memory is returned only when
// not even the calling thread alone can run. Salvage decodes on the calling
// thread alone, and returns ok unless in or out failed or memory ran out.
// Where in canReadAt(), the workers read their own pieces; a stream found
// shorter than it was earlier in the run gives readFailed.
Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key = nullptr, SalvageSummary* summary = nullptr);

}  // namespace dnc

#endif  // DNC_DECODER_H_
