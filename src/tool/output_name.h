// The name of the file that dnc-encrypt writes.
#ifndef DNC_TOOL_OUTPUT_NAME_H_
#define DNC_TOOL_OUTPUT_NAME_H_

#include "text/bounded_string.h"

namespace dnc {

// Sets *output to the input name up to, not including, the first '.' of
// the file's own name, followed by ".dnc". The file's own name is what
// follows the last '/', and the dots that it starts with belong to it, so
// the output stays beside the input: "v1.2/a.txt" gives "v1.2/a.dnc",
// "./notes.txt" "./notes.dnc", ".profile" ".profile.dnc". Returns false,
// with *output failed(), when that name is longer than
// BoundedString::maxLength.
bool outputNameFor(const BoundedString& input, BoundedString* output);

}  // namespace dnc

#endif  // DNC_TOOL_OUTPUT_NAME_H_
