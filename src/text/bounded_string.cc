#include "text/bounded_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dnc {

namespace {

// The buffer size for room of h characters: h + 8 rounded down to 8.
// REQUIRES: h <= BoundedString::maxLength, which keeps it below 2^16.
size_t bufferSize(size_t h) { return (h + 8) & ~size_t{7}; }

}  // namespace

BoundedString::BoundedString(size_t n, size_t hint) {
  const size_t h = std::max(n, hint);
  if (h > maxLength) {
    failed_ = true;
    return;
  }
  const size_t size = bufferSize(h);
  chars_ = static_cast<char*>(std::calloc(size, 1));
  if (chars_ == nullptr) {
    failed_ = true;
    return;
  }
  length_ = static_cast<uint16_t>(n);
  limit_ = static_cast<uint16_t>(size - 1);
}

bool BoundedString::grow(size_t n, size_t hint) {
  const size_t h = std::max(n, hint);
  if (h > maxLength) {
    failed_ = true;
    return false;
  }
  if (h >= limit_) {
    const size_t size = bufferSize(h);
    char* grown = limit_ != 0 ? static_cast<char*>(std::realloc(chars_, size))
                              : static_cast<char*>(std::calloc(size, 1));
    if (grown == nullptr) {
      failed_ = true;
      return false;
    }
    chars_ = grown;
    limit_ = static_cast<uint16_t>(size - 1);
  }
  length_ = static_cast<uint16_t>(n);
  chars_[n] = '\0';
  return true;
}

BoundedString& BoundedString::reserve(size_t n, size_t hint) {
  grow(n, hint);
  return *this;
}

BoundedString& BoundedString::assign(const char* text) {
  if (text == nullptr) {
    length_ = 0;
    return *this;
  }
  const size_t n = std::strlen(text);
  if (n >= limit_) {
    const bool ok = grow(n, n);
    if (!ok) return *this;
  }
  std::memmove(chars_, text, n + 1);
  length_ = static_cast<uint16_t>(n);
  return *this;
}

BoundedString& BoundedString::append(const char* text) {
  const size_t added = std::strlen(text);
  const size_t n = size_t{length_} + added;
  const size_t old = length_;
  if (n >= limit_) {
    const bool ok = grow(n, n + 1);
    if (!ok) return *this;
  }
  std::memmove(chars_ + old, text, added);
  chars_[n] = '\0';
  length_ = static_cast<uint16_t>(n);
  return *this;
}

BoundedString& BoundedString::assignSlice(const BoundedString& source,
                                          size_t start, size_t count) {
  size_t n = 0;
  if (start <= source.length_) {
    n = std::min(count, size_t{source.length_} - start + 1);
    if (n >= limit_) {
      const bool ok = grow(n, n);
      if (!ok) return *this;
    }
    std::memmove(chars_, source.chars_ + start - 1, n);
  } else if (limit_ == 0 && !grow(0, 0)) {
    return *this;
  }
  chars_[n] = '\0';
  length_ = static_cast<uint16_t>(n);
  return *this;
}

size_t BoundedString::assignSpan(const BoundedString& source, size_t start,
                                 const char* delimiters) {
  size_t k = 0;
  if (start <= source.length_) {
    k = std::strcspn(source.chars_ + start - 1, delimiters);
  }
  assignSlice(source, start, k);
  return k;
}

void BoundedString::release() {
  if (limit_ != 0) std::free(chars_);
  length_ = 0;
  limit_ = 0;
  chars_ = nullptr;
}

}  // namespace dnc
