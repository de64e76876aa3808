// Encoding a text into .dnc cipher text, whole or as a stream.
#ifndef DNC_ENCODER_H_
#define DNC_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// Encodes a text that arrives in pieces. The cipher text that the pieces
// produce, concatenated, is exactly the cipher text of the whole text: every
// byte value, NUL included, is text.
//
// Before the first marker token the encoder checks whether the process is
// being traced; if it is, it produces nothing more and status() says so.
class Encoder {
 public:
  explicit Encoder(uint32_t key);
  ~Encoder();

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The most bytes that update() of textBytes bytes, or finish() with
  // textBytes == 0, writes into its buffer (including a little slack that
  // the fast token writer needs).
  static constexpr size_t maxOutputSize(size_t textBytes) {
    return (textBytes / 3 + 7) * 10 + 16;
  }

  // Encodes the next size bytes of the text into out and returns the number
  // of cipher-text bytes written. Up to two bytes are held back until the
  // block they start is complete.
  // REQUIRES: out has room for maxOutputSize(size) bytes; finish() has not
  // been called.
  size_t update(const void* text, size_t size, char* out);

  // Ends the text: pads and writes the last block. Returns the number of
  // bytes written.
  // REQUIRES: out has room for maxOutputSize(0) bytes; finish() has not been
  // called.
  size_t finish(char* out);

  // Ok, or why the encoder stopped producing cipher text (out of memory
  // when its state could not be allocated; then it writes nothing).
  const Status& status() const;

  // Text bytes taken so far.
  uint64_t textBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;  // null if memory ran out
};

// Encodes a whole text under key into *out (replacing its contents).
Status encode(std::string_view text, uint32_t key, std::string* out);

// Reads the whole text from in and writes its cipher text under key to out.
// Returns ok, or the status of in or out when one failed (out may then hold
// part of the cipher text), or the encoder's fault. Memory does not depend
// on the text's length; when it is short, fewer threads run (the calling
// thread alone at the least), and out of memory is returned only when not
// even that can run. The bytes written
// are the same for every number of threads; in is read from the calling
// thread only unless it canReadAt(), and out is written by one thread at a
// time unless it canWriteAt().
Status encodeStream(ByteSource& in, ByteSink& out, uint32_t key,
                    const StreamOptions& options = {});

}  // namespace dnc

#endif  // DNC_ENCODER_H_
