// The file job that every tool runs: open one input, transform it and write
// one output, so that nothing appears under the output's name unless it is
// complete, the input is never written over, and a file that is replaced
// keeps its permission bits (and, where the process may, its owner).
#ifndef DNC_TOOL_FILE_JOB_H_
#define DNC_TOOL_FILE_JOB_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dnc/status.h"
#include "dnc/stream.h"
#include "io/output_file.h"
#include "io/progress.h"

namespace dnc {

// Where a job reads: a file that the job opens, standard input, or a file
// that the caller opened.
enum class InputFrom { file, standardInput, descriptor };

// Where a job writes.
enum class OutputTo { file, standardOutput, nowhere };

// What a job does, which decides where it reads and writes and how the
// messages name its files.
enum class JobMode {
  // dnc-encrypt NAME: the file NAME ("-" too) into the file OUTPUT, with
  // "reading NAME" and "writing OUTPUT" before the reasons of failed reads
  // and writes, and the format's "Can't Open" lines.
  encryptFile,
  // dnc: INPUT, or standard input for "-", to OUTPUT, or standard output
  // for "" and "-"; messages name the files, or "standard input" and
  // "standard output". An OUTPUT that names an open descriptor
  // (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is that
  // descriptor, written as standard output is ("standard output",
  // "standard error", or the name given, in messages).
  encrypt,
  // dnc -d and dnc-decrypt: as encrypt, and the decoder's faults are told
  // with the input's name.
  decrypt,
  // --check: as decrypt, without output.
  check,
  // --info: without output, and the faults of the transform are told as
  // they are (the cipher text's own fault is in the description).
  info,
};

struct FileJob {
  JobMode mode = JobMode::encryptFile;
  InputFrom from = InputFrom::file;
  std::string input;  // the input's path, when from is file or descriptor
  int inputFd = -1;   // when from is descriptor; the job closes it
  OutputTo to = OutputTo::file;
  std::string output;  // the output's path, when to is file
  int outputFd = 1;    // the descriptor written, when to is standardOutput
  // An existing output may be replaced. Otherwise one that exists when
  // the job starts, or appears before the output is put in place, is left
  // as it is and the job fails at outputExists.
  bool replaceOutput = true;
  // What the output gets, when set, whether it is new or replaces a file;
  // otherwise an older file's permission bits and owner, or 0666 less the
  // umask for a new file.
  std::optional<FileAttributes> outputAttributes;

  // How messages name the input and the output.
  std::string inputName;
  std::string outputName;
  // The contexts of failed reads and writes in messages ("reading in.txt",
  // or just a file's name), and of the transform's own faults (empty for
  // none).
  std::string readContext;
  std::string writeContext;
  std::string faultContext;

  // What the progress line on a terminal is labelled, and whether it is
  // drawn (terminalProgress()).
  std::string progressLabel;
  ProgressMode progress = ProgressMode::automatic;
  // When set, the job draws no line of its own and adds the bytes that it
  // reads here, for the line of a run of many jobs.
  std::atomic<uint64_t>* bytesRead = nullptr;
};

// The job of the tool named tool in mode, from input to output as the
// mode reads them. It replaces an existing output in mode encryptFile only;
// the other modes replace it where the command line says so
// (replaceOutput).
FileJob fileJobFor(const char* tool, JobMode mode, const std::string& input,
                   const std::string& output);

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
  // reason, with the part of the step that failed as its context where
  // there is one ("syncing"), and empty for sameFile and outputExists.
  Status status;
  // The output replaced an older file (also when only the steps after that
  // failed).
  bool replacedOlder = false;
  // The leftover of an earlier, killed run on the same output that the
  // commit removed (OutputFile::removedLeftover()), or empty.
  std::string removedLeftover;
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
