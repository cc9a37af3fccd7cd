// The encoder's kernel table: the hot loops that have a fast build for some processors.
//
// encoder_kernels() hands out one of two tables, both filled once at program start
// (static initialization, before main) in encoder_kernels.cpp, the encoder's one place of
// choice:
// - the plain table: the kernels built for any processor of the target (on x86-64 that
//   includes the SSE2 vector kernels, SSE2 being part of every x86-64);
// - the detected table: a copy of the plain one that then takes the AVX2 kernels where
//   cpu_features().avx2 and the Haswell build of the Rice writer where
//   cpu_features().haswell (common/cpu.h).
// The kernels live beside their plain versions in channel_stats.cpp,
// residual_kernels.cpp, rice_writer.cpp and lpc_analysis.cpp, which each fill their part
// of a table. Every entry of both tables gives the same result
// to the bit; only the speed differs.
//
// While kernels_force_plain(true) is in force the plain table is handed out: that is how
// tests run both tables against each other and against the reference kernels. Callers
// look the table up once per run or partition, never per sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "common/format.h"

struct Encoder;
struct Md5Steps;

// Number of channel kinds a stereo block is read as: left, right, mid, side.
constexpr uint32_t STEREO_KINDS = 4;

struct EncoderKernels {
    // The ORs (sample, magnitude, difference from `first`) and the five fixed residuals'
    // magnitude sums of x[from..count), added to ors and sums; 32-bit sums for runs of
    // samples up to 17 bits, 64-bit ones for wider samples.
    void (*narrow_run_stats32)(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                               uint64_t sums[5]);
    // narrow_run_stats32 that also runs the next whole block of `md5` (at a block's start,
    // one block left at least) and moves it on.
    void (*narrow_run_stats32_hashing)(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5], Md5Steps* md5);
    void (*narrow_run_stats64)(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                               uint64_t sums[5]);
    // narrow_run_stats64 with the MD5 beside it, as narrow_run_stats32_hashing, for runs
    // of samples up to 26 bits.
    void (*narrow_run_stats64_hashing)(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5], Md5Steps* md5);
    // `count` packed little-endian 3-byte samples as 32-bit values (the intake of 24-bit PCM).
    void (*unpack24)(const uint8_t* bytes, size_t count, int32_t* out);
    // Interleaved stereo 16-bit samples as one channel of 32-bit values, shifted right by
    // `shift`: [0] left, [1] right, [2] mid, [3] side.
    void (*widen_stereo16[STEREO_KINDS])(const int16_t* samples, uint32_t count, uint32_t shift, int32_t* out);
    // The same for interleaved stereo samples held in 32 bits.
    void (*pick_stereo32[STEREO_KINDS])(const int32_t* samples, uint32_t count, uint32_t shift, int32_t* out);
    // Interleaved stereo 16-bit samples as one channel of 16-bit values (extract_channel16).
    void (*narrow_stereo16[STEREO_KINDS])(const int16_t* samples, uint32_t count, uint32_t shift, int16_t* out);
    // Fixed residuals of order [i] in 32 bits: out[t] from x[t - i .. t].
    void (*fixed32[MAX_FIXED_ORDER + 1])(const int32_t* x, uint32_t count, int32_t* out);
    // LPC residuals of order [i] + 1 over 16-bit samples with 32-bit sums.
    void (*lpc16[MAX_LPC_ORDER])(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out);
    // LPC residuals of order [i] + 1 over 32-bit samples whose sums the plan keeps in 32 bits.
    void (*lpc32[MAX_LPC_ORDER])(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out);
    // Sum of the folded values, and the bits of their Rice codes with parameter k.
    uint64_t (*sum_folded)(const int32_t* values, uint32_t count);
    uint64_t (*rice_bits)(const int32_t* values, uint32_t count, uint32_t k);
    // The estimates (rice_estimate) of `partitions` partitions of `count` values whose
    // folded sums are sums[p]: their bits added up; *largest becomes the largest of its
    // value and their parameters.
    uint64_t (*rice_estimates)(const uint64_t* sums, uint32_t partitions, uint32_t count, uint32_t max_k,
                               uint32_t* largest);
    // Appends the Rice codes of the values to the encoder's output (as write_rice_run).
    void (*write_rice_run)(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k);
    // Adds the autocorrelation products of lags 0..m over a run to lags (as accumulate_lags).
    void (*accumulate_lags)(const uint64_t* u, uint32_t count, uint32_t m, uint64_t* lags);
    // The LPC window over samples [first, first + count) of a segment of `length`: u[t] from
    // x[t] and the window, offset by 2^27; [1] with 64-bit products (abs(x) * 2^15 may reach 2^31).
    void (*window_run[2])(const int32_t* x, uint32_t first, uint32_t count, uint32_t length, const uint16_t* window,
                          int32_t shift, uint64_t* u);
};

// The two tables; no code but encoder_kernels reads them.
extern const EncoderKernels ENCODER_KERNELS_PLAIN;
extern const EncoderKernels ENCODER_KERNELS_DETECTED;

// The table in use: the plain one while kernels_forced_plain(), else the detected one.
// Thread-safe; inline, since the residual code looks it up once per run.
inline const EncoderKernels& encoder_kernels() {
    return kernels_forced_plain() ? ENCODER_KERNELS_PLAIN : ENCODER_KERNELS_DETECTED;
}

// The parts of the tables, filled by the files that hold the kernels: plain fills every
// entry; avx2 and haswell replace the entries they have a build for.
void channel_stats_kernels_plain(EncoderKernels* kernels);
void channel_stats_kernels_avx2(EncoderKernels* kernels);
void residual_kernels_plain(EncoderKernels* kernels);
void residual_kernels_avx2(EncoderKernels* kernels);
void rice_writer_kernels_plain(EncoderKernels* kernels);
void rice_writer_kernels_avx2(EncoderKernels* kernels);
void rice_writer_kernels_haswell(EncoderKernels* kernels);
void lpc_analysis_kernels_plain(EncoderKernels* kernels);
void lpc_analysis_kernels_avx2(EncoderKernels* kernels);
