// BoundedString against a std::string model. The input is a program of
// operations on two strings; each operation either does what the model
// does, or, only where it asks for more room than the 16-bit fields hold,
// fails and leaves the string as it was.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/bounded_string.h"

namespace {

using dnc::BoundedString;

constexpr size_t maxLength = BoundedString::maxLength;

// Reads the fuzz input as a stream of numbers; zeros once it runs out.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return size_ == 0; }
  unsigned byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // A length that is small mostly, and near or beyond the capacity often
  // enough to matter.
  size_t length() {
    switch (byte() % 4) {
      case 0:
        return byte() % 24;
      case 1:
        return byte() | byte() << 8;
      case 2:
        return maxLength - 2 + byte() % 5;
      default:
        return byte() | byte() << 8 | byte() << 16;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Model {
  std::string chars;
  bool failed = false;
};

[[noreturn]] void mismatch(int op, const char* what) {
  std::fprintf(stderr, "operation %d: %s\n", op, what);
  std::abort();
}

// The string equals the model, and its buffer obeys its contract.
void check(int op, const BoundedString& s, const Model& m) {
  if (s.failed() != m.failed) mismatch(op, "failed() differs");
  if (s.length() != m.chars.size()) mismatch(op, "length differs");
  if (std::memcmp(s.chars(), m.chars.data(), m.chars.size()) != 0) {
    mismatch(op, "characters differ");
  }
  if (s.chars()[s.length()] != '\0') mismatch(op, "not terminated");
  if (s.limit() != 0 && ((s.limit() + 1) % 8 != 0 || s.limit() < s.length())) {
    mismatch(op, "buffer size");
  }
}

bool holds(const BoundedString& s, const std::string& chars) {
  return s.length() == chars.size() &&
         std::memcmp(s.chars(), chars.data(), chars.size()) == 0;
}

// Takes the outcome of an operation that should turn the model into wanted
// and asks for room for need characters: beyond the capacity it must fail
// and leave the string as it was; at the capacity's edge it may; within it,
// it must give wanted.
void settle(int op, const BoundedString& s, Model& m, const std::string& wanted,
            size_t need) {
  if (need > maxLength) {
    if (!s.failed() || !holds(s, m.chars)) {
      mismatch(op, "a request beyond the capacity did not fail cleanly");
    }
    m.failed = true;
    return;
  }
  if (need == maxLength && s.failed() && holds(s, m.chars)) {
    m.failed = true;
    return;
  }
  if (!holds(s, wanted)) mismatch(op, "differs from the model");
  m.chars = wanted;
}

// A text of up to a little more than the capacity.
std::string textOf(Program& p) {
  const size_t n = std::min<size_t>(p.length(), maxLength + 16);
  const char fill = static_cast<char>(1 + p.byte() % 255);
  return std::string(n, fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program p(data, size);
  BoundedString strings[2];
  Model models[2];
  for (int op = 0; !p.done() && op < 64; ++op) {
    const unsigned code = p.byte();
    BoundedString& s = strings[code & 1];
    Model& m = models[code & 1];
    const BoundedString& source = strings[(code >> 1) & 1];
    const std::string sourceChars = models[(code >> 1) & 1].chars;
    const bool wasFailed = m.failed;
    switch ((code >> 2) % 6) {
      case 0: {  // reserve: truncate, or ask for room
        size_t n = p.length();
        const size_t hint = p.length();
        if (n <= maxLength) n = std::min(n, m.chars.size());
        s.reserve(n, hint);
        settle(op, s, m, m.chars.substr(0, n), std::max(n, hint));
        break;
      }
      case 1: {
        const std::string text = textOf(p);
        s.assign(text.c_str());
        settle(op, s, m, text, text.size());
        break;
      }
      case 2: {
        const std::string text = textOf(p);
        s.append(text.c_str());
        settle(op, s, m, m.chars + text, m.chars.size() + text.size());
        break;
      }
      case 3: {
        const size_t start = 1 + p.length();
        const size_t count = p.length();
        std::string wanted;
        if (start <= sourceChars.size()) {
          wanted = sourceChars.substr(start - 1, count);
        }
        s.assignSlice(source, start, count);
        settle(op, s, m, wanted, wanted.size());
        break;
      }
      case 4: {
        const size_t start = 1 + p.length();
        const char delimiters[3] = {static_cast<char>(p.byte()),
                                    static_cast<char>(p.byte()), '\0'};
        std::string wanted;
        if (start <= sourceChars.size()) {
          const std::string rest = sourceChars.substr(start - 1);
          wanted = rest.substr(0, std::strcspn(rest.c_str(), delimiters));
        }
        const size_t k = s.assignSpan(source, start, delimiters);
        if (k != wanted.size()) mismatch(op, "span length differs");
        settle(op, s, m, wanted, wanted.size());
        break;
      }
      default:
        s.release();
        if (s.limit() != 0) mismatch(op, "release kept a buffer");
        m.chars.clear();
        break;
    }
    if (wasFailed && !m.failed) mismatch(op, "failed() was cleared");
    check(op, s, m);
  }
  return 0;
}
