// Descriptors 0, 1 and 2 open for the whole run.
#ifndef DNC_IO_STANDARD_FDS_H_
#define DNC_IO_STANDARD_FDS_H_

namespace dnc {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file that the process opens later takes its number (messages would
// then go into an output file, or output into the input). It is opened
// the wrong way round, standard input for writing and the others for
// reading, so that a mode that needs a closed one fails on it as on the
// closed descriptor, with "Bad file descriptor". False where one cannot be
// opened. REQUIRES: no other thread opens files meanwhile.
bool openStandardDescriptors();

}  // namespace dnc

#endif  // DNC_IO_STANDARD_FDS_H_
