// The frame encoder's stages and their shared records (RFC 9639 sections 9-11).
//
// The frame encoder turns one block of samples into one FLAC frame, or into several
// frames when the block-size search splits it. Its stages have files of their own:
//   bit_writer.cpp        bits, bytes, the staging buffer and its hand-over, the CRC-16
//   frame_writer.cpp      frame header, subframe headers and bodies, frame end and statistics
//   channel_stats.cpp     channel extraction, one-pass statistics, fixed-predictor estimates
//   residual_kernels.cpp  the fixed and LPC residual kernels, plain and vectorised
//   residual.cpp          a plan's residual in runs, its partition sums, the partition order
//   rice_writer.cpp       Rice parameter estimates, bit counts and the writing of Rice codes
//   lpc_analysis.cpp      windowed autocorrelation, Levinson-Durbin, LPC plans (lpc_analysis.h)
//   partial_windows.cpp   LPC retried on halves, thirds and pairs of thirds
//   channel_coding.cpp    the choice of subframe kinds and of the stereo assignment
//   block_search.cpp      variable block sizes: recursive splitting of a block
// Every stage works on the Encoder record (encoder.h) and nothing here allocates. Only
// the encoder's own files (and their tests) include this header; the stream encoder
// uses encoder.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/bits.h"
#include "common/format.h"
#include "encoder/encoder.h"

// The result of one LPC analysis window for one candidate channel (lpc_analysis.cpp).
struct LpcCandidates {
    int64_t reflection[LPC_LAG_COUNT];   // per order 1..32 (index 0 unused), 62 fractional bits
    uint64_t order_bits[LPC_LAG_COUNT];  // per order 1..32: estimated subframe bits; all ones once tried or unavailable
    uint64_t best_bits;                  // smallest order_bits + wasted + 27, or all ones
    int32_t max_order;                   // highest order the recursion completed, 0 = none
    int32_t max_precision;               // copy of max_lpc_precision
    uint8_t precision_hint[LPC_LAG_COUNT];  // per order 1..32: estimated fractional coefficient bits, 4..14
};

// Blocks shorter than this are analysed with one window, never with partial windows.
constexpr uint32_t MIN_PARTIAL_BLOCK = 1024;
// The largest max_partition_order of the level table (partition_sums holds 2^(it + 1) sums).
constexpr uint32_t MAX_PLANNED_PARTITION_ORDER = 8;

// Residual modes of process_residual.
enum ResidualMode : int { RESIDUAL_COMPUTE = 0, RESIDUAL_WRITE = 1, RESIDUAL_COST = 2, RESIDUAL_FIXED_SUMS = 3 };

// The autocorrelation array of a candidate slot (0 left, 1 right, 2 mid, 3 side): the
// LPC work area begins with these four arrays of LPC_LAG_COUNT lags.
inline uint64_t* slot_lags(Encoder* encoder, int slot) {
    return reinterpret_cast<uint64_t*>(encoder->areas.lpc_work) + size_t(slot) * LPC_LAG_COUNT;
}

// Order-k fixed residual at x[0] from x[0], x[-1], ..., x[-k], exact in 64 bits.
inline int64_t fixed_residual64(const int32_t* x, uint32_t order) {
    const int64_t a = x[0];
    switch (order) {
        case 0:
            return a;
        case 1:
            return a - x[-1];
        case 2:
            return a - 2 * int64_t(x[-1]) + x[-2];
        case 3:
            return a - 3 * int64_t(x[-1]) + 3 * int64_t(x[-2]) - x[-3];
        default:
            return a - 4 * int64_t(x[-1]) + 6 * int64_t(x[-2]) - 4 * int64_t(x[-3]) + x[-4];
    }
}

// A residual folded to an unsigned value for Rice coding: 0, -1, 1, -2, ... -> 0, 1, 2, 3, ...
inline uint32_t fold(int32_t r) { return (uint32_t(r) << 1) ^ uint32_t(r >> 31); }

// --- bit_writer.cpp ----------------------------------------------------------------------
void put_bits(Encoder* encoder, uint32_t value, uint32_t count);
void put_byte(Encoder* encoder, uint8_t byte);
void update_crc16(Encoder* encoder);
// Pads the bits written so far with zeros to a byte boundary and moves them to staging.
void align_to_byte(Encoder* encoder);

// --- frame_writer.cpp --------------------------------------------------------------------
uint32_t block_size_code(uint32_t n);
void write_frame_header(Encoder* encoder, uint32_t n, uint32_t assignment);
void write_subframe(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan);
void end_frame(Encoder* encoder, uint32_t n, uint64_t start_offset);

// --- channel_stats.cpp -------------------------------------------------------------------
// One channel (0..7, CHANNEL_MID or CHANNEL_SIDE) of samples [start, start + count) of the
// block, shifted right by `shift`, as 32-bit or 16-bit values.
void extract_channel(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                     int32_t* out);
void extract_channel16(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                       int16_t* out);
// The same as extract_channel, through the kernel table for stereo blocks: the
// extraction of the statistics, the residual runs and the LPC windows.
void run_extract(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift, int32_t* out);
struct FixedEstimate {
    int32_t order;  // -1 = none usable
    uint64_t bits;
};
void compute_channel_stats(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, ChannelStats* stats);
FixedEstimate estimate_fixed(const Encoder* encoder, const ChannelStats* stats, uint32_t n, uint32_t wasted,
                             uint32_t sample_bits);
uint32_t partition_limit(const Encoder* encoder, uint32_t n, uint32_t order);

// --- residual_kernels.cpp ----------------------------------------------------------------
// The plan's residual over x[0..count) (history before x) by its arithmetic's kernel;
// false when a residual of ARITHMETIC_64_CHECKED reaches 2^31 in magnitude.
bool residual_kernel(const SubframePlan* plan, const int32_t* coefficients, const int32_t* x, uint32_t count,
                     int32_t* out);
// LPC residuals over 16-bit samples (SAMPLE_PATH_16BIT) and over split samples, high
// part x >> 12 and low 12 bits (SAMPLE_PATH_SPLIT): out[i] for i < count, with x[-order..-1] as
// history and c[j] the weight of x[i - 1 - j]. The fast kernels (vectorised where the
// machine allows) and the plain ones they must equal. lpc_residual16 runs the kernel
// table's entry (encoder_kernels.h): 256-bit vectors where the processor has AVX2, else 128-bit.
void lpc_residual16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift, int32_t* out);
void lpc_residual16_reference(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift,
                              int32_t* out);
void lpc_residual_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t order,
                        uint32_t shift, int32_t* out);
void lpc_residual_split_reference(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c,
                                  uint32_t order, uint32_t shift, int32_t* out);

// --- residual.cpp ------------------------------------------------------------------------
// Mode RESIDUAL_COMPUTE returns nonzero when a 64-bit residual does not fit in 32 bits.
// Mode RESIDUAL_COST stores the counted bits in *cost_bits.
int process_residual(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan, int mode,
                     uint64_t* cost_bits = nullptr);
uint64_t choose_partition_order(Encoder* encoder, uint32_t n, SubframePlan* plan);

// --- rice_writer.cpp ---------------------------------------------------------------------
struct RiceEstimate {
    uint64_t bits;
    uint32_t k;
};
// The best Rice parameter below max_k for `count` values whose folded sum is `sum`, and
// the estimated bits of their codes: the parameters k - 1, k and k + 1 are tried around
// k, the largest below max_k with sum >> k >= count (0 when none). Inline and free of
// data-dependent branches: the statistics, the partition-order choice and the LPC
// estimates call it once per partition. The difference of bit lengths is k or k + 1
// (and never below k once clamped), so one conditional step finds k.
inline RiceEstimate rice_estimate(uint64_t sum, uint32_t count, uint32_t max_k) {
    if (count == 0) return {0, 0};
    int32_t k = int32_t(bit_length64(sum)) - int32_t(bit_length(count));
    k = std::clamp(k, 0, int32_t(max_k) - 1);
    k -= int32_t(k > 0 && (sum >> k) < count);
    auto bits_of = [sum, count](int32_t j) {
        return uint64_t(j + 1) * count + (sum >> j) - ((uint64_t(count) - (uint64_t(count) >> j)) >> 1);
    };
    // The smallest of the tried estimates, the first of equal ones.
    RiceEstimate best{bits_of(k), uint32_t(k)};
    if (k > 0) {
        const uint64_t below = bits_of(k - 1);
        best = below <= best.bits ? RiceEstimate{below, uint32_t(k - 1)} : best;
    }
    const uint64_t above = bits_of(k + 1);
    return above < best.bits ? RiceEstimate{above, uint32_t(k + 1)} : best;
}
// Appends the Rice codes of the values, by the kernel table's writer (encoder_kernels.h).
void write_rice_run(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k);
// The plain writer the fast one must equal bit for bit: one put_bits sequence per code.
void write_rice_run_reference(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k);

// --- channel_coding.cpp ------------------------------------------------------------------
// Analyses and writes one frame (record null), or fills the record without writing.
// Returns 0 or ENCODER_SAMPLE_RANGE.
int encode_frame(Encoder* encoder, const SampleBlock* block, uint32_t n, SearchRecord* record);
// Bits of a verbatim subframe of n samples of sample_bits bits after `wasted` wasted bits.
uint64_t verbatim_bits(uint32_t n, uint32_t sample_bits, uint32_t wasted);
// Whether an estimated size is so close to (or above) the verbatim size that the plan
// must be counted exactly before it is trusted: within 256 + n / 2 bits of it.
bool near_verbatim(uint64_t estimate, uint64_t verbatim, uint32_t n);
// Replaces the plan's estimated total_bits by the exact count of its subframe, computing
// its residual first unless it is the current one. Returns 0, or nonzero when that
// computation overflows (the plan is then unusable and left as it was).
int count_exactly(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan);
void analyse_channel(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, const ChannelStats* stats,
                     LpcCandidates* precomputed, SubframePlan* plan, int slot);
// (encode_frames, the stream encoder's entry, is declared in encoder.h.)

// --- partial_windows.cpp -----------------------------------------------------------------
// The refinement adds its whole-block and half-window estimates to scratch.split_whole
// and scratch.split_halves when block_search_shift is nonzero; the search clears them
// before each candidate block.
inline void clear_split_estimates(Encoder* encoder) {
    encoder->scratch.split_whole = 0;
    encoder->scratch.split_halves = 0;
}
void refine_with_partial_windows(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n,
                                 const ChannelStats* stats, SubframePlan* plan, int slot);

// --- block_search.cpp --------------------------------------------------------------------
int block_search(Encoder* encoder, const SampleBlock* block, uint32_t n, int depth, uint32_t* count,
                 uint64_t* cost_out);
