#include <cstddef>
#include <cstdint>

#include "decode/key_recovery.h"
#include "dnc/format.h"
#include "dnc/info.h"
#include "stream/layout.h"

namespace dnc {

namespace {

// Counts the text written to it, in order, and keeps its last two bytes.
class TextEnd : public ByteSink {
 public:
  Status write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    for (size_t i = size >= 2 ? size - 2 : 0; i < size; ++i) {
      last_[0] = last_[1];
      last_[1] = bytes[i];
    }
    size_ += size;
    return Status();
  }

  uint64_t size() const { return size_; }
  // The spaces among the last two bytes, which may be padding.
  unsigned endSpaces() const {
    if (size_ == 0 || last_[1] != char(padByte)) return 0;
    return size_ >= 2 && last_[0] == char(padByte) ? 2 : 1;
  }

 private:
  uint64_t size_ = 0;
  char last_[2] = {0, 0};
};

LineEnds lineEndsOf(const StrictReading& reading) {
  switch (reading.lineEndBytes) {
    case 1:
      return LineEnds::lf;
    case 2:
      return LineEnds::crlf;
  }
  return reading.toTheEnd ? LineEnds::none : LineEnds::unknown;
}

}  // namespace

Status describeCipherWith(ByteSource& in, const DecodeOptions& options,
                          const StreamLayout& layout, CipherInfo* info) {
  *info = CipherInfo();
  DecodeOptions keep = options;
  keep.keepPadding = true;
  keep.salvage = false;
  keep.onFault = nullptr;
  TextEnd text;
  StrictReading reading;
  uint32_t key = 0;
  const Status status =
      decodeStreamWith(in, text, keep, layout, &key, nullptr, &reading);
  info->tokens = reading.tokens;
  info->lineEnds = lineEndsOf(reading);
  // After a given key that does not match (the fault), the key shown is the
  // file's own, where it can be found.
  if (reading.headerKnown && reading.key) {
    info->key = *reading.key;
    const MarkerCheck check = checkMarker(reading.header, *reading.key);
    if (check.token == 0 || check.fault == BlockFault::none) {
      info->marker = std::string(reinterpret_cast<const char*>(check.bytes),
                                 plainMarkerLength);
    }
  }
  switch (status.code()) {
    case ErrorCode::readFailed:
    case ErrorCode::writeFailed:
    case ErrorCode::outOfMemory:
      return status;
    default:
      break;
  }
  info->fault = status;
  info->plainBytes = text.size();
  info->endSpaces = text.endSpaces();
  return Status();
}

Status describeCipher(ByteSource& in, const DecodeOptions& options,
                      CipherInfo* info) {
  return describeCipherWith(in, options, defaultLayout, info);
}

}  // namespace dnc
