#include "tool/output_name.h"

#include <gtest/gtest.h>

#include <string>

namespace dnc {
namespace {

// The first-dot rule on the file's own name, whose leading dots are part
// of it: the output is beside the input.
TEST(OutputName, IsTheInputUpToTheFirstDotOfItsOwnNameAndDnc) {
  const struct {
    std::string input, output;
  } cases[] = {
      {"report.final.txt", "report.dnc"},
      {"README", "README.dnc"},
      {"./notes.txt", "./notes.dnc"},
      {"archive.dnc", "archive.dnc"},
      {"v1.2/a.txt", "v1.2/a.dnc"},
      {"/srv/v1.2/a.b.c", "/srv/v1.2/a.dnc"},
      {"sub/notes", "sub/notes.dnc"},
      {"", ".dnc"},
      {".profile", ".profile.dnc"},
      {"dir/.config.old", "dir/.config.dnc"},
      {"..x.y", "..x.dnc"},
      {"trailing.", "trailing.dnc"},
      {"a.d/", "a.d/.dnc"},
  };
  for (const auto& c : cases) {
    BoundedString input, output;
    input.assign(c.input.c_str());
    ASSERT_TRUE(outputNameFor(input, &output)) << c.input;
    EXPECT_EQ(std::string(output.chars()), c.output) << c.input;
  }
}

// A string that grows by append() holds at most maxLength - 1 characters.
TEST(OutputName, ANameBeyondTheLimitFails) {
  const std::string fits(BoundedString::maxLength - 5, 'n');
  BoundedString input, output;
  input.assign(fits.c_str());
  EXPECT_TRUE(outputNameFor(input, &output));
  EXPECT_EQ(output.length(), BoundedString::maxLength - 1);

  const std::string longer(BoundedString::maxLength - 4, 'n');
  BoundedString longInput, longOutput;
  longInput.assign(longer.c_str());
  EXPECT_FALSE(outputNameFor(longInput, &longOutput));
  EXPECT_TRUE(longOutput.failed());
}

}  // namespace
}  // namespace dnc
