// dnc on many files at once (several INPUTs, or -r): each file is encrypted
// or decrypted into a file beside it, or checked or described, as gzip
// works on many files.
#ifndef DNC_TOOL_BATCH_H_
#define DNC_TOOL_BATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tool/file_job.h"
#include "tool/messages.h"
#include "tool/options.h"

namespace dnc {

struct BatchOptions {
  JobMode mode = JobMode::encrypt;  // encrypt, decrypt, check or info
  std::vector<std::string> inputs;  // the files and folders named
  bool recursive = false;           // -r: the files in the folders named
  std::string suffix = ".dnc";      // --suffix
  uint32_t encryptKey = 0;          // the key of encrypting
  // -f, and for the other modes the key (when given) and the decoding
  // options; the progress line's mode.
  JobOptions job;
};

// The progress line of a run of many files: "3 of 10 files, " and then
// formatProgress() of the bytes read of them all.
std::string formatBatchProgress(uint64_t filesDone, uint64_t files,
                                uint64_t bytesDone, uint64_t bytes,
                                double seconds);

// Runs every file of the inputs (gatherBatchFiles()) as its own file job,
// in parallel: many small files on a pool of threads, one thread each, and
// a file large enough for the stream's threads alone, with them all. Each
// file's messages are printed together and in the order of the files; a
// file that fails is reported with its reason and the others go on, and a
// line on standard error counts the failures. One progress line serves the
// whole run. Returns the exit status: 1 when any file failed, else 0.
// REQUIRES: options.suffix is not empty.
int runBatch(const Messages& messages, const BatchOptions& options);

}  // namespace dnc

#endif  // DNC_TOOL_BATCH_H_
