// The bytes of a cipher text: which class each byte is in, how a byte is
// named in messages, and a well-formed token read at once.
#ifndef DNC_DECODE_GRAMMAR_H_
#define DNC_DECODE_GRAMMAR_H_

#include <array>
#include <cstdint>
#include <string>

namespace dnc {

// Byte classes: 0 to 15 are the lowercase hex digits' values.
enum : unsigned char {
  classSpace = 16,
  classLineFeed,
  classReturn,
  classUpper,  // 'A' to 'F'
  classOther,
};

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> c{};
  for (unsigned i = 0; i < 256; ++i) c[i] = classOther;
  for (unsigned i = 0; i < 10; ++i) c['0' + i] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < 6; ++i) {
    c['a' + i] = static_cast<unsigned char>(10 + i);
    c['A' + i] = classUpper;
  }
  c[' '] = classSpace;
  c['\n'] = classLineFeed;
  c['\r'] = classReturn;
  return c;
}

inline constexpr std::array<unsigned char, 256> byteClass = makeByteClasses();

// The digits of the well-formed token at in (lowercase hex, no leading zero,
// then a space), with its value in *value; 0 when the bytes are not one,
// and the byte-by-byte reading must tell why.
// REQUIRES: in has at least maxTokenBytes + 1 bytes.
unsigned wholeToken(const unsigned char* in, uint32_t* value);

// A byte as a message names it: "a space", "'x'", "byte 0x01".
std::string describeByte(unsigned char byte);

// A value as a message shows it: "0x1f".
std::string hexValue(uint32_t value);

}  // namespace dnc

#endif  // DNC_DECODE_GRAMMAR_H_
