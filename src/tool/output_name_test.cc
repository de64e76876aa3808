#include "tool/output_name.h"

#include <gtest/gtest.h>

#include <string>

namespace dnc {
namespace {

TEST(OutputName, IsTheInputUpToItsFirstDotAndDnc) {
  const struct {
    std::string input, output;
  } cases[] = {
      {"report.final.txt", "report.dnc"},
      {"README", "README.dnc"},
      {"./notes.txt", ".dnc"},  // the first '.' is the first character
      {"archive.dnc", "archive.dnc"},
      {"v1.2/a.txt", "v1.dnc"},  // a '.' in a folder name counts
      {"sub/notes", "sub/notes.dnc"},
      {"", ".dnc"},
      {".bashrc", ".dnc"},
      {"trailing.", "trailing.dnc"},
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
