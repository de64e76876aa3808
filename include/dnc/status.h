// The result of a library operation: success, or a fault with a message and,
// for faults in a cipher text, where in the text the fault lies.
#ifndef DNC_STATUS_H_
#define DNC_STATUS_H_

#include <cstdint>
#include <string>

namespace dnc {

enum class ErrorCode {
  ok = 0,
  traced,       // the process is being traced; no cipher text is produced
  malformed,    // the cipher text breaks the format
  keyNotFound,  // the key cannot be recovered from the cipher text
  wrongKey,     // the given key does not match the cipher text
  outOfMemory,
  readFailed,   // the byte source failed; it holds the reason
  writeFailed,  // the byte sink failed; it holds the reason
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

  bool ok() const { return code_ == ErrorCode::ok; }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const Position& position() const { return position_; }

  // The message, preceded by "line L, column C (token T): " when the fault
  // has a position. "ok" for an ok status.
  std::string toString() const;

 private:
  ErrorCode code_ = ErrorCode::ok;
  std::string message_;
  Position position_;
};

}  // namespace dnc

#endif  // DNC_STATUS_H_
