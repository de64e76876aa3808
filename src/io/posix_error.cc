#include "io/posix_error.h"

#include <cstring>

namespace dnc {

Status posixError(ErrorCode code, const std::string& context, int error) {
  return Status(code, std::strerror(error)).withContext(context);
}

}  // namespace dnc
