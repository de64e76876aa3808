#include "dnc/status.h"

#include <string>

namespace dnc {

std::string Status::toString() const {
  if (ok()) return "ok";
  if (position_.line == 0) return message_;
  std::string s = "line " + std::to_string(position_.line) + ", column " +
                  std::to_string(position_.column);
  if (position_.token != 0) {
    s += " (token " + std::to_string(position_.token) + ")";
  }
  return s + ": " + message_;
}

}  // namespace dnc
