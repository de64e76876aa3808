#include "tool/file_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace dnc {
namespace {

// What each tool's mode makes of its INPUT and OUTPUT: dnc-encrypt reads and
// writes the files it names, "-" included; dnc and dnc-decrypt take "-" for
// standard input and "" or "-" for standard output; the decoder's faults,
// which have no file of their own, get the input's name, while those of
// encrypting and of --info (the tracer, memory) are told as they are.
TEST(FileJobFor, EachModeReadsWritesAndNamesItsFiles) {
  const struct {
    const char* tool;
    JobMode mode;
    std::string input, output;
    InputFrom from;
    OutputTo to;
    bool replace;
    std::string inputName, outputName, readContext, writeContext, faultContext;
  } cases[] = {
      {"dnc-encrypt", JobMode::encryptFile, "a.txt", "a.dnc", InputFrom::file,
       OutputTo::file, true, "a.txt", "a.dnc", "reading a.txt", "writing a.dnc",
       ""},
      {"dnc-encrypt", JobMode::encryptFile, "-", "-.dnc", InputFrom::file,
       OutputTo::file, true, "-", "-.dnc", "reading -", "writing -.dnc", ""},
      {"dnc", JobMode::encrypt, "-", "", InputFrom::standardInput,
       OutputTo::standardOutput, false, "standard input", "standard output",
       "standard input", "standard output", ""},
      {"dnc", JobMode::encrypt, "a.txt", "-", InputFrom::file,
       OutputTo::standardOutput, false, "a.txt", "standard output", "a.txt",
       "standard output", ""},
      {"dnc", JobMode::encrypt, "a.txt", "out", InputFrom::file, OutputTo::file,
       false, "a.txt", "out", "a.txt", "out", ""},
      {"dnc-decrypt", JobMode::decrypt, "a.dnc", "", InputFrom::file,
       OutputTo::standardOutput, false, "a.dnc", "standard output", "a.dnc",
       "standard output", "a.dnc"},
      {"dnc", JobMode::decrypt, "-", "out", InputFrom::standardInput,
       OutputTo::file, false, "standard input", "out", "standard input", "out",
       "standard input"},
      {"dnc-decrypt", JobMode::check, "a.dnc", "", InputFrom::file,
       OutputTo::nowhere, false, "a.dnc", "standard output", "a.dnc",
       "standard output", "a.dnc"},
      {"dnc", JobMode::info, "-", "", InputFrom::standardInput,
       OutputTo::nowhere, false, "standard input", "standard output",
       "standard input", "standard output", ""},
  };
  for (const auto& c : cases) {
    const FileJob job = fileJobFor(c.tool, c.mode, c.input, c.output);
    const std::string what = std::string(c.tool) + " '" + c.input + "' '" +
                             c.output + "', mode " +
                             std::to_string(static_cast<int>(c.mode));
    EXPECT_EQ(job.mode, c.mode) << what;
    EXPECT_EQ(job.from, c.from) << what;
    EXPECT_EQ(job.to, c.to) << what;
    EXPECT_EQ(job.input, c.input) << what;
    EXPECT_EQ(job.output, c.output) << what;
    EXPECT_EQ(job.replaceOutput, c.replace) << what;
    EXPECT_EQ(job.inputName, c.inputName) << what;
    EXPECT_EQ(job.outputName, c.outputName) << what;
    EXPECT_EQ(job.readContext, c.readContext) << what;
    EXPECT_EQ(job.writeContext, c.writeContext) << what;
    EXPECT_EQ(job.faultContext, c.faultContext) << what;
    EXPECT_EQ(job.progressLabel, c.tool) << what;
  }
}

// An OUTPUT that names an open descriptor is that descriptor, written as
// standard output is; the name of a closed one is a file's name.
TEST(FileJobFor, NamesOfOpenDescriptorsAreThoseDescriptors) {
  const int closed = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const std::string closedName = "/dev/fd/" + std::to_string(closed);
  const struct {
    std::string output;
    OutputTo to;
    int fd;
    std::string outputName;
  } cases[] = {
      {"/dev/stdout", OutputTo::standardOutput, 1, "standard output"},
      {"/dev/stderr", OutputTo::standardOutput, 2, "standard error"},
      {"/dev/fd/1", OutputTo::standardOutput, 1, "standard output"},
      {"/proc/self/fd/2", OutputTo::standardOutput, 2, "standard error"},
      {"/dev/fd/0", OutputTo::standardOutput, 0, "/dev/fd/0"},
      {closedName, OutputTo::file, 1, closedName},
      {"/dev/fd/1x", OutputTo::file, 1, "/dev/fd/1x"},
      {"/dev/fd/", OutputTo::file, 1, "/dev/fd/"},
      {"/dev/stdout/", OutputTo::file, 1, "/dev/stdout/"},
  };
  for (const auto& c : cases) {
    const FileJob job = fileJobFor("dnc", JobMode::decrypt, "a.dnc", c.output);
    EXPECT_EQ(job.to, c.to) << c.output;
    EXPECT_EQ(job.outputFd, c.fd) << c.output;
    EXPECT_EQ(job.outputName, c.outputName) << c.output;
    EXPECT_EQ(job.writeContext, c.outputName) << c.output;
  }
}

}  // namespace
}  // namespace dnc
