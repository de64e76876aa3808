// The vector kernels behind parseLinesWith(), compiled for their
// instruction set through function attributes.
#ifndef DNC_DECODE_LINE_KERNELS_H_
#define DNC_DECODE_LINE_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "base/platform.h"

namespace dnc {

#if DNC_HAVE_AVX2_KERNEL
// parseLinesWith() with AVX2. REQUIRES: the processor has AVX2, and what
// parseLinesWith() requires.
size_t parseLinesAvx2(const unsigned char* in, const unsigned char* end,
                      unsigned lineEndBytes, size_t maxLines, uint32_t* values,
                      const unsigned char** next);
#endif

}  // namespace dnc

#endif  // DNC_DECODE_LINE_KERNELS_H_
