#include "tool/output_name.h"

#include <cstring>

namespace dnc {

bool outputNameFor(const BoundedString& input, BoundedString* output) {
  const char* name = input.chars();
  const char* slash = std::strrchr(name, '/');
  const char* own = slash != nullptr ? slash + 1 : name;
  while (*own == '.') ++own;
  const char* dot = std::strchr(own, '.');
  const size_t kept = dot != nullptr ? dot - name : input.length();
  output->assignSlice(input, 1, kept);
  output->append(".dnc");
  return !output->failed();
}

}  // namespace dnc
