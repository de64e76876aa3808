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

class CipherReader;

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
// 25 to 31; the 11 marker bytes must be printable ASCII. The first fault
// stops the decoder: status() then tells it with its position, and the text
// written before it stands.
class Decoder {
 public:
  explicit Decoder(const DecodeOptions& options = {});
  ~Decoder();

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The most bytes that update() of cipherBytes bytes, or finish() with
  // cipherBytes == 0, writes into its buffer. Every token that a piece
  // completes has its space in the piece, and gives three bytes.
  static constexpr size_t maxOutputSize(size_t cipherBytes) {
    return (cipherBytes / 2 + 2) * 3 + 8;
  }

  // Reads the next size bytes of the cipher text and writes the text that
  // they complete into out. Returns the number of bytes written. Writes
  // nothing before the five header tokens are read and the key is known,
  // and holds back trailing spaces until it is known whether they are
  // padding. After a fault, writes nothing more.
  // REQUIRES: out has room for maxOutputSize(size) bytes; finish() has not
  // been called.
  size_t update(const void* data, size_t size, char* out);

  // Ends the cipher text: checks that it is complete and drops the spaces
  // held back, which are then padding. Returns the number of bytes written
  // into out, which is 0: every byte of text comes from update().
  // REQUIRES: out has room for maxOutputSize(0) bytes; finish() has not been
  // called.
  size_t finish(char* out);

  // Ok, or the first fault (out of memory when the decoder's state could not
  // be allocated; then it writes nothing).
  const Status& status() const;

  // The key, once the header tokens are read and it is known.
  std::optional<uint32_t> key() const;

  // Tokens read completely so far, the key token included.
  uint64_t tokens() const;

 private:
  std::unique_ptr<CipherReader> reader_;  // null if memory ran out
};

// Decodes a whole cipher text into *text (replacing its contents). On a
// fault, *text holds the text decoded before it. When key is not null, it
// receives the key if it became known.
Status decode(std::string_view cipher, const DecodeOptions& options,
              std::string* text, uint32_t* key = nullptr);

// Reads the whole cipher text from in and writes its text to out, piece by
// piece. Returns ok, the status of in or out when one failed, or the
// decoder's first fault; out then holds the text decoded before the fault.
// The text written and the fault are those of one Decoder over the whole
// cipher text, on any number of threads. When key is not null, it receives
// the key if it became known. Memory does not depend on the cipher text's
// length; when it is short, fewer threads run, and out of memory is
// returned only when not even the calling thread alone can run.
Status decodeStream(ByteSource& in, ByteSink& out, const DecodeOptions& options,
                    uint32_t* key = nullptr);

}  // namespace dnc

#endif  // DNC_DECODER_H_
