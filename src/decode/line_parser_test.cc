#include "decode/line_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "decode/reader.h"
#include "support/test_data.h"

namespace dnc {
namespace {

using test::encoded;
using test::withCrLf;

std::vector<InstructionSet> availableKernels() {
  std::vector<InstructionSet> kernels;
  for (InstructionSet k : {InstructionSet::portable, InstructionSet::avx2}) {
    if (instructionSetAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

// A cipher text of some fifty lines under a key that gives tokens of one
// to eight digits, LF or CR LF, damaged in one to three places in the ways
// that a line's grammar can break.
std::string damagedFile(std::mt19937& random) {
  std::string text;
  for (int i = 1500 + static_cast<int>(random() % 200); i > 0; --i) {
    text += random() % 4 == 0 ? static_cast<char>(random()) : 'e';
  }
  const uint32_t keys[] = {0, 6172, 0x0FFFFFFF, 0xF0000000u, 0xFFFFFFFF};
  std::string cipher = encoded(text, keys[random() % 5]);
  if (random() % 3 == 0) cipher = withCrLf(cipher);
  static const char bytes[] = "0123456789abcdefA \n\r\x80g";
  for (int edits = static_cast<int>(random() % 4); edits > 0; --edits) {
    const size_t at = 100 + random() % (cipher.size() - 100);
    const char byte = bytes[random() % (sizeof bytes - 1)];
    switch (random() % 4) {
      case 0:
        cipher[at] = byte;
        break;
      case 1:
        cipher.insert(cipher.begin() + static_cast<ptrdiff_t>(at), byte);
        break;
      case 2:
        cipher.erase(at, 1);
        break;
      default: {  // a whole token twice
        const size_t start = cipher.rfind(' ', at) + 1;
        const size_t end = cipher.find(' ', at);
        if (end != std::string::npos) {
          cipher.insert(start, cipher.substr(start, end + 1 - start));
        }
        break;
      }
    }
  }
  return cipher;
}

struct Read {
  std::string text;
  std::string status;
};

// All bytes at once, so that the lines go through the kernel where they
// can, or one byte at a time, so that none does.
Read readWith(const std::string& cipher, InstructionSet kernel, bool atOnce) {
  CipherReader reader(DecodeOptions{}, kernel);
  Read r;
  std::vector<char> out(Decoder::maxOutputSize(cipher.size()));
  if (atOnce) {
    r.text.append(out.data(),
                  reader.update(cipher.data(), cipher.size(), out.data()));
  } else {
    for (char c : cipher)
      r.text.append(out.data(), reader.update(&c, 1, out.data()));
  }
  r.text.append(out.data(), reader.finish(out.data()));
  r.status = reader.status().toString();
  return r;
}

TEST(LineParser, EveryKernelReadsWhatTheByteByByteReaderReads) {
  std::mt19937 random(43);
  for (int round = 0; round < 1500; ++round) {
    const std::string cipher = damagedFile(random);
    const Read strict = readWith(cipher, InstructionSet::portable, false);
    for (InstructionSet kernel : availableKernels()) {
      const Read fast = readWith(cipher, kernel, true);
      ASSERT_EQ(fast.status, strict.status)
          << instructionSetName(kernel) << " round " << round << "\n"
          << cipher;
      ASSERT_TRUE(fast.text == strict.text)
          << instructionSetName(kernel) << " round " << round;
    }
  }
}

// The kernels against each other on single damaged lines, where each
// must stop at the first line that is not well-formed.
TEST(LineParser, KernelsAgreeOnEveryLine) {
  std::mt19937 random(47);
  const std::vector<InstructionSet> kernels = availableKernels();
  uint32_t values[2][8 * 10];
  for (int round = 0; round < 20000; ++round) {
    std::string cipher = damagedFile(random);
    const unsigned lineEndBytes =
        cipher.find("\r\n") != std::string::npos && cipher.find("\r\n") < 100
            ? 2
            : 1;
    const size_t first = cipher.find('\n') + 1;
    cipher.resize(cipher.size() + lineParseSlack, ' ');
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    const unsigned char* end = in + cipher.size();
    size_t lines[2] = {0, 0};
    const unsigned char* next[2] = {nullptr, nullptr};
    for (size_t k = 0; k < kernels.size(); ++k) {
      lines[k] = parseLinesWith(kernels[k], in + first, end, lineEndBytes, 8,
                                values[k], &next[k]);
    }
    if (kernels.size() < 2) continue;
    ASSERT_EQ(lines[0], lines[1]) << round;
    ASSERT_EQ(next[0], next[1]) << round;
    for (size_t i = 0; i < 10 * lines[0]; ++i) {
      ASSERT_EQ(values[0][i], values[1][i]) << round << " token " << i;
    }
  }
}

// Lines of tokens of every length from none to nine digits, leading zeros,
// upper-case and other bytes, LF or CR LF: the kernels agree on each.
TEST(LineParser, KernelsAgreeOnTokensOfEveryLength) {
  std::mt19937 random(53);
  const std::vector<InstructionSet> kernels = availableKernels();
  if (kernels.size() < 2) GTEST_SKIP() << "one kernel only";
  static const char digits[] = "0123456789abcdef";
  uint32_t values[2][4 * 10];
  for (int round = 0; round < 20000; ++round) {
    const unsigned lineEndBytes = round % 2 == 0 ? 1 : 2;
    // Mostly well-formed tokens of a length for the whole line, or each
    // its own, and now and then a token too long, empty or bad.
    const unsigned lineLength = 1 + static_cast<unsigned>(random() % 8);
    std::string cipher;
    for (int line = 0; line < 4; ++line) {
      for (int t = 0; t < 10; ++t) {
        unsigned length = random() % 2 == 0
                              ? lineLength
                              : 1 + static_cast<unsigned>(random() % 8);
        if (random() % 200 == 0) length = random() % 2 == 0 ? 0 : 9;
        for (unsigned d = 0; d < length; ++d) {
          cipher +=
              digits[d == 0 && length > 1 ? 1 + random() % 15 : random() % 16];
        }
        if (length > 1 && random() % 300 == 0)
          cipher[cipher.size() - length] = '0';
        if (length > 0 && random() % 300 == 0) {
          cipher[cipher.size() - 1 - random() % length] =
              "AFg:/@`\x80"[random() % 8];
        }
        cipher += ' ';
      }
      if (random() % 300 == 0) cipher.pop_back();
      cipher += lineEndBytes == 2 ? "\r\n" : "\n";
    }
    cipher.resize(cipher.size() + lineParseSlack, ' ');
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    size_t lines[2];
    const unsigned char* next[2];
    for (size_t k = 0; k < 2; ++k) {
      lines[k] = parseLinesWith(kernels[k], in, in + cipher.size(),
                                lineEndBytes, 4, values[k], &next[k]);
    }
    ASSERT_EQ(lines[0], lines[1]) << round << "\n" << cipher;
    ASSERT_EQ(next[0], next[1]) << round << "\n" << cipher;
    for (size_t i = 0; i < 10 * lines[0]; ++i) {
      ASSERT_EQ(values[0][i], values[1][i]) << round << " token " << i;
    }
  }
}

}  // namespace
}  // namespace dnc
