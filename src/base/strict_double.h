// The key token is defined by IEEE-754 double rounding of every product:
// x87 excess precision, a fused multiply-add where the definition has none,
// or fast-math would change it. Included by the code that computes it.
#ifndef DNC_BASE_STRICT_DOUBLE_H_
#define DNC_BASE_STRICT_DOUBLE_H_

#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "the key token needs strict double arithmetic (FLT_EVAL_METHOD 0)"
#endif
#if defined(__FAST_MATH__)
#error "the key token must not be built with -ffast-math"
#endif

#endif  // DNC_BASE_STRICT_DOUBLE_H_
