// How many processors the process may run on.
#ifndef DNC_BASE_PROCESSORS_H_
#define DNC_BASE_PROCESSORS_H_

namespace dnc {

// The processors in this process's affinity mask (so `taskset -c 0` gives
// 1), or where that cannot be read the machine's; at least 1. 1 where
// the process cannot start threads (DNC_HAVE_THREADS).
unsigned availableProcessors();

}  // namespace dnc

#endif  // DNC_BASE_PROCESSORS_H_
