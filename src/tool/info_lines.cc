#include "tool/info_lines.h"

#include <cstdio>

#include "dnc/format.h"

namespace dnc {

namespace {

// The marker between double quotes, with " and \ escaped and bytes that
// are not printable as \xHH.
std::string quotedMarker(const std::string& marker) {
  std::string out = "\"";
  for (unsigned char c : marker) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> infoLines(const CipherInfo& info,
                                   const std::string& salvageHint) {
  std::vector<std::string> lines;
  if (!info.marker) {
    lines.push_back("marker: unknown");
  } else if (*info.marker == std::string(plainMarker, plainMarkerLength)) {
    lines.push_back("marker: this tool's, " + quotedMarker(*info.marker));
  } else {
    lines.push_back("marker: another encoder's, " + quotedMarker(*info.marker));
  }
  if (info.key) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", *info.key);
    lines.push_back("key: " + std::to_string(*info.key) + " (" + hex + ")");
  } else {
    lines.push_back("key: unknown");
  }
  lines.push_back(std::string("line ends: ") +
                  (info.lineEnds == LineEnds::lf        ? "LF"
                   : info.lineEnds == LineEnds::crlf    ? "CR LF"
                   : info.lineEnds == LineEnds::unknown ? "unknown"
                                                        : "none"));
  lines.push_back("tokens: " + std::to_string(info.tokens));
  if (!info.fault.ok()) {
    lines.push_back("text length: unknown");
  } else if (info.endSpaces == 0) {
    lines.push_back("text length: " + std::to_string(info.plainBytes) +
                    " bytes");
  } else {
    const uint64_t shortest = info.plainBytes - info.endSpaces;
    lines.push_back("text length: " + std::to_string(shortest) + " to " +
                    std::to_string(info.plainBytes) +
                    " bytes (it ends in spaces that may be padding; "
                    "decrypting writes " +
                    std::to_string(shortest) + " without --keep-padding)");
  }
  lines.push_back(std::string("well-formed: ") +
                  (info.fault.ok() ? "yes" : "no"));
  if (!info.fault.ok()) {
    lines.push_back("fault: " + info.fault.toString() +
                    (info.fault.salvageable() ? salvageHint : ""));
  }
  return lines;
}

}  // namespace dnc
