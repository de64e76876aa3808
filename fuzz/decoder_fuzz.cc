// The decoder on arbitrary bytes: never a crash, a hang or a leak; the same
// result whole and in pieces of any size; and every cipher text it accepts
// is what the encoder's arithmetic and layout give for the text and key
// that it found, up to CR LF line ends and one line end after a last line
// that is not full.
//
// Input: as readDecodeInput() reads it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "decode/decode_blocks.h"
#include "dnc/decoder.h"
#include "dnc/format.h"
#include "fuzz_input.h"

namespace {

using dnc::fuzz::fault;

// Decodes cipher in pieces of 1 to spread bytes, cycling.
std::string decodeInPieces(std::string_view cipher,
                           const dnc::DecodeOptions& options, unsigned spread,
                           dnc::Status* status) {
  dnc::Decoder decoder(options);
  std::string text;
  std::vector<char> out;
  size_t at = 0;
  for (unsigned i = 0; at < cipher.size(); ++i) {
    const size_t n = std::min<size_t>(1 + i % spread, cipher.size() - at);
    out.resize(dnc::Decoder::maxOutputSize(n));
    text.append(out.data(), decoder.update(cipher.data() + at, n, out.data()));
    at += n;
  }
  out.resize(dnc::Decoder::maxOutputSize(0));
  text.append(out.data(), decoder.finish(out.data()));
  *status = decoder.status();
  return text;
}

std::string withLf(std::string_view cipher) {
  std::string s;
  for (size_t i = 0; i < cipher.size(); ++i) {
    if (cipher[i] == '\r' && i + 1 < cipher.size() && cipher[i + 1] == '\n') {
      continue;
    }
    s += cipher[i];
  }
  return s;
}

// The cipher text of the plain stream (marker, text and padding) under key,
// with the key token as given.
std::string reencode(const std::string& keyToken, const std::string& plain,
                     uint32_t key) {
  std::string out = keyToken + " ";
  char token[16];
  unsigned tokens = 1;
  for (size_t i = 0; i + 3 <= plain.size(); i += 3) {
    const uint32_t block = static_cast<unsigned char>(plain[i]) << 16 |
                           static_cast<unsigned char>(plain[i + 1]) << 8 |
                           static_cast<unsigned char>(plain[i + 2]);
    std::snprintf(token, sizeof token, "%x ", dnc::blockPower(block) ^ key);
    out += token;
    if (++tokens % dnc::tokensPerLine == 0) out += '\n';
  }
  return out;
}

void checkAccepted(std::string_view cipher, const dnc::DecodeOptions& options,
                   const std::string& text, uint32_t key) {
  dnc::DecodeOptions keep = options;
  keep.keepPadding = true;
  keep.key = key;
  std::string padded;
  if (!dnc::decode(cipher, keep, &padded).ok()) {
    fault("accepted without -k, rejected with the key it found");
  }
  if (options.keepPadding) {
    if (padded != text) fault("the key changed the text");
  } else if (padded.size() - text.size() > 2 ||
             padded.compare(0, text.size(), text) != 0 ||
             padded.find_first_not_of(' ', text.size()) != std::string::npos) {
    fault("dropped more than two trailing spaces");
  }

  const std::string lf = withLf(cipher);
  std::vector<uint32_t> tokens;
  size_t at = 0;
  const size_t keyEnd = lf.find(' ');
  const std::string keyToken = lf.substr(0, keyEnd);
  for (at = keyEnd + 1; at < lf.size();) {
    const size_t end = lf.find_first_of(" \n", at);
    tokens.push_back(static_cast<uint32_t>(
        std::strtoul(lf.substr(at, end - at).c_str(), nullptr, 16)));
    at = lf.find_first_not_of(" \n", end);
    if (at == std::string::npos) break;
  }
  const uint32_t keyValue =
      static_cast<uint32_t>(std::strtoul(keyToken.c_str(), nullptr, 16));
  if (keyValue != dnc::keyTokenValue(key) &&
      keyValue !=
          dnc::exactPowerMod(key % dnc::cipherModulus, dnc::cipherExponent)) {
    fault("the key token is not the found key's");
  }
  if (tokens.size() < dnc::headerTokens - 1) fault("too few tokens accepted");
  std::string plain;
  for (unsigned i = 0; i < dnc::headerTokens - 1; ++i) {
    uint32_t block = 0;
    if (dnc::decodeBlock(tokens[i], key, &block) != dnc::BlockFault::none) {
      fault("a marker token does not decode");
    }
    plain += static_cast<char>(block >> 16);
    plain += static_cast<char>(block >> 8 & 255);
    plain += static_cast<char>(block & 255);
  }
  const std::string marker = plain.substr(0, dnc::plainMarkerLength);
  for (char c : marker) {
    if (c < 0x20 || c > 0x7e) fault("a marker byte is not printable ASCII");
  }
  if (padded.empty() || padded[0] != plain[dnc::plainMarkerLength]) {
    fault("the text does not start in the last marker block");
  }
  // One line end after a last line that is not full is accepted, as
  // editors add it.
  const std::string again = reencode(keyToken, marker + padded, key);
  if (again != lf && (again.back() == '\n' || again + "\n" != lf)) {
    fault("the text does not re-encode to the cipher text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const dnc::fuzz::DecodeInput input = dnc::fuzz::readDecodeInput(data, size);
  const dnc::DecodeOptions& options = input.options;
  const std::string_view cipher = input.cipher;
  std::string text;
  uint32_t key = 0;
  const dnc::Status status = dnc::decode(cipher, options, &text, &key);

  dnc::Status pieceStatus;
  const std::string pieces =
      decodeInPieces(cipher, options, input.spread, &pieceStatus);
  if (pieces != text) fault("the text depends on the pieces");
  if (pieceStatus.toString() != status.toString()) {
    fault("the fault depends on the pieces");
  }
  if (status.ok()) {
    if (options.key && *options.key != key) fault("-k was not the key used");
    checkAccepted(cipher, options, text, key);
  }
  return 0;
}
