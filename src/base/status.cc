#include "dnc/status.h"

#include <string>

namespace dnc {

std::string Status::toString() const {
  if (ok()) return "ok";
  std::string s = context_.empty() ? std::string() : context_ + ": ";
  if (position_.line == 0) return s + message_;
  s += "line " + std::to_string(position_.line) + ", column " +
       std::to_string(position_.column);
  if (position_.token != 0) {
    s += " (token " + std::to_string(position_.token) + ")";
  }
  return s + ": " + message_;
}

}  // namespace dnc
