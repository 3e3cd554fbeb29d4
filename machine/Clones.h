// Code compiled twice, once for AVX2, the copy to run chosen by what the host's processor offers. Only
// for code whose results cannot depend on the choice: integer arithmetic, or single-precision operations
// in a fixed order (AVX2 alone brings no fused multiply-add). The usual shape: the body as an inline
// function, and two callers of it, one marked ZUB_AVX2.
#pragma once

#if defined(__x86_64__)
#define ZUB_AVX2 [[gnu::target("avx2")]]
#else
#define ZUB_AVX2
#endif

// Whether the AVX2 copies run: where the processor has AVX2. A test may turn them off to compare.
inline bool& UseAvx2() {
#if defined(__x86_64__)
  static bool use = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
  static bool use = false;
#endif
  return use;
}
