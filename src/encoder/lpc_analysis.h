// LPC analysis of the frame encoder (RFC 9639 section 9.2.6): windowed integer
// autocorrelation, a fixed-point Levinson-Durbin recursion, per-order size estimates
// and exact evaluation of the most promising orders; the partial-window retries
// (partial_windows.cpp) and the block-size search (block_search.cpp) build on it.
//
// Everything is integer arithmetic, fixed to the bit:
//   - windowed samples are scaled so that abs(y) < 2^26 and every autocorrelation of a
//     segment of up to 65535 samples is an exact 64-bit sum (its true value < 2^61);
//   - the recursion normalises lag 0 to have its top bit at bit 60; reflection
//     coefficients carry 62 fractional bits, predictor coefficients 52; products of two
//     such values are formed in 128 bits and shifted right by 62 (floor).
// Memory: the LpcWork area (and the LpcPartialWork following it when partial windows
// are on) and the window table live in the caller's memory, laid out by encoder_init;
// nothing here allocates. One Encoder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/format.h"
#include "encoder/frame_encoder.h"

constexpr uint32_t LPC_SLOTS = 4;  // 0 left, 1 right, 2 mid, 3 side

// The LPC work area, encoder->areas.lpc_work. Present only when max_lpc_order is nonzero.
struct LpcWork {
    // Whole-block lags per slot. Also the scratch of the partial-window retries:
    // array t + 1 holds third t, array 0 a pair of thirds.
    uint64_t lags[LPC_SLOTS][LPC_LAG_COUNT];
    LpcCandidates candidates[LPC_SLOTS];  // whole-block analysis per slot
};

// Follows LpcWork (at offset sizeof(LpcWork)) only when partial_windows is nonzero.
struct LpcPartialWork {
    LpcCandidates partial[2];                         // analyses of partial windows
    uint64_t half_lags[2][LPC_SLOTS][LPC_LAG_COUNT];  // [half][slot]: first halves, then second halves
    uint64_t half_energy[2];                          // window energies of the two halves
    int32_t window_shift[LPC_SLOTS];                  // shift of the slot's half windows
};

static_assert(sizeof(LpcWork) % 8 == 0);
static_assert(offsetof(LpcWork, lags) == 0, "slot_lags expects the lag arrays first");
static_assert(sizeof(LpcWork) <= LPC_WORK_BYTES, "LPC work area exceeds its planned size");
static_assert(sizeof(LpcWork) + sizeof(LpcPartialWork) <= LPC_WORK_PARTIAL_BYTES,
              "LPC work area with partial windows exceeds its planned size");

// The partial part of the LPC work area; valid only when partial_windows is nonzero.
inline LpcPartialWork* lpc_partial_work(Encoder* encoder) {
    return reinterpret_cast<LpcPartialWork*>(reinterpret_cast<unsigned char*>(encoder->areas.lpc_work) +
                                             sizeof(LpcWork));
}

// The slot's whole-block LpcCandidates, or null when the encoder has no LPC work area.
LpcCandidates* slot_candidates(Encoder* encoder, int slot);

// Makes encoder->areas.window the taper table of a segment of `length` samples (the cubic
// 3u^2 - 2u^3 over the first quarter, 15 fractional bits) and window_energy its energy
// (30 fractional bits), unless they are already made for that length.
void prepare_window(Encoder* encoder, uint32_t length);

// Windows `length` samples of `channel` from position `start` and writes their
// autocorrelation for lags 0..m into lags_out. n_total (the whole block's length) sets
// the headroom, `bits` is bit_length(magnitude_or + 1) of the samples. Returns the
// window shift; *energy_out gets the window energy.
int32_t windowed_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n_total,
                                 uint32_t start, uint32_t length, uint32_t bits, uint32_t m, uint64_t* lags_out,
                                 uint64_t* energy_out);
// windowed_autocorrelation of [0, n/2) and [n/2, n) into the slot's half lags, the
// energies into the half energies, the shift into the slot's window shift. Needs partial
// windows. Returns the shift.
int32_t half_autocorrelations(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, uint32_t bits,
                              uint32_t m, int slot);
// Whole-block lags of a slot as the analysis window defines them: with partial windows
// and n >= 1024 the sum of the two half windows (made by half_autocorrelations, energy
// the sum of theirs), else one window over the block. Leaves them in the slot's lags
// array, points *lags_out at it and returns the shift.
int32_t block_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, uint32_t bits,
                              uint32_t m, int slot, uint64_t** lags_out, uint64_t* energy_out);
// Mid lags (slot 2) from those of left, right and side (slots 0, 1, 3) for lags 0..m:
// (2 (L + R) - S) >> 2 plus the variance of mid's halving on lag 0. With `partial`
// this is done per half with the half energies, the whole-block mid lags are the sum of
// the halves and the mid slot's window shift becomes `shift`; `energy` (the single
// window's) is used only without `partial`.
void derive_mid_lags(Encoder* encoder, uint32_t m, int32_t shift, uint64_t energy, bool partial);

// Fixed-point Levinson-Durbin on lags[0..m] (lags[0] > 0 as a signed value). Fills
// reflection_out[1..] (62 fractional bits) and errors_out[0..] (normalised prediction
// errors) and *norm_out. Returns the highest order that completed every step.
int levinson(const uint64_t* lags, uint32_t m, int64_t* reflection_out, int64_t* errors_out, int32_t* norm_out);

// Expected sum of the folded residuals of `count` samples whose normalised prediction
// error is `error` (see lpc_analysis), in sample units.
uint64_t estimated_abs_sum(uint64_t error, int32_t norm, int32_t shift, uint64_t energy, uint32_t count);

// Floor of the square root of v (v < 2^63), in integers: the fast one by Newton's
// iteration, the plain reference digit by digit; both give the same root.
uint32_t isqrt64(uint64_t v);
uint32_t isqrt64_reference(uint64_t v);

// Fills candidates from lags 0..m of a window with the given shift and energy: the
// recursion, and for every order its estimated subframe bits and precision hint; n is
// the whole block's length also for partial windows.
void lpc_analysis(Encoder* encoder, const uint64_t* lags, uint32_t m, int32_t shift, uint64_t energy, uint32_t n,
                  uint32_t wasted, uint32_t sample_bits, LpcCandidates* candidates);

// Predictor coefficients (52 fractional bits) of `order` from the reflection
// coefficients by the step-up recursion; a[0 .. order) is the weight of x[t - 1 - j].
void step_up_coefficients(const int64_t* reflection, uint32_t order, int64_t* a);

// Quantizes a[0 .. order) to `precision` signed bits, carrying each rounding error into
// the next coefficient and clamping to the range. Returns the shift (0..15), or -1 when
// the coefficients are too large for the precision.
int quantize_coefficients(const int64_t* a, uint32_t order, uint32_t precision, int16_t* out);

// Builds the LPC plan of one order from a template (channel, wasted_bits, sample_bits)
// and replaces *best when its total_bits is smaller. `magnitude` is D =
// (magnitude_or >> wasted_bits) + 1. Gives up silently on an unusable order.
void evaluate_lpc_order(Encoder* encoder, const SampleBlock* block, uint32_t n, const LpcCandidates* candidates,
                        uint32_t order, uint32_t hint, uint32_t max_precision, uint32_t magnitude,
                        const SubframePlan* template_plan, SubframePlan* best);

// The order with the smallest estimate that is not yet tried (lowest on a tie), 0 if none.
uint32_t best_estimated_order(const LpcCandidates* candidates);

// Evaluates extra + 1 orders exactly, each time the best estimated one not yet tried
// (marked tried in candidates); best is replaced by a smaller plan.
void try_lpc_orders(Encoder* encoder, const SampleBlock* block, uint32_t n, uint32_t magnitude,
                    const SubframePlan* template_plan, LpcCandidates* candidates, SubframePlan* best, uint32_t extra);

// Adds the autocorrelation of one run of windowed samples y[0 .. count) (abs(y) < 2^26)
// for lags 0..m to lags; y[-32 .. -1] must hold the preceding windowed samples (zeros
// before the segment). The kernel takes u = y + 2^27 in 64-bit lanes (as
// windowed_autocorrelation makes them), the plain reference y itself; both give identical sums.
// accumulate_lags runs the kernel table's entry (encoder_kernels.h): 256-bit vectors where the
// processor has AVX2, else the 128-bit kernel.
void accumulate_lags(const uint64_t* u, uint32_t count, uint32_t m, uint64_t* lags);
void accumulate_lags_reference(const int32_t* y, uint32_t count, uint32_t m, uint64_t* lags);

// partial_windows.cpp: refine_with_partial_windows, and block_search.cpp: block_search,
// are declared in frame_encoder.h.
