// What the tools say about a key argument that did not read as it looks.
#ifndef DNC_TOOL_KEY_NOTES_H_
#define DNC_TOOL_KEY_NOTES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tool/key_syntax.h"

namespace dnc {

// For a clamped reading: "LABEL TEXT reads as 2147483647; the key with
// those bits is written -559038737", or, for a number beyond 32 bits, that
// a key has 32 bits and one with its top bit set is written as a negative
// number. Empty when the reading is not clamped.
std::string clampedKeyNote(const std::string& label, const std::string& text,
                           const KeyReading& reading);

// For a decrypting tool's -k TEXT that reads as key in the tools' syntax
// and as alternate as dnc-encrypt reads KEY: that the file's key token
// matched the alternate reading (matched), or that it matched neither.
std::string alternateKeyNote(const std::string& text, uint32_t key,
                             uint32_t alternate, bool matched);

// The warnings for dnc-encrypt's KEY: no digits, characters after the
// number, a clamped number; and for the arguments after KEY (extra), which
// are ignored. Empty when there is nothing to say.
std::vector<std::string> encryptKeyWarnings(
    const std::string& text, const std::vector<std::string>& extra);

}  // namespace dnc

#endif  // DNC_TOOL_KEY_NOTES_H_
