// The decoder's kernel table: the batch routines that decode a run of Rice codes and
// predict its samples (residual_runs.h), one entry per predictor.
//
// decoder_kernels() hands out one of two constant tables, defined in residual_runs.cpp:
// the plain table, built for any processor, and the fast table, the same routines built
// for processors with BMI1, BMI2, LZCNT and AVX2 (x86-64 only), whose long LPC filters
// also move most of their products into vector lanes. The fast table is chosen once, on
// first use, where cpu_features().haswell (common/cpu.h). A decoder takes the table in use
// when it is given its sample area and keeps it to its end; both give the same samples.
//
// While kernels_force_plain(true) is in force the plain table is handed out: tests open
// decoders that way to run the plain routines against the fast ones and the reference
// path on every processor. A table is looked up once per run, never per sample.
#pragma once

#include <cstdint>

#include "common/format.h"

struct Decoder;
struct LpcPredictor;

// LPC orders up to this have their own 32-bit-sum routine; longer filters share entry 0.
constexpr uint32_t LPC32_UNROLLED_ORDERS = 12;

struct DecoderKernels {
    // As decode_run_fixed, for fixed order [i].
    uint32_t (*fixed[MAX_FIXED_ORDER + 1])(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k,
                                           bool four_per_window);
    // As decode_run_lpc32 and decode_run_lpc64, for order [i]; [0] takes any order.
    uint32_t (*lpc32[LPC32_UNROLLED_ORDERS + 1])(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k,
                                                 const LpcPredictor* predictor, bool four_per_window);
    uint32_t (*lpc64[MAX_LPC_ORDER + 1])(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k,
                                         const LpcPredictor* predictor, bool four_per_window);
};

// The table in use: the plain one while kernels_forced_plain(), else the detected one.
// Thread-safe.
const DecoderKernels& decoder_kernels();
