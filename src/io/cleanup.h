// What the process does when a signal ends it: the named temporary files
// that are being written are removed first, and a progress line that is
// shown is erased.
#ifndef DNC_IO_CLEANUP_H_
#define DNC_IO_CLEANUP_H_

#include <cstddef>
#include <string>

namespace dnc {

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the pending temporary
// files and erase the progress line before the process ends by the signal,
// and makes SIGXFSZ ignored so that a file-size limit shows as a write
// error (EFBIG).
void installCleanupHandlers();

// The named temporary file that the handlers remove, one at a time for each
// thread (so that threads that write files at once each have theirs), for
// up to 64 threads; a path too long for the handlers' buffer, or one set
// by a thread beyond those, is not removed by them. setPendingRemoval()
// comes before the file is made, and pendingRemovalMade() after it is made
// (or clearPendingRemoval() when it could not be): the handlers wait for
// files being made between the two, and once a signal has begun to end the
// process a thread that would make a file waits for the end instead.
void setPendingRemoval(const std::string& path);
void pendingRemovalMade();
void clearPendingRemoval();

// The progress line that the handlers erase: columns characters on the
// terminal open as fd, the cursor at their end. One for the process.
void setLineToErase(int fd, size_t columns);
void clearLineToErase();

}  // namespace dnc

#endif  // DNC_IO_CLEANUP_H_
