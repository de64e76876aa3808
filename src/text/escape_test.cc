#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace dnc {
namespace {

TEST(EscapeControls, WritesOutControlBytesAndKeepsTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"x\x1b]0;pwned\ay.txt", "x\\e]0;pwned\\ay.txt"},
      {"line\nbreak\r\t\v\f\b", "line\\nbreak\\r\\t\\v\\f\\b"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\slash"},
      {"caf\xc3\xa9 \xff\xfe", "caf\xc3\xa9 \xff\xfe"},  // not controls
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},  // C1 in UTF-8
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"ends in \xc2", "ends in \xc2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace dnc
