// What the processor offers to the fast kernels, and the switch that tests use to hold
// every codec to its plain kernels.
//
// Each codec keeps one small table of kernel pointers, chosen in one place, once, from
// cpu_features(): the plain kernels first, then the fast ones whose features the
// processor has (encoder/encoder_kernels.h, at program start; decoder/decoder_kernels.h,
// the checksums' table in common/crc.h and the loudness meter's in loudness/loudness.h,
// on first use). A fast kernel is an ordinary
// function marked FAST_AVX2 or FAST_HASWELL (the per-function target attribute of GCC and
// clang, which mingw-w64 has too), so the same code builds with every compiler and on
// every system; off x86-64 the marks are empty and the tables keep their plain kernels.
// Either kernel gives the same result; only the speed differs.
//
// kernels_force_plain(true) makes every table hand out its plain kernels until it is
// called with false: tests run both tables against each other and against reference
// outputs, so every fast kernel is compared with its plain version on every processor
// that has it. Set it before an encoder or decoder starts, from one thread; there is no
// user-visible option.
#pragma once

#include <atomic>

#if defined(__x86_64__)
// AVX2 alone, for the vector kernels.
#define FAST_AVX2 __attribute__((target("avx2")))
// The x86-64-v3 features the scalar kernels gain from (variable shifts in any register,
// leading-zero counts, byte-swapping loads and stores) with AVX2; checked together by
// CpuFeatures::haswell.
#define FAST_HASWELL __attribute__((target("avx2,bmi,bmi2,lzcnt,fma,movbe")))
#define FAST_KERNELS_X86 1
#else
#define FAST_AVX2
#define FAST_HASWELL
#endif

struct CpuFeatures {
    bool avx2;     // AVX2, with the 256-bit registers enabled by the operating system
    bool haswell;  // avx2 and BMI1, BMI2, LZCNT, FMA and MOVBE (Haswell and later)
    bool pclmul;   // PCLMULQDQ and SSSE3, for the folded CRC-16
};

// What this processor offers, read once by CPUID; all false off x86-64. Thread-safe.
CpuFeatures cpu_features();

// True: every kernel table hands out its plain kernels (tests and micro-benchmarks only).
void kernels_force_plain(bool plain);

// Whether kernels_force_plain(true) is in force; read by the tables on each look-up, so it
// is inline: one load.
extern std::atomic<bool> kernels_plain_forced;  // written only by kernels_force_plain
inline bool kernels_forced_plain() { return kernels_plain_forced.load(std::memory_order_relaxed); }
