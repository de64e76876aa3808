// The files of a run of dnc on many files: those named on the command line
// and, with -r, those found in the folders named, each with the name of its
// output beside it.
#ifndef DNC_TOOL_BATCH_FILES_H_
#define DNC_TOOL_BATCH_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool/file_job.h"

namespace dnc {

// The name of the output of path in mode (encrypt or decrypt), as gzip
// names its outputs: encrypting "FILE" writes "FILE" + suffix, decrypting
// "FILE" + suffix writes "FILE". Empty, with *why, for a name that mode
// does not take: one that already ends in suffix (encrypting), one that
// does not or is only suffix after its last '/' (decrypting).
// REQUIRES: mode is encrypt or decrypt; suffix is not empty.
std::string batchOutputName(JobMode mode, const std::string& path,
                            const std::string& suffix, std::string* why);

// Whether a file found under a folder (not named) is one that mode takes
// by its name: encrypting, one that does not end in suffix; the other
// modes, one that does. Files that it does not take are passed over in
// silence, as gzip -r does.
bool takesFoundName(JobMode mode, const std::string& name,
                    const std::string& suffix);

struct BatchFile {
  std::string path;    // as named, or found under a folder named
  std::string output;  // the output's name; empty in modes check and info
  bool found = false;  // found under a folder (-r), not named
  // Why the file is not run, when it is not: an error, which makes the
  // run fail, or a note on a file that -r passes over (a symbolic link, a
  // named pipe), which does not.
  std::string error;
  std::string note;
  uint64_t size = 0;  // when gathered
  dev_t device = 0;   // of a file that is run
  ino_t inode = 0;
};

// The files of operands in mode, in order: each named file, and with
// recursive each named folder's files and folders in byte order of their
// names, depth first. A named symbolic link is followed; one met in a
// folder is not (it gets a note). An operand that cannot be taken (absent,
// a folder without recursive, not a regular file, a name that mode does
// not take) is there with its error. REQUIRES: suffix is not empty.
std::vector<BatchFile> gatherBatchFiles(
    const std::vector<std::string>& operands, bool recursive, JobMode mode,
    const std::string& suffix);

}  // namespace dnc

#endif  // DNC_TOOL_BATCH_FILES_H_
