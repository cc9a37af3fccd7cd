// Functions built twice, for AVX2 (or Haswell-class: x86-64-v3, that is AVX2, BMI1/2,
// LZCNT and FMA) processors and for any x86-64, with the loader choosing once per process
// (GCC's target_clones, an ifunc; "arch=haswell" would be chosen on Haswell models
// alone). Only on x86-64 Linux: other targets have no ifunc, and ThreadSanitizer cannot run the loader's choice before
// its own start, so those builds keep the generic version. Either version gives the same
// results; only the speed differs.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define CLONES_AVX2 [[gnu::target_clones("avx2", "default")]]
#define CLONES_HASWELL [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define CLONES_AVX2
#define CLONES_HASWELL
#endif
