// How every failure in io is told: one Status, made from errno.
#ifndef DNC_IO_POSIX_ERROR_H_
#define DNC_IO_POSIX_ERROR_H_

#include <string>

#include "dnc/status.h"

namespace dnc {

// The status of a failed call: code (readFailed or writeFailed), errno's
// reason as the message ("Input/output error"), and context, what failed
// ("reading in.txt", "syncing"), or empty for whoever knows to give.
Status posixError(ErrorCode code, const std::string& context, int error);

}  // namespace dnc

#endif  // DNC_IO_POSIX_ERROR_H_
