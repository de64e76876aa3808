// BoundedString: a small heap string with 16-bit length and limit, whose
// buffer size is always a multiple of 8 bytes, sliced by 1-based positions.
#ifndef DNC_TEXT_BOUNDED_STRING_H_
#define DNC_TEXT_BOUNDED_STRING_H_

#include <cstddef>
#include <cstdint>

namespace dnc {

class BoundedString {
 public:
  // The longest string the 16-bit fields can describe: its buffer of
  // maxLength + 1 bytes is the largest multiple of 8 below 2^16.
  static constexpr size_t maxLength = 65527;

  // A string of length n (all NUL) with room for max(n, hint) characters.
  // Asking for more than maxLength fails (see failed()) and gives an empty,
  // released string.
  explicit BoundedString(size_t n = 0, size_t hint = 0);
  ~BoundedString() { release(); }

  BoundedString(const BoundedString&) = delete;
  BoundedString& operator=(const BoundedString&) = delete;

  // Sets the length to n (terminating the string there) and makes sure the
  // buffer holds max(n, hint) characters and the terminator. Grows the buffer
  // to (max(n, hint) + 8) rounded down to a multiple of 8 bytes when
  // max(n, hint) >= limit(). If max(n, hint) > maxLength or memory runs out,
  // the string is left unchanged and failed() becomes true.
  BoundedString& reserve(size_t n, size_t hint);

  // Makes the string a copy of the NUL-terminated text. A null text sets the
  // length to 0 and leaves the buffer as it is.
  BoundedString& assign(const char* text);

  // Appends the NUL-terminated text. REQUIRES: text != nullptr.
  BoundedString& append(const char* text);

  // Makes the string a copy of at most count characters of source, from the
  // 1-based position start. A start beyond source's length gives an empty
  // string. REQUIRES: start >= 1.
  BoundedString& assignSlice(const BoundedString& source, size_t start,
                             size_t count);

  // Makes the string a copy of the run of source from the 1-based position
  // start up to, not including, the first byte that is in the NUL-terminated
  // set delimiters, or to source's end. Returns the number of characters
  // copied. REQUIRES: start >= 1, delimiters != nullptr.
  size_t assignSpan(const BoundedString& source, size_t start,
                    const char* delimiters);

  // Frees the buffer and leaves an empty string with limit 0. Releasing a
  // released string does nothing.
  void release();

  // The characters, NUL-terminated; "" when the string holds no buffer.
  const char* chars() const { return chars_ != nullptr ? chars_ : ""; }
  size_t length() const { return length_; }
  // The most characters the buffer holds besides the terminator.
  size_t limit() const { return limit_; }

  // True once an operation has failed for lack of room or memory. It stays
  // true: a caller checks it once after a sequence of operations.
  bool failed() const { return failed_; }

 private:
  // reserve(), telling whether it succeeded.
  bool grow(size_t n, size_t hint);

  uint16_t length_ = 0;
  uint16_t limit_ = 0;
  char* chars_ = nullptr;
  bool failed_ = false;
};

}  // namespace dnc

#endif  // DNC_TEXT_BOUNDED_STRING_H_
