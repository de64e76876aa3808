// The result of a library operation: success, or a fault with a message and,
// for faults in a cipher text, where in the text the fault lies.
#ifndef DNC_STATUS_H_
#define DNC_STATUS_H_

#include <cstdint>
#include <string>
#include <utility>

namespace dnc {

enum class ErrorCode {
  ok = 0,
  traced,       // the process is being traced; no cipher text is produced
  malformed,    // the cipher text breaks the format
  keyNotFound,  // the key cannot be recovered from the cipher text
  wrongKey,     // the given key does not match the cipher text
  outOfMemory,
  readFailed,   // a byte source failed; the context names it
  writeFailed,  // a byte sink failed; the context names it
};

// Where a fault lies in a cipher text. Lines and columns count from 1; the
// column counts bytes. token is the 1-based number of the token concerned
// (the key token is token 1), or 0 when no token is concerned.
struct Position {
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t token = 0;
};

class Status {
 public:
  // An ok status.
  Status() = default;

  // A fault. REQUIRES: code != ErrorCode::ok.
  Status(ErrorCode code, std::string message, Position position = {})
      : code_(code), message_(std::move(message)), position_(position) {}

  // A failed read or write: context says of what ("reading in.txt", or a
  // file's name), reason why (strerror(errno)).
  static Status readFailed(std::string context, std::string reason) {
    return Status(ErrorCode::readFailed, std::move(reason))
        .withContext(std::move(context));
  }
  static Status writeFailed(std::string context, std::string reason) {
    return Status(ErrorCode::writeFailed, std::move(reason))
        .withContext(std::move(context));
  }
  static Status outOfMemory() {
    return Status(ErrorCode::outOfMemory, "out of memory");
  }

  // This status, marked as a fault in a cipher text whose text salvage
  // (DecodeOptions::salvage) may recover: damage that salvage reads as what
  // it plainly was, such as upper-cased digits or re-wrapped lines. The
  // message tells the cause; the tools add how to salvage.
  Status asSalvageable() const {
    Status s = *this;
    s.salvageable_ = true;
    return s;
  }

  // This status with context put before its message. An ok status stays
  // ok, and a status with a context keeps its own.
  Status withContext(std::string context) const {
    Status s = *this;
    if (!ok() && s.context_.empty()) s.context_ = std::move(context);
    return s;
  }

  bool ok() const { return code_ == ErrorCode::ok; }
  ErrorCode code() const { return code_; }
  // What the fault concerns ("reading in.txt", a file's name), or empty.
  const std::string& context() const { return context_; }
  const std::string& message() const { return message_; }
  const Position& position() const { return position_; }
  // Whether salvage may recover the text despite this fault; see
  // asSalvageable().
  bool salvageable() const { return salvageable_; }

  // "CONTEXT: " when there is a context, then "line L, column C (token T): "
  // when the fault has a position, then the message. "ok" for an ok status.
  std::string toString() const;

 private:
  ErrorCode code_ = ErrorCode::ok;
  std::string context_;
  std::string message_;
  Position position_;
  bool salvageable_ = false;
};

}  // namespace dnc

#endif  // DNC_STATUS_H_
