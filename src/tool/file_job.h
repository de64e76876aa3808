// The file job that every tool runs: open one input, transform it and write
// one output, so that nothing appears under the output's name unless it is
// complete, the input is never written over, and a file that is replaced
// keeps its permission bits (and, where the process may, its owner).
#ifndef DNC_TOOL_FILE_JOB_H_
#define DNC_TOOL_FILE_JOB_H_

#include <functional>
#include <string>

#include "dnc/status.h"
#include "dnc/stream.h"
#include "io/progress.h"

namespace dnc {

struct FileJob {
  // The file to read, or standard input.
  std::string input;
  bool fromStdin = false;
  // The file to write, or standard output.
  std::string output;
  bool toStdout = false;
  // Write nothing at all (a check of the input).
  bool discardOutput = false;
  // An existing output may be replaced. Otherwise one that exists when
  // the job starts, or appears before the output is put in place, is left
  // as it is and the job fails at outputExists.
  bool replaceOutput = true;

  // The contexts of failed reads and writes in messages ("reading in.txt",
  // or just a file's name), and of the transform's own faults (empty for
  // none).
  std::string readContext;
  std::string writeContext;
  std::string faultContext;

  // What the progress line on a terminal is labelled.
  std::string progressLabel;
};

// The step of a file job that failed.
enum class JobStep {
  none,
  openInput,     // the input cannot be opened
  sameFile,      // the output (standard output included) is the input
  outputExists,  // the output exists and may not be replaced
  createOutput,  // the output's temporary file cannot be made
  transform,     // reading, transforming or writing
  commit,        // putting the output in place
};

struct JobResult {
  JobStep failed = JobStep::none;
  // For transform, the status with its context; for the other steps, the
  // reason alone.
  Status status;
  // The output replaced an older file (also when only the steps after that
  // failed).
  bool replacedOlder = false;
  bool ok() const { return failed == JobStep::none; }
};

// What a job does between its input and its output: it reads the input
// from in, which also draws the progress line (and may show a step of the
// work besides reading on it), and writes the output to out.
using Transform = std::function<Status(ProgressSource& in, ByteSink& out)>;

// Runs the job. A failure at any step leaves an older output as it was and
// no temporary file.
JobResult runFileJob(const FileJob& job, const Transform& transform);

}  // namespace dnc

#endif  // DNC_TOOL_FILE_JOB_H_
