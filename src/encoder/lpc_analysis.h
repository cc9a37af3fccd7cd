// LPC analysis of the frame encoder (RFC 9639 section 9.2.6): windowed integer
// autocorrelation, a fixed-point Levinson-Durbin recursion, per-order size estimates
// and exact evaluation of the most promising orders; the partial-window retries and
// the block-size search build on it.
#pragma once

#include <cstdint>

#include "encoder/frame_encoder.h"

// Windows `length` samples of `channel` from `start` and writes their autocorrelation
// for lags 0..m into lags_out. Returns the window shift; *energy_out gets the window energy.
int32_t windowed_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n_total,
                                 uint32_t start, uint32_t length, uint32_t bits, uint32_t m, uint64_t* lags_out,
                                 uint64_t* energy_out);
// Whole-block lags for a slot as the analysis window defines them (one window, or the
// sum of two half windows when partial windows are on and n >= 1024). Returns the shift.
int32_t block_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, uint32_t bits,
                              uint32_t m, int slot, uint64_t** lags_out, uint64_t* energy_out);
// Mid-channel lags derived from left, right and side (stereo estimates).
void derive_mid_lags(Encoder* encoder, uint32_t m, int32_t shift, uint64_t energy, bool partial);
// Fills the slot's LpcCandidates from lags.
void lpc_analysis(Encoder* encoder, const uint64_t* lags, uint32_t m, int32_t shift, uint64_t energy, uint32_t n,
                  uint32_t wasted, uint32_t sample_bits, LpcCandidates* candidates);
// The slot's LpcCandidates.
LpcCandidates* slot_candidates(Encoder* encoder, int slot);
// Evaluates extra + 1 orders exactly; best is replaced by a smaller plan.
void try_lpc_orders(Encoder* encoder, const SampleBlock* block, uint32_t n, uint32_t magnitude,
                    const SubframePlan* template_plan, LpcCandidates* candidates, SubframePlan* best, uint32_t extra);
