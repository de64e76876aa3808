// The jobs that more than one tool or mode runs: encrypting with the note
// on a text's trailing spaces, decrypting with dnc-decrypt's messages,
// describing a cipher text, and saying what failed.
#ifndef DNC_TOOL_JOBS_H_
#define DNC_TOOL_JOBS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dnc/status.h"
#include "dnc/stream.h"
#include "tool/file_job.h"
#include "tool/messages.h"
#include "tool/options.h"

namespace dnc {

// Shows the fraction done of a key search on in's progress line, for
// DecodeOptions::keySearchProgress. REQUIRES: in outlives the result.
std::function<void(double)> keySearchStep(ProgressSource& in);

// encodeStream() under key; *endsInSpace tells afterwards whether the
// text's last byte was a space. REQUIRES: endsInSpace outlives the result.
Transform encryptTransform(uint32_t key, bool* endsInSpace);

// The warning for a text that ends in a space, which decrypting by default
// takes for padding.
void warnTrailingSpace(const Messages& messages, const std::string& name);

// Says why the job failed, on standard error (and in mode encryptFile with
// the format's "Can't Open NAME" line on standard output, for a file that
// cannot be opened), and returns the exit status: 0 for a job that did not
// fail, else 1. A leftover that the job removed is told first, in a note.
int reportJob(const Messages& messages, const FileJob& job,
              const JobResult& result);

// Runs dnc's job of encrypting under key, and returns the exit status,
// with every message and the warning for a text that ends in a space.
int runEncrypt(const Messages& messages, const FileJob& job, uint32_t key);

// Runs dnc-decrypt's and dnc -d's job (--check's with options.check) from
// input ("-" for standard input) as options say, and returns the exit
// status, with every message. With salvage, every fault is an error line
// as it is found, a summary follows, and the status is 1 when there was a
// fault.
int runDecrypt(const Messages& messages, const std::string& input,
               const JobOptions& options);

// runDecrypt() of a job made by the caller, in mode decrypt or check:
// options give the decoding.
int runDecryptJob(const Messages& messages, const FileJob& job,
                  const JobOptions& options);

// Runs dnc --info's job (mode info) with key, if given: prints heading,
// unless it is empty, and the lines of the description on standard output,
// and returns the exit status: 0 for a well-formed cipher text.
int runDescribe(const Messages& messages, const FileJob& job,
                std::optional<uint32_t> key, const std::string& heading = "");

}  // namespace dnc

#endif  // DNC_TOOL_JOBS_H_
