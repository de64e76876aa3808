// Encode then decode arbitrary bytes under arbitrary keys: the decoder finds
// the key and gives the text back, less at most two trailing spaces that
// can only be padding, and with the padding kept gives exactly the text and
// the padding the format adds.
//
// Input: four bytes of key, then the text.

#include <cstdint>
#include <string>
#include <string_view>

#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "dnc/format.h"
#include "fuzz_input.h"

using dnc::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t key = dnc::fuzz::keyAt(data);
  const std::string_view text(reinterpret_cast<const char*>(data) + 4,
                              size - 4);
  std::string cipher;
  if (!dnc::encode(text, key, &cipher).ok()) fault("encode failed");

  std::string back;
  uint32_t found = 0;
  if (!dnc::decode(cipher, {}, &back, &found).ok()) fault("decode failed");
  if (found != key) fault("found another key");
  if (back.size() > text.size() || text.size() - back.size() > 2 ||
      text.compare(0, back.size(), back) != 0 ||
      text.find_first_not_of(' ', back.size()) != std::string::npos) {
    fault("the text did not come back");
  }
  // Only trailing spaces of the text itself may be lost.
  if (back.size() != text.size() && !text.ends_with(' ')) {
    fault("lost bytes that are not spaces");
  }

  // The plain stream: the text (one space for an empty one) padded with
  // spaces so that marker and text fill whole blocks.
  std::string plain = text.empty() ? std::string(1, ' ') : std::string(text);
  while ((dnc::plainMarkerLength + plain.size()) % dnc::blockBytes != 0) {
    plain += ' ';
  }
  dnc::DecodeOptions keep;
  keep.keepPadding = true;
  keep.key = key;
  std::string padded;
  if (!dnc::decode(cipher, keep, &padded).ok()) fault("decode -k failed");
  if (padded != plain) fault("the padded text differs");

  // Line ends in CR LF read the same.
  std::string crlf;
  for (char c : cipher) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string fromCrlf;
  if (!dnc::decode(crlf, {}, &fromCrlf).ok() || fromCrlf != back) {
    fault("the CR LF cipher text reads differently");
  }
  return 0;
}
