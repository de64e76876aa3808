// The name of the file that dnc-encrypt writes.
#ifndef DNC_TOOL_OUTPUT_NAME_H_
#define DNC_TOOL_OUTPUT_NAME_H_

#include "text/bounded_string.h"

namespace dnc {

// Sets *output to the input name up to, not including, its first '.' (the
// search starts at the first character and covers folder names too),
// followed by ".dnc". Returns false, with *output failed(), when that name
// is longer than BoundedString::maxLength.
bool outputNameFor(const BoundedString& input, BoundedString* output);

}  // namespace dnc

#endif  // DNC_TOOL_OUTPUT_NAME_H_
