// Fused Rice decoding and prediction (RFC 9639 sections 9.2.5-9.2.7), and the plain
// restorations they are tested against.
//
// A batch routine decodes a run of Rice codes straight out of the bit reader's input
// buffer: it forms a 64-bit window from the cache and the next 8 buffer bytes, finds two or
// four codes in it, turns each into a residual, adds the prediction from the samples
// before it and stores the sample. Each sample is written once and no bit is refilled one
// field at a time. A routine stops when the next group does not fit in its window, when
// fewer than 8 buffer bytes remain, or after RUN_MAX_SAMPLES; the caller then decodes a
// few codes by the field reader (read_rice_block) and restores them with the plain
// functions below, which give the same samples.
//
// `samples` points at the first place of the run; the prediction reads the `order` places
// before it, which the caller has filled. All arithmetic of the 32-bit path wraps like
// 32-bit hardware, so malformed input gives wrong samples but never undefined behaviour.
#pragma once

#include <cstdint>

#include "common/format.h"
#include "decoder/decoder.h"

// Samples decoded by one call of a batch routine, at most.
constexpr uint32_t RUN_MAX_SAMPLES = 256;
// Rice parameters up to this take four codes per window, larger ones two.
constexpr uint32_t FOUR_PER_WINDOW_MAX_PARAMETER = 10;

struct LpcPredictor {
    int32_t coefficients[MAX_LPC_ORDER];  // coefficient 0 multiplies the most recent sample
    uint32_t order;                       // 1..32
    uint32_t shift;                       // 0..15
};

// Each runs the routine of the decoder's kernel table (decoder_kernels.h) and returns the
// number of samples stored, 0..min(count, RUN_MAX_SAMPLES), a multiple of the group size
// (4 with four_per_window, else 2). k is 0..24.
uint32_t decode_run_fixed(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k, uint32_t order,
                          bool four_per_window);
// 32-bit sums: only when the coefficients guarantee that no partial sum leaves 32 bits.
uint32_t decode_run_lpc32(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* predictor,
                          bool four_per_window);
uint32_t decode_run_lpc64(Decoder* decoder, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* predictor,
                          bool four_per_window);

// Adds the prediction in place to `count` residuals at `samples`: fixed order 0..4 in
// wrapping 32-bit arithmetic; LPC with 64-bit sums.
void restore_fixed(int32_t* samples, uint32_t count, uint32_t order);
void restore_lpc(int32_t* samples, uint32_t count, const LpcPredictor* predictor);

// The plain formulas, one generic loop each, for the reference path.
void restore_fixed_reference(int32_t* samples, uint32_t count, uint32_t order);
void restore_lpc_reference(int32_t* samples, uint32_t count, const LpcPredictor* predictor);
