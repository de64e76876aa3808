// What the process does when a signal ends it: the named temporary files
// that are being written are removed first, the cleanups that others add
// run and a progress line that is shown is erased; and a copy into a
// mapping of a file that another process cuts short fails instead of
// ending the process.
#ifndef DNC_IO_CLEANUP_H_
#define DNC_IO_CLEANUP_H_

#include <signal.h>

#include <cstddef>
#include <string>

namespace dnc {

// Makes every signal whose default action ends the process (all but
// SIGKILL and SIGSTOP, which cannot be caught) run the cleanups, remove the
// pending temporary files, erase the progress line, and then end the
// process by the same signal, so that its status still tells which. A
// signal that the process was started ignoring stays ignored, and SIGXFSZ
// is ignored in any case, so that a file-size limit shows as a write error
// (EFBIG).
void installCleanupHandlers();

// The named temporary file that the handlers remove, one at a time for each
// thread (so that threads that write files at once each have theirs), for
// up to 64 threads; a path too long for the handlers' buffer, or one set
// by a thread beyond those, is not removed by them.
// makingPendingFile() comes before the file is made and setPendingRemoval()
// once it is this run's own (clearPendingRemoval() when it could not be
// made): the handlers wait for files being made between the two, and once a
// signal has begun to end the process a thread that would make a file
// waits for the end instead. A name is pending only once it is the run's
// own, so that a signal never removes a file that another process made.
// REQUIRES: the handled signals deferred (SignalsDeferred) in the calling
// thread from makingPendingFile() to setPendingRemoval() or
// clearPendingRemoval().
void makingPendingFile();
void setPendingRemoval(const std::string& path);
void clearPendingRemoval();

// The progress line that the handlers erase: columns characters on the
// terminal open as fd, the cursor at their end. One for the process.
void setLineToErase(int fd, size_t columns);
void clearLineToErase();

// A function that the handlers call before the process ends by a signal,
// in the thread that the signal came to, perhaps while that thread was in
// the middle of anything: it may use async-signal-safe calls only (write(),
// not printf() or malloc()). Up to 8 at a time; adding one that is there
// already, or a ninth, does nothing.
using SignalCleanup = void (*)();
void addSignalCleanup(SignalCleanup cleanup);
void removeSignalCleanup(SignalCleanup cleanup);

// Blocks the handled signals in the calling thread for the object's life,
// so that a step of several calls (create a file and mark it pending) is
// not cut in the middle; a signal sent meanwhile comes after. SIGKILL
// cannot be held off.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;

 private:
  sigset_t previous_;
};

// Copies size bytes from `from` to `to`, which lies in a shared mapping of
// a file. Returns false, with part of the bytes copied, where the file was
// cut short under the mapping meanwhile (the kernel's SIGBUS for a page
// past the file's end): another process truncated it. Without
// installCleanupHandlers() such a SIGBUS ends the process.
bool copyIntoMapping(void* to, const void* from, size_t size);

}  // namespace dnc

#endif  // DNC_IO_CLEANUP_H_
