// Detecting a tracer (a debugger or strace) attached to this process.
#ifndef DNC_BASE_TRACE_CHECK_H_
#define DNC_BASE_TRACE_CHECK_H_

namespace dnc {

// True when another process traces this one. On Linux this is the TracerPid
// of /proc/self/status; where that cannot be read, or on other systems, the
// process counts as not traced.
bool processIsTraced();

}  // namespace dnc

#endif  // DNC_BASE_TRACE_CHECK_H_
