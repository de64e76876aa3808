#include "tool/output_name.h"

namespace dnc {

bool outputNameFor(const BoundedString& input, BoundedString* output) {
  output->assignSpan(input, 1, ".");
  output->append(".dnc");
  return !output->failed();
}

}  // namespace dnc
