// What the process does when a signal ends it: a named temporary file that
// is being written is removed first.
#ifndef DNC_IO_CLEANUP_H_
#define DNC_IO_CLEANUP_H_

#include <string>

namespace dnc {

// Makes SIGINT, SIGTERM and SIGHUP remove the pending temporary file before
// the process ends by the signal, and makes SIGXFSZ ignored so that a
// file-size limit shows as a write error (EFBIG).
void installCleanupHandlers();

// The named temporary file that the handlers remove, one at a time; a path
// too long for the handlers' buffer is not removed by them.
void setPendingRemoval(const std::string& path);
void clearPendingRemoval();

}  // namespace dnc

#endif  // DNC_IO_CLEANUP_H_
