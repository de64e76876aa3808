// The jobs that more than one tool runs: encrypting with the note on a
// text's trailing spaces, decrypting with dnc-decrypt's messages, and
// saying what failed.
#ifndef DNC_TOOL_JOBS_H_
#define DNC_TOOL_JOBS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "dnc/decoder.h"
#include "dnc/status.h"
#include "dnc/stream.h"
#include "tool/file_job.h"
#include "tool/messages.h"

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

// Says on standard error why the job failed, as dnc-decrypt does, and
// returns the exit status: 0 for a job that did not fail, else 1.
int reportJob(const Messages& messages, const JobResult& result,
              const std::string& inputName, const std::string& outputName);

// What dnc-decrypt and dnc -d do.
struct DecryptRequest {
  std::string input;   // "-" for standard input
  std::string output;  // empty or "-" for standard output
  bool force = false;
  bool check = false;  // read and check, write nothing
  DecodeOptions decode;
  // When the key was given and its text read as a clamped number: the note
  // that explains a key that does not match ("-k 0xdeadbeef reads as ...").
  std::string clampedKeyNote;
};

// Runs the request and returns the exit status, with every message. With
// salvage, every fault is an error line as it is found, a summary follows,
// and the status is 1 when there was a fault.
int runDecrypt(const Messages& messages, const DecryptRequest& request);

}  // namespace dnc

#endif  // DNC_TOOL_JOBS_H_
