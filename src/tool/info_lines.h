// The text of dnc --info: a cipher text's description as lines.
#ifndef DNC_TOOL_INFO_LINES_H_
#define DNC_TOOL_INFO_LINES_H_

#include <string>
#include <vector>

#include "dnc/info.h"

namespace dnc {

// The description as "name: value" lines, one field each, in this order:
// marker, key, line ends, tokens, text length, well-formed, and fault when
// the cipher text is not well formed, followed by salvageHint where salvage
// may recover the text.
std::vector<std::string> infoLines(const CipherInfo& info,
                                   const std::string& salvageHint = "");

}  // namespace dnc

#endif  // DNC_TOOL_INFO_LINES_H_
